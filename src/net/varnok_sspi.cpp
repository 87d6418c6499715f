#include "net/varnok_sspi.h"

#include <strings.h>

#include <cstring>

#include "core/log_base.h"
#include "net/cls_ntlm.h"

namespace varnok {

namespace {

// The object identifiers of SPNEGO and of NTLMSSP, DER-encoded.
const unsigned char kSpnegoOid[] = {0x06, 0x06, 0x2b, 0x06, 0x01, 0x05, 0x05, 0x02};
const unsigned char kNtlmOid[] = {0x06, 0x0a, 0x2b, 0x06, 0x01, 0x04, 0x01,
                                  0x82, 0x37, 0x02, 0x02, 0x0a};

void releaseNtlm(ClsNtlm* n) {
  if (n) n->decRefCount();
}

void appendLength(DataBuffer& out, uint32_t n) {
  if (n < 0x80) {
    out.appendChar(static_cast<unsigned char>(n));
  } else if (n < 0x100) {
    out.appendChar(0x81);
    out.appendChar(static_cast<unsigned char>(n));
  } else if (n < 0x10000) {
    out.appendChar(0x82);
    out.appendUint16Be(static_cast<uint16_t>(n));
  } else {
    out.appendChar(0x83);
    out.appendChar(static_cast<unsigned char>(n >> 16));
    out.appendUint16Be(static_cast<uint16_t>(n));
  }
}

void wrap(unsigned char tag, const DataBuffer& inner, DataBuffer& out) {
  out.appendChar(tag);
  appendLength(out, inner.getSize());
  out.appendDb(inner);
}

// One element at `pos`: its tag, and the bounds of its content.
bool readElement(const DataBuffer& b, uint32_t pos, unsigned char& tag, uint32_t& start,
                 uint32_t& len) {
  uint32_t n = b.getSize();
  if (pos + 2 > n) return false;
  tag = b.byteAt(pos);
  uint32_t l = b.byteAt(pos + 1);
  uint32_t p = pos + 2;
  if (l & 0x80) {
    uint32_t k = l & 0x7f;
    if (k == 0 || k > 3 || p + k > n) return false;
    l = 0;
    for (uint32_t i = 0; i < k; ++i) l = (l << 8) | b.byteAt(p + i);
    p += k;
  }
  if (p + l > n || p + l < p) return false;
  start = p;
  len = l;
  return true;
}

}  // namespace

VarnokSSPI::VarnokSSPI() : m_ntlm(nullptr, &releaseNtlm) {}
VarnokSSPI::~VarnokSSPI() = default;

int VarnokSSPI::packageIndex(const char* name) {
  if (!name) return -1;
  if (strcasecmp(name, "NTLM") == 0) return 0;
  if (strcasecmp(name, "Negotiate") == 0) return 1;
  return -1;
}

bool VarnokSSPI::spnegoInit(const DataBuffer& ntlm, DataBuffer& out) {
  out.clear();
  DataBuffer mechs, mechList, token, tokenField, seq, init, body;
  mechs.append(kNtlmOid, sizeof kNtlmOid);
  wrap(0x30, mechs, mechList);           // MechTypeList
  DataBuffer mechField;
  wrap(0xa0, mechList, mechField);       // [0] mechTypes
  wrap(0x04, ntlm, token);               // OCTET STRING
  wrap(0xa2, token, tokenField);         // [2] mechToken
  seq.appendDb(mechField);
  seq.appendDb(tokenField);
  wrap(0x30, seq, init);                 // NegTokenInit
  body.append(kSpnegoOid, sizeof kSpnegoOid);
  DataBuffer choice;
  wrap(0xa0, init, choice);              // [0] negTokenInit
  body.appendDb(choice);
  wrap(0x60, body, out);                 // [APPLICATION 0]
  return true;
}

bool VarnokSSPI::spnegoResponse(const DataBuffer& ntlm, DataBuffer& out) {
  out.clear();
  DataBuffer token, field, seq;
  wrap(0x04, ntlm, token);
  wrap(0xa2, token, field);  // [2] responseToken
  wrap(0x30, field, seq);
  wrap(0xa1, seq, out);      // [1] negTokenResp
  return true;
}

bool VarnokSSPI::spnegoReadResponse(const DataBuffer& b, DataBuffer& ntlm, int& negState) {
  ntlm.clear();
  negState = -1;
  unsigned char tag;
  uint32_t start, len;
  if (!readElement(b, 0, tag, start, len) || tag != 0xa1) return false;
  if (!readElement(b, start, tag, start, len) || tag != 0x30) return false;
  uint32_t end = start + len;
  for (uint32_t pos = start; pos < end;) {
    uint32_t s, l;
    if (!readElement(b, pos, tag, s, l) || s + l > end) return false;
    uint32_t is, il;
    unsigned char itag;
    if (tag == 0xa0 && readElement(b, s, itag, is, il) && itag == 0x0a && il == 1)
      negState = b.byteAt(is);
    if (tag == 0xa2 && readElement(b, s, itag, is, il) && itag == 0x04)
      ntlm.append(b.getData() + is, il);
    pos = s + l;
  }
  return ntlm.getSize() > 0 || negState >= 0;
}

bool VarnokSSPI::sspiBegin(const char* packageName, XString& domain, XString& user,
                           XString& password, DataBuffer& outToken, LogBase& log) {
  LogContextExitor ctx(log, "sspiBegin");
  outToken.clear();
  m_step = 0;
  m_package = packageIndex(packageName);
  if (m_package < 0) {
    log.logError("Failed to get SSPI package index by name");
    log.logData("packageName", packageName ? packageName : "");
    if (packageName && strcasecmp(packageName, "Kerberos") == 0)
      log.logError("The Kerberos package is not available on this platform.");
    return false;
  }
  bool defaults = user.isEmpty() || (user.equalsUtf8("default") && password.equalsUtf8("default"));
  if (defaults) {
    log.logError("The logged-on user's default credentials are not available on this platform.");
    log.logError("VarnokSSPI.sspiBegin: cannot acquire alternate credentials");
    m_package = -1;
    return false;
  }
  if (log.verbose()) {
    log.logDataX("sspi_domain", domain);
    log.logDataX("sspi_username", user);
  }
  m_ntlm.reset(ClsNtlm::createNewCls());
  if (!m_ntlm) return false;
  m_ntlm->put_UserName(user);
  m_ntlm->put_Domain(domain);
  m_ntlm->put_Password(password);
  m_ntlm->put_NtlmVersion(2);
  DataBuffer t1;
  if (!m_ntlm->genType1Bytes(t1, log)) return false;
  log.logInfo("SSPI not finished yet...");
  m_step = 1;
  if (m_package == 1) return spnegoInit(t1, outToken);
  return outToken.appendDb(t1);
}

bool VarnokSSPI::sspiNext(const DataBuffer& serverToken, DataBuffer& outToken, bool& finished,
                          bool& authenticated, LogBase& log) {
  LogContextExitor ctx(log, "sspiNext");
  finished = true;
  authenticated = false;
  if (m_package < 0 || !m_ntlm) {
    log.logError("No SSPI package is selected.");
    return false;
  }
  outToken.clear();
  if (m_step != 1) {
    log.logError("MS SSPI authentication failed.");
    return false;
  }
  DataBuffer challenge;
  if (m_package == 1) {
    int negState = -1;
    if (!spnegoReadResponse(serverToken, challenge, negState) || !challenge.getSize()) {
      log.logError("MS SSPI authentication failed.");
      return false;
    }
  } else {
    challenge.appendDb(serverToken);
  }
  DataBuffer t3;
  if (!m_ntlm->genType3Bytes(challenge, t3, log)) {
    log.logError("MS SSPI authentication failed.");
    return false;
  }
  m_step = 2;
  log.logInfo("SSPI finished.");
  authenticated = true;
  if (m_package == 1) return spnegoResponse(t3, outToken);
  return outToken.appendDb(t3);
}

}  // namespace varnok
