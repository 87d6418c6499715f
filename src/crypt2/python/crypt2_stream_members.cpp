// Crypt2: streams and file encryption.
#include "crypt2/python/crypt2_members.h"
#include "fileio/cls_stream.h"

namespace varnok::py {

void addCrypt2StreamMembers(Crypt2Type& t) {
  using C = ClsCrypt2;
  // Each call hands back something to chain on, and none names a result tag, unlike the text and
  // bytes entries elsewhere.
  t.method<&C::DecryptStream>("DecryptStream")
      .method<&C::EncryptStream>("EncryptStream")
      .method<&C::VnDecryptFile>("VnDecryptFile")
      .method<&C::VnEncryptFile>("VnEncryptFile");
}

}  // namespace varnok::py
