#include "data/json_templates.h"

#include "core/crit_sec.h"
#include "core/hash_map.h"
#include "core/string_buffer.h"

namespace varnok {

namespace {

struct JsonTemplates {
  VarnokCritSec lock;
  _vnHashMap map{521};
};

// Made by the first template call of the process and kept to its end; the
// language guarantees that exactly one thread builds it while others wait.
JsonTemplates& registry() {
  static JsonTemplates* templates = new JsonTemplates();
  return *templates;
}

}  // namespace

void ensureJsonTemplates() {
  registry();
}

bool getJsonTemplate(const char* name, StringBuffer& out) {
  out.clear();
  if (!name) return false;
  JsonTemplates& t = registry();
  CritSecExitor hold(t.lock);
  return t.map.lookupString(name, out);
}

bool putJsonTemplate(const char* name, const char* text) {
  if (!name) return false;
  JsonTemplates& t = registry();
  CritSecExitor hold(t.lock);
  return t.map.insertString(name, text ? text : "");
}

}  // namespace varnok
