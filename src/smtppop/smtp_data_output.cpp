#include "smtppop/smtp_data_output.h"

#include <cstring>

#include "core/log_base.h"
#include "net/held_log_file.h"
#include "net/socket2.h"
#include "net/socket_params.h"

namespace varnok {

SmtpDataOutput::SmtpDataOutput(Socket2* conn, uint32_t chunk, uint32_t timeoutMs, SocketParams& sp)
    : m_conn(conn), m_chunk(chunk < 4096 ? 4096 : chunk), m_timeoutMs(timeoutMs), m_sp(sp) {
  m_staged.ensureBuffer(m_chunk + 64);
}

SmtpDataOutput::~SmtpDataOutput() = default;

void SmtpDataOutput::transform(const unsigned char* p, uint32_t n, State& st, DataBuffer& out) {
  // At most one byte of output more than input per input byte, plus a CRLF
  // for a pending CR.
  unsigned char* dst = out.getAppendPtr(2 * n + 2);
  if (!dst) return;
  unsigned char* d = dst;
  uint32_t i = 0;
  if (st.pendingCr && n) {
    *d++ = '\r';
    *d++ = '\n';
    st.pendingCr = false;
    st.lineStart = true;
    if (p[0] == '\n') i = 1;
  }
  while (i < n) {
    unsigned char c = p[i];
    if (st.lineStart) {
      if (c == '.') *d++ = '.';
      st.lineStart = false;
    }
    // The run of ordinary bytes up to the next CR or LF.
    uint32_t j = i;
    while (j < n && p[j] != '\r' && p[j] != '\n') ++j;
    if (j > i) {
      std::memcpy(d, p + i, j - i);
      d += j - i;
      i = j;
      continue;
    }
    if (c == '\r') {
      if (i + 1 == n) {
        st.pendingCr = true;
        ++i;
        break;
      }
      *d++ = '\r';
      *d++ = '\n';
      i += p[i + 1] == '\n' ? 2 : 1;
    } else {
      *d++ = '\r';
      *d++ = '\n';
      ++i;
    }
    st.lineStart = true;
  }
  out.addToSize(static_cast<uint32_t>(d - dst));
}

void SmtpDataOutput::finishTransform(State& st, DataBuffer& out) {
  if (!st.pendingCr) return;
  out.append("\r\n", 2);
  st.pendingCr = false;
  st.lineStart = true;
}

bool SmtpDataOutput::_writeRaw(const unsigned char* data, uint32_t n, _vnIoParams&, LogBase* log) {
  LogNull quiet;
  LogBase& l = log ? *log : quiet;
  m_inputBytes += n;
  while (n && m_ok) {
    uint32_t piece = n < m_chunk ? n : m_chunk;
    transform(data, piece, m_state, m_staged);
    data += piece;
    n -= piece;
    if (m_staged.getSize() >= m_chunk && !flush(l)) return false;
  }
  return m_ok;
}

bool SmtpDataOutput::flush(LogBase& log) {
  if (!m_ok || !m_staged.getSize()) return m_ok;
  if (m_copy) m_copy->recordBytes(m_staged.getData(), m_staged.getSize());
  uint32_t sent = 0;
  m_ok = m_conn && m_conn->sendBytes(m_staged.getData(), m_staged.getSize(), m_chunk, m_timeoutMs,
                                     sent, m_sp, log);
  m_wireBytes += sent;
  m_staged.clear();
  if (!m_ok) failed = true;
  return m_ok;
}

bool SmtpDataOutput::finish(bool& endedWithCrLf, LogBase& log) {
  finishTransform(m_state, m_staged);
  endedWithCrLf = m_state.lineStart && m_inputBytes > 0;
  // The copy gets the data only; the terminator rides in the same write.
  if (m_copy && m_staged.getSize()) m_copy->recordBytes(m_staged.getData(), m_staged.getSize());
  m_copy = nullptr;
  uint64_t data = m_wireBytes + m_staged.getSize();
  if (endedWithCrLf)
    m_staged.append(".\r\n", 3);
  else
    m_staged.append("\r\n.\r\n", 5);
  bool ok = flush(log);
  m_wireBytes = ok ? data : m_wireBytes;
  return ok;
}

}  // namespace varnok
