// Email2: one e-mail as a tree of MIME parts. The root part carries the
// message fields (From, To, Subject ...); bodies, alternatives, related items
// and attachments are its sub-parts. The Bcc list is held beside the tree and
// never written into the header. All walks are iterative.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/data_buffer.h"
#include "core/string_buffer.h"
#include "email/email_common.h"
#include "email/expression_term_source.h"
#include "mime/email_address.h"
#include "mime/mime_message.h"

namespace varnok {

class LogBase;
class SystemCerts;

class Email2 : public ExpressionTermSource {
 public:
  static constexpr uint32_t kStamp = 0xf592c107;

  explicit Email2(_vnEmailCommon* common);
  ~Email2() override;
  Email2(const Email2&) = delete;
  Email2& operator=(const Email2&) = delete;

  // A new message with the default header of a new e-mail.
  static Email2* createNewEmail(_vnEmailCommon* common, LogBase& log);
  // Reading unwraps the S/MIME layers of a message that is not multipart/mixed
  // with the keys of `certs` (none when null) and records what it found in
  // the shared state.
  static Email2* createFromMimeDb(const DataBuffer& mime, _vnEmailCommon* common, LogBase& log,
                                  SystemCerts* certs = nullptr);
  static Email2* createFromMimeText(const StringBuffer& mime, _vnEmailCommon* common, LogBase& log,
                                    SystemCerts* certs = nullptr);
  // A POP3 reply: an optional "+OK" status line, dot-stuffed lines and the
  // final "." line.
  static Email2* createFromPop3(const DataBuffer& reply, _vnEmailCommon* common, LogBase& log,
                                SystemCerts* certs = nullptr);
  static Email2* createFromXml(const StringBuffer& xml, _vnEmailCommon* common, LogBase& log);
  // An e-mail from a MIME part tree (taken over), read as createFromMimeDb reads.
  static Email2* createFromMimeObject(std::unique_ptr<MimeMessage2> root, _vnEmailCommon* common,
                                      LogBase& log, SystemCerts* certs = nullptr);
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

  // The repairs a read from MIME makes before the e-mail is used.
  static void adjustAfterRead(MimeMessage2& root, LogBase& log);

  // ---- Related items (email2_related.cpp) ----
  // Places a related part beside the HTML body (a related container is made
  // where there is none); the e-mail owns the part afterwards.
  void addRelatedItem(MimeMessage2* item, LogBase& log);
  // Attachments the HTML body names by Content-ID become related items.
  void fixRelated(LogBase& log);

  // ---- Replies and forwards (email2_reply.cpp) ----
  void convertToReply(LogBase& log) { convertToDerived(true, log); }
  void convertToForward(LogBase& log) { convertToDerived(false, log); }
  void removeAllAttachments(LogBase& log);
  // "<" + 40 hex digits + "@" + the computer name + ">".
  static void newMessageId(StringBuffer& out);

  // ---- Report parts (email2_report.cpp) ----
  // message/* other than message/rfc822, and text/rfc822-headers.
  static bool isReportPart(const MimeMessage2& part);
  int getNumReports() const;
  bool getReport(int index, StringBuffer& out) const;
  bool getDeliveryStatusInfo(const char* fieldName, StringBuffer& out, LogBase& log) const;
  bool getDsnFinalRecipients(std::vector<std::string>& out, LogBase& log) const;
  bool getDeliveryStatusText(StringBuffer& out, LogBase& log) const;

  // The Date field becomes the current time.
  void setDateNow(LogBase& log);

  // ---- Search terms (email2_terms.cpp) ----
  // "body" (any case): the primary body; another name: the raw value of the
  // root's first field of that name.
  void getTermValue(const char* name, StringBuffer& out) override;

  // ---- Writing ----
  void assembleMimeBody(DataBuffer& out, bool dotStuff, LogBase& log);
  // A little more than the size of the MIME text, for reserving its buffer.
  uint64_t estimateMimeSize() const;
  void getXml(StringBuffer& out, LogBase& log);

 private:
  static Email2* adoptLoaded(std::unique_ptr<MimeMessage2> root, _vnEmailCommon* common,
                             LogBase& log);
  static void unwrapSecurity(MimeMessage2& root, _vnEmailCommon* common, SystemCerts* certs,
                             LogBase& log);
  void setDefaultHeader(LogBase& log);
  // MIME-Version 1.0, the current date and a new Message-ID.
  void stampNewIdentity(LogBase& log);
  void convertToDerived(bool reply, LogBase& log);
  // Turns the root into a multipart of the given type whose first child holds
  // what the root held.
  bool wrapRoot(const char* multipartType, LogBase& log);
  static MimeMessage2* wrapPart(MimeMessage2& part, const char* multipartType, LogBase& log);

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
