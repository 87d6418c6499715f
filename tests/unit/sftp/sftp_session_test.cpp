// The SFTP packet layer against a scripted server: pipelined reads put
// replies that come in any order (and short ones) back in file order,
// writes read every status, directory reads gather NAME replies to EOF;
// the fuzz target's seeds run as a test.
#include "sftp/sftp_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "../../fuzz/sftp_session_fuzz.cpp"
#include "core/log_base.h"
#include "ssh/ssh_wire_io.h"

namespace {

using namespace varnok;

// What the scripted replies need to know of one request. Offset and length stay 0 for anything but
// a READ.
struct Sent {
  uint8_t type;
  uint32_t id;
  uint64_t offset = 0;
  uint32_t length = 0;
};

// Answers every request in flight at once, the last one first, through a
// reply function of the test; the file is `file`.
class ReversingServer : public SftpChannelIo {
 public:
  std::function<std::string(const Sent&)> answer;
  // Keeps every request sent, for tests that count them; m_pending holds just those not answered
  // yet.
  std::vector<Sent> log;

  bool open() const override { return true; }
  bool send(const char* p, size_t n, SocketParams&, LogBase&) override {
    // Fields are taken in wire order: packet length, type, id and, for a READ, handle, offset in
    // two 32-bit halves, and length. Braces evaluate left to right, so the type is read before the
    // id. Only the first packet of the buffer is looked at, so one call must carry one whole
    // packet.
    SshReader r(p, n);
    r.u32();
    Sent s{r.byte(), r.u32()};
    if (s.type == kFxpRead) {
      r.str();
      s.offset = uint64_t(r.u32()) << 32;
      s.offset |= r.u32();
      s.length = r.u32();
    }
    m_pending.push_back(s);
    log.push_back(s);
    return true;
  }
  bool take(SftpPacketStream& to, SocketParams&, LogBase&) override {
    if (m_pending.empty()) return false;
    std::string all;
    for (auto it = m_pending.rbegin(); it != m_pending.rend(); ++it) all += answer(*it);
    m_pending.clear();
    // Arrives in pieces of 1000 bytes, cut anywhere.
    for (size_t at = 0; at < all.size(); at += 1000)
      to.append(all.data() + at, std::min<size_t>(1000, all.size() - at));
    return true;
  }
  bool ended(LogBase&) override { return m_pending.empty(); }
  // Reports a timeout without sleeping. take() hands over every pending reply at once, so no later
  // reply could end a real wait.
  bool wait(uint32_t, bool& timedOut, SocketParams&, LogBase&) override {
    timedOut = true;
    return true;
  }

 private:
  std::vector<Sent> m_pending;
};

// Builds a whole packet. The length field counts the type byte and the 4-byte id as well as the
// body but not itself, so a 4-byte body gives 9.
std::string framed(uint8_t type, uint32_t id, const std::string& body) {
  SshWriter w;
  w.u32(uint32_t(body.size() + 5)).byte(type).u32(id).raw(body);
  return w.b;
}

std::string status(uint32_t id, uint32_t code) {
  SshWriter b;
  b.u32(code).str("").str("");
  return framed(kFxpStatus, id, b.b);
}

// The offset is clipped because substr throws past the end of the string. A read at or after the
// end thus gives a data reply of zero bytes, which one of the refusal cases uses on purpose, and a
// read near the end gives fewer bytes than asked.
std::string dataReply(uint32_t id, const std::string& file, uint64_t offset, uint32_t length) {
  SshWriter b;
  b.str(file.substr(std::min<size_t>(offset, file.size()), length));
  return framed(kFxpData, id, b.b);
}

// The i / 251 term keeps blocks apart. With i * 7 alone the bytes would repeat every 256, and two
// swapped blocks of 32768 would compare equal. With it, byte 0 is 0 and byte 256 is (1792 + 1) &
// 0xff = 1.
std::string makeFile(size_t n) {
  std::string f(n, '\0');
  for (size_t i = 0; i < n; ++i) f[i] = char((i * 7 + i / 251) & 0xff);
  return f;
}

struct SessionFixture {
  ReversingServer* server;
  SftpSession session;
  LogNull log;
  SocketParams sp{nullptr};
  SessionFixture() {
    auto io = std::make_unique<ReversingServer>();
    // The raw pointer is taken before the move hands the server to the session. It lets a test set
    // the answers and read the log, and must not outlive the session.
    server = io.get();
    session.attachIo(std::move(io), 1, nullptr);
  }
};

// A file served whole or in short replies of `shortBy` bytes less than asked.
std::string readAll(SessionFixture& s, const std::string& file, uint32_t shortBy, bool& ok,
                    bool& eof) {
  // Refers to this function's own parameters, so the answer serves only reads made before readAll
  // returns.
  s.server->answer = [&](const Sent& q) {
    if (q.offset >= file.size()) return status(q.id, kFxEof);
    uint32_t n = q.length;
    // A short reply must still hold a byte, since an empty one is refused. Asked for 32768 with
    // shortBy 1000 it sends 31768; the 1000 still missing are then sent whole, because 1000 > 1000
    // is false.
    if (shortBy && n > shortBy) n -= shortBy;
    return dataReply(q.id, file, q.offset, n);
  };
  std::string got;
  // UINT64_MAX is passed where another test gives the file's size, so the end is learnt from the
  // EOF status alone.
  ok = s.session.pipelinedRead(
      "h", 0, -1, UINT64_MAX, [&](std::string_view p) { return got.append(p), true; }, eof, 1000,
      s.sp, s.log);
  return got;
}

}  // namespace

TEST(SftpSession, PipelinedReadPutsRepliesBackInFileOrder) {
  // The sizes take in an empty file, 65536 and one byte past it, and 3145745 bytes, whose end
  // falls on no round boundary.
  for (size_t size : {size_t(0), size_t(1), size_t(65536), size_t(65537), size_t(3 << 20) + 17}) {
    for (uint32_t shortBy : {0u, 1000u}) {
      SessionFixture s;
      const std::string file = makeFile(size);
      bool ok = false, eof = false;
      const std::string got = readAll(s, file, shortBy, ok, eof);
      EXPECT_TRUE(ok) << size << " " << shortBy;
      EXPECT_TRUE(eof);
      // A plain == keeps a mismatch from printing megabytes of binary data.
      EXPECT_TRUE(got == file) << size << " " << shortBy;
    }
  }
}

TEST(SftpSession, PipelinedReadRefusesBadReplies) {
  const std::string file = makeFile(200000);
  struct Case {
    const char* name;
    std::function<std::string(const Sent&)> answer;
  };
  // Every answer here is a well-framed packet that breaks one rule of the exchange, so the refusal
  // has to come from matching it to its request and not from the packet splitter. The empty reply
  // comes from asking dataReply for an offset of 1 << 30, far past the 200000 bytes.
  const std::vector<Case> cases = {
      {"data longer than asked",
       [&](const Sent& q) { return dataReply(q.id, file, q.offset, q.length + 1); }},
      {"an unknown id",
       [&](const Sent& q) { return dataReply(q.id + 1000, file, q.offset, q.length); }},
      {"an empty data reply",
       [&](const Sent& q) { return dataReply(q.id, file, 1 << 30, q.length); }},
      {"a failure status", [&](const Sent& q) { return status(q.id, kFxFailure); }},
      {"EOF before the data ended",
       [&](const Sent& q) {
         // The case relies on a READ that starts at exactly 65536. That one is told EOF while
         // READs further on still get data.
         return q.offset == 65536 ? status(q.id, kFxEof)
                                  : dataReply(q.id, file, q.offset, q.length);
       }},
      {"a handle reply",
       [&](const Sent& q) { return framed(kFxpHandle, q.id, std::string(4, '\0')); }},
  };
  for (const Case& c : cases) {
    SessionFixture s;
    s.server->answer = c.answer;
    bool eof = false;
    EXPECT_FALSE(s.session.pipelinedRead(
        "h", 0, -1, UINT64_MAX, [](std::string_view) { return true; }, eof, 1000, s.sp, s.log))
        << c.name;
  }
}

TEST(SftpSession, PipelinedReadStopsNearAKnownSize) {
  SessionFixture s;
  const std::string file = makeFile(1000);
  s.server->answer = [&](const Sent& q) {
    return q.offset >= file.size() ? status(q.id, kFxEof)
                                   : dataReply(q.id, file, q.offset, q.length);
  };
  std::string got;
  bool eof = false;
  ASSERT_TRUE(s.session.pipelinedRead(
      "h", 0, -1, file.size(), [&](std::string_view p) { return got.append(p), true; }, eof, 1000,
      s.sp, s.log));
  EXPECT_EQ(got, file);
  // One READ for the file and one for its EOF, not a window full.
  EXPECT_LE(s.server->log.size(), 2u);
}

TEST(SftpSession, PipelinedWriteReadsEveryStatus) {
  // 0 stands for no failure, which works because request ids start at 1. With 50 chunks, 3 fails
  // early and 40 late, after many writes have gone out.
  for (uint32_t failAt : {0u, 3u, 40u}) {
    SessionFixture s;
    s.server->answer = [&](const Sent& q) {
      return status(q.id, q.id == failAt ? kFxFailure : kFxOk);
    };
    size_t left = 50;
    uint64_t sent = 0;
    const bool ok = s.session.pipelinedWrite(
        "h", 0, 1000,
        [&](std::string& chunk, size_t max) {
          // Once 50 chunks are out, the callback leaves chunk alone and still returns true. That
          // marks the end of the data, as opposed to an error.
          if (left) chunk.assign(max, 'x'), --left;
          return true;
        },
        sent, 1000, s.sp, s.log);
    EXPECT_EQ(ok, failAt == 0) << failAt;
    if (!failAt) {
      EXPECT_EQ(sent, 50000u);
    }
  }
}

TEST(SftpSession, ReadDirGathersNamesUntilEof) {
  SessionFixture s;
  int replies = 0;
  s.server->answer = [&](const Sent& q) {
    // Replies 1 and 2 carry two names apiece and the third is EOF, so the names come as f10, f11,
    // f20, f21.
    if (++replies > 2) return status(q.id, kFxEof);
    SshWriter b;
    b.u32(2);
    for (int i = 0; i < 2; ++i) {
      const std::string n = "f" + std::to_string(replies) + std::to_string(i);
      // A version 3 entry is the file name, a long listing line and an attribute block, here with
      // no flags set.
      b.str(n).str("-rw-r--r-- " + n).u32(0);
    }
    return framed(kFxpName, q.id, b.b);
  };
  std::vector<SFtpName> names;
  ASSERT_TRUE(s.session.readDir("h", 3, names, 1000, s.sp, s.log));
  ASSERT_EQ(names.size(), 4u);
  EXPECT_EQ(names[0].filename, "f10");
  EXPECT_EQ(names[3].filename, "f21");
}

TEST(SftpSession, AttributeRequestOutcomes) {
  SessionFixture s;
  SshWriter attrs;
  attrs.u32(kAttrSize).u32(0).u32(4321);
  // The ids 1 to 4 are written into the replies and must match those the session gives out, one
  // per request, so a row added or moved means renumbering. The third body is too short for its
  // flags word; the fourth is a good body under the wrong type.
  const std::vector<std::pair<std::string, SftpSession::AttrResult>> cases = {
      {framed(kFxpAttrs, 1, attrs.b), SftpSession::kAttrs},
      {status(2, kFxNoSuchFile), SftpSession::kStatus},
      {framed(kFxpAttrs, 3, std::string(3, '\0')), SftpSession::kBadReply},
      {framed(kFxpName, 4, attrs.b), SftpSession::kBadReply},
  };
  for (const auto& [reply, expected] : cases) {
    s.server->answer = [&](const Sent&) { return reply; };
    SFtpFileAttr a;
    std::string got;
    EXPECT_EQ(s.session.requestAttrs(kFxpStat, "x", 3, a, got, 1000, s.sp, s.log), expected);
    if (expected == SftpSession::kAttrs) {
      EXPECT_EQ(a.size, 4321u);
    }
  }
}

TEST(SftpSessionSeeds, EachEndsQuickly) {
  const std::filesystem::path dir =
      std::filesystem::path(VARNOK_SOURCE_DIR) / "tests/fuzz/corpus/sftp_session";
  int run = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream f(entry.path(), std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const auto start = std::chrono::steady_clock::now();
    // The fuzz target's source is included above, so its entry point is called here as an ordinary
    // function.
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(data.data()), data.size());
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    EXPECT_LT(ms, 2000) << entry.path().filename();
    ++run;
  }
  // Without a lower bound, an empty corpus folder would let the test pass having run nothing.
  EXPECT_GE(run, 7);
}
