// Parses arbitrary bytes as a TAR header block (and its renderings), the
// rest as PAX records, and walks the whole input as an archive in memory
// without writing anything.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "archive/cls_tar.h"
#include "archive/tar_header.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "core/xstring.h"

using namespace varnok;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  LogNull log;
  unsigned char block[TarHeader::kBlock] = {};
  memcpy(block, data, size < sizeof block ? size : sizeof block);
  // The block as given (its checksum is checked), and with its checksum made
  // right, so that the fields behind the check are reached as well.
  unsigned char sealed[TarHeader::kBlock];
  memcpy(sealed, block, sizeof sealed);
  tarfield::sealChecksum(sealed);
  for (const unsigned char* b : {static_cast<const unsigned char*>(block),
                                 static_cast<const unsigned char*>(sealed)}) {
    TarHeader h;
    bool eoa = false;
    if (h.parseHeader(b, eoa, log) && !eoa) {
      StringBuffer xml;
      h.toXml(xml, "extra", "utf-8");
      if (size > sizeof block) {
        h.parsePax(reinterpret_cast<const char*>(data) + sizeof block, size - sizeof block, log);
        TarHeader next = h;
        h.mergeAfterPax(next);
        h.mergeAfterLongName(next);
      }
    }
  }
  StringBuffer qp;
  TarHeader::rawHeaderToQp(block, qp);

  DataBuffer bytes;
  bytes.append(data, static_cast<uint32_t>(size));
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1) {
      // Again with the first header's checksum made right.
      if (size < sizeof block) break;
      tarfield::sealChecksum(bytes.getData());
    }
    ClsTar* tar = ClsTar::createNewCls();
    if (!tar) return 0;
    tar->put_SuppressOutput(true);
    tar->put_CaptureXmlListing(true);
    tar->UntarFromMemory(bytes);
    tar->decRefCount();
  }
  return 0;
}
