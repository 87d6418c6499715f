/*
 * Checks the table that turns encoding names into numeric ids and the coders chosen by those ids,
 * then helpers that work on raw bytes, such as Unicode detection, accent joining and conversion of
 * XML to UTF-8. The same ids run through encodeById, decodeById and appendEncodedById, so a
 * changed number shows up in several tests. decodeById replaces or extends its output by a flag,
 * while the append functions add to what is there, which is why the tests clear their buffer
 * between steps.
 */
#include <gtest/gtest.h>

#include <memory>

#include "buffer_text.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "core/xstring.h"
#include "text/cls_encode.h"
#include "text/text_ops.h"

namespace varnok {
namespace {

using test::str;

// base64url and base64_url are one encoding, but url-rfc3986 and url_rfc3986 have different ids,
// so separators cannot simply be dropped before the lookup. An unknown name gives 0.
TEST(EncodingTable, NamesToIds) {
  struct Case {
    const char* name;
    int id;
  } cases[] = {{"Base64", 1},
               {"base-64", 1},
               {"BASE64URL", 20},
               {"base64_url", 20},
               {"base32hex", 27},
               {"base32", 7},
               {"quoted-printable", 2},
               {"HEX", 3},
               {"hex_lower", 25},
               {"us-ascii", 6},
               {"ascii", 6},
               {"ascii85", 26},
               {"thumbprint", 18},
               {"uuencode", 8},
               {"decimal", 19},
               {"url-rfc3986", 4},
               {"url_rfc3986", 13},
               {"q", 15},
               {"B", 16},
               {"base64 mime", 24},
               {"declist", 23},
               {"json", 22},
               {"eda", 21},
               {"modBase64", 10},
               {"base58", 17},
               {"nonsense", 0}};
  for (auto& c : cases) EXPECT_EQ(_clsEncode::encodingNameToId(c.name), c.id) << c.name;
  // A null name falls back to base64, unlike an unknown one.
  EXPECT_EQ(_clsEncode::encodingNameToId(nullptr), 1);
  EXPECT_STREQ(_clsEncode::encodingIdToName(25), "hexlower");
  EXPECT_STREQ(_clsEncode::encodingIdToName(5), "base64");
  EXPECT_STREQ(_clsEncode::encodingIdToName(99), "base64");
}

TEST(EncodingTable, EncodeAndDecodeById) {
  LogNull log;
  EncodeOptions opts;
  // The bytes make the number 1 * 256 + 171 = 427, which is the text for id 19. Id 21 writes the
  // same number as 0 * 1849 + 9 * 43 + 40, with a dot as the digit for 40.
  const unsigned char two[] = {0x01, 0xAB};
  struct Case {
    int id;
    const char* text;
  } cases[] = {{3, "01AB"},     {25, "01ab"},     {18, "01:ab"}, {23, "1,171"},
               {19, "427"},     {1, "Aas="},      {20, "Aas"},   {10, "Aas="},
               {7, "AGVQ===="}, {27, "06LG===="}, {21, "09."}};
  for (auto& c : cases) {
    StringBuffer out;
    EXPECT_TRUE(_clsEncode::encodeById(c.id, two, 2, out, opts, log)) << c.id;
    EXPECT_EQ(str(out), c.text) << c.id;
    DataBuffer back;
    // The old bytes must be gone afterwards, since the false flag asks for replacement and not for
    // appending.
    back.append("old", 3);
    EXPECT_TRUE(_clsEncode::decodeById(c.id, out, back, false, log)) << c.id;
    EXPECT_EQ(str(back), std::string("\x01\xab", 2)) << c.id;
  }
  DataBuffer db;
  EXPECT_TRUE(_clsEncode::decodeById(18, StringBuffer("01:AB"), db, false, log));
  EXPECT_EQ(str(db), "\x01\xab");
  // Zero has no significant bytes, so it decodes to nothing.
  EXPECT_TRUE(_clsEncode::decodeById(19, StringBuffer("0"), db, false, log));
  EXPECT_EQ(db.getSize(), 0u);
  EXPECT_FALSE(_clsEncode::decodeById(23, StringBuffer("1, 256"), db, false, log));
  StringBuffer json("a\\n\\u00e9");
  EXPECT_TRUE(_clsEncode::decodeById(22, json, db, false, log));
  EXPECT_EQ(str(db), "a\n\xc3\xa9");
  EXPECT_EQ(str(json), "a\\n\\u00e9");  // the input is left as it was
  db.clear();
  db.append("x", 1);
  EXPECT_TRUE(_clsEncode::decodeById(3, StringBuffer(" 4142 "), db, true, log));
  EXPECT_EQ(str(db), "xAB");
  // Encoding appends to its output, so the AB stays in front.
  StringBuffer upper("AB");
  EXPECT_TRUE(_clsEncode::encodeById(25, "\xff", 1, upper, opts, log));
  EXPECT_EQ(str(upper), "ABff");
  StringBuffer none;
  // encodingIdToName answers base64 for 5, but encoding by that id fails, so a name is no proof
  // that an id can be used.
  EXPECT_FALSE(_clsEncode::encodeById(5, "x", 1, none, opts, log));
  EXPECT_FALSE(_clsEncode::decodeById(9, StringBuffer("x"), db, false, log));
  StringBuffer uu;
  EXPECT_TRUE(_clsEncode::encodeById(8, "a", 1, uu, opts, log));
  EXPECT_EQ(str(uu).substr(0, 20), "begin 644 file.dat\r\n");
  StringBuffer q;
  // The result is a whole MIME encoded word with the charset label in front, and the comma is
  // escaped as =2C.
  EXPECT_TRUE(_clsEncode::encodeById(15, "a,b", 3, q, opts, log));
  EXPECT_EQ(str(q), "=?utf-8?Q?a=2Cb?=");
  EXPECT_TRUE(_clsEncode::decodeById(15, q, db, false, log));
  EXPECT_EQ(str(db), "a,b");
}

TEST(DataBufferEncodings, ByName) {
  auto enc = [](const char* name, const std::string& bytes) {
    StringBuffer out;
    encodeBytesByName(name, bytes.data(), static_cast<uint32_t>(bytes.size()), out);
    return str(out);
  };
  const std::string b("\x0a\xff", 2);
  EXPECT_EQ(enc("HexLower", b), "0aff");
  EXPECT_EQ(enc("fingerprint", b), "0a:ff");
  EXPECT_EQ(enc("hex", b), "0AFF");
  EXPECT_EQ(enc("declist", b), "10,255");
  EXPECT_EQ(enc("base64url", ">?"), "Pj8");
  EXPECT_EQ(enc("modBase64", ">?"), "Pj8=");
  // A line is 20 wide with the = of the soft break, so 19 letters come before it.
  EXPECT_EQ(enc("qp-20", std::string(30, 'a')).find("=\r\n"), 19u);
  // The old text must go when the name is unknown, so that no caller takes it for a result.
  StringBuffer out("kept?");
  EXPECT_FALSE(encodeBytesByName("rot13", "x", 1, out));
  EXPECT_EQ(out.length(), 0u);
  DataBuffer db;
  EXPECT_TRUE(appendEncodedById(db, "Pj8", 20));
  EXPECT_EQ(str(db), ">?");
  db.clear();
  // The - is 62 and the _ is 63 here, so the four characters give 3E 3F BF.
  EXPECT_TRUE(appendEncodedById(db, "Pj-_", 10));
  EXPECT_EQ(str(db), "\x3e\x3f\xbf");
  db.clear();
  EXPECT_TRUE(appendEncodedById(db, "1, 2 ,3", 23));
  EXPECT_EQ(str(db), "\x01\x02\x03");
  EXPECT_FALSE(appendEncodedById(db, "256", 23));
  db.clear();
  // The number is written big-endian with no leading zero bytes: 65536 is 01 00 00.
  EXPECT_TRUE(appendEncodedById(db, "65536", 19));
  EXPECT_EQ(str(db), std::string("\x01\x00\x00", 3));
  db.clear();
  EXPECT_TRUE(appendEncodedById(db, "0", 19));
  EXPECT_EQ(db.getSize(), 0u);
  EXPECT_FALSE(appendEncodedById(db, "x", 8));  // not a code page
  EXPECT_TRUE(appendEncoded(db, "caf\xc3\xa9", "iso-8859-1"));
  EXPECT_EQ(str(db), "caf\xe9");
  EXPECT_FALSE(appendEncoded(db, "x", nullptr));
}

TEST(DataBufferEncodings, DetectionAndRepairs) {
  auto make = [](const std::string& s) {
    auto* db = new DataBuffer;
    db->append(s.data(), static_cast<uint32_t>(s.size()));
    return std::unique_ptr<DataBuffer>(db);
  };
  // These bytes also begin with the UTF-16 mark FF FE, so the four-byte mark has to take
  // precedence over it.
  EXPECT_EQ(make(std::string("\xff\xfe\0\0A\0\0\0", 8))->detectUnicodeEncoding(), 12000);
  // With no mark, the place of the zero bytes decides: after the letters means 1200, before them
  // 1201. Without either sign the answer is -1.
  EXPECT_EQ(make(std::string("A\0B\0", 4))->detectUnicodeEncoding(), 1200);
  EXPECT_EQ(make(std::string("\0A\0B", 4))->detectUnicodeEncoding(), 1201);
  EXPECT_EQ(make("ABC")->detectUnicodeEncoding(), -1);
  EXPECT_EQ(make("\xef\xbb\xbfx")->detectUnicodeEncoding(), 65001);
  auto t = make("\x1b[01;32mAB\x1b[0m");
  t->stripTerminalEscapes();
  EXPECT_EQ(str(*t), "AB");
  // The m lies 22 bytes after the ESC, too far to count as a colour code, so the text stays whole.
  std::string longSeq = "\x1b[" + std::string(20, '1') + "m";
  t = make(longSeq);
  t->stripTerminalEscapes();
  EXPECT_EQ(str(*t), longSeq);
  // A base letter and the combining mark after it become one character: e and CC 81 give C3 A9. q
  // has no such form and keeps both.
  for (auto [in, out] :
       std::vector<std::pair<std::string, std::string>>{{"e\xcc\x81", "\xc3\xa9"},
                                                        {"A\xcc\x8a", "\xc3\x85"},
                                                        {"q\xcc\x81", "q\xcc\x81"},
                                                        {"Y\xcc\x88!", "\xc5\xb8!"},
                                                        {"xc\xcc\xa7", "x\xc3\xa7"}}) {
    auto c = make(in);
    composeLatinDiacritics(*c);
    EXPECT_EQ(str(*c), out);
  }
  StringBuffer name;
  EXPECT_TRUE(make("<?xml version=\"1.0\" ENCODING = 'iso-8859-2'?>")->getXmlEncodingName(name));
  EXPECT_EQ(str(name), "iso-8859-2");
  EXPECT_FALSE(make("<?xml version=\"1.0\"?>")->getXmlEncodingName(name));
}

}  // namespace
}  // namespace varnok

namespace varnok {
namespace {

std::string xmlToUtf8(const std::string& bytes) {
  DataBuffer db;
  db.append(bytes.data(), static_cast<uint32_t>(bytes.size()));
  LogNull log;
  EXPECT_TRUE(convertXmlToUtf8(db, log));
  return test::str(db);
}

TEST(DataBufferCharsets, XmlToUtf8) {
  const std::string doc = "<?xml version=\"1.0\"?><a>\xc3\xa9</a>";
  std::string le = "\xff\xfe", be = "\xfe\xff", le32;
  std::string u16le, u16be;
  // Each Latin-1 byte equals its Unicode number, so padding it with zeros gives the wider form: E9
  // becomes E9 00 in little-endian UTF-16.
  for (unsigned char c : std::string("<?xml version=\"1.0\"?><a>\xe9</a>")) {
    u16le += static_cast<char>(c);
    u16le += '\0';
    u16be += '\0';
    u16be += static_cast<char>(c);
    le32 += static_cast<char>(c);
    le32 += std::string(3, '\0');
  }
  std::string out = xmlToUtf8(le + u16le);
  EXPECT_EQ(out.substr(out.size() - doc.size()), doc);  // a leading mark may remain as U+FEFF
  EXPECT_EQ(xmlToUtf8(u16le), doc);
  EXPECT_EQ(xmlToUtf8(u16be), doc);
  EXPECT_EQ(xmlToUtf8(le32), doc);
  EXPECT_EQ(xmlToUtf8("\xef\xbb\xbf" + doc), doc);
  // The declared charset drives the conversion, but the declaration itself keeps its old text.
  EXPECT_EQ(xmlToUtf8("<?xml version='1.0' encoding='ISO-8859-1'?><a>\xe9</a>"),
            "<?xml version='1.0' encoding='ISO-8859-1'?><a>\xc3\xa9</a>");
  EXPECT_EQ(xmlToUtf8(doc), doc);
}

TEST(DataBufferCharsets, Utf16AndChecks) {
  DataBuffer db;
  db.append("h\0\xe9\0", 4);
  StringBuffer sb;
  EXPECT_TRUE(utf16LeToUtf8Sb(db, sb));
  EXPECT_STREQ(sb.getString(), "h\xc3\xa9");
  XString x;
  DataBuffer latin;
  latin.append("caf\xe9", 4);
  EXPECT_TRUE(toXStringFromCharset(latin, "iso-8859-1", x));
  EXPECT_STREQ(x.getUtf8(), "caf\xc3\xa9");
  DataBuffer utf8;
  utf8.append("caf\xc3\xa9", 5);
  // False here because the page is already UTF-8, and below because a lone E9 at the end is not
  // valid UTF-8.
  EXPECT_FALSE(looksLikeUtf8NotCp(utf8, 65001));
  EXPECT_FALSE(looksLikeUtf8NotCp(latin, 1252));
}

}  // namespace
}  // namespace varnok
