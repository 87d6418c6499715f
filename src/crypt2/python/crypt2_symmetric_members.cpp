// Crypt2: symmetric encryption and decryption.
#include "crypt2/python/crypt2_members.h"
#include "data/cls_bin_data.h"
#include "data/cls_secure_string.h"
#include "data/cls_string_builder.h"

namespace varnok::py {

// Adds its entries to the type object passed in, so it has to run while that type is still being
// built, before makeCrypt2Type returns it.
void addCrypt2SymmetricMembers(Crypt2Type& t) {
  using C = ClsCrypt2;
  // The optional second template argument names the result form and follows what the method
  // produces, not its name. EncryptBytesENC is tagged TextResult while DecryptBytesENC is tagged
  // BytesResult, and EncryptString and DecryptString are the reverse pair. Entries without a tag,
  // such as DecryptBd, use the default, so a new entry needs its tag chosen by its output.
  t.method<&C::AesKeyUnwrap, TextResult>("AesKeyUnwrap")
      .method<&C::AesKeyWrap, TextResult>("AesKeyWrap")
      .method<&C::DecryptBd>("DecryptBd")
      .method<&C::DecryptBytes, BytesResult>("DecryptBytes")
      .method<&C::DecryptBytesENC, BytesResult>("DecryptBytesENC")
      .method<&C::DecryptEncoded, TextResult>("DecryptEncoded")
      .method<&C::DecryptSb>("DecryptSb")
      .method<&C::DecryptSecureENC>("DecryptSecureENC")
      .method<&C::DecryptString, TextResult>("DecryptString")
      .method<&C::DecryptStringENC, TextResult>("DecryptStringENC")
      .method<&C::EncryptBd>("EncryptBd")
      .method<&C::EncryptBytes, BytesResult>("EncryptBytes")
      .method<&C::EncryptBytesENC, TextResult>("EncryptBytesENC")
      .method<&C::EncryptEncoded, TextResult>("EncryptEncoded")
      .method<&C::EncryptSb>("EncryptSb")
      .method<&C::EncryptSecureENC, TextResult>("EncryptSecureENC")
      .method<&C::EncryptString, BytesResult>("EncryptString")
      .method<&C::EncryptStringENC, TextResult>("EncryptStringENC")
      .method<&C::GenEncodedSecretKey, TextResult>("GenEncodedSecretKey")
      .method<&C::GenerateSecretKey, BytesResult>("GenerateSecretKey")
      .method<&C::MySqlAesDecrypt, TextResult>("MySqlAesDecrypt")
      .method<&C::MySqlAesEncrypt, TextResult>("MySqlAesEncrypt")
      .method<&C::SetSecretKeyViaPassword>("SetSecretKeyViaPassword");
}

}  // namespace varnok::py
