// The MailMan members of POP3 retrieval, the mail queue and the e-mail
// file loaders: they exist and fail with a logged reason until the POP3
// protocol engine they run on is built.
#include "core/crit_sec.h"
#include "core/log_base.h"
#include "smtppop/cls_mailman.h"

namespace varnok {

bool ClsMailMan::waitsForPop3(const char* method) {
  m_log.logError("This method waits for the POP3 protocol engine, which is not built yet.");
  m_log.logData("method", method);
  logSuccessFailure(false);
  return false;
}

bool ClsMailMan::waitingMember(const char* method) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, method);
  return waitsForPop3(method);
}

void ClsMailMan::ClearPop3SessionLog() {
  CritSecExitor lock(this);
  m_pop3.clearSessionLog();
}

int ClsMailMan::CheckMail(ProgressEvent*) {
  waitingMember("CheckMail");
  return -1;
}

ClsEmailBundle* ClsMailMan::CopyMail(ProgressEvent*) {
  waitingMember("CopyMail");
  return nullptr;
}

bool ClsMailMan::DeleteBundle(ClsEmailBundle*, ProgressEvent*) {
  waitingMember("DeleteBundle");
  return false;
}

bool ClsMailMan::DeleteByMsgnum(int, ProgressEvent*) {
  waitingMember("DeleteByMsgnum");
  return false;
}

bool ClsMailMan::DeleteByUidl(XString&, ProgressEvent*) {
  waitingMember("DeleteByUidl");
  return false;
}

bool ClsMailMan::DeleteEmail(ClsEmail*, ProgressEvent*) {
  waitingMember("DeleteEmail");
  return false;
}

bool ClsMailMan::DeleteMultiple(ClsStringArray*, ProgressEvent*) {
  waitingMember("DeleteMultiple");
  return false;
}

ClsEmail* ClsMailMan::FetchByMsgnum(int, ProgressEvent*) {
  waitingMember("FetchByMsgnum");
  return nullptr;
}

ClsEmail* ClsMailMan::FetchEmail(XString&, ProgressEvent*) {
  waitingMember("FetchEmail");
  return nullptr;
}

bool ClsMailMan::FetchMime(XString&, DataBuffer& out, ProgressEvent*) {
  out.clear();
  waitingMember("FetchMime");
  return false;
}

bool ClsMailMan::FetchMimeBd(XString&, ClsBinData*, ProgressEvent*) {
  waitingMember("FetchMimeBd");
  return false;
}

bool ClsMailMan::FetchMimeByMsgnum(int, DataBuffer& out, ProgressEvent*) {
  out.clear();
  waitingMember("FetchMimeByMsgnum");
  return false;
}

ClsEmailBundle* ClsMailMan::FetchMultiple(ClsStringArray*, ProgressEvent*) {
  waitingMember("FetchMultiple");
  return nullptr;
}

ClsEmailBundle* ClsMailMan::FetchMultipleHeaders(ClsStringArray*, int, ProgressEvent*) {
  waitingMember("FetchMultipleHeaders");
  return nullptr;
}

ClsStringArray* ClsMailMan::FetchMultipleMime(ClsStringArray*, ProgressEvent*) {
  waitingMember("FetchMultipleMime");
  return nullptr;
}

ClsEmail* ClsMailMan::FetchSingleHeader(int, int, ProgressEvent*) {
  waitingMember("FetchSingleHeader");
  return nullptr;
}

ClsEmail* ClsMailMan::FetchSingleHeaderByUidl(int, XString&, ProgressEvent*) {
  waitingMember("FetchSingleHeaderByUidl");
  return nullptr;
}

ClsEmailBundle* ClsMailMan::GetAllHeaders(int, ProgressEvent*) {
  waitingMember("GetAllHeaders");
  return nullptr;
}

ClsEmail* ClsMailMan::GetFullEmail(ClsEmail*, ProgressEvent*) {
  waitingMember("GetFullEmail");
  return nullptr;
}

ClsEmailBundle* ClsMailMan::GetHeaders(int, int, int, ProgressEvent*) {
  waitingMember("GetHeaders");
  return nullptr;
}

int ClsMailMan::GetMailboxCount(ProgressEvent*) {
  waitingMember("GetMailboxCount");
  return -1;
}

bool ClsMailMan::GetMailboxInfoXml(XString& out, ProgressEvent*) {
  out.clear();
  waitingMember("GetMailboxInfoXml");
  return false;
}

unsigned ClsMailMan::GetMailboxSize(ProgressEvent*) {
  waitingMember("GetMailboxSize");
  return 0;
}

ClsCert* ClsMailMan::GetPop3SslServerCert(ProgressEvent*) {
  waitingMember("GetPop3SslServerCert");
  return nullptr;
}

int ClsMailMan::GetSizeByUidl(XString&, ProgressEvent*) {
  waitingMember("GetSizeByUidl");
  return -1;
}

ClsStringArray* ClsMailMan::GetUidls(ProgressEvent*) {
  waitingMember("GetUidls");
  return nullptr;
}

ClsEmail* ClsMailMan::LoadEml(XString&) {
  waitingMember("LoadEml");
  return nullptr;
}

ClsEmailBundle* ClsMailMan::LoadMbx(XString&) {
  waitingMember("LoadMbx");
  return nullptr;
}

ClsEmail* ClsMailMan::LoadMime(XString&) {
  waitingMember("LoadMime");
  return nullptr;
}

ClsEmail* ClsMailMan::LoadQueuedEmail(XString&) {
  waitingMember("LoadQueuedEmail");
  return nullptr;
}

ClsEmail* ClsMailMan::LoadXmlEmail(XString&) {
  waitingMember("LoadXmlEmail");
  return nullptr;
}

ClsEmail* ClsMailMan::LoadXmlEmailString(XString&) {
  waitingMember("LoadXmlEmailString");
  return nullptr;
}

ClsEmailBundle* ClsMailMan::LoadXmlFile(XString&) {
  waitingMember("LoadXmlFile");
  return nullptr;
}

ClsEmailBundle* ClsMailMan::LoadXmlString(XString&) {
  waitingMember("LoadXmlString");
  return nullptr;
}

bool ClsMailMan::Pop3Authenticate(ProgressEvent*) {
  waitingMember("Pop3Authenticate");
  return false;
}

bool ClsMailMan::Pop3BeginSession(ProgressEvent*) {
  waitingMember("Pop3BeginSession");
  return false;
}

bool ClsMailMan::Pop3Connect(ProgressEvent*) {
  waitingMember("Pop3Connect");
  return false;
}

bool ClsMailMan::Pop3EndSession(ProgressEvent*) {
  waitingMember("Pop3EndSession");
  return false;
}

bool ClsMailMan::Pop3EndSessionNoQuit(ProgressEvent*) {
  waitingMember("Pop3EndSessionNoQuit");
  return false;
}

bool ClsMailMan::Pop3Noop(ProgressEvent*) {
  waitingMember("Pop3Noop");
  return false;
}

bool ClsMailMan::Pop3Reset(ProgressEvent*) {
  waitingMember("Pop3Reset");
  return false;
}

bool ClsMailMan::Pop3SendRawCommand(XString&, XString&, XString& out, ProgressEvent*) {
  out.clear();
  waitingMember("Pop3SendRawCommand");
  return false;
}

bool ClsMailMan::SendMimeBytesQ(XString&, XString&, DataBuffer&) {
  waitingMember("SendMimeBytesQ");
  return false;
}

bool ClsMailMan::SendMimeQ(XString&, XString&, XString&) {
  waitingMember("SendMimeQ");
  return false;
}

bool ClsMailMan::SendQ(ClsEmail*) {
  waitingMember("SendQ");
  return false;
}

bool ClsMailMan::SendQ2(ClsEmail*, XString&) {
  waitingMember("SendQ2");
  return false;
}

ClsEmailBundle* ClsMailMan::TransferMail(ProgressEvent*) {
  waitingMember("TransferMail");
  return nullptr;
}

ClsStringArray* ClsMailMan::TransferMultipleMime(ClsStringArray*, ProgressEvent*) {
  waitingMember("TransferMultipleMime");
  return nullptr;
}

bool ClsMailMan::VerifyPopConnection(ProgressEvent*) {
  waitingMember("VerifyPopConnection");
  return false;
}

bool ClsMailMan::VerifyPopLogin(ProgressEvent*) {
  waitingMember("VerifyPopLogin");
  return false;
}

}  // namespace varnok
