// Imap members that wait for the IMAP fetch and append issue: each exists,
// logs the reason and fails.
#include "core/crit_sec.h"
#include "core/log_base.h"
#include "imap/cls_imap.h"

namespace varnok {

bool ClsImap::waitingMember(const char* method) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, method);
  m_log.logError("This method waits for the IMAP fetch and append issue, which is not built yet.");
  logSuccessFailure(false);
  return false;
}

bool ClsImap::AppendMail(XString&, ClsEmail*, ProgressEvent*) {
  return waitingMember("AppendMail");
}

bool ClsImap::AppendMime(XString&, XString&, ProgressEvent*) {
  return waitingMember("AppendMime");
}

bool ClsImap::AppendMimeWithDateStr(XString&, XString&, XString&, ProgressEvent*) {
  return waitingMember("AppendMimeWithDateStr");
}

bool ClsImap::AppendMimeWithFlags(XString&, XString&, bool, bool, bool, bool, ProgressEvent*) {
  return waitingMember("AppendMimeWithFlags");
}

bool ClsImap::AppendMimeWithFlagsSb(XString&, ClsStringBuilder*, bool, bool, bool, bool,
                                    ProgressEvent*) {
  return waitingMember("AppendMimeWithFlagsSb");
}

bool ClsImap::FetchAttachment(ClsEmail*, int, XString&, ProgressEvent*) {
  return waitingMember("FetchAttachment");
}

bool ClsImap::FetchAttachmentBd(ClsEmail*, int, ClsBinData*, ProgressEvent*) {
  return waitingMember("FetchAttachmentBd");
}

bool ClsImap::FetchAttachmentBytes(ClsEmail*, int, DataBuffer&, ProgressEvent*) {
  return waitingMember("FetchAttachmentBytes");
}

bool ClsImap::FetchAttachmentSb(ClsEmail*, int, XString&, ClsStringBuilder*, ProgressEvent*) {
  return waitingMember("FetchAttachmentSb");
}

bool ClsImap::FetchAttachmentString(ClsEmail*, int, XString&, XString&, ProgressEvent*) {
  return waitingMember("FetchAttachmentString");
}

ClsEmailBundle* ClsImap::FetchBundle(ClsMessageSet*, ProgressEvent*) {
  waitingMember("FetchBundle");
  return nullptr;
}

ClsStringArray* ClsImap::FetchBundleAsMime(ClsMessageSet*, ProgressEvent*) {
  waitingMember("FetchBundleAsMime");
  return nullptr;
}

ClsEmailBundle* ClsImap::FetchChunk(int, int, ClsMessageSet*, ClsMessageSet*, ProgressEvent*) {
  waitingMember("FetchChunk");
  return nullptr;
}

bool ClsImap::FetchFlags(int64_t, bool, XString&, ProgressEvent*) {
  return waitingMember("FetchFlags");
}

ClsEmailBundle* ClsImap::FetchHeaders(ClsMessageSet*, ProgressEvent*) {
  waitingMember("FetchHeaders");
  return nullptr;
}

ClsEmailBundle* ClsImap::FetchSequence(int, int, ProgressEvent*) {
  waitingMember("FetchSequence");
  return nullptr;
}

ClsStringArray* ClsImap::FetchSequenceAsMime(int, int, ProgressEvent*) {
  waitingMember("FetchSequenceAsMime");
  return nullptr;
}

ClsEmailBundle* ClsImap::FetchSequenceHeaders(int, int, ProgressEvent*) {
  waitingMember("FetchSequenceHeaders");
  return nullptr;
}

ClsEmail* ClsImap::FetchSingle(int64_t, bool, ProgressEvent*) {
  waitingMember("FetchSingle");
  return nullptr;
}

bool ClsImap::FetchSingleAsMime(int64_t, bool, XString&, ProgressEvent*) {
  return waitingMember("FetchSingleAsMime");
}

bool ClsImap::FetchSingleAsMimeSb(int64_t, bool, ClsStringBuilder*, ProgressEvent*) {
  return waitingMember("FetchSingleAsMimeSb");
}

bool ClsImap::FetchSingleBd(int64_t, bool, ClsBinData*, ProgressEvent*) {
  return waitingMember("FetchSingleBd");
}

ClsEmail* ClsImap::FetchSingleHeader(int64_t, bool, ProgressEvent*) {
  waitingMember("FetchSingleHeader");
  return nullptr;
}

bool ClsImap::FetchSingleHeaderAsMime(int64_t, bool, XString&, ProgressEvent*) {
  return waitingMember("FetchSingleHeaderAsMime");
}

ClsMessageSet* ClsImap::GetAllUids(ProgressEvent*) {
  waitingMember("GetAllUids");
  return nullptr;
}

bool ClsImap::GetMailAttachFilename(ClsEmail*, int, XString&) {
  return waitingMember("GetMailAttachFilename");
}

int ClsImap::GetMailAttachSize(ClsEmail*, int) {
  waitingMember("GetMailAttachSize");
  return 0;
}

int ClsImap::GetMailFlag(ClsEmail*, XString&) {
  waitingMember("GetMailFlag");
  return 0;
}

int ClsImap::GetMailNumAttach(ClsEmail*) {
  waitingMember("GetMailNumAttach");
  return 0;
}

int ClsImap::GetMailSize(ClsEmail*) {
  waitingMember("GetMailSize");
  return 0;
}

bool ClsImap::RefetchMailFlags(ClsEmail*, ProgressEvent*) {
  return waitingMember("RefetchMailFlags");
}

bool ClsImap::SetMailFlag(ClsEmail*, XString&, int, ProgressEvent*) {
  return waitingMember("SetMailFlag");
}

}  // namespace varnok
