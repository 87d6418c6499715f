// Channel text transforms over server bytes: colour stripping and caret
// notation never grow the data, and terminal-mode names never misencode.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ssh/ssh_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in(reinterpret_cast<const char*>(data), size);
  std::string s = in;
  varnok::sshStripColorCodes(s);
  if (s.size() > in.size()) abort();
  std::string c = in;
  varnok::sshApplyCaretControl(c);
  if (c.size() > in.size() || (in.size() < 2 && c != in)) abort();
  const std::string modes = varnok::sshEncodeTerminalModes({{in, 1}, {"VERASE", 127}});
  if (modes.size() != 1 + 5 * (1 + (varnok::sshTerminalModeOpcode(in) ? 1 : 0))) abort();
  return 0;
}
