// The object behind the Python type Upload: one multipart/form-data POST of
// form fields and whole files to one host, on a fresh connection of its own,
// either on the calling thread or on a background thread that the program
// polls. It writes its own request and reads the reply with its own small
// reader (the response-header parser and the chunked decoder are the
// engine's).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/logger.h"
#include "core/xstring.h"
#include "net/tcp_settings.h"

namespace varnok {

class ClsTask;
class DataBuffer;
class HttpConnection;
class HttpWire;
class ProgressMonitor;
class SocketParams;

class ClsUpload : public _clsTls {
 public:
  static constexpr int kClassId = 31;
  static ClsUpload* createNewCls();
  ClsUpload();
  ~ClsUpload() override;

  // ---- methods ----
  void AbortUpload();
  void AddCustomHeader(XString& name, XString& value);
  void AddFileReference(XString& name, XString& path);
  void AddParam(XString& name, XString& value);
  bool BeginUpload();
  bool BlockingUpload();
  void ClearFileReferences();
  void ClearParams();
  ClsUpload* LoadTaskCaller(ClsTask* task);
  bool UploadToMemory(DataBuffer& out);

  // ---- settings ----
  int get_ChunkSize() { return m_chunkSize; }
  void put_ChunkSize(int v);
  bool get_Expect100Continue() { return m_expect100; }
  void put_Expect100Continue(bool b) { m_expect100 = b; }
  void get_Hostname(XString& out);
  void put_Hostname(XString& v);
  int get_IdleTimeoutMs() { return m_idleTimeoutMs; }
  void put_IdleTimeoutMs(int v) { m_idleTimeoutMs = v; }
  void get_Login(XString& out);
  void put_Login(XString& v);
  void get_Password(XString& out);
  void put_Password(XString& v);
  void get_Path(XString& out);
  void put_Path(XString& v);
  int get_Port() { return m_port; }
  void put_Port(int v) { m_port = v; }
  void get_ProxyDomain(XString& out);
  void put_ProxyDomain(XString& v);
  void get_ProxyLogin(XString& out);
  void put_ProxyLogin(XString& v);
  void get_ProxyPassword(XString& out);
  void put_ProxyPassword(XString& v);
  int get_ProxyPort() { return m_proxyPort; }
  void put_ProxyPort(int v) { m_proxyPort = v; }
  bool get_Ssl() { return m_ssl; }
  void put_Ssl(bool b) { m_ssl = b; }
  void put_BandwidthThrottleUp(int v) override;

  // ---- progress and outcome (the progress members take no lock) ----
  unsigned get_NumBytesSent() { return static_cast<unsigned>(m_bytesSent.load()); }
  unsigned get_TotalUploadSize() { return static_cast<unsigned>(m_totalSize.load()); }
  unsigned get_PercentUploaded();
  bool get_UploadInProgress() { return m_inProgress.load(); }
  bool get_UploadSuccess() { return m_success.load(); }
  int get_ResponseStatus();
  void get_ResponseHeader(XString& out);
  void get_ResponseBody(DataBuffer& out);
  void get_ResponseBodyStr(XString& out);

 private:
  struct Part {
    std::string head;  // the part's boundary line and fields
    std::string path;  // a file part's source; empty for a parameter
    uint64_t size = 0;
  };
  // The request header and the parts; false with a logged reason (a file
  // whose size cannot be read, a body of 4 GB or more).
  bool composeRequest(std::string& header, std::vector<Part>& parts, std::string& closing,
                      LogBase& log);
  bool uploadOnConnection(HttpWire& out, HttpConnection* conn, SocketParams& sp, LogBase& log);
  bool uploadToServer(HttpConnection* conn, SocketParams& sp, LogBase& log);
  bool writeCounted(HttpWire& out, const std::string& s, LogBase& log);
  bool writeFile(HttpWire& out, const Part& p, SocketParams& sp, LogBase& log);
  // After a header with Expect: every interim answer is read until the 100
  // (one second of silence lets the body go); a final status in its place
  // ends the send.
  bool awaitContinue(HttpConnection& c, bool& finalArrived, SocketParams& sp, LogBase& log);
  bool fetchHttpResponse(HttpConnection& c, SocketParams& sp, LogBase& log);
  HttpConnection* connectToServer(SocketParams& sp, LogBase& log);
  void setConnection(HttpConnection* c);
  void asyncUpload(HttpConnection* conn);
  uint32_t idleMs() const;

  std::string m_hostname;
  int m_chunkSize = 65535;
  bool m_expect100 = true;
  std::vector<std::pair<std::string, std::string>> m_params;
  std::vector<std::pair<std::string, std::string>> m_files;
  std::vector<std::string> m_missingFiles;
  int m_idleTimeoutMs = 30000;
  std::string m_userAgent;
  std::map<std::string, std::pair<std::string, std::string>> m_customHeaders;  // by lower-case name
  int m_port = 80;
  bool m_ssl = false;
  XString m_login, m_password;
  XString m_proxyLogin, m_proxyPassword;
  std::string m_proxyDomain;
  int m_proxyPort = 80;
  std::string m_path;
  std::string m_responseCharset;
  std::string m_responseBody;
  std::string m_responseHeader;
  int m_responseStatus = 0;

  std::atomic<uint64_t> m_totalSize{0};
  std::atomic<uint64_t> m_bytesSent{0};
  std::atomic<bool> m_inProgress{false};
  std::atomic<bool> m_success{false};
  std::atomic<bool> m_abort{false};
  _vnLogger m_bgLog;  // the background upload's log
  std::mutex m_connLock;  // guards m_conn for the throttle setter
  HttpConnection* m_conn = nullptr;
};

}  // namespace varnok
