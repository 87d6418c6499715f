/*
 * Answers yes-or-no questions about the CMS options, parsing the CmsOptions JSON text anew at each
 * call.
 */
#include "pkcs/cms_cades.h"

#include <memory>

#include "core/log_base.h"
#include "core/string_buffer.h"
#include "data/cls_json_object.h"

namespace varnok {

// Missing members and text that does not parse both count as false.
bool _clsCades::cmsOptionTrue(const char* name) const {
  if (m_cmsOptions.empty()) return false;
  ClsJsonObject* j = ClsJsonObject::createNewCls();
  if (!j) return false;
  bool on = false;
  if (j->loadJson(m_cmsOptions.data(), static_cast<uint32_t>(m_cmsOptions.size()))) {
    LogNull quiet;
    StringBuffer v;
    if (j->sbOfPath(name, v, quiet)) on = v.equalsNoCase("true");
  }
  j->decRefCount();
  return on;
}

// The ICP-Brasil flag drops the NULL whatever the options say; otherwise either source of
// OmitAlgorithmIdNull drops it.
bool _clsCades::includeAlgIdNull(LogBase& log) const {
  if (m_icpBrasil) return false;
  if (log.hasUncommonOption("OmitAlgorithmIdNull")) return false;
  return !cmsOptionTrue("OmitAlgorithmIdNull");
}

bool _clsCades::validateTimestampTokens() const {
  return cmsOptionTrue("ValidateTimestampTokens");
}

}  // namespace varnok
