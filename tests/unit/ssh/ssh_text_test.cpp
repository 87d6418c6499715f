// Channel text transforms: colour stripping, caret notation, terminal modes.
#include <gtest/gtest.h>

#include <string>

#include "ssh/ssh_text.h"

using namespace varnok;

TEST(SshText, StripColorCodes) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"\x1b[01;34mword\x1b[0m", "word"},
      {"a\x1b[mb", "ab"},
      // the "m" must lie at most 15 bytes after the ESC
      {"\x1b[1234567890123m!", "!"},
      {"\x1b[12345678901234m!", "\x1b[12345678901234m!"},
      {"no end \x1b[31", "no end \x1b[31"},
      {"x\x1b" "7\x1b[r\x1b[999;999H\x1b[6n\x1b" "8y", "xy"},
      // a probe cut short at the end stays
      {"x\x1b" "7\x1b[r\x1b[999;999H\x1b[6n\x1b", "x\x1b" "7\x1b[r\x1b[999;999H\x1b[6n\x1b"},
      {"\x1b", "\x1b"},
      {"", ""},
  };
  for (const Case& c : cases) {
    // The call edits the string in place, so the const case is copied first and c.in is still
    // whole for the failure message.
    std::string s = c.in;
    sshStripColorCodes(s);
    EXPECT_EQ(s, c.out) << c.in;
  }
}

// The control byte is the character with bit 0x40 flipped: C is 0x43 and gives 0x03, ? is 0x3F and
// gives 0x7F. ^c, ^1 and a caret at the end stay as they are. Pairs are taken from the left, so
// ^^C is 0x1E followed by a plain C.
TEST(SshText, CaretControl) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"^C", "\x03"},       {"^c", "^c"},         {"^", "^"},          {"a^", "a^"},
      {"^@^?", std::string("\0\x7f", 2)},           {"^[^\\^]^^^_", "\x1b\x1c\x1d\x1e\x1f"},
      {"^^C", std::string("\x1e" "C")},             {"^A^Z", "\x01\x1a"}, {"x^1", "x^1"},
  };
  for (const Case& c : cases) {
    std::string s = c.in;
    sshApplyCaretControl(s);
    EXPECT_EQ(s, c.out) << c.in;
  }
}

TEST(SshText, TerminalModes) {
  EXPECT_EQ(sshTerminalModeOpcode("vintr"), 1);
  EXPECT_EQ(sshTerminalModeOpcode("ECHO"), 53);
  EXPECT_EQ(sshTerminalModeOpcode("TTY_OP_OSPEED"), 129);
  EXPECT_EQ(sshTerminalModeOpcode("ERASE"), 0);
  EXPECT_EQ(sshTerminalModeOpcode("IUTF8"), 0);
  EXPECT_EQ(sshTerminalModeOpcode(""), 0);
  // A known mode takes one opcode byte and four value bytes, and a zero byte closes the list. FOO
  // has opcode 0 and is left out, or it would read as that closing byte: 1 + 4 + 1 = 6.
  const std::string enc = sshEncodeTerminalModes({{"ECHO", 0}, {"FOO", 1}});
  EXPECT_EQ(enc, std::string("\x35\0\0\0\0\0", 6));
  EXPECT_EQ(sshEncodeTerminalModes({}), std::string(1, '\0'));
}
