// Email members whose work belongs to subsystems not built yet: each exists
// and fails with a logged reason naming what it waits for. The security
// settings are kept, so a caller's configuration survives until then.
#include "core/crit_sec.h"
#include "core/log_base.h"
#include "email/cls_email.h"

namespace varnok {

namespace {

// Gives a uniform failing answer for members of the e-mail class that have no implementation here,
// and keeps the settings that need nothing more than storage. The failing members go through
// waits, which logs the member's name with one of the reasons below and returns false; members
// with another return type add a null pointer or a zero. The rest read and write text settings, or
// flags and counters in m_common under the object lock and then its mutex.
const char kWaitSmime[] = "S/MIME and AES protection of e-mails";
const char kWaitRelated[] = "the related-item and attached-message members of Email";
const char kWaitReports[] = "delivery and read notifications, replies and forwards";
const char kWaitHtml[] = "HTML unpacking and the web-archive (MHT) builder";
const char kWaitLanguage[] = "the language guess and global keys of an e-mail";
const char kWaitFiles[] = "the EDIFACT body, distribution list and file utilities of Email";

// Outer white space is dropped and nothing else is checked, so " aes " is kept as "aes" and an
// unknown name is stored as given.
void setText(StringBuffer& dst, XString& v) {
  dst.setString(v.getUtf8());
  dst.trimWhitespace();
}

void getText(const StringBuffer& src, XString& out) {
  out.clear();
  out.appendSbUtf8(src);
}

}  // namespace

// Always returns false, so that bool members can return its result directly. It takes the lock
// itself and opens a log context named after the member.
bool ClsEmail::waits(const char* member, const char* what) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, member);
  StringBuffer msg(member);
  // The reason completes this sentence, so each constant must be a phrase without a full stop.
  // AddRelatedFile, for instance, logs "AddRelatedFile is not available yet: it waits for the
  // related-item and attached-message members of Email."
  msg.append(" is not available yet: it waits for ");
  msg.append(what);
  msg.append(".");
  m_log.logError(msg.getString());
  logSuccessFailure(false);
  return false;
}

// The parameters are unnamed because none is read; the output string keeps whatever the caller had
// in it.
bool ClsEmail::ComputeGlobalKey(XString&, bool, XString&) {
  return waits("ComputeGlobalKey", kWaitLanguage);
}

bool ClsEmail::ComputeGlobalKey2(XString&, bool, XString&) {
  return waits("ComputeGlobalKey2", kWaitLanguage);
}

bool ClsEmail::AddRelatedFile(XString&, XString&) {
  return waits("AddRelatedFile", kWaitRelated);
}

bool ClsEmail::AddRelatedFile2(XString&, XString&) {
  return waits("AddRelatedFile2", kWaitRelated);
}

bool ClsEmail::AddRelatedData(XString&, DataBuffer&, XString&) {
  return waits("AddRelatedData", kWaitRelated);
}

// With no return value, the log is the only place where a caller can see that nothing was added.
void ClsEmail::AddRelatedData2(DataBuffer&, XString&) {
  waits("AddRelatedData2", kWaitRelated);
}

bool ClsEmail::AddRelatedBd(XString&, ClsBase*, XString&) {
  return waits("AddRelatedBd", kWaitRelated);
}

bool ClsEmail::AddRelatedBd2(ClsBase*, XString&) {
  return waits("AddRelatedBd2", kWaitRelated);
}

bool ClsEmail::AddRelatedString(XString&, XString&, XString&, XString&) {
  return waits("AddRelatedString", kWaitRelated);
}

void ClsEmail::AddRelatedString2(XString&, XString&, XString&) {
  waits("AddRelatedString2", kWaitRelated);
}

void ClsEmail::AddRelatedHeader(int, XString&, XString&) {
  waits("AddRelatedHeader", kWaitRelated);
}

// The output string is not cleared on this path, so a caller must test the result before using it.
// The same holds for the other getters here that fill a parameter.
bool ClsEmail::GetRelatedFilename(int, XString&) {
  return waits("GetRelatedFilename", kWaitRelated);
}

bool ClsEmail::GetRelatedContentType(int, XString&) {
  return waits("GetRelatedContentType", kWaitRelated);
}

bool ClsEmail::GetRelatedContentID(int, XString&) {
  return waits("GetRelatedContentID", kWaitRelated);
}

bool ClsEmail::GetRelatedContentLocation(int, XString&) {
  return waits("GetRelatedContentLocation", kWaitRelated);
}

bool ClsEmail::GetRelatedAttr(int, XString&, XString&, XString&) {
  return waits("GetRelatedAttr", kWaitRelated);
}

bool ClsEmail::GetRelatedData(int, DataBuffer&) {
  return waits("GetRelatedData", kWaitRelated);
}

bool ClsEmail::GetRelatedString(int, XString&, XString&) {
  return waits("GetRelatedString", kWaitRelated);
}

bool ClsEmail::GetRelatedStringCrLf(int, XString&, XString&) {
  return waits("GetRelatedStringCrLf", kWaitRelated);
}

bool ClsEmail::SetRelatedFilename(int, XString&) {
  return waits("SetRelatedFilename", kWaitRelated);
}

bool ClsEmail::SaveRelatedItem(int, XString&) {
  return waits("SaveRelatedItem", kWaitRelated);
}

// Nothing is removed, and the index is not checked either.
void ClsEmail::DropRelatedItem(int) {
  waits("DropRelatedItem", kWaitRelated);
}

void ClsEmail::DropRelatedItems() {
  waits("DropRelatedItems", kWaitRelated);
}

bool ClsEmail::AttachMessage(DataBuffer&) {
  return waits("AttachMessage", kWaitRelated);
}

// The bool from waits cannot be passed on as a pointer, so null is returned explicitly; callers
// must test for it before using the object.
ClsEmail* ClsEmail::GetAttachedMessage(int) {
  waits("GetAttachedMessage", kWaitRelated);
  return nullptr;
}

bool ClsEmail::GetAttachedMessageAttr(int, XString&, XString&, XString&) {
  return waits("GetAttachedMessageAttr", kWaitRelated);
}

bool ClsEmail::GetAttachedMessageFilename(int, XString&) {
  return waits("GetAttachedMessageFilename", kWaitRelated);
}

void ClsEmail::RemoveAttachedMessage(int) {
  waits("RemoveAttachedMessage", kWaitRelated);
}

void ClsEmail::RemoveAttachedMessages() {
  waits("RemoveAttachedMessages", kWaitRelated);
}

ClsEmail* ClsEmail::GetDigest(int) {
  waits("GetDigest", kWaitRelated);
  return nullptr;
}

// The argument is ignored: no certificate is kept, and no reference to the object is taken.
bool ClsEmail::SetSigningCert(ClsBase*) {
  return waits("SetSigningCert", kWaitSmime);
}

bool ClsEmail::SetSigningCert2(ClsBase*, ClsBase*) {
  return waits("SetSigningCert2", kWaitSmime);
}

// Null here goes with a logged failure, so the log tells it apart from a certificate that simply
// was not set.
ClsBase* ClsEmail::GetSigningCert() {
  waits("GetSigningCert", kWaitSmime);
  return nullptr;
}

bool ClsEmail::SetEncryptCert(ClsBase*) {
  return waits("SetEncryptCert", kWaitSmime);
}

bool ClsEmail::AddEncryptCert(ClsBase*) {
  return waits("AddEncryptCert", kWaitSmime);
}

// Leaves the certificate list alone and logs a failure even if there would be nothing to clear.
void ClsEmail::ClearEncryptCerts() {
  waits("ClearEncryptCerts", kWaitSmime);
}

ClsBase* ClsEmail::GetEncryptCert() {
  waits("GetEncryptCert", kWaitSmime);
  return nullptr;
}

// The password is neither read nor wiped, and the bodies stay as they are.
bool ClsEmail::AesEncrypt(XString&) {
  return waits("AesEncrypt", kWaitSmime);
}

bool ClsEmail::AesDecrypt(XString&) {
  return waits("AesDecrypt", kWaitSmime);
}

// No new e-mail is created, so a caller has nothing to release.
ClsEmail* ClsEmail::CreateDsn(XString&, XString&, bool) {
  waits("CreateDsn", kWaitReports);
  return nullptr;
}

ClsEmail* ClsEmail::CreateMdn(XString&, XString&, bool) {
  waits("CreateMdn", kWaitReports);
  return nullptr;
}

bool ClsEmail::UnpackHtml(XString&, XString&, XString&) {
  return waits("UnpackHtml", kWaitHtml);
}

// The file parameters are not looked at, so nothing is read from or written to disk.
bool ClsEmail::AspUnpack(XString&, XString&, XString&, bool) {
  return waits("AspUnpack", kWaitHtml);
}

bool ClsEmail::AspUnpack2(XString&, XString&, XString&, bool, DataBuffer&) {
  return waits("AspUnpack2", kWaitHtml);
}

bool ClsEmail::CreateTempMht(XString&, XString&) {
  return waits("CreateTempMht", kWaitHtml);
}

bool ClsEmail::ConvertInlineImages() {
  return waits("ConvertInlineImages", kWaitHtml);
}

// The body is unchanged after this call, and only the log shows it.
void ClsEmail::SetEdifactBody(XString&, XString&, XString&, XString&) {
  waits("SetEdifactBody", kWaitFiles);
}

bool ClsEmail::GenerateFilename(XString&) {
  return waits("GenerateFilename", kWaitFiles);
}

bool ClsEmail::GetFileContent(XString&, DataBuffer&) {
  return waits("GetFileContent", kWaitFiles);
}

// Real state, unlike the members above: the flag is kept in m_common, so what a caller sets can be
// read back. The object lock comes first and the mutex second, an order the other accessors of
// m_common share.
bool ClsEmail::get_SendSigned() {
  CritSecExitor lock(this);
  std::lock_guard<std::mutex> g(m_common->mutex());
  return m_common->m_sendSigned;
}

void ClsEmail::put_SendSigned(bool b) {
  CritSecExitor lock(this);
  std::lock_guard<std::mutex> g(m_common->mutex());
  m_common->m_sendSigned = b;
}

bool ClsEmail::get_SendEncrypted() {
  CritSecExitor lock(this);
  std::lock_guard<std::mutex> g(m_common->mutex());
  return m_common->m_sendEncrypted;
}

void ClsEmail::put_SendEncrypted(bool b) {
  CritSecExitor lock(this);
  std::lock_guard<std::mutex> g(m_common->mutex());
  m_common->m_sendEncrypted = b;
}

void ClsEmail::get_Pkcs7CryptAlg(XString& out) {
  getText(m_pkcs7CryptAlg, out);
}
// The name is stored as text and not matched against known ciphers, so a misspelt one is accepted
// and read back unchanged.
void ClsEmail::put_Pkcs7CryptAlg(XString& v) {
  setText(m_pkcs7CryptAlg, v);
}
void ClsEmail::get_SigningHashAlg(XString& out) {
  getText(m_signingHashAlg, out);
}
void ClsEmail::put_SigningHashAlg(XString& v) {
  setText(m_signingHashAlg, v);
}
void ClsEmail::get_SigningAlg(XString& out) {
  getText(m_signingAlg, out);
}

// This setting is normalised when it is stored: any text containing "pss" in any case becomes
// "RSASSA-PSS", and all other text, even empty, becomes "PKCS1-V1_5".
void ClsEmail::put_SigningAlg(XString& v) {
  StringBuffer s(v.getUtf8());
  m_signingAlg.setString(s.containsNoCase("pss") ? "RSASSA-PSS" : "PKCS1-V1_5");
}

void ClsEmail::get_OaepHash(XString& out) {
  getText(m_oaepHash, out);
}
void ClsEmail::put_OaepHash(XString& v) {
  setText(m_oaepHash, v);
}
// Kept apart from the OAEP hash; neither setter touches the other's value.
void ClsEmail::get_OaepMgfHash(XString& out) {
  getText(m_oaepMgfHash, out);
}
void ClsEmail::put_OaepMgfHash(XString& v) {
  setText(m_oaepMgfHash, v);
}

// Goes by the layer count alone, so it is false until a signed layer has been counted.
bool ClsEmail::get_ReceivedSigned() {
  CritSecExitor lock(this);
  std::lock_guard<std::mutex> g(m_common->mutex());
  return m_common->m_signedLayers > 0;
}

bool ClsEmail::get_ReceivedEncrypted() {
  CritSecExitor lock(this);
  std::lock_guard<std::mutex> g(m_common->mutex());
  return m_common->m_encryptedLayers > 0;
}

bool ClsEmail::get_SignaturesValid() {
  CritSecExitor lock(this);
  std::lock_guard<std::mutex> g(m_common->mutex());
  return m_common->m_signaturesValid;
}

// Returns the stored flag only; asking for it does not start a decryption.
bool ClsEmail::get_Decrypted() {
  CritSecExitor lock(this);
  std::lock_guard<std::mutex> g(m_common->mutex());
  return m_common->m_decrypted;
}

// Zero makes a loop over the items end at once, yet each query also logs a failure, so it does not
// prove that the e-mail has none.
int ClsEmail::get_NumRelatedItems() {
  waits("NumRelatedItems", kWaitRelated);
  return 0;
}

int ClsEmail::get_NumAttachedMessages() {
  waits("NumAttachedMessages", kWaitRelated);
  return 0;
}

int ClsEmail::get_NumDigests() {
  waits("NumDigests", kWaitRelated);
  return 0;
}

// Works on the message itself: the root's content type must equal "multipart/report" apart from
// case. Without a usable e-mail the answer is false.
bool ClsEmail::IsMultipartReport() {
  CritSecExitor lock(this);
  Email2* e = guard();
  return e && e->root().getContentType().equalsNoCase("multipart/report");
}

void ClsEmail::get_Language(XString& out) {
  // Cleared first, so that the caller does not take older text in the string for an answer.
  out.clear();
  waits("Language", kWaitLanguage);
}

void ClsEmail::get_FileDistList(XString& out) {
  getText(m_fileDistList, out);
}
// Stores the list setting as trimmed text; nothing is opened or looked up here.
void ClsEmail::put_FileDistList(XString& v) {
  setText(m_fileDistList, v);
}

}  // namespace varnok
