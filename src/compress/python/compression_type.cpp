// The Python type Compression.
#include "compress/cls_compression.h"
#include "core/cls_task.h"
#include "core/python/py_frame.h"
#include "data/cls_bin_data.h"
#include "data/cls_string_builder.h"
#include "fileio/cls_stream.h"

namespace varnok::py {

// Builds the Python type Compression over ClsCompression and returns its type object. One chained
// expression names the constructor function, the properties and the methods, and its result is
// kept in a static that later calls reuse. Besides the one-shot calls, the table holds Begin, More
// and End forms for bytes, strings and their ENC variants, in both directions. Those three belong
// together, so a new variant needs all of them here to be usable from Python in pieces.
PyTypeObject* pyTypeCompression() {
  using C = ClsCompression;
  // The result tag follows what a method hands back, not what its name starts with: CompressString
  // is tagged BytesResult while DecompressString is tagged TextResult, and CompressBytesENC gives
  // text while DecompressBytesENC gives bytes. The Bd, Sb, File and Stream forms have no tag. The
  // quoted name is what Python sees and may differ from the C++ member, as EncodingMode does from
  // get_EncodingModeProp.
  static Type<C> type =
      Type<C>("Compression", &C::createNewCls)
          .logMembers()
          .property<&C::get_Algorithm, &C::put_Algorithm>("Algorithm")
          .property<&C::get_Charset, &C::put_Charset>("Charset")
          .property<&C::get_DeflateLevel, &C::put_DeflateLevel>("DeflateLevel")
          .property<&C::get_EncodingModeProp, &C::put_EncodingModeProp>("EncodingMode")
          .atomicProperty<&ClsBase::get_HeartbeatMs, &ClsBase::put_HeartbeatMs>("HeartbeatMs")
          .method<&C::BeginCompressBytesENC, TextResult>("BeginCompressBytesENC")
          .method<&C::BeginCompressString, BytesResult>("BeginCompressString")
          .method<&C::BeginCompressStringENC, TextResult>("BeginCompressStringENC")
          .method<&C::BeginDecompressBytesENC, BytesResult>("BeginDecompressBytesENC")
          .method<&C::BeginDecompressString, TextResult>("BeginDecompressString")
          .method<&C::BeginDecompressStringENC, TextResult>("BeginDecompressStringENC")
          .method<&C::EndCompressBytesENC, TextResult>("EndCompressBytesENC")
          .method<&C::EndCompressString, BytesResult>("EndCompressString")
          .method<&C::EndCompressStringENC, TextResult>("EndCompressStringENC")
          .method<&C::EndDecompressBytesENC, BytesResult>("EndDecompressBytesENC")
          .method<&C::EndDecompressString, TextResult>("EndDecompressString")
          .method<&C::EndDecompressStringENC, TextResult>("EndDecompressStringENC")
          .method<&C::MoreCompressBytesENC, TextResult>("MoreCompressBytesENC")
          .method<&C::MoreCompressString, BytesResult>("MoreCompressString")
          .method<&C::MoreCompressStringENC, TextResult>("MoreCompressStringENC")
          .method<&C::MoreDecompressBytesENC, BytesResult>("MoreDecompressBytesENC")
          .method<&C::MoreDecompressString, TextResult>("MoreDecompressString")
          .method<&C::MoreDecompressStringENC, TextResult>("MoreDecompressStringENC")
          .method<&C::BeginCompressBytes, BytesResult>("BeginCompressBytes")
          .method<&C::BeginDecompressBytes, BytesResult>("BeginDecompressBytes")
          .method<&C::CompressBd>("CompressBd")
          .method<&C::CompressBytes, BytesResult>("CompressBytes")
          .method<&C::CompressBytesENC, TextResult>("CompressBytesENC")
          .method<&C::CompressFile>("CompressFile")
          .method<&C::CompressSb>("CompressSb")
          .method<&C::CompressStream>("CompressStream")
          .method<&C::CompressString, BytesResult>("CompressString")
          .method<&C::CompressStringENC, TextResult>("CompressStringENC")
          .method<&C::DecompressBd>("DecompressBd")
          .method<&C::DecompressBytes, BytesResult>("DecompressBytes")
          .method<&C::DecompressBytesENC, BytesResult>("DecompressBytesENC")
          .method<&C::DecompressFile>("DecompressFile")
          .method<&C::DecompressSb>("DecompressSb")
          .method<&C::DecompressStream>("DecompressStream")
          .method<&C::DecompressString, TextResult>("DecompressString")
          .method<&C::DecompressStringENC, TextResult>("DecompressStringENC")
          .method<&C::EndCompressBytes, BytesResult>("EndCompressBytes")
          .method<&C::EndDecompressBytes, BytesResult>("EndDecompressBytes")
          .method<&C::LoadTaskCaller>("LoadTaskCaller")
          .method<&C::MoreCompressBytes, BytesResult>("MoreCompressBytes")
          .method<&C::MoreDecompressBytes, BytesResult>("MoreDecompressBytes");
  // The static lives until the program exits, so the builder behind the returned object is not
  // destroyed when this function returns.
  return type.object();
}

}  // namespace varnok::py
