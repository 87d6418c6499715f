// The fetch and append commands of _vnImap. Every reply is read through the
// bounded entry reader, so a literal is its announced count of bytes (read
// as they arrive) and an untagged FETCH response is read item by item: text
// inside a literal never starts a response or supplies an item.
#include <strings.h>

#include <cstring>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/progress_monitor.h"
#include "imap/imap_engine.h"
#include "imap/imap_fetch.h"
#include "mime/mime_header.h"
#include "net/socket_params.h"

namespace varnok {

namespace {

// Replaces what the buffer held with the bytes of `s`, counted by length, so a zero byte inside a
// literal does not cut the message short.
void setBytes(DataBuffer& out, std::string_view s) {
  out.clear();
  out.append(s.data(), static_cast<uint32_t>(s.size()));
}

// Whether two responses of one reply describe the same message: the same
// sequence number, and no UID that differs.
bool sameMessage(const ImapFetchResponse& a, const ImapFetchResponse& b) {
  // A missing or unreadable UID on either side counts as agreement, since FLAGS sent apart often
  // carry no UID. Number 7 with UID 90 matches number 7 without a UID, but not number 7 with UID
  // 91.
  if (a.number != b.number) return false;
  uint32_t ua = 0, ub = 0;
  return !imapFetchUidOf(a, ua) || !imapFetchUidOf(b, ub) || ua == ub;
}

// The FETCH responses of a reply: the first one for the message asked for
// (by UID for a UID command, else by sequence number) that carries `item`
// (found by the predicate) is `main`; FLAGS and INTERNALDATE of the same
// message, also from responses sent after it, fill the flags and the date.
// Responses about other messages never stand in for it.
struct FetchCollect {
  // The literals of `main` are views into the reply's entries, so the entries vector must outlive
  // this struct and stay unchanged while it is in use.
  ImapFetchResponse main;
  bool found = false;
};

// Works in two passes, because flags may arrive before or after the body: the first pass picks
// `main` and keeps the other responses in order, the second takes the flags and date from those
// that describe the same message. With no match, `flags` and `internalDate` are left as the caller
// set them.
template <class Has>
void collectFetch(const std::vector<std::string>& entries, const ImapFetchTarget& want, Has has,
                  FetchCollect& c, ImapFlags& flags, std::string& internalDate, LogBase& log) {
  std::vector<ImapFetchResponse> all;
  imapForEachFetch(entries, &log, [&](const std::string&, ImapFetchResponse& r) {
    uint32_t id = 0;
    // `c.found` is tested first, so a second response that also carries the item cannot replace
    // the first; it is only kept as a source of flags and date.
    if (!c.found && want.match(r, id) && has(r)) {
      c.main = std::move(r);
      c.found = true;
      // `main` gets a reduced copy at its own place in `all`, so its flags and date take their
      // turn in arrival order. Strings of 4096 bytes or more are left out, which spares copying a
      // quoted body; FLAGS is a list and a date is short, so both pass.
      all.emplace_back();
      all.back().number = c.main.number;
      for (const ImapFetchItem& i : c.main.items)
        if (i.kind != ImapFetchItem::kString || i.value().size() < 4096)
          all.back().items.push_back(i);
      return true;
    }
    // Responses about other messages are kept too, because `main` may not be known yet; the second
    // pass sorts them out.
    all.push_back(std::move(r));
    return true;
  });
  if (!c.found) return;
  // Later responses overwrite earlier ones. If the body response says \Recent and a later one for
  // the same number says \Seen, the flags are set from the later text.
  for (const ImapFetchResponse& r : all) {
    if (!sameMessage(r, c.main)) continue;
    // Only a parenthesised list has its words filled in, so FLAGS of another kind is passed over
    // and the flags gathered so far stay.
    if (const ImapFetchItem* f = r.find("FLAGS"); f && f->kind == ImapFetchItem::kList) {
      flags.setFromText(f->words);
      if (log.verbose()) log.logData("flags", f->words.c_str());
    }
    if (const ImapFetchItem* d = r.find("INTERNALDATE"); d && d->kind == ImapFetchItem::kString)
      internalDate = d->value();
  }
}

}  // namespace

// Shared first half of the fetch commands: it makes a new tag, records the command for the session
// and sends it. The caller needs `tag` to recognise the end of the reply. False means no
// connection, a failed send or an abort by the application, and each caller then returns without
// reading a reply.
bool _vnImap::sendFetchLine(const std::string& line, std::string& tag, const char* abortText,
                            SocketParams& sp, LogBase& log) {
  if (noConnection(log)) return false;
  nextTag(tag);
  // Kept without the CRLF, since this text is also used in error logs; the line end is added for
  // the request log and the send.
  m_lastCommand = tag + " " + line;
  logRequest(m_lastCommand + "\r\n");
  if (!sendText(m_lastCommand + "\r\n", sp, log)) {
    log.logError("Failed to send FETCH command");
    log.logData("ImapCommand", m_lastCommand.c_str());
    return false;
  }
  reportSent(sp, log, m_lastCommand);
  if (ProgressMonitor* pm = sp.progressMonitor; pm && pm->isAborted(log)) {
    log.logInfo(abortText);
    return false;
  }
  return true;
}

// Two results are kept apart: the return value says whether the reply was read to its end,
// `completed` whether its tagged status was OK. A reply ending in NO thus returns true with
// `completed` false.
bool _vnImap::readFetchReply(const std::string& tag, std::vector<std::string>& entries,
                             std::string& shown, bool& completed, SocketParams& sp, LogBase& log) {
  completed = false;
  if (!getCompleteResponse(tag, entries, sp, log, true)) {
    // What arrived before the failure is still shown to the caller, with literals elided as in the
    // normal case.
    for (const std::string& e : entries) imapElideLiterals(e, " ... ", shown);
    return false;
  }
  for (const std::string& e : entries) imapElideLiterals(e, " ... ", shown);
  // Relies on the tagged line being the last entry of a complete reply.
  completed = imapStatusWord(entries.back(), tag) == "OK";
  return true;
}

// ---------------------------------------------------------------- messages

bool _vnImap::fetchComplete(uint32_t id, bool uid, ImapMsgSummary* summary, ImapFlags& flags,
                            std::string& internalDate, std::string& responseText, DataBuffer& mime,
                            bool& completed, SocketParams& sp, LogBase& log) {
  // Chooses between the whole message and a copy without attachments. The choice needs the message
  // structure, so a summary is fetched first unless attachments are wanted anyway.
  LogContextExitor ctx(log, "fetchComplete");
  completed = false;
  if (log.verbose()) log.logDataInt("autoDownloadAttachments", m_autoDownloadAttachments ? 1 : 0);
  if (m_autoDownloadAttachments)
    return fetchCompleteA(id, uid, flags, internalDate, responseText, mime, completed, sp, log);
  ImapMsgSummary local;
  ImapMsgSummary& s = summary ? *summary : local;
  // A summary passed in with a UID is taken as already filled and saves a round trip; one with UID
  // 0 is filled here, so the caller has it afterwards as well.
  if (s.uid == 0) {
    if (log.verbose()) log.logInfo("Fetching message summary. (UID BODYSTRUCTURE)");
    if (!fetchMsgSummary(id, uid, "(UID BODYSTRUCTURE)", s, sp, log)) {
      log.logError("Failed to fetch message summary (UID BODYSTRUCTURE)");
      return false;
    }
  }
  size_t n = s.attachments.size();
  if (log.verbose()) {
    log.logDataInt("numAttachmentsFromMsgSummary", static_cast<int>(n));
    s.logParts(log);
  }
  // With no attachments there is nothing to leave out, so the plain full fetch is used.
  if (n == 0)
    return fetchCompleteA(id, uid, flags, internalDate, responseText, mime, completed, sp, log);
  const std::vector<ImapMsgPart>& parts = s.parts;
  // Compares type and subtype ignoring case; a null subtype matches any.
  auto is = [](const ImapMsgPart& p, const char* t, const char* st) {
    return strcasecmp(p.type.c_str(), t) == 0 && (!st || strcasecmp(p.subType.c_str(), st) == 0);
  };
  // Two shapes can be rebuilt from a single part: multipart/mixed at the top, or
  // multipart/alternative directly followed by a text part. Others, such as multipart/related at
  // the top, go to the full download below.
  if (!parts.empty() && (is(parts[0], "multipart", "mixed") ||
                         (parts.size() > 1 && is(parts[0], "multipart", "alternative") &&
                          is(parts[1], "text", nullptr))))
    return fetchCompleteWithoutAttachments(id, uid, s, flags, internalDate, responseText, mime,
                                           completed, sp, log);
  log.logError(
      "This message contains attachments but is structured in an unusual way.  The full email "
      "will be downloaded...");
  s.logParts(log);
  return fetchCompleteA(id, uid, flags, internalDate, responseText, mime, completed, sp, log);
}

bool _vnImap::fetchCompleteA(uint32_t id, bool uid, ImapFlags& flags, std::string& internalDate,
                             std::string& responseText, DataBuffer& mime, bool& completed,
                             SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "fetchCompleteA");
  // The outputs are cleared before anything is sent, so a failed fetch cannot leave an earlier
  // message's data in them.
  mime.clear();
  internalDate.clear();
  flags.clear();
  responseText.clear();
  completed = false;
  // BODY[] makes the server set \Seen, BODY.PEEK[] does not. For UID 42 in peek mode the line is
  // "UID FETCH 42 (FLAGS INTERNALDATE BODY.PEEK[])".
  bool peek = m_peekMode || m_readOnly;
  std::string line = std::string(uid ? "UID " : "") + "FETCH " + std::to_string(id) +
                     (peek ? " (FLAGS INTERNALDATE BODY.PEEK[])" : " (FLAGS INTERNALDATE BODY[])");
  if (log.verbose()) log.logData("fetchCommand", line.c_str());
  std::string tag;
  if (!sendFetchLine(line, tag, "IMAP fetch complete aborted by application", sp, log))
    return false;
  LogContextExitor ctx2(log, "getCompleteFetchResponse");
  std::vector<std::string> entries;
  if (!readFetchReply(tag, entries, responseText, completed, sp, log)) return false;
  FetchCollect c;
  auto has = [](const ImapFetchResponse& r) { return imapWholeBody(r) != nullptr; };
  collectFetch(entries, ImapFetchTarget::one(uid, id), has, c, flags, internalDate, log);
  // A server may answer OK and send no message when the UID does not exist, so OK alone is not
  // success. `completed` is reset for that case; the log line is written only when the status was
  // OK, as otherwise the status itself explains the failure.
  if (!c.found) {
    if (completed)
      log.logError("No email received.  No email exists with the given UID or sequence number.");
    completed = false;
    return false;
  }
  const ImapFetchItem* body = imapWholeBody(c.main);
  // A body that is not a string, such as NIL, leaves `mime` empty and is no error.
  if (body->kind == ImapFetchItem::kString) {
    setBytes(mime, body->value());
  } else {
    log.logInfo("Body size is 0 bytes.");
  }
  if (log.verbose()) log.logDataInt("msgSize", static_cast<int>(mime.getSize()));
  // The bytes received stay in `mime` even when the status is not OK; only the result tells the
  // caller that the command failed.
  if (!completed) log.logError("The FETCH command did not complete with OK.");
  return completed;
}

namespace {

// The message's top header, one body part's header and body, as one
// multipart message holding only that part.
bool assembleSinglePartMime(const std::string& top, const std::string& partHeader,
                            const std::string& partBody, DataBuffer& out, LogBase& log) {
  // The header is parsed only to find the boundary; the output reuses the header text unchanged,
  // so the delimiters written below must match the boundary it declares.
  MimeHeader h;
  h.loadMimeHeaderText(top.c_str(), nullptr, log);
  StringBuffer ct;
  if (!h.getFieldValue("Content-Type", ct)) {
    log.logError("Failed to get content-type header.");
    log.logData("topLevelHeader", top.c_str());
    return false;
  }
  StringBuffer boundary;
  // Without a boundary no delimiter can be written, so a missing or empty one fails the assembly.
  if (!h.getFieldAttribute("Content-Type", "boundary", boundary, log) || !boundary.length()) {
    log.logError("Failed to get boundary subfield.");
    log.logData("contentTypeHdr", ct.getString());
    return false;
  }
  boundary.trimWhitespace();
  std::string b(boundary.getString(), boundary.length());
  std::string s = top;
  // With boundary "abc" the result is the top header, "--abc", the part's header and body, then
  // "--abc--".
  s += "--" + b + "\r\n";
  // Blank lines before the part's header are dropped, because a blank line right after the
  // delimiter would end the header and turn its fields into body text.
  size_t skip = 0;
  while (partHeader.compare(skip, 2, "\r\n") == 0) skip += 2;
  s.append(partHeader, skip, std::string::npos);
  s += partBody;
  // The closing delimiter must start a line, so a CRLF is added when the text does not already end
  // in one.
  if (s.size() < 2 || s.compare(s.size() - 2, 2, "\r\n") != 0) s += "\r\n";
  s += "--" + b + "--\r\n";
  setBytes(out, s);
  return true;
}

}  // namespace

// Fetches the top header and one body part with its MIME header, and joins them into a message.
// The flags and date come from the same reply. `completed` becomes true only at the very end,
// after the assembly has worked.
bool _vnImap::fetchCompleteWithoutAttachments(uint32_t id, bool uid, ImapMsgSummary& summary,
                                              ImapFlags& flags, std::string& internalDate,
                                              std::string& responseText, DataBuffer& mime,
                                              bool& completed, SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "fetchCompleteWithoutAttachments");
  mime.clear();
  internalDate.clear();
  flags.clear();
  responseText.clear();
  completed = false;
  // Part 1 stands for the message text unless it is itself a message/rfc822; then the number comes
  // from the summary's first body part, and 1 is kept if none is found.
  std::string part = "1";
  if (const ImapMsgPart* p = summary.findPartByNumber("1");
      p && strcasecmp(p->type.c_str(), "message") == 0 &&
      strcasecmp(p->subType.c_str(), "rfc822") == 0) {
    std::string n;
    if (summary.findFirstBodyPart(n)) part = n;
  }
  bool peek = m_peekMode || m_readOnly;
  // For UID 42, part 1 and peek mode, the items are FLAGS, INTERNALDATE, BODY.PEEK[HEADER],
  // BODY.PEEK[1.MIME] and BODY.PEEK[1].
  const char* b = peek ? "BODY.PEEK[" : "BODY[";
  std::string line = std::string(uid ? "UID " : "") + "FETCH " + std::to_string(id) +
                     " (FLAGS INTERNALDATE " + b + "HEADER] " + b + part + ".MIME] " + b + part +
                     "])";
  if (log.verbose()) log.logData("fetchCommand", line.c_str());
  std::string tag;
  if (!sendFetchLine(line, tag, "IMAP fetch complete aborted by application", sp, log))
    return false;
  LogContextExitor ctx2(log, "getCompleteFetchResponse2");
  std::vector<std::string> entries;
  bool ok = false;
  if (!readFetchReply(tag, entries, responseText, ok, sp, log)) return false;
  // A server names the items BODY[...] in its reply even when BODY.PEEK[...] was asked for, so the
  // lookup names never contain PEEK.
  std::string bodyName = "BODY[" + part + "]";
  std::string mimeName = "BODY[" + part + ".MIME]";
  FetchCollect c;
  // The header alone selects the response; the part and its MIME header are then looked up in that
  // same response and must be there too.
  auto has = [&](const ImapFetchResponse& r) { return r.find("BODY[HEADER]") != nullptr; };
  collectFetch(entries, ImapFetchTarget::one(uid, id), has, c, flags, internalDate, log);
  // Stricter than the full fetch: without a tagged OK nothing is assembled and `mime` stays empty.
  if (!c.found || !ok) return false;
  // Reads one item of `main`. NIL is accepted and leaves `out` empty, so an empty part still gives
  // a message; a missing item, an atom or a list fails.
  auto value = [&](const std::string& name, std::string& out) {
    const ImapFetchItem* i = c.main.find(name);
    if (!i) return false;
    if (i->kind == ImapFetchItem::kString) out = i->value();
    return i->kind == ImapFetchItem::kString || i->kind == ImapFetchItem::kNil;
  };
  std::string top, partHeader, partBody;
  if (!value("BODY[HEADER]", top)) {
    log.logError("Failed to parse flags and top header size.");
    return false;
  }
  if (!value(bodyName, partBody)) {
    log.logError("Error parsing BODY[part] response line");
    return false;
  }
  if (!value(mimeName, partHeader)) {
    log.logError("Error parsing BODY[part.MIME] response line");
    return false;
  }
  if (log.verbose()) log.logDataInt("imapTopHeaderSize", static_cast<int>(top.size()));
  if (!assembleSinglePartMime(top, partHeader, partBody, mime, log)) return false;
  completed = true;
  return true;
}

// ---------------------------------------------------------------- sets of messages

bool _vnImap::fetchCompleteSet(const std::string& setText, const ImapFetchTarget& want,
                               bool flagsAndDates,
                               const std::function<void(uint32_t, ImapFetchedMessage&)>& arrived,
                               std::map<uint32_t, ImapFetchedMessage>& out,
                               std::string& responseText, bool& completed, SocketParams& sp,
                               LogBase& log) {
  // Fetches many messages with one command and hands each entry to the collector as it arrives,
  // instead of holding the whole reply first. True means the reply was read; `completed` tells
  // whether the server ended it with OK.
  LogContextExitor ctx(log, "fetchCompleteSet");
  completed = false;
  responseText.clear();
  bool peek = m_peekMode || m_readOnly;
  // UID is asked for in both forms, so that each response can name its message. The set "1:5" with
  // flags, by UID and in peek mode, gives "UID FETCH 1:5 (UID FLAGS INTERNALDATE BODY.PEEK[])".
  std::string line = std::string(want.uid() ? "UID " : "") + "FETCH " + setText +
                     (flagsAndDates ? " (UID FLAGS INTERNALDATE " : " (UID ") +
                     (peek ? "BODY.PEEK[])" : "BODY[])");
  if (log.verbose()) log.logData("fetchCommand", line.c_str());
  std::string tag;
  if (!sendFetchLine(line, tag, "IMAP fetch complete aborted by application", sp, log))
    return false;
  ImapSetCollector collect(want, arrived);
  std::string last;
  // The order matters: the shown text is made first, because the collector empties an entry that
  // brings a message. `last` outlives the callback, so the tagged line is still there for the
  // status check after the read.
  auto take = [&](std::string& e) {
    last.swap(e);
    imapElideLiterals(last, " ... ", responseText);
    collect.take(last, &log);
    return false;
  };
  bool read = readReply(tag, sp, log, true, take);
  // Done before the read result is tested, so messages that arrived before a broken connection
  // still reach the caller.
  out.swap(collect.messages());
  if (!read) return false;
  completed = imapStatusWord(last, tag) == "OK";
  if (log.verbose()) log.logDataInt("numMessagesReceived", static_cast<int>(out.size()));
  return true;
}

// ---------------------------------------------------------------- summaries

bool _vnImap::fetchMultipleSummaries(const std::string& setText, bool uid, const char* items,
                                     ImapResultSet& set, LogBase& log, SocketParams& sp) {
  // Only sends the command and gathers the raw lines into `set`; checking the status and parsing
  // the summaries is left to the caller.
  LogContextExitor ctx(log, "fetchMultipleSummaries");
  std::string line = std::string(uid ? "UID " : "") + "FETCH " + setText + " " + items;
  std::string tag;
  if (!sendFetchLine(line, tag, "IMAP fetch aborted by application", sp, log)) return false;
  set.setTag(tag);
  set.setCommand("FETCH");
  return getCompleteResponse(tag, set.lines, sp, log, true);
}

bool _vnImap::fetchSummaryForId(uint32_t id, bool uid, const char* items, ImapResultSet& set,
                                LogBase& log, SocketParams& sp) {
  return fetchMultipleSummaries(std::to_string(id), uid, items, set, log, sp);
}

// Runs in three steps, each with its own log line: fetch the raw lines, require an OK status, then
// parse. `summary` is not touched before the last step.
bool _vnImap::fetchMsgSummary(uint32_t id, bool uid, const char* items, ImapMsgSummary& summary,
                              SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "fetchMsgSummary");
  // Only sequence numbers are checked here; a UID is sent as given.
  if (!uid && id == 0) {
    log.logError("Invalid sequence number.  IMAP sequence numbers begin at 1 (not 0).");
    return false;
  }
  ImapResultSet set;
  if (!fetchSummaryForId(id, uid, items, set, log, sp)) {
    log.logError("Fetch summary failed.");
    return false;
  }
  if (!set.isOK(true, log)) {
    log.logError("Non-OK response.");
    log.logDataInt64("msgID", id);
    log.logDataInt("bUid", uid ? 1 : 0);
    return false;
  }
  // The id goes into one of two selectors and the other is 0, meaning unused: UID 42 passes 42 and
  // 0, sequence number 42 passes 0 and 42. `items` goes along so the parser can check that each
  // item asked for came back.
  if (!imapParseSummary(set.lines, items, uid ? id : 0, summary, log, uid ? 0 : id)) {
    log.logError("Parse summary failed.");
    return false;
  }
  return true;
}

bool _vnImap::fetchFlags(uint32_t id, bool uid, bool all, ImapResultSet& set, SocketParams& sp,
                         LogBase& log) {
  // With `all`, both `id` and `uid` are ignored and the command is by UID over the whole mailbox.
  // FLAGS alone does not set \Seen, so no peek form is needed.
  std::string line =
      all ? std::string("UID FETCH 1:* (FLAGS)")
          : std::string(uid ? "UID " : "") + "FETCH " + std::to_string(id) + " (FLAGS)";
  std::string tag;
  if (!sendFetchLine(line, tag,
                     all ? "IMAP fetch all flags aborted by application"
                         : "IMAP fetch flags aborted by application",
                     sp, log))
    return false;
  set.setTag(tag);
  set.setCommand("FETCH");
  return getCompleteResponse(tag, set.lines, sp, log, true);
}

// ---------------------------------------------------------------- attachments

bool _vnImap::fetchAttachment(uint32_t id, bool uid, const std::string& part,
                              std::string& responseText, DataBuffer& data, bool& ok,
                              SocketParams& sp, LogBase& log) {
  // Fetches one part by its number, as sent by the server with its transfer encoding still in
  // place. The return value says whether the part's bytes were obtained, `ok` whether the command
  // also ended with OK.
  LogContextExitor ctx(log, "fetchAttachment");
  responseText.clear();
  data.clear();
  ok = false;
  bool peek = m_peekMode || m_readOnly;
  std::string line = std::string(uid ? "UID " : "") + "FETCH " + std::to_string(id) +
                     (peek ? " (BODY.PEEK[" : " (BODY[") + part + "])";
  if (log.verbose()) log.logData("fetchCommand", line.c_str());
  std::string tag;
  if (!sendFetchLine(line, tag, "IMAP fetch complete aborted by application", sp, log))
    return false;
  LogContextExitor ctx2(log, "getFetchAttachmentResponse");
  std::vector<std::string> entries;
  bool completed = false;
  if (!readFetchReply(tag, entries, responseText, completed, sp, log)) return false;
  std::string name = "BODY[" + part + "]";
  FetchCollect c;
  // `collectFetch` needs somewhere to put flags and date; neither was asked for and both are
  // dropped.
  ImapFlags flags;
  std::string date;
  auto has = [&](const ImapFetchResponse& r) { return r.find(name) != nullptr; };
  collectFetch(entries, ImapFetchTarget::one(uid, id), has, c, flags, date, log);
  if (!c.found) {
    log.logData("fetchCommand", m_lastCommand.c_str());
    return false;
  }
  const ImapFetchItem* i = c.main.find(name);
  // NIL is a failure here, unlike in the full fetch, where it counts as an empty body.
  if (i->kind != ImapFetchItem::kString) {
    log.logError("Failed to find attachment size in response.");
    return false;
  }
  setBytes(data, i->value());
  // LastResponse: the lines up to the FETCH with its literal announcement.
  size_t cut = responseText.find(" ... ");
  // The marker is five characters long, so it is kept and what follows is dropped. A part sent as
  // a quoted string leaves no marker, and the text then stays whole.
  if (cut != std::string::npos) responseText.resize(cut + 5);
  ok = completed;
  if (!ok) log.logData("fetchCommand", m_lastCommand.c_str());
  return true;
}

// ---------------------------------------------------------------- APPEND

bool _vnImap::appendMime(const std::string& mailbox, const std::string& mimeIn,
                         const std::string& dateIn, bool seen, bool deleted, bool flagged,
                         bool answered, bool draft, ImapResultSet& set, SocketParams& sp,
                         LogBase& log) {
  // Runs in a fixed order: prepare the date and the message, build the command, send it, wait for
  // the server's "+", send the message, read the rest. Input that cannot be sent is refused before
  // the first byte goes out, so the session stays usable.
  LogContextExitor ctx(log, "appendMime");
  log.logData("date", dateIn.c_str());
  if (noConnection(log)) return false;
  std::string date = dateIn;
  if (!date.empty()) {
    static const char* const kZones[][2] = {
        {" (GMT)", " +0000"}, {" (BST)", " +0100"}, {" (UTC)", " +0000"}};
    // Zone names in brackets become numeric offsets, as an IMAP date-time needs: "10:00:00 (BST)"
    // turns into "10:00:00 +0100".
    for (const auto& z : kZones) {
      size_t at = date.find(z[0]);
      if (at != std::string::npos) date.replace(at, std::strlen(z[0]), z[1]);
    }
    // A bare zone name is replaced only at the very end of the text. The size test keeps `size() -
    // 3` from wrapping around on short input.
    if (date.size() >= 3 && (date.compare(date.size() - 3, 3, "GMT") == 0 ||
                             date.compare(date.size() - 3, 3, "UTC") == 0))
      date.replace(date.size() - 3, 3, "+0000");
    // A date this short is dropped and the message is appended without one. The test also makes
    // the look at `date[1]` below valid.
    if (date.size() < 10) {
      log.logData("invalidDate", date.c_str());
      date.clear();
    } else if (date[1] == '-') {
      // An IMAP date-time has a day of two characters, padded with a blank: "1-Jan-2030" becomes "
      // 1-Jan-2030".
      date.insert(0, " ");
    }
  }
  // The message is stored as the caller gave it, octet for octet, in the
  // CRLF line ends a message literal has (RFC 5322; servers refuse bare
  // newlines): a bare CR or LF goes as CRLF, as SMTP sends it.
  if (mimeIn.size() > 0xFFFFFFF0u) {
    log.logError("The MIME text is too large for one APPEND.");
    return false;
  }
  DataBuffer wire;
  wire.borrowData(mimeIn.data(), static_cast<uint32_t>(mimeIn.size()));
  if (!wire.toCrlfForm()) {
    log.logError("Out of memory for the CRLF form of the MIME text.");
    return false;
  }
  // `mime` is a view into `wire`, which must therefore live until the message is sent. From here
  // on sizes are those of the CRLF form: "a", LF, "b" is 3 bytes in `mimeIn` but 4 here, and 4 is
  // what must be announced.
  std::string_view mime(reinterpret_cast<const char*>(wire.getData()), wire.getSize());
  // A literal may hold no NUL (RFC 3501 section 4.3).
  if (mime.find('\0') != std::string_view::npos) {
    log.logError("The MIME text holds a zero byte, which an IMAP literal cannot carry.");
    return false;
  }
  ImapCommandParts cmd;
  cmd.tail() = "APPEND ";
  // The date is checked here along with the mailbox, because the result of appending it further
  // down is not looked at.
  if (!cmd.appendString(mailbox) || imapHasLineBreakOrNul(date)) {
    log.logError("The mailbox name or date contains CR, LF or a zero byte.");
    return false;
  }
  std::string fl;
  // Joins the chosen flags with single blanks; seen and flagged give "\Seen \Flagged". With none
  // chosen the flag list is left out of the command.
  auto add = [&](bool on, const char* f) {
    if (!on) return;
    if (!fl.empty()) fl.push_back(' ');
    fl.append(f);
  };
  add(seen, "\\Seen");
  add(deleted, "\\Deleted");
  add(flagged, "\\Flagged");
  add(answered, "\\Answered");
  add(draft, "\\Draft");
  if (!fl.empty()) cmd.tail() += " (" + fl + ")";
  if (!date.empty()) {
    cmd.tail().push_back(' ');
    cmd.appendString(date);
    log.logData("dateInCommand", ("[" + date + "]").c_str());
  }
  // The grammar fixes the order as mailbox, flags, date, literal. The count must equal the bytes
  // sent later, or the server would take message text for commands or wait for more.
  cmd.tail() += " {" + std::to_string(mime.size()) + "}";
  std::string tag;
  nextTag(tag);
  set.setTag(tag);
  set.setCommand("APPEND");
  m_lastCommand = tag + " " + cmd.tail();
  logRequest(m_lastCommand + "\r\n");
  if (!sendText(m_lastCommand + "\r\n", sp, log)) {
    log.logError("Failed to send APPEND command");
    log.logData("ImapCommand", m_lastCommand.c_str());
    return false;
  }
  reportSent(sp, log, m_lastCommand);
  // Only the server's "+" lets the message go; untagged lines before it are
  // kept, a tagged line ends the command.
  logResponseHeader();
  std::vector<std::string> early;
  for (;;) {
    std::string line;
    if (!readEntry(line, sp, log)) {
      log.logError("Failed to get first APPEND response.");
      return false;
    }
    logResponseLine(line);
    reportReceived(sp, log, line);
    // The first line is recorded at once, so something is there if the read then fails; a tagged
    // or "+" line replaces it.
    if (early.empty()) m_lastIntermediateResponse = line;
    if (imapIsTagged(line, tag)) {
      m_lastIntermediateResponse = line;
      std::string w = imapStatusWord(line, tag);
      if (w == "OK") return true;
      // A tagged line other than OK means the server refused the command before the message was
      // sent, for example for an unknown mailbox, so the message is held back.
      log.logData("errorResponse", line.c_str());
      if (w == "BAD" && strcasestr(line.c_str(), "Command received in Invalid state"))
        log.logError(
            "Check to make sure the session is in the authenticated state.  It may be that the "
            "login never happened or failed.");
      return false;
    }
    if (!line.empty() && line[0] == '+') {
      m_lastIntermediateResponse = line;
      break;
    }
    early.push_back(std::move(line));
  }
  // Recorded only once the server has agreed to take it, and in the CRLF form that is sent, not as
  // the caller passed it.
  m_lastAppendedMime.assign(mime.data(), mime.size());
  log.logDataInt("mimeLength", static_cast<int>(mime.size()));
  // The closing CRLF ends the command line and is not part of the literal, so it is not in the
  // announced count.
  if (!sendBytesRaw(mime.data(), mime.size(), sp, log) || !sendText("\r\n", sp, log)) {
    log.logError("Failed to send MIME message");
    return false;
  }
  // Untagged lines that came before the "+" go into the result set ahead of the final read.
  set.lines = std::move(early);
  if (!getCompleteResponse(tag, set.lines, sp, log)) {
    log.logError("Failed to get complete response after appending MIME.");
    return false;
  }
  // True means the exchange ran to its end; the final status stands in `set`, where the caller has
  // to check it.
  return true;
}

}  // namespace varnok
