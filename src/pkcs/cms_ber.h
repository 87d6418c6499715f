// BER to DER for CMS input: indefinite lengths become definite, every other
// byte stays as it was (constructed strings stay constructed, so a reader can
// tell how the content was stored). Nesting depth is bounded and every length
// is checked against the input before anything is appended.
#pragma once

#include <cstdint>

#include "certs/der_reader.h"

namespace varnok {

class DataBuffer;
class LogBase;

constexpr int kCmsMaxDepth = 48;
// The piece length of the constructed OCTET STRINGs that the CMS writers make
// when the constructed encoding is asked for.
constexpr uint32_t kCmsOctetPiece = 1000;

// The first element of the input as DER into out (emptied first); trailing
// bytes after it are ignored. False with the reason logged on malformed input.
bool cmsBerToDer(const uint8_t* p, uint32_t n, DataBuffer& out, LogBase& log);
// The same, but input that is DER already is borrowed, not copied: `out` then
// reads the caller's bytes, which must outlive it.
bool cmsBerToDerView(const uint8_t* p, uint32_t n, DataBuffer& out, LogBase& log);

// The bytes of an OCTET STRING in either form (primitive, or constructed of
// nested pieces, joined in order), appended.
bool cmsOctets(const DerTlv& s, DataBuffer& out);

}  // namespace varnok
