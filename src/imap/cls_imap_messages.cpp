// Imap methods that change messages of the selected mailbox: flags, copy,
// move and expunge.
#include "core/log_base.h"
#include "imap/cls_imap_frame.h"
#include "imap/cls_message_set.h"

namespace varnok {

namespace {
// Changes messages of the selected mailbox: it sets flags, copies, moves and expunges. Methods
// taking one number narrow it with imapMessageNumber; those taking a message set first turn it
// into compact text. The text goes to m_imap together with a flag telling whether the numbers are
// UIDs, and most replies are then evaluated by judge. Only the single-message Copy uses the
// separator retry; the other copies and the move make one attempt. Expunge leaves the mailbox
// selected, while ExpungeAndClose clears the selection.
const char kBadSeq[] = "Invalid sequence number. IMAP sequence numbers begin at 1 (not 0).";
}  // namespace

std::string imapCleanedFlag(const char* flag) {
  StringBuffer sb(flag);
  sb.trimWhitespace();
  sb.removeChar('\\');
  sb.removeChar('/');
  sb.removeChar('"');
  // The second trim is needed because removing characters can expose spaces. For a quoted flag
  // with a space after the opening quote, the first trim stops at the quote, and only this one
  // gives "Seen".
  sb.trimWhitespace();
  return std::string(sb.getString(), sb.length());
}

bool imapMessageNumber(int64_t n, uint32_t& out, LogBase& log) {
  // Tested before narrowing, since the cast would turn 4294967297 into 1 and address the wrong
  // message. Zero passes here, so callers using sequence numbers must refuse it themselves.
  if (n < 0 || n > 0xffffffffLL) {
    log.logError("The message number is not an unsigned 32-bit number.");
    return false;
  }
  out = static_cast<uint32_t>(n);
  return true;
}

bool ClsImap::SetFlag(int64_t number, bool uid, XString& flag, int value, ProgressEvent* pev) {
  Frame f(*this, "SetFlag", pev);
  std::string name = imapCleanedFlag(flag.getUtf8());
  m_log.logData("Flag", name.c_str());
  m_log.logDataInt("Value", value ? 1 : 0);
  m_log.logDataInt("bUid", uid ? 1 : 0);
  m_log.logDataInt64("UidOrSeqNum", number);
  uint32_t n = 0;
  if (!imapMessageNumber(number, n, m_log)) {
    logSuccessFailure(false);
    return false;
  }
  // Sequence numbers start at 1, so zero is refused only when the number is not a UID. Arguments
  // are checked before the selection state, so a bad number is reported even with no mailbox
  // selected.
  if (!uid && n == 0) {
    m_log.logError(kBadSeq);
    return false;
  }
  if (!ensureSelected(m_log)) return false;
  ImapResultSet set;
  // judge runs only after the command got through; otherwise there is no complete reply to
  // evaluate.
  bool ok = m_imap.storeFlag(std::to_string(n), uid, value != 0, name, set, f.sp, m_log) &&
            judge(set, true, "imapResponse", m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsImap::StoreFlags(int64_t number, bool uid, XString& flags, int value, ProgressEvent* pev) {
  Frame f(*this, "StoreFlags", pev, false);
  m_log.logDataX("FlagNames", flags);
  m_log.logDataInt("Value", value ? 1 : 0);
  uint32_t n = 0;
  if (!imapMessageNumber(number, n, m_log)) {
    logSuccessFailure(false);
    return false;
  }
  if (!uid && n == 0) {
    m_log.logError(kBadSeq);
    return false;
  }
  if (!ensureSelected(m_log)) return false;
  ImapResultSet set;
  // The flag text is passed on as given, without imapCleanedFlag, so backslashes and several names
  // in one string reach storeFlagsRaw unchanged.
  bool ok = m_imap.storeFlagsRaw(n, uid, value != 0, flags.getUtf8(), set, f.sp, m_log) &&
            judge(set, true, "imapResponse", m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsImap::SetFlags(ClsMessageSet* msgs, XString& flag, int value, ProgressEvent* pev) {
  // The set is read under its own lock before this object's frame.
  XString compact;
  bool hasUids = false;
  // Taking the set's lock while holding this object's could deadlock with a thread that takes them
  // in the opposite order. A null set simply leaves compact empty.
  if (msgs) {
    msgs->ToCompactString(compact);
    hasUids = msgs->get_HasUids();
  }
  Frame f(*this, "SetFlags", pev);
  // An empty or null set counts as success and nothing is sent.
  if (compact.isEmpty()) {
    m_log.logInfo("The message set is empty.");
    logSuccessFailure(true);
    return true;
  }
  ImapResultSet set;
  bool ok =
      m_imap.storeFlag(compact.getUtf8(), hasUids, value != 0, flag.getUtf8(), set, f.sp, m_log) &&
      judge(set, true, "imapResponse", m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsImap::Copy(int64_t number, bool uid, XString& mailbox, ProgressEvent* pev) {
  Frame f(*this, "Copy", pev);
  if (!ensureSelected(m_log)) return false;
  uint32_t n = 0;
  if (!imapMessageNumber(number, n, m_log)) {
    logSuccessFailure(false);
    return false;
  }
  auto attempt = [&](const std::string& name, const std::string&, bool& answered) {
    answered = false;
    // Tested inside the attempt while answered is still false, so a zero sequence number ends the
    // retry at once instead of being tried with other separators.
    if (!uid && n == 0) {
      m_log.logError(kBadSeq);
      return false;
    }
    m_log.logData("mailbox", name.c_str());
    std::string enc = name;
    if (!encodeMailboxName(enc, m_log)) return false;
    m_log.logData("utf7EncodedMailboxName", enc.c_str());
    ImapResultSet set;
    if (!m_imap.copyOrMove("COPY", std::to_string(n), uid, enc, set, f.sp, m_log)) return false;
    // From here on a failure is the server's refusal, which allows the next separator or path form
    // to be tried.
    answered = true;
    return judge(set, false, "imapCopyResponse", m_log);
  };
  bool ok = withSeparatorRetry(mailbox.getUtf8(), std::string(), attempt, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsImap::CopyMultiple(ClsMessageSet* msgs, XString& mailbox, ProgressEvent* pev) {
  // The set is read under its own lock before this object's frame.
  XString compact;
  bool hasUids = false;
  if (msgs) {
    msgs->ToCompactString(compact);
    hasUids = msgs->get_HasUids();
  }
  Frame f(*this, "CopyMultiple", pev);
  // Nothing to copy is a success, decided before the selection is checked, so this holds even with
  // no mailbox selected.
  if (compact.isEmpty()) {
    m_log.logInfo("Message set is empty.");
    return true;
  }
  m_log.logDataX("mailbox", mailbox);
  if (!ensureSelected(m_log)) return false;
  std::string enc = mailbox.getUtf8();
  // One attempt with the current m_separatorChar: a refusal is final here, unlike in Copy.
  bool ok = encodeMailboxName(enc, m_log);
  if (ok) {
    m_log.logData("utf7EncodedMailboxName", enc.c_str());
    ImapResultSet set;
    ok = m_imap.copyOrMove("COPY", compact.getUtf8(), hasUids, enc, set, f.sp, m_log) &&
         judge(set, false, "imapCopyMultipleResponse", m_log);
  }
  logSuccessFailure(ok);
  return ok;
}

// Copies count messages from first onward, addressed by sequence number, which is why uid is
// passed as false.
bool ClsImap::CopySequence(int first, int count, XString& mailbox, ProgressEvent* pev) {
  Frame f(*this, "CopySequence", pev);
  if (count < 1) {
    m_log.logInfo("Count is <= 0.");
    return true;
  }
  m_log.logDataX("mailbox", mailbox);
  std::string enc = mailbox.getUtf8();
  if (!encodeMailboxName(enc, m_log)) {
    logSuccessFailure(false);
    return false;
  }
  m_log.logData("utf7EncodedMailboxName", enc.c_str());
  if (!ensureSelected(m_log)) return false;
  uint32_t a = static_cast<uint32_t>(first);
  // Added in 64 bits so the sum cannot wrap before it is compared with the limit. First 5 and
  // count 3 give last 7 and the range "5:7"; a count of 1 sends the number alone.
  uint64_t last = static_cast<uint64_t>(a) + static_cast<uint32_t>(count) - 1;
  if (last > 0xffffffffu) {
    m_log.logError("The sequence range passes 4294967295.");
    logSuccessFailure(false);
    return false;
  }
  std::string range =
      count == 1 ? std::to_string(a) : std::to_string(a) + ":" + std::to_string(last);
  ImapResultSet set;
  bool ok = m_imap.copyOrMove("COPY", range, false, enc, set, f.sp, m_log) &&
            judge(set, false, "imapCopySequenceResponse", m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsImap::MoveMessages(ClsMessageSet* msgs, XString& mailbox, ProgressEvent* pev) {
  // The set is read under its own lock before this object's frame.
  XString compact;
  bool hasUids = false;
  if (msgs) {
    msgs->ToCompactString(compact);
    hasUids = msgs->get_HasUids();
  }
  Frame f(*this, "MoveMessages", pev);
  if (compact.isEmpty()) {
    m_log.logInfo("The message set is empty.");
    return true;
  }
  std::string enc = mailbox.getUtf8();
  bool ok = encodeMailboxName(enc, m_log);
  if (ok) {
    ImapResultSet set;
    // MOVE is an extension of IMAP, so a server may refuse it; this method does not fall back to
    // COPY.
    ok = m_imap.copyOrMove("MOVE", compact.getUtf8(), hasUids, enc, set, f.sp, m_log) &&
         judge(set, true, "imapResponse", m_log);
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsImap::Expunge(ProgressEvent* pev) {
  Frame f(*this, "Expunge", pev);
  if (!ensureSelected(m_log)) return false;
  if (m_imap.m_readOnly) {
    // A server may answer OK and expunge nothing; the caller learns it here.
    m_log.logError("The mailbox was opened read-only by ExamineMailbox: nothing can be expunged.");
    logSuccessFailure(false);
    return false;
  }
  ImapResultSet set;
  bool ok = m_imap.sendSimpleCommand("EXPUNGE", set, f.sp, m_log);
  if (ok) {
    // The reply is stored before the test, because the failure branch searches and logs
    // m_lastResponse.
    setLastResponseLines(set.lines);
    ok = set.isOK(true, m_log);
    if (!ok) {
      m_log.logData("imapExpungeResponse", m_lastResponse.c_str());
      // Matched without regard to case, since the wording and spelling of the refusal are the
      // server's own. The specific hint comes before the general explanation.
      if (StringBuffer(m_lastResponse.c_str()).containsNoCase("invalid state"))
        m_log.logError(
            "The 'invalid state' error can happen if no mailbox is selected, or if the mailbox "
            "was selected for read-only by calling ExamineMailbox.");
      explainInvalidState(m_log);
    }
  }
  logSuccessFailure(ok);
  return ok;
}

// Uses CLOSE rather than EXPUNGE: the server removes the messages flagged as deleted and does not
// report their numbers.
bool ClsImap::ExpungeAndClose(ProgressEvent* pev) {
  Frame f(*this, "ExpungeAndClose", pev);
  if (!ensureSelected(m_log)) return false;
  ImapResultSet set;
  bool ok = m_imap.sendSimpleCommand("CLOSE", set, f.sp, m_log) &&
            judge(set, false, "imapExpungeAndCloseResponse", m_log);
  // As in closeMailbox, the selection is dropped whether or not the command succeeded, so the next
  // use needs a new select.
  m_mailboxSelected = false;
  m_selectedMailbox.clear();
  m_uidNext = 0;
  m_uidValidity = 0;
  logSuccessFailure(ok);
  return ok;
}

}  // namespace varnok
