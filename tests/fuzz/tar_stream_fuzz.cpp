// Feeds arbitrary bytes to the streaming untar whole and in pieces (the
// first byte picks the piece size) with output suppressed, and checks that
// both give the same listing and result.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "archive/cls_tar.h"
#include "core/log_base.h"
#include "core/xstring.h"

using namespace varnok;

namespace {
bool run(const uint8_t* data, size_t size, size_t piece, XString& listing) {
  ClsTar* tar = ClsTar::createNewCls();
  if (!tar) abort();
  tar->put_SuppressOutput(true);
  tar->put_CaptureXmlListing(true);
  LogNull log;
  tar->beginStreamingUntar(log);
  for (size_t off = 0; off < size; off += piece) {
    size_t n = size - off < piece ? size - off : piece;
    bool done = false;
    if (!tar->StreamingUntarNext(data + off, static_cast<uint32_t>(n), done, nullptr, log)) break;
  }
  bool ok = tar->FinishStreamingUntar(nullptr, log);
  tar->get_XmlListing(listing);
  tar->decRefCount();
  return ok;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  size_t piece = 1 + data[0] % 97;
  XString whole, pieces;
  bool a = run(data + 1, size - 1, size, whole);
  bool b = run(data + 1, size - 1, piece, pieces);
  if (a != b || !whole.equalsX(pieces)) abort();
  return 0;
}
