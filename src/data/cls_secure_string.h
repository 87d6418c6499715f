// ClsSecureString: the public class of the Python type SecureString, a text
// kept enciphered in memory under the object's own random key.
#pragma once

#include "core/cls_base.h"
#include "core/data_buffer.h"
#include "core/secure_data.h"
#include "core/xstring.h"

namespace varnok {

class ClsStringBuilder;
class LogBase;

class ClsSecureString : public ClsBase {
 public:
  static ClsSecureString* createNewCls();
  ClsSecureString();
  ~ClsSecureString() override;

  // ---- For other subsystems ----
  bool getSecStr(XString& out, LogBase& log);
  bool appendText(XString& text, LogBase& log);
  bool getSecBytes(DataBuffer& out, LogBase& log);

  // ---- Python members ----
  bool Access(XString& out);
  bool Append(XString& str);
  bool AppendSb(ClsStringBuilder* sb);
  bool AppendSecure(ClsSecureString* secStr);
  bool HashVal(XString& encoding, XString& out);
  bool LoadFile(XString& path, XString& charset);
  bool SecStrEquals(ClsSecureString* secStr);
  bool VerifyHash(XString& hashVal, XString& encoding);
  void get_MaintainHash(XString& out);
  void put_MaintainHash(XString& name);
  bool get_ReadOnly() { return m_readOnly; }
  void put_ReadOnly(bool b) { m_readOnly = b; }

 private:
  bool store(const char* utf8, LogBase& log);
  void renewHash(const char* utf8, uint32_t n);

  DataBuffer m_key;
  vnSecureString m_secStr;
  XString m_maintainHash;
  int m_hashAlg = 0;
  DataBuffer m_hash;
  bool m_readOnly = false;
};

// The text of `s` as a secure copy, read under the string's lock alone: a
// method of another object reads it before it takes its own lock. False (and
// an empty text) for null or a failed read.
bool copySecretOf(ClsSecureString* s, XString& out);

}  // namespace varnok
