/*
 * Wraps a certificate's issuer and serial number in nested DER, and writes the serial as decimal
 * text. The DER is built from the inside out, because each wrapper needs its finished content.
 */
#include "docsig/xml_issuer_serial.h"

#include <algorithm>
#include <vector>

#include "certs/der_reader.h"
#include "certs/varnok_x509.h"
#include "core/data_buffer.h"

namespace varnok {

bool buildIssuerSerial(const VarnokX509& cert, DataBuffer& out) {
  DerTlv issuer = cert.name(false);
  uint32_t n = 0;
  const uint8_t* serial = cert.serialBytes(n);
  // Returns before out is cleared, so a failure leaves its earlier content in place.
  if (!issuer.valid() || !serial || n == 0) return false;
  DataBuffer dirName, names, body;
  derAppendTlv(0xA4, issuer.tlv, issuer.tlvLen, dirName);
  derAppendTlv(kDerSequence, dirName, names);
  body.appendDb(names);
  // The INTEGER content as written in the certificate.
  derAppendTlv(kDerInteger, serial, n, body);
  out.clear();
  derAppendTlv(kDerSequence, body, out);
  return true;
}

std::string serialDecimal(const VarnokX509& cert) {
  uint32_t n = 0;
  const uint8_t* p = cert.serialBytes(n);
  if (!p || n == 0) return "0";
  // Repeated division by ten of the big-endian bytes.
  std::vector<uint8_t> num(p, p + n);
  std::string digits;
  while (!num.empty()) {
    uint32_t rem = 0;
    std::vector<uint8_t> next;
    for (uint8_t b : num) {
      // rem is at most 9, so cur is at most 2559 and the quotient fits a byte.
      uint32_t cur = rem * 256 + b;
      uint8_t q = static_cast<uint8_t>(cur / 10);
      rem = cur % 10;
      // Dropping leading zeros lets num shrink to empty: 01 00 gives 25 remainder 6, then 2
      // remainder 5, then nothing remainder 2, which reverses to 256.
      if (!next.empty() || q != 0) next.push_back(q);
    }
    digits += static_cast<char>('0' + rem);
    num.swap(next);
  }
  std::reverse(digits.begin(), digits.end());
  return digits;
}

}  // namespace varnok
