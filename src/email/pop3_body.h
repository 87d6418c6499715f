// The message inside a POP3 multi-line body (RFC 1939 section 3), shared by
// the POP3 fetches and the e-mail reader of RETR and TOP data.
#pragma once

#include <cstdint>

namespace varnok {

// Undoes the framing of a body in place and returns the message's length.
// Lines end at CRLF only: the message ends before the first line "." (after
// CRLF, or as the first line), a line that begins with ".." loses its first
// dot, and a bare LF ends no line, so a "." or ".." after one is message
// data. The CRLF before the terminating line stays with the message.
uint32_t unstuffPop3Body(unsigned char* p, uint32_t n);

}  // namespace varnok
