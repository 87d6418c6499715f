// Encryption and decryption from a data source to an output, in pieces.
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "crypto/crypt.h"
#include "fileio/data_source.h"
#include "fileio/io_params.h"
#include "fileio/output.h"

namespace varnok {

namespace {

// Both piece sizes are upper limits for one read. A source may hand over less, and the loop in
// runSource copes with any length up to the limit.
constexpr uint32_t kPiece = 64000;
constexpr uint32_t kSmallPiece = 6400;

// Reads the next piece; last is set when it reaches the size or the end.
bool readPiece(_vnDataSource& src, int64_t size, uint64_t& total, DataBuffer& piece,
               uint32_t pieceSize, _vnIoParams& io, bool& last, LogBase& log) {
  piece.clear();
  uint32_t want = pieceSize;
  // A negative size means the length is unknown and only the source's end stops the reading. With
  // size 100000, the first piece asks for 64000 bytes and the next for 36000, so total doesn't
  // pass size and the unsigned subtraction can't wrap.
  if (size >= 0 && static_cast<uint64_t>(size) - total < want) {
    want = static_cast<uint32_t>(static_cast<uint64_t>(size) - total);
  }
  bool eos = false;
  uint32_t got = 0;
  if (want > 0) {
    unsigned char* p = piece.getAppendPtr(want);
    if (p == nullptr || !src.readSource(p, want, &got, &eos, io, 0, &log)) {
      log.logError("Failed to read next chunk from data source");
      return false;
    }
    piece.addToSize(got);
  }
  total += got;
  // A short piece alone doesn't count as the last one. A size of 0 makes want 0, which sets last
  // without touching the source.
  last = eos || want == 0 || (size >= 0 && total >= static_cast<uint64_t>(size));
  return true;
}

}  // namespace

bool _vnCrypt::runSource(Dir dir, _vnSymSettings& settings, _vnDataSource& source, int64_t size,
                         _vnOutput& out, _vnIoParams& io, LogBase& log) {
  uint32_t pieceSize = kPiece;
  DataBuffer piece, result;
  // Either buffer can hold the plaintext, depending on the direction, so both are marked.
  piece.setSecure(true);
  result.setSecure(true);
  if (!piece.ensureBuffer(kPiece + 64)) {
    log.logError("Unable to allocate input buffer.");
    pieceSize = kSmallPiece;
  }
  auto fail = [&log] {
    log.logError("Failed to encrypt data source to output...");
    return false;
  };
  uint64_t total = 0;
  bool last = false;
  if (!readPiece(source, size, total, piece, pieceSize, io, last, log)) return false;
  // Input that ends within the first piece takes the one-shot path and needs no chunk context.
  if (last) {
    if (piece.getSize() == 0) return true;  // an empty source gives no output
    const bool ok = dir == Dir::kEncrypt ? encryptAll(settings, piece, result, log)
                                         : decryptAll(settings, piece, result, log);
    if (!ok || !out.writeDb(result, io, &log)) return fail();
    return true;
  }
  _vnCryptContext ctx;
  if (!initCrypt(dir == Dir::kEncrypt, settings, ctx, log)) return false;
  // The IV is loaded once, before the loop, because ctx is handed on from chunk to chunk.
  ctx.loadIv(blockSize(), settings);
  while (true) {
    result.secureClear();
    // Here last describes the piece just read, so the final chunk is processed as such before the
    // loop returns. A chunk may yield no output, and then nothing is written.
    if (!runChunk(dir, ctx, settings, last, piece, result, log)) return fail();
    if (result.getSize() > 0 && !out.writeDb(result, io, &log)) return fail();
    if (last) return true;
    if (!readPiece(source, size, total, piece, pieceSize, io, last, log)) return false;
  }
}

bool _vnCrypt::encryptSourceToOutput(_vnSymSettings& settings, _vnDataSource& source, int64_t size,
                                     _vnOutput& out, _vnIoParams& io, LogBase& log) {
  return runSource(Dir::kEncrypt, settings, source, size, out, io, log);
}

bool _vnCrypt::decryptSourceToOutput(_vnSymSettings& settings, _vnDataSource& source, int64_t size,
                                     _vnOutput& out, _vnIoParams& io, LogBase& log) {
  return runSource(Dir::kDecrypt, settings, source, size, out, io, log);
}

}  // namespace varnok
