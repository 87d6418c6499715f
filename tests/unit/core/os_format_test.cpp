// The library's own formatter and scanner.
#include <gtest/gtest.h>

#include <string>

#include "core/os_helpers.h"
#include "core/string_buffer.h"

namespace varnok {
namespace {

std::string fmt1(const char* format, const void* arg, unsigned size = 64) {
  char buf[64];
  formatToBuffer1(buf, size, format, arg);
  return buf;
}

TEST(FormatToBuffer, DirectivesAndWidths) {
  const uint16_t h = 7, m = 5, s = 30;
  char buf[32];
  formatToBuffer3(buf, sizeof buf, "%02w:%02w:%02w", &h, &m, &s);
  EXPECT_STREQ(buf, "07:05:30");

  const int32_t seven = 7, big = 123, neg = -42;
  const uint32_t ff = 255, zero = 0, umax = 0xFFFFFFFF;
  const uint8_t b = 200;
  EXPECT_EQ(fmt1("%3s", "abcdef"), "abc");
  EXPECT_EQ(fmt1("%s", "abcdef"), "abcdef");
  EXPECT_EQ(fmt1("%03d", &seven), "007");
  EXPECT_EQ(fmt1("%2d", &big), "12");  // the width is the field size
  EXPECT_EQ(fmt1("%d", &neg), "-42");
  EXPECT_EQ(fmt1("%x", &ff), "ff");
  EXPECT_EQ(fmt1("%X", &ff), "FF");
  EXPECT_EQ(fmt1("%X", &zero), "0");
  EXPECT_EQ(fmt1("%u", &umax), "4294967295");
  EXPECT_EQ(fmt1("%b", &b), "200");
  EXPECT_EQ(fmt1("v=%d;", &big), "v=123;");
}

TEST(FormatToBuffer, CutsAndOddDirectives) {
  char buf[4];
  const int32_t n = 1;
  formatToBuffer1(buf, sizeof buf, "abcdef", &n);
  EXPECT_STREQ(buf, "abc");
  // An unknown letter consumes its argument and is copied as text.
  const int32_t a = 1, c = 3;
  char out[32];
  formatToBuffer2(out, sizeof out, "%q%d", &a, &c);
  EXPECT_STREQ(out, "q3");
  // Two '%' before d format the next argument.
  formatToBuffer2(out, sizeof out, "%%d", &a, &c);
  EXPECT_STREQ(out, "3");
  // A null argument writes nothing; the letter follows as text.
  formatToBuffer1(out, sizeof out, "[%d]", nullptr);
  EXPECT_STREQ(out, "[d]");
  // A trailing '%' ends the output.
  formatToBuffer1(out, sizeof out, "ab%", &a);
  EXPECT_STREQ(out, "ab");
  const uint16_t y = 2024, mo = 5, d = 1, hh = 9, mi = 30, ss = 0;
  formatToBuffer6(out, sizeof out, "%04w%02w%02wT%02w%02w%02wZ", &y, &mo, &d, &hh, &mi, &ss);
  EXPECT_STREQ(out, "20240501T093000Z");
}

TEST(ScanFormat, NumbersAndStrings) {
  int32_t a = -1, b = -1;
  EXPECT_EQ(scanFormat2("3.7", "%d.%d", &a, &b), 2);
  EXPECT_EQ(a, 3);
  EXPECT_EQ(b, 7);
  a = b = -1;
  EXPECT_EQ(scanFormat2("3x7", "%d.%d", &a, &b), 1);
  EXPECT_EQ(a, 3);
  EXPECT_EQ(b, -1);  // left untouched
  EXPECT_EQ(scanFormat1("  42", "%d", &a), 1);
  EXPECT_EQ(a, 42);
  EXPECT_EQ(scanFormat1("abc", "%d", &a), 0);
  EXPECT_EQ(scanFormat1("-17", "%d", &a), 1);
  EXPECT_EQ(a, -17);

  StringBuffer sb;
  EXPECT_EQ(scanFormat1("abcdef", "%3s", &sb), 1);
  EXPECT_STREQ(sb.getString(), "abc");
  EXPECT_EQ(scanFormat1("hello world", "%s", &sb), 1);
  EXPECT_STREQ(sb.getString(), "hello");

  int32_t p[6] = {};
  EXPECT_EQ(
      scanFormat6("192,168,1,2,4,1", "%d,%d,%d,%d,%d,%d", &p[0], &p[1], &p[2], &p[3], &p[4], &p[5]),
      6);
  EXPECT_EQ(p[0], 192);
  EXPECT_EQ(p[5], 1);

  uint32_t mode = 0;
  EXPECT_EQ(scanFormat1("begin 644 file", "begin %o", &mode), 1);
  EXPECT_EQ(mode, 0644u);
  EXPECT_EQ(scanFormat1("begin 644", "begin %3o", &mode), 0);  // no width for octal

  uint32_t x = 0;
  EXPECT_EQ(scanFormat1("1aFFz", "%x", &x), 1);
  EXPECT_EQ(x, 0x1aFFu);
  EXPECT_EQ(scanFormat1("12345678", "%2x", &x), 1);
  EXPECT_EQ(x, 0x12u);

  uint32_t u = 0;
  uint8_t small = 0;
  EXPECT_EQ(scanFormat1("+15", "%u", &u), 1);
  EXPECT_EQ(u, 15u);
  EXPECT_EQ(scanFormat1("+15", "%2u", &u), 0);  // '+' only without a width
  EXPECT_EQ(scanFormat1("300", "%b", &small), 1);
  EXPECT_EQ(small, 300 % 256);
  int32_t w = 0;
  EXPECT_EQ(scanFormat1("12345", "%3d", &w), 1);
  EXPECT_EQ(w, 123);
}

TEST(ScanFormat, WhiteSpaceAndEdges) {
  int32_t a = 0, b = 0;
  EXPECT_EQ(scanFormat2("1 \r\n\t 2", "%d %d", &a, &b), 2);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(scanFormat2("12", "%d %d", &a, &b), 1);  // input used up
  EXPECT_EQ(scanFormat1(nullptr, "%d", &a), 0);
  EXPECT_EQ(scanFormat1("1", "", &a), 0);
}

}  // namespace
}  // namespace varnok
