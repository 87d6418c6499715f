// The WebSocket client's frame engine without a socket: frame layout and
// masking, the reader's checks at every piece size, fragments, UTF-8 split
// anywhere, Close payload rules, reads cut by a time-out anywhere in a frame,
// and the handshake checks.
#include "web/ws_frame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <tuple>
#include <vector>

using namespace varnok;

namespace {

// Gives its bytes in pieces, then fails with `endReason`. With cuts, it fails
// once (with `cutReason`) on reaching each cut offset, as a time-out or abort
// there would.
class Src : public WsByteSource {
 public:
  Src(std::string b, size_t piece, int endReason = 1, std::set<size_t> cuts = {}, int cutReason = 1)
      : m_b(std::move(b)),
        m_piece(piece),
        m_endReason(endReason),
        m_cuts(std::move(cuts)),
        m_cutReason(cutReason) {}
  size_t read(unsigned char* p, size_t max, int& reason) override {
    if (m_cuts.erase(m_pos) || m_pos == m_b.size()) {
      reason = m_pos == m_b.size() ? m_endReason : m_cutReason;
      return 0;
    }
    size_t k = std::min({max, m_piece, m_b.size() - m_pos});
    auto next = m_cuts.upper_bound(m_pos);
    if (next != m_cuts.end()) k = std::min(k, *next - m_pos);
    std::memcpy(p, m_b.data() + m_pos, k);
    m_pos += k;
    return k;
  }

 private:
  std::string m_b;
  size_t m_piece, m_pos = 0;
  int m_endReason;
  std::set<size_t> m_cuts;
  int m_cutReason;
};

std::string frame(int op, const std::string& p, bool fin = true) {
  std::string out;
  wsBuildFrame(fin, op, reinterpret_cast<const unsigned char*>(p.data()), p.size(), false, 0, out);
  return out;
}

// The header of a server frame announcing `len` payload bytes.
std::string header(int op, uint64_t len, bool fin = true) {
  std::string h(1, static_cast<char>((fin ? 0x80 : 0) | op));
  h += '\x7F';
  for (int i = 7; i >= 0; --i) h += static_cast<char>((len >> (8 * i)) & 0xFF);
  return h;
}

}  // namespace

TEST(WsFrame, LengthFormsAndMasking) {
  struct Case {
    size_t n, header;
  } cases[] = {{0, 2}, {125, 2}, {126, 4}, {65535, 4}, {65536, 10}};
  for (const Case& c : cases) {
    std::string payload(c.n, 'x'), out;
    wsBuildFrame(true, 2, reinterpret_cast<const unsigned char*>(payload.data()), c.n, true,
                 0x04030201, out);
    ASSERT_EQ(out.size(), c.header + 4 + c.n) << c.n;
    EXPECT_EQ(static_cast<unsigned char>(out[1]) & 0x80, 0x80);
    EXPECT_EQ(out.substr(c.header, 4), std::string("\x01\x02\x03\x04", 4));
    for (size_t i = 0; i < c.n; ++i)
      ASSERT_EQ(static_cast<unsigned char>(out[c.header + 4 + i]), 'x' ^ (1 + i % 4)) << i;
  }
}

TEST(WsFrame, ReadsFragmentsAtEveryPieceSize) {
  std::string wire = frame(1, "\xE6\x97", false) + frame(9, "p") + frame(0, "\xA5") +
                     frame(2, std::string(70000, 'b'));
  for (size_t piece : {1, 2, 3, 7, 64, 100000}) {
    Src src(wire, piece);
    WsFrameReader r;
    DataBuffer data, control;
    WsFrameResult res;
    ASSERT_TRUE(r.readFrame(src, data, control, res));
    EXPECT_FALSE(res.fin);
    ASSERT_TRUE(r.readFrame(src, data, control, res));
    EXPECT_EQ(res.opcode, 9);
    ASSERT_TRUE(r.readFrame(src, data, control, res)) << res.error;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.getData()), data.getSize()),
              "\xE6\x97\xA5");
    data.clear();
    ASSERT_TRUE(r.readFrame(src, data, control, res));
    EXPECT_EQ(data.getSize(), 70000u);
    EXPECT_FALSE(r.readFrame(src, data, control, res));
    EXPECT_EQ(res.failReason, 1);
  }
}

TEST(WsFrame, ProtocolErrorsAndTheirCloseCodes) {
  std::string masked = frame(1, "x");
  masked[1] = static_cast<char>(masked[1] | 0x80);
  masked += std::string(4, '\0');
  struct Case {
    std::string wire;
    int close;
  } cases[] = {
      {std::string("\xC1\x01x", 3), 1002},                    // a reserved bit
      {frame(3, "x"), 1002},                                  // opcode 3
      {frame(11, "x"), 1002},                                 // opcode 11
      {masked, 1002},                                         // a masked server frame
      {frame(9, std::string(126, 'p')), 1002},                // a control frame over 125 bytes
      {frame(9, "p", false), 1002},                           // a fragmented ping
      {frame(0, "x"), 1002},                                  // a stray continuation
      {frame(1, "a", false) + frame(1, "b"), 1002},           // a new message inside one
      {frame(1, "\xED\xA0\x80"), 1007},                       // a surrogate
      {frame(1, "ok\xE6\x97"), 1007},                         // cut at FIN
      {frame(8, "\x03"), 1002},                               // a 1-byte Close
      {frame(8, "\x03\xE7"), 1002},                           // 999
      {frame(8, "\x03\xED"), 1002},                           // 1005
      {frame(8, "\x13\x88"), 1002},                           // 5000
      {frame(8, "\x03\xE8\xFF"), 1002},                       // a reason that is not UTF-8
      {std::string("\x82\x7F\x80\0\0\0\0\0\0\0", 10), 1009},  // 2^63
  };
  for (const Case& c : cases) {
    Src src(c.wire, 3);
    WsFrameReader r;
    DataBuffer data, control;
    WsFrameResult res;
    bool ok = r.readFrame(src, data, control, res) && r.readFrame(src, data, control, res);
    EXPECT_FALSE(ok);
    EXPECT_EQ(res.failReason, 4) << res.error;
    EXPECT_EQ(res.closeToSend, c.close) << res.error;
  }
  // Valid Close frames.
  for (const std::string& p :
       {std::string(), std::string("\x03\xE8", 2), std::string("\x0B\xB8ok")}) {
    Src src(frame(8, p), 1);
    WsFrameReader r;
    DataBuffer data, control;
    WsFrameResult res;
    EXPECT_TRUE(r.readFrame(src, data, control, res)) << res.error;
  }
}

TEST(WsFrame, FramesAndMessagesOverTheBoundAreRefusedFromTheirHeader) {
  const uint64_t max = WsFrameReader::kMaxMessage;
  const std::string half(static_cast<size_t>(max / 2), 'h');
  struct Case {
    std::string wire;
    int goodFrames;  // frames read before the refused one
  } cases[] = {
      {header(2, max + 1), 0},                                            // one frame
      {header(2, 512ull << 20), 0},                                       // the 512 MiB frame
      {frame(2, half, false) + frame(0, half, false) + header(0, 1), 2},  // its fragments
  };
  for (const Case& c : cases) {
    // Nothing follows the refused header: a reader that waited for its payload
    // would end with the source's time-out instead.
    Src src(c.wire, 1 << 20);
    WsFrameReader r;
    DataBuffer data, control;
    WsFrameResult res;
    for (int i = 0; i < c.goodFrames; ++i) ASSERT_TRUE(r.readFrame(src, data, control, res));
    EXPECT_FALSE(r.readFrame(src, data, control, res));
    EXPECT_EQ(res.failReason, 4) << res.error;
    EXPECT_EQ(res.closeToSend, 1009) << res.error;
    EXPECT_LE(data.getSize(), max);
  }
  // A message of exactly the bound, and a new message after it, are read.
  Src src(frame(2, half, false) + frame(0, half) + frame(1, "next"), 1 << 20);
  WsFrameReader r;
  DataBuffer data, control;
  WsFrameResult res;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(r.readFrame(src, data, control, res)) << res.error;
  EXPECT_EQ(data.getSize(), max + 4);
}

namespace {

using Frames = std::vector<std::tuple<int, bool, std::string>>;

// The frames read as a caller's retry loop does, each data frame's bytes
// taken at once; a cut leaves no part of its frame in the data.
Frames readAll(WsByteSource& src, int& cutsSeen) {
  WsFrameReader r;
  DataBuffer data, control;
  Frames out;
  for (int tries = 0; tries < 100000; ++tries) {
    WsFrameResult res;
    if (!r.readFrame(src, data, control, res)) {
      EXPECT_NE(res.failReason, 4) << res.error;
      if (res.failReason == 4 || res.failReason == 3) break;
      EXPECT_EQ(data.getSize(), 0u);
      cutsSeen += res.cut;
      continue;
    }
    const DataBuffer& d = res.opcode >= 8 ? control : data;
    out.emplace_back(res.opcode, res.fin,
                     std::string(reinterpret_cast<const char*>(d.getData()), d.getSize()));
    data.clear();
  }
  return out;
}

}  // namespace

TEST(WsFrame, AReadCutAnywhereGoesOnWithTheSameFrame) {
  // Every header form, a fragmented Text with a character split across its
  // fragments and a Ping between them, payloads that read as frames, a Close.
  const std::string forged = frame(1, "INJECTED") + frame(8, "\x03\xE8");
  const std::string wire = frame(1, "\xE6\x97", false) + frame(9, forged) +
                           frame(0, "\xA5 and more") + frame(2, forged + std::string(300, 'm')) +
                           frame(2, forged + std::string(65536, 'b')) + frame(10, "") +
                           frame(8,
                                 "\x03\xE8"
                                 "bye");
  Src plain(wire, 1 << 20, 3);
  int none = 0;
  const Frames expected = readAll(plain, none);
  ASSERT_EQ(expected.size(), 7u);
  EXPECT_EQ(std::get<2>(expected[1]), forged);
  EXPECT_EQ(std::get<2>(expected[4]).size(), forged.size() + 65536);
  // Every offset outside the long payload, a few inside it, and all at once.
  const size_t longAt = wire.size() - 65536 - forged.size() - 2 - 6;
  std::vector<std::set<size_t>> cutSets;
  std::set<size_t> all;
  for (size_t at = 0; at < wire.size(); ++at) {
    bool inLong = at > longAt + 20 && at < wire.size() - 12;
    if (!inLong || at % 4099 == 0) cutSets.push_back({at});
    all.insert(at);
  }
  cutSets.push_back(all);
  // The cuts split the bytes at every offset already: small pieces add little.
  for (size_t piece : {3, 1 << 20}) {
    for (int reason : {1, 2}) {
      for (const std::set<size_t>& cuts : cutSets) {
        Src src(wire, piece, 3, cuts, reason);
        int cutsSeen = 0;
        ASSERT_EQ(readAll(src, cutsSeen), expected)
            << "piece " << piece << " first cut " << *cuts.begin() << " of " << cuts.size();
        // A cut at a frame's first byte is no cut inside a frame.
        if (cuts.size() > 1) {
          EXPECT_GT(cutsSeen, 1000);
        }
      }
    }
  }
}

TEST(WsFrame, ACutFrameBehindUntakenDataLeavesThatDataAlone) {
  // Frame data not yet taken, then a 1 MiB frame cut after every 4 KiB: each
  // cut leaves the caller's data as it was, block and bytes (no copy out and
  // back per cut); the whole frame then follows the untaken data.
  const std::string payload(1 << 20, 'p');
  const std::string wire = frame(2, payload);
  std::set<size_t> cuts;
  for (size_t at = 4096; at < wire.size(); at += 4096) cuts.insert(at);
  Src src(wire, 1 << 20, 3, cuts);
  WsFrameReader r;
  DataBuffer data, control;
  data.append("untaken", 7);
  const unsigned char* block = data.getData();
  WsFrameResult res;
  size_t cutsSeen = 0;
  while (!r.readFrame(src, data, control, res)) {
    ASSERT_TRUE(res.cut && res.failReason == 1) << res.error;
    ASSERT_EQ(data.getData(), block);
    ASSERT_EQ(std::string(reinterpret_cast<const char*>(data.getData()), data.getSize()),
              "untaken");
    ++cutsSeen;
  }
  EXPECT_EQ(cutsSeen, cuts.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.getData()), data.getSize()),
            "untaken" + payload);
}

TEST(WsFrame, Handshake) {
  WsHandshakeReply ok;
  ok.status = 101;
  ok.hasAccept = true;
  ok.accept = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";  // RFC 6455 1.3's example
  ok.upgrade = "WebSocket";
  ok.connection = "Upgrade";
  const std::string key = "dGhlIHNhbXBsZSBub25jZQ==";
  std::string expected, error;
  EXPECT_TRUE(wsCheckHandshake(ok, key, "", "", expected, error)) << error;
  EXPECT_EQ(expected, ok.accept);
  auto with = [&](auto change, const std::string& ext = "", const std::string& proto = "") {
    WsHandshakeReply r = ok;
    change(r);
    std::string e, err;
    return wsCheckHandshake(r, key, ext, proto, e, err);
  };
  EXPECT_TRUE(with([](auto& r) { r.connection = "keep-alive, Upgrade"; }));
  EXPECT_FALSE(with([](auto& r) { r.status = 200; }));
  EXPECT_FALSE(with([](auto& r) { r.hasAccept = false; }));
  EXPECT_FALSE(with([](auto& r) { r.accept += " "; }));
  EXPECT_FALSE(with([](auto& r) { r.upgrade = ""; }));
  EXPECT_FALSE(with([](auto& r) { r.connection = "keep-alive"; }));
  EXPECT_FALSE(with([](auto& r) { r.extensions = "permessage-deflate"; }));
  EXPECT_TRUE(
      with([](auto& r) { r.extensions = "permessage-deflate; x=1"; }, "permessage-deflate"));
  EXPECT_FALSE(with([](auto& r) { r.protocol = "chat"; }));
  EXPECT_TRUE(with([](auto& r) { r.protocol = "chat"; }, "", "chat, superchat"));
  EXPECT_FALSE(with([](auto& r) { r.protocol = "chat, superchat"; }, "", "chat, superchat"));
}
