// ClsEmail: the public class of the Python type Email: one e-mail (an Email2
// root) with its shared state and the object's settings.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "certs/system_certs.h"
#include "core/cls_base.h"
#include "core/xstring.h"
#include "email/email2.h"

namespace varnok {

class ClsBinData;
class ClsCert;
class ClsCertChain;
class ClsPrivateKey;
class ClsXmlCertVault;
class ClsDateTime;
class ClsStringArray;
class ClsStringBuilder;
class ClsTask;

class ClsEmail : public ClsBase {
 public:
  static constexpr int kClassId = 8;

  ClsEmail();
  ~ClsEmail() override;
  static ClsEmail* createNewCls();
  static ClsEmail* createFromEmail2(Email2* e);
  bool getSerialized(XString& out) override;
  // Also sets the process-wide NO_FORMAT_FLOWED switch and rewrites the
  // held e-mail's Content-Type by it.
  void put_UncommonOptions(XString& text) override;
  Email2* getEmail2() { return m_email.get(); }

  // ---- Frame ----
  ClsEmail* Clone();
  void Clear();
  // A private copy for a call that talks to a peer (see copyEmailOf).
  ClsEmail* exchangeCopy();

  // ---- Bodies ----
  void get_Body(XString& out);
  void put_Body(XString& v);
  void SetTextBody(XString& text, XString& contentType);
  void SetHtmlBody(XString& html);
  void AppendToBody(XString& text);
  bool GetPlainTextBody(XString& out);
  bool GetHtmlBody(XString& out);
  bool HasPlainTextBody();
  bool HasHtmlBody();
  int get_NumAlternatives();
  bool GetAlternativeBody(int index, XString& out);
  bool GetAlternativeContentType(int index, XString& out);
  bool GetAlternativeBodyByContentType(XString& type, XString& out);
  bool AddPlainTextAlternativeBody(XString& body);
  bool AddHtmlAlternativeBody(XString& body);
  void RemovePlainTextAlternative();
  void RemoveHtmlAlternative();

  // ---- Loading and saving ----
  bool SetFromMimeText(XString& text);
  bool SetFromMimeSb(ClsStringBuilder* sb);
  bool SetFromMimeBytes(const DataBuffer& bytes);
  bool SetFromMimeBd(ClsBinData* bd);
  bool LoadEml(XString& pathOrMime);
  bool SaveEml(XString& path);
  bool GetMime(XString& out);
  bool GetMimeSb(ClsStringBuilder* sb);
  bool GetMimeBinary(DataBuffer& out);
  bool GetMimeBd(ClsBinData* bd);
  bool GetXml(XString& out);
  bool SaveXml(XString& path);
  bool LoadXml(XString& path);
  bool LoadXmlString(XString& xml);
  bool SetFromXmlText(XString& xml);
  int get_Size();
  void get_Charset(XString& out);
  void put_Charset(XString& v);
  void get_PreferredCharset(XString& out);
  void put_PreferredCharset(XString& v);

  // ---- Headers and recipients ----
  void get_Header(XString& out);
  int get_NumHeaderFields();
  bool GetHeaderFieldName(int index, XString& out);
  bool GetHeaderFieldValue(int index, XString& out);
  bool GetHeaderField(XString& name, XString& out);
  void AddHeaderField(XString& name, XString& value);
  void AddHeaderField2(XString& name, XString& value);
  void RemoveHeaderField(XString& name);
  bool get_PrependHeaders() { return m_prependHeaders; }
  void put_PrependHeaders(bool b) { m_prependHeaders = b; }
  void get_Subject(XString& out);
  void put_Subject(XString& v);
  void get_From(XString& out);
  void put_From(XString& v);
  void get_FromName(XString& out);
  void put_FromName(XString& v);
  void get_FromAddress(XString& out);
  void put_FromAddress(XString& v);
  void get_ReplyTo(XString& out);
  void put_ReplyTo(XString& v);
  void get_Sender(XString& out);
  void put_Sender(XString& v);
  void get_Mailer(XString& out);
  void put_Mailer(XString& v);
  void get_EmailDateStr(XString& out);
  void put_EmailDateStr(XString& v);
  bool AddTo(XString& name, XString& address);
  bool AddCC(XString& name, XString& address);
  bool AddBcc(XString& name, XString& address);
  bool AddMultipleTo(XString& list);
  bool AddMultipleCC(XString& list);
  bool AddMultipleBcc(XString& list);
  void ClearTo();
  void ClearCC();
  void ClearBcc();
  int get_NumTo();
  int get_NumCC();
  int get_NumBcc();
  bool GetTo(int i, XString& out);
  bool GetCC(int i, XString& out);
  bool GetBcc(int i, XString& out);
  bool GetToAddr(int i, XString& out);
  bool GetCcAddr(int i, XString& out);
  bool GetBccAddr(int i, XString& out);
  bool GetToName(int i, XString& out);
  bool GetCcName(int i, XString& out);
  bool GetBccName(int i, XString& out);
  bool QEncodeString(XString& text, XString& charset, XString& out);
  bool BEncodeString(XString& text, XString& charset, XString& out);

  // ---- Attachments ----
  bool AddFileAttachment(XString& path, XString& outContentType);
  bool AddFileAttachment2(XString& path, XString& contentType);
  bool AddStringAttachment(XString& name, XString& content);
  bool AddStringAttachment2(XString& name, XString& content, XString& charset);
  bool AddDataAttachment(XString& name, DataBuffer& data);
  bool AddDataAttachment2(XString& name, DataBuffer& data, XString& contentType);
  bool AddAttachmentBd(XString& name, ClsBinData* bd, XString& contentType);
  int get_NumAttachments();
  bool GetAttachmentFilename(int i, XString& out);
  bool GetAttachmentContentType(int i, XString& out);
  bool GetAttachmentContentID(int i, XString& out);
  int GetAttachmentSize(int i);
  bool GetAttachmentHeader(int i, XString& name, XString& out);
  bool GetAttachmentData(int i, DataBuffer& out);
  bool GetAttachmentBd(int i, ClsBinData* bd);
  bool GetAttachmentString(int i, XString& charset, XString& out);
  bool SetAttachmentFilename(int i, XString& name);
  bool SetAttachmentDisposition(int i, XString& disposition);
  void DropAttachments();
  bool DropSingleAttachment(int i);
  bool get_OverwriteExisting();
  void put_OverwriteExisting(bool b);
  bool SaveAttachedFile(int i, XString& directory);
  bool SaveAllAttachments(XString& directory);
  bool ZipAttachments(XString& zipName);
  bool UnzipAttachments();

  // ---- Further members ----
  ClsEmail* LoadTaskResult(ClsTask* task);
  bool GetMbPlainTextBody(XString& charset, DataBuffer& out);
  bool GetMbHtmlBody(XString& charset, DataBuffer& out);
  bool SetMbPlainTextBody(XString& charset, DataBuffer& data);
  bool SetMbHtmlBody(XString& charset, DataBuffer& data);
  bool SetBinaryBody(DataBuffer& data, XString& contentType, XString& disposition,
                     XString& filename);
  bool GetAlternativeBodyBd(int index, ClsBinData* bd);
  bool GetAltHeaderField(int index, XString& name, XString& out);
  bool AddiCalendarAlternativeBody(XString& body, XString& method);
  int GetNumPartsOfType(XString& type, bool inlineOnly, bool excludeAttachments);
  bool GetNthTextPartOfType(int index, XString& type, bool inlineOnly, bool excludeAttachments,
                            XString& out);
  bool GetNthBinaryPartOfType(int index, XString& type, bool inlineOnly, bool excludeAttachments,
                              DataBuffer& out);
  ClsStringArray* GetLinkedDomains();
  void UnSpamify();
  bool ApplyFixups(XString& fixups);
  bool SetFromMimeBytes2(DataBuffer& bytes, XString& charset);
  bool GetMbHeaderField(XString& name, XString& charset, DataBuffer& out);
  bool HasHeaderMatching(XString& name, XString& pattern, bool caseInsensitive);
  void get_BounceAddress(XString& out);
  void put_BounceAddress(XString& v);
  bool get_ReturnReceipt();
  void put_ReturnReceipt(bool b);
  void get_Uidl(XString& out);
  bool UidlEquals(ClsEmail* other);
  int GetImapUid();
  void get_LocalDateStr(XString& out);
  void put_LocalDateStr(XString& v);
  ClsDateTime* GetDt();
  bool SetDt(ClsDateTime* dt);
  int get_NumDaysOld();
  bool QEncodeBytes(DataBuffer& data, XString& charset, XString& out);
  bool BEncodeBytes(DataBuffer& data, XString& charset, XString& out);
  bool SetReplacePattern(XString& pattern, XString& replacement);
  bool GetReplacePattern(int i, XString& out);
  bool GetReplaceString(int i, XString& out);
  bool GetReplaceString2(XString& pattern, XString& out);
  int get_NumReplacePatterns();
  void AddAttachmentHeader(int i, XString& name, XString& value);
  bool GetAttachmentAttr(int i, XString& field, XString& attr, XString& out);
  bool GetAttachmentStringCrLf(int i, XString& charset, XString& out);
  bool SetAttachmentCharset(int i, XString& charset);
  void RemoveAttachmentPaths();

  // ---- Language and global keys (cls_email_files.cpp) ----
  void get_Language(XString& out);
  bool ComputeGlobalKey(XString& encoding, bool fold, XString& out);
  bool ComputeGlobalKey2(XString& encoding, bool fold, XString& out);

  // ---- Related items, attached messages, digests (cls_email_related.cpp) ----
  bool AddRelatedFile(XString& path, XString& outCid);
  bool AddRelatedFile2(XString& path, XString& nameInHtml);
  bool AddRelatedData(XString& name, DataBuffer& data, XString& outCid);
  void AddRelatedData2(DataBuffer& data, XString& nameInHtml);
  bool AddRelatedBd(XString& name, ClsBinData* bd, XString& outCid);
  bool AddRelatedBd2(ClsBinData* bd, XString& nameInHtml);
  bool AddRelatedString(XString& nameInHtml, XString& content, XString& charset, XString& outCid);
  void AddRelatedString2(XString& nameInHtml, XString& content, XString& charset);
  void AddRelatedHeader(int index, XString& name, XString& value);
  int get_NumRelatedItems();
  bool GetRelatedFilename(int index, XString& out);
  bool GetRelatedContentType(int index, XString& out);
  bool GetRelatedContentID(int index, XString& out);
  bool GetRelatedContentLocation(int index, XString& out);
  bool GetRelatedAttr(int index, XString& field, XString& attr, XString& out);
  bool GetRelatedData(int index, DataBuffer& out);
  bool GetRelatedString(int index, XString& charset, XString& out);
  bool GetRelatedStringCrLf(int index, XString& charset, XString& out);
  bool SetRelatedFilename(int index, XString& name);
  bool SaveRelatedItem(int index, XString& directory);
  void DropRelatedItem(int index);
  void DropRelatedItems();
  bool AttachMessage(DataBuffer& mime);
  int get_NumAttachedMessages();
  ClsEmail* GetAttachedMessage(int index);
  bool GetAttachedMessageAttr(int index, XString& field, XString& attr, XString& out);
  bool GetAttachedMessageFilename(int index, XString& out);
  void RemoveAttachedMessage(int index);
  void RemoveAttachedMessages();
  int get_NumDigests();
  ClsEmail* GetDigest(int index);

  // ---- S/MIME settings, certificates and AES (cls_email_security.cpp) ----
  bool SetSigningCert(ClsCert* cert);
  bool SetSigningCert2(ClsCert* cert, ClsPrivateKey* key);
  ClsCert* GetSigningCert();
  bool SetEncryptCert(ClsCert* cert);
  bool AddEncryptCert(ClsCert* cert);
  void ClearEncryptCerts();
  ClsCert* GetEncryptCert();
  bool SetDecryptCert(ClsCert* cert);
  bool SetDecryptCert2(ClsCert* cert, ClsPrivateKey* key);
  bool AddPfxSourceData(DataBuffer& pfx, XString& password);
  bool AddPfxSourceFile(XString& path, XString& password);
  bool UseCertVault(ClsXmlCertVault* vault);
  ClsCert* FindIssuer(ClsCert* cert);
  ClsCert* GetSignedByCert();
  ClsCertChain* GetSignedByCertChain();
  ClsCert* GetEncryptedByCert();
  bool AesEncrypt(XString& password);
  bool AesDecrypt(XString& password);
  bool get_SendSigned();
  void put_SendSigned(bool b);
  bool get_SendEncrypted();
  void put_SendEncrypted(bool b);
  void get_Pkcs7CryptAlg(XString& out);
  void put_Pkcs7CryptAlg(XString& v);
  int get_Pkcs7KeyLength() { return m_pkcs7KeyLength.load(std::memory_order_relaxed); }
  void put_Pkcs7KeyLength(int v) { m_pkcs7KeyLength.store(v, std::memory_order_relaxed); }
  void get_SigningHashAlg(XString& out);
  void put_SigningHashAlg(XString& v);
  void get_SigningAlg(XString& out);
  void put_SigningAlg(XString& v);
  bool get_OaepPadding() { return m_oaepPadding.load(std::memory_order_relaxed); }
  void put_OaepPadding(bool b) { m_oaepPadding.store(b, std::memory_order_relaxed); }
  void get_OaepHash(XString& out);
  void put_OaepHash(XString& v);
  void get_OaepMgfHash(XString& out);
  void put_OaepMgfHash(XString& v);
  bool get_ReceivedSigned();
  bool get_ReceivedEncrypted();
  bool get_SignaturesValid();
  bool get_Decrypted();
  void get_SignedBy(XString& out);
  void get_EncryptedBy(XString& out);
  // What the sender passes to the S/MIME builders.
  int pkcs7CryptAlgId() const { return m_pkcs7CryptAlg.load(std::memory_order_relaxed); }
  int signingHashAlgId() const { return m_signingHashAlg.load(std::memory_order_relaxed); }
  bool signingAlgPss() const { return m_signingAlgPss.load(std::memory_order_relaxed); }
  int oaepHashId() const { return m_oaepHash.load(std::memory_order_relaxed); }
  int oaepMgfHashId() const { return m_oaepMgfHash.load(std::memory_order_relaxed); }
  SysCertsPtr sysCerts() const { return m_sysCerts; }

  // ---- For the mail sender (cls_email_sending.cpp) ----
  // The envelope sender: the bounce address, else Return-Path, From or
  // Reply-To, with the replacement patterns applied.
  void getSmtpReversePath(StringBuffer& out, LogBase& log);
  // The To, then CC, then BCC addresses, with the replacement patterns applied.
  void getAllRecipientAddresses(std::vector<std::string>& out, LogBase& log);
  bool hasReplacePatterns();
  // A copy of the internal e-mail with the replacement patterns applied to
  // header values, text bodies and BCC addresses; null on failure.
  Email2* cloneWithReplacements(LogBase& log);
  int64_t estimateSendSize();

  // ---- Notifications, replies and reports (cls_email_reports.cpp) ----
  ClsEmail* CreateDsn(XString& explanation, XString& xmlStatusFields, bool headerOnly);
  ClsEmail* CreateMdn(XString& explanation, XString& xmlStatusFields, bool headerOnly);
  ClsEmail* CreateReply();
  ClsEmail* CreateForward();
  bool GetReport(int index, XString& out);
  bool GetDeliveryStatusInfo(XString& fieldName, XString& out);
  ClsStringArray* GetDsnFinalRecipients();
  int get_NumReports();
  bool IsMultipartReport();

  // ---- HTML unpacking, MHT and inline images (cls_email_html.cpp) ----
  bool UnpackHtml(XString& unpackDir, XString& htmlFilename, XString& partsDir);
  bool AspUnpack(XString& prefix, XString& saveDir, XString& urlPath, bool cleanFiles);
  bool AspUnpack2(XString& prefix, XString& saveDir, XString& urlPath, bool cleanFiles,
                  DataBuffer& out);
  bool CreateTempMht(XString& inPath, XString& outPath);
  bool ConvertInlineImages();
  bool get_UnpackUseRelPaths() { return m_unpackUseRelPaths; }
  void put_UnpackUseRelPaths(bool b) { m_unpackUseRelPaths = b; }

  // ---- EDIFACT body, distribution list and file utilities (cls_email_files.cpp) ----
  void SetEdifactBody(XString& message, XString& name, XString& filename, XString& charset);
  bool GenerateFilename(XString& out);
  bool GetFileContent(XString& path, DataBuffer& out);
  void get_FileDistList(XString& out);
  void put_FileDistList(XString& v);

 private:
  void applyReplacePatterns(std::string& text) const;
  // The e-mail check of the related and attached-message members.
  MimeMessage2* relatedAt(int index);
  bool addRelatedData(const char* name, const DataBuffer& data, StringBuffer& cid, LogBase& log);
  bool addRelatedData2(const DataBuffer& data, const char* nameInHtml, LogBase& log);
  bool relatedStringBytes(XString& content, XString& charset, DataBuffer& out);
  bool setSigningCert(ClsCert* cert);
  bool aesRun(XString& password, bool encrypt);
  ClsEmail* createReport(const char* kind, const char* partType, XString& explanation, XString& xml,
                         bool headerOnly, LogBase& log);
  ClsEmail* openInner(Email2* inner);
  enum class SaveMode { kBySetting, kReplace, kAlwaysUnique };
  // Writes bytes as a file in a directory under the name (or, when one is
  // there and replacing is not allowed, a name_XXXX.ext draw): never through
  // a link, never over a file that appears meanwhile. kBySetting replaces as
  // OverwriteExisting says; kAlwaysUnique always draws. The name written is
  // returned in `leaf`.
  bool saveBytesAs(const char* directory, std::string& leaf, const DataBuffer& data, SaveMode mode,
                   bool sameContentCheck, const char* uniqueFailure);
  Email2* guard();
  bool aspUnpack(const char* method, XString& prefix, XString& saveDir, XString& urlPath,
                 bool cleanFiles, DataBuffer* htmlOut);
  ClsEmail* derivedCopy(const char* member, bool reply);
  // The first signer (or decryption) certificate of the last read, or null.
  CertPtr firstCert(bool signer);
  bool adopt(Email2* e);
  bool loadBytes(const DataBuffer& bytes);
  MimeMessage2* attachmentAt(int i);
  // Rebuilds the attachment list when the tree may have changed; its size.
  int refreshAttachments();
  bool addAttachmentOf(const char* name, const DataBuffer& data, const char* type,
                       const char* charset);
  bool getAddressPart(int kind, int i, int what, XString& out);
  void setAddressField(const char* field, XString& v);
  bool saveAttachment(MimeMessage2& part, const char* directory);
  bool notYet(const char* what);

  EmailCommonRef m_common;
  std::unique_ptr<Email2> m_email;
  // The certificates and keys reading decrypts and verifies with.
  SysCertsPtr m_sysCerts = std::make_shared<SystemCerts>();
  bool m_prependHeaders = false;
  StringBuffer m_bounceAddress;
  // Read and written without the object's lock: whole values.
  std::atomic<int> m_pkcs7CryptAlg{2};
  std::atomic<int> m_pkcs7KeyLength{128};
  // SHA-256: SHA-1 signatures are deprecated for S/MIME (RFC 8551).
  std::atomic<int> m_signingHashAlg{7};
  std::atomic<bool> m_signingAlgPss{false};
  std::atomic<bool> m_oaepPadding{false};
  std::atomic<int> m_oaepHash{7};
  std::atomic<int> m_oaepMgfHash{1};
  bool m_unpackUseRelPaths = true;
  std::vector<std::pair<std::string, std::string>> m_replacePatterns;
  // Attachments in tree order, rebuilt only when the tree changes, so indexed
  // access in a loop costs O(1) per call.
  std::vector<MimeMessage2*> m_attachCache;
  bool m_attachCacheValid = false;
};

// What another object's method takes from or gives to an e-mail argument,
// under the e-mail's lock alone: the caller holds no other lock then (it
// copies before it takes its own, and gives after it left it), so an
// exchange with a peer runs on the copy and never holds the e-mail.
// A copy of the e-mail: its tree, the sender's settings and the shared
// common settings (signing, encryption, certificates). Nothing is logged
// into the e-mail. Null for null, for an e-mail without content, or when
// memory runs out; the caller releases it (decRefCount).
ClsEmail* copyEmailOf(ClsEmail* email);
// Runs `edit` on the e-mail's top part (the header fields a call reads
// before its exchange or gives back after it); nothing for null or an
// e-mail without content.
void withEmailTree(ClsEmail* email,
                   const std::function<void(MimeMessage2& root, LogBase& log)>& edit);

}  // namespace varnok
