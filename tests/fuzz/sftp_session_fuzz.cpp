// Plays an SFTP server to the packet layer: the fuzz bytes become replies
// (framed with the id of a request in flight, DATA for a READ, STATUS, or
// raw bytes cut anywhere) to pipelined reads and writes, attribute requests
// and READDIR. The data a server sends for a READ is a function of the file
// offset, so a read that only saw such replies must hand its sink exactly
// the file's bytes in order.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/log_base.h"
#include "fuzz_util.h"
#include "net/socket_params.h"
#include "sftp/sftp_session.h"
#include "ssh/ssh_wire_io.h"

namespace {

using namespace varnok;

inline char fileByte(uint64_t at) {
  return char((at * 131 + (at >> 8)) & 0xff);
}

struct Request {
  uint32_t id;
  uint8_t type;
  uint64_t offset;
  uint32_t length;
};

class ScriptedServer : public SftpChannelIo {
 public:
  explicit ScriptedServer(fuzz::Input& in) : m_in(in) {}

  bool open() const override { return true; }
  bool send(const char* p, size_t n, SocketParams&, LogBase&) override {
    SshReader r(p, n);
    const uint32_t len = r.u32();
    const uint8_t type = r.byte();
    if (!r.ok() || len + 4 != n) fuzz::fail("a request is not one whole packet");
    if (type == kFxpInit) return true;
    Request q{r.u32(), type, 0, 0};
    if (type == kFxpRead) {
      r.str();
      q.offset = uint64_t(r.u32()) << 32;
      q.offset |= r.u32();
      q.length = r.u32();
    }
    if (!r.ok()) fuzz::fail("a request is malformed");
    m_pending.push_back(q);
    return true;
  }
  bool take(SftpPacketStream& to, SocketParams&, LogBase&) override {
    if (!m_in.size()) return false;
    const uint8_t kind = m_in.take();
    std::string pkt = reply(kind);
    // Whole or cut in two arrivals.
    const size_t cut = (kind >> 3) & 1 ? pkt.size() / 2 : pkt.size();
    to.append(pkt.data(), cut);
    to.append(pkt.data() + cut, pkt.size() - cut);
    return true;
  }
  bool ended(LogBase&) override { return m_in.size() == 0; }
  bool wait(uint32_t, bool& timedOut, SocketParams&, LogBase&) override {
    timedOut = true;
    return true;
  }
  // True while every reply so far came from the file's own bytes.
  bool faithful() const { return m_faithful; }
  void resetFaithful() { m_faithful = true; }

 private:
  Request pick() {
    if (m_pending.empty()) return Request{m_in.take(), 0, 0, 0};
    const size_t i = m_in.take() % m_pending.size();
    Request q = m_pending[i];
    m_pending.erase(m_pending.begin() + long(i));
    return q;
  }
  static std::string frame(uint8_t type, uint32_t id, std::string_view body) {
    SshWriter w;
    w.u32(uint32_t(body.size() + 5)).byte(type).u32(id).raw(body);
    return w.b;
  }
  std::string reply(uint8_t kind) {
    switch (kind & 3) {
      case 0: {  // raw bytes, framing left to the input
        m_faithful = false;
        const size_t n = std::min<size_t>(m_in.take(), m_in.size());
        std::string raw(m_in.chars(), n);
        for (size_t i = 0; i < n; ++i) m_in.take();
        return raw;
      }
      case 1: {  // a framed reply of any type and body to a request in flight
        m_faithful = false;
        const Request q = pick();
        const uint8_t type = m_in.take();
        const size_t n = std::min<size_t>(m_in.take(), m_in.size());
        std::string body(m_in.chars(), n);
        for (size_t i = 0; i < n; ++i) m_in.take();
        return frame(type, q.id, body);
      }
      case 2: {  // DATA of the file, whole or short
        const Request q = pick();
        uint32_t n = q.length;
        if (kind & 0x10) n = std::min<uint32_t>(n, uint32_t(m_in.take()) << (kind >> 5));
        std::string data(n, '\0');
        for (uint32_t i = 0; i < n; ++i) data[i] = fileByte(q.offset + i);
        SshWriter body;
        body.str(data);
        return frame(kFxpData, q.id, body.b);
      }
      default: {  // STATUS with a code
        const Request q = pick();
        SshWriter body;
        body.u32(m_in.take() % 6).str("status").str("");
        return frame(kFxpStatus, q.id, body.b);
      }
    }
  }

  fuzz::Input& m_in;
  std::vector<Request> m_pending;
  bool m_faithful = true;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const int version = 3 + in.take() % 4;
  auto owned = std::make_unique<ScriptedServer>(in);
  ScriptedServer& server = *owned;
  SftpSession session;
  session.attachIo(std::move(owned), 1, nullptr);
  LogNull log;
  SocketParams sp(nullptr);
  const std::string handle = "h1";
  while (in.size()) {
    const uint8_t op = in.take();
    server.resetFaithful();
    switch (op % 5) {
      case 0: {
        const uint64_t offset = uint64_t(in.take()) << 12;
        const int64_t count = op & 0x80 ? -1 : int64_t(in.take()) << 10;
        const uint64_t hint = op & 0x40 ? UINT64_MAX : offset + (uint64_t(in.take()) << 12);
        uint64_t at = offset;
        bool inOrder = true;
        bool eof = false;
        const bool ok = session.pipelinedRead(
            handle, offset, count, hint,
            [&](std::string_view piece) {
              for (char c : piece)
                if (c != fileByte(at++)) inOrder = false;
              return true;
            },
            eof, 1000, sp, log);
        if (server.faithful() && !inOrder) fuzz::fail("a read handed over bytes out of order");
        if (ok && count >= 0 && !eof && at != offset + uint64_t(count))
          fuzz::fail("a read succeeded short of its count");
        break;
      }
      case 1: {
        size_t chunks = in.take() % 8;
        uint64_t sent = 0;
        session.pipelinedWrite(
            handle, 0, 1000,
            [&](std::string& chunk, size_t max) {
              if (chunks == 0) return true;
              --chunks;
              chunk.assign(std::min<size_t>(max, 700), 'w');
              return true;
            },
            sent, 1000, sp, log);
        break;
      }
      case 2: {
        SFtpFileAttr a;
        std::string reply;
        SshWriter body;
        body.str("/f");
        session.requestAttrs(op & 8 ? kFxpStat : kFxpLstat, body.b, version, a, reply, 1000, sp,
                             log);
        break;
      }
      case 3: {
        std::vector<SFtpName> names;
        session.readDir(handle, version, names, 1000, sp, log);
        for (const SFtpName& n : names) sftpSafeLocalName(n.filename);
        break;
      }
      default: {
        std::string reply;
        uint8_t type = 0;
        if (session.request(kFxpRealpath, "x", reply, type, 1000, sp, log) ==
            SftpSession::kPacket) {
          uint32_t code = 0;
          std::string msg;
          sftpReplyStatus(reply, code, msg);
          sftpLogStatus(log, "FXP_REALPATH", reply);
        }
        break;
      }
    }
  }
  return 0;
}
