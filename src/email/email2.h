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
class MimeHeader;
class SystemCerts;
class _clsCades;
class _vnCrypt;
class _vnSymSettings;
class _vnIoParams;
class _vnOutput;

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
                                  SystemCerts* certs = nullptr, bool unwrap = true);
  static Email2* createFromMimeText(const StringBuffer& mime, _vnEmailCommon* common, LogBase& log,
                                    SystemCerts* certs = nullptr);
  // A POP3 reply: an optional "+OK" status line, dot-stuffed lines and the
  // final "." line, taken over (the reply is left empty). Without unwrap the
  // S/MIME layers stay as they came.
  static Email2* createFromPop3(DataBuffer& reply, _vnEmailCommon* common, LogBase& log,
                                SystemCerts* certs = nullptr, bool unwrap = true);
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
  // A caller's address loses any "<" and ">" it holds; one the address parser
  // read (parsed) is kept as it is, since a quoted local part may hold them.
  bool addRecipient(int kind, const char* name, const char* address, LogBase& log,
                    bool parsed = false);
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
  // As setTextPart, but no edit (a repair on reading); a null charset is
  // us-ascii for 7-bit text, else utf-8.
  static void fillTextPart(MimeMessage2& part, const char* mediaType, const char* utf8, uint32_t n,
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

  // ---- Part kinds and container search ----
  // multipart/mixed, x-mixed-replace, encrypted, "multipart/*" or voice-message.
  static bool isMixedKind(const MimeMessage2& p);
  // multipart/mixed or multipart/x-mixed-replace.
  static bool isMixedOrReplace(const MimeMessage2& p);
  static bool isRfc822(const MimeMessage2& p);
  // A container whose attached messages and reports are its direct children:
  // multipart/mixed, x-mixed-replace or report.
  static bool isMessageContainer(const MimeMessage2& p);
  // Kinds: 1 mixed (or x-mixed-replace), 2 alternative, 3 related, 4 digest,
  // 5 report. The start itself, a direct sub-part, then the sub-parts that
  // have sub-parts in order, no deeper than depth 3.
  static MimeMessage2* findMultipart(const MimeMessage2& start, int kind, int depth);
  // Not multipart or message/rfc822; application/* unless the name holds both
  // "?" and "&"; anything else only with disposition attachment.
  static bool isStrictAttachment(const MimeMessage2& p, LogBase* log);

  // ---- Related items (email2_related.cpp) ----
  // Places a related part beside the HTML body (a related container is made
  // where there is none); the e-mail owns the part afterwards.
  void addRelatedItem(MimeMessage2* item, LogBase& log);
  // Attachments the HTML body names by Content-ID become related items.
  void fixRelated(LogBase& log);
  // The root when it is multipart/related, else a direct sub-part that is,
  // else the first found below the sub-parts (depth-limited); null for none.
  MimeMessage2* findRelatedContainer() const;
  // Index 0 is the container's first child unless that is the text/html body.
  MimeMessage2* getRelatedItem(int index) const;
  int getNumRelatedItems() const;
  // Deletes the child at index + 1 (the first child always stays).
  void dropRelatedItem(int index);
  void dropRelatedItems();
  bool addRelatedHeader(int index, const char* name, const char* value, LogBase& log);
  // New parts (no shared-state fields; the caller places them). A related
  // part has a new Content-ID; the "WithLocation" forms are inline parts found
  // by their Content-Location instead.
  static MimeMessage2* createRelatedFromFile(const char* path, const char* mediaType, LogBase& log);
  static MimeMessage2* createRelatedFromFileWithLocation(const char* path, const char* nameInHtml,
                                                         LogBase& log);
  static MimeMessage2* createRelatedFromData(const char* name, const char* mediaType,
                                             const DataBuffer& data, LogBase& log);
  static MimeMessage2* createRelatedFromDataWithLocation(const char* name, const DataBuffer& data,
                                                         LogBase& log);
  static MimeMessage2* createAttachedMessagePart(const DataBuffer& mime, LogBase& log);
  // Adds the MIME bytes as a message/rfc822 part under multipart/mixed.
  bool attachMessage(const DataBuffer& mime, LogBase& log);
  // Sets "<CID-" + a new UUID + "@" + the computer name + ">" as Content-ID.
  static bool generateContentId(MimeMessage2& part, LogBase& log);
  // The name a part is shown and saved under: stored file name, name
  // parameter, a Content-Location holding ".", else "attachedFile." + the
  // extension of the media type; RFC 2047 words and ISO-2022-JP decoded.
  static void getAttachmentFilename(const MimeMessage2& part, StringBuffer& out, LogBase& log);
  // Appends the first extension listed for the media type; false for none.
  static bool extensionForContentType(const char* mediaType, StringBuffer& out);
  // Strict attachments whose Content-ID the HTML does not mention are
  // deleted, in this part and its related and mixed containers.
  static void removeStrictAttachmentsNotInHtml(MimeMessage2& part, const char* html, uint32_t n,
                                               LogBase& log);

  // ---- Attached messages and digests (email2_attached.cpp) ----
  // message/rfc822 parts in walk order: a mixed, x-mixed-replace or report
  // container counts its direct message children only; other parts search
  // their children in order.
  int getNumAttachedMessages(LogBase& log) const;
  MimeMessage2* findAttachedMessagePart(int index) const;
  // The index-th attached message read as a new e-mail under this e-mail's
  // shared state (its S/MIME layers unwrapped with the keys of `certs`). The
  // shared sending flags stay as they are. `counter` ends at the number of
  // messages passed over.
  Email2* getAttachedMessage(int index, int& counter, SystemCerts* certs, LogBase& log) const;
  Email2* getAttachedMessage(int index, SystemCerts* certs, LogBase& log) const;
  bool getAttachedMessageAttr(int index, const char* field, const char* attr, StringBuffer& out,
                              LogBase& log) const;
  // A mixed, x-mixed-replace or report container removes its index-th
  // message child; other parts ask each child with the same index. A
  // message/rfc822 root, or one under multipart/alternative, is not removed.
  static bool removeAttachedMessage(MimeMessage2& part, int index);
  bool removeAttachedMessage(int index) { return removeAttachedMessage(*m_root, index); }
  // Removes attached message 0 until none is left or none can be removed.
  void removeAllAttachedMessages();
  // The message/rfc822 children of this e-mail's multipart/digest container.
  MimeMessage2* findDigestContainer() const;
  int getNumDigests() const;
  Email2* getDigest(int index, SystemCerts* certs, LogBase& log) const;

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
  // The status part of a report: one "name: value" line per child of the
  // XML root (a value on one line); a DSN starts a block before each
  // recipient. False (logged) when a tag is no header field name; an XML
  // text that does not parse gives no lines.
  static bool buildReportFields(const char* xmlText, bool deliveryStatus, StringBuffer& out,
                                LogBase& log);
  // A multipart/report: the explanation, the status part and the source
  // message (or only its header).
  static Email2* createReport(const char* kind, const char* partType, const char* explanation,
                              const char* xmlText, bool headerOnly, const DataBuffer& sourceMime,
                              _vnEmailCommon* common, LogBase& log);

  // ---- S/MIME and AES (email2_smime.cpp, email2_aes.cpp) ----
  // The protected copies the sender builds; each shares this e-mail's shared
  // state and leaves this e-mail as it is (a signing certificate found by
  // the From address is remembered in the shared state). Null on failure.
  Email2* createSignedData(bool includeChain, bool includeRoot, bool usePss, const _clsCades& cades,
                           const char* fileName, SystemCerts* certs, LogBase& log);
  Email2* createMultipartSigned(bool includeChain, bool includeRoot, bool usePss,
                                const _clsCades& cades, const char* fileName, SystemCerts* certs,
                                LogBase& log);
  Email2* createPkcs7Mime(int cipherId, int keyBits, int oaepHashId, int mgfHashId, bool pkcs15,
                          const char* fileName, SystemCerts* certs, LogBase& log);
  // Every field of the header except Disposition-Notification-To and the
  // Content-Transfer-Encoding and Content-Disposition fields.
  static void copyHeaderForSigning(MimeMessage2& dst, const MimeHeader& src, LogBase& log);
  // The micalg of the root's Content-Type as a hash id (SHA-1 when empty).
  int signingHashId(LogBase& log) const;
  bool aesEncryptBodies(_vnCrypt& crypt, _vnSymSettings& settings, LogBase& log);
  bool aesDecryptBodies(_vnCrypt& crypt, bool legacy, _vnSymSettings& settings, LogBase& log);

  // ---- Copies for other forms (email2_mht.cpp) ----
  // A copy whose body is HTML, for a single-file web archive.
  Email2* cloneToMht2(const char* html, uint32_t n, LogBase& log) const;
  // The MIME size of the e-mail without writing it; a header-only e-mail
  // gives its "VNZ-Size".
  uint32_t getSize(LogBase& log) const;
  // "e_" + date and time + tick, counter and random digits + ".eml".
  static void generateEmlFilename(const char* rfc822Date, StringBuffer& out);

  // The Date field becomes the current time.
  void setDateNow(LogBase& log);

  // ---- Search terms (email2_terms.cpp) ----
  // "body" (any case): the primary body; another name: the raw value of the
  // root's first field of that name.
  void getTermValue(const char* name, StringBuffer& out) override;

  // ---- Writing ----
  // A text leaf in 7bit, 8bit or binary with a line of more than 998 octets
  // (the limit of RFC 5322 section 2.1.1) becomes quoted-printable; every
  // rendering runs this first.
  void encodeLongLines(LogBase& log);
  void assembleMimeBody(DataBuffer& out, bool dotStuff, LogBase& log);
  // With a stream the text goes there (`out` unused) instead of into out;
  // fields whose names begin with skipPrefix (any case) are left out; with
  // dotStuff a dot that begins a line is doubled. False when the stream
  // failed.
  bool assembleMimeBody(DataBuffer& out, _vnOutput* stream, bool dotStuff, const char* skipPrefix,
                        _vnIoParams& io, LogBase& log);
  // The content to protect, in CRLF form: the root's header holds only its
  // content fields; fields beginning with `skipPrefix` (when given) are left
  // out. Binary leaves go base64 (attached messages' too), so that their
  // bytes come back as they were; the e-mail is left as it was. False when
  // memory runs out or a binary leaf cannot be encoded.
  bool assembleContentOnly(DataBuffer& out, const char* skipPrefix, LogBase& log);
  // A little more than the size of the MIME text, for reserving its buffer.
  uint64_t estimateMimeSize() const;
  void getXml(StringBuffer& out, LogBase& log);

 private:
  // A reading clears the shared sending flags, unless it opens a message
  // carried inside this e-mail (`keepSendFlags`).
  static Email2* adoptLoaded(std::unique_ptr<MimeMessage2> root, _vnEmailCommon* common,
                             LogBase& log, bool keepSendFlags = false);
  // A message read from MIME: its S/MIME layers unwrapped (or noted), then adopted.
  static Email2* adoptRead(std::unique_ptr<MimeMessage2> root, _vnEmailCommon* common, LogBase& log,
                           SystemCerts* certs, bool unwrap);
  Email2* readInnerMessage(const MimeMessage2& part, SystemCerts* certs, LogBase& log) const;
  struct SignOptions {
    bool detached, includeChain, includeRoot, usePss;
    const _clsCades* cades;
    SystemCerts* certs;
  };
  // Signs the content with the signing certificate (searched by the From
  // address when none is set).
  bool signContent(const DataBuffer& content, const std::string& from, const SignOptions& opt,
                   const char* noCertText, DataBuffer& der, LogBase& log) const;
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
// The same rule for one candidate name of `n` bytes: false (and empty) when
// nothing of it can name a file (empty, ".", "..", or a NUL inside).
bool cleanSaveName(const char* name, uint32_t n, std::string& out);

}  // namespace varnok
