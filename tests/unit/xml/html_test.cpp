// HTML text operations, tag kinds and character references.
#include <gtest/gtest.h>

#include <string>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "xml/html_help.h"
#include "xml/html_parse.h"

using namespace varnok;

namespace {

std::string clean(const char* tag) {
  StringBuffer out;
  _vnHtmlHelp::cleanTagText(tag, out, nullptr);
  return out.getString();
}

// Decodes in place in sb and returns a copy. nbsp picks what &nbsp; becomes: 0 a plain space, 1
// U+00A0 in UTF-8, 2 nothing, 3 the reference left as written.
std::string decoded(const char* text, int nbsp = 0) {
  _vnHtmlParse p;
  p.put_Nbsp(nbsp);
  StringBuffer sb(text);
  LogNull log;
  p.decodeText(sb, log);
  return sb.getString();
}

}  // namespace

TEST(HtmlHelp, TagNormalisation) {
  // Bare values gain double quotes, or single ones when the value itself holds a double quote;
  // quotes already there are kept. Among attributes without a value, disabled and nowrap survive
  // while x and 9 are dropped.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"<input type=text  value = 'a b' disabled>", "<input type=\"text\" value='a b' disabled>"},
      {"<a title=x\"y>", "<a title='x\"y'>"},
      {"<br/>", "<br/>"},
      {"<br />", "<br />"},
      {"<p class=\"c\" x 9>", "<p class=\"c\">"},
      {"<td nowrap>", "<td nowrap>"},
  };
  for (const Case& c : cases) EXPECT_EQ(clean(c.in), c.out) << c.in;
}

// The XML declaration's encoding is reported even though a meta charset stands before it, while
// that meta's UTF-16 still sets the flag. A Content-Type meta without a charset ends the search,
// so the later koi8-r is not reported.
TEST(HtmlHelp, DeclaredCharset) {
  struct Case {
    const char* html;
    const char* charset;
    bool utf16;
  } cases[] = {
      {"<meta charset=\"UTF-16\"><?xml version=\"1.0\" encoding=\"utf-8\"?>", "utf-8", true},
      {"<meta http-equiv=\"Content-Type\" content=\"text/html\"><meta charset=\"koi8-r\">", "", false},
      {"<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=windows-1252\">",
       "windows-1252", false},
      {"<p>none</p>", "", false},
  };
  for (const Case& c : cases) {
    StringBuffer html(c.html), out;
    bool utf16 = false;
    _vnHtmlHelp::findCharset(html, out, utf16);
    EXPECT_STREQ(out.getString(), c.charset) << c.html;
    EXPECT_EQ(utf16, c.utf16) << c.html;
  }
}

TEST(HtmlHelp, SkeletonTitleAndStripping) {
  StringBuffer page("hello");
  EXPECT_TRUE(_vnHtmlHelp::ensureHtmlHeadBody(page));
  EXPECT_STREQ(page.getString(), "<html><head></head><body>hello</body></html>");
  StringBuffer t("<html><head><TITLE> The title </title>"), title;
  _vnHtmlHelp::getTitle(t, title);
  EXPECT_STREQ(title.getString(), "The title");
  // Neither the > inside the quoted value nor the backslashed quote ends anything. If that quote
  // closed the value, the next one would open another and hide the tag's real end.
  StringBuffer s("a<b x=\"1>2\\\" y\">c</b>d");
  _vnHtmlHelp::stripTags(s);
  EXPECT_STREQ(s.getString(), "acd");
  // 55357 and 56832 are the surrogates D83D and DE00, which join into U+1F600, four bytes in UTF-8
  // (code page 65001). 1234567 lies above 0x10FFFF, so its reference stays as text.
  StringBuffer refs("x&#55357;&#56832;y&#65;&#1234567;"), none;
  DataBuffer out;
  LogNull log;
  _vnHtmlHelp::decodeNumericEntities(refs, out, 65001, log);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.getData()), out.getSize()),
            "x\xF0\x9F\x98\x80yA&#1234567;");
}

// Kind and form are separate results: br keeps one kind whether self-closing or not, and the name
// comes back in lower case.
TEST(HtmlTags, KindsAndForms) {
  struct Case {
    const char* tag;
    int kind;
    int form;
    const char* name;
  } cases[] = {
      {"<BR/>", 66, _vnHtmlParse::kSelfClosing, "br"},
      {"<br />", 66, _vnHtmlParse::kSelfClosing, "br"},
      {"<br>", 66, _vnHtmlParse::kStartTag, "br"},
      {"</TD >", 46, _vnHtmlParse::kEndTag, "td"},
      {"<h7>", _vnHtmlParse::kCustom, _vnHtmlParse::kStartTag, "h7"},
      {"<hgroup>", _vnHtmlParse::kCustom, _vnHtmlParse::kStartTag, "hgroup"},
      {"<header>", 1, _vnHtmlParse::kStartTag, "header"},
      {"<track>", 45, _vnHtmlParse::kStartTag, "track"},
      {"<html>", _vnHtmlParse::kHtml, _vnHtmlParse::kStartTag, "html"},
  };
  for (const Case& c : cases) {
    StringBuffer tag(c.tag), name;
    int form = -1;
    EXPECT_EQ(_vnHtmlParse::identifyTag(tag, form, name), c.kind) << c.tag;
    EXPECT_EQ(form, c.form) << c.tag;
    EXPECT_STREQ(name.getString(), c.name) << c.tag;
  }
  // Without a closing > the outputs are not written, so a caller must check the returned kind
  // before using form or name.
  StringBuffer broken("<p"), name("untouched");
  int form = 7;
  EXPECT_EQ(_vnHtmlParse::identifyTag(broken, form, name), _vnHtmlParse::kMalformed);
  EXPECT_EQ(form, 7);
  EXPECT_STREQ(name.getString(), "untouched");
  _vnHtmlParse p;
  for (int k : {51, 54, 13, 94, 62, 95, 53, 52, 61, 55, 56, 66, 58, 59, 60}) EXPECT_TRUE(p.isDropped(k));
  EXPECT_FALSE(p.isDropped(16));
  p.undropTextFormattingTags();
  EXPECT_FALSE(p.isDropped(51));
  // Dropping by name ignores case: "TD" reaches kind 46, the one the table gives for td.
  p.dropTagType("TD");
  EXPECT_TRUE(p.isDropped(46));
}

TEST(HtmlTags, CharacterReferences) {
  EXPECT_EQ(decoded("a&nbsp;b"), "a b");
  // The literal is split because \xA0b would be read as one hex escape.
  EXPECT_EQ(decoded("a&nbsp;b", 1), "a\xC2\xA0" "b");
  EXPECT_EQ(decoded("a&nbsp;b", 2), "ab");
  EXPECT_EQ(decoded("a&nbsp;b", 3), "a&nbsp;b");
  // Leading zeros are accepted, but only a lower-case x marks hex.
  EXPECT_EQ(decoded("&#65;&#x41;&#x0041;&#X41;"), "AAA&#X41;");
  // The character after the digits is consumed even when it is not a semicolon.
  EXPECT_EQ(decoded("&#65x"), "A");
  EXPECT_EQ(decoded("&#x;"), "&#x;");
  EXPECT_EQ(decoded("&eacute;&Eacute;&EACUTE;"), "\xC3\xA9\xC3\x89&EACUTE;");
  EXPECT_EQ(decoded("&euro;&bdquo;"), "\xE2\x82\xAC\xE2\x80\x9E");
  EXPECT_EQ(decoded("&hellip;&apos;"), "&hellip;&apos;");
  // Decoding is a single pass: the & made from &amp; does not start a new reference with the lt;
  // behind it.
  EXPECT_EQ(decoded("&amp;lt;"), "&lt;");
}
