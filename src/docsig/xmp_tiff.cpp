// XMP packets in TIFF files: reading the XMP fields of every IFD, and
// rewriting the file IFD by IFD (the IFD, its out-of-line data, its strips,
// its Exif sub-directory, then the next IFD) with every moved offset
// rewritten.
#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "core/log_base.h"
#include "docsig/xmp_container.h"

namespace varnok {

namespace {

constexpr uint16_t kTagXmp = 700;
constexpr uint16_t kTagStripOffsets = 273;
constexpr uint16_t kTagStripByteCounts = 279;
constexpr uint16_t kTagExifIfd = 34665;
constexpr uint16_t kTagIptc = 33723;
// Limits the walk along a chain that never repeats but is unreasonably long; repeated IFDs are
// caught separately.
constexpr uint32_t kMaxIfds = 65536;
// Limits the field's count, not its bytes: with an 8-byte type it still allows 40,000,000 bytes,
// which the total for the load then limits.
constexpr uint32_t kMaxXmpCount = 5000000;

// Tags whose values point at structures the rewrite does not carry over.
bool isForeignPointer(uint16_t tag) {
  // Copied like ordinary values, these would keep source positions while the data they point to
  // has moved or was not copied.
  return tag == 324 || tag == 325 || tag == 330 || tag == 34853 || tag == 40965 || tag == 513;
}

// Bytes per value for a field type. Types not listed count as one byte each.
uint32_t typeSize(uint16_t type) {
  switch (type) {
    case 3:
    case 8:
      return 2;
    case 4:
    case 9:
    case 11:
      return 4;
    case 5:
    case 10:
    case 12:
      return 8;
    default:
      return 1;
  }
}

// One 12-byte directory entry. valueOffset and rawValue are two readings of the same last four
// bytes: up to 4 bytes of data sit in rawValue itself, more lie at valueOffset. Code that changes
// the value must set the one that dataSize() selects.
struct TiffIfdEntry {
  uint16_t tag = 0;
  uint16_t fieldType = 0;
  uint32_t count = 0;
  uint32_t valueOffset = 0;
  unsigned char rawValue[4] = {0, 0, 0, 0};
  // The packet text that replaces the field's data in a rewrite; it is empty for all other fields
  // and while loading.
  std::string xmpText;
  bool dropped = false;
  // Computed in 64 bits, because a count near 4 billion times 8 does not fit in 32.
  uint64_t dataSize() const { return static_cast<uint64_t>(count) * typeSize(fieldType); }
};

// A bounds-checked reader over the source bytes in the file's byte order.
struct Src {
  const unsigned char* d;
  uint32_t n;
  bool le;
  bool u16(uint64_t at, uint16_t& v) const {
    // The position is 64 bits wide, so adding to a 32-bit file offset cannot wrap past this test.
    if (at + 2 > n) return false;
    v = le ? static_cast<uint16_t>(d[at] | (d[at + 1] << 8))
           : static_cast<uint16_t>((d[at] << 8) | d[at + 1]);
    return true;
  }
  bool u32(uint64_t at, uint32_t& v) const {
    if (at + 4 > n) return false;
    const unsigned char* p = d + at;
    v = le ? (p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24))
           : ((static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3]);
    return true;
  }
  // Compares by subtraction, so a huge size cannot overflow a sum and appear to fit.
  bool has(uint64_t at, uint64_t size) const { return at <= n && size <= n - at; }
};

// The output, written at a position that can move back to patch values.
struct Out {
  DataBuffer& b;
  bool le;
  uint64_t pos = 0;
  // Once false it stays false and further writes do nothing, so a run of writes can be checked
  // once at its end.
  bool ok = true;
  void put(const void* p, uint32_t n) {
    if (!ok) return;
    // Keeps positions within 32 bits, because TIFF offsets have no more room than that.
    if (pos + n > 0xFFFFFFF0ull) {
      ok = false;
      return;
    }
    // A position beyond the end is reached by filling the gap with zeros. This is how room for a
    // directory comes to exist before its entries are known.
    if (pos > b.getSize()) b.appendCharN(0, static_cast<uint32_t>(pos - b.getSize()));
    // Splits the write into the part that overwrites existing bytes and the part that extends the
    // buffer. With 10 bytes present, pos 8 and n 4, two bytes are overwritten, two are appended,
    // and pos becomes 12.
    uint32_t over = static_cast<uint32_t>(std::min<uint64_t>(n, b.getSize() - pos));
    if (over) memcpy(b.getData() + pos, p, over);
    if (n > over && !b.append(static_cast<const unsigned char*>(p) + over, n - over)) ok = false;
    pos += n;
  }
  void u16(uint16_t v) {
    unsigned char x[2] = {static_cast<unsigned char>(le ? v : v >> 8),
                          static_cast<unsigned char>(le ? v >> 8 : v)};
    put(x, 2);
  }
  void u32(uint32_t v) {
    unsigned char x[4];
    // Byte i counts from the low end of the value, so it goes to index i in little-endian order
    // and to 3 - i in big-endian order.
    for (int i = 0; i < 4; ++i) x[le ? i : 3 - i] = static_cast<unsigned char>(v >> (8 * i));
    put(x, 4);
  }
  void toEnd() { pos = b.getSize(); }
  void padEven() {
    // Data blocks and directories are started at even offsets, as TIFF requires.
    if (pos & 1) put("", 1);
  }
};

bool readEntries(const Src& s, uint32_t ifd, std::vector<TiffIfdEntry>& entries, uint32_t& next,
                 LogBase& log) {
  uint16_t count = 0;
  if (!s.u16(ifd, count)) {
    log.logError("Failed to read num entries in IFD");
    return false;
  }
  // One test covers the 2-byte count, the 12-byte entries and the 4-byte link to the next IFD;
  // three entries need 2 + 36 + 4 = 42 bytes. The reads below cannot fail after it, so their
  // results are not tested.
  if (!s.has(static_cast<uint64_t>(ifd) + 2, static_cast<uint64_t>(count) * 12 + 4)) {
    log.logError("The IFD runs past the end of the file.");
    return false;
  }
  entries.resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t at = static_cast<uint64_t>(ifd) + 2 + 12 * i;
    TiffIfdEntry& e = entries[i];
    s.u16(at, e.tag);
    s.u16(at + 2, e.fieldType);
    s.u32(at + 4, e.count);
    s.u32(at + 8, e.valueOffset);
    // The raw bytes stay in the file's own order, so a value held inline can be copied without
    // knowing its type.
    memcpy(e.rawValue, s.d + at + 8, 4);
  }
  s.u32(static_cast<uint64_t>(ifd) + 2 + 12ull * count, next);
  return true;
}

// The bytes of a field's data: in the value field, or at its offset.
bool fieldData(const Src& s, const TiffIfdEntry& e, const unsigned char*& p, uint64_t& size,
               LogBase& log) {
  size = e.dataSize();
  // Two SHORT values fill the 4 bytes and are inline; three need 6 and lie at the offset. An
  // inline pointer refers into the entry, so it must not be used after the entry is moved.
  if (size <= 4) {
    p = e.rawValue;
    return true;
  }
  if (!s.has(e.valueOffset, size)) {
    log.logError("A TIFF field's data lies outside the file.");
    log.logDataUint32("tag", e.tag);
    return false;
  }
  p = s.d + e.valueOffset;
  return true;
}

bool stripTable(const Src& s, const TiffIfdEntry& e, std::vector<uint32_t>& out, LogBase& log) {
  if (e.fieldType != 3 && e.fieldType != 4) {
    log.logError("Strip fields must be SHORT or LONG.");
    return false;
  }
  const unsigned char* p = nullptr;
  uint64_t size = 0;
  if (!fieldData(s, e, p, size, log)) return false;
  // A reader over just this field's bytes. The size fits 32 bits, being at most 4 or already
  // checked against the file.
  Src v{p, static_cast<uint32_t>(size), s.le};
  // Sized only after fieldData has shown that the bytes exist, so a false count cannot ask for
  // more memory than the file's size justifies.
  out.resize(e.count);
  for (uint32_t i = 0; i < e.count; ++i) {
    if (e.fieldType == 3) {
      uint16_t x = 0;
      v.u16(2ull * i, x);
      out[i] = x;
    } else {
      v.u32(4ull * i, out[i]);
    }
  }
  return true;
}

// Run on each directory before any of its data is written. One such field is enough to refuse the
// whole save.
bool checkForeign(const std::vector<TiffIfdEntry>& entries, LogBase& log) {
  for (const TiffIfdEntry& e : entries) {
    if (isForeignPointer(e.tag)) {
      log.logError(
          "The TIFF holds tiles, sub-IFDs, a GPS or interoperability directory or a JPEG "
          "thumbnail, which a "
          "rewrite would leave pointing nowhere; it is not saved.");
      log.logDataUint32("tag", e.tag);
      return false;
    }
  }
  return true;
}

// Writes the entries' out-of-line data at the output position and sets
// their values to where the data went.
bool writeOutOfLine(const Src& s, Out& o, std::vector<TiffIfdEntry>& entries,
                    uint64_t& stripOffsetsPos, LogBase& log) {
  for (TiffIfdEntry& e : entries) {
    if (e.dropped) continue;
    if (e.tag == kTagXmp && !e.xmpText.empty()) {
      // The count becomes the packet's length in bytes, whatever unit the source field used.
      e.count = static_cast<uint32_t>(e.xmpText.size());
      if (e.xmpText.size() <= 4 && typeSize(e.fieldType) == 1) {
        memset(e.rawValue, 0, 4);
        memcpy(e.rawValue, e.xmpText.data(), e.xmpText.size());
        continue;
      }
      e.valueOffset = static_cast<uint32_t>(o.pos);
      // UNDEFINED is kept and any other type becomes BYTE, so that the count just set is right for
      // the type.
      e.fieldType = e.fieldType == 7 ? 7 : 1;
      o.put(e.xmpText.data(), static_cast<uint32_t>(e.xmpText.size()));
      o.padEven();
      if (!o.ok) {
        log.logError("TIFF write failure (32)");
        return false;
      }
      continue;
    }
    const unsigned char* p = nullptr;
    uint64_t size = 0;
    // Must come before valueOffset is changed, since the data is still found through the source
    // offset.
    if (!fieldData(s, e, p, size, log)) return false;
    if (size <= 4) continue;
    // Remembers where the copied strip offsets lie. They still hold source positions, and
    // writeTiff overwrites them once the strips have been placed.
    if (e.tag == kTagStripOffsets) stripOffsetsPos = o.pos;
    e.valueOffset = static_cast<uint32_t>(o.pos);
    o.put(p, static_cast<uint32_t>(size));
    o.padEven();
    if (!o.ok) {
      log.logError("TIFF write failure (10)");
      return false;
    }
  }
  return true;
}

void writeEntry(Out& o, const TiffIfdEntry& e) {
  o.u16(e.tag);
  o.u16(e.fieldType);
  o.u32(e.count);
  // The same limit of 4 bytes as in fieldData, so a reader looks for the value where it was put.
  if (e.dataSize() <= 4)
    o.put(e.rawValue, 4);
  else
    o.u32(e.valueOffset);
}

// Copies one Exif directory to the current output position, with its data right behind it. The
// data goes first, because the entries need the offsets it lands at.
bool copyExifIfd(const Src& s, Out& o, uint32_t exifOffset, LogBase& log) {
  LogContextExitor ctx(log, "readWriteIfd");
  std::vector<TiffIfdEntry> entries;
  uint32_t next = 0;
  {
    LogContextExitor gctx(log, "getIfdEntries");
    if (!readEntries(s, exifOffset, entries, next, log) || entries.empty()) {
      log.logError("Failed to read EXIF IFD entries.");
      return false;
    }
    log.logDataInt("numIfdEntries", static_cast<int>(entries.size()));
  }
  if (!checkForeign(entries, log)) return false;
  uint64_t p = o.pos;
  // Leaves room for the count, the entries and the link: 2 + 12 * 5 + 4 = 66 bytes for five
  // entries.
  o.pos = p + 12ull * entries.size() + 6;
  uint64_t unused = 0;
  if (!writeOutOfLine(s, o, entries, unused, log)) return false;
  uint64_t end = o.pos;
  o.pos = p;
  o.u16(static_cast<uint16_t>(entries.size()));
  for (const TiffIfdEntry& e : entries) writeEntry(o, e);
  // The link is written as zero, so the copied directory stands alone and the source's link is not
  // followed.
  o.u32(0);
  // Goes back behind the data, so the caller continues after it and not inside it.
  o.pos = end;
  return o.ok;
}

}  // namespace

// Sets littleEndian for the reader and writer that loadTiff and writeTiff build next, so it has to
// run first in both.
bool _vnTiff::checkTiffHeader(const DataBuffer& src, LogBase& log) {
  if (src.getSize() < 1) {
    log.logError("Failed to input 1st byte of TIFF file");
    return false;
  }
  if (src.getSize() < 2) {
    log.logError("Failed to input 2nd byte of TIFF file");
    return false;
  }
  // Anything but 'I' is read as big-endian; the test for 42 then rejects a file whose order does
  // not fit.
  littleEndian = src.getData()[0] == 'I';
  Src s{src.getData(), src.getSize(), littleEndian};
  uint16_t v = 0;
  if (!s.u16(2, v)) {
    log.logError("Failed to input 2nd word of TIFF file");
    return false;
  }
  if (v != 42) {
    log.logError("Invalid TIFF file.  Did not find 42.");
    return false;
  }
  return true;
}

// Follows the chain of IFDs and adds an item for the XMP fields it meets, in the order writeTiff
// will meet them again. An offset of zero ends the chain.
bool _vnTiff::loadTiff(const DataBuffer& src, XmpItems& items, LogBase& log) {
  LogContextExitor ctx(log, "loadTiff");
  if (!checkTiffHeader(src, log)) return false;
  Src s{src.getData(), src.getSize(), littleEndian};
  uint32_t ifd = 0;
  if (!s.u32(4, ifd)) {
    log.logError("Failed to input 1st IFD offset");
    return false;
  }
  std::unordered_set<uint32_t> seen;
  uint64_t packetBytes = 0;
  while (ifd) {
    if (ifd >= s.n) {
      log.logError(seen.empty() ? "Failed to seek to 1st IFD offset"
                                : "Failed to seek to next IFD offset");
      return false;
    }
    // The set stops a chain that loops back on itself. The packets found up to then are kept and
    // the load succeeds.
    if (!seen.insert(ifd).second) {
      log.logInfo("An IFD is reached a second time; the IFD chain ends here.");
      return true;
    }
    if (seen.size() > kMaxIfds) {
      log.logError("The TIFF has more than 65536 IFDs.");
      return false;
    }
    LogContextExitor rctx(log, "readIfd");
    std::vector<TiffIfdEntry> entries;
    uint32_t next = 0;
    uint16_t count = 0;
    if (!s.u16(ifd, count)) {
      log.logError("Failed to read num entries in IFD");
      return false;
    }
    // An empty IFD ends the load without an error, though writeTiff refuses to rewrite one.
    if (count == 0) return true;
    if (!readEntries(s, ifd, entries, next, log)) return false;
    log.logDataInt("numIfdEntries", count);
    int noted = 0;
    for (const TiffIfdEntry& e : entries) {
      if (log.verbose()) {
        LogContextExitor ectx(log, "ifdEntry");
        if (e.tag == kTagXmp)
          log.logData("tag", "XMP Metadata");
        else if (e.tag == kTagIptc)
          log.logData("tag", "IPTC Metadata");
        else
          log.logDataUint32("tag", e.tag);
        log.logDataUint32("fieldType", e.fieldType);
        log.logDataUint32("count", e.count);
        log.logDataUint32("offset", e.valueOffset);
      }
      if (e.tag != kTagXmp || noted >= 256) continue;
      ++noted;
      if (e.count > kMaxXmpCount) {
        log.logError("Invalid XMP byte count");
        return false;
      }
      const unsigned char* p = nullptr;
      uint64_t size = e.dataSize();
      if (!fieldData(s, e, p, size, log)) {
        log.logError("Failed to read XMP data.");
        return false;
      }
      // The sum runs over all IFDs and is tested before the packet is copied.
      packetBytes += size;
      if (packetBytes > XmpContainer::kMaxPacketBytes) {
        log.logError("The file's XMP packets exceed 64 MiB.");
        return false;
      }
      auto item = std::make_unique<_vnXmpItem>();
      item->fromFile = true;
      item->packet.assign(reinterpret_cast<const char*>(p), static_cast<size_t>(size));
      items.push_back(std::move(item));
    }
    if (next) log.logDataUint32("NextIfdOffset", next);
    ifd = next;
  }
  return true;
}

// For each IFD, skips the room its directory needs, writes the field data, the strips and the Exif
// directory behind it, and then returns to fill in the entries with the new offsets. It expects an
// empty output buffer, since positions count from its start.
bool _vnTiff::writeTiff(const DataBuffer& src, DataBuffer& outBuf, XmpItems& items, LogBase& log) {
  LogContextExitor ctx(log, "writeTiff");
  log.logDataInt("numXmpItems", static_cast<int>(items.size()));
  for (auto& it : items) {
    log.logDataInt("xmpItemSize", static_cast<int>(it->packet.size()));
    log.logDataBool("xmpItemRemoved", it->removed);
  }
  if (!checkTiffHeader(src, log)) return false;
  Src s{src.getData(), src.getSize(), littleEndian};
  Out o{outBuf, littleEndian};
  o.put(src.getData(), 2);
  o.u16(42);
  uint32_t ifd = 0;
  if (!s.u32(4, ifd)) {
    log.logError("Failed to input 1st IFD offset");
    return false;
  }
  // The first IFD directly follows the 8-byte header.
  o.u32(8);
  // This index and the one for appended packets run across all IFDs, so an item is used at most
  // once.
  size_t cursor = 0;
  std::unordered_set<uint32_t> seen;
  // The file's own XMP fields take the packets found in them, in order; the
  // packets appended since go to the first IFD, where readers look for them.
  auto nextLiveItem = [&]() -> _vnXmpItem* {
    while (cursor < items.size() &&
           (!items[cursor] || !items[cursor]->fromFile || items[cursor]->removed))
      ++cursor;
    return cursor < items.size() ? items[cursor++].get() : nullptr;
  };
  size_t appended = 0;
  auto nextAppended = [&]() -> _vnXmpItem* {
    while (appended < items.size() &&
           (!items[appended] || items[appended]->fromFile || items[appended]->removed))
      ++appended;
    return appended < items.size() ? items[appended++].get() : nullptr;
  };
  auto packetText = [&](_vnXmpItem& it) {
    if (it.xml) it.renderToXmpPacket(log);
    // Returns a copy, which the entry then owns as its replacement text.
    return it.packet;
  };
  while (ifd) {
    LogContextExitor rctx(log, "readWriteIfd");
    if (ifd >= s.n) {
      log.logError("Failed to seek to next source IFD offset.");
      return false;
    }
    if (!seen.insert(ifd).second) {
      log.logInfo("An IFD is reached a second time; the IFD chain ends here.");
      break;
    }
    if (seen.size() > kMaxIfds) {
      log.logError("The TIFF has more than 65536 IFDs.");
      return false;
    }
    uint64_t ifdPos = o.pos;
    log.logDataInt64("curOutputIfdLoc", static_cast<int64_t>(ifdPos));
    std::vector<TiffIfdEntry> entries;
    uint32_t next = 0;
    if (!readEntries(s, ifd, entries, next, log)) {
      log.logError("Failed to read num entries in IFD.");
      return false;
    }
    log.logDataInt("numIfdEntries", static_cast<int>(entries.size()));
    if (entries.empty()) {
      log.logError("An IFD without entries cannot be rewritten.");
      return false;
    }
    if (!checkForeign(entries, log)) return false;
    log.logDataUint32("nextSrcIfdOffset", next);
    for (TiffIfdEntry& e : entries) {
      if (e.tag != kTagXmp) continue;
      if (_vnXmpItem* it = nextLiveItem()) {
        e.xmpText = packetText(*it);
      }
      if (e.xmpText.empty()) {
        log.logInfo("This IFD will be skipped because the XMP no longer exists.");
        // Just this entry is left out; the IFD and its other fields are still written.
        e.dropped = true;
      }
    }
    std::vector<TiffIfdEntry> extra;
    // The current IFD is already in the set, so a size of 1 means the first one.
    if (seen.size() == 1) {
      while (extra.size() < 256) {
        _vnXmpItem* it = nextAppended();
        if (!it) break;
        TiffIfdEntry e;
        e.tag = kTagXmp;
        e.fieldType = 1;
        e.xmpText = packetText(*it);
        // An item without text gets no field, since an empty one could not be read back as a
        // packet.
        if (e.xmpText.empty()) continue;
        extra.push_back(std::move(e));
      }
      log.logDataInt("numExtraXmp", static_cast<int>(extra.size()));
    }
    for (TiffIfdEntry& e : extra) entries.push_back(std::move(e));
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [](const TiffIfdEntry& e) { return e.dropped; }),
                  entries.end());
    // TIFF wants entries in ascending tag order. The stable sort keeps several XMP fields in the
    // order of their packets.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const TiffIfdEntry& a, const TiffIfdEntry& b) { return a.tag < b.tag; });
    if (entries.size() > 0xFFFF) {
      log.logError("Too many IFD entries.");
      return false;
    }
    // The strip tables are read from the source before the out-of-line data
    // moves and the entries' offsets change to their new places.
    std::vector<uint32_t> offsets, counts;
    // These point into entries, so the vector must not grow, shrink or be sorted from here on.
    TiffIfdEntry* offEntry = nullptr;
    TiffIfdEntry* exifEntry = nullptr;
    for (TiffIfdEntry& e : entries) {
      if (e.tag == kTagStripOffsets) {
        if (!stripTable(s, e, offsets, log)) return false;
        offEntry = &e;
      } else if (e.tag == kTagStripByteCounts) {
        if (!stripTable(s, e, counts, log)) return false;
      } else if (e.tag == kTagExifIfd) {
        exifEntry = &e;
      }
    }
    // Equal sizes are what allow both tables to be read with one index in the strip loop.
    if (!counts.empty() && counts.size() != offsets.size()) {
      log.logError("TIFF strip counts do not match!");
      return false;
    }
    log.logDataInt("numStrips1", static_cast<int>(counts.size()));
    // The directory's size is added and the result rounded up to even. At position 8 with 10
    // entries, 8 + 120 + 6 + 1 = 135 becomes 134.
    o.pos = (ifdPos + 12ull * entries.size() + 6 + 1) & ~1ull;
    log.logDataInt64("nonImageDataStart", static_cast<int64_t>(o.pos));
    uint64_t stripOffsetsPos = 0;
    if (!writeOutOfLine(s, o, entries, stripOffsetsPos, log)) return false;
    o.put("", 0);  // the IFD's room exists before the strips go after it
    log.logDataInt64("nonImageDataEnd", static_cast<int64_t>(o.pos));

    // Strips and the Exif directory go after the IFD's data.
    o.toEnd();
    std::vector<uint32_t> newOffsets(counts.size());
    for (size_t i = 0; i < counts.size(); ++i) {
      // Offsets and lengths come from the file, so each strip must lie inside the source before it
      // is copied.
      if (!s.has(offsets[i], counts[i])) {
        log.logError("TIFF read failure (13)");
        log.logDataUint32("stripOffset", offsets[i]);
        return false;
      }
      o.padEven();
      newOffsets[i] = static_cast<uint32_t>(o.pos);
      o.put(s.d + offsets[i], counts[i]);
      if (!o.ok) {
        log.logError("TIFF write failure (12)");
        return false;
      }
    }
    if (offEntry && !counts.empty()) {
      bool shortType = offEntry->fieldType == 3;
      for (uint32_t v : newOffsets) {
        // The field keeps its type, and a SHORT cannot hold a position above 65535. The save fails
        // here because a shortened offset would point at other data.
        if (shortType && v > 0xFFFF) {
          log.logError("A new strip offset does not fit the SHORT StripOffsets field.");
          return false;
        }
      }
      uint64_t end = o.pos;
      // One LONG or two SHORT offsets live in the entry itself. They are built with a small writer
      // of their own to get the file's byte order.
      if (offEntry->dataSize() <= 4) {
        DataBuffer raw;
        Out v{raw, littleEndian};
        for (uint32_t x : newOffsets) shortType ? v.u16(static_cast<uint16_t>(x)) : v.u32(x);
        memset(offEntry->rawValue, 0, 4);
        memcpy(offEntry->rawValue, raw.getData(), raw.getSize());
      } else {
        // Overwrites the source offsets copied earlier. The number and width of the values are
        // unchanged, so the data behind them stays in place.
        o.pos = stripOffsetsPos;
        for (uint32_t x : newOffsets) shortType ? o.u16(static_cast<uint16_t>(x)) : o.u32(x);
      }
      o.pos = end;
    }
    o.toEnd();
    log.logDataInt64("outLocAfterImageData", static_cast<int64_t>(o.pos));
    if (exifEntry) {
      o.padEven();
      // Read before the entry is changed, because copyExifIfd needs the position in the source.
      uint32_t exifSrc = exifEntry->valueOffset;
      // An Exif pointer to an IFD of the main chain already visited is refused, so that directory
      // is not copied a second time as Exif.
      if (exifSrc >= s.n || exifSrc == ifd || seen.count(exifSrc)) {
        log.logError("Failed to seek to next source IFD offset.");
        return false;
      }
      exifEntry->valueOffset = static_cast<uint32_t>(o.pos);
      uint32_t v = exifEntry->valueOffset;
      unsigned char raw[4];
      for (int i = 0; i < 4; ++i)
        raw[littleEndian ? i : 3 - i] = static_cast<unsigned char>(v >> (8 * i));
      // A single LONG is written from rawValue, so the new offset has to be stored there in file
      // order; valueOffset alone would not reach the output.
      memcpy(exifEntry->rawValue, raw, 4);
      if (!copyExifIfd(s, o, exifSrc, log)) {
        log.logError("Failed to write EXIF IFD.");
        return false;
      }
      log.logDataInt64("outLocAfterExifIfd", static_cast<int64_t>(o.pos));
    }
    uint64_t end = o.pos;
    log.logInfo("Re-writing the IFD...");
    // Everything the entries point to now has its final place, so the directory can be written
    // into the room left for it.
    o.pos = ifdPos;
    log.logDataInt("numOutputEntries", static_cast<int>(entries.size()));
    o.u16(static_cast<uint16_t>(entries.size()));
    for (const TiffIfdEntry& e : entries) writeEntry(o, e);
    uint64_t nextField = o.pos;
    log.logDataInt64("nextOutIfdPtrOffset", static_cast<int64_t>(nextField));
    // Zero ends the chain for now, and the value is replaced below if another IFD follows.
    o.u32(0);
    o.pos = end;
    if (!o.ok) {
      log.logError("TIFF write failure (35)");
      return false;
    }
    // A link back to an IFD already written is left at zero, so the output chain ends where the
    // source would have looped.
    if (next == 0 || seen.count(next)) break;
    o.padEven();
    uint64_t nextPos = o.pos;
    o.pos = nextField;
    // Only now is the next IFD's position known, so the link of the one just written is filled in
    // and writing continues there.
    o.u32(static_cast<uint32_t>(nextPos));
    o.pos = nextPos;
    ifd = next;
  }
  // Catches a write refused after the last check inside the loop, such as the link or the padding.
  if (!o.ok) {
    log.logError("The rewritten TIFF would pass 4 GiB.");
    return false;
  }
  return true;
}

}  // namespace varnok
