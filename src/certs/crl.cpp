/*
 * Parses a revocation list once and then answers questions from the stored result. load() keeps
 * the DER in m_der, records the signed part, algorithm, issuer and signature as spans into it, and
 * collects the revoked serials in sorted order. signedBy() turns the spans back into elements
 * through at() and checks issuer and signature, while lists() only searches the serials. Neither
 * calls the other, so a match in lists() says nothing about who signed the list.
 */
#include "certs/crl.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "certs/sig_verify.h"
#include "certs/varnok_x509.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "text/text_ops.h"

namespace varnok {

namespace {

// Gives a serial one spelling, so that 00 8F and 8F compare equal. load() and lists() must both
// use it, or the search would miss entries. The last byte stays, so a serial of zero becomes a
// single 00 and not an empty key.
std::string serialKey(const uint8_t* p, uint32_t n) {
  while (n > 1 && *p == 0) {
    ++p;
    --n;
  }
  return std::string(reinterpret_cast<const char*>(p), n);
}

bool isTime(const DerTlv& t) {
  return t.tag == kDerUtcTime || t.tag == kDerGeneralizedTime;
}

// A PEM "X509 CRL" block decoded to DER; false when the text holds none.
bool pemToDer(const uint8_t* p, uint32_t n, DataBuffer& out) {
  static const char kBegin[] = "-----BEGIN X509 CRL-----";
  static const char kEnd[] = "-----END X509 CRL-----";
  const char* text = reinterpret_cast<const char*>(p);
  const char* end = text + n;
  const char* b = std::search(text, end, kBegin, kBegin + sizeof kBegin - 1);
  if (b == end) return false;
  b += sizeof kBegin - 1;
  const char* e = std::search(b, end, kEnd, kEnd + sizeof kEnd - 1);
  if (e == end) return false;
  std::string body(b, e);
  return appendEncoded(out, body.c_str(), "base64") && out.getSize() > 0;
}

}  // namespace

// An empty or out-of-range span gives an element whose valid() is false, which is how signedBy()
// fails on an object that has loaded nothing.
DerTlv CertRevocationList::at(uint32_t off, uint32_t len) const {
  DerTlv t;
  if (len == 0 || off + len > m_der.getSize()) return t;
  derParseWhole(m_der.getData() + off, len, t);
  return t;
}

bool CertRevocationList::load(const uint8_t* p, uint32_t n, LogBase& log) {
  LogContextExitor ctx(log, "loadCrl");
  m_der.clear();
  m_revoked.clear();
  m_thisUpdate = m_nextUpdate = 0;
  DataBuffer decoded;
  if (n > 0 && p[0] != kDerSequence && pemToDer(p, n, decoded)) {
    p = decoded.getData();
    n = decoded.getSize();
  }
  m_der.append(p, n);
  const uint8_t* base = m_der.getData();
  auto span = [base](const DerTlv& t) {
    return Span{static_cast<uint32_t>(t.tlv - base), t.tlvLen};
  };
  DerTlv whole, tbs, sigAlg, sig;
  if (!derParseWhole(base, m_der.getSize(), whole) || whole.tag != kDerSequence) {
    log.logError("The CRL is not a DER SEQUENCE.");
    return false;
  }
  // The first content byte of a BIT STRING counts its unused bits. It must be 0 here and at least
  // one signature byte must follow, because signedBy() passes on sig.p + 1 and sig.len - 1.
  DerReader top(whole);
  if (!top.expect(kDerSequence, tbs) || !top.expect(kDerSequence, sigAlg) ||
      !top.expect(kDerBitString, sig) || sig.len < 2 || sig.p[0] != 0) {
    log.logError("The CRL does not hold tbsCertList, signatureAlgorithm and signatureValue.");
    return false;
  }
  DerReader r(tbs);
  DerTlv version, innerAlg, issuer, thisUpdate, nextUpdate, revoked;
  r.nextIf(kDerInteger, version);
  if (!r.expect(kDerSequence, innerAlg) || !r.expect(kDerSequence, issuer) || !r.next(thisUpdate) ||
      !isTime(thisUpdate) || !derTimeToUnix(thisUpdate, m_thisUpdate)) {
    log.logError("The CRL's signature, issuer or thisUpdate field is malformed.");
    return false;
  }
  // Only the inner algorithm lies within the signed bytes, so the outer one, which signedBy()
  // uses, has to match it. Comparing the lengths first keeps memcmp inside both elements.
  if (innerAlg.tlvLen != sigAlg.tlvLen || memcmp(innerAlg.tlv, sigAlg.tlv, sigAlg.tlvLen) != 0) {
    log.logError("The CRL names two different signature algorithms.");
    return false;
  }
  if ((r.peekTag() == kDerUtcTime || r.peekTag() == kDerGeneralizedTime) &&
      (!r.next(nextUpdate) || !derTimeToUnix(nextUpdate, m_nextUpdate))) {
    log.logError("The CRL's nextUpdate field is malformed.");
    return false;
  }
  if (r.nextIf(kDerSequence, revoked)) {
    DerReader entries(revoked);
    DerTlv entry;
    while (entries.next(entry)) {
      DerReader e(entry);
      DerTlv serial, when;
      if (entry.tag != kDerSequence || !e.expect(kDerInteger, serial) || serial.len == 0 ||
          !e.next(when) || !isTime(when)) {
        log.logError("A revoked entry of the CRL is malformed.");
        return false;
      }
      m_revoked.push_back(serialKey(serial.p, serial.len));
    }
    // next() returns false both at the end and on a malformed element; atEnd() tells the two
    // apart.
    if (!entries.atEnd()) {
      log.logError("The CRL's revoked entries are malformed.");
      return false;
    }
  }
  m_tbs = span(tbs);
  m_sigAlg = span(sigAlg);
  m_issuer = span(issuer);
  m_sig = span(sig);
  // lists() does a binary search, which needs this order.
  std::sort(m_revoked.begin(), m_revoked.end());
  log.logDataInt("numRevoked", static_cast<int>(m_revoked.size()));
  return true;
}

bool CertRevocationList::signedBy(const VarnokX509& issuer, LogBase& log) const {
  LogContextExitor ctx(log, "verifyCrlSignature");
  DerTlv name = issuer.name(true), crlIssuer = at(m_issuer.off, m_issuer.len);
  if (!crlIssuer.valid()) return false;
  bool sameName = name.valid() && name.tlvLen == crlIssuer.tlvLen &&
                  memcmp(name.tlv, crlIssuer.tlv, name.tlvLen) == 0;
  // Two names can hold the same text in different string types, so a byte mismatch is followed by
  // a comparison of their DN texts.
  if (!sameName) {
    StringBuffer a, b;
    sameName = nameToDnText(crlIssuer, true, 0, false, a) &&
               nameToDnText(name, true, 0, false, b) && a.equals(b.getString());
  }
  if (!sameName) {
    log.logError("The CRL's issuer is not the certificate's issuer.");
    return false;
  }
  DerTlv tbs = at(m_tbs.off, m_tbs.len), alg = at(m_sigAlg.off, m_sigAlg.len),
         sig = at(m_sig.off, m_sig.len);
  // The verdict arrives in valid, apart from the return value, so success needs both to be true.
  bool valid = false;
  if (!tbs.valid() || !alg.valid() || !sig.valid() ||
      !verifyWithSpki(issuer.spki(), alg, tbs.tlv, tbs.tlvLen, sig.p + 1, sig.len - 1, valid,
                      log)) {
    log.logError("The CRL's signature could not be checked.");
    return false;
  }
  if (!valid) log.logError("The CRL's signature does not verify with the issuer's key.");
  return valid;
}

bool CertRevocationList::lists(const uint8_t* serial, uint32_t n) const {
  if (!serial || n == 0) return false;
  return std::binary_search(m_revoked.begin(), m_revoked.end(), serialKey(serial, n));
}

void crlDistributionUrls(const VarnokX509& cert, std::vector<std::string>& out,
                         std::vector<std::string>* otherSchemes) {
  DerTlv v, seq, point;
  if (!cert.findExtension("2.5.29.31", v) || !derParseWhole(v.p, v.len, seq) ||
      seq.tag != kDerSequence)
    return;
  DerReader points(seq);
  while (points.next(point)) {
    if (point.tag != kDerSequence) continue;
    DerReader dp(point);
    DerTlv name, full, gn;
    // distributionPoint [0] { fullName [0] GeneralNames }
    if (!dp.nextIf(0xA0, name)) continue;
    DerReader nr(name);
    if (!nr.nextIf(0xA0, full)) continue;
    DerReader names(full);
    while (names.next(gn)) {
      if (gn.tag != 0x86 || gn.len == 0) continue;
      std::string url(reinterpret_cast<const char*>(gn.p), gn.len);
      bool http = url.size() > 7 && strncasecmp(url.c_str(), "http://", 7) == 0;
      if (http)
        out.push_back(url);
      else if (otherSchemes)
        otherSchemes->push_back(url);
    }
  }
}

}  // namespace varnok
