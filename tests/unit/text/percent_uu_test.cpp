/*
 * Checks percent coding and uuencoding against fixed strings and, where python3 is present,
 * against Python's own urllib and binascii. Small helpers wrap each coder around a StringSink that
 * collects into a std::string, and they also expect the coder to report success. The Python tests
 * compare in both directions: our output is read by Python or matched with its text, and Python's
 * output is decoded here. Without python3 those comparisons are skipped, while the fixed cases
 * still run.
 */
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "py_oracle.h"
#include "text/percent_sets.h"
#include "text/uu_loops.h"

namespace varnok {
namespace {

std::string pct(const std::string& s, const PercentSet& set) {
  std::string o;
  StringSink k(o);
  EXPECT_TRUE(percentEncode(reinterpret_cast<const unsigned char*>(s.data()), s.size(), set, k));
  return o;
}

std::string unpct(const std::string& t) {
  std::string o;
  StringSink k(o);
  EXPECT_TRUE(percentDecode(t.data(), t.size(), k));
  return o;
}

TEST(Percent, DocumentedSets) {
  // The sets differ in what they leave alone: kUrlSet keeps the comma and escapes the slash, while
  // kUnreservedSet below escapes both.
  EXPECT_EQ(pct("a b,c/d", kUrlSet), "a%20b,c%2Fd");
  EXPECT_EQ(pct("a b,c/d", kUnreservedSet), "a%20b%2Cc%2Fd");
  EXPECT_EQ(pct("a=b c&d", kFormBodySet), "a=b+c&d");
  for (auto* set : {&kUrlSet, &kUnreservedSet, &kRfc1738Set, &kRfc2396Set, &kFormBodySet})
    EXPECT_EQ(pct("\xe9", *set), "%E9");
  EXPECT_EQ(pct("a b/\xc3\xa9", kRfc3986Set), "a%20b%2F%C3%A9");
  EXPECT_EQ(pct("a b=c", kFormPlusSet), "a+b%3Dc");
  EXPECT_EQ(pct("a b=c", kFormPlusAmpEqSet), "a+b=c");
  // "+" is escaped: it would read back as a space
  EXPECT_EQ(pct("$-_.+!*'(),~", kRfc1738Set), "$-_.%2B!*'(),%7E");
  EXPECT_EQ(pct("-_.!~*'()$", kRfc2396Set), "-_.!~*'()%24");
  // "%" passes through the path set untouched, so text that is already escaped is not escaped
  // twice.
  EXPECT_EQ(pct("/a:b%c d", kPathSet), "/a:b%c%20d");
  EXPECT_EQ(pct("?a=b&c#", kQueryCharsSet), "?a=b&c%23");
}

TEST(Percent, Decoding) {
  EXPECT_EQ(unpct("a+b%41"), "a bA");
  // a "%" without two hex digits stays, as urllib.parse.unquote keeps it
  EXPECT_EQ(unpct("abc%4"), "abc%4");
  EXPECT_EQ(unpct("abc%"), "abc%");
  // In "%%41" the first "%" has no two hex digits after it and is kept alone. Decoding goes on at
  // the very next character, so "%41" still becomes "A".
  EXPECT_EQ(unpct("%zz%4g%%41"), "%zz%4g%A");
  EXPECT_EQ(unpct("%e9%C3%a9"), "\xe9\xc3\xa9");
  // The explicit lengths matter: built from a plain literal, the expected string would end at its
  // zero byte.
  EXPECT_EQ(unpct(std::string("a%00b", 5)), std::string("a\0b", 3));
}

TEST(Percent, AgreesWithUrllib) {
  if (!test::havePython()) GTEST_SKIP() << "no python3";
  std::string all;
  // Byte 0 is left out here and in the script's range(1,256), so both sides work on the same 255
  // bytes.
  for (int i = 1; i < 256; ++i) all += static_cast<char>(i);
  // Our form text goes back through urllib, urllib's text through us.
  std::string out = test::runPython(
      "import urllib.parse\nd=bytes(range(1,256))\n"
      "print(urllib.parse.quote(d, safe='-._~'))\n"
      "print(urllib.parse.quote_plus(d, safe='&='))\n"
      "print(urllib.parse.unquote_to_bytes('" +
      pct(all, kFormBodySet) + "'.replace('+',' ')).hex())\n");
  std::istringstream lines(out);
  std::string unreserved, form, back;
  std::getline(lines, unreserved);
  std::getline(lines, form);
  std::getline(lines, back);
  EXPECT_EQ(pct(all, kUnreservedSet), unreserved);
  EXPECT_EQ(pct(all, kRfc3986Set), unreserved);
  // quote_plus writes a blank as "+", which percentDecode turns back into a blank.
  EXPECT_EQ(unpct(form), all);
  // unquote_to_bytes leaves "+" alone, so the script changes it to a blank first. That gives the
  // right bytes only because a "+" in the data was escaped.
  EXPECT_EQ(test::fromHex(back), all);
  EXPECT_EQ(unpct(pct(all, kUrlSet)), all);
}

std::string uuLines(const std::string& s) {
  std::string o;
  StringSink k(o);
  EXPECT_TRUE(uuEncodeLines(reinterpret_cast<const unsigned char*>(s.data()), s.size(), k));
  return o;
}

std::string uuBody(const std::string& text) {
  std::string o;
  StringSink k(o);
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // getline removes the LF only; the CR of a CR LF ending has to go before the line is decoded.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    bool ok;
    // The return value ends the loop, while ok tells separately whether a decoded line was sound.
    if (!uuDecodeLine(line.data(), line.size(), k, &ok)) break;
    EXPECT_TRUE(ok);
  }
  return o;
}

TEST(Uu, LinesAgreeWithBinascii) {
  EXPECT_EQ(uuLines(""), "");
  // "!" is 33, the length 1 plus 32. The single byte is filled up to a group of three, and its
  // four zero sextets are written as backticks, not blanks.
  EXPECT_EQ(uuLines(std::string(1, '\0')), "!````\r\n");
  if (!test::havePython()) GTEST_SKIP() << "no python3";
  std::mt19937 rng(45);
  std::string data(200, '\0');
  for (auto& c : data) c = static_cast<char>(rng());
  // The 200 bytes make four full lines of 45 and a last one of 20. The fixed seed gives the same
  // data on every run.
  std::string py = test::runPython("import binascii\nd=" + test::pyBytes(data) +
                                   "\nprint(''.join(binascii.b2a_uu(d[i:i+45], backtick=True)"
                                   ".decode().replace('\\n','\\r\\n') for i in range(0,len(d),45)),"
                                   " end='')\n");
  EXPECT_EQ(uuLines(data), py);
  EXPECT_EQ(uuBody(py + "`\r\nend\r\n"), data);
  std::string line = uuLines(data.substr(0, 45));
  EXPECT_EQ(line[0], 'M');
  EXPECT_EQ(line.size(), 63u);  // "M", 60 characters, CR LF
}

TEST(Uu, ShortLinesAndHeaders) {
  // A line that promises more bytes than it carries reads the rest as zeros.
  EXPECT_EQ(uuBody("&86)C\n"), std::string("abc\0\0\0", 6));
  std::string mode, name;
  EXPECT_TRUE(uuParseHeader("begin 600 report.txt", 20, true, mode, name));
  EXPECT_EQ(mode, "600");
  EXPECT_EQ(name, "report.txt");
  // The leading zero of the mode, the second blank and the closing CR are dropped; the blank
  // inside the name stays.
  EXPECT_TRUE(uuParseHeader("begin 0644  a b.bin\r", 20, true, mode, name));
  EXPECT_EQ(mode, "644");
  EXPECT_EQ(name, "a b.bin");
  EXPECT_FALSE(uuParseHeader("BEGIN 644 x", 11, true, mode, name));  // found, but rejected
  EXPECT_TRUE(uuIsHeaderLine("BEGIN 644 x", 11));
  EXPECT_FALSE(uuParseHeader("begin 644", 9, false, mode, name));  // no blank after the mode
  // The flag decides about an empty name: true refuses it, false accepts it as long as a blank
  // follows the mode.
  EXPECT_FALSE(uuParseHeader("begin 644 ", 10, true, mode, name));
  EXPECT_TRUE(uuParseHeader("begin 644 ", 10, false, mode, name));
}

}  // namespace
}  // namespace varnok
