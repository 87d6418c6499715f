// The receive and send methods of the Socket public class.
#include <cstring>
#include <memory>

#include "core/log_base.h"
#include "core/progress_monitor.h"
#include "data/cls_bin_data.h"
#include "data/cls_string_builder.h"
#include "fileio/file_sys.h"
#include "fileio/io_params.h"
#include "fileio/output_file.h"
#include "fileio/read_until_match.h"
#include "fileio/view_ops.h"
#include "net/cls_socket.h"
#include "net/socket2.h"
#include "net/socket_frame.h"
#include "net/socket_params.h"
#include "platform/code_pages.h"
#include "text/cls_encode.h"
#include "text/text_ops.h"
#include "text/vn_charset.h"

namespace varnok {

namespace {

// Empties the log and returns it in one expression, so the Frame can do this inside its
// initializer list, before the context named after the method is opened in it.
LogBase& clearedLog(ClsBase& obj) {
  obj.getLog().clearLog();
  return obj.getLog();
}

}  // namespace

// Each public send or receive builds one Frame on its stack, which holds the object's lock and
// starts a fresh log. Just the fail reason of its own direction is reset, so a receive leaves the
// reason of an earlier failed send readable.
ClsSocket::Frame::Frame(ClsSocket& s, const char* name, bool receiving)
    : m_s(s), m_lock(&s), m_ctx(clearedLog(s), name), m_receiving(receiving) {
  logVersion(m_s.m_log);
  (receiving ? m_s.m_receiveFailReason : m_s.m_sendFailReason) = 0;
  m_s.m_lastMethodFailed = false;
}

// The busy flag is dropped only by the frame that set it. A frame that enter() refused must leave
// it alone, since it still belongs to the call already in progress.
ClsSocket::Frame::~Frame() {
  if (m_entered) (m_receiving ? m_s.m_busyReading : m_s.m_busyWriting) = false;
}

// Claims one direction of the socket. Reading and writing have separate flags, so a receive in
// progress does not refuse a send, but a second receive is refused with reason 12. The caller must
// still pass that refusal through done(false).
bool ClsSocket::Frame::enter() {
  bool& busy = m_receiving ? m_s.m_busyReading : m_s.m_busyWriting;
  if (busy) {
    m_s.m_log.logError(m_receiving ? "Another thread is already reading this socket."
                                   : "Another thread is already writing this socket.");
    (m_receiving ? m_s.m_receiveFailReason : m_s.m_sendFailReason) = 12;
    return false;
  }
  busy = true;
  m_entered = true;
  // The claim on the inner connection is made for receives alone and needs a valid connection.
  // Without one the call still enters, and it is left to the method itself to report that nothing
  // is connected.
  if (m_receiving && m_s.innerValid()) m_claim.emplace(m_s.m_inner);
  return true;
}

// Hands its argument back, so methods can end with "return f.done(...)". Reason 3 is only the
// fallback: an empty send that set 4 keeps 4, while a failed text encoding that set nothing ends
// as 3.
bool ClsSocket::Frame::done(bool ok) {
  logSuccessFailureToLog(ok, m_s.m_log);
  if (!ok) {
    m_s.m_lastMethodFailed = true;
    int& reason = m_receiving ? m_s.m_receiveFailReason : m_s.m_sendFailReason;
    if (!reason) reason = 3;
  }
  return ok;
}

// ---------------------------------------------------------------- receiving

bool ClsSocket::receiveBytesCore(DataBuffer& out, SocketParams& sp, LogBase& log) {
  // Bytes read ahead arrived before anything still on the network, so they must go out first to
  // keep the stream in order. When there are some, the call returns them at once and does not wait
  // for more.
  DataBufferView& ra = m_inner->readAhead();
  if (uint32_t n = ra.getViewSize()) {
    record("ReceiveBytes0", ra.getViewData(), n);
    out.append(ra.getViewData(), n);
    ra.clear();
    return true;
  }
  // The output may already hold bytes, so the old size marks where this receive began and keeps
  // the earlier ones out of the session log.
  uint32_t before = out.getSize();
  bool ok;
  {
    // The braces end the InnerUse right after the network call; the session log and the fail
    // reason are handled once it is gone.
    InnerUse use(*this);
    ok = m_inner->receiveBytes(out, static_cast<uint32_t>(m_receivePacketSize), readIdle(), sp, log);
  }
  // Recorded before the result is looked at, so bytes that came in ahead of a failure reach the
  // session log too.
  if (out.getSize() > before) record("ReceiveBytes", out.getData() + before, out.getSize() - before);
  if (!ok) {
    sp.logSocketResults("socketErr", log);
    setReceiveFailReason(sp);
  }
  return ok;
}

// Receives whatever arrives; once more when the first receive brought nothing.
bool ClsSocket::receiveWhatever(DataBuffer& out, LogBase& log) {
  if (!checkConnectedForReceive(log)) return false;
  ProgressMonitorPtr pmp(nullptr, m_heartbeatMs, m_percentDoneScale, 0);
  SocketParams sp(pmp.getPm());
  uint32_t before = out.getSize();
  bool ok = receiveBytesCore(out, sp, log);
  // The connection is tested again because receiveBytesCore uses m_inner without a check. If the
  // second receive is empty as well, the call succeeds with no bytes, and callers must allow for
  // that.
  if (ok && out.getSize() == before && innerValid()) ok = receiveBytesCore(out, sp, log);
  return ok;
}

// The forward to a selected child stands before the Frame, so this object's log and fail reasons
// are reset only when the call is its own. The other public methods keep the same order.
bool ClsSocket::ReceiveBytes(DataBuffer& out, ProgressEvent* pev) {
  (void)pev;
  VARNOK_SOCKET_FORWARD(ReceiveBytes(out, nullptr));
  Frame f(*this, "ReceiveBytes", true);
  // Cleared before enter(), so a refused call cannot leave the caller looking at the bytes of an
  // earlier receive.
  out.clear();
  if (!f.enter()) return f.done(false);
  return f.done(receiveWhatever(out, f.log()));
}

// A receive into a BinData: the bytes come into a buffer of the call under
// this object's frame and are appended to the BinData after it, under the
// BinData's lock alone, so a receive that waits never holds the BinData.
template <class Receive>
bool ClsSocket::receiveToBd(const char* name, ClsBinData* bd, Receive receive) {
  DataBuffer got;
  bool ok;
  {
    Frame f(*this, name, true);
    ok = f.enter() ? f.done(receive(got, f.log())) : f.done(false);
  }
  // Runs after a failure too: whatever the receive left in the buffer is still given to the
  // BinData. After a time-out that put a cut unit back into the read-ahead buffer, that is
  // nothing.
  giveBytesTo(bd, got, true);
  return ok;
}

bool ClsSocket::ReceiveBd(ClsBinData* bd, ProgressEvent* pev) {
  (void)pev;
  // An unusable object ends the call before any Frame exists, so the log, the fail reason and the
  // last-method flag still describe the previous call.
  if (!bd || !bd->isValidObject()) return false;
  VARNOK_SOCKET_FORWARD(ReceiveBd(bd, nullptr));
  return receiveToBd("ReceiveBd", bd,
                     [&](DataBuffer& out, LogBase& log) { return receiveWhatever(out, log); });
}

bool ClsSocket::ReceiveBytesENC(XString& encoding, XString& out, ProgressEvent* pev) {
  (void)pev;
  VARNOK_SOCKET_FORWARD(ReceiveBytesENC(encoding, out, nullptr));
  Frame f(*this, "ReceiveBytesENC", true);
  out.clear();
  if (!f.enter()) return f.done(false);
  DataBuffer bytes;
  bool ok = receiveWhatever(bytes, f.log());
  // A receive that succeeded with no bytes skips the encoder and returns true with an empty text.
  if (ok && bytes.getSize()) {
    _clsEncode enc;
    enc.put_EncodingMode(encoding);
    ok = enc.encodeBinary(bytes, out, false, f.log());
  }
  return f.done(ok);
}

bool ClsSocket::ReceiveBytesToFile(XString& path, ProgressEvent* pev) {
  (void)pev;
  VARNOK_SOCKET_FORWARD(ReceiveBytesToFile(path, nullptr));
  Frame f(*this, "ReceiveBytesToFile", true);
  if (!f.enter()) return f.done(false);
  // The file is opened (a free name made) now, as open(2) would when the
  // call begins, and the bytes go into that open file whatever comes to the
  // name meanwhile. All of them reach it or none: a failed append is cut
  // back, and a file made for nothing is removed while still this call's.
  std::unique_ptr<OutputFile> out(OutputFile::openForAppend(path.getUtf8(), &f.log()));
  // Opening comes before the receive, so a path that cannot be opened fails the call while the
  // data is still unread on the connection.
  if (!out) {
    f.log().logData("filename", path.getUtf8());
    f.log().logError("Failed to open the file for appending.");
    return f.done(false);
  }
  DataBuffer bytes;
  bool ok = receiveWhatever(bytes, f.log());
  if (ok && bytes.getSize()) {
    _vnIoParams io(nullptr);
    ok = out->writeBytes(bytes.getData(), bytes.getSize(), io, &f.log());
    if (!ok) {
      f.log().logData("filename", path.getUtf8());
      f.log().logError("Failed to write complete file (2)");
    }
  }
  // Reached on every path once the file is open. The first argument says whether the append is to
  // be kept, which needs both a successful write and at least one byte.
  const bool kept = out->commitOutputFile(ok && bytes.getSize() != 0, &f.log());
  // Receiving nothing is no failure, even though the file was then not kept. With bytes received,
  // the receive, the write and the commit must all have worked.
  return f.done(ok && (kept || bytes.getSize() == 0));
}

// A counted or delimited receive that a time-out or an abort cut inside its
// unit hands what it took (from the read-ahead buffer and the network) back
// to the front of the read-ahead buffer: the next receive starts that unit
// again with every byte of it, and never takes its rest for a unit of its
// own. Once the peer has closed, the bytes stay with the failed call.
void ClsSocket::keepCutUnit(DataBuffer& out, uint32_t start, const SocketParams& sp, LogBase& log) {
  // Only the bytes past start belong to this call. Example: 10 bytes are wanted, 4 were buffered
  // and 3 more arrive before the time-out. All 7 go back to the front, out shrinks to start, and
  // the next request for 10 finds 7 buffered and needs 3.
  if (out.getSize() <= start || !(sp.m_timedOut || sp.m_aborted)) return;
  if (sp.m_connectionClosed || sp.m_fatalError || !innerValid()) return;
  uint32_t n = out.getSize() - start;
  // The bytes are copied back before out is cut. If they cannot be put back, out keeps them, so
  // they are not lost on both sides.
  if (!fio::viewPutFront(m_inner->readAhead(), out.getData() + start, n)) return;
  out.setSize(start);
  log.logDataUint32("numBytesKeptForNextReceive", n);
}

// Appends exactly n bytes to out or fails. The caller must have checked the connection, as m_inner
// is used at once; n must not be zero, which receiveBytesN sees to.
bool ClsSocket::receiveN(uint32_t n, DataBuffer& out, SocketParams& sp, LogBase& log) {
  DataBufferView& ra = m_inner->readAhead();
  const uint32_t start = out.getSize();
  uint32_t buffered = ra.getViewSize();
  // More is buffered than wanted: moving the view index consumes n bytes and leaves the rest in
  // place for the next receive.
  if (buffered > n) {
    record("ReceiveN1", ra.getViewData(), n);
    out.append(ra.getViewData(), n);
    ra.addToViewIdx(n);
    return true;
  }
  // Everything buffered is part of the answer. Emptying the read-ahead buffer here also lets later
  // excess or a cut unit go into it without mixing with older bytes.
  if (buffered) {
    record("ReceiveN0", ra.getViewData(), buffered);
    out.append(ra.getViewData(), buffered);
    ra.clear();
    if (buffered == n) {
      log.logInfo("Data already buffered and ready.");
      return true;
    }
  }
  // Cannot wrap below zero: the cases where n or more bytes were buffered have returned above.
  uint32_t need = n - buffered;
  // A packet size of zero or less would make the request below useless or, once cast to unsigned,
  // enormous, so 4096 stands in for it.
  uint32_t packet = m_receivePacketSize > 0 ? static_cast<uint32_t>(m_receivePacketSize) : 4096;
  // Example with a packet size of 4096 and 10000 bytes needed: 10000 are asked for and 7000
  // arrive. The remaining 3000 are below a packet, so 4096 are asked for; if all come, 3000
  // complete the count and 1096 are kept. Requests are capped at 1048576 bytes, so larger counts
  // take several rounds.
  while (need) {
    // Large counts are read straight into the output; a small remainder
    // asks a whole packet and keeps the excess for the next receive.
    uint32_t ask = need >= packet ? (need > 1048576 ? 1048576 : need) : packet;
    uint32_t before = out.getSize();
    bool ok;
    {
      InnerUse use(*this);
      ok = m_inner->receiveBytes(out, ask, readIdle(), sp, log);
    }
    uint32_t k = out.getSize() - before;
    // The reason is set from sp first, then the cut unit is put back. Bytes that arrived together
    // with the failure are included, since the unit is measured from start and not from this
    // round.
    if (!ok) {
      log.logError("Failed status...");
      sp.logSocketResults("receiveN", log);
      setReceiveFailReason(sp);
      keepCutUnit(out, start, sp, log);
      return false;
    }
    // The excess must be copied to the read-ahead buffer before setSize cuts it off the output.
    if (k > need) {
      ra.append(out.getData() + before + need, k - need);
      out.setSize(before + need);
      record("ReceiveN2", out.getData() + before, need);
      need = 0;
    } else {
      if (k < need) record("ReceiveN3", out.getData() + before, k);
      need -= k;
    }
  }
  return true;
}

bool ClsSocket::receiveBytesN(uint32_t n, DataBuffer& out, LogBase& log) {
  LogContextExitor ctx(log, "receiveBytesN", log.verbose());
  // Asking for nothing succeeds without a connection and leaves out as it was; callers that need a
  // fixed size therefore compare the size themselves.
  if (!n) {
    log.logError("The application requested 0 bytes.");
    return true;
  }
  if (log.verbose()) log.logDataUint32("NumBytesToReceive", n);
  if (!checkConnectedForReceive(log)) return false;
  if (log.verbose()) log.logDataUint32("BufferedInSize", m_inner->readAhead().getViewSize());
  // Room for the whole count is reserved before anything is read, so a count too large for memory
  // fails without taking bytes off the connection.
  if (!out.ensureBuffer(out.getSize() + n + 1024)) {
    log.logError("Out of memory for receive buffer.");
    log.logDataUint32("numBytesRequested", n);
    m_receiveFailReason = 3;
    return false;
  }
  ProgressMonitorPtr pmp(nullptr, m_heartbeatMs, m_percentDoneScale, 0);
  SocketParams sp(pmp.getPm());
  return receiveN(n, out, sp, log);
}

bool ClsSocket::ReceiveBytesN(unsigned numBytes, DataBuffer& out, ProgressEvent* pev) {
  (void)pev;
  VARNOK_SOCKET_FORWARD(ReceiveBytesN(numBytes, out, nullptr));
  Frame f(*this, "ReceiveBytesN", true);
  out.clear();
  if (!f.enter()) return f.done(false);
  return f.done(receiveBytesN(numBytes, out, f.log()));
}

bool ClsSocket::ReceiveBdN(unsigned numBytes, ClsBinData* bd, ProgressEvent* pev) {
  (void)pev;
  if (!bd) return false;
  VARNOK_SOCKET_FORWARD(ReceiveBdN(numBytes, bd, nullptr));
  return receiveToBd("ReceiveBdN", bd, [&](DataBuffer& out, LogBase& log) {
    return receiveBytesN(numBytes, out, log);
  });
}

bool ClsSocket::ReceiveNBytesENC(unsigned numBytes, XString& encoding, XString& out,
                                 ProgressEvent* pev) {
  (void)pev;
  VARNOK_SOCKET_FORWARD(ReceiveNBytesENC(numBytes, encoding, out, nullptr));
  Frame f(*this, "ReceiveNBytesENC", true);
  out.clear();
  if (!f.enter()) return f.done(false);
  DataBuffer bytes;
  bool ok = receiveBytesN(numBytes, bytes, f.log());
  // Text is produced only from a complete block; a failed or empty receive leaves out empty.
  if (ok && bytes.getSize()) {
    _clsEncode enc;
    enc.put_EncodingMode(encoding);
    ok = enc.encodeBinary(bytes, out, false, f.log());
  }
  return f.done(ok);
}

// Reads the four-byte count that SendCount writes. The return value doubles as the error signal:
// -1 means failure, so done() is called for its effects and its result is not returned.
int ClsSocket::ReceiveCount(ProgressEvent* pev) {
  (void)pev;
  VARNOK_SOCKET_FORWARD(ReceiveCount(nullptr));
  Frame f(*this, "ReceiveCount", true);
  if (!f.enter()) {
    f.done(false);
    return -1;
  }
  DataBuffer b;
  bool ok = receiveBytesN(4, b, f.log());
  if (!ok) f.log().logError("Failed to receive 4 bytes for count");
  if (ok && b.getSize() != 4) {
    f.log().logDataUint32("receiveCount", b.getSize());
    ok = false;
  }
  if (f.log().verbose()) f.log().logDataBool("BigEndian", m_bigEndian);
  int value = -1;
  if (ok) {
    const unsigned char* p = b.getData();
    // With m_bigEndian true the first byte is the least significant. The bytes 05 00 00 00 then
    // give 5, and with false 83886080. Both ends must use the same setting, and a change here has
    // to be matched in SendCount.
    uint32_t v = m_bigEndian ? (p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24))
                             : ((static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3]);
    value = static_cast<int>(v);
    // Four FF bytes decode to -1, which a caller could not tell from an error, so the call is also
    // marked as failed.
    if (value == -1) ok = false;
  }
  f.done(ok);
  return ok ? value : -1;
}

// Leaves the number in m_receivedInt, which is replaced only on success, so after a failure the
// previous number is still there. Callers pass a size of 1, 2 or 4; any size other than 1 and 2
// takes the four-byte branch.
bool ClsSocket::receiveInt(int size, bool bigEndian, bool isUnsigned, LogBase& log) {
  LogContextExitor ctx(log, "receiveInt");
  m_receiveFailReason = 0;
  DataBuffer b;
  if (!receiveBytesN(static_cast<uint32_t>(size), b, log)) {
    log.logError("Failed to receive bytes.");
    return false;
  }
  if (b.getSize() != static_cast<uint32_t>(size)) {
    log.logDataUint32("receiveCount", b.getSize());
    return false;
  }
  const unsigned char* p = b.getData();
  if (size == 1) {
    // The detour through signed char extends the sign: the byte FF gives 255 when unsigned and -1
    // when signed.
    m_receivedInt = isUnsigned ? p[0] : static_cast<int>(static_cast<signed char>(p[0]));
  } else if (size == 2) {
    // The bytes 01 02 give 258 in big-endian order and 513 in little-endian order. The value is
    // built as 16 bits first so that the signed case can extend the sign: FFFE becomes -2, or
    // 65534 when unsigned.
    uint16_t v = bigEndian ? static_cast<uint16_t>((p[0] << 8) | p[1]) : static_cast<uint16_t>((p[1] << 8) | p[0]);
    m_receivedInt = isUnsigned ? v : static_cast<int>(static_cast<int16_t>(v));
  } else {
    uint32_t v = bigEndian ? ((static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3])
                           : ((static_cast<uint32_t>(p[3]) << 24) | (p[2] << 16) | (p[1] << 8) | p[0]);
    // There is no unsigned form for four bytes, so values from 80000000 hex upward come out
    // negative.
    m_receivedInt = static_cast<int>(v);
  }
  return true;
}

bool ClsSocket::ReceiveByte(bool isUnsigned, ProgressEvent* pev) {
  (void)pev;
  VARNOK_SOCKET_FORWARD(ReceiveByte(isUnsigned, nullptr));
  Frame f(*this, "ReceiveByte", true);
  if (!f.enter()) return f.done(false);
  // The byte order passed here has no effect on a single byte.
  return f.done(receiveInt(1, true, isUnsigned, f.log()));
}

bool ClsSocket::ReceiveInt16(bool bigEndian, bool isUnsigned, ProgressEvent* pev) {
  (void)pev;
  VARNOK_SOCKET_FORWARD(ReceiveInt16(bigEndian, isUnsigned, nullptr));
  Frame f(*this, "ReceiveInt16", true);
  if (!f.enter()) return f.done(false);
  return f.done(receiveInt(2, bigEndian, isUnsigned, f.log()));
}

bool ClsSocket::ReceiveInt32(bool bigEndian, ProgressEvent* pev) {
  (void)pev;
  VARNOK_SOCKET_FORWARD(ReceiveInt32(bigEndian, nullptr));
  Frame f(*this, "ReceiveInt32", true);
  if (!f.enter()) return f.done(false);
  return f.done(receiveInt(4, bigEndian, false, f.log()));
}

// Decodes into a text of its own and then appends it to out. withErrors adds log entries only:
// bytes that decode to nothing still return true if the append works, so callers must not read the
// result as proof that text was produced.
bool ClsSocket::bytesToText(const DataBuffer& bytes, XString& out, bool withErrors, LogBase& log) {
  XString text;
  if (equalsIgnoreCaseUtf8(m_stringCharset, "utf-8")) {
    text.appendUtf8N(reinterpret_cast<const char*>(bytes.getData()), bytes.getSize());
  } else if (equalsIgnoreCaseUtf8(m_stringCharset, "ansi")) {
    setFromBytesInCp(text, static_cast<int>(platform::ansiCodePage()), bytes, nullptr);
    // A lone byte that yields no text is not reported; two or more bytes without any text are
    // taken as a sign of the wrong charset. The hex dump stops at 200 bytes to keep the log short.
    if (withErrors && bytes.getSize() > 1 && text.isEmpty()) {
      log.logError("Failed to interpret received bytes as ANSI characters.");
      log.logDataInt("AnsiCodePage", static_cast<int>(platform::ansiCodePage()));
      if (bytes.getSize() > 199) log.logInfo("Logging 1st 200 bytes received.");
      log.logDataHex("receivedDataHexEncoded", bytes.getData(), bytes.getSize() > 200 ? 200 : bytes.getSize());
    }
  } else {
    setFromBytesInCharset(text, m_stringCharset.getUtf8(), bytes, nullptr);
    if (withErrors && bytes.getSize() > 1 && text.isEmpty()) {
      log.logError("Did not receive text in the expected character encoding.");
      log.logDataX("charEncoding", m_stringCharset);
    }
  }
  return out.appendX(text);
}

bool ClsSocket::receiveStringCore(XString& out, LogBase& log) {
  if (log.verbose()) log.logDataX("stringCharset", m_stringCharset);
  if (!checkConnectedForReceive(log)) return false;
  DataBuffer bytes;
  DataBufferView& ra = m_inner->readAhead();
  bool ok = true;
  // Bytes already read ahead are the whole answer, and the network is not asked, so the string may
  // be shorter than what the peer has sent so far.
  if (uint32_t n = ra.getViewSize()) {
    record("ReceiveString0", ra.getViewData(), n);
    bytes.append(ra.getViewData(), n);
    ra.clear();
  } else {
    ProgressMonitorPtr pmp(nullptr, m_heartbeatMs, m_percentDoneScale, 0);
    SocketParams sp(pmp.getPm());
    // A receive may succeed without bringing a byte. Since an empty string counts as a failure
    // below, the loop goes on until something arrives or the receive fails.
    while (ok && !bytes.getSize()) {
      InnerUse use(*this);
      ok = m_inner->receiveBytes(bytes, static_cast<uint32_t>(m_receivePacketSize), readIdle(), sp, log);
    }
    // The fail reason is taken from sp before the connection may be released.
    if (!ok) {
      setReceiveFailReason(sp);
      releaseIfDisconnected(sp, log);
    }
    record("ReceiveString1", bytes.getData(), bytes.getSize());
  }
  if (!bytes.getSize()) {
    log.logError("Received 0 bytes for string.");
    return false;
  }
  // Bytes that arrived along with a failure have been recorded in the session log but are not
  // turned into text.
  return ok && bytesToText(bytes, out, true, log);
}

bool ClsSocket::ReceiveString(XString& out, ProgressEvent* pev) {
  (void)pev;
  VARNOK_SOCKET_FORWARD(ReceiveString(out, nullptr));
  Frame f(*this, "ReceiveString", true);
  out.clear();
  if (!f.enter()) return f.done(false);
  return f.done(receiveStringCore(out, f.log()));
}

bool ClsSocket::ReceiveSb(ClsStringBuilder* sb, ProgressEvent* pev) {
  (void)pev;
  if (!sb) return false;
  VARNOK_SOCKET_FORWARD(ReceiveSb(sb, nullptr));
  // The text is collected in a local and given to the string builder after the Frame has ended, so
  // the builder is not tied up while the receive waits. Unlike the BinData forms, nothing is
  // handed over after a failure.
  XString text;
  bool ok;
  {
    Frame f(*this, "ReceiveSb", true);
    ok = f.enter() ? f.done(receiveStringCore(text, f.log())) : f.done(false);
  }
  if (ok) giveTextTo(sb, text, true);
  return ok;
}

// An at-most receive has no unit to cut: bytes read ahead are returned at
// once (as many as fit), and a network receive runs only when none wait.
bool ClsSocket::receiveMaxN(uint32_t maxBytes, DataBuffer& out, LogBase& log) {
  log.logDataUint32("maxBytes", maxBytes);
  // Zero is refused here with reason 4, whereas a counted receive of zero bytes succeeds.
  if (!maxBytes) {
    log.logError("maxBytes is 0");
    m_receiveFailReason = 4;
    return false;
  }
  if (!checkConnectedForReceive(log)) return false;
  DataBufferView& ra = m_inner->readAhead();
  if (const uint32_t buffered = ra.getViewSize()) {
    const uint32_t n = buffered > maxBytes ? maxBytes : buffered;
    record(n < buffered ? "ReceiveMaxN1" : "ReceiveMaxN0", ra.getViewData(), n);
    out.append(ra.getViewData(), n);
    ra.addToViewIdx(n);
    return true;
  }
  ProgressMonitorPtr pmp(nullptr, m_heartbeatMs, m_percentDoneScale, 0);
  SocketParams sp(pmp.getPm());
  DataBuffer piece;
  bool ok = true;
  // Repeats after a success with no bytes, so a true result means that at least one byte was
  // received.
  while (ok && !piece.getSize()) {
    InnerUse use(*this);
    ok = m_inner->receiveBytes(piece, maxBytes, readIdle(), sp, log);
  }
  // The connection may deliver more than was asked for. With a maximum of 100 and 130 bytes
  // received, 30 move to the read-ahead buffer, which is empty at this point, and 100 are
  // returned. The copy must precede setSize.
  if (piece.getSize() > maxBytes) {
    ra.append(piece.getData() + maxBytes, piece.getSize() - maxBytes);
    record("ReceiveMaxN2", piece.getData(), maxBytes);
    piece.setSize(maxBytes);
  }
  // Appended whether or not the receive succeeded, so bytes that came before an error are still
  // handed to the caller.
  out.appendDb(piece);
  if (!ok) setReceiveFailReason(sp);
  return ok;
}

bool ClsSocket::ReceiveStringMaxN(int maxBytes, XString& out, ProgressEvent* pev) {
  (void)pev;
  VARNOK_SOCKET_FORWARD(ReceiveStringMaxN(maxBytes, out, nullptr));
  Frame f(*this, "ReceiveStringMaxN", true);
  out.clear();
  if (!f.enter()) return f.done(false);
  DataBuffer bytes;
  // A negative maximum means practically no limit, 2147483647 bytes. Zero is passed on and fails
  // in receiveMaxN. The limit counts bytes, not characters, so a multi-byte charset yields fewer
  // characters.
  bool ok = receiveMaxN(static_cast<uint32_t>(maxBytes < 0 ? 0x7FFFFFFF : maxBytes), bytes, f.log());
  if (ok) bytesToText(bytes, out, false, f.log());
  return f.done(ok);
}

// Appends everything up to and including the delimiter. Values outside a byte are clamped and not
// wrapped: -1 searches for 0 and 300 for 255.
bool ClsSocket::receiveUntilByteCore(int byte, DataBuffer& out, LogBase& log) {
  if (byte < 0) byte = 0;
  if (byte > 255) byte = 255;
  unsigned char b = static_cast<unsigned char>(byte);
  if (!checkConnectedForReceive(log)) return false;
  DataBufferView& ra = m_inner->readAhead();
  const uint32_t start = out.getSize();
  if (uint32_t n = ra.getViewSize()) {
    const unsigned char* p = ra.getViewData();
    const void* hit = std::memchr(p, b, n);
    if (hit) {
      // The added one takes the delimiter along. For the buffered bytes "AB;CD" and the delimiter
      // ";" the hit is at index 2, so 3 bytes are returned and "CD" stays buffered.
      uint32_t k = static_cast<uint32_t>(static_cast<const unsigned char*>(hit) - p) + 1;
      record("ReceiveUntilByte1", p, k);
      out.append(p, k);
      ra.addToViewIdx(k);
      return true;
    }
    // No delimiter so far: the buffered bytes move to out and need no second search, because the
    // loop below looks at each new piece alone.
    record("ReceiveUntilByte0", p, n);
    out.append(p, n);
    ra.clear();
  }
  ProgressMonitorPtr pmp(nullptr, m_heartbeatMs, m_percentDoneScale, 0);
  SocketParams sp(pmp.getPm());
  // Ends with the delimiter or an error. No size limit applies, so out grows for as long as the
  // peer sends other bytes.
  for (;;) {
    DataBuffer piece;
    bool ok = true;
    while (ok && !piece.getSize()) {
      InnerUse use(*this);
      ok = m_inner->receiveBytes(piece, static_cast<uint32_t>(m_receivePacketSize), readIdle(), sp, log);
    }
    // sp is asked as well, since it can carry an error although the receive reported success. The
    // piece has to join out before keepCutUnit runs, or its bytes would be missing from what the
    // next receive starts with.
    if (!ok || sp.hasAnyError()) {
      out.appendDb(piece);
      setReceiveFailReason(sp);
      keepCutUnit(out, start, sp, log);
      return false;
    }
    const void* hit = std::memchr(piece.getData(), b, piece.getSize());
    if (hit) {
      uint32_t k = static_cast<uint32_t>(static_cast<const unsigned char*>(hit) - piece.getData()) + 1;
      // What follows the delimiter belongs to the next receive. The read-ahead buffer was emptied
      // above, so the order of the stream is kept.
      if (k < piece.getSize()) ra.append(piece.getData() + k, piece.getSize() - k);
      record("ReceiveUntilByte3", piece.getData(), k);
      out.append(piece.getData(), k);
      return true;
    }
    record("ReceiveUntilByte2", piece.getData(), piece.getSize());
    out.appendDb(piece);
  }
}

bool ClsSocket::ReceiveUntilByte(int byte, DataBuffer& out, ProgressEvent* pev) {
  (void)pev;
  VARNOK_SOCKET_FORWARD(ReceiveUntilByte(byte, out, nullptr));
  Frame f(*this, "ReceiveUntilByte", true);
  out.clear();
  if (!f.enter()) return f.done(false);
  return f.done(receiveUntilByteCore(byte, out, f.log()));
}

bool ClsSocket::ReceiveUntilByteBd(int byte, ClsBinData* bd, ProgressEvent* pev) {
  (void)pev;
  if (!bd) return false;
  VARNOK_SOCKET_FORWARD(ReceiveUntilByteBd(byte, bd, nullptr));
  return receiveToBd("ReceiveUntilByteBd", bd, [&](DataBuffer& out, LogBase& log) {
    return receiveUntilByteCore(byte, out, log);
  });
}

bool ClsSocket::ReceiveStringUntilByte(int byte, XString& out, ProgressEvent* pev) {
  (void)pev;
  VARNOK_SOCKET_FORWARD(ReceiveStringUntilByte(byte, out, nullptr));
  Frame f(*this, "ReceiveStringUntilByte", true);
  out.clear();
  if (!f.enter()) return f.done(false);
  DataBuffer bytes;
  bool ok = receiveUntilByteCore(byte, bytes, f.log());
  if (ok) {
    // On success the delimiter is the last byte and is dropped before decoding. A delimiter with
    // nothing before it gives an empty string and still succeeds.
    if (bytes.getSize()) bytes.setSize(bytes.getSize() - 1);
    bytesToText(bytes, out, false, f.log());
  }
  return f.done(ok);
}

// Searches the raw bytes, so the match text is first converted to the charset the peer is expected
// to send. The reading itself is done by rumReceiveUntilMatchDb, which works through this object's
// rum methods.
bool ClsSocket::receiveUntilMatchX(XString& match, XString& out, LogBase& log) {
  LogContextExitor ctx(log, "receiveUntilMatchX", log.verbose());
  if (match.isEmpty()) {
    log.logError("Match string is zero length.");
    m_receiveFailReason = 4;
    return false;
  }
  _vnCharset cs;
  // An unknown charset name falls back to ansi, both for the bytes searched for and for decoding
  // the result.
  if (!cs.setByName(m_stringCharset.getUtf8())) cs.setByName("ansi");
  DataBuffer m;
  getConvertedByCharset(match, cs, m);
  // A match whose characters have no form in the charset may convert to nothing, and there would
  // be nothing to search for.
  if (!m.getSize()) {
    log.logDataX("charset", m_stringCharset);
    log.logDataX("matchString", match);
    log.logError("Match string is zero length after converting to charset.");
    m_receiveFailReason = 4;
    return false;
  }
  ProgressMonitorPtr pmp(nullptr, m_heartbeatMs, m_percentDoneScale, 0);
  SocketParams sp(pmp.getPm());
  DataBuffer got;
  bool ended = false;
  // No idle limit is stored as 0, but rumReceiveBytes takes 0 as "only if data is waiting". The
  // default is put in its place so that the call really waits.
  uint32_t timeout = readIdle() ? readIdle() : kRumDefaultTimeout;
  bool ok = rumReceiveUntilMatchDb(*this, m.getData(), m.getSize(), nullptr, 0, got,
                                   static_cast<uint32_t>(m_receivePacketSize), timeout, ended, sp, log);
  int cp = cs.getCodePage();
  // These are the code pages of UTF-16 and UTF-32 in both byte orders. The distinction only picks
  // the wording of the log.
  bool wide = cp == 1200 || cp == 1201 || cp == 12000 || cp == 12001;
  if (!ok) {
    setReceiveFailReason(sp);
    // The stream can end without sp giving a reason; 10 then records that end, where done() would
    // otherwise fill in the general 3.
    if (!m_receiveFailReason && ended) m_receiveFailReason = 10;
    sp.logSocketResults(wide ? "receiveUntilMatchDb" : "receiveUntilMatchSb", log);
    releaseIfDisconnected(sp, log);
    log.logError(wide ? "Failed to receive to matching bytes." : "Failed to receive to a match string.");
    return false;
  }
  if (log.verbose()) log.logDataUint32("numBytesReceived", got.getSize());
  XString text;
  setFromBytesInCharset(text, cs.getNameStr(), got, nullptr);
  // For utf-8 the converted text is discarded and the received bytes are taken over directly.
  if (equalsIgnoreCaseUtf8(m_stringCharset, "utf-8")) {
    text.clear();
    text.appendUtf8N(reinterpret_cast<const char*>(got.getData()), got.getSize());
  }
  return out.appendX(text);
}

bool ClsSocket::ReceiveUntilMatch(XString& match, XString& out, ProgressEvent* pev) {
  (void)pev;
  VARNOK_SOCKET_FORWARD(ReceiveUntilMatch(match, out, nullptr));
  Frame f(*this, "ReceiveUntilMatch", true);
  out.clear();
  if (!f.enter()) return f.done(false);
  return f.done(receiveUntilMatchX(match, out, f.log()));
}

bool ClsSocket::ReceiveToCRLF(XString& out, ProgressEvent* pev) {
  (void)pev;
  VARNOK_SOCKET_FORWARD(ReceiveToCRLF(out, nullptr));
  Frame f(*this, "ReceiveToCRLF", true);
  out.clear();
  if (!f.enter()) return f.done(false);
  LogContextExitor inner(f.log(), "receiveToCRLF");
  // checkConnectedForReceive is called for what it reports; its result is not needed, as the call
  // fails here in any case.
  if (!innerValid()) {
    checkConnectedForReceive(f.log());
    f.log().logError("Not connected for receiving...");
    return f.done(false);
  }
  XString crlf;
  crlf.setFromUtf8("\r\n");
  // The line end goes through the same charset conversion as any other match text.
  return f.done(receiveUntilMatchX(crlf, out, f.log()));
}

// The read-until-match source over the inner connection.
DataBufferView* ClsSocket::rumGetBuffered() {
  // The stamp is compared before any other member is used. The pointer returned leads into m_inner
  // and must not be kept beyond that connection's life.
  if (m_stamp != kStamp || !innerValid()) return nullptr;
  return &m_inner->readAhead();
}

// Delivers at least one new byte or returns false, and tells through eof whether the connection
// has closed.
bool ClsSocket::rumReceiveBytes(DataBuffer& out, uint32_t maxChunk, uint32_t timeoutMs, bool& eof,
                                _vnIoParams& io, LogBase& log) {
  eof = false;
  if (m_stamp != kStamp) {
    // The cast to SocketParams is valid only when the flag says so, which is why it is tested here
    // and again below before sp is formed.
    if (io.isSocketParams) static_cast<SocketParams&>(io).m_fatalError = true;
    return false;
  }
  if (!io.isSocketParams) {
    log.logError("Internal error: Socket/IO params not valid.");
    return false;
  }
  SocketParams& sp = static_cast<SocketParams&>(io);
  if (!innerValid()) {
    log.logError("No connection for receiving more data.");
    // Both marks are set: eof ends the search in the reader, and sp lets the fail reason be
    // derived afterwards.
    sp.m_connectionClosed = true;
    eof = true;
    return false;
  }
  // Zero asks for data only if some is waiting. If none is, the call returns false with eof still
  // false; otherwise the receive runs with a limit of 30000 ms.
  if (timeoutMs == 0) {
    if (!m_inner->pollDataAvailable(sp, log)) return false;
    timeoutMs = 30000;
  }
  uint32_t before = out.getSize();
  bool ok = true;
  while (ok && out.getSize() == before) {
    InnerUse use(*this);
    // kRumPollTimeout is a marker and not a duration, so it is translated to the connection's own
    // marker kPollOnce.
    ok = m_inner->receiveBytes(out, maxChunk, timeoutMs == kRumPollTimeout ? kPollOnce : timeoutMs, sp, log);
  }
  if (out.getSize() > before) record("ReceiveUntilMatch", out.getData() + before, out.getSize() - before);
  // Set on success as well, so the last bytes of a stream can arrive together with eof.
  eof = sp.m_connectionClosed;
  return ok;
}

bool ClsSocket::rumIsConnected(LogBase& log) {
  if (m_stamp != kStamp || !innerValid()) return false;
  return m_inner->isConnected(log);
}

// ---------------------------------------------------------------- sending

bool ClsSocket::sendBytesCore(const unsigned char* p, uint32_t n, LogBase& log) {
  LogContextExitor ctx(log, "sendBytes");
  m_sendFailReason = 0;
  m_lastMethodFailed = false;
  // The connection is tested before the data, so an empty send on a closed socket reports 2 and
  // not 4.
  if (!innerValid()) {
    log.logError("No connection is established");
    m_sendFailReason = 2;
    return false;
  }
  if (!p || !n) {
    log.logError("Size of data to send is zero.");
    m_sendFailReason = 4;
    return false;
  }
  // Recorded before sending: the session log shows all the bytes offered, even when a time-out
  // lets only part of them out.
  record("SendBytes", p, n);
  log.logDataUint32("numBytes", n);
  ProgressMonitorPtr pmp(nullptr, m_heartbeatMs, m_percentDoneScale, 0);
  SocketParams sp(pmp.getPm());
  uint32_t sent = 0;
  bool ok;
  {
    InnerUse use(*this);
    ok = m_inner->sendBytes(p, n, static_cast<uint32_t>(m_sendPacketSize), sendIdle(), sent, sp, log);
  }
  // After a partial send the rest is neither kept nor retried, and the caller learns the split
  // from the log alone. If 6000 of 10000 bytes went out, the log shows 6000 sent and 4000 unsent.
  if (!ok && sent && sp.isTimeoutOnly()) {
    log.logError("Timeout after partial send.");
    log.logDataUint32("numBytesSent", sent);
    log.logDataUint32("numBytesUnsent", n - sent);
  }
  if (!ok) {
    setSendFailReason(sp);
    releaseIfDisconnected(sp, log);
    m_lastMethodFailed = true;
  }
  return ok;
}

bool ClsSocket::SendBytes(DataBuffer& data, ProgressEvent* pev) {
  (void)pev;
  VARNOK_SOCKET_FORWARD(SendBytes(data, nullptr));
  Frame f(*this, "SendBytes", false);
  if (!f.enter()) return f.done(false);
  return f.done(sendBytesCore(data.getData(), data.getSize(), f.log()));
}

bool ClsSocket::SendBd(ClsBinData* bd, unsigned offset, unsigned numBytes, ProgressEvent* pev) {
  (void)pev;
  if (!bd) return false;
  VARNOK_SOCKET_FORWARD(SendBd(bd, offset, numBytes, nullptr));
  // The range is copied under the BinData's lock alone before the send.
  DataBuffer bytes;
  // Declared outside the block because it is needed again after the BinData's lock is released.
  uint32_t size;
  {
    CritSecExitor bdLock(bd);
    size = bd->data.getSize();
    // Guards the unsigned subtraction, which would wrap for an offset past the end. With 100 bytes
    // and offset 90, a numBytes of 50 is cut to 10, and 0 means everything to the end, also 10.
    if (offset < size) {
      uint32_t n = size - offset;
      if (numBytes && numBytes < n) n = numBytes;
      bytes.append(bd->data.getData() + offset, n);
    }
  }
  Frame f(*this, "SendBd", false);
  if (!f.enter()) return f.done(false);
  // Logged only now because building the Frame clears the log. The failure itself comes from
  // sendBytesCore, which receives zero bytes.
  if (offset >= size) f.log().logError("Nothing to send.");
  const uint32_t n = bytes.getSize();
  return f.done(sendBytesCore(n ? bytes.getData() : nullptr, n, f.log()));
}

bool ClsSocket::SendBytesENC(XString& encoded, XString& encoding, ProgressEvent* pev) {
  (void)pev;
  VARNOK_SOCKET_FORWARD(SendBytesENC(encoded, encoding, nullptr));
  Frame f(*this, "SendBytesENC", false);
  if (!f.enter()) return f.done(false);
  _clsEncode enc;
  DataBuffer bytes;
  // Input that cannot be decoded fails with 11 before anything is sent, so the peer does not
  // receive part of it.
  if (!enc.put_EncodingMode(encoding) || !enc.decodeBinary(encoded, bytes, false, f.log())) {
    f.log().logError("Failed to decode input string.");
    m_sendFailReason = 11;
    return f.done(false);
  }
  return f.done(sendBytesCore(bytes.getData(), bytes.getSize(), f.log()));
}

bool ClsSocket::sendStringCore(XString& text, LogBase& log) {
  // Here the empty text is tested before the connection, the reverse of sendBytesCore, so an empty
  // string reports 4 even when nothing is connected.
  if (text.isEmpty()) {
    log.logError("Size of data to send is zero.");
    m_sendFailReason = 4;
    return false;
  }
  if (!checkConnectedForSend(log)) return false;
  _vnCharset cs;
  if (!cs.setByName(m_stringCharset.getUtf8())) cs.setByName("ansi");
  DataBuffer bytes;
  // Text in utf-8 goes out as it is stored; other charsets are converted. The charset object is
  // still needed in both cases for the code page in the log.
  if (equalsIgnoreCaseUtf8(m_stringCharset, "utf-8"))
    bytes.append(text.getUtf8(), text.getSizeUtf8());
  else
    getConvertedByCharset(text, cs, bytes);
  if (log.verbose()) {
    log.logDataInt("codePage", cs.getCodePage());
    log.logDataUint32("sizeUtf8", text.getSizeUtf8());
    log.logDataX("charset", m_stringCharset);
    log.logDataUint32("numBytes", bytes.getSize());
  }
  // The text was not empty but its conversion was, so the reason is 11, apart from the 4 of an
  // empty text.
  if (!bytes.getSize()) {
    log.logError("Size of data to send is zero..");
    m_sendFailReason = 11;
    return false;
  }
  record("SendString", bytes.getData(), bytes.getSize());
  ProgressMonitorPtr pmp(nullptr, m_heartbeatMs, m_percentDoneScale, 0);
  SocketParams sp(pmp.getPm());
  uint32_t sent = 0;
  bool ok;
  {
    InnerUse use(*this);
    ok = m_inner->sendBytes(bytes.getData(), bytes.getSize(), static_cast<uint32_t>(m_sendPacketSize),
                            sendIdle(), sent, sp, log);
  }
  if (!ok && sent && sp.isTimeoutOnly()) {
    log.logError("Timeout after partial send.");
    log.logDataUint32("numBytesSent", sent);
    log.logDataUint32("numBytesUnsent", bytes.getSize() - sent);
  }
  if (!ok) {
    setSendFailReason(sp);
    releaseIfDisconnected(sp, log);
  }
  return ok;
}

bool ClsSocket::SendString(XString& text, ProgressEvent* pev) {
  (void)pev;
  VARNOK_SOCKET_FORWARD(SendString(text, nullptr));
  Frame f(*this, "SendString", false);
  if (!f.enter()) return f.done(false);
  return f.done(sendStringCore(text, f.log()));
}

bool ClsSocket::SendSb(ClsStringBuilder* sb, ProgressEvent* pev) {
  (void)pev;
  if (!sb) return false;
  VARNOK_SOCKET_FORWARD(SendSb(sb, nullptr));
  // The text is copied before the Frame takes this socket's lock, so later changes to the string
  // builder do not affect a send in progress.
  XString text;
  copyTextOf(sb, text);
  Frame f(*this, "SendSb", false);
  if (!f.enter()) return f.done(false);
  return f.done(sendStringCore(text, f.log()));
}

// Common path of the byte, integer and count senders, which pass at most four bytes; hence the
// fixed packet size of 1024 in place of m_sendPacketSize.
bool ClsSocket::sendSmall(const char* label, const unsigned char* p, uint32_t n, LogBase& log) {
  if (!checkConnectedForSend(log)) return false;
  record(label, p, n);
  uint32_t idle = sendIdle();
  // A short idle limit is raised to 3000 ms: 500 becomes 3000 and 5000 stays. Zero is left alone
  // because it means that no limit was set.
  if (idle && idle < 3000) idle = 3000;
  ProgressMonitorPtr pmp(nullptr, m_heartbeatMs, m_percentDoneScale, 0);
  SocketParams sp(pmp.getPm());
  uint32_t sent = 0;
  bool ok;
  {
    InnerUse use(*this);
    ok = m_inner->sendBytes(p, n, 1024, idle, sent, sp, log);
  }
  if (!ok) {
    if (sent < n) log.logError("Did not send all of the bytes.");
    setSendFailReason(sp);
    releaseIfDisconnected(sp, log);
  }
  return ok;
}

bool ClsSocket::SendByte(int value, ProgressEvent* pev) {
  (void)pev;
  VARNOK_SOCKET_FORWARD(SendByte(value, nullptr));
  Frame f(*this, "SendByte", false);
  if (!f.enter()) return f.done(false);
  // Only the low eight bits are sent, without a range check: 300 goes out as 44 and -1 as 255.
  unsigned char b = static_cast<unsigned char>(value);
  return f.done(sendSmall("SendByte", &b, 1, f.log()));
}

bool ClsSocket::SendInt16(int value, bool bigEndian, ProgressEvent* pev) {
  (void)pev;
  VARNOK_SOCKET_FORWARD(SendInt16(value, bigEndian, nullptr));
  Frame f(*this, "SendInt16", false);
  if (!f.enter()) return f.done(false);
  unsigned char b[2];
  // Keeps the low 16 bits, so 70000 is sent as 4464. The value 258 goes out as 01 02 in big-endian
  // order and as 02 01 otherwise.
  uint16_t v = static_cast<uint16_t>(value);
  b[bigEndian ? 0 : 1] = static_cast<unsigned char>(v >> 8);
  b[bigEndian ? 1 : 0] = static_cast<unsigned char>(v);
  return f.done(sendSmall("SendInt16", b, 2, f.log()));
}

namespace {
// Takes the bytes from the most significant down and mirrors the index for the other order. For
// 01020304 hex, the first round puts 01 into b[0] when msbFirst is true and into b[3] when it is
// false.
void put32(unsigned char b[4], uint32_t v, bool msbFirst) {
  for (int i = 0; i < 4; ++i) b[msbFirst ? i : 3 - i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}
}  // namespace

bool ClsSocket::SendInt32(int value, bool bigEndian, ProgressEvent* pev) {
  (void)pev;
  VARNOK_SOCKET_FORWARD(SendInt32(value, bigEndian, nullptr));
  Frame f(*this, "SendInt32", false);
  if (!f.enter()) return f.done(false);
  unsigned char b[4];
  put32(b, static_cast<uint32_t>(value), bigEndian);
  return f.done(sendSmall("SendInt32", b, 4, f.log()));
}

// The counterpart of ReceiveCount, using the object's BigEndian property and no argument. A count
// of 5 goes out as 05 00 00 00 when the property is true. A count of -1 is sent, but ReceiveCount
// reports it as a failure.
bool ClsSocket::SendCount(int count, ProgressEvent* pev) {
  (void)pev;
  VARNOK_SOCKET_FORWARD(SendCount(count, nullptr));
  Frame f(*this, "SendCount", false);
  if (!f.enter()) return f.done(false);
  f.log().logDataBool("BigEndian", m_bigEndian);
  unsigned char b[4];
  // BigEndian true sends the count least significant byte first, as
  // ReceiveCount reads it.
  put32(b, static_cast<uint32_t>(count), !m_bigEndian);
  return f.done(sendSmall("SendCount", b, 4, f.log()));
}

}  // namespace varnok
