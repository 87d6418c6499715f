// Quoted-printable: arbitrary text decoded, and arbitrary bytes encoded and
// decoded back unchanged; and the decoder's two outputs (in place into a
// DataBuffer, through a sink) giving the same bytes, with HTML character
// references on and off.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/data_buffer.h"
#include "fuzz_util.h"
#include "text/byte_sink.h"
#include "text/quoted_printable.h"

using varnok::_clsEncode;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int kIds[] = {_clsEncode::kQp};
  fuzz::codecTarget(kIds, sizeof kIds / sizeof kIds[0], data, size);
  const char* text = reinterpret_cast<const char*>(data);
  for (bool refs : {false, true}) {
    varnok::DataBuffer inPlace;
    inPlace.append("x", 1);  // decoding appends
    std::string viaSink = "x";
    varnok::StringSink sink(viaSink);
    bool a = varnok::qpDecodeAppend(text, size, refs, inPlace);
    bool b = varnok::qpDecode(text, size, refs, sink);
    if (a != b || inPlace.getSize() != viaSink.size() ||
        std::string(reinterpret_cast<const char*>(inPlace.getData()), inPlace.getSize()) != viaSink)
      std::abort();
  }
  return 0;
}
