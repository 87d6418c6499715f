/*
 * Gives out the DER, keys and log or JSON summaries of a certificate chain. The methods that take
 * an index check it themselves, because cert(i) does not; the loops stay within numCerts().
 */
#include "certs/shared_cert_chain.h"

#include <string>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "data/last_json_data.h"

namespace varnok {

bool SharedCertChain::certDer(int i, DataBuffer& out) const {
  if (i < 0 || i >= numCerts()) return false;
  // Cleared because appendDb adds to what is there. An index out of range returns earlier and
  // leaves out untouched.
  out.clear();
  return out.appendDb(cert(i)->x509().der());
}

bool SharedCertChain::privateKeyDer(int i, DataBuffer& out) const {
  if (i < 0 || i >= numCerts()) return false;
  // Marked before the key is written into it.
  out.setSecure(true);
  return cert(i)->getPrivateKeyDer(out);
}

void SharedCertChain::logChain(LogBase& log) const {
  LogContextExitor ctx(log, "certChain");
  if (m_certs.empty()) {
    log.logInfo("The certificate chain is empty..");
    return;
  }
  for (const CertPtr& c : m_certs) log.logData("subject", c->x509().dnWithNames(true).c_str());
}

void SharedCertChain::recordJson(LogBase& log, const char* prefix) const {
  for (int i = 0; i < numCerts(); ++i) {
    // With prefix "tls", the first entry is "tls.clientCertChain[0]".
    std::string at = std::string(prefix) + ".clientCertChain[" + std::to_string(i) + "]";
    StringBuffer cn, serial;
    cert(i)->x509().getNamePart(true, "2.5.4.3", cn);
    cert(i)->x509().getSerialNumber(serial);
    updateLastJsonString(log, (at + ".subject").c_str(), cn.getString());
    updateLastJsonString(log, (at + ".serial").c_str(), serial.getString());
  }
}

}  // namespace varnok
