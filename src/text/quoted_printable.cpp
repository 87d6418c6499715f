#include "text/quoted_printable.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/data_buffer.h"
#include "text/codec_loops.h"

namespace varnok {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Bytes written as they are anywhere but at a line start: "!" to "<" and ">" to "~".
constexpr std::array<bool, 256> makeLiteral() {
  std::array<bool, 256> t{};
  for (int b = 33; b <= 126; ++b) t[b] = b != '=';
  return t;
}
constexpr std::array<bool, 256> kLiteral = makeLiteral();

// Each byte's output inside a line: itself, or "=" and two hex digits.
struct QpCode {
  std::array<uint32_t, 256> chars{};
  std::array<uint8_t, 256> len{};
};

constexpr QpCode makeQpCode() {
  QpCode t{};
  for (unsigned b = 0; b < 256; ++b) {
    if (kLiteral[b]) {
      t.chars[b] = b;
      t.len[b] = 1;
    } else {
      t.chars[b] = '=' | (static_cast<uint32_t>(kHexDigits[b >> 4]) << 8) |
                   (static_cast<uint32_t>(kHexDigits[b & 15]) << 16);
      t.len[b] = 3;
    }
  }
  return t;
}
constexpr QpCode kQpCode = makeQpCode();

// Bytes that the table above cannot decide on its own: blanks (their fate
// depends on what follows) and CR (which may start a line break).
constexpr std::array<bool, 256> makeSpecial() {
  std::array<bool, 256> t{};
  t[' '] = t['\t'] = t['\r'] = true;
  return t;
}
constexpr std::array<bool, 256> kSpecial = makeSpecial();

class QpEncoder {
 public:
  QpEncoder(const unsigned char* in, size_t n, int maxLine, ByteSink& sink)
      : in_(in), n_(n), max_(maxLine), out_(sink) {}

  bool run() {
    size_t i = 0;
    while (i < n_) {
      if (!out_.room(kFastChunk * 3 + 16)) return false;
      if (col_ > 0 && !guardNext_) {
        i = fastRun(i);
        if (i >= n_) break;
      }
      unsigned char b = in_[i];
      if (guardNext_) {
        guardNext_ = false;
        encoded(b);
        ++i;
      } else if (col_ == 0 && startsProtected(i)) {
        triplet(b);
        ++i;
      } else if (kLiteral[b]) {
        i = literalRun(i);
      } else if (b == ' ' || b == '\t') {
        if (i + 1 == n_ || crlfAt(i + 1)) {
          encoded(b);
        } else {
          out_.put(static_cast<char>(b));
          ++col_;
        }
        ++i;
      } else if (b == '\r' && i + 1 < n_ && in_[i + 1] == '\n') {
        out_.put2('\r', '\n');
        col_ = 0;
        i += 2;
        continue;
      } else {
        encoded(b);
        guardNext_ = b == 0xFF && fourFsAt(i + 1);
        ++i;
      }
      if (col_ >= max_ - 1 && !crlfAt(i)) softBreak();
    }
    return out_.flush();
  }

 private:
  bool crlfAt(size_t i) const { return i + 1 < n_ && in_[i] == '\r' && in_[i + 1] == '\n'; }

  // Decoders read "=FF" followed by "FFFF" and two more characters as one byte, so after
  // an encoded 0xFF a run of four literal "F" has its first one encoded as well.
  bool fourFsAt(size_t i) const { return i + 4 <= n_ && std::memcmp(in_ + i, "FFFF", 4) == 0; }

  // A "." or a "From " at the start of a line is encoded so that mail
  // transports neither end the message nor quote the line.
  bool startsProtected(size_t i) const {
    if (in_[i] == '.') return true;
    return in_[i] == 'F' && i + 4 < n_ && std::memcmp(in_ + i + 1, "rom ", 4) == 0;
  }

  void triplet(unsigned char b) {
    char* p = out_.cursor();
    p[0] = '=';
    p[1] = kHexDigits[b >> 4];
    p[2] = kHexDigits[b & 15];
    out_.advance(3);
    col_ += 3;
  }

  void encoded(unsigned char b) {
    if (col_ >= max_ - 3) softBreak();
    triplet(b);
  }

  void softBreak() {
    char* p = out_.cursor();
    p[0] = '=';
    p[1] = '\r';
    p[2] = '\n';
    out_.advance(3);
    col_ = 0;
  }

  static constexpr size_t kFastChunk = 4096;

  // Inside a line, away from its end, every byte but a blank or CR has one
  // fixed output and needs no look-ahead: write it from the table.
  size_t fastRun(size_t i) {
    size_t stop = n_ - i < kFastChunk ? n_ : i + kFastChunk;
    char* p = out_.cursor();
    char* start = p;
    int col = col_;
    const int limit = max_ - 5;
    while (i < stop && col <= limit) {
      unsigned char b = in_[i];
      if (kSpecial[b] || (b == 0xFF && fourFsAt(i + 1))) break;
      std::memcpy(p, &kQpCode.chars[b], 4);
      p += kQpCode.len[b];
      col += kQpCode.len[b];
      ++i;
    }
    out_.advance(static_cast<size_t>(p - start));
    col_ = col;
    return i;
  }

  // Copies literal bytes up to the end of the current line's room; returns
  // the index after the last byte copied (at least one byte is copied).
  size_t literalRun(size_t i) {
    size_t limit = col_ < max_ - 1 ? static_cast<size_t>(max_ - 1 - col_) : 1;
    if (limit > 4096) limit = 4096;
    if (!out_.room(limit)) return n_;
    size_t j = i;
    size_t stop = n_ - i < limit ? n_ : i + limit;
    char* p = out_.cursor();
    while (j < stop && kLiteral[in_[j]]) *p++ = static_cast<char>(in_[j++]);
    out_.advance(j - i);
    col_ += static_cast<int>(j - i);
    return j;
  }

  const unsigned char* in_;
  size_t n_;
  int max_;
  int col_ = 0;
  bool guardNext_ = false;  // the next byte is encoded whatever it is
  StagedWriter out_;
};

constexpr std::array<int8_t, 256> makeHexVal() {
  std::array<int8_t, 256> t{};
  for (auto& e : t) e = -1;
  for (int i = 0; i < 10; ++i) t['0' + i] = static_cast<int8_t>(i);
  for (int i = 0; i < 6; ++i) t['A' + i] = t['a' + i] = static_cast<int8_t>(10 + i);
  return t;
}
constexpr std::array<int8_t, 256> kHexVal = makeHexVal();

bool isBlank(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Where the decoder writes: room(k) gives a place for k bytes (null when
// memory ran out), commit(end) says the bytes before end are written.
class QpOut {
 public:
  virtual ~QpOut() = default;
  virtual char* room(size_t k) = 0;
  virtual void commit(char* end) = 0;
};

// Straight into the tail of a DataBuffer, which grows by half its size when
// a line does not fit, so a large text costs a few reallocations.
class DataBufferQpOut : public QpOut {
 public:
  DataBufferQpOut(DataBuffer& d, size_t expected) : d_(d), want_(expected) {}
  ~DataBufferQpOut() override { finish(); }
  char* room(size_t k) override {
    if (static_cast<size_t>(lim_ - cur_) >= k) return cur_;
    finish();
    size_t ask = want_ > k ? want_ : k;
    want_ = d_.getSize() / 2 + 65536;
    if (ask > 0xFFFFFFF0u) return nullptr;
    auto* p = reinterpret_cast<char*>(d_.getAppendPtr(static_cast<uint32_t>(ask)));
    if (!p) return nullptr;
    base_ = cur_ = p;
    lim_ = p + ask;
    return cur_;
  }
  void commit(char* end) override { cur_ = end; }
  void finish() {
    if (cur_ != base_) d_.addToSize(static_cast<uint32_t>(cur_ - base_));
    base_ = lim_ = cur_;
  }

 private:
  DataBuffer& d_;
  size_t want_;
  char* base_ = nullptr;
  char* cur_ = nullptr;
  char* lim_ = nullptr;
};

// Through a block handed to a sink whenever it fills.
class SinkQpOut : public QpOut {
 public:
  explicit SinkQpOut(ByteSink& sink) : sink_(sink), buf_(kBlock) {}
  char* room(size_t k) override {
    if (buf_.size() - len_ >= k) return buf_.data() + len_;
    if (!flush()) return nullptr;
    if (buf_.size() < k) buf_.resize(k);
    return buf_.data();
  }
  void commit(char* end) override { len_ = static_cast<size_t>(end - buf_.data()); }
  bool flush() {
    if (ok_ && len_) ok_ = sink_.write(buf_.data(), len_);
    len_ = 0;
    return ok_;
  }

 private:
  static constexpr size_t kBlock = 65536;
  ByteSink& sink_;
  std::vector<char> buf_;
  size_t len_ = 0;
  bool ok_ = true;
};

// One pass over the text, a line at a time (a line ends at LF). Every byte
// written comes from a byte read at or after it in the same line, so a line
// needs at most its own length and a CR LF of room; runs of plain bytes are
// copied sixteen at a time.
class QpDecoder {
 public:
  explicit QpDecoder(bool charRefs) : refs_(charRefs) {}

  bool run(const char* text, size_t n, QpOut& out) {
    auto p = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* end = p + n;
    end_ = end;
    while (p < end) {
      auto lf = static_cast<const unsigned char*>(std::memchr(p, '\n', end - p));
      const unsigned char* lineEnd = lf ? lf : end;
      // 16 more than the line needs: a block copied near its end may pass it.
      char* o = out.room(static_cast<size_t>(lineEnd - p) + 2 + 16);
      if (!o) return false;
      out.commit(line(p, lineEnd, lf != nullptr, o));
      p = lf ? lf + 1 : end;
    }
    return true;
  }

 private:
  char* line(const unsigned char* p, const unsigned char* lineEnd, bool hadLf, char* o) const {
    const unsigned char* e = lineEnd;
    while (e > p && isBlank(e[-1])) --e;
    bool soft = false;
    if (e == p) {
      // A blank line keeps its spaces and TABs.
      for (const unsigned char* q = p; q < lineEnd; ++q)
        if (*q == ' ' || *q == '\t') *o++ = static_cast<char>(*q);
    } else {
      if (e[-1] == '=') {
        soft = true;
        --e;
      }
      o = decodeRun(p, e, o);
    }
    if (hadLf && !soft) {
      *o++ = '\r';
      *o++ = '\n';
    }
    return o;
  }

  // The line's content [p, e) after its trailing blanks and soft break. A
  // block of 16 is read while the text (not only the line) holds it, and only
  // the part inside the line counts.
  char* decodeRun(const unsigned char* p, const unsigned char* e, char* o) const {
    while (p < e && end_ - p >= 16) {
      size_t left = static_cast<size_t>(e - p);
      unsigned m = plainMask(p, o);
      if (left < 16) m &= (1u << left) - 1;
      if (m == 0) {
        size_t k = left < 16 ? left : 16;
        p += k;
        o += k;
        continue;
      }
      unsigned z = static_cast<unsigned>(__builtin_ctz(m));
      p += z;
      o += z;
      if (e - p >= 3 && !rareEscape(p)) {
        int hi = kHexVal[p[1]];
        int lo = kHexVal[p[2]];
        if ((hi | lo) >= 0) {
          *o++ = static_cast<char>((hi << 4) | lo);
          p += 3;
        } else {
          *o++ = '=';
          p += 1;
        }
      } else {
        Step st = escape(p, e, o);
        p = st.p;
        o = st.o;
      }
    }
    while (p < e) {
      if (*p != '=') {
        *o++ = static_cast<char>(*p++);
        continue;
      }
      Step st = escape(p, e, o);
      p = st.p;
      o = st.o;
    }
    return o;
  }

  // Copies 16 bytes from p to o and returns the mask of "=" among them.
  static unsigned plainMask(const unsigned char* p, char* o) {
#if defined(__SSE2__)
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('='))));
#else
    std::memcpy(o, p, 16);
    unsigned m = 0;
    for (int i = 0; i < 16; ++i) m |= static_cast<unsigned>(p[i] == '=') << i;
    return m;
#endif
  }

  // The "=" forms that the fast loop leaves to escape().
  unsigned rareEscape(const unsigned char* p) const {
    unsigned ff = static_cast<unsigned>((p[1] | 0x20) == 'f') & ((p[2] | 0x20) == 'f');
    unsigned zeros = static_cast<unsigned>(refs_) & (p[1] == '0') & (p[2] == '0');
    return ff | zeros;
  }

  // p points at "="; writes what it stands for and returns the position
  // after what it consumed. At most eight bytes out for at least one in, and
  // never more out than in.
  struct Step {
    const unsigned char* p;
    char* o;
  };
  Step escape(const unsigned char* p, const unsigned char* e, char* o) const {
    size_t left = static_cast<size_t>(e - p - 1);
    if (left >= 8 && (p[1] | 0x20) == 'f' && (p[2] | 0x20) == 'f' &&
        std::memcmp(p + 3, "FFFF", 4) == 0) {
      *o++ = static_cast<char>((nibble(p[7]) << 4) | nibble(p[8]));
      return {p + 9, o};
    }
    if (refs_ && left >= 7 && p[1] == '0' && p[2] == '0' && allHex(p + 3, 4) && p[7] == ';') {
      unsigned v = 0;
      for (int k = 3; k < 7; ++k) v = (v << 4) | static_cast<unsigned>(kHexVal[p[k]]);
      char digits[8];
      int nd = 0;
      do {
        digits[nd++] = static_cast<char>('0' + v % 10);
        v /= 10;
      } while (v);
      *o++ = '&';
      *o++ = '#';
      while (nd) *o++ = digits[--nd];
      *o++ = ';';
      return {p + 8, o};
    }
    if (left >= 2 && allHex(p + 1, 2)) {
      *o++ = static_cast<char>((kHexVal[p[1]] << 4) | kHexVal[p[2]]);
      return {p + 3, o};
    }
    *o++ = '=';
    return {p + 1, o};
  }

  static unsigned nibble(unsigned char c) {
    int v = kHexVal[c];
    return v < 0 ? 0 : static_cast<unsigned>(v);
  }
  static bool allHex(const unsigned char* p, int k) {
    for (int i = 0; i < k; ++i)
      if (kHexVal[p[i]] < 0) return false;
    return true;
  }

  bool refs_;
  const unsigned char* end_ = nullptr;  // end of the whole text
};

}  // namespace

size_t qpEncodedBound(const unsigned char* in, size_t n, int maxLine) {
  size_t escaped = 0;
  for (size_t i = 0; i < n; ++i) escaped += (in[i] < 33) | (in[i] > 126) | (in[i] == '=');
  size_t chars = n + 2 * escaped;
  size_t perLine = maxLine > 8 ? static_cast<size_t>(maxLine - 4) : 4;
  return chars + 3 * (chars / perLine + 2);
}

bool qpEncode(const unsigned char* in, size_t n, int maxLine, ByteSink& sink) {
  if (n == 0) return true;
  QpEncoder enc(in, n, maxLine, sink);
  return enc.run();
}

bool qpDecode(const char* text, size_t n, bool charRefs, ByteSink& sink) {
  n = strnlen(text, n);
  SinkQpOut out(sink);
  QpDecoder dec(charRefs);
  return dec.run(text, n, out) && out.flush();
}

bool qpDecodeAppend(const char* text, size_t n, bool charRefs, DataBuffer& out) {
  n = strnlen(text, n);
  // Decoded text is rarely longer than its source: LF-only lines gain a CR.
  DataBufferQpOut dst(out, n + n / 16 + 64);
  QpDecoder dec(charRefs);
  return dec.run(text, n, dst);
}

}  // namespace varnok
