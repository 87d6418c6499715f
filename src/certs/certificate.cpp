/*
 * Turns certificate data in several outer forms into one shared Certificate and guards the private
 * key it may hold. createFromFile hands its bytes to createFromBinary, which looks for PEM markers
 * first, then base64 in 8-bit or UTF-16LE text, and treats what is left as DER. Unwrapped text
 * goes back through the same detection, so nested encodings are peeled layer by layer until
 * certCreateFromDer parses the result. The optional sink is passed down unchanged through the
 * layers. The key methods each take m_lock, since one Certificate can have several holders.
 */
#include "certs/certificate.h"

#include <cstring>
#include <string>

#include "core/log_base.h"
#include "core/string_buffer.h"
#include "fileio/buffer_files.h"
#include "text/content_coding.h"

namespace varnok {

namespace {

constexpr const char kBeginCert[] = "-----BEGIN CERTIFICATE-----";
constexpr const char kBeginPkcs7[] = "-----BEGIN PKCS7-----";

// Works on a length and not on a terminator, so it can search binary data with zero bytes in it.
// The length test comes first; the result points into text, or is null.
const char* findIn(const char* text, uint32_t n, const char* needle, uint32_t from = 0) {
  size_t m = std::strlen(needle);
  if (n < m) return nullptr;
  for (uint32_t i = from; i + m <= n; ++i)
    if (text[i] == needle[0] && std::memcmp(text + i, needle, m) == 0) return text + i;
  return nullptr;
}

// The base64 body after a BEGIN marker, up to the next "-----END" (or the end).
bool pemBody(const char* text, uint32_t n, const char* marker, DataBuffer& out) {
  const char* begin = findIn(text, n, marker);
  if (!begin) return false;
  // Offsets count from the start of text: a 27-character marker found at offset 10 makes the body
  // start at 37. The search for the END line begins there too, so an earlier END line is not taken
  // for this one.
  uint32_t start = static_cast<uint32_t>(begin - text) + static_cast<uint32_t>(std::strlen(marker));
  const char* end = findIn(text, n, "-----END", start);
  uint32_t stop = end ? static_cast<uint32_t>(end - text) : n;
  return decodeBase64(text + start, stop - start, out);
}

}  // namespace

bool Certificate::hasPrivateKey() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_privKey.getSize() != 0;
}

void Certificate::setPrivateKeyDer(const DataBuffer& der) {
  std::lock_guard<std::mutex> g(m_lock);
  m_privKey.secureClear();
  m_privKey.append(der.getData(), der.getSize());
}

void Certificate::clearPrivateKey() {
  std::lock_guard<std::mutex> g(m_lock);
  m_privKey.secureClear();
}

// The caller's buffer is marked secure and wiped before the key is copied. With no key held the
// result is false and the buffer is empty, whatever it had before.
bool Certificate::getPrivateKeyDer(DataBuffer& out) const {
  std::lock_guard<std::mutex> g(m_lock);
  out.setSecure(true);
  out.secureClear();
  return m_privKey.getSize() && out.append(m_privKey.getData(), m_privKey.getSize());
}

bool Certificate::getDerBase64(StringBuffer& out) const {
  const DataBuffer& der = m_x509->der();
  if (der.getSize() == 0) return false;
  ContentCoding cc;
  cc.setMaxLineLength(64);
  return cc.encodeBase64(der.getData(), der.getSize(), out);
}

bool Certificate::appendPem(StringBuffer& out) const {
  StringBuffer b64;
  if (!getDerBase64(b64)) return false;
  if (out.length() && !out.endsWith("\r\n")) out.append("\r\n");
  out.append("-----BEGIN CERTIFICATE-----\r\n");
  out.appendSb(b64);
  if (!b64.endsWith("\r\n")) out.append("\r\n");
  out.append("-----END CERTIFICATE-----\r\n");
  return true;
}

CertPtr certCreateFromDer(const uint8_t* p, uint32_t n, const CertDerSink* sink, LogBase& log) {
  LogContextExitor ctx(log, "certCreateFromDer");
  X509Ptr x = VarnokX509::load(p, n, sink, log);
  if (!x) return nullptr;
  return std::make_shared<Certificate>(std::move(x));
}

CertPtr createFromPemCertificate(const char* text, uint32_t n, const CertDerSink* sink, LogBase& log) {
  LogContextExitor ctx(log, "createFromPemCertificate");
  if (!findIn(text, n, kBeginCert)) {
    log.logError("Did not find -----BEGIN CERTIFICATE-----");
    return nullptr;
  }
  DataBuffer der;
  if (!pemBody(text, n, kBeginCert, der) || der.getSize() == 0) {
    log.logError("Decode from base64 failed.");
    return nullptr;
  }
  const char* bytes = reinterpret_cast<const char*>(der.getData());
  // The decoded body can itself be PEM text, that is, a PEM file encoded once more; it is then
  // unwrapped again. Decoding yields fewer bytes than it reads, so the recursion ends.
  if (findIn(bytes, der.getSize(), kBeginCert)) return createFromPemCertificate(bytes, der.getSize(), sink, log);
  return certCreateFromDer(der.getData(), der.getSize(), sink, log);
}

CertPtr createFromPkcs7Pem(const char* text, uint32_t n, const CertDerSink* sink, LogBase& log) {
  size_t m = std::strlen(kBeginPkcs7);
  // The marker has to be the very first text. createFromBinary therefore passes the text from the
  // marker onward, while createFromText takes this path only if nothing precedes it.
  if (n < m || std::memcmp(text, kBeginPkcs7, m) != 0) return nullptr;
  DataBuffer der;
  if (!pemBody(text, n, kBeginPkcs7, der)) return nullptr;
  return certCreateFromDer(der.getData(), der.getSize(), sink, log);
}

CertPtr createFromText(const char* text, uint32_t n, const CertDerSink* sink, LogBase& log) {
  if (!text || n == 0) return nullptr;
  if (findIn(text, n, kBeginCert)) return createFromPemCertificate(text, n, sink, log);
  size_t m = std::strlen(kBeginPkcs7);
  if (n >= m && std::memcmp(text, kBeginPkcs7, m) == 0) return createFromPkcs7Pem(text, n, sink, log);
  DataBuffer bytes;
  // The decoded bytes return to createFromBinary, as they may be DER, PEM or base64 again. An
  // empty result is refused here.
  if (!decodeBase64(text, n, bytes) || bytes.getSize() == 0) {
    log.logError("Decode from base64 failed.");
    return nullptr;
  }
  return createFromBinary(bytes.getData(), bytes.getSize(), sink, log);
}

CertPtr createFromBinary(const uint8_t* p, uint32_t n, const CertDerSink* sink, LogBase& log) {
  LogContextExitor ctx(log, "createFromBinary");
  if (!p || n == 0) return nullptr;
  const char* text = reinterpret_cast<const char*>(p);
  if (const char* at = findIn(text, n, kBeginCert)) {
    log.logInfo("Found -----BEGIN CERTIFICATE-----");
    return createFromPemCertificate(at, n - static_cast<uint32_t>(at - text), sink, log);
  }
  if (const char* at = findIn(text, n, kBeginPkcs7)) {
    log.logInfo("Found -----BEGIN PKCS7-----");
    return createFromPkcs7Pem(at, n - static_cast<uint32_t>(at - text), sink, log);
  }
  if (isBase64Chars(text, n)) {
    log.logInfo("Loading cert from base64...");
    return createFromText(text, n, sink, log);
  }
  if (n >= 3 && isUtf16Base64Chars(text, n)) {
    log.logInfo("Loading cert from Utf16LE base64...");
    // Keeps the first byte of each little-endian pair: 4D 00 49 00 becomes "MI". An odd last byte
    // is dropped by the loop bound.
    std::string ascii;
    // The byte-order mark is optional: without it the text starts at once.
    for (uint32_t i = utf16LeBomLength(text, n); i + 1 < n; i += 2) ascii.push_back(text[i]);
    return createFromText(ascii.data(), static_cast<uint32_t>(ascii.size()), sink, log);
  }
  // No test for DER is made: what matched none of the forms above is left to the parser to accept
  // or refuse.
  return certCreateFromDer(p, n, sink, log);
}

CertPtr createFromFile(const char* path, const CertDerSink* sink, LogBase& log) {
  LogContextExitor ctx(log, "createFromFile");
  DataBuffer data;
  if (!loadFileUtf8(data, path, &log)) return nullptr;
  return createFromBinary(data.getData(), data.getSize(), sink, log);
}

}  // namespace varnok
