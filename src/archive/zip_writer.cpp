/*
 * Writes a zip archive in three stages: local headers with entry data, then the central directory,
 * then the end records. New entries are planned first, which settles name bytes, method and
 * encryption, and then take either an in-memory path or a streaming path that seeks back to patch
 * the header; entries of an opened archive have their stored bytes copied as they are. The first
 * stage leaves offsets, sizes and CRCs in the entries and the second reads them back, so both must
 * run in that order on the same entries. Offsets in the records count from the base in the write
 * options.
 */
#include "archive/zip_writer.h"

#include <cstring>
#include <memory>

#include "archive/zip_codecs.h"
#include "archive/zip_crypt.h"
#include "archive/zip_extract.h"
#include "archive/zip_records.h"
#include "archive/zip_system.h"
#include "compress/varnok_bzip2.h"
#include "compress/varnok_deflate.h"
#include "core/log_base.h"
#include "core/xstring.h"
#include "crypto/random.h"
#include "crypto/zip_crc.h"
#include "fileio/file_data_source.h"
#include "fileio/file_sys.h"
#include "fileio/io_params.h"
#include "fileio/memory_data_source.h"
#include "fileio/output.h"
#include "fileio/output_data_buffer.h"
#include "fileio/window_source.h"
#include "text/encoding_convert.h"

namespace varnok {

using namespace zipfmt;

namespace {

// Entries up to this size are read, compressed and encrypted in memory and
// written in one piece; larger ones stream and have their header patched.
constexpr uint64_t kInMemoryLimit = 8u << 20;
// In a 32-bit header field this value is itself the marker for "see the Zip64 field", so it is
// compared with >=, and 4294967294 is the largest number stored directly.
constexpr uint64_t kNeeds64 = 0xffffffffull;

// Decisions for one new entry, made before its header is built. The write paths still adjust them:
// method drops to 0 when compression gains nothing, and the in-memory path replaces declared with
// the size it really loaded.
struct EntryPlan {
  StringBuffer utf8Name;
  // The name bytes exactly as the header carries them, in the archive's code page or in UTF-8.
  DataBuffer headerName;
  bool utf8Flag = false;
  // Set while headerName is a code page conversion of a non-ASCII name; it is cleared again when
  // the name falls back to UTF-8.
  bool needsUnicode = false;
  bool isDir = false;
  // 4 selects WinZip AES and 5 the traditional password cipher; with other values the data is
  // written unencrypted.
  int encryption = 0;
  int aesStrength = 0;
  // The method that really codes the data, also under AES, where the header shows 99 in its place.
  int method = 0;
  int level = 6;
  uint16_t dosDate = 0, dosTime = 0;
  uint64_t declared = 0;
  // Fixed before any output, because the field adds 20 bytes to the local header and the streaming
  // path must later rewrite that header in exactly the same space.
  bool zip64Local = false;
};

// The checks run in rising order and can only raise the value. A BZIP2 file with Zip64 goes from
// 20 to 45 to 46; a plain directory stays at 10.
uint16_t versionFor(const EntryPlan& p, bool zip64) {
  uint16_t v = p.isDir ? 10 : 20;
  if (zip64 && v < 45) v = 45;
  if (p.method == 12 && v < 46) v = 46;
  if (p.method == 14 && v < 63) v = 63;
  return v;
}

// Bit 0 marks encrypted data and bit 11 a UTF-8 name. The data descriptor bit is not set for new
// entries, so their local header has to end up with the real sizes.
uint16_t flagsFor(const EntryPlan& p) {
  uint16_t f = 0;
  if (p.encryption == 4 || p.encryption == 5) f |= 1;
  if (p.utf8Flag) f |= 0x800;
  return f;
}

// Fills utf8Name, headerName and the two name flags. An empty name is the one case that fails; a
// name the code page cannot hold falls back to UTF-8.
bool headerFileName(ZipEntryBase& e, EntryPlan& p, LogBase& log) {
  e.getFileName(p.utf8Name);
  // Readers recognise a directory by its trailing slash. The length test keeps an empty name
  // empty, so that the check below still rejects it.
  if (p.isDir && p.utf8Name.length() && p.utf8Name.lastChar() != '/') p.utf8Name.appendChar('/');
  if (p.utf8Name.length() == 0) {
    log.logError("Zip entry has null filename.");
    return false;
  }
  ZipSystem* zs = e.owner();
  p.headerName.clear();
  // 65001 is the UTF-8 code page. The flag is set here for pure ASCII names too.
  if (zs->oemCodePage == 65001) {
    p.utf8Flag = true;
    p.headerName.append(p.utf8Name.getString(), p.utf8Name.length());
    return true;
  }
  const unsigned char* s = reinterpret_cast<const unsigned char*>(p.utf8Name.getString());
  for (uint32_t i = 0; i < p.utf8Name.length(); ++i)
    if (s[i] >= 0x80) p.needsUnicode = true;
  // Pure ASCII needs no conversion, no flag and no Unicode Path field.
  if (!p.needsUnicode) {
    p.headerName.append(s, p.utf8Name.length());
    return true;
  }
  EncodingConvert conv;
  LogNull quiet;
  conv.EncConvert(65001, zs->oemCodePage, s, p.utf8Name.length(), p.headerName, quiet);
  // A name with no form in the code page (a character it lacks) is written as
  // UTF-8 with flag bit 11, so that no reader sees it cut short.
  DataBuffer back;
  conv.EncConvert(zs->oemCodePage, 65001, p.headerName.getData(), p.headerName.getSize(), back,
                  quiet);
  // The lengths are compared first so that memcmp stays inside both buffers. A two-byte letter
  // that comes back as a single '?' already fails on length.
  if (back.getSize() != p.utf8Name.length() ||
      memcmp(back.getData(), s, p.utf8Name.length()) != 0) {
    p.needsUnicode = false;
    p.utf8Flag = true;
    p.headerName.clear();
    p.headerName.append(s, p.utf8Name.length());
  }
  return true;
}

bool hasNonAscii(const StringBuffer& name) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(name.getString());
  for (uint32_t i = 0; i < name.length(); ++i)
    if (s[i] >= 0x80) return true;
  return false;
}

// The Unicode Path field of a name the code page converted, and also of a
// UTF-8 name under flag bit 11: readers that ignore the flag and read the
// header name in their own code page find the UTF-8 name here.
void buildUnicodePathExtra(const EntryPlan& p, DataBuffer& out) {
  out.clear();
  if (!p.needsUnicode && !(p.utf8Flag && hasNonAscii(p.utf8Name))) return;
  out.appendUint16Le(0x7075);
  // The size covers the version byte, the 4-byte CRC and the name, hence the 5: a 10-byte name
  // gives 15.
  out.appendUint16Le(static_cast<uint16_t>(p.utf8Name.length() + 5));
  out.appendChar(1);
  // The CRC is taken over the header name, not the UTF-8 one. A reader uses it to see whether the
  // header name was changed later, in which case this field is stale.
  out.appendUint32Le(ZipCRC::crc32(p.headerName.getData(), p.headerName.getSize()));
  out.append(p.utf8Name.getString(), p.utf8Name.length());
}

// Appends the WinZip AES field: a fixed start, the key strength and the real compression method,
// which a reader can find only here since the header's method is 99. The local and the central
// record both carry it.
void appendAesExtra(DataBuffer& out, int strength, int method) {
  static const unsigned char head[8] = {0x01, 0x99, 0x07, 0x00, 0x02, 0x00, 0x41, 0x45};
  out.append(head, 8);
  out.appendChar(static_cast<unsigned char>(strength));
  out.appendUint16Le(static_cast<uint16_t>(method));
}

// The 30-byte local header, the name and the extra fields.
void buildLocalHeader(const EntryPlan& p, const ZipWriteInfo& wi, DataBuffer& out) {
  DataBuffer extra;
  bool big = wi.compressedSize >= kNeeds64 || wi.uncompressedSize >= kNeeds64;
  // In a local header the Zip64 field holds both sizes, uncompressed first. Its presence depends
  // on the plan and not on the sizes, so a header built with placeholders has the same length as
  // the final one.
  if (p.zip64Local) {
    extra.appendUint16Le(1);
    extra.appendUint16Le(16);
    extra.appendUint64Le(wi.uncompressedSize);
    extra.appendUint64Le(wi.compressedSize);
  }
  extra.appendDb(wi.unicodePathExtra);
  if (p.encryption == 4) appendAesExtra(extra, p.aesStrength, wi.actualMethod);
  ZipLocalFileHeader h;
  h.versionNeeded = wi.version;
  h.flags = wi.flags;
  h.method = wi.methodWritten;
  h.dosTime = wi.dosTime;
  h.dosDate = wi.dosDate;
  h.crc32 = wi.crc32;
  // When one size needs the marker both get it, as the two 32-bit fields are switched together.
  h.compressedSize = (big || p.zip64Local) ? kAll32 : static_cast<uint32_t>(wi.compressedSize);
  h.uncompressedSize = (big || p.zip64Local) ? kAll32 : static_cast<uint32_t>(wi.uncompressedSize);
  h.nameLen = static_cast<uint16_t>(p.headerName.getSize());
  h.extraLen = static_cast<uint16_t>(extra.getSize());
  unsigned char raw[kLocalSize];
  h.pack(raw);
  out.append(raw, kLocalSize);
  out.appendDb(p.headerName);
  out.appendDb(extra);
}

// Compresses a whole buffer with the planned method. Deflate and BZIP2 have one-call forms; other
// methods go through the stream coder with a memory source and sink.
bool compressInMemory(const EntryPlan& p, const DataBuffer& in, DataBuffer& out,
                      ProgressMonitor* pm, LogBase& log) {
  switch (p.method) {
    case 8:
    case 9:
      if (VarnokDeflate::deflateDb(false, in, out, p.level, pm, log)) return true;
      log.logError("Deflate source to output failed.");
      return false;
    case 12: {
      VarnokBzip2 bz;
      if (bz.compressDb(in, out, log, pm)) return true;
      log.logError("Failed to write BZIP2 compressed data.");
      return false;
    }
    default: {
      _vnMemoryDataSource src;
      // The source only borrows the bytes, so the input must stay unchanged until the coder
      // returns.
      src.borrowData(in.getData(), in.getSize());
      OutputDataBuffer sink(out);
      ZipCodecParams cp;
      cp.method = p.method;
      cp.level = p.level;
      cp.uncompressedSize = in.getSize();
      return zipEncodeMethod(cp, src, sink, pm, log);
    }
  }
}

// Resets the record and fills in what is known without the coded data; the CRC and the compressed
// size are left to the caller. It must run after the method is final, because both method fields
// and the version are derived from it.
void fillWriteInfo(const EntryPlan& p, ZipWriteInfo& wi, uint64_t offset) {
  wi.clear();
  wi.localHeaderOffset = offset;
  wi.dosDate = p.dosDate;
  wi.dosTime = p.dosTime;
  wi.actualMethod = static_cast<uint16_t>(p.method);
  // Under AES the header says 99 and the real method moves to the AES extra field.
  wi.methodWritten = static_cast<uint16_t>(p.encryption == 4 ? 99 : p.method);
  wi.flags = flagsFor(p);
  wi.version = versionFor(p, p.zip64Local);
  wi.encryptionKind = p.encryption;
  wi.aesStrength = p.aesStrength;
  wi.uncompressedSize = p.declared;
  buildUnicodePathExtra(p, wi.unicodePathExtra);
}

// Converts the archive password to the bytes the cipher takes: the names' code page for the
// traditional cipher, the ANSI charset otherwise. The result is plain password text, which the
// caller has to wipe.
bool passwordBytes(ZipSystem& zs, int encryption, StringBuffer& out) {
  if (encryption == 5) {
    // The password takes the charset of the names' code page (UTF-8 for 65001),
    // as other readers of the archive will assume.
    int cp = zs.oemCodePage;
    XString x;
    x.setSecureX(true);
    x.setFromUtf8(zs.encryptPassword.getString());
    DataBuffer db;
    x.getConvertedCp(cp, db);
    out.clear();
    out.appendN(db.getData(), db.getSize());
    // This intermediate copy holds the password as well, so it is wiped before it is released.
    db.secureClear();
    return true;
  }
  XString x;
  x.setSecureX(true);
  x.setFromUtf8(zs.encryptPassword.getString());
  out.clear();
  out.appendN(x.getAnsi(), x.getSizeAnsi());
  return true;
}

// Encrypts a finished payload in place of `payload` (header/salt first,
// authentication code last).
bool encryptPayload(ZipSystem& zs, const EntryPlan& p, uint32_t crc, DataBuffer& payload,
                    LogBase& log) {
  // Unencrypted entries pass through untouched and count as success.
  if (p.encryption != 4 && p.encryption != 5) return true;
  StringBuffer pwd;
  passwordBytes(zs, p.encryption, pwd);
  const unsigned char* pw = reinterpret_cast<const unsigned char*>(pwd.getString());
  DataBuffer out;
  if (p.encryption == 5) {
    PwdProtect pp;
    unsigned char head[12];
    // The 12-byte header is built from the CRC of the uncompressed data and also advances the
    // cipher's keys, so it has to come before encryptBytes on the same object.
    pp.makeHeader(pw, pwd.length(), crc, head);
    out.append(head, 12);
    uint32_t at = out.getSize();
    out.appendDb(payload);
    pp.encryptBytes(out.getData() + at, payload.getSize());
  } else {
    WinZipAes wz;
    unsigned char salt[16];
    randomFill(sizeof(salt), salt);
    unsigned char verifier[2];
    if (!wz.init(p.aesStrength, pw, pwd.length(), salt, verifier, log)) {
      pwd.secureClear();
      log.logError("WinZip AES encrypt initialization failed");
      return false;
    }
    // 16 random bytes are always drawn, but only as many as the key strength uses are stored.
    out.append(salt, WinZipAes::saltLen(p.aesStrength));
    out.append(verifier, 2);
    uint32_t at = out.getSize();
    out.appendDb(payload);
    // The authentication code is computed over the encrypted bytes, so it can be fetched only
    // after this call.
    wz.encodeInPlace(out.getData() + at, payload.getSize(), &log);
    unsigned char mac[10];
    wz.mac(mac);
    out.append(mac, 10);
  }
  pwd.secureClear();
  // The payload now includes the cipher's own bytes: 12 for the traditional cipher, or salt, 2 and
  // 10 for AES, which makes 28 with a 16-byte salt. The caller takes the compressed size from this
  // total.
  payload.takeData(out);
  return true;
}

// Gives the entry's uncompressed bytes. A data entry lends its own buffer without a copy, so it
// must not change while the bytes are in use; a file is read whole.
bool loadSource(ZipEntryBase& e, DataBuffer& bytes, bool& notFound, bool& accessDenied,
                LogBase& log) {
  if (e.kind() == kZipData) {
    bytes.borrowData(static_cast<ZipEntryData&>(e).data.getData(),
                     static_cast<ZipEntryData&>(e).data.getSize());
    return true;
  }
  auto& f = static_cast<ZipEntryFile&>(e);
  _vnFileDataSource src;
  if (!src.openDataSourceFileUtf8(f.sourcePath.getString(), &log)) {
    // The cause is handed up so that zipWriteEntries can tell a missing or locked file from other
    // failures when it logs.
    notFound = src.notFound;
    accessDenied = src.accessDenied;
    return false;
  }
  bytes.ensureBuffer(static_cast<uint32_t>(f.size) + 1);
  OutputDataBuffer sink(bytes);
  _vnIoParams io(nullptr);
  uint64_t n = 0;
  return src.copyToOutput(sink, &n, io, 0, &log);
}

// Loads, checksums, compresses and encrypts the entry before the first byte goes out. The header
// is therefore built once with final values, and a failure in those steps leaves the output
// untouched.
bool writeInMemory(ZipEntryBase& e, EntryPlan& p, ZipWriteInfo& wi, _vnOutput& out,
                   const ZipWriteOptions& opt, bool& notFound, bool& accessDenied,
                   ProgressMonitor* pm, LogBase& log) {
  DataBuffer bytes;
  if (!p.isDir && !loadSource(e, bytes, notFound, accessDenied, log)) return false;
  // The size actually loaded replaces the planned one, which can be out of date if the file
  // changed in between. Empty data is stored, since even an empty compressed stream takes up
  // bytes.
  p.declared = bytes.getSize();
  if (p.declared == 0) p.method = 0;
  uint32_t crc = ZipCRC::crc32(bytes.getData(), bytes.getSize());
  DataBuffer payload;
  if (p.method != 0) {
    if (!compressInMemory(p, bytes, payload, pm, log)) return false;
    // Equal size counts as no gain: 1000 bytes packed to 1000 are stored, packed to 999 they stay
    // compressed.
    if (payload.getSize() >= bytes.getSize()) {
      p.method = 0;
      payload.clear();
    }
  }
  if (p.method == 0) payload.append(bytes.getData(), bytes.getSize());
  int64_t pos = out._getPosition() - opt.base;
  // Called only now because the test above may have changed the method.
  fillWriteInfo(p, wi, static_cast<uint64_t>(pos));
  if (!encryptPayload(*e.owner(), p, crc, payload, log)) return false;
  // AES entries carry 0 instead of the CRC and rely on their authentication code for the check.
  wi.crc32 = (p.encryption == 4 || p.isDir) ? 0 : crc;
  wi.compressedSize = payload.getSize();
  wi.uncompressedSize = p.declared;
  // Header and data go out in one write.
  DataBuffer head;
  buildLocalHeader(p, wi, head);
  head.appendDb(payload);
  _vnIoParams io(pm);
  if (!out.writeDb(head, io, &log)) {
    log.logError("Failed to write local file header to output.");
    return false;
  }
  return true;
}

// Streams a large file entry: header with placeholders, data through the
// cipher stage, then the header rewritten with the final values.
bool writeStreaming(ZipEntryFile& e, EntryPlan& p, ZipWriteInfo& wi, _vnOutput& out,
                    const ZipWriteOptions& opt, bool& notFound, bool& accessDenied,
                    ProgressMonitor* pm, LogBase& log) {
  ZipSystem& zs = *e.owner();
  _vnIoParams io(pm);
  int64_t headerPos = out._getPosition();
  // The first pass uses the planned method. A second runs only when that gained nothing, and since
  // it has method 0 it cannot ask for another.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Each pass reads through a source of its own, so that its byte count
    // and CRC-32 cover exactly that pass.
    _vnFileDataSource src;
    if (!src.openDataSourceFileUtf8(e.sourcePath.getString(), &log)) {
      notFound = src.notFound;
      accessDenied = src.accessDenied;
      return false;
    }
    // Filled anew on each pass, because the fallback to stored changes the method fields and
    // possibly the version.
    fillWriteInfo(p, wi, static_cast<uint64_t>(headerPos - opt.base));
    uint32_t crc = 0;
    // The traditional cipher needs the CRC for its header before any data is written, so the file
    // is read once in full just to compute it.
    if (p.encryption == 5) {
      _vnFileDataSource scan;
      uint64_t n = 0;
      if (!scan.openDataSourceFileUtf8(e.sourcePath.getString(), &log) ||
          !scan.computeCrcToEnd(&crc, &n, pm, &log)) {
        log.logError("Failed to scan for source's CRC.");
        return false;
      }
    }
    DataBuffer head;
    // The sizes and CRC are not final yet, but the length already is: the name and extra fields do
    // not grow with them.
    buildLocalHeader(p, wi, head);
    if (!out.writeDb(head, io, &log)) return false;
    // Taken before the cipher's own header, so that those bytes count towards the compressed size.
    int64_t dataStart = out._getPosition();
    StringBuffer pwd;
    passwordBytes(zs, p.encryption, pwd);
    const unsigned char* pw = reinterpret_cast<const unsigned char*>(pwd.getString());
    std::unique_ptr<WinZipAes> wz;
    std::unique_ptr<PwdProtect> pp;
    if (p.encryption == 5) {
      pp = std::make_unique<PwdProtect>();
      unsigned char h[12];
      pp->makeHeader(pw, pwd.length(), crc, h);
      // Written before the encode stage is attached. These bytes are already in their final form
      // and would otherwise be encrypted a second time.
      if (!out.writeBytes(h, 12, io, &log)) {
        log.logError("Failed to write password protection 12-byte header.");
        return false;
      }
      out.setEncodeStage(pp.get());
    } else if (p.encryption == 4) {
      wz = std::make_unique<WinZipAes>();
      unsigned char salt[16], verifier[2];
      randomFill(sizeof(salt), salt);
      // The salt and the verifier must stay readable, as a reader needs them to derive and check
      // the key; they too go out before the stage is attached.
      if (!wz->init(p.aesStrength, pw, pwd.length(), salt, verifier, log) ||
          !out.writeBytes(salt, WinZipAes::saltLen(p.aesStrength), io, &log) ||
          !out.writeBytes(verifier, 2, io, &log)) {
        log.logError("Failed to write WZ AES salt and pwd verification value.");
        return false;
      }
      out.setEncodeStage(wz.get());
    }
    pwd.secureClear();
    // Must be set before the coder starts reading, or the final CRC would not cover the data.
    src.computeCrc = true;
    ZipCodecParams cp;
    cp.method = p.method;
    cp.level = p.level;
    cp.uncompressedSize = p.declared;
    bool ok = zipEncodeMethod(cp, src, out, pm, log);
    // Detached before the result is looked at, so that no return leaves the output pointing at a
    // cipher that dies with this pass. The authentication code and the patched header must also
    // bypass the cipher.
    out.detachEncodeStage();
    if (!ok) return false;
    if (wz) {
      unsigned char mac[10];
      wz->mac(mac);
      if (!out.writeBytes(mac, 10, io, &log)) {
        log.logError("Failed to write WZ AES MAC.");
        return false;
      }
    }
    int64_t end = out._getPosition();
    uint64_t read = src.getByteCount64();
    uint64_t packed = static_cast<uint64_t>(end - dataStart);
    // The cipher's share is taken off before comparing with the source size. For AES the 12 is the
    // 2-byte verifier plus the 10-byte code, so a 16-byte salt gives 28.
    uint64_t overhead = p.encryption == 5 ? 12 : p.encryption == 4 ? WinZipAes::saltLen(p.aesStrength) + 12 : 0;
    // Data that grew when compressed is stored instead.
    if (attempt == 0 && p.method != 0 && packed - overhead >= read) {
      p.method = 0;
      // Back to the start of the header, so that the stored pass takes the place of the first one.
      if (!out._seekAbsolute(headerPos, &log)) return false;
      continue;
    }
    wi.crc32 = p.encryption == 4 ? 0 : src.getFinalCrc();
    wi.compressedSize = packed;
    wi.uncompressedSize = read;
    // The header was laid out without a Zip64 field, and adding one now would overwrite the start
    // of the data, so the entry fails.
    if (read >= kNeeds64 && !p.zip64Local) {
      log.logError("The file grew past 4 GiB while it was being written.");
      return false;
    }
    head.clear();
    buildLocalHeader(p, wi, head);
    // Ends with a seek back to the end of the data, because the next entry is written at the
    // current position.
    if (!out._seekAbsolute(headerPos, &log) || !out.writeDb(head, io, &log) ||
        !out._seekAbsolute(end, &log)) {
      log.logError("Failed to rewrite the local file header.");
      return false;
    }
    return true;
  }
  return false;
}

// Settles all that must be known before output starts. The order matters: an extension on the
// no-compress list sets the level to 0, and level 0 in turn forces method 0.
bool planEntry(ZipEntryBase& e, EntryPlan& p, const ZipWriteOptions& opt, LogBase& log) {
  ZipSystem& zs = *e.owner();
  p.isDir = e.isDirectory();
  if (!headerFileName(e, p, log)) return false;
  p.encryption = p.isDir ? 0 : zs.encryption;
  p.aesStrength = WinZipAes::strengthOf(zs.aesKeyLength);
  p.method = p.isDir ? 0 : e.getCompressionMethod();
  p.level = e.getCompressionLevel();
  p.declared = e.getUncompressedSize64();
  if (p.declared == 0) p.method = 0;
  if (!p.isDir) {
    const char* s = p.utf8Name.getString();
    const char* dot = std::strrchr(s, '.');
    const char* slash = std::strrchr(s, '/');
    // The dot must follow the last slash: "v1.2/readme" has no extension, while "a/b.jpg" gives
    // "jpg".
    if (dot && (!slash || dot > slash) && zs.isNoCompressExt(dot + 1)) {
      p.method = 0;
      p.level = 0;
    }
  }
  if (p.level == 0) p.method = 0;
  // There is no Deflate64 coder: a plain deflate stream labelled 9 would be
  // misread by Deflate64 decoders, so such entries are written as method 8.
  if (p.method == 9) p.method = 8;
  if (!zipCanEncodeMethod(p.method)) {
    ZipCodecParams cp;
    cp.method = p.method;
    _vnDataSource none;
    _vnOutput discard;
    // Only the log can still receive something from this call. Its result is ignored and the entry
    // fails either way.
    zipEncodeMethod(cp, none, discard, nullptr, log);
    return false;
  }
  e.getLastModTime(p.dosDate, p.dosTime);
  // Zip64 starts 64 bytes below the limit, at 4294967231. A stored file under that stays within 32
  // bits even after encryption adds its salt, verifier and code.
  p.zip64Local = opt.forceZip64 || p.declared >= kNeeds64 - 64;
  return true;
}

// Plans and writes one new entry. The written mark is cleared first and set only on success, so an
// entry that fails halfway gets no central directory record.
bool writeDataOrFile(ZipEntryBase& e, _vnOutput& out, const ZipWriteOptions& opt,
                     bool& notFound, bool& accessDenied, ProgressMonitor* pm, LogBase& log) {
  ZipWriteInfo* wi = e.getWriteInfo();
  if (!wi) return false;
  e.written = false;
  EntryPlan p;
  if (!planEntry(e, p, opt, log)) return false;
  if (log.verbose()) log.logDataSb("pathUtf8", p.utf8Name);
  // Only large files stream. Data entries are in memory already and take the in-memory path at any
  // size; a file of exactly 8 MiB does so too.
  bool ok = p.isDir || p.declared <= kInMemoryLimit || e.kind() == kZipData
                ? writeInMemory(e, p, *wi, out, opt, notFound, accessDenied, pm, log)
                : writeStreaming(static_cast<ZipEntryFile&>(e), p, *wi, out, opt, notFound,
                                 accessDenied, pm, log);
  if (!ok) return false;
  // The plan ends with this call, so the name bytes are kept for the central record, which must
  // repeat those of the local header.
  wi->headerNameCopy.clear();
  wi->headerNameCopy.appendDb(p.headerName);
  e.written = true;
  if (e.kind() == kZipFile && e.owner()->clearArchiveAttribute && !p.isDir) {
    const char* src = static_cast<ZipEntryFile&>(e).sourcePath.getString();
    uint32_t attrs = FileSys::getFileAttributesUtf8(src);
    // 0x20 is the archive attribute and 0xffffffff the failed query. It is cleared only after the
    // entry was written, so a file that failed keeps its mark.
    if (attrs != 0xffffffffu && (attrs & 0x20)) FileSys::setFileAttributesUtf8(src, attrs & ~0x20u);
  }
  return true;
}

// The header fields of a copied entry that a rename or a new time changes;
// the data descriptor is never copied, so its flag goes. True with the new
// UTF-8 name in `name` when the entry was renamed.
bool renamedOrRetimed(ZipEntryBase& e, uint16_t& flags, uint16_t& dosDate, uint16_t& dosTime,
                      DataBuffer& name) {
  flags &= static_cast<uint16_t>(~8u);
  if (e.timeSet()) e.getLastModTime(dosDate, dosTime);
  if (!e.hasNewName()) return false;
  StringBuffer n;
  e.getFileName(n);
  name.append(n.getString(), n.length());
  // A new name is written as UTF-8 and needs bit 11; an unchanged name keeps its old bytes along
  // with its old flag.
  flags |= 0x800;
  return true;
}

// Copies an opened entry's local header (updated when the name or time
// changed, or a data descriptor followed) and its stored data.
bool writeMapped(ZipEntryMapped& e, _vnOutput& out, const ZipWriteOptions& opt,
                 ProgressMonitor* pm, LogBase& log) {
  LogContextExitor ctx(log, "mapped_writeLfhAndData", log.verbose());
  if (!e.ensureLocalHeader(log)) {
    log.logError("Failed to ensure the local file header is loaded.");
    return false;
  }
  MemoryData* img = e.image();
  if (!img) return false;
  e.written = false;
  ZipEntryInfo& info = e.info;
  // Kept apart from the old offset, which is still needed to find the name in the source image.
  info.newLocalHeaderOffset = static_cast<uint64_t>(out._getPosition() - opt.base);
  ZipLocalFileHeader h = info.lfh;
  // The central record has the real CRC and sizes even where the local header left them at zero
  // for a data descriptor. The raw sizes are the 32-bit fields, with the marker in place where
  // Zip64 is in use.
  h.crc32 = info.cdh.crc32;
  h.compressedSize = info.cdh.rawCompressedSize;
  h.uncompressedSize = info.cdh.rawUncompressedSize;
  DataBuffer name;
  if (!renamedOrRetimed(e, h.flags, h.dosDate, h.dosTime, name)) {
    // Not renamed: the original name bytes are read from the source image, where they directly
    // follow the fixed part of the old local header.
    const unsigned char* p =
        img->getBytesAt(info.cdh.localHeaderOffset + kLocalSize, h.nameLen, &log);
    if (h.nameLen && !p) return false;
    name.append(p, h.nameLen);
  }
  h.nameLen = static_cast<uint16_t>(name.getSize());
  DataBuffer extra;
  extra.appendDb(info.localExtra);
  // A Zip64 field written with placeholder sizes gets the real ones.
  forEachExtraField(extra.getData(), extra.getSize(),
                    [&](uint16_t id, unsigned char* d, uint16_t size) {
                      // A field of less than 16 bytes has no room for both sizes and is left as it
                      // is.
                      if (id != 1 || size < 16) return;
                      wr64(d, info.cdh.uncompressedSize);
                      wr64(d + 8, info.cdh.compressedSize);
                    });
  DataBuffer head;
  unsigned char raw[kLocalSize];
  h.pack(raw);
  head.append(raw, kLocalSize);
  head.appendDb(name);
  head.appendDb(extra);
  _vnIoParams io(pm);
  if (!out.writeDb(head, io, &log)) {
    log.logError("Failed to write local file header to output.");
    return false;
  }
  uint64_t len = info.cdh.compressedSize;
  if (len) {
    // The offset is tested first and the length against what remains after it. This avoids adding
    // the two, a sum that could overflow with values from a damaged archive.
    if (info.dataOffset > img->getDataLength64() ||
        len > img->getDataLength64() - info.dataOffset) {
      log.logError("Failed to write compressed data to output.");
      return false;
    }
    MemDataObjSource src;
    src.setWindow(img, info.dataOffset, len);
    uint64_t n = 0;
    // A short copy is an error as well, because the header already written promises len bytes.
    if (!src.copyToOutput(out, &n, io, 0, &log) || n != len) {
      log.logError("Failed to write compressed data to output.");
      return false;
    }
  }
  e.written = true;
  return true;
}

// Appends only those values whose 32-bit fields hold the marker, in the fixed order readers rely
// on: uncompressed size, compressed size, offset. With u and o set the field is 16 bytes long;
// with none set nothing is added.
void appendZip64Field(DataBuffer& out, bool u, uint64_t uv, bool c, uint64_t cv, bool o,
                      uint64_t ov) {
  uint16_t n = static_cast<uint16_t>(8 * (u + c + o));
  if (!n) return;
  out.appendUint16Le(1);
  out.appendUint16Le(n);
  if (u) out.appendUint64Le(uv);
  if (c) out.appendUint64Le(cv);
  if (o) out.appendUint64Le(ov);
}

bool writeCentral(const ZipCentralDirHeader& h, uint32_t rawOffset, const DataBuffer& name,
                  const DataBuffer& extra, const void* comment, uint32_t commentLen,
                  _vnOutput& out, LogBase& log) {
  DataBuffer rec;
  unsigned char raw[kCentralSize];
  h.pack42(raw);
  // pack42 covers the record up to the local header offset, which is passed separately and fills
  // the last four bytes.
  wr32(raw + 42, rawOffset);
  rec.append(raw, kCentralSize);
  rec.appendDb(name);
  rec.appendDb(extra);
  rec.append(comment, commentLen);
  _vnIoParams io(nullptr);
  return out.writeDb(rec, io, &log);
}

// Rebuilds a copied entry's central record around its new offset. The offset can cross the 32-bit
// limit in either direction, so the need for Zip64 is worked out again rather than taken from the
// old record.
bool centralForMapped(ZipEntryMapped& e, _vnOutput& out, const ZipWriteOptions& opt,
                      uint16_t& versionNeeded, LogBase& log) {
  ZipEntryInfo& info = e.info;
  ZipCentralDirHeader h = info.cdh;
  uint64_t off = info.newLocalHeaderOffset;
  bool f = opt.forceZip64;
  bool u64 = f || h.uncompressedSize >= kNeeds64;
  bool c64 = f || h.compressedSize >= kNeeds64;
  bool o64 = f || off >= kNeeds64;
  h.rawUncompressedSize = u64 ? kAll32 : static_cast<uint32_t>(h.uncompressedSize);
  h.rawCompressedSize = c64 ? kAll32 : static_cast<uint32_t>(h.compressedSize);
  DataBuffer name;
  if (!renamedOrRetimed(e, h.flags, h.dosDate, h.dosTime, name)) name.appendDb(info.rawName);
  DataBuffer extra;
  const DataBuffer& old = info.centralExtra;
  forEachExtraField(old.getData(), old.getSize(),
                    [&](uint16_t id, const unsigned char* d, uint16_t size) {
                      // The old Zip64 field is dropped, as a fresh one follows below. d points at
                      // the field's data, so d - 4 takes in its id and size too.
                      if (id != 1) extra.append(d - 4, 4u + size);
                    });
  appendZip64Field(extra, u64, h.uncompressedSize, c64, h.compressedSize, o64, off);
  if ((u64 || c64 || o64) && h.versionNeeded < 45) h.versionNeeded = 45;
  StringBuffer comment;
  e.getComment(comment);
  h.nameLen = static_cast<uint16_t>(name.getSize());
  h.extraLen = static_cast<uint16_t>(extra.getSize());
  h.commentLen = static_cast<uint16_t>(comment.length());
  // The caller's value ends up as the highest version among the records, which the Zip64 end
  // record reports.
  if (h.versionNeeded > versionNeeded) versionNeeded = h.versionNeeded;
  return writeCentral(h, o64 ? kAll32 : static_cast<uint32_t>(off), name, extra,
                      comment.getString(), comment.length(), out, log);
}

// Builds the central record of a new entry from what the first stage left in its write info, so it
// fails if there is none.
bool centralForWritten(ZipEntryBase& e, _vnOutput& out, const ZipWriteOptions& opt,
                       uint16_t& versionNeeded, LogBase& log) {
  ZipWriteInfo* wi = e.getWriteInfo();
  if (!wi) {
    log.logError("Internal error: No ZipWriteInfo record.");
    return false;
  }
  bool f = opt.forceZip64;
  bool u64 = f || wi->uncompressedSize >= kNeeds64;
  bool c64 = f || wi->compressedSize >= kNeeds64;
  bool o64 = f || wi->localHeaderOffset >= kNeeds64;
  ZipCentralDirHeader h;
  h.versionNeeded = wi->version;
  // The version was set without looking at the offset: a small entry that starts beyond 4 GiB
  // needs Zip64 here though its local header did not.
  if ((u64 || c64 || o64) && h.versionNeeded < 45) h.versionNeeded = 45;
  h.versionMadeBy = h.versionNeeded;
  h.flags = wi->flags;
  h.method = wi->methodWritten;
  h.dosTime = wi->dosTime;
  h.dosDate = wi->dosDate;
  h.crc32 = wi->crc32;
  h.rawCompressedSize = c64 ? kAll32 : static_cast<uint32_t>(wi->compressedSize);
  h.rawUncompressedSize = u64 ? kAll32 : static_cast<uint32_t>(wi->uncompressedSize);
  StringBuffer utf8;
  e.getFileName(utf8);
  // Bit 0 of the internal attributes marks text. A text-like name is enough to set it; otherwise
  // the entry's own flag decides.
  h.internalAttr = zipNameIsTextLike(utf8.getString()) ? 1 : (e.textFlag() ? 1 : 0);
  h.externalAttr = e.getExternalAttributes();
  DataBuffer extra;
  appendZip64Field(extra, u64, wi->uncompressedSize, c64, wi->compressedSize, o64,
                   wi->localHeaderOffset);
  extra.appendDb(wi->unicodePathExtra);
  if (wi->encryptionKind == 4) appendAesExtra(extra, wi->aesStrength, wi->actualMethod);
  StringBuffer comment;
  e.getComment(comment);
  h.nameLen = static_cast<uint16_t>(wi->headerNameCopy.getSize());
  h.extraLen = static_cast<uint16_t>(extra.getSize());
  h.commentLen = static_cast<uint16_t>(comment.length());
  if (h.versionNeeded > versionNeeded) versionNeeded = h.versionNeeded;
  bool ok = writeCentral(h, o64 ? kAll32 : static_cast<uint32_t>(wi->localHeaderOffset),
                         wi->headerNameCopy, extra, comment.getString(), comment.length(), out,
                         log);
  // Cleared only now, since the record above still reads its name and extra bytes. The entry has
  // to go through the first stage again before another central record can be built.
  wi->clear();
  return ok;
}

// Both loops of zipWriteEntries use this test, so they agree on which entries take part.
// Directories drop out when paths are discarded.
bool excludedFromWrite(ZipEntryBase* e) {
  if (!e || !e->isValid() || e->kind() == kZipNull) return true;
  return e->owner()->discardPaths && e->isDirectory();
}

}  // namespace

// Both flags are reset first, so a caller never sees the result of an earlier entry.
bool zipWriteLfhAndData(ZipEntryBase& e, _vnOutput& out, const ZipWriteOptions& opt,
                        bool& notFound, bool& accessDenied, ProgressMonitor* pm, LogBase& log) {
  notFound = accessDenied = false;
  if (!e.owner()) return false;
  if (e.kind() == kZipMapped) return writeMapped(static_cast<ZipEntryMapped&>(e), out, opt, pm, log);
  LogContextExitor ctx(log, e.kind() == kZipData ? "data_writeLfhAndData" : "file_writeLfhAndData",
                       log.verbose());
  return writeDataOrFile(e, out, opt, notFound, accessDenied, pm, log);
}

bool zipWriteCentralDirEntry(ZipEntryBase& e, _vnOutput& out, const ZipWriteOptions& opt,
                             uint16_t& versionNeeded, LogBase& log) {
  if (e.kind() == kZipMapped)
    return centralForMapped(static_cast<ZipEntryMapped&>(e), out, opt, versionNeeded, log);
  return centralForWritten(e, out, opt, versionNeeded, log);
}

// Writes all entries and then their central records under the system's lock. An entry that cannot
// be written is left out and the call can still succeed; a failed output, an abort or a failed
// central record ends it.
bool zipWriteEntries(ZipSystem& zs, _vnOutput& out, const ZipWriteOptions& opt,
                     ZipWriteStats& stats, ProgressMonitor* pm, LogBase& log) {
  CritSecExitor lock(&zs);
  _vnIoParams io(pm);
  for (auto& up : zs.entries) {
    ZipEntryBase* e = up.get();
    if (excludedFromWrite(e)) continue;
    e->skipped = false;
    if (!e->textFlagSet()) e->setTextFlagDefault(zs.textFlag);
    // Level 6 is treated as "not set", so the archive's level replaces it. Copied entries are
    // exempt because their data is not compressed again.
    if (e->getCompressionLevel() == 6 && e->kind() != kZipMapped)
      e->setCompressionLevel(zs.compressionLevel);
    bool notFound = false, denied = false;
    bool ok = zipWriteLfhAndData(*e, out, opt, notFound, denied, pm, log);
    // Checked before the entry's own result: a bad source costs one entry, but a broken output
    // makes all further writing pointless.
    if (out.failed) {
      log.logError("Output failed.");
      return false;
    }
    if (!ok) {
      StringBuffer name;
      e->getFileName(name);
      if (denied && log.verbose()) log.logInfo("File skipped because access denied");
      if (!denied && !notFound) log.logDataSb("failedEntry", name);
      e->written = false;
    }
    if (io.checkAbort(&log)) return false;
  }
  // All data is out, so the current position is where the central directory begins.
  stats.centralDirOffset = static_cast<uint64_t>(out._getPosition() - opt.base);
  // Starts at the Zip64 level and only rises: one BZIP2 entry, for example, makes it 46.
  stats.versionNeeded = 45;
  stats.numHeaders = 0;
  for (auto& up : zs.entries) {
    ZipEntryBase* e = up.get();
    if (excludedFromWrite(e) || !e->written || e->skipped) continue;
    if (!zipWriteCentralDirEntry(*e, out, opt, stats.versionNeeded, log) || out.failed) {
      log.logError("Failed to write central directory header.");
      return false;
    }
    ++stats.numHeaders;
  }
  // Taken from the position, which gives the exact number of bytes the records above occupy.
  stats.centralDirSize =
      static_cast<uint64_t>(out._getPosition() - opt.base) - stats.centralDirOffset;
  log.logDataInt64("szCentralDir", static_cast<int64_t>(stats.centralDirSize));
  log.logDataInt64("numCentralDirRecords", static_cast<int64_t>(stats.numHeaders));
  return true;
}

// Writes the closing records. It must follow zipWriteEntries directly, with the stats from that
// call and the output still at the end of the central directory.
bool zipWriteEndRecords(_vnOutput& out, const ZipWriteOptions& opt, const ZipWriteStats& stats,
                        const DataBuffer& comment, LogBase& log) {
  bool f = opt.forceZip64;
  bool zip64 = f || stats.numHeaders > 65535 || stats.centralDirOffset >= kNeeds64;
  if (!f && stats.numHeaders > 65535) log.logInfo("Need ZIP64 extension because dirCount > 65535");
  else if (!f && zip64)
    log.logInfo("Need ZIP64 extension because offset to central directory too large for 32-bit.");
  DataBuffer rec;
  if (zip64) {
    // Noted before anything is written, because the locator further down has to point back at the
    // start of the Zip64 end record.
    uint64_t at = static_cast<uint64_t>(out._getPosition() - opt.base);
    log.logDataInt64("Zip64EOD_offset", static_cast<int64_t>(at));
    rec.appendUint32Le(kSigZip64End);
    // The size leaves out the signature and this field itself: 56 bytes in all, less 12, gives 44.
    rec.appendUint64Le(44);
    rec.appendUint16Le(stats.versionNeeded);
    rec.appendUint16Le(stats.versionNeeded);
    // Both disk numbers are 0, as the archive is a single piece.
    rec.appendUint32Le(0);
    rec.appendUint32Le(0);
    rec.appendUint64Le(stats.numHeaders);
    rec.appendUint64Le(stats.numHeaders);
    rec.appendUint64Le(stats.centralDirSize);
    rec.appendUint64Le(stats.centralDirOffset);
    rec.appendUint32Le(kSigZip64Locator);
    rec.appendUint32Le(0);
    rec.appendUint64Le(at);
    // The total number of disks, which is a count and therefore 1 rather than 0.
    rec.appendUint32Le(1);
  }
  // Past 65535 the 16-bit count holds only the marker, and the real number is in the Zip64 record
  // above.
  uint16_t count = (f || stats.numHeaders > 65535) ? kAll16 : static_cast<uint16_t>(stats.numHeaders);
  rec.appendUint32Le(kSigEnd);
  rec.appendUint16Le(f ? kAll16 : 0);
  rec.appendUint16Le(f ? kAll16 : 0);
  rec.appendUint16Le(count);
  rec.appendUint16Le(count);
  rec.appendUint32Le(f || stats.centralDirSize >= kNeeds64 ? kAll32
                                                           : static_cast<uint32_t>(stats.centralDirSize));
  rec.appendUint32Le(f || stats.centralDirOffset >= kNeeds64
                         ? kAll32
                         : static_cast<uint32_t>(stats.centralDirOffset));
  uint16_t clen = static_cast<uint16_t>(comment.getSize() & 0xffff);
  rec.appendUint16Le(clen);
  rec.append(comment.getData(), clen);
  _vnIoParams io(nullptr);
  // The Zip64 records, if present, the end record and the comment go out in one write.
  if (!out.writeDb(rec, io, &log) || out.failed) {
    log.logError("Output error.");
    return false;
  }
  return true;
}

}  // namespace varnok
