// The Python type Crypt2: the common members, then each member group.
#include "crypt2/python/crypt2_members.h"

namespace varnok::py {

namespace {

Crypt2Type makeCrypt2Type() {
  Crypt2Type t("Crypt2", &ClsCrypt2::createNewCls);
  t.logMembers();
  addCrypt2SettingsMembers(t);
  addCrypt2SymmetricMembers(t);
  addCrypt2HashMembers(t);
  addCrypt2EncodeMembers(t);
  addCrypt2StreamMembers(t);
  addCrypt2PkiMembers(t);
  addCrypt2SigningMembers(t);
  return t;
}

}  // namespace

PyTypeObject* pyTypeCrypt2() {
  static Crypt2Type type = makeCrypt2Type();
  return type.object();
}

}  // namespace varnok::py
