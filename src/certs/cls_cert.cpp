/*
 * Implements the certificate object that callers use: it loads one certificate, reads its fields,
 * builds and verifies its chain, and exports it and its keys. A load replaces m_cert, drops the
 * cached chain result and files the certificate, with the others of its bundle, in m_sources,
 * where the issuer and chain lookups search later. Public members take the object's lock, mostly
 * through Frame, while the private helpers without a lock count on the caller's. With no
 * certificate loaded the getters still return, with an empty, zero or false value, and the
 * validity dates with the current time.
 */
#include "certs/cls_cert.h"

#include <atomic>
#include <cstring>
#include <ctime>
#include <new>

#include "certs/cert_signature.h"
#include "certs/cert_store.h"
#include "certs/cls_cert_chain.h"
#include "certs/dn_text.h"
#include "certs/pfx_hooks.h"
#include "certs/revocation.h"
#include "certs/trusted_roots.h"
#include "core/cls_task.h"
#include "core/crit_sec.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "crypto/hash_ids.h"
#include "crypto/hash_util.h"
#include "data/cls_bin_data.h"
#include "fileio/buffer_files.h"
#include "fileio/output_file.h"
#include "platform/pkcs11_token.h"
#include "pubkey/cls_private_key.h"
#include "pubkey/cls_public_key.h"
#include "pubkey/mp_int.h"
#include "pubkey/public_key.h"
#include "text/cls_date_time.h"
#include "text/content_coding.h"
#include "text/sys_time.h"
#include "text/text_ops.h"

namespace varnok {

// A public member: the object lock and the method header in the log.
class ClsCert::Frame {
 public:
  Frame(ClsCert* c, const char* name) : m_lock(c), m_ctx(c, name) {}

 private:
  // Members are built in this order and destroyed in reverse: the lock is taken before the log
  // header is opened, and the header is closed while the lock is still held. Swapped, two threads
  // could work on the same object's log at once.
  CritSecExitor m_lock;
  LogContextExitor m_ctx;
};

namespace {

constexpr const char* kNoCert = "No certificate";

void setOut(XString& out, const StringBuffer& sb) { out.setFromUtf8N(sb.getString(), sb.length()); }

}  // namespace

ClsCert* ClsCert::createNewCls() { return new (std::nothrow) ClsCert(); }

// m_sources gets its first set here and is later only replaced by another set, so the methods
// below use it without a null test.
ClsCert::ClsCert() : m_sources(std::make_shared<SystemCerts>()) {
  m_classId = 3;
  // Marked before any PIN is stored, so the mark is in place when put_SmartCardPin copies one in.
  m_smartCardPin.setSecureX(true);
}

ClsCert::~ClsCert() = default;

// The text is the base64 DER without PEM markers, which SetFromEncoded can read back. The output
// is emptied first, so a false return leaves it empty.
bool ClsCert::getSerialized(XString& out) {
  CritSecExitor lock(this);
  out.clear();
  if (!m_cert) return false;
  StringBuffer sb;
  if (!m_cert->getDerBase64(sb)) return false;
  setOut(out, sb);
  return true;
}

CertPtr ClsCert::getCertificate() {
  CritSecExitor lock(this);
  return m_cert;
}

// The caller gets a share of the current set. A later load that starts a new set leaves the
// caller's one as it was.
SysCertsPtr ClsCert::getSources() {
  CritSecExitor lock(this);
  return m_sources;
}

// Wraps the certificate without copying it: the new object and the caller share it, so a private
// key set through one is seen by the other. No lock is taken, because nobody else has the new
// object yet. Null for a null certificate or when the object cannot be allocated.
ClsCert* ClsCert::createFromCert(const CertPtr& cert, LogBase& log) {
  if (!cert) return nullptr;
  ClsCert* c = createNewCls();
  if (!c) return nullptr;
  c->m_cert = cert;
  c->m_sources->addCertificateLater(cert);
  (void)log;
  return c;
}

// The caller holds the lock. The cached chain result belongs to the certificate that leaves, so
// both go together; otherwise VerifySignature would answer for the next certificate with the old
// one's result. The sources are left alone.
void ClsCert::clearCertificate() {
  m_cert.reset();
  m_haveCachedChain = false;
  m_cachedResult = false;
}

// Swaps the certificate but keeps the present sources, where a file load would start a new set. A
// null argument still drops the old certificate, so the object is empty afterwards.
bool ClsCert::injectCert(const CertPtr& cert, LogBase& log) {
  CritSecExitor lock(this);
  LogContextExitor ctx(log, "injectCert");
  clearCertificate();
  if (!cert) {
    log.logError("certificate is null");
    return false;
  }
  m_cert = cert;
  return true;
}

// Common end of the loads: hold the certificate and file it in the sources.
bool ClsCert::finishLoad(const CertPtr& cert) {
  // A null certificate stands for a failed load and is stored as well, so m_cert and the return
  // value agree. The settings step reads m_cert and has to come after this line.
  m_cert = cert;
  applySmartCardSettings();
  if (cert) m_sources->addCertificate(cert, m_log);
  logSuccessFailure(cert != nullptr);
  return cert != nullptr;
}

bool ClsCert::failWaits(const char* method, const char* what) {
  Frame f(this, method);
  m_log.logError(what);
  logSuccessFailure(false);
  return false;
}

bool ClsCert::loadFromBinary(const DataBuffer& data, LogBase& log) {
  CritSecExitor lock(this);
  LogContextExitor ctx(log, "loadFromBinary");
  clearCertificate();
  // A new set is made instead of emptying the old one, because an object returned by FindIssuer
  // may share the old set and still need what is in it.
  m_sources = std::make_shared<SystemCerts>();
  SysCertsPtr sources = m_sources;
  // Files each certificate of a PKCS#7 bundle in the sources while the parse runs, so that issuers
  // delivered with the certificate can be found later. The lambda refers to locals and must not be
  // kept beyond this call.
  CertDerSink sink = [&sources, &log](const uint8_t* p, uint32_t n) { sources->addCertDer(p, n, log); };
  m_cert = createFromBinary(data.getData(), data.getSize(), &sink, log);
  if (m_cert) m_sources->addCertificate(m_cert, log);
  return m_cert != nullptr;
}

bool ClsCert::LoadFromFile(XString& path) {
  Frame f(this, "LoadFromFile");
  m_log.logData("path", path.getUtf8());
  // Dropped before the file is read: if the path cannot be opened, the object ends up empty and
  // does not keep its former certificate.
  clearCertificate();
  m_sources = std::make_shared<SystemCerts>();
  SysCertsPtr sources = m_sources;
  CertDerSink sink = [&sources, this](const uint8_t* p, uint32_t n) { sources->addCertDer(p, n, m_log); };
  return finishLoad(createFromFile(path.getUtf8(), &sink, m_log));
}

bool ClsCert::LoadFromBinary(DataBuffer& data) {
  Frame f(this, "LoadFromBinary");
  bool ok = loadFromBinary(data, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsCert::LoadFromBd(ClsBinData* bd) {
  DataBuffer copy;
  // The bytes are copied before Frame takes this object's lock, so the parse runs on a private
  // copy and not on the BinData's own buffer.
  copyBytesOf(bd, copy);
  Frame f(this, "LoadFromBd");
  if (!bd) return false;
  bool ok = loadFromBinary(copy, m_log);
  logSuccessFailure(ok);
  return ok;
}

// Common path of the text loads. With pemOnly a BEGIN CERTIFICATE marker is required; without it
// PKCS#7 PEM and bare base64 pass too. With freshSources false, as SetFromEncoded calls it,
// certificates gathered by earlier loads stay available for issuer lookups.
bool ClsCert::loadText(XString& text, bool pemOnly, bool freshSources) {
  clearCertificate();
  if (freshSources) m_sources = std::make_shared<SystemCerts>();
  const char* t = text.getUtf8();
  uint32_t n = static_cast<uint32_t>(strlen(t));
  SysCertsPtr sources = m_sources;
  CertDerSink sink = [&sources, this](const uint8_t* p, uint32_t len) { sources->addCertDer(p, len, m_log); };
  return finishLoad(pemOnly ? createFromPemCertificate(t, n, &sink, m_log)
                            : createFromText(t, n, &sink, m_log));
}

bool ClsCert::LoadPem(XString& pem) {
  Frame f(this, "LoadPem");
  return loadText(pem, true, true);
}

bool ClsCert::LoadFromBase64(XString& text) {
  // Decided before Frame is built, so the log shows LoadPem's header alone and not one header
  // inside the other.
  if (text.containsSubstringUtf8("BEGIN CERTIFICATE")) return LoadPem(text);
  Frame f(this, "LoadFromBase64");
  return loadText(text, false, true);
}

bool ClsCert::SetFromEncoded(XString& text) {
  Frame f(this, "SetFromEncoded");
  return loadText(text, false, false);
}

// A PFX read through the containers layer: the first certificate with a
// private key (else the first) becomes this certificate; every certificate
// of the file goes to the certificate sources.
bool ClsCert::loadPfxInner(const DataBuffer& pfx, XString& password) {
  // Comes before the first return, so the password is marked secure on every way out.
  password.setSecureX(true);
  PfxReadFn reader = pfxReadHook();
  if (!reader) {
    m_log.logError("PKCS#12 (PFX) reading is not available: the container support is not registered.");
    logSuccessFailure(false);
    return false;
  }
  // Reached only when a reader is registered: without one the current certificate stays loaded.
  // From here on a PFX that cannot be read, or holds no certificate, leaves the object empty.
  clearCertificate();
  m_sources = std::make_shared<SystemCerts>();
  std::vector<CertPtr> certs;
  const bool read = reader(pfx, password.getUtf8(), certs, m_log);
  if (!read || certs.empty()) {
    if (read) m_log.logError("The PFX holds no certificate.");
    logSuccessFailure(false);
    return false;
  }
  // Starts at 1 because finishLoad files the first one itself: of three certificates, numbers 1
  // and 2 are added here and number 0 there.
  for (size_t i = 1; i < certs.size(); ++i) m_sources->addCertificate(certs[i], m_log);
  return finishLoad(certs.front());
}

bool ClsCert::LoadPfxData(DataBuffer& data, XString& password) {
  Frame f(this, "LoadPfxData");
  return loadPfxInner(data, password);
}

bool ClsCert::LoadPfxBd(ClsBinData* bd, XString& password) {
  // Both locks are held for the whole call, since loadPfxInner reads the BinData's bytes in place.
  // Frame then takes this object's lock a second time, so that lock has to be reentrant.
  CritSecPairExitor locks(this, bd);
  Frame f(this, "LoadPfxBd");
  if (!bd) {
    password.setSecureX(true);
    logSuccessFailure(false);
    return false;
  }
  return loadPfxInner(bd->data, password);
}

bool ClsCert::LoadPfxFile(XString& path, XString& password) {
  Frame f(this, "LoadPfxFile");
  m_log.logData("path", path.getUtf8());
  DataBuffer pfx;
  // The file can hold a private key, so the buffer is marked before the read fills it.
  pfx.setSecure(true);
  if (!loadFileX(pfx, path, m_log)) {
    password.setSecureX(true);
    logSuccessFailure(false);
    return false;
  }
  return loadPfxInner(pfx, password);
}

// The certificate (with its chain when asked) and its private key as PFX.
bool ClsCert::exportPfxInner(XString& password, bool includeChain, DataBuffer& out) {
  password.setSecureX(true);
  out.clear();
  PfxWriteFn writer = pfxWriteHook();
  if (!writer) {
    m_log.logError("PKCS#12 (PFX) writing is not available: the container support is not registered.");
    return false;
  }
  if (!m_cert) {
    m_log.logError(kNoCert);
    return false;
  }
  DataBuffer key;
  key.setSecure(true);
  // A PFX is not written for a certificate alone: a key that is missing, held back by its
  // provider's policy or barred by AvoidWindowsPkAccess ends the export before any chain is looked
  // up.
  if (!exportableKeyDer(key)) {
    m_log.logError("The certificate has no exportable private key.");
    return false;
  }
  std::vector<CertPtr> chain;
  if (includeChain) {
    if (!constructCertChain(m_cert, *m_sources, false, true, chain, m_log)) return false;
  } else {
    chain.push_back(m_cert);
  }
  // The key travels in a certificate object of its own, so that a key held by
  // the key provider is exported without changing the shared certificate.
  auto first = std::make_shared<Certificate>(m_cert->x509Ptr());
  first->setPrivateKeyDer(key);
  // Slot 0 has to be the certificate itself: the branch without a chain puts it there, and
  // constructCertChain is relied on to begin with it. The replacement shares the same parsed X.509
  // data and adds the key.
  chain[0] = first;
  return writer(chain, password.getUtf8(), out, m_log);
}

bool ClsCert::ExportToPfxData(XString& password, int includeChain, DataBuffer& out) {
  Frame f(this, "ExportToPfxData");
  bool ok = exportPfxInner(password, includeChain != 0, out);
  logSuccessFailure(ok);
  return ok;
}

bool ClsCert::ExportToPfxBd(XString& password, int includeChain, ClsBinData* bd) {
  // The PFX is handed over after this object's lock, under the BinData's alone.
  DataBuffer out;
  bool ok;
  {
    Frame f(this, "ExportToPfxBd");
    ok = bd && exportPfxInner(password, includeChain != 0, out);
    logSuccessFailure(ok);
  }
  if (ok) giveBytesTo(bd, out, false);
  return ok;
}

bool ClsCert::ExportToPfxFile(XString& path, XString& password, int includeChain) {
  Frame f(this, "ExportToPfxFile");
  m_log.logData("path", path.getUtf8());
  DataBuffer out;
  // The && order matters: the target file is not touched unless the PFX was made in full.
  bool ok = exportPfxInner(password, includeChain != 0, out) &&
            saveToFileUtf8(out, path.getUtf8(), &m_log);
  logSuccessFailure(ok);
  return ok;
}

// The store searches of the loads by name, address, serial and thumbprint:
// the stand-in system stores first, then the system CA bundle.
bool ClsCert::loadFromSystemStore(const std::function<bool(const VarnokX509&)>& accept) {
  // Callers hold the lock. The old certificate goes before the search, so a search without a hit
  // leaves the object empty.
  clearCertificate();
  m_sources = std::make_shared<SystemCerts>();
  if (CertPtr inStore = standInStoresFind(accept)) {
    m_log.logInfo("Found in a certificate store.");
    return finishLoad(inStore);
  }
  X509Ptr found = systemCaFind(accept);
  if (!found) {
    m_log.logError("Failed to find certificate.");
    logSuccessFailure(false);
    return false;
  }
  m_log.logInfo("Found in the system CA bundle.");
  // The bundle yields parsed X.509 data and nothing more, so a new Certificate is wrapped around
  // it, without a private key or key-provider facts. A hit in the stores is passed on as the
  // object the store gave.
  return finishLoad(std::make_shared<Certificate>(found));
}

bool ClsCert::LoadByCommonName(XString& cn) {
  Frame f(this, "LoadByCommonName");
  m_log.logData("commonName", cn.getUtf8());
  std::string wanted = cn.getUtf8();
  return loadFromSystemStore([&wanted](const VarnokX509& x) {
    StringBuffer v;
    // Compares the whole name, case included: "Example CA" finds neither "example ca" nor "Example
    // CA 2".
    return x.getNamePart(true, "2.5.4.3", v) && wanted == v.getString();
  });
}

bool ClsCert::LoadByEmailAddress(XString& address) {
  Frame f(this, "LoadByEmailAddress");
  m_log.logData("emailAddress", address.getUtf8());
  XString lowered;
  lowered.copyFromX(address);
  lowered.toLowerCase();
  std::string wanted = lowered.getUtf8();
  return loadFromSystemStore([&wanted](const VarnokX509& x) {
    StringBuffer v;
    // A certificate without an address is no error during a search, so what the lookup reports for
    // it is not written to the object's log.
    LogNull quiet;
    if (!x.getEmailAddress(v, quiet)) return false;
    v.toLowerCase();
    return !wanted.empty() && wanted == v.getString();
  });
}

bool ClsCert::LoadByIssuerAndSerialNumber(XString& issuerCN, XString& serial) {
  Frame f(this, "LoadByIssuerAndSerialNumber");
  DataBuffer wanted;
  appendEncoded(wanted, serial.getUtf8(), "hex");
  std::string cn = issuerCN.getUtf8();
  auto strip = [](const uint8_t* p, uint32_t n) {
    // Leading zeros are dropped so that the sign byte of a DER integer makes no difference: 00 8F
    // and 8F both compare as 8F. The n > 1 bound keeps the last byte, so serial number 0 stays 00
    // and does not become empty.
    while (n > 1 && *p == 0) {
      ++p;
      --n;
    }
    return std::string(reinterpret_cast<const char*>(p), n);
  };
  std::string want = strip(wanted.getData(), wanted.getSize());
  return loadFromSystemStore([&](const VarnokX509& x) {
    uint32_t n = 0;
    const uint8_t* p = x.serialBytes(n);
    StringBuffer v;
    // Serial numbers are unique per issuer only, so the issuer's common name has to match as well.
    // If the hex text gave no bytes, want is empty and nothing qualifies.
    return p && !want.empty() && strip(p, n) == want && x.getNamePart(false, "2.5.4.3", v) && cn == v.getString();
  });
}

bool ClsCert::LoadByThumbprint(XString& thumbprint, XString& encoding) {
  Frame f(this, "LoadByThumbprint");
  m_log.logData("hash", thumbprint.getUtf8());
  m_log.logData("encoding", encoding.getUtf8());
  DataBuffer hash;
  appendEncoded(hash, thumbprint.getUtf8(), encoding.getUtf8());
  // A wrong length is refused before loadFromSystemStore runs, so the certificate already loaded
  // stays.
  if (hash.getSize() != 16 && hash.getSize() != 20) {
    m_log.logError("Hash must be 16 bytes (md5) or 20 bytes (sha1)");
    logSuccessFailure(false);
    return false;
  }
  // The length chooses the algorithm: 40 hex digits decode to 20 bytes and mean SHA-1, 32 digits
  // to 16 bytes and MD5. The digest is then taken over each candidate's whole DER.
  int hashId = hash.getSize() == 20 ? kHashSha1 : kHashMd5;
  return loadFromSystemStore([&](const VarnokX509& x) {
    DataBuffer digest;
    return hashBytesToDb(x.der().getData(), x.der().getSize(), hashId, digest) && digest.equals(hash);
  });
}

ClsCert* ClsCert::LoadTaskResult(ClsTask* task) {
  // The argument is the class number that the constructor stores in m_classId. The static_cast
  // below relies on the task giving back an object of that class or null.
  ClsBase* result = task ? task->GetResultObject(3) : nullptr;
  Frame f(this, "LoadTaskResult");
  logSuccessFailure(result != nullptr);
  return static_cast<ClsCert*>(result);
}

namespace {

// Which provider interface LoadFromSmartcard tries first; both reach the
// token, under their own default provider names.
std::atomic<bool> g_preferCng{true};

bool startsWith(const std::string& s, const char* prefix) {
  return s.rfind(prefix, 0) == 0;
}

}  // namespace

// The first certificate of the token behind the provider, or false with the
// reason logged (and the prefer-CNG flag turned).
bool ClsCert::loadFromSmartcardVia(bool cng, const std::string& provider) {
  LogContextExitor ctx(m_log, cng ? "loadFromSmartcard_cng" : "loadFromSmartcard_capi");
  std::string name = provider;
  // The default CryptoAPI provider name has no meaning for CNG, so the matching key storage
  // provider is used in its place. Other names go to both interfaces unchanged.
  if (cng && name == kSmartCardCsp) name = kSmartCardKsp;
  auto store = CertificateStore::openSmartcardStore(name, m_log);
  CertPtr first = store ? store->getCertificateAt(0) : nullptr;
  if (!first) {
    // The flag is shared by all objects in the process, so after a failure the next call, from
    // whichever object, starts with the other interface. If both attempts of one call fail, the
    // second turns it back: true, false, true.
    g_preferCng = !cng;
    return false;
  }
  store->logCertificates(m_log);
  // Cleared only once a certificate is in hand. A failed attempt thus leaves the previous
  // certificate, its sources and the cached chain result in place, unlike the file and store
  // loads.
  clearCertificate();
  m_sources = std::make_shared<SystemCerts>();
  m_cert = first;
  applySmartCardSettings();
  m_sources->addCertificate(first, m_log);
  return true;
}

bool ClsCert::LoadFromSmartcard(XString& cspName) {
  Frame f(this, "LoadFromSmartcard");
  std::string csp = trimWhitespace(cspName.getUtf8());
  m_log.logData("cspName", csp.c_str());
  // Read once into a local, because a failed attempt changes the flag while this call is still
  // choosing its second step.
  bool cngFirst = g_preferCng;
  // An empty name becomes a different default for each interface; a given name is tried with both.
  std::string ksp = csp.empty() ? kSmartCardKsp : csp;
  std::string legacy = csp.empty() ? kSmartCardCsp : csp;
  if (cngFirst) {
    if (loadFromSmartcardVia(true, ksp)) return true;
    // Providers whose name starts with this prefix get no second attempt through CryptoAPI. The
    // prefix is compared with case.
    if (startsWith(ksp, "YubiHSM")) return false;
    m_log.logError(
        "Unable to load the cert on the smartcard using MS CNG.  Retrying with CryptoAPI...");
    return loadFromSmartcardVia(false, legacy);
  }
  if (loadFromSmartcardVia(false, legacy)) return true;
  m_log.logError(
      "Unable to load the cert on the smartcard using CryptoAPI.  Retrying with MS CNG...");
  return loadFromSmartcardVia(true, ksp);
}

int ClsCert::CheckSmartCardPin() {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "CheckSmartCardPin");
  if (!m_cert) {
    m_log.logError("No certificate has yet been loaded.");
    return -1;
  }
  LogContextExitor inner(m_log, "msCngCheckSmartCardPin");
  auto info = m_cert->keyProvInfo();
  // A PIN can be tested only for a key on the token. A key in memory or in another provider gives
  // -1, the same value as no certificate; the log tells the cases apart.
  if (!info || !info->onToken) {
    m_log.logError("The certificate's key is not on a smart card: the PIN was not tested.");
    return -1;
  }
  std::string why;
  const StringBuffer& pin = m_smartCardPin.getUtf8Sb();
  int r = platform::tokenCheckPin(pin.getString(), pin.length(), why);
  if (r < 0) m_log.logError(why.c_str());
  m_log.logDataInt("pinResult", r);
  return r;
}

// ---- Key containers ----

std::shared_ptr<const KeyProvInfo> ClsCert::provInfo(const char* name) {
  // Takes no lock itself, so callers hold it. A missing certificate is logged as an error, missing
  // facts only as information, because a certificate read from a file or PEM text has none.
  LogContextExitor ctx(this, name);
  if (!m_cert) {
    m_log.logError(kNoCert);
    return nullptr;
  }
  auto info = m_cert->keyProvInfo();
  if (!info) m_log.logInfo("(Informational) The certificate has no key provider information.");
  return info;
}

bool ClsCert::get_HasKeyContainer() {
  CritSecExitor lock(this);
  return provInfo("HasKeyContainer") != nullptr;
}

void ClsCert::get_KeyContainerName(XString& out) {
  CritSecExitor lock(this);
  out.clear();
  if (auto info = provInfo("get_KeyContainerName")) {
    m_log.logData("keyContainerName", info->container.c_str());
    out.setFromUtf8(info->container.c_str());
  }
}

void ClsCert::get_CspName(XString& out) {
  CritSecExitor lock(this);
  out.clear();
  if (auto info = provInfo("get_CspName")) out.setFromUtf8(info->provider.c_str());
}

bool ClsCert::get_MachineKeyset() {
  CritSecExitor lock(this);
  auto info = provInfo("MachineKeyset");
  // False also when there are no provider facts at all, so HasKeyContainer has to be asked to tell
  // that from a user keyset.
  return info && info->machineKeyset;
}

bool ClsCert::get_Silent() {
  CritSecExitor lock(this);
  auto info = provInfo("Silent");
  return info && info->silent;
}

// The private key: the one in memory, else the provider's when its policy
// lets it be exported (and AvoidWindowsPkAccess is off).
bool ClsCert::exportableKeyDer(DataBuffer& der) {
  // m_cert must not be null; the callers test it. A key in memory is used even when
  // AvoidWindowsPkAccess is set, as that setting guards the provider path below. On failure this
  // call has still emptied the buffer and marked it secure, so a provider key is read into a
  // secure buffer.
  if (m_cert->getPrivateKeyDer(der)) return true;
  auto info = m_cert->keyProvInfo();
  if (!info) return false;
  if (m_avoidWindowsPkAccess) {
    m_log.logError("Avoiding Windows private key access because the AvoidWindowPkAccess property is true.");
    return false;
  }
  bool exportable = false;
  if (!readProviderKey(*info, der, exportable, m_log)) return false;
  if (!exportable) {
    // readProviderKey can have delivered the key together with a policy that forbids its export,
    // so the bytes are wiped before the caller sees the refusal.
    der.secureClear();
    m_log.logError("The private key is held by its provider and is not exportable.");
    return false;
  }
  return true;
}

bool ClsCert::PemFileToDerFile(XString& pemPath, XString& derPath) {
  Frame f(this, "PemFileToDerFile");
  // The output goes where its path reached when the call began, whatever
  // the read of the input gives time for.
  const TargetStart start = OutputFile::lookAtStart(derPath.getUtf8());
  StringBuffer text;
  if (!loadFromFile(text, pemPath, &m_log)) return false;
  std::string s = trimWhitespace(std::string(text.getString(), text.length()));
  // The text was trimmed, so blank lines in front do not hide the dashes. The label after them is
  // not looked at: any PEM kind is converted, not certificates alone.
  if (s.compare(0, 3, "---") != 0) {
    m_log.logError("The file is not PEM: nothing was written.");
    return false;
  }
  size_t lf = s.find('\n');
  if (lf == std::string::npos) {
    m_log.logError("Failed to find base64 content");
    return false;
  }
  // Drops the BEGIN line; what follows is header lines, if there are any, the base64 body and the
  // END line.
  s = s.substr(lf + 1);
  // A colon is not a base64 character, so one in the rest means "Name: value" lines before the
  // body, which end at the first blank line.
  if (s.find(':') != std::string::npos) {
    std::string unix;
    // CRLF becomes LF so that one search finds the blank line. "A: b\r\n\r\nTUlJ" turns into "A:
    // b\n\nTUlJ": blank is 4 and the body starts at 6. A CR without LF is kept.
    for (size_t i = 0; i < s.size(); ++i)
      if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) unix.push_back(s[i]);
    size_t blank = unix.find("\n\n");
    if (blank == std::string::npos) {
      m_log.logError("Failed to find base64 content after header");
      return false;
    }
    s = unix.substr(blank + 2);
  }
  // Standard base64 has no dash, so the first one begins the END line. If there is none, the whole
  // rest is taken as the body.
  size_t dash = s.find('-');
  if (dash != std::string::npos) s = s.substr(0, dash);
  DataBuffer der;
  if (!decodeBase64(s.data(), static_cast<uint32_t>(s.size()), der) || der.getSize() == 0) {
    m_log.logError("Failed to decode base64.");
    return false;
  }
  return saveToFileUtf8(der, derPath.getUtf8(), &m_log, &start);
}

// ---- Export ----

bool ClsCert::ExportCertDer(DataBuffer& out) {
  Frame f(this, "ExportCertDer");
  // Appends: bytes already in the output stay in front of the DER, whereas the text exports empty
  // their output first. ExportCertDerBd appends in the same way.
  bool ok = m_cert && out.append(m_cert->x509().der().getData(), m_cert->x509().der().getSize());
  if (!m_cert) m_log.logError(kNoCert);
  logSuccessFailure(ok);
  return ok;
}

bool ClsCert::ExportCertDerBd(ClsBinData* bd) {
  // Held for both objects because the BinData's buffer is changed in place further down.
  CritSecPairExitor argLock(this, bd);
  Frame f(this, "ExportCertDerBd");
  bool ok = false;
  if (!m_cert) {
    m_log.logError(kNoCert);
  } else if (bd) {
    ok = bd->data.append(m_cert->x509().der().getData(), m_cert->x509().der().getSize());
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsCert::ExportCertDerFile(XString& path) {
  Frame f(this, "ExportCertDERFile");
  if (!m_cert) {
    m_log.logError(kNoCert);
    return false;
  }
  return saveToFileUtf8(m_cert->x509().der(), path.getUtf8(), &m_log);
}

bool ClsCert::SaveToFile(XString& path) {
  Frame f(this, "SaveToFile");
  bool ok = false;
  if (!m_cert) {
    m_log.logError(kNoCert);
  } else if (m_cert->x509().der().getSize() == 0) {
    m_log.logError("Empty certificate.");
  } else {
    ok = saveToFileUtf8(m_cert->x509().der(), path.getUtf8(), &m_log);
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsCert::GetEncoded(XString& out) {
  return textResult("GetEncoded", out, [](Certificate& c, StringBuffer& sb) { return c.getDerBase64(sb); });
}

bool ClsCert::ExportCertPem(XString& out) {
  return textResult("ExportCertPEM", out, [](Certificate& c, StringBuffer& sb) { return c.appendPem(sb); });
}

bool ClsCert::ExportCertPemFile(XString& path) {
  Frame f(this, "ExportCertPEMFile");
  StringBuffer sb;
  if (!m_cert) {
    m_log.logError(kNoCert);
    return false;
  }
  return m_cert->appendPem(sb) && saveToFile(sb, path.getUtf8(), &m_log);
}

bool ClsCert::ExportCertXml(XString& out) {
  return textResult("ExportCertXml", out, [this](Certificate& c, StringBuffer& sb) {
    return c.x509().getAsn1Xml(sb, m_log);
  });
}

bool ClsCert::X509PKIPathv1(XString& out) {
  return textResult("X509PKIPathv1", out, [](Certificate& c, StringBuffer& sb) {
    DataBuffer seq;
    // A PkiPath is a SEQUENCE of certificates, here with this one as its single element. A DER of
    // 1000 bytes gets the header 30 82 03 E8, and the 1004 bytes become 1340 base64 characters on
    // one line.
    derAppendTlv(kDerSequence, c.x509().der(), seq);
    return encodeBase64NoCrLf(seq.getData(), seq.getSize(), sb);
  });
}

template <class F>
bool ClsCert::textResult(const char* name, XString& out, F fn) {
  // The output is emptied first and filled only after fn succeeds, so a false return leaves it
  // empty. The template's body is in this .cpp, so it can be used only by code here.
  Frame f(this, name);
  out.clear();
  if (!m_cert) {
    m_log.logError(kNoCert);
    return false;
  }
  StringBuffer sb;
  if (!fn(*m_cert, sb)) return false;
  setOut(out, sb);
  return true;
}

// ---- Identity ----

template <class F>
void ClsCert::textGetter(const char* name, XString& out, F fn) {
  Frame f(this, name);
  out.clear();
  if (!m_cert) {
    m_log.logError(kNoCert);
    return;
  }
  StringBuffer sb;
  // What fn returns is not looked at: a field the certificate lacks is no failure for a getter,
  // and whatever fn left in sb, possibly nothing, becomes the value.
  fn(m_cert->x509(), sb);
  setOut(out, sb);
}

template <class F>
bool ClsCert::boolGetter(const char* name, F fn) {
  Frame f(this, name);
  if (!m_cert) {
    m_log.logError(kNoCert);
    return false;
  }
  return fn(m_cert->x509());
}

void ClsCert::namePart(const char* name, bool subject, const char* oid, XString& out) {
  // The flag picks the subject or the issuer name and the OID picks the attribute in it; the
  // getters below differ in these two and in the log name. Capturing by reference is fine as
  // textGetter runs the lambda before it returns.
  textGetter(name, out, [&](const VarnokX509& x, StringBuffer& sb) { x.getNamePart(subject, oid, sb); });
}

void ClsCert::get_SubjectDN(XString& out) {
  textGetter("SubjectDN", out, [](const VarnokX509& x, StringBuffer& sb) { x.dnText(true, true, 0, false, sb); });
}
void ClsCert::get_IssuerDN(XString& out) {
  textGetter("IssuerDN", out, [](const VarnokX509& x, StringBuffer& sb) { x.dnText(false, true, 0, false, sb); });
}
void ClsCert::get_SubjectC(XString& out) { namePart("SubjectC", true, "2.5.4.6", out); }
void ClsCert::get_SubjectCN(XString& out) { namePart("SubjectCN", true, "2.5.4.3", out); }
void ClsCert::get_SubjectE(XString& out) { namePart("SubjectE", true, "1.2.840.113549.1.9.1", out); }
void ClsCert::get_SubjectL(XString& out) { namePart("SubjectL", true, "2.5.4.7", out); }
void ClsCert::get_SubjectO(XString& out) { namePart("SubjectO", true, "2.5.4.10", out); }
void ClsCert::get_SubjectOU(XString& out) { namePart("SubjectOU", true, "2.5.4.11", out); }
void ClsCert::get_SubjectS(XString& out) { namePart("SubjectS", true, "2.5.4.8", out); }
void ClsCert::get_IssuerC(XString& out) { namePart("IssuerC", false, "2.5.4.6", out); }
void ClsCert::get_IssuerCN(XString& out) { namePart("IssuerCN", false, "2.5.4.3", out); }
void ClsCert::get_IssuerE(XString& out) { namePart("IssuerE", false, "1.2.840.113549.1.9.1", out); }
void ClsCert::get_IssuerL(XString& out) { namePart("IssuerL", false, "2.5.4.7", out); }
void ClsCert::get_IssuerO(XString& out) { namePart("IssuerO", false, "2.5.4.10", out); }
void ClsCert::get_IssuerOU(XString& out) { namePart("IssuerOU", false, "2.5.4.11", out); }
void ClsCert::get_IssuerS(XString& out) { namePart("IssuerS", false, "2.5.4.8", out); }

void ClsCert::get_SerialNumber(XString& out) {
  textGetter("SerialNumber", out, [](const VarnokX509& x, StringBuffer& sb) { x.getSerialNumber(sb); });
}

void ClsCert::get_SerialDecimal(XString& out) {
  textGetter("SerialDecimal", out, [](const VarnokX509& x, StringBuffer& sb) {
    uint32_t n = 0;
    const uint8_t* p = x.serialBytes(n);
    if (!p || n == 0) return;
    // Serial numbers can be longer than 64 bits, so a big integer does the conversion. The bytes
    // count as unsigned: 01 00 gives "256", and a leading 00 changes nothing.
    mp_int v;
    mpIntFromUnsignedBytes(v, p, n);
    mpIntToString(v, sb, 10);
  });
}

int ClsCert::get_CertVersion() {
  Frame f(this, "CertVersion");
  if (!m_cert) {
    m_log.logError(kNoCert);
    return 0;
  }
  return m_cert->x509().getCertVersion();
}

void ClsCert::get_Sha1Thumbprint(XString& out) {
  textGetter("Sha1Thumbprint", out, [](const VarnokX509& x, StringBuffer& sb) { x.getSha1Thumbprint(sb); });
}
void ClsCert::get_SubjectKeyId(XString& out) {
  textGetter("SubjectKeyId", out, [](const VarnokX509& x, StringBuffer& sb) { x.getSubjectKeyIdentifier(sb); });
}
void ClsCert::get_AuthorityKeyId(XString& out) {
  textGetter("AuthorityKeyId", out, [](const VarnokX509& x, StringBuffer& sb) { x.getAuthorityKeyIdentifier(sb); });
}
void ClsCert::get_Rfc822Name(XString& out) {
  textGetter("Rfc822Name", out, [this](const VarnokX509& x, StringBuffer& sb) { x.getRfc822Name(sb, m_log); });
}
void ClsCert::get_OcspUrl(XString& out) {
  textGetter("OcspUrl", out, [this](const VarnokX509& x, StringBuffer& sb) { x.getOcspUrl(sb, m_log); });
}

unsigned ClsCert::get_IntendedKeyUsage() {
  Frame f(this, "IntendedKeyUsage");
  if (!m_cert) {
    m_log.logError(kNoCert);
    return 0;
  }
  uint32_t bits = 0;
  m_cert->x509().getKeyUsage(bits);
  // Drops the low eight bits and keeps the octet above them: 0xA000 gives 0xA0. The bits start at
  // zero, so a certificate that supplies none gives 0.
  unsigned first = bits >> 8;
  StringBuffer hex;
  hex.append("0x");
  hex.appendHex(first, true, 2);
  m_log.logData("intendedKeyUsage", hex.getString());
  return first;
}

bool ClsCert::usageGetter(const char* name, const char* oid) {
  return boolGetter(name, [oid](const VarnokX509& x) {
    bool present = false;
    return x.hasExtendedKeyUsage(oid, present);
  });
}
bool ClsCert::get_ForServerAuthentication() { return usageGetter("ForServerAuthentication", "1.3.6.1.5.5.7.3.1"); }
bool ClsCert::get_ForClientAuthentication() { return usageGetter("ForClientAuthentication", "1.3.6.1.5.5.7.3.2"); }
bool ClsCert::get_ForCodeSigning() { return usageGetter("ForCodeSigning", "1.3.6.1.5.5.7.3.3"); }
bool ClsCert::get_ForTimeStamping() { return usageGetter("ForTimeStamping", "1.3.6.1.5.5.7.3.8"); }
bool ClsCert::get_ForSecureEmail() {
  // The extension as RFC 8550 reads it: emailProtection or anyExtendedKeyUsage. An address in
  // the subject grants no purpose the extension withholds.
  return boolGetter("ForSecureEmail", [](const VarnokX509& x) {
    DerTlv eku;
    // Both parts have to hold: without the extension the answer is false and ekuAllowsSecureEmail
    // is not asked.
    return x.findExtension("2.5.29.37", eku) && ekuAllowsSecureEmail(x);
  });
}

bool ClsCert::get_Expired() {
  return boolGetter("Expired", [this](const VarnokX509& x) { return x.isOutsideValidity(m_log); });
}
bool ClsCert::get_IsRoot() {
  // Looks at the names alone: subject and issuer have to be equal as dnWithNames gives them.
  // Whether such a root is trusted is answered by TrustedRoot.
  return boolGetter("IsRoot", [](const VarnokX509& x) { return x.dnWithNames(true) == x.dnWithNames(false); });
}
bool ClsCert::get_SelfSigned() {
  return boolGetter("SelfSigned", [](const VarnokX509& x) { return x.dnWithNames(true) == x.dnWithNames(false); });
}

namespace {

void validityText(const CertPtr& cert, bool from, XString& out, LogBase& log) {
  // There is no failure value: without a certificate, or with a date that cannot be read, the text
  // is the current time. A caller that must know the difference has to check beforehand that a
  // certificate is loaded.
  VarnokSysTime t;
  if (!cert) {
    log.logError("No certificate, returning current date/time.");
    t.setCurrentGmt();
  } else if (!cert->x509().getValidity(from, t, log)) {
    t.setCurrentGmt();
  }
  t.getRfc822String(out);
}

// Same fallback to the current time as validityText, but in a new object that goes to the caller.
// Null means that the object could not be created, not that the date is missing.
ClsDateTime* validityDt(const CertPtr& cert, bool from, LogBase& log) {
  ClsDateTime* dt = ClsDateTime::createNewCls();
  if (!dt) return nullptr;
  VarnokSysTime t;
  if (!cert) {
    log.logError("No certificate, returning current date/time.");
    t.setCurrentGmt();
  } else if (!cert->x509().getValidity(from, t, log)) {
    t.setCurrentGmt();
  }
  dt->setFromSysTime(t);
  return dt;
}

}  // namespace

void ClsCert::get_ValidFromStr(XString& out) {
  Frame f(this, "get_ValidFrom");
  validityText(m_cert, true, out, m_log);
}
void ClsCert::get_ValidToStr(XString& out) {
  Frame f(this, "ValidTo");
  validityText(m_cert, false, out, m_log);
}
ClsDateTime* ClsCert::GetValidFromDt() {
  Frame f(this, "GetValidFromDt");
  return validityDt(m_cert, true, m_log);
}
ClsDateTime* ClsCert::GetValidToDt() {
  Frame f(this, "GetValidToDt");
  return validityDt(m_cert, false, m_log);
}

bool ClsCert::GetExtensionAsXml(XString& oid, XString& out) {
  Frame f(this, "GetExtensionAsXml");
  out.clear();
  m_log.logData("oid", oid.getUtf8());
  StringBuffer sb;
  bool ok = m_cert && m_cert->x509().getExtensionXml(oid.getUtf8(), sb, m_log);
  if (!m_cert) m_log.logError(kNoCert);
  if (ok) setOut(out, sb);
  logSuccessFailure(ok);
  return ok;
}

bool ClsCert::GetSpkiFingerprint(XString& hashAlg, XString& encoding, XString& out) {
  Frame f(this, "GetSpkiFingerprint");
  out.clear();
  if (m_log.verbose()) {
    m_log.logData("hashAlg", hashAlg.getUtf8());
    m_log.logData("encoding", encoding.getUtf8());
  }
  StringBuffer sb;
  bool ok = m_cert && m_cert->x509().getSpkiFingerprint(hashAlg.getUtf8(), encoding.getUtf8(), sb, m_log);
  if (!m_cert) m_log.logError(kNoCert);
  if (ok) setOut(out, sb);
  logSuccessFailure(ok);
  return ok;
}

bool ClsCert::HashOf(XString& part, XString& hashAlg, XString& encoding, XString& out) {
  Frame f(this, "HashOf");
  out.clear();
  if (!m_cert) {
    m_log.logError("No cert loaded.");
    return false;
  }
  const VarnokX509& x = m_cert->x509();
  DataBuffer bytes;
  bool ok = true;
  if (part.equalsIgnoreCaseUsAscii("IssuerPublicKey")) {
    // A self-issued certificate serves as its own issuer, so no lookup is made. For others the
    // result depends on what the sources can supply, and a missing issuer fails the call.
    CertPtr issuer = x.isSelfIssued() ? m_cert : m_sources->sysCertsFindIssuer(m_cert, m_log);
    if (!issuer) {
      m_log.logError("Failed to get issuer cert.");
      ok = false;
    } else {
      ok = issuer->x509().getPublicKeyBits(bytes);
    }
  } else if (part.equalsIgnoreCaseUsAscii("SubjectPublicKey")) {
    ok = x.getPublicKeyBits(bytes);
  } else if (part.equalsIgnoreCaseUsAscii("IssuerDN") || part.equalsIgnoreCaseUsAscii("SubjectDN")) {
    DerTlv nm = x.name(part.equalsIgnoreCaseUsAscii("SubjectDN"));
    // Hashes the complete encoded name, tag and length included, and not its text form.
    ok = nm.valid() && bytes.append(nm.tlv, nm.tlvLen);
  } else {
    ok = false;
  }
  DataBuffer digest;
  StringBuffer sb;
  // The && chain stops at the first failure: an unknown part name or an unreadable field gives
  // false with nothing hashed, and the output stays empty.
  ok = ok &&
       hashBytesToDb(bytes.getData(), bytes.getSize(), hashIdFromName(hashAlg.getUtf8()), digest) &&
       encodeDB(digest, encoding.getUtf8(), sb);
  if (ok) setOut(out, sb);
  logSuccessFailure(ok);
  return ok;
}

// ---- Chain, trust, revocation ----

ClsCert* ClsCert::FindIssuer() {
  Frame f(this, "FindIssuer");
  LogContextExitor inner(m_log, "findIssuer");
  if (!m_cert) {
    m_log.logError(kNoCert);
    logSuccessFailure(false);
    return nullptr;
  }
  ClsCert* result = nullptr;
  if (m_cert->x509().dnWithNames(true) == m_cert->x509().dnWithNames(false)) {
    // The caller releases the result in either case, so returning this object itself needs one
    // more reference. Without it that release would take away a reference that belongs to someone
    // else.
    incRefCount();
    result = this;
  } else if (CertPtr issuer = m_sources->sysCertsFindIssuer(m_cert, m_log)) {
    result = createNewCls();
    if (result) {
      result->m_avoidWindowsPkAccess = m_avoidWindowsPkAccess;
      result->m_cert = issuer;
      // The set is shared, not copied, so the next FindIssuer on the result can go on up the chain
      // with the same certificates, and those added through either object are seen by both.
      result->m_sources = m_sources;
    }
  }
  logSuccessFailure(result != nullptr);
  return result;
}

namespace {
// Null until setVaultCertsFn is called, and UseCertVault returns false until then. The function
// pointer lets this code read a vault without knowing its class.
ClsCert::VaultCertsFn g_vaultCerts = nullptr;
}

void ClsCert::setVaultCertsFn(VaultCertsFn fn) { g_vaultCerts = fn; }

bool ClsCert::UseCertVault(ClsBase* vault) {
  // Both objects' locks at once: the vault's AddCert(cert) takes them too.
  CritSecPairExitor locks(this, vault);
  Frame f(this, "UseCertVault");
  std::vector<CertPtr> certs;
  bool ok = g_vaultCerts && vault && g_vaultCerts(vault, certs, m_log);
  if (!ok) m_log.logError("The vault has no certificates yet.");
  // Adds to the current set without replacing it, so certificates from the load stay. A later load
  // that starts a new set leaves the vault's certificates behind, and the call has to be repeated.
  for (const CertPtr& c : certs) m_sources->addCertificate(c, m_log);
  logSuccessFailure(ok);
  return ok;
}

ClsCertChain* ClsCert::GetCertChain() {
  Frame f(this, "GetCertChain");
  LogContextExitor inner(m_log, "getCertChain");
  std::vector<CertPtr> chain;
  ClsCertChain* result = nullptr;
  if (!m_cert) {
    m_log.logError(kNoCert);
  } else if (constructCertChain(m_cert, *m_sources, false, true, chain, m_log)) {
    result = ClsCertChain::createNewCls();
    if (result) result->injectChain(std::move(chain));
  }
  logSuccessFailure(result != nullptr);
  return result;
}

bool ClsCert::hasChainRoot(std::vector<CertPtr>& chain) {
  // The caller has to make sure that m_cert is set. The first flag is true here, where
  // GetCertChain and the PFX export pass false.
  return constructCertChain(m_cert, *m_sources, true, true, chain, m_log);
}

bool ClsCert::VerifySignature() {
  Frame f(this, "VerifySignature");
  if (!m_cert) {
    m_log.logError(kNoCert);
    return false;
  }
  // A finished check is kept, good or bad, until clearCertificate runs for the next certificate.
  if (m_haveCachedChain) {
    m_log.logInfo(
        "Cert chain previously built and signatures previously verified.  Using the cached result.");
    return m_cachedResult;
  }
  std::vector<CertPtr> chain;
  // A chain that cannot be built is not cached, so a later call tries again, for example after
  // UseCertVault has added the lacking issuer.
  if (!hasChainRoot(chain)) return false;
  m_cachedResult = verifyChainSignatures(chain, m_log);
  m_haveCachedChain = true;
  m_log.logDataInt("signaturesVerified", m_cachedResult ? 1 : 0);
  return m_cachedResult;
}

bool ClsCert::get_TrustedRoot() {
  Frame f(this, "TrustedRoot");
  if (!m_cert) return false;
  // Trusted means the chain up from here verifies to a trusted root: the
  // signatures, the CA rules and every validity period, as VerifySignature.
  std::vector<CertPtr> chain;
  // Built and verified anew on each read; the result cached by VerifySignature is neither used nor
  // changed.
  bool trusted = hasChainRoot(chain) && verifyChainSignatures(chain, m_log);
  m_log.logDataInt("isTrustedRoot", trusted ? 1 : 0);
  return trusted;
}

int ClsCert::CheckRevoked() {
  Frame f(this, "CheckRevoked");
  // Stays -1 when no certificate is loaded, as the check is then not made.
  int r = -1;
  if (m_cert) {
    const VarnokX509& x = m_cert->x509();
    // The local CertPtr keeps the issuer alive while the check uses a plain pointer into it. An
    // issuer that is not found is passed as null and does not stop the check.
    CertPtr issuer = x.isSelfIssued() ? m_cert : m_sources->sysCertsFindIssuer(m_cert, m_log);
    r = checkCertRevocation(x, issuer ? &issuer->x509() : nullptr,
                            static_cast<int64_t>(std::time(nullptr)), m_log);
  }
  m_log.logDataInt("revokedResult", r);
  return r;
}

bool ClsCert::get_Revoked() {
  Frame f(this, "get_Revoked");
  m_log.logInfo("Revocation is not determined: Revoked is always false; no revocation check is made.");
  return false;
}

// ---- Private keys ----

bool ClsCert::HasPrivateKey() {
  Frame f(this, "HasPrivateKey");
  LogContextExitor inner(m_log, "hasPrivateKey");
  if (!m_cert) {
    m_log.logError("No certificate loaded.");
    return false;
  }
  auto info = m_cert->keyProvInfo();
  // A key at the provider counts even if it can never be exported; PrivateKeyExportable answers
  // that question.
  bool has = m_cert->hasPrivateKey() || (info && providerKeyExists(*info));
  m_log.logDataBool("hasKey", has);
  return has;
}

bool ClsCert::get_PrivateKeyExportable() {
  Frame f(this, "PrivateKeyExportable");
  LogContextExitor inner(m_log, "isPrivateKeyExportable");
  if (m_avoidWindowsPkAccess) {
    m_log.logInfo("Assuming non-exportable because the AvoidWindowsPkAccess property is set to true.");
    return false;
  }
  if (!m_cert) return false;
  // A key in memory is exportable as such, and the provider is then not asked. Otherwise the
  // provider's policy overwrites this value below.
  bool exportable = m_cert->hasPrivateKey();
  auto info = m_cert->keyProvInfo();
  if (!exportable && info && providerKeyExists(*info)) {
    DataBuffer der;
    readProviderKey(*info, der, exportable, m_log);
    // The key was read only to learn its policy, so its bytes are wiped at once.
    der.secureClear();
  } else if (!exportable) {
    m_log.logError("This certificate does not have a private key.");
    return false;
  }
  m_log.logDataBool("exportable", exportable);
  return exportable;
}

bool ClsCert::GetPrivateKeyPem(XString& out) {
  Frame f(this, "GetPrivateKeyPem");
  out.clear();
  if (!m_cert) {
    m_log.logError(kNoCert);
    return false;
  }
  DataBuffer der;
  _vnPublicKey key;
  StringBuffer pem;
  pem.setSecure(true);
  // Uses the key in memory only; a provider's key is not fetched. The steps run from DER through
  // the key object to PEM and stop at the first failure, so every cause ends in the one message
  // below.
  bool ok = m_cert->getPrivateKeyDer(der) && key.loadAnyDer(der, m_log) && key.toPrivateKeyPem(true, pem, m_log);
  if (!ok) m_log.logError("The certificate has no private key in memory.");
  if (ok) {
    // Marked before the text goes in, so the caller's string is already secure when it receives
    // the key.
    out.setSecureX(true);
    out.setFromUtf8(pem.getString());
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsCert::SetPrivateKeyPem(XString& pem) {
  Frame f(this, "SetPrivateKeyPem");
  pem.setSecureX(true);
  if (!m_cert) return false;
  // The old key goes before the new one is read, so empty or unreadable PEM returns false and
  // leaves no key in memory. The certificate is shared, and its other holders see the change.
  m_cert->clearPrivateKey();
  _vnPublicKey key;
  DataBuffer der;
  bool ok = !pem.isEmpty() && key.loadPem(true, pem, m_log) && key.isPrivateKey() &&
            key.toPrivKeyDer(false, der, m_log);
  if (ok) m_cert->setPrivateKeyDer(der);
  logSuccessFailure(ok);
  return ok;
}

bool ClsCert::SetPrivateKey(ClsPrivateKey* privateKey) {
  // The key object's lock is held too, because its m_pubKey is compared and exported directly
  // below.
  CritSecPairExitor argLock(this, privateKey);
  Frame f(this, "SetPrivateKey");
  LogContextExitor inner(m_log, "setPrivateKey");
  bool ok = false;
  if (!m_cert) {
    m_log.logError(kNoCert);
  } else if (privateKey) {
    DataBuffer held, der;
    _vnPublicKey heldKey;
    // The key must belong to the certificate: checked against a key it already
    // holds, else against its public key.
    bool known = m_cert->getPrivateKeyDer(held) && heldKey.loadAnyDer(held, m_log);
    // Without a usable key in memory, the comparison key comes from the certificate's
    // SubjectPublicKeyInfo, so a first key is also compared with the certificate.
    if (!known) {
      DerTlv spki = m_cert->x509().spki();
      DataBuffer spkiDer;
      known = spki.valid() && spkiDer.append(spki.tlv, spki.tlvLen) &&
              heldKey.loadAnyDer(spkiDer, m_log);
    }
    if (known && !privateKey->matchesPubKey(heldKey, m_log)) {
      m_log.logError("This is not the private key for this certificate.");
    } else if (privateKey->m_pubKey.isPrivateKey() &&
               privateKey->m_pubKey.toPrivKeyDer(false, der, m_log)) {
      // Reached only with the new DER complete, so a key that is refused leaves the earlier one in
      // place.
      m_cert->setPrivateKeyDer(der);
      ok = true;
    }
  }
  logSuccessFailure(ok);
  return ok;
}

ClsPrivateKey* ClsCert::ExportPrivateKey() {
  Frame f(this, "ExportPrivateKey");
  LogContextExitor inner(m_log, "exportPrivateKey");
  ClsPrivateKey* key = nullptr;
  DataBuffer der;
  if (!m_cert) {
    m_log.logError(kNoCert);
  } else if (!exportableKeyDer(der)) {
    m_log.logError("Failed to export private key.");
  } else if ((key = ClsPrivateKey::createNewCls()) && !key->loadAnyDer(der, m_log)) {
    // The new key object is reference counted, so a failed load gives up its reference instead of
    // deleting it, and the caller gets null. ExportPublicKey does the same.
    key->decRefCount();
    key = nullptr;
  }
  logSuccessFailure(key != nullptr);
  return key;
}

ClsPublicKey* ClsCert::ExportPublicKey() {
  Frame f(this, "ExportPublicKey");
  LogContextExitor inner(m_log, "exportPublicKey");
  ClsPublicKey* key = nullptr;
  if (!m_cert) {
    m_log.logError(kNoCert);
  } else {
    // The SubjectPublicKeyInfo loads for every key kind, Ed25519 included.
    DerTlv spki = m_cert->x509().spki();
    DataBuffer der;
    der.append(spki.tlv, spki.tlvLen);
    key = ClsPublicKey::createNewCls();
    if (key && !key->loadAnyDer(der, m_log)) {
      key->decRefCount();
      key = nullptr;
    }
  }
  logSuccessFailure(key != nullptr);
  return key;
}

bool ClsCert::get_AvoidWindowsPkAccess() {
  CritSecExitor lock(this);
  return m_avoidWindowsPkAccess;
}
void ClsCert::put_AvoidWindowsPkAccess(bool b) {
  CritSecExitor lock(this);
  // Takes effect at the next key access. An issuer object already returned by FindIssuer keeps the
  // value it was given then.
  m_avoidWindowsPkAccess = b;
}
bool ClsCert::get_SmartCardNoDialog() {
  CritSecExitor lock(this);
  return m_smartCardNoDialog;
}
void ClsCert::put_SmartCardNoDialog(bool b) {
  CritSecExitor lock(this);
  m_smartCardNoDialog = b;
  // Passes the change to the certificate already loaded; without this call it would wait for the
  // next load.
  applySmartCardSettings();
}
void ClsCert::get_SmartCardPin(XString& out) {
  CritSecExitor lock(this);
  out.copyFromX(m_smartCardPin);
}
void ClsCert::put_SmartCardPin(XString& pin) {
  CritSecExitor lock(this);
  m_smartCardPin.copyFromX(pin);
  applySmartCardSettings();
}

// The settings go with the certificate, where the signing code finds them.
void ClsCert::applySmartCardSettings() {
  // Having no certificate is normal here: the PIN and the flag stay in this object, and finishLoad
  // or the smart-card load applies them later. They can therefore be set before or after loading.
  if (!m_cert) return;
  const StringBuffer& pin = m_smartCardPin.getUtf8Sb();
  // The certificate can be shared, so the settings applied last hold for everyone who signs with
  // it.
  m_cert->setSmartCardSettings(pin.getString(), pin.length(), m_smartCardNoDialog);
}

}  // namespace varnok
