#include "http/cls_upload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <new>
#include <thread>

#include "core/cls_task.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/progress_monitor.h"
#include "crypto/random.h"
#include "http/http_auth.h"
#include "http/http_client.h"
#include "http/http_conn_pool.h"
#include "http/http_reader.h"
#include "http/http_response.h"
#include "mime/mime_message.h"
#include "net/socket2.h"
#include "net/socket_params.h"
#include "text/content_coding.h"
#include "text/text_ops.h"

namespace varnok {

namespace {

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

bool hasLineBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

std::string basicCredentials(XString& user, XString& password) {
  std::string pair = std::string(user.getAnsi()) + ":" + password.getAnsi();
  StringBuffer b64;
  encodeBase64NoCrLf(reinterpret_cast<const unsigned char*>(pair.data()),
                     static_cast<uint32_t>(pair.size()), b64);
  pair.assign(pair.size(), '\0');
  return b64.getString();
}

// The file name of a path: everything after its last slash or backslash.
std::string fileNameOf(const std::string& path) {
  size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

ClsUpload* ClsUpload::createNewCls() { return new (std::nothrow) ClsUpload(); }

ClsUpload::ClsUpload() {
  m_classId = kClassId;
  m_password.setSecureX(true);
  m_proxyPassword.setSecureX(true);
}

ClsUpload::~ClsUpload() {
  m_password.secureClear();
  m_proxyPassword.secureClear();
}

uint32_t ClsUpload::idleMs() const {
  return m_idleTimeoutMs > 0 ? static_cast<uint32_t>(m_idleTimeoutMs) : 0;
}

// ---------------------------------------------------------------- settings

void ClsUpload::put_ChunkSize(int v) {
  if (v <= 0) v = 65535;
  else if (v < 300) v = 300;
  else if (v > 3000000) v = 3000000;
  m_chunkSize = v;
}

void ClsUpload::get_Hostname(XString& out) {
  CritSecExitor lock(this);
  out.setFromUtf8(m_hostname.c_str());
}

void ClsUpload::put_Hostname(XString& v) {
  CritSecExitor lock(this);
  std::string h = lower(v.getUtf8());
  for (const char* scheme : {"http://", "https://"}) {
    size_t at = h.find(scheme);
    if (at != std::string::npos) h.erase(at, std::strlen(scheme));
  }
  size_t slash = h.find('/');
  if (slash != std::string::npos) h.erase(slash);
  m_hostname = h;
}

void ClsUpload::get_Login(XString& out) {
  CritSecExitor lock(this);
  out.copyFromX(m_login);
}
void ClsUpload::put_Login(XString& v) {
  CritSecExitor lock(this);
  m_login.copyFromX(v);
}
void ClsUpload::get_Password(XString& out) {
  CritSecExitor lock(this);
  out.copyFromX(m_password);
}
void ClsUpload::put_Password(XString& v) {
  CritSecExitor lock(this);
  m_password.copyFromX(v);
}
void ClsUpload::get_Path(XString& out) {
  CritSecExitor lock(this);
  out.setFromUtf8(m_path.c_str());
}
void ClsUpload::put_Path(XString& v) {
  CritSecExitor lock(this);
  m_path = v.getAnsi();
}
void ClsUpload::get_ProxyDomain(XString& out) {
  CritSecExitor lock(this);
  out.setFromUtf8(m_proxyDomain.c_str());
}
void ClsUpload::put_ProxyDomain(XString& v) {
  CritSecExitor lock(this);
  m_proxyDomain = v.getUtf8();
}
void ClsUpload::get_ProxyLogin(XString& out) {
  CritSecExitor lock(this);
  out.copyFromX(m_proxyLogin);
}
void ClsUpload::put_ProxyLogin(XString& v) {
  CritSecExitor lock(this);
  m_proxyLogin.copyFromX(v);
}
void ClsUpload::get_ProxyPassword(XString& out) {
  CritSecExitor lock(this);
  out.copyFromX(m_proxyPassword);
}
void ClsUpload::put_ProxyPassword(XString& v) {
  CritSecExitor lock(this);
  m_proxyPassword.copyFromX(v);
}

void ClsUpload::put_BandwidthThrottleUp(int v) {
  _clsTcp::put_BandwidthThrottleUp(v);
  std::lock_guard<std::mutex> g(m_connLock);
  if (m_conn && m_conn->sock()) m_conn->sock()->setSendRateLimit(v);
}

unsigned ClsUpload::get_PercentUploaded() {
  uint64_t total = m_totalSize.load();
  if (!total) return 0;
  uint64_t p = m_bytesSent.load() * 100 / total;
  return static_cast<unsigned>(p > 100 ? 100 : p);
}

int ClsUpload::get_ResponseStatus() {
  CritSecExitor lock(this);
  return m_responseStatus;
}

void ClsUpload::get_ResponseHeader(XString& out) {
  CritSecExitor lock(this);
  out.setFromUtf8(m_responseHeader.c_str());
}

void ClsUpload::get_ResponseBody(DataBuffer& out) {
  CritSecExitor lock(this);
  out.clear();
  out.append(m_responseBody.data(), static_cast<uint32_t>(m_responseBody.size()));
}

void ClsUpload::get_ResponseBodyStr(XString& out) {
  CritSecExitor lock(this);
  DataBuffer b;
  b.append(m_responseBody.data(), static_cast<uint32_t>(m_responseBody.size()));
  out.clear();
  LogNull quiet;
  const char* cs = m_responseCharset.empty() ? "utf-8" : m_responseCharset.c_str();
  if (!bytesToStringByCharsetName(cs, b, out, quiet)) out.setFromUtf8(m_responseBody.c_str());
}

// ---------------------------------------------------------------- form contents

void ClsUpload::AddParam(XString& name, XString& value) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "AddParam");
  m_log.logData("name", name.getUtf8());
  m_log.logData("value", value.getUtf8());
  m_params.emplace_back(name.getUtf8(), value.getUtf8());
}

void ClsUpload::AddFileReference(XString& name, XString& path) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "AddFileReference");
  m_log.logData("name", name.getUtf8());
  m_log.logData("path", path.getUtf8());
  m_files.emplace_back(name.getUtf8(), path.getUtf8());
}

void ClsUpload::AddCustomHeader(XString& name, XString& value) {
  CritSecExitor lock(this);
  std::string n = name.getUtf8(), v = value.getUtf8();
  std::string key = lower(n);
  if (key == "content-length" || key == "authorization") return;
  // A line break would start a header line of the caller's choosing.
  if (hasLineBreak(n) || hasLineBreak(v)) {
    LogContextExitor ctx(this, "AddCustomHeader");
    m_log.logError("A header name or value holding CR or LF is refused.");
    m_log.logData("name", n.c_str());
    return;
  }
  if (key == "user-agent") {
    m_userAgent = v;
    return;
  }
  m_customHeaders[key] = {n, v};
}

void ClsUpload::ClearParams() {
  CritSecExitor lock(this);
  m_params.clear();
}

void ClsUpload::ClearFileReferences() {
  CritSecExitor lock(this);
  m_files.clear();
}

ClsUpload* ClsUpload::LoadTaskCaller(ClsTask* task) {
  ClsBase* caller = task ? task->GetCallerObject(kClassId) : nullptr;
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "LoadTaskCaller");
  logSuccessFailure(caller != nullptr);
  return static_cast<ClsUpload*>(caller);
}

// ---------------------------------------------------------------- the request

bool ClsUpload::composeRequest(std::string& header, std::vector<Part>& parts,
                               std::string& closing, LogBase& log) {
  if (hasLineBreak(m_path) || hasLineBreak(m_hostname)) {
    log.logError("A path or host name holding CR or LF is refused.");
    return false;
  }
  DataBuffer rnd;
  appendRandomBytes(8, rnd);
  StringBuffer hex;
  encodeHexUpper(rnd, hex);
  std::string boundary = std::string(27, '-') + hex.getString();

  parts.clear();
  for (const auto& [name, value] : m_params) {
    Part p;
    p.head = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name +
             "\"\r\n\r\n" + value + "\r\n";
    parts.push_back(std::move(p));
  }
  m_missingFiles.clear();
  for (const auto& [name, path] : m_files) {
    Part p;
    std::string file = fileNameOf(path);
    p.head = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name +
             "\"; filename=\"" + file + "\"\r\n";
    size_t dot = file.rfind('.');
    if (dot != std::string::npos) {
      p.head += "Content-Type: ";
      p.head += contentTypeByExtension(file.c_str() + dot + 1);
      p.head += "\r\n";
    }
    p.head += "\r\n";
    p.path = path;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      log.logError("Failed to get file size information");
      log.logData("path", path.c_str());
      m_missingFiles.push_back(path);
    } else {
      p.size = static_cast<uint64_t>(st.st_size);
    }
    parts.push_back(std::move(p));
  }
  if (!m_missingFiles.empty()) {
    char cwd[4096];
    log.logData("currentDir", ::getcwd(cwd, sizeof cwd) ? cwd : "");
    return false;
  }
  closing = "--" + boundary + "--\r\n";
  uint64_t bodyLen = closing.size();
  for (const Part& p : parts) bodyLen += p.head.size() + p.size + (p.path.empty() ? 0 : 2);
  if (bodyLen >= (uint64_t(1) << 32)) {
    log.logError("An upload body must stay below 4 GB.");
    return false;
  }

  std::string target = m_path;
  if (!m_proxyDomain.empty()) {
    target = std::string(m_ssl ? "https://" : "http://") + m_hostname +
             (m_path.empty() || m_path[0] != '/' ? "/" : "") + m_path;
  }
  HttpHeadWriter w;
  w.startLine("POST", target);
  w.field("Host", m_hostname);
  w.field("Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
  w.field("Connection", "keep-alive");
  if (m_expect100) w.field("Expect", "100-continue");
  if (!m_login.isEmpty() && !m_password.isEmpty())
    w.field("Authorization", "Basic " + basicCredentials(m_login, m_password));
  if (!m_proxyDomain.empty() && !m_proxyLogin.isEmpty() && !m_proxyPassword.isEmpty())
    w.field("Proxy-Authorization", "Basic " + basicCredentials(m_proxyLogin, m_proxyPassword));
  for (const auto& [key, nv] : m_customHeaders) {
    if (nv.first.empty() || nv.second.empty()) continue;
    if (m_expect100 && key == "expect") continue;
    w.field(nv.first, nv.second);
  }
  if (!m_userAgent.empty()) w.field("User-Agent", m_userAgent);
  w.field("Content-Type", "multipart/form-data; boundary=" + boundary);
  w.field("Content-Length", std::to_string(bodyLen));
  if (!w.finish(header, log)) return false;
  m_totalSize = header.size() + bodyLen;
  return true;
}

bool ClsUpload::writeCounted(HttpWire& out, const std::string& s, LogBase& log) {
  if (!out.send(s, log)) return false;
  m_bytesSent += s.size();
  return true;
}

bool ClsUpload::writeFile(HttpWire& out, const Part& p, SocketParams& sp, LogBase& log) {
  log.logData("sourceFile", p.path.c_str());
  int fd = ::open(p.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    log.logError("Failed to open file for upload.");
    log.logData("path", p.path.c_str());
    return false;
  }
  std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* f) { ::close(*f); });
  size_t piece = static_cast<size_t>(m_chunkSize);
  std::unique_ptr<unsigned char[]> buf(new (std::nothrow) unsigned char[piece]);
  if (!buf) {
    log.logError("Memory allocation failed.");
    log.logDataInt("size", static_cast<int>(piece));
    return false;
  }
  // Exactly the size announced in Content-Length goes out, even when the
  // file changed after it was measured.
  uint64_t left = p.size;
  while (left > 0) {
    ssize_t n = ::read(fd, buf.get(), left < piece ? static_cast<size_t>(left) : piece);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      log.logError("The file ended before its measured size was sent.");
      return false;
    }
    if (!out.send(buf.get(), static_cast<size_t>(n), log)) {
      log.logError("Failed to send file data.");
      return false;
    }
    m_bytesSent += static_cast<uint64_t>(n);
    left -= static_cast<uint64_t>(n);
    if (m_abort.load() || sp.abortCheck(log)) {
      log.logError("Aborted by application");
      return false;
    }
  }
  return true;
}

bool ClsUpload::uploadOnConnection(HttpWire& out, HttpConnection* conn, SocketParams& sp,
                                   LogBase& log) {
  LogContextExitor ctx(log, "uploadOnConnection");
  m_responseBody.clear();
  m_responseHeader.clear();
  m_responseCharset.clear();
  m_responseStatus = 0;
  std::string header, closing;
  std::vector<Part> parts;
  if (!composeRequest(header, parts, closing, log)) return false;
  if (log.verbose()) log.logData("requestHeader", maskedHeader(header).c_str());
  if (!writeCounted(out, header, log)) {
    log.logError("Failed to write HTTP header to output");
    log.logDataInt("headerSize", static_cast<int>(header.size()));
    return false;
  }
  bool expect = m_expect100 || httpHeadExpectsContinue(header);
  if (expect && conn) {
    bool finalArrived = false;
    if (!awaitContinue(*conn, finalArrived, sp, log)) return false;
    if (finalArrived) {
      log.logError("Server responded with a failed status for the Continue response.");
      fetchHttpResponse(*conn, sp, log);
      log.logData("continueResponse", maskedHeader(m_responseHeader).c_str());
      return false;
    }
  }
  std::string paramBytes;
  size_t numFiles = 0;
  for (const Part& p : parts) {
    if (p.path.empty()) paramBytes += p.head;
    else ++numFiles;
  }
  if (!writeCounted(out, paramBytes, log)) {
    log.logError("Failed to write params to output");
    return false;
  }
  log.logDataInt("numFilesToUpload", static_cast<int>(numFiles));
  for (const Part& p : parts) {
    if (p.path.empty()) continue;
    if (!writeCounted(out, p.head, log)) {
      log.logError("Failed to write to output.");
      return false;
    }
    if (!writeFile(out, p, sp, log)) return false;
    if (!writeCounted(out, "\r\n", log)) {
      log.logError("Failed to write to output..");
      return false;
    }
  }
  if (!writeCounted(out, closing, log)) {
    log.logError("Failed to write to output...");
    return false;
  }
  log.logDataInt64("numBytesSent", static_cast<int64_t>(m_bytesSent.load()));
  if (!conn) return true;
  log.logInfo("Upload sent, fetching HTTP response...");
  return fetchHttpResponse(*conn, sp, log);
}

bool ClsUpload::awaitContinue(HttpConnection& c, bool& finalArrived, SocketParams& sp,
                              LogBase& log) {
  LogContextExitor ctx(log, "fetch100Continue");
  log.logInfo("Fetching the 100 Continue response...");
  HttpContinueResult res;
  bool ok = awaitHttpContinue(c, HttpContinueRule::kUntilItComes, idleMs(), res, sp, log);
  finalArrived = res.finalArrived;
  if (!ok) log.logError("Failed to fetch 100 Continue response.");
  if (res.timedOut) sp.initFlags();
  return ok;
}

bool ClsUpload::fetchHttpResponse(HttpConnection& c, SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "fetchHttpResponse");
  HttpConnectionSource src(c, idleMs(), sp, log);
  HttpResponseHeader h;
  if (readHttpResponseHead(src, h, true, log) != HttpHeadStatus::kOk) {
    log.logError("Failed to receive until double-CRLF");
    return false;
  }
  m_responseHeader = h.m_text;
  if (log.verbose()) log.logData("responseHeader", maskedHeader(trimmed(h.m_text)).c_str());
  m_responseStatus = h.m_status;
  if (const std::string* ct = h.field("Content-Type")) m_responseCharset = contentTypeCharset(*ct);
  log.logDataInt("responseStatusCode", h.m_status);
  LogContextExitor body(log, "fetchResponseData");
  HttpFraming framing;
  HttpBodyRules rules;
  rules.keepRaw = true;
  HttpBodyResult res;
  HttpStringSink mem(m_responseBody);
  bool ok = httpResponseFraming(h, false, framing, log);
  if (ok && framing.kind == HttpFraming::kLength && framing.length)
    log.logDataInt64("contentLength", static_cast<int64_t>(framing.length));
  if (ok) ok = readHttpBody(src, framing, httpContentCoding(h), mem, rules, res, log);
  if (!ok && res.decodeFailed) {
    // Kept as it was received; the upload's result stands on its status.
    log.logInfo("The response body is kept as it was received.");
    m_responseBody = std::move(res.raw);
    ok = true;
  }
  if (!ok) {
    log.logData("responseHeader", maskedHeader(m_responseHeader).c_str());
    log.logError("Failed to fetch response data.");
    return false;
  }
  if (h.m_status != 200) {
    log.logError("Failed because response status code is not 200");
    log.logDataInt("responseStatusCode", h.m_status);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- connection

HttpConnection* ClsUpload::connectToServer(SocketParams& sp, LogBase& log) {
  if (m_hostname.empty()) {
    log.logError("Hostname is empty");
    return nullptr;
  }
  log.logDataBool("usingTls", m_ssl);
  HttpConnectSpec spec;
  spec.host = m_hostname;
  spec.port = m_port;
  spec.tls = m_ssl;
  spec.idleMs = idleMs();
  if (!m_proxyDomain.empty()) {
    log.logInfo("Connecting to HTTP proxy server");
    log.logData("proxyDomain", m_proxyDomain.c_str());
    log.logDataInt("proxyPort", m_proxyPort);
    spec.host = m_proxyDomain;
    spec.port = m_proxyPort;
  } else {
    log.logInfo("Connecting directly to HTTP server");
    log.logData("domain", spec.host.c_str());
    log.logDataInt("port", spec.port);
  }
  std::unique_ptr<HttpConnection> c = openHttpConnection(*this, spec, sp, log);
  if (!c) m_connectFailReason = sp.m_connectFailReason;
  return c.release();
}

void ClsUpload::setConnection(HttpConnection* c) {
  std::lock_guard<std::mutex> g(m_connLock);
  m_conn = c;
}

bool ClsUpload::uploadToServer(HttpConnection* conn, SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "uploadToServer");
  m_totalSize = 0;
  m_bytesSent = 0;
  m_inProgress = true;
  m_success = false;
  if (!conn) conn = connectToServer(sp, log);
  bool ok = false;
  if (conn) {
    std::unique_ptr<HttpConnection> owned(conn);
    setConnection(conn);
    HttpConnectionWire out(*conn, idleMs(), sp);
    ok = uploadOnConnection(out, conn, sp, log);
    setConnection(nullptr);
  }
  m_success = ok;
  m_inProgress = false;
  return ok;
}

bool ClsUpload::BlockingUpload() {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "BlockingUpload");
  m_abort = false;
  ProgressMonitorPtr pmp(nullptr, static_cast<uint32_t>(m_heartbeatMs),
                         static_cast<uint32_t>(m_percentDoneScale), 0);
  SocketParams sp(pmp.getPm());
  bool ok = uploadToServer(nullptr, sp, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsUpload::UploadToMemory(DataBuffer& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "UploadToMemory");
  out.clear();
  m_totalSize = 0;
  m_bytesSent = 0;
  HttpMemoryWire mem(out);
  SocketParams sp(nullptr);
  bool ok = uploadOnConnection(mem, nullptr, sp, m_log);
  if (!ok) out.clear();
  logSuccessFailure(ok);
  return ok;
}

void ClsUpload::AbortUpload() {
  if (m_inProgress.load()) m_abort = true;
}

bool ClsUpload::BeginUpload() {
  m_totalSize = 0;
  m_bytesSent = 0;
  m_inProgress = true;
  m_success = false;
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "BeginUpload");
  m_abort = false;
  HttpConnection* conn = nullptr;
  {
    ProgressMonitorPtr pmp(nullptr, static_cast<uint32_t>(m_heartbeatMs),
                           static_cast<uint32_t>(m_percentDoneScale), 0);
    SocketParams sp(pmp.getPm());
    conn = connectToServer(sp, m_log);
  }
  if (!conn) {
    m_inProgress = false;
    logSuccessFailure(false);
    return false;
  }
  // The thread holds its own reference, so the object outlives it even when
  // the program lets go of it meanwhile.
  incRefCount();
  try {
    std::thread([this, conn] { asyncUpload(conn); }).detach();
  } catch (...) {
    delete conn;
    m_inProgress = false;
    m_log.logError("Failed to start the upload thread.");
    logSuccessFailure(false);
    decRefCount();
    return false;
  }
  logSuccessFailure(true);
  return true;
}

void ClsUpload::asyncUpload(HttpConnection* conn) {
  try {
    CritSecExitor lock(this);
    m_bgLog.clearLog();
    LogContextExitor ctx(m_bgLog, "AsyncUpload");
    ProgressMonitorPtr pmp(nullptr, static_cast<uint32_t>(m_heartbeatMs),
                           static_cast<uint32_t>(m_percentDoneScale), 0);
    SocketParams sp(pmp.getPm());
    bool ok = uploadToServer(conn, sp, m_bgLog);
    logSuccessFailureToLog(ok, m_bgLog);
  } catch (...) {
    m_success = false;
    m_inProgress = false;
  }
  decRefCount();
}

}  // namespace varnok
