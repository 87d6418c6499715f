// AES protection of every body of an e-mail: each non-empty body is
// encrypted whole, held as base64 text in lines of 76 and marked with its
// former transfer encoding in "x-original-encoding", so that decryption
// restores it. The walk keeps its own work list and stops at the first part
// that fails, leaving the parts before it converted.
#include <cstring>
#include <vector>

#include "core/log_base.h"
#include "crypto/crypt.h"
#include "email/email2.h"
#include "mime/mime_message.h"
#include "text/content_coding.h"

namespace varnok {

namespace {

// Parts in tree order (the part, then each sub-part with its own sub-parts).
void partsInOrder(MimeMessage2& root, std::vector<MimeMessage2*>& out) {
  std::vector<MimeMessage2*> work{&root};
  while (!work.empty()) {
    MimeMessage2* p = work.back();
    work.pop_back();
    out.push_back(p);
    for (int i = p->getNumParts() - 1; i >= 0; --i)
      if (MimeMessage2* c = p->getPart(i)) work.push_back(c);
  }
}

bool onlyBase64Text(const DataBuffer& b) {
  const unsigned char* p = b.getData();
  for (uint32_t i = 0; i < b.getSize(); ++i) {
    unsigned char c = p[i];
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '+' || c == '/' || c == '=' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

bool Email2::aesEncryptBodies(_vnCrypt& crypt, _vnSymSettings& settings, LogBase& log) {
  if (!isValid()) return false;
  std::vector<MimeMessage2*> parts;
  partsInOrder(*m_root, parts);
  MimeMessage2::noteEdited(parts);
  ContentCoding b64;
  for (MimeMessage2* p : parts) {
    DataBuffer& body = p->getBodyBuffer();
    if (!body.getSize()) continue;
    DataBuffer cipher;
    if (!crypt.encryptAll(settings, body, cipher, log)) return false;
    StringBuffer text;
    if (!b64.encodeBase64(cipher.getData(), cipher.getSize(), text)) return false;
    body.secureClear();
    p->setBodyRaw(text.getString(), text.length());
    StringBuffer previous;
    p->getTransferEncoding().copyTo(previous);
    p->setHeaderField("x-original-encoding", previous.getString(), log);
    p->setTransferEncoding("base64", log);
  }
  return true;
}

bool Email2::aesDecryptBodies(_vnCrypt& crypt, bool legacy, _vnSymSettings& settings,
                              LogBase& log) {
  LogContextExitor ctx(log, "email_aesDecrypt");
  if (!isValid()) return false;
  std::vector<MimeMessage2*> parts;
  partsInOrder(*m_root, parts);
  MimeMessage2::noteEdited(parts);
  for (MimeMessage2* p : parts) {
    DataBuffer& body = p->getBodyBuffer();
    if (!body.getSize()) continue;
    DataBuffer cipher;
    if (!legacy && onlyBase64Text(body))
      decodeBase64(reinterpret_cast<const char*>(body.getData()), body.getSize(), cipher);
    else
      cipher.appendDb(body);
    DataBuffer plain;
    plain.setSecure(true);
    if (!crypt.decryptAll(settings, cipher, plain, log)) return false;
    p->setBodyRaw(plain.getData(), plain.getSize());
    StringBuffer original;
    p->header().getFieldValue("x-original-encoding", original);
    p->removeHeaderField("x-original-encoding", true);
    p->setTransferEncoding(original.getString(), log);
  }
  return true;
}

}  // namespace varnok
