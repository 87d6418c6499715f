// _vnFtp2: directory listings. The command (MLSD, LIST or NLST) and its
// argument are chosen for the pattern, one fetch runs over a data
// connection, the bytes are decoded and parsed into the cached entries, and
// the XML and text documents are written from them.
#include <ctime>

#include "compress/varnok_deflate.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "fileio/output_data_buffer.h"
#include "ftp/ftp2.h"
#include "ftp/ftp_local.h"
#include "ftp/ftp_text.h"
#include "net/socket2.h"
#include "net/socket_params.h"
#include "platform/ticks.h"
#include "text/text_ops.h"

namespace varnok {

using namespace ftp;

namespace {

void localParts(int64_t t, int p[6]) {
  time_t tt = static_cast<time_t>(t);
  struct tm tm {};
  localtime_r(&tt, &tm);
  p[0] = tm.tm_year + 1900;
  p[1] = tm.tm_mon + 1;
  p[2] = tm.tm_mday;
  p[3] = tm.tm_hour;
  p[4] = tm.tm_min;
  p[5] = tm.tm_sec;
}

}  // namespace

std::string _vnFtp2::listPattern() {
  StringBuffer sb;
  m_listPattern.appendToSb(sb);
  return std::string(sb.getString(), sb.length());
}

void _vnFtp2::setListPattern(const std::string& p) {
  if (listPattern() == p) return;
  m_listPattern.setString(p.c_str());
  m_dirCacheFresh = false;
}

void _vnFtp2::resetListPattern(const std::string& p) {
  m_dirCacheFresh = false;
  m_listPattern.setString(p.c_str());
}

int64_t _vnFtp2::getSizeByName(const std::string& name) const {
  int i = m_dir.find(name);
  return i < 0 ? -1 : m_dir.entries[size_t(i)].size;
}

bool _vnFtp2::fetchDirListing(const std::string& pattern, bool& allowMlsd, _clsTls& tls, bool quiet,
                              LogBase& log, SocketParams& sp, std::string& output, bool rawOnly) {
  LogContextExitor ctx(log, "fetchDirListing");
  if (!checkConnected(log)) return false;
  if (!quiet) log.logData("pattern", pattern.c_str());
  std::string p = pattern;
  replaceAll(p, "**", "*");
  p = trimmed(p);
  bool tryMlsd = allowMlsd;
  if (p == "*" && (m_greeting.find("tnftpd") != std::string::npos ||
                   m_systReply.find("tnftpd") != std::string::npos))
    p = ".";
  else if (!p.empty() && p.find('*') == std::string::npos)
    tryMlsd = false;
  if (!quiet) log.logDataInt("supportsMLSD", m_featMlsd ? 1 : 0);
  std::string listCmd = m_preferNlst ? "NLST" : "LIST";
  std::string cmd = (m_featMlsd && tryMlsd) ? "MLSD" : listCmd;
  if (!p.empty() && p[0] == '/')
    log.logInfo("Hint: It may be necessary to omit the leading / character in the pattern...");
  std::string arg;
  if (m_listLocalFilter) {
    arg.clear();
  } else if (p.find('*') != std::string::npos) {
    if (p == "*" || p == "*.*") {
      arg.clear();
    } else {
      arg = p;
      log.logInfo("MLSD is only used for full directory listings.  Using LIST instead...");
      cmd = listCmd;
    }
  } else {
    arg = p;
  }
  if (hasLineBreakOrNul(arg)) {
    log.logError("The pattern holds CR, LF or NUL; nothing was sent.");
    return false;
  }
  bool rejected = false;
  bool ok = fetchDirListing2(cmd, arg, tls, quiet, rejected, log, sp, output, rawOnly);
  if (!ok && rejected) {
    ok = fetchDirListing2(listCmd, arg, tls, quiet, rejected, log, sp, output, rawOnly);
    if (ok) allowMlsd = false;
  }
  return ok;
}

void _vnFtp2::parseListingText(const std::string& cmd, const std::string& text, bool quiet,
                               LogBase& log) {
  std::vector<std::string> lines = splitLines(text);
  if (cmd == "MLSD") {
    if (text.find("IC Control#") != std::string::npos) {
      ParseContext pc;
      pc.listPattern = listPattern();
      pc.listLocalFilter = m_listLocalFilter;
      bool rec = false, gxs = false;
      m_listFormat =
          parseDirListing(lines, pc, m_dir, rec, gxs, routine(quiet, log) ? &log : nullptr);
      return;
    }
    if (routine(quiet, log)) {
      log.logInfo("parsing MLSD listing...");
      log.logDataInt("NumDirListingLines", static_cast<int>(lines.size()));
    }
    LogContextExitor c(log, "parseMlsdEntries");
    parseMlsdEntries(lines, m_dir, &log);
  } else if (cmd == "NLST") {
    parseNlstEntries(lines, m_dir);
  } else {
    ParseContext pc;
    pc.listPattern = listPattern();
    pc.listLocalFilter = m_listLocalFilter;
    bool rec = false, gxs = false;
    LogNull q;
    int code = parseDirListing(lines, pc, m_dir, rec, gxs, routine(quiet, log) ? &log : &q);
    if (!rec) log.logError("Unrecognized directory listing");
    m_listFormat = code;
  }
}

bool _vnFtp2::fetchDirListing2(const std::string& cmd, const std::string& arg, _clsTls& tls,
                               bool quiet, bool& mlsdRejected, LogBase& log, SocketParams& sp,
                               std::string& output, bool rawOnly) {
  LogContextExitor ctx(log, "fetchDirListing2");
  mlsdRejected = false;
  m_dirCacheFresh = false;
  m_rawDirListing.clear();
  m_dir.clear();
  if (!m_typeIsBinary && !setTransferMode(true, false, true, sp, log)) return false;
  bool dataTls = false;
  if (!pbsz_protp(quiet, sp, log, dataTls)) return false;
  uint32_t start = platform::GetTickCount();
  output.clear();
  FtpDataConn data;
  bool portRejected = false;
  if (!setupDataConnection(quiet, tls, data, portRejected, sp, log)) {
    log.logError("Failed to setup data connection for dir listing.");
    if (!sp.m_aborted) readRepliesAfterFailedDataConn(quiet, sp, log);
    return false;
  }
  if (!sendCommand(cmd.c_str(), arg.empty() ? nullptr : arg.c_str(), quiet, sp, log)) return false;
  bool isMlsd = startsWith(cmd, "MLSD");
  FtpAcceptReplies acc;
  if (!completeDataConnection(quiet, tls, data, acc, sp, log)) {
    if (acc.status == 550) {
      m_dirCacheFresh = true;
      return true;
    }
    if (acc.status == 500 && isMlsd) mlsdRejected = true;
    return false;
  }
  int status = acc.status;
  std::string reply = acc.reply;
  if (!acc.sawIntermediate && !acc.sawFinal) {
    if (!readCommandResponse(quiet, status, reply, sp, log)) {
      data.close(m_idleTimeoutMs, log);
      return false;
    }
  }
  bool finalSeen = acc.sawFinal;
  if (!(status >= 100 && status <= 199) && !finalSeen) {
    data.close(m_idleTimeoutMs, log);
    if (status == 500 && isMlsd) {
      mlsdRejected = true;
      return false;
    }
    if (status == 550) {
      m_dirCacheFresh = true;
      return true;
    }
    return false;
  }
  if (dataTls && !convertDataConnToSsl(quiet, 3, tls, data.get(), sp, log)) {
    data.close(m_idleTimeoutMs, log);
    return false;
  }
  if (m_keepSessionLog)
    sessionLogAppend("\r\n(DirListingCharset: " + m_dirListingCharset + ")\r\n");
  DataBuffer raw;
  {
    LogContextExitor rc(log, "readFtpDataChannel");
    for (;;) {
      sp.initFlags();
      uint32_t before = raw.getSize();
      bool ok = data.get()->streamReceive(raw, 65536, m_readTimeoutMs, sp, log);
      if (raw.getSize() > kMaxListingBytes) {
        log.logError("The listing is larger than 512 MiB; the connection is closed.");
        data.close(0, log);
        closeControlNoQuit();
        return false;
      }
      if (ok) {
        if (sp.checkAbort(&log)) {
          log.logError("LIST aborted by application.");
          return false;
        }
        continue;
      }
      if (raw.getSize() > before) continue;
      if (sp.m_aborted) {
        log.logError("LIST aborted by application.");
        return false;
      }
      if (sp.m_fatalError) log.logInfo("LIST read fatal error");
      if (sp.m_timedOut) log.logInfo("LIST read timeout");
      break;
    }
    if (routine(quiet, log)) log.logDataUint32("dirListSize", raw.getSize());
  }
  if (m_keepSessionLog)
    sessionLogAppend("listing size = " + std::to_string(raw.getSize()) + "\r\n");
  if (m_modeZActive) {
    if (routine(quiet, log)) {
      log.logInfo("Received a MODE Z compressed directory listing.");
      log.logDataUint32("CompressedSize", raw.getSize());
    }
    if (m_keepSessionLog) sessionLogAppend("Received a MODE Z compressed directory listing.\r\n");
    DataBuffer plain;
    SocketParams isp(nullptr);
    VarnokDeflate inflater;
    DataBuffer out;
    bool ok = inflater.beginDecompressDb(true, raw, out, log, nullptr) &&
              inflater.endDecompress(out, log, nullptr);
    if (!ok || out.getSize() > kMaxListingBytes) {
      log.logError("Decompress directory listing failed.");
      return false;
    }
    raw.takeData(out);
  }
  raw.replaceChar('\0', ' ');
  const char* bytes = reinterpret_cast<const char*>(raw.getData());
  if (log.verbose() && raw.getSize() < 65536)
    logDataQPBytes(log, "rawListingQP", bytes, raw.getSize());
  std::string text;
  if (lowered(m_dirListingCharset) == "utf-8") {
    // Names a server sends decomposed (a letter, then its accent) are composed.
    const uint32_t before = raw.getSize();
    composeLatinDiacritics(raw);
    if (log.verbose() && raw.getSize() != before)
      log.logDataUint32("numUtf8CombiningMarks", before - raw.getSize());
    text.assign(reinterpret_cast<const char*>(raw.getData()), raw.getSize());
  } else {
    XString x;
    bool ok = lowered(m_dirListingCharset) == "ansi"
                  ? x.appendAnsiN(bytes, raw.getSize())
                  : setFromBytesInCharset(x, m_dirListingCharset.c_str(), raw, nullptr);
    if (ok && x.getSizeUtf8())
      text.assign(x.getUtf8(), x.getSizeUtf8());
    else
      text.assign(bytes, raw.getSize());
  }
  output = text;
  if (!rawOnly) {
    parseListingText(isMlsd ? "MLSD" : (startsWith(cmd, "NLST") ? "NLST" : "LIST"), text, quiet,
                     log);
    m_rawDirListing += text;
  }
  if (m_keepSessionLog) {
    if (text.size() < 512000)
      sessionLogAppend(text);
    else
      sessionLogAppend("RAW DIRECTORY LISTING TOO LARGE FOR THE SESSION LOG...\r\n");
  }
  data.close(m_idleTimeoutMs, log);
  int fstatus = status;
  std::string freply = reply;
  if (!finalSeen) {
    if (!readCommandResponse(quiet, fstatus, freply, sp, log)) {
      log.logError("Failed to read control channel final reply.");
      if (!freply.empty()) log.logData("ftpReply", freply.c_str());
      return false;
    }
  }
  bool good = (fstatus >= 200 && fstatus <= 299) ||
              (fstatus == 450 && containsNoCase(freply, "No such file")) ||
              (fstatus == 550 &&
               (containsNoCase(freply, "not exist") || containsNoCase(freply, "cannot find")));
  if (!good) {
    log.logError("Final reply indicates an error.");
    log.logData("ftpReply", freply.c_str());
    log.logDataInt("statusCode2", fstatus);
    m_dir.clear();
    return false;
  }
  if (!rawOnly) m_dirCacheFresh = true;
  if (routine(quiet, log)) log.logElapsedMs("ListTimeMS", start);
  return true;
}

bool _vnFtp2::ensureDirCache(bool& allowMlsd, _clsTls& tls, bool quiet, SocketParams& sp,
                             LogBase& log) {
  if (m_dirCacheFresh) return true;
  if (log.verbose()) log.logInfo("FTP directory cache not fresh.  Fetching dir listing...");
  std::string out;
  return fetchDirListing(listPattern(), allowMlsd, tls, quiet, log, sp, out, false);
}

bool _vnFtp2::fetchTextDirListing(const std::string& pattern, std::string& output, _clsTls& tls,
                                  bool quiet, LogBase& log, SocketParams& sp) {
  bool noMlsd = false;
  return fetchDirListing(pattern, noMlsd, tls, quiet, log, sp, output, true);
}

void _vnFtp2::probeType(size_t index, bool quiet, SocketParams& sp, LogBase& log) {
  if (index >= m_dir.entries.size()) return;
  FtpEntry& e = m_dir.entries[index];
  if (e.isFile || e.isDirectory) return;
  // A name that would leave the directory is never entered.
  std::string name = e.name;
  if (!safeListedName(name, true)) {
    e.isFile = true;
    return;
  }
  if (changeRemoteDir(name, quiet, sp, log)) {
    m_dir.entries[index].isDirectory = true;
    changeRemoteDir("..", quiet, sp, log);
  } else {
    m_dir.entries[index].isFile = true;
    m_dir.entries[index].isDirectory = false;
  }
}

bool _vnFtp2::getIsDirectory(int index, SocketParams& sp, LogBase& log) {
  if (!entry(index)) return false;
  probeType(size_t(index), false, sp, log);
  return m_dir.entries[size_t(index)].isDirectory;
}

bool _vnFtp2::buildXmlDirListing(const std::string& pattern, bool& allowMlsd, std::string& output,
                                 _clsTls& tls, bool quiet, LogBase& log, SocketParams& sp) {
  std::string text;
  bool ok = fetchDirListing(pattern, allowMlsd, tls, quiet, log, sp, text, false);
  std::string x = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n<remoteDir>\r\n";
  for (size_t i = 0; i < m_dir.entries.size(); ++i) {
    probeType(i, quiet, sp, log);
    const FtpEntry& e = m_dir.entries[i];
    int p[6];
    localParts(e.lastModTime, p);
    char full[200], attrs[200];
    std::snprintf(full, sizeof full, "%04d%02d%02d-%02d%02d%02d", p[0] % 10000, p[1] % 100,
                  p[2] % 100, p[3] % 100, p[4] % 100, p[5] % 100);
    std::snprintf(attrs, sizeof attrs, " y=\"%d\" m=\"%d\" d=\"%d\" hh=\"%d\" mm=\"%d\" ss=\"%d\"",
                  p[0], p[1], p[2], p[3], p[4], p[5]);
    if (!e.isDirectory) {
      x += "  <file>\r\n    <name>" + xmlEscape(e.name, false) + "</name>\r\n    <size>" +
           std::to_string(e.size) + "</size>\r\n    <lastModTime full=\"" + full + "\"" + attrs +
           " />\r\n  </file>\r\n";
    } else if (e.name != "." && e.name != "..") {
      x += std::string("  <dir lastModTime=\"") + full + "\"" + attrs + ">" +
           xmlEscape(e.name, false) + "</dir>\r\n";
    }
  }
  x += "</remoteDir>\r\n";
  output += x;
  return ok;
}

bool _vnFtp2::fetchNlstXml(const std::string& pattern, std::string& output, _clsTls& tls,
                           bool quiet, LogBase& log, SocketParams& sp) {
  output.clear();
  if (!checkConnected(log)) return false;
  if (hasLineBreakOrNul(pattern)) {
    log.logError("The pattern holds CR, LF or NUL; nothing was sent.");
    return false;
  }
  std::string text;
  bool rejected = false;
  if (!fetchDirListing2("NLST", pattern, tls, quiet, rejected, log, sp, text, false)) return false;
  std::string x = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n<nlst>\r\n";
  for (const std::string& line : splitLines(text)) {
    std::string t = trimmed(line);
    if (t.empty()) continue;
    x += "<e>" + xmlEscape(t, false) + "</e>\r\n";
  }
  x += "</nlst>\r\n";
  output = x;
  return true;
}

}  // namespace varnok
