// The mbox split of MailMan.LoadMbx: the file's bytes normalised to CRLF
// text (NUL bytes become line ends first), then one piece per message,
// starting at offset 0 and at each "From " that follows a CRLF; each piece
// loses its first line (the "From " line, or whatever the file begins
// with).
#pragma once

#include <cstdint>
#include <functional>

namespace varnok {

class DataBuffer;
class StringBuffer;

void mboxNormalize(const DataBuffer& bytes, StringBuffer& out);
// fn gets each message text (without its first line); pieces without a
// line end yield nothing.
void mboxForEachMessage(const StringBuffer& text,
                        const std::function<void(const char*, uint32_t)>& fn);

}  // namespace varnok
