// Crypt2: key derivation, bcrypt, one-time passwords, encodings, the bzip2
// container, charsets, files and byte tools.
#include "crypt2/python/crypt2_members.h"

namespace varnok::py {

// Binds ClsCrypt2 methods to Python names in one chained expression on the type object it is
// given, which the other member groups extend in the same way. It runs no cryptography itself:
// each entry pairs a member pointer with a name and, where needed, a tag for the form of the
// result.
void addCrypt2EncodeMembers(Crypt2Type& t) {
  using C = ClsCrypt2;
  // The tag follows the result and not the name: CompressBytesENC returns text, but
  // InflateBytesENC carries BytesResult, since there the suffix does not describe what comes back.
  // BCryptVerify is marked BoolTest, while WriteFile, also untyped by text or bytes, keeps the
  // default handling.
  t.method<&C::BCryptHash, TextResult>("BCryptHash")
      .method<&C::BCryptVerify, BoolTest>("BCryptVerify")
      .method<&C::ByteSwap4321, BytesResult>("ByteSwap4321")
      .method<&C::BytesToString, TextResult>("BytesToString")
      .method<&C::CompressBytes, BytesResult>("CompressBytes")
      .method<&C::CompressBytesENC, TextResult>("CompressBytesENC")
      .method<&C::CompressString, BytesResult>("CompressString")
      .method<&C::CompressStringENC, TextResult>("CompressStringENC")
      .method<&C::Decode, BytesResult>("Decode")
      .method<&C::DecodeString, TextResult>("DecodeString")
      .method<&C::Encode, TextResult>("Encode")
      .method<&C::EncodeInt, TextResult>("EncodeInt")
      .method<&C::EncodeString, TextResult>("EncodeString")
      .method<&C::GenerateUuid, TextResult>("GenerateUuid")
      .method<&C::GenRandomBytesENC, TextResult>("GenRandomBytesENC")
      .method<&C::Hotp, TextResult>("Hotp")
      .method<&C::InflateBytes, BytesResult>("InflateBytes")
      .method<&C::InflateBytesENC, BytesResult>("InflateBytesENC")
      .method<&C::InflateString, TextResult>("InflateString")
      .method<&C::InflateStringENC, TextResult>("InflateStringENC")
      .method<&C::Pbkdf1, TextResult>("Pbkdf1")
      .method<&C::Pbkdf2, TextResult>("Pbkdf2")
      .method<&C::ReadFile, BytesResult>("ReadFile")
      .method<&C::ReEncode, TextResult>("ReEncode")
      .method<&C::StringToBytes, BytesResult>("StringToBytes")
      .method<&C::Totp, TextResult>("Totp")
      .method<&C::TrimEndingWith, TextResult>("TrimEndingWith")
      .method<&C::WriteFile>("WriteFile");
}

}  // namespace varnok::py
