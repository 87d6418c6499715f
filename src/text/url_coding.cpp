#include "text/url_coding.h"

#include "core/data_buffer.h"
#include "core/string_buffer.h"
#include "text/buffer_sinks.h"
#include "text/percent_sets.h"

namespace varnok {

namespace {

bool encodeWith(const void* data, uint32_t n, const PercentSet& set, StringBuffer& out) {
  if (!data || n == 0) return true;
  SbSink sink(out);
  return percentEncode(static_cast<const unsigned char*>(data), n, set, sink);
}

}  // namespace

bool urlEncode(const void* data, uint32_t n, StringBuffer& out) {
  return encodeWith(data, n, kUrlSet, out);
}

bool urlEncodeUnreserved(const void* data, uint32_t n, StringBuffer& out) {
  return encodeWith(data, n, kUnreservedSet, out);
}

bool urlEncodeRfc1738(const void* data, uint32_t n, StringBuffer& out) {
  return encodeWith(data, n, kRfc1738Set, out);
}

bool urlEncodeRfc2396(const void* data, uint32_t n, StringBuffer& out) {
  return encodeWith(data, n, kRfc2396Set, out);
}

bool urlEncodeForm(const void* data, uint32_t n, StringBuffer& out) {
  return encodeWith(data, n, kFormBodySet, out);
}

bool urlEncodeDb(const DataBuffer& data, StringBuffer& out) {
  return urlEncode(data.getData(), data.getSize(), out);
}

bool urlEncodeInPlace(StringBuffer& text) {
  StringBuffer encoded;
  if (!urlEncode(text.getString(), text.length(), encoded)) return false;
  text.moveFrom(encoded);
  return true;
}

bool urlDecode(const char* text, DataBuffer& out) {
  if (!text) return true;
  DbSink sink(out);
  return percentDecode(text, static_cast<size_t>(-1), sink);
}

bool urlDecodeInPlace(StringBuffer& text) {
  DataBuffer bytes;
  if (!urlDecode(text.getString(), bytes)) return false;
  // appendN drops NUL bytes that end the text; single-byte appends put them back.
  StringBuffer decoded;
  if (!decoded.appendN(bytes.getData(), bytes.getSize())) return false;
  for (uint32_t i = decoded.length(); i < bytes.getSize(); ++i)
    if (!decoded.appendChar('\0')) return false;
  text.moveFrom(decoded);
  return true;
}

}  // namespace varnok
