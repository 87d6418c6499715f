/*
 * Bridges XString text and the code-point loops: the input is spread into a vector, converted into
 * a local result, and appended to out only once that has succeeded.
 */
#include "text/punycode.h"

#include <string>
#include <vector>

#include "core/log_base.h"
#include "core/xstring.h"
#include "text/punycode_loops.h"

namespace varnok {

namespace {

std::vector<uint32_t> codePoints(const XString& in) {
  XString copy;
  copy.copyFromX(in);
  const uint32_t* p = copy.getUtf32();
  std::vector<uint32_t> v;
  // A zero code point ends the text, and a null pointer gives an empty vector, which both loops
  // turn into an empty result.
  for (; p && *p; ++p) v.push_back(*p);
  return v;
}

}  // namespace

bool punyEncode(const XString& in, XString& out, LogBase& log) {
  std::string text;
  if (!punycodeEncodePoints(codePoints(in), text)) {
    log.logError("Punycode overflow.");
    return false;
  }
  return out.appendUtf8N(text.data(), static_cast<uint32_t>(text.size()));
}

bool punyDecode(const XString& in, XString& out, LogBase& log) {
  std::vector<uint32_t> decoded;
  if (!punycodeDecodePoints(codePoints(in), decoded)) {
    log.logError("Invalid Punycode input.");
    return false;
  }
  return out.appendUtf32N(decoded.data(), static_cast<uint32_t>(decoded.size()));
}

}  // namespace varnok
