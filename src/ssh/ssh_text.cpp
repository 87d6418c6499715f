#include "ssh/ssh_text.h"

#include <algorithm>
#include <cstring>

namespace varnok {

namespace {

// save cursor, reset scroll region, go to 999;999, report position, restore
constexpr char kCursorProbe[] = "\x1b" "7" "\x1b[r" "\x1b[999;999H" "\x1b[6n" "\x1b" "8";
constexpr size_t kCursorProbeLen = sizeof(kCursorProbe) - 1;
static_assert(kCursorProbeLen == 21);

struct ModeName {
  const char* name;
  uint8_t opcode;
};

constexpr ModeName kModes[] = {
    {"VINTR", 1},     {"VQUIT", 2},     {"VERASE", 3},   {"VKILL", 4},    {"VEOF", 5},
    {"VEOL", 6},      {"VEOL2", 7},     {"VSTART", 8},   {"VSTOP", 9},    {"VSUSP", 10},
    {"VDSUSP", 11},   {"VREPRINT", 12}, {"VWERASE", 13}, {"VLNEXT", 14},  {"VFLUSH", 15},
    {"VSWTCH", 16},   {"VSTATUS", 17},  {"VDISCARD", 18}, {"IGNPAR", 30}, {"PARMRK", 31},
    {"INPCK", 32},    {"ISTRIP", 33},   {"INLCR", 34},   {"IGNCR", 35},   {"ICRNL", 36},
    {"IUCLC", 37},    {"IXON", 38},     {"IXANY", 39},   {"IXOFF", 40},   {"IMAXBEL", 41},
    {"ISIG", 50},     {"ICANON", 51},   {"XCASE", 52},   {"ECHO", 53},    {"ECHOE", 54},
    {"ECHOK", 55},    {"ECHONL", 56},   {"NOFLSH", 57},  {"TOSTOP", 58},  {"IEXTEN", 59},
    {"ECHOCTL", 60},  {"ECHOKE", 61},   {"PENDIN", 62},  {"OPOST", 70},   {"OLCUC", 71},
    {"ONLCR", 72},    {"OCRNL", 73},    {"ONOCR", 74},   {"ONLRET", 75},  {"CS7", 90},
    {"CS8", 91},      {"PARENB", 92},   {"PARODD", 93},  {"TTY_OP_ISPEED", 128},
    {"TTY_OP_OSPEED", 129},
};
static_assert(sizeof(kModes) / sizeof(kModes[0]) == 55);

}  // namespace

void sshStripColorCodes(std::string& data) {
  data.resize(sshStripColorCodes(data.data(), data.size()));
}

size_t sshStripColorCodes(char* data, size_t n) {
  size_t out = 0;
  for (size_t i = 0; i < n;) {
    if (data[i] == '\x1b') {
      if (i + 1 < n && data[i + 1] == '[') {
        const size_t limit = std::min(n, i + 16);
        size_t m = i + 2;
        while (m < limit && data[m] != 'm') ++m;
        if (m < limit) {
          i = m + 1;
          continue;
        }
      }
      if (n - i >= kCursorProbeLen && std::memcmp(data + i, kCursorProbe, kCursorProbeLen) == 0) {
        i += kCursorProbeLen;
        continue;
      }
    }
    data[out++] = data[i++];
  }
  return out;
}

void sshApplyCaretControl(std::string& data) {
  if (data.size() < 2) return;
  size_t out = 0;
  const size_t n = data.size();
  for (size_t i = 0; i < n;) {
    const char c = data[i];
    if (c == '^' && i + 1 < n) {
      const unsigned char next = static_cast<unsigned char>(data[i + 1]);
      int control = -1;
      if (next == '?') control = 127;
      else if (next >= '@' && next <= '_') control = next - '@';  // @ A..Z [ \ ] ^ _
      if (control >= 0) {
        data[out++] = char(control);
        i += 2;
        continue;
      }
    }
    data[out++] = c;
    ++i;
  }
  data.resize(out);
}

int sshTerminalModeOpcode(const std::string& name) {
  if (name.empty() || name.size() > 16) return 0;
  std::string upper = name;
  for (char& ch : upper)
    if (ch >= 'a' && ch <= 'z') ch = char(ch - 'a' + 'A');
  for (const ModeName& m : kModes)
    if (upper == m.name) return m.opcode;
  return 0;
}

std::string sshEncodeTerminalModes(const SshTtyModes& modes) {
  std::string out;
  for (const auto& [name, value] : modes) {
    const int op = sshTerminalModeOpcode(name);
    if (!op) continue;
    out.push_back(char(op));
    out.push_back(char(value >> 24));
    out.push_back(char(value >> 16));
    out.push_back(char(value >> 8));
    out.push_back(char(value));
  }
  out.push_back('\0');
  return out;
}

}  // namespace varnok
