// Conversion of arbitrary bytes between two code pages of a table that covers each family
// (Unicode forms, UTF-7, single-byte tables, among them pages whose bytes can stand for
// several characters, the CJK multi-byte sets, ISO-2022, HZ and GB18030).
#include <cstddef>
#include <cstdint>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "fuzz_util.h"
#include "text/encoding_convert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int kCodePages[] = {65001, 65000, 1200,  1201,  12000, 12001, 20127, 28591, 1252,
                                   437,   866,   1251,  1255,  1256,  28595, 20866, 932,   936,
                                   949,   950,   51932, 51936, 51949, 1361,  50220, 50221, 50222,
                                   50225, 52936, 10001, 20932, 874,   54936, 10005, 10021, 20838};
  constexpr size_t kCount = sizeof kCodePages / sizeof kCodePages[0];
  fuzz::Input in(data, size);
  const int from = kCodePages[in.take() % kCount];
  const int to = kCodePages[in.take() % kCount];
  const uint8_t action = in.take();
  varnok::EncodingConvert conv;
  conv.setErrorAction(action % 8);
  conv.setReplacementBytes(reinterpret_cast<const unsigned char*>("?"), 1);
  if (action & 4) conv.setAltToCodePage(kCodePages[(action >> 3) % kCount]);
  varnok::DataBuffer out;
  varnok::LogNull log;
  conv.EncConvert(from, to, in.data(), in.size(), out, log);
  return 0;
}
