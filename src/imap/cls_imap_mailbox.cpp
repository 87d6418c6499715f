// Imap mailbox methods: listing, selecting, closing, creating, deleting,
// renaming, subscribing and STATUS; the mailbox-name encoding and the
// separator retry shared with the copy methods.
#include <strings.h>

#include <cstring>

#include "core/log_base.h"
#include "imap/cls_imap_frame.h"
#include "imap/cls_mailboxes.h"

namespace varnok {

// Runs the commands that act on whole mailboxes and turns the replies into stored state, mailbox
// lists or status text. Public methods take a Frame first, which locks the object and supplies the
// socket parameters, then encode names and pass the command to m_imap. Selecting, deleting and
// renaming go through withSeparatorRetry, which may leave a different m_separatorChar behind for
// later calls; listing learns it from the server. A successful select records the mailbox, a close
// clears it, and UIDNEXT and UIDVALIDITY are read out of m_lastResponse, so the reply must be
// stored before they are parsed.
bool ClsImap::encodeMailboxName(std::string& name, LogBase& log) {
  log.logInfo("Escaping quotes and backslashes in mailbox name...");
  std::string out;
  if (!imapEncodeMailbox(name, m_separatorChar, out)) {
    log.logError("The mailbox name is not valid UTF-8.");
    return false;
  }
  name.swap(out);
  return true;
}

namespace {
// Reads a "[NAME n]" response code's number (first occurrence).
bool codeNumber(const std::string& text, const char* name, uint32_t& out) {
  // The callers pass the opening bracket and the trailing space as part of the name, so the bare
  // word elsewhere in the reply does not match. "[UIDNEXT 4392]" searched for "[UIDNEXT " gives
  // 4392.
  size_t p = text.find(name);
  if (p == std::string::npos) return false;
  p += std::strlen(name);
  while (p < text.size() && (text[p] == ' ' || text[p] == '\t')) ++p;
  uint64_t v = 0;
  size_t start = p;
  // The bound is tested before each digit, so v cannot overflow 64 bits. For "4294967296" the loop
  // ends with v one above the limit, and the next check refuses it.
  while (p < text.size() && text[p] >= '0' && text[p] <= '9' && v <= 0xffffffffu)
    v = v * 10 + static_cast<uint64_t>(text[p++] - '0');
  // No digits or a number above 32 bits leaves out untouched.
  if (p == start || v > 0xffffffffu) return false;
  out = static_cast<uint32_t>(v);
  return true;
}
}  // namespace

// Opens the mailbox with SELECT, or with EXAMINE for read-only access, and then refreshes the UID
// values from the reply. SelectMailbox, ExamineMailbox and CheckForNewEmail all come through here,
// with the frame already held.
bool ClsImap::selectOrExamineMailbox(const std::string& mailbox, bool examine, SocketParams& sp,
                                     LogBase& log) {
  log.logData("mailbox", mailbox.c_str());
  // Remembered so that CheckForNewEmail can reopen the mailbox in the same mode.
  m_lastSelectExamine = examine;
  auto attempt = [&](const std::string& name, const std::string&, bool& answered) {
    LogContextExitor ctx(log, "selectMailboxInner");
    log.logData("mailboxPath", name.c_str());
    log.logData("separatorChar", m_separatorChar.c_str());
    // Each attempt encodes a fresh copy, because the separator may have changed and encoding an
    // encoded name would escape it twice.
    std::string enc = name;
    // Stays false when the encoding fails, which stops the retry: another separator would not make
    // invalid UTF-8 valid.
    answered = false;
    if (!encodeMailboxName(enc, log)) return false;
    log.logData("utf7EncodedMailboxPath", enc.c_str());
    ImapResultSet set;
    bool ok = m_imap.selectOrExamine(enc, examine, answered, set, sp, log);
    // Without an answer the stored response is emptied, so the code numbers below cannot come from
    // an earlier command's reply.
    if (answered)
      setLastResponseLines(set.lines);
    else
      setLastResponse(std::string());
    return ok;
  };
  bool ok = withSeparatorRetry(mailbox, std::string(), attempt, log);
  if (ok) {
    m_mailboxSelected = true;
    // Keeps the caller's spelling, not the form that worked. If "a/b" succeeded only as "a.b", a
    // later reselect starts from "a/b" and goes through the retry again.
    m_selectedMailbox = mailbox;
  } else {
    log.logError("Failed to select/examine mailbox");
    log.logData("mailbox", mailbox.c_str());
    log.logData("imapSelectResponse", m_lastResponse.c_str());
    explainInvalidState(log);
  }
  // Zero means the server gave no usable value. Both are reset before parsing, on failure too, so
  // values of the previous mailbox do not survive.
  m_uidNext = 0;
  m_uidValidity = 0;
  uint32_t v = 0;
  if (codeNumber(m_lastResponse, "[UIDNEXT ", v)) {
    m_uidNext = v;
    if (v) log.logDataUint32("UidNext", v);
  }
  v = 0;
  if (codeNumber(m_lastResponse, "[UIDVALIDITY ", v)) {
    m_uidValidity = v;
    if (v) log.logDataUint32("UidValidity", v);
  }
  return ok;
}

bool ClsImap::SelectMailbox(XString& mailbox, ProgressEvent* pev) {
  Frame f(*this, "SelectMailbox", pev);
  if (!ensureAuthenticated(m_log)) return false;
  bool ok = selectOrExamineMailbox(mailbox.getUtf8(), false, f.sp, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsImap::ExamineMailbox(XString& mailbox, ProgressEvent* pev) {
  Frame f(*this, "ExamineMailbox", pev);
  if (!ensureAuthenticated(m_log)) return false;
  bool ok = selectOrExamineMailbox(mailbox.getUtf8(), true, f.sp, m_log);
  logSuccessFailure(ok);
  return ok;
}

// Sends CLOSE, which by the IMAP standard also removes the messages flagged as deleted when the
// mailbox was opened read-write.
bool ClsImap::closeMailbox(SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "closeMailbox");
  ImapResultSet set;
  bool ok = m_imap.sendSimpleCommand("CLOSE", set, sp, log);
  // Stored before the status is tested, since the failure branch logs m_lastResponse.
  setLastResponseLines(set.lines);
  if (ok && !set.isOK(true, log)) {
    log.logData("imapCloseResponse", m_lastResponse.c_str());
    explainInvalidState(log);
    ok = false;
  }
  // The selection is forgotten even when CLOSE fails. A caller that needs the mailbox name or
  // UIDNEXT afterwards must copy them first, as CheckForNewEmail does.
  m_mailboxSelected = false;
  m_selectedMailbox.clear();
  m_uidNext = 0;
  m_uidValidity = 0;
  return ok;
}

bool ClsImap::CloseMailbox(XString& mailbox, ProgressEvent* pev) {
  Frame f(*this, "CloseMailbox", pev);
  // The name is only logged: CLOSE takes no argument and acts on the mailbox that is selected.
  m_log.logDataX("mailbox", mailbox);
  if (!ensureSelected(m_log)) return false;
  bool ok = closeMailbox(f.sp, m_log);
  logSuccessFailure(ok);
  return ok;
}

// Sends LIST, or LSUB when lsub is set, and appends one box to out for each line that parses. The
// caller owns out and must discard it on failure.
bool ClsImap::listMailboxes(bool lsub, const std::string& reference, const std::string& pattern,
                            ClsMailboxes* out, SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "listMailboxes");
  log.logDataInt("bSubscribedOnly", lsub ? 1 : 0);
  log.logData("reference", reference.c_str());
  log.logData("mailbox", pattern.c_str());
  std::string pat = pattern, ref = reference;
  if (!encodeMailboxName(pat, log) || !encodeMailboxName(ref, log)) return false;
  log.logData("utf7EncodedMailboxPath", pat.c_str());
  ImapResultSet set;
  bool ok = m_imap.listMailboxes(lsub, ref, pat, set, sp, log);
  if (ok) {
    ok = set.isOK(false, log);
    if (ok) {
      LogContextExitor pctx(log, "processListResults");
      for (const std::string& e : set.lines) {
        ImapListItem item;
        // Lines that are not list entries are passed over without failing the call.
        if (!imapParseListEntry(e, item)) continue;
        if (log.verbose()) log.logData("listLine", e.c_str());
        ImapMailbox box;
        // Flags that differ only in case count as one and the first spelling is kept: "\Marked"
        // followed by "\marked" gives a single flag.
        for (const std::string& fl : item.flags) {
          bool dup = false;
          for (const std::string& have : box.flags)
            if (strcasecmp(have.c_str(), fl.c_str()) == 0) dup = true;
          if (!dup) box.flags.push_back(fl);
        }
        // Listing teaches the object the server's separator, which later name encodings use. A NIL
        // delimiter leaves the old one in place, and with several entries the last one wins.
        if (!item.delimiterNil && item.delimiter.size() == 1) m_separatorChar = item.delimiter;
        std::string name = item.name;
        // "Archive/" becomes "Archive"; the size test keeps a name that is just "/" from becoming
        // empty.
        if (name.size() > 1 && name.back() == '/') name.pop_back();
        std::string decoded;
        // In modified UTF-7 an ampersand opens each encoded run, so a name without one needs no
        // decoding. "Entw&APw-rfe" becomes "Entwürfe".
        if (name.find('&') != std::string::npos) {
          if (imapDecodeMailbox(name, decoded)) {
            name.swap(decoded);
          } else {
            log.logInfo("A listed name is not valid modified UTF-7: kept as received.");
            log.logData("mailboxName", name.c_str());
          }
        }
        box.name = std::move(name);
        out->appendMailbox(std::move(box));
      }
    }
  }
  // Reached on success and failure alike; only the encoding failure above returns with the earlier
  // response still in place.
  setLastResponseLines(set.lines);
  log.logInfo(ok ? "Success." : "Failed.");
  return ok;
}

ClsMailboxes* ClsImap::ListMailboxes(XString& reference, XString& pattern, ProgressEvent* pev) {
  Frame f(*this, "ListMailboxes", pev);
  ClsMailboxes* boxes = ClsMailboxes::createNewCls();
  if (!boxes) return nullptr;
  if (!listMailboxes(false, reference.getUtf8(), pattern.getUtf8(), boxes, f.sp, m_log)) {
    // Releases the new object on failure, so a partly filled list is not handed out. On success
    // the reference passes to the caller.
    boxes->decRefCount();
    logSuccessFailure(false);
    return nullptr;
  }
  logSuccessFailure(true);
  return boxes;
}

ClsMailboxes* ClsImap::ListSubscribed(XString& reference, XString& pattern, ProgressEvent* pev) {
  Frame f(*this, "ListSubscribed", pev);
  ClsMailboxes* boxes = ClsMailboxes::createNewCls();
  if (!boxes) return nullptr;
  if (!listMailboxes(true, reference.getUtf8(), pattern.getUtf8(), boxes, f.sp, m_log)) {
    boxes->decRefCount();
    logSuccessFailure(false);
    return nullptr;
  }
  logSuccessFailure(true);
  return boxes;
}

// Shared body of CreateMailbox, Subscribe and Unsubscribe. It makes one attempt with the current
// separator and no retry; failText and responseKey only shape the log, and explain adds the
// invalid-state hint after a refusal.
bool ClsImap::oneMailboxCommand(const char* method, const char* word, XString& mailbox,
                                const char* failText, const char* responseKey, bool explain,
                                ProgressEvent* pev) {
  Frame f(*this, method, pev);
  if (!ensureAuthenticated(m_log)) return false;
  m_log.logDataX("mailbox", mailbox);
  m_log.logData("separatorChar", m_separatorChar.c_str());
  std::string enc = mailbox.getUtf8();
  if (!encodeMailboxName(enc, m_log)) {
    logSuccessFailure(false);
    return false;
  }
  m_log.logData("utf7EncodedMailboxName", enc.c_str());
  ImapResultSet set;
  bool ok = m_imap.mailboxCommand(word, enc, set, f.sp, m_log);
  // When the command does not get through, m_lastResponse keeps the reply of an earlier command.
  if (ok) {
    setLastResponseLines(set.lines);
    ok = set.isOK(true, m_log);
    if (!ok) {
      m_log.logError(failText);
      m_log.logData("mailbox", enc.c_str());
      // The line end is trimmed on a copy for the log; m_lastResponse keeps the reply as stored.
      StringBuffer r(m_lastResponse.c_str());
      r.trimRight();
      m_log.logDataSb(responseKey, r);
      if (explain) explainInvalidState(m_log);
    }
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsImap::CreateMailbox(XString& mailbox, ProgressEvent* pev) {
  return oneMailboxCommand("CreateMailbox", "CREATE", mailbox, "Failed to create mailbox",
                           "imapCreateMailboxResponse", true, pev);
}

bool ClsImap::Subscribe(XString& mailbox, ProgressEvent* pev) {
  return oneMailboxCommand("Subscribe", "SUBSCRIBE", mailbox, "Failed to subscribe to mailbox",
                           "imapSubscribeResponse", true, pev);
}

// Passes false for explain, unlike create and subscribe, so a refusal is logged without the
// invalid-state hint.
bool ClsImap::Unsubscribe(XString& mailbox, ProgressEvent* pev) {
  return oneMailboxCommand("Unsubscribe", "UNSUBSCRIBE", mailbox,
                           "Failed to unsubscribe to mailbox", "imapUnsubscribeResponse", false,
                           pev);
}

bool ClsImap::DeleteMailbox(XString& mailbox, ProgressEvent* pev) {
  Frame f(*this, "DeleteMailbox", pev);
  if (!ensureAuthenticated(m_log)) return false;
  auto attempt = [&](const std::string& name, const std::string&, bool& answered) {
    answered = false;
    SocketParams& sp = f.sp;
    m_log.logData("mailbox", name.c_str());
    m_log.logData("separatorChar", m_separatorChar.c_str());
    std::string enc = name;
    if (!encodeMailboxName(enc, m_log)) return false;
    m_log.logData("encodedMailbox", enc.c_str());
    ImapResultSet set;
    if (!m_imap.mailboxCommand("DELETE", enc, set, sp, m_log)) return false;
    // Set only once the command got through: a refusal lets the retry go on, a failed exchange
    // ends it. With "." as separator, a refused "Work/Old" is sent again with "/" as separator,
    // and then as "Work.Old" with "." restored.
    answered = true;
    return judge(set, false, "imapDeleteResponse", m_log);
  };
  bool ok = withSeparatorRetry(mailbox.getUtf8(), std::string(), attempt, m_log);
  if (!ok) m_log.logError("Failed to delete mailbox...");
  logSuccessFailure(ok);
  return ok;
}

bool ClsImap::RenameMailbox(XString& from, XString& to, ProgressEvent* pev) {
  // The false argument selects the plain log context on m_log in place of the method header.
  Frame f(*this, "RenameMailbox", pev, false);
  if (!ensureAuthenticated(m_log)) return false;
  // Both names travel through the retry together, so a replaced separator applies to source and
  // target alike.
  auto attempt = [&](const std::string& a, const std::string& b, bool& answered) {
    answered = false;
    m_log.logData("fromMailbox", a.c_str());
    m_log.logData("toMailbox", b.c_str());
    m_log.logData("separatorChar", m_separatorChar.c_str());
    std::string ea = a, eb = b;
    if (!encodeMailboxName(ea, m_log) || !encodeMailboxName(eb, m_log)) return false;
    m_log.logData("utf7EncodedFromMbx", ea.c_str());
    m_log.logData("utf7EncodedToMbx", eb.c_str());
    ImapResultSet set;
    if (!m_imap.renameMailbox(ea, eb, set, f.sp, m_log)) return false;
    answered = true;
    return judge(set, false, "imapRenameResponse", m_log);
  };
  bool ok = withSeparatorRetry(from.getUtf8(), to.getUtf8(), attempt, m_log);
  if (!ok) m_log.logError("Failed to rename mailbox...");
  logSuccessFailure(ok);
  return ok;
}

// Builds one XML element whose attributes follow the order of the names table, not the server's. A
// reply with UNSEEN 1 and MESSAGES 3 gives messages="3" unseen="1", and values the server left out
// are omitted.
bool ClsImap::GetMailboxStatus(XString& mailbox, XString& out, ProgressEvent* pev) {
  Frame f(*this, "GetMailboxStatus", pev);
  out.clear();
  if (!ensureAuthenticated(m_log)) return false;
  m_log.logDataX("mailboxPath", mailbox);
  m_log.logData("separatorChar", m_separatorChar.c_str());
  std::string enc = mailbox.getUtf8();
  if (!encodeMailboxName(enc, m_log)) {
    logSuccessFailure(false);
    return false;
  }
  m_log.logData("utf7EncodedMailboxPath", enc.c_str());
  ImapResultSet set;
  bool responded = false;
  m_imap.getMailboxStatus(enc, responded, set, f.sp, m_log);
  // With no reply the stored response is emptied, so it does not show an earlier command's answer.
  if (!responded) {
    setLastResponse(std::string());
    logSuccessFailure(false);
    return false;
  }
  setLastResponseLines(set.lines);
  if (!set.isOK(true, m_log)) {
    logSuccessFailure(false);
    return false;
  }
  std::string xml = "<status";
  bool ok = true;
  for (const std::string& e : set.lines) {
    if (e.compare(0, 8, "* STATUS") != 0) continue;
    ImapStatusItem item;
    std::string reason;
    if (!imapParseStatusEntry(e, item, reason)) {
      m_log.logError("unexpected response.");
      m_log.logError(reason.c_str());
      m_log.logData("responseLine", e.c_str());
      // One STATUS line that fails to parse fails the call even if a later one parses, and out
      // stays empty.
      ok = false;
      continue;
    }
    static const char* names[] = {"MESSAGES", "RECENT", "UIDNEXT", "UIDVALIDITY", "UNSEEN"};
    for (const char* n : names) {
      for (const auto& kv : item.items) {
        if (kv.first != n) continue;
        std::string lower = n;
        // Adding 32 lowers a letter only because the table holds nothing but ASCII capitals: 'M'
        // is 77 and 'm' is 109. A digit or hyphen in a new name would be garbled.
        for (char& c : lower) c = static_cast<char>(c + 32);
        xml += " " + lower + "=\"" + std::to_string(kv.second) + "\"";
        break;
      }
    }
    // One mailbox was asked about, so the first line that parses is enough.
    break;
  }
  xml += " />";
  if (ok) out.setFromUtf8(xml.c_str());
  logSuccessFailure(ok);
  return ok;
}

}  // namespace varnok
