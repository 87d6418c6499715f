// Streams and file encryption: a Stream's source runs through the chunked
// encryption into its sink; a file runs through the cipher layer's
// source-to-output routines into another file.
#include <memory>

#include "core/crit_sec.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "crypt2/cls_crypt2.h"
#include "crypto/crypt.h"
#include "crypto/random.h"
#include "fileio/buffer_files.h"
#include "fileio/cls_stream.h"
#include "fileio/file_data_source.h"
#include "fileio/file_sys.h"
#include "fileio/io_params.h"
#include "fileio/output_file.h"

namespace varnok {

namespace {

// Plaintext a stream decryption may hold back while an authenticated mode
// waits for its tag.
constexpr uint32_t kMaxHeldPlain = 64u * 1024u * 1024u;

// Restores FirstChunk and LastChunk when a stream run ends.
class ChunkFlagsSaver {
 public:
  ChunkFlagsSaver(bool& first, bool& last)
      : m_first(first), m_last(last), m_savedFirst(first), m_savedLast(last) {}
  ~ChunkFlagsSaver() {
    m_first = m_savedFirst;
    m_last = m_savedLast;
  }
  ChunkFlagsSaver(const ChunkFlagsSaver&) = delete;
  ChunkFlagsSaver& operator=(const ChunkFlagsSaver&) = delete;

 private:
  bool& m_first;
  bool& m_last;
  bool m_savedFirst;
  bool m_savedLast;
};

bool isAuthenticatedMode(int mode) { return mode == kModeGcm || mode == kModeAead; }

}  // namespace

#define VN_FRAME(name)      \
  CritSecExitor lock(this); \
  LogContextExitor ctx(this, name)

bool ClsCrypt2::streamRun(bool encrypt, ClsStream* stream) {
  if (!stream) return false;
  if (!stream->beginRunning()) {
    m_log.logError("Stream already running.");
    return false;
  }
  int64_t length = stream->getStreamLength();
  if (length < 0) length = 0;
  if (!encrypt) m_log.logDataInt64("streamSize", length);
  ChunkFlagsSaver flags(m_firstChunk, m_lastChunk);
  const bool holdsPlain = !encrypt && isAuthenticatedMode(m_sym.m_cipherMode);
  _vnIoParams io(nullptr);
  DataBuffer chunk, out;
  out.setSecure(!encrypt);
  uint64_t received = 0;
  bool end = false;
  bool ok = true;
  m_firstChunk = true;
  m_lastChunk = false;
  while (ok) {
    chunk.clear();
    ok = stream->readChunk(chunk, false, 0, end, io, m_log);
    if (!ok) break;
    received += chunk.getSize();
    const bool reachedLength = length > 0 && received >= static_cast<uint64_t>(length);
    m_lastChunk = end || (!encrypt && reachedLength);
    if (!encrypt && m_lastChunk && m_log.verbose()) {
      m_log.logInfo(m_firstChunk ? "Received last chunk (first chunk is last chunk)."
                                 : "Received last chunk.");
    }
    if (!encrypt && m_firstChunk && m_log.verbose()) {
      m_log.logDataUint32("firstChunkSize", chunk.getSize());
    }
    // An empty source gives no output; a later empty read still finishes
    // the run (padding, tag).
    if (chunk.getSize() > 0 || (m_lastChunk && !m_firstChunk)) {
      ok = encrypt ? encryptBytesNew(chunk, out, m_log) : decryptBytesNew(chunk, out, m_log);
      if (ok && holdsPlain && m_heldPlain.getSize() > kMaxHeldPlain) {
        m_log.logError(
            "An authenticated decryption holds its output until the tag is verified; this "
            "stream is larger than the 64 MiB that may be held.");
        dropRun();
        ok = false;
      }
      if (ok && out.getSize() > 0) {
        ok = stream->writeSinkBytes(out.getData(), out.getSize(), io, m_log);
      }
      out.secureClear();
    }
    m_firstChunk = false;
    if (m_lastChunk) break;
  }
  if (!stream->closeSink(m_log, ok)) ok = false;
  return ok;
}

bool ClsCrypt2::EncryptStream(ClsStream* stream) {
  VN_FRAME("EncryptStream");
  bool ok = streamRun(true, stream);
  logSuccessFailure(ok);
  return ok;
}

bool ClsCrypt2::DecryptStream(ClsStream* stream) {
  VN_FRAME("DecryptStream");
  bool ok = streamRun(false, stream);
  logSuccessFailure(ok);
  return ok;
}

// ---------------------------------------------------------------------------
// Files

bool ClsCrypt2::vnEncDecWhole(bool encrypt, XString& inPath, XString& outPath, LogBase& log) {
  // The output path is resolved now, before the key derivation (long with a
  // high iteration count): the file goes where it reached now.
  const TargetStart start = OutputFile::lookAtStart(outPath.getUtf8());
  DataBuffer in, out;
  in.setSecure(!encrypt);
  out.setSecure(!encrypt);
  if (!loadFileX(in, inPath, log)) return false;
  const bool ok = encrypt ? encryptBytesNew(in, out, log) : decryptBytesNew(in, out, log);
  if (!ok) return false;
  return saveToFileUtf8(out, outPath.getUtf8(), &log, &start);
}

bool ClsCrypt2::vnEncDecFile(XString& inPath, XString& outPath, bool encrypt, LogBase& log) {
  LogContextExitor ctx(log, "vnEncDecFile");
  if (m_algorithmId == kCipherBlowfishRefused) {
    DataBuffer none, ignored;
    return encryptBytesNew(none, ignored, log);  // logs the refusal
  }
  StringBuffer bracketed;
  bracketed.append("[");
  bracketed.append(inPath.getUtf8());
  bracketed.append("]");
  log.logData("inputFile", bracketed.getString());
  bracketed.clear();
  bracketed.append("[");
  bracketed.append(outPath.getUtf8());
  bracketed.append("]");
  log.logData("outputFile", bracketed.getString());
  StringBuffer method;
  if (m_algorithmId == kCipherBlowfish2) {
    method.append("blowfish");
  } else {
    cipherIdToName(m_algorithmId, method);
  }
  log.logData("encryptionMethod", method.getString());
  if (!FileSys::fileExistsUtf8(inPath.getUtf8(), nullptr)) {
    log.logError("File does not exist.");
    return false;
  }
  bool sized = false;
  const int64_t size = FileSys::fileSize64Utf8(inPath.getUtf8(), &log, &sized);
  if (!sized) return false;
  log.logDataInt64("inFileSize", size);
  if (m_algorithmId == kCipherPki || m_algorithmId == kCipherPbes1 ||
      m_algorithmId == kCipherPbes2) {
    return vnEncDecWhole(encrypt, inPath, outPath, log);
  }
  if (!checkCipherMode(log)) return false;
  std::unique_ptr<_vnCrypt> crypt = _vnCrypt::createCrypt(m_algorithmId);
  if (!crypt) {
    log.logError("Cannot use the current encryption method.");
    return false;
  }
  if (m_algorithmId != kCipherNone && m_sym.m_key.getSize() == 0) {
    log.logError(
        "No secret key has been set.  Need a secret key for symmetric encryption algorithms");
    return false;
  }
  _vnFileDataSource src;
  if (!src.openDataSourceFile(inPath, &log)) return false;
  // The output goes beside its target (fileio/beside_file.h) and is put in
  // place only once complete (an authenticated decryption: once the tag has
  // verified), so a forged or failed file leaves nothing and an existing
  // file, the input itself too, as it was.
  std::unique_ptr<OutputFile> out(OutputFile::createNewFile(outPath.getUtf8(), &log));
  if (!out) return false;
  _vnIoParams io(nullptr);
  StrictPadding strict(m_sym, !encrypt && m_sym.m_paddingScheme == 0);
  bool ok = encrypt ? crypt->encryptSourceToOutput(m_sym, src, size, *out, io, log)
                    : crypt->decryptSourceToOutput(m_sym, src, size, *out, io, log);
  src.closeFileDataSource();
  return out->commitOutputFile(ok, &log);
}

bool ClsCrypt2::VnEncryptFile(XString& inPath, XString& outPath) {
  VN_FRAME("VnEncryptFile");
  bool ok = vnEncDecFile(inPath, outPath, true, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsCrypt2::VnDecryptFile(XString& inPath, XString& outPath) {
  VN_FRAME("VnDecryptFile");
  bool ok = vnEncDecFile(inPath, outPath, false, m_log);
  logSuccessFailure(ok);
  return ok;
}

}  // namespace varnok
