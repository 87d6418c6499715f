// The XMP fuzz targets' run: the packets of an image found, parsed and rendered, and the image
// written back with them, with one removed and one added.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "docsig/xmp_container.h"
#include "xml/cls_xml.h"

namespace fuzz {

inline void xmpRoundTrip(const uint8_t* data, size_t size, const char* type) {
  using namespace varnok;
  LogNull log;
  XmpContainer c;
  DataBuffer in;
  in.append(data, static_cast<uint32_t>(size));
  c.loadFromBuffer(in, type, log);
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
}

}  // namespace fuzz
