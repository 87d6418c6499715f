// The server half of the engine: TLS 1.2 with ECDHE (signed by the
// certificate's own key type) or RSA key transport, client-certificate
// requests, and the checks of the client's chain and CertificateVerify.
#include <cstring>

#include "certs/dn_text.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "crypto/random.h"
#include "crypto/secure_wipe.h"
#include "pubkey/public_key.h"
#include "pubkey/rsa2.h"
#include "pubkey/rsa_key.h"
#include "pubkey/varnok_dh.h"
#include "tls/tls_certs.h"
#include "tls/tls_codes.h"
#include "tls/tls_protocol.h"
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

// Reads a length prefix of lenBytes bytes and appends the big-endian 16-bit values behind it to
// out. The bytes 00 04 00 17 00 1D give 0x0017 and 0x001D. An odd byte count fails before anything
// is appended; an empty list succeeds.
bool readU16List(WireReader& r, int lenBytes, std::vector<uint16_t>& out) {
  WireReader list(nullptr, 0);
  if (!r.sub(lenBytes, list) || list.remaining() % 2) return false;
  uint16_t v;
  while (list.u16(v)) out.push_back(v);
  return list.atEnd();
}

// Constant-time helpers over bytes: all-ones when the condition holds.
inline uint8_t ctIsZero(uint8_t x) {
  // Widening to 32 bits makes the borrow visible: 0 - 1 is 0xFFFFFFFF, which shifted by 8 and
  // narrowed gives 0xFF, while 1 to 255 become 0 to 254 and shift down to 0.
  return static_cast<uint8_t>((static_cast<uint32_t>(x) - 1) >> 8);
}
// Equal bytes XOR to 0, so the result is 0xFF for a match and 0 otherwise, ready to be ANDed into
// a mask.
inline uint8_t ctEq(uint8_t a, uint8_t b) {
  return ctIsZero(static_cast<uint8_t>(a ^ b));
}

}  // namespace

// Parses into a local ClientHello and moves it to m_ch only at the end, so a rejected message
// leaves m_ch as it was. The caller passes the body without the 4-byte handshake header. Unknown
// extensions are skipped, but they still count for the duplicate check.
bool TlsProtocol::parseClientHello(const uint8_t* p, size_t n, LogBase& log) {
  ClientHello ch;
  WireReader r(p, n);
  const uint8_t* rnd;
  WireReader comp(nullptr, 0);
  if (!n) {
    log.logError("Zero-length ClientHello");
    return false;
  }
  // The session id has a one-byte length that could announce up to 255 bytes, but TLS allows 32,
  // hence the extra size test. The compression list is only sliced off here and read below.
  if (!r.u16(ch.legacyVersion) || !r.take(32, rnd) || !r.copy(1, ch.sessionId) ||
      ch.sessionId.size() > 32 || !readU16List(r, 2, ch.suites) || !r.sub(1, comp)) {
    log.logError("ClientHello too short.");
    return false;
  }
  std::memcpy(ch.random, rnd, 32);
  uint8_t m;
  while (comp.u8(m)) ch.nullCompression |= m == 0;
  // 0x00FF is not a real suite but the signalling value by which a client announces secure
  // renegotiation without sending the extension.
  ch.scsv = contains(ch.suites, 0x00FF);
  // Extensions are optional: a hello that ends after the compression methods is accepted. If more
  // bytes follow, their two-byte length must cover exactly the rest of the message.
  if (!r.atEnd()) {
    WireReader exts(nullptr, 0);
    if (!r.sub(2, exts) || !r.atEnd()) {
      log.logError("ClientHello extensions length too long.");
      return false;
    }
    std::vector<uint16_t> seen;
    while (!exts.atEnd()) {
      uint16_t type;
      WireReader e(nullptr, 0);
      if (!exts.u16(type) || !exts.sub(2, e)) {
        log.logError("Specific ClientHello extension length too long.");
        return false;
      }
      // The branches below append to vectors, so a second extension of the same type would
      // otherwise merge its entries with those of the first.
      if (contains(seen, type)) {
        log.logError("Repeated ClientHello extension.");
        return false;
      }
      seen.push_back(type);
      bool ok = true;
      if (type == 10) {
        ok = readU16List(e, 2, ch.groups) && e.atEnd();
      } else if (type == 13) {
        // Recorded apart from the list, because a missing extension brings in the SHA-1 defaults
        // in sendServerFlight, while a list that is present but empty does not.
        ch.sigAlgsPresent = true;
        ok = readU16List(e, 2, ch.sigAlgs) && e.atEnd();
      } else if (type == 23) {
        ch.ems = true;
        ok = e.atEnd();
      } else if (type == 11) {
        // Only the presence matters here: it makes sendServerFlight answer with its own point
        // format list. The client's formats are not read.
        ch.pointFormats = true;
      } else if (type == 0xff01) {
        ch.renegInfo = true;
        ok = e.copy(1, ch.renegData) && e.atEnd();
        if (!ok) log.logError("Error in renegotiate extension data.");
      } else if (type == 43) {
        // supported_versions has a one-byte list length, unlike the two-byte ones of groups and
        // signature algorithms, yet its entries are two bytes wide, so an odd length is malformed.
        WireReader list(nullptr, 0);
        ok = e.sub(1, list) && e.atEnd() && list.remaining() % 2 == 0;
        uint16_t v;
        while (ok && list.u16(v)) ch.versions.push_back(v);
      }
      if (!ok) {
        log.logError("Malformed ClientHello extension.");
        log.logDataInt("extension", type);
        return false;
      }
    }
  }
  m_ch = std::move(ch);
  return true;
}

bool TlsProtocol::parseClientCertificate(const uint8_t* p, size_t n, LogBase& log) {
  return parseCertList(p, n, false, m_clientCerts, log);
}

// RFC 5246 7.4.7.1: the block is opened and checked without a branch on
// its content; a bad block (or a wrong version in it) silently becomes a
// random premaster, so the Finished fails later the same way.
bool TlsProtocol::rsaPremaster(const DataBuffer& keyDer, const uint8_t* p, size_t n,
                               uint16_t clientVersion, Secret& pms, LogBase& log) {
  // The return value covers local failures only: an unusable key or no random bytes. A ciphertext
  // that does not decrypt properly still returns true, with the random premaster in pms.
  _vnPublicKey key;
  if (!key.loadAnyDer(keyDer, log) || !key.isRsa() || !key.isPrivateKey()) {
    log.logError("Failed to parse RSA DER key.");
    return false;
  }
  // The substitute is drawn before the ciphertext is touched, so good and bad blocks do the same
  // work.
  uint8_t fake[48];
  if (!randomFill(48, fake)) return false;
  const rsa_key& rk = *key.rsa();
  // Modulus length in bytes, rounded up: 2048 bits give k = 256, and so would 2041. The ciphertext
  // must have this length, and the opened block must come back at full width with its leading
  // zero, since the checks below index it by position.
  size_t k = static_cast<size_t>((rk.getModulusBitLen() + 7) / 8);
  DataBuffer em;
  em.setSecure(true);
  LogNull quiet;
  // The ciphertext's length and range are public; only the block is secret.
  bool opened = n == k && k >= 60 &&
                Rsa2::exptMod(p, static_cast<uint32_t>(n), 1, rk, true, em, quiet) &&
                em.getSize() == k;
  // good is a mask, not a flag: it starts at 0xFF and each check ANDs in 0xFF or 0, so one failed
  // check leaves it at 0 while the remaining checks still run.
  uint8_t good = opened ? 0xFF : 0;
  const uint8_t* b = opened ? em.getData() : fake;
  size_t bl = opened ? k : 48;
  if (opened) {
    good &= ctEq(b[0], 0);
    good &= ctEq(b[1], 2);
    // Layout for k = 256: byte 0 is 00, byte 1 is 02, bytes 2 to 206 are nonzero padding, byte 207
    // is the 00 separator, and bytes 208 to 255 are the premaster. Fixing the separator's place
    // also fixes the premaster length at 48.
    for (size_t i = 2; i < k - 49; ++i) good &= static_cast<uint8_t>(~ctIsZero(b[i]));
    good &= ctEq(b[k - 49], 0);
    // The first two premaster bytes repeat the version from the ClientHello. The caller therefore
    // passes the hello's legacy version, not the negotiated one, which may be lower.
    good &= ctEq(b[k - 48], static_cast<uint8_t>(clientVersion >> 8));
    good &= ctEq(b[k - 47], static_cast<uint8_t>(clientVersion));
  }
  uint8_t out[48];
  // Each output byte is picked by the mask: good = 0xFF keeps the last 48 bytes of the block, good
  // = 0 keeps fake. When the block was not opened, b already points to fake with bl = 48, so the
  // index stays in range.
  for (size_t i = 0; i < 48; ++i)
    out[i] =
        static_cast<uint8_t>((b[bl - 48 + i] & good) | (fake[i] & static_cast<uint8_t>(~good)));
  pms.assign(out, 48);
  secureWipe(out, 48);
  secureWipe(fake, 48);
  return true;
}

// Clears all state of an earlier connection, runs the handshake through server12, and sends what
// is still buffered. On failure failReason is never 0: steps that return false without setting a
// reason end up as 102.
bool TlsProtocol::serverHandshake(TlsTransport& raw, const TlsServerConfig& cfg, uint32_t timeoutMs,
                                  int& failReason, LogBase& log) {
  LogContextExitor ctx(log, "serverHandshake");
  // Every read of the handshake shares one deadline.
  TlsHandshakeTransport t(raw, timeoutMs);
  failReason = 0;
  m_server = true;
  m_read.reset();
  m_write.reset();
  m_handshakeDone = m_closeNotifyReceived = m_closeNotifySent = m_fatal = false;
  m_appIn.clear();
  m_version = 0;
  m_out.clear();
  m_hsIn.clear();
  m_hsBytesIn = 0;
  m_warnRun = m_emptyRun = 0;
  m_transcript.clear();
  m_clientCerts.clear();
  m_serverCerts.clear();
  m_ownChain = cfg.chain;
  m_resumed = false;
  m_reneg = false;
  // The later steps dereference cfg.chain->leaf() without a test, so a missing or empty chain has
  // to stop here.
  if (!cfg.chain || !cfg.chain->numCerts()) {
    log.logError("No server cert chain.");
    failReason = 100;
    return false;
  }
  bool ok = server12(t, cfg, timeoutMs, failReason, log);
  // The ephemeral private keys are wiped whether or not the handshake succeeded; by now the shared
  // secret has been derived or is no longer needed.
  m_x25519Priv.wipe();
  m_p256Priv.wipe();
  // The server's Finished may still sit in the output buffer, and the client cannot go on without
  // it, so the handshake counts as done only after this flush.
  if (ok && !flushOut(t, timeoutMs, log)) {
    failReason = 114;
    ok = false;
  }
  if (!ok) {
    if (!failReason) failReason = 102;
    return false;
  }
  m_handshakeDone = true;
  releaseHandshakeState();
  return true;
}

// The version, then the suite: the certificate's key type decides between
// ECDHE_RSA, ECDHE_ECDSA and RSA key transport.
bool TlsProtocol::chooseServerSuite(const TlsServerConfig& cfg, LogBase& log) {
  // Needs m_version and m_ch to be set already. Sets m_serverGroup, m_suite and m_hashId, which
  // the rest of the handshake relies on.
  const VarnokX509& leaf = cfg.chain->leaf()->x509();
  bool rsa = rsaModulusBits(leaf) > 0;
  static const uint16_t kRsaPrefs[] = {0xC02F, 0xC030, 0xCCA8, 0xC027, 0xC028, 0xC013, 0xC014,
                                       0x009E, 0x009F, 0xCCAA, 0x0067, 0x006B, 0x0033, 0x0039,
                                       0x009C, 0x009D, 0x003C, 0x003D, 0x002F, 0x0035};
  static const uint16_t kEcPrefs[] = {0xC02B, 0xC02C, 0xCCA9, 0xC023, 0xC024, 0xC009, 0xC00A};
  // The server's order decides, not the client's: P-256 wins whenever the client lists it, then
  // X25519. Zero means no common group, or that the client sent no group list, and rules out the
  // ECDHE suites below.
  m_serverGroup = contains(m_ch.groups, kGroupP256)     ? kGroupP256
                  : contains(m_ch.groups, kGroupX25519) ? kGroupX25519
                                                        : 0;
  m_suite = 0;
  // A suite fits if it is in the table, is not a TLS 1.3 suite, is allowed at m_version, was
  // offered by the client, and matches the certificate's key and the available group.
  auto fits = [&](uint16_t code) {
    const tls::SuiteInfo* s = tls::findSuite(code);
    if (!s || s->kx == tls::kKxTls13 || s->minVersion > m_version || !contains(m_ch.suites, code))
      return false;
    // With an RSA certificate this rejects the ECDHE_ECDSA suites; with any other key it rejects
    // everything except them.
    if ((s->kx == tls::kKxEcdheEcdsa) == rsa) return false;
    return s->kx == tls::kKxRsa || s->kx == tls::kKxDheRsa || m_serverGroup != 0;
  };
  // SslAllowedCiphers: each item in turn, until one gives a suite.
  bool namedAny = false;
  for (const std::string& item : tls::allowedCipherItems(cfg.allowedCiphers)) {
    std::vector<uint16_t> list;
    if (!tls::suitesOfItem(item, list)) continue;
    // One recognised item is enough to switch off the built-in preferences below. If none of the
    // named suites fits, the handshake fails instead of falling back to a suite the configuration
    // did not name.
    namedAny = true;
    for (uint16_t c : list)
      if (!m_suite && fits(c)) m_suite = c;
    if (m_suite) break;
  }
  const uint16_t* prefs = rsa ? kRsaPrefs : kEcPrefs;
  size_t np = rsa ? sizeof kRsaPrefs / sizeof kRsaPrefs[0] : sizeof kEcPrefs / sizeof kEcPrefs[0];
  for (size_t i = 0; i < np && !m_suite && !namedAny; ++i)
    if (fits(prefs[i])) m_suite = prefs[i];
  if (!m_suite) {
    log.logError(rsa ? "No cipher suite offered by the client fits the RSA server certificate."
                     : "No cipher suite offered by the client fits the ECC server certificate.");
    if (!rsa && !m_serverGroup)
      log.logError("Client does not support any ECC curves supported by this server.");
    return false;
  }
  m_hashId = tls::findSuite(m_suite)->hashId;
  return true;
}

// Order matters here: the version is settled before the suite, because suites have minimum
// versions, and both are settled before the ServerHello is sent. Each refusal sets reason, and
// those caused by the client's hello also send an alert.
bool TlsProtocol::server12(TlsTransport& t, const TlsServerConfig& cfg, uint32_t ms, int& reason,
                           LogBase& log) {
  uint8_t type = 0;
  Bytes msg;
  if (!nextHandshakeMessage(t, ms, type, msg, log)) {
    log.logError("No ClientHello was received.");
    reason = 119;
    return false;
  }
  // msg holds the whole handshake message, with one type byte and three length bytes in front, so
  // the body starts at offset 4.
  if (type != kHtClientHello || !parseClientHello(msg.data() + 4, msg.size() - 4, log)) {
    if (type != kHtClientHello) log.logError("Expected a ClientHello.");
    sendAlert(t, type != kHtClientHello ? kAlertUnexpectedMessage : kAlertIllegalParameter, log);
    reason = 119;
    return false;
  }
  // The transcript takes messages whole, header included, and in wire order; the Finished values
  // and the client's CertificateVerify are computed over it.
  m_transcript.insert(m_transcript.end(), msg.begin(), msg.end());
  // The version: the highest both sides have. A supported_versions list
  // names each version the client speaks; without it the legacy version is
  // the client's highest.
  uint16_t clientMax = m_ch.legacyVersion;
  uint16_t chosen = clientMax > cfg.maxVersion ? static_cast<uint16_t>(cfg.maxVersion) : clientMax;
  // With a list, the legacy version is ignored. For a list of 0x0304 and 0x0303 and a maxVersion
  // of 0x0303, clientMax becomes 0x0304 and chosen 0x0303. Values whose high byte is not 3, such
  // as the reserved 0x0A0A, are skipped.
  if (!m_ch.versions.empty()) {
    clientMax = chosen = 0;
    for (uint16_t v : m_ch.versions) {
      if ((v >> 8) != 3) continue;
      if (v > clientMax) clientMax = v;
      if (v <= cfg.maxVersion && v > chosen) chosen = v;
    }
  }
  // chosen stays 0 when no listed version is usable, so that case fails here too. The fixed floor
  // of 0x0301 keeps SSL 3.0 out even if minVersion is set lower. clientMax is used only to choose
  // the message and for the log.
  if (chosen < cfg.minVersion || chosen < 0x0301) {
    log.logError(clientMax > cfg.maxVersion
                     ? "The client requires a higher TLS version than this server allows."
                     : "Server requires higher TLS version than what client can accept.");
    log.logDataHex32("clientVersion", clientMax);
    log.logDataHex32("minMinorVersion", static_cast<uint32_t>(cfg.minVersion));
    sendAlert(t, kAlertProtocolVersion, log);
    reason = 117;
    return false;
  }
  m_version = chosen;
  if (!m_ch.nullCompression) {
    log.logError("Unable to select suitable compression method.");
    sendAlert(t, kAlertHandshakeFailure, log);
    reason = 118;
    return false;
  }
  if (m_ch.renegInfo && !m_ch.renegData.empty()) {
    log.logError("The client's renegotiation_info is not empty on the first handshake.");
    sendAlert(t, kAlertHandshakeFailure, log);
    reason = 102;
    return false;
  }
  // Either signal counts, the extension or the signalling suite value; sendServerFlight then
  // answers with an empty renegotiation_info.
  m_peerSecureReneg = m_ch.renegInfo || m_ch.scsv;
  if (!chooseServerSuite(cfg, log)) {
    sendAlert(t, kAlertHandshakeFailure, log);
    reason = 118;
    return false;
  }
  if (log.verboseTls() || log.verbose()) {
    log.logData("tlsVersion", versionName());
    log.logData("cipherSuite", suiteName());
  }
  std::memcpy(m_clientRandom, m_ch.random, 32);
  m_sh = ServerHello();
  m_sh.ems = m_ch.ems;
  if (!randomFill(32, m_sh.random)) {
    reason = 100;
    return false;
  }
  if (!sendServerFlight(t, cfg, ms, reason, log)) return false;
  if (!readClientFlight(t, cfg, ms, reason, log)) return false;
  return true;
}

// Sends ServerHello, Certificate, ServerKeyExchange for the ephemeral suites, CertificateRequest
// if CA names are configured, and ServerHelloDone. ServerHello echoes only extensions the client
// offered, as a client may abort on one it did not ask for.
bool TlsProtocol::sendServerFlight(TlsTransport& t, const TlsServerConfig& cfg, uint32_t ms,
                                   int& reason, LogBase& log) {
  const tls::SuiteInfo* suite = tls::findSuite(m_suite);
  bool ecdhe = suite->kx == tls::kKxEcdheRsa || suite->kx == tls::kKxEcdheEcdsa;
  // ServerHello: an empty session id (no server-side resumption).
  Bytes sh;
  WireWriter w(sh);
  w.u16(m_version);
  w.bytes(m_sh.random, 32);
  w.u8(0);
  w.u16(m_suite);
  w.u8(0);
  size_t ext = w.open(2);
  if (m_peerSecureReneg) {
    w.u16(0xff01);
    w.u16(1);
    w.u8(0);
  }
  if (m_ch.ems) {
    w.u16(23);
    w.u16(0);
  }
  // The list has one entry, 0, the uncompressed point format, and matters only when an elliptic
  // curve exchange was chosen.
  if (ecdhe && m_ch.pointFormats) {
    w.u16(11);
    w.u16(2);
    w.u8(1);
    w.u8(0);
  }
  w.close(ext, 2);
  // The fixed fields plus an empty two-byte extensions length make 40 bytes. In that case the
  // length field is cut off as well, leaving 38, since the extension block may be left out
  // entirely.
  if (sh.size() == 2 + 32 + 1 + 2 + 1 + 2) sh.resize(sh.size() - 2);  // no extensions at all
  if (!sendHandshake(t, kHtServerHello, sh, ms, log)) {
    reason = 120;
    return false;
  }
  Bytes certs;
  WireWriter cw(certs);
  size_t list = cw.open(3);
  for (int i = 0; i < cfg.chain->numCerts(); ++i) {
    const DataBuffer& der = cfg.chain->cert(i)->x509().der();
    cw.u24(der.getSize());
    cw.bytes(der.getData(), der.getSize());
  }
  cw.close(list, 3);
  if (!sendHandshake(t, kHtCertificate, certs, ms, log)) {
    reason = 120;
    return false;
  }
  bool dhe = suite->kx == tls::kKxDheRsa;
  // RSA key transport skips this message, as the client encrypts the premaster to the
  // certificate's own key.
  if (ecdhe || dhe) {
    LogContextExitor c2(log, dhe ? "addServerDheEx" : "addServerEcDheEx");
    Bytes pub;
    if (dhe) {
      // The 2048-bit MODP group of RFC 3526 (14) with a fresh private value.
      m_serverDh = std::make_unique<VarnokDh>();
      DataBuffer p, g, e;
      if (!m_serverDh->useOakleyGroup(14) || !m_serverDh->createE(2048, log) ||
          !m_serverDh->getPGE(p, g, e)) {
        reason = 100;
        return false;
      }
      m_dhP.assign(p.getData(), p.getData() + p.getSize());
      m_dhG.assign(g.getData(), g.getData() + g.getSize());
      pub.assign(e.getData(), e.getData() + e.getSize());
    } else if (!makeKeyShare(m_serverGroup, pub)) {
      reason = 100;
      return false;
    }
    Bytes ske;
    WireWriter kw(ske);
    // DHE sends the prime, the generator and the public value, each with a two-byte length. ECDHE
    // sends curve type 3 (named curve), the group code and the point with a one-byte length.
    if (dhe) {
      kw.u16(static_cast<uint32_t>(m_dhP.size()));
      kw.bytes(m_dhP);
      kw.u16(static_cast<uint32_t>(m_dhG.size()));
      kw.bytes(m_dhG);
      kw.u16(static_cast<uint32_t>(pub.size()));
      kw.bytes(pub);
    } else {
      kw.u8(3);
      kw.u16(m_serverGroup);
      kw.u8(static_cast<uint32_t>(pub.size()));
      kw.bytes(pub);
    }
    // Without signature_algorithms the client takes SHA-1 (RFC 5246 7.4.1.4.1).
    std::vector<uint16_t> offered = m_ch.sigAlgs;
    if (!m_ch.sigAlgsPresent) offered = {0x0201, 0x0203};
    bool legacy = m_version < 0x0303;
    // Before TLS 1.2 the signature carries no algorithm field, so scheme stays 0 and the legacy
    // signer is used; at TLS 1.2 a 0 means nothing suitable was offered.
    uint16_t scheme = legacy ? 0 : tls::chooseSignScheme(cfg.chain->leaf()->x509(), offered, false);
    if (!scheme && !legacy) {
      log.logError("The client offers no signature algorithm that fits the server key.");
      sendAlert(t, kAlertHandshakeFailure, log);
      reason = 118;
      return false;
    }
    // The signature covers the client random, the server random and the parameters. ske is copied
    // at this point, before kw appends the scheme and signature to the same buffer. Including the
    // randoms ties the parameters to this one handshake.
    Bytes signedData(m_clientRandom, m_clientRandom + 32);
    signedData.insert(signedData.end(), m_sh.random, m_sh.random + 32);
    signedData.insert(signedData.end(), ske.begin(), ske.end());
    Bytes sig;
    bool signedOk =
        legacy ? tls::signLegacy(*cfg.chain->leaf(), signedData.data(), signedData.size(), sig, log)
               : tls::signWithScheme(*cfg.chain->leaf(), scheme, signedData.data(),
                                     signedData.size(), sig, log);
    if (!signedOk) {
      log.logError("Failed to get the server certificate private key.");
      sendAlert(t, kAlertInternalError, log);
      reason = 120;
      return false;
    }
    if (!legacy) kw.u16(scheme);
    kw.u16(static_cast<uint32_t>(sig.size()));
    kw.bytes(sig);
    if (!sendHandshake(t, kHtServerKeyExchange, ske, ms, log)) {
      reason = 120;
      return false;
    }
  }
  // readClientFlight uses the same test to decide whether to expect a Certificate, so both places
  // must stay in step.
  if (!cfg.acceptableCaDns.empty()) {
    if (log.verboseTls()) log.logInfo("Sending a CertificateRequest.");
    Bytes cr;
    WireWriter rw(cr);
    rw.u8(2);
    rw.u8(1);   // rsa_sign
    rw.u8(64);  // ecdsa_sign
    // The algorithm list exists in this message only from TLS 1.2 on; an older client would read
    // it as part of the CA names.
    if (m_version >= 0x0303) {
      size_t algs = rw.open(2);
      for (size_t i = 0; i < tls::kNumSignatureSchemes; ++i) {
        uint16_t s = tls::kSignatureSchemes[i];
        if (s != 0x0807) rw.u16(s);  // no Ed25519 client keys
      }
      rw.close(algs, 2);
    }
    size_t names = rw.open(2);
    for (const std::string& dn : cfg.acceptableCaDns) {
      DataBuffer der;
      LogNull quiet;
      // A name that cannot be converted to DER is left out of the request without failing the
      // handshake.
      if (!dnTextToDer(dn.c_str(), der, quiet)) continue;
      rw.u16(der.getSize());
      rw.bytes(der.getData(), der.getSize());
    }
    rw.close(names, 2);
    if (!sendHandshake(t, kHtCertificateRequest, cr, ms, log)) {
      reason = 120;
      return false;
    }
  } else if (log.verboseTls()) {
    log.logInfo("Not sending a CertificateRequest.");
  }
  Bytes done;
  // Flush before waiting for the reply: the client answers only after ServerHelloDone, so buffered
  // records would leave both sides waiting until the deadline.
  if (!sendHandshake(t, kHtServerHelloDone, done, ms, log) || !flushOut(t, ms, log)) {
    reason = 120;
    return false;
  }
  return true;
}

// The caller computes expect before this call, since a Finished covers the transcript up to but
// not including itself. The message is appended only after it matched, ready for the hash of the
// server's own Finished.
bool TlsProtocol::readPeerFinished(TlsTransport& t, uint32_t ms, const uint8_t* expect, size_t len,
                                   const char* who, int& reason, LogBase& log) {
  uint8_t type = 0;
  tls::Bytes msg;
  if (!nextHandshakeMessage(t, ms, type, msg, log) || type != kHtFinished) {
    log.logError(("Expected the " + std::string(who) + "'s Finished.").c_str());
    reason = 109;
    return false;
  }
  // The length test comes first, so the comparison never reads past msg; the comparison itself
  // takes the same time wherever the bytes differ.
  if (msg.size() != 4 + len || !tls::equalConstTime(msg.data() + 4, expect, len)) {
    log.logError(("The " + std::string(who) + "'s Finished is wrong.").c_str());
    sendAlert(t, kAlertDecryptError, log);
    reason = 116;
    return false;
  }
  m_transcript.insert(m_transcript.end(), msg.begin(), msg.end());
  return true;
}

bool TlsProtocol::readChangeCipherSpec(TlsTransport& t, uint32_t ms, LogBase& log) {
  uint8_t ct;
  Bytes body;
  // Leftover handshake bytes in m_hsIn would have arrived under the old keys and then be continued
  // under the new ones, so the buffer must be empty when the keys change.
  if (!m_hsIn.empty() || !readRecord(t, ms, ct, body, log)) {
    log.logError("Expected the client's ChangeCipherSpec.");
    return false;
  }
  if (ct != kCtChangeCipherSpec || body.size() != 1 || body[0] != 1) {
    log.logError("Expected the client's ChangeCipherSpec.");
    sendAlert(t, kAlertUnexpectedMessage, log);
    return false;
  }
  return true;
}

// Expects Certificate (if requested), ClientKeyExchange, CertificateVerify (if a certificate
// came), ChangeCipherSpec and Finished in exactly this order, then sends the server's own
// ChangeCipherSpec and Finished. The transcript grows between the steps, so moving an append
// changes the hashes that follow.
bool TlsProtocol::readClientFlight(TlsTransport& t, const TlsServerConfig& cfg, uint32_t ms,
                                   int& reason, LogBase& log) {
  const tls::SuiteInfo* suite = tls::findSuite(m_suite);
  bool wantCert = !cfg.acceptableCaDns.empty();
  uint8_t type;
  Bytes msg;
  if (!nextHandshakeMessage(t, ms, type, msg, log)) {
    reason = 109;
    return false;
  }
  if (wantCert) {
    if (type != kHtCertificate) {
      log.logError("The server requires a valid client cert, but the client provided none.");
      sendAlert(t, kAlertHandshakeFailure, log);
      reason = 121;
      return false;
    }
    if (!parseClientCertificate(msg.data() + 4, msg.size() - 4, log)) {
      sendAlert(t, kAlertDecodeError, log);
      reason = 121;
      return false;
    }
    m_transcript.insert(m_transcript.end(), msg.begin(), msg.end());
    bool unknownCa = false;
    // When the check fails, the alert tells the client why: handshake_failure for an empty list,
    // unknown_ca for an issuer that is not accepted, and bad_certificate for the rest.
    if (!tls::checkClientChain(m_clientCerts, cfg.acceptableCaDns, cfg.minRsaBits, unknownCa,
                               log)) {
      log.logError("Client certificate not verified.");
      sendAlert(t,
                m_clientCerts.empty() ? kAlertHandshakeFailure
                : unknownCa           ? kAlertUnknownCa
                                      : kAlertBadCertificate,
                log);
      reason = 121;
      return false;
    }
    if (!nextHandshakeMessage(t, ms, type, msg, log)) {
      reason = 109;
      return false;
    }
  }
  if (type != kHtClientKeyExchange) {
    log.logError("Expected ClientKeyExchange, but did not receive it..");
    sendAlert(t, kAlertUnexpectedMessage, log);
    reason = 123;
    return false;
  }
  Secret pms;
  {
    LogContextExitor c2(log, "svrProcessClientKeyExchange");
    WireReader r(msg.data() + 4, msg.size() - 4);
    Bytes value;
    // The encrypted premaster and the finite-field DH value carry a two-byte length, an elliptic
    // curve point only one byte.
    bool twoByteLength = suite->kx == tls::kKxRsa || suite->kx == tls::kKxDheRsa;
    bool ok = twoByteLength ? r.copy(2, value) : r.copy(1, value);
    if (!ok || !r.atEnd() || value.empty()) {
      log.logError("Malformed ClientKeyExchange.");
      sendAlert(t, kAlertDecodeError, log);
      reason = 123;
      return false;
    }
    if (suite->kx == tls::kKxRsa) {
      DataBuffer keyDer;
      keyDer.setSecure(true);
      if (!cfg.chain->leaf()->getPrivateKeyDer(keyDer)) {
        log.logError("Server certificate does not have a private key.");
        sendAlert(t, kAlertInternalError, log);
        reason = 123;
        return false;
      }
      if (!rsaPremaster(keyDer, value.data(), value.size(), m_ch.legacyVersion, pms, log)) {
        sendAlert(t, kAlertInternalError, log);
        reason = 123;
        return false;
      }
    } else if (suite->kx == tls::kKxDheRsa) {
      VarnokBignum yc;
      DataBuffer k;
      // computeK leaves the shared value in the k member of m_serverDh, which is then exported to
      // the local buffer k. The object is released after use, so each private value serves one
      // exchange.
      if (!m_serverDh || !yc.fromBytes(value.data(), static_cast<uint32_t>(value.size())) ||
          !m_serverDh->computeK(yc, log) || !m_serverDh->k.toBytes(k)) {
        log.logError("The client's DH public value is not valid.");
        sendAlert(t, kAlertIllegalParameter, log);
        reason = 123;
        return false;
      }
      // The premaster is the shared value without its leading zero bytes.
      uint32_t z = 0;
      while (z < k.getSize() && k.getData()[z] == 0) ++z;
      pms.assign(k.getData() + z, k.getSize() - z);
      k.secureClear();
      m_serverDh.reset();
    } else if (!sharedSecret(m_serverGroup, value, pms)) {
      log.logError("Failed to load clients's ECDH public key.");
      sendAlert(t, kAlertIllegalParameter, log);
      reason = 123;
      return false;
    }
  }
  // Appended before the master secret is derived, because the extended master secret hashes the
  // handshake up to and including ClientKeyExchange.
  m_transcript.insert(m_transcript.end(), msg.begin(), msg.end());
  if (!masterSecret12(pms)) return false;
  pms.wipe();
  // The certificate alone proves nothing about its sender; the signature over the transcript shows
  // that the client holds the matching private key.
  if (!m_clientCerts.empty()) {
    LogContextExitor c3(log, "svrProcessCertificateVerify");
    if (!nextHandshakeMessage(t, ms, type, msg, log) || type != kHtCertificateVerify) {
      log.logError("Expected CertifificateVerify, but did not receive it..");
      sendAlert(t, kAlertUnexpectedMessage, log);
      reason = 124;
      return false;
    }
    WireReader r(msg.data() + 4, msg.size() - 4);
    bool legacy = m_version < 0x0303;
    uint16_t scheme = 0;
    Bytes sig;
    if ((!legacy && !r.u16(scheme)) || !r.copy(2, sig) || !r.atEnd()) {
      sendAlert(t, kAlertDecodeError, log);
      reason = 124;
      return false;
    }
    bool offered = legacy;
    // The scheme must be one the CertificateRequest listed, so the loop applies the same table and
    // the same 0x0807 exclusion. Below TLS 1.2 no scheme is sent and offered is already true.
    for (size_t i = 0; i < tls::kNumSignatureSchemes; ++i)
      offered |= tls::kSignatureSchemes[i] == scheme && scheme != 0x0807;
    // The signature covers everything before this message, so the message joins the transcript
    // only after it has been verified. The raw transcript is passed because the scheme may use a
    // different hash from the suite.
    bool verified =
        offered &&
        (legacy ? tls::verifyLegacySignature(*m_clientCerts[0], m_transcript.data(),
                                             m_transcript.size(), sig.data(), sig.size(), log)
                : tls::verifySchemeSignature(*m_clientCerts[0], scheme, m_transcript.data(),
                                             m_transcript.size(), sig.data(), sig.size(), log));
    if (!verified) {
      log.logError("CertificateVerify signature is invalid.");
      sendAlert(t, kAlertBadCertificate, log);
      reason = 124;
      return false;
    }
    if (log.verboseTls()) log.logInfo("CertificateVerify signature is valid.");
    m_transcript.insert(m_transcript.end(), msg.begin(), msg.end());
  }
  Keys12 k;
  if (!keys12(k, reason)) return false;
  if (!readChangeCipherSpec(t, ms, log)) {
    reason = 102;
    return false;
  }
  // The read side switches right after the client's ChangeCipherSpec, so its Finished is the first
  // message read under the new keys.
  if (!installKeys12(m_read, k, true)) {
    reason = 100;
    return false;
  }
  uint8_t th[64];
  size_t hl = handshakeHash12(th);
  Secret vd;
  if (!prf(m_master, "client finished", th, hl, 12, vd)) return false;
  if (!readPeerFinished(t, ms, vd.data(), 12, "client", reason, log)) return false;
  m_clientVerifyData.assign(vd.data(), vd.data() + 12);
  const uint8_t ccs = 1;
  // The ChangeCipherSpec record must still go out under the old write state; the new keys are
  // installed only once it has been written, and the Finished then uses them.
  if (!writeRecord(t, kCtChangeCipherSpec, &ccs, 1, ms, log) || !installKeys12(m_write, k, false)) {
    reason = 114;
    return false;
  }
  // Hashed again because the transcript now also holds the client's Finished, which the server's
  // Finished must cover.
  hl = handshakeHash12(th);
  if (!prf(m_master, "server finished", th, hl, 12, vd)) return false;
  m_serverVerifyData.assign(vd.data(), vd.data() + 12);
  if (!sendHandshake(t, kHtFinished, m_serverVerifyData, ms, log)) {
    reason = 114;
    return false;
  }
  return true;
}

}  // namespace varnok
