// Imap methods that store messages (APPEND) and that work on the
// attachments of a fetched e-mail from its vnx-imap fields.
#include <strings.h>

#include <cstring>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "data/cls_bin_data.h"
#include "data/cls_string_builder.h"
#include "email/cls_email.h"
#include "email/email2.h"
#include "fileio/beside_file.h"
#include "fileio/file_sys.h"
#include "fileio/io_params.h"
#include "fileio/open_wait.h"
#include "fileio/output_file.h"
#include "imap/cls_imap_frame.h"
#include "imap/imap_fetch.h"
#include "mime/mime_header.h"
#include "mime/mime_message.h"
#include "text/charset_names.h"
#include "text/content_coding.h"
#include "text/encoding_convert.h"

namespace varnok {

namespace {

// Gives false, with `out` left as it was, when there is no e-mail tree or the field is missing.
// Callers therefore test the result or start from an empty string. The value is copied untrimmed,
// so numbers and encodings go through trimmedCopy afterwards.
bool fieldOf(Email2* e, const char* name, std::string& out) {
  StringBuffer sb;
  if (!e || !e->root().header().getFieldValue(name, sb)) return false;
  out.assign(sb.getString(), sb.length());
  return true;
}

// Cuts blanks, tabs and line ends from both ends: " 12\r\n" gives "12". A string of nothing else
// has no first kept character and gives an empty string, which the callers treat like a missing
// value.
std::string trimmedCopy(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return std::string();
  size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

// Accepts a part number such as "2" or "2.1". An empty string, ".2" and "2." are refused, as is
// text with a letter, blank or line end in it.
bool digitsAndDots(const std::string& s) {
  if (s.empty() || s.front() == '.' || s.back() == '.') return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || c == '.')) return false;
  return true;
}

// Undoes the transfer encoding in place: `data` holds the encoded bytes on entry and the decoded
// ones on success. The name is compared without regard to case. A name other than the two handled
// here, such as "7bit" or "binary", leaves the bytes alone and counts as success.
bool decodeAttachmentBody(const std::string& encoding, DataBuffer& data, LogBase& log) {
  if (strcasecmp(encoding.c_str(), "base64") == 0) {
    std::string_view v(reinterpret_cast<const char*>(data.getData()), data.getSize());
    // A colon is no base64 character, so its presence means header lines stand before the body.
    // For "Content-Type: x\r\n\r\nQUJD" the blank line is found at 15, 19 bytes are dropped and
    // "QUJD" is decoded.
    if (v.find(':') != std::string_view::npos) {
      size_t at = v.find("\r\n\r\n");
      if (at != std::string_view::npos) v.remove_prefix(at + 4);
    }
    // The view still points into `data`, so the result is built in a second buffer and moved over
    // once decoding has succeeded. On failure `data` keeps the encoded bytes.
    DataBuffer out;
    if (!decodeBase64(v.data(), static_cast<uint32_t>(v.size()), out)) {
      log.logError("Failed to decode from base64.");
      return false;
    }
    data.takeData(out);
    return true;
  }
  if (strcasecmp(encoding.c_str(), "quoted-printable") == 0) {
    DataBuffer out;
    ContentCoding cc;
    // An empty body skips the decoder and ends as an empty attachment, not as an error.
    if (data.getSize() && !cc.decodeQuotedPrintable(reinterpret_cast<const char*>(data.getData()),
                                                    data.getSize(), out)) {
      log.logError("Failed to decode from quoted-printable.");
      return false;
    }
    data.takeData(out);
  }
  return true;
}

// The name an attachment is saved under in a directory: encoded words
// decoded, the last element after "/" or "\" taken, cleaned.
std::string leafForSave(const std::string& stored) {
  StringBuffer sb(stored.c_str());
  // The name is being prepared for a file, so what the decoder has to say about it is kept out of
  // the call's log.
  LogNull quiet;
  QB_DecodeToUtf8(sb, quiet);
  std::string name(sb.getString(), sb.length());
  // The cut comes after the decoding because an encoded word can hide a separator until it is
  // decoded. Both kinds count: "a/b\c.txt" gives "c.txt".
  size_t cut = name.find_last_of("/\\");
  if (cut != std::string::npos) name = name.substr(cut + 1);
  return cleanAttachmentFileName(imapHeaderSafe(name).c_str());
}

}  // namespace

// ---------------------------------------------------------------- reading the fields

bool ClsImap::readEmailUid(Email2* e, uint32_t& uid, bool& isUid, LogBase& log) {
  // Turns the two identity fields into the number and its kind for a FETCH. Both must be present;
  // a null `e` fails the same way, as fieldOf finds nothing in it.
  std::string u, i;
  bool hasUid = fieldOf(e, "vnx-imap-uid", u);
  bool hasIsUid = fieldOf(e, "vnx-imap-isUid", i);
  // Each missing field is logged before the return, so one failed call names both when both are
  // gone.
  if (!hasUid) log.logError("vnx-imap-uid header field not found.");
  if (!hasIsUid) log.logError("vnx-imap-isUid header field not found.");
  if (!hasUid || !hasIsUid) return false;
  u = trimmedCopy(u);
  // The number goes into the FETCH line: digits only.
  if (u.empty() || u.find_first_not_of("0123456789") != std::string::npos ||
      !imapParseU32(u, uid)) {
    log.logError("The vnx-imap-uid field is not a number.");
    return false;
  }
  // The match is exact, in upper case, which is how the fetch methods write the field. Another
  // value makes the number a sequence number.
  isUid = i == "YES";
  return true;
}

// Collects the four fields that describe one attachment. `index` counts from 0 but the field names
// count from 1, so index 0 reads "vnx-imap-attach-pt-1". The outputs are to be used only when the
// result is true.
bool ClsImap::readAttachmentInfo(Email2* e, int index, std::string& part, std::string& filename,
                                 std::string& encoding, int& size, LogBase& log) {
  std::string k = std::to_string(index + 1);
  std::string sz;
  bool ok = true;
  // Records a missing field and lets the other lookups go on, so the log lists each one that is
  // absent and not just the first.
  auto get = [&](const std::string& name, std::string& out) {
    if (fieldOf(e, name.c_str(), out)) return;
    log.logError("Header field not found.");
    log.logData("headerFieldName", name.c_str());
    ok = false;
  };
  get("vnx-imap-attach-pt-" + k, part);
  get("vnx-imap-attach-nm-" + k, filename);
  get("vnx-imap-attach-enc-" + k, encoding);
  get("vnx-imap-attach-sz-" + k, sz);
  if (!ok) return false;
  part = trimmedCopy(part);
  encoding = trimmedCopy(encoding);
  // A size that does not parse becomes 0 and does not fail the call: the caller uses it for the
  // log and the progress total, never to bound the data.
  size = std::atoi(sz.c_str());
  // The part number is handed on for the server request, so its form is checked here, before it
  // can get there.
  if (!digitsAndDots(part)) {
    log.logError("The attachment's part number is not digits and dots.");
    log.logData("part", part.c_str());
    return false;
  }
  return true;
}

// Fetches attachment `index` of the e-mail from the server into `data`,
// decoded; `found` says the e-mail held the fields.
bool ClsImap::fetchAttachmentFromServer(ClsEmail* email, int index, DataBuffer& data,
                                        std::string* filenameOut, SocketParams& sp, LogBase& log) {
  // `email` must not be null here; the public methods test their copy before they come this far.
  Email2* e = email->getEmail2();
  uint32_t uid = 0;
  bool isUid = false;
  if (!readEmailUid(e, uid, isUid, log)) return false;
  log.logDataUint32("uid", uid);
  log.logDataInt("bIsUid", isUid ? 1 : 0);
  std::string part, filename, encoding;
  int size = 0;
  if (!readAttachmentInfo(e, index, part, filename, encoding, size, log)) return false;
  log.logData("attachmentFilename", filename.c_str());
  log.logData("attachmentMsgPart", part.c_str());
  log.logData("attachmentEncoding", encoding.c_str());
  log.logDataInt("attachmentSize", size);
  // Set before the exchange, so the caller has the stored name even when the fetch then fails.
  if (filenameOut) *filenameOut = filename;
  // A negative size from the field is taken as 0 for the progress total.
  if (ProgressMonitor* pm = sp.progressMonitor) pm->progressReset(size > 0 ? size : 0, log);
  std::string response;
  bool ok = false;
  // There are two verdicts: the return value for the exchange and `ok` for its outcome. Both must
  // be true before `data` is decoded, while the progress is completed as soon as the exchange ran.
  bool ran = m_imap.fetchAttachment(uid, isUid, part, response, data, ok, sp, log);
  if (ran)
    if (ProgressMonitor* pm = sp.progressMonitor) pm->consumeRemaining(log);
  // Stored before the verdict is looked at, so that after a failure the caller can still read what
  // the server answered.
  setLastResponse(response);
  if (!ran || !ok) return false;
  if (!decodeAttachmentBody(encoding, data, log)) return false;
  log.logDataInt("decodedSize", static_cast<int>(data.getSize()));
  return true;
}

// Tries the e-mail's own copy first and asks the server only when that gives no bytes. An
// attachment that is there but empty also goes to the server, as does an index the e-mail does not
// have; there the vnx-imap fields decide whether it exists.
bool ClsImap::fetchAttachmentBytes(ClsEmail* email, int index, DataBuffer& out, SocketParams& sp,
                                   LogBase& log) {
  log.logDataInt("attachIndex", index);
  out.clear();
  if (email->get_NumAttachments() > index && index >= 0 && email->GetAttachmentData(index, out) &&
      out.getSize() > 0) {
    log.logInfo("Attachment is already downloaded and available.");
    log.logDataInt("numBytes", static_cast<int>(out.getSize()));
    return true;
  }
  // Drops whatever the local attempt left, so that `out` holds nothing but the server's bytes.
  out.clear();
  return fetchAttachmentFromServer(email, index, out, nullptr, sp, log);
}

// The text form of fetchAttachmentBytes: the e-mail's own copy first, then the server. `charset`
// names the encoding the attachment's bytes are in; `out` receives Unicode text.
bool ClsImap::fetchAttachmentText(ClsEmail* email, int index, XString& charset, XString& out,
                                  SocketParams& sp, LogBase& log) {
  log.logDataInt("attachIndex", index);
  log.logDataX("charset", charset);
  out.clear();
  if (email->get_NumAttachments() > index && index >= 0 &&
      email->GetAttachmentString(index, charset, out) && !out.isEmpty()) {
    log.logInfo("Attachment is already downloaded and available.");
    return true;
  }
  out.clear();
  // The charset is resolved before the fetch, so an unknown name fails without a round trip to the
  // server.
  int cp = charsetToCodePageStr(charset.getUtf8());
  if (cp == 0) {
    log.logError("Unrecognized charset.");
    return false;
  }
  DataBuffer data;
  if (!fetchAttachmentFromServer(email, index, data, nullptr, sp, log)) return false;
  // 65001 is the code page number of UTF-8. Bytes already in it skip the conversion and go to
  // `out` directly.
  if (cp != 65001) {
    EncodingConvert conv;
    DataBuffer utf8;
    conv.EncConvert(cp, 65001, data.getData(), data.getSize(), utf8, log);
    log.logDataInt("utf8_size", static_cast<int>(utf8.getSize()));
    data.takeData(utf8);
  }
  out.setFromUtf8N(reinterpret_cast<const char*>(data.getData()), data.getSize());
  return true;
}

bool ClsImap::FetchAttachmentBytes(ClsEmail* email, int index, DataBuffer& out,
                                   ProgressEvent* pev) {
  if (!email || !email->isValidObject()) return false;
  // The fetch reads a private copy of the e-mail, taken under its lock
  // alone, so it never holds the e-mail while it waits for the server.
  ClsEmail* copy = copyEmailOf(email);
  // Declared before the Frame and so destroyed after it: the Frame is given the copy and must not
  // outlive it.
  _clsOwner own(copy);
  Frame f(*this, "FetchAttachmentBytes", pev, true, copy);
  // A failed copy is noticed here, inside the Frame, so that the call still logs its failure.
  bool ok = copy && fetchAttachmentBytes(copy, index, out, f.sp, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsImap::FetchAttachmentBd(ClsEmail* email, int index, ClsBinData* bd, ProgressEvent* pev) {
  if (!email || !email->isValidObject()) return false;
  // The fetch reads a private copy of the e-mail, and the attachment is
  // handed over after this object's lock, under the BinData's lock alone.
  ClsEmail* copy = copyEmailOf(email);
  _clsOwner own(copy);
  // Lives outside the inner block because it carries the bytes past the end of the Frame to
  // giveBytesTo.
  DataBuffer data;
  bool ok;
  {
    Frame f(*this, "FetchAttachmentBd", pev, true, copy);
    ok = copy && fetchAttachmentBytes(copy, index, data, f.sp, m_log);
    logSuccessFailure(ok);
  }
  // After a failure the caller's object is not touched and keeps what it held.
  if (ok) giveBytesTo(bd, data, false);
  return ok;
}

bool ClsImap::FetchAttachmentString(ClsEmail* email, int index, XString& charset, XString& out,
                                    ProgressEvent* pev) {
  if (!email || !email->isValidObject()) return false;
  ClsEmail* copy = copyEmailOf(email);  // read without holding the e-mail
  _clsOwner own(copy);
  Frame f(*this, "FetchAttachmentString", pev, true, copy);
  bool ok = copy && fetchAttachmentText(copy, index, charset, out, f.sp, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsImap::FetchAttachmentSb(ClsEmail* email, int index, XString& charset, ClsStringBuilder* sb,
                                ProgressEvent* pev) {
  if (!email || !email->isValidObject()) return false;
  ClsEmail* copy = copyEmailOf(email);  // read without holding the e-mail
  _clsOwner own(copy);
  // Filled while the Frame is held and handed to the builder after it has ended, so that the two
  // locks are not held together.
  XString text;
  bool ok;
  {
    Frame f(*this, "FetchAttachmentSb", pev, true, copy);
    ok = copy && fetchAttachmentText(copy, index, charset, text, f.sp, m_log);
    logSuccessFailure(ok);
  }
  if (ok) giveTextTo(sb, text, false);
  return ok;
}

bool ClsImap::FetchAttachment(ClsEmail* given, int index, XString& path, ProgressEvent* pev) {
  if (!given || !given->isValidObject()) return false;
  // The call works on a copy, read without holding the e-mail: no other
  // thread has it, so its own lock is taken under this object's.
  ClsEmail* email = copyEmailOf(given);
  _clsOwner own(email);
  Frame f(*this, "FetchAttachment", pev, true, email);
  if (!email) {
    logSuccessFailure(false);
    return false;
  }
  m_log.logDataInt("attachIndex", index);
  m_log.logDataX("saveToPath", path);
  // Decides how `path` is read: an existing directory gets a file named after the attachment,
  // anything else is the name of the file itself.
  bool isDir = FileSys::isDirectory(path, nullptr, nullptr);
  m_log.logDataInt("isExistingDirectory", isDir ? 1 : 0);
  // The path is resolved now, not once the attachment came: a replacement
  // takes its owner and mode from what stood there now, and the file goes
  // into the folder reached now (a folder's file is named by the attachment,
  // known only then, and looked at in that folder).
  const TargetStart start =
      isDir ? OutputFile::lookAtFolderStart(path.getUtf8())
            : OutputFile::lookAtStart(path.getUtf8(), BesideTarget::Mode::kReplaceEntry);
  // For a folder the e-mail saves its own attachment and nothing more is done. If that save fails,
  // the code goes on and fetches the attachment from the server.
  if (isDir && index >= 0 && index < email->get_NumAttachments() &&
      email->GetAttachmentSize(index) > 0 && email->SaveAttachedFile(index, path)) {
    m_log.logInfo("Attachment is already downloaded and available.");
    logSuccessFailure(true);
    return true;
  }
  DataBuffer data;
  // Filled by the server fetch alone. That is enough, since the folder case, the one that needs a
  // name, gets past this point only through that fetch.
  std::string stored;
  bool ok = false;
  // A file path gets the e-mail's own copy of the attachment as well, when it
  // holds one: an e-mail fetched whole has no fields to fetch it by.
  if (!isDir && index >= 0 && index < email->get_NumAttachments() &&
      email->GetAttachmentData(index, data) && data.getSize() > 0) {
    m_log.logInfo("Attachment is already downloaded and available.");
    ok = true;
  } else {
    // GetAttachmentData may have run and put something here before the test failed.
    data.clear();
    ok = fetchAttachmentFromServer(email, index, data, &stored, f.sp, m_log);
  }
  if (ok) {
    std::string target = path.getUtf8();
    if (isDir) {
      std::string leaf = leafForSave(stored);
      // "/tmp/in" and "a.pdf" become "/tmp/in/a.pdf"; a path that already ends in a slash gets no
      // second one.
      if (!target.empty() && target.back() != '/') target.push_back('/');
      target += leaf;
    }
    m_log.logData("savingToFile", target.c_str());
    // Seconds become milliseconds, 30 giving 30000. The value is widened to 64 bits before the
    // multiplication so that a long time-out cannot overflow an int.
    const OpenWait wait(int64_t(m_imap.getReadTimeoutSecs()) * 1000, &f.sp);
    // In a folder the file's name is known only now, so it is looked up within the folder recorded
    // in `start`. A file path uses the look taken before the fetch.
    const TargetStart named =
        isDir ? OutputFile::lookAtNameIn(start, target.c_str(), BesideTarget::Mode::kReplaceEntry)
              : start;
    // The result of the write replaces that of the fetch, so the call fails when the bytes came
    // but could not be stored.
    ok = writeWholeFileBeside(target.c_str(), nullptr, 0, data.getData(), data.getSize(),
                              BesideTarget::Mode::kReplaceEntry, &m_log, &wait, 0, &named);
  }
  logSuccessFailure(ok);
  return ok;
}

// Needs no server: it reads the stored field and falls back to the name the e-mail itself gives
// the attachment. Success means that a name that is not empty was found.
bool ClsImap::GetMailAttachFilename(ClsEmail* email, int index, XString& out) {
  out.clear();
  if (!email || !email->isValidObject()) return false;
  CritSecPairExitor lock(this, email);
  LogContextExitor ctx(this, "GetMailAttachFilename");
  std::string name = "vnx-imap-attach-nm-" + std::to_string(index + 1);
  std::string v;
  // A missing field is logged, not returned as an error. `v` then stays empty and takes the same
  // fallback as a blank field.
  if (!fieldOf(email->getEmail2(), name.c_str(), v)) {
    m_log.logInfo("Header field does not exist");
    m_log.logData("fieldName", name.c_str());
  }
  v = trimmedCopy(v);
  if (!v.empty()) {
    out.setFromUtf8(v.c_str());
  } else {
    m_log.logInfo((name + " header is not present or empty").c_str());
    email->GetAttachmentFilename(index, out);
  }
  bool ok = !out.isEmpty();
  logSuccessFailure(ok);
  return ok;
}

// Prefers the size noted at fetch time, since the attachment itself may not have been downloaded.
// An invalid e-mail gives 0, which a caller cannot tell from an empty attachment.
int ClsImap::GetMailAttachSize(ClsEmail* email, int index) {
  if (!email || !email->isValidObject()) return 0;
  CritSecPairExitor lock(this, email);
  LogContextExitor ctx(this, "GetMailAttachSize");
  std::string name = "vnx-imap-attach-sz-" + std::to_string(index + 1);
  std::string v;
  if (fieldOf(email->getEmail2(), name.c_str(), v)) {
    // A field that holds just blanks is passed over, and the e-mail's own figure is returned
    // below. A field with text that is no number gives 0.
    if (!trimmedCopy(v).empty()) return std::atoi(v.c_str());
  } else {
    m_log.logInfo((name + " header not found").c_str());
  }
  return email->GetAttachmentSize(index);
}

// The stored count matters for an e-mail fetched without its attachments, where the e-mail's own
// count would cover just the parts that came. Without a usable field that own count is the answer.
int ClsImap::GetMailNumAttach(ClsEmail* email) {
  if (!email || !email->isValidObject()) return 0;
  CritSecPairExitor lock(this, email);
  LogContextExitor ctx(this, "GetMailNumAttach");
  std::string v;
  if (!fieldOf(email->getEmail2(), "vnx-imap-numattach", v)) {
    m_log.logInfo("vnx-imap-numattach not found");
    return email->get_NumAttachments();
  }
  if (trimmedCopy(v).empty()) return email->get_NumAttachments();
  m_log.logData("vnx_imap_numAttach", v.c_str());
  return std::atoi(v.c_str());
}

// The header fetches store the whole message's size in this field, because get_Size can only
// measure what the object holds. The other fetches leave it out, and the e-mail is measured
// instead.
int ClsImap::GetMailSize(ClsEmail* email) {
  if (!email || !email->isValidObject()) return 0;
  CritSecPairExitor lock(this, email);
  LogContextExitor ctx(this, "GetMailSize");
  std::string v;
  if (fieldOf(email->getEmail2(), "vnx-imap-totalSize", v)) {
    if (!trimmedCopy(v).empty()) return std::atoi(v.c_str());
  } else {
    m_log.logInfo("vnx-imap-totalSize header not found");
  }
  return email->get_Size();
}

// ---------------------------------------------------------------- APPEND

namespace {

// A caller's MIME goes into a literal the store keeps as lines: `encoded`
// gets it with its binary parts base64 (left empty when there are none).
bool binaryPartsForStore(const std::string& mime, std::string& encoded, LogBase& log) {
  DataBuffer in, out;
  // Borrowed, not copied: `mime` has to stay alive and unchanged until the encoding is done.
  in.borrowData(mime.data(), static_cast<uint32_t>(mime.size()));
  if (!MimeMessage2::encodeBinaryLeavesForLines(in, out, log)) return false;
  // An empty result tells the callers to send their original text, which spares a second copy of a
  // message without binary parts.
  encoded.assign(reinterpret_cast<const char*>(out.getData()), out.getSize());
  return true;
}

}  // namespace

// The shared last step of the append methods: encodes the mailbox name, sends the message and
// records the reply. `mime` must already be fit for line storage, as binaryPartsForStore or
// BinaryLeavesEncoded leaves it, and `date` already in the form the server takes. An empty `date`
// gives none.
bool ClsImap::appendMimeUtf8(const std::string& mailbox, const std::string& mime,
                             const std::string& date, bool seen, bool deleted, bool flagged,
                             bool answered, bool draft, SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "appendMimeUtf8");
  log.logData("mailbox", mailbox.c_str());
  log.logData("separatorChar", m_separatorChar.c_str());
  log.logData("date", date.c_str());
  if (deleted) log.logInfo("Appending an email with the Deleted flag set???");
  // The name is encoded in a copy, so the log shows both forms. A name that cannot be encoded ends
  // the call before anything is sent.
  std::string enc = mailbox;
  if (!encodeMailboxName(enc, log)) return false;
  log.logData("utf7EncodedMailboxName", enc.c_str());
  if (ProgressMonitor* pm = sp.progressMonitor)
    pm->progressReset(static_cast<int64_t>(mime.size()), log);
  ImapResultSet set;
  bool ok =
      m_imap.appendMime(enc, mime, date, seen, deleted, flagged, answered, draft, set, sp, log);
  // Must come before the parse below, which reads m_lastResponse.
  setLastResponseLines(set.lines);
  uint32_t validity = 0, uid = 0;
  bool complete = false;
  // The reply can tell which UID the new message got. A complete answer sets both members; an
  // incomplete one clears m_appendUid, so that the UID of an earlier append is not taken for this
  // one.
  if (imapParseAppendUid(m_lastResponse, validity, uid, complete)) {
    if (complete) {
      m_uidValidity = validity;
      m_appendUid = uid;
    } else {
      m_appendUid = 0;
    }
  }
  // The exchange must have worked and the server must have accepted the message. The reply is not
  // judged when the exchange failed.
  ok = ok && set.isOK(false, log);
  if (ok)
    if (ProgressMonitor* pm = sp.progressMonitor) pm->consumeRemaining(log);
  return ok;
}

bool ClsImap::AppendMime(XString& mailbox, XString& mime, ProgressEvent* pev) {
  Frame f(*this, "AppendMime", pev);
  if (!ensureAuthenticated(m_log)) return false;
  std::string text = mime.getUtf8(), encoded;
  // The message is sent as given unless some part had to be encoded; then `encoded` takes its
  // place. No date is passed, and the Seen flag follows m_appendSeen.
  bool ok = binaryPartsForStore(text, encoded, m_log) &&
            appendMimeUtf8(mailbox.getUtf8(), encoded.empty() ? text : encoded, std::string(),
                           m_appendSeen, false, false, false, false, f.sp, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsImap::AppendMimeWithDateStr(XString& mailbox, XString& mime, XString& date,
                                    ProgressEvent* pev) {
  Frame f(*this, "AppendMimeWithDateStr", pev);
  std::string box = mailbox.getUtf8();
  std::string d = date.getUtf8();
  // Catches swapped arguments before anything is sent: a mailbox name over 1024 bytes, a date over
  // 256, or "Subject:" in either one looks like a message and not like what was asked for.
  if (box.size() > 1024 || d.size() > 256 || box.find("Subject:") != std::string::npos ||
      d.find("Subject:") != std::string::npos) {
    m_log.logError("The MIME string was passed in the wrong argument.");
    return false;
  }
  // Trimmed first, then rewritten in place from the mail form of a date to the one APPEND takes.
  d = trimmedCopy(d);
  imapDateFromRfc822(d, m_log);
  std::string text = mime.getUtf8(), encoded;
  bool ok = binaryPartsForStore(text, encoded, m_log) &&
            appendMimeUtf8(box, encoded.empty() ? text : encoded, d, m_appendSeen, false, false,
                           false, false, f.sp, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsImap::appendMimeWithFlags(const std::string& mailbox, const std::string& mime, bool seen,
                                  bool flagged, bool answered, bool draft, SocketParams& sp,
                                  LogBase& log) {
  // Takes the date from the message's own Date field. Without a blank line after the header, or
  // without that field, it stays empty and no date is sent.
  std::string date;
  size_t end = mime.find("\r\n\r\n");
  if (end != std::string::npos) {
    // Four bytes more than the position found, so the blank line that ends the header is kept for
    // the parser.
    std::string head = mime.substr(0, end + 4);
    MimeHeader h;
    h.loadMimeHeaderText(head.c_str(), nullptr, log);
    StringBuffer v;
    if (h.getFieldValue("Date", v)) {
      QB_DecodeToUtf8(v, log);
      v.trimWhitespace();
      date.assign(v.getString(), v.length());
    }
  }
  // An absent date skips the conversion and stays empty.
  if (!date.empty()) imapDateFromRfc822(date, log);
  std::string encoded;
  // The Deleted flag is fixed to false here; the other four are the caller's, and m_appendSeen
  // plays no part.
  return binaryPartsForStore(mime, encoded, log) &&
         appendMimeUtf8(mailbox, encoded.empty() ? mime : encoded, date, seen, false, flagged,
                        answered, draft, sp, log);
}

bool ClsImap::AppendMimeWithFlags(XString& mailbox, XString& mime, bool seen, bool flagged,
                                  bool answered, bool draft, ProgressEvent* pev) {
  Frame f(*this, "AppendMimeWithFlags", pev);
  if (!ensureAuthenticated(m_log)) return false;
  bool ok = appendMimeWithFlags(mailbox.getUtf8(), mime.getUtf8(), seen, flagged, answered, draft,
                                f.sp, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsImap::AppendMimeWithFlagsSb(XString& mailbox, ClsStringBuilder* sb, bool seen, bool flagged,
                                    bool answered, bool draft, ProgressEvent* pev) {
  // The message is copied under the builder's lock alone before the upload.
  XString mime;
  // Done before the Frame exists, so the builder's lock and this object's lock are not held at
  // once.
  copyTextOf(sb, mime);
  Frame f(*this, "AppendMimeWithFlagsSb", pev);
  if (!ensureAuthenticated(m_log)) return false;
  bool ok = appendMimeWithFlags(mailbox.getUtf8(), mime.getUtf8(), seen, flagged, answered, draft,
                                f.sp, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsImap::AppendMail(XString& mailbox, ClsEmail* email, ProgressEvent* pev) {
  if (!email || !email->isValidObject()) return false;
  // The upload renders a private copy of the e-mail, taken under its lock
  // alone, so it never holds the e-mail while it waits for the server.
  ClsEmail* copy = copyEmailOf(email);
  _clsOwner own(copy);
  Frame f(*this, "AppendMail", pev, true, copy);
  if (!ensureAuthenticated(m_log)) return false;
  // Covers a failed copy and a copy without a tree with the one test below.
  Email2* e = copy ? copy->getEmail2() : nullptr;
  if (!e) {
    logSuccessFailure(false);
    return false;
  }
  DataBuffer bytes;
  _vnIoParams io(nullptr);
  {
    // The store keeps CRLF lines: binary parts go base64 so that their bytes
    // come back as they were. Our private fields never reach the server.
    BinaryLeavesEncoded encoded(e->root(), m_log);
    if (!encoded.ok()) {
      logSuccessFailure(false);
      return false;
    }
    e->assembleMimeBody(bytes, nullptr, false, "vnx-", io, m_log);
  }
  std::string mime(reinterpret_cast<const char*>(bytes.getData()), bytes.getSize());
  std::string v, date;
  // `v` is scratch space shared by the three lookups, so each answer is taken before the next call
  // overwrites it. A missing field counts as not set.
  auto yes = [&](const char* name) { return fieldOf(e, name, v) && v == "YES"; };
  bool answered = yes("vnx-imap-answered");
  bool draft = yes("vnx-imap-draft");
  bool flagged = yes("vnx-imap-flagged");
  // Read from the tree, since the assembled text has lost the private fields. The value is what a
  // fetch stored from the server, so unlike a Date field it is passed on without conversion.
  if (fieldOf(e, "vnx-imap-internaldate", date) && !date.empty())
    m_log.logData("vnxImapInternalDate", date.c_str());
  // Seen comes from m_appendSeen and not from the e-mail's vnx-imap-seen field; answered, draft
  // and flagged do come from the e-mail.
  bool ok = appendMimeUtf8(mailbox.getUtf8(), mime, date, m_appendSeen, false, flagged, answered,
                           draft, f.sp, m_log);
  logSuccessFailure(ok);
  return ok;
}

}  // namespace varnok
