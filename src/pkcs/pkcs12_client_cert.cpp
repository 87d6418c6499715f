/*
 * Builds a client's chain from one of two inputs. PEM text goes through PemItems, which supplies
 * the key and its chain; other bytes go through Pkcs12, where the issuers are found by matching
 * names. Both ways put the certificate with the key first.
 */
#include "pkcs/pkcs12_client_cert.h"

#include <cstring>
#include <string>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/xstring.h"
#include "pkcs/pem_items.h"
#include "pkcs/pkcs12.h"

namespace varnok {

bool loadClientCertChain(const DataBuffer& bytes, const char* password, std::vector<CertPtr>& chain,
                         LogBase& log) {
  LogContextExitor ctx(log, "loadClientCertChain");
  chain.clear();
  std::string text(reinterpret_cast<const char*>(bytes.getData()), bytes.getSize());
  if (text.find("-----BEGIN") != std::string::npos) {
    PemItems items;
    XString pw;
    pw.setSecureX(true);
    pw.setFromUtf8(password ? password : "");
    const bool loaded = items.loadPem(text.c_str(), pw, log);
    std::fill(text.begin(), text.end(), '\0');
    if (!loaded || items.privateKeys.empty()) {
      log.logError("The PEM holds no private key.");
      return false;
    }
    chain = items.chainForKey(0, log);
    DataBuffer der;
    der.setSecure(true);
    if (chain.empty() || !items.privateKeys[0].key->toPrivKeyDer(false, der, log)) return false;
    // The key is set on a new Certificate over the same X.509 data, which then replaces the entry
    // that came from items.
    auto first = std::make_shared<Certificate>(chain[0]->x509Ptr());
    first->setPrivateKeyDer(der);
    chain[0] = first;
    return true;
  }
  Pkcs12 p12;
  if (!p12.pkcs12FromDb(bytes, password, log)) return false;
  CertPtr leaf = p12.primaryCert();
  // primaryCert() falls back to a certificate without a key, so the key is checked here.
  if (!leaf || !leaf->hasPrivateKey()) {
    log.logError("The PFX holds no certificate with a private key.");
    return false;
  }
  chain.push_back(leaf);
  // The cap of 16 ends the walk when two certificates name each other as issuer.
  while (chain.size() < 16 && !chain.back()->x509().isSelfIssued()) {
    std::string issuer = chain.back()->x509().dnWithNames(false);
    CertPtr next;
    for (const auto& c : p12.certs())
      if (c->cert != chain.back() && c->cert->x509().dnWithNames(true) == issuer) next = c->cert;
    if (!next) break;
    chain.push_back(next);
  }
  return true;
}

}  // namespace varnok
