/*
 * Exercises the buffer, encrypted-string and file-loading layers through their public calls and
 * compares the exact bytes that come back. Most tests build their own objects in memory, so they
 * can run in any order. The whole-file test instead rewrites one scratch file as it goes, so each
 * of its loads depends on the save before it. Failures are checked for what they leave behind as
 * well as for their result, such as an emptied buffer or a message in the log.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "../text/buffer_text.h"
#include "core/data_buffer_view.h"
#include "core/log_base.h"
#include "core/logger.h"
#include "core/secure_data.h"
#include "core/string_buffer.h"
#include "core/ts_string_buffer.h"
#include "core/xstring.h"
#include "fileio/buffer_files.h"
#include "fileio/output_data_buffer.h"
#include "text/content_coding.h"

namespace varnok {
namespace {

using test::str;

TEST(DataBufferView, CompactionThresholds) {
  std::string data(30000, 'x');
  // The marker sits at the first byte left unread after 19900 + 1 = 19901 bytes are consumed. If
  // the move to the front were off by one, the view would show an 'x' instead.
  data[19901] = 'y';
  DataBufferView v;
  v.append(data.data(), 30000);
  v.addToViewIdx(19900);
  EXPECT_EQ(v.getViewSize(), 10100u);  // 19,900 consumed: not moved
  v.addToViewIdx(1);
  EXPECT_EQ(v.getViewSize(), 10099u);
  EXPECT_EQ(*v.getViewData(), 'y');  // compacted: the index is 0 again
  DataBuffer all;
  all.appendView(v);
  EXPECT_EQ(all.getSize(), 10099u);

  DataBufferView small;
  std::string s(20000, 'z');
  small.append(s.data(), 20000);
  // Consuming up to the very end leaves size 0 and a null data pointer, so a caller must look at
  // the size before it reads through the pointer.
  small.addToViewIdx(19999);
  EXPECT_EQ(small.getViewSize(), 1u);
  small.addToViewIdx(1);
  EXPECT_EQ(small.getViewSize(), 0u);
  EXPECT_EQ(small.getViewData(), nullptr);
}

TEST(DataBufferView, TakeAndReplace) {
  DataBufferView v;
  v.append("abcabc", 6);
  unsigned char buf[8] = {};
  // Asking for 7 of 6 bytes fails as a whole: nothing is consumed, and the next take still starts
  // at the first "ab".
  EXPECT_FALSE(v.takeNBytes(7, buf));
  EXPECT_EQ(v.getViewSize(), 6u);
  EXPECT_TRUE(v.takeNBytes(2, buf));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 2), "ab");
  // With "ab" taken, the unread part is "cabc", so one 'a' is left to replace.
  v.replaceChar('a', 'A');
  DataBuffer rest;
  rest.appendView(v);
  EXPECT_EQ(str(rest), "cAbc");
  // Four bytes are still unread here, so it is the null destination that makes this fail.
  EXPECT_FALSE(v.takeNBytes(1, nullptr));
  v.clear();
  EXPECT_EQ(v.getViewSize(), 0u);
}

TEST(SecureData, StoresEncryptedUnderTheOwnersKey) {
  LogNull log;
  DataBuffer key;
  vnSecureString a, b;
  // The key starts empty and the first set fills it with 32 bytes. The owner must keep that
  // buffer, since reading the string back needs it.
  ASSERT_TRUE(a.setSecStringUtf8(key, "first secret", log));
  EXPECT_EQ(key.getSize(), 32u);
  EXPECT_TRUE(key.isSecure());
  std::string keyBytes = str(key);
  // A second string under the same owner must not renew the key, or the first one could no longer
  // be decrypted.
  ASSERT_TRUE(b.setSecStringUtf8(key, "second \xc3\xa9", log));
  EXPECT_EQ(str(key), keyBytes);  // reused
  XString x;
  ASSERT_TRUE(a.getSecStringUtf8(key, x, log));
  EXPECT_STREQ(x.getUtf8(), "first secret");
  EXPECT_TRUE(x.isSecure());
  StringBuffer sb;
  ASSERT_TRUE(b.getSecStringSb(key, sb, log));
  EXPECT_STREQ(sb.getString(), "second \xc3\xa9");
  // A string that was never set reads as empty and succeeds; the read also has to remove the
  // "junk" already in the output.
  vnSecureString empty;
  XString e("junk");
  EXPECT_TRUE(empty.getSecStringUtf8(key, e, log));
  EXPECT_TRUE(e.isEmpty());
  EXPECT_TRUE(e.isSecure());
  vnSecureString blank;
  ASSERT_TRUE(blank.setSecStringUtf8(key, "", log));
  EXPECT_TRUE(blank.isEmpty());
  XString bl;
  EXPECT_TRUE(blank.getSecStringUtf8(key, bl, log));
  EXPECT_TRUE(bl.isEmpty());
  vnSecureData d;
  DataBuffer src;
  // The length is passed explicitly because the zero byte in the middle would end a C string after
  // "raw".
  src.append("raw\0bytes", 9);
  ASSERT_TRUE(d.setSecDataDb(key, src));
  DataBuffer out;
  ASSERT_TRUE(d.getSecData(key, out, log));
  EXPECT_EQ(str(out), std::string("raw\0bytes", 9));
  // Reading with an empty key fails, unlike setting, which creates one.
  DataBuffer noKey;
  EXPECT_FALSE(d.getSecData(noKey, out, log));
}

TEST(TsStringBuffer, AppendsFromThreadsStayWhole) {
  _tsStringBuffer ts;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&ts, t] {
      // Each thread writes its own letter, 50 times plus a newline, in a single append call. The
      // order of the lines is left open; what must hold is that one call's 51 bytes stay together.
      std::string line(50, static_cast<char>('a' + t));
      line += '\n';
      for (int i = 0; i < 200; ++i) ts.append(line.c_str());
    });
  // All threads must be finished before the copy is taken, or the total of 4 * 200 * 51 = 40800
  // bytes would not be reached reliably.
  for (auto& th : threads) th.join();
  StringBuffer copy;
  ASSERT_TRUE(ts.appendToSb(copy));
  std::string all = str(copy);
  EXPECT_EQ(all.size(), 4u * 200 * 51);
  // In a whole line the first byte that differs from the line's letter is the newline at i + 50; a
  // foreign letter would be found earlier.
  for (size_t i = 0; i < all.size(); i += 51)
    EXPECT_EQ(all.find_first_not_of(all[i], i), i + 50);  // no interleaving inside a line
  EXPECT_TRUE(ts.endsWith("\n"));
  ts.setString("x");
  EXPECT_TRUE(ts.equals("x"));
  EXPECT_EQ(ts.length(), 1u);
}

TEST(ContentCodingOutput, WritesTheSameText) {
  std::string data(200, '\0');
  // The step of 13 wraps around the byte range, so the 200 bytes include zero, a carriage return
  // (i = 1), a line feed (i = 178) and values above 127.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 13);
  ContentCoding cc;
  StringBuffer b64, qp;
  cc.encodeBase64(data.data(), 200, b64);
  cc.encodeQuotedPrintable(data.data(), 200, qp);
  LogNull log;
  DataBuffer o1, o2;
  OutputDataBuffer out1(o1), out2(o2);
  EXPECT_TRUE(cc.encodeBase64ToOutput(data.data(), 200, out1, nullptr, log));
  EXPECT_TRUE(cc.encodeQuotedPrintableToOutput(data.data(), 200, out2, nullptr, log));
  EXPECT_EQ(str(o1), str(b64));
  EXPECT_EQ(str(o2), str(qp));
}

}  // namespace
}  // namespace varnok

namespace varnok {
namespace {

TEST(DataBufferFiles, WholeChunksAndCacheFiles) {
  // The process id keeps test processes running at the same time from sharing the file.
  std::string path = "/tmp/varnok_dbf_" + std::to_string(getpid());
  LogNull log;
  DataBuffer src;
  src.append("0123456789", 10);
  ASSERT_TRUE(saveToFileUtf8(src, path.c_str(), &log));
  DataBuffer whole;
  ASSERT_TRUE(loadFileUtf8(whole, path.c_str(), &log));
  EXPECT_EQ(test::str(whole), "0123456789");
  EXPECT_GE(whole.getCapacity(), 42u);  // 32 zero bytes follow the data
  DataBuffer chunk;
  // Only 3 bytes follow offset 7, and a chunk shorter than the 100 asked for still counts as
  // success.
  EXPECT_TRUE(loadFileChunk(chunk, path.c_str(), 7, 100, log));
  EXPECT_EQ(test::str(chunk), "789");
  // Offset 10 is the end of the file, so there is nothing to read: the call fails and also drops
  // the "789" of the previous chunk.
  EXPECT_FALSE(loadFileChunk(chunk, path.c_str(), 10, 1, log));
  EXPECT_EQ(chunk.getSize(), 0u);
  EXPECT_FALSE(loadFileChunk(chunk, path.c_str(), -1, 1, log));
  DataBuffer none;
  EXPECT_FALSE(loadFileUtf8(none, (path + ".missing").c_str(), &log));

  // A cache file: 4-byte little-endian length (counting itself), header, body.
  DataBuffer cache;
  // The length 9 is the 4 length bytes plus the 5 of "hdr:x"; the remaining 4 of the 13 bytes are
  // the body.
  cache.append("\x09\0\0\0hdr:xbody", 13);
  saveToFileUtf8(cache, path.c_str(), &log);
  DataBuffer header, body;
  ASSERT_TRUE(loadCacheFile(body, path.c_str(), header, 100, &log));
  EXPECT_EQ(test::str(header), "hdr:x");
  EXPECT_EQ(test::str(body), "body");
  DataBuffer onlyHeader;
  EXPECT_TRUE(loadCacheFileHeader(onlyHeader, path.c_str(), 100, &log));
  EXPECT_EQ(test::str(onlyHeader), "hdr:x");
  DataBuffer bad;
  // A length of 4 covers just the length field itself and leaves no header, which both loaders
  // refuse.
  bad.append("\x04\0\0\0rest", 8);
  saveToFileUtf8(bad, path.c_str(), &log);
  _vnLogger logger;
  EXPECT_FALSE(loadCacheFile(body, path.c_str(), header, 100, &logger));
  EXPECT_FALSE(loadCacheFileHeader(onlyHeader, path.c_str(), 100, &logger));
  StringBuffer text;
  logger.getText(text);
  EXPECT_NE(std::string(text.getString()).find("Invalid header size"), std::string::npos);
  std::remove(path.c_str());
}

// A sysfs file claims a page of size but yields a few bytes: the short read
// fails and leaves the buffer empty, not a page of mostly zeros.
TEST(DataBufferFiles, ShortReadLeavesBufferEmpty) {
  const char* path = "/sys/devices/system/cpu/online";
  if (access(path, R_OK) != 0) GTEST_SKIP() << "no sysfs";
  _vnLogger logger;
  DataBuffer b;
  // Old content goes in first, so that a size of 0 afterwards shows the failed load cleared the
  // buffer.
  b.append("old", 3);
  EXPECT_FALSE(loadFileUtf8(b, path, &logger));
  EXPECT_EQ(b.getSize(), 0u);
  StringBuffer text;
  logger.getText(text);
  EXPECT_NE(std::string(text.getString()).find("Failed to read the entire file (2)"),
            std::string::npos);
}

}  // namespace
}  // namespace varnok
