// Feeds arbitrary bytes to the streaming untar whole and in pieces (the
// first byte picks the piece size) with output suppressed, and checks that
// both give the same listing and result.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "archive/cls_tar.h"
#include "archive/tar_header.h"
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
  // Bit 7 of the first byte makes the first header's checksum right, so that
  // what lies behind the check is reached as well.
  std::vector<uint8_t> bytes(data + 1, data + size);
  if ((data[0] & 0x80) && bytes.size() >= TarHeader::kBlock) tarfield::sealChecksum(bytes.data());
  XString whole, pieces;
  bool a = run(bytes.data(), bytes.size(), size, whole);
  bool b = run(bytes.data(), bytes.size(), piece, pieces);
  if (a != b || !whole.equalsX(pieces)) abort();
  return 0;
}
