// The values of search-expression terms for an e-mail.
#include <string>

#include "core/str_utils.h"
#include "email/email2.h"
#include "email/email_reads.h"

namespace varnok {

void Email2::getTermValue(const char* name, StringBuffer& out) {
  if (!isValid() || !name) return;
  std::string v =
      strEqualsNoCase(name, "body") ? emailPrimaryBody(*this) : emailHeaderRaw(*this, name);
  out.appendN(v.data(), static_cast<uint32_t>(v.size()));
}

}  // namespace varnok
