#include "text/vn_charset.h"

#include <strings.h>

#include <cstring>

#include "core/str_utils.h"
#include "core/string_buffer.h"
#include "platform/code_pages.h"
#include "text/charset_names.h"

namespace varnok {

void _vnCharset::copyFrom(const _vnCharset& other) {
  if (&other == this) return;
  m_codePage = other.m_codePage;
  m_name = other.m_name;
  m_bomChoice = other.m_bomChoice;
}

char* _vnCharset::getName() const {
  return strDupSafe(m_name);
}

void _vnCharset::clear() {
  m_codePage = 0;
  m_name = "";
}

bool _vnCharset::nameEquals(const char* s) const {
  return std::strcmp(s ? s : "", m_name) == 0;
}

void _vnCharset::setByCodePage(int codePage) {
  const char* name = canonicalCharsetName(codePage);
  m_codePage = name ? codePage : 0;
  m_name = name ? name : "";
}

bool _vnCharset::setByName(const char* name) {
  if (!name || !*name) name = "ansi";
  if (std::strncmp(name, "bom-", 4) == 0 || std::strncmp(name, "bom:", 4) == 0) {
    m_bomChoice = 1;
    name += 4;
  } else if (std::strncmp(name, "no-bom-", 7) == 0 || std::strncmp(name, "no-bom:", 7) == 0) {
    m_bomChoice = 2;
    name += 7;
  }
  if (std::strcmp(name, "default") == 0 || std::strcmp(name, "x-user-defined") == 0) {
    m_codePage = 0;
    m_name = "";
    return true;
  }
  if (strcasecmp(name, "ansi") == 0) {
    setByCodePage(static_cast<int>(platform::ansiCodePage()));
    return true;
  }
  if (strcasecmp(name, "oem") == 0) {
    setByCodePage(static_cast<int>(platform::oemCodePage()));
    return true;
  }
  StringBuffer work(name);
  int codePage = charsetNameToCodePage(work);
  if (codePage == 0) {
    m_codePage = 0;
    m_name = "";
    return false;
  }
  m_codePage = codePage;
  const char* canonical = canonicalCharsetName(codePage);
  m_name = canonical ? canonical : "";
  return true;
}

}  // namespace varnok
