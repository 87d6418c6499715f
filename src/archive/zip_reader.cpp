/*
 * Reading starts at the end of the archive and works back. zipLocateCentralDirectory finds the end
 * record, takes Zip64 values into account and yields the directory's place. zipOpenFromMemData
 * then walks the directory, turns each record into an entry with zipDecodeCentralRecord and
 * refuses archives whose entries share bytes. zipCheckAppendPlace walks the same records more
 * strictly, and keeps none of them, to decide whether the directory's place agrees with everything
 * before and after it. All reads go through one image whose window moves, so bytes needed after
 * the next read are copied first.
 */
#include "archive/zip_reader.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "archive/zip_system.h"
#include "core/log_base.h"
#include "fileio/memory_data.h"
#include "text/encoding_convert.h"

namespace varnok {

using namespace zipfmt;

namespace {

// The Zip64 end record announced by a locator just before the end record.
void findZip64End(MemoryData& image, EndRecordLocation& loc, DataBuffer& zip64End,
                  LogBase& log) {
  // The locator takes 20 bytes just before the end record, so a small offset leaves no room for it
  // and the Zip64 record, and the subtraction below cannot wrap. Finding nothing is no error:
  // hasZip64 simply stays false.
  if (loc.endOffset <= 40) return;
  const unsigned char* p = image.getBytesAt(loc.endOffset - kZip64LocatorSize, kZip64LocatorSize, &log);
  if (!p) {
    log.logError("Failed to check for Zip64 end-of-central-dir-locator.");
    return;
  }
  if (rd32(p) != kSigZip64Locator) return;
  log.logInfo("Found Zip64 end-of-central-dir-locator.");
  // The locator holds the 64-bit offset of the Zip64 end record at byte 8, after its signature and
  // a disk number. The offset is untrusted until the read and the signature below confirm it.
  uint64_t at = rd64(p + 8);
  const unsigned char* r = image.getBytesAt(at, kZip64EndSize, &log);
  if (!r) {
    log.logError("Failed to read the Zip64 end-of-central-dir-record.");
    return;
  }
  if (rd32(r) != kSigZip64End) return;
  log.logInfo("Found Zip64 end-of-central-dir-record.");
  loc.hasZip64 = true;
  loc.zip64LocatorOffset = loc.endOffset - kZip64LocatorSize;
  loc.zip64EndOffset = at;
  // Copied, because the caller reads the ordinary end record next and that may move the window off
  // these bytes.
  zip64End.clear();
  zip64End.append(r, kZip64EndSize);
}

// Converts a stored name to UTF-8 with '/' separators, using the code page guessed from its bytes
// and the given default.
void decodeName(const DataBuffer& raw, int codePage, StringBuffer& out, LogBase& log) {
  out.clear();
  int cp = guessNameCodePage(codePage, raw.getData(), raw.getSize());
  DataBuffer utf8;
  EncodingConvert conv;
  // A name taken as UTF-8 is kept unconverted. If another code page fails or gives nothing, the
  // name is converted again from code page 437, the traditional ZIP one, so that it does not end
  // up empty.
  if (cp == 65001 || !conv.EncConvert(cp, 65001, raw.getData(), raw.getSize(), utf8, log) ||
      utf8.getSize() == 0) {
    utf8.clear();
    if (cp == 65001) {
      utf8.appendDb(raw);
    } else {
      EncodingConvert c437;
      c437.EncConvert(437, 65001, raw.getData(), raw.getSize(), utf8, log);
    }
  }
  out.appendN(utf8.getData(), utf8.getSize());
  // Done after the conversion: in code pages such as Shift-JIS the byte 0x5C can be the second
  // half of a character, and replacing it in the raw name would damage that character.
  out.replaceChar('\\', '/');
}

}  // namespace

// Fills `loc` and copies the archive comment. On false, `loc` may be partly filled and must not be
// used.
bool zipLocateCentralDirectory(MemoryData& image, EndRecordLocation& loc, DataBuffer& comment,
                               LogBase& log) {
  loc = EndRecordLocation();
  uint64_t size = image.getDataLength64();
  if (size <= 15) {
    log.logError("Zip to small to be an actual .zip archive.");
    return false;
  }
  // The end record is followed only by a comment of limited length, so searching a window at the
  // end is enough; a smaller file is read whole.
  uint32_t tailLen = size < kEndSearchWindow ? static_cast<uint32_t>(size) : kEndSearchWindow;
  const unsigned char* tail = image.getBytesAt(size - tailLen, tailLen, &log);
  if (!tail) {
    log.logError("Failed to read end chunk.");
    return false;
  }
  int64_t at = findEndRecord(tail, tailLen);
  if (at < 0) {
    log.logError("Failed to find end-of-central-directory-record.");
    return false;
  }
  // `at` counts from the start of the tail. If the last 1000 bytes of a 5000-byte file were read
  // and the record found at 978, its offset is 5000 - 1000 + 978 = 4978.
  loc.endOffset = size - tailLen + static_cast<uint64_t>(at);
  DataBuffer zip64End;
  findZip64End(image, loc, zip64End, log);
  // Read again instead of using `tail`, since findZip64End may have moved the window in between.
  const unsigned char* end = image.getBytesAt(loc.endOffset, kEndSize, &log);
  if (!end) {
    log.logError("Failed to read the end-of-central-dir-record.");
    return false;
  }
  bool usedTotal = false;
  readEndRecord(end, loc.hasZip64 ? zip64End.getData() : nullptr, loc, usedTotal);
  log.logDataInt64("numCentralDirEntries", static_cast<int64_t>(loc.numEntries));
  log.logDataInt64("szCentralDir", static_cast<int64_t>(loc.centralDirSize));
  log.logDataInt64("posCentralDir", static_cast<int64_t>(loc.centralDirOffset));
  comment.clear();
  if (loc.commentLen) {
    log.logDataInt("commentLen", loc.commentLen);
    const unsigned char* c = image.getBytesAt(loc.endOffset + kEndSize, loc.commentLen, &log);
    // A comment length that reaches past the end of the file makes the whole archive fail to open.
    if (!c) {
      log.logError("Failed to read the zip file comment.");
      return false;
    }
    comment.append(c, loc.commentLen);
  }
  return true;
}

namespace {

// The fixed part of a central header record of `avail` bytes and its extra
// fields, with the Zip64 values in place; false when the record does not
// fit or sends a value to a Zip64 field it lacks.
bool decodeCentralHeader(const unsigned char* p, uint32_t avail, ZipCentralDirHeader& cdh,
                         CentralExtras& ex, LogBase& log) {
  // The two size checks are in order: unpack needs the fixed part, and only its length fields tell
  // how long the whole record is. Once both pass, the name, extra field and comment can be read
  // without further checks.
  if (avail < kCentralSize) return false;
  cdh.unpack(p);
  if (cdh.recordSize() > avail) return false;
  parseCentralExtras(p + kCentralSize + cdh.nameLen, cdh.extraLen, cdh, ex);
  // 0xFFFFFFFF says "in the Zip64 field"; without one the value is not a size.
  bool sentToZip64 = cdh.rawCompressedSize == kAll32 || cdh.rawUncompressedSize == kAll32 ||
                     cdh.rawLocalHeaderOffset == kAll32;
  if (sentToZip64 && !(ex.hasZip64 && ex.zip64Complete)) {
    log.logError("A size or offset of 0xFFFFFFFF without a Zip64 field.");
    return false;
  }
  return true;
}

}  // namespace

// `p` must point at a record whose signature the caller has checked. On false the entry may be
// partly filled, and zipOpenFromMemData drops it.
bool zipDecodeCentralRecord(const unsigned char* p, uint32_t avail, int codePage,
                            ZipEntryMapped& entry, LogBase& log) {
  ZipEntryInfo& info = entry.info;
  CentralExtras ex;
  if (!decodeCentralHeader(p, avail, info.cdh, ex, log)) return false;
  // The three variable parts follow the fixed part in this order: name, extra field, comment.
  const unsigned char* name = p + kCentralSize;
  const unsigned char* extra = name + info.cdh.nameLen;
  const unsigned char* comment = extra + info.cdh.extraLen;
  info.rawName.clear();
  info.rawName.append(name, info.cdh.nameLen);
  info.centralExtra.clear();
  info.centralExtra.append(extra, info.cdh.extraLen);
  info.comment.clear();
  info.comment.append(comment, info.cdh.commentLen);
  info.actualMethod = info.cdh.method;
  // attachDecryption tests for kind 4 and picks the salt length by keyLength. The header's method
  // is only the AES marker, so the real one is taken from the extra field.
  if (ex.hasAes) {
    info.encryptionKind = 4;
    info.keyLength = ex.aesKeyBits;
    info.aesVendorVersion = ex.aesVendorVersion;
    info.actualMethod = ex.aesActualMethod;
  }
  info.decodedName.clear();
  // A Unicode path field wins over the stored name. Otherwise flag 0x800 says the stored name is
  // already UTF-8, and decodedName stays empty for such names; only names without the flag are
  // converted.
  if (ex.hasUnicodePath) {
    info.decodedName.appendN(ex.unicodePath, ex.unicodePathLen);
  } else if (!(info.cdh.flags & 0x800) && info.cdh.nameLen) {
    decodeName(info.rawName, codePage, info.decodedName, log);
  }
  return true;
}

namespace {

// The bytes an entry occupies: its local header, name, extra field and data.
struct EntrySpan {
  uint64_t start;
  uint64_t end;
};

// The local header has its own name and extra lengths, at bytes 26 and 28, which may differ from
// the central ones. If it cannot be read or lacks its signature, the central lengths serve as an
// estimate. An entry at offset 0 with a 5-byte name, no extra field and 100 data bytes spans 0 to
// 30 + 5 + 100 = 135.
EntrySpan entrySpan(MemoryData& image, const ZipCentralDirHeader& cdh) {
  uint64_t header = kLocalSize + cdh.nameLen + cdh.extraLen;
  if (const unsigned char* p = image.getBytesAt(cdh.localHeaderOffset, kLocalSize, nullptr)) {
    if (rd32(p) == kSigLocal) header = kLocalSize + uint64_t{rd16(p + 26)} + rd16(p + 28);
  }
  uint64_t start = cdh.localHeaderOffset;
  uint64_t end = start + header;
  // A compressed size that would wrap the sum gives the largest end instead, so a forged size
  // still shows up as reaching too far.
  end = end + cdh.compressedSize < end ? UINT64_MAX : end + cdh.compressedSize;
  return {start, end};
}

// Two records that name one local header, or whose bytes overlap, make one
// stretch of data count for many entries: the overlapping-entry bomb.
bool spansOverlap(std::vector<EntrySpan>& spans, LogBase& log) {
  // After sorting by start it is enough to compare neighbours: if a span reaches into any later
  // one, it also reaches into the next. Spans 0-135 and 135-300 only touch and pass; 0-135 and
  // 100-200 are refused. The caller's vector is left in sorted order.
  std::sort(spans.begin(), spans.end(),
            [](const EntrySpan& a, const EntrySpan& b) { return a.start < b.start; });
  for (size_t i = 1; i < spans.size(); ++i) {
    if (spans[i].start < spans[i - 1].end) {
      log.logError("Entries overlap: two entries share bytes of the archive.");
      log.logDataInt64("entryOffset", static_cast<int64_t>(spans[i].start));
      return true;
    }
  }
  return false;
}

}  // namespace

// Entries go into `zs` as they are read, so a false return can leave some of them there.
bool zipOpenFromMemData(ZipSystem& zs, MemoryData& image, uint32_t imageId,
                        EndRecordLocation& loc, DataBuffer& comment, LogBase& log) {
  LogContextExitor ctx(&log, "openFromMemData");
  if (!zipLocateCentralDirectory(image, loc, comment, log)) {
    log.logError("Failed to get central dir locations.");
    return false;
  }
  // The directory is read in one piece: from its start up to the end
  // records, never more than the image holds, so that a forged count or
  // size cannot make the reader ask for more memory than the file has.
  uint64_t start = loc.centralDirOffset;
  // The directory must end before the first of the end records, which is the Zip64 one when
  // present.
  uint64_t stop = loc.hasZip64 ? loc.zip64EndOffset : loc.endOffset;
  if (loc.numEntries && (start > stop || stop - start > 0xffffffffull)) {
    log.logInfo("Did not find central file header signature.");
    log.logDataInt("index", 0);
    log.logDataInt64("filePos", static_cast<int64_t>(start));
    return false;
  }
  uint32_t dirLen = static_cast<uint32_t>(stop - start);
  DataBuffer dir;
  if (dirLen) {
    const unsigned char* p = image.getBytesAt(start, dirLen, &log);
    // The copy keeps the records in place while entrySpan reads local headers through the same
    // image.
    if (!p || !dir.append(p, dirLen)) {
      log.logError("Failed to access Nth central directory header.");
      log.logDataInt("index", 0);
      log.logDataInt64("filePos", static_cast<int64_t>(start));
      return false;
    }
  }
  uint32_t pos = 0;
  std::vector<EntrySpan> spans;
  for (uint64_t i = 0; i < loc.numEntries; ++i) {
    const unsigned char* p = dir.getData() + pos;
    // Cannot wrap: each record was checked to fit in what was left, so `pos` never passes dirLen.
    // A forged entry count ends at the check below once the bytes run out.
    uint32_t avail = dirLen - pos;
    if (avail < kCentralSize) {
      log.logError("Failed to access Nth central directory header.");
      log.logDataInt64("index", static_cast<int64_t>(i));
      log.logDataInt64("filePos", static_cast<int64_t>(start + pos));
      return false;
    }
    if (rd32(p) != kSigCentral) {
      log.logInfo("Did not find central file header signature.");
      log.logDataInt64("index", static_cast<int64_t>(i));
      log.logDataInt64("filePos", static_cast<int64_t>(start + pos));
      return false;
    }
    auto entry = std::make_unique<ZipEntryMapped>(&zs, imageId);
    entry->info.centralPos = start + pos;
    if (!zipDecodeCentralRecord(p, avail, zs.oemCodePage, *entry, log)) {
      log.logError("Failed to read central dir header.");
      log.logDataInt64("filePosition", static_cast<int64_t>(start + pos));
      return false;
    }
    pos += entry->info.cdh.recordSize();
    // The span is taken while the entry is still owned here; the next step moves it into `zs`.
    spans.push_back(entrySpan(image, entry->info.cdh));
    if (!zs.appendEntry(std::move(entry))) return false;
  }
  // Has to wait until all records are read, because the directory need not list entries in the
  // order of their data.
  if (spansOverlap(spans, log)) return false;
  zs.detectEncryption(log);
  return true;
}

namespace {

// Logs the reason with the offset it concerns and always returns false, so each check can return
// it directly.
bool refusePlace(LogBase& log, const char* why, uint64_t filePos) {
  log.logError(why);
  log.logDataInt64("filePos", static_cast<int64_t>(filePos));
  return false;
}

}  // namespace

// Tells whether the directory's recorded place can be relied on. Opening reads up to the end
// records and ignores the recorded directory size; here that size, each local header and each
// entry's end must agree with it too.
bool zipCheckAppendPlace(MemoryData& image, const EndRecordLocation& loc, LogBase& log) {
  LogContextExitor ctx(&log, "checkAppendPlace");
  const uint64_t at = loc.centralDirOffset;
  const uint64_t size = loc.centralDirSize;
  const uint64_t stop = loc.hasZip64 ? loc.zip64EndOffset : loc.endOffset;
  // `at > stop` comes first so that `stop - at` cannot wrap. The last test makes the casts to 32
  // bits below lossless.
  if (at > stop || size > stop - at || size > 0xffffffffull)
    return refusePlace(log, "The central directory does not fit the archive.", at);
  // With no records to confirm the offset, the only acceptable place for an empty directory is
  // exactly where the end records begin.
  if (loc.numEntries == 0) {
    if (size == 0 && at == stop) return true;
    return refusePlace(log,
                       "The end record says the archive holds no entries, yet its directory "
                       "offset is not where its end records begin.",
                       at);
  }
  // The records are copied: reading a local header moves the image's window.
  DataBuffer dir;
  const unsigned char* bytes = image.getBytesAt(at, static_cast<uint32_t>(size), &log);
  if (!bytes || !dir.append(bytes, static_cast<uint32_t>(size)))
    return refusePlace(log, "Failed to read the central directory.", at);
  uint32_t pos = 0;
  for (uint64_t i = 0; i < loc.numEntries; ++i) {
    const unsigned char* p = dir.getData() + pos;
    const uint32_t avail = dir.getSize() - pos;
    // avail is counted from the recorded size, not from the end records as in zipOpenFromMemData,
    // so a record that crosses that size is refused.
    if (avail < kCentralSize || rd32(p) != kSigCentral)
      return refusePlace(log,
                         i == 0 ? "No central directory header stands where the end record "
                                  "places the directory."
                                : "The central directory holds fewer records than its end "
                                  "record counts.",
                         at + pos);
    ZipCentralDirHeader cdh;
    CentralExtras ex;
    if (!decodeCentralHeader(p, avail, cdh, ex, log))
      return refusePlace(log, "Failed to read central dir header.", at + pos);
    pos += cdh.recordSize();
    const uint64_t local = cdh.localHeaderOffset;
    // The whole fixed local header must lie before the directory. `local < at` is tested first so
    // that the difference cannot wrap.
    const unsigned char* lh = local < at && at - local >= kLocalSize
                                  ? image.getBytesAt(local, kLocalSize, &log)
                                  : nullptr;
    if (!lh || rd32(lh) != kSigLocal)
      return refusePlace(log, "An entry's local header is not where the directory says.", local);
    // Data described by a descriptor is followed by at least its 12 bytes.
    uint64_t end = entrySpan(image, cdh).end;
    // The 12 bytes are the descriptor's shortest form: CRC-32 and two 4-byte sizes, without
    // signature. entrySpan does not count them.
    if (cdh.flags & 0x08) end = end + 12 < end ? UINT64_MAX : end + 12;
    // An entry may end exactly where the directory starts; one byte more is refused.
    if (end > at)
      return refusePlace(log, "An entry's bytes run into the central directory.", local);
  }
  // Two records with 5-byte names and nothing else take 2 * (46 + 5) = 102 bytes, so the recorded
  // size must be 102. More would mean bytes that the entry count does not cover.
  if (pos != size)
    return refusePlace(log,
                       "The central directory's records do not fill the size its end record "
                       "gives.",
                       at + pos);
  return true;
}

}  // namespace varnok
