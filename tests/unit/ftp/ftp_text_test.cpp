// The FTP reply readers and number parsers: reply lines, PASV and EPSV, the
// sizes of 150 replies, PWD, and RFC 2289 one-time passwords.
#include "ftp/ftp_text.h"

#include <gtest/gtest.h>

#include <ostream>

using namespace varnok::ftp;

// One line of a reply and how it should be classified. Here first says whether it opens the reply,
// and firstCode is the code the reply opened with, 0 where there is none yet. A kind of 1 ends a
// reply, 2 opens one of several lines, 3 is text inside one, and negative kinds are errors.
struct LineCase {
  const char* line;
  bool first;
  int firstCode;
  int kind;
  int code;
};

// GoogleTest finds this overload by the argument's type and uses it to describe the parameter;
// without it the struct would be printed as raw bytes.
void PrintTo(const LineCase& c, std::ostream* os) {
  *os << "line " << c.kind;
}

class ReplyLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(ReplyLine, Classified) {
  const LineCase& c = GetParam();
  int code = -1;
  EXPECT_EQ(classifyReplyLine(c.line, c.first, c.firstCode, code), c.kind) << c.line;
  // Just these two kinds carry a code, so the 0 in the other rows is not compared.
  if (c.kind == 1 || c.kind == 2) {
    EXPECT_EQ(code, c.code);
  }
}

// The same text can differ by position: "200-inner text" would open a reply, but inside one begun
// with 150 it is plain text. A short line is an error at the start (-1) and text further on.
// Inside a reply begun with 220, "221 other" looks like an end with the wrong code and gives -3.
INSTANTIATE_TEST_SUITE_P(Table, ReplyLine,
                         ::testing::Values(LineCase{"220 ready\r\n", true, 0, 1, 220},
                                           LineCase{"211-Features:\r\n", true, 0, 2, 211},
                                           LineCase{" MDTM\r\n", false, 211, 3, 0},
                                           LineCase{"200-inner text\r\n", false, 150, 3, 0},
                                           LineCase{"211 End\r\n", false, 211, 1, 211},
                                           LineCase{"221 other\r\n", false, 220, -3, 0},
                                           LineCase{"22\r\n", true, 0, -1, 0},
                                           LineCase{"hello there\r\n", true, 0, -2, 0},
                                           LineCase{"ab\r\n", false, 220, 3, 0}));

// The address may stand in parentheses, directly after the code, or after the words without
// parentheses; all three must read alike.
TEST(Pasv, FormsGiveTheSameAddress) {
  for (const char* r : {"227 Entering Passive Mode (127,0,0,1,19,137).", "227 127,0,0,1,19,137",
                        "227 Entering Passive MODE 127,0,0,1,19,137"}) {
    int n[6];
    int kind = 0;
    ASSERT_TRUE(parsePasvReply(r, n, kind)) << r;
    EXPECT_EQ(n[0], 127);
    EXPECT_EQ(n[3], 1);
    // The port comes as two bytes, high one first: 19 * 256 + 137 = 5001.
    EXPECT_EQ(n[4] * 256 + n[5], 5001);
  }
}

// The kind tells the failures apart: 3 when no address is found, 4 when it has too few numbers, 5
// when a number is out of range. Port 0 (0,0) counts as out of range, as does an octet of 300.
TEST(Pasv, MalformedAndOutOfRange) {
  int n[6];
  int kind = 0;
  EXPECT_FALSE(parsePasvReply("227 Entering Passive Mode (127,0,0,1,19).", n, kind));
  EXPECT_EQ(kind, 4);
  EXPECT_FALSE(parsePasvReply("200 nothing", n, kind));
  EXPECT_EQ(kind, 3);
  EXPECT_FALSE(parsePasvReply("227 (300,0,0,1,1,1)", n, kind));
  EXPECT_EQ(kind, 5);
  EXPECT_FALSE(parsePasvReply("227 (127,0,0,1,0,0)", n, kind));
  EXPECT_EQ(kind, 5);
  // A number too large for an int must be refused, not wrapped into a value that looks valid.
  EXPECT_FALSE(parsePasvReply("227 (127,0,0,1,99999999999,1)", n, kind));
}

// The delimiter is whatever character the server chose, so "!!!6000!" is as good as "|||5001|",
// but one reply may not mix two of them. 70000 is refused because a port ends at 65535.
TEST(Epsv, PortAndBadForms) {
  int port = 0, kind = 0;
  EXPECT_TRUE(parseEpsvReply("229 Entering Extended Passive Mode (|||5001|)", port, kind));
  EXPECT_EQ(port, 5001);
  EXPECT_TRUE(parseEpsvReply("229 (!!!6000!)", port, kind));
  EXPECT_EQ(port, 6000);
  EXPECT_FALSE(parseEpsvReply("229 no parens", port, kind));
  EXPECT_EQ(kind, 1);
  EXPECT_FALSE(parseEpsvReply("229 (|||5001!)", port, kind));
  EXPECT_FALSE(parseEpsvReply("229 (|!|5001|)", port, kind));
  EXPECT_EQ(kind, 3);
  EXPECT_FALSE(parseEpsvReply("229 (|||70000|)", port, kind));
  EXPECT_FALSE(parseEpsvReply("229 (|||abc|)", port, kind));
}

// A reply and what should be read from it. ignore is separate from found: a size can be found and
// still be marked as not to be relied on.
struct SizeCase {
  const char* reply;
  bool found;
  int64_t size;
  bool ignore;
};

void PrintTo(const SizeCase& c, std::ostream* os) {
  *os << "size " << c.size;
}

class RetrSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(RetrSize, Parsed) {
  RetrSizeInfo info;
  parseRetrSize(GetParam().reply, info);
  EXPECT_EQ(info.found, GetParam().found) << GetParam().reply;
  // The size means something only when one was found, so the 0 in the other rows is not compared.
  if (info.found) {
    EXPECT_EQ(info.size, GetParam().size);
  }
  EXPECT_EQ(info.ignoreSize, GetParam().ignore);
}

// Digits grouped with a dot or comma are not taken as a size. "12.5 kbytes" gives 12.5 * 1000 =
// 12500 but is rounded, so ignore is set. "(0 bytes)" is a found size of 0, which differs from
// finding none, and a number too large for 64 bits counts as not found.
INSTANTIATE_TEST_SUITE_P(
    Table, RetrSize,
    ::testing::Values(SizeCase{"150 Opening BINARY mode data connection for a.bin (1234 bytes).",
                               true, 1234, false},
                      SizeCase{"150 Opening data connection for a.bin (99 Bytes)", true, 99, false},
                      SizeCase{"150 Here it comes (4567)", true, 4567, false},
                      SizeCase{"150 Here it comes (4.567)", false, 0, false},
                      SizeCase{"150 Here it comes (4,567)", false, 0, false},
                      SizeCase{"150 Sending 12.5 kbytes to you", true, 12500, true},
                      SizeCase{"150 Opening data connection for A.TXT;3 (12 bytes)", false, 0,
                               true},
                      SizeCase{"150 Opening data connection (0 bytes)", true, 0, false},
                      SizeCase{"150 (99999999999999999999999 bytes)", false, 0, false}));

// A doubled quote inside the quoted path stands for one quote and does not end it.
TEST(Pwd, QuotedDirectory) {
  std::string d;
  EXPECT_TRUE(parsePwdReply("257 \"/home/user\" is current", d));
  EXPECT_EQ(d, "/home/user");
  EXPECT_TRUE(parsePwdReply("257 \"/a\"\"b\" is current", d));
  EXPECT_EQ(d, "/a\"b");
  EXPECT_FALSE(parsePwdReply("257 no quotes", d));
  // A failed parse clears the output, so the directory of the previous call cannot be mistaken for
  // the current one.
  EXPECT_EQ(d, "");
}

// Inputs of one one-time password and the expected answer. A count of 0 means the first hash
// alone, and higher counts hash the result that many times more.
struct OtpCase {
  const char* alg;
  const char* pass;
  const char* seed;
  int count;
  const char* response;
};

void PrintTo(const OtpCase& c, std::ostream* os) {
  *os << c.alg << " " << c.count;
}

class Otp : public ::testing::TestWithParam<OtpCase> {};

// RFC 2289 appendix C.
TEST_P(Otp, Rfc2289Vectors) {
  const OtpCase& c = GetParam();
  std::string out;
  ASSERT_TRUE(otpResponse(c.alg, c.count, c.seed, c.pass, out));
  EXPECT_EQ(out, c.response);
}

// An answer is 64 bits, written as four groups of four hex digits with a blank after each group.
// The comparison is exact, so the blank at the end belongs to the expected text.
INSTANTIATE_TEST_SUITE_P(
    AppendixC, Otp,
    ::testing::Values(OtpCase{"md4", "This is a test.", "TeSt", 0, "D185 4218 EBBB 0B51 "},
                      OtpCase{"md5", "This is a test.", "TeSt", 0, "9E87 6134 D904 99DD "},
                      OtpCase{"md5", "This is a test.", "TeSt", 1, "7965 E054 36F5 029F "},
                      OtpCase{"md5", "This is a test.", "TeSt", 99, "50FE 1962 C496 5880 "},
                      OtpCase{"sha1", "This is a test.", "TeSt", 0, "BB9E 6AE1 979D 8FF4 "}));

TEST(Numbers, OverflowIsNotRead) {
  int64_t v = 5;
  EXPECT_FALSE(readInt64("99999999999999999999", v));
  // A failed read sets the output to 0, here replacing the 5 it held before.
  EXPECT_EQ(v, 0);
  // Leading blanks are skipped and reading stops at the first character that is not a digit, so
  // text after the number is no error.
  EXPECT_TRUE(readInt64("  -42abc", v));
  EXPECT_EQ(v, -42);
  // The largest int64_t must still be read; the overflow check may not refuse the limit itself.
  EXPECT_TRUE(readInt64("9223372036854775807", v));
  int parts[6];
  EXPECT_TRUE(parseMdtmStamp("20240102030405", parts));
  EXPECT_EQ(parts[0], 2024);
  EXPECT_EQ(parts[5], 5);
  // Ten digits stop at the hour. A stamp without minutes and seconds is refused instead of being
  // filled up with zeros.
  EXPECT_FALSE(parseMdtmStamp("2024010203", parts));
}

TEST(Names, LineBreaksAndWildcards) {
  EXPECT_TRUE(hasLineBreakOrNul(std::string("a\rb")));
  // The length is passed explicitly, since a string built from the literal alone would end at the
  // NUL and hold just "a".
  EXPECT_TRUE(hasLineBreakOrNul(std::string("a\0b", 3)));
  EXPECT_FALSE(hasLineBreakOrNul("plain name.txt"));
  // The star has to run past the first dot to reach the final ".txt", so the matcher may not
  // settle for the earliest fit. The last argument turns on matching without regard to case.
  EXPECT_TRUE(wildMatch("*.txt", "a.b.txt", false));
  EXPECT_FALSE(wildMatch("*.TXT", "a.txt", false));
  EXPECT_TRUE(wildMatch("*.TXT", "a.txt", true));
  EXPECT_TRUE(wildMatch("a*b*c", "aXXbYYc", false));
}

// A backslash before a comma keeps the comma in the field and is itself removed, so the line
// "p,C:/src/g\,2,g\,2" has three fields, not five.
TEST(Plans, EscapedCommas) {
  std::vector<std::string> f = splitPlanLine("p,C:/src/g\\,2,g\\,2");
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[1], "C:/src/g,2");
  EXPECT_EQ(f[2], "g,2");
  // Missing fields are not filled in, so callers must check the count. An empty line gives one
  // empty field, not zero.
  EXPECT_EQ(splitPlanLine("p,onlylocal").size(), 2u);
  EXPECT_EQ(splitPlanLine("").size(), 1u);
}
