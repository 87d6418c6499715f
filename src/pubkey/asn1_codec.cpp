// BER/DER decoding of the node tree (also lazy) and DER encoding.
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "pubkey/asn1.h"

namespace varnok {

// One tag-length header.
struct Asn1Header {
  uint8_t cls = 0;
  bool constructed = false;
  bool indefinite = false;
  uint32_t tag = 0;
  uint32_t headerLen = 0;
  uint32_t len = 0;
};

struct Asn1Decoder {
  LogBase& log;
  bool lazy;

  bool fail(const char* why) {
    log.logError(why);
    return false;
  }

  bool readHeader(const unsigned char* p, uint32_t n, Asn1Header& h) {
    if (n < 2) return fail("ASN.1 header truncated");
    uint32_t i = 0;
    unsigned char b = p[i++];
    h.cls = b >> 6;
    h.constructed = (b & 0x20) != 0;
    h.tag = b & 0x1F;
    if (h.tag == 0x1F) {
      h.tag = 0;
      for (int k = 0;; ++k) {
        if (i >= n || k == 4) return fail("ASN.1 tag number too long");
        unsigned char t = p[i++];
        h.tag = (h.tag << 7) | (t & 0x7F);
        if (!(t & 0x80)) break;
      }
    }
    if (i >= n) return fail("ASN.1 header truncated");
    unsigned char l = p[i++];
    h.indefinite = false;
    if (l < 0x80) {
      h.len = l;
    } else if (l == 0x80) {
      if (!h.constructed) return fail("Indefinite length on a primitive ASN.1 element");
      h.indefinite = true;
      h.len = 0;
    } else {
      int count = l & 0x7F;
      if (count > 4) return fail("ASN.1 length too large");
      if (n - i < static_cast<uint32_t>(count)) return fail("ASN.1 header truncated");
      uint32_t v = 0;
      for (int k = 0; k < count; ++k) v = (v << 8) | p[i++];
      h.len = v;
    }
    h.headerLen = i;
    if (!h.indefinite && h.len > n - i) return fail("ASN.1 length exceeds the data");
    return true;
  }

  // Decodes one element at p (at most n bytes); sets used.
  Asn1* one(const unsigned char* p, uint32_t n, uint32_t& used, int depth) {
    if (depth > Asn1::kMaxDepth) {
      fail("ASN.1 nesting too deep");
      return nullptr;
    }
    Asn1Header h;
    if (!readHeader(p, n, h)) return nullptr;
    Asn1Ref node(h.constructed ? Asn1::newConstructed(h.cls, h.tag)
                               : Asn1::newPrimitive(h.cls, h.tag, p + h.headerLen, h.len));
    if (!node) return nullptr;
    node->m_depth = static_cast<uint16_t>(depth);
    const unsigned char* body = p + h.headerLen;
    if (!h.constructed) {
      used = h.headerLen + h.len;
      return node.release();
    }
    if (h.indefinite) {
      uint32_t pos = 0, room = n - h.headerLen;
      while (true) {
        if (room - pos >= 2 && body[pos] == 0 && body[pos + 1] == 0) {
          pos += 2;
          break;
        }
        if (pos >= room) {
          fail("Missing end of indefinite-length ASN.1");
          return nullptr;
        }
        uint32_t k = 0;
        Asn1* child = one(body + pos, room - pos, k, depth + 1);
        if (!child) return nullptr;
        node->appendPart(child);
        pos += k;
      }
      used = h.headerLen + pos;
      return node.release();
    }
    used = h.headerLen + h.len;
    if (lazy) {
      node->m_content.assign(body, body + h.len);
      node->m_lazy = h.len > 0;
      return node.release();
    }
    if (!children(node.get(), body, h.len, depth)) return nullptr;
    return node.release();
  }

  bool children(Asn1* node, const unsigned char* p, uint32_t n, int depth) {
    uint32_t pos = 0;
    while (pos < n) {
      uint32_t k = 0;
      Asn1* child = one(p + pos, n - pos, k, depth + 1);
      if (!child) return false;
      node->appendPart(child);
      pos += k;
    }
    return true;
  }
};

Asn1* Asn1::decode(const unsigned char* p, uint32_t n, uint32_t& consumed, LogBase& log) {
  consumed = 0;
  if (!p || n == 0) {
    log.logError("No ASN.1 data to decode.");
    return nullptr;
  }
  Asn1Decoder d{log, false};
  Asn1* node = d.one(p, n, consumed, 0);
  if (!node) {
    consumed = 0;
    log.logError("Failed to decode ASN.1");
  }
  return node;
}

Asn1* Asn1::decodeLazy(const unsigned char* p, uint32_t n, LogBase& log) {
  if (!p || n == 0) {
    log.logError("No ASN.1 data to decode.");
    return nullptr;
  }
  uint32_t used = 0;
  Asn1Decoder d{log, true};
  return d.one(p, n, used, 0);
}

bool Asn1::expand(LogBase& log) {
  if (!m_lazy) return true;
  Asn1Decoder d{log, true};
  std::vector<unsigned char> raw;
  raw.swap(m_content);
  m_lazy = false;
  if (d.children(this, raw.data(), static_cast<uint32_t>(raw.size()), m_depth)) return true;
  for (Asn1* c : m_children) c->decRefCount();
  m_children.clear();
  m_content.swap(raw);
  m_lazy = true;
  return false;
}

Asn1* Asn1::parseDer(const DataBuffer& der) {
  uint32_t used = 0;
  return DecodeToAsn(der.getData(), der.getSize(), used);
}

Asn1* DecodeToAsn(const unsigned char* p, uint32_t n, uint32_t& consumed, LogBase& log) {
  return Asn1::decode(p, n, consumed, log);
}

Asn1* DecodeToAsn(const unsigned char* p, uint32_t n, uint32_t& consumed) {
  LogNull nolog;
  return Asn1::decode(p, n, consumed, nolog);
}

// ---- DER encoding ----

namespace {

bool appendHeader(DataBuffer& out, uint8_t cls, bool constructed, uint32_t tag, uint32_t len) {
  unsigned char h[16];
  int i = 0;
  unsigned char first = static_cast<unsigned char>((cls << 6) | (constructed ? 0x20 : 0));
  if (tag < 31) {
    h[i++] = static_cast<unsigned char>(first | tag);
  } else {
    h[i++] = first | 0x1F;
    unsigned char t[5];
    int k = 0;
    do {
      t[k++] = static_cast<unsigned char>(tag & 0x7F);
      tag >>= 7;
    } while (tag);
    while (k-- > 0) h[i++] = static_cast<unsigned char>(t[k] | (k ? 0x80 : 0));
  }
  if (len < 0x80) {
    h[i++] = static_cast<unsigned char>(len);
  } else {
    int bytes = len > 0xFFFFFF ? 4 : len > 0xFFFF ? 3 : len > 0xFF ? 2 : 1;
    h[i++] = static_cast<unsigned char>(0x80 | bytes);
    for (int b = bytes - 1; b >= 0; --b) h[i++] = static_cast<unsigned char>(len >> (8 * b));
  }
  return out.append(h, i);
}

}  // namespace

bool Asn1::encodeToDer(DataBuffer& out) {
  if (!m_constructed || m_lazy) {
    return appendHeader(out, m_class, m_constructed, m_tag, static_cast<uint32_t>(m_content.size())) &&
           (m_content.empty() || out.append(m_content.data(), static_cast<uint32_t>(m_content.size())));
  }
  DataBuffer body;
  body.setSecure(out.isSecure());
  for (Asn1* c : m_children) {
    if (!c->encodeToDer(body)) return false;
  }
  return appendHeader(out, m_class, true, m_tag, body.getSize()) && out.appendDb(body);
}

}  // namespace varnok
