/*
 * Runs the string class through charset conversion, comparison, editing, encoding and file
 * storage, then the encoder and Punycode calls that work on it. Results are mostly read back as
 * UTF-8 through one small helper, so expected values are written as byte escapes. Many inputs
 * contain é, which is two bytes in UTF-8 and one in iso-8859-1; that shows whether a call counts
 * characters or bytes and which charset it used. The encoder test keeps one object throughout, so
 * a mode set in one step stays in force for the next.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "../text/buffer_text.h"
#include "core/data_buffer.h"
#include "core/hash_map.h"
#include "core/log_base.h"
#include "core/xstring.h"
#include "fileio/buffer_files.h"
#include "text/cls_encode.h"
#include "text/punycode.h"

namespace varnok {
namespace {

using test::str;

std::string u8(XString& x) {
  return x.getUtf8();
}

TEST(XStringOps, CharsetAppenders) {
  DataBuffer db;
  db.append("caf\xc3\xa9", 5);
  XString a;
  // The charset name arrives with its quotes, as it may in a header parameter, and must still be
  // recognised.
  EXPECT_TRUE(a.appendFromEncodedDb(db, "\"UTF-8\""));
  EXPECT_EQ(u8(a), "caf\xc3\xa9");
  XString b;
  DataBuffer db2;
  db2.append("caf\xc3\xa9", 5);
  EXPECT_TRUE(b.takeFromEncodedDb(db2, "UTF-8"));  // through the charset table, also UTF-8
  EXPECT_EQ(u8(b), "caf\xc3\xa9");
  XString c;
  EXPECT_TRUE(c.appendFromEncoded("caf\xe9", "iso-8859-1"));
  EXPECT_EQ(u8(c), "caf\xc3\xa9");
  DataBuffer le;
  // FF FE marks little-endian UTF-16, and the two units after it spell "hi", although the code
  // page passed below, 65001, is UTF-8.
  le.append("\xff\xfeh\0i\0", 6);
  XString d;
  LogNull log;
  EXPECT_TRUE(d.setFromBytesInCp(65001, le, &log));  // the byte-order mark wins
  EXPECT_EQ(u8(d), "hi");
}

TEST(XStringOps, Comparisons) {
  XString abc("ABC");
  EXPECT_TRUE(abc.equalsIgnoreCaseUsAscii("abc"));
  XString abce("ABC\xc3\xa9");
  // The é is identical on both sides and the answer is still false: this comparison does not match
  // these strings once they go beyond ASCII.
  EXPECT_FALSE(abce.equalsIgnoreCaseUsAscii("abc\xc3\xa9"));
  // The literal is split because C is a hex digit and would otherwise be read as part of the \x89
  // escape.
  XString ecole(
      "\xc3\x89"
      "COLE");
  EXPECT_TRUE(
      ecole.equalsIgnoreCaseUtf8("\xc3\xa9"
                                 "cole"));
  // Case is folded for accented letters too, but the accent itself still counts.
  EXPECT_FALSE(ecole.equalsIgnoreCaseUtf8("ecole"));
  XString s("name.TXT");
  EXPECT_TRUE(s.endsWithUtf8("", false));
  // Null and empty differ here: an empty suffix matches, a null one does not, while the Exact
  // variant accepts null.
  EXPECT_FALSE(s.endsWithUtf8(nullptr, false));
  EXPECT_TRUE(s.endsWithUtf8Exact(nullptr));
  EXPECT_TRUE(s.endsWithUtf8(".txt", true));
  EXPECT_FALSE(s.endsWithUtf8(".txt", false));
  EXPECT_TRUE(s.beginsWithUtf8("NAME", true));
  // The flag has the opposite sense from the calls above: false ignores case here, whereas true
  // does so in endsWithUtf8 and beginsWithUtf8.
  EXPECT_TRUE(s.matchesUtf8("*.txt", false));
  XString other("name.TXT");
  EXPECT_TRUE(s.equalsX(other));
  XString wide;
  // The closing 0 is required, as the units are passed without a length.
  const uint16_t units[] = {'N', 'A', 'M', 'E', '.', 't', 'x', 't', 0};
  wide.setFromUtf16(units);
  EXPECT_TRUE(s.equalsIgnoreCaseX(wide));
  EXPECT_TRUE(s.equalsIgnoreCaseUtf16(units));
}

TEST(XStringOps, SearchAndReplace) {
  XString t("x<a>y</a>");
  XString out;
  EXPECT_TRUE(t.getBetween("<a>", nullptr, "</a>", out));
  EXPECT_EQ(u8(out), "y");
  EXPECT_FALSE(t.getBetween("<a>", nullptr, "</b>", out));
  XString e("\xc3\xa9\xc3\x89");
  // With case ignored, both é and É match, hence 2 replacements.
  EXPECT_EQ(e.replaceAllUtf8("\xc3\x89", "e", true), 2);
  EXPECT_EQ(u8(e), "ee");
  XString w("the cat scattered");
  // The "cat" inside "scattered" is not a whole word and stays, so the count is 1.
  EXPECT_EQ(w.replaceWholeWordsCp("cat", "dog", 65001), 1);
  EXPECT_EQ(u8(w), "the dog scattered");
  EXPECT_TRUE(w.containsWholeWordCp("dog", true, 1252));
  EXPECT_FALSE(w.containsWholeWordCp("scat", true, 1252));
  XString idx("a\xc3\xa9z");
  // The index counts characters: z is at 2, though its byte offset in UTF-8 is 3.
  EXPECT_EQ(idx.indexOfUtf8("z"), 2);
  XString last("a/b/c");
  EXPECT_TRUE(last.replaceAfterLastUtf8("/", "x"));
  EXPECT_EQ(u8(last), "a/b/x");
  _vnHashMap map;
  map.insertString("n", "v");
  XString vars("[{$n}]");
  EXPECT_TRUE(vars.replaceVariables(map, 0));
  EXPECT_EQ(u8(vars), "[v]");
  // The same é by name and by decimal number, then U+263A by hex number.
  XString ents("&eacute;&#233;&#x263A;");
  ents.decodeHtmlEntities();
  EXPECT_EQ(u8(ents), "\xc3\xa9\xc3\xa9\xe2\x98\xba");
  XString qb("=?utf-8?Q?caf=C3=A9?=");
  qb.qbDecode();
  EXPECT_EQ(u8(qb), "caf\xc3\xa9");
}

TEST(XStringOps, CutsAndEncodings) {
  XString s("h\xc3\xa9llo");
  // "héllo" is 5 characters but 6 bytes, so cutting 5 empties it; a cut by bytes would leave the
  // "h".
  s.shortenNumChars(5);
  EXPECT_EQ(u8(s), "");
  XString t("h\xc3\xa9llo");
  t.shortenNumChars(2);
  EXPECT_EQ(u8(t), "h\xc3\xa9l");
  XString hex("414243");
  // The hex digits are first decoded to the bytes "ABC", whose base64 form is "QUJD".
  EXPECT_TRUE(hex.reEncode("hex", "base64"));
  EXPECT_EQ(u8(hex), "QUJD");
  XString keep("414243");
  // An unknown target encoding fails without touching the text.
  EXPECT_FALSE(keep.reEncode("hex", "nonsense"));
  EXPECT_EQ(u8(keep), "414243");
  XString secret("pass word \xc3\xa9");
  secret.obfuscateText();
  EXPECT_NE(u8(secret), "pass word \xc3\xa9");
  secret.deobfuscateText();
  EXPECT_EQ(u8(secret), "pass word \xc3\xa9");
  XString url("a \xc3\xa9");
  // The é is converted to the single byte E9 before escaping; as UTF-8 it would give %C3%A9.
  url.urlEncodeInCharset("iso-8859-1");
  EXPECT_EQ(u8(url), "a%20%E9");
  XString be("AB");
  DataBuffer db;
  // Passing false gives no byte-order mark, just the two units with the high byte first.
  be.getUtf16BeBytes(false, db);
  EXPECT_EQ(str(db), std::string("\0A\0B", 4));
  XString pad("ABC");
  pad.padToEvenLength();
  EXPECT_EQ(u8(pad), "0ABC");
  XString tr("  x \r\n");
  // The result is the number of characters removed: 2 in front and 3 behind.
  EXPECT_EQ(tr.trim(), 5);
  EXPECT_EQ(u8(tr), "x");
  XString hexText("01AB");
  DataBuffer bytes;
  EXPECT_TRUE(hexText.getConvertedCp(3, bytes));  // an encoding id as the code page
  EXPECT_EQ(str(bytes), "\x01\xab");
}

TEST(XStringOps, Files) {
  std::string path = "/tmp/varnok_xs_" + std::to_string(getpid());
  {
    std::ofstream f(path, std::ios::binary);
    // The byte FF cannot occur in UTF-8, so the verifying load below has to fail.
    f << "\xff";
  }
  LogNull log;
  XString x;
  EXPECT_FALSE(loadFromFile(x, path.c_str(), "utf-8-verify", log));
  XString y("caf\xc3\xa9");
  EXPECT_TRUE(saveToFile(y, path.c_str(), "iso-8859-1", false));
  XString z;
  EXPECT_TRUE(loadFromFile(z, path.c_str(), "iso-8859-1-verify", log));
  EXPECT_EQ(u8(z), "caf\xc3\xa9");
  // The file already holds these bytes from the save above, and having nothing to change counts as
  // success.
  EXPECT_TRUE(saveToFileIfChanged(y, path.c_str(), "iso-8859-1", false));
  EXPECT_TRUE(saveToFileWithBom(y, path.c_str(), "utf-8"));
  DataBuffer bytes;
  // The file is read as raw bytes so that the mark EF BB BF in front of the text can be seen.
  loadFileUtf8(bytes, path.c_str(), &log);
  EXPECT_EQ(str(bytes),
            "\xef\xbb\xbf"
            "caf\xc3\xa9");
  std::remove(path.c_str());
}

TEST(EncodingMode, MixIn) {
  _clsEncode enc;
  XString name;
  enc.get_EncodingMode(name);
  EXPECT_EQ(u8(name), "base64");
  // The rows build on each other: the unknown name in the last one leaves the mode as the row
  // before set it.
  for (auto [set, get] :
       std::vector<std::pair<const char*, const char*>>{{"Base-64", "base64"},
                                                        {"quoted-printable", "qp"},
                                                        {"hex_lower", "hexlower"},
                                                        {"BASE64URL", "base64url"},
                                                        {"no such name", "base64url"}}) {
    XString v(set);
    enc.put_EncodingMode(v);
    enc.get_EncodingMode(name);
    EXPECT_EQ(u8(name), get) << set;
  }
  LogNull log;
  XString uumode("uu");
  enc.put_EncodingMode(uumode);
  DataBuffer data;
  data.append("hello", 5);
  XString text;
  EXPECT_TRUE(enc.encodeBinary(data, text, false, log));
  // No mode or file name has been set, so the begin line carries the defaults; it is exactly 20
  // characters with its line end.
  EXPECT_EQ(u8(text).substr(0, 20), "begin 644 file.dat\r\n");
  // The leading % gives a line length of 5 (37 - 32), and the line decodes to "hello". Decoding
  // also stores the mode and name from the begin line in the encoder, where the getters below find
  // them.
  XString other("begin 600 a.bin\r\n%:&5L;&\\`\r\n`\r\nend\r\n");
  DataBuffer back;
  EXPECT_TRUE(enc.decodeBinary(other, back, false, log));
  XString mode, file;
  enc.get_UuMode(mode);
  enc.get_UuFilename(file);
  EXPECT_EQ(u8(mode), "600");
  EXPECT_EQ(u8(file), "a.bin");
  // A failed decode clears the stored mode and file name, so the 600 and a.bin of the previous
  // decode do not linger.
  XString none("no begin line");
  EXPECT_FALSE(enc.decodeBinary(none, back, false, log));
  enc.get_UuMode(mode);
  enc.get_UuFilename(file);
  EXPECT_EQ(u8(mode), "");
  EXPECT_EQ(u8(file), "");
  XString hexMode("hex");
  enc.put_EncodingMode(hexMode);
  XString out, cs("iso-8859-1");
  // The charset conversion comes before the hex step: é becomes the one byte E9, where UTF-8 would
  // give C3A9. Decoding needs the same charset to reverse it.
  EXPECT_TRUE(enc.encodeString(XString("\xc3\xa9"), cs, false, out, log));
  EXPECT_EQ(u8(out), "E9");
  XString decoded;
  EXPECT_TRUE(enc.decodeString(out, cs, false, decoded, log));
  EXPECT_EQ(u8(decoded), "\xc3\xa9");
}

TEST(Punycode, XStringFaces) {
  LogNull log;
  XString in(
      "b\xc3\xbc"
      "cher"),
      out;
  EXPECT_TRUE(punyEncode(in, out, log));
  // The output is the bare Punycode form, without the "xn--" prefix used in domain names.
  EXPECT_EQ(u8(out), "bcher-kva");
  XString back;
  EXPECT_TRUE(punyDecode(out, back, log));
  EXPECT_EQ(u8(back),
            "b\xc3\xbc"
            "cher");
  // The "!" is not a Punycode digit, so decoding fails, and the output keeps its earlier "x".
  XString bad("abc-k!a"), kept("x");
  EXPECT_FALSE(punyDecode(bad, kept, log));
  EXPECT_EQ(u8(kept), "x");
}

}  // namespace
}  // namespace varnok
