/*
 * Tests the UTF-7 codec, plain and in its IMAP mailbox form, against fixed texts, RFC examples and
 * Python's codec. Texts are written as UTF-8 literals: one helper turns them into UTF-16 units and
 * encodes those, the other decodes and joins surrogate pairs on the way back. The encoding helper
 * expects success itself, while the decoding one reports it through a pointer, because malformed
 * input may still yield text worth comparing. A flag on both picks the IMAP variant.
 */
#include "text/utf7.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "core/data_buffer.h"
#include "py_oracle.h"
#include "unicode_text.h"

namespace varnok {
namespace {

using test::points;
using test::utf8;

std::vector<uint16_t> utf16(const std::string& s) {
  std::vector<uint16_t> u;
  for (uint32_t c : points(s)) {
    if (c < 0x10000) {
      u.push_back(static_cast<uint16_t>(c));
    } else {
      // U+1F600 becomes 0xF600 here; its upper ten bits, 0x3D, give 0xD83D and its lower ten,
      // 0x200, give 0xDE00.
      c -= 0x10000;
      u.push_back(static_cast<uint16_t>(0xD800 | (c >> 10)));
      u.push_back(static_cast<uint16_t>(0xDC00 | (c & 0x3FF)));
    }
  }
  return u;
}

std::string enc7(const std::string& s, bool imap = false) {
  auto u = utf16(s);
  DataBuffer in, out;
  in.append(u.data(), static_cast<uint32_t>(u.size() * 2));
  EXPECT_TRUE(imap ? imapUtf7Encode(in, out) : utf7Encode(in, out));
  return std::string(reinterpret_cast<const char*>(out.getData()), out.getSize());
}

// Decoded UTF-16LE back to UTF-8 (surrogates paired).
std::string dec7(const std::string& t, bool* ok, bool imap = false) {
  DataBuffer in, out;
  in.append(t.data(), static_cast<uint32_t>(t.size()));
  *ok = imap ? imapUtf7Decode(in, out) : utf7Decode(in, out);
  std::string le(reinterpret_cast<const char*>(out.getData()), out.getSize());
  std::vector<uint32_t> cps;
  for (size_t i = 0; i + 1 < le.size(); i += 2) {
    // Without the unsigned casts a byte such as 0xAC would sign-extend and spoil the unit.
    cps.push_back(static_cast<unsigned char>(le[i]) | (static_cast<unsigned char>(le[i + 1]) << 8));
  }
  std::vector<uint32_t> joined;
  for (size_t i = 0; i < cps.size(); ++i) {
    if (cps[i] >= 0xD800 && cps[i] < 0xDC00 && i + 1 < cps.size()) {
      joined.push_back(0x10000 + ((cps[i] - 0xD800) << 10) + (cps[i + 1] - 0xDC00));
      ++i;
    } else {
      joined.push_back(cps[i]);
    }
  }
  return utf8(joined);
}

TEST(Utf7, DocumentedCases) {
  EXPECT_EQ(enc7("A+B"), "A+-B");
  // The 16 bits of 0x00A3 and two zero padding bits make the sextets 0, 10 and 12, which are A, K
  // and M. The closing minus is needed because the 1 after it is itself a base64 character.
  EXPECT_EQ(enc7("\xc2\xa3"
                 "1"),
            "+AKM-1");
  EXPECT_EQ(enc7("Hi Mom -"), "Hi Mom -");
  EXPECT_EQ(enc7("a&b", true), "a&-b");
  EXPECT_EQ(enc7("/~", true), "/~");
  EXPECT_EQ(enc7("Entw\xc3\xbcrfe", true), "Entw&APw-rfe");
  EXPECT_EQ(enc7("\xef\xbb\xbf"), "");  // only a byte-order mark
  bool ok = false;
  EXPECT_EQ(dec7("+AKM-1", &ok),
            "\xc2\xa3"
            "1");
  EXPECT_TRUE(ok);
  EXPECT_EQ(dec7("+", &ok), "");
  EXPECT_FALSE(ok);
  EXPECT_EQ(dec7("+AKM", &ok), "\xc2\xa3");
  EXPECT_TRUE(ok);
  EXPECT_EQ(dec7("a+-b", &ok), "a+b");
  EXPECT_TRUE(ok);
  // N is 13 where M is 12, so the two padding bits are 01; the unit is still delivered, but the
  // result is false.
  EXPECT_EQ(dec7("+AKN-", &ok), "\xc2\xa3");  // leftover bits not zero
  EXPECT_FALSE(ok);
  EXPECT_EQ(dec7("Entw&APw-rfe", &ok, true), "Entw\xc3\xbcrfe");
  EXPECT_TRUE(ok);
}

// Any UTF-16 units survive a round trip, a lone surrogate too (a fuzz find):
// the decoder judges the UTF-7, not the units; and what Python's codec refuses
// is not well formed.
TEST(Utf7, UnitsRoundTripAndMalformedTextFails) {
  const uint16_t units[] = {0x47, 0x72, 0xFC, 0xDF, 0xD83D, 0x96, 0xDE00, 0x2B};
  DataBuffer in, text, back;
  in.append(units, sizeof units);
  ASSERT_TRUE(utf7Encode(in, text));
  // The buffers are compared directly because UTF-8 has no form for the lone surrogates 0xD83D and
  // 0xDE00.
  EXPECT_TRUE(utf7Decode(text, back));
  ASSERT_EQ(back.getSize(), in.getSize());
  EXPECT_EQ(std::memcmp(back.getData(), in.getData(), in.getSize()), 0);
  bool ok = true;
  // In order: eight spare bits after one unit, nonzero padding bits, a byte outside ASCII, a shift
  // with no base64 after it, and six bits that cannot fill a unit.
  for (const char* bad : {"+AAAA-", "+AAB-", "a+\xff", "+!", "+A"}) {
    dec7(bad, &ok);
    EXPECT_FALSE(ok) << bad;
  }
}

// RFC 2152 examples and RFC 3501's mailbox name example.
TEST(Utf7, RfcExamples) {
  bool ok;
  EXPECT_EQ(dec7("A+ImIDkQ.", &ok), "A\xe2\x89\xa2\xce\x91.");
  EXPECT_TRUE(ok);
  EXPECT_EQ(dec7("Hi Mom -+Jjo--!", &ok), "Hi Mom -\xe2\x98\xba-!");
  EXPECT_EQ(dec7("+ZeVnLIqe-", &ok), "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e");
  EXPECT_EQ(enc7("\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"), "+ZeVnLIqe-");
  EXPECT_EQ(enc7("~peter/mail/\xe5\x8f\xb0\xe5\x8c\x97/\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", true),
            "~peter/mail/&U,BTFw-/&ZeVnLIqe-");
  EXPECT_EQ(dec7("~peter/mail/&U,BTFw-/&ZeVnLIqe-", &ok, true),
            "~peter/mail/\xe5\x8f\xb0\xe5\x8c\x97/\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e");
  EXPECT_TRUE(ok);
}

TEST(Utf7, RoundTripsAndPythonDecodesOurText) {
  if (!test::havePython()) GTEST_SKIP() << "no python3";
  std::vector<std::string> texts = {"plain text",
                                    "a+b=c",
                                    "caf\xc3\xa9 \xe2\x82\xac 5",
                                    "\xf0\x9f\x98\x80 smile",
                                    "[brackets] {braces} \\ back",
                                    "\xe4\xb8\xad\xe6\x96\x87!x"};
  std::ostringstream prog;
  prog << "for h in [";
  // Hex keeps quotes and backslashes in the encoded text from ending or altering the Python
  // literal.
  for (auto& t : texts) prog << "'" << test::toHex(enc7(t)) << "',";
  prog << "]: print(bytes.fromhex(h).decode('utf-7').encode('utf-8').hex())\n";
  std::istringstream out(test::runPython(prog.str()));
  for (auto& t : texts) {
    std::string line;
    std::getline(out, line);
    EXPECT_EQ(test::fromHex(line), t) << enc7(t);
    bool ok;
    EXPECT_EQ(dec7(enc7(t), &ok), t);
    EXPECT_TRUE(ok);
    // The IMAP form is checked only against our own decoder, since the script decodes plain UTF-7.
    EXPECT_EQ(dec7(enc7(t, true), &ok, true), t);
    EXPECT_TRUE(ok);
  }
}

}  // namespace
}  // namespace varnok
