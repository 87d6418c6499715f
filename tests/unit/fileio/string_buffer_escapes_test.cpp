#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#include "../text/buffer_text.h"
#include "../text/py_oracle.h"
#include "core/data_buffer.h"
#include "core/hash_map.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "crypto/scrambled_text.h"
#include "text/content_coding.h"
#include "text/text_ops.h"

namespace varnok {
namespace {

using test::str;

template <class F>
std::string edit(const std::string& in, F f) {
  StringBuffer sb;
  sb.appendN(in.data(), static_cast<uint32_t>(in.size()));
  f(sb);
  return str(sb);
}

TEST(StringBufferEscapes, PercentEncodings) {
  EXPECT_EQ(edit("a b/\xc3\xa9", [](StringBuffer& s) { urlEncodeRfc3986(s); }), "a%20b%2F%C3%A9");
  EXPECT_EQ(edit("a b=c", [](StringBuffer& s) { urlEncodeFormPlus(s); }), "a+b%3Dc");
  EXPECT_EQ(edit("a b", [](StringBuffer& s) { urlEncodeFormPlus(s); }), "a+b");
  EXPECT_EQ(edit("a b=c", [](StringBuffer& s) { urlEncodeFormPlusAmpEq(s); }), "a+b=c");
  EXPECT_EQ(edit("/p a:th%~", [](StringBuffer& s) { urlEncodePath(s); }), "/p%20a:th%~");
  EXPECT_EQ(edit("?q=1&r=#", [](StringBuffer& s) { urlEncodeQueryChars(s); }), "?q=1&r=%23");
  EXPECT_EQ(edit("<a@b>*", [](StringBuffer& s) { urlEncodeUriChars(s); }), "<a@b>*");
}

TEST(StringBufferEscapes, Json) {
  EXPECT_EQ(edit("a\tb\x01\"c\\/\x7f", [](StringBuffer& s) { jsonEscape(s); }),
            "a\\tb\\u0001\\\"c\\\\/\x7f");
  EXPECT_EQ(edit("plain \xc3\xa9", [](StringBuffer& s) { jsonEscape(s); }), "plain \xc3\xa9");
  auto unescape = [](const std::string& t) {
    StringBuffer out;
    EXPECT_TRUE(jsonUnescapeAppend(t.data(), static_cast<uint32_t>(t.size()), out));
    return str(out);
  };
  EXPECT_EQ(unescape("\\u00e9"), "\xc3\xa9");
  EXPECT_EQ(unescape("a\\xb"), "ab");
  EXPECT_EQ(unescape("ab\\"), "ab");
  EXPECT_EQ(unescape("\\u12"), "12");
  EXPECT_EQ(unescape("\\\"\\/\\\\\\b\\f\\n\\r\\t"), "\"/\\\b\f\n\r\t");
  StringBuffer m;
  appendJsonMember(m, false, "k", "v\"1");
  appendJsonMember(m, true, "n", "");
  EXPECT_EQ(str(m), "\"k\":\"v\\\"1\",\"n\":\"\"");
}

TEST(StringBufferEscapes, HexAndBase64) {
  std::string bytes;
  for (int i = 0; i <= 16; ++i) bytes += static_cast<char>(i);
  StringBuffer dump;
  appendHexDump(dump, bytes.data(), 17);
  EXPECT_EQ(str(dump), "0001 0203 0405 0607 0809 0A0B 0C0D 0E0F\n10");
  StringBuffer data;
  appendHexData(data, "\x01\xab", 2, true);
  EXPECT_EQ(str(data), " 01 AB");
  DataBuffer db;
  EXPECT_TRUE(hexDecodeAppend("0ABC", 4, db));
  EXPECT_TRUE(hexDecodeAppend(" 0a bc\r\n", 8, db));
  EXPECT_EQ(db.getSize(), 4u);
  EXPECT_EQ(db.byteAt(0), 0x0A);
  EXPECT_EQ(db.byteAt(3), 0xBC);
  // what binascii.unhexlify refuses appends nothing
  for (const char* bad : {"ABC", "A", "zz", "0g", "0A-B"})
    EXPECT_FALSE(hexDecodeAppend(bad, static_cast<uint32_t>(std::strlen(bad)), db)) << bad;
  EXPECT_EQ(db.getSize(), 4u);
  // long texts take the vector path: a bad digit at its end still appends nothing
  std::string digits;
  for (int i = 0; i < 100; ++i) digits += "0123456789abcdefABCDEF"[i % 22];
  std::string bad = digits;
  bad[98] = 'g';
  EXPECT_FALSE(hexDecodeAppend(bad.data(), 100, db));
  EXPECT_EQ(db.getSize(), 4u);
  EXPECT_TRUE(hexDecodeAppend(digits.data(), 100, db));
  ASSERT_EQ(db.getSize(), 54u);
  for (uint32_t i = 0; i < 50; ++i)
    EXPECT_EQ(db.byteAt(4 + i), std::stoi(digits.substr(2 * i, 2), nullptr, 16)) << i;
  EXPECT_TRUE(isBase64Text(StringBuffer("Zm9v YmE=\r\n==")));
  EXPECT_FALSE(isBase64Text(StringBuffer("Zm9v=Y")));
  EXPECT_TRUE(isBase64Text(StringBuffer("")));
  EXPECT_EQ(edit("a-b_c", [](StringBuffer& s) { base64UrlToStandard(s); }), "a+b/c");
  StringBuffer b;
  appendBase64(b, "foo", 3);
  EXPECT_EQ(str(b), "Zm9v");
  LogNull log;
  DataBuffer out;
  EXPECT_TRUE(decodeBinaryByName(StringBuffer("01:ab"), "fingerprint", out, log));
  EXPECT_EQ(out.getSize(), 2u);
  EXPECT_FALSE(decodeBinaryByName(StringBuffer("x"), "nonsense", out, log));
}

TEST(StringBufferEscapes, EntityEncoding) {
  EXPECT_EQ(edit("\xa0\xe9\x80<&\"'>\x81", [](StringBuffer& s) { s.encodeHtmlEntitiesCp1252(); }),
            "\xa0&eacute;&euro;&lt;&amp;&quot;&apos;&gt;\x81");
  EXPECT_EQ(edit("\xd7\xf7\x99", [](StringBuffer& s) { s.encodeHtmlEntitiesCp1252(); }),
            "&times;&divide;&trade;");
  StringBuffer x("&amp; &#65; &eacute; &Ntilde; & <b>");
  EXPECT_EQ(encodeXmlAmpLtGt(x), 4);
  EXPECT_EQ(str(x), "&amp; &#65; &eacute; &amp;Ntilde; &amp; &lt;b&gt;");
  StringBuffer plain("nothing here");
  EXPECT_EQ(encodeXmlAmpLtGt(plain), 0);
  EXPECT_EQ(edit("<a>&<b>", [](StringBuffer& s) { escapeXmlAmpLtGtFrom(s, 3); }),
            "<a>&amp;&lt;b&gt;");
  EXPECT_EQ(edit("a\"'&<", [](StringBuffer& s) { encodeXmlEntities(s); }), "a&quot;'&amp;&lt;");
  StringBuffer app;
  appendXmlEscaped(app, "x<y&z>w", 5);
  EXPECT_EQ(str(app), "x&lt;y&amp;z");
}

TEST(StringBufferEscapes, EntityDecoding) {
  auto html = [](const std::string& s) {
    return edit(s, [](StringBuffer& b) { decodeHtmlEntities(b); });
  };
  auto cp = [](const std::string& s) {
    return edit(s, [](StringBuffer& b) { decodeHtmlEntitiesCp1252(b); });
  };
  EXPECT_EQ(html("&eacute;"), "\xc3\xa9");
  EXPECT_EQ(html("&#8364;"), "\xe2\x82\xac");
  EXPECT_EQ(html("&#x41;"), "A");
  EXPECT_EQ(html("&#x263A;"), "\xe2\x98\xba");
  EXPECT_EQ(html("x &#x263A; y"), "x \xe2\x98\xba y");
  EXPECT_EQ(html("&#255;"), "\xc3\xbf");
  EXPECT_EQ(html("&amp;lt;"), "<");
  EXPECT_EQ(html("&#x00E9;"), "\xc3\xa9");
  EXPECT_EQ(html("&#256; &#9999;"), "&#256; &#9999;");
  EXPECT_EQ(html("&#6"), "&#6");  // shorter than four bytes
  EXPECT_EQ(cp("&eacute;"), "\xe9");
  EXPECT_EQ(cp("&ensp;"), " ");
  EXPECT_EQ(cp("&trade;&#8482;&bull;&euro;&#x20AC;"), "\x99\x99\x95\x80\x80");
  StringBuffer x("&amp;lt; &quot;");
  EXPECT_EQ(decodeXmlEntitiesFrom(x, 0), 2);
  EXPECT_EQ(str(x), "&lt; \"");
  StringBuffer y("&lt;&gt;&amp;amp;");
  EXPECT_EQ(decodeLtGtAmp(y), 3);
  EXPECT_EQ(str(y), "<>&amp;");
  StringBuffer refs;
  EXPECT_EQ(decodeDecRefsCp1252("a&#233;b&#65;", 13, refs), 2);
  EXPECT_EQ(str(refs),
            "a\xe9"
            "bA");
}

// The named entities of the decoder agree with html.unescape, and numeric
// references written as html.escape-style &#NNN; come back as the characters.
TEST(StringBufferEscapes, AgreesWithPythonHtml) {
  if (!test::havePython()) GTEST_SKIP() << "no python3";
  std::string out = test::runPython(
      "import html\n"
      "names=['iexcl','cent','pound','curren','yen','brvbar','sect','uml','copy','ordf','laquo',"
      "'not','shy','reg','macr','deg','plusmn','sup2','sup3','acute','micro','para','middot','"
      "cedil',"
      "'sup1','ordm','raquo','frac14','frac12','frac34','iquest']+"
      "[html.entities.codepoint2name[c] for c in range(0xC0,0x100)]+"
      "['OElig','oelig','Scaron','scaron','Yuml','circ','tilde','ndash','mdash','lsquo','rsquo',"
      "'sbquo','ldquo','rdquo','bdquo','dagger','Dagger','hellip','permil','lsaquo','rsaquo',"
      "'euro','trade','bull','quot','apos','amp','lt','gt']\n"
      "import html.entities\n"
      "for n in names: print(n, html.unescape('&'+n+';').encode().hex())\n"
      "for c in [65,233,255,160]: print('#%d'%c, html.unescape('&#%d;'%c).encode().hex())\n");
  std::istringstream lines(out);
  std::string name, hex;
  int count = 0;
  while (lines >> name >> hex) {
    EXPECT_EQ(test::toHex(edit("&" + name + ";", [](StringBuffer& b) { decodeHtmlEntities(b); })),
              hex)
        << name;
    ++count;
  }
  EXPECT_GT(count, 120);
}

TEST(StringBufferEscapes, MarkupAndTemplates) {
  StringBuffer e;
  appendXmlElement(e, "item", "", 0, nullptr, nullptr);
  EXPECT_EQ(str(e), "<item />");
  const char* names[] = {"a", nullptr, "c"};
  const char* values[] = {"1", "2", "x<y"};
  StringBuffer f;
  appendXmlElement(f, "t", "a<b", 3, names, values);
  EXPECT_EQ(str(f), "<t a=\"1\" c=\"x<y\">a&lt;b</t>");
  _vnHashMap map;
  map.insertString("a", "x y");
  map.insertString("q", "\"");
  auto expand = [&](const char* t, int id) {
    StringBuffer sb(t);
    EXPECT_EQ(expandVariables(sb, map, id), 0);
    return str(sb);
  };
  EXPECT_EQ(expand("p={$a}&q={$b}", 0), "p=x y&q=");
  EXPECT_EQ(expand("{$s.a}", 0), "x y");
  EXPECT_EQ(expand("{a}", 0), "{a}");
  EXPECT_EQ(expand("x{$a", 0), "x{$a");
  EXPECT_EQ(expand("{$a}", 4), "x%20y");
  EXPECT_EQ(expand("{$q}", 22), "\\\"");
}

}  // namespace
}  // namespace varnok

namespace varnok {
namespace {

TEST(ScrambledText, RoundTripsAndRestoresLiterals) {
  for (std::string s :
       {"", "a", "ab", "password", "a much longer text with many bytes 0123456789"}) {
    StringBuffer sb(s.c_str());
    scramble(sb);
    EXPECT_EQ(sb.length(), s.size());
    std::string scrambled = std::string(sb.getString(), sb.length());
    std::string a = scrambled, b = s;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b);  // the same bytes, permuted
    if (s.size() < 2) {
      EXPECT_EQ(scrambled, s);
    }
    unscramble(sb);
    EXPECT_EQ(std::string(sb.getString(), sb.length()), s);
  }
  StringBuffer lit;
  encodeBase64NoCrLf("secret word", 11, lit);
  scramble(lit);
  StringBuffer out("x:");
  EXPECT_TRUE(appendUnscrambled(out, lit.getString()));
  EXPECT_STREQ(out.getString(), "x:secret word");
  EXPECT_TRUE(containsUnscrambled(StringBuffer("a secret word here"), lit.getString()));
  EXPECT_FALSE(containsUnscrambled(StringBuffer("nothing"), lit.getString()));
  EXPECT_FALSE(containsUnscrambled(StringBuffer("x"), nullptr));
}

}  // namespace
}  // namespace varnok
