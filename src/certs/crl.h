// X.509 certificate revocation lists (RFC 5280 section 5): the reader of a
// CRL in DER or PEM, its signature check against the issuer, its dates and
// the lookup of a serial number among the revoked entries.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "certs/der_reader.h"
#include "core/data_buffer.h"

namespace varnok {

class LogBase;
class VarnokX509;

class CertRevocationList {
 public:
  // Reads a CRL; false with a logged reason when it is not one.
  bool load(const uint8_t* p, uint32_t n, LogBase& log);

  // The CRL was signed by this certificate (its name is the CRL's issuer and
  // its key verifies the signature).
  bool signedBy(const VarnokX509& issuer, LogBase& log) const;
  // The serial (INTEGER content bytes) is among the revoked entries.
  bool lists(const uint8_t* serial, uint32_t n) const;

  int64_t thisUpdate() const { return m_thisUpdate; }
  // 0 when the CRL names no next update.
  int64_t nextUpdate() const { return m_nextUpdate; }
  size_t numRevoked() const { return m_revoked.size(); }

 private:
  DerTlv at(uint32_t off, uint32_t len) const;
  struct Span {
    uint32_t off = 0, len = 0;
  };
  DataBuffer m_der;
  Span m_tbs, m_sigAlg, m_issuer, m_sig;
  int64_t m_thisUpdate = 0, m_nextUpdate = 0;
  // The serial numbers of the revoked entries, leading zero bytes dropped.
  std::vector<std::string> m_revoked;
};

// The http URLs of a certificate's CRL distribution points (2.5.29.31), in
// order; URLs of other schemes are left out.
void crlDistributionUrls(const VarnokX509& cert, std::vector<std::string>& out,
                         std::vector<std::string>* otherSchemes = nullptr);

}  // namespace varnok
