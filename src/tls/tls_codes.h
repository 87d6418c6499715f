// The numbers of TLS: content types, handshake message types, alerts,
// groups, shared by the client and server halves of the engine.
#pragma once

#include <cstdint>

namespace varnok {
namespace tlscodes {

enum : uint8_t {
  kCtChangeCipherSpec = 20,
  kCtAlert = 21,
  kCtHandshake = 22,
  kCtApplicationData = 23,
};

enum : uint8_t {
  kHtHelloRequest = 0,
  kHtClientHello = 1,
  kHtServerHello = 2,
  kHtNewSessionTicket = 4,
  kHtEncryptedExtensions = 8,
  kHtCertificate = 11,
  kHtServerKeyExchange = 12,
  kHtCertificateRequest = 13,
  kHtServerHelloDone = 14,
  kHtCertificateVerify = 15,
  kHtClientKeyExchange = 16,
  kHtFinished = 20,
  kHtKeyUpdate = 24,
  kHtMessageHash = 254,
};

enum : uint8_t {
  kAlertCloseNotify = 0,
  kAlertUnexpectedMessage = 10,
  kAlertBadRecordMac = 20,
  kAlertRecordOverflow = 22,
  kAlertHandshakeFailure = 40,
  kAlertBadCertificate = 42,
  kAlertUnsupportedCertificate = 43,
  kAlertCertificateUnknown = 46,
  kAlertIllegalParameter = 47,
  kAlertUnknownCa = 48,
  kAlertDecodeError = 50,
  kAlertDecryptError = 51,
  kAlertProtocolVersion = 70,
  kAlertInsufficientSecurity = 71,
  kAlertInternalError = 80,
  kAlertNoRenegotiation = 100,
  kAlertUnsupportedExtension = 110,
  kAlertCertificateRequired = 116,
};

inline constexpr uint16_t kGroupX25519 = 0x001d;
inline constexpr uint16_t kGroupP256 = 0x0017;

// SHA-256 of "HelloRetryRequest": the ServerHello random of a retry request.
inline constexpr uint8_t kHelloRetryRandom[32] = {
    0xCF, 0x21, 0xAD, 0x74, 0xE5, 0x9A, 0x61, 0x11, 0xBE, 0x1D, 0x8C, 0x02, 0x1E, 0x65, 0xB8, 0x91,
    0xC2, 0xA2, 0x11, 0x16, 0x7A, 0xBB, 0x8C, 0x5E, 0x07, 0x9E, 0x09, 0xE2, 0xC8, 0xA8, 0x33, 0x9C};

}  // namespace tlscodes
}  // namespace varnok
