// Parsing a URL query into the parameter set (names and values percent-decoded).
#include <cstring>

#include "core/ptr_array.h"
#include "core/string_buffer.h"
#include "text/url_coding.h"

namespace varnok {

bool _vnParamSet::parseQuery(const char* text, bool lowerCaseNames) {
  StringBuffer query(text);
  ExtPtrArraySb pieces;
  pieces.setOwnsItems(true);
  query.split(pieces, '&', true, true);
  StringBuffer name, value;
  for (int i = 0; i < pieces.getSize(); ++i) {
    const StringBuffer* piece = pieces.sbAt(i);
    // Empty pieces and those starting with '=' have no name and are skipped.
    if (!piece || piece->length() == 0 || piece->charAt(0) == '=') continue;
    name.clear();
    value.clear();
    // Splitting at the first '=' comes before decoding, so "a=b=c" gives the value "b=c" and an
    // encoded %3D never separates.
    const char* eq = std::strchr(piece->getString(), '=');
    bool hasValue = eq != nullptr;
    if (hasValue) {
      name.appendN(piece->getString(), static_cast<uint32_t>(eq - piece->getString()));
      value.append(eq + 1);
      urlDecodeInPlace(value);
    } else {
      name.appendSb(*piece);
    }
    urlDecodeInPlace(name);
    if (lowerCaseNames) name.toLowerCase();
    // "a" is stored with a null value, "a=" with an empty one.
    StringPair* pair =
        StringPair::createNewPair(name.getString(), hasValue ? value.getString() : nullptr);
    if (!pair) return false;
    // The set owns the pair only once it is appended; pairs added before a failure stay.
    if (!m_params.appendObject(pair)) {
      delete pair;
      return false;
    }
  }
  return true;
}

}  // namespace varnok
