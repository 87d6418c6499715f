#include "data/cls_secure_string.h"

#include <new>

#include "core/log_base.h"
#include "core/string_buffer.h"
#include "crypto/hash_ids.h"
#include "crypto/hash_util.h"
#include "crypto/random.h"
#include "data/cls_frame.h"
#include "data/cls_string_builder.h"
#include "fileio/buffer_files.h"
#include "platform/code_pages.h"
#include "text/cls_encode.h"
#include "text/encoding_convert.h"

namespace varnok {

ClsSecureString* ClsSecureString::createNewCls() {
  return new (std::nothrow) ClsSecureString();
}

ClsSecureString::ClsSecureString() {
  m_log.setOwnerOnly();
  m_key.setSecure(true);
  m_hash.setSecure(true);
}

ClsSecureString::~ClsSecureString() {
  CritSecExitor lock(this);
  m_hash.secureClear();
  m_secStr.secureClear();
  m_key.secureClear();
}

bool ClsSecureString::getSecStr(XString& out, LogBase& log) {
  CritSecExitor lock(this);
  out.setSecureX(true);
  out.secureClear();
  return m_secStr.getSecStringUtf8(m_key, out, log);
}

bool copySecretOf(ClsSecureString* s, XString& out) {
  out.setSecureX(true);
  out.secureClear();
  LogNull quiet;
  return s && s->getSecStr(out, quiet);
}

bool ClsSecureString::getSecBytes(DataBuffer& out, LogBase& log) {
  CritSecExitor lock(this);
  return m_secStr.getSecBytes(m_key, out, log);
}

void ClsSecureString::renewHash(const char* utf8, uint32_t n) {
  if (m_hashAlg == 0) return;
  m_hash.secureClear();
  hashBytesToDb(utf8, n, m_hashAlg, m_hash);
}

// Stores the text enciphered; the first store makes the object's key.
bool ClsSecureString::store(const char* utf8, LogBase& log) {
  if (m_key.getSize() == 0 && !appendRandomBytes(32, m_key)) {
    log.logError("Failed to generate 32 random bytes.");
    return false;
  }
  return m_secStr.setSecStringUtf8(m_key, utf8, log);
}

bool ClsSecureString::appendText(XString& text, LogBase& log) {
  if (m_readOnly) {
    log.logError("Cannot append because the secure string is marked as read-only.");
    return false;
  }
  text.setSecureX(true);
  XBurnAfterUsing current;
  if (!m_secStr.getSecStringUtf8(m_key, current, log)) return false;
  current.appendUtf8(text.getUtf8());
  text.secureClear();
  if (!store(current.getUtf8(), log)) return false;
  renewHash(current.getUtf8(), current.getSizeUtf8());
  return true;
}

bool ClsSecureString::Access(XString& out) {
  ClsShortFrame frame(this, "Access");
  // A text that cannot be deciphered is a failure, never an empty success.
  return getSecStr(out, m_log);
}

bool ClsSecureString::Append(XString& str) {
  ClsShortFrame frame(this, "Append");
  if (str.isEmpty()) return true;
  return appendText(str, m_log);
}

bool ClsSecureString::AppendSb(ClsStringBuilder* sb) {
  ClsShortFrame frame(this, sb, "AppendSb");
  XBurnAfterUsing text;
  text.copyFromX(sb->text);
  if (text.isEmpty()) return true;
  return appendText(text, m_log);
}

bool ClsSecureString::AppendSecure(ClsSecureString* secStr) {
  XBurnAfterUsing text;
  {
    LogNull quiet;
    if (secStr != this && !secStr->getSecStr(text, quiet)) return false;
  }
  ClsShortFrame frame(this, "AppendSecure");
  if (secStr == this && !getSecStr(text, m_log)) return false;
  if (text.isEmpty()) return true;
  return appendText(text, m_log);
}

bool ClsSecureString::HashVal(XString& encoding, XString& out) {
  ClsShortFrame frame(this, "HashVal");
  out.clear();
  if (m_hashAlg == 0 && !m_maintainHash.isEmpty()) {
    m_log.logError("MaintainHash names an unknown hash algorithm.");
    m_log.logData("MaintainHash", m_maintainHash.getUtf8());
    return false;
  }
  _clsEncode enc;
  enc.put_EncodingMode(encoding);
  return enc.encodeBinary(m_hash, out, false, m_log);
}

bool ClsSecureString::LoadFile(XString& path, XString& charset) {
  ClsShortFrame frame(this, "LoadFile");
  DataBuffer bytes;
  bytes.setSecure(true);
  bool ok = loadFileUtf8(bytes, path.getUtf8(), &m_log);
  XBurnAfterUsing text;
  if (ok) {
    EncodingConvert conv;
    DataBuffer utf8;
    utf8.setSecure(true);
    ok = conv.convertFromCharsetName(charset.getUtf8(), kCodePageUtf8, bytes.getData(),
                                     bytes.getSize(), utf8, m_log);
    if (ok) text.getUtf8SbRw().appendN(utf8.getData(), utf8.getSize());
  }
  if (ok) ok = store(text.getUtf8(), m_log);
  if (ok) renewHash(text.getUtf8(), text.getSizeUtf8());
  logSuccessFailure(ok);
  return ok;
}

bool ClsSecureString::SecStrEquals(ClsSecureString* secStr) {
  DataBuffer theirs;
  theirs.setSecure(true);
  LogNull quiet;
  if (secStr != this && !secStr->getSecBytes(theirs, quiet)) return false;
  ClsShortFrame frame(this, "SecStrEquals");
  if (secStr == this) return true;
  DataBuffer mine;
  mine.setSecure(true);
  if (!getSecBytes(mine, m_log)) return false;
  return mine.equals(theirs);
}

bool ClsSecureString::VerifyHash(XString& hashVal, XString& encoding) {
  ClsShortFrame frame(this, "VerifyHash");
  if (m_hashAlg == 0) {
    m_log.logError(
        "MaintainHash must first be set to the name of a hash algorithm, such as sha256.");
    return false;
  }
  hashVal.setSecureX(true);
  _clsEncode enc;
  enc.put_EncodingMode(encoding);
  DataBuffer decoded;
  decoded.setSecure(true);
  if (!enc.decodeBinary(hashVal, decoded, false, m_log)) {
    m_log.logData("hashVal", hashVal.getUtf8());
    m_log.logData("encoding", encoding.getUtf8());
    m_log.logError("Decoding failed.");
    return false;
  }
  if (!decoded.equals(m_hash)) {
    m_log.logError("Hashes not equal.");
    return false;
  }
  return true;
}

void ClsSecureString::get_MaintainHash(XString& out) {
  CritSecExitor lock(this);
  out.copyFromX(m_maintainHash);
}

void ClsSecureString::put_MaintainHash(XString& name) {
  CritSecExitor lock(this);
  StringBuffer trimmed(name.getUtf8());
  trimmed.trimWhitespace();
  m_maintainHash.setFromSbUtf8(trimmed);
  if (trimmed.length() == 0) {
    m_hash.secureClear();
    m_hashAlg = 0;
    return;
  }
  int id = hashIdFromName(trimmed.getString());
  if (id == 0) {
    m_log.logError("MaintainHash: unknown hash algorithm; no hash is kept.");
    m_log.logData("name", trimmed.getString());
    m_hash.secureClear();
  }
  if (id == m_hashAlg) return;
  m_hashAlg = id;
  DataBuffer plain;
  plain.setSecure(true);
  LogNull quiet;
  getSecBytes(plain, quiet);
  renewHash(reinterpret_cast<const char*>(plain.getData()), plain.getSize());
}

}  // namespace varnok
