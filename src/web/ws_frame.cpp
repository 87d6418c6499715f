/*
 * Reads WebSocket frames from a byte source, builds outgoing frames and judges the server's
 * handshake reply. readFrame() takes one frame through readHeader(), checkLength() and
 * readPayload(), then delivers it to the caller's data or control buffer. The part-read frame
 * lives in members, so a call whose source failed can be repeated and goes on at the same byte.
 * Message state (m_inMessage, m_messageBytes, m_utf8) spans fragments and is left alone by control
 * frames between them. Protocol errors leave through fail(), after which the reader needs reset()
 * before it is used on a new stream.
 */
#include "web/ws_frame.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "core/string_buffer.h"
#include "crypto/hash_ids.h"
#include "crypto/hash_util.h"
#include "text/content_coding.h"

namespace varnok {

// ---------------------------------------------------------------- UTF-8

bool WsUtf8Check::feed(const unsigned char* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = p[i];
    // Inside a character the byte must fall in m_lo..m_hi. The lead byte may narrow that range for
    // the first continuation byte, and it widens to 80..BF again afterwards. E2 82 AC takes m_need
    // from 2 to 0, while E0 80 fails because E0 raised m_lo to A0.
    if (m_need) {
      if (c < m_lo || c > m_hi) return false;
      --m_need;
      m_lo = 0x80;
      m_hi = 0xBF;
      continue;
    }
    if (c < 0x80) continue;
    // C0 and C1 could only start overlong forms of ASCII, so two-byte leads begin at C2. A stray
    // continuation byte (80..BF) ends in the final else.
    if (c >= 0xC2 && c <= 0xDF) {
      m_need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      m_need = 2;
      if (c == 0xE0) m_lo = 0xA0;  // no overlong forms
      if (c == 0xED) m_hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      m_need = 3;
      if (c == 0xF0) m_lo = 0x90;
      if (c == 0xF4) m_hi = 0x8F;  // nothing above U+10FFFF
    } else {
      return false;
    }
  }
  return true;
}

bool wsUtf8Valid(const unsigned char* p, size_t n) {
  WsUtf8Check c;
  // feed() accepts text that stops in the middle of a character, so a whole string also needs
  // complete().
  return c.feed(p, n) && c.complete();
}

bool wsCloseCodeValid(int code) {
  // The gaps matter: 1004 to 1006, 1015 and 1016 to 2999 are refused.
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) ||
         (code >= 3000 && code <= 4999);
}

// ---------------------------------------------------------------- reading

void WsFrameReader::reset() {
  // endFrame() leaves the payload buffer and the message state alone because both have a life
  // beyond one header, so they are cleared separately here.
  endFrame();
  m_partial.clearWithDeallocate();
  m_inMessage = false;
  m_textMessage = false;
  m_messageBytes = 0;
  m_utf8.reset();
}

void WsFrameReader::endFrame() {
  // Zero header bytes and no payload make inFrame() false, and two bytes are what the next header
  // needs before its full size is known.
  m_headGot = 0;
  m_headNeed = 2;
  m_inPayload = false;
  m_control.clear();
}

std::string WsFrameReader::progress() const {
  if (m_inPayload)
    return std::to_string(m_length - m_left) + " of " + std::to_string(m_length) + " payload bytes";
  return std::to_string(m_headGot) + " of " + std::to_string(m_headNeed) + " header bytes";
}

// A whole data frame joins the caller's data: an empty buffer trades blocks
// with the frame's (no copy, and the frame's buffer keeps a block for the
// next frame); else the frame is appended once, with room doubled.
bool WsFrameReader::takeFrame(DataBuffer& data) {
  if (!data.getSize()) {
    data.exchangeData(m_partial);
    m_partial.clear();
    return true;
  }
  bool ok = data.reserveMore(m_partial.getSize()) &&
            data.append(m_partial.getData(), m_partial.getSize());
  m_partial.clear();
  return ok;
}

// A protocol error ends the connection: the frame's bytes so far are dropped.
bool WsFrameReader::fail(WsFrameResult& r, int closeCode, const char* why) {
  // The header counters stay as they are, so inFrame() can still be true after a failure; reset()
  // clears them.
  m_partial.clearWithDeallocate();
  r.failReason = 4;
  r.closeToSend = closeCode;
  r.error = why;
  return false;
}

bool WsFrameReader::sourceFailed(int reason, const char* what, WsFrameResult& r) {
  // A source that gives no reason is reported as 99, since 0 in failReason means success.
  r.failReason = reason ? reason : 99;
  r.error = what;
  // True once at least one header byte has arrived. A time-out between frames leaves it false, and
  // the next read starts a new frame.
  r.cut = inFrame();
  return false;
}

// The 2-byte header, then the extended length its second byte announces;
// each byte kept as it arrives.
bool WsFrameReader::readHeader(WsByteSource& src, WsFrameResult& r) {
  while (m_headGot < m_headNeed) {
    int reason = 0;
    size_t k = src.read(m_head + m_headGot, m_headNeed - m_headGot, reason);
    if (!k) return sourceFailed(reason, "Failed to receive frame bytes.", r);
    m_headGot += k;
    // The first reads ask for at most 2 bytes, so the count stops exactly here before any extended
    // length is fetched. Once m_headNeed is 4 or 10 the test no longer holds, and a resumed header
    // is not judged twice.
    if (m_headGot == 2 && m_headNeed == 2) {
      if (!checkStart(r)) return false;
      unsigned char len7 = m_head[1] & 0x7F;
      m_headNeed = len7 == 126 ? 4 : len7 == 127 ? 10 : 2;
    }
  }
  // The extended length is big-endian. The header 81 7E 01 00 has 126 in its second byte, so two
  // more bytes are read and give 0x0100, a length of 256.
  uint64_t len = m_head[1] & 0x7F;
  if (len == 126) {
    len = (uint64_t(m_head[2]) << 8) | m_head[3];
  } else if (len == 127) {
    len = 0;
    for (int i = 2; i < 10; ++i) len = (len << 8) | m_head[i];
  }
  m_fin = (m_head[0] & 0x80) != 0;
  // Keeps the reserved bits in the mask like checkStart(), which has already refused any value but
  // 0, 1, 2, 8, 9 and 10. Later tests can therefore take "8 or more" to mean a control frame.
  m_opcode = m_head[0] & 0x7F;
  m_length = m_left = len;
  return true;
}

// What the first two bytes of a header say, judged before more is waited for.
bool WsFrameReader::checkStart(WsFrameResult& r) {
  // Reserved bits make the opcode one that does not exist.
  int op = m_head[0] & 0x7F;
  // For example, C1 is a final text frame with a reserved bit set: masked with 7F it gives 65,
  // which is no known opcode.
  bool fin = (m_head[0] & 0x80) != 0;
  r.fin = fin;
  r.opcode = op;
  if (op != 0 && op != 1 && op != 2 && op != 8 && op != 9 && op != 10)
    return fail(r, 1002, "Invalid opcode.");
  if (m_head[1] & 0x80) return fail(r, 1002, "A server frame must not be masked.");
  // 126 and 127 announce an extended length, so this test also keeps control frames to the 2-byte
  // header.
  if (op >= 8 && (!fin || (m_head[1] & 0x7F) > 125))
    return fail(r, 1002, "A control frame must be final and at most 125 bytes.");
  // Control frames pass both message tests, as they may arrive between the fragments of a message.
  if (op == 0 && !m_inMessage) return fail(r, 1002, "A continuation frame outside a message.");
  if ((op == 1 || op == 2) && m_inMessage)
    return fail(r, 1002, "A new data frame inside a fragmented message.");
  return true;
}

// A data frame's length against the bounds, with the frame data not yet taken.
bool WsFrameReader::checkLength(const DataBuffer& data, WsFrameResult& r) {
  const uint64_t len = m_length;
  // checkStart() has already held control frames to 125 bytes, and they do not count towards the
  // message.
  if (m_opcode >= 8) return true;
  if (len > 0xFFFFFFFFULL) return fail(r, 1009, "Exceeded 4GB limit for frame payload length");
  if (data.getSize() + len > 0xFFFFFFFFULL)
    return fail(r, 1009, "The frame data not yet taken would exceed 4GB.");
  uint64_t before = m_opcode == 0 ? m_messageBytes : 0;
  // Subtracting avoids an overflow in the sum, and cannot wrap because the frames accepted so far
  // total at most kMaxMessage. With 60 MiB received, a continuation of 5 MiB is refused since 5 is
  // more than the 4 left.
  if (len > kMaxMessage - before)
    return fail(r, 1009, "A frame or message over 64 MiB is refused.");
  return true;
}

// The payload's bytes as they arrive, into the frame's own buffer: a cut
// leaves them there, and the next read appends to them.
bool WsFrameReader::readPayload(WsByteSource& src, DataBuffer& dst, WsFrameResult& r) {
  const bool control = m_opcode >= 8;
  // Follows the message and not the opcode, so continuation frames of a text message are checked
  // too, while a ping between them does not disturb m_utf8.
  const bool text = !control && m_textMessage;
  while (m_left) {
    // At most 256 KiB is asked for at a time, so a large declared length does not by itself
    // allocate that much memory.
    uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(m_left, 262144));
    uint64_t need = uint64_t(dst.getSize()) + piece + 1;
    if (need > dst.getAllocatedSize()) {
      // Doubling, never past what the frame still declares: the buffer stays
      // within twice the bytes that arrived, and is not copied per piece.
      uint64_t grow = std::min<uint64_t>(uint64_t(dst.getSize()) * 2, dst.getSize() + m_left + 1);
      grow = std::min<uint64_t>(std::max(grow, need), 0xFFFFFFFFULL);
      if (!dst.ensureBuffer(static_cast<uint32_t>(grow)))
        return fail(r, 1009, "Out of memory for receive buffer..");
    }
    unsigned char* p = dst.getAppendPtr(piece);
    if (!p) return fail(r, 1009, "Out of memory for receive buffer..");
    int reason = 0;
    size_t k = src.read(p, piece, reason);
    if (!k) return sourceFailed(reason, "Failed to receive the frame payload.", r);
    if (text && !m_utf8.feed(p, k)) return fail(r, 1007, "A Text message is not UTF-8.");
    // The size grows by what really arrived, after the UTF-8 check. A short read or a later source
    // failure thus leaves exactly the received bytes in dst, with m_left matching them.
    dst.addToSize(static_cast<uint32_t>(k));
    m_left -= k;
  }
  return true;
}

bool WsFrameReader::readFrame(WsByteSource& src, DataBuffer& data, DataBuffer& control,
                              WsFrameResult& r) {
  r = WsFrameResult();
  // Taken before any reading, since readHeader() changes what inFrame() answers.
  r.resumed = inFrame();
  if (!m_inPayload) {
    if (!readHeader(src, r)) return false;
    r.fin = m_fin;
    r.opcode = m_opcode;
    r.length = m_length;
    if (!checkLength(data, r)) return false;
    // A continuation frame skips this, so its bytes add to the running total and go on with a
    // character the previous fragment may have split.
    if (m_opcode == 1 || m_opcode == 2) {
      m_messageBytes = 0;
      m_textMessage = m_opcode == 1;
      m_utf8.reset();
    }
    m_control.clear();
    m_partial.clear();
    // Set once the header has passed its checks; from here a repeated call skips the header block
    // and goes straight to the payload.
    m_inPayload = true;
  }
  // A resumed call did not run the block above and starts with an empty result, so the frame's
  // facts are filled in again from the members.
  r.fin = m_fin;
  r.opcode = m_opcode;
  r.length = m_length;
  const bool controlFrame = m_opcode >= 8;
  if (!readPayload(src, controlFrame ? m_control : m_partial, r)) return false;
  if (controlFrame) {
    // Copied out before endFrame(), which clears m_control.
    control.clear();
    control.append(m_control.getData(), m_control.getSize());
  } else if (!takeFrame(data)) {
    return fail(r, 1009, "Out of memory for receive buffer..");
  }
  endFrame();
  if (!controlFrame) {
    m_inMessage = !r.fin;
    m_messageBytes = r.fin ? 0 : m_messageBytes + r.length;
    // An unfinished character is an error only at the end of the message. A fragment ending in E2
    // 82 is fine while fin is false, because AC may open the next one. By now the payload has
    // already joined `data`.
    if (r.fin && m_textMessage && !m_utf8.complete())
      return fail(r, 1007, "A Text message is not UTF-8.");
  }
  if (r.opcode == 8) {
    // An empty Close payload is valid and passes all three tests. Otherwise the first two bytes
    // are the code, high byte first: 03 E8 is 1000, and the reason text starts at p + 2.
    uint32_t n = control.getSize();
    const unsigned char* p = control.getData();
    if (n == 1) return fail(r, 1002, "A Close frame with a 1-byte payload.");
    if (n >= 2 && !wsCloseCodeValid((p[0] << 8) | p[1]))
      return fail(r, 1002, "A Close frame with an invalid status code.");
    if (n > 2 && !wsUtf8Valid(p + 2, n - 2))
      return fail(r, 1002, "A Close frame whose reason is not UTF-8.");
  }
  return true;
}

// ---------------------------------------------------------------- writing

void wsBuildFrame(bool fin, int opcode, const unsigned char* payload, size_t n, bool mask,
                  uint32_t maskKey, std::string& out) {
  size_t start = out.size();
  // 14 is the largest header: 2 fixed bytes, 8 of extended length and 4 of key.
  out.reserve(start + n + 14);
  out += static_cast<char>((fin ? 0x80 : 0) | (opcode & 0x7F));
  unsigned char m = mask ? 0x80 : 0;
  // The shortest length form is chosen. A payload of 300 bytes is written as 126, 01, 2C.
  if (n <= 125) {
    out += static_cast<char>(m | n);
  } else if (n <= 65535) {
    out += static_cast<char>(m | 126);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(n & 0xFF);
  } else {
    out += static_cast<char>(m | 127);
    for (int i = 7; i >= 0; --i) out += static_cast<char>((uint64_t(n) >> (8 * i)) & 0xFF);
  }
  // The key goes out lowest byte first, and the masking below uses the same order: 0x04030201 is
  // sent as 01 02 03 04.
  unsigned char key[4] = {static_cast<unsigned char>(maskKey & 0xFF),
                          static_cast<unsigned char>((maskKey >> 8) & 0xFF),
                          static_cast<unsigned char>((maskKey >> 16) & 0xFF),
                          static_cast<unsigned char>(maskKey >> 24)};
  if (mask) out.append(reinterpret_cast<const char*>(key), 4);
  // Kept as an index, since appending may move the string's storage.
  size_t at = out.size();
  if (n) out.append(reinterpret_cast<const char*>(payload), n);
  if (!mask) return;
  // Masks eight bytes at a time with the key repeated.
  unsigned char* p = reinterpret_cast<unsigned char*>(&out[at]);
  uint64_t k8;
  unsigned char kk[8] = {key[0], key[1], key[2], key[3], key[0], key[1], key[2], key[3]};
  // Key and payload are both loaded with memcpy, so the result does not depend on byte order or
  // alignment.
  std::memcpy(&k8, kk, 8);
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t v;
    std::memcpy(&v, p + i, 8);
    v ^= k8;
    std::memcpy(p + i, &v, 8);
  }
  // i is a multiple of 8 here, so key[i & 3] goes on in step with the blocks above.
  for (; i < n; ++i) p[i] ^= key[i & 3];
}

// ---------------------------------------------------------------- handshake

namespace {

std::string trimmedText(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The comma-separated tokens of a field value (parameters after ";" cut),
// lower-cased.
std::vector<std::string> tokens(const std::string& v) {
  std::vector<std::string> out;
  size_t pos = 0;
  // Setting pos to e + 1 after the last token puts it past the size and ends the loop; an empty
  // value makes one pass and yields nothing.
  while (pos <= v.size()) {
    size_t e = v.find(',', pos);
    if (e == std::string::npos) e = v.size();
    std::string t = v.substr(pos, e - pos);
    t = lower(trimmedText(t.substr(0, t.find(';'))));
    if (!t.empty()) out.push_back(t);
    pos = e + 1;
  }
  return out;
}

bool allOffered(const std::string& reply, const std::string& offered) {
  std::vector<std::string> o = tokens(offered);
  // An empty reply passes. Parameters are not compared, because tokens() cuts them on both sides.
  for (const std::string& t : tokens(reply))
    if (std::find(o.begin(), o.end(), t) == o.end()) return false;
  return true;
}

}  // namespace

bool wsCheckHandshake(const WsHandshakeReply& reply, const std::string& clientKey,
                      const std::string& offeredExtensions, const std::string& offeredProtocols,
                      std::string& expected, std::string& error) {
  if (reply.status != 101) {
    error = "Expected a response status code equal to 101.";
    return false;
  }
  if (!reply.hasAccept) {
    error = "No Sec-WebSocket-Accept header in server's response.";
    return false;
  }
  // The accept value is the Base64 form of the SHA-1 of the client key and this fixed suffix: 20
  // hash bytes become 28 characters.
  std::string src = clientKey + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  DataBuffer d;
  hashBytesToDb(src.data(), static_cast<uint32_t>(src.size()), kHashSha1, d);
  StringBuffer b;
  encodeBase64NoCrLf(d.getData(), d.getSize(), b);
  expected = b.getString();
  // Compared exactly, since case carries meaning in Base64. `expected` is already set, so the
  // caller can show both values.
  if (reply.accept != expected) {
    error = "The Sec-WebSocket-Accept header did not contain the expected response.";
    return false;
  }
  if (lower(trimmedText(reply.upgrade)) != "websocket") {
    error =
        "The server response Upgrade header must be present and equal to \"websocket\" "
        "(case-insensitive).";
    return false;
  }
  // Connection is a list, so "keep-alive, Upgrade" is accepted, whereas Upgrade above must be the
  // single word.
  std::vector<std::string> conn = tokens(reply.connection);
  if (std::find(conn.begin(), conn.end(), "upgrade") == conn.end()) {
    error =
        "The server response Connection header must be present and equal to \"Upgrade\" "
        "(case-insensitive).";
    return false;
  }
  if (!allOffered(reply.extensions, offeredExtensions)) {
    error = "The server accepted a WebSocket extension the request did not offer.";
    return false;
  }
  // A server may choose no subprotocol even when some were offered; if it names one, it must be
  // exactly one from the offer.
  if (!trimmedText(reply.protocol).empty() &&
      (tokens(reply.protocol).size() != 1 || !allOffered(reply.protocol, offeredProtocols))) {
    error = "The server chose a subprotocol the request did not offer.";
    return false;
  }
  return true;
}

}  // namespace varnok
