// Differential check of the inflate decoder: the table-driven fast loop (one
// whole chunk), the careful per-step path (one-byte chunks, which never enter
// the fast loop) and a plain bit-at-a-time reference decoder written here must
// agree on the outcome (finished, failed, or waiting for more input) and on
// every byte written, the bytes before a failure included. Streams are the
// input itself, or the input compressed by our deflater with a few bits
// flipped, so that long valid runs reach the fast loop before a fault.
//   byte 0: bit 0 zlib, bit 1 Deflate64 (raw only), bits 2-3 source
//           (0: the rest as is), bits 4-5 how many bits to flip
//   byte 1: compression level; bytes 2..7: flip positions; the rest: payload
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "compress/deflate_consts.h"
#include "compress/inflate_state.h"
#include "compress/varnok_deflate.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "fileio/output_data_buffer.h"

using namespace varnok;
using namespace varnok::deflate;

namespace {

enum Outcome { kDone, kFailed, kShort };

// Canonical Huffman decoding one bit at a time, with the decoder's own rules:
// over-subscribed codes are refused, incomplete ones too unless empty or one
// code of one bit; lengths 286/287 are read and ignored; a repeat of the
// previous length with none before repeats 0; a run past the end is cut.
class Reference {
 public:
  Reference(const uint8_t* p, size_t n, bool zlib, bool d64)
      : m_p(p), m_n(n), m_zlib(zlib), m_d64(d64) {}
  std::vector<uint8_t> out;

  Outcome run() {
    Outcome r = kDone;
    if (!decode(r)) return r;
    return kDone;
  }

 private:
  struct Code {
    uint16_t count[kMaxBits + 1] = {};
    uint16_t sym[kNumLitLen] = {};
    int maxLen = 0;
  };

  const uint8_t* m_p;
  size_t m_n;
  size_t m_bit = 0;
  bool m_zlib, m_d64;

  bool bits(int n, uint32_t& v, Outcome& r) {
    if (m_bit + n > m_n * 8) {
      r = kShort;
      return false;
    }
    v = 0;
    for (int i = 0; i < n; ++i, ++m_bit) v |= uint32_t((m_p[m_bit >> 3] >> (m_bit & 7)) & 1) << i;
    return true;
  }

  // false when refused; `incompleteOk` allows the empty and one-bit cases.
  static bool build(const uint8_t* lens, int n, Code& c, bool incompleteOk) {
    for (int i = 0; i < n; ++i) c.count[lens[i]]++;
    c.count[0] = 0;
    int left = 1, used = 0;
    for (int len = 1; len <= kMaxBits; ++len) {
      left = left * 2 - c.count[len];
      if (left < 0) return false;
      if (c.count[len]) c.maxLen = len;
      used += c.count[len];
    }
    if (left > 0 && used > 0 && (!incompleteOk || c.maxLen != 1)) return false;
    uint16_t offs[kMaxBits + 2] = {};
    for (int len = 1; len <= kMaxBits; ++len) offs[len + 1] = offs[len] + c.count[len];
    for (int s = 0; s < n; ++s)
      if (lens[s]) c.sym[offs[lens[s]]++] = static_cast<uint16_t>(s);
    return true;
  }

  // A symbol, or -1 for a bit pattern no code begins with.
  bool symbol(const Code& c, int& s, Outcome& r) {
    int code = 0, first = 0, index = 0;
    for (int len = 1;; ++len) {
      uint32_t b;
      if (!bits(1, b, r)) return false;
      code |= static_cast<int>(b);
      int cnt = c.count[len];
      if (code - first < cnt) {
        s = c.sym[index + code - first];
        return true;
      }
      if (len >= c.maxLen) {
        s = -1;
        return true;
      }
      index += cnt;
      first = (first + cnt) << 1;
      code <<= 1;
    }
  }

  bool fail(Outcome& r) {
    r = kFailed;
    return false;
  }

  bool decode(Outcome& r) {
    uint32_t v, w;
    if (m_zlib) {
      if (!bits(8, v, r) || !bits(8, w, r)) return false;
      uint32_t pair = v * 256 + w;
      if ((v & 15) != 8 || (v >> 4) > 7 || (w & 0x20) || pair % 31) return fail(r);
    }
    for (bool last = false; !last;) {
      uint32_t type;
      if (!bits(1, v, r) || !bits(2, type, r)) return false;
      last = v;
      if (type == 3) return fail(r);
      if (type == 0) {
        m_bit = (m_bit + 7) & ~size_t{7};
        if (!bits(16, v, r) || !bits(16, w, r)) return false;
        if (w != (~v & 0xffff)) return fail(r);
        for (; v > 0; --v) {
          uint32_t b;
          if (!bits(8, b, r)) return false;
          out.push_back(static_cast<uint8_t>(b));
        }
        continue;
      }
      Code lit, dist;
      uint8_t lens[kNumLitLen + kNumDist] = {};
      int hlit = kNumLitLen, hdist = kNumDist;
      if (type == 1) {
        for (int s = 0; s < kNumLitLen; ++s) lens[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
        for (int s = 0; s < kNumDist; ++s) lens[kNumLitLen + s] = 5;
      } else {
        uint32_t a, b, c;
        if (!bits(5, a, r) || !bits(5, b, r) || !bits(4, c, r)) return false;
        hlit = static_cast<int>(a) + 257;
        hdist = static_cast<int>(b) + 1;
        uint8_t clens[kNumCodeLen] = {};
        for (uint32_t i = 0; i < c + 4; ++i) {
          if (!bits(3, v, r)) return false;
          clens[kCodeLenOrder[i]] = static_cast<uint8_t>(v);
        }
        Code cl;
        if (!build(clens, kNumCodeLen, cl, false)) return fail(r);
        for (int i = 0; i < hlit + hdist;) {
          int s;
          if (!symbol(cl, s, r)) return false;
          if (s < 0) return fail(r);
          if (s < 16) {
            lens[i++] = static_cast<uint8_t>(s);
            continue;
          }
          int extra = s == 16 ? 2 : s == 17 ? 3 : 7;
          int base = s == 18 ? 11 : 3;
          uint8_t rep = s == 16 && i > 0 ? lens[i - 1] : 0;
          if (!bits(extra, v, r)) return false;
          for (int k = base + static_cast<int>(v); k > 0 && i < hlit + hdist; --k) lens[i++] = rep;
        }
        if (lens[kEndOfBlock] == 0) return fail(r);
        // The distance lengths follow the literal/length ones.
        memmove(lens + kNumLitLen, lens + hlit, hdist);
        memset(lens + hlit, 0, kNumLitLen - hlit);
      }
      if (!build(lens, hlit, lit, true) || !build(lens + kNumLitLen, hdist, dist, true))
        return fail(r);
      for (;;) {
        int s;
        if (!symbol(lit, s, r)) return false;
        if (s < 0) return fail(r);
        if (s < 256) {
          out.push_back(static_cast<uint8_t>(s));
          continue;
        }
        if (s == kEndOfBlock) break;
        if (s > 285) continue;
        uint32_t len;
        if (s == 285 && m_d64) {
          if (!bits(16, v, r)) return false;
          len = 3 + v;
        } else {
          if (!bits(kLengthExtra[s - 257], v, r)) return false;
          len = kLengthBase[s - 257] + v;
        }
        int d;
        if (!symbol(dist, d, r)) return false;
        if (d < 0 || (d >= 30 && !m_d64)) return fail(r);
        if (!bits(kDistExtra[d], v, r)) return false;
        uint32_t back = kDistBase[d] + v;
        if (back > out.size()) return fail(r);
        for (uint32_t k = 0; k < len; ++k) out.push_back(out[out.size() - back]);
      }
    }
    if (m_zlib) {
      m_bit = (m_bit + 7) & ~size_t{7};
      if (!bits(16, v, r) || !bits(16, v, r)) return false;
    }
    return true;
  }
};

Outcome outcome(bool ok, const InflateState& st) {
  return !ok ? kFailed : st.isDone() ? kDone : kShort;
}

bool same(const DataBuffer& a, const std::vector<uint8_t>& b) {
  return a.getSize() == b.size() && (b.empty() || memcmp(a.getData(), b.data(), b.size()) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  const uint8_t mode = data[0];
  const bool zlib = mode & 1;
  const bool d64 = (mode & 2) && !zlib;
  const int source = (mode >> 2) & 3;
  const int flips = (mode >> 4) & 3;
  const int level = data[1] % 10;
  const uint8_t* flipAt = data + 2;
  data += 8;
  size -= 8;
  LogNull log;

  DataBuffer stream;
  if (source == 0) {
    stream.append(data, static_cast<uint32_t>(size));
  } else {
    DataBuffer plain;
    // Repeating the payload gives long matches and far distances.
    for (int i = 0; i < source; ++i) plain.append(data, static_cast<uint32_t>(size));
    if (!VarnokDeflate::deflateDb(zlib, plain, stream, level, nullptr, log)) abort();
    uint32_t nbits = stream.getSize() * 8;
    for (int i = 0; i < flips && nbits; ++i) {
      uint32_t at = (flipAt[2 * i] | uint32_t{flipAt[2 * i + 1]} << 8) * 2654435761u % nbits;
      stream.getData()[at >> 3] ^= static_cast<unsigned char>(1u << (at & 7));
    }
  }
  const unsigned char* in = stream.getData();
  const uint32_t n = stream.getSize();

  Reference ref(in, n, zlib, d64);
  const Outcome want = ref.run();

  InflateState whole;
  if (!zlib) whole.setRawDeflate();
  if (d64) whole.setDeflate64();
  DataBuffer out1;
  uint32_t unconsumed = 0;
  bool ok = whole.inflateIntoDb(in, n, unconsumed, out1, log);
  if (outcome(ok, whole) != want || !same(out1, ref.out)) abort();

  InflateState bytes;
  if (!zlib) bytes.setRawDeflate();
  if (d64) bytes.setDeflate64();
  DataBuffer out2;
  OutputDataBuffer sink(out2);
  ok = true;
  for (uint32_t off = 0; off < n && ok && !bytes.isDone(); ++off)
    ok = bytes.inflateBlock(in + off, 1, unconsumed, sink, nullptr, log);
  if (outcome(ok, bytes) != want || !same(out2, ref.out)) abort();
  return 0;
}
