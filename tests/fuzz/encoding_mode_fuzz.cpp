// Decoding and encoding by encoding name: the first byte picks a name, the
// rest is the text to decode and the bytes to encode. The direct hexadecimal
// and base64 paths must give the verdict and the bytes of the general decoder,
// appended after the bytes already there, and the text of the general encoder.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/xstring.h"
#include "data/encoding_mode.h"
#include "fuzz_util.h"

using varnok::_clsEncode;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* const kNames[] = {"hex", "hexlower", "base64", "base64_mime", "Base64",
                                       "HEX", "qp", "base32", "no-such-name"};
  fuzz::Input in(data, size);
  const char* name = kNames[in.take() % (sizeof kNames / sizeof kNames[0])];
  const std::string_view text(in.chars(), in.size());

  varnok::LogNull log;
  varnok::DataBuffer direct;
  direct.append("ab", 2);
  const bool ok = varnok::EncodingMode(name).decode(text, direct, log);

  int id = _clsEncode::encodingNameToId(name);
  if (id == 0 || !_clsEncode::isEncodingId(id)) id = _clsEncode::kBase64;
  varnok::StringBuffer sb;
  sb.appendN(text.data(), static_cast<uint32_t>(text.size()));
  varnok::DataBuffer general;
  general.append("ab", 2);
  const bool want = _clsEncode::decodeById(id, sb, general, true, log);

  if (ok != want) fuzz::fail("verdict differs from the general decoder");
  if (!direct.equals(general)) fuzz::fail("bytes differ from the general decoder");

  varnok::XString encoded;
  const bool encodedOk = varnok::EncodingMode(name).encode(text.data(),
      static_cast<uint32_t>(text.size()), encoded, false, log);
  varnok::StringBuffer reference;
  const bool referenceOk = _clsEncode::encodeById(id, text.data(),
      static_cast<uint32_t>(text.size()), reference, varnok::EncodeOptions(), log);
  if (encodedOk != referenceOk || !encoded.getUtf8Sb().equalsSb(reference))
    fuzz::fail("text differs from the general encoder");
  return 0;
}
