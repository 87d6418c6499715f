// Digests and checksums: one-shot digests of bytes, text, BinData content
// and files, the streaming digest (begin, more, final) and CRC-32.
#include "core/crit_sec.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "crypt2/cls_crypt2.h"
#include "crypto/hash_ids.h"
#include "crypto/hash_state.h"
#include "crypto/hash_util.h"
#include "crypto/haval.h"
#include "crypto/zip_crc.h"
#include "data/cls_bin_data.h"
#include "fileio/file_data_source.h"
#include "fileio/file_sys.h"

namespace varnok {

// HAVAL takes its digest size from the key length setting, rounded down to a size it supports: 200
// gives 192, and everything below 160, zero included, gives 128.
int ClsCrypt2::havalBits() const {
  const int k = m_sym.m_keyLength;
  if (k >= 256) return 256;
  if (k >= 224) return 224;
  if (k >= 192) return 192;
  if (k >= 160) return 160;
  return 128;
}

// The one-shot, file and streaming digests all prepare their object here, so equal settings give
// equal digests. Passes and size are set before initialize() starts the computation.
void ClsCrypt2::setupHaval(Haval2& h) const {
  h.setNumPasses(m_havalRounds);
  h.setNumBits(havalBits());
  h.initialize();
}

bool ClsCrypt2::digestBytes(const unsigned char* data, uint32_t n, DataBuffer& out, LogBase& log) {
  // Cleared before the first check, so a failed call leaves an empty digest and not an older one.
  out.clear();
  if (!checkHashId(log)) return false;
  if (m_hashId == kHashHaval) {
    Haval2 h;
    setupHaval(h);
    // 32 bytes hold the largest size havalBits() returns, 256 bits. Just digestLen() of them are
    // passed on, for example 24 for 192 bits.
    uint8_t digest[32];
    h.digestBytes(data, n, digest);
    return out.append(digest, static_cast<uint32_t>(h.digestLen()));
  }
  if (m_hashId == kHashGost) {
    log.logError("GOST R 34.11-94 is not computed by this library.");
    return false;
  }
  if (!hashBytesToDb(data, n, m_hashId, out)) {
    // This algorithm takes a list of digests and not free data, so its failure gets a message that
    // names the input it expects.
    if (m_hashId == kHashSha256TreeCombine)
      log.logError("The tree combine needs a non-empty list of 32-byte digests.");
    else
      log.logError("The hash could not be computed.");
    return false;
  }
  return true;
}

#define VN_FRAME(name)      \
  CritSecExitor lock(this); \
  LogContextExitor ctx(this, name)

bool ClsCrypt2::HashBytes(const DataBuffer& data, DataBuffer& out) {
  VN_FRAME("HashBytes");
  bool ok = digestBytes(data.getData(), data.getSize(), out, m_log);
  if (!ok) logSuccessFailure(false);
  return ok;
}

bool ClsCrypt2::HashBytesENC(const DataBuffer& data, XString& out) {
  VN_FRAME("HashBytesENC");
  DataBuffer digest;
  bool ok = digestBytes(data.getData(), data.getSize(), digest, m_log) &&
            encodeBinary(digest, out, false, m_log);
  logSuccessFailure(ok);
  return ok;
}

// The digest covers the converted bytes, not the characters, so the same text can give different
// digests under different charsets.
bool ClsCrypt2::HashString(XString& text, DataBuffer& out) {
  VN_FRAME("HashString");
  DataBuffer bytes;
  if (!textToBytes(text, bytes, true)) return false;
  bool ok = digestBytes(bytes.getData(), bytes.getSize(), out, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsCrypt2::HashStringENC(XString& text, XString& out) {
  VN_FRAME("HashStringENC");
  DataBuffer bytes;
  if (!textToBytes(text, bytes, true)) return false;
  // Short inputs are logged in hex because they show which bytes the conversion really produced,
  // the usual reason for two digests of the same text to differ.
  if (m_log.verbose() && bytes.getSize() <= 64) m_log.logDataHexDb("hashedBytes", bytes);
  DataBuffer digest;
  bool ok = digestBytes(bytes.getData(), bytes.getSize(), digest, m_log);
  if (ok) encodeBinary(digest, out, false, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsCrypt2::HashBdENC(ClsBinData* bd, XString& out) {
  // The BinData stays locked while its bytes are hashed in place, without a copy.
  CritSecPairExitor argLock(this, bd);
  VN_FRAME("HashBdENC");
  if (!bd) return false;
  DataBuffer digest;
  bool ok;
  ok = digestBytes(bd->data.getData(), bd->data.getSize(), digest, m_log);
  ok = ok && encodeBinary(digest, out, false, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsCrypt2::digestFile(XString& path, DataBuffer& out) {
  out.clear();
  m_log.logDataX("filePath", path);
  // The algorithm is checked before the file is opened, so an unsupported one fails without
  // touching the file.
  if (!checkHashId(m_log)) return false;
  _vnFileDataSource src;
  if (!src.openDataSourceFile(path, &m_log)) {
    m_log.logError("Failed to open file data source.");
    return false;
  }
  const char* name = hashIdToCanonicalName(m_hashId);
  m_log.logData("hashAlg", name ? name : "");
  // HAVAL needs its passes and size from this object, so it reads the source through its own
  // class; the other algorithms go through hashSourceToDb by id alone.
  if (m_hashId == kHashHaval) {
    Haval2 h;
    setupHaval(h);
    uint8_t digest[32];
    if (!h.digestSource(src, nullptr, m_log, digest)) return false;
    return out.append(digest, static_cast<uint32_t>(h.digestLen()));
  }
  return hashSourceToDb(src, m_hashId, nullptr, m_log, out);
}

bool ClsCrypt2::HashFile(XString& path, DataBuffer& out) {
  VN_FRAME("HashFile");
  bool ok = digestFile(path, out);
  logSuccessFailure(ok);
  return ok;
}

bool ClsCrypt2::HashFileENC(XString& path, XString& out) {
  VN_FRAME("HashFileENC");
  DataBuffer digest;
  bool ok = digestFile(path, digest) && encodeBinary(digest, out, false, m_log);
  logSuccessFailure(ok);
  return ok;
}

// ---------------------------------------------------------------------------
// Streaming digest

bool ClsCrypt2::feedStreaming(bool begin, const DataBuffer& bytes, LogBase& log) {
  // Adds bytes to the digest in progress for the current algorithm. Each family has its own slot
  // in m_ptrs, found anew from m_hashId on each call, so the algorithm must stay the same from
  // begin to final.
  if (!checkHashId(log)) return false;
  const int family = _clsCryptPtrs::familyOf(m_hashId);
  if (family < 0 || !m_ptrs) {
    log.logError("This hash algorithm has no streaming digest.");
    log.logData("hashAlg", hashIdToAlgName(m_hashId));
    return false;
  }
  if (family == _clsCryptPtrs::kHaval) {
    auto& h = m_ptrs->m_haval;
    // Passes and size are fixed when the object is made; changing those settings afterwards has no
    // effect until the next begin. As with the other families, a "more" call without a begin
    // starts a new digest.
    if (begin || !h) {
      h = std::make_unique<Haval2>();
      setupHaval(*h);
    }
    h->update(bytes.getData(), bytes.getSize());
    return true;
  }
  auto& state = m_ptrs->m_digests[family];
  if (begin || !state) {
    state = std::make_unique<HashState>();
    if (!state->init(m_hashId)) {
      // The slot is emptied again, since a later "more" call would otherwise feed a state that was
      // never initialised.
      state.reset();
      log.logError("The hash could not be started.");
      return false;
    }
  }
  state->update(bytes.getData(), bytes.getSize());
  return true;
}

// Begin discards an unfinished digest of the same family and already hashes data as the first
// piece. Beginning with "ab" and adding "c" gives the digest of "abc".
bool ClsCrypt2::HashBeginBytes(DataBuffer& data) {
  VN_FRAME("HashBeginBytes");
  bool ok = feedStreaming(true, data, m_log);
  if (!ok) logSuccessFailure(false);
  return ok;
}

bool ClsCrypt2::HashMoreBytes(DataBuffer& data) {
  VN_FRAME("HashMoreBytes");
  bool ok = feedStreaming(false, data, m_log);
  if (!ok) logSuccessFailure(false);
  return ok;
}

bool ClsCrypt2::HashBeginString(XString& text) {
  VN_FRAME("HashBeginString");
  DataBuffer bytes;
  if (!textToBytes(text, bytes, true)) return false;
  bool ok = feedStreaming(true, bytes, m_log);
  logSuccessFailure(ok);
  return ok;
}

// Each piece is converted to bytes by itself and then added to the digest in progress.
bool ClsCrypt2::HashMoreString(XString& text) {
  VN_FRAME("HashMoreString");
  DataBuffer bytes;
  if (!textToBytes(text, bytes, true)) return false;
  bool ok = feedStreaming(false, bytes, m_log);
  logSuccessFailure(ok);
  return ok;
}

// Writes the digest and empties the slot, so the next "more" call starts from nothing. If no
// digest is in progress, out stays empty.
void ClsCrypt2::finishStreaming(DataBuffer& out) {
  out.clear();
  const int family = _clsCryptPtrs::familyOf(m_hashId);
  if (family < 0 || !m_ptrs) return;
  // Room for 64 bytes, the size of a 512-bit digest; digestLen() decides how many are used.
  uint8_t digest[64];
  if (family == _clsCryptPtrs::kHaval) {
    auto& h = m_ptrs->m_haval;
    if (!h) return;
    h->final(digest);
    out.append(digest, static_cast<uint32_t>(h->digestLen()));
    h.reset();
    return;
  }
  auto& state = m_ptrs->m_digests[family];
  if (!state) return;
  if (state->final(digest)) out.append(digest, static_cast<uint32_t>(state->digestLen()));
  state.reset();
}

// Returns true even if no digest was in progress; an empty out is the sign of that.
bool ClsCrypt2::HashFinal(DataBuffer& out) {
  VN_FRAME("HashFinal");
  finishStreaming(out);
  return true;
}

bool ClsCrypt2::HashFinalENC(XString& out) {
  VN_FRAME("HashFinalENC");
  DataBuffer digest;
  finishStreaming(digest);
  encodeBinary(digest, out, false, m_log);
  return true;
}

// ---------------------------------------------------------------------------
// CRC-32

namespace {
// The one CRC these members compute is CRC-32: "" names it too.
bool knownCrcName(XString& name, LogBase& log) {
  // Spaces and letter case are ignored, so " CRC-32 " is accepted. The log shows the name as the
  // caller gave it.
  StringBuffer n(name.getUtf8());
  n.trimWhitespace();
  if (n.getSize() == 0 || n.equalsNoCase("crc32") || n.equalsNoCase("crc-32")) return true;
  log.logError("Unsupported CRC algorithm; only crc32 is available.");
  log.logDataX("crcAlg", name);
  return false;
}
}  // namespace

// Both record their outcome in LastMethodSuccess themselves: a CRC of 0 is a
// valid result, so the number alone cannot tell a failure.
unsigned ClsCrypt2::CrcBytes(XString& crcAlg, const DataBuffer& data) {
  VN_FRAME("CrcBytes");
  m_lastMethodSuccess = false;
  if (!knownCrcName(crcAlg, m_log)) {
    logSuccessFailure(false);
    return 0;
  }
  m_log.logDataUint32("numBytes", data.getSize());
  // At most the first 1024 bytes go to the verbose log, while the checksum covers all of the data.
  if (m_log.verbose())
    m_log.logDataHex("initialBytes", data.getData(), data.getSize() < 1024 ? data.getSize() : 1024);
  m_lastMethodSuccess = true;
  return ZipCRC::crc32Bytes(data.getData(), data.getSize());
}

unsigned ClsCrypt2::CrcFile(XString& crcAlg, XString& path) {
  VN_FRAME("CrcFile");
  m_lastMethodSuccess = false;
  if (!knownCrcName(crcAlg, m_log)) {
    logSuccessFailure(false);
    return 0;
  }
  bool ok = false;
  // The size is looked up for the log alone. If that fails, 0 is logged and the checksum is still
  // attempted.
  int64_t size = FileSys::fileSize64(path, nullptr, &ok);
  m_log.logDataInt64("numBytes", ok ? size : 0);
  bool read = false;
  unsigned crc = ZipCRC::fileCRC(path, nullptr, m_log, &read);
  if (!read) logSuccessFailure(false);
  // The read flag decides the outcome, as the returned number may be 0 for a file that was read
  // completely.
  m_lastMethodSuccess = read;
  return crc;
}

#undef VN_FRAME

}  // namespace varnok
