// AES key wrap of RFC 3394 with the default initial value A6A6A6A6A6A6A6A6.
#pragma once

namespace varnok {

class DataBuffer;
class LogBase;

// The wrapped key is appended to out (8 bytes longer than keyData).
bool aesKeyWrap(const DataBuffer& kek, const DataBuffer& keyData, DataBuffer& out, LogBase& log);
// The unwrapped key is appended to out; fails when the integrity value
// does not come out as A6A6A6A6A6A6A6A6.
bool aesKeyUnwrap(const DataBuffer& kek, const DataBuffer& wrapped, DataBuffer& out, LogBase& log);

}  // namespace varnok
