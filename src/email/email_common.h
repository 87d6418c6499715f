// _vnEmailCommon: the state every part of one e-mail shares (charset,
// preferred charset, saving and sending settings, the security results of a
// read). Counted atomically and locked on its own, so one e-mail reached
// through two Email objects on two threads cannot race.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "certs/certificate.h"
#include "core/string_buffer.h"

namespace varnok {

class _vnEmailCommon {
 public:
  _vnEmailCommon() = default;
  _vnEmailCommon(const _vnEmailCommon&) = delete;
  _vnEmailCommon& operator=(const _vnEmailCommon&) = delete;

  static _vnEmailCommon* createNew() { return new _vnEmailCommon(); }
  void incRef() { m_refs.fetch_add(1, std::memory_order_relaxed); }
  void decRef() {
    if (m_refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  void copySettingsFrom(_vnEmailCommon& other);
  std::mutex& mutex() { return m_mutex; }

  StringBuffer m_charset;
  StringBuffer m_preferredCharset;
  int m_mailboxNumber = -1;
  bool m_overwriteExisting = true;
  bool m_signaturesValid = false;
  bool m_decrypted = false;
  int m_signedLayers = 0;
  int m_encryptedLayers = 0;
  // The signer and decryption certificates of the layers unwrapped on reading.
  std::vector<CertPtr> m_signerCerts;
  std::vector<CertPtr> m_decryptCerts;
  bool m_sendSigned = false;
  bool m_sendEncrypted = false;
  // The certificate S/MIME signing uses (set, or found by the From address
  // on the first signing) and the explicit encryption certificates.
  CertPtr m_signingCert;
  std::vector<CertPtr> m_encryptCerts;

 private:
  ~_vnEmailCommon() = default;
  std::atomic<int> m_refs{1};
  std::mutex m_mutex;
};

// Holds one reference and releases it on destruction.
class EmailCommonRef {
 public:
  EmailCommonRef() : m_p(_vnEmailCommon::createNew()) {}
  explicit EmailCommonRef(_vnEmailCommon* p) : m_p(p) {
    if (m_p) m_p->incRef();
  }
  EmailCommonRef(const EmailCommonRef&) = delete;
  EmailCommonRef& operator=(const EmailCommonRef&) = delete;
  ~EmailCommonRef() {
    if (m_p) m_p->decRef();
  }
  void reset(_vnEmailCommon* p) {
    if (p) p->incRef();
    if (m_p) m_p->decRef();
    m_p = p;
  }
  _vnEmailCommon* get() const { return m_p; }
  _vnEmailCommon* operator->() const { return m_p; }

 private:
  _vnEmailCommon* m_p;
};

}  // namespace varnok
