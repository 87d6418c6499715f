// Crypt2: the encode members.
#include "crypt2/python/crypt2_members.h"

namespace varnok::py {

void addCrypt2EncodeMembers(Crypt2Type&) {}

}  // namespace varnok::py
