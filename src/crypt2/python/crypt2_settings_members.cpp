// Crypt2: the settings, the key material and the common members.
#include "core/cls_task.h"
#include "crypt2/python/crypt2_members.h"
#include "data/cls_json_object.h"

namespace varnok::py {

// Registers the configuration side of ClsCrypt2 on the Python type: properties bound as getter and
// setter pairs, then the methods that read or set key material in encoded form. The values live in
// the C++ object, so what Python sets here is what later calls on the same object work with. A few
// entries come from ClsBase rather than from ClsCrypt2 itself.
void addCrypt2SettingsMembers(Crypt2Type& t) {
  using C = ClsCrypt2;
  // AbortCurrent and HeartbeatMs go through atomicProperty, unlike the rest; stream and file calls
  // hold the object's lock for their whole run, so keep these two apart from the ordinary
  // properties. BlockSize is given a getter alone and so has no setter to call from Python. The
  // Python name is the string, not the C++ name: get_EncodingModeProp appears as EncodingMode.
  // FirstChunk and LastChunk are overwritten during a stream run and put back at its end, so a
  // value set from Python survives EncryptStream.
  t.atomicProperty<&ClsBase::get_AbortCurrent, &ClsBase::put_AbortCurrent>("AbortCurrent")
      .property<&C::get_BCryptWorkFactor, &C::put_BCryptWorkFactor>("BCryptWorkFactor")
      .property<&C::get_BlockSize>("BlockSize")
      .property<&C::get_Charset, &C::put_Charset>("Charset")
      .property<&C::get_CipherMode, &C::put_CipherMode>("CipherMode")
      .property<&C::get_CompressionAlgorithm, &C::put_CompressionAlgorithm>("CompressionAlgorithm")
      .property<&C::get_CryptAlgorithm, &C::put_CryptAlgorithm>("CryptAlgorithm")
      .property<&C::get_EncodingModeProp, &C::put_EncodingModeProp>("EncodingMode")
      .property<&C::get_FirstChunk, &C::put_FirstChunk>("FirstChunk")
      .property<&C::get_HashAlgorithm, &C::put_HashAlgorithm>("HashAlgorithm")
      .property<&C::get_HavalRounds, &C::put_HavalRounds>("HavalRounds")
      .atomicProperty<&ClsBase::get_HeartbeatMs, &ClsBase::put_HeartbeatMs>("HeartbeatMs")
      .property<&C::get_InitialCount, &C::put_InitialCount>("InitialCount")
      .property<&C::get_IterationCount, &C::put_IterationCount>("IterationCount")
      .property<&C::get_IV, &C::put_IV>("IV")
      .property<&C::get_KeyLength, &C::put_KeyLength>("KeyLength")
      .property<&C::get_LastChunk, &C::put_LastChunk>("LastChunk")
      .property<&C::get_MacAlgorithm, &C::put_MacAlgorithm>("MacAlgorithm")
      .property<&C::get_PaddingScheme, &C::put_PaddingScheme>("PaddingScheme")
      .property<&C::get_PbesAlgorithm, &C::put_PbesAlgorithm>("PbesAlgorithm")
      .property<&C::get_PbesPassword, &C::put_PbesPassword>("PbesPassword")
      .property<&C::get_Rc2EffectiveKeyLength, &C::put_Rc2EffectiveKeyLength>(
          "Rc2EffectiveKeyLength")
      .property<&C::get_Salt, &C::put_Salt>("Salt")
      .property<&C::get_SecretKey, &C::put_SecretKey>("SecretKey")
      .property<&ClsBase::get_UncommonOptions, &ClsBase::put_UncommonOptions>("UncommonOptions")
      .property<&C::get_UuFilenameProp, &C::put_UuFilenameProp>("UuFilename")
      .property<&C::get_UuModeProp, &C::put_UuModeProp>("UuMode")
      .method<&C::GetEncodedAad, TextResult>("GetEncodedAad")
      .method<&C::GetEncodedAuthTag, TextResult>("GetEncodedAuthTag")
      .method<&C::GetEncodedIV, TextResult>("GetEncodedIV")
      .method<&C::GetEncodedKey, TextResult>("GetEncodedKey")
      .method<&C::GetEncodedSalt, TextResult>("GetEncodedSalt")
      .method<&ClsBase::LastJsonData>("LastJsonData")
      .method<&C::LoadTaskCaller>("LoadTaskCaller")
      .method<&C::RandomizeIV>("RandomizeIV")
      .method<&C::RandomizeKey>("RandomizeKey")
      .method<&C::SetEncodedAad>("SetEncodedAad")
      .method<&C::SetEncodedAuthTag>("SetEncodedAuthTag")
      .method<&C::SetEncodedIV>("SetEncodedIV")
      .method<&C::SetEncodedKey>("SetEncodedKey")
      .method<&C::SetEncodedSalt>("SetEncodedSalt");
}

}  // namespace varnok::py
