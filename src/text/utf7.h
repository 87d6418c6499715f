// UTF-7 (RFC 2152) and its IMAP mailbox-name variant (RFC 3501) over
// buffers of UTF-16 code units in host byte order.
#pragma once

namespace varnok {

class DataBuffer;

// Append the encoded bytes; always true.
bool utf7Encode(const DataBuffer& utf16, DataBuffer& out);
bool imapUtf7Encode(const DataBuffer& utf16, DataBuffer& out);
// Append the decoded code units; false when the text was not well formed
// (the output is produced all the same).
bool utf7Decode(const DataBuffer& text, DataBuffer& utf16);
bool imapUtf7Decode(const DataBuffer& text, DataBuffer& utf16);

// The same over plain memory (byte counts).
bool utf7EncodeBytes(const unsigned char* utf16, unsigned int length, DataBuffer& out);
bool utf7DecodeBytes(const unsigned char* text, unsigned int length, DataBuffer& utf16);

}  // namespace varnok
