// Process code pages. The library was written against a system whose ANSI
// code page was 1252 and OEM code page 437; this build keeps those as fixed
// settings so that conversions behave the same on every machine.
#pragma once

namespace varnok::platform {

unsigned int ansiCodePage();  // the ANSI code page (1252)
unsigned int oemCodePage();   // the OEM code page (437)

}  // namespace varnok::platform
