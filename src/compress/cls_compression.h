// ClsCompression: the public class of the Python type Compression: bytes,
// text, files, BinData, StringBuilder and Stream objects compressed and
// decompressed with one selectable algorithm, in one call or as
// Begin/More/End sequences.
#pragma once

#include "compress/varnok_compress.h"
#include "core/cls_base.h"
#include "core/data_buffer.h"
#include "core/xstring.h"
#include "text/cls_encode.h"
#include "text/vn_charset.h"

namespace varnok {

class ClsBinData;
class ClsStream;
class ClsStringBuilder;
class ClsTask;

// One object carries one engine, one charset and one pair of kept buffers. A Begin/More/End
// sequence runs across separate calls, so its state has to live in these members, and two
// sequences on the same object would share it.
class ClsCompression : public _clsEncode, public ClsBase {
 public:
  static constexpr int kClassId = 51;

  ClsCompression();
  ~ClsCompression() override = default;
  static ClsCompression* createNewCls();

  // ---- Properties ----
  void get_Algorithm(XString& out);
  void put_Algorithm(XString& name);
  int get_DeflateLevel() { return m_engine.deflateLevel; }
  // A level outside 0 to 9 becomes 6 instead of the nearest limit: 12 and -1 both give 6, while 0
  // and 9 are kept.
  void put_DeflateLevel(int level) { m_engine.deflateLevel = level < 0 || level > 9 ? 6 : level; }
  void get_Charset(XString& out);
  void put_Charset(XString& name);
  void get_EncodingModeProp(XString& out) { get_EncodingMode(out); }
  void put_EncodingModeProp(XString& name) { put_EncodingMode(name); }

  // ---- Bytes ----
  bool CompressBytes(DataBuffer& data, DataBuffer& out);
  bool DecompressBytes(DataBuffer& data, DataBuffer& out);
  bool BeginCompressBytes(DataBuffer& data, DataBuffer& out);
  bool MoreCompressBytes(DataBuffer& data, DataBuffer& out);
  // End takes no input. A compressor such as deflate may hold data back until it is told that the
  // input is over, so the pieces from Begin and More are not a whole stream without this output
  // behind them.
  bool EndCompressBytes(DataBuffer& out);
  bool BeginDecompressBytes(DataBuffer& data, DataBuffer& out);
  bool MoreDecompressBytes(DataBuffer& data, DataBuffer& out);
  bool EndDecompressBytes(DataBuffer& out);

  // ---- BinData, files and streams ----
  bool CompressBd(ClsBinData* bd);
  bool DecompressBd(ClsBinData* bd);
  bool CompressFile(XString& inPath, XString& outPath);
  bool DecompressFile(XString& inPath, XString& outPath);
  bool CompressStream(ClsStream* stream);
  bool DecompressStream(ClsStream* stream);

  // ---- Text and encoded one-shot variants ----
  bool CompressString(XString& text, DataBuffer& out);
  bool DecompressString(DataBuffer& data, XString& out);
  bool CompressStringENC(XString& text, XString& out);
  bool DecompressStringENC(XString& encoded, XString& out);
  bool CompressBytesENC(DataBuffer& data, XString& out);
  bool DecompressBytesENC(XString& encoded, DataBuffer& out);
  bool CompressSb(ClsStringBuilder* sb, ClsBinData* bd);
  bool DecompressSb(ClsBinData* bd, ClsStringBuilder* sb);

  // ---- Text and encoded streaming variants ----
  bool BeginCompressString(XString& text, DataBuffer& out);
  bool MoreCompressString(XString& text, DataBuffer& out);
  bool EndCompressString(DataBuffer& out);
  bool BeginDecompressString(DataBuffer& data, XString& out);
  bool MoreDecompressString(DataBuffer& data, XString& out);
  bool EndDecompressString(XString& out);
  bool BeginCompressBytesENC(DataBuffer& data, XString& out);
  bool MoreCompressBytesENC(DataBuffer& data, XString& out);
  bool EndCompressBytesENC(XString& out);
  bool BeginDecompressBytesENC(XString& encoded, DataBuffer& out);
  bool MoreDecompressBytesENC(XString& encoded, DataBuffer& out);
  bool EndDecompressBytesENC(DataBuffer& out);
  bool BeginCompressStringENC(XString& text, XString& out);
  bool MoreCompressStringENC(XString& text, XString& out);
  bool EndCompressStringENC(XString& out);
  bool BeginDecompressStringENC(XString& encoded, XString& out);
  bool MoreDecompressStringENC(XString& encoded, XString& out);
  bool EndDecompressStringENC(XString& out);

  ClsCompression* LoadTaskCaller(ClsTask* task);

 private:
  // What a streaming variant takes in and gives back.
  enum class Form { kBytes, kText, kEncoded };
  // kBytes goes with the DataBuffer of a pair, kText and kEncoded with the XString. The step is a
  // plain int here, as the Step enum is declared further down.
  bool streamVariant(const char* name, bool compress, int step, Form inForm, XString* inText,
                     DataBuffer* inBytes, Form outForm, XString* outText, DataBuffer* outBytes);
  bool base64Family() const;
  // Base64 writes 3 bytes as 4 characters, so a chunk of 4 bytes encoded alone would put padding
  // in the middle of the joined text. With a carry, 3 bytes can be encoded now and the fourth
  // joined to the next chunk.
  void encodeChunkAligned(const DataBuffer& bytes, XString& out, bool final);
  // Encoded text may be cut anywhere: of 6 Base64 characters, 4 make a whole group and 2 have to
  // wait for the next piece.
  void decodeChunkAligned(XString& text, DataBuffer& out);
  enum class Step { kBegin, kMore, kEnd };
  bool runStep(bool compress, Step step, const DataBuffer& in, DataBuffer& out);
  bool oneShot(bool compress, const DataBuffer& in, DataBuffer& out);
  bool textToBytes(XString& text, DataBuffer& out);
  void bytesToText(const DataBuffer& bytes, XString& out);
  bool fileOp(bool compress, XString& inPath, XString& outPath);
  bool streamOp(bool compress, ClsStream* stream);
  bool bdOp(bool compress, ClsBinData* bd);

  DataBuffer m_keptBytes;
  XString m_keptChars;
  XString m_algorithmName;
  // Compressing and decompressing text need the same charset, or characters that two charsets code
  // differently come back changed.
  _vnCharset m_charset;
  VarnokCompress m_engine;
};

}  // namespace varnok
