/*
 * Wraps one reference-counted Socket2 and copies what passes through it into the log held by the
 * running call. connect() and setSshTransport() make a connection and drop the previous one first;
 * a null m_socket means there is none, and sends and reads of at least one byte then fail. Sends
 * of byte buffers meet in sendLogged(), which logs them only after they succeeded. Reads go
 * through the match search, which uses this object as its source, or through readNToDb(); both
 * draw on the socket's read-ahead. logMarker() notes each change of direction.
 */
#include "net/logged_socket2.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "core/data_buffer.h"
#include "core/data_buffer_view.h"
#include "core/os_helpers.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "net/proxy_client.h"
#include "net/held_log_file.h"
#include "net/socket2.h"
#include "net/socket_params.h"
#include "net/tcp_settings.h"

namespace varnok {

LoggedSocket2::~LoggedSocket2() { releaseSocket(); }

// Only whether the path is empty matters here: that switches logging on or off, and the path
// itself is not kept.
void LoggedSocket2::setSessionLogFilename(XString& path) {
  // The file itself is the one the running call holds (holdSessionLog).
  m_logToFile = !path.isEmpty();
}

// Gives up this object's one reference and clears the pointer, so a second call does nothing and
// the reference is not dropped twice.
void LoggedSocket2::releaseSocket() {
  if (!m_socket) return;
  m_socket->decRefCount();
  m_socket = nullptr;
}

void LoggedSocket2::appendToFile(const void* p, uint32_t n) {
  // A file that cannot be written is skipped; the connection goes on.
  if (m_heldLog) m_heldLog->write(p, n);
}

// The state is the direction noted last, so a run of sends gets one marker rather than one per
// send. It is remembered even while logging is off: if logging resumes in the same direction, no
// new marker is written.
void LoggedSocket2::logMarker(const char* text, int state) {
  if (m_logToFile && state != m_lastMarker) appendToFile(text, static_cast<uint32_t>(std::strlen(text)));
  m_lastMarker = state;
}

void LoggedSocket2::logData(const unsigned char* p, uint32_t n) {
  if (m_logToFile && n) appendToFile(p, n);
}

void LoggedSocket2::logSent(const unsigned char* p, uint32_t n) {
  if (!m_logToFile || !n) return;
  // Header lines carrying credentials or cookies are written masked.
  StringBuffer raw, masked;
  raw.appendN(p, n);
  // maskAuthHeaders() builds its result from C strings, which a zero byte would cut short, so data
  // containing one is written as it stands.
  if (std::memchr(p, 0, n) == nullptr) {
    maskAuthHeaders(raw, masked);
    appendToFile(masked.getString(), masked.getSize());
  } else {
    appendToFile(p, n);
  }
  raw.secureClear();
}

bool LoggedSocket2::connect(const char* host, int port, bool tls, _clsTcp& settings,
                            uint32_t timeoutMs, SocketParams& sp, LogBase& log) {
  releaseSocket();
  m_socket = Socket2::createNewSocket2();
  if (!m_socket) return false;
  if (m_socket->socket2Connect(host, port, tls, settings, timeoutMs, sp, log)) return true;
  // A failed connect leaves no unusable socket behind: m_socket is null again and isNotConnected()
  // returns true.
  releaseSocket();
  return false;
}

bool LoggedSocket2::isConnected(LogBase& log) { return m_socket && m_socket->isConnected(log); }

void LoggedSocket2::sockClose(uint32_t maxWaitMs, LogBase& log) {
  if (!m_socket) return;
  // A plain TCP connection is given a wait of 5 ms whatever the caller allows; the other kinds get
  // maxWaitMs.
  m_socket->sockClose(m_socket->connectionType() == Socket2::kPlainTcp ? 5 : maxWaitMs, log);
  releaseSocket();
}

bool LoggedSocket2::sendBytes(const unsigned char* p, uint32_t n, uint32_t timeoutMs, LogBase& log,
                              SocketParams& sp) {
  return sendLogged(p, n, 65535, timeoutMs, sp, log);
}

bool LoggedSocket2::sendBytesLogPartial(const unsigned char* p, uint32_t n, uint32_t chunk,
                                        uint32_t timeoutMs, _clsTcp& settings, LogBase& log,
                                        SocketParams& sp) {
  if (m_socket) m_socket->setSendRateLimit(settings.get_BandwidthThrottleUp());
  return sendLogged(p, n, chunk ? chunk : 65535, timeoutMs, sp, log);
}

bool LoggedSocket2::sendLogged(const unsigned char* p, uint32_t n, uint32_t chunk,
                               uint32_t timeoutMs, SocketParams& sp, LogBase& log) {
  // Sending nothing succeeds even without a connection.
  if (!n) return true;
  if (!m_socket) return false;
  uint32_t sent = 0;
  if (m_socket->sendBytes(p, n, chunk, timeoutMs, sent, sp, log)) {
    logMarker("\r\n---- Sending ----\r\n", 1);
    logSent(p, n);
    return true;
  }
  // A failed send does not by itself end the connection. The socket is dropped, and the log told,
  // only when it reports that it is no longer connected.
  LogNull quiet;
  if (!m_socket->isConnected(quiet)) {
    releaseSocket();
    logNotConnected();
  }
  return false;
}

bool LoggedSocket2::sendFile(XString& path, int64_t start, int64_t count, uint32_t timeoutMs,
                             _clsTcp& settings, LogBase& log, SocketParams& sp) {
  LogContextExitor ctx(log, "sendFile");
  if (!m_socket) {
    log.logError("no socket connection.");
    return false;
  }
  if (start < 0 || count < 0) {
    log.logError("Invalid file range.");
    return false;
  }
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.getUtf8(), "rb"), &std::fclose);
  if (!f) {
    log.logError("Failed to open file.");
    log.logDataX("path", path);
    return false;
  }
  if (fseeko(f.get(), start, SEEK_SET) != 0) {
    log.logError("Failed to seek in file.");
    return false;
  }
  m_socket->setSendRateLimit(settings.get_BandwidthThrottleUp());
  // The file's bytes go straight to the socket; the session log only notes the send.
  logMarker("\r\n---- Sending ----\r\n", 1);
  constexpr uint32_t kChunk = 65536;
  std::vector<unsigned char> buf(kChunk);
  int64_t left = count;
  // With count 0 only an empty read ends the loop, and left is not used as a limit. With count
  // 100000 the reads ask for 65536 and then 34464 bytes.
  while (count == 0 || left > 0) {
    size_t want = kChunk;
    if (count && left < static_cast<int64_t>(want)) want = static_cast<size_t>(left);
    size_t got = std::fread(buf.data(), 1, want, f.get());
    if (got == 0) break;
    uint32_t sent = 0;
    if (!m_socket->sendBytes(buf.data(), static_cast<uint32_t>(got), kChunk, timeoutMs, sent, sp,
                             log)) {
      return false;
    }
    left -= static_cast<int64_t>(got);
  }
  // fread() returns 0 on an error as well as at the end of the file, so the two are told apart
  // here before a short file is reported.
  if (std::ferror(f.get())) {
    log.logError("Failed to read file.");
    return false;
  }
  if (count && left > 0) {
    log.logError("File ends before the requested range.");
    return false;
  }
  return true;
}

void LoggedSocket2::setSshTransport(SshTransport* t, int channel) {
  if (!t) return;
  releaseSocket();
  m_socket = Socket2::createNewSocket2();
  if (m_socket) m_socket->setSshTransport(t, channel);
}

DataBufferView* LoggedSocket2::rumGetBuffered() { return m_socket ? &m_socket->readAhead() : nullptr; }

bool LoggedSocket2::rumReceiveBytes(DataBuffer& out, uint32_t maxBytes, uint32_t timeoutMs,
                                    bool& endOfStream, _vnIoParams& io, LogBase& log) {
  endOfStream = false;
  if (!m_socket) return false;
  uint32_t before = out.getSize();
  bool ok = m_socket->rumReceiveBytes(out, maxBytes, timeoutMs, endOfStream, io, log);
  // out may already hold earlier bytes, so only those this call added are logged, and they are
  // logged even when the receive reports failure.
  if (out.getSize() > before) logData(out.getData() + before, out.getSize() - before);
  return ok;
}

bool LoggedSocket2::receiveUntilMatchDb(const char* match1, const char* match2, DataBuffer& out,
                                        uint32_t timeoutMs, SocketParams& sp, LogBase& log) {
  if (!match1 || !*match1) return false;
  out.clear();
  if (!m_socket) return false;
  logMarker("\r\n---- Received ----\r\n", 2);
  sp.initFlags();
  bool ended = false;
  // A null match2 is passed on with length 0. What arrives during the search is logged by
  // rumReceiveBytes(), not here.
  bool ok = rumReceiveUntilMatchDb(*this, reinterpret_cast<const unsigned char*>(match1),
                                   static_cast<uint32_t>(std::strlen(match1)),
                                   reinterpret_cast<const unsigned char*>(match2),
                                   match2 ? static_cast<uint32_t>(std::strlen(match2)) : 0, out, 65536,
                                   timeoutMs, ended, sp, log);
  if (sp.m_connectionClosed) logNotConnected();
  return ok;
}

bool LoggedSocket2::readNToDb(uint32_t count, DataBuffer& out, uint32_t timeoutMs, SocketParams& sp,
                              LogBase& log) {
  sp.initFlags();
  if (!count) return true;
  logMarker("\r\n---- Received ----\r\n", 2);
  if (m_socket) {
    // Bytes received earlier come first, or the stream would be read out of order. Unlike
    // receiveUntilMatchDb(), this method appends to out without clearing it.
    DataBufferView& ra = m_socket->readAhead();
    uint32_t k = ra.getViewSize() < count ? ra.getViewSize() : count;
    if (k) {
      out.append(ra.getViewData(), k);
      ra.addToViewIdx(k);
      count -= k;
    }
  }
  while (count) {
    if (!m_socket) return false;
    uint32_t before = out.getSize();
    bool ok = m_socket->receiveBytes(out, count, timeoutMs, sp, log);
    uint32_t got = out.getSize() - before;
    // A receive may bring more than was asked for. With count 10 and 14 bytes received, the last 4
    // are copied to the read-ahead and only then is out cut back to 10 new bytes.
    if (got > count) {
      m_socket->readAhead().append(out.getData() + before + count, got - count);
      out.setSize(before + count);
      got = count;
    }
    logData(out.getData() + before, got);
    count -= got;
    // Bytes that came before the failure have been logged and stay in out, so a false result can
    // leave part of the data there.
    if (!ok) {
      sp.logSocketResults("readNToOutput", log);
      LogNull quiet;
      if (!m_socket->isConnected(quiet) || sp.m_fatalError) {
        releaseSocket();
        logNotConnected();
      }
      return false;
    }
  }
  return true;
}

}  // namespace varnok
