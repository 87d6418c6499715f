#include "certs/trusted_roots.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "certs/cert_store.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "fileio/buffer_files.h"
#include "text/content_coding.h"

namespace varnok {

namespace {

std::atomic<bool> g_trustSystemCaRoots{true};
std::atomic<bool> g_rejectSelfSigned{false};
std::atomic<uint64_t> g_trustGeneration{1};

bool sameElement(const DerTlv& a, const DerTlv& b) {
  return a.valid() && b.valid() && a.tlvLen == b.tlvLen && std::memcmp(a.tlv, b.tlv, a.tlvLen) == 0;
}

struct ActivatedList {
  std::mutex lock;
  std::vector<TrustedRootEntry> entries;
  std::unordered_multimap<std::string, size_t> byDn;
  bool emptyActivation = false;
};

ActivatedList& activated() {
  static ActivatedList list;
  return list;
}

struct SystemBundle {
  std::once_flag loaded;
  std::vector<X509Ptr> certs;
  std::unordered_multimap<std::string, size_t> byDn;
  std::unordered_multimap<std::string, size_t> bySki;
};

void loadBundle(SystemBundle& b) {
  DataBuffer file;
  LogNull quiet;
  if (!loadFileUtf8(file, systemCaBundlePath(), &quiet)) return;
  const char* text = reinterpret_cast<const char*>(file.getData());
  uint32_t n = file.getSize();
  static const char kBegin[] = "-----BEGIN CERTIFICATE-----";
  static const char kEnd[] = "-----END CERTIFICATE-----";
  std::string_view all(text, n);
  size_t pos = 0;
  while ((pos = all.find(kBegin, pos)) != std::string_view::npos) {
    size_t body = pos + sizeof(kBegin) - 1;
    size_t end = all.find(kEnd, body);
    if (end == std::string_view::npos) break;
    DataBuffer der;
    if (decodeBase64(text + body, static_cast<uint32_t>(end - body), der)) {
      X509Ptr x = VarnokX509::loadDer(der, quiet);
      if (x) {
        size_t index = b.certs.size();
        b.byDn.emplace(x->dnValueText(true), index);
        DataBuffer ski;
        if (x->getSubjectKeyIdBytes(ski))
          b.bySki.emplace(std::string(reinterpret_cast<const char*>(ski.getData()), ski.getSize()),
                          index);
        b.certs.push_back(std::move(x));
      }
    }
    pos = end + sizeof(kEnd) - 1;
  }
}

SystemBundle& bundle() {
  static SystemBundle b;
  std::call_once(b.loaded, [] { loadBundle(b); });
  return b;
}

}  // namespace

bool sameCertOrKey(const VarnokX509& a, const VarnokX509& b) {
  if (a.der().equals(b.der())) return true;
  return sameElement(a.name(true), b.name(true)) && sameElement(a.spki(), b.spki());
}

bool getTrustSystemCaRoots() {
  return g_trustSystemCaRoots.load();
}
void setTrustSystemCaRoots(bool on) {
  g_trustSystemCaRoots.store(on);
  ++g_trustGeneration;
}
bool getRejectSelfSignedCerts() {
  return g_rejectSelfSigned.load();
}
void setRejectSelfSignedCerts(bool on) {
  g_rejectSelfSigned.store(on);
  ++g_trustGeneration;
}
uint64_t trustedRootsGeneration() {
  return g_trustGeneration.load();
}

bool replaceTrustedRoots(const std::vector<TrustedRootEntry>& entries, bool fromActivate) {
  ++g_trustGeneration;
  ActivatedList& list = activated();
  std::lock_guard<std::mutex> g(list.lock);
  list.entries.clear();
  list.byDn.clear();
  for (const TrustedRootEntry& e : entries) {
    TrustedRootEntry copy;
    copy.dnValueText = e.dnValueText;
    copy.der = e.der;
    list.byDn.emplace(copy.dnValueText, list.entries.size());
    list.entries.push_back(std::move(copy));
  }
  if (fromActivate && entries.empty()) list.emptyActivation = true;
  return true;
}

bool lookupTrustedRoot(const std::string& dn, DataBuffer& der, bool& noList) {
  der.clear();
  ActivatedList& list = activated();
  std::lock_guard<std::mutex> g(list.lock);
  noList = list.entries.empty() && !list.emptyActivation;
  auto it = list.byDn.find(dn);
  if (it == list.byDn.end()) return false;
  const TrustedRootEntry& e = list.entries[it->second];
  der.append(e.der.data(), static_cast<uint32_t>(e.der.size()));
  return true;
}

void trustedRootsBySubject(const std::string& dn, std::vector<X509Ptr>& out) {
  std::vector<std::vector<uint8_t>> ders;
  {
    ActivatedList& list = activated();
    std::lock_guard<std::mutex> g(list.lock);
    auto range = list.byDn.equal_range(dn);
    for (auto it = range.first; it != range.second; ++it)
      ders.push_back(list.entries[it->second].der);
  }
  LogNull quiet;
  for (const std::vector<uint8_t>& der : ders)
    if (X509Ptr x = VarnokX509::load(der.data(), static_cast<uint32_t>(der.size()), nullptr, quiet))
      out.push_back(std::move(x));
}

bool isActivatedRoot(const VarnokX509& cert, bool& sameNameOtherKey) {
  sameNameOtherKey = false;
  std::string dn = cert.dnValueText(true);
  std::vector<std::vector<uint8_t>> candidates;
  {
    ActivatedList& list = activated();
    std::lock_guard<std::mutex> g(list.lock);
    auto range = list.byDn.equal_range(dn);
    for (auto it = range.first; it != range.second; ++it) {
      const std::vector<uint8_t>& der = list.entries[it->second].der;
      if (cert.der().equalsBytes(der.data(), static_cast<uint32_t>(der.size()))) return true;
      candidates.push_back(der);
    }
  }
  LogNull quiet;
  for (const std::vector<uint8_t>& der : candidates) {
    X509Ptr x = VarnokX509::load(der.data(), static_cast<uint32_t>(der.size()), nullptr, quiet);
    if (!x) continue;
    if (sameCertOrKey(*x, cert)) return true;
    sameNameOtherKey = true;
  }
  return false;
}

const char* systemCaBundlePath() {
  return "/etc/ssl/certs/ca-certificates.crt";
}

bool isInSystemCaBundle(const VarnokX509& cert) {
  SystemBundle& b = bundle();
  auto range = b.byDn.equal_range(cert.dnValueText(true));
  for (auto it = range.first; it != range.second; ++it)
    if (sameCertOrKey(*b.certs[it->second], cert)) return true;
  return false;
}

void systemCaBySubject(const std::string& dn, std::vector<X509Ptr>& out) {
  SystemBundle& b = bundle();
  auto range = b.byDn.equal_range(dn);
  for (auto it = range.first; it != range.second; ++it) out.push_back(b.certs[it->second]);
}

void systemCaBySubjectKeyId(const DataBuffer& ski, std::vector<X509Ptr>& out) {
  SystemBundle& b = bundle();
  auto range =
      b.bySki.equal_range(std::string(reinterpret_cast<const char*>(ski.getData()), ski.getSize()));
  for (auto it = range.first; it != range.second; ++it) out.push_back(b.certs[it->second]);
}

X509Ptr systemCaFind(const std::function<bool(const VarnokX509&)>& accept) {
  for (const X509Ptr& x : bundle().certs)
    if (accept(*x)) return x;
  return nullptr;
}

void systemCaForEach(const std::function<void(const X509Ptr&)>& fn) {
  for (const X509Ptr& x : bundle().certs) fn(x);
}

bool isTrustedRootCert(const VarnokX509& cert, LogBase& log) {
  bool otherKey = false;
  if (isActivatedRoot(cert, otherKey)) {
    if (log.verbose()) log.logInfo("This is an explicitly trusted root certificate.");
    return true;
  }
  if (otherKey)
    log.logError(
        "The public key of the root cert in the chain is not the same as the public key of the "
        "explicitly trusted "
        "root cert.");
  if (getTrustSystemCaRoots() && isInSystemCaBundle(cert)) {
    if (log.verbose()) log.logInfo("Found in the system CA bundle.");
    return true;
  }
  if (getTrustSystemCaRoots() && isInStandInRootStore(cert)) {
    if (log.verbose()) log.logInfo("Found in a ROOT certificate store.");
    return true;
  }
  log.logError("This is not a trusted root certificate.");
  return false;
}

}  // namespace varnok
