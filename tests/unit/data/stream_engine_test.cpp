#include <gtest/gtest.h>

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

}  // namespace
