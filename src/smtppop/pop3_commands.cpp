// The POP3 mailbox commands and the session tables they fill: STAT, LIST,
// UIDL, TOP, RETR, DELE, RSET, NOOP, CAPA and raw commands, and the making
// of e-mails from fetched messages with their private fields.
#include <strings.h>

#include <cstring>

#include "core/log_base.h"
#include "core/progress_monitor.h"
#include "email/cls_email.h"
#include "email/email2.h"
#include "email/email_common.h"
#include "email/pop3_body.h"
#include "mime/mime_message.h"
#include "net/socket_params.h"
#include "smtppop/mail_connection.h"
#include "smtppop/pop3.h"
#include "smtppop/pop3_parse.h"

namespace varnok {

namespace {

// A whole LIST or UIDL listing.
const Pop3Bounds kListing{uint64_t{kPop3MaxListingLines} * 64, kPop3MaxLine,
                          kPop3MaxListingLines + 2};
const Pop3Bounds kCapa{kPop3MaxCapa, kPop3MaxLine, 0};

}  // namespace

void Pop3::storeSize(int n, int64_t size) {
  if (n < 0 || n > kPop3MaxMsgNum) return;
  if (m_sizes.size() <= static_cast<size_t>(n)) m_sizes.resize(static_cast<size_t>(n) + 1, -1);
  m_sizes[static_cast<size_t>(n)] = pop3SizeValue(size);
}

void Pop3::storeUidl(int n, const char* uidl, uint32_t len) {
  if (n < 0 || n > kPop3MaxMsgNum) return;
  std::string key(uidl, len);
  m_uidlMap[key] = n;
  m_uidls[n] = std::move(key);
}

bool Pop3::isMarkedForDelete(int n) const {
  for (int m : m_deleteMarks)
    if (m == n) return true;
  return false;
}

bool Pop3::stat(SocketParams& sp, LogBase& log) {
  PercentPause quiet(sp);
  StringBuffer reply;
  if (!cmdOneLineResponse("STAT\r\n", reply, sp, log)) {
    log.logError("Failed to get STAT response");
    return false;
  }
  if (reply.length() > 300) {
    log.logError("STAT response too long");
    return false;
  }
  reply.trimWhitespace();
  log.logDataSb("statResponse", reply);
  int64_t count = 0, size = 0;
  if (!pop3ParseStat(reply.getString(), reply.length(), count, size) || count < 0 ||
      count > kPop3MaxMsgNum || size < 0 || size > 0xffffffffLL) {
    log.logError("Failed to parse STAT response");
    return false;
  }
  m_statCount = static_cast<int>(count);
  m_statSize = static_cast<uint32_t>(size);
  m_statLoaded = true;
  return true;
}

int Pop3::getMailboxCount(SocketParams& sp, LogBase& log) {
  if (m_statLoaded) return m_statCount;
  return stat(sp, log) ? m_statCount : -1;
}

uint32_t Pop3::getMailboxSize(SocketParams& sp, LogBase& log) {
  if (m_statLoaded) return m_statSize;
  return stat(sp, log) ? m_statSize : 0;
}

bool Pop3::listAll(SocketParams& sp, LogBase& log) {
  PercentPause quiet(sp);
  StringBuffer reply;
  if (!cmdMultiLineResponse("LIST\r\n", reply, kListing, sp, log)) return false;
  parseListAllResponse(reply.getString(), reply.length(), log);
  return true;
}

void Pop3::parseListAllResponse(const char* text, uint32_t n, LogBase& log) {
  LogContextExitor ctx(log, "parseListAllResponse");
  m_sizes.clear();
  pop3ForEachListingLine(text, n, [this](const char* line, uint32_t len) {
    int64_t num = 0, size = 0;
    if (pop3ParseIntPair(line, len, num, size) && num >= 0 && num <= kPop3MaxMsgNum)
      storeSize(static_cast<int>(num), size);
  });
  m_sizesLoaded = true;
}

bool Pop3::listMessage(int n, SocketParams& sp, LogBase& log) {
  StringBuffer cmd;
  cmd.append("LIST ");
  cmd.appendInt(n);
  cmd.append("\r\n");
  StringBuffer reply;
  if (!cmdOneLineResponse(cmd.getString(), reply, sp, log)) return false;
  if (reply.contains("messages")) {
    // The server ignored the argument and started a whole listing.
    DataBuffer rest;
    bool over = false;
    if (!receiveMultiLine(kListing, rest, over, sp, log)) return false;
    parseListAllResponse(reinterpret_cast<const char*>(rest.getData()), rest.getSize(), log);
    return true;
  }
  const char* rest = nullptr;
  uint32_t restLen = 0;
  int64_t num = 0, size = 0;
  if (!pop3AfterWords(reply.getString(), reply.length(), 1, rest, restLen) ||
      !pop3ParseIntPair(rest, restLen, num, size)) {
    log.logError("Failed to parse POP3 LIST response");
    log.logDataSb("response", reply);
    return false;
  }
  storeSize(n, size);
  return true;
}

bool Pop3::uidlMessage(int n, SocketParams& sp, LogBase& log) {
  StringBuffer cmd;
  cmd.append("UIDL ");
  cmd.appendInt(n);
  cmd.append("\r\n");
  StringBuffer reply;
  if (!cmdOneLineResponse(cmd.getString(), reply, sp, log)) return false;
  const char* rest = nullptr;
  uint32_t restLen = 0;
  if (!pop3AfterWords(reply.getString(), reply.length(), 2, rest, restLen)) {
    log.logError("Failed to parse POP3 UIDL response");
    log.logDataSb("response", reply);
    return false;
  }
  std::string uidl(rest, restLen);
  auto it = m_uidlMap.find(uidl);
  if (it != m_uidlMap.end()) m_uidlMap.erase(it);
  storeUidl(n, rest, restLen);
  return true;
}

bool Pop3::pop3_getAllUidls(bool& unsupported, StringBuffer* outText, SocketParams& sp,
                            LogBase& log) {
  LogContextExitor ctx(log, "pop3_getAllUidls");
  if (!m_transaction) {
    log.logError("Not in transaction state.");
    return false;
  }
  unsupported = m_uidlUnsupported;
  if (unsupported) return false;
  StringBuffer reply;
  bool ok;
  {
    PercentPause quiet(sp);
    ok = cmdMultiLineResponse("UIDL\r\n", reply, kListing, sp, log);
  }
  if (!ok) {
    if (reply.beginsWithNoCase("-ERR") || reply.containsNoCase("not supported")) {
      unsupported = true;
      m_uidlUnsupported = true;
    }
    return false;
  }
  m_uidls.clear();
  m_uidlMap.clear();
  m_uidls.reserve(reply.countChar('\n') + 13);
  m_uidlMap.reserve(reply.countChar('\n') + 13);
  pop3ForEachListingLine(reply.getString(), reply.length(),
                         [this, outText](const char* line, uint32_t len) {
                           int64_t num = 0;
                           const char* w = nullptr;
                           uint32_t wlen = 0;
                           if (!pop3ParseNumWord(line, len, num, w, wlen)) return;
                           if (num < 0 || num > kPop3MaxMsgNum) return;
                           if (outText) {
                             outText->appendN(w, wlen);
                             outText->append("\r\n");
                           }
                           storeUidl(static_cast<int>(num), w, wlen);
                         });
  m_uidlsLoaded = true;
  return true;
}

int Pop3::sizeOfMsgNum(int n) const {
  if (n < 0 || static_cast<size_t>(n) >= m_sizes.size()) return -1;
  return m_sizes[static_cast<size_t>(n)];
}

bool Pop3::uidlOfMsgNum(int n, StringBuffer& out) const {
  out.clear();
  auto it = m_uidls.find(n);
  if (it == m_uidls.end() || it->second.empty()) return false;
  out.appendN(it->second.data(), static_cast<uint32_t>(it->second.size()));
  return true;
}

int Pop3::msgNumOfUidl(const char* uidl) const {
  auto it = m_uidlMap.find(uidl ? uidl : "");
  return it == m_uidlMap.end() ? -1 : it->second;
}

int Pop3::getSizeByMsgnum(int n, SocketParams& sp, LogBase& log) {
  int s = sizeOfMsgNum(n);
  if (s >= 0) return s;
  if (!listMessage(n, sp, log)) return -1;
  return sizeOfMsgNum(n);
}

int Pop3::lookupMsgNum(const char* uidl, bool& listingFetched, SocketParams& sp, LogBase& log) {
  listingFetched = false;
  if (m_uidlUnsupported) return -1;
  int n = msgNumOfUidl(uidl);
  if (n >= 0) return n;
  bool unsupported = false;
  if (!pop3_getAllUidls(unsupported, nullptr, sp, log)) return -1;
  listingFetched = true;
  n = msgNumOfUidl(uidl);
  if (n < 0) {
    log.logError("UIDL not found on POP3 server");
    log.logData("uidl", uidl);
  }
  return n;
}

int64_t Pop3::estimateTotalSize(int first, int last, int maxSize) const {
  int64_t sum = 0;
  for (int i = first; i <= last; ++i) {
    int s = sizeOfMsgNum(i);
    if (s < 0) s = 0;
    if (maxSize && s > maxSize) continue;
    sum += s + 300;
  }
  return sum;
}

bool Pop3::retrOrTop(int n, bool headerOnly, int bodyLines, DataBuffer& out, SocketParams& sp,
                     LogBase& log) {
  out.clear();
  if (isMarkedForDelete(n)) {
    log.logError("Message already marked for delete.");
    log.logDataInt("msgNum", n);
    return false;
  }
  StringBuffer cmd;
  cmd.append(headerOnly ? "TOP " : "RETR ");
  cmd.appendInt(n);
  if (headerOnly) {
    cmd.appendChar(' ');
    cmd.appendInt(bodyLines > 0 ? bodyLines : 1);
  }
  cmd.append("\r\n");
  // A message may grow by its dot-stuffing and line ends, not beyond twice
  // its listed size; an unlisted one is bounded by the buffer's range.
  int listed = sizeOfMsgNum(n);
  uint64_t maxBody =
      listed >= 0 ? uint64_t{2} * static_cast<uint64_t>(listed) + 1048576 : uint64_t{0x7fffffff};
  if (!sendCommand(cmd, nullptr, sp, log)) {
    log.logError("Failed to send command to POP3 server");
    cmd.trimWhitespace();
    log.logDataSb("command", cmd);
    return false;
  }
  if (sp.abortCheck(log)) log.logInfo("Application aborted POP3 operation.");
  StringBuffer status;
  if (!getRetrResponse(status, out, maxBody, sp, log)) {
    out.clear();
    return false;
  }
  // The message is kept as the server holds it, trailing empty lines too.
  return true;
}

bool Pop3::fetchSingleMime(int n, DataBuffer& out, SocketParams& sp, LogBase& log) {
  out.clear();
  if (!m_transaction) {
    log.logError("Not in transaction state.");
    return false;
  }
  if (!retrOrTop(n, false, 0, out, sp, log)) {
    log.logDataInt("FailedMsgNum", n);
    return false;
  }
  out.setSize(unstuffPop3Body(out.getData(), out.getSize()));
  return true;
}

ClsEmail* Pop3::fetchSingleHeader(int bodyLines, int n, SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "fetchSingleHeader");
  if (!m_transaction) {
    log.logError("Not in transaction state.");
    return nullptr;
  }
  DataBuffer data;
  {
    PercentPause quiet(sp);
    if (!retrOrTop(n, true, bodyLines, data, sp, log)) {
      log.logDataInt("FailedMsgNum", n);
      return nullptr;
    }
  }
  return rawMimeToEmail(data, true, n, false, nullptr, log);
}

ClsEmail* Pop3::fetchSingleFull(int n, bool unwrap, SystemCerts* certs, SocketParams& sp,
                                LogBase& log) {
  LogContextExitor ctx(log, "fetchSingleFull");
  if (!m_transaction) {
    log.logError("Not in transaction state.");
    return nullptr;
  }
  DataBuffer data;
  if (!retrOrTop(n, false, 0, data, sp, log)) {
    log.logError("Failed to fetch POP3 email");
    log.logDataInt("msgNum", n);
    return nullptr;
  }
  return rawMimeToEmail(data, false, n, unwrap, certs, log);
}

ClsEmail* Pop3::rawMimeToEmail(DataBuffer& data, bool headerOnly, int n, bool unwrap,
                               SystemCerts* certs, LogBase& log) {
  LogContextExitor ctx(log, "rawMimeToEmail");
  EmailCommonRef common;
  std::unique_ptr<Email2> e(Email2::createFromPop3(data, common.get(), log, certs, unwrap));
  if (!e) return nullptr;
  MimeMessage2& root = e->root();
  if (headerOnly)
    root.setHeaderField("VNZ-HeaderOnly", "true", log);
  else
    root.removeHeaderField("VNZ-HeaderOnly", true);
  {
    std::lock_guard<std::mutex> g(common->mutex());
    common->m_mailboxNumber = n;
  }
  int size = sizeOfMsgNum(n);
  if (headerOnly && size > 0) {
    StringBuffer v;
    v.appendInt(size);
    root.setHeaderField("VNZ-Size", v.getString(), log);
  }
  StringBuffer uidl;
  if (uidlOfMsgNum(n, uidl)) {
    StringBuffer have;
    root.getHeaderFieldUtf8("X-UIDL", have, log);
    have.trimWhitespace();
    if (!have.equalsSb(uidl)) {
      root.removeHeaderField("X-UIDL", true);
      root.addHeaderField("X-UIDL", uidl.getString(), log);
    }
  } else {
    // Only the server names a message's UIDL: one the sender planted could
    // make a later delete remove another message.
    root.removeHeaderField("X-UIDL", true);
  }
  ClsEmail* c = ClsEmail::createFromEmail2(e.get());
  if (c) e.release();
  return c;
}

bool Pop3::markForDelete(int n, SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "markForDelete");
  if (isMarkedForDelete(n)) {
    log.logError("Message already marked for delete");
    log.logDataInt("msgNum", n);
    return false;
  }
  StringBuffer cmd;
  cmd.append("DELE ");
  cmd.appendInt(n);
  cmd.append("\r\n");
  StringBuffer reply;
  bool ok;
  {
    PercentPause quiet(sp);
    ok = cmdOneLineResponse(cmd.getString(), reply, sp, log);
  }
  if (ok) {
    log.logInfo("message successfully marked for delete");
    m_deleteMarks.push_back(n);
  } else {
    log.logInfo("message may not have been successfully marked for delete");
  }
  return ok;
}

bool Pop3::rset(SocketParams& sp, LogBase& log) {
  StringBuffer reply;
  if (!cmdOneLineResponse("RSET\r\n", reply, sp, log)) return false;
  m_deleteMarks.clear();
  return true;
}

bool Pop3::noop(SocketParams& sp, LogBase& log) {
  StringBuffer reply;
  return cmdOneLineResponse("NOOP\r\n", reply, sp, log);
}

bool Pop3::capa(StringBuffer& out, SocketParams& sp, LogBase& log) {
  PercentPause quiet(sp);
  out.clear();
  StringBuffer reply;
  if (!cmdMultiLineResponse("CAPA\r\n", reply, kCapa, sp, log)) return false;
  const char* nl = std::strchr(reply.getString(), '\n');
  out.append(nl ? nl + 1 : "");
  return true;
}

bool Pop3::sendRawCommand(XString& command, const char* charset, XString& out, SocketParams& sp,
                          LogBase& log) {
  out.clear();
  StringBuffer cs(charset ? charset : "");
  cs.trimWhitespace();
  if (cs.length() == 0) cs.setString("ansi");
  DataBuffer bytes;
  command.getConvertedByName(cs.getString(), false, bytes);
  for (uint32_t i = 0; i < bytes.getSize(); ++i) {
    unsigned char c = bytes.getData()[i];
    if (c == '\r' || c == '\n') {
      log.logError("A raw command may not contain CR or LF; nothing was sent.");
      return false;
    }
  }
  StringBuffer cmd;
  cmd.appendN(bytes.getData(), bytes.getSize());
  bool multi = cmd.equalsNoCase("CAPA") || cmd.equalsNoCase("UIDL");
  cmd.append("\r\n");
  PercentPause quiet(sp);
  StringBuffer reply;
  bool ok = multi ? cmdMultiLineResponse(cmd.getString(), reply, kListing, sp, log)
                  : cmdOneLineResponse(cmd.getString(), reply, sp, log);
  if (!ok) return false;
  out.appendAnsiN(reply.getString(), reply.length());
  return true;
}

}  // namespace varnok
