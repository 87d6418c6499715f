// The SSH wire encodings the key code uses (uint32, string, mpint) and the
// per-type public-key blobs and private sections of OpenSSH key files.
#pragma once

#include <cstdint>

namespace varnok {

class DataBuffer;
class LogBase;
class StringBuffer;
class _vnPublicKey;
class mp_int;

// Appends a string: a 32-bit big-endian length, then the bytes.
bool sshAppendString(const void* p, uint32_t n, DataBuffer& out);
bool sshAppendString(const DataBuffer& s, DataBuffer& out);
bool sshAppendString(const char* s, DataBuffer& out);
// Appends an mpint string (minimal bytes, 0x00 in front when the top bit is set).
bool sshAppendMpInt(const mp_int& v, DataBuffer& out);

// Reads a 32-bit big-endian value at the cursor and advances it.
bool sshReadUint32(const DataBuffer& in, uint32_t& pos, uint32_t& out);
// Reads a string into out (emptied first); lengths up to 99,000,000 bytes.
bool sshReadBinaryString(const DataBuffer& in, uint32_t& pos, DataBuffer& out, LogBase& log);
// Reads a string of at most 65000 bytes as text (out emptied first).
bool sshReadString(const DataBuffer& in, uint32_t& pos, StringBuffer& out, LogBase& log);
// Reads a string and takes its bytes as an unsigned big-endian number.
bool sshReadMpInt(const DataBuffer& in, uint32_t& pos, mp_int& out, LogBase& log);

// The SSH public-key blob of a key (out emptied first).
bool keyToPublicKeyBlob(const _vnPublicKey& key, DataBuffer& out, LogBase& log);
// Appends the key type name and the private fields of an openssh-key-v1
// private section.
bool openSshKeyToPrivateKeyBlob(const _vnPublicKey& key, DataBuffer& out, LogBase& log);
// Reads one key's private section (type name, then its fields) into the
// container; endPos (when given) receives the offset after the fields.
bool openSShPrivKeyBlobToKey(const DataBuffer& bytes, _vnPublicKey& key, LogBase& log,
                             uint32_t* endPos = nullptr);
// With an empty private blob: an SSH public-key blob into the container.
// With one: the PuTTY private blob of the same key.
bool puttyKeyBlobsToKey(const DataBuffer& pubBlob, const DataBuffer& privBlob, bool unused,
                        _vnPublicKey& key, LogBase& log);

}  // namespace varnok
