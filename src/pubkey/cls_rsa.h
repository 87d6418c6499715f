// ClsRsa: the public class of the Python type Rsa, RSA signing with the key
// of a PrivateKey, the padding chosen by its settings.
#pragma once

#include "core/cls_base.h"
#include "pubkey/rsa_key.h"
#include "text/cls_encode.h"

namespace varnok {

class ClsPrivateKey;
class DataBuffer;
class XString;

class ClsRsa : public ClsBase, public _clsEncode {
 public:
  ClsRsa() = default;
  ~ClsRsa() override = default;
  static ClsRsa* createNewCls();

  // ---- Python members ----
  void get_Charset(XString& out) { getText(m_charset, out); }
  void put_Charset(XString& v) { putText(m_charset, v); }
  void get_EncodingMode(XString& out);
  void put_EncodingMode(XString& v);
  bool get_LittleEndian() { return m_littleEndian; }
  void put_LittleEndian(bool b) { m_littleEndian = b; }
  bool get_OaepPadding() { return m_oaepPadding; }
  void put_OaepPadding(bool b) { m_oaepPadding = b; }
  void get_OaepHash(XString& out) { getText(m_oaepHash, out); }
  void put_OaepHash(XString& v) { putText(m_oaepHash, v); }
  void get_OaepMgfHash(XString& out) { getText(m_oaepMgfHash, out); }
  void put_OaepMgfHash(XString& v) { putText(m_oaepMgfHash, v); }
  int get_PssSaltLen() { return m_pssSaltLen; }
  void put_PssSaltLen(int n) { m_pssSaltLen = n; }
  bool ImportPrivateKeyObj(ClsPrivateKey* key);
  bool SignBytes(DataBuffer& data, XString& hashAlg, DataBuffer& out);
  bool SignStringENC(XString& text, XString& hashAlg, XString& out);

  // ---- Used by other types ----
  // Hashes data with the named hash and signs it with the padding settings.
  bool hashAndSign(const char* hashAlg, const DataBuffer& data, DataBuffer& out, LogBase& log);

 private:
  // The text settings, read and written under the object lock.
  void getText(const StringBuffer& field, XString& out);
  void putText(StringBuffer& field, XString& v);
  bool signHash(const DataBuffer& hash, int hashId, DataBuffer& out, LogBase& log);

  rsa_key m_key;
  bool m_haveKey = false;
  bool m_littleEndian = false;
  bool m_oaepPadding = false;
  int m_pssSaltLen = -1;
  StringBuffer m_oaepHash{"sha256"};
  StringBuffer m_oaepMgfHash{"sha256"};
  StringBuffer m_charset{"utf-8"};
};

}  // namespace varnok
