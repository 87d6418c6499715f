/*
 * Compresses and expands LZW code streams. The compressor grows strings byte by byte through a
 * hashed dictionary and hands codes to a bit packer; the decompressor pulls codes from a bit
 * reader and rebuilds the same dictionary one entry behind. Entries and width changes are not
 * transmitted, so both sides must add entries, widen codes and skip to group ends at exactly
 * matching points, and a change to one loop needs its counterpart in the other. The buffer and
 * file functions run these two loops without the magic bytes.
 */
#include "compress/varnok_lzw.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "compress/file_to_file.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/progress_monitor.h"
#include "core/xstring.h"
#include "fileio/file_data_source.h"
#include "fileio/io_params.h"
#include "fileio/memory_data_source.h"
#include "fileio/output_data_buffer.h"
#include "fileio/output_file.h"

namespace varnok {

namespace {

constexpr uint32_t kClear = 256;
constexpr uint32_t kFirstFree = 257;
constexpr uint32_t kMaxBits = 16;
// Twice the 65,536 possible codes, so the table cannot fill up and a probe ends at its key or at a
// free slot.
constexpr uint32_t kDictSlots = 131072;
constexpr uint32_t kFreeSlot = 0xffffffffu;
constexpr uint32_t kReadPiece = 512;
constexpr uint32_t kCheckGap = 10000;
constexpr uint32_t kOutFlush = 32768;

// Packs codes least significant bit first and writes whole blocks out.
class CodeWriter {
 public:
  CodeWriter(_vnOutput& out, _vnIoParams& io, LogBase& log) : m_out(out), m_io(io), m_log(log) {}
  void putByte(unsigned char b) { m_buf.push_back(b); }
  bool put(uint32_t code, uint32_t width) {
    // At most 7 bits are left over from the call before, so with a 16-bit code no more than 23 are
    // held.
    m_bits |= uint64_t{code} << m_count;
    m_count += width;
    while (m_count >= 8) {
      m_buf.push_back(static_cast<unsigned char>(m_bits));
      m_bits >>= 8;
      m_count -= 8;
    }
    ++m_codesInGroup;
    if (m_buf.size() >= kOutFlush) return flushWhole();
    return true;
  }
  // Fills up the current group of eight codes with zero bits.
  bool endGroup(uint32_t width) {
    // Eight codes of width bits take exactly width bytes, so a complete group ends on a byte
    // boundary. Three 9-bit codes, for example, are followed by five zero codes and occupy 9
    // bytes. CodeReader::endGroup skips the same padding.
    while (m_codesInGroup % 8 != 0)
      if (!put(0, width)) return false;
    m_codesInGroup = 0;
    return true;
  }
  // Whole bytes only: up to 7 bits still waiting in m_bits are not counted.
  uint64_t bytesSoFar() const { return m_written + m_buf.size(); }
  bool finish() {
    if (m_count) m_buf.push_back(static_cast<unsigned char>(m_bits));
    m_count = 0;
    return flushWhole();
  }

 private:
  bool flushWhole() {
    if (m_buf.empty()) return true;
    bool ok = m_out.writeBytes(m_buf.data(), static_cast<uint32_t>(m_buf.size()), m_io, &m_log);
    m_written += m_buf.size();
    m_buf.clear();
    return ok;
  }
  _vnOutput& m_out;
  _vnIoParams& m_io;
  LogBase& m_log;
  std::vector<unsigned char> m_buf;
  uint64_t m_bits = 0;
  uint32_t m_count = 0;
  uint32_t m_codesInGroup = 0;
  uint64_t m_written = 0;
};

struct Dictionary {
  std::unique_ptr<uint32_t[]> keys{new (std::nothrow) uint32_t[kDictSlots]};
  std::unique_ptr<uint16_t[]> codes{new (std::nothrow) uint16_t[kDictSlots]};
  bool ok() const { return keys && codes; }
  // Bytes of 0xff turn each key into kFreeSlot, which a real key of at most 24 bits cannot equal.
  // The codes need no clearing, as they are read only where a key is set.
  void clear() { memset(keys.get(), 0xff, kDictSlots * sizeof(uint32_t)); }
  // The slot of (prefix, c): where it is, or the free slot where it goes.
  uint32_t find(uint32_t prefix, uint32_t c) const {
    uint32_t key = (prefix << 8) | c;
    uint32_t slot = ((c << 9) ^ prefix) & (kDictSlots - 1);
    // An odd step reaches every slot of a power-of-two table before it repeats one.
    uint32_t step = (c << 1) | 1;
    while (keys[slot] != kFreeSlot && keys[slot] != key) slot = (slot + step) & (kDictSlots - 1);
    return slot;
  }
};

}  // namespace

bool VarnokLzw::compressSource(_vnDataSource& src, _vnOutput& out, bool withMagic, _vnIoParams& io,
                               LogBase& log) {
  Dictionary dict;
  if (!dict.ok()) return false;
  dict.clear();
  CodeWriter w(out, io, log);
  if (withMagic) {
    w.putByte(0x1f);
    w.putByte(0x9d);
  }
  // Block mode (0x80) plus a maximum width of 16 bits, the flags that decompressSource reads back.
  w.putByte(0x90);
  // The threshold is one above the first code that needs another bit, because the decompressor
  // adds each entry one code later. After 256 codes nextFree is 513 here and 512 there, and both
  // sides go from 9 to 10 bits.
  uint32_t width = 9, threshold = 513, nextFree = kFirstFree;
  bool adding = true;
  uint64_t bestRatio = 0, checkpoint = kCheckGap, inCount = 0;
  bool haveString = false;
  uint32_t s = 0;
  unsigned char buf[kReadPiece];
  for (;;) {
    uint32_t n = 0;
    bool end = false;
    if (!src.readSource(buf, kReadPiece, &n, &end, io, 0, &log)) return false;
    if (n == 0) break;
    if (io.checkAbort(&log)) {
      log.logError("LZW compression aborted by application.");
      return false;
    }
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t c = buf[i];
      ++inCount;
      if (!haveString) {
        s = c;
        haveString = true;
        continue;
      }
      uint32_t slot = dict.find(s, c);
      if (dict.keys[slot] != kFreeSlot) {
        s = dict.codes[slot];
        continue;
      }
      if (!w.put(s, width)) return false;
      if (adding) {
        dict.keys[slot] = (s << 8) | c;
        dict.codes[slot] = static_cast<uint16_t>(nextFree++);
      }
      s = c;
      if (nextFree >= threshold && adding) {
        if (width < kMaxBits) {
          // The 256 codes written at 9 bits are 32 whole groups, and later widths also fill whole
          // groups, so this adds no padding but restarts the count.
          if (!w.endGroup(width)) return false;
          ++width;
          threshold = width < kMaxBits ? (1u << width) + 1 : 65536;
        } else {
          adding = false;
        }
      }
      // Once the table is full it no longer adapts, so the ratio of all input to all output is
      // checked at intervals of at least 10,000 input bytes. It is kept in 1/256 units: 10,000
      // bytes in and 5,000 out give 512. Above 0x7fffff input bytes the output is divided by 256
      // instead of the input being multiplied.
      if (!adding && inCount >= checkpoint) {
        checkpoint = inCount + kCheckGap;
        uint64_t outBytes = w.bytesSoFar();
        uint64_t ratio;
        if (inCount <= 0x7fffff)
          ratio = outBytes ? (inCount * 256) / outBytes : 0x7fffffff;
        else
          ratio = outBytes / 256 ? inCount / (outBytes / 256) : 0x7fffffff;
        if (ratio >= bestRatio) {
          bestRatio = ratio;
        } else {
          // Zero lets the next check accept whatever ratio the new table reaches. CLEAR still goes
          // out at the old width and its group is filled before the width drops to 9. s already
          // holds c, which begins the first string of the empty table.
          bestRatio = 0;
          dict.clear();
          if (!w.put(kClear, width) || !w.endGroup(width)) return false;
          width = 9;
          threshold = 513;
          nextFree = kFirstFree;
          adding = true;
        }
      }
    }
    if (end) break;
  }
  if (haveString && !w.put(s, width)) return false;
  return w.finish();
}

namespace {

// Reads LZW codes of the current width from a source, with the jumps to
// the end of a group of eight codes.
class CodeReader {
 public:
  CodeReader(_vnDataSource& src, _vnIoParams& io, LogBase& log)
      : m_src(src), m_io(io), m_log(log) {}
  // Buffers more input when little is left; false on a failed read.
  bool fill() {
    // 64 bytes cover a code and the longest group skip, 7 codes of 16 bits or 14 bytes, so the
    // position cannot run past the buffer while the source has more to give.
    if (m_srcEnded || m_buf.size() - m_pos / 8 >= 64) return true;
    size_t drop = m_pos / 8;
    m_buf.erase(m_buf.begin(), m_buf.begin() + static_cast<ptrdiff_t>(drop));
    m_pos -= drop * 8;
    unsigned char tmp[kReadPiece];
    while (!m_srcEnded && m_buf.size() < 4 * kReadPiece) {
      uint32_t n = 0;
      bool end = false;
      if (!m_src.readSource(tmp, kReadPiece, &n, &end, m_io, 0, &m_log)) {
        m_log.logDataBool("eof", end);
        m_log.logDataInt("readSuccess", 0);
        m_log.logDataUint32("numBytesReceived", n);
        m_log.logError("Failed to read more from LZW source.");
        return false;
      }
      m_buf.insert(m_buf.end(), tmp, tmp + n);
      if (n == 0 || end) m_srcEnded = true;
    }
    return true;
  }
  bool peekHeader(unsigned char* h, uint32_t n) {
    while (m_buf.size() < n && !m_srcEnded)
      if (!fill()) return false;
    if (m_buf.size() < n) return false;
    memcpy(h, m_buf.data(), n);
    return true;
  }
  // Sets the position from the start of the buffer, so it is valid only before the first code is
  // read.
  void skipBytes(uint32_t n) { m_pos = size_t{n} * 8; }
  bool failed() const { return m_failed; }
  bool next(uint32_t width, uint32_t& code) {
    if (!fill()) {
      m_failed = true;
      return false;
    }
    // Too few bits for a code is the normal end, not an error: the final byte carries at most 7
    // padding bits and a code has at least 9. A failed read is told apart through failed().
    if (m_pos + width > m_buf.size() * 8) return false;
    uint64_t v = 0;
    size_t byte = m_pos / 8;
    size_t avail = m_buf.size() - byte;
    // A bit offset of at most 7 plus a 16-bit code fits well within the 8 bytes loaded. The shift
    // below takes the first byte as the lowest, as a little-endian machine loads it.
    memcpy(&v, m_buf.data() + byte, avail < 8 ? avail : 8);
    code = static_cast<uint32_t>((v >> (m_pos % 8)) & ((1u << width) - 1));
    m_pos += width;
    ++m_codesInGroup;
    return true;
  }
  void endGroup(uint32_t width) {
    uint32_t r = m_codesInGroup % 8;
    if (r) m_pos += static_cast<size_t>(8 - r) * width;
    m_codesInGroup = 0;
  }

 private:
  bool m_failed = false;
  _vnDataSource& m_src;
  _vnIoParams& m_io;
  LogBase& m_log;
  std::vector<unsigned char> m_buf;
  size_t m_pos = 0;
  bool m_srcEnded = false;
  uint32_t m_codesInGroup = 0;
};

}  // namespace

bool VarnokLzw::decompressSource(_vnDataSource& src, _vnOutput& out, bool withMagic,
                                 _vnIoParams& io, LogBase& log) {
  CodeReader rd(src, io, log);
  unsigned char h[3];
  // Three bytes are needed before the header is looked at.
  if (!rd.peekHeader(h, 3)) {
    log.logError("Failed to read header.");
    return false;
  }
  uint32_t flags = h[0];
  if (withMagic) {
    if (h[0] != 0x1f || h[1] != 0x9d) {
      log.logError("Invalid header.");
      return false;
    }
    flags = h[2];
  }
  rd.skipBytes(withMagic ? 3 : 1);
  const uint32_t maxBits = flags & 0x1f;
  const bool blockMode = (flags & 0x80) != 0;
  if (maxBits > kMaxBits) {
    log.logError("maxbits too large.");
    return false;
  }
  if (maxBits < 9) {
    log.logError("maxbits too small.");
    return false;
  }
  const uint32_t maxCode = 1u << maxBits;
  std::unique_ptr<uint16_t[]> prefix(new (std::nothrow) uint16_t[65536]);
  std::unique_ptr<unsigned char[]> suffix(new (std::nothrow) unsigned char[65536]);
  std::unique_ptr<unsigned char[]> stack(new (std::nothrow) unsigned char[65536 + 8]);
  if (!prefix || !suffix || !stack) return false;
  for (uint32_t i = 0; i < 256; ++i) suffix[i] = static_cast<unsigned char>(i);

  std::vector<unsigned char> outBuf;
  outBuf.reserve(kOutFlush + 65536);
  auto flushOut = [&](bool final) {
    if (outBuf.empty()) return true;
    if (io.checkAbort(&log)) {
      log.logError("LZW decompression aborted by application.");
      return false;
    }
    bool ok = out.writeBytes(outBuf.data(), static_cast<uint32_t>(outBuf.size()), io, &log);
    outBuf.clear();
    if (!ok)
      log.logError(final ? "Failed to write final amount to LZW output."
                         : "Failed to write more to LZW output.");
    return ok;
  };

  // The codes widen up to the stream's own maxbits; at that width the table
  // stops growing and the width stays.
  auto highestFor = [&](uint32_t w) { return w == maxBits ? maxCode : (1u << w) - 1; };
  uint32_t width = 9, highest = highestFor(9);
  uint32_t nextFree = blockMode ? kFirstFree : 256;
  int32_t prev = -1;
  unsigned char last = 0;
  for (;;) {
    if (nextFree > highest && width < maxBits) {
      rd.endGroup(width);
      ++width;
      highest = highestFor(width);
    }
    uint32_t code;
    if (!rd.next(width, code)) {
      if (rd.failed()) return false;
      break;
    }
    // The first code has no predecessor, so it must be a plain byte and defines no entry. This is
    // what keeps the table one entry behind the compressor's.
    if (prev < 0) {
      if (code > 255) {
        log.logError("Invalid first LZW code.");
        return false;
      }
      outBuf.push_back(static_cast<unsigned char>(code));
      prev = static_cast<int32_t>(code);
      last = static_cast<unsigned char>(code);
      continue;
    }
    if (blockMode && code == kClear) {
      // Restarts at 256 rather than 257, because the next code will still add an entry built on
      // the old prev. That entry lands on 256, which is never looked up since this code means
      // CLEAR, and useful entries begin at 257 again.
      nextFree = 256;
      rd.endGroup(width);
      width = 9;
      highest = highestFor(9);
      continue;
    }
    if (code > nextFree) {
      log.logError("Internal LZW failure.");
      return false;
    }
    // The prefix chain yields a string from its last byte to its first, so the stack is filled
    // downwards and then copied out in order.
    uint32_t sp = 65536 + 8;
    uint32_t c = code;
    // The code refers to the entry that this very step defines: the previous string followed by
    // its own first byte. Input "aaa" is sent as 97, 257; when 257 arrives it is not in the table
    // yet and expands to "a" plus last, giving "aa".
    if (code == nextFree) {
      stack[--sp] = last;
      c = static_cast<uint32_t>(prev);
    }
    // Prefix codes always lie below the code they belong to, so this ends.
    while (c >= 256) {
      stack[--sp] = suffix[c];
      c = prefix[c];
    }
    stack[--sp] = static_cast<unsigned char>(c);
    last = static_cast<unsigned char>(c);
    outBuf.insert(outBuf.end(), stack.get() + sp, stack.get() + 65536 + 8);
    if (nextFree < maxCode) {
      prefix[nextFree] = static_cast<uint16_t>(prev);
      suffix[nextFree] = last;
      ++nextFree;
    }
    prev = static_cast<int32_t>(code);
    if (outBuf.size() >= kOutFlush && !flushOut(false)) return false;
  }
  return flushOut(true);
}

bool VarnokLzw::compressDb(const DataBuffer& in, DataBuffer& out, _vnIoParams& io, LogBase& log) {
  // Empty input succeeds with nothing written, not even the flags byte.
  if (in.getSize() == 0) return true;
  _vnMemoryDataSource src;
  src.borrowData(in.getData(), in.getSize());
  OutputDataBuffer sink(out);
  return compressSource(src, sink, false, io, log);
}

bool VarnokLzw::decompressDb(const DataBuffer& in, DataBuffer& out, _vnIoParams& io, LogBase& log) {
  if (in.getSize() == 0) return true;
  _vnMemoryDataSource src;
  src.borrowData(in.getData(), in.getSize());
  OutputDataBuffer sink(out);
  return decompressSource(src, sink, false, io, log);
}

bool VarnokLzw::compressFile(XString& srcPath, XString& dstPath, _vnIoParams& io, LogBase& log) {
  return codecFileToFile(srcPath, dstPath, io, log, [&](_vnDataSource& s, _vnOutput& o) {
    return compressSource(s, o, false, io, log);
  });
}

bool VarnokLzw::decompressFile(XString& srcPath, XString& dstPath, _vnIoParams& io, LogBase& log) {
  return codecFileToFile(srcPath, dstPath, io, log, [&](_vnDataSource& s, _vnOutput& o) {
    return decompressSource(s, o, false, io, log);
  });
}

}  // namespace varnok
