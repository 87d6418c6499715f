// Digests of everything a data source delivers, read in pieces.
#include <memory>
#include <new>
#include <string>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "crypto/hash_ids.h"
#include "crypto/hash_state.h"
#include "crypto/hash_util.h"
#include "crypto/haval.h"
#include "crypto/sha256_tree.h"
#include "fileio/data_source.h"
#include "fileio/io_params.h"
#include "fileio/progress_glue.h"

namespace varnok {

namespace {

// Copies just the first hashOutputLen(hashId) bytes, so one array can serve every algorithm: with
// an output length of 32, the other 32 bytes of a 64-byte array are left out.
bool appendDigest(const uint8_t* digest, int hashId, DataBuffer& out) {
  return out.append(digest, static_cast<uint32_t>(hashOutputLen(hashId)));
}

}  // namespace

// Each piece goes into the same buffer and reaches the sink before the next read overwrites it, so
// the sink must use or copy the bytes during the call. Pieces already handed over are not taken
// back when a later read fails or is aborted; what the sink has gathered covers the whole source
// only on kDone.
SourceFeed feedSourceInPieces(_vnDataSource& src, uint32_t piece, ProgressMonitor* pm, LogBase& log,
                              const std::function<void(const uint8_t*, uint32_t)>& sink) {
  std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[piece]);
  if (!buf) {
    log.logError("Failed to allocate a buffer for hashing.");
    return SourceFeed::kReadFailed;
  }
  _vnIoParams io(pm);
  while (!src.endOfStream()) {
    uint32_t got = 0;
    bool end = false;
    // A read can also fail because the application stopped it, so the monitor is asked which of
    // the two results to return.
    if (!src.readSource(buf.get(), piece, &got, &end, io, 0, &log)) {
      return fio::pmIsAborted(pm, log) ? SourceFeed::kAborted : SourceFeed::kReadFailed;
    }
    if (got != 0) {
      sink(buf.get(), got);
      // A source that reports by bytes has already told the monitor.
      if (!src.progressByBytes && ioProgressAborted(io, true, got, &log)) {
        return SourceFeed::kAborted;
      }
    }
    if (end) break;
  }
  return SourceFeed::kDone;
}

bool hashSourceToDb(_vnDataSource& src, int hashId, ProgressMonitor* pm, LogBase& log,
                    DataBuffer& out) {
  HashState h;
  // The two named ids are turned away before init is tried, so they end in the same logged error
  // as an id that init rejects.
  if (hashId == kHashGost || hashId == kHashSha256TreeCombine || !h.init(hashId)) {
    log.logError("Invalid hash algorithm ID for hashing data source");
    log.logDataInt("hashAlg", hashId);
    return false;
  }
  const uint32_t piece = hashId == kHashSha256TreeHash ? kTreeHashPiece : 20000;
  const SourceFeed r = feedSourceInPieces(src, piece, pm, log,
                                          [&h](const uint8_t* p, uint32_t n) { h.update(p, n); });
  if (r == SourceFeed::kAborted) {
    log.logError(
        (std::string(hashIdToCanonicalName(hashId)) + " hash aborted by application").c_str());
    return false;
  }
  if (r == SourceFeed::kReadFailed) {
    log.logError("Failed to read data source for hashing.");
    return false;
  }
  uint8_t digest[64];
  if (!h.final(digest)) {
    log.logError("The tree hash of an empty source has no piece to combine.");
    return false;
  }
  return appendDigest(digest, hashId, out);
}

// Starts from a fresh state and returns to one when reading stops early, so bytes of a partly read
// source cannot enter a later digest. On failure out is left unwritten.
bool Haval2::digestSource(_vnDataSource& src, ProgressMonitor* pm, LogBase& log, uint8_t* out) {
  initialize();
  const SourceFeed r = feedSourceInPieces(src, 20000, pm, log,
                                          [this](const uint8_t* p, uint32_t n) { update(p, n); });
  if (r == SourceFeed::kAborted) {
    log.logError("Haval hash aborted by application");
    initialize();
    return false;
  }
  if (r == SourceFeed::kReadFailed) {
    log.logError("Failed to read data source for hashing.");
    initialize();
    return false;
  }
  final(out);
  return true;
}

}  // namespace varnok
