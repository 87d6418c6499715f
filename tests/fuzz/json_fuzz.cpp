// Loads arbitrary bytes as a JSON document and emits it again.
#include <cstddef>
#include <cstdint>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "data/cls_json_object.h"

// Parses the input into a reference-counted JSON object and writes it back to a throwaway buffer
// only if loading succeeded.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  varnok::ClsJsonObject* json = varnok::ClsJsonObject::createNewCls();
  if (!json) return 0;
  varnok::LogNull log;
  varnok::DataBuffer text;
  text.append(data, static_cast<uint32_t>(size));
  if (json->loadJsonDb(text, log)) {
    varnok::StringBuffer out;
    json->emitToSb(out, log);
  }
  // Runs after a failed load too, so no object outlives its run.
  json->decRefCount();
  return 0;
}
