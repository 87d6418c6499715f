// The PKCS#12 bag attributes that travel with a key or certificate: the
// friendly name, the local key id, the CSP name and any further attributes
// (kept as ASN.1-as-XML text).
#pragma once

#include "core/data_buffer.h"
#include "core/string_buffer.h"

namespace varnok {

class SafeBagAttributes {
 public:
  SafeBagAttributes() = default;
  SafeBagAttributes(const SafeBagAttributes&) = delete;
  SafeBagAttributes& operator=(const SafeBagAttributes&) = delete;

  void clear() {
    friendlyName.clear();
    localKeyId.clear();
    cspName.clear();
    otherAttrsXml.clear();
  }
  void copyFrom(const SafeBagAttributes& other) {
    friendlyName.setSb(other.friendlyName);
    localKeyId.clear();
    localKeyId.appendDb(other.localKeyId);
    cspName.setSb(other.cspName);
    otherAttrsXml.setSb(other.otherAttrsXml);
  }
  bool isEmpty() const {
    return !friendlyName.length() && !localKeyId.getSize() && !cspName.length() &&
           !otherAttrsXml.length();
  }

  StringBuffer friendlyName;
  DataBuffer localKeyId;
  StringBuffer cspName;
  StringBuffer otherAttrsXml;
};

// Reads the lines of a PEM "Bag Attributes" text (friendlyName, localKeyID,
// Microsoft CSP Name) into the attributes; the text ends at the first line
// that is not indented.
void readPemBagAttributes(const char* text, SafeBagAttributes& attrs);

}  // namespace varnok
