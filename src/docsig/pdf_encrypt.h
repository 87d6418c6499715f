// _vnPdfEncrypt: the reading side of the PDF standard security handler
// (ISO 32000-2, 7.6.4): the file encryption key from the user or the owner
// password (revisions 2 to 4 and 6), and the decryption of strings and
// streams with RC4, AES-128 or AES-256.
#pragma once

#include <cstdint>
#include <string>

#include "core/data_buffer.h"
#include "core/string_buffer.h"

namespace varnok {

class LogBase;
class _vnPdf;
class _vnPdfDict;

class _vnPdfEncrypt {
 public:
  enum Method { kIdentity = 0, kRc4 = 9, kAes = 2 };

  _vnPdfEncrypt();
  ~_vnPdfEncrypt();
  _vnPdfEncrypt(const _vnPdfEncrypt&) = delete;
  _vnPdfEncrypt& operator=(const _vnPdfEncrypt&) = delete;

  void resetHandler();
  void setPasswords(const std::string& user, const std::string& owner);

  // Reads the encryption dictionary and finds the file key. A document no
  // password opens (or whose handler, version or revision is not decrypted
  // here) is read without decryption: true, with the reason logged and kept.
  // False only for a dictionary that cannot be read.
  bool initFromDict(_vnPdf& reader, const _vnPdfDict& enc, LogBase& log);

  // Decrypts a string or stream of an object; with no key, or under the
  // identity method, the input is copied.
  bool pdfDecrypt(uint32_t objNum, uint32_t gen, bool isString, const unsigned char* in, uint32_t n,
                  DataBuffer& out, LogBase& log);
  bool keyValid() const { return m_keyValid; }
  // Whether streams (or strings) are encrypted at all.
  bool encryptsStreams() const { return m_keyValid && m_stmMethod != kIdentity; }
  bool encryptsStrings() const { return m_keyValid && m_strMethod != kIdentity; }
  bool encryptMetadata() const { return m_encryptMetadata; }
  // The document has an encryption dictionary.
  bool encrypted() const { return m_encrypted; }
  // Encrypted, and read without decryption; the reason.
  bool readsUndecrypted() const { return m_encrypted && !m_keyValid; }
  const std::string& undecryptedReason() const { return m_undecryptedReason; }
  // Streams are encrypted and stay so: none is decrypted.
  bool streamsStayEncrypted() const { return readsUndecrypted() && m_stmMethod != kIdentity; }
  uint32_t revision() const { return m_R; }

 private:
  bool genFileEncryptionKey_Alg2(const std::string& userPw, const DataBuffer& fileId,
                                 DataBuffer& key);
  bool computeEncryptionDictU(const DataBuffer& key, const DataBuffer& fileId, DataBuffer& u);
  bool checkUserPassword(const std::string& pw, const DataBuffer& fileId, LogBase& log);
  // Algorithm 7: the user password held in /O under an owner password.
  bool userPasswordFromOwner(const std::string& ownerPw, std::string& userPw);
  void computeHash_Alg2B(const std::string& pw, const unsigned char* salt, const DataBuffer* u,
                         unsigned char out[32]);
  bool genFileEncryptionKey_Alg2A(bool tryOwner, bool tryUser, LogBase& log);
  bool decryptPermsToValidateFEK(LogBase& log);
  // The per-object key of revisions 2 to 4; its length.
  uint32_t objectKey(uint32_t objNum, uint32_t gen, bool aes, unsigned char key[16]) const;
  int methodOf(_vnPdf& reader, const _vnPdfDict& enc, const char* key, LogBase& log);
  // No key: the document is read as stored. Logs the reason; true.
  bool readUndecrypted(const char* reason, LogBase& log);

  StringBuffer m_filter;
  uint32_t m_V = 0, m_R = 0;
  int32_t m_P = 0;
  uint32_t m_keyLength = 0;
  DataBuffer m_O, m_U, m_OE, m_UE, m_Perms;
  int m_stmMethod = kRc4, m_strMethod = kRc4;
  std::string m_userPassword, m_ownerPassword;
  bool m_keyValid = false;
  bool m_encrypted = false;
  std::string m_undecryptedReason;
  bool m_encryptMetadata = true;
  DataBuffer m_fileKey;
};

}  // namespace varnok
