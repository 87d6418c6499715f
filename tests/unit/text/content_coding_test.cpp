/*
 * Tests the MIME-style encoders and decoders: Base64 with and without line breaks,
 * quoted-printable, and the Base32, Base58, Ascii85 and EDA wrappers. The helpers at the top build
 * a new coder for each call, set one option, run it and return the output as a string, so no
 * setting carries over between checks. Fixed strings pin down the exact rules, while Python's
 * base64 and quopri modules act as the other party for random data. Where Python's line ends
 * differ, the expected text is adjusted before comparing.
 */
#include "text/content_coding.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "buffer_text.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/str_utils.h"
#include "core/string_buffer.h"
#include "py_oracle.h"

namespace varnok {
namespace {

using test::str;

std::string b64Lines(const std::string& s, int lineLength = 76) {
  ContentCoding cc;
  cc.setMaxLineLength(lineLength);
  StringBuffer out;
  EXPECT_TRUE(cc.encodeBase64(s.data(), static_cast<uint32_t>(s.size()), out));
  return str(out);
}

std::string qpEnc(const std::string& s, int lineLength = 76) {
  ContentCoding cc;
  cc.setMaxLineLength(lineLength);
  StringBuffer out;
  EXPECT_TRUE(cc.encodeQuotedPrintable(s.data(), static_cast<uint32_t>(s.size()), out));
  return str(out);
}

// With charRefs set, long escapes that end in ";" come out as numeric character references.
std::string qpDec(const std::string& t, bool charRefs = false) {
  ContentCoding cc;
  cc.setDecodeCharRefs(charRefs);
  DataBuffer out;
  EXPECT_TRUE(cc.decodeQuotedPrintable(t.data(), static_cast<uint32_t>(t.size()), out));
  return str(out);
}

TEST(ContentCoding, Base64Lines) {
  std::string line76(57, 'a');
  std::string enc = b64Lines(line76);
  // 57 bytes make exactly 76 characters. A full last line is followed by two CR LF pairs, a short
  // one by a single pair, as the 58-byte case shows.
  EXPECT_EQ(enc.size(), 76u + 4u);
  EXPECT_EQ(enc.substr(76), "\r\n\r\n");
  enc = b64Lines(line76 + "b");
  EXPECT_EQ(enc.substr(76), "\r\nYg==\r\n");
  EXPECT_EQ(b64Lines(""), "");
  // A length of 5 is stored as 10, giving lines of 12 characters.
  enc = b64Lines(std::string(20, 'x'), 5);
  EXPECT_EQ(enc.find("\r\n"), 12u);
  ContentCoding cc;
  cc.setMaxLineLength(5);
  EXPECT_EQ(cc.getMaxLineLength(), 10);
}

TEST(ContentCoding, Base64LinesAgreeWithPythonModuloLineEnds) {
  if (!test::havePython()) GTEST_SKIP() << "no python3";
  std::mt19937 rng(64);
  // 1000 bytes are 17 lines of 57 and 31 left over. The short last line matters, because after a
  // full one this encoder writes a second CR LF that Python does not.
  std::string data(1000, '\0');
  for (auto& c : data) c = static_cast<char>(rng());
  std::string py = test::runPython("import base64,sys\nsys.stdout.write(base64.encodebytes(" +
                                   test::pyBytes(data) + ").decode().replace('\\n','\\r\\n'))");
  EXPECT_EQ(b64Lines(data), py);
}

TEST(ContentCoding, Base64UnbrokenAndDecoding) {
  StringBuffer sb;
  EXPECT_TRUE(encodeBase64NoCrLf("\xfb\xff\xfe", 3, sb));
  // Both encoders append, so the buffer holds the standard form followed by the URL form of the
  // same three bytes.
  EXPECT_TRUE(encodeModBase64("\xfb\xff\xfe", 3, sb));
  EXPECT_EQ(str(sb), "+//+-__-");
  DataBuffer db;
  db.append("junk", 4);
  EXPECT_TRUE(decodeBase64("Zm9v\r\n YmFy", 11, db));  // replaces, skips blanks
  EXPECT_EQ(str(db), "foobar");
  EXPECT_TRUE(decodeBase64("Zm9v=YmFy", 9, db));
  EXPECT_EQ(str(db), "foo");
  EXPECT_TRUE(decodeBase64("", 0, db));
  EXPECT_EQ(db.getSize(), 0u);
  uint32_t n = 0;
  char* a = encodeBase64Alloc("foob", 4, &n);
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(a, "Zm9vYg==");
  EXPECT_EQ(n, 8u);
  // n is passed by value as the input length and by address for the result, so the call starts
  // with 8 and leaves 4 in it.
  unsigned char* b = decodeBase64Alloc(a, n, &n);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b), n), "foob");
  // Both blocks belong to the caller and go back through freeBytes.
  freeBytes(a);
  freeBytes(b);
  // Empty input gives null and not an empty string, so callers cannot take null to mean failure
  // alone.
  EXPECT_EQ(encodeBase64Alloc("", 0, &n), nullptr);
  StringBuffer text;
  EXPECT_TRUE(decodeBase64ToSb(text, "SGk="));
  EXPECT_EQ(str(text), "Hi");
  // These are buffer sizes, larger than the text: 3 bytes encode to 4 characters, and 57 bytes to
  // 76 plus two line ends.
  EXPECT_EQ(base64EncodedSize(3, 0), 9u);
  EXPECT_EQ(base64EncodedSize(57, 76), 83u);
  EXPECT_TRUE(isBase64Chars("Zm9v\r\n=", 7));
  EXPECT_FALSE(isBase64Chars("Zm-9", 4));
  EXPECT_FALSE(isBase64Chars(nullptr, 0));
  EXPECT_TRUE(isUtf16Base64Chars("\xff\xfeZ\0m\0", 6));
  // The second unit has a high byte of 1, so it is no ASCII character although its low byte is
  // "Z".
  EXPECT_FALSE(isUtf16Base64Chars("\xff\xfeZ\x01", 4));
}

TEST(ContentCoding, QuotedPrintableEncodingRules) {
  // A blank at the end of a line or of the text is encoded, since mail transport may strip it.
  EXPECT_EQ(qpEnc("a "), "a=20");
  EXPECT_EQ(qpEnc("a \r\nb"), "a=20\r\nb");
  // An "F" that starts a "From " line is encoded, because mailbox files use that word to part
  // messages. A dot at the start of a line is special in SMTP, and only the first one needs
  // encoding.
  EXPECT_EQ(qpEnc("x\r\nFrom me"), "x\r\n=46rom me");
  EXPECT_EQ(qpEnc(".\r\n..x"), "=2E\r\n=2E.x");
  // A bare LF is data, not a line end, so it must survive as =0A.
  EXPECT_EQ(qpEnc("a\nb"), "a=0Ab");
  EXPECT_EQ(qpEnc("a=b\x80"), "a=3Db=80");
  EXPECT_EQ(qpEnc(""), "");
  // No line passes the maximum, soft break included.
  std::string enc = qpEnc(std::string(200, 'x') + std::string(50, '\xe9'));
  std::istringstream lines(enc);
  std::string line;
  while (std::getline(lines, line)) EXPECT_LE(line.size(), 77u) << line;  // 76 and the CR
  EXPECT_EQ(qpDec(enc), std::string(200, 'x') + std::string(50, '\xe9'));
}

// An encoded 0xFF followed by literal "FFFF" would read back as the long "=FF" escape, so
// the first "F" is encoded too; the text still decodes to the bytes with any QP decoder.
TEST(ContentCoding, QuotedPrintableKeepsFsAfterAnEncodedFF) {
  const struct {
    std::string in, enc;
  } cases[] = {
      {"\xff" "FFFFA9", "=FF=46FFFA9"},
      {"\xff\xff" "FFFF" "\xff\xff", "=FF=FF=46FFF=FF=FF"},
      {"x\xff" "FFF", "x=FFFFF"},     // three F cannot form the escape
      {"\xff" "ffffA9", "=FFffffA9"},  // nor can lower-case ones
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qpEnc(c.in), c.enc);
    EXPECT_EQ(qpDec(qpEnc(c.in)), c.in);
  }
  // Near a soft line break as well: every offset of the run in a long line.
  for (int pad = 60; pad < 80; ++pad) {
    const std::string in = std::string(pad, 'x') + "\xff" "FFFF01";
    EXPECT_EQ(qpDec(qpEnc(in)), in) << pad;
  }
}

TEST(ContentCoding, QuotedPrintableDecodingRules) {
  EXPECT_EQ(qpDec("ab=\r\ncd"), "abcd");
  EXPECT_EQ(qpDec("=3D"), "=");
  // An "=" without two hex digits stays as it is.
  EXPECT_EQ(qpDec("a=zzb"), "a=zzb");
  // Blanks before a line end are dropped as transport padding, but a line made of blanks alone, as
  // below, keeps them.
  EXPECT_EQ(qpDec("ab  \t\r\ncd"), "ab\r\ncd");
  // A bare LF comes out as CR LF.
  EXPECT_EQ(qpDec("ab\ncd\n"), "ab\r\ncd\r\n");
  EXPECT_EQ(qpDec("=FFFFFFE9"), "\xe9");
  // Once the long escape is recognised, bad digits in its last place give one zero byte.
  EXPECT_EQ(qpDec("=ffFFFFzz"), std::string(1, '\0'));
  EXPECT_EQ(qpDec("  \r\nx"), "  \r\nx");
  // E9 is 233 in decimal. With the option off, the same text is read as =00 followed by plain
  // characters, eight bytes in all.
  EXPECT_EQ(qpDec("x=0000E9;y", true), "x&#233;y");
  // The literal is split so that the zeros after \0 are not read as part of the octal escape, and
  // the length is given because of the NUL.
  EXPECT_EQ(qpDec("x=0000E9;y", false), std::string("x\0"
                                                    "00E9;y",
                                                    8));
  EXPECT_EQ(qpDec("caf\xc3\xa9 =\r\n\xc2\xbd"), "caf\xc3\xa9 \xc2\xbd");  // 8-bit bytes stay whole
  ContentCoding cc;
  DataBuffer out;
  EXPECT_FALSE(cc.decodeQuotedPrintable("", 0, out));
  EXPECT_FALSE(cc.decodeQuotedPrintable(nullptr, 5, out));
  // Text that starts with a NUL counts as empty, whatever length is passed.
  EXPECT_FALSE(cc.decodeQuotedPrintable("\0abc", 4, out));
}

TEST(ContentCoding, QuotedPrintableInteroperatesWithQuopri) {
  if (!test::havePython()) GTEST_SKIP() << "no python3";
  std::mt19937 rng(5);
  std::vector<std::string> inputs = {"plain line\r\nsecond line with trailing space \r\nend",
                                     "caf\xc3\xa9 \xe2\x82\xac and = signs\r\n\ttab",
                                     std::string(300, 'y')};
  std::string bin(500, '\0');
  for (auto& c : bin) c = static_cast<char>(rng());
  inputs.push_back(bin);
  for (auto& s : inputs) {
    // Python decodes our text back to the input, and we decode Python's text.
    std::string ours = qpEnc(s);
    // The script prints hex so that line ends and non-text bytes pass through standard output
    // unchanged.
    std::string back = test::runPython("import quopri,sys\nsys.stdout.write(quopri.decodestring(" +
                                       test::pyBytes(ours) + ").hex())");
    EXPECT_EQ(test::fromHex(back), s);
    std::string theirs =
        test::fromHex(test::runPython("import quopri,sys\nsys.stdout.write(quopri.encodestring(" +
                                      test::pyBytes(s) + ").hex())"));
    // Python breaks lines at LF and writes bare LF; our decoder writes CR LF.
    std::string want;
    // A CR before an LF is dropped and each LF then becomes CR LF, so both kinds of line end give
    // the same text. A lone CR stays.
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
      want += s[i] == '\n' ? std::string("\r\n") : std::string(1, s[i]);
    }
    EXPECT_EQ(qpDec(theirs), want);
  }
}

TEST(ContentCoding, BaseNWrappersAndLogs) {
  StringBuffer sb;
  LogNull log;
  EXPECT_TRUE(encodeBase32("foobar", 6, sb));
  EXPECT_EQ(str(sb), "MZXW6YTBOI======");
  // The encoders append, so the buffer is emptied before each new one.
  sb.clear();
  EXPECT_TRUE(encodeBase32Hex("foobar", 6, sb));
  EXPECT_EQ(str(sb), "CPNMUOJ1E8======");
  DataBuffer db;
  EXPECT_TRUE(decodeBase32Hex("CPNMUOJ1E8======", 16, db));
  EXPECT_EQ(str(db), "foobar");
  sb.clear();
  EXPECT_TRUE(encodeBase58("Hello World!", 12, sb, log));
  EXPECT_EQ(str(sb), "2NEpo7TZRRrLZSi2U");
  db.clear();
  // A blank is not in the Base58 alphabet, and here it is an error, unlike in Base64.
  EXPECT_FALSE(decodeBase58("2NE po", db, log));
  // In Ascii85 a single "z" stands for four zero bytes.
  StringBuffer a85("<~z~>");
  db.clear();
  EXPECT_TRUE(decodeAscii85(a85, db, log));
  EXPECT_EQ(db.getSize(), 4u);
  sb.clear();
  // Just the round trip is checked, not the encoded form.
  EXPECT_TRUE(encodeEda("ab", 2, sb));
  db.clear();
  EXPECT_TRUE(decodeEda(sb.getString(), sb.length(), db));
  EXPECT_EQ(str(db), "ab");
}

}  // namespace
}  // namespace varnok
