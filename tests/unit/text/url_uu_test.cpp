#include <gtest/gtest.h>

#include <cstring>

#include "buffer_text.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/ptr_array.h"
#include "core/string_buffer.h"
#include "text/url_coding.h"
#include "text/uu.h"

namespace varnok {
namespace {

using test::str;

TEST(UrlCoding, BufferFunctions) {
  StringBuffer sb;
  EXPECT_TRUE(urlEncode("a b,c/d", 7, sb));
  EXPECT_EQ(str(sb), "a%20b,c%2Fd");
  sb.clear();
  EXPECT_TRUE(urlEncodeForm("a=b c&d", 7, sb));
  EXPECT_EQ(str(sb), "a=b+c&d");
  StringBuffer t("x y/\xe9");
  EXPECT_TRUE(urlEncodeInPlace(t));
  EXPECT_EQ(str(t), "x%20y%2F%E9");
  DataBuffer db;
  EXPECT_TRUE(urlDecode("a+b%41", db));
  EXPECT_EQ(str(db), "a bA");
  StringBuffer z("a%00b%00");
  EXPECT_TRUE(urlDecodeInPlace(z));
  EXPECT_EQ(str(z), std::string("a\0b\0", 4));  // every decoded byte, the final NUL too
}

TEST(Uu, EncodeDecodeFile) {
  Uu uu;
  DataBuffer one;
  one.appendChar(0);
  StringBuffer out;
  EXPECT_TRUE(uu.encode(one, nullptr, "", out));
  EXPECT_EQ(str(out), "begin 644 file.dat\r\n!````\r\n`\r\nend\r\n");
  DataBuffer empty;
  StringBuffer none;
  EXPECT_TRUE(uu.encode(empty, "600", "x", none));
  EXPECT_EQ(none.length(), 0u);

  DataBuffer data;
  data.append("The quick brown fox jumps over the lazy dog, twice over. 0123456789", 67);
  StringBuffer text("Some mail text\r\n");
  ASSERT_TRUE(uu.encode(data, " 600 ", " report.txt ", text));
  text.append("trailing text\r\n");
  DataBuffer back;
  StringBuffer mode, name;
  LogNull log;
  EXPECT_TRUE(uu.decode(text.getString(), back, mode, name, log));
  EXPECT_EQ(str(back), str(data));
  EXPECT_EQ(str(mode), "600");
  EXPECT_EQ(str(name), "report.txt");

  EXPECT_FALSE(uu.decode("no header here\r\n", back, mode, name, log));
  EXPECT_EQ(mode.length(), 0u);
  EXPECT_FALSE(uu.decode("BEGIN 644 x\r\n!````\r\n", back, mode, name, log));
}

TEST(Uu, BodyAndAllFiles) {
  Uu uu;
  LogNull log;
  DataBuffer out;
  EXPECT_TRUE(uu.decodeBody("#86)C\r\n`\r\n", false, out, log));  // no header
  EXPECT_EQ(str(out), "abc");
  out.clear();
  EXPECT_FALSE(uu.decodeBody("#86)C\r\n", true, out, log));  // header expected, missing
  out.clear();
  EXPECT_TRUE(uu.decodeBody("begin 644 a.bin\r\n#86)C\r\n`\r\nend\r\n", false, out, log));
  EXPECT_EQ(str(out), "abc");
  EXPECT_EQ(str(uu.fileName()), "a.bin");

  DataBuffer text;
  const char* two =
      "x\r\nbegin 644 one.txt\r\n#86)C\r\n`\r\nend\r\nmid\r\nbegin 600 "
      "two.txt\r\n!80``\r\n`\r\nend\r\n";
  text.append(two, static_cast<uint32_t>(std::strlen(two)));
  ExtPtrArray files, names;
  EXPECT_EQ(uu.decodeAllDb(text, files, names, log), 2);
  EXPECT_EQ(text.getSize(), std::strlen(two));  // the buffer is restored
  ASSERT_EQ(files.getSize(), 2);
  EXPECT_EQ(str(*static_cast<DataBuffer*>(files.elementAt(0))), "abc");
  EXPECT_EQ(str(*static_cast<DataBuffer*>(files.elementAt(1))), "a");
  EXPECT_EQ(str(*names.sbAt(1)), "two.txt");
  files.removeAllObjects();
  names.removeAllObjects();
}

}  // namespace
}  // namespace varnok
