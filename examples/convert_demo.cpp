// A first program: shows the process code pages the library converts with.
#include <cstdio>

#include "platform/code_pages.h"

int main() {
  std::printf("ANSI code page: %u\nOEM code page: %u\n", varnok::platform::ansiCodePage(),
              varnok::platform::oemCodePage());
  return 0;
}
