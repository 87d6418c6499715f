// Reads arbitrary bytes as e-mail bundle XML, the first line being a filter
// expression, loads it into a bundle (stamping dates) and writes it back.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/log_base.h"
#include "core/string_buffer.h"
#include "core/xstring.h"
#include "email/cls_email_bundle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 18)) return 0;
  std::string in(reinterpret_cast<const char*>(data), size);
  size_t nl = in.find('\n');
  std::string filter = nl == std::string::npos ? std::string() : in.substr(0, nl);
  std::string xml = nl == std::string::npos ? in : in.substr(nl + 1);
  varnok::ClsEmailBundle* b = varnok::ClsEmailBundle::createNewCls();
  if (!b) return 0;
  varnok::LogNull log;
  varnok::StringBuffer sb;
  sb.appendN(xml.data(), static_cast<uint32_t>(xml.size()));
  b->loadXmlFiltered(sb, filter.c_str(), (size & 1) != 0, log);
  b->SortBySubject(1);
  varnok::XString out;
  b->GetXml(out);
  b->decRefCount();
  return 0;
}
