// Email2: one e-mail as a tree of MIME parts. The root part carries the
// message fields (From, To, Subject ...); bodies, alternatives, related items
// and attachments are its sub-parts. The Bcc list is held beside the tree and
// never written into the header. All walks are iterative.
#pragma once

#include <memory>
#include <vector>

#include "core/data_buffer.h"
#include "core/string_buffer.h"
#include "email/email_common.h"
#include "mime/email_address.h"
#include "mime/mime_message.h"

namespace varnok {

class LogBase;

class Email2 {
 public:
  static constexpr uint32_t kStamp = 0xf592c107;

  explicit Email2(_vnEmailCommon* common);
  ~Email2();
  Email2(const Email2&) = delete;
  Email2& operator=(const Email2&) = delete;

  // A new message with the default header of a new e-mail.
  static Email2* createNewEmail(_vnEmailCommon* common, LogBase& log);
  static Email2* createFromMimeDb(const DataBuffer& mime, _vnEmailCommon* common, LogBase& log);
  static Email2* createFromMimeText(const StringBuffer& mime, _vnEmailCommon* common, LogBase& log);
  // A POP3 reply: an optional "+OK" status line, dot-stuffed lines and the
  // final "." line.
  static Email2* createFromPop3(const DataBuffer& reply, _vnEmailCommon* common, LogBase& log);
  static Email2* createFromXml(const StringBuffer& xml, _vnEmailCommon* common, LogBase& log);
  Email2* clone_v3(LogBase& log) const;

  bool isValid() const { return m_stamp == kStamp; }
  MimeMessage2& root() { return *m_root; }
  const MimeMessage2& root() const { return *m_root; }
  _vnEmailCommon* common() const { return m_common.get(); }

  // ---- Recipients and header ----
  void getRecipients(int kind, std::vector<_vnEmailAddress>& out, LogBase& log) const;
  // Checks the address and name (no CR, LF or NUL) and appends them.
  bool addRecipient(int kind, const char* name, const char* address, LogBase& log);
  bool addRecipientList(int kind, const char* list, LogBase& log);
  void clearRecipients(int kind);
  int numRecipients(int kind, LogBase& log) const;
  std::vector<_vnEmailAddress>& bccList() { return m_bcc; }
  // The header value of a mailbox list, names quoted where they need it.
  static void renderAddressList(const std::vector<_vnEmailAddress>& list, StringBuffer& out);

  // ---- Bodies ----
  MimeMessage2* findBody(const char* mediaType) const;
  MimeMessage2* findAlternativeContainer() const;
  bool setBody(const char* mediaType, const char* utf8, uint32_t n, LogBase& log);
  bool addAlternativeBody(const char* mediaType, const char* utf8, uint32_t n, LogBase& log);
  bool removeAlternative(const char* mediaType, LogBase& log);
  static void setTextPart(MimeMessage2& part, const char* mediaType, const char* utf8, uint32_t n,
                          const char* charset, LogBase& log);
  // us-ascii for 7-bit text, iso-8859-1 when every character has a Latin-1
  // form, utf-8 otherwise; a preferred or chosen e-mail charset comes first.
  const char* chooseCharset(const char* utf8, uint32_t n) const;

  // ---- Attachments ----
  void collectAttachments(std::vector<MimeMessage2*>& out) const;
  static bool isAttachmentPart(const MimeMessage2& part, const MimeMessage2* parent);
  bool addAttachment(MimeMessage2* part, LogBase& log);
  bool dropAttachment(int index, LogBase& log);
  static MimeMessage2* newAttachmentPart(const char* fileName, const DataBuffer& data,
                                         const char* contentType, const char* charset,
                                         LogBase& log);

  // ---- Writing ----
  void assembleMimeBody(DataBuffer& out, bool dotStuff, LogBase& log);
  // A little more than the size of the MIME text, for reserving its buffer.
  uint64_t estimateMimeSize() const;
  void getXml(StringBuffer& out, LogBase& log);

 private:
  static Email2* adoptLoaded(std::unique_ptr<MimeMessage2> root, _vnEmailCommon* common,
                             LogBase& log);
  void setDefaultHeader(LogBase& log);
  // Turns the root into a multipart of the given type whose first child holds
  // what the root held.
  bool wrapRoot(const char* multipartType, LogBase& log);
  MimeMessage2* wrapPart(MimeMessage2& part, const char* multipartType, LogBase& log);

  uint32_t m_stamp = kStamp;
  EmailCommonRef m_common;
  std::unique_ptr<MimeMessage2> m_root;
  std::vector<_vnEmailAddress> m_bcc;
};

// The file name for saving an attachment: directory parts, drive letters and
// the bytes a file name may not hold removed; an empty result, "." or ".."
// becomes a generated "attachment_XXXX.dat".
std::string cleanAttachmentFileName(const char* name);

}  // namespace varnok
