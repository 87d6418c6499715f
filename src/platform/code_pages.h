// Process code pages. The ANSI code page follows the locale's charset, read
// once (LC_ALL, else LC_CTYPE, else LANG: UTF-8 is 65001; no charset named
// keeps 1252); the OEM code page stays 437.
#pragma once

namespace varnok {

// Code pages the code refers to by number.
inline constexpr int kCodePageUtf8 = 65001;
inline constexpr int kCodePageUtf7 = 65000;
inline constexpr int kCodePageUtf16Le = 1200;
inline constexpr int kCodePageUtf16Be = 1201;
inline constexpr int kCodePageUtf32Le = 12000;
inline constexpr int kCodePageUtf32Be = 12001;
inline constexpr int kCodePageUtf32LeAlias = 65005;  // a second number for UTF-32LE
inline constexpr int kCodePageUtf32BeAlias = 65006;  // a second number for UTF-32BE
inline constexpr int kCodePageUsAscii = 20127;
inline constexpr int kCodePageLatin1 = 28591;  // ISO-8859-1
inline constexpr int kCodePageWindows1252 = 1252;
inline constexpr int kCodePageOem437 = 437;
inline constexpr int kCodePageShiftJis = 932;
inline constexpr int kCodePageUhc = 949;  // Korean unified Hangul code
inline constexpr int kCodePageGb18030 = 54936;

}  // namespace varnok

namespace varnok::platform {

unsigned int ansiCodePage();  // the ANSI code page of the locale (1252 without one)
unsigned int oemCodePage();   // the OEM code page (437)

}  // namespace varnok::platform
