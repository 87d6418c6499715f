/*
 * Compresses and decompresses bytes, text, encoded text, files and streams with one algorithm
 * chosen by name. The public methods take the object's lock, open a log context and come down to
 * oneShot for whole input or runStep for one step of a sequence. Text becomes bytes before
 * compression and text again after decompression, both by m_charset. The engine and the kept
 * base64 remainders carry a sequence from call to call, so Begin, any number of More and End must
 * run in that order on the same object, with no other sequence between them.
 */
#include "compress/cls_compression.h"

#include "core/cls_task.h"
#include "core/crit_sec.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "data/cls_bin_data.h"
#include "data/cls_string_builder.h"
#include "fileio/cls_stream.h"
#include "fileio/file_sys.h"
#include "fileio/io_params.h"
#include "platform/ticks.h"
#include "text/text_ops.h"

namespace varnok {

ClsCompression::ClsCompression() {
  m_classId = kClassId;
  m_algorithmName.setFromUtf8("ppmd");
  m_charset.setByName("ansi");
}

ClsCompression* ClsCompression::createNewCls() {
  return new (std::nothrow) ClsCompression();
}

// ---------------------------------------------------------------------------
// Properties

void ClsCompression::get_Algorithm(XString& out) {
  CritSecExitor lock(this);
  out.copyFromX(m_algorithmName);
}

// The name is trimmed and lowercased before the lookup, so " BZip2 " selects kBzip2 and reads back
// as "bz2". Name and engine id are set together and must stay in step.
void ClsCompression::put_Algorithm(XString& name) {
  CritSecExitor lock(this);
  StringBuffer s;
  s.append(name.getUtf8());
  s.trimWhitespace();
  s.toLowerCase();
  // Only the codecs' own names select them: a name of another codec ("gzip",
  // "lzma") is refused at the next call rather than mapped to a near name.
  struct Choice {
    const char* word;
    const char* name;
    int id;
  };
  static const Choice kChoices[] = {{"deflate", "deflate", VarnokCompress::kDeflate},
                                    {"zlib", "zlib", VarnokCompress::kZlib},
                                    {"bz2", "bz2", VarnokCompress::kBzip2},
                                    {"bzip2", "bz2", VarnokCompress::kBzip2},
                                    {"none", "none", VarnokCompress::kNone},
                                    {"lzw", "lzw", VarnokCompress::kLzw},
                                    {"ppmd", "ppmd", VarnokCompress::kPpmd},
                                    {"", "ppmd", VarnokCompress::kPpmd}};
  for (const Choice& c : kChoices) {
    if (s.equals(c.word)) {
      m_algorithmName.setFromUtf8(c.name);
      m_engine.algorithm = c.id;
      return;
    }
  }
  // The unknown name is kept in its trimmed lowercase form, so get_Algorithm shows what was asked
  // for.
  m_algorithmName.setFromUtf8(s.getString());
  m_engine.algorithm = VarnokCompress::kUnknown;
}

void ClsCompression::get_Charset(XString& out) {
  CritSecExitor lock(this);
  out.setFromUtf8(m_charset.getNameStr());
}

void ClsCompression::put_Charset(XString& name) {
  CritSecExitor lock(this);
  // A name that is not recognised clears the charset, so the earlier one does not stay in force
  // unnoticed.
  if (!m_charset.setByName(name.getUtf8())) m_charset.clear();
}

// ---------------------------------------------------------------------------
// Engine steps

bool ClsCompression::oneShot(bool compress, const DataBuffer& in, DataBuffer& out) {
  _vnIoParams io(nullptr);
  return compress ? m_engine.compressDb(in, out, io, m_log)
                  : m_engine.decompressDb(in, out, io, m_log);
}

// Passes one step to the engine. Nothing but the buffers is handed over, so the progress of a
// sequence lives in m_engine, and changing the algorithm between steps would disturb it.
bool ClsCompression::runStep(bool compress, Step step, const DataBuffer& in, DataBuffer& out) {
  _vnIoParams io(nullptr);
  switch (step) {
    case Step::kBegin:
      return compress ? m_engine.beginCompress(in, out, io, m_log)
                      : m_engine.beginDecompress(in, out, io, m_log);
    case Step::kMore:
      return compress ? m_engine.moreCompress(in, out, io, m_log)
                      : m_engine.moreDecompress(in, out, io, m_log);
    // Covers kEnd, which takes no input: `in` is ignored here, and the callers pass an empty
    // buffer.
    default:
      return compress ? m_engine.endCompress(out, io, m_log)
                      : m_engine.endDecompress(out, io, m_log);
  }
}

bool ClsCompression::textToBytes(XString& text, DataBuffer& out) {
  return stringToCharsetBytes(m_charset, text, out, m_charset.getBomChoice() == 1, true, false,
                              m_log);
}

// Adds the decoded text to `out`; with no bytes, `out` stays as it was.
void ClsCompression::bytesToText(const DataBuffer& bytes, XString& out) {
  if (bytes.getSize() == 0) return;
  // With no code page set, UTF-8 (65001) is chosen. The choice is stored in m_charset, so it also
  // governs later calls and shows in get_Charset.
  if (m_charset.getCodePage() == 0) m_charset.setByCodePage(65001);
  // Bytes that cannot be converted from the charset are still delivered, taken as ANSI, so the
  // caller gets text rather than a failure.
  if (!appendFromEncodedDb(out, bytes, m_charset.getNameStr()))
    out.appendAnsiN(reinterpret_cast<const char*>(bytes.getData()), bytes.getSize());
}

// ---------------------------------------------------------------------------
// Bytes

#define VN_FRAME(name)      \
  CritSecExitor lock(this); \
  LogContextExitor ctx(this, name)

// VN_FRAME declares two locals that live to the end of the method. The lock comes first, so the
// log context closes while the lock is still held. It must stand as a statement of its own, not as
// the body of an if.
bool ClsCompression::CompressBytes(DataBuffer& data, DataBuffer& out) {
  VN_FRAME("CompressBytes");
  m_log.logDataUint32("inSize", data.getSize());
  bool ok = oneShot(true, data, out);
  m_log.logDataUint32("outSize", out.getSize());
  logSuccessFailure(ok);
  return ok;
}

bool ClsCompression::DecompressBytes(DataBuffer& data, DataBuffer& out) {
  VN_FRAME("DecompressBytes");
  m_log.logDataUint32("InSize", data.getSize());
  bool ok = oneShot(false, data, out);
  m_log.logDataUint32("OutSize", out.getSize());
  logSuccessFailure(ok);
  return ok;
}

// Starts a sequence. The engine may give output already at this step, so the caller has to keep
// what each step returns and join the pieces in order.
bool ClsCompression::BeginCompressBytes(DataBuffer& data, DataBuffer& out) {
  VN_FRAME("BeginCompressBytes");
  m_log.logDataUint32("InSize", data.getSize());
  bool ok = runStep(true, Step::kBegin, data, out);
  m_log.logDataUint32("OutSize", out.getSize());
  logSuccessFailure(ok);
  return ok;
}

bool ClsCompression::MoreCompressBytes(DataBuffer& data, DataBuffer& out) {
  VN_FRAME("MoreCompressBytes");
  m_log.logDataUint32("InSize", data.getSize());
  bool ok = runStep(true, Step::kMore, data, out);
  logSuccessFailure(ok);
  return ok;
}

bool ClsCompression::EndCompressBytes(DataBuffer& out) {
  VN_FRAME("EndCompressBytes");
  // The end step has no input; this empty buffer only fills the parameter of runStep.
  DataBuffer none;
  bool ok = runStep(true, Step::kEnd, none, out);
  logSuccessFailure(ok);
  return ok;
}

bool ClsCompression::BeginDecompressBytes(DataBuffer& data, DataBuffer& out) {
  VN_FRAME("BeginDecompressBytes");
  m_log.logDataUint32("InSize", data.getSize());
  bool ok = runStep(false, Step::kBegin, data, out);
  logSuccessFailure(ok);
  return ok;
}

bool ClsCompression::MoreDecompressBytes(DataBuffer& data, DataBuffer& out) {
  VN_FRAME("MoreDecompressBytes");
  m_log.logDataUint32("InSize", data.getSize());
  bool ok = runStep(false, Step::kMore, data, out);
  logSuccessFailure(ok);
  return ok;
}

// Ends a decompression sequence and collects what the engine still gives at the end; its result
// also tells whether the sequence closed well.
bool ClsCompression::EndDecompressBytes(DataBuffer& out) {
  VN_FRAME("EndDecompressBytes");
  DataBuffer none;
  bool ok = runStep(false, Step::kEnd, none, out);
  logSuccessFailure(ok);
  return ok;
}

// ---------------------------------------------------------------------------
// BinData, files, streams

bool ClsCompression::bdOp(bool compress, ClsBinData* bd) {
  if (!bd) return false;
  CritSecExitor bdLock(bd);
  if (m_log.verbose()) m_log.logDataUint32("inSize", bd->data.getSize());
  // The result is built apart from the input, because the engine reads bd->data while it writes.
  // It replaces the data only on success, so a failed call leaves the BinData unchanged.
  DataBuffer result;
  bool ok = oneShot(compress, bd->data, result);
  if (ok) {
    if (m_log.verbose()) m_log.logDataUint32("outSize", result.getSize());
    bd->data.takeData(result);
  }
  return ok;
}

bool ClsCompression::CompressBd(ClsBinData* bd) {
  // The BinData is coded in place under its lock, taken with this one.
  CritSecPairExitor locks(this, bd);
  VN_FRAME("CompressBd");
  bool ok = bdOp(true, bd);
  logSuccessFailure(ok);
  return ok;
}

bool ClsCompression::DecompressBd(ClsBinData* bd) {
  // The BinData is coded in place under its lock, taken with this one.
  CritSecPairExitor locks(this, bd);
  VN_FRAME("DecompressBd");
  bool ok = bdOp(false, bd);
  logSuccessFailure(ok);
  return ok;
}

bool ClsCompression::fileOp(bool compress, XString& inPath, XString& outPath) {
  m_log.logData("InFilename", inPath.getUtf8());
  m_log.logData("OutFilename", outPath.getUtf8());
  // The size itself is dropped. Only the flag matters: an input whose size cannot be read ends the
  // call before the engine touches the output path.
  bool sized = false;
  FileSys::fileSize64Utf8(inPath.getUtf8(), &m_log, &sized);
  if (!sized) return false;
  uint32_t start = platform::GetTickCount();
  _vnIoParams io(nullptr);
  bool ok = compress ? m_engine.compressFile(inPath, outPath, io, m_log)
                     : m_engine.decompressFile(inPath, outPath, io, m_log);
  // The time is logged for failed runs too, and under the same label in both directions.
  m_log.logElapsedMs("compressTime", start);
  logSuccessFailure(ok);
  return ok;
}

bool ClsCompression::CompressFile(XString& inPath, XString& outPath) {
  VN_FRAME("CompressFile");
  return fileOp(true, inPath, outPath);
}

bool ClsCompression::DecompressFile(XString& inPath, XString& outPath) {
  VN_FRAME("DecompressFile");
  return fileOp(false, inPath, outPath);
}

// Pumps a stream through one full sequence: the first chunk goes to Begin, later ones to More, and
// End follows once the source has reported its end. Any failed read, step or write stops the loop.
bool ClsCompression::streamOp(bool compress, ClsStream* stream) {
  if (!stream) return false;
  // Claims the stream before anything is read, so a second run on it is turned away without
  // touching its sink.
  if (!stream->beginRunning()) {
    m_log.logError("Stream already running.");
    return false;
  }
  _vnIoParams io(nullptr);
  DataBuffer chunk, out;
  bool end = false;
  // `end` may already be set with the first chunk. A source of one chunk then runs Begin and End
  // with no More between them.
  bool ok = stream->readChunk(chunk, false, 0, end, io, m_log);
  if (ok) ok = runStep(compress, Step::kBegin, chunk, out);
  // A step can take input and give nothing yet, so empty output is not written to the sink.
  if (ok && out.getSize()) ok = stream->writeSinkBytes(out.getData(), out.getSize(), io, m_log);
  while (ok) {
    // Both buffers are emptied on each round: old output would be written twice, and the end step
    // must receive an empty chunk.
    out.clear();
    chunk.clear();
    if (end) {
      ok = runStep(compress, Step::kEnd, chunk, out);
      if (ok && out.getSize()) ok = stream->writeSinkBytes(out.getData(), out.getSize(), io, m_log);
      break;
    }
    ok = stream->readChunk(chunk, false, 0, end, io, m_log);
    if (ok) ok = runStep(compress, Step::kMore, chunk, out);
    if (ok && out.getSize()) ok = stream->writeSinkBytes(out.getData(), out.getSize(), io, m_log);
  }
  // The sink is closed after failures as well and is told the outcome. A failed close makes the
  // whole call fail, even when all data was coded.
  if (!stream->closeSink(m_log, ok)) ok = false;
  return ok;
}

bool ClsCompression::CompressStream(ClsStream* stream) {
  VN_FRAME("CompressStream");
  bool ok = streamOp(true, stream);
  logSuccessFailure(ok);
  return ok;
}

bool ClsCompression::DecompressStream(ClsStream* stream) {
  VN_FRAME("DecompressStream");
  bool ok = streamOp(false, stream);
  logSuccessFailure(ok);
  return ok;
}

// ---------------------------------------------------------------------------
// Text and encoded variants

bool ClsCompression::CompressString(XString& text, DataBuffer& out) {
  VN_FRAME("CompressString");
  DataBuffer bytes;
  // The text is converted first, and a failed conversion skips the engine.
  bool ok = textToBytes(text, bytes) && oneShot(true, bytes, out);
  logSuccessFailure(ok);
  return ok;
}

bool ClsCompression::DecompressString(DataBuffer& data, XString& out) {
  VN_FRAME("DecompressString");
  m_log.logDataUint32("InSize", data.getSize());
  DataBuffer bytes;
  bool ok = oneShot(false, data, bytes);
  // `out` is touched only after the data has been decompressed in full.
  if (ok) bytesToText(bytes, out);
  logSuccessFailure(ok);
  return ok;
}

bool ClsCompression::CompressStringENC(XString& text, XString& out) {
  VN_FRAME("CompressStringENC");
  DataBuffer bytes, packed;
  // Three stages run in a row: text to charset bytes, bytes to packed data, packed data to encoded
  // text. Each runs only if the one before it succeeded.
  bool ok = textToBytes(text, bytes) && oneShot(true, bytes, packed);
  if (ok) ok = encodeBinary(packed, out, false, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsCompression::DecompressStringENC(XString& encoded, XString& out) {
  VN_FRAME("DecompressStringENC");
  DataBuffer packed, bytes;
  decodeBinary(encoded, packed, false, m_log);
  // Logs the size after decoding, which is what the engine receives, not the length of the encoded
  // text.
  m_log.logDataUint32("InDecodedBytesLen", packed.getSize());
  bool ok = oneShot(false, packed, bytes);
  if (ok) {
    m_log.logDataUint32("OutBytesLen", bytes.getSize());
    bytesToText(bytes, out);
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsCompression::CompressBytesENC(DataBuffer& data, XString& out) {
  VN_FRAME("CompressBytesENC");
  m_log.logDataUint32("InSize", data.getSize());
  DataBuffer packed;
  bool ok = oneShot(true, data, packed);
  // Encoding runs only on a finished result, so a failed compression adds nothing to `out`.
  if (ok) ok = encodeBinary(packed, out, false, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsCompression::DecompressBytesENC(XString& encoded, DataBuffer& out) {
  VN_FRAME("DecompressBytesENC");
  DataBuffer packed;
  decodeBinary(encoded, packed, false, m_log);
  m_log.logDataUint32("InDecodedBytesLen", packed.getSize());
  bool ok = oneShot(false, packed, out);
  logSuccessFailure(ok);
  return ok;
}

bool ClsCompression::CompressSb(ClsStringBuilder* sb, ClsBinData* bd) {
  // The locks of all three objects are taken before the null test, and are held while the text is
  // read and the result is stored.
  CritSecSetExitor argLocks(this, sb, bd);
  VN_FRAME("CompressSb");
  if (!sb || !bd) return false;
  DataBuffer bytes;
  bool ok = textToBytes(sb->text, bytes) && oneShot(true, bytes, bd->data);
  logSuccessFailure(ok);
  return ok;
}

bool ClsCompression::DecompressSb(ClsBinData* bd, ClsStringBuilder* sb) {
  CritSecSetExitor argLocks(this, bd, sb);
  VN_FRAME("DecompressSb");
  if (!sb || !bd) return false;
  m_log.logDataUint32("InSize", bd->data.getSize());
  // The bytes go through a buffer of their own, so the StringBuilder's text stays as it was when
  // decompression fails.
  DataBuffer bytes;
  bool ok = oneShot(false, bd->data, bytes);
  if (ok) bytesToText(bytes, sb->text);
  logSuccessFailure(ok);
  return ok;
}

// ---------------------------------------------------------------------------
// Streaming text and encoded variants

bool ClsCompression::base64Family() const {
  int id = getEncodingId();
  return id == kBase64 || id == kModBase64 || id == kBase64Url || id == kBase64Mime;
}

// Encodes whole 3-byte groups; an incomplete group waits in keptBytes until
// more output comes or the sequence ends.
void ClsCompression::encodeChunkAligned(const DataBuffer& bytes, XString& out, bool final) {
  DataBuffer all;
  all.appendDb(m_keptBytes);
  all.appendDb(bytes);
  // The kept bytes were copied into `all` above and must be cleared before the new remainder is
  // stored, or they would be encoded twice.
  m_keptBytes.clear();
  // With 2 bytes kept and 6 new ones there are 8: 6 are encoded and 2 wait. The final call takes
  // all 8, so a short group, and any padding for it, can occur only at the end.
  uint32_t whole = final ? all.getSize() : all.getSize() - all.getSize() % 3;
  if (whole < all.getSize()) m_keptBytes.append(all.getData() + whole, all.getSize() - whole);
  if (whole == 0) return;
  DataBuffer piece;
  piece.borrowData(all.getData(), whole);
  encodeBinary(piece, out, true, m_log);
}

// Decodes whole 4-character groups; the rest waits in keptChars.
void ClsCompression::decodeChunkAligned(XString& text, DataBuffer& out) {
  StringBuffer all;
  all.append(m_keptChars.getUtf8());
  all.append(text.getUtf8());
  // With 3 characters kept and 7 new ones there are 10: 8 are decoded and 2 replace the kept ones.
  uint32_t whole = all.getSize() - all.getSize() % 4;
  m_keptChars.setFromUtf8(all.getString() + whole);
  if (whole == 0) return;
  XString piece;
  piece.setFromUtf8N(all.getString(), whole);
  decodeBinary(piece, out, true, m_log);
}

// Common body of the streamed text and encoded methods: bring the input to bytes, run one engine
// step, then put the output into the wanted form. kText and kEncoded use the XString pointers and
// kBytes the DataBuffer ones, so the pointer that matches each form must not be null, except for
// the input of an end step, which is never read.
bool ClsCompression::streamVariant(const char* name, bool compress, int stepNo, Form inForm,
                                   XString* inText, DataBuffer* inBytes, Form outForm,
                                   XString* outText, DataBuffer* outBytes) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, name);
  // 0 begins, 1 continues, and any other number ends.
  const Step step = stepNo == 0 ? Step::kBegin : stepNo == 1 ? Step::kMore : Step::kEnd;
  // Drops what an abandoned sequence left behind. Compression keeps only bytes waiting to be
  // encoded and decompression only characters waiting to be decoded, so each clears its own store.
  if (step == Step::kBegin) (compress ? m_keptBytes.clear() : m_keptChars.clear());
  DataBuffer in, produced;
  bool ok = true;
  if (step != Step::kEnd) {
    if (inForm == Form::kText) {
      ok = textToBytes(*inText, in);
    } else if (inForm == Form::kEncoded) {
      if (!inText->isEmpty()) {
        if (base64Family())
          decodeChunkAligned(*inText, in);
        else
          decodeBinary(*inText, in, false, m_log);
      }
      m_log.logDataUint32("InDecodedBytesLen", in.getSize());
    } else {
      in.appendDb(*inBytes);
      m_log.logDataUint32("InSize", in.getSize());
    }
  }
  // The step runs even when `in` is empty, as when all characters so far wait for a full group;
  // the engine must still see its Begin.
  if (ok) ok = runStep(compress, step, in, produced);
  if (ok) {
    if (outForm == Form::kBytes) {
      // Output is added to the caller's buffer, so one buffer passed to every step gathers the
      // whole result.
      outBytes->appendDb(produced);
    } else if (outForm == Form::kText) {
      bytesToText(produced, *outText);
    } else if (base64Family()) {
      // The end step must go through even if the engine gave nothing, because one or two bytes may
      // still wait in m_keptBytes.
      if (produced.getSize() || step == Step::kEnd)
        encodeChunkAligned(produced, *outText, step == Step::kEnd);
    } else if (produced.getSize()) {
      ok = encodeBinary(produced, *outText, true, m_log);
    }
  }
  logSuccessFailure(ok);
  return ok;
}

// The methods from here on differ only in direction, step number and the forms of input and output
// that they pass to streamVariant.
bool ClsCompression::BeginCompressString(XString& text, DataBuffer& out) {
  return streamVariant("BeginCompressString", true, 0, Form::kText, &text, nullptr, Form::kBytes,
                       nullptr, &out);
}
bool ClsCompression::MoreCompressString(XString& text, DataBuffer& out) {
  return streamVariant("MoreCompressString", true, 1, Form::kText, &text, nullptr, Form::kBytes,
                       nullptr, &out);
}

// Both input pointers are null, which is allowed because the end step does not look at them.
bool ClsCompression::EndCompressString(DataBuffer& out) {
  return streamVariant("EndCompressString", true, 2, Form::kText, nullptr, nullptr, Form::kBytes,
                       nullptr, &out);
}
// Takes raw compressed bytes, so nothing is kept in m_keptChars; only the output passes through
// the charset.
bool ClsCompression::BeginDecompressString(DataBuffer& data, XString& out) {
  return streamVariant("BeginDecompressString", false, 0, Form::kBytes, nullptr, &data, Form::kText,
                       &out, nullptr);
}
bool ClsCompression::MoreDecompressString(DataBuffer& data, XString& out) {
  return streamVariant("MoreDecompressString", false, 1, Form::kBytes, nullptr, &data, Form::kText,
                       &out, nullptr);
}
bool ClsCompression::EndDecompressString(XString& out) {
  return streamVariant("EndDecompressString", false, 2, Form::kBytes, nullptr, nullptr, Form::kText,
                       &out, nullptr);
}
// Encoded output of one step may lag behind: for base64 up to two bytes wait for the next call, so
// the pieces are complete only after EndCompressBytesENC.
bool ClsCompression::BeginCompressBytesENC(DataBuffer& data, XString& out) {
  return streamVariant("BeginCompressBytesENC", true, 0, Form::kBytes, nullptr, &data,
                       Form::kEncoded, &out, nullptr);
}
bool ClsCompression::MoreCompressBytesENC(DataBuffer& data, XString& out) {
  return streamVariant("MoreCompressBytesENC", true, 1, Form::kBytes, nullptr, &data,
                       Form::kEncoded, &out, nullptr);
}
bool ClsCompression::EndCompressBytesENC(XString& out) {
  return streamVariant("EndCompressBytesENC", true, 2, Form::kBytes, nullptr, nullptr,
                       Form::kEncoded, &out, nullptr);
}
// The encoded input may be cut anywhere for the base64 encodings, since a broken group waits in
// m_keptChars for the next piece.
bool ClsCompression::BeginDecompressBytesENC(XString& encoded, DataBuffer& out) {
  return streamVariant("BeginDecompressBytesENC", false, 0, Form::kEncoded, &encoded, nullptr,
                       Form::kBytes, nullptr, &out);
}
bool ClsCompression::MoreDecompressBytesENC(XString& encoded, DataBuffer& out) {
  return streamVariant("MoreDecompressBytesENC", false, 1, Form::kEncoded, &encoded, nullptr,
                       Form::kBytes, nullptr, &out);
}
bool ClsCompression::EndDecompressBytesENC(DataBuffer& out) {
  return streamVariant("EndDecompressBytesENC", false, 2, Form::kEncoded, nullptr, nullptr,
                       Form::kBytes, nullptr, &out);
}
// Uses both conversions: the text goes to bytes by the charset, and the packed bytes go out
// encoded, with the same remainder rule as the byte variant.
bool ClsCompression::BeginCompressStringENC(XString& text, XString& out) {
  return streamVariant("BeginCompressStringENC", true, 0, Form::kText, &text, nullptr,
                       Form::kEncoded, &out, nullptr);
}
bool ClsCompression::MoreCompressStringENC(XString& text, XString& out) {
  return streamVariant("MoreCompressStringENC", true, 1, Form::kText, &text, nullptr,
                       Form::kEncoded, &out, nullptr);
}
bool ClsCompression::EndCompressStringENC(XString& out) {
  return streamVariant("EndCompressStringENC", true, 2, Form::kText, nullptr, nullptr,
                       Form::kEncoded, &out, nullptr);
}
// The reverse path: characters are decoded in whole groups, decompressed, and each step's bytes
// are added to `out` as text.
bool ClsCompression::BeginDecompressStringENC(XString& encoded, XString& out) {
  return streamVariant("BeginDecompressStringENC", false, 0, Form::kEncoded, &encoded, nullptr,
                       Form::kText, &out, nullptr);
}
bool ClsCompression::MoreDecompressStringENC(XString& encoded, XString& out) {
  return streamVariant("MoreDecompressStringENC", false, 1, Form::kEncoded, &encoded, nullptr,
                       Form::kText, &out, nullptr);
}
bool ClsCompression::EndDecompressStringENC(XString& out) {
  return streamVariant("EndDecompressStringENC", false, 2, Form::kEncoded, nullptr, nullptr,
                       Form::kText, &out, nullptr);
}

ClsCompression* ClsCompression::LoadTaskCaller(ClsTask* task) {
  // The task is asked before this object's lock is taken. A null task or a caller of another class
  // id ends as a logged failure and a null result.
  ClsBase* caller = task ? task->GetCallerObject(kClassId) : nullptr;
  VN_FRAME("LoadTaskCaller");
  logSuccessFailure(caller != nullptr);
  return static_cast<ClsCompression*>(caller);
}

#undef VN_FRAME

}  // namespace varnok
