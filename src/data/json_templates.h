// The process-wide registry of named JSON texts (JsonObject.Predefine and
// LoadPredefined).
#pragma once

namespace varnok {

class StringBuffer;

// Creates the registry on first use.
void ensureJsonTemplates();
// Clears out, then copies the text stored under the name; false when absent.
bool getJsonTemplate(const char* name, StringBuffer& out);
// Stores a copy of the text under the name, replacing an older one.
bool putJsonTemplate(const char* name, const char* text);

}  // namespace varnok
