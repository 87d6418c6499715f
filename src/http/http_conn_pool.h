// Kept-alive HTTP connections. A connection is keyed by scheme, host, port
// and the proxy it goes through, so an https request never reuses a plain
// connection and a proxied one never a direct one. A request takes its
// connection out of the pool and gives it back when the exchange left it
// reusable.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/crit_sec.h"
#include "core/data_buffer.h"
#include "net/held_log_file.h"

namespace varnok {

class LogBase;
class Socket2;
class SocketParams;

class HttpConnection {
 public:
  explicit HttpConnection(Socket2* s) : m_sock(s) {}
  ~HttpConnection();
  // A socket another object owns too (a Socket's connection): dropping the
  // connection hands unread bytes back to the socket and leaves it open.
  void setBorrowed(bool b) { m_borrowed = b; }
  bool borrowed() const { return m_borrowed; }
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  Socket2* sock() const { return m_sock; }
  // Gives up the socket without closing it or dropping its reference;
  // bytes received and not consumed go back to the socket's read-ahead.
  Socket2* release();
  // Bytes received and not consumed go back to the socket's read-ahead; the
  // socket and this connection's state stay.
  void putBackUnread();
  // Bytes received and not yet consumed.
  const unsigned char* data() const { return m_buf.getData() + m_pos; }
  size_t avail() const { return m_buf.getSize() - m_pos; }
  void consume(size_t n);
  // One receive from the network appended to the buffer; false when the
  // peer closed or the read failed (sp says which).
  bool fill(uint32_t timeoutMs, SocketParams& sp, LogBase& log);
  bool sendAll(const std::string& bytes, uint32_t timeoutMs, SocketParams& sp, LogBase& log,
               uint32_t& sent) {
    return sendAll(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), timeoutMs,
                   sp, log, sent);
  }
  bool sendAll(const unsigned char* p, size_t n, uint32_t timeoutMs, SocketParams& sp, LogBase& log,
               uint32_t& sent);
  bool stillOpen(LogBase& log);
  // False when the close could not hand the server all we sent (the log says so).
  bool close(LogBase& log);
  // The file the traffic is appended to, between direction markers, with
  // credential and cookie values masked; empty for none. It is written only
  // through the file the running call holds (useLogFile).
  void setSessionLog(const std::string& path);
  // The running call's session-log file (null once the call ended): a line
  // held back for masking is written to the file it was received under.
  void useLogFile(std::shared_ptr<HeldLogFile> f);

  std::string m_key;
  std::string m_host;
  int m_port = 0;
  bool m_tls = false;
  bool m_absoluteForm = false;  // a plain request through an HTTP proxy
  int m_requests = 0;           // completed exchanges on this connection
  uint64_t m_lastUse = 0;
  // The connection switched protocols (a 101): never used for HTTP again.
  bool m_upgraded = false;

 private:
  void logTraffic(int direction, const unsigned char* p, size_t n);
  void flushHeldBack();

  Socket2* m_sock;
  bool m_borrowed = false;
  DataBuffer m_buf;
  size_t m_pos = 0;
  std::string m_logPath;
  std::shared_ptr<HeldLogFile> m_logFile;
  int m_logMarker = 0;      // 0 none, 1 sending, 2 received, 3 not connected
  std::string m_heldBack;  // an incomplete received line, masked once whole
};

class HttpConnPool {
 public:
  HttpConnPool() = default;
  ~HttpConnPool() = default;
  HttpConnPool(const HttpConnPool&) = delete;
  HttpConnPool& operator=(const HttpConnPool&) = delete;

  // The kept connection for the key (removed from the pool), or null.
  std::unique_ptr<HttpConnection> take(const std::string& key, LogBase& log);
  // Keeps a connection for later; the least recently used goes when the
  // pool is full.
  void give(std::unique_ptr<HttpConnection> c, LogBase& log);
  // False when a close could not deliver all we sent.
  bool closeAll(LogBase& log);
  void removeDisconnected(LogBase& log);
  void setMax(int n) { m_max = n; }
  int max() const { return m_max; }
  size_t size() const { return m_conns.size(); }
  void setSendLimit(int bps);
  void setRecvLimit(int bps);
  // The session-log file of the connections taken from now on.
  void setSessionLog(const std::string& path);
  const std::string& sessionLog() const { return m_sessionLog; }
  // The session-log file of one call, opened when it begins and held to its
  // end: the connections in the pool, taken from it, made or given back
  // meanwhile write there, and the path is not read again. Outside a call
  // nothing is written. Calls nest: the outermost one holds. A helper of a
  // call made of several objects' requests is given that call's file
  // (`held`, null: none) instead of opening one of its own.
  class LogHold {
   public:
    explicit LogHold(HttpConnPool& pool);
    LogHold(HttpConnPool& pool, std::shared_ptr<HeldLogFile> held);
    ~LogHold();
    LogHold(const LogHold&) = delete;
    LogHold& operator=(const LogHold&) = delete;

   private:
    HttpConnPool& m_pool;
    bool m_holds = false;
  };
  // The running call's file (null: none), for a connection it makes.
  std::shared_ptr<HeldLogFile> heldLog();

 private:
  std::string m_sessionLog;
  std::shared_ptr<HeldLogFile> m_heldLog;
  bool m_holding = false;
  VarnokCritSec m_lock;
  std::vector<std::unique_ptr<HttpConnection>> m_conns;
  int m_max = 10;
  uint64_t m_clock = 0;
};

}  // namespace varnok
