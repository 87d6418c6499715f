#include "platform/code_pages.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

namespace varnok::platform {

namespace {

constexpr unsigned int kOemCodePage = kCodePageOem437;

struct LocaleCharset {
  const char* name;  // lower case, without '-' and '_'
  unsigned int codePage;
};

// Charsets a locale names, as their code pages.
constexpr LocaleCharset kLocaleCharsets[] = {
    {"utf8", 65001},        {"iso88591", 28591},   {"iso88592", 28592},   {"iso88593", 28593},
    {"iso88594", 28594},    {"iso88595", 28595},   {"iso88596", 28596},   {"iso88597", 28597},
    {"iso88598", 28598},    {"iso88599", 28599},   {"iso885913", 28603},  {"iso885915", 28605},
    {"koi8r", 20866},       {"koi8u", 21866},      {"cp1250", 1250},      {"cp1251", 1251},
    {"cp1252", 1252},       {"cp1253", 1253},      {"cp1254", 1254},      {"cp1255", 1255},
    {"cp1256", 1256},       {"cp1257", 1257},      {"cp1258", 1258},      {"windows1250", 1250},
    {"windows1251", 1251},  {"windows1252", 1252}, {"eucjp", 51932},      {"sjis", 932},
    {"shiftjis", 932},      {"euckr", 51949},      {"gb2312", 936},       {"gbk", 936},
    {"gb18030", 54936},     {"big5", 950},         {"big5hkscs", 950},    {"tis620", 874},
    {"cp874", 874},         {"cp932", 932},        {"cp936", 936},        {"cp949", 949},
    {"cp950", 950},         {"ascii", 20127},      {"ansix3.41968", 20127}, {"usascii", 20127},
};

// The charset part of a locale name ("de_DE.UTF-8@euro" -> "utf8"), normalised.
std::string charsetOfLocale(const char* locale) {
  const char* dot = std::strchr(locale, '.');
  if (!dot) return {};
  std::string out;
  for (const char* p = dot + 1; *p && *p != '@'; ++p) {
    if (*p == '-' || *p == '_') continue;
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  }
  return out;
}

// As a Windows system set to the locale's charset would report it: the first
// of LC_ALL, LC_CTYPE and LANG that is set decides; a locale that names no
// charset (C, POSIX) or none set keeps windows-1252.
unsigned int codePageFromLocale() {
  const char* locale = nullptr;
  for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* v = std::getenv(var);
    if (v && *v) {
      locale = v;
      break;
    }
  }
  if (!locale) return kCodePageWindows1252;
  std::string cs = charsetOfLocale(locale);
  for (const LocaleCharset& c : kLocaleCharsets)
    if (cs == c.name) return c.codePage;
  return kCodePageWindows1252;
}

}  // namespace

unsigned int ansiCodePage() {
  static const unsigned int cp = codePageFromLocale();
  return cp;
}
unsigned int oemCodePage() { return kOemCodePage; }

}  // namespace varnok::platform
