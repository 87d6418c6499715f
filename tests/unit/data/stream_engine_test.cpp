#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "core/data_buffer.h"
#include "core/data_buffer_view.h"
#include "fileio/cls_stream.h"
#include "fileio/io_params.h"
#include "fileio/output_data_buffer.h"
#include "fileio/read_until_match.h"
#include "../fileio/test_support.h"

using namespace varnok;
using vtest::RecordingLog;

namespace {

// A stream reference released at scope end.
struct StreamRef {
  StreamRef() : s(ClsStream::createNewCls()) {}  // a public object starts with one reference
  ~StreamRef() { s->decRefCount(); }
  ClsStream* operator->() const { return s; }
  ClsStream* s;
};

std::string str(const DataBuffer& db) {
  return std::string(reinterpret_cast<const char*>(db.getData()), db.getSize());
}

class StreamEngineTest : public vtest::ScratchDir {};

// A producer writes through OutputStream between beginFeed and endFeed; a
// reader of the stream sees the bytes and then the end.
TEST_F(StreamEngineTest, FeedThroughOutputStream) {
  StreamRef s;
  RecordingLog log;
  ASSERT_TRUE(s->beginFeed(true, log));
  std::string sent;
  std::thread producer([&] {
    OutputStream out(s.s);
    _vnIoParams io(nullptr);
    for (int i = 0; i < 200; ++i) {
      std::string piece = "piece " + std::to_string(i) + ";";
      out.writeBytes(piece.data(), static_cast<uint32_t>(piece.size()), io, nullptr);
    }
    LogNull quiet;
    s->endFeed(quiet);
  });
  for (int i = 0; i < 200; ++i) sent += "piece " + std::to_string(i) + ";";
  DataBuffer got;
  _vnIoParams io(nullptr);
  for (;;) {
    bool end = false;
    ASSERT_TRUE(s->readChunk(got, true, 5000, end, io, log)) << log.text;
    if (end) break;
  }
  producer.join();
  EXPECT_EQ(str(got), sent);
  EXPECT_TRUE(s->get_EndOfStream());
}

// The receive functions write what they receive to a stream's sink file;
// the stream is also a data source that copies into any output.
TEST_F(StreamEngineTest, ReceiveIntoASinkAndCopyOut) {
  StreamRef source;
  DataBuffer bytes;
  bytes.append("0123456789abcdefghij", 20);
  ASSERT_TRUE(source->SetSourceBytes(bytes));
  StreamRef sink;
  XString file(path("sink.bin").c_str());
  sink->put_SinkFile(file);
  _vnIoParams io(nullptr);
  RecordingLog log;
  ASSERT_TRUE(rumReceiveNToStream(*source.s, 5, *sink.s, 3, 1000, io, log));
  // A stream receives whole chunks (the receive size is not used): the
  // surplus waits in its look-ahead.
  EXPECT_EQ(source->rumGetBuffered()->getViewSize(), 15u);
  ASSERT_TRUE(rumReceiveToEndToStream(*source.s, *sink.s, 4, 1000, io, log));
  sink->closeSink(log);
  EXPECT_EQ(readFile("sink.bin"), "0123456789abcdefghij");
  EXPECT_EQ(sink->get_NumSent(), 20);

  StreamRef again;
  ASSERT_TRUE(again->SetSourceBytes(bytes));
  DataBuffer copied;
  OutputDataBuffer out(copied);
  uint64_t n = 0;
  ASSERT_TRUE(again->copyToOutput(out, &n, io, 0, &log));
  EXPECT_EQ(str(copied), "0123456789abcdefghij");
  EXPECT_EQ(n, 20u);
}

TEST_F(StreamEngineTest, PumpOutputLeftUnreadStaysReadable) {
  StreamRef s;
  writeFile("in.txt", "line one\r\nline two\r\n");
  XString in(path("in.txt").c_str());
  s->put_SourceFile(in);
  RecordingLog log;
  ASSERT_TRUE(s->ensureBuffers(log));
  ASSERT_TRUE(s->hasSink() && s->hasSource());
  std::thread pump([&] { s->RunStream(nullptr); });
  pump.join();
  XString line;
  EXPECT_TRUE(s->ReadToCRLF(line));
  EXPECT_STREQ(line.getUtf8(), "line one\r\n");
  DataBuffer rest;
  EXPECT_TRUE(s->ReadBytes(rest));
  EXPECT_EQ(str(rest), "line two\r\n");
  EXPECT_TRUE(s->get_EndOfStream());
}

// What one run of a pump between two threads gave: this thread writes the
// bytes into the running stream and closes it, then reads with `read` (true
// while it should go on) until the end; the pump runs on its own thread.
struct PumpRun {
  bool written = true;
  bool pumped = false;
  bool readOk = true;
  std::string got;
};

PumpRun pumpBetweenTwoThreads(const std::string& data,
                              const std::function<bool(ClsStream&, PumpRun&)>& read) {
  StreamRef s;
  PumpRun r;
  std::thread pump([&] { r.pumped = s->RunStream(nullptr); });
  // Writes made before the run starts go to the sink: wait for it.
  while (!s->isRunning()) std::this_thread::yield();
  for (size_t i = 0; i < data.size() && r.written; i += 40000) {
    DataBuffer piece;
    piece.append(data.data() + i, static_cast<uint32_t>(std::min<size_t>(40000, data.size() - i)));
    r.written = s->WriteBytes(piece);
  }
  s->WriteClose();
  while (r.written && read(*s.s, r)) {
  }
  pump.join();
  return r;
}

// Bytes that tell runs and offsets apart.
std::string runBytes(size_t n, int run) {
  std::string out(n, '\0');
  for (size_t i = 0; i < n; ++i)
    out[i] = static_cast<char>((i * 131 + static_cast<size_t>(run) * 7 + i / 251) & 0xFF);
  return out;
}

// Each run delivers every byte once and in order, then the end, wherever the
// run's end falls among the reads (a read waiting on the output, one on its
// way to it, one just after the last bytes).
TEST(StreamEngineThreads, EachRunOfAPumpBetweenTwoThreadsDeliversEveryByte) {
  const size_t sizes[] = {1, 5000, 70000, 300000};
  for (int run = 0; run < 240; ++run) {
    const std::string data = runBytes(sizes[run % 4], run);
    PumpRun r = pumpBetweenTwoThreads(data, [](ClsStream& s, PumpRun& r) {
      DataBuffer chunk;
      r.readOk = s.ReadBytes(chunk);
      r.got += str(chunk);
      return r.readOk && !(chunk.getSize() == 0 && s.get_EndOfStream());
    });
    ASSERT_TRUE(r.written && r.pumped) << "run " << run;
    ASSERT_TRUE(r.readOk) << "run " << run << ": a read failed after " << r.got.size() << " of "
                          << data.size() << " bytes";
    ASSERT_EQ(r.got.size(), data.size()) << "run " << run;
    ASSERT_TRUE(r.got == data) << "run " << run << ": bytes out of order";
  }
}

// Line reads put back what they received beyond the line; the output the
// run had not delivered yet when it ended comes after those bytes.
TEST(StreamEngineThreads, LinesReadWhileAPumpEndsArriveWholeAndInOrder) {
  for (int run = 0; run < 40; ++run) {
    std::string data;
    for (int i = 0; data.size() < 100000; ++i)
      data += "run " + std::to_string(run) + " line " + std::to_string(i) +
              std::string(i % 97, '.') + "\r\n";
    PumpRun r = pumpBetweenTwoThreads(data, [](ClsStream& s, PumpRun& r) {
      XString line;
      bool ok = s.ReadToCRLF(line);
      r.got += line.getUtf8();
      return ok;
    });
    ASSERT_TRUE(r.written && r.pumped) << "run " << run;
    ASSERT_EQ(r.got.size(), data.size()) << "run " << run;
    ASSERT_TRUE(r.got == data) << "run " << run << ": lines out of order";
  }
}

// A run whose source got no write before WriteClose ends at once, as one
// whose writes all went through, instead of waiting for a source that never comes.
TEST(StreamEngineThreads, WriteCloseEndsARunThatGotNoWrite) {
  StreamRef s;
  s->put_ReadTimeoutMs(20000);
  bool pumped = false;
  std::thread pump([&] { pumped = s->RunStream(nullptr); });
  while (!s->isRunning()) std::this_thread::yield();
  const auto start = std::chrono::steady_clock::now();
  s->WriteClose();
  pump.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_TRUE(pumped);
  DataBuffer rest;
  EXPECT_TRUE(s->ReadBytes(rest));
  EXPECT_EQ(rest.getSize(), 0u);
  EXPECT_TRUE(s->get_EndOfStream());
}

}  // namespace
