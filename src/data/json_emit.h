// The JSON emitter's parameter block and its array entry point.
#pragma once

#include <cstdint>

namespace varnok {

class JsonNodeList;
class StringBuffer;
class _vnHashMap;

struct JsonEmitParams {
  bool compact = true;
  bool crlf = true;  // line breaks are CR LF (else LF); not compact only
  int32_t indentLevel = 0;
  bool substitute = false;  // quoted texts pass through the substitution step
  bool omitEmpty = false;   // members whose value is empty are left out
  _vnHashMap* substitutionMap = nullptr;
};

// Appends an array of the given items (the frame of an object, with '[' and
// ']' and no omission).
bool emitJsonArray(const JsonNodeList& items, StringBuffer& out, JsonEmitParams& params);

}  // namespace varnok
