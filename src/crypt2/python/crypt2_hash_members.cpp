// Crypt2: digests, checksums, HMAC and MACs.
#include "crypt2/python/crypt2_members.h"
#include "data/cls_bin_data.h"

namespace varnok::py {

// Adds the digest, checksum and keyed-hash methods of ClsCrypt2 to the shared Python type through
// one chain of registrations. One-shot calls stand beside an incremental set, whose begin and more
// steps carry no result tag and whose digest comes out through either of two final calls.
void addCrypt2HashMembers(Crypt2Type& t) {
  using C = ClsCrypt2;
  // Here a BytesResult method has a partner with the suffix ENC tagged TextResult: HashFile gives
  // bytes, HashFileENC gives text. A new pair must keep both tags in step with its names.
  // HashBdENC and MacBdENC have no bytes partner, and the key setters and Crc methods use the
  // default handling.
  t.method<&C::CrcBytes>("CrcBytes")
      .method<&C::CrcFile>("CrcFile")
      .method<&C::HashBdENC, TextResult>("HashBdENC")
      .method<&C::HashBeginBytes>("HashBeginBytes")
      .method<&C::HashBeginString>("HashBeginString")
      .method<&C::HashBytes, BytesResult>("HashBytes")
      .method<&C::HashBytesENC, TextResult>("HashBytesENC")
      .method<&C::HashFile, BytesResult>("HashFile")
      .method<&C::HashFileENC, TextResult>("HashFileENC")
      .method<&C::HashFinal, BytesResult>("HashFinal")
      .method<&C::HashFinalENC, TextResult>("HashFinalENC")
      .method<&C::HashMoreBytes>("HashMoreBytes")
      .method<&C::HashMoreString>("HashMoreString")
      .method<&C::HashString, BytesResult>("HashString")
      .method<&C::HashStringENC, TextResult>("HashStringENC")
      .method<&C::HmacBytes, BytesResult>("HmacBytes")
      .method<&C::HmacBytesENC, TextResult>("HmacBytesENC")
      .method<&C::HmacString, BytesResult>("HmacString")
      .method<&C::HmacStringENC, TextResult>("HmacStringENC")
      .method<&C::MacBdENC, TextResult>("MacBdENC")
      .method<&C::MacBytes, BytesResult>("MacBytes")
      .method<&C::MacBytesENC, TextResult>("MacBytesENC")
      .method<&C::MacString, BytesResult>("MacString")
      .method<&C::MacStringENC, TextResult>("MacStringENC")
      .method<&C::SetHmacKeyBytes>("SetHmacKeyBytes")
      .method<&C::SetHmacKeyEncoded>("SetHmacKeyEncoded")
      .method<&C::SetHmacKeyString>("SetHmacKeyString")
      .method<&C::SetMacKeyBytes>("SetMacKeyBytes")
      .method<&C::SetMacKeyEncoded>("SetMacKeyEncoded")
      .method<&C::SetMacKeyString>("SetMacKeyString");
}

}  // namespace varnok::py
