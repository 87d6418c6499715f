/*
 * Holds constant data for turning Windows-1252 bytes into entity names or UTF-8, and entity texts
 * back into bytes, with small functions that index or search it. kHtmlDecodeEntities serves
 * decoding and is meant to be applied from front to back, while cp1252EntityName answers the
 * opposite question from two arrays indexed by byte. These lists and the one in
 * isRecognizedEntityName are independent, so a name added to one does not appear in the others.
 * The UTF-8 forms are computed from code points at compile time. Nothing here changes at run time,
 * so the returned pointers stay valid for the whole program.
 */
#include "core/html_entity_tables.h"

#include <array>
#include <cstring>

namespace varnok {

namespace {

// HTML 4 names of 0xA1 to 0xFF.
const char* const kLatin1Names[95] = {
    "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",    "copy",
    "ordf",   "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn", "sup2",
    "sup3",   "acute",  "micro",  "para",   "middot", "cedil",  "sup1",   "ordm",   "raquo",
    "frac14", "frac12", "frac34", "iquest", "Agrave", "Aacute", "Acirc",  "Atilde", "Auml",
    "Aring",  "AElig",  "Ccedil", "Egrave", "Eacute", "Ecirc",  "Euml",   "Igrave", "Iacute",
    "Icirc",  "Iuml",   "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",
    "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",  "szlig",
    "agrave", "aacute", "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil", "egrave",
    "eacute", "ecirc",  "euml",   "igrave", "iacute", "icirc",  "iuml",   "eth",    "ntilde",
    "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide", "oslash", "ugrave", "uacute",
    "ucirc",  "uuml",   "yacute", "thorn",  "yuml"};

// Names of the Windows-1252 bytes 0x80-0x9F that are written as entities.
const char* const kCp1252Names[32] = {
    "euro",  nullptr,  "sbquo",  nullptr,  "bdquo", "hellip", "dagger", "Dagger",
    "circ",  "permil", "Scaron", "lsaquo", "OElig", nullptr,  nullptr,  nullptr,
    nullptr, "lsquo",  "rsquo",  "ldquo",  "rdquo", "bull",   "ndash",  "mdash",
    "tilde", "trade",  "scaron", "rsaquo", "oelig", nullptr,  nullptr,  "Yuml"};

}  // namespace

// The order matters: each entry is one replace-all pass over the text.
const HtmlEntity kHtmlDecodeEntities[] = {
    {"&iexcl;", 0xA1},  {"&cent;", 0xA2},   {"&pound;", 0xA3},  {"&curren;", 0xA4},
    {"&yen;", 0xA5},    {"&brvbar;", 0xA6}, {"&sect;", 0xA7},   {"&uml;", 0xA8},
    {"&copy;", 0xA9},   {"&ordf;", 0xAA},   {"&laquo;", 0xAB},  {"&not;", 0xAC},
    {"&shy;", 0xAD},    {"&reg;", 0xAE},    {"&trade;", 0x99},  {"&#8482;", 0x99},
    {"&macr;", 0xAF},   {"&deg;", 0xB0},    {"&plusmn;", 0xB1}, {"&sup2;", 0xB2},
    {"&sup3;", 0xB3},   {"&acute;", 0xB4},  {"&micro;", 0xB5},  {"&para;", 0xB6},
    {"&middot;", 0xB7}, {"&cedil;", 0xB8},  {"&sup1;", 0xB9},   {"&ordm;", 0xBA},
    {"&raquo;", 0xBB},  {"&frac14;", 0xBC}, {"&frac12;", 0xBD}, {"&frac34;", 0xBE},
    {"&iquest;", 0xBF}, {"&Agrave;", 0xC0}, {"&Aacute;", 0xC1}, {"&Acirc;", 0xC2},
    {"&Atilde;", 0xC3}, {"&Auml;", 0xC4},   {"&Aring;", 0xC5},  {"&AElig;", 0xC6},
    {"&Ccedil;", 0xC7}, {"&Egrave;", 0xC8}, {"&Eacute;", 0xC9}, {"&Ecirc;", 0xCA},
    {"&Euml;", 0xCB},   {"&Igrave;", 0xCC}, {"&Iacute;", 0xCD}, {"&Icirc;", 0xCE},
    {"&Iuml;", 0xCF},   {"&ETH;", 0xD0},    {"&Ntilde;", 0xD1}, {"&Ograve;", 0xD2},
    {"&Oacute;", 0xD3}, {"&Ocirc;", 0xD4},  {"&Otilde;", 0xD5}, {"&Ouml;", 0xD6},
    {"&times;", 0xD7},  {"&Oslash;", 0xD8}, {"&Ugrave;", 0xD9}, {"&Uacute;", 0xDA},
    {"&Ucirc;", 0xDB},  {"&Uuml;", 0xDC},   {"&Yacute;", 0xDD}, {"&THORN;", 0xDE},
    {"&szlig;", 0xDF},  {"&agrave;", 0xE0}, {"&aacute;", 0xE1}, {"&acirc;", 0xE2},
    {"&atilde;", 0xE3}, {"&auml;", 0xE4},   {"&aring;", 0xE5},  {"&aelig;", 0xE6},
    {"&ccedil;", 0xE7}, {"&egrave;", 0xE8}, {"&bull;", 0x95},   {"&eacute;", 0xE9},
    {"&ecirc;", 0xEA},  {"&euml;", 0xEB},   {"&igrave;", 0xEC}, {"&iacute;", 0xED},
    {"&icirc;", 0xEE},  {"&iuml;", 0xEF},   {"&eth;", 0xF0},    {"&ntilde;", 0xF1},
    {"&ograve;", 0xF2}, {"&oacute;", 0xF3}, {"&ocirc;", 0xF4},  {"&otilde;", 0xF5},
    {"&ouml;", 0xF6},   {"&divide;", 0xF7}, {"&oslash;", 0xF8}, {"&ugrave;", 0xF9},
    {"&uacute;", 0xFA}, {"&ucirc;", 0xFB},  {"&uuml;", 0xFC},   {"&yacute;", 0xFD},
    {"&thorn;", 0xFE},  {"&yuml;", 0xFF},   {"&OElig;", 0x8C},  {"&#338;", 0x8C},
    {"&oelig;", 0x9C},  {"&#339;", 0x9C},   {"&Scaron;", 0x8A}, {"&#352;", 0x8A},
    {"&scaron;", 0x9A}, {"&#353;", 0x9A},   {"&Yuml;", 0x9F},   {"&#376;", 0x9F},
    {"&circ;", 0x88},   {"&#710;", 0x88},   {"&tilde;", 0x98},  {"&#732;", 0x98},
    {"&ensp;", ' '},    {"&#8194;", ' '},   {"&emsp;", ' '},    {"&#8195;", ' '},
    {"&thinsp;", ' '},  {"&#8201;", ' '},   {"&zwnj;", ' '},    {"&#8204;", ' '},
    {"&zwj;", ' '},     {"&#8205;", ' '},   {"&lrm;", ' '},     {"&#8206;", ' '},
    {"&rlm;", ' '},     {"&#8207;", ' '},   {"&ndash;", 0x96},  {"&#8211;", 0x96},
    {"&mdash;", 0x97},  {"&#8212;", 0x97},  {"&lsquo;", 0x91},  {"&#8216;", 0x91},
    {"&rsquo;", 0x92},  {"&#8217;", 0x92},  {"&sbquo;", 0x82},  {"&#8218;", 0x82},
    {"&ldquo;", 0x93},  {"&#8220;", 0x93},  {"&rdquo;", 0x94},  {"&#8221;", 0x94},
    {"&bdquo;", 0x84},  {"&#8222;", 0x84},  {"&dagger;", 0x86}, {"&#8224;", 0x86},
    {"&Dagger;", 0x87}, {"&#8225;", 0x87},  {"&hellip;", 0x85}, {"&#8230;", 0x85},
    {"&permil;", 0x89}, {"&#8240;", 0x89},  {"&lsaquo;", 0x8B}, {"&#8249;", 0x8B},
    {"&rsaquo;", 0x9B}, {"&#8250;", 0x9B},  {"&euro;", 0x80},   {"&#8364;", 0x80},
    {"&#x20AC;", 0x80}, {"&amp;", '&'},
};
// Follows the array by itself when entries are added. "&amp;" has to stay the last entry: in these
// passes "&amp;copy;" becomes "&copy;" and stops there, whereas with "&amp;" first the later
// "&copy;" pass would decode it a second time.
const int kHtmlDecodeEntityCount = sizeof(kHtmlDecodeEntities) / sizeof(kHtmlDecodeEntities[0]);

// The result is a bare name, so the caller adds the "&" and ";" around it.
const char* cp1252EntityName(unsigned char b) {
  // The array starts at 0xA1, so 0xE9 reads index 72, "eacute". It needs exactly 95 names in byte
  // order; one left out would shift the names after it.
  if (b >= 0xA1) return kLatin1Names[b - 0xA1];
  // 0x80 gives "euro", while 0x81 and 0x8E hit null slots and so have no name.
  if (b >= 0x80 && b <= 0x9F) return kCp1252Names[b - 0x80];
  // Reached by 0xA0 and by bytes below 0x80, which includes the markup characters such as "&" and
  // "<".
  return nullptr;
}

// The name need not be zero-terminated, so a caller can point straight into its text: for "&copy;"
// it passes the address of the "c" and a length of 4. An empty name matches nothing.
bool isRecognizedEntityName(const char* name, uint32_t nameLen) {
  // Not the same set as the decode table: "lt" and "quot" are only here, while "laquo" and "times"
  // are decoded but not listed here.
  static const char* const kNames[] = {
      "amp",    "lt",     "gt",     "quot",   "apos",   "nbsp",   "iexcl",  "cent",   "pound",
      "curren", "yen",    "sect",   "uml",    "copy",   "ordf",   "not",    "shy",    "reg",
      "deg",    "plusmn", "sup2",   "sup3",   "acute",  "micro",  "para",   "middot", "cedil",
      "sup1",   "ordm",   "raquo",  "frac14", "frac12", "frac34", "iquest", "Agrave", "Aacute",
      "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil", "Egrave", "Eacute", "Ecirc",
      "Euml",   "Igrave", "Iacute", "Icirc",  "Iuml",   "ETH",    "Ograve", "Oacute", "Ocirc",
      "Otilde", "Ouml",   "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",
      "szlig",  "agrave", "aacute", "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil",
      "egrave", "eacute", "ecirc",  "euml",   "igrave", "iacute", "icirc",  "iuml",   "eth",
      "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "oslash", "ugrave", "uacute",
      "ucirc",  "uuml",   "yacute", "thorn",  "yuml",   "OElig",  "oelig",  "Yuml",   "bull"};
  // The length test comes first, so memcmp never reads past either name, and a mere prefix such as
  // "cop" does not match "copy".
  for (const char* n : kNames)
    if (std::strlen(n) == nameLen && std::memcmp(n, name, nameLen) == 0) return true;
  return false;
}

namespace {

// Code points of 0x80-0x9F as the WHATWG encoding standard maps them (the
// five unassigned bytes give the C1 controls of the same number).
constexpr uint16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

using Utf8Table = std::array<std::array<unsigned char, 3>, 128>;

// Encodes the 128 upper bytes once, so that a conversion at run time is a plain array read. Byte
// 0x80 has code point 0x20AC and becomes E2 82 AC; byte 0xE9 is its own code point and becomes C3
// A9.
constexpr Utf8Table makeUtf8Table() {
  // The zero fill matters beyond initialisation: two-byte forms never write their third byte, and
  // its 0 is how a reader tells the length.
  Utf8Table t{};
  // An int counter, because an unsigned char would wrap from 0xFF to 0 and never reach the limit.
  for (int b = 0x80; b < 0x100; ++b) {
    // From 0xA0 up, Windows-1252 agrees with Latin-1, whose bytes equal their code points; only
    // the 32 below need the table.
    unsigned cp = b < 0xA0 ? kCp1252High[b - 0x80] : static_cast<unsigned>(b);
    auto& e = t[b - 0x80];
    // No code point here is below 0x80, so a one-byte form is not needed. The split does not
    // follow the byte ranges: 0x83 maps to 0x0192 and takes two bytes, C6 92.
    if (cp < 0x800) {
      e[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
      e[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    } else {
      // Three bytes cover code points up to 0xFFFF, which is as much as the uint16_t table can
      // hold.
      e[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
      e[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
      e[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    }
  }
  return t;
}

// Being constexpr, it is ready before any code runs, including the constructors of static objects
// in other files.
constexpr Utf8Table kUtf8 = makeUtf8Table();

}  // namespace

// The result is not a C string: a three-byte form is followed directly by the next entry. Read two
// bytes, then the third only if it is not 0.
const unsigned char* cp1252ToUtf8(unsigned char b) {
  // Null means an ASCII byte, which is already its own UTF-8 form.
  return b >= 0x80 ? kUtf8[b - 0x80].data() : nullptr;
}

}  // namespace varnok
