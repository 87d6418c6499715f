// HTML tag kinds, drop settings and the character references of parsed text.
#include <cstring>

#include "core/log_base.h"
#include "core/string_buffer.h"
#include "xml/html_parse.h"

namespace varnok {

namespace {

// Reduces tag names to numeric kinds, keeps the set of kinds to drop, and decodes character
// references in text. A name is matched against a short prefix list chosen by its first letter,
// and the resulting kind is the common key: the parser asks isContainer, keepsWhitespace and
// isDropped about it, and the drop settings are stored under it. Settings pass through the same
// identifyTag as parsed tags, so both sides agree on the kind. Text takes a separate path, where
// decodeText settles &nbsp; by mode and then leaves the other references to decodeReferences.
struct Prefix {
  const char* text;  // null: the letter alone
  int kind;
};

// Prefix tests per first letter, in order; the first that holds wins.
const Prefix* prefixesFor(char c) {
  // A null text matches only the one-letter name, so "a" is 23 while "abbr" matches nothing here
  // and becomes custom. The entry with empty text ends the list and must stay last.
  static const Prefix a[] = {{nullptr, 23}, {"area", 65}, {"address", 10}, {"applet", 48}, {"", 0}};
  // Longer prefixes go before shorter ones they contain: "basefont" has to meet "basef" (63)
  // before "base" (5).
  static const Prefix b[] = {{nullptr, 51}, {"br", 66},    {"bi", 52},    {"body", 3},
                             {"basef", 63}, {"base", 5},   {"block", 12}, {"bgso", 74},
                             {"blin", 75},  {"butt", 84},  {"", 0}};
  // "colg" stands before "col" so that colgroup gives 41 and not 40.
  static const Prefix cc[] = {{"cent", 13}, {"capt", 39}, {"colg", 41}, {"col", 40}, {"cite", 96}, {"", 0}};
  static const Prefix d[] = {{"dd", 32}, {"de", 67}, {"div", 14}, {"dir", 35}, {"dl", 30}, {"dt", 31}, {"", 0}};
  static const Prefix e[] = {{"emb", 76}, {"em", 94}, {"", 0}};
  static const Prefix f[] = {{"fon", 53}, {"for", 25}, {"frams", 71}, {"fram", 70}, {"fiel", 87}, {"", 0}};
  static const Prefix h[] = {{"h1", 17}, {"h2", 18}, {"h3", 19}, {"h4", 20}, {"h5", 21},
                             {"h6", 22}, {"he", 1},  {"hr", 15}, {"ht", 7777}, {"", 0}};
  static const Prefix i[] = {{nullptr, 54}, {"im", 50},  {"inpu", 26}, {"if", 73},
                             {"isindex", 6}, {"ins", 68}, {"ilay", 92}, {"", 0}};
  static const Prefix k[] = {{"k", 85}, {"", 0}};
  // "link" has to precede "li", or link tags would be taken for list items.
  static const Prefix l[] = {{"link", 7}, {"li", 37}, {"lab", 86}, {"lay", 91}, {"leg", 88}, {"", 0}};
  static const Prefix m[] = {{"meta", 2}, {"mso:div", 98}, {"map", 64}, {"menu", 36},
                             {"mar", 77}, {"mul", 78},     {"", 0}};
  static const Prefix n[] = {{"nos", 69}, {"nof", 72}, {"nob", 79}, {"noe", 80}, {"nol", 93}, {"", 0}};
  static const Prefix o[] = {{"opti", 28}, {"obj", 90}, {"ol", 33}, {"optg", 89}, {"", 0}};
  static const Prefix p[] = {{nullptr, 16}, {"pre", 24}, {"param", 49}, {"", 0}};
  static const Prefix s[] = {{nullptr, 55}, {"sp", 57},   {"strong", 95}, {"script", 8},
                             {"style", 9},  {"sele", 27}, {"smal", 56},   {"strik", 58},
                             {"sub", 59},   {"sup", 60},  {"serv", 81},   {"", 0}};
  // "thead" is tested before "th", so a table head (42) is not mistaken for a header cell (47).
  static const Prefix t[] = {{"tr", 45},    {"td", 46},    {"table", 38}, {"thead", 42},
                             {"th", 47},    {"title", 4},  {"tfoot", 44}, {"texta", 29},
                             {"tbody", 43}, {"tt", 61},    {"", 0}};
  static const Prefix u[] = {{nullptr, 62}, {"ul", 34}, {"", 0}};
  static const Prefix v[] = {{"v", 97}, {"", 0}};
  static const Prefix w[] = {{"w", 83}, {"", 0}};
  switch (c) {
    case 'a': return a;
    case 'b': return b;
    case 'c': return cc;
    case 'd': return d;
    case 'e': return e;
    case 'f': return f;
    case 'h': return h;
    case 'i': return i;
    case 'k': return k;
    case 'l': return l;
    case 'm': return m;
    case 'n': return n;
    case 'o': return o;
    case 'p': return p;
    case 's': return s;
    case 't': return t;
    case 'u': return u;
    case 'v': return v;
    case 'w': return w;
    default: return nullptr;
  }
}

// Expects a name already in lower case, since the prefixes are. The loop condition tells a null
// text, which is a valid entry, from an empty one, which ends the list.
int kindOfName(const StringBuffer& name) {
  const Prefix* list = prefixesFor(static_cast<char>(name.charAt(0)));
  if (!list) return _vnHtmlParse::kCustom;
  for (const Prefix* p = list; !p->text || *p->text; ++p) {
    if (!p->text) {
      if (name.length() == 1) return p->kind;
      continue;
    }
    if (name.beginsWith(p->text)) return p->kind;
  }
  return _vnHtmlParse::kCustom;
}

// Kinds from the tables above, among them b (51), i (54) and font (53). It also holds br (66), so
// line breaks go together with the formatting tags. Each value must stay below 200, as
// setTextFormatting uses it as an index without a check.
const int kTextFormatting[] = {51, 54, 13, 94, 62, 95, 53, 52, 61, 55, 56, 66, 58, 59, 60};

inline bool isDelim(char c) {
  return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '/' || c == '>';
}

}  // namespace

// Text formatting tags are dropped unless the caller asks for them; the other kinds start out
// kept.
_vnHtmlParse::_vnHtmlParse() { setTextFormatting(true); }

// Expects one whole tag from "<" to ">". For kMalformed neither tagForm nor name is set, so
// callers must test the result before they use them.
int _vnHtmlParse::identifyTag(StringBuffer& tag, int& tagForm, StringBuffer& name) {
  uint32_t n = tag.length();
  if (n < 2 || tag.lastChar() != '>' || tag.charAt(0) != '<') return kMalformed;
  // The name is lowered inside the tag itself as well as in `name`. The parser later appends an
  // end tag built from `name`, and XML names are case-sensitive, so the two would not match
  // otherwise.
  char* t = const_cast<char*>(tag.getString());
  bool end = t[1] == '/';
  name.clear();
  for (uint32_t i = end ? 2 : 1; i < n && !isDelim(t[i]); ++i) {
    if (t[i] >= 'A' && t[i] <= 'Z') t[i] = static_cast<char>(t[i] + 32);
    name.appendChar(t[i]);
  }
  // The leading slash is tested first, so a tag with a slash at both ends counts as an end tag.
  tagForm = end ? kEndTag : (t[n - 2] == '/' ? kSelfClosing : kStartTag);
  return kindOfName(name);
}

// Tells whether a start tag opens a level that later content goes into. The gaps in the ranges are
// the point: 26 (input), 40 (col) and 49 (param) hold no content, so entering them would swallow
// what follows. Unknown tags count as containers.
bool _vnHtmlParse::isContainer(int k) {
  if (k == kHtml || k == kCustom) return true;
  return k == 1 || k == 3 || k == 4 || (k >= 8 && k <= 10) || (k >= 12 && k <= 14) ||
         (k >= 16 && k <= 25) || (k >= 27 && k <= 39) || (k >= 41 && k <= 48) ||
         (k >= 51 && k <= 62) || k == 64 || (k >= 67 && k <= 69) || k == 71 || k == 72 ||
         k == 86 || (k >= 94 && k <= 98);
}

// Inline kinds, where whitespace next to the tag separates words: in "<b>one</b> two" the space
// after the end tag has to survive. The kind carries no form, so this holds for start and end tags
// alike.
bool _vnHtmlParse::keepsWhitespace(int k) {
  switch (k) {
    case 24: case 23: case 51: case 54: case 66: case 62: case 58: case 59: case 60:
    case 95: case 94: case 57: case 53: case 52: case 61: case 56: case 13:
      return true;
    default:
      return false;
  }
}

// Custom tags have a switch of their own, since 8888 lies outside the array. The html kind (7777)
// lies outside it too and is therefore never dropped.
bool _vnHtmlParse::isDropped(int kind) const {
  if (kind == kCustom) return m_dropCustomTags;
  if (kind >= 0 && kind < 200) return m_drop[kind];
  return false;
}

void _vnHtmlParse::setDrop(const char* name, bool on) {
  // The name is wrapped as a tag so that identifyTag can classify it. As matching goes by prefix,
  // a setting covers every name that gives the same kind.
  StringBuffer tag("<");
  tag.append(name ? name : "");
  tag.appendChar('>');
  tag.removeChar(' ');
  tag.toLowerCase();
  // Comments are not tags and have no kind, so this name is caught before the lookup.
  if (tag.equals("<comment>")) {
    m_dropComments = on;
    return;
  }
  int form = 0;
  StringBuffer n;
  int kind = identifyTag(tag, form, n);
  // Names that come out as custom or html change nothing here; put_DropCustomTags governs the
  // custom ones.
  if (kind >= 0 && kind < 200) m_drop[kind] = on;
}

void _vnHtmlParse::dropTagType(const char* name) { setDrop(name, true); }
void _vnHtmlParse::undropTagType(const char* name) { setDrop(name, false); }

// Overwrites single settings made earlier for these kinds, so the last call wins: undropping the
// group also brings back a "b" dropped by name.
void _vnHtmlParse::setTextFormatting(bool on) {
  for (int k : kTextFormatting) m_drop[k] = on;
}

void _vnHtmlParse::dropTextFormattingTags() { setTextFormatting(true); }
void _vnHtmlParse::undropTextFormattingTags() { setTextFormatting(false); }

// ---------------------------------------------------------------- references

namespace {

struct NamedRef {
  const char* name;
  uint16_t cp;  // the character (Windows-1252 names mapped to Unicode)
};

// Matched with exact case, so "Aacute" gives 193 and "aacute" 225. The list has no nbsp because
// decodeText deals with it beforehand. ensp, emsp and thinsp become plain spaces.
const NamedRef kNamedRefs[] = {
    {"amp", 38}, {"lt", 60}, {"gt", 62}, {"quot", 34}, {"ensp", 32}, {"emsp", 32}, {"thinsp", 32},
    {"iexcl", 161}, {"cent", 162}, {"pound", 163}, {"curren", 164}, {"yen", 165}, {"sect", 167},
    {"uml", 168}, {"copy", 169}, {"ordf", 170}, {"laquo", 171}, {"not", 172}, {"shy", 173},
    {"reg", 174}, {"macr", 175}, {"deg", 176}, {"plusmn", 177}, {"sup2", 178}, {"sup3", 179},
    {"acute", 180}, {"micro", 181}, {"para", 182}, {"middot", 183}, {"cedil", 184},
    {"sup1", 185}, {"ordm", 186}, {"raquo", 187}, {"frac14", 188}, {"frac12", 189},
    {"frac34", 190}, {"iquest", 191}, {"Agrave", 192}, {"Aacute", 193}, {"Acirc", 194},
    {"Atilde", 195}, {"Auml", 196}, {"Aring", 197}, {"AElig", 198}, {"Ccedil", 199},
    {"Egrave", 200}, {"Eacute", 201}, {"Ecirc", 202}, {"Euml", 203}, {"Igrave", 204},
    {"Iacute", 205}, {"Icirc", 206}, {"Iuml", 207}, {"ETH", 208}, {"Ntilde", 209},
    {"Ograve", 210}, {"Oacute", 211}, {"Ocirc", 212}, {"Otilde", 213}, {"Ouml", 214},
    {"times", 215}, {"Oslash", 216}, {"Ugrave", 217}, {"Uacute", 218}, {"Ucirc", 219},
    {"Uuml", 220}, {"Yacute", 221}, {"THORN", 222}, {"szlig", 223}, {"agrave", 224},
    {"aacute", 225}, {"acirc", 226}, {"atilde", 227}, {"auml", 228}, {"aring", 229},
    {"aelig", 230}, {"ccedil", 231}, {"egrave", 232}, {"eacute", 233}, {"ecirc", 234},
    {"euml", 235}, {"igrave", 236}, {"iacute", 237}, {"icirc", 238}, {"iuml", 239},
    {"eth", 240}, {"ntilde", 241}, {"ograve", 242}, {"oacute", 243}, {"ocirc", 244},
    {"otilde", 245}, {"ouml", 246}, {"divide", 247}, {"oslash", 248}, {"ugrave", 249},
    {"uacute", 250}, {"ucirc", 251}, {"uuml", 252}, {"yacute", 253}, {"thorn", 254},
    {"yuml", 255}, {"Aelig", 198}, {"aElig", 230}, {"euro", 0x20AC}, {"sbquo", 0x201A},
    {"bdquo", 0x201E}, {"dagger", 0x2020}, {"Dagger", 0x2021}, {"circ", 0x02C6},
    {"lsaquo", 0x2039}, {"OElig", 0x0152}, {"lsquo", 0x2018}, {"rsquo", 0x2019},
    {"ldquo", 0x201C}, {"rdquo", 0x201D}, {"bull", 0x2022}, {"ndash", 0x2013},
    {"mdash", 0x2014}, {"tilde", 0x02DC}, {"trade", 0x2122}, {"rsaquo", 0x203A},
    {"oelig", 0x0153}, {"Yuml", 0x0178},
};

// One UTF-16 code unit as UTF-8; false for a surrogate or 0.
bool appendUnit(StringBuffer& out, uint32_t u) {
  if (u == 0 || (u >= 0xD800 && u <= 0xDFFF)) return false;
  if (u < 0x80) return out.appendChar(static_cast<char>(u));
  if (u < 0x800)
    return out.append2Chars(static_cast<char>(0xC0 | (u >> 6)), static_cast<char>(0x80 | (u & 0x3F)));
  return out.append3Chars(static_cast<char>(0xE0 | (u >> 12)),
                          static_cast<char>(0x80 | ((u >> 6) & 0x3F)),
                          static_cast<char>(0x80 | (u & 0x3F)));
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// A single pass that builds the result in `out`. Decoded characters are not scanned again, so
// "&amp;lt;" becomes "&lt;" and not "<".
void _vnHtmlParse::decodeReferences(StringBuffer& text, LogBase&) {
  const char* p = text.getString();
  const char* end = p + text.length();
  StringBuffer out;
  bool replaced = false;
  // Reads as 0 past the end, so a text that stops right after "&" or "&#" needs no length tests
  // below.
  auto at = [end](const char* q) { return q < end ? *q : '\0'; };
  while (p < end) {
    const char* amp = static_cast<const char*>(std::memchr(p, '&', static_cast<size_t>(end - p)));
    if (!amp) break;
    out.appendN(p, static_cast<uint32_t>(amp - p));
    p = amp;
    if (at(p + 1) == '#' && at(p + 2) == 'x') {
      const char* semi = p + 3;
      while (semi < end && *semi != ';') ++semi;
      if (semi > p + 3) {
        uint32_t v = 0;
        for (const char* q = p + 3; q < semi && hexDigit(*q) >= 0; ++q)
          v = (v << 4) | static_cast<uint32_t>(hexDigit(*q));
        uint32_t before = out.length();
        if (appendUnit(out, v & 0xFFFF)) {
          replaced = true;
          p = semi < end ? semi + 1 : end;
          continue;
        }
        out.truncateTo(before);
      }
    } else if (at(p + 1) == '#' && at(p + 2) >= '0' && at(p + 2) <= '9') {
      const char* q = p + 2;
      uint32_t v = 0;
      while (q < end && *q >= '0' && *q <= '9') v = v * 10 + static_cast<uint32_t>(*q++ - '0');
      if (appendUnit(out, v & 0xFFFF)) {
        replaced = true;
        // The byte after the digits is the terminator, whatever it is.
        p = q < end ? q + 1 : end;
        continue;
      }
    } else {
      bool done = false;
      for (const NamedRef& r : kNamedRefs) {
        size_t n = std::strlen(r.name);
        // The length test comes first so that the comparison stays within the text: "&lt;" needs 2
        // + 2 bytes, for the name, the "&" and the ";". A name without its ";" is left as it is.
        if (static_cast<size_t>(end - p) >= n + 2 && std::memcmp(p + 1, r.name, n) == 0 &&
            p[n + 1] == ';') {
          appendUnit(out, r.cp);
          p += n + 2;
          replaced = done = true;
          break;
        }
      }
      if (done) continue;
    }
    // Nothing was decoded at this "&", as in "AT&T" or "&#0;", so it is copied literally and the
    // scan goes on one character later.
    out.appendChar('&');
    ++p;
  }
  // Without a replacement the text is already right and stays untouched. Otherwise the rest behind
  // the last "&" still has to be added.
  if (!replaced) return;
  if (p < end) out.appendN(p, static_cast<uint32_t>(end - p));
  text.setSb(out);
}

void _vnHtmlParse::decodeText(StringBuffer& text, LogBase& log) const {
  // Has to run before decodeReferences, which does not know &nbsp;. Mode 0 makes it a plain space
  // and mode 2 removes it. Mode 1 rewrites it as &#160;, which the call below turns into a real
  // no-break space (bytes C2 A0). Other modes leave the reference in the text.
  switch (m_nbsp) {
    case 0: text.replaceAll("&nbsp;", " "); break;
    case 1: text.replaceAll("&nbsp;", "&#160;"); break;
    case 2: text.replaceAll("&nbsp;", ""); break;
    default: break;
  }
  if (text.containsChar('&')) decodeReferences(text, log);
}

}  // namespace varnok
