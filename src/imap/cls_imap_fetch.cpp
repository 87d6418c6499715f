// Imap methods that bring messages from the server (as Email objects,
// bundles, MIME text or bytes, with the private vnx-imap fields), read those
// fields back, fetch flags and UIDs, and set a fetched e-mail's flag.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_bytes.h"
#include "data/cls_bin_data.h"
#include "data/cls_string_array.h"
#include "data/cls_string_builder.h"
#include "email/cls_email.h"
#include "email/cls_email_bundle.h"
#include "email/email2.h"
#include "email/email_common.h"
#include "imap/cls_imap_frame.h"
#include "imap/cls_message_set.h"
#include "imap/imap_fetch.h"
#include "mime/header_text.h"
#include "mime/mime_message.h"
#include "text/text_ops.h"

namespace varnok {

namespace {

const char kBadSeq[] = "Invalid sequence number. IMAP sequence numbers begin at 1 (not 0).";
const char kBadStart[] =
    "Invalid starting sequence number.  IMAP sequence numbers begin at 1 (not 0).";
// BODY.PEEK reads the header without setting the Seen flag, so listing messages does not mark them
// as read. fetchSummary gives the same text to the request and to the parser, so the two cannot
// drift apart.
const char kSummaryItems[] = "(UID FLAGS RFC822.SIZE BODYSTRUCTURE BODY.PEEK[HEADER])";
// The short list for calls that fetch each message afterwards: the structure tells which parts are
// attachments, and flags and dates come with the message itself.
const char kStructureItems[] = "(UID BODYSTRUCTURE)";

// A missing field leaves `out` as it was; SetMailFlag relies on this to start from an empty flag
// list.
bool fieldOf(MimeMessage2& root, const char* name, std::string& out) {
  StringBuffer sb;
  if (!root.header().getFieldValue(name, sb)) return false;
  out.assign(sb.getString(), sb.length());
  return true;
}

// Values such as attachment names come from the message, so each one passes through imapHeaderSafe
// before it becomes a header field.
void setField(MimeMessage2& root, const char* name, const std::string& value, LogBase& log) {
  root.setHeaderField(name, imapHeaderSafe(value).c_str(), log);
}

// Whether the e-mail still names the message whose UID a call read before
// its exchange: only then does the call give its result back.
bool sameImapUid(MimeMessage2& root, const std::string& uidText) {
  // Compares the text and not the number. A field that has since been removed counts as a
  // different message, so nothing is written back.
  std::string now;
  return fieldOf(root, "vnx-imap-uid", now) && now == uidText;
}

// An empty string is refused, so a blank UID field does not pass for a number.
bool allDigits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Reads the digits after leading blanks and ignores what follows: " 42 x" gives 42. Text without
// digits and a value above 32 bits, such as 4294967296, both give 0.
uint32_t leadingU32(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  uint64_t v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    v = v * 10 + static_cast<uint64_t>(s[i] - '0');
    // Tested after each digit, so `v` is at most 32 bits wide when it is multiplied and the 64-bit
    // sum cannot wrap.
    if (v > 0xffffffffULL) return 0;
  }
  return static_cast<uint32_t>(v);
}

// Writes one YES/NO field for each of the five system flags and then the whole list, which also
// carries keywords. GetMailFlag reads the single fields first and the list second, so both have to
// be written together.
void flagFields(MimeMessage2& root, const ImapFlags& flags, LogBase& log) {
  static const char* const kNames[][2] = {{"vnx-imap-seen", "\\Seen"},
                                          {"vnx-imap-answered", "\\Answered"},
                                          {"vnx-imap-deleted", "\\Deleted"},
                                          {"vnx-imap-flagged", "\\Flagged"},
                                          {"vnx-imap-draft", "\\Draft"}};
  // NO is written out as well, so that a refetch replaces a YES from an earlier state.
  for (const auto& n : kNames) setField(root, n[0], flags.hasFlag(n[1]) ? "YES" : "NO", log);
  std::string text;
  flags.toText(text);
  setField(root, "vnx-imap-flags", text, log);
}

// Describes the attachments that stay on the server. ClsImap::readAttachmentInfo reads these
// fields back to fetch one of them, so the names and the numbering here must match what it looks
// for.
void attachFields(MimeMessage2& root, const ImapMsgSummary& s, LogBase& log) {
  LogContextExitor ctx(log, "setEmailVnxAttachHeaders");
  setField(root, "vnx-imap-numAttach", std::to_string(s.attachments.size()), log);
  int n = 0;
  for (const ImapAttachment& a : s.attachments) {
    LogContextExitor c(log, "attachmentInfo");
    // Counts from 1: the attachment at index 0 gets the suffix "-1".
    std::string k = std::to_string(++n);
    setField(root, ("vnx-imap-attach-nm-" + k).c_str(), a.filename, log);
    setField(root, ("vnx-imap-attach-sz-" + k).c_str(), std::to_string(a.size), log);
    setField(root, ("vnx-imap-attach-pt-" + k).c_str(), a.partNumber, log);
    setField(root, ("vnx-imap-attach-enc-" + k).c_str(), a.encoding, log);
  }
}

// Removes the header lines (with their folded continuations) whose field
// name begins with "vnx-imap-" from the text of a header.
void stripVnxLines(std::string& h) {
  std::string out;
  out.reserve(h.size());
  // Carried from line to line: a folded continuation shares the fate of the line it belongs to.
  // "Vnx-Imap-Uid: 1\r\n x\r\nTo: a\r\n" is cut down to "To: a\r\n".
  bool dropping = false;
  for (size_t i = 0; i < h.size();) {
    size_t eol = h.find('\n', i);
    // A last line without a line end runs to the end of the text, which also ends the loop.
    size_t next = eol == std::string::npos ? h.size() : eol + 1;
    // Only a line that does not start with a blank or tab begins a new field and sets the state
    // anew. The prefix is 9 characters long, and the length is tested first so that the comparison
    // stays inside the text.
    if (h[i] != ' ' && h[i] != '\t')
      dropping = h.size() - i >= 9 && strncasecmp(h.data() + i, "vnx-imap-", 9) == 0;
    if (!dropping) out.append(h, i, next - i);
    i = next;
  }
  h.swap(out);
}

// The view borrows the buffer's bytes and is valid until the buffer changes or goes away. An empty
// buffer gives an empty view without its pointer being used.
std::string_view viewOf(const DataBuffer& d) {
  return d.getSize() ? std::string_view(reinterpret_cast<const char*>(d.getData()), d.getSize())
                     : std::string_view();
}

// The summary of a message by its UID or, for sequence numbers, by the
// number its response gave; null when the reply had none for it.
ImapMsgSummary* findSummary(std::vector<ImapMsgSummary>& list, uint32_t id, bool uid) {
  // The first match wins. The pointer leads into the vector, so it must not be kept across a
  // change to the list.
  for (ImapMsgSummary& s : list)
    if ((uid ? s.uid : s.number) == id) return &s;
  return nullptr;
}

// A message of a loop, as its log names it.
std::string messageName(uint32_t id, bool uid) {
  return (uid ? "the message of UID " : "message ") + std::to_string(id);
}

// Writes a range the way IMAP wants it: first 5 and count 3 give "5:7", while a count of 1 gives
// "5". The last number is computed in 64 bits, so a large first and count do not overflow.
std::string rangeText(int first, int count) {
  std::string r = std::to_string(first);
  if (count >= 2) r += ":" + std::to_string(static_cast<int64_t>(first) + count - 1);
  return r;
}

}  // namespace

// ---------------------------------------------------------------- helpers

// The total of RFC822.SIZE values of a reply.
static int64_t sumRfc822Sizes(const std::string& text) {
  int64_t total = 0;
  size_t at = 0;
  for (;;) {
    // Searched without regard to case, from the end of the previous value onward. A reply with the
    // sizes 100 and 250 gives 350.
    const char* p = strcasestr(text.c_str() + at, "RFC822.SIZE");
    if (!p) return total;
    // Steps over the 11 characters of the item's name, then over blanks, to reach the number.
    p += 11;
    while (*p == ' ') ++p;
    // A name without a number after it ends the count; what was summed so far is returned.
    if (*p < '0' || *p > '9') return total;
    int64_t v = 0;
    while (*p >= '0' && *p <= '9' && v < (int64_t(1) << 40)) v = v * 10 + (*p++ - '0');
    total += v;
    at = static_cast<size_t>(p - text.c_str());
  }
}

// Asks for the sizes of the messages in an extra command, so that the progress monitor has a total
// before the real fetch starts. Its callers run it when progress is wanted and give up if it
// fails.
bool ClsImap::progressSize(const std::string& setText, bool uid, SocketParams& sp, LogBase& log) {
  ImapResultSet set;
  // For the set "7:9" by UID this makes "UID FETCH 7:9 RFC822.SIZE".
  std::string cmd = std::string(uid ? "UID " : "") + "FETCH " + setText + " RFC822.SIZE";
  if (!m_imap.sendRawCommand(cmd.c_str(), set, sp, log)) {
    log.logError("Failed to get size for progress monitoring");
    return false;
  }
  // Has to come first, because the sum is taken from m_lastResponse.
  setLastResponseLines(set.lines);
  int64_t total = sumRfc822Sizes(m_lastResponse);
  log.logDataInt64("totalSize", total);
  if (ProgressMonitor* pm = sp.progressMonitor) pm->progressReset(total, log);
  return true;
}

// Fetches one message with its flags and date. A null `summary` asks for the message in full; with
// a summary the attachments are left on the server and described there. True needs both a working
// exchange and a completed reply.
bool ClsImap::fetchSingleComplete(uint32_t id, bool uid, ImapMsgSummary* summary, ImapFlags& flags,
                                  std::string& internalDate, DataBuffer& mime, SocketParams& sp,
                                  LogBase& log) {
  LogContextExitor ctx(log, "fetchSingleComplete");
  log.logDataInt("autoDownloadAttachments", m_imap.m_autoDownloadAttachments ? 1 : 0);
  // Cleared first, so a failed call does not leave the previous message's bytes or date behind.
  mime.clear();
  internalDate.clear();
  std::string response;
  bool completed = false;
  bool ok = m_imap.fetchComplete(id, uid, summary, flags, internalDate, response, mime, completed,
                                 sp, log);
  setLastResponse(response);
  return ok && completed;
}

// Joins fetchSingleComplete and emailFromFetched. The caller owns the e-mail returned; null means
// that the fetch or the parse failed, with the reason in the log.
ClsEmail* ClsImap::fetchSingleEmailObject(uint32_t id, bool uid, ImapMsgSummary* summary,
                                          SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "fetchSingleEmailObject");
  if (log.verbose()) {
    log.logDataUint32("msgId", id);
    log.logDataInt("isUid", uid ? 1 : 0);
  }
  ImapFlags flags;
  std::string date;
  DataBuffer mime;
  if (!fetchSingleComplete(id, uid, summary, flags, date, mime, sp, log)) return nullptr;
  return emailFromFetched(id, uid, summary, flags, date, mime, log);
}

ClsEmail* ClsImap::emailFromFetched(uint32_t id, bool uid, const ImapMsgSummary* summary,
                                    const ImapFlags& flags, const std::string& date,
                                    DataBuffer& mime, LogBase& log) {
  EmailCommonRef common;
  // Turns the fetched bytes into an e-mail and adds the vnx-imap fields that the later calls
  // depend on: fetching an attachment, changing a flag, reading a size.
  Email2* e = Email2::createFromMimeDb(mime, common.get(), log, m_sysCerts.get(), true);
  if (!e) {
    log.logError("Failed to load MIME");
    return nullptr;
  }
  ClsEmail* c = ClsEmail::createFromEmail2(e);
  if (!c) {
    // Until the ClsEmail exists, the tree belongs to this method and must be deleted here.
    // Afterwards `c` holds it and `e` is used just to reach the root.
    delete e;
    log.logError("Failed to load MIME");
    return nullptr;
  }
  MimeMessage2& root = e->root();
  // A sender can plant fields of these names: only ours stay.
  root.header().removeFieldsWithPrefix("vnx-imap-");
  if (!date.empty()) setField(root, "vnx-imap-internaldate", date, log);
  // The number is stored as the caller gave it, a UID or a sequence number, and the next field
  // says which. The two have to be written together, or the number would be read as the wrong
  // kind.
  setField(root, "vnx-imap-uid", std::to_string(id), log);
  setField(root, "vnx-imap-isUid", uid ? "YES" : "NO", log);
  flagFields(root, flags, log);
  if (summary)
    attachFields(root, *summary, log);
  else if (log.verbose())
    log.logInfo("Not setting vnx-imap-attach* headers because this is a full email..");
  return c;
}

void ClsImap::fetchWholeMessages(const std::vector<uint32_t>& ids, bool uid, bool flagsAndDates,
                                 const WholeMessageFn& each, SocketParams& sp, LogBase& log) {
  // A window of messages per command keeps what waits in memory bounded.
  const size_t kWindow = 200;
  // Read once for the whole call. 0 is taken as "not known", and then no sequence number is held
  // back.
  uint32_t exists = m_imap.m_numMessages;
  bool stopped = false;
  // 450 ids make three commands, for 200, 200 and 50 messages. A callback that returns false also
  // ends the windows that follow.
  for (size_t at = 0; at < ids.size() && !stopped; at += kWindow) {
    std::vector<uint32_t> part(
        ids.begin() + static_cast<std::ptrdiff_t>(at),
        ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), at + kWindow)));
    // Sequence numbers past the mailbox's end would make the server refuse the
    // whole set: those are asked for alone.
    std::vector<uint32_t> asked;
    for (uint32_t id : part)
      if (id && (uid || !exists || id <= exists)) asked.push_back(id);
    // Holds messages that came ahead of their turn, until those asked for before them have been
    // handed out.
    std::map<uint32_t, ImapFetchedMessage> got;
    // The position in `part` up to which messages have been reported. handOut and the loop below
    // both move it on, which is what keeps each entry reported once and in order.
    size_t next = 0;
    // Hands out, in the order asked, the messages that have come.
    auto handOut = [&] {
      for (; next < part.size() && !stopped; ++next) {
        auto it = got.find(part[next]);
        // Stops at the first gap. If 5, 6 and 7 were asked for and 6 comes first, it waits here;
        // when 5 arrives, both are handed out.
        if (it == got.end()) return;
        ImapFetchedMessage& m = it->second;
        if (log.verbose()) log.logDataInt("msgSize", static_cast<int>(m.bodyLen));
        stopped = !each(part[next], true, m.flags, m.internalDate, m.body());
        // Frees the message at once, after the callback is done with the view into it. An id
        // listed twice is therefore not found the second time and is fetched alone.
        got.erase(it);
      }
    };
    if (!asked.empty()) {
      std::string setText, response;
      compactIds(asked.data(), asked.size(), setText);
      bool completed = false;
      // Left empty when flags and dates are wanted. The messages are then gathered in `all` and
      // handed out after the command has ended, not as they arrive.
      ImapSetCollector::Arrived arrived;
      if (!flagsAndDates)
        arrived = [&](uint32_t id, ImapFetchedMessage& m) {
          // The rest of the reply still has to be read after a stop, but its messages are dropped.
          if (stopped) return;
          got.emplace(id, std::move(m));
          handOut();
        };
      std::map<uint32_t, ImapFetchedMessage> all;
      m_imap.fetchCompleteSet(setText, ImapFetchTarget(uid, asked), flagsAndDates, arrived, all,
                              response, completed, sp, log);
      if (flagsAndDates) got.swap(all);
      setLastResponse(response);
    }
    // handOut runs before the first test and after each single fetch, so messages already here are
    // used up before the next one is asked for alone.
    for (handOut(); next < part.size() && !stopped; handOut()) {
      // Not in the set's reply: asked for alone, as before, unless the
      // connection is gone (the caller then learns why from `sp`).
      ImapFlags flags;
      std::string date;
      DataBuffer mime;
      uint32_t id = part[next++];
      LogNull quiet;
      // On a lost connection no fetch is tried, yet the callback is still called with `ok` false.
      // It is the callback that records the failure and decides whether to go on.
      bool ok = m_imap.isConnected(quiet) &&
                fetchSingleComplete(id, uid, nullptr, flags, date, mime, sp, log);
      stopped = !each(id, ok, flags, date, viewOf(mime));
    }
  }
}

// Gets one whole message as bytes, without a summary and so with its attachments. `sink` says that
// the caller wants progress, which costs the extra size request.
bool ClsImap::fetchSingleToDb(int64_t number, bool uid, DataBuffer& out, bool sink,
                              SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "fetchSingleToDb");
  out.clear();
  log.logDataInt64("msgId", number);
  log.logDataInt("bUid", uid ? 1 : 0);
  uint32_t id = 0;
  // The public methods take a 64-bit number; it is checked and narrowed here before it is used.
  if (!imapMessageNumber(number, id, log)) return false;
  if (!uid && id == 0) {
    log.logError(kBadSeq);
    return false;
  }
  // The size request comes before the fetch, since a total is of no use afterwards.
  if (sink && !progressSize(std::to_string(id), uid, sp, log)) return false;
  ImapFlags flags;
  std::string date;
  if (!fetchSingleComplete(id, uid, nullptr, flags, date, out, sp, log)) return false;
  if (ProgressMonitor* pm = sp.progressMonitor) pm->consumeRemaining(log);
  return true;
}

bool ClsImap::fetchSummary(uint32_t id, bool uid, ImapMsgSummary& s, SocketParams& sp,
                           LogBase& log) {
  LogContextExitor ctx(log, "fetchSummary");
  if (!uid && id == 0) {
    log.logError(kBadSeq);
    return false;
  }
  ImapResultSet set;
  bool ok = m_imap.fetchSummaryForId(id, uid, kSummaryItems, set, log, sp);
  // Stored before the reply is judged, because the error branch logs m_lastResponse.
  setLastResponseLines(set.lines);
  if (ok && !set.isOK(true, log)) {
    log.logError("Failed to fetch email summary");
    log.logDataUint32("msgID", id);
    log.logDataInt("bUid", uid ? 1 : 0);
    log.logData("imapFetchSummaryResponse", m_lastResponse.c_str());
    explainInvalidState(log);
    ok = false;
  }
  // The number goes in as the expected UID or as the expected sequence number, with 0 in the other
  // place, so the parser knows which of the two to look for.
  if (ok) ok = imapParseSummary(set.lines, kSummaryItems, uid ? id : 0, s, log, uid ? 0 : id);
  if (!ok) log.logError("parseSummary failed.");
  return ok;
}

bool ClsImap::FetchMultipleSummaries(const std::string& setText, bool uid, const char* items,
                                     std::vector<ImapMsgSummary>& out, SocketParams& sp,
                                     LogBase& log, const ImapFetchTarget* want) {
  LogContextExitor ctx(log, "FetchMultipleSummaries");
  // Requests and parses the summaries for a whole set. `want`, when given, tells the parser which
  // messages were asked for. `out` can be shared by several calls, as FetchHeaders does with its
  // pieces.
  ImapResultSet set;
  bool ok = m_imap.fetchMultipleSummaries(setText, uid, items, set, log, sp) &&
            imapParseMultipleSummaries(set.lines, out, log, want);
  if (ok) set.isOK(false, log);
  setLastResponseLines(set.lines);
  return ok;
}

void ClsImap::addSummaryHeadersToBundle(ClsEmailBundle* bundle, std::vector<ImapMsgSummary>& list,
                                        bool withProgress, SocketParams& sp, LogBase& log) {
  log.logDataInt("numHeadersFetched", static_cast<int>(list.size()));
  for (ImapMsgSummary& s : list) {
    if (log.verbose()) s.logParts(log);
    // The first two fields start the block without a line end before them; `line` puts one in
    // front of each later field. The number is the UID the server reported, whatever kind of
    // number the caller used, so isUid is YES.
    std::string block = "vnx-imap-uid: " + std::to_string(s.uid) + "\r\nvnx-imap-isUid: YES";
    auto line = [&](const char* name, const std::string& v) {
      block += std::string("\r\n") + name + ": " + imapHeaderSafe(v);
    };
    static const char* const kNames[][2] = {{"vnx-imap-seen", "\\Seen"},
                                            {"vnx-imap-answered", "\\Answered"},
                                            {"vnx-imap-deleted", "\\Deleted"},
                                            {"vnx-imap-flagged", "\\Flagged"},
                                            {"vnx-imap-draft", "\\Draft"}};
    for (const auto& n : kNames) line(n[0], s.flags.hasFlag(n[1]) ? "YES" : "NO");
    std::string flags;
    s.flags.toText(flags);
    line("vnx-imap-flags", flags);
    // A size of 0 is left out, and GetMailSize then falls back to measuring the e-mail.
    if (s.totalSize) line("vnx-imap-totalSize", std::to_string(s.totalSize));
    line("vnx-imap-numAttach", std::to_string(s.attachments.size()));
    int n = 0;
    for (const ImapAttachment& a : s.attachments) {
      std::string k = std::to_string(++n);
      line(("vnx-imap-attach-nm-" + k).c_str(), a.filename);
      line(("vnx-imap-attach-sz-" + k).c_str(), std::to_string(a.size));
      line(("vnx-imap-attach-pt-" + k).c_str(), a.partNumber);
      line(("vnx-imap-attach-enc-" + k).c_str(), a.encoding);
    }
    // Ends the last field and adds the blank line that closes the header.
    block += "\r\n\r\n";
    // Moved, not copied: after this call the summaries in `list` no longer have their headers.
    std::string h = std::move(s.header);
    // Removes fields of our names that came with the message, before our own are added, so that
    // they cannot stand beside the real ones.
    stripVnxLines(h);
    // A leading blank line would make the header seem to end before its first field. The minimum
    // covers a text of nothing but line ends, where the search finds no position and the whole
    // text is erased.
    h.erase(0, std::min(h.find_first_not_of("\r\n"), h.size()));
    // The fields go right after the header lines as the MIME reader takes
    // them; what follows those lines stays after them.
    MimeHeaderSpan span = mimeHeaderSpan(h.data(), h.size());
    std::string head(h, 0, span.headerLen);
    // Without a line end here the first of our fields would become part of the last header line.
    if (!head.empty() && head.back() != '\n' && head.back() != '\r') head += "\r\n";
    StringBuffer* text = new StringBuffer();
    text->appendN(head.data(), static_cast<uint32_t>(head.size()));
    text->appendN(block.data(), static_cast<uint32_t>(block.size()));
    text->appendN(h.data() + span.bodyStart, static_cast<uint32_t>(h.size() - span.bodyStart));
    bundle->appendMimeText(text);
  }
  if (withProgress)
    if (ProgressMonitor* pm = sp.progressMonitor) pm->consumeRemaining(log);
}

// ---------------------------------------------------------------- single messages

ClsEmail* ClsImap::FetchSingle(int64_t number, bool uid, ProgressEvent* pev) {
  Frame f(*this, "FetchSingle", pev);
  m_log.logDataInt64("msgId", number);
  m_log.logDataInt("bUid", uid ? 1 : 0);
  m_log.logDataInt("autoDownloadAttachments", m_imap.m_autoDownloadAttachments ? 1 : 0);
  uint32_t id = 0;
  ClsEmail* e = nullptr;
  // The branch is empty on purpose: `e` stays null and the common ending reports the failure.
  if (!imapMessageNumber(number, id, m_log)) {
  } else if (!uid && id == 0) {
    m_log.logError(kBadSeq);
  } else if (!pev || progressSize(std::to_string(id), uid, f.sp, m_log)) {
    ImapMsgSummary s;
    // With automatic download on, no summary is passed and the full message comes. Otherwise `s`
    // is passed, and the attachments are described in fields and not downloaded.
    e = fetchSingleEmailObject(id, uid, m_imap.m_autoDownloadAttachments ? nullptr : &s, f.sp,
                               m_log);
    if (e)
      if (ProgressMonitor* pm = f.sp.progressMonitor) pm->consumeRemaining(m_log);
  }
  logSuccessFailure(e != nullptr);
  return e;
}

// The message is handed over after this object's lock, under the
// argument's lock alone, so the fetch never holds the argument.
bool ClsImap::FetchSingleBd(int64_t number, bool uid, ClsBinData* bd, ProgressEvent* pev) {
  // Declared outside the block so that the bytes outlast the Frame and its lock.
  DataBuffer got;
  bool ok;
  {
    Frame f(*this, "FetchSingleBd", pev);
    ok = fetchSingleToDb(number, uid, got, pev != nullptr, f.sp, m_log);
    logSuccessFailure(ok);
  }
  giveBytesTo(bd, got, false);  // the fetch replaces the bytes
  return ok;
}

bool ClsImap::fetchSingleMimeText(int64_t number, bool uid, XString& out, bool sink,
                                  SocketParams& sp, LogBase& log) {
  out.clear();
  DataBuffer mime;
  if (!fetchSingleToDb(number, uid, mime, sink, sp, log)) return false;
  const char* p = reinterpret_cast<const char*>(mime.getData());
  size_t n = mime.getSize();
  // An empty message may have no data pointer, so an empty literal stands in for it.
  std::string_view v(p ? p : "", n);
  // The marker for an 8-bit body is looked for in the first 20000 bytes, where the headers are
  // expected; the charset may be found further on.
  std::string_view head = v.substr(0, 20000);
  size_t cs = v.find("charset=");
  if (head.find("Content-Transfer-Encoding: 8bit") != std::string_view::npos &&
      cs != std::string_view::npos) {
    // The name starts after the 8 characters of "charset=" and runs to the next blank, tab or line
    // end. A value of utf-8; gives utf-8, and "iso-8859-1" in quotes loses its quotes.
    size_t b = cs + 8, e = b;
    while (e < v.size() && v[e] != ' ' && v[e] != '\t' && v[e] != '\r' && v[e] != '\n') ++e;
    std::string name(v.substr(b, e - b));
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
      name = name.substr(1, name.size() - 2);
    while (!name.empty() && (name.back() == ';' || name.back() == '"')) name.pop_back();
    log.logData("sbCharset", name.c_str());
    // An 8-bit body is in the message's own charset, so the bytes are converted from it. A message
    // without the marker or without a charset is taken as UTF-8 below.
    return appendFromEncodedDb(out, mime, name.c_str());
  }
  return out.setFromUtf8N(v.data(), static_cast<uint32_t>(v.size()));
}

bool ClsImap::FetchSingleAsMime(int64_t number, bool uid, XString& out, ProgressEvent* pev) {
  Frame f(*this, "FetchSingleAsMime", pev);
  bool ok = fetchSingleMimeText(number, uid, out, pev != nullptr, f.sp, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsImap::FetchSingleAsMimeSb(int64_t number, bool uid, ClsStringBuilder* sb,
                                  ProgressEvent* pev) {
  XString text;
  bool ok;
  {
    Frame f(*this, "FetchSingleAsMimeSb", pev);
    ok = fetchSingleMimeText(number, uid, text, pev != nullptr, f.sp, m_log);
    logSuccessFailure(ok);
  }
  // After a failed fetch the builder keeps its text.
  if (ok) giveTextTo(sb, text, false);
  return ok;
}

ClsEmail* ClsImap::FetchSingleHeader(int64_t number, bool uid, ProgressEvent* pev) {
  Frame f(*this, "FetchSingleHeader", pev);
  m_log.logDataInt64("msgId", number);
  m_log.logDataInt("bUid", uid ? 1 : 0);
  uint32_t id = 0;
  ImapMsgSummary s;
  // fetchSummary refuses sequence number 0 itself, so that is not tested here again.
  if (!imapMessageNumber(number, id, m_log) || !fetchSummary(id, uid, s, f.sp, m_log)) {
    m_log.logError("fetchSummary failed.");
    logSuccessFailure(false);
    return nullptr;
  }
  EmailCommonRef common;
  // Read by its length: a NUL is a byte of a field, as the other fetches keep it.
  StringBuffer text;
  // The length is passed along with the pointer; reading up to a terminator would cut the header
  // at such a byte.
  appendAllBytes(text, s.header.data(), static_cast<uint32_t>(s.header.size()));
  Email2* e = Email2::createFromMimeText(text, common.get(), m_log);
  ClsEmail* c = e ? ClsEmail::createFromEmail2(e) : nullptr;
  if (!c) {
    // `e` may be null here, when the parse itself failed; deleting a null pointer does nothing.
    delete e;
    logSuccessFailure(false);
    return nullptr;
  }
  MimeMessage2& root = e->root();
  root.header().removeFieldsWithPrefix("vnx-imap-");
  // The UID comes from the reply and not from `number`. A header fetched by sequence number can
  // thus be used later even after the sequence numbers have shifted.
  setField(root, "vnx-imap-uid", std::to_string(s.uid), m_log);
  setField(root, "vnx-imap-isUid", "YES", m_log);
  flagFields(root, s.flags, m_log);
  m_log.logDataUint32("totalSize", s.totalSize);
  setField(root, "vnx-imap-totalSize", std::to_string(s.totalSize), m_log);
  // Counts the attachments that are listed, which can be fewer than those in the summary. With
  // a.pdf, smime.p7s and b.txt the fields are numbered 1 and 2 and the count is 2.
  int kept = 0;
  for (const ImapAttachment& a : s.attachments) {
    // A .p7s file is the detached signature of a signed mail. Skipping it before the counter moves
    // keeps the numbering free of gaps.
    if (a.filename.size() >= 4 && a.filename.compare(a.filename.size() - 4, 4, ".p7s") == 0)
      continue;
    std::string k = std::to_string(++kept);
    m_log.logData("attachmentName", a.filename.c_str());
    m_log.logDataInt("attachmentSize", a.size);
    m_log.logData("attachmentPart", a.partNumber.c_str());
    m_log.logData("attachmentEncoding", a.encoding.c_str());
    setField(root, ("vnx-imap-attach-nm-" + k).c_str(), a.filename, m_log);
    setField(root, ("vnx-imap-attach-sz-" + k).c_str(), std::to_string(a.size), m_log);
    setField(root, ("vnx-imap-attach-pt-" + k).c_str(), a.partNumber, m_log);
    setField(root, ("vnx-imap-attach-enc-" + k).c_str(), a.encoding, m_log);
  }
  m_log.logDataInt("numAttachments", kept);
  // Written after the loop, since the number kept is known only then.
  setField(root, "vnx-imap-numAttach", std::to_string(kept), m_log);
  logSuccessFailure(true);
  return c;
}

bool ClsImap::FetchSingleHeaderAsMime(int64_t number, bool uid, XString& out, ProgressEvent* pev) {
  Frame f(*this, "FetchSingleHeaderAsMime", pev);
  out.clear();
  m_log.logDataInt64("msgId", number);
  m_log.logDataInt("bUid", uid ? 1 : 0);
  uint32_t id = 0;
  ImapMsgSummary s;
  if (!imapMessageNumber(number, id, m_log) || !fetchSummary(id, uid, s, f.sp, m_log)) return false;
  // Blank lines before the first field are dropped. A header made of nothing else leaves `out`
  // empty, and the call still succeeds.
  size_t lead = s.header.find_first_not_of("\r\n");
  if (lead != std::string::npos)
    out.setFromUtf8N(s.header.data() + lead, static_cast<uint32_t>(s.header.size() - lead));
  return true;
}

// ---------------------------------------------------------------- ranges and sets

std::string ClsImap::stopReason(const std::string& what, const SocketParams& sp) {
  LogNull quiet;
  // The order matters: an abort or a time-out can also leave the connection closed, so the abort
  // is tested first and the time-out before the general case of a lost connection.
  if (sp.m_aborted) return "aborted at " + what;
  if (m_imap.isConnected(quiet)) return what + " failed";
  if (sp.m_timedOut) return "the read time-out ran out at " + what;
  return "the connection was lost at " + what;
}

bool ClsImap::goOnAfterFailure(uint32_t id, bool uid, LoopEnd& end, const SocketParams& sp) {
  LogNull quiet;
  // One failed message does not end a loop while the connection stands and nobody has aborted.
  // Otherwise `end` gets the reason and false tells the loop to stop.
  if (!sp.m_aborted && m_imap.isConnected(quiet)) return true;
  end.why = stopReason(messageName(id, uid), sp);
  return false;
}

ClsEmailBundle* ClsImap::fetchSequenceBundle(int first, int count, ChunkIds* chunkIds, bool sink,
                                             SocketParams& sp, LogBase& log) {
  // The common work of FetchSequence and FetchChunk, which hold the Frame. It reports its own
  // success or failure, so the callers do not do so again.
  if (first <= 0) {
    log.logError(kBadStart);
    logSuccessFailure(false);
    return nullptr;
  }
  if (count <= 0) {
    log.logError("Invalid fetchCount.");
    log.logDataInt("fetchCount", count);
    logSuccessFailure(false);
    return nullptr;
  }
  std::string range = rangeText(first, count);
  if (sink && !progressSize(range, false, sp, log)) {
    logSuccessFailure(false);
    return nullptr;
  }
  std::vector<ImapMsgSummary> summaries;
  // Without automatic download the structures are fetched first for the whole range, because each
  // message fetch needs to know which parts to leave out.
  bool useSummaries = !m_imap.m_autoDownloadAttachments;
  ImapFetchTarget want = ImapFetchTarget::range(false, static_cast<uint32_t>(first),
                                                static_cast<uint32_t>(first + count - 1));
  if (useSummaries &&
      !FetchMultipleSummaries(range, false, kStructureItems, summaries, sp, log, &want)) {
    log.logError("Failed to fetch message summary info (FetchSequence)");
    logSuccessFailure(false);
    return nullptr;
  }
  ClsEmailBundle* bundle = ClsEmailBundle::createNewCls();
  if (!bundle) return nullptr;
  std::vector<uint32_t> fetched, failed;
  LoopEnd end;
  end.wanted = count;
  // Takes in one result, for both loops below, and returns whether to go on. The e-mail goes to
  // the bundle; a null one is noted as failed.
  auto keep = [&](uint32_t n, ClsEmail* e) {
    if (e) {
      bundle->appendEmail(e);
      fetched.push_back(n);
      return true;
    }
    failed.push_back(n);
    return goOnAfterFailure(n, false, end, sp);
  };
  if (useSummaries) {
    // Counted in 64 bits, so that adding it to `first` does not overflow.
    for (int64_t i = 0; i < count; ++i) {
      uint32_t n = static_cast<uint32_t>(first + i);
      ImapMsgSummary local;
      // The server may have sent no summary for this message. A fresh one is passed then, not
      // null, since null would ask for the attachments as well.
      ImapMsgSummary* s = findSummary(summaries, n, false);
      if (!keep(n, fetchSingleEmailObject(n, false, s ? s : &local, sp, log))) break;
    }
  } else {
    std::vector<uint32_t> ids;
    for (int64_t i = 0; i < count; ++i) ids.push_back(static_cast<uint32_t>(first + i));
    fetchWholeMessages(
        ids, false, true,
        [&](uint32_t n, bool ok, ImapFlags& flags, std::string& date, std::string_view mime) {
          LogContextExitor c(log, "fetchSingleEmailObject");
          // The view belongs to the message being handed out, while emailFromFetched wants a
          // buffer it may change, so the bytes are copied.
          DataBuffer db;
          db.append(mime.data(), static_cast<uint32_t>(mime.size()));
          return keep(n, ok ? emailFromFetched(n, false, nullptr, flags, date, db, log) : nullptr);
        },
        sp, log);
  }
  // Filled even when no message came, so that FetchChunk can report the failures. Messages never
  // tried because the loop ended early are in neither list.
  if (chunkIds) {
    chunkIds->failed = failed;
    chunkIds->fetched = fetched;
    chunkIds->filled = true;
  }
  end.fetched = static_cast<int>(fetched.size());
  end.logEarly(log);
  // An empty bundle is not returned: the reference is given up and the caller gets null.
  if (fetched.empty()) {
    logSuccessFailure(false);
    bundle->decRefCount();
    return nullptr;
  }
  if (ProgressMonitor* pm = sp.progressMonitor) pm->consumeRemaining(log);
  log.logDataInt("SuccessCount", end.fetched);
  end.result(*this, true, true);
  return bundle;
}

ClsEmailBundle* ClsImap::FetchSequence(int first, int count, ProgressEvent* pev) {
  Frame f(*this, "FetchSequence", pev);
  return fetchSequenceBundle(first, count, nullptr, pev != nullptr, f.sp, m_log);
}

ClsEmailBundle* ClsImap::FetchChunk(int first, int count, ClsMessageSet* failed,
                                    ClsMessageSet* fetched, ProgressEvent* pev) {
  // The two sets are filled after this object's lock, each under its own
  // lock alone: the fetch never holds them.
  ChunkIds ids;
  // Declared outside the block so that it can be returned after the Frame is gone and the sets
  // have been filled.
  ClsEmailBundle* bundle;
  {
    Frame f(*this, "FetchChunk", pev);
    bundle = fetchSequenceBundle(first, count, &ids, pev != nullptr, f.sp, m_log);
  }
  // `filled` stays false when the call failed before the loop, on a bad argument for instance; the
  // caller's sets then keep their contents.
  if (ids.filled && failed) failed->setIds(ids.failed, false);
  if (ids.filled && fetched) fetched->setIds(ids.fetched, false);
  return bundle;
}

void ClsImap::fetchMimeOfEach(const std::vector<uint32_t>& ids, bool uid,
                              std::vector<ImapMsgSummary>* summaries, const MimeFn& keep,
                              SocketParams& sp, LogBase& log) {
  // Without summaries the messages are wanted whole and can be fetched many to a command. With
  // them each message has its own parts to leave out and is fetched alone.
  if (!summaries) {
    fetchWholeMessages(
        ids, uid, false,
        [&](uint32_t id, bool ok, ImapFlags&, std::string&, std::string_view mime) {
          return keep(id, ok, mime);
        },
        sp, log);
    return;
  }
  for (uint32_t id : ids) {
    ImapMsgSummary local;
    // The summaries are matched by the same kind of number as the ids.
    ImapMsgSummary* s = findSummary(*summaries, id, uid);
    ImapFlags flags;
    std::string date;
    DataBuffer mime;
    // Fetched before the view of its bytes is taken.
    bool ok = fetchSingleComplete(id, uid, s ? s : &local, flags, date, mime, sp, log);
    if (!keep(id, ok, viewOf(mime))) break;
  }
}

ClsStringArray* ClsImap::FetchSequenceAsMime(int first, int count, ProgressEvent* pev) {
  Frame f(*this, "FetchSequenceAsMime", pev);
  if (first <= 0) {
    m_log.logError(kBadSeq);
    logSuccessFailure(false);
    return nullptr;
  }
  // Refuses 0 alone. A negative count skips the server requests, runs the loops zero times and
  // ends in the "nothing fetched" branch with null.
  if (count == 0) {
    m_log.logError("Invalid count");
    m_log.logDataInt("count", count);
    logSuccessFailure(false);
    return nullptr;
  }
  std::string range = rangeText(first, count);
  std::vector<ImapMsgSummary> summaries;
  bool useSummaries = !m_imap.m_autoDownloadAttachments && count > 0;
  // The size request runs first; if it fails, the summaries are not asked for.
  if ((pev && count > 0 && !progressSize(range, false, f.sp, m_log)) ||
      (useSummaries &&
       !FetchMultipleSummaries(range, false, kStructureItems, summaries, f.sp, m_log))) {
    if (useSummaries) m_log.logError("Failed to fetch message summary info (FetchSequenceAsMime)");
    logSuccessFailure(false);
    return nullptr;
  }
  ClsStringArray* arr = ClsStringArray::createNewCls();
  if (!arr) return nullptr;
  LoopEnd end;
  end.wanted = count > 0 ? count : 0;
  // The first message that fails or comes empty ends the loop, connected or not.
  auto keep = [&](uint32_t id, bool ok, std::string_view mime) {
    if (!ok || mime.empty()) {
      end.why =
          ok ? messageName(id, false) + " came empty" : stopReason(messageName(id, false), f.sp);
      return false;
    }
    arr->appendUtf8N(mime.data(), static_cast<uint32_t>(mime.size()));
    ++end.fetched;
    return true;
  };
  std::vector<uint32_t> ids;
  for (int64_t i = 0; i < count; ++i) ids.push_back(static_cast<uint32_t>(first + i));
  fetchMimeOfEach(ids, false, useSummaries ? &summaries : nullptr, keep, f.sp, m_log);
  end.logEarly(m_log);
  if (!end.fetched) {
    logSuccessFailure(false);
    arr->decRefCount();
    return nullptr;
  }
  if (ProgressMonitor* pm = f.sp.progressMonitor) pm->consumeRemaining(m_log);
  m_log.logDataInt("SuccessCount", end.fetched);
  end.result(*this, true, true);
  return arr;
}

ClsEmailBundle* ClsImap::FetchSequenceHeaders(int first, int count, ProgressEvent* pev) {
  Frame f(*this, "FetchSequenceHeaders", pev);
  if (first <= 0) {
    m_log.logError(kBadSeq);
    logSuccessFailure(false);
    return nullptr;
  }
  if (count <= 0) {
    m_log.logError("Invalid fetchCount");
    m_log.logDataInt("fetchCount", count);
    logSuccessFailure(false);
    return nullptr;
  }
  // This clipped count serves the progress total alone; the request below uses the full range.
  // With 100 messages, first 95 and count 20, `c` becomes 6 and the total 6 * 2830 + 2000 = 18980.
  int64_t c = count;
  int64_t have = static_cast<int64_t>(m_imap.m_numMessages.load());
  // A message count of 0 is taken as not known, and the count is left alone.
  if (have && first + c - 1 > have) c = have - first + 1;
  // A start beyond the mailbox's end would give zero or less, so at least one message is assumed.
  if (c < 1) c = 1;
  if (ProgressMonitor* pm = f.sp.progressMonitor) pm->progressReset(c * 2830 + 2000, m_log);
  int64_t end = static_cast<int64_t>(first) + count - 1;
  std::vector<ImapMsgSummary> list;
  ImapFetchTarget want =
      ImapFetchTarget::range(false, static_cast<uint32_t>(first), static_cast<uint32_t>(end));
  bool ok = FetchMultipleSummaries(std::to_string(first) + ":" + std::to_string(end), false,
                                   kSummaryItems, list, f.sp, m_log, &want);
  if (!ok) {
    m_log.logError("Failed to fetch sequence range of summaries");
    logSuccessFailure(false);
    return nullptr;
  }
  ClsEmailBundle* bundle = ClsEmailBundle::createNewCls();
  if (!bundle) return nullptr;
  addSummaryHeadersToBundle(bundle, list, true, f.sp, m_log);
  logSuccessFailure(true);
  return bundle;
}

ClsEmailBundle* ClsImap::FetchHeaders(ClsMessageSet* msgs, ProgressEvent* pev) {
  // The set is copied under its lock alone: the fetch never holds it.
  bool uid = false;
  std::vector<uint32_t> ids = msgs->ids(&uid);
  Frame f(*this, "FetchHeaders", pev);
  ClsEmailBundle* bundle = ClsEmailBundle::createNewCls();
  if (!bundle) return nullptr;
  int count = static_cast<int>(ids.size());
  m_log.logDataInt("messageCount", count);
  if (ProgressMonitor* pm = f.sp.progressMonitor)
    pm->progressReset(static_cast<int64_t>(count) * 2830 + 2000, m_log);
  m_log.logData("fetchMethod",
                uid ? "Fetching headers by UID" : "Fetching headers by sequence numbers");
  std::vector<std::string> texts;
  // Long id lists are split over several commands, each with its own set text.
  compactIdPieces(ids, 1000, texts);
  m_log.logDataInt("numFetchSets", static_cast<int>(texts.size()));
  // Shared by the pieces, so its size after the loop is the number of headers that came in all.
  std::vector<ImapMsgSummary> list;
  ImapFetchTarget want(uid, ids);
  LoopEnd end;
  end.wanted = count;
  for (const std::string& t : texts) {
    LogContextExitor c(m_log, "fetchMultipleSummaries");
    if (t.empty()) continue;
    // A failed piece ends the loop, but the headers already in `list` still go into the bundle.
    if (!FetchMultipleSummaries(t, uid, kSummaryItems, list, f.sp, m_log, &want)) {
      m_log.logError("Failed to fetch multiple summaries");
      // A set of scattered ids is named by its start.
      std::string named = t.size() > 64 ? t.substr(0, 64) + "..." : t;
      end.why =
          stopReason((uid ? "the headers of UIDs " : "the headers of messages ") + named, f.sp);
      break;
    }
  }
  end.fetched = static_cast<int>(list.size());
  {
    LogContextExitor c(m_log, "processHeaders");
    addSummaryHeadersToBundle(bundle, list, true, f.sp, m_log);
  }
  end.logEarly(m_log);
  // The bundle is returned even if it is empty or the loop ended early; the outcome is told
  // through the result recorded here.
  end.result(*this, true, true);
  return bundle;
}

ClsEmailBundle* ClsImap::FetchBundle(ClsMessageSet* msgs, ProgressEvent* pev) {
  // The set is copied under its lock alone: the fetch never holds it.
  bool uid = false;
  std::vector<uint32_t> ids = msgs->ids(&uid);
  Frame f(*this, "FetchBundle", pev);
  XString compact;
  compact.setFromUtf8(compactIdString(ids).c_str());
  // An empty set sends no size request, as there would be nothing to name in the command.
  if (pev && !ids.empty() && !progressSize(compact.getUtf8(), uid, f.sp, m_log)) {
    logSuccessFailure(false);
    return nullptr;
  }
  m_log.logDataInt("AutoDownloadAttachments", m_imap.m_autoDownloadAttachments ? 1 : 0);
  std::vector<ImapMsgSummary> summaries;
  bool useSummaries = !m_imap.m_autoDownloadAttachments;
  ImapFetchTarget want(uid, ids);
  if (useSummaries && !ids.empty()) {
    if (!FetchMultipleSummaries(compact.getUtf8(), uid, kStructureItems, summaries, f.sp, m_log,
                                &want)) {
      m_log.logError("Failed to fetch message summary info (FetchBundle)");
      logSuccessFailure(false);
      return nullptr;
    }
    m_log.logDataInt("numMessageSummaries", static_cast<int>(summaries.size()));
  }
  // Once summaries came, they set the count. For ids 5, 6 and 7 with summaries for 5 and 7, two
  // messages are downloaded and 6 is not tried.
  size_t n = summaries.empty() ? ids.size() : summaries.size();
  m_log.logDataInt("numMessagesToDownload", static_cast<int>(n));
  ClsEmailBundle* bundle = ClsEmailBundle::createNewCls();
  if (!bundle) {
    m_log.logError("Failed to allocated memory for email bundle.");
    m_log.logError("Returning NULL");
    return nullptr;
  }
  LoopEnd end;
  end.wanted = static_cast<int>(n);
  // `byUid` comes with each call, because a message fetched through its summary goes by UID even
  // when the set holds sequence numbers; the failure text has to name the number really used.
  auto keep = [&](uint32_t id, bool byUid, ClsEmail* e) {
    if (e) {
      bundle->appendEmail(e);
      ++end.fetched;
      return true;
    }
    return goOnAfterFailure(id, byUid, end, f.sp);
  };
  if (useSummaries) {
    for (size_t i = 0; i < n; ++i) {
      // With a summary the fetch is by its UID; else by the set's id, with a fresh summary.
      const bool fromSummary = i < summaries.size();
      // With a summary the loop follows the order of the server's summaries, not that of the set.
      const uint32_t id = fromSummary ? summaries[i].uid : ids[i];
      const bool byUid = fromSummary || uid;
      // Used when no summaries came at all; passing it, not null, still leaves the attachments on
      // the server.
      ImapMsgSummary local;
      if (fromSummary && m_log.verbose()) summaries[i].logParts(m_log);
      ClsEmail* e =
          fetchSingleEmailObject(id, byUid, fromSummary ? &summaries[i] : &local, f.sp, m_log);
      if (!keep(id, byUid, e)) break;
    }
  } else {
    fetchWholeMessages(
        ids, uid, true,
        [&](uint32_t id, bool ok, ImapFlags& flags, std::string& date, std::string_view mime) {
          LogContextExitor c(m_log, "fetchSingleEmailObject");
          DataBuffer db;
          db.append(mime.data(), static_cast<uint32_t>(mime.size()));
          return keep(id, uid,
                      ok ? emailFromFetched(id, uid, nullptr, flags, date, db, m_log) : nullptr);
        },
        f.sp, m_log);
  }
  end.logEarly(m_log);
  if (ProgressMonitor* pm = f.sp.progressMonitor) pm->consumeRemaining(m_log);
  m_log.logDataInt("BundleCount", bundle->get_MessageCount());
  // An empty bundle is returned too, unlike in fetchSequenceBundle, with the early end noted in
  // the result.
  end.result(*this, true, true);
  return bundle;
}

ClsStringArray* ClsImap::FetchBundleAsMime(ClsMessageSet* msgs, ProgressEvent* pev) {
  // The set is copied under its lock alone: the fetch never holds it.
  bool uid = false;
  std::vector<uint32_t> ids = msgs->ids(&uid);
  Frame f(*this, "FetchBundleAsMime", pev);
  XString compact;
  compact.setFromUtf8(compactIdString(ids).c_str());
  if (pev && !ids.empty() && !progressSize(compact.getUtf8(), uid, f.sp, m_log)) return nullptr;
  std::vector<ImapMsgSummary> summaries;
  bool useSummaries = !m_imap.m_autoDownloadAttachments;
  ImapFetchTarget want(uid, ids);
  if (useSummaries && !ids.empty() &&
      !FetchMultipleSummaries(compact.getUtf8(), uid, kStructureItems, summaries, f.sp, m_log,
                              &want)) {
    m_log.logError("Failed to fetch message summary info (FetchBundleAsMime)");
    return nullptr;
  }
  ClsStringArray* arr = ClsStringArray::createNewCls();
  if (!arr) return nullptr;
  LoopEnd end;
  end.wanted = static_cast<int>(ids.size());
  // A failed message is skipped while the connection holds, so the array can be shorter than the
  // set and a position in it need not match the position of the id.
  auto keep = [&](uint32_t id, bool ok, std::string_view mime) {
    if (ok) {
      arr->appendUtf8N(mime.data(), static_cast<uint32_t>(mime.size()));
      ++end.fetched;
      return true;
    }
    return goOnAfterFailure(id, uid, end, f.sp);
  };
  fetchMimeOfEach(ids, uid, useSummaries ? &summaries : nullptr, keep, f.sp, m_log);
  end.logEarly(m_log);
  if (ProgressMonitor* pm = f.sp.progressMonitor) pm->consumeRemaining(m_log);
  // Only an early end writes a closing line ("Failed.").
  end.result(*this, true, end.early());
  return arr;
}

// ---------------------------------------------------------------- flags and UIDs

bool ClsImap::FetchFlags(int64_t number, bool uid, XString& out, ProgressEvent* pev) {
  Frame f(*this, "FetchFlags", pev);
  out.clear();
  uint32_t id = 0;
  bool ok = false;
  // An invalid number leaves `ok` false and goes straight to the common ending.
  if (!imapMessageNumber(number, id, m_log)) {
  } else if (!uid && id == 0) {
    m_log.logError(kBadSeq);
  } else {
    ImapResultSet set;
    bool received = m_imap.fetchFlags(id, uid, false, set, f.sp, m_log);
    setLastResponseLines(set.lines);
    std::string flags;
    // A server may add flag updates for other messages to its reply, so the flags are picked by
    // the message asked for.
    if (received && imapFetchFlagsOf(set.lines, ImapFetchTarget::one(uid, id), flags)) {
      out.setFromUtf8(flags.c_str());
      ok = true;
    }
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsImap::RefetchMailFlags(ClsEmail* email, ProgressEvent* pev) {
  if (!email || !email->isValidObject()) return false;
  // The UID is read before the fetch and the flags given back after it, each
  // under the e-mail's lock alone: the fetch never holds the e-mail.
  std::string uidText;
  bool hasUid = false;
  withEmailTree(email, [&](MimeMessage2& root, LogBase&) {
    hasUid = fieldOf(root, "vnx-imap-uid", uidText);
  });
  // Carries the flags from the exchange, which runs in the block below, to the write after it.
  ImapFlags flags;
  {
    Frame f(*this, "RefetchMailFlags", pev);
    // Tested inside the Frame, so that the missing field is reported as a failure of this call.
    if (!hasUid) return false;
    LogContextExitor ctx(m_log, "fetchFlags");
    ImapResultSet set;
    uint32_t uidNum = leadingU32(uidText);
    bool received = m_imap.fetchFlags(uidNum, true, false, set, f.sp, m_log);
    setLastResponseLines(set.lines);
    if (!received) return false;
    std::string text;
    imapFetchFlagsOf(set.lines, ImapFetchTarget::one(true, uidNum), text);
    flags.setFromText(text);
  }
  // The server's flags replace the e-mail's, as they would have without
  // another thread; an e-mail that names another message by now keeps its
  // fields (the newer content wins).
  withEmailTree(email, [&](MimeMessage2& root, LogBase& log) {
    // Leaves the fields alone if the UID text is no longer the one read at the start.
    if (sameImapUid(root, uidText)) flagFields(root, flags, log);
  });
  return true;
}

// Answers from the e-mail's stored fields without asking the server: 1 for set, 0 for not set. An
// invalid e-mail and an unknown flag also give 0.
int ClsImap::GetMailFlag(ClsEmail* email, XString& flag) {
  if (!email || !email->isValidObject()) return 0;
  CritSecPairExitor lock(this, email);
  LogContextExitor ctx(this, "GetMailFlag");
  Email2* e = email->getEmail2();
  if (!e) return 0;
  std::string n = imapCleanedFlag(flag.getUtf8());
  std::string lower = n;
  // The single fields have lower-case names, so "Seen" has to become "seen" to form
  // "vnx-imap-seen". Only A to Z are changed.
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  std::string v;
  if (fieldOf(e->root(), ("vnx-imap-" + lower).c_str(), v) && !v.empty())
    return strcasecmp(v.c_str(), "YES") == 0 ? 1 : 0;
  std::string flags;
  if (!fieldOf(e->root(), "vnx-imap-flags", flags) || flags.empty()) return 0;
  // The blanks on both sides make the match cover a whole flag: "Work" is not found in "Work2
  // Home". A flag at either end of the list has its blank as well.
  std::string hay = " " + flags + " ", needle = " " + n + " ";
  return strcasestr(hay.c_str(), needle.c_str()) ? 1 : 0;
}

ClsMessageSet* ClsImap::GetAllUids(ProgressEvent* pev) {
  Frame f(*this, "GetAllUids", pev);
  // UIDs belong to a mailbox, so one has to be selected before they can be listed.
  if (!ensureSelected(m_log)) return nullptr;
  ImapResultSet set;
  // Asks for the flags of the whole mailbox rather than for one message; the id is 0 because none
  // is meant. The UIDs are then read from that reply.
  bool received = m_imap.fetchFlags(0, true, true, set, f.sp, m_log);
  setLastResponseLines(set.lines);
  if (!received) {
    m_log.logError("FetchAll failed.");
    logSuccessFailure(false);
    return nullptr;
  }
  std::vector<uint32_t> uids;
  imapFetchUids(set.lines, uids);
  m_log.logDataInt("numMessages", static_cast<int>(uids.size()));
  ClsMessageSet* ms = ClsMessageSet::createNewCls();
  // The set is marked as holding UIDs, so that FetchBundle and the like ask by UID.
  if (ms) ms->setIds(uids, true);
  logSuccessFailure(ms != nullptr);
  return ms;
}

bool ClsImap::SetMailFlag(ClsEmail* email, XString& flag, int value, ProgressEvent* pev) {
  if (!email || !email->isValidObject()) return false;
  // The UID is read before the STORE and the flag fields given back after
  // it, each under the e-mail's lock alone: the exchange never holds the
  // e-mail.
  std::string uidText, isUid;
  // `hasTree` becomes true only if the callback ran, which tells an e-mail without a tree from one
  // without a UID field.
  bool hasTree = false, hasUid = false, hasIsUid = false;
  withEmailTree(email, [&](MimeMessage2& root, LogBase&) {
    hasTree = true;
    hasUid = fieldOf(root, "vnx-imap-uid", uidText);
    hasIsUid = fieldOf(root, "vnx-imap-isUid", isUid);
  });
  // Two forms of the flag are needed: `clean` for the STORE and the field name, `norm` for the
  // e-mail's flag list. `systemField` stays empty for a keyword.
  std::string norm, clean, systemField;
  {
    Frame f(*this, "SetMailFlag", pev);
    if (!hasTree) return false;
    StringBuffer nb(flag.getUtf8());
    nb.trimWhitespace();
    norm.assign(nb.getString(), nb.length());
    static const char* const kSystem[] = {"Seen", "Answered", "Draft", "Flagged", "Deleted"};
    // Lets callers write a system flag without its backslash and in any case: "seen" becomes
    // "\Seen". A name that starts with a backslash or "$" is left alone, and so is one not in the
    // table.
    if (!norm.empty() && norm[0] != '\\' && norm[0] != '$') {
      for (const char* s : kSystem)
        if (strcasecmp(norm.c_str(), s) == 0) norm = std::string("\\") + s;
    }
    if (!hasUid) {
      m_log.logInfo("No vnx-imap-uid header field found.");
      m_log.logError("Failed to get UID for email");
      return false;
    }
    // An e-mail without the second field is taken to hold a UID.
    bool uid = !hasIsUid || strcasecmp(isUid.c_str(), "YES") == 0;
    clean = imapCleanedFlag(flag.getUtf8());
    uint32_t n = leadingU32(uidText);
    {
      LogContextExitor c(m_log, "setFlag");
      m_log.logData("Flag", clean.c_str());
      m_log.logDataInt("Value", value ? 1 : 0);
      m_log.logDataInt("bUid", uid ? 1 : 0);
      m_log.logDataUint32("UidOrSeqNum", n);
      // leadingU32 would read "12x" as 12 and change the wrong message, so the whole text must be
      // digits, apart from blanks and tabs at its end. If there is nothing else, the position
      // found plus one wraps to 0 and the empty string is refused.
      if (!allDigits(imapHeaderSafe(uidText).substr(0, uidText.find_last_not_of(" \t") + 1))) {
        m_log.logError("The vnx-imap-uid field is not a number.");
        return false;
      }
      if (!uid && n == 0) {
        m_log.logError(kBadSeq);
        return false;
      }
      // The e-mail's fields are changed only after the server has taken the flag, so a failed
      // STORE leaves them as they were.
      if (!storeOneFlag(n, uid, value != 0, clean, f.sp)) return false;
    }
    std::string lower = clean;
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    // Only the five system flags have a field of their own; other flags show up in the
    // vnx-imap-flags list alone.
    for (const char* s : {"seen", "answered", "draft", "flagged", "deleted"}) {
      if (lower != s) continue;
      systemField = std::string("vnx-imap-") + s;
      m_log.logData("addingMimeHeader", systemField.c_str());
    }
    logSuccessFailure(true);
  }
  // The change is made to the flags the e-mail holds now, so a flag another
  // thread set meanwhile stays; an e-mail that names another message by now
  // keeps its fields (the newer content wins).
  withEmailTree(email, [&](MimeMessage2& root, LogBase& log) {
    if (!sameImapUid(root, uidText)) return;
    if (!systemField.empty()) setField(root, systemField.c_str(), value ? "YES" : "NO", log);
    // Read afresh here and not before the exchange. If the e-mail has no list, the text stays
    // empty and the change starts from no flags.
    std::string text;
    fieldOf(root, "vnx-imap-flags", text);
    ImapFlags flags;
    flags.setFromText(text);
    if (value)
      flags.addFlag(norm);
    else
      flags.removeFlag(norm);
    std::string joined;
    flags.toText(joined);
    StringBuffer jt(joined.c_str());
    jt.trimWhitespace();
    // When the last flag is taken away, the field is removed and not left empty.
    if (jt.length())
      setField(root, "vnx-imap-flags", jt.getString(), log);
    else
      root.removeHeaderField("vnx-imap-flags", true);
  });
  return true;
}

}  // namespace varnok
