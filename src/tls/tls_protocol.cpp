/*
 * Runs the client side of the TLS handshake and then carries application data. clientHandshake
 * settles version and suite, then client12 or client13 derives keys and installs them in m_read
 * and m_write. Arriving bytes wait in m_in, where takeRecord opens them; handshake bytes collect
 * in m_hsIn until a message is whole. Outgoing handshake records wait in m_out until a read or
 * direct write flushes them. Key derivations and signatures cover m_transcript as it stands when
 * they run, so the order of appends matters. After the handshake a sender and a receiver may work
 * in parallel, with m_sendLock guarding the write side.
 */
#include "tls/tls_protocol.h"

#include <cstring>

#include "certs/der_reader.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "crypto/hash_ids.h"
#include "crypto/random.h"
#include "crypto/secure_wipe.h"
#include "platform/ticks.h"
#include "pubkey/curve25519.h"
#include "pubkey/p256.h"
#include "pubkey/rsa2.h"
#include "pubkey/varnok_dh.h"
#include "tls/tls_certs.h"
#include "tls/tls_codes.h"
#include "tls/tls_suites.h"
#include "tls/tls_wire.h"

namespace varnok {

using tls::Bytes;
using tls::contains;
using tls::Secret;
using tls::WireReader;
using tls::WireWriter;
using namespace tlscodes;

namespace {

// Used for log text; a code outside the list is logged as "unknown" and changes nothing in how the
// alert is handled.
const char* alertName(uint8_t d) {
  switch (d) {
    case 0:
      return "close_notify";
    case 10:
      return "unexpected_message";
    case 20:
      return "bad_record_mac";
    case 22:
      return "record_overflow";
    case 40:
      return "handshake_failure";
    case 42:
      return "bad_certificate";
    case 43:
      return "unsupported_certificate";
    case 44:
      return "certificate_revoked";
    case 45:
      return "certificate_expired";
    case 46:
      return "certificate_unknown";
    case 47:
      return "illegal_parameter";
    case 48:
      return "unknown_ca";
    case 50:
      return "decode_error";
    case 51:
      return "decrypt_error";
    case 70:
      return "protocol_version";
    case 71:
      return "insufficient_security";
    case 80:
      return "internal_error";
    case 86:
      return "inappropriate_fallback";
    case 90:
      return "user_canceled";
    case 100:
      return "no_renegotiation";
    case 109:
      return "missing_extension";
    case 110:
      return "unsupported_extension";
    case 112:
      return "unrecognized_name";
    case 116:
      return "certificate_required";
    case 120:
      return "no_application_protocol";
    default:
      return "unknown";
  }
}

// The nonce is the fixed IV with the big-endian sequence number XORed into its last eight bytes.
// Number 0x0102 changes nonce[11] by 02 and nonce[10] by 01; the first four bytes stay those of
// the IV.
void xorSeq(uint8_t nonce[12], const uint8_t iv[12], uint64_t seq) {
  std::memcpy(nonce, iv, 12);
  for (int i = 0; i < 8; ++i) nonce[11 - i] ^= static_cast<uint8_t>(seq >> (8 * i));
}

// Big-endian, as the additional data and the explicit nonce of TLS 1.2 need it.
void putSeq(uint8_t out[8], uint64_t seq) {
  for (int i = 0; i < 8; ++i) out[7 - i] = static_cast<uint8_t>(seq >> (8 * i));
}

// A colon marks IPv6; otherwise the text must consist of digits and dots alone. An empty string is
// not a literal. buildClientHello uses this to leave out the server name, which may only be a DNS
// name.
bool isIpLiteral(const std::string& h) {
  if (h.find(':') != std::string::npos) return true;
  for (char c : h)
    if (!(c == '.' || (c >= '0' && c <= '9'))) return false;
  return !h.empty();
}

// The protocol names of an AlpnProtocol setting: comma-separated, trimmed.
std::vector<std::string> alpnNames(const std::string& alpn) {
  std::vector<std::string> out;
  size_t start = 0;
  // The comparison includes the end, so the piece after the last comma is visited too, and start
  // then moves past the size and ends the loop. "h2, http/1.1" gives two names. Empty names are
  // dropped, as are those over 255 bytes, since the wire format has a one-byte length.
  while (start <= alpn.size()) {
    size_t comma = alpn.find(',', start);
    if (comma == std::string::npos) comma = alpn.size();
    std::string name = alpn.substr(start, comma - start);
    while (!name.empty() && name.front() == ' ') name.erase(0, 1);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (!name.empty() && name.size() < 256) out.push_back(name);
    start = comma + 1;
  }
  return out;
}

// The extension types of a ClientHello body.
std::vector<uint16_t> clientHelloExtensionTypes(const Bytes& body) {
  std::vector<uint16_t> out;
  WireReader r(body.data(), body.size()), skip(nullptr, 0), exts(nullptr, 0);
  const uint8_t* rnd;
  uint16_t v;
  // After version and random come the session id, the suites and the compression methods, skipped
  // by their own length fields, then the extension block.
  if (!r.u16(v) || !r.take(32, rnd) || !r.sub(1, skip) || !r.sub(2, skip) || !r.sub(1, skip) ||
      !r.sub(2, exts))
    return out;
  while (!exts.atEnd()) {
    WireReader e(nullptr, 0);
    if (!exts.u16(v) || !exts.sub(2, e)) break;
    out.push_back(v);
  }
  return out;
}

}  // namespace

// Back to sending or reading in the clear: active is false, the sequence number starts over, and
// IV, traffic secret and cipher keys are gone.
void TlsProtocol::Direction::reset() {
  aead.clear();
  cbc.reset();
  isCbc = false;
  secureWipe(iv, sizeof iv);
  ivLen = 0;
  seq = 0;
  active = false;
  tls13 = false;
  secret.wipe();
}

TlsProtocol::TlsProtocol() = default;

TlsProtocol::~TlsProtocol() {
  m_read.reset();
  m_write.reset();
}

const char* TlsProtocol::versionName() const {
  // A version of 0 means nothing has been negotiated yet and gives "NONE".
  switch (m_version) {
    case 0x0301:
      return "TLS 1.0";
    case 0x0302:
      return "TLS 1.1";
    case 0x0303:
      return "TLS 1.2";
    case 0x0304:
      return "TLS 1.3";
    default:
      return "NONE";
  }
}

const char* TlsProtocol::suiteName() const {
  const tls::SuiteInfo* s = tls::findSuite(m_suite);
  // Before a suite is known the name of the null suite stands in, so callers get a printable
  // string in either case.
  return s ? s->name : "TLS_NULL_WITH_NULL_NULL";
}

// Sets up one direction for an AEAD suite. The IV length is kept because it selects the nonce
// scheme: 4 bytes mean a salt plus eight bytes sent with each record, 12 bytes an IV combined with
// the sequence number. The number restarts at 0 because it counts the records under one key.
bool TlsProtocol::setDirection(Direction& d, bool tls13, const uint8_t* key, size_t keyLen,
                               const uint8_t* iv, size_t ivLen) {
  const tls::SuiteInfo* s = tls::findSuite(m_suite);
  if (!s || !d.aead.setKey(s->cipher, key, keyLen) || ivLen > 12) return false;
  // A renegotiation may move from a CBC suite to an AEAD one.
  d.cbc.reset();
  d.isCbc = false;
  std::memset(d.iv, 0, sizeof d.iv);
  std::memcpy(d.iv, iv, ivLen);
  d.ivLen = ivLen;
  d.seq = 0;
  d.tls13 = tls13;
  d.active = true;
  return true;
}

// ---------------------------------------------------------------- records

void TlsProtocol::protectRecord(uint8_t type, const uint8_t* p, size_t n, Bytes& out) {
  // Where this record begins in out, which may already hold earlier records of the same flight or
  // write; the length and the tag are placed relative to it.
  size_t start = out.size();
  uint8_t nonce[12];
  if (!m_write.active) {
    // The first ClientHello goes out before a version is known and carries 0x0301. Once TLS 1.3 is
    // chosen, clear records carry 0x0303, the highest value used in the record header.
    uint16_t v = m_version ? (m_version > 0x0303 ? 0x0303 : m_version) : 0x0301;
    const uint8_t hdr[5] = {type, static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v),
                            static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
    out.insert(out.end(), hdr, hdr + 5);
    out.insert(out.end(), p, p + n);
    return;
  }
  if (m_write.isCbc) {
    uint16_t v = m_version;
    // The length stays 0 here and is filled in after sealing, because the padding, and so the
    // record size, is decided inside seal.
    const uint8_t hdr[5] = {type, static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v), 0, 0};
    out.insert(out.end(), hdr, hdr + 5);
    m_write.cbc->seal(m_write.seq, type, v, v >= 0x0302, p, n, out);
    size_t total = out.size() - start - 5;
    out[start + 3] = static_cast<uint8_t>(total >> 8);
    out[start + 4] = static_cast<uint8_t>(total);
  } else if (m_write.tls13) {
    // The real type travels encrypted behind the content while the header says application data.
    // For 100 bytes inner is 101 and the record length 117, with the 16-byte tag.
    size_t inner = n + 1;
    size_t total = inner + 16;
    const uint8_t hdr[5] = {kCtApplicationData, 3, 3, static_cast<uint8_t>(total >> 8),
                            static_cast<uint8_t>(total)};
    // The header must be complete, length included, before sealing, since those five bytes are the
    // additional data.
    out.insert(out.end(), hdr, hdr + 5);
    out.insert(out.end(), p, p + n);
    out.push_back(type);
    out.resize(start + 5 + total);
    xorSeq(nonce, m_write.iv, m_write.seq);
    m_write.aead.seal(nonce, out.data() + start, 5, out.data() + start + 5, inner,
                      out.data() + start + 5 + inner);
  } else {
    bool explicitNonce = m_write.ivLen == 4;
    // For 100 bytes the record length is 124 with an explicit nonce and 116 without.
    size_t total = (explicitNonce ? 8 : 0) + n + 16;
    uint16_t v = m_version;
    const uint8_t hdr[5] = {type, static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v),
                            static_cast<uint8_t>(total >> 8), static_cast<uint8_t>(total)};
    out.insert(out.end(), hdr, hdr + 5);
    uint8_t aad[13];
    // The additional data names the plaintext length n and not the record length, so the receiver
    // has to subtract the overhead first.
    putSeq(aad, m_write.seq);
    aad[8] = type;
    aad[9] = hdr[1];
    aad[10] = hdr[2];
    aad[11] = static_cast<uint8_t>(n >> 8);
    aad[12] = static_cast<uint8_t>(n);
    if (explicitNonce) {
      std::memcpy(nonce, m_write.iv, 4);
      // The sequence number doubles as the explicit nonce, so it cannot repeat while the key stays
      // the same.
      putSeq(nonce + 4, m_write.seq);
      out.insert(out.end(), nonce + 4, nonce + 12);
    } else {
      xorSeq(nonce, m_write.iv, m_write.seq);
    }
    size_t at = out.size();
    out.insert(out.end(), p, p + n);
    out.resize(at + n + 16);
    m_write.aead.seal(nonce, aad, 13, out.data() + at, n, out.data() + at + n);
  }
  // Only protected records are counted; the clear path above has already returned.
  ++m_write.seq;
}

bool TlsProtocol::writeRecord(TlsTransport& t, uint8_t type, const uint8_t* p, size_t n,
                              uint32_t timeoutMs, LogBase& log) {
  // Handshake flights are gathered and sent in one write before the next
  // read, so the peer never waits on a delayed acknowledgement.
  bool gather = !m_handshakeDone && type != kCtApplicationData && type != kCtAlert;
  if (gather) {
    // Room for the header, IV or nonce, MAC or tag and padding of every record; too small a guess
    // would merely cost a reallocation.
    m_out.reserve(m_out.size() + n + (n / kMaxFragment + 1) * 90);
    do {
      size_t take = n < kMaxFragment ? n : kMaxFragment;
      // The record is sealed now with the keys in force at this moment, though it is sent later.
      // That is why a caller may write a ChangeCipherSpec, install new keys and write its Finished
      // without a flush between them.
      protectRecord(type, p, take, m_out);
      p += take;
      n -= take;
    } while (n);
    return true;
  }
  // Handshake records gathered earlier have to reach the wire before this record, or the peer
  // would see them out of order.
  if (!flushOut(t, timeoutMs, log)) return false;
  bool ok;
  {
    // Protecting and sending stay under one lock: the sequence number is taken when a record is
    // sealed, so records must leave in the order they were sealed.
    std::lock_guard<std::mutex> g(m_sendLock);
    ok = writeRecordLocked(t, type, p, n, timeoutMs, log);
  }
  // Controls queued while the lock was held and not sent under it.
  return drainControls(t, timeoutMs, log) && ok;
}

bool TlsProtocol::writeRecordLocked(TlsTransport& t, uint8_t type, const uint8_t* p, size_t n,
                                    uint32_t timeoutMs, LogBase& log, bool controlsFirst) {
  // Sent in writes of up to kRecordsPerWrite records, so that the send
  // buffer stays small however large the data.
  do {
    // A queued KeyUpdate answer or alert goes before the next records.
    if (controlsFirst && m_controlsPending.load() && !sendControlsLocked(t, timeoutMs, log))
      return false;
    // After a fatal error application data is refused, while the alert that reports the error can
    // still pass.
    if (type == kCtApplicationData && m_fatal) {
      log.logError("The TLS connection failed while sending.");
      return false;
    }
    m_wbuf.clear();
    size_t chunk = n < kRecordsPerWrite * kMaxFragment ? n : kRecordsPerWrite * kMaxFragment;
    m_wbuf.reserve(chunk + (chunk / kMaxFragment + 1) * 90);
    // Running the body before the test makes an empty payload produce one empty record instead of
    // none.
    do {
      size_t take = chunk < kMaxFragment ? chunk : kMaxFragment;
      protectRecord(type, p, take, m_wbuf);
      p += take;
      n -= take;
      chunk -= take;
    } while (chunk);
    if (!t.writeAll(m_wbuf.data(), m_wbuf.size(), timeoutMs, log)) return false;
  } while (n);
  return true;
}

bool TlsProtocol::queueControl(TlsTransport& t, const Control& c, uint32_t timeoutMs,
                               LogBase& log) {
  {
    // The queue has a lock of its own, so a receiving thread can add a control while another
    // thread holds the send lock for a long write.
    std::lock_guard<std::mutex> g(m_controlLock);
    m_controls.push_back(c);
  }
  // The flag is raised after the push. The other way round, a sender could find an empty queue and
  // lower the flag just before the control arrives, and the control would stay unsent.
  m_controlsPending.store(true);
  return drainControls(t, timeoutMs, log);
}

// Sends the queued controls unless another thread holds the send lock: that
// thread sends them before its next records or, once it lets the lock go,
// here (it looks at m_controlsPending after unlocking, so none is left behind).
bool TlsProtocol::drainControls(TlsTransport& t, uint32_t timeoutMs, LogBase& log) {
  // A control can be queued between the sending and the release of the lock, so the flag is looked
  // at again after each round.
  while (m_controlsPending.load()) {
    std::unique_lock<std::mutex> g(m_sendLock, std::try_to_lock);
    if (!g.owns_lock()) return true;
    if (!sendControlsLocked(t, timeoutMs, log)) return false;
  }
  return true;
}

// Must be called with m_sendLock held, as it seals records and may replace the write key.
bool TlsProtocol::sendControlsLocked(TlsTransport& t, uint32_t timeoutMs, LogBase& log) {
  std::vector<Control> todo;
  {
    std::lock_guard<std::mutex> g(m_controlLock);
    // The list is taken and the flag lowered in one step under the queue lock; sending then
    // happens without it, so new controls can be queued meanwhile.
    todo.swap(m_controls);
    m_controlsPending.store(false);
  }
  for (const Control& c : todo) {
    if (!writeRecordLocked(t, c.type, c.body, c.len, timeoutMs, log, false)) {
      m_fatal = true;
      return false;
    }
    // Our KeyUpdate itself had to go out under the old key. The next write secret is derived from
    // the current one directly afterwards, before another record can be sealed, because the peer
    // switches keys at exactly this point.
    if (c.updateWriteKey) {
      Secret next;
      if (!tls::hkdfExpandLabel(m_hashId, m_write.secret, "traffic upd", nullptr, 0,
                                tls::digestLen(m_hashId), next) ||
          !install13(m_write, next)) {
        m_fatal = true;
        return false;
      }
    }
  }
  return true;
}

// The buffer is taken out of m_out before the write, so a failed write is not repeated by a later
// call.
bool TlsProtocol::flushOut(TlsTransport& t, uint32_t timeoutMs, LogBase& log) {
  if (m_out.empty()) return true;
  Bytes out;
  out.swap(m_out);
  return t.writeAll(out.data(), out.size(), timeoutMs, log);
}

void TlsProtocol::sendAlert(TlsTransport& t, uint8_t desc, LogBase& log) {
  // A close-notify is sent at warning level 1, everything else at fatal level 2; the latter also
  // closes the connection for application data, even if the alert cannot be delivered.
  uint8_t a[2] = {static_cast<uint8_t>(desc == kAlertCloseNotify ? 1 : 2), desc};
  if (desc != kAlertCloseNotify) {
    log.logError("Sending TLS alert.");
    log.logData("alert", alertName(desc));
    m_fatal = true;
  }
  // The alert is a last message with a short time-out. Its own failure is neither logged nor
  // returned, as the caller is already reporting the error that led to it.
  LogNull quiet;
  if (m_handshakeDone) {
    // Possibly from a receiving thread while another sends.
    Control c;
    c.type = kCtAlert;
    c.len = 2;
    std::memcpy(c.body, a, 2);
    queueControl(t, c, 1000, quiet);
    return;
  }
  // An alert is not gathered: writeRecord flushes the waiting flight and then sends it at once.
  writeRecord(t, kCtAlert, a, 2, 1000, quiet);
}

// The protection of one record removed in place, or for an AEAD into dest
// when given: p and n are left on the plaintext. The CBC suites work on a
// copy (m_cbcBody).
bool TlsProtocol::unprotectRecord(uint8_t& type, const uint8_t* hdr, uint8_t*& p, size_t& n,
                                  uint8_t* dest, LogBase& log) {
  uint8_t nonce[12];
  if (m_read.isCbc) {
    m_cbcBody.assign(p, p + n);
    // The MAC covers the version as it stood in the received header.
    uint16_t v = static_cast<uint16_t>(hdr[1] << 8 | hdr[2]);
    if (!m_read.cbc->open(m_read.seq, type, v, m_version >= 0x0302, m_cbcBody)) {
      log.logError("TLS record authentication failed.");
      return false;
    }
    p = m_cbcBody.data();
    n = m_cbcBody.size();
  } else if (m_read.tls13) {
    // Sixteen tag bytes and at least the hidden type byte are needed, so 17 is the smallest valid
    // length.
    if (type != kCtApplicationData || n < 17) {
      log.logError("Unexpected unprotected TLS 1.3 record.");
      return false;
    }
    size_t ctLen = n - 16;
    xorSeq(nonce, m_read.iv, m_read.seq);
    uint8_t* to = dest ? dest : p;
    if (!m_read.aead.open(nonce, hdr, 5, p, to, ctLen, p + ctLen)) {
      log.logError("TLS record authentication failed.");
      return false;
    }
    p = to;
    // Padding zeros follow the type byte, so the last byte that is not zero is the type. The
    // plaintext 'h' 'i' 17 00 00 (hex) ends at 3, giving type 0x17 and a content length of 2.
    size_t end = ctLen;
    while (end && p[end - 1] == 0) --end;
    if (!end) {
      log.logError("TLS 1.3 record without a content type.");
      return false;
    }
    type = p[end - 1];
    n = end - 1;
  } else {
    bool explicitNonce = m_read.ivLen == 4;
    // What the record adds to the text: 24 bytes with an explicit nonce, 16 for the tag alone.
    size_t over = (explicitNonce ? 8 : 0) + 16;
    if (n < over) {
      log.logError("TLS record too short for its cipher.");
      return false;
    }
    size_t len = n - over;
    uint8_t aad[13];
    putSeq(aad, m_read.seq);
    aad[8] = type;
    aad[9] = hdr[1];
    aad[10] = hdr[2];
    aad[11] = static_cast<uint8_t>(len >> 8);
    aad[12] = static_cast<uint8_t>(len);
    size_t off = 0;
    if (explicitNonce) {
      std::memcpy(nonce, m_read.iv, 4);
      // The eight nonce bytes are taken from the record as the peer sent them; the sequence number
      // is still checked, since it is part of the additional data.
      std::memcpy(nonce + 4, p, 8);
      off = 8;
    } else {
      xorSeq(nonce, m_read.iv, m_read.seq);
    }
    // Without a destination the text is left where its ciphertext lay, behind the explicit nonce
    // if there is one.
    uint8_t* to = dest ? dest : p + off;
    if (!m_read.aead.open(nonce, aad, 13, p + off, to, len, p + off + len)) {
      log.logError("TLS record authentication failed.");
      return false;
    }
    p = to;
    n = len;
  }
  // Counted only after the record has been authenticated, so both sides keep the same number
  // without sending it.
  ++m_read.seq;
  // The limit on the text can be tested only now, because the length in the header still included
  // padding and tag.
  if (n > kMaxFragment) {
    log.logError("TLS plaintext fragment too long.");
    m_recordAlert = kAlertRecordOverflow;
    return false;
  }
  return true;
}

// The next whole record of m_in, unprotected where it lies (p and n point
// at its content inside m_in, valid until m_in changes); haveRecord false
// when no whole record has arrived.
bool TlsProtocol::takeRecord(uint8_t& type, const uint8_t*& content, size_t& contentLen,
                             bool& haveRecord, LogBase& log, uint8_t* dest) {
  haveRecord = false;
  // The alert the caller sends if this call fails; the tests below replace it where another one
  // fits better.
  m_recordAlert = kAlertBadRecordMac;
  uint8_t* in = m_in.getData() + m_inPos;
  size_t avail = m_in.getSize() - m_inPos;
  // True with haveRecord false means that nothing is wrong and more bytes are needed.
  if (avail < 5) return true;
  // The content types run from 20 to 23, and the major version byte is 3 from TLS 1.0 to 1.3.
  if (in[0] < 20 || in[0] > 23 || in[1] != 3) {
    log.logError("Not a TLS record.");
    m_recordAlert = kAlertUnexpectedMessage;
    return false;
  }
  // The largest record of each kind (RFC 5246 6.2.1, 6.2.3; RFC 8446 5.2):
  // plaintext 2^14, TLS 1.2 protection adds at most 2048, TLS 1.3 256. A TLS
  // 1.3 peer may send a plain ChangeCipherSpec during the handshake.
  bool isProtected = m_read.active && !(m_read.tls13 && in[0] == kCtChangeCipherSpec);
  size_t limit = !isProtected ? kMaxFragment : m_read.tls13 ? kMaxFragment + 256 : kMaxRecord;
  size_t len = static_cast<size_t>(in[3]) << 8 | in[4];
  // Judged from the header alone, so an overlong record is refused without first being collected.
  if (len > limit) {
    log.logError("TLS record too long.");
    log.logDataUint32("recordLen", static_cast<uint32_t>(len));
    m_recordAlert = kAlertRecordOverflow;
    return false;
  }
  if (avail < 5 + len) return true;
  type = in[0];
  uint8_t* p = in + 5;
  size_t n = len;
  // The position moves past the record, but the bytes stay in m_in, since p still points into it.
  m_inPos += 5 + len;
  haveRecord = true;
  // type is passed by reference: in TLS 1.3 it changes here from application data to the real
  // type.
  if (isProtected && !unprotectRecord(type, in, p, n, dest, log)) return false;
  content = p;
  contentLen = n;
  return countEmptyRecord(type, n, log);
}

bool TlsProtocol::extractRecord(uint8_t& type, Bytes& body, bool& haveRecord, LogBase& log) {
  const uint8_t* p = nullptr;
  size_t n = 0;
  bool ok = takeRecord(type, p, n, haveRecord, log);
  // The content is copied out before the input is released, because releasing may clear the buffer
  // that p points into.
  if (ok && haveRecord) body.assign(p, p + n);
  releaseConsumedInput();
  return ok;
}

// Forgets m_in once every byte of it has been read as records (the buffer
// keeps its capacity while the connection is busy).
void TlsProtocol::releaseConsumedInput() {
  if (m_inPos == m_in.getSize()) {
    m_in.clear();
    m_inPos = 0;
  }
}

// OpenSSL's flood bounds: at most 32 empty records in a row; any other
// record ends a run of warning alerts.
bool TlsProtocol::countEmptyRecord(uint8_t type, size_t contentLen, LogBase& log) {
  // Alerts have a count of their own in handleAlert, so they neither extend nor end a run of empty
  // records.
  if (type == kCtAlert) return true;
  m_warnRun = 0;
  if (contentLen != 0) {
    m_emptyRun = 0;
    return true;
  }
  if (++m_emptyRun <= kMaxEmptyRecords) return true;
  log.logError("Too many empty TLS records in a row.");
  m_recordAlert = kAlertUnexpectedMessage;
  return false;
}

bool TlsProtocol::readRecord(TlsTransport& t, uint32_t timeoutMs, uint8_t& type, Bytes& body,
                             LogBase& log) {
  // Returns the next record that is not an alert. Alerts are dealt with inside the loop, which
  // goes on after a tolerated warning and fails after one that ends the connection.
  for (;;) {
    bool have = false;
    if (!extractRecord(type, body, have, log)) {
      sendAlert(t, m_recordAlert, log);
      return false;
    }
    if (have) {
      if (type == kCtAlert) {
        if (!handleAlert(t, body, log)) return false;
        continue;
      }
      return true;
    }
    // Bytes already consumed are dropped before more are read, so the buffer holds at most what is
    // still unread plus the new input.
    if (m_inPos) {
      m_in.removeHead(static_cast<uint32_t>(m_inPos));
      m_inPos = 0;
    }
    // The gathered flight must leave before waiting for input: the peer may itself be waiting for
    // it, and both sides would stand still.
    if (!flushOut(t, timeoutMs, log) || !t.readSome(m_in, timeoutMs, log)) return false;
  }
}

// False after a close_notify or a fatal alert; a warning is skipped.
bool TlsProtocol::handleAlert(TlsTransport& t, const Bytes& body, LogBase& log) {
  if (body.size() != 2) {
    log.logError("Malformed TLS alert.");
    return false;
  }
  // The description decides, not the level, so a close-notify marked fatal still counts as an
  // orderly end and does not set m_fatal.
  if (body[1] == kAlertCloseNotify) {
    m_closeNotifyReceived = true;
    if (log.verbose()) log.logInfo("Received TLS close-notify.");
    return false;
  }
  // TLS 1.3 treats alerts other than the close as fatal whatever their level byte says; below it,
  // or before a version is known, level 1 is skipped.
  if (body[0] == 1 && m_version != 0x0304) {
    if (log.verbose()) log.logData("tlsWarningAlert", alertName(body[1]));
    // OpenSSL's bound on warning floods (CVE-2016-8610): five in a row.
    if (++m_warnRun <= kMaxWarningAlerts) return true;
    log.logError("Too many TLS warning alerts in a row.");
    sendAlert(t, kAlertUnexpectedMessage, log);
    return false;
  }
  log.logError("Received a fatal TLS alert.");
  log.logData("alert", alertName(body[1]));
  log.logDataInt("alertCode", body[1]);
  m_fatal = true;
  return false;
}

// ---------------------------------------------------------------- handshake messages

bool TlsProtocol::nextHandshakeMessage(TlsTransport& t, uint32_t timeoutMs, uint8_t& type,
                                       Bytes& msg, LogBase& log) {
  // Messages and records are independent: one message may span several records, and one record may
  // hold several messages. m_hsIn collects the payloads, and each round first tries to cut a whole
  // message off its front.
  for (;;) {
    if (m_hsIn.size() >= 4) {
      size_t len =
          static_cast<size_t>(m_hsIn[1]) << 16 | static_cast<size_t>(m_hsIn[2]) << 8 | m_hsIn[3];
      // Both limits are applied as soon as the four header bytes are there, before the announced
      // body is collected. The second one runs over the whole handshake, through m_hsBytesIn.
      if (len > kMaxHandshakeMessage) {
        log.logError("TLS handshake message too long.");
        sendAlert(t, kAlertDecodeError, log);
        return false;
      }
      if (m_hsBytesIn + 4 + len > kMaxHandshakeBytes) {
        log.logError("excessive message size: the handshake messages exceed 1 MiB.");
        sendAlert(t, kAlertIllegalParameter, log);
        return false;
      }
      if (m_hsIn.size() >= 4 + len) {
        m_hsBytesIn += 4 + len;
        type = m_hsIn[0];
        // The message keeps its header, since the transcript needs it byte for byte; parsers
        // therefore start at offset 4. A header of 0B 00 01 02 announces 258 bytes, so 262 are cut
        // off.
        msg.assign(m_hsIn.begin(), m_hsIn.begin() + 4 + static_cast<long>(len));
        m_hsIn.erase(m_hsIn.begin(), m_hsIn.begin() + 4 + static_cast<long>(len));
        return true;
      }
    }
    uint8_t ct = 0;
    Bytes body;
    if (!readRecord(t, timeoutMs, ct, body, log)) return false;
    if (ct == kCtHandshake) {
      // An empty handshake record cannot bring a message forward and is refused.
      if (body.empty()) {
        sendAlert(t, kAlertUnexpectedMessage, log);
        return false;
      }
      m_hsIn.insert(m_hsIn.end(), body.begin(), body.end());
    } else if (ct == kCtChangeCipherSpec && m_version == 0x0304 && !m_handshakeDone) {
      continue;  // middlebox compatibility
    } else if (ct == kCtApplicationData && m_handshakeDone) {
      // m_handshakeDone stays true during a renegotiation, when the server may still be sending
      // data. It is set aside here and handed out by the next readApplicationData.
      m_appIn.insert(m_appIn.end(), body.begin(), body.end());
    } else {
      log.logError("Unexpected TLS record type during the handshake.");
      log.logDataInt("contentType", ct);
      sendAlert(t, kAlertUnexpectedMessage, log);
      return false;
    }
  }
}

bool TlsProtocol::sendHandshake(TlsTransport& t, uint8_t type, const Bytes& body,
                                uint32_t timeoutMs, LogBase& log) {
  Bytes msg;
  WireWriter w(msg);
  w.u8(type);
  w.u24(static_cast<uint32_t>(body.size()));
  w.bytes(body);
  // The message joins the transcript in its plain form with its header but without record framing,
  // so the two sides hash the same bytes however the records were cut.
  m_transcript.insert(m_transcript.end(), msg.begin(), msg.end());
  return writeRecord(t, kCtHandshake, msg.data(), msg.size(), timeoutMs, log);
}

bool TlsProtocol::transcriptHash(uint8_t* out) const {
  // The whole transcript is hashed anew each time. Raw messages are kept because the hash is
  // unknown until the ServerHello names the suite, and because CertificateVerify in TLS 1.2 signs
  // the messages themselves.
  return tls::digest(m_hashId, m_transcript.data(), m_transcript.size(), out);
}

// Returns the number of bytes written, which callers pass on as the seed length: the suite's hash
// length for TLS 1.2, else 16 + 20 = 36. out must have room for 64.
size_t TlsProtocol::handshakeHash12(uint8_t* out) const {
  if (m_version >= 0x0303) {
    transcriptHash(out);
    return tls::digestLen(m_hashId);
  }
  // TLS 1.0 and 1.1: MD5 followed by SHA-1.
  tls::digest(kHashMd5, m_transcript.data(), m_transcript.size(), out);
  tls::digest(kHashSha1, m_transcript.data(), m_transcript.size(), out + 16);
  return 36;
}

bool TlsProtocol::prf(const Secret& secret, const char* label, const uint8_t* seed, size_t seedLen,
                      size_t outLen, Secret& out) const {
  // From TLS 1.2 on the suite names the hash; the older versions have a fixed pair of MD5 and
  // SHA-1.
  if (m_version >= 0x0303) return tls::prf12(m_hashId, secret, label, seed, seedLen, outLen, out);
  return tls::prf10(secret, label, seed, seedLen, outLen, out);
}

bool TlsProtocol::masterSecret12(const Secret& pms) {
  // The extended form takes the handshake hash as its seed, so this must run right after the
  // ClientKeyExchange has been added and before a CertificateVerify is. The classic form uses just
  // the two randoms, the client's first.
  if (m_sh.ems) {
    uint8_t th[64];
    size_t hl = handshakeHash12(th);
    return prf(pms, "extended master secret", th, hl, 48, m_master);
  }
  uint8_t seed[64];
  std::memcpy(seed, m_clientRandom, 32);
  std::memcpy(seed + 32, m_sh.random, 32);
  return prf(pms, "master secret", seed, 64, 48, m_master);
}

// ---------------------------------------------------------------- key shares

bool TlsProtocol::makeKeyShare(uint16_t group, Bytes& pub) {
  // The private half stays in the member of its group until sharedSecret uses it; pub receives 32
  // bytes for X25519 or a 65-byte uncompressed point for P-256.
  uint8_t priv[32];
  if (!randomFill(32, priv)) return false;
  if (group == kGroupX25519) {
    uint8_t p[32], copy[32];
    if (!x25519PublicKey(priv, p, copy)) return false;
    m_x25519Priv.assign(copy, 32);
    secureWipe(copy, 32);
    pub.assign(p, p + 32);
  } else if (group == kGroupP256) {
    // A scalar below n: the top bit clear keeps it well inside [1, n).
    priv[0] &= 0x7F;
    // Setting the lowest bit rules out a scalar of zero.
    priv[31] |= 1;
    p256::Point pt = p256::baseMult(priv);
    uint8_t enc[65];
    if (!p256::encodePoint(enc, pt)) return false;
    m_p256Priv.assign(priv, 32);
    pub.assign(enc, enc + 65);
  } else {
    return false;
  }
  secureWipe(priv, 32);
  return true;
}

bool TlsProtocol::sharedSecret(uint16_t group, const Bytes& peer, Secret& out) {
  uint8_t s[32];
  bool ok = false;
  // The peer's value must have the exact size for its group, and makeKeyShare must have run for
  // that group; otherwise ok stays false.
  if (group == kGroupX25519 && peer.size() == 32 && m_x25519Priv.size() == 32) {
    ok = x25519SharedSecret(m_x25519Priv.data(), peer.data(), s);
    // An all-zero X25519 result means the peer's value contributed nothing to the secret, and TLS
    // requires it to be refused.
    uint8_t zero = 0;
    for (uint8_t b : s) zero |= b;
    ok = ok && zero != 0;
  } else if (group == kGroupP256 && peer.size() == 65 && m_p256Priv.size() == 32) {
    ok = p256::ecdh(s, m_p256Priv.data(), peer.data(), peer.size());
  }
  if (ok) out.assign(s, 32);
  secureWipe(s, 32);
  return ok;
}

// ---------------------------------------------------------------- ClientHello

void TlsProtocol::buildClientHello(const TlsClientConfig& cfg, Bytes& body) {
  // Writes the body only, as sendHandshake puts the message header in front. The method runs a
  // second time after a HelloRetryRequest and then reuses the same random and session id, while
  // m_cookie and m_sharedGroup have changed.
  WireWriter w(body);
  // The old version field stops at TLS 1.2; TLS 1.3 is announced in supported_versions further
  // down.
  w.u16(cfg.maxVersion > 0x0303 ? 0x0303 : static_cast<uint32_t>(cfg.maxVersion));
  w.bytes(m_clientRandom, 32);
  w.u8(static_cast<uint32_t>(m_sessionId.size()));
  w.bytes(m_sessionId);
  size_t m = w.open(2);
  for (uint16_t s : m_offeredSuites) w.u16(s);
  if (!m_reneg) w.u16(0x00FF);  // TLS_EMPTY_RENEGOTIATION_INFO_SCSV
  w.close(m, 2);
  // A single compression method, the null one, which is also the only answer parseServerHello
  // accepts.
  w.u8(1);
  w.u8(0);
  size_t ext = w.open(2);
  // The server name is left out for an address, because the extension is defined for DNS names.
  if (!cfg.sniHost.empty() && !isIpLiteral(cfg.sniHost)) {
    w.u16(0);
    size_t e = w.open(2);
    size_t l = w.open(2);
    w.u8(0);
    w.u16(static_cast<uint32_t>(cfg.sniHost.size()));
    w.bytes(reinterpret_cast<const uint8_t*>(cfg.sniHost.data()), cfg.sniHost.size());
    w.close(l, 2);
    w.close(e, 2);
  }
  // supported_groups, ec_point_formats
  w.u16(10);
  // Six bytes of content: a two-byte list length of 4 and two groups of two bytes. X25519 comes
  // first, being the one whose key share is sent at once.
  w.u16(6);
  w.u16(4);
  w.u16(kGroupX25519);
  w.u16(kGroupP256);
  w.u16(11);
  w.u16(2);
  w.u8(1);
  w.u8(0);
  // signature_algorithms means nothing before TLS 1.2 (RFC 5246 7.4.1.4.1).
  if (cfg.maxVersion >= 0x0303) {
    w.u16(13);
    size_t sa = w.open(2);
    size_t sal = w.open(2);
    // The table order is the order of preference. A SHA-1 scheme has 02 as its high byte and is
    // skipped when TLS 1.3 is the lowest version allowed.
    for (size_t i = 0; i < tls::kNumSignatureSchemes; ++i) {
      uint16_t s = tls::kSignatureSchemes[i];
      // SHA-1 signatures only in TLS 1.2 and below, and last.
      if ((s & 0xFF00) == 0x0200 && cfg.minVersion > 0x0303) continue;
      w.u16(s);
    }
    w.close(sal, 2);
    w.close(sa, 2);
  }
  std::vector<std::string> alpn = alpnNames(cfg.alpn);
  if (!alpn.empty()) {
    w.u16(16);
    size_t e = w.open(2);
    size_t l = w.open(2);
    for (const std::string& name : alpn) {
      w.u8(static_cast<uint32_t>(name.size()));
      w.bytes(reinterpret_cast<const uint8_t*>(name.data()), name.size());
    }
    w.close(l, 2);
    w.close(e, 2);
  }
  // extended_master_secret, renegotiation_info
  w.u16(23);
  w.u16(0);
  // renegotiation_info: empty at first, the client's last verify data when renegotiating
  w.u16(0xff01);
  // The extension is a one-byte length and the data: length 1 and a zero byte on a first
  // handshake, 13 and 12 with the twelve bytes of verify data.
  w.u16(1 + static_cast<uint32_t>(m_reneg ? m_clientVerifyData.size() : 0));
  w.u8(static_cast<uint32_t>(m_reneg ? m_clientVerifyData.size() : 0));
  if (m_reneg) w.bytes(m_clientVerifyData);
  if (cfg.maxVersion >= 0x0304) {
    w.u16(43);
    size_t e = w.open(2);
    size_t l = w.open(1);
    // From the highest version down to the lowest, so the list doubles as the order of preference;
    // 0x0304 down to 0x0303 gives two entries.
    for (int v = cfg.maxVersion; v >= cfg.minVersion && v >= 0x0301; --v)
      w.u16(static_cast<uint32_t>(v));
    w.close(l, 1);
    w.close(e, 2);
    // The cookie exists only after a HelloRetryRequest that carried one, and has to be returned
    // unchanged.
    if (!m_cookie.empty()) {
      w.u16(44);
      size_t c = w.open(2);
      w.u16(static_cast<uint32_t>(m_cookie.size()));
      w.bytes(m_cookie);
      w.close(c, 2);
    }
    w.u16(45);
    w.u16(2);
    w.u8(1);
    w.u8(1);  // psk_dhe_ke
    w.u16(51);
    size_t ks = w.open(2);
    size_t ksl = w.open(2);
    // One share is sent, X25519 at first. P-256 is listed as a group without a share, so a server
    // that wants it has to ask through a HelloRetryRequest.
    const Bytes& pub = m_sharedGroup == kGroupP256 ? m_p256Pub : m_x25519Pub;
    w.u16(m_sharedGroup);
    w.u16(static_cast<uint32_t>(pub.size()));
    w.bytes(pub);
    w.close(ksl, 2);
    w.close(ks, 2);
    if (m_resume13) {
      // pre_shared_key, the last extension (RFC 8446 4.2.11): one identity,
      // its obfuscated age, and a binder filled in by fillPskBinder.
      const TlsSession& rs = *m_resume13;
      w.u16(41);
      size_t e = w.open(2);
      size_t ids = w.open(2);
      w.u16(static_cast<uint32_t>(rs.ticket.size()));
      w.bytes(rs.ticket);
      // The age in milliseconds plus the ticket's own offset, wrapping at 2^32: an age of 5000
      // with an offset of 0xFFFFFFFF is sent as 4999.
      uint32_t age = static_cast<uint32_t>(platform::GetTickCount64() - rs.receivedMs) + rs.ageAdd;
      w.u16(age >> 16);
      w.u16(age & 0xFFFF);
      w.close(ids, 2);
      // Marks where the binder list starts, which is where the hash for the binder has to stop.
      m_binderListOffset = body.size();
      size_t bl = w.open(2);
      size_t hl = tls::digestLen(rs.hashId);
      w.u8(static_cast<uint32_t>(hl));
      // Zeros of the final size hold the place, so every enclosing length is already right when
      // fillPskBinder hashes the message.
      for (size_t i = 0; i < hl; ++i) w.u8(0);
      w.close(bl, 2);
      w.close(e, 2);
    }
  }
  w.close(ext, 2);
  // What the server may answer: only extensions offered here.
  m_offeredExts = clientHelloExtensionTypes(body);
  // Kept to test the server's choice; the move comes last because the list was needed above.
  m_offeredAlpn = std::move(alpn);
}

// Fails for an extension the last ClientHello did not carry and leaves the matching alert in
// m_parseAlert, which the caller sends.
bool TlsProtocol::extensionOffered(uint16_t type, const char* where, LogBase& log) {
  if (contains(m_offeredExts, type)) return true;
  log.logError("unsupported extension");
  log.logData("message", where);
  log.logDataInt("extension", type);
  m_parseAlert = kAlertUnsupportedExtension;
  return false;
}

bool TlsProtocol::alpnOffered(const std::string& name, LogBase& log) {
  // The comparison is exact, including case, against the names as they were sent.
  for (const std::string& o : m_offeredAlpn)
    if (o == name) return true;
  log.logError("The server chose an ALPN protocol that was not offered.");
  log.logData("alpn", name.c_str());
  m_parseAlert = kAlertIllegalParameter;
  return false;
}

// ---------------------------------------------------------------- server messages

bool TlsProtocol::parseServerHello(const uint8_t* p, size_t n, LogBase& log) {
  // Most faults here are format errors; the checks that call for a different alert overwrite this
  // value before returning.
  m_parseAlert = kAlertDecodeError;
  // Everything is parsed into a local object and moved to m_sh at the end, so a message that fails
  // leaves the previous one in place.
  ServerHello sh;
  WireReader r(p, n);
  const uint8_t* rnd;
  uint8_t comp;
  if (!r.u16(sh.legacyVersion) || !r.take(32, rnd) || !r.copy(1, sh.sessionId) ||
      !r.u16(sh.suite) || !r.u8(comp)) {
    log.logError("Malformed ServerHello.");
    return false;
  }
  std::memcpy(sh.random, rnd, 32);
  // A HelloRetryRequest has the form of a ServerHello and is told apart by this fixed random
  // alone.
  sh.isHelloRetry = std::memcmp(rnd, kHelloRetryRandom, 32) == 0;
  if (comp != 0 || sh.sessionId.size() > 32) {
    log.logError("ServerHello with a compression method or an overlong session id.");
    return false;
  }
  // Extensions may be missing altogether in an answer from an older server.
  if (!r.atEnd()) {
    WireReader exts(nullptr, 0);
    if (!r.sub(2, exts) || !r.atEnd()) {
      log.logError("Malformed ServerHello extensions.");
      return false;
    }
    while (!exts.atEnd()) {
      uint16_t type;
      WireReader e(nullptr, 0);
      if (!exts.u16(type) || !exts.sub(2, e)) {
        log.logError("Malformed ServerHello extension.");
        return false;
      }
      // A repeated type could otherwise overwrite a value that was already checked.
      if (contains(sh.extTypes, type)) {
        log.logError("Repeated ServerHello extension.");
        return false;
      }
      sh.extTypes.push_back(type);
      // RFC 5246 7.4.1.4, RFC 8446 4.2: only what the ClientHello carried; a
      // HelloRetryRequest may ask for a cookie.
      if (!(sh.isHelloRetry && type == 44) && !extensionOffered(type, "ServerHello", log))
        return false;
      bool ok = true;
      if (type == 43) {
        ok = e.u16(sh.selectedVersion) && e.atEnd();
      } else if (type == 51) {
        ok = e.u16(sh.keyShareGroup);
        // A retry request names just the wanted group; a real ServerHello adds the server's public
        // value.
        if (ok && !sh.isHelloRetry) ok = e.copy(2, sh.keyShare);
        ok = ok && e.atEnd();
      } else if (type == 41) {
        ok = e.u16(sh.pskIdentity) && e.atEnd();
        sh.pskSelected = true;
      } else if (type == 44) {
        ok = e.copy(2, sh.cookie) && e.atEnd() && !sh.cookie.empty();
      } else if (type == 23) {
        sh.ems = true;
        ok = e.atEnd();
      } else if (type == 0xff01) {
        sh.renegInfo = true;
        ok = e.copy(1, sh.renegData) && e.atEnd();
      } else if (type == 16) {
        WireReader list(nullptr, 0);
        Bytes name;
        // The server's answer must be a list with exactly one name, not empty.
        ok = e.sub(2, list) && list.copy(1, name) && list.atEnd() && e.atEnd() && !name.empty();
        if (ok) sh.alpn.assign(name.begin(), name.end());
        if (ok && !alpnOffered(sh.alpn, log)) return false;
      }
      // Reached for any known type whose content was too short, too long or otherwise out of
      // shape; unknown types that were offered pass with ok still true.
      if (!ok) {
        log.logError("Malformed ServerHello extension.");
        log.logDataInt("extension", type);
        return false;
      }
    }
  }
  m_sh = std::move(sh);
  return true;
}

bool TlsProtocol::parseEncryptedExtensions(const uint8_t* p, size_t n, LogBase& log) {
  m_parseAlert = kAlertDecodeError;
  WireReader r(p, n), exts(nullptr, 0);
  if (!r.sub(2, exts) || !r.atEnd()) {
    log.logError("Malformed EncryptedExtensions.");
    return false;
  }
  // The extensions RFC 8446 4.2 allows in EncryptedExtensions.
  static const uint16_t kAllowed[] = {0, 1, 10, 14, 15, 16, 19, 20, 28, 42};
  std::vector<uint16_t> seen;
  while (!exts.atEnd()) {
    uint16_t type;
    WireReader e(nullptr, 0);
    // A repeated type is reported like a broken length, with decode_error.
    if (!exts.u16(type) || !exts.sub(2, e) || contains(seen, type)) {
      log.logError("Malformed EncryptedExtensions.");
      return false;
    }
    seen.push_back(type);
    if (!extensionOffered(type, "EncryptedExtensions", log)) return false;
    bool allowed = false;
    for (uint16_t a : kAllowed) allowed = allowed || a == type;
    // The extension was offered but stands in the wrong message: key_share, type 51, belongs in
    // the ServerHello and ends here with illegal_parameter, whereas one that was not offered gets
    // unsupported_extension above.
    if (!allowed) {
      log.logError("An extension that does not belong in EncryptedExtensions.");
      log.logDataInt("extension", type);
      m_parseAlert = kAlertIllegalParameter;
      return false;
    }
    if (type == 16) {
      WireReader list(nullptr, 0);
      Bytes name;
      if (!e.sub(2, list) || !list.copy(1, name) || !list.atEnd() || name.empty()) {
        log.logError("Malformed ALPN extension.");
        return false;
      }
      std::string chosen(name.begin(), name.end());
      if (!alpnOffered(chosen, log)) return false;
      // In TLS 1.3 the chosen protocol becomes known here; other permitted extensions are accepted
      // without being evaluated.
      m_alpnSelected = chosen;
    }
  }
  return true;
}

bool TlsProtocol::parseCertificateMsg(const uint8_t* p, size_t n, bool tls13, LogBase& log) {
  return parseCertList(p, n, tls13, m_serverCerts, log);
}

bool TlsProtocol::parseCertList(const uint8_t* p, size_t n, bool tls13, std::vector<X509Ptr>& out,
                                LogBase& log) {
  WireReader r(p, n), list(nullptr, 0);
  // An empty list is well formed and leaves out empty, so a true result alone does not promise a
  // certificate.
  out.clear();
  if (tls13) {
    WireReader ctx(nullptr, 0);
    // In TLS 1.3 a request context precedes the list; it is stepped over.
    if (!r.sub(1, ctx)) return false;
  }
  if (!r.sub(3, list) || !r.atEnd()) {
    log.logError("Malformed Certificate message.");
    return false;
  }
  LogNull quiet;
  while (!list.atEnd()) {
    WireReader one(nullptr, 0), exts(nullptr, 0);
    // In TLS 1.3 each certificate is followed by its own extensions, which are read past and not
    // evaluated.
    if (!list.sub(3, one) || one.remaining() == 0 || (tls13 && !list.sub(2, exts))) {
      log.logError("Malformed Certificate message.");
      out.clear();
      return false;
    }
    // The chain is cut off at 16 certificates, before the next one is parsed.
    if (out.size() >= 16) {
      log.logError("Too many certificates in the Certificate message.");
      out.clear();
      return false;
    }
    X509Ptr x = VarnokX509::load(one.cur(), static_cast<uint32_t>(one.remaining()), nullptr, quiet);
    if (!x) {
      log.logError("A certificate in the Certificate message could not be parsed.");
      out.clear();
      return false;
    }
    out.push_back(std::move(x));
  }
  return true;
}

bool TlsProtocol::parseServerKeyExchange(const uint8_t* p, size_t n, LogBase& log) {
  WireReader r(p, n);
  const tls::SuiteInfo* s = tls::findSuite(m_suite);
  if (s && s->kx == tls::kKxDheRsa) {
    // The prime, the generator and the server's public value, each behind a two-byte length. The
    // public value shares m_skePoint with the elliptic-curve case.
    if (!r.copy(2, m_dhP) || !r.copy(2, m_dhG) || !r.copy(2, m_skePoint) || m_dhP.empty() ||
        m_dhG.empty() || m_skePoint.empty()) {
      log.logError("Malformed DHE ServerKeyExchange.");
      return false;
    }
  } else {
    uint8_t curveType;
    // Curve type 3 is a named curve, the only form read here; whether the named group was offered
    // is checked by client12.
    if (!r.u8(curveType) || curveType != 3 || !r.u16(m_skeGroup) || !r.copy(1, m_skePoint) ||
        m_skePoint.empty()) {
      log.logError("Malformed or unsupported ServerKeyExchange.");
      return false;
    }
  }
  // The exact bytes read so far are what the server signed, so they are taken before the reader
  // moves on to the signature.
  m_skeParams.assign(p, r.cur());
  // TLS 1.0 and 1.1 name no signature scheme.
  bool legacy = m_version && m_version < 0x0303;
  m_skeScheme = 0;
  if ((!legacy && !r.u16(m_skeScheme)) || !r.copy(2, m_skeSig) || !r.atEnd()) {
    log.logError("Malformed ServerKeyExchange signature.");
    return false;
  }
  return true;
}

namespace {

bool readSchemeList(WireReader& r, std::vector<uint16_t>& out) {
  WireReader list(nullptr, 0);
  // Schemes are two bytes each, so an odd length is malformed.
  if (!r.sub(2, list) || list.remaining() % 2) return false;
  uint16_t v;
  while (list.u16(v)) out.push_back(v);
  return list.atEnd();
}

}  // namespace

bool TlsProtocol::parseCertificateRequest(const uint8_t* p, size_t n, bool tls13, LogBase& log) {
  WireReader r(p, n);
  bool ok;
  // Schemes from an earlier request must not steer the choice for this one.
  m_peerSigAlgs.clear();
  if (tls13) {
    WireReader exts(nullptr, 0);
    // The context is kept because the client's Certificate has to repeat it.
    ok = r.copy(1, m_certRequestContext) && r.sub(2, exts) && r.atEnd();
    while (ok && !exts.atEnd()) {
      uint16_t type;
      WireReader e(nullptr, 0);
      ok = exts.u16(type) && exts.sub(2, e);
      // Of the extensions only signature_algorithms is used; the others are stepped over.
      if (ok && type == 13) ok = readSchemeList(e, m_peerSigAlgs) && e.atEnd();
    }
  } else {
    WireReader types(nullptr, 0), cas(nullptr, 0);
    bool legacy = m_version && m_version < 0x0303;
    // Certificate types, then the schemes, which TLS 1.0 and 1.1 do not have, then the authority
    // names.
    ok = r.sub(1, types) && (legacy || readSchemeList(r, m_peerSigAlgs)) && r.sub(2, cas) &&
         r.atEnd();
    // The names are checked for form alone; they do not influence which certificate is sent.
    while (ok && !cas.atEnd()) {
      WireReader dn(nullptr, 0);
      ok = cas.sub(2, dn);
    }
  }
  if (!ok) log.logError("Malformed CertificateRequest.");
  m_certRequested = ok;
  return ok;
}

// The client's Certificate message: its chain, or an empty list when none
// is set.
bool TlsProtocol::sendClientCertificate(TlsTransport& t, const TlsClientConfig& cfg, bool tls13,
                                        uint32_t ms, int& reason, LogBase& log) {
  Bytes body;
  WireWriter w(body);
  if (tls13) {
    w.u8(static_cast<uint32_t>(m_certRequestContext.size()));
    w.bytes(m_certRequestContext);
  }
  size_t list = w.open(3);
  // Without a configured chain the list stays empty, which is a valid answer to the server's
  // request. The callers then also skip the CertificateVerify.
  int numCerts = cfg.clientChain ? cfg.clientChain->numCerts() : 0;
  for (int i = 0; i < numCerts; ++i) {
    const DataBuffer& der = cfg.clientChain->cert(i)->x509().der();
    w.u24(der.getSize());
    w.bytes(der.getData(), der.getSize());
    // An empty extension block follows every certificate in TLS 1.3.
    if (tls13) w.u16(0);
  }
  w.close(list, 3);
  if (log.verbose() || log.verboseTls()) {
    if (!numCerts)
      log.logInfo("Sending 0-length certificate (this is normal).");
    else
      log.logDataInt("numClientCerts", numCerts);
  }
  m_clientCertSent = numCerts > 0;
  if (!sendHandshake(t, kHtCertificate, body, ms, log)) {
    log.logError(!numCerts ? "Failed to send 0-length certificate."
                           : "Failed to send client certificate.");
    reason = 110;
    return false;
  }
  return true;
}

// CertificateVerify: the signature over the transcript (TLS 1.2) or over
// the TLS 1.3 content with the transcript hash, by the scheme chosen from
// what the peer offered.
bool TlsProtocol::sendCertificateVerify(TlsTransport& t, const Certificate& leaf, bool tls13,
                                        bool asServer, uint32_t ms, int& reason, LogBase& log) {
  LogContextExitor ctx(log, "sendCertificateVerify");
  // TLS 1.0 and 1.1 name no scheme on the wire, so the body is just the signature behind its
  // length.
  if (!tls13 && m_version < 0x0303) {
    Bytes sig, body;
    if (!tls::signLegacy(leaf, m_transcript.data(), m_transcript.size(), sig, log)) {
      log.logError("Failed to get certificate's private key for sending the CertificateVerify");
      sendAlert(t, kAlertInternalError, log);
      reason = 112;
      return false;
    }
    WireWriter w(body);
    w.u16(static_cast<uint32_t>(sig.size()));
    w.bytes(sig);
    if (!sendHandshake(t, kHtCertificateVerify, body, ms, log)) {
      reason = 113;
      return false;
    }
    return true;
  }
  // The choice depends on the key in the certificate, on the peer's list and on the version; 0
  // means nothing fits.
  uint16_t scheme = tls::chooseSignScheme(leaf.x509(), m_peerSigAlgs, tls13);
  if (!scheme) {
    log.logError(
        "Failed to choose signature and hash algorithm for client cert verify -- no supported "
        "algorithms available.");
    sendAlert(t, kAlertHandshakeFailure, log);
    reason = 113;
    return false;
  }
  if (log.verbose() || log.verboseTls()) log.logDataHex32("signatureScheme", scheme);
  Bytes content;
  if (tls13) {
    const char* label =
        asServer ? "TLS 1.3, server CertificateVerify" : "TLS 1.3, client CertificateVerify";
    // TLS 1.3 signs 64 spaces, the label with its zero byte and the transcript hash: 64 + 34 + 32
    // = 130 bytes with SHA-256. The label differs by side, so a signature made by one side cannot
    // be used as the other's.
    content.assign(64, 0x20);
    content.insert(content.end(), label, label + std::strlen(label) + 1);
    uint8_t th[64];
    transcriptHash(th);
    content.insert(content.end(), th, th + tls::digestLen(m_hashId));
  } else {
    // TLS 1.2 signs the messages so far. This message is not among them, because sendHandshake
    // appends it afterwards.
    content = m_transcript;
  }
  Bytes sig;
  if (!tls::signWithScheme(leaf, scheme, content.data(), content.size(), sig, log)) {
    log.logError("Failed to get certificate's private key for sending the CertificateVerify");
    sendAlert(t, kAlertInternalError, log);
    reason = 112;
    return false;
  }
  Bytes body;
  WireWriter w(body);
  w.u16(scheme);
  w.u16(static_cast<uint32_t>(sig.size()));
  w.bytes(sig);
  if (!sendHandshake(t, kHtCertificateVerify, body, ms, log)) {
    log.logError("Failed to send client certificate verify message.");
    reason = 113;
    return false;
  }
  return true;
}

bool TlsProtocol::checkServerCertificates(TlsTransport& t, const TlsClientConfig& cfg, int& reason,
                                          LogBase& log) {
  tls::ChainCheck c;
  // The same check serves full and resumed handshakes, so changed settings for pins, key sizes or
  // required names also apply to a saved session.
  c.host = cfg.verifyHost;
  c.pinSet = cfg.pinSet;
  c.requireVerify = cfg.requireVerify;
  c.minRsaBits = cfg.minRsaBits;
  c.reqName = cfg.reqName;
  c.reqValue = cfg.reqValue;
  bool unknownCa = false;
  if (tls::checkServerChain(m_serverCerts, c, reason, unknownCa, log)) return true;
  // A chain that reaches no trust anchor is unknown_ca (RFC 8446 6.2); a pin
  // mismatch is a handshake failure; any other fault a bad certificate.
  sendAlert(t,
            unknownCa       ? kAlertUnknownCa
            : reason == 126 ? kAlertHandshakeFailure
                            : kAlertBadCertificate,
            log);
  return false;
}

// ---------------------------------------------------------------- handshake transport

bool TlsHandshakeTransport::readSome(DataBuffer& out, uint32_t timeoutMs, LogBase& log) {
  // Without a limit the caller's time-out applies to each read alone. With one, the wait is the
  // smaller of the two, and a time-out of 0 means all the time left: 30000 with 12000 left waits
  // 12000. A peer that sends a byte now and then therefore cannot stretch the handshake.
  if (!m_deadline.limited()) return m_t.readSome(out, timeoutMs, log);
  // Data may keep arriving after the deadline, so it is tested before each read and not only when
  // a read fails.
  if (m_deadline.passed()) {
    logPassed(log);
    m_t.timedOut();
    return false;
  }
  const uint32_t left = m_deadline.leftMs();
  const bool ok = m_t.readSome(out, timeoutMs && timeoutMs < left ? timeoutMs : left, log);
  if (!ok && m_deadline.passed()) logPassed(log);
  return ok;
}

void TlsHandshakeTransport::logPassed(LogBase& log) {
  // Several reads can fail after the deadline; the message is logged for the first.
  if (m_logged) return;
  m_logged = true;
  log.logError("The TLS handshake took longer than its time-out in total.");
  log.logDataUint32("handshakeTimeoutMs", m_deadline.timeoutMs());
}

// ---------------------------------------------------------------- client handshake

bool TlsProtocol::clientHandshake(TlsTransport& raw, const TlsClientConfig& cfg, uint32_t timeoutMs,
                                  int& failReason, LogBase& log) {
  LogContextExitor ctx(log, "clientHandshake");
  // Every read of the handshake shares one deadline.
  TlsHandshakeTransport t(raw, timeoutMs);
  failReason = 0;
  // A renegotiation runs inside the existing connection: the current keys, unread input and
  // version must survive, since its messages are still protected by them. A first handshake starts
  // from nothing.
  if (!m_reneg) {
    m_read.reset();
    m_write.reset();
    m_handshakeDone = m_closeNotifyReceived = m_closeNotifySent = m_fatal = false;
    m_warnRun = m_emptyRun = 0;
    m_in.clear();
    m_inPos = 0;
    m_appIn.clear();
    m_version = 0;
    m_server = false;
  }
  // These belong to a single handshake and start afresh in both cases.
  m_out.clear();
  m_hsIn.clear();
  m_hsBytesIn = 0;
  m_transcript.clear();
  m_cookie.clear();
  m_certRequested = false;
  m_clientCertSent = false;
  m_serverCerts.clear();
  m_alpnSelected.clear();
  m_offeredSuites.clear();
  tls::selectOfferedSuites(cfg.allowedCiphers, cfg.minVersion, cfg.maxVersion, m_offeredSuites);
  if (m_offeredSuites.empty()) {
    log.logError("No cipher suite is enabled for the allowed protocol versions.");
    failReason = 100;
    return false;
  }
  // Room for 32 random bytes. TLS 1.3 sends such an id for compatibility, and client13 demands
  // that it comes back.
  m_sessionId.assign(32, 0);
  m_x25519Pub.clear();
  m_p256Pub.clear();
  m_sharedGroup = kGroupX25519;
  if (!randomFill(32, m_clientRandom) || !randomFill(32, m_sessionId.data()) ||
      !makeKeyShare(kGroupX25519, m_x25519Pub)) {
    failReason = 100;
    return false;
  }
  // Without TLS 1.3 on offer an empty id asks for a new session.
  if (cfg.maxVersion < 0x0304) m_sessionId.clear();
  // A saved session is offered only to the host and port it came from.
  m_resume.reset();
  m_resumed = false;
  m_resume13.reset();
  m_ticket13.reset();
  m_resMaster13.wipe();
  if (cfg.resume && cfg.resume->host == cfg.verifyHost && cfg.resume->port == cfg.port) {
    const TlsSession& rs = *cfg.resume;
    // Both times come from the tick counter and not from the wall clock, so changing the system
    // time does not alter a ticket's age.
    uint64_t age = platform::GetTickCount64() - rs.receivedMs;
    if (rs.version == 0x0304) {
      // A ticket is offered while it lasts (RFC 8446 4.6.1), with a suite of its hash.
      bool suiteOffered = false;
      for (uint16_t s : m_offeredSuites) {
        const tls::SuiteInfo* si = tls::findSuite(s);
        // A ticket's secret is bound to its hash, so some offered TLS 1.3 suite must use that
        // hash; it need not be the suite of the old session.
        suiteOffered |= si && si->kx == tls::kKxTls13 && si->hashId == rs.hashId;
      }
      if (cfg.maxVersion >= 0x0304 && !rs.ticket.empty() && age < rs.lifetimeSecs * 1000ull &&
          suiteOffered)
        m_resume13 = cfg.resume;
    } else if (cfg.minVersion <= 0x0303) {
      // For TLS 1.2 the saved id replaces the random one, and an answer with the same id shows
      // that the server accepted it.
      m_resume = cfg.resume;
      m_sessionId = m_resume->id;
    }
  }
  Bytes ch;
  buildClientHello(cfg, ch);
  // The binder is computed before sendHandshake adds this hello to the transcript, because
  // fillPskBinder appends the shortened hello itself.
  if (m_resume13 && !fillPskBinder(ch)) {
    failReason = 100;
    return false;
  }
  if (!sendHandshake(t, kHtClientHello, ch, timeoutMs, log)) {
    log.logError("Failed to send the ClientHello.");
    failReason = 101;
    return false;
  }
  uint8_t type = 0;
  Bytes msg;
  if (!nextHandshakeMessage(t, timeoutMs, type, msg, log)) {
    log.logError("No ServerHello was received.");
    failReason = 103;
    return false;
  }
  if (type != kHtServerHello || !parseServerHello(msg.data() + 4, msg.size() - 4, log)) {
    if (type != kHtServerHello) log.logError("Expected a ServerHello.");
    sendAlert(t,
              type != kHtServerHello ? static_cast<uint8_t>(kAlertUnexpectedMessage) : m_parseAlert,
              log);
    failReason = 102;
    return false;
  }
  // Appended as received, header included, before anything is derived from the transcript.
  m_transcript.insert(m_transcript.end(), msg.begin(), msg.end());
  // supported_versions, when present, overrides the old field, which then must read TLS 1.2 and
  // may only stand beside a choice of TLS 1.3.
  uint16_t chosen = m_sh.selectedVersion ? m_sh.selectedVersion : m_sh.legacyVersion;
  if (m_sh.selectedVersion && (m_sh.legacyVersion != 0x0303 || m_sh.selectedVersion != 0x0304)) {
    log.logError("The server chose a version through supported_versions that was not offered.");
    sendAlert(t, kAlertIllegalParameter, log);
    failReason = 107;
    return false;
  }
  if ((chosen >> 8) != 3) {
    log.logError("The server answered with an unexpected major version.");
    failReason = 105;
    return false;
  }
  if (chosen < cfg.minVersion || chosen > cfg.maxVersion ||
      (cfg.exactVersion && chosen != cfg.maxVersion)) {
    log.logError("The server chose a protocol version that the settings do not allow.");
    // Set for a moment so that versionName can name the server's choice in the log, then returned
    // to the state of no version.
    m_version = chosen;
    log.logData("serverVersion", versionName());
    m_version = 0;
    sendAlert(t, kAlertProtocolVersion, log);
    failReason = 107;
    return false;
  }
  if (cfg.maxVersion >= 0x0304 && chosen < 0x0304) {
    // RFC 8446 4.1.3: a server that can do better marks its random.
    static const uint8_t mark[7] = {'D', 'O', 'W', 'N', 'G', 'R', 'D'};
    // The mark fills bytes 24 to 30 of the random and byte 31 is 0 or 1. Seeing it although TLS
    // 1.3 was offered means that the offer did not reach the server as it was sent.
    if (std::memcmp(m_sh.random + 24, mark, 7) == 0 &&
        (m_sh.random[31] == 0 || m_sh.random[31] == 1)) {
      log.logError("The ServerHello random carries a downgrade marker.");
      sendAlert(t, kAlertIllegalParameter, log);
      failReason = 107;
      return false;
    }
  }
  bool offered = false;
  for (uint16_t s : m_offeredSuites) offered |= s == m_sh.suite;
  const tls::SuiteInfo* suite = tls::findSuite(m_sh.suite);
  // The suite must come from our own list and fit the version: TLS 1.3 suites go with TLS 1.3
  // alone, and a suite may need a minimum version.
  if (!offered || !suite || (suite->kx == tls::kKxTls13) != (chosen == 0x0304) ||
      chosen < suite->minVersion) {
    log.logError("The server chose a cipher suite that was not offered.");
    log.logDataHex32("suite", m_sh.suite);
    sendAlert(t, kAlertIllegalParameter, log);
    failReason = 102;
    return false;
  }
  // From here on the record header, the key derivations and the transcript hash follow the
  // negotiated version and suite.
  m_version = chosen;
  m_suite = m_sh.suite;
  m_alpnSelected = m_sh.alpn;  // TLS 1.3 names it in EncryptedExtensions instead
  m_hashId = suite->hashId;
  if (log.verboseTls()) {
    log.logData("tlsVersion", versionName());
    log.logData("cipherSuite", suite->name);
  }
  bool ok = chosen == 0x0304 ? client13(t, cfg, timeoutMs, failReason, log)
                             : client12(t, cfg, timeoutMs, failReason, log);
  // The ephemeral private keys are wiped on success and failure alike; nothing later needs them.
  m_x25519Priv.wipe();
  m_p256Priv.wipe();
  // In TLS 1.3 and in a resumed TLS 1.2 handshake the client speaks last, so its Finished may
  // still be waiting in m_out with no read to push it out.
  if (ok && !flushOut(t, timeoutMs, log)) {
    failReason = 115;
    ok = false;
  }
  if (!ok) {
    if (!failReason) failReason = 102;
    return false;
  }
  // Set after the flush: from now on records are written directly and alerts go through the
  // control queue.
  m_handshakeDone = true;
  releaseHandshakeState();
  return true;
}

// What only a handshake needs goes when it ends: the transcript, the
// gathered flight, the key-exchange values sent and received. The next
// handshake (a renegotiation) starts them afresh.
void TlsProtocol::releaseHandshakeState() {
  // Swapping with an empty vector gives the memory back, which clear would not do.
  Bytes().swap(m_transcript);
  Bytes().swap(m_out);
  // Post-handshake messages may have come with the last flight: kept.
  if (m_hsIn.empty()) Bytes().swap(m_hsIn);
  Bytes().swap(m_skeParams);
  Bytes().swap(m_skeSig);
  Bytes().swap(m_skePoint);
  Bytes().swap(m_dhP);
  Bytes().swap(m_dhG);
  Bytes().swap(m_x25519Pub);
  Bytes().swap(m_p256Pub);
  // Records that came with the last flight (TLS 1.3 session tickets) are
  // kept in a buffer of their own size, not in the handshake's read buffer.
  if (m_inPos != 0 && m_inPos < m_in.getSize()) {
    m_in.removeHead(static_cast<uint32_t>(m_inPos));
    m_inPos = 0;
  }
  m_in.shrinkToSizePlus4();
  releaseReceiveBuffer();
  releaseSendBuffer();
}

// The receive and send buffers are given back once a call leaves them
// empty, so that an idle connection holds none (a busy one allocates one
// piece per call). Apart, since a sender and a receiver thread may share
// the connection.
void TlsProtocol::releaseReceiveBuffer() {
  // Input that has not been read yet keeps the buffer, so nothing received is lost.
  if (m_inPos == m_in.getSize()) {
    m_in.clearWithDeallocate();
    m_inPos = 0;
    if (m_cbcBody.capacity() != 0) Bytes().swap(m_cbcBody);
  }
}

void TlsProtocol::releaseSendBuffer() {
  // Left for later while another thread sends.
  std::unique_lock<std::mutex> g(m_sendLock, std::try_to_lock);
  // The send buffer may be swapped only under the send lock, since a sender could be filling it.
  if (g.owns_lock() && m_wbuf.capacity() != 0) Bytes().swap(m_wbuf);
}

bool TlsProtocol::install13(Direction& d, const Secret& secret) {
  const tls::SuiteInfo* s = tls::findSuite(m_suite);
  Secret key, iv;
  // Key and IV are both derived from the one traffic secret, told apart by the label.
  if (!s || !tls::hkdfExpandLabel(m_hashId, secret, "key", nullptr, 0, s->keyLen, key) ||
      !tls::hkdfExpandLabel(m_hashId, secret, "iv", nullptr, 0, 12, iv))
    return false;
  if (!setDirection(d, true, key.data(), key.size(), iv.data(), 12)) return false;
  // The secret is kept beside the keys because a later KeyUpdate derives the next one from it.
  d.secret = secret;
  return true;
}

// An HMAC over the transcript as it stands, under a key derived from one side's handshake secret.
// It must run before the Finished it belongs to is appended.
bool TlsProtocol::finished13(const Secret& base, uint8_t* out) {
  size_t hl = tls::digestLen(m_hashId);
  Secret fk;
  uint8_t th[64];
  if (!tls::hkdfExpandLabel(m_hashId, base, "finished", nullptr, 0, hl, fk) || !transcriptHash(th))
    return false;
  return tls::hmac(m_hashId, fk.data(), fk.size(), th, hl, out);
}

bool TlsProtocol::client13(TlsTransport& t, const TlsClientConfig& cfg, uint32_t ms, int& reason,
                           LogBase& log) {
  LogContextExitor ctx(log, "tls13Handshake");
  size_t hl = tls::digestLen(m_hashId);
  // The id must come back exactly as it was sent, whether it was random or taken from a saved
  // session.
  if (m_sh.sessionId != m_sessionId) {
    log.logError("The server did not echo the session id.");
    sendAlert(t, kAlertIllegalParameter, log);
    return false;
  }
  bool ccsSent = false;
  if (m_sh.isHelloRetry) {
    if (log.verbose() || log.verboseTls()) log.logInfo("Received a HelloRetryRequest.");
    // A retry makes sense only for the group that was listed without a share, which is P-256;
    // naming X25519 again would change nothing.
    if (m_sh.keyShareGroup != kGroupP256 || !m_sh.keyShare.empty()) {
      log.logError("The HelloRetryRequest names a group that cannot be offered.");
      sendAlert(t, kAlertIllegalParameter, log);
      return false;
    }
    uint16_t firstSuite = m_sh.suite;
    // The transcript restarts with the hash of the first ClientHello.
    Bytes hrr;
    // The transcript begins with the first ClientHello, so its length is read from that message's
    // own header; what follows it is the retry request.
    size_t ch1Len =
        4 + (static_cast<size_t>(m_transcript[1]) << 16 | m_transcript[2] << 8 | m_transcript[3]);
    hrr.assign(m_transcript.begin() + static_cast<long>(ch1Len), m_transcript.end());
    uint8_t h1[64];
    tls::digest(m_hashId, m_transcript.data(), ch1Len, h1);
    m_transcript.clear();
    // The first hello is replaced by an artificial message of type 254 whose body is its hash:
    // with SHA-256 the bytes FE 00 00 20 and 32 hash bytes. This can happen only now, as the retry
    // request fixed the hash.
    const uint8_t mh[4] = {kHtMessageHash, 0, 0, static_cast<uint8_t>(hl)};
    m_transcript.insert(m_transcript.end(), mh, mh + 4);
    m_transcript.insert(m_transcript.end(), h1, h1 + hl);
    m_transcript.insert(m_transcript.end(), hrr.begin(), hrr.end());
    m_cookie = m_sh.cookie;
    m_sharedGroup = kGroupP256;
    if (!makeKeyShare(kGroupP256, m_p256Pub)) return false;
    Bytes ch;
    buildClientHello(cfg, ch);
    // The old binder no longer holds, because it covers the transcript and the new hello, both of
    // which have changed.
    if (m_resume13 && !fillPskBinder(ch)) return false;
    // Compatibility: a dummy ChangeCipherSpec before the second hello.
    const uint8_t ccs = 1;
    // Remembered so that clientFinish13 does not send a second one.
    ccsSent = true;
    if (!writeRecord(t, kCtChangeCipherSpec, &ccs, 1, ms, log) ||
        !sendHandshake(t, kHtClientHello, ch, ms, log)) {
      reason = 101;
      return false;
    }
    uint8_t type;
    Bytes msg;
    if (!nextHandshakeMessage(t, ms, type, msg, log)) {
      reason = 103;
      return false;
    }
    if (type != kHtServerHello) {
      unexpectedMessage(t, type, reason, log);
      return false;
    }
    if (!parseServerHello(msg.data() + 4, msg.size() - 4, log)) {
      sendAlert(t, m_parseAlert, log);
      return false;
    }
    // A second retry is refused, and the suite must stay the same because its hash is already
    // built into the transcript.
    if (m_sh.isHelloRetry || m_sh.suite != firstSuite || m_sh.selectedVersion != 0x0304 ||
        m_sh.sessionId != m_sessionId) {
      log.logError("The ServerHello after the HelloRetryRequest is not acceptable.");
      sendAlert(t, kAlertIllegalParameter, log);
      return false;
    }
    m_transcript.insert(m_transcript.end(), msg.begin(), msg.end());
  }
  // A TLS 1.3 ServerHello carries only what RFC 8446 4.2 lists for it; the
  // rest (ALPN among them) comes in EncryptedExtensions.
  for (uint16_t type : m_sh.extTypes)
    if (type != 43 && type != 51 && type != 41 && !(type == 44 && m_sh.isHelloRetry)) {
      log.logError("An extension that does not belong in a TLS 1.3 ServerHello.");
      log.logDataInt("extension", type);
      sendAlert(t, kAlertIllegalParameter, log);
      return false;
    }
  // For a full answer the group must be the one whose private key is held now: X25519, or P-256
  // after a retry.
  if (m_sh.keyShareGroup != m_sharedGroup) {
    log.logError("The server's key share is for a group that was not offered.");
    sendAlert(t, kAlertIllegalParameter, log);
    return false;
  }
  Secret ecdhe;
  if (!sharedSecret(m_sharedGroup, m_sh.keyShare, ecdhe)) {
    log.logError("The server's key share is not valid.");
    sendAlert(t, kAlertIllegalParameter, log);
    return false;
  }
  // Key schedule (RFC 8446 7.1).
  uint8_t zeros[64] = {}, emptyHash[64], th[64];
  // The hash of an empty message is the context of the "derived" steps that link the stages of the
  // schedule.
  tls::digest(m_hashId, nullptr, 0, emptyHash);
  Secret early, derived, hs, cHs, sHs, master;
  Secret zeroKey;
  zeroKey.assign(zeros, hl);
  const bool psk = m_sh.pskSelected;
  // One identity was offered, so the only valid index is 0, and the suite's hash must be the one
  // the ticket was made with.
  if (psk && (!m_resume13 || m_sh.pskIdentity != 0 || m_resume13->hashId != m_hashId)) {
    log.logError("The server selected a pre-shared key that was not offered.");
    sendAlert(t, kAlertIllegalParameter, log);
    reason = 102;
    return false;
  }
  // Without a resumed session the schedule starts from a block of zeros of the hash length.
  const uint8_t* ikm = psk ? m_resume13->psk.data() : zeros;
  // The early secret leads to the handshake secret, which takes in the ECDHE value, and that to
  // the master secret. The two traffic secrets need the transcript to end with the ServerHello.
  // Only the read side is switched here; the write side stays in the clear so that a
  // ChangeCipherSpec can still go out before the client's flight.
  if (!tls::hkdfExtract(m_hashId, nullptr, 0, ikm, hl, early) ||
      !tls::hkdfExpandLabel(m_hashId, early, "derived", emptyHash, hl, hl, derived) ||
      !tls::hkdfExtract(m_hashId, derived.data(), hl, ecdhe.data(), ecdhe.size(), hs) ||
      !transcriptHash(th) || !tls::hkdfExpandLabel(m_hashId, hs, "c hs traffic", th, hl, hl, cHs) ||
      !tls::hkdfExpandLabel(m_hashId, hs, "s hs traffic", th, hl, hl, sHs) ||
      !tls::hkdfExpandLabel(m_hashId, hs, "derived", emptyHash, hl, hl, derived) ||
      !tls::hkdfExtract(m_hashId, derived.data(), hl, zeros, hl, master) ||
      !install13(m_read, sHs)) {
    log.logError("TLS 1.3 key schedule failed.");
    reason = 127;
    return false;
  }
  // The server's encrypted flight.
  uint8_t type;
  Bytes msg;
  if (!expectMessage(t, ms, kHtEncryptedExtensions, type, msg, reason, log)) return false;
  if (!parseEncryptedExtensions(msg.data() + 4, msg.size() - 4, log)) {
    log.logError("Expected EncryptedExtensions.");
    sendAlert(t, m_parseAlert, log);
    reason = 109;
    return false;
  }
  m_transcript.insert(m_transcript.end(), msg.begin(), msg.end());
  if (psk) {
    // The resumed session's certificates are checked again under today's rules.
    m_serverCerts = m_resume13->certs;
    if (!checkServerCertificates(t, cfg, reason, log)) return false;
    m_resumed = true;
    if (log.verbose() || log.verboseTls()) log.logInfo("The server resumed the TLS session.");
  } else if (!serverAuth13(t, cfg, ms, reason, log)) {
    return false;
  }
  uint8_t expect[64];
  // The expected value is computed before the server's Finished is read, since it covers the
  // transcript without that message.
  if (!finished13(sHs, expect)) return false;
  if (!readPeerFinished(t, ms, expect, hl, "server", reason, log)) return false;
  return clientFinish13(t, cfg, ms, master, cHs, ccsSent, reason, log);
}

// The server's Certificate (after an optional CertificateRequest) and
// CertificateVerify of a full TLS 1.3 handshake.
bool TlsProtocol::serverAuth13(TlsTransport& t, const TlsClientConfig& cfg, uint32_t ms,
                               int& reason, LogBase& log) {
  size_t hl = tls::digestLen(m_hashId);
  uint8_t type;
  Bytes msg;
  // The server may ask for a client certificate before it sends its own, so the first message is
  // read without a fixed expectation.
  if (!nextHandshakeMessage(t, ms, type, msg, log)) {
    reason = 109;
    return false;
  }
  if (type == kHtCertificateRequest) {
    if (!parseCertificateRequest(msg.data() + 4, msg.size() - 4, true, log)) {
      sendAlert(t, kAlertDecodeError, log);
      return false;
    }
    m_transcript.insert(m_transcript.end(), msg.begin(), msg.end());
    if (!nextHandshakeMessage(t, ms, type, msg, log)) {
      reason = 109;
      return false;
    }
  }
  if (type != kHtCertificate || !parseCertificateMsg(msg.data() + 4, msg.size() - 4, true, log)) {
    log.logError("Expected the server's Certificate.");
    sendAlert(t, type != kHtCertificate ? kAlertUnexpectedMessage : kAlertDecodeError, log);
    return false;
  }
  m_transcript.insert(m_transcript.end(), msg.begin(), msg.end());
  // The chain is judged before the signature, which is then checked with the key of its first
  // certificate.
  if (!checkServerCertificates(t, cfg, reason, log)) return false;
  if (!expectMessage(t, ms, kHtCertificateVerify, type, msg, reason, log)) return false;
  {
    WireReader r(msg.data() + 4, msg.size() - 4);
    uint16_t scheme;
    Bytes sig;
    if (!r.u16(scheme) || !r.copy(2, sig) || !r.atEnd()) {
      sendAlert(t, kAlertDecodeError, log);
      return false;
    }
    // 64 spaces, the context string with its zero byte, the transcript hash.
    static const char kLabel[] = "TLS 1.3, server CertificateVerify";
    uint8_t content[64 + sizeof kLabel + 64];
    std::memset(content, 0x20, 64);
    std::memcpy(content + 64, kLabel, sizeof kLabel);
    // The transcript ends with the server's Certificate at this point; the CertificateVerify is
    // appended after it has been checked.
    transcriptHash(content + 64 + sizeof kLabel);
    size_t contentLen = 64 + sizeof kLabel + hl;
    // TLS 1.3 does not allow PKCS #1 v1.5 or SHA-1 here. Scheme 0x0401 fails by its low byte and
    // 0x0203 by its high byte, while 0x0804 goes on to the signature check.
    if ((scheme & 0xFF) == 0x01 || (scheme & 0xFF00) == 0x0200 ||
        !tls::verifySchemeSignature(*m_serverCerts[0], scheme, content, contentLen, sig.data(),
                                    sig.size(), log)) {
      log.logError("The server's CertificateVerify does not verify.");
      sendAlert(t, kAlertDecryptError, log);
      reason = 106;
      return false;
    }
  }
  m_transcript.insert(m_transcript.end(), msg.begin(), msg.end());
  return true;
}

// The client's side after the server's Finished: application keys, the
// client's flight and the resumption master secret.
bool TlsProtocol::clientFinish13(TlsTransport& t, const TlsClientConfig& cfg, uint32_t ms,
                                 const Secret& master, const Secret& cHs, bool ccsSent, int& reason,
                                 LogBase& log) {
  size_t hl = tls::digestLen(m_hashId);
  uint8_t th[64];
  Secret cAp, sAp;
  // Taken now because the application secrets cover the transcript up to the server's Finished,
  // and the sends below will extend it.
  transcriptHash(th);
  if (!tls::hkdfExpandLabel(m_hashId, master, "c ap traffic", th, hl, hl, cAp) ||
      !tls::hkdfExpandLabel(m_hashId, master, "s ap traffic", th, hl, hl, sAp)) {
    reason = 127;
    return false;
  }
  // The client's flight under the handshake keys.
  const uint8_t ccs = 1;
  // The ChangeCipherSpec has to go out before the write key is installed, as it travels
  // unprotected.
  if (!ccsSent) {
    if (!writeRecord(t, kCtChangeCipherSpec, &ccs, 1, ms, log)) {
      reason = 114;
      return false;
    }
  }
  if (!install13(m_write, cHs)) {
    reason = 127;
    return false;
  }
  // A request is answered even without a certificate, by an empty list; the CertificateVerify
  // follows only if there is something to sign for.
  if (m_certRequested) {
    if (!sendClientCertificate(t, cfg, true, ms, reason, log)) return false;
    if (cfg.clientChain && cfg.clientChain->numCerts() &&
        !sendCertificateVerify(t, *cfg.clientChain->leaf(), true, false, ms, reason, log))
      return false;
  }
  uint8_t fin[64];
  // Computed after the client's certificate messages have joined the transcript, since it covers
  // them too.
  if (!finished13(cHs, fin)) {
    reason = 127;
    return false;
  }
  Bytes finBody(fin, fin + hl);
  if (!sendHandshake(t, kHtFinished, finBody, ms, log)) {
    reason = 127;
    return false;
  }
  // The Finished has been sealed under the handshake key by now, so both directions can move on to
  // the application keys.
  if (!install13(m_write, cAp) || !install13(m_read, sAp)) {
    reason = 127;
    return false;
  }
  // The base of the tickets the server may send (RFC 8446 7.1).
  transcriptHash(th);
  // This secret covers the transcript through the client's Finished, hence the fresh hash. If it
  // fails the connection still works; an empty secret only makes takeNewSessionTicket turn tickets
  // away.
  if (!tls::hkdfExpandLabel(m_hashId, master, "res master", th, hl, hl, m_resMaster13))
    m_resMaster13.wipe();
  return true;
}

bool TlsProtocol::fillPskBinder(Bytes& ch) {
  const TlsSession& rs = *m_resume13;
  size_t hl = tls::digestLen(rs.hashId);
  // The binder list must be the very end of the hello: two bytes of list length, one of binder
  // length and the binder, 35 bytes with SHA-256. An extension added after pre_shared_key would
  // break this.
  if (!hl || m_binderListOffset + 3 + hl != ch.size()) return false;
  // The transcript so far and the ClientHello up to its binders (RFC 8446 4.2.11.2).
  Bytes data(m_transcript);
  // The header states the full length of the hello, binders included, though the hashed bytes stop
  // before them. data also starts with the transcript, which after a retry holds the replaced
  // first hello and the request.
  const uint8_t hdr[4] = {kHtClientHello, static_cast<uint8_t>(ch.size() >> 16),
                          static_cast<uint8_t>(ch.size() >> 8), static_cast<uint8_t>(ch.size())};
  data.insert(data.end(), hdr, hdr + 4);
  data.insert(data.end(), ch.begin(), ch.begin() + static_cast<long>(m_binderListOffset));
  uint8_t th[64], emptyHash[64], binder[64];
  Secret early, binderKey, fk;
  // The binder proves knowledge of the ticket's secret: early secret, binder key, finished key,
  // then an HMAC over the hash.
  if (!tls::digest(rs.hashId, data.data(), data.size(), th) ||
      !tls::digest(rs.hashId, nullptr, 0, emptyHash) ||
      !tls::hkdfExtract(rs.hashId, nullptr, 0, rs.psk.data(), rs.psk.size(), early) ||
      !tls::hkdfExpandLabel(rs.hashId, early, "res binder", emptyHash, hl, hl, binderKey) ||
      !tls::hkdfExpandLabel(rs.hashId, binderKey, "finished", nullptr, 0, hl, fk) ||
      !tls::hmac(rs.hashId, fk.data(), fk.size(), th, hl, binder))
    return false;
  // Skips the list length and the length byte and overwrites the zeros.
  std::memcpy(ch.data() + m_binderListOffset + 3, binder, hl);
  return true;
}

bool TlsProtocol::takeNewSessionTicket(const Bytes& msg) {
  if (m_resMaster13.empty() || msg.size() < 4) return false;
  WireReader r(msg.data() + 4, msg.size() - 4);
  uint16_t l1, l2, a1, a2;
  Bytes nonce, ticket, exts;
  // Lifetime and age offset are 32-bit numbers, read as two halves of 16 bits; the extensions are
  // read but not used.
  if (!r.u16(l1) || !r.u16(l2) || !r.u16(a1) || !r.u16(a2) || !r.copy(1, nonce) ||
      !r.copy(2, ticket) || !r.copy(2, exts) || !r.atEnd() || ticket.empty())
    return false;
  uint32_t lifetime = (static_cast<uint32_t>(l1) << 16) | l2;
  // A lifetime of 0 tells the client to discard the ticket at once.
  if (lifetime == 0) return false;
  size_t hl = tls::digestLen(m_hashId);
  auto s = std::make_shared<TlsSession>();
  // The nonce differs between tickets, so several from one connection each get their own secret.
  if (!tls::hkdfExpandLabel(m_hashId, m_resMaster13, "resumption", nonce.data(), nonce.size(), hl,
                            s->psk))
    return false;
  s->version = 0x0304;
  s->suite = m_suite;
  s->hashId = m_hashId;
  s->ticket = std::move(ticket);
  s->ageAdd = (static_cast<uint32_t>(a1) << 16) | a2;
  // Capped at seven days, 7 * 86400 = 604800 seconds, however long the server allows.
  s->lifetimeSecs = lifetime > 604800 ? 604800 : lifetime;
  s->receivedMs = platform::GetTickCount64();
  // A newer ticket replaces the one held. Host, port and certificates are filled in by
  // sessionToSave.
  m_ticket13 = std::move(s);
  return true;
}

void TlsProtocol::unexpectedMessage(TlsTransport& t, uint8_t type, int& reason, LogBase& log) {
  log.logError("Unexpected handshake message.");
  log.logDataInt("handshakeMessageType", type);
  sendAlert(t, kAlertUnexpectedMessage, log);
  reason = 102;
}

bool TlsProtocol::expectMessage(TlsTransport& t, uint32_t ms, uint8_t want, uint8_t& type,
                                Bytes& msg, int& reason, LogBase& log) {
  // Reads one message and insists on its type. It does not touch the transcript: the caller
  // appends the message once it has been parsed or used, because some checks need the transcript
  // without it.
  if (!nextHandshakeMessage(t, ms, type, msg, log)) {
    reason = 109;
    return false;
  }
  if (type == want) return true;
  unexpectedMessage(t, type, reason, log);
  return false;
}

bool TlsProtocol::client12(TlsTransport& t, const TlsClientConfig& cfg, uint32_t ms, int& reason,
                           LogBase& log) {
  LogContextExitor ctx(log, "tls12Handshake");
  const tls::SuiteInfo* suite = tls::findSuite(m_suite);
  if (m_reneg) {
    // RFC 5746 3.5: the server proves it saw both verify data of the last handshake.
    Bytes expect(m_clientVerifyData);
    expect.insert(expect.end(), m_serverVerifyData.begin(), m_serverVerifyData.end());
    if (!m_sh.renegInfo || m_sh.renegData.size() != expect.size() ||
        !tls::equalConstTime(m_sh.renegData.data(), expect.data(), expect.size())) {
      log.logError("The server's renegotiation_info does not match the previous handshake.");
      sendAlert(t, kAlertHandshakeFailure, log);
      return false;
    }
  } else if (m_sh.renegInfo && !m_sh.renegData.empty()) {
    // On a first handshake there is no earlier verify data, so the field must be empty.
    log.logError("The server's renegotiation_info is not empty on the first handshake.");
    sendAlert(t, kAlertHandshakeFailure, log);
    return false;
  }
  // The server shows that it resumes by returning the offered id; any other id means a full
  // handshake.
  if (m_resume && !m_sh.sessionId.empty() && m_sh.sessionId == m_resume->id)
    return resume12(t, cfg, ms, reason, log);
  // renegotiate later refuses to start unless the server signalled this here.
  m_peerSecureReneg = m_sh.renegInfo;
  // The server's flight, each message once and in order (RFC 5246 7.3):
  // Certificate, ServerKeyExchange unless RSA key transport, an optional
  // CertificateRequest, ServerHelloDone.
  uint8_t type;
  Bytes msg;
  if (!expectMessage(t, ms, kHtCertificate, type, msg, reason, log)) return false;
  if (!parseCertificateMsg(msg.data() + 4, msg.size() - 4, false, log)) {
    log.logError("Expected the server's Certificate.");
    sendAlert(t, kAlertDecodeError, log);
    reason = 109;
    return false;
  }
  m_transcript.insert(m_transcript.end(), msg.begin(), msg.end());
  if (!checkServerCertificates(t, cfg, reason, log)) return false;
  int kx = suite->kx;
  // With RSA key transport the server has no ephemeral key to send, so the message is left out.
  if (kx != tls::kKxRsa) {
    if (!expectMessage(t, ms, kHtServerKeyExchange, type, msg, reason, log)) return false;
    if (!parseServerKeyExchange(msg.data() + 4, msg.size() - 4, log)) {
      log.logError("Expected the ServerKeyExchange.");
      sendAlert(t, kAlertDecodeError, log);
      reason = 109;
      return false;
    }
    m_transcript.insert(m_transcript.end(), msg.begin(), msg.end());
    {
      // The signature covers both randoms ahead of the parameters, so parameters signed for
      // another handshake do not verify here.
      Bytes signedData(m_clientRandom, m_clientRandom + 32);
      signedData.insert(signedData.end(), m_sh.random, m_sh.random + 32);
      signedData.insert(signedData.end(), m_skeParams.begin(), m_skeParams.end());
      // The suite fixes the kind of key that signs. In TLS 1.2 the kind is read from the scheme,
      // low byte 01 or 0x0804 to 0x0806 for RSA; before that it can only come from the
      // certificate's key.
      bool wantRsa = kx != tls::kKxEcdheEcdsa;
      bool legacy = m_version < 0x0303;
      bool rsaScheme =
          legacy ? rsaModulusBits(*m_serverCerts[0]) > 0
                 : (m_skeScheme & 0xFF) == 0x01 || (m_skeScheme >= 0x0804 && m_skeScheme <= 0x0806);
      bool verified = legacy ? tls::verifyLegacySignature(*m_serverCerts[0], signedData.data(),
                                                          signedData.size(), m_skeSig.data(),
                                                          m_skeSig.size(), log)
                             : tls::verifySchemeSignature(*m_serverCerts[0], m_skeScheme,
                                                          signedData.data(), signedData.size(),
                                                          m_skeSig.data(), m_skeSig.size(), log);
      // A correct signature of the wrong kind is refused as well, as it would not match the
      // negotiated suite.
      if (wantRsa != rsaScheme || !verified) {
        log.logError("The ServerKeyExchange signature does not verify.");
        sendAlert(t, kAlertDecryptError, log);
        reason = 106;
        return false;
      }
    }
    // Makes sure that makeKeyShare is asked for a group this client offered.
    if (kx != tls::kKxDheRsa && m_skeGroup != kGroupX25519 && m_skeGroup != kGroupP256) {
      log.logError("The server chose a curve that was not offered.");
      sendAlert(t, kAlertIllegalParameter, log);
      return false;
    }
  }
  if (!nextHandshakeMessage(t, ms, type, msg, log)) {
    reason = 109;
    return false;
  }
  if (type == kHtCertificateRequest) {
    if (!parseCertificateRequest(msg.data() + 4, msg.size() - 4, false, log)) {
      sendAlert(t, kAlertDecodeError, log);
      reason = 109;
      return false;
    }
    m_transcript.insert(m_transcript.end(), msg.begin(), msg.end());
    if (!nextHandshakeMessage(t, ms, type, msg, log)) {
      reason = 109;
      return false;
    }
  }
  if (type != kHtServerHelloDone) {
    unexpectedMessage(t, type, reason, log);
    return false;
  }
  m_transcript.insert(m_transcript.end(), msg.begin(), msg.end());
  // ServerHelloDone has no body, so the message is just its four header bytes.
  if (msg.size() != 4) {
    sendAlert(t, kAlertDecodeError, log);
    return false;
  }
  // The client's Certificate comes ahead of the ClientKeyExchange and is therefore covered by the
  // extended master secret.
  if (m_certRequested && !sendClientCertificate(t, cfg, false, ms, reason, log)) return false;
  Secret pms;
  if (!clientKeyExchange12(t, cfg, kx, pms, ms, reason, log)) return false;
  if (!masterSecret12(pms)) return false;
  pms.wipe();
  // The extended master secret covers the messages up to the key exchange,
  // so the CertificateVerify follows it.
  if (m_certRequested && cfg.clientChain && cfg.clientChain->numCerts() &&
      !sendCertificateVerify(t, *cfg.clientChain->leaf(), false, false, ms, reason, log))
    return false;
  Keys12 k;
  // In a full handshake the client finishes first; resume12 uses the opposite order. Reading the
  // server's Finished also flushes the client's flight.
  return keys12(k, reason) && sendFinished12(t, k, ms, reason, log) &&
         readFinished12(t, k, ms, reason, log);
}

bool TlsProtocol::keys12(Keys12& k, int& reason) {
  const tls::SuiteInfo* suite = tls::findSuite(m_suite);
  uint8_t seed[64];
  // The server's random comes first here, the reverse of the order used for the master secret.
  std::memcpy(seed, m_sh.random, 32);
  std::memcpy(seed + 32, m_clientRandom, 32);
  k.macLen = suite->macHash ? tls::digestLen(suite->macHash) : 0;
  // The IV lengths are those of the bulk ciphers: 8 for 3DES, 0 for RC4, 16 for AES in CBC mode.
  // An AES-GCM suite takes a 4-byte salt and ChaCha20-Poly1305 the full 12 bytes.
  k.ivLen = suite->macHash                        ? (suite->bulk == 1   ? 8
                                                     : suite->bulk == 2 ? 0
                                                                        : 16)
            : suite->cipher == tls::Aead::kAesGcm ? 4
                                                  : 12;
  k.keyLen = suite->keyLen;
  // With AES-128-CBC and SHA-1 the block is 2 * 20 + 2 * 16 + 2 * 16 = 104 bytes; with AES-128-GCM
  // it is 32 + 8 = 40, as there are no MAC keys.
  if (!prf(m_master, "key expansion", seed, 64, 2 * k.macLen + 2 * k.keyLen + 2 * k.ivLen,
           k.block)) {
    reason = 100;
    return false;
  }
  return true;
}

// The key block holds both MAC keys, both cipher keys, then both IVs; the
// client's of each pair come first.
bool TlsProtocol::installKeys12(Direction& d, const Keys12& k, bool clientWrite) {
  const tls::SuiteInfo* s = tls::findSuite(m_suite);
  size_t m = k.macLen, kl = k.keyLen, ivl = k.ivLen;
  const uint8_t* b = k.block.data();
  // In the 104-byte example the client's MAC key, cipher key and IV start at 0, 40 and 72, the
  // server's at 20, 56 and 88.
  const uint8_t* mac = b + (clientWrite ? 0 : m);
  const uint8_t* key = b + 2 * m + (clientWrite ? 0 : kl);
  const uint8_t* iv = b + 2 * m + 2 * kl + (clientWrite ? 0 : ivl);
  if (!s || !s->macHash) return setDirection(d, false, key, kl, iv, ivl);
  // The reset also restarts the sequence number, which has to begin at 0 with each new key, and
  // drops the AEAD key a previous suite may have left.
  d.reset();
  d.cbc = std::make_unique<tls::CbcCipher>();
  if (!d.cbc->setKeys(static_cast<tls::CbcCipher::Kind>(s->bulk), key, kl, mac, s->macHash, iv))
    return false;
  d.isCbc = true;
  d.active = true;
  return true;
}

bool TlsProtocol::sendFinished12(TlsTransport& t, const Keys12& k, uint32_t ms, int& reason,
                                 LogBase& log) {
  const uint8_t ccs = 1;
  // The ChangeCipherSpec is still sealed under the old state and announces that the next record
  // uses the new keys. It is not a handshake message, so it does not enter the transcript.
  if (!writeRecord(t, kCtChangeCipherSpec, &ccs, 1, ms, log)) {
    reason = 114;
    return false;
  }
  if (!installKeys12(m_write, k, true)) {
    reason = 100;
    return false;
  }
  uint8_t th[64];
  // Covers the messages so far: in a full handshake up to the client's key exchange or
  // CertificateVerify, in a resumed one including the server's Finished.
  size_t hl = handshakeHash12(th);
  Secret vd;
  if (!prf(m_master, "client finished", th, hl, 12, vd)) return false;
  // Kept after the handshake, since a renegotiation has to present it in its ClientHello.
  m_clientVerifyData.assign(vd.data(), vd.data() + 12);
  if (!sendHandshake(t, kHtFinished, m_clientVerifyData, ms, log)) {
    reason = 115;
    return false;
  }
  return true;
}

// The server's ChangeCipherSpec (a session ticket may come first, once, when
// the ClientHello offered session_ticket), then its Finished under the new keys.
bool TlsProtocol::readFinished12(TlsTransport& t, const Keys12& k, uint32_t ms, int& reason,
                                 LogBase& log) {
  uint8_t type;
  Bytes msg;
  bool ticketAllowed = contains(m_offeredExts, 35);
  for (;;) {
    uint8_t ct;
    Bytes body;
    // Handshake bytes left over at this point would straddle the key change, so they are refused
    // before the next record is read.
    if (!m_hsIn.empty() || !readRecord(t, ms, ct, body, log)) {
      log.logError("No ChangeCipherSpec from the server.");
      reason = 109;
      return false;
    }
    if (ct == kCtHandshake && !body.empty() && body[0] == kHtNewSessionTicket && ticketAllowed) {
      // Cleared at the first ticket, so a second one falls through to the ChangeCipherSpec test
      // and fails there.
      ticketAllowed = false;
      m_hsIn.insert(m_hsIn.end(), body.begin(), body.end());
      if (!nextHandshakeMessage(t, ms, type, msg, log) || type != kHtNewSessionTicket ||
          !m_hsIn.empty()) {
        reason = 109;
        return false;
      }
      // The ticket counts as a handshake message, so the server's Finished covers it.
      m_transcript.insert(m_transcript.end(), msg.begin(), msg.end());
      continue;
    }
    if (ct != kCtChangeCipherSpec || body.size() != 1 || body[0] != 1) {
      log.logError("Expected the server's ChangeCipherSpec.");
      sendAlert(t, kAlertUnexpectedMessage, log);
      reason = 102;
      return false;
    }
    break;
  }
  // Switched between the two records: the ChangeCipherSpec was read under the old state, and the
  // Finished is already under the new keys.
  if (!installKeys12(m_read, k, false)) {
    reason = 100;
    return false;
  }
  uint8_t th[64];
  // Taken before the server's Finished is read, because that message covers what came ahead of it.
  size_t hl = handshakeHash12(th);
  Secret vd;
  if (!prf(m_master, "server finished", th, hl, 12, vd)) return false;
  if (!readPeerFinished(t, ms, vd.data(), 12, "server", reason, log)) return false;
  // Together with the client's value this is what the server must return in a renegotiation.
  m_serverVerifyData.assign(vd.data(), vd.data() + 12);
  return true;
}

// The abbreviated handshake: the server took the offered session.
bool TlsProtocol::resume12(TlsTransport& t, const TlsClientConfig& cfg, uint32_t ms, int& reason,
                           LogBase& log) {
  LogContextExitor ctx(log, "tls12Resume");
  const TlsSession& s = *m_resume;
  // The master secret belongs to a suite, a version and one way of deriving it, so all three have
  // to match the saved session.
  if (s.suite != m_suite || s.version != m_version || s.ems != m_sh.ems) {
    log.logError("The server resumed a session with other parameters.");
    sendAlert(t, kAlertIllegalParameter, log);
    reason = 102;
    return false;
  }
  // The master secret is reused, but keys12 mixes in the new randoms, so the record keys differ
  // from those of the old connection.
  m_master = s.master;
  m_serverCerts = s.certs;
  // The settings may have changed since the session was made: its
  // certificates are checked again under today's rules.
  if (!checkServerCertificates(t, cfg, reason, log)) return false;
  m_peerSecureReneg = m_sh.renegInfo;
  m_resumed = true;
  if (log.verbose() || log.verboseTls()) log.logInfo("The server resumed the TLS session.");
  Keys12 k;
  // The server finishes first in the short form, and the client's Finished then covers the
  // server's.
  return keys12(k, reason) && readFinished12(t, k, ms, reason, log) &&
         sendFinished12(t, k, ms, reason, log);
}

std::shared_ptr<TlsSession> TlsProtocol::sessionToSave(const std::string& host, int port) const {
  // For TLS 1.3 a session exists only once a ticket has arrived, which happens after the
  // handshake. The ticket is copied, so a later one does not change what was handed out.
  if (m_handshakeDone && m_version == 0x0304 && m_ticket13) {
    auto s = std::make_shared<TlsSession>(*m_ticket13);
    s->host = host;
    s->port = port;
    s->certs = m_serverCerts;
    return s;
  }
  // By session id only TLS 1.2 is resumed, and an empty id means that the server did not keep the
  // session.
  if (!m_handshakeDone || m_version != 0x0303 || m_sh.sessionId.empty() || m_master.empty())
    return nullptr;
  auto s = std::make_shared<TlsSession>();
  s->host = host;
  s->port = port;
  s->id = m_sh.sessionId;
  s->version = m_version;
  s->suite = m_suite;
  // Saved because resume12 demands the same setting when the session is used again.
  s->ems = m_sh.ems;
  s->master = m_master;
  s->certs = m_serverCerts;
  return s;
}

// The ClientKeyExchange of each key exchange, and its premaster secret.
bool TlsProtocol::clientKeyExchange12(TlsTransport& t, const TlsClientConfig& cfg, int kx,
                                      Secret& pms, uint32_t ms, int& reason, LogBase& log) {
  Bytes cke;
  WireWriter w(cke);
  if (kx == tls::kKxRsa) {
    // The premaster starts with the version the ClientHello offered (RFC 5246 7.4.7.1).
    uint8_t pm[48];
    // The version is the one offered and not the one negotiated, so the server can notice a hello
    // that was changed on the way. With TLS 1.3 as the highest version the two bytes are 03 03.
    int offered = cfg.maxVersion > 0x0303 ? 0x0303 : cfg.maxVersion;
    pm[0] = static_cast<uint8_t>(offered >> 8);
    pm[1] = static_cast<uint8_t>(offered);
    if (!randomFill(46, pm + 2)) return false;
    pms.assign(pm, 48);
    secureWipe(pm, 48);
    DataBuffer plain, enc, spki;
    plain.setSecure(true);
    // The plaintext goes into a buffer marked secure and is encrypted to the public key in the
    // server's first certificate.
    plain.append(pms.data(), 48);
    DerTlv k = m_serverCerts[0]->spki();
    spki.append(k.tlv, k.tlvLen);
    if (!simpleEncrypt(spki, 0, 0, true, plain, enc, log)) {
      log.logError("RSA encryption of the premaster secret failed.");
      reason = 111;
      return false;
    }
    w.u16(enc.getSize());
    w.bytes(enc.getData(), enc.getSize());
  } else if (kx == tls::kKxDheRsa) {
    size_t pLen = m_dhP.size();
    size_t lead = 0;
    while (lead < pLen && m_dhP[lead] == 0) ++lead;
    // The true size of the prime, without leading zero bytes and bits: 257 bytes that start with
    // 00 80 give 256 * 8 = 2048, and a top byte of 40 instead would give 2047.
    int bits = static_cast<int>(pLen - lead) * 8;
    if (lead < pLen)
      for (uint8_t top = m_dhP[lead]; !(top & 0x80); top = static_cast<uint8_t>(top << 1)) --bits;
    // A prime's cost grows with its size, chosen by the server: above 8192
    // bits it is refused before any exponentiation, as a small one is.
    if (bits < cfg.minRsaBits || bits > kMaxDhPrimeBits) {
      log.logError(bits < cfg.minRsaBits
                       ? "The server's DH prime is smaller than the minimum allowed."
                       : "The server's DH prime is larger than the maximum allowed.");
      log.logDataInt("dhPrimeBits", bits);
      sendAlert(t, kAlertHandshakeFailure, log);
      reason = 108;
      return false;
    }
    VarnokDh dh;
    DataBuffer p, g, e, k;
    p.append(m_dhP.data(), static_cast<uint32_t>(m_dhP.size()));
    g.append(m_dhG.data(), static_cast<uint32_t>(m_dhG.size()));
    VarnokBignum ys;
    // The steps depend on each other: the group has to be set before our exponent is made, and the
    // exponent before the shared value is computed.
    if (!dh.setPG(p, g) ||
        !ys.fromBytes(m_skePoint.data(), static_cast<uint32_t>(m_skePoint.size())) ||
        !dh.createE(bits, log) || !dh.computeK(ys, log) || !dh.getPGE(p, g, e) ||
        !dh.k.toBytes(k)) {
      log.logError("The server's DH values are not valid.");
      sendAlert(t, kAlertIllegalParameter, log);
      return false;
    }
    // The premaster is the shared value without its leading zero bytes.
    uint32_t z = 0;
    while (z < k.getSize() && k.getData()[z] == 0) ++z;
    pms.assign(k.getData() + z, k.getSize() - z);
    k.secureClear();
    // e is our public value, the only part of the exchange that is sent.
    w.u16(e.getSize());
    w.bytes(e.getData(), e.getSize());
  } else {
    Bytes myPub;
    // A new key pair is made in the server's group; for X25519 it replaces the one from the
    // ClientHello, which a TLS 1.2 server has not used.
    if (!makeKeyShare(m_skeGroup, myPub) || !sharedSecret(m_skeGroup, m_skePoint, pms)) {
      log.logError("The server's ECDH public value is not valid.");
      sendAlert(t, kAlertIllegalParameter, log);
      return false;
    }
    w.u8(static_cast<uint32_t>(myPub.size()));
    w.bytes(myPub);
  }
  if (!sendHandshake(t, kHtClientKeyExchange, cke, ms, log)) {
    reason = 111;
    return false;
  }
  return true;
}

bool TlsProtocol::renegotiate(TlsTransport& t, const TlsClientConfig& base, uint32_t timeoutMs,
                              int& failReason, LogBase& log) {
  LogContextExitor ctx(log, "renegotiate");
  failReason = 0;
  if (m_server) {
    log.logError("Renegotiation is started by the client of a connection.");
    return false;
  }
  // TLS 1.3 has no renegotiation, and this client does not offer it for TLS 1.0 or 1.1 either.
  if (!m_handshakeDone || m_fatal || m_closeNotifyReceived || m_version != 0x0303) {
    log.logError("Renegotiation needs an open TLS 1.2 connection.");
    return false;
  }
  if (!m_peerSecureReneg) {
    log.logError("The server did not signal secure renegotiation (RFC 5746): no renegotiation.");
    return false;
  }
  TlsClientConfig cfg = base;
  // The version cannot change within a connection, and dropping the saved session forces a full
  // handshake with fresh certificates.
  cfg.minVersion = cfg.maxVersion = 0x0303;
  cfg.resume.reset();
  // While set, clientHandshake keeps the connection state and buildClientHello sends the verify
  // data. It is cleared on both outcomes.
  m_reneg = true;
  bool ok = clientHandshake(t, cfg, timeoutMs, failReason, log);
  m_reneg = false;
  // A handshake that stopped half way may have replaced keys on one side only, so the connection
  // cannot go on.
  if (!ok) m_fatal = true;
  return ok;
}

// ---------------------------------------------------------------- application data

bool TlsProtocol::writeApplicationData(TlsTransport& t, const uint8_t* p, size_t n,
                                       uint32_t timeoutMs, LogBase& log) {
  if (!m_handshakeDone || m_fatal || m_closeNotifySent) {
    log.logError("The TLS connection is not open for sending.");
    return false;
  }
  // Without this test an empty call would send an empty record, since writeRecordLocked writes at
  // least one.
  if (!n) return true;
  return writeRecord(t, kCtApplicationData, p, n, timeoutMs, log);
}

// A warning alert as a control record.
TlsProtocol::Control TlsProtocol::warningAlert(uint8_t desc) {
  Control c;
  c.type = kCtAlert;
  c.len = 2;
  c.body[0] = 1;
  c.body[1] = desc;
  return c;
}

bool TlsProtocol::handlePostHandshake(TlsTransport& t, const Bytes& msg, uint32_t ms,
                                      LogBase& log) {
  // The message arrives complete with its four-byte header, so reading the type here needs no
  // length test.
  uint8_t type = msg[0];
  if (m_version == 0x0304 && type == kHtNewSessionTicket) {
    // Kept for resumption; a ticket that cannot be read is ignored.
    if (!m_server) takeNewSessionTicket(msg);
    return true;
  }
  // A KeyUpdate body is one byte, 0 or 1, where 1 asks for an answer. Any other size or value
  // falls through to the error at the end.
  if (m_version == 0x0304 && type == kHtKeyUpdate && msg.size() == 5 && msg[4] <= 1) {
    size_t hl = tls::digestLen(m_hashId);
    Secret next;
    // The peer's next record already uses the new key, so the read side moves on before another
    // record is opened.
    if (!tls::hkdfExpandLabel(m_hashId, m_read.secret, "traffic upd", nullptr, 0, hl, next) ||
        !install13(m_read, next))
      return false;
    if (msg[4] == 1) {
      // Our own KeyUpdate goes before our next records, then our write key moves on.
      Control c;
      c.type = kCtHandshake;
      c.len = 5;
      // The answer carries 0 as its last byte, so the peer is not asked to update in turn and the
      // exchange ends.
      const uint8_t body[5] = {kHtKeyUpdate, 0, 0, 1, 0};
      std::memcpy(c.body, body, 5);
      // The write key must change directly after this record, which sendControlsLocked does under
      // the send lock.
      c.updateWriteKey = true;
      return queueControl(t, c, ms, log);
    }
    return true;
  }
  if (m_server && type == kHtClientHello) {
    // A client's renegotiation is declined; the connection goes on.
    return queueControl(t, warningAlert(kAlertNoRenegotiation), ms, log);
  }
  if (!m_server && m_version < 0x0304 && type == kHtHelloRequest) {
    // Renegotiation is not started on the server's request; a warning says so.
    return queueControl(t, warningAlert(100), ms, log);
  }
  log.logError("Unexpected handshake message after the handshake.");
  log.logDataInt("messageType", type);
  sendAlert(t, kAlertUnexpectedMessage, log);
  return false;
}

// Each application-data record is decrypted straight from the receive
// buffer into out (CBC records are copied there from where they were opened).
bool TlsProtocol::readApplicationData(TlsTransport& t, DataBuffer& out, uint32_t timeoutMs,
                                      LogBase& log) {
  // Data set aside during a renegotiation is older than anything in m_in and has to be handed out
  // first.
  if (!m_appIn.empty()) {
    out.append(m_appIn.data(), static_cast<uint32_t>(m_appIn.size()));
    m_appIn.clear();
    return true;
  }
  if (!m_handshakeDone || m_fatal || m_closeNotifyReceived) return false;
  // out may already hold bytes from the caller, so growth and not size shows whether something
  // arrived.
  const uint32_t before = out.getSize();
  for (;;) {
    bool other = false;
    if (!readBurst(t, out, timeoutMs, other, log)) return false;
    // Data is returned before a close or an error that came in the same burst; the next call
    // reports that through the flags.
    if (out.getSize() != before) return true;
    if (m_fatal || m_closeNotifyReceived) return false;
    if (other) {
      // An alert or a handshake message of TLS 1.2 (their type is in the clear).
      uint8_t ct;
      Bytes body;
      if (!readRecord(t, timeoutMs, ct, body, log)) return false;
      if (ct == kCtApplicationData) {
        // An empty record is valid but carries nothing, so the wait continues.
        if (body.empty()) continue;
        out.append(body.data(), static_cast<uint32_t>(body.size()));
        return true;
      }
      if (ct == kCtHandshake) {
        m_hsIn.insert(m_hsIn.end(), body.begin(), body.end());
        if (!drainPostHandshake(t, timeoutMs, log)) return false;
        continue;
      }
      log.logError("Unexpected TLS record type.");
      log.logDataInt("contentType", ct);
      sendAlert(t, kAlertUnexpectedMessage, log);
      return false;
    }
    if (m_inPos) {
      m_in.removeHead(static_cast<uint32_t>(m_inPos));
      m_inPos = 0;
    }
    // Reached when no whole record is left. Anything still gathered goes out before the call
    // blocks.
    if (!flushOut(t, timeoutMs, log) || !t.readSome(m_in, timeoutMs, log)) return false;
  }
}

// Every whole application-data record already received is taken, so that
// one call hands on a full burst.
bool TlsProtocol::readBurst(TlsTransport& t, DataBuffer& out, uint32_t timeoutMs, bool& other,
                            LogBase& log) {
  other = false;
  for (;;) {
    const uint8_t* in = m_in.getData() + m_inPos;
    const size_t avail = m_in.getSize() - m_inPos;
    if (avail < 5) break;
    // A type visible in the header belongs to TLS 1.2 or earlier, or to a clear record; it stays
    // in the buffer for the caller to read through readRecord.
    if (in[0] != kCtApplicationData) {
      other = true;
      break;
    }
    const size_t len = static_cast<size_t>(in[3]) << 8 | in[4];
    uint8_t* dest = nullptr;
    // Direct decryption needs the whole record and an AEAD key. len includes tag and nonce, so the
    // space reserved is somewhat more than the text will need.
    if (avail >= 5 + len && m_read.active && !m_read.isCbc) {
      if (!out.reserveMore(static_cast<uint32_t>(len))) {
        log.logError("Out of memory for received data.");
        return false;
      }
      // Taken after the reservation, which may have moved the buffer. The size is not raised yet,
      // so a record that fails leaves out as it was.
      dest = out.getData() + out.getSize();
    }
    uint8_t ct = 0;
    const uint8_t* p = nullptr;
    size_t n = 0;
    bool have = false;
    if (!takeRecord(ct, p, n, have, log, dest)) {
      releaseConsumedInput();
      sendAlert(t, m_recordAlert, log);
      return false;
    }
    if (!have) break;
    if (ct == kCtApplicationData) {
      // When the text was decrypted into the reserved space, only the size has to grow; otherwise
      // it still lies in another buffer and is copied.
      if (p == dest)
        out.addToSize(static_cast<uint32_t>(n));
      else
        out.append(p, static_cast<uint32_t>(n));
      continue;
    }
    // An alert, a ticket or a KeyUpdate inside the burst (TLS 1.3 hides the
    // type): handled now, since the records after a KeyUpdate are under the
    // new key.
    const Bytes content(p, p + n);
    releaseConsumedInput();
    if (ct == kCtAlert) {
      // The result is not needed: a close or fatal alert has set its flag, and returning true lets
      // data taken earlier in this burst reach the caller.
      handleAlert(t, content, log);
      return true;
    }
    if (ct != kCtHandshake) {
      log.logError("Unexpected TLS record type.");
      log.logDataInt("contentType", ct);
      sendAlert(t, kAlertUnexpectedMessage, log);
      return false;
    }
    m_hsIn.insert(m_hsIn.end(), content.begin(), content.end());
    // A KeyUpdate must be carried out before the loop opens the next record, which may already be
    // under the new key.
    if (!drainPostHandshake(t, timeoutMs, log)) return false;
  }
  releaseConsumedInput();
  return true;
}

// Handles every complete post-handshake message waiting in m_hsIn.
bool TlsProtocol::drainPostHandshake(TlsTransport& t, uint32_t timeoutMs, LogBase& log) {
  while (m_hsIn.size() >= 4) {
    size_t len =
        static_cast<size_t>(m_hsIn[1]) << 16 | static_cast<size_t>(m_hsIn[2]) << 8 | m_hsIn[3];
    // Checked from the header, before the announced body is collected.
    if (len > kMaxHandshakeMessage) {
      sendAlert(t, kAlertDecodeError, log);
      return false;
    }
    // The rest of the message is still to come; the part received stays in m_hsIn until then.
    if (m_hsIn.size() < 4 + len) break;
    Bytes msg(m_hsIn.begin(), m_hsIn.begin() + 4 + static_cast<long>(len));
    m_hsIn.erase(m_hsIn.begin(), m_hsIn.begin() + 4 + static_cast<long>(len));
    if (!handlePostHandshake(t, msg, timeoutMs, log)) return false;
  }
  return true;
}

bool TlsProtocol::sendCloseNotify(TlsTransport& t, uint32_t timeoutMs, LogBase& log) {
  // With no open connection, after an earlier close-notify or after a fatal error there is nothing
  // to send, and that counts as success.
  if (!m_handshakeDone || m_closeNotifySent || m_fatal) return true;
  // Set before the write, so a failed attempt is not repeated and writeApplicationData refuses
  // further data from here on. Receiving is not affected.
  m_closeNotifySent = true;
  const uint8_t a[2] = {1, kAlertCloseNotify};
  return writeRecord(t, kCtAlert, a, 2, timeoutMs, log);
}

}  // namespace varnok
