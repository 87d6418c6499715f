/*
 * Turns the first BER element of a buffer into definite-length DER and joins octet strings that
 * are stored in nested pieces. Both public converters go through berToDer, which first walks the
 * input with DerReader and, if that walk succeeds, passes the element on unchanged, copied or
 * borrowed. Otherwise Normalizer re-encodes it recursively, reading a header per level, writing
 * the children to the shared output and putting the parent's header in front afterwards.
 */
#include "pkcs/cms_ber.h"

#include <vector>

#include "core/data_buffer.h"
#include "core/log_base.h"

namespace varnok {

namespace {

struct BerHeader {
  uint32_t tagLen = 0;  // identifier octets
  uint32_t hdrLen = 0;  // identifier and length octets
  bool indefinite = false;
  uint64_t len = 0;
  bool constructed = false;
};

// Reads an identifier and a length at p (n bytes available).
bool readHeader(const uint8_t* p, uint64_t n, BerHeader& h) {
  if (n < 2) return false;
  h.constructed = (p[0] & 0x20) != 0;
  uint32_t i = 1;
  if ((p[0] & 0x1F) == 0x1F) {
    // High tag numbers: at most four more octets.
    while (i < n && (p[i] & 0x80)) {
      if (++i > 5) return false;
    }
    if (i >= n) return false;
    ++i;
  }
  h.tagLen = i;
  if (i >= n) return false;
  uint8_t b = p[i++];
  if (b < 0x80) {
    h.len = b;
  } else if (b == 0x80) {
    // An indefinite length is refused on a primitive element: its end is found by stepping over
    // children, and a primitive element has none.
    if (!h.constructed) return false;
    h.indefinite = true;
  } else {
    uint32_t k = b & 0x7F;
    // The octets 82 01 2C give k = 2 and a length of 0x012C = 300. More than four length octets
    // are refused.
    if (k > 4 || i + k > n) return false;
    uint64_t v = 0;
    for (uint32_t j = 0; j < k; ++j) v = (v << 8) | p[i++];
    h.len = v;
  }
  h.hdrLen = i;
  // Here i is at most n, so the subtraction cannot wrap.
  if (!h.indefinite && h.len > n - i) return false;
  return true;
}

// Writes the shortest DER form of a length. For 300, b holds 2C 01 (low octet first) and k is 2,
// so the output is 82 01 2C.
void appendLength(uint64_t len, DataBuffer& out) {
  if (len < 0x80) {
    out.appendChar(static_cast<unsigned char>(len));
    return;
  }
  unsigned char b[8];
  int k = 0;
  while (len) {
    b[k++] = static_cast<unsigned char>(len & 0xFF);
    len >>= 8;
  }
  out.appendChar(static_cast<unsigned char>(0x80 | k));
  while (k) out.appendChar(b[--k]);
}

class Normalizer {
 public:
  Normalizer(DataBuffer& out) : m_out(out) {}

  // One element at p; used receives the bytes it took in the input.
  bool element(const uint8_t* p, uint64_t n, int depth, uint64_t& used) {
    if (depth > kCmsMaxDepth) return false;
    BerHeader h;
    if (!readHeader(p, n, h)) return false;
    if (!h.indefinite && !h.constructed) {
      // A primitive element whose length octets are already minimal is copied whole.
      used = h.hdrLen + h.len;
      m_out.append(p, h.tagLen);
      appendLength(h.len, m_out);
      m_out.append(p + h.hdrLen, static_cast<uint32_t>(h.len));
      return true;
    }
    // Constructed: the children are written first into a placeholder, then the header is put in
    // front.
    uint32_t start = m_out.getSize();
    const uint8_t* c = p + h.hdrLen;
    uint64_t avail = h.indefinite ? n - h.hdrLen : h.len;
    uint64_t off = 0;
    for (;;) {
      if (h.indefinite) {
        // The end marker is looked for just between children, so two zero octets inside a
        // primitive child do not end the element. The marker counts towards used but is not
        // written.
        if (avail - off >= 2 && c[off] == 0 && c[off + 1] == 0) {
          off += 2;
          break;
        }
        if (off >= avail) return false;
      } else if (off >= avail) {
        break;
      }
      uint64_t u = 0;
      if (!element(c + off, avail - off, depth + 1, u)) return false;
      off += u;
    }
    used = h.hdrLen + off;
    // The body length can differ from the input's, since nested length octets may have changed and
    // end markers are gone, so it is measured after the children are written.
    uint64_t bodyLen = m_out.getSize() - start;
    DataBuffer hdr;
    hdr.append(p, h.tagLen);
    appendLength(bodyLen, hdr);
    return m_out.insertAt(start, hdr.getData(), hdr.getSize());
  }

 private:
  DataBuffer& m_out;
};

// Walks the pieces depth first, so their bytes join in input order. On failure, bytes already
// appended stay in out.
bool collect(const DerTlv& s, DataBuffer& out, int depth) {
  if (!s.isConstructed()) return out.append(s.p, s.len);
  if (depth > kCmsMaxDepth) return false;
  DerReader r(s);
  DerTlv piece;
  while (!r.atEnd()) {
    if (!r.next(piece) || (piece.tag & 0x1F) != kDerOctetString || !collect(piece, out, depth + 1))
      return false;
  }
  return true;
}

}  // namespace

namespace {

bool berToDer(const uint8_t* p, uint32_t n, bool borrow, DataBuffer& out, LogBase& log) {
  out.clear();
  if (!p || n == 0) {
    log.logError("Empty ASN.1 input.");
    return false;
  }
  // Definite-length DER (the common case) is taken as it is.
  DerTlv whole;
  if (DerReader(p, n).next(whole) && (whole.tag & 0x1F) != 0x1F) {
    bool definite = true;
    std::vector<DerTlv> stack{whole};
    int visited = 0;
    while (!stack.empty() && definite) {
      DerTlv t = stack.back();
      stack.pop_back();
      if (!t.isConstructed()) continue;
      // Reaching this limit is no error: the input goes to Normalizer instead, which applies its
      // own depth limit.
      if (++visited > 100000 || stack.size() > static_cast<size_t>(kCmsMaxDepth) * 64) {
        definite = false;
        break;
      }
      DerReader r(t);
      DerTlv c;
      while (!r.atEnd()) {
        if (!r.next(c) || (c.tag & 0x1F) == 0x1F) {
          definite = false;
          break;
        }
        if (c.isConstructed()) stack.push_back(c);
      }
    }
    if (definite && borrow) {
      out.borrowData(whole.tlv, whole.tlvLen);
      return true;
    }
    if (definite) return out.append(whole.tlv, whole.tlvLen);
  }
  Normalizer norm(out);
  uint64_t used = 0;
  if (!norm.element(p, n, 0, used)) {
    out.clear();
    log.logError("Failed to decode BER/DER.");
    return false;
  }
  return true;
}

}  // namespace

bool cmsBerToDer(const uint8_t* p, uint32_t n, DataBuffer& out, LogBase& log) {
  return berToDer(p, n, false, out, log);
}

bool cmsBerToDerView(const uint8_t* p, uint32_t n, DataBuffer& out, LogBase& log) {
  return berToDer(p, n, true, out, log);
}

bool cmsOctets(const DerTlv& s, DataBuffer& out) {
  return collect(s, out, 0);
}

}  // namespace varnok
