// TIFF files: the XMP packets found, parsed and rendered, and the file written back with
// them, one removed and one added.
#include <cstddef>
#include <cstdint>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "docsig/xmp_container.h"
#include "xml/cls_xml.h"

using namespace varnok;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  LogNull log;
  XmpContainer c;
  DataBuffer in;
  in.append(data, static_cast<uint32_t>(size));
  c.loadFromBuffer(in, "tif", log);
  for (int i = 0; i < c.numItems() && i < 4; ++i)
    if (ClsXml* x = c.getEmbeddedXml(i, log)) x->decRefCount();
  DataBuffer out;
  c.saveToBuffer(out, log);
  if (c.numItems()) c.markRemoved(0, log);
  auto item = std::make_unique<_vnXmpItem>();
  item->packet =
      "<?xpacket begin=''?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\"></x:xmpmeta><?xpacket end='w'?>";
  c.appendItem(std::move(item));
  c.saveToBuffer(out, log);
  return 0;
}
