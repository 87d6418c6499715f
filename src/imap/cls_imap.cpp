// Imap: construction, the settings and their setter rules, the reply
// record and the state checks shared by the methods.
#include "imap/cls_imap.h"

#include <strings.h>

#include <new>

#include "core/cls_task.h"
#include "core/crit_sec.h"
#include "core/log_base.h"
#include "imap/cls_imap_frame.h"

namespace varnok {

ClsImap::ClsImap() {
  put_HttpProxyForHttp(false);
  m_classId = kClassId;
}

ClsImap::~ClsImap() {
  if (isValidObject()) {
    CritSecExitor lock(this);
    m_imap.closeQuietly();
  }
}

ClsImap* ClsImap::createNewCls() {
  return new (std::nothrow) ClsImap();
}

void ClsImap::resetContent() {
  if (!isValidObject()) return;
  CritSecExitor lock(this);
  m_mailboxSelected = false;
  m_selectedMailbox.clear();
  m_uidNext = 0;
  m_uidValidity = 0;
  m_connectedToHost.clear();
  m_imap.closeQuietly();
}

void ClsImap::put_SoRcvBuf(int v) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "put_SoRcvBuf");
  _clsTls::put_SoRcvBuf(v);
  if (v == 0) m_rcvBufSet = false;
  if (v) m_imap.applySoRcvBuf(v, m_log);
}

void ClsImap::put_SoSndBuf(int v) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "put_SoSndBuf");
  _clsTls::put_SoSndBuf(v);
  if (v == 0) m_sndBufSet = false;
  if (v) m_imap.applySoSndBuf(v, m_log);
}

void ClsImap::put_ReadTimeout(int secs) {
  m_imap.m_readTimeoutMs = static_cast<uint32_t>(secs) * 1000u;
  CritSecExitor lock(this);
  m_imap.applyReadTimeout();
}

void ClsImap::get_SearchCharset(XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "get_SearchCharset");
  out.setFromUtf8(m_searchCharset.c_str());
}

void ClsImap::put_SearchCharset(XString& v) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "put_SearchCharset");
  StringBuffer sb(v.getUtf8());
  sb.trimWhitespace();
  sb.toUpperCase();
  m_searchCharset.assign(sb.getString(), sb.length());
}

void ClsImap::put_SendBufferSize(int v) {
  if (v <= 0)
    v = 65535;
  else if (v > 3000000)
    v = 3000000;
  else if (v < 300)
    v = 300;
  m_imap.m_sendBufferSize = v;
}

void ClsImap::get_SeparatorChar(XString& out) {
  CritSecExitor lock(this);
  out.setFromUtf8(m_separatorChar.empty() ? "." : m_separatorChar.c_str());
}

void ClsImap::put_SeparatorChar(XString& v) {
  CritSecExitor lock(this);
  StringBuffer sb(v.getUtf8());
  sb.trimWhitespace();
  m_separatorChar.assign(sb.getString(), sb.length());
}

bool ClsImap::get_SslServerCertVerified() {
  CritSecExitor lock(this);
  LogNull quiet;
  return m_imap.serverCertVerified(quiet);
}

bool ClsImap::IsLoggedIn() {
  CritSecExitor lock(this);
  return !m_loggedInUser.empty() || m_loggedInWithoutUser ||
         strcasecmp(m_authMethod.c_str(), "NONE") == 0;
}

ClsImap* ClsImap::LoadTaskCaller(ClsTask* task) {
  ClsBase* caller = task ? task->GetCallerObject(kClassId) : nullptr;
  return static_cast<ClsImap*>(caller);
}

void ClsImap::setLastResponse(const std::string& text) {
  CritSecExitor lock(this);
  m_lastResponse = text;
  m_lastResponseCode = imapResponseCode(text);
}

void ClsImap::setLastResponseLines(const std::vector<std::string>& lines) {
  std::string joined;
  for (const std::string& l : lines) {
    joined.append(l);
    if (l.size() < 2 || l.compare(l.size() - 2, 2, "\r\n") != 0) joined.append("\r\n");
  }
  if (!joined.empty()) joined.resize(joined.size() - 2);
  setLastResponse(joined);
}

bool ClsImap::ensureAuthenticated(LogBase& log) {
  LogNull quiet;
  bool connected = m_imap.isConnected(quiet);
  if (connected && IsLoggedIn()) return true;
  log.logError(connected ? "Connected to an IMAP server, but not logged in."
                         : "Not connected to an IMAP server.");
  log.logError("Not in the authenticated state");
  return false;
}

bool ClsImap::ensureSelected(LogBase& log) {
  if (!ensureAuthenticated(log)) return false;
  if (m_mailboxSelected) return true;
  log.logError("Not in the selected state");
  return false;
}

void ClsImap::explainInvalidState(LogBase& log) {
  StringBuffer r(m_lastResponse.c_str());
  if (!r.containsNoCase("Invalid state")) return;
  log.logError("An IMAP session can be in one of four states:");
  log.logError("1) Not Authenticated State: The state after initially connecting.");
  log.logError("2) Authenticated State: The state after successful authentication.");
  log.logError("3) Selected State: The state after selecting a mailbox.");
  log.logError("4) Logout State: The state after sending a Logout command.");
  log.logError(
      "The \"invalid state\" error means the session is not in a valid state for the given "
      "command.");
  log.logError(
      "Perhaps authentication failed or has not yet happened, or a mailbox has not yet been "
      "selected (or the mailbox selection failed).");
}

bool ClsImap::judge(ImapResultSet& set, bool strict, const char* responseKey, LogBase& log) {
  setLastResponseLines(set.lines);
  bool ok = set.isOK(true, log) && !(strict && set.hasUntaggedNo());
  if (!ok) {
    StringBuffer r(m_lastResponse.c_str());
    r.trimRight();
    log.logDataSb(responseKey, r);
    explainInvalidState(log);
  }
  return ok;
}

}  // namespace varnok
