#include "net/cls_ntlm.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "core/crit_sec.h"
#include "core/log_base.h"
#include "crypto/des.h"
#include "crypto/hmac.h"
#include "crypto/md4.h"
#include "crypto/md5.h"
#include "crypto/random.h"
#include "crypto/secure_wipe.h"
#include "platform/code_pages.h"
#include "text/text_ops.h"

namespace varnok {

namespace {

constexpr uint32_t kFlagLetterBits[24] = {
    0x00000001, 0x00000002, 0x00000004, 0x00000010, 0x00000020, 0x00000040,
    0x00000080, 0x00000200, 0x00000400, 0x00000800, 0x00001000, 0x00002000,
    0x00008000, 0x00010000, 0x00020000, 0x00040000, 0x00080000, 0x00100000,
    0x00400000, 0x00800000, 0x02000000, 0x20000000, 0x40000000, 0x80000000};

constexpr uint32_t kUnicode = 0x00000001;
constexpr uint32_t kOem = 0x00000002;
constexpr uint32_t kRequestTarget = 0x00000004;
constexpr uint32_t kNtOnly = 0x00000400;
constexpr uint32_t kDomainSupplied = 0x00001000;
constexpr uint32_t kWorkstationSupplied = 0x00002000;
constexpr uint32_t kExtendedSecurity = 0x00080000;
constexpr uint32_t kVersion = 0x02000000;

// The Windows version this build reports in the version structure.
constexpr unsigned char kVersionStruct[8] = {10, 0, 0x61, 0x4a, 0, 0, 0, 15};

constexpr const char kSignature[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};

void putU16(DataBuffer& m, uint32_t at, uint16_t v) {
  unsigned char* p = const_cast<unsigned char*>(m.getData()) + at;
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
void putU32(DataBuffer& m, uint32_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    const_cast<unsigned char*>(m.getData())[at + i] = static_cast<unsigned char>(v >> (8 * i));
}
uint32_t getU32(const DataBuffer& m, uint32_t at) {
  const unsigned char* p = m.getData() + at;
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t getU16(const DataBuffer& m, uint32_t at) {
  const unsigned char* p = m.getData() + at;
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Fills the security buffer at `at` to describe the bytes appended from `start`.
void fillSecBuf(DataBuffer& m, uint32_t at, uint32_t start) {
  uint16_t len = static_cast<uint16_t>(m.getSize() - start);
  putU16(m, at, len);
  putU16(m, at + 2, len);
  putU32(m, at + 4, start);
}

// Reads a security buffer; false when it runs past the message.
bool readSecBuf(const DataBuffer& m, uint32_t at, DataBuffer& out) {
  out.clear();
  if (at + 8 > m.getSize()) return false;
  uint32_t len = getU16(m, at);
  uint32_t off = getU32(m, at + 4);
  if (!len) return true;
  if (static_cast<uint64_t>(off) + len > m.getSize()) return false;
  return out.append(m.getData() + off, len);
}

void setUtf16Le(XString& out, const DataBuffer& bytes) {
  out.clear();
  uint32_t n = bytes.getSize() / 2;
  std::unique_ptr<uint16_t[]> w(new (std::nothrow) uint16_t[n + 1]);
  if (!w) return;
  for (uint32_t i = 0; i < n; ++i) w[i] = getU16(bytes, 2 * i);
  out.setFromUtf16N(w.get(), n);
}

void setAnsi(XString& out, const DataBuffer& bytes) {
  out.clear();
  setFromBytesInCp(out, static_cast<int>(platform::ansiCodePage()), bytes, nullptr);
}

bool appendUtf16(XString& s, DataBuffer& out) {
  const uint16_t* w = s.getUtf16();
  uint32_t n = s.getSizeUtf16();
  for (uint32_t i = 0; i < n / 2; ++i)
    if (!out.appendUint16Le(w[i])) return false;
  return true;
}

uint64_t windowsFileTimeNow() {
  using namespace std::chrono;
  uint64_t us = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
  return us * 10 + 116444736000000000ull;
}

void appendHexUpper(const DataBuffer& db, StringBuffer& out) {
  static const char* hex = "0123456789ABCDEF";
  for (uint32_t i = 0; i < db.getSize(); ++i) {
    out.appendChar(hex[db.byteAt(i) >> 4]);
    out.appendChar(hex[db.byteAt(i) & 15]);
  }
}

// The XML rendering of a parsed message: declaration, root, flags, fields.
void xmlOpen(StringBuffer& x, const char* root, uint32_t flags) {
  x.append("<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n<");
  x.append(root);
  x.append(">\r\n");
  char hex[16];
  std::snprintf(hex, sizeof hex, "%08x", flags);
  StringBuffer letters;
  ClsNtlm::flagsToLetters(flags, letters);
  x.append("\t<flags>");
  x.append(hex);
  x.append("</flags>\r\n\t<flagChars>");
  x.append(letters.getString());
  x.append("</flagChars>\r\n");
}

void xmlClose(StringBuffer& x, const char* root, XString& out) {
  x.append("</");
  x.append(root);
  x.append(">\r\n");
  out.setFromSbUtf8(x);
}

void xmlLine(StringBuffer& x, const char* tag, const char* value) {
  x.append("\t<");
  x.append(tag);
  x.append(">");
  x.append(value);
  x.append("</");
  x.append(tag);
  x.append(">\r\n");
}

// Responses and client challenges are secrets of the exchange: the log
// records only that they were there.
void logMasked(LogBase& log, const char* name, const DataBuffer& db) {
  log.logData(name, db.getSize() ? " ****" : "");
}

}  // namespace

ClsNtlm* ClsNtlm::createNewCls() { return new (std::nothrow) ClsNtlm(); }

ClsNtlm::ClsNtlm() : m_oemCodePage(static_cast<int>(platform::oemCodePage())) {}

ClsNtlm::~ClsNtlm() {
  CritSecExitor lock(this);
  m_password.secureClear();
  m_passwordKey.secureClear();
  m_clientChallenge.secureClear();
}

// ---------------------------------------------------------------- flags

void ClsNtlm::flagsToLetters(uint32_t flags, StringBuffer& out) {
  for (int i = 0; i < 24; ++i)
    if (flags & kFlagLetterBits[i]) out.appendChar(static_cast<char>('A' + i));
}

uint32_t ClsNtlm::lettersToFlags(const char* text) {
  uint32_t f = 0;
  for (const char* p = text; p && *p; ++p)
    if (*p >= 'A' && *p <= 'X') f |= kFlagLetterBits[*p - 'A'];
  return f;
}

// ---------------------------------------------------------------- properties

void ClsNtlm::setChallenge(XString& text, DataBuffer& dst) {
  CritSecExitor lock(this);
  dst.clear();
  if (text.isEmpty()) return;
  LogNull nolog;
  DataBuffer raw;
  decodeBinary(text, raw, false, nolog);
  for (uint32_t i = 0; i < 8; ++i) dst.appendChar(i < raw.getSize() ? raw.byteAt(i) : 0);
  raw.secureClear();
}

void ClsNtlm::getChallenge(const DataBuffer& src, XString& out) {
  CritSecExitor lock(this);
  out.clear();
  if (!src.getSize()) return;
  LogNull nolog;
  encodeBinary(src, out, false, nolog);
}

void ClsNtlm::get_ClientChallenge(XString& out) { getChallenge(m_clientChallenge, out); }
void ClsNtlm::put_ClientChallenge(XString& text) { setChallenge(text, m_clientChallenge); }
void ClsNtlm::get_ServerChallenge(XString& out) { getChallenge(m_serverChallenge, out); }
void ClsNtlm::put_ServerChallenge(XString& text) { setChallenge(text, m_serverChallenge); }

#define VARNOK_NTLM_TEXT(Prop, field)               \
  void ClsNtlm::get_##Prop(XString& out) {          \
    CritSecExitor lock(this);                       \
    out.copyFromX(field);                           \
  }                                                 \
  void ClsNtlm::put_##Prop(XString& v) {            \
    CritSecExitor lock(this);                       \
    field.copyFromX(v);                             \
  }
VARNOK_NTLM_TEXT(DnsComputerName, m_dnsComputer)
VARNOK_NTLM_TEXT(DnsDomainName, m_dnsDomain)
VARNOK_NTLM_TEXT(Domain, m_domain)
VARNOK_NTLM_TEXT(NetBiosComputerName, m_nbComputer)
VARNOK_NTLM_TEXT(NetBiosDomainName, m_nbDomain)
VARNOK_NTLM_TEXT(TargetName, m_targetName)
VARNOK_NTLM_TEXT(UserName, m_userName)
VARNOK_NTLM_TEXT(Workstation, m_workstation)
#undef VARNOK_NTLM_TEXT

void ClsNtlm::get_EncodingMode(XString& out) { _clsEncode::get_EncodingMode(out); }
void ClsNtlm::put_EncodingMode(XString& v) { _clsEncode::put_EncodingMode(v); }

void ClsNtlm::get_Flags(XString& out) {
  StringBuffer sb;
  flagsToLetters(m_flags, sb);
  out.setFromSbUtf8(sb);
}
void ClsNtlm::put_Flags(XString& v) { m_flags = lettersToFlags(v.getUtf8()); }

int ClsNtlm::get_NtlmVersion() { return m_ntlmVersion; }
void ClsNtlm::put_NtlmVersion(int v) { m_ntlmVersion = v == 2 ? 2 : 1; }
int ClsNtlm::get_OemCodePage() { return m_oemCodePage; }
void ClsNtlm::put_OemCodePage(int v) { m_oemCodePage = v; }

void ClsNtlm::get_Password(XString& out) {
  CritSecExitor lock(this);
  out.clear();
  out.setSecureX(true);
  LogNull nolog;
  m_password.getSecStringUtf8(m_passwordKey, out, nolog);
}

void ClsNtlm::put_Password(XString& v) {
  v.setSecureX(true);
  setPasswordUtf8(v.getUtf8());
}

void ClsNtlm::setPasswordUtf8(const char* pw) {
  CritSecExitor lock(this);
  LogNull nolog;
  m_password.setSecStringUtf8(m_passwordKey, pw, nolog);
}

// ---------------------------------------------------------------- computations

bool ClsNtlm::ntHash(XString& password, unsigned char out[16]) {
  DataBuffer db;
  _vnMd4 md4;
  if (!md4.digestUtf16Le(password, db) || db.getSize() != 16) return false;
  std::memcpy(out, db.getData(), 16);
  db.secureClear();
  return true;
}

void ClsNtlm::desEncrypt7(const unsigned char k[7], const unsigned char block[8],
                          unsigned char out[8]) {
  unsigned char key[8];
  key[0] = k[0];
  key[1] = static_cast<unsigned char>((k[0] << 7) | (k[1] >> 1));
  key[2] = static_cast<unsigned char>((k[1] << 6) | (k[2] >> 2));
  key[3] = static_cast<unsigned char>((k[2] << 5) | (k[3] >> 3));
  key[4] = static_cast<unsigned char>((k[3] << 4) | (k[4] >> 4));
  key[5] = static_cast<unsigned char>((k[4] << 3) | (k[5] >> 5));
  key[6] = static_cast<unsigned char>((k[5] << 2) | (k[6] >> 6));
  key[7] = static_cast<unsigned char>(k[6] << 1);
  for (unsigned char& b : key) b &= 0xFE;
  DesKey des;
  des.setKey(key);
  des.encryptBlock(block, out);
  secureWipe(key, sizeof key);
}

bool ClsNtlm::lmHash(XString& password, unsigned char out[16]) {
  XString upper;
  upper.setSecureX(true);
  upper.copyFromX(password);
  upper.toUpperCase();
  DataBuffer oem;
  upper.getConvertedCp(m_oemCodePage, oem);
  unsigned char pw[14] = {};
  std::memcpy(pw, oem.getData(), oem.getSize() < 14 ? oem.getSize() : 14);
  oem.secureClear();
  static const unsigned char kMagic[8] = {'K', 'G', 'S', '!', '@', '#', '$', '%'};
  desEncrypt7(pw, kMagic, out);
  desEncrypt7(pw + 7, kMagic, out + 8);
  secureWipe(pw, sizeof pw);
  return true;
}

bool ClsNtlm::deslResponse(const DataBuffer& hash, const unsigned char* challenge, uint32_t n,
                           DataBuffer& out) {
  out.clear();
  if (hash.getSize() != 16 || n != 8 || !challenge) return false;
  unsigned char k[21] = {};
  std::memcpy(k, hash.getData(), 16);
  unsigned char r[24];
  for (int i = 0; i < 3; ++i) desEncrypt7(k + 7 * i, challenge, r + 8 * i);
  secureWipe(k, sizeof k);
  return out.append(r, 24);
}

bool ClsNtlm::computeNtlmV1Response(uint32_t t2Flags, XString& password,
                                    const DataBuffer& serverChallenge,
                                    const DataBuffer& clientChallenge, DataBuffer& nt,
                                    DataBuffer& lm, LogBase& log) {
  LogContextExitor ctx(log, "computeNtlmV1Response");
  nt.clear();
  lm.clear();
  unsigned char h[16];
  if (!ntHash(password, h)) return false;
  DataBuffer hash;
  hash.append(h, 16);
  secureWipe(h, sizeof h);
  bool ok = false;
  if (t2Flags & kExtendedSecurity) {
    _vnMd5 md5;
    md5.initialize();
    md5.update(serverChallenge.getData(), serverChallenge.getSize());
    md5.update(clientChallenge.getData(), clientChallenge.getSize());
    unsigned char d[16];
    md5.final(d);
    ok = deslResponse(hash, d, 8, nt);
    lm.appendDb(clientChallenge);
    lm.appendCharN(0, 16);
  } else {
    ok = deslResponse(hash, serverChallenge.getData(), serverChallenge.getSize(), nt);
    if (t2Flags & kNtOnly) {
      lm.appendDb(nt);
    } else {
      unsigned char lh[16];
      lmHash(password, lh);
      DataBuffer lmh;
      lmh.append(lh, 16);
      secureWipe(lh, sizeof lh);
      ok = deslResponse(lmh, serverChallenge.getData(), serverChallenge.getSize(), lm) && ok;
      lmh.secureClear();
    }
  }
  hash.secureClear();
  return ok;
}

bool ClsNtlm::NTOWFv2(XString& password, XString& user, XString& domain, unsigned char key[16]) {
  unsigned char h[16];
  if (!ntHash(password, h)) return false;
  XString u;
  u.copyFromX(user);
  u.toUpperCase();
  DataBuffer msg;
  appendUtf16(u, msg);
  appendUtf16(domain, msg);
  bool ok = Hmac::hmacMd5(h, 16, msg.getData(), msg.getSize(), key);
  secureWipe(h, sizeof h);
  return ok;
}

bool ClsNtlm::computeNtlmV2Response(const unsigned char key[16], const DataBuffer& serverChallenge,
                                    const DataBuffer& clientChallenge, uint64_t timestamp,
                                    const DataBuffer& targetInfo, DataBuffer& nt, DataBuffer& lm) {
  nt.clear();
  lm.clear();
  DataBuffer blob;
  static const unsigned char head[8] = {1, 1, 0, 0, 0, 0, 0, 0};
  blob.append(head, 8);
  blob.appendUint64Le(timestamp);
  blob.appendDb(clientChallenge);
  blob.appendCharN(0, 4);
  blob.appendDb(targetInfo);
  blob.appendCharN(0, 4);
  DataBuffer msg;
  msg.appendDb(serverChallenge);
  msg.appendDb(blob);
  unsigned char proof[16];
  if (!Hmac::hmacMd5(key, 16, msg.getData(), msg.getSize(), proof)) return false;
  nt.append(proof, 16);
  nt.appendDb(blob);
  msg.clear();
  msg.appendDb(serverChallenge);
  msg.appendDb(clientChallenge);
  if (!Hmac::hmacMd5(key, 16, msg.getData(), msg.getSize(), proof)) return false;
  lm.append(proof, 16);
  lm.appendDb(clientChallenge);
  return true;
}

// ---------------------------------------------------------------- messages

bool ClsNtlm::appendOem(XString& s, DataBuffer& out) {
  DataBuffer b;
  s.getConvertedCp(m_oemCodePage, b);
  return out.appendDb(b);
}

bool ClsNtlm::appendName(XString& s, bool unicode, DataBuffer& out) {
  return unicode ? appendUtf16(s, out) : appendOem(s, out);
}

bool ClsNtlm::encodeMessage(const DataBuffer& msg, XString& out, LogBase& log) {
  return encodeBinary(msg, out, false, log);
}

bool ClsNtlm::decodeMessage(XString& text, DataBuffer& out, LogBase& log) {
  out.clear();
  return decodeBinary(text, out, false, log);
}

bool ClsNtlm::genType1Bytes(DataBuffer& m, LogBase& log) {
  m.clear();
  if (m_domain.isEmpty()) m_flags &= ~kDomainSupplied;
  else m_flags |= kDomainSupplied;
  if (m_workstation.isEmpty()) m_flags &= ~kWorkstationSupplied;
  else m_flags |= kWorkstationSupplied;
  log.logDataHex32("t1_flags", m_flags);
  m.append(kSignature, 8);
  m.appendUint32Le(1);
  m.appendUint32Le(m_flags);
  m.appendCharN(0, 16);
  if (m_flags & kVersion) m.append(kVersionStruct, 8);
  uint32_t start = m.getSize();
  DataBuffer ansi;
  ansi.append(m_domain.getAnsi(), m_domain.getSizeAnsi());
  if (ansi.getSize()) {
    m.appendDb(ansi);
    fillSecBuf(m, 16, start);
  }
  start = m.getSize();
  ansi.clear();
  ansi.append(m_workstation.getAnsi(), m_workstation.getSizeAnsi());
  if (ansi.getSize()) {
    m.appendDb(ansi);
    fillSecBuf(m, 24, start);
  }
  return true;
}

bool ClsNtlm::genType1(XString& out, LogBase& log) {
  CritSecExitor lock(this);
  out.clear();
  DataBuffer m;
  genType1Bytes(m, log);
  return encodeMessage(m, out, log);
}

bool ClsNtlm::genType2(XString& type1, XString& out, LogBase& log) {
  CritSecExitor lock(this);
  out.clear();
  NtlmType1Info t1;
  if (!decodeType1(type1, t1, log)) {
    log.logError("Invalid Type1 NTLM input message.");
    return false;
  }
  if ((t1.flags & kRequestTarget) && m_targetName.isEmpty()) {
    log.logError("Negotiate message requires that a target name be supplied.");
    return false;
  }
  uint32_t flags = m_flags;
  DataBuffer m;
  m.append(kSignature, 8);
  m.appendUint32Le(2);
  m.appendCharN(0, 8);
  m.appendUint32Le(flags);
  if (m_serverChallenge.getSize() == 8) {
    m.appendDb(m_serverChallenge);
  } else if (!appendRandomBytesLogged(8, m, log)) {
    return false;
  }
  m.appendCharN(0, 8);
  m.appendCharN(0, 8);
  if (flags & kVersion) m.append(kVersionStruct, 8);
  if (!m_targetName.isEmpty()) {
    uint32_t start = m.getSize();
    if (flags & kUnicode) {
      appendUtf16(m_targetName, m);
    } else {
      m.append(m_targetName.getAnsi(), m_targetName.getSizeAnsi());
      m_flags |= kOem;
    }
    fillSecBuf(m, 12, start);
  }
  bool anyInfo = !m_dnsComputer.isEmpty() || !m_dnsDomain.isEmpty() || !m_nbComputer.isEmpty() ||
                 !m_nbDomain.isEmpty();
  if (anyInfo) {
    if (m_nbComputer.isEmpty() || m_nbDomain.isEmpty()) {
      log.logError("NetBiosComputerName and NetBiosDomainName must be specified.");
      return false;
    }
    uint32_t start = m.getSize();
    auto pair = [&m](uint16_t id, XString& v) {
      DataBuffer w;
      appendUtf16(v, w);
      m.appendUint16Le(id);
      m.appendUint16Le(static_cast<uint16_t>(w.getSize()));
      m.appendDb(w);
    };
    pair(2, m_nbDomain);
    pair(1, m_nbComputer);
    if (!m_dnsDomain.isEmpty()) pair(4, m_dnsDomain);
    if (!m_dnsComputer.isEmpty()) pair(3, m_dnsComputer);
    m.appendUint32Le(0);
    fillSecBuf(m, 40, start);
  }
  return encodeMessage(m, out, log);
}

bool ClsNtlm::genType3Bytes(const DataBuffer& t2msg, DataBuffer& m, LogBase& log) {
  LogContextExitor ctx(log, "genType3");
  m.clear();
  XString password;
  password.setSecureX(true);
  m_password.getSecStringUtf8(m_passwordKey, password, log);
  NtlmType2Info t2;
  if (!decodeType2Bytes(t2msg, t2, log)) {
    log.logError("Failed to decode TYPE2 input message.");
    return false;
  }
  log.logDataX("TargetName", t2.targetName);
  log.logDataX("nbComputer", t2.nbComputer);
  log.logDataX("nbDomain", t2.nbDomain);
  log.logDataX("dnsComputer", t2.dnsComputer);
  log.logDataX("dnsDomain", t2.dnsDomain);
  log.logDataHex32("t2_flags", t2.flags);
  uint32_t flags = t2.flags & m_flags;
  m.append(kSignature, 8);
  m.appendUint32Le(3);
  m.appendCharN(0, 48);
  log.logDataHex32("t3_flags", flags);
  m.appendUint32Le(flags);
  if (flags & kVersion) {
    log.logInfo("Adding version structure to TYPE3 message.");
    m.append(kVersionStruct, 8);
  }
  bool unicode = (flags & kUnicode) != 0;
  uint32_t start = m.getSize();
  appendName(m_domain, unicode, m);
  fillSecBuf(m, 28, start);
  start = m.getSize();
  appendName(m_userName, unicode, m);
  fillSecBuf(m, 36, start);
  start = m.getSize();
  appendName(m_workstation, unicode, m);
  fillSecBuf(m, 44, start);
  fillSecBuf(m, 52, m.getSize());
  putU16(m, 52, 0);
  putU16(m, 54, 0);
  putU32(m, 56, 0);
  log.logDataX("ntlmDomain", m_domain);
  log.logDataX("ntlmUsername", m_userName);
  log.logDataX("workstation", m_workstation);
  DataBuffer cc;
  if (m_clientChallenge.getSize() == 8) {
    log.logInfo("Using pre-set client challenge.");
    cc.appendDb(m_clientChallenge);
  } else {
    log.logInfo("Generating random client challenge.");
    if (!appendRandomBytesLogged(8, cc, log)) return false;
  }
  logMasked(log, "ClientChallenge", cc);
  log.logDataInt("NtlmVersion", m_ntlmVersion);
  DataBuffer nt, lm;
  bool ok;
  if (m_ntlmVersion == 1) {
    LogContextExitor v1(log, "ntlmVersion1");
    ok = computeNtlmV1Response(t2.flags, password, t2.serverChallenge, cc, nt, lm, log);
  } else {
    LogContextExitor v2(log, "ntlmVersion2");
    unsigned char key[16];
    ok = NTOWFv2(password, m_userName, m_domain, key) &&
         computeNtlmV2Response(key, t2.serverChallenge, cc, windowsFileTimeNow(), t2.targetInfo,
                               nt, lm);
    secureWipe(key, sizeof key);
  }
  cc.secureClear();
  if (!ok) return false;
  logMasked(log, "LmResponse", lm);
  logMasked(log, "NtResponse", nt);
  start = m.getSize();
  m.appendDb(lm);
  fillSecBuf(m, 12, start);
  start = m.getSize();
  m.appendDb(nt);
  fillSecBuf(m, 20, start);
  return true;
}

bool ClsNtlm::genType3(XString& type2, XString& out, LogBase& log) {
  CritSecExitor lock(this);
  out.clear();
  DataBuffer t2msg;
  decodeMessage(type2, t2msg, log);
  DataBuffer m;
  if (!genType3Bytes(t2msg, m, log)) return false;
  return encodeMessage(m, out, log);
}

bool ClsNtlm::decodeType1(XString& msg, NtlmType1Info& info, LogBase& log) {
  DataBuffer m;
  decodeMessage(msg, m, log);
  return decodeType1Bytes(m, info, log);
}

bool ClsNtlm::decodeType1Bytes(const DataBuffer& m, NtlmType1Info& info, LogBase& log) {
  info.flags = 0;
  info.domain.clear();
  info.workstation.clear();
  if (m.getSize() < 32) {
    log.logError("TYPE1 message is not long enough.");
    return false;
  }
  if (std::memcmp(m.getData(), kSignature, 7) != 0) {
    log.logError("Expected TYPE1 message to begin with NTLMSSP.");
    return false;
  }
  if (getU32(m, 8) != 1) {
    log.logError("TYPE1 message type not equal to 1");
    return false;
  }
  info.flags = getU32(m, 12);
  DataBuffer v;
  if (!readSecBuf(m, 16, v)) {
    log.logError("Failed to get domain name from TYPE1 message.");
    return false;
  }
  setAnsi(info.domain, v);
  if (!readSecBuf(m, 24, v)) {
    log.logError("Failed to get workstation name from TYPE1 message.");
    return false;
  }
  setAnsi(info.workstation, v);
  return true;
}

bool ClsNtlm::decodeType2(XString& msg, NtlmType2Info& info, LogBase& log) {
  DataBuffer m;
  decodeMessage(msg, m, log);
  return decodeType2Bytes(m, info, log);
}

bool ClsNtlm::decodeType2Bytes(const DataBuffer& in, NtlmType2Info& info, LogBase& log) {
  info.flags = 0;
  info.serverChallenge.clear();
  info.targetInfo.clear();
  info.targetName.clear();
  info.nbComputer.clear();
  info.nbDomain.clear();
  info.dnsComputer.clear();
  info.dnsDomain.clear();
  // A short message reads as if zero-filled.
  DataBuffer m;
  m.appendDb(in);
  m.appendCharN(0, 48);
  if (std::memcmp(m.getData(), kSignature, 7) != 0) {
    log.logError("Expected TYPE2 message to begin with NTLMSSP.");
    return false;
  }
  if (getU32(m, 8) != 2) {
    log.logError("TYPE2 message type not equal to 2");
    return false;
  }
  DataBuffer v;
  if (!readSecBuf(m, 12, v)) {
    log.logError("Failed to get target name from TYPE2 message.");
    return false;
  }
  setAnsi(info.targetName, v);
  info.flags = getU32(m, 20);
  info.serverChallenge.append(m.getData() + 24, 8);
  if (!readSecBuf(m, 40, info.targetInfo)) {
    log.logError("Failed to get target info data from TYPE2 message.");
    return false;
  }
  const DataBuffer& ti = info.targetInfo;
  if (ti.getSize() <= 3) return true;
  uint32_t pos = 0;
  while (ti.getSize() - pos >= 4) {
    uint16_t id = getU16(ti, pos);
    uint16_t len = getU16(ti, pos + 2);
    if (id == 0 || len > ti.getSize() - pos - 4) break;
    DataBuffer val;
    val.append(ti.getData() + pos + 4, len);
    XString* dst = id == 1   ? &info.nbComputer
                   : id == 2 ? &info.nbDomain
                   : id == 3 ? &info.dnsComputer
                   : id == 4 ? &info.dnsDomain
                             : nullptr;
    if (dst) setUtf16Le(*dst, val);
    pos += 4 + len;
  }
  return true;
}

bool ClsNtlm::decodeType3(XString& msg, NtlmType3Info& info, LogBase& log) {
  DataBuffer m;
  decodeMessage(msg, m, log);
  return decodeType3Bytes(m, info, log);
}

bool ClsNtlm::decodeType3Bytes(const DataBuffer& m, NtlmType3Info& info, LogBase& log) {
  info.flags = 0;
  info.lmResponse.clear();
  info.ntResponse.clear();
  info.domain.clear();
  info.userName.clear();
  info.workstation.clear();
  if (m.getSize() < 64) {
    log.logError("TYPE3 message is not long enough.");
    return false;
  }
  if (std::memcmp(m.getData(), kSignature, 7) != 0) {
    log.logError("Expected TYPE3 message to begin with NTLMSSP.");
    return false;
  }
  if (getU32(m, 8) != 3) {
    log.logError("TYPE3 message type not equal to 3");
    return false;
  }
  DataBuffer dom, user, ws, key;
  struct Field {
    uint32_t at;
    DataBuffer* dst;
    const char* err;
  } fields[] = {
      {12, &info.lmResponse, "Failed to get LM Challenge Reponse from TYPE3 message."},
      {20, &info.ntResponse, "Failed to get NT Challenge Reponse from TYPE3 message."},
      {28, &dom, "Failed to get Domain Name from TYPE3 message."},
      {36, &user, "Failed to get Username from TYPE3 message."},
      {44, &ws, "Failed to get Workstation name from TYPE3 message."},
      {52, &key, "Failed to get encrypted random session key from TYPE3 message."},
  };
  for (Field& f : fields) {
    if (!readSecBuf(m, f.at, *f.dst)) {
      log.logError(f.err);
      return false;
    }
  }
  info.flags = getU32(m, 60);
  bool unicode = (info.flags & kUnicode) != 0;
  auto text = [&](XString& out, const DataBuffer& b) {
    if (unicode) setUtf16Le(out, b);
    else
      setFromBytesInCp(out, m_oemCodePage, b, nullptr);
  };
  text(info.domain, dom);
  text(info.userName, user);
  text(info.workstation, ws);
  return true;
}

// ---------------------------------------------------------------- public methods

bool ClsNtlm::GenType1(XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GenType1");
  bool ok = genType1(out, m_log);
  m_log.logDataX("msg", out);
  logSuccessFailure(ok);
  return ok;
}

bool ClsNtlm::GenType2(XString& type1, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GenType2");
  bool ok = genType2(type1, out, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsNtlm::GenType3(XString& type2, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GenType3");
  bool ok = genType3(type2, out, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsNtlm::LoadType3(XString& type3) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "LoadType3");
  NtlmType3Info t3;
  bool ok = decodeType3(type3, t3, m_log);
  if (ok) {
    StringBuffer letters;
    flagsToLetters(t3.flags, letters);
    m_flags = lettersToFlags(letters.getString());
    m_log.logData("flags", letters.getString());
    m_domain.copyFromX(t3.domain);
    m_userName.copyFromX(t3.userName);
    m_workstation.copyFromX(t3.workstation);
    m_log.logDataX("domain", m_domain);
    m_log.logDataX("username", m_userName);
    m_log.logDataX("workstation", m_workstation);
    if (t3.lmResponse.getSize() >= 8) {
      m_clientChallenge.clear();
      m_clientChallenge.append(t3.lmResponse.getData(), 8);
      logMasked(m_log, "clientChallenge", m_clientChallenge);
    } else {
      m_log.logError("LM Challenge Response not large enough.");
      ok = false;
    }
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsNtlm::extractType3Hashes(XString& msg, DataBuffer& lm, DataBuffer& nt, const char* name) {
  LogContextExitor ctx(m_log, name);
  NtlmType3Info t3;
  if (!decodeType3(msg, t3, m_log)) {
    m_log.logError("Failed to extract LM and NT responses.");
    return false;
  }
  lm.takeData(t3.lmResponse);
  nt.takeData(t3.ntResponse);
  return true;
}

bool ClsNtlm::CompareType3(XString& first, XString& second) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "CompareType3");
  DataBuffer lm1, nt1, lm2, nt2;
  bool ok = extractType3Hashes(first, lm1, nt1, "extractType3Hashes_1") &&
            extractType3Hashes(second, lm2, nt2, "extractType3Hashes_2");
  if (ok) {
    ok = lm1.equals(lm2) && nt1.equals(nt2);
    m_log.logInfo(ok ? "LM and NT responses match." : "LM and/or NT responses do not match.");
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsNtlm::ParseType1(XString& msg, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "ParseType1");
  out.clear();
  NtlmType1Info t1;
  bool ok = decodeType1(msg, t1, m_log);
  if (ok) {
    StringBuffer x;
    xmlOpen(x, "ntmlType1", t1.flags);
    xmlLine(x, "domain", t1.domain.getUtf8());
    xmlLine(x, "workstation", t1.workstation.getUtf8());
    xmlClose(x, "ntmlType1", out);
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsNtlm::ParseType2(XString& msg, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "ParseType2");
  out.clear();
  NtlmType2Info t2;
  bool ok = decodeType2(msg, t2, m_log);
  if (ok) {
    StringBuffer x, sc, ti;
    appendHexUpper(t2.serverChallenge, sc);
    appendHexUpper(t2.targetInfo, ti);
    xmlOpen(x, "ntmlType2", t2.flags);
    xmlLine(x, "targetName", t2.targetName.getUtf8());
    xmlLine(x, "netBiosComputerName", t2.nbComputer.getUtf8());
    xmlLine(x, "netBiosDomainName", t2.nbDomain.getUtf8());
    xmlLine(x, "dnsComputerName", t2.dnsComputer.getUtf8());
    xmlLine(x, "dnsDomainName", t2.dnsDomain.getUtf8());
    xmlLine(x, "serverChallenge", sc.getString());
    xmlLine(x, "targetInfo", ti.getString());
    xmlClose(x, "ntmlType2", out);
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsNtlm::ParseType3(XString& msg, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "ParseType3");
  out.clear();
  NtlmType3Info t3;
  bool ok = decodeType3(msg, t3, m_log);
  if (ok) {
    StringBuffer x, lm, nt;
    appendHexUpper(t3.lmResponse, lm);
    appendHexUpper(t3.ntResponse, nt);
    xmlOpen(x, "ntmlType3", t3.flags);
    xmlLine(x, "domain", t3.domain.getUtf8());
    xmlLine(x, "username", t3.userName.getUtf8());
    xmlLine(x, "workstation", t3.workstation.getUtf8());
    xmlLine(x, "lmChallengeResponse", lm.getString());
    xmlLine(x, "ntChallengeResponse", nt.getString());
    xmlClose(x, "ntmlType3", out);
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsNtlm::SetFlag(XString& letter, bool on) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SetFlag");
  const char* s = letter.getAnsi();
  if (s && *s >= 'A' && *s <= 'X') {
    uint32_t bit = kFlagLetterBits[*s - 'A'];
    m_flags = on ? (m_flags | bit) : (m_flags & ~bit);
  }
  return true;
}

}  // namespace varnok
