// Byte transforms of text on SSH channels: terminal colour sequences taken
// out of received text, caret notation turned into control bytes in text
// sent, and the terminal modes of a pty request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace varnok {

// Removes, in place, each ESC "[" ... "m" sequence whose "m" lies at most 15
// bytes after the ESC, and each whole 21-byte cursor-position probe.
void sshStripColorCodes(std::string& data);
// The same in place over n bytes; returns the bytes kept.
size_t sshStripColorCodes(char* data, size_t n);

// Replaces caret pairs by the control byte they name: ^@ 0, ^A..^Z 1..26,
// ^[ 27, ^\ 28, ^] 29, ^^ 30, ^_ 31, ^? 127. Other pairs and a final caret
// stay as they are. Data of one byte is left alone.
void sshApplyCaretControl(std::string& data);

// The RFC 4254 opcode of a terminal-mode mnemonic (any letter case), or 0.
int sshTerminalModeOpcode(const std::string& name);

using SshTtyModes = std::vector<std::pair<std::string, uint32_t>>;

// The encoded terminal modes of a pty request: opcode byte and uint32 value
// per known name in order, unknown names skipped, ended by TTY_OP_END.
std::string sshEncodeTerminalModes(const SshTtyModes& modes);

}  // namespace varnok
