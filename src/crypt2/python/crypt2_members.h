// The member groups of the Python type Crypt2, one function (and one source
// file) per group, so that each group's table grows on its own.
#pragma once

#include "core/python/py_frame.h"
#include "crypt2/cls_crypt2.h"

namespace varnok::py {

using Crypt2Type = Type<ClsCrypt2>;

void addCrypt2SettingsMembers(Crypt2Type& t);
void addCrypt2SymmetricMembers(Crypt2Type& t);
void addCrypt2HashMembers(Crypt2Type& t);
void addCrypt2EncodeMembers(Crypt2Type& t);
void addCrypt2StreamMembers(Crypt2Type& t);
void addCrypt2PkiMembers(Crypt2Type& t);
void addCrypt2SigningMembers(Crypt2Type& t);

}  // namespace varnok::py
