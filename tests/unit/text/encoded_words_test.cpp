/*
 * Exercises the writers and readers of encoded words in mail headers and of RFC 2231 parameter
 * values, with literal expectations first and Python's email package as a second opinion. Header
 * decoding goes through one helper that runs the in-place decoder and returns the text, so the
 * test cases compare plain strings. The encoders append to a caller's buffer, which lets several
 * words be written into one text and checked together. Comparisons with Python run both ways, each
 * side decoding what the other wrote, and are skipped when no interpreter is found.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "buffer_text.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/str_utils.h"
#include "core/string_buffer.h"
#include "py_oracle.h"
#include "text/content_coding.h"

namespace varnok {
namespace {

using test::str;

// The decoder rewrites the buffer it is given, so the result is read from the same object. Success
// is expected for malformed words too: they are kept as text and do not count as a failure.
std::string qbDecode(const std::string& v) {
  StringBuffer sb(v.c_str());
  LogNull log;
  EXPECT_TRUE(QB_DecodeToUtf8(sb, log));
  return str(sb);
}

TEST(EncodedWords, QEncoding) {
  uint32_t n = 0;
  // The length is given explicitly and counts the final byte E9. The space becomes an underscore,
  // so a real underscore has to be written as =5F; the comma stays as it is.
  char* q = encodeQ("a b=c?_,\xe9", 9, &n);
  EXPECT_STREQ(q, "a_b=3Dc=3F=5F,=E9");
  freeBytes(q);
  // The phrase form differs in escaping the comma, which would otherwise separate addresses in a
  // header.
  q = encodeQPhrase("a,b", 3, &n);
  EXPECT_STREQ(q, "a=2Cb");
  freeBytes(q);
  // Length 0 reads up to the terminating NUL. Escapes without two hex digits, =zz and =4, stay as
  // text, while the control byte, the bare question mark and the byte 85 disappear.
  unsigned char* d = decodeQ("a_b=3d=zz=4\x01?\x85x", 0, &n);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(d), n), "a b==zz=4x");
  freeBytes(d);
}

TEST(EncodedWords, Words) {
  ContentCoding cc;
  StringBuffer out;
  cc.encodeBWord("caf\xc3\xa9", 5, "utf-8", out);
  out.appendChar(' ');
  // A null charset is written as utf-8. The comma stays literal here because the comma setting is
  // turned on only afterwards, and it then holds for later words from the same object.
  cc.encodeQWord("a,b c", 5, nullptr, out);
  cc.setEncodeCommas(true);
  cc.encodeQWord("a,b", 3, "iso-8859-1", out);
  EXPECT_EQ(str(out), "=?utf-8?B?Y2Fmw6k=?= =?utf-8?Q?a,b_c?==?iso-8859-1?Q?a=2Cb?=");
  StringBuffer plain;
  LogNull log;
  // Pure ASCII is left unwrapped by the B form, yet the Q form below wraps the same text with the
  // same arguments.
  cc.encodeBWords("plain ascii", 11, true, 65001, "utf-8", plain, log);
  EXPECT_EQ(str(plain), "plain ascii");
  StringBuffer q;
  cc.encodeQWords("plain ascii", 11, true, 65001, "utf-8", q);
  EXPECT_EQ(str(q), "=?utf-8?Q?plain_ascii?=");
}

TEST(EncodedWords, DecodingJoinsWordsAndKeepsText) {
  EXPECT_EQ(qbDecode("=?utf-8?Q?a?= =?utf-8?Q?b?="), "ab");
  EXPECT_EQ(qbDecode("Hello =?utf-8?B?w6k=?= there"), "Hello \xc3\xa9 there");
  EXPECT_EQ(qbDecode("=?ISO-8859-1?Q?caf=E9?="), "caf\xc3\xa9");
  EXPECT_EQ(qbDecode("=?8bit?Q?x?="), "x");
  // With an unknown charset the decoded byte is passed through unconverted, so the result need not
  // be valid UTF-8.
  EXPECT_EQ(qbDecode("=?x-unknown?Q?=E9?="), "\xe9");
  // The literal is split because two question marks followed by an equals sign form a trigraph,
  // which some language modes read as a number sign.
  EXPECT_EQ(qbDecode("=?utf-8?Q?"
                     "?="),
            "");
  EXPECT_EQ(qbDecode("=?utf-8?Q?a?=\r\n =?utf-8?Q?b?="), "ab");  // folded
  // A malformed word stays as it is and what follows is still decoded.
  EXPECT_EQ(qbDecode("=?bad word =?utf-8?Q?ok?="), "=?bad word ok");
  EXPECT_EQ(qbDecode("a =?utf-8?Q?unclosed"), "a =?utf-8?Q?unclosed");
  DataBuffer raw;
  StringBuffer v("=?iso-8859-1?Q?caf=E9?=  tail");
  // The raw form undoes only the Q or B coding and does no charset conversion: E9 stays one byte.
  // It also drops the blanks between the word and the plain text after it.
  EXPECT_TRUE(decodeEncodedWordsRaw(v, raw));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw.getData()), raw.getSize()),
            "caf\xe9tail");
}

// Headers written by email.header decode to the same text here, and our
// words decode to the same text in email.header.
TEST(EncodedWords, AgreeWithEmailHeader) {
  if (!test::havePython()) GTEST_SKIP() << "no python3";
  std::vector<std::string> texts = {"caf\xc3\xa9 cr\xc3\xa8me",
                                    "\xe2\x82\xac 100 and a long line "
                                    "of text that is folded over more than one line by python",
                                    "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82"};
  for (auto& t : texts) {
    for (const char* enc : {"b", "q"}) {
      std::string py = test::runPython(
          "from email.header import Header\nfrom email import charset\n"
          "c=charset.Charset('utf-8'); c.header_encoding=charset." +
          std::string(*enc == 'b' ? "BASE64" : "QP") + "\nimport sys\nsys.stdout.write(Header(" +
          test::pyBytes(t) + ".decode(), c).encode())");
      EXPECT_EQ(qbDecode(py), t) << py;
    }
    ContentCoding cc;
    StringBuffer words;
    LogNull log;
    cc.encodeBWords(t.data(), static_cast<uint32_t>(t.size()), true, 65001, "utf-8", words, log);
    StringBuffer qwords;
    cc.encodeQWords(t.data(), static_cast<uint32_t>(t.size()), true, 65001, "utf-8", qwords);
    // Python receives the words as a byte literal and answers in hex, so its output encoding
    // cannot alter the comparison.
    for (const StringBuffer* w : {&words, &qwords}) {
      std::string back = test::runPython(
          "from email.header import decode_header, make_header\nimport sys\n"
          "sys.stdout.write(str(make_header(decode_header(" +
          test::pyBytes(str(*w)) + ".decode()))).encode().hex())");
      EXPECT_EQ(test::fromHex(back), t) << str(*w);
    }
  }
}

TEST(EncodedWords, Rfc2231Values) {
  LogNull log;
  // The second argument is the charset assumed when the value names none, and the third receives
  // the charset found in the value.
  auto star = [&](const char* v, const char* def, std::string* cs = nullptr) {
    StringBuffer out, charset;
    EXPECT_TRUE(decodeStarEncoded(StringBuffer(v), def, out, charset, log));
    if (cs) *cs = str(charset);
    return str(out);
  };
  std::string cs;
  EXPECT_EQ(star("UTF-8''caf%C3%A9%20x", nullptr, &cs), "caf\xc3\xa9 x");
  EXPECT_EQ(cs, "utf-8");
  EXPECT_EQ(star("iso-8859-1''%E9t%E9", nullptr), "\xc3\xa9t\xc3\xa9");
  EXPECT_EQ(star("%E9", "iso-8859-1"), "\xc3\xa9");
  EXPECT_EQ(star("plain", nullptr, &cs), "plain");
  // The string still held utf-8 from the earlier call, so an empty value shows that plain text
  // reports no charset.
  EXPECT_EQ(cs, "");
  if (!test::havePython()) GTEST_SKIP() << "no python3";
  std::string v = test::runPython(
      "from email.utils import encode_rfc2231\nimport sys\n"
      "sys.stdout.write(encode_rfc2231('na\\u00efve \\u20ac.txt', 'utf-8'))");
  EXPECT_EQ(star(v.c_str(), nullptr), "na\xc3\xafve \xe2\x82\xac.txt");
}

}  // namespace
}  // namespace varnok
