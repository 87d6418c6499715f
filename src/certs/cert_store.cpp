/*
 * Opens certificate stores kept as directories, PKCS#7 files, memory or a smart card's contents,
 * and searches and changes them. The open functions turn their source into one list of entries,
 * with thumbprint, subject and serial number worked out once in addEntry; the searches walk that
 * list in order and return the first match. An entry's base name ties it to its files on disk, and
 * an empty one means it has none, which decides what a removal may do. Changes go through to disk
 * at once. The free functions at the end search the system stores afresh on each call and read
 * private keys from key containers.
 */
#include "certs/cert_store.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "certs/cert_signature.h"
#include "certs/der_reader.h"
#include "certs/dn_text.h"
#include "certs/trusted_roots.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "crypto/hash_ids.h"
#include "crypto/hash_util.h"
#include "fileio/beside_file.h"
#include "platform/cert_store_dir.h"
#include "platform/pkcs11_token.h"

namespace varnok {

namespace plat = varnok::platform;

namespace {

std::string lower(std::string s) {
  // std::tolower is undefined for negative values, so a char above 0x7F has to pass through
  // unsigned char first.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool equalsNoCase(const std::string& a, const std::string& b) {
  return lower(a) == lower(b);
}

// The thumbprint rule: spaces removed, a "0" in front of an odd length.
std::string normalThumbprint(const std::string& text) {
  std::string s;
  for (char c : trimWhitespace(text))
    if (c != ' ') s += c;
  // Stored thumbprints have two digits a byte, so a lost leading zero is put back: "A 1B" becomes
  // "A1B" and then "0A1B".
  if (s.size() % 2) s.insert(s.begin(), '0');
  return s;
}

std::string firstRfc822(const VarnokX509& x) {
  StringBuffer sb;
  LogNull quiet;
  if (!x.getRfc822Name(sb, quiet)) return std::string();
  return trimWhitespace(std::string(sb.getString(), sb.length()));
}

bool isExpired(const VarnokX509& x) {
  LogNull quiet;
  // This is the whole validity period, not just its end: a certificate that is not yet valid
  // counts as expired too, and the searches leave it to their second pass.
  return x.isOutsideValidity(quiet);
}

void appendLen(std::vector<uint8_t>& out, size_t n) {
  // DER wants the shortest length form. Below 0x80 the length is one byte; above, a byte 0x80 | k
  // says how many length bytes follow, highest first: 300 is 0x012C and gives 82 01 2C.
  if (n < 0x80) {
    out.push_back(static_cast<uint8_t>(n));
    return;
  }
  uint8_t bytes[8];
  int k = 0;
  while (n) {
    bytes[k++] = static_cast<uint8_t>(n & 0xFF);
    n >>= 8;
  }
  out.push_back(static_cast<uint8_t>(0x80 | k));
  while (k) out.push_back(bytes[--k]);
}

std::vector<uint8_t> tlv(uint8_t tag, const std::vector<uint8_t>& content) {
  // The content must be complete before it is wrapped, because its size goes in front; nested
  // structures are therefore built from the inside out.
  std::vector<uint8_t> out{tag};
  appendLen(out, content.size());
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

void append(std::vector<uint8_t>& out, const std::vector<uint8_t>& more) {
  out.insert(out.end(), more.begin(), more.end());
}

// These two are finished elements with tag 0x06 and length 0x09 included, so they are appended as
// they stand and must not go through tlv().
const std::vector<uint8_t> kOidSignedData{0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                          0xF7, 0x0D, 0x01, 0x07, 0x02};
const std::vector<uint8_t> kOidData{0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                    0xF7, 0x0D, 0x01, 0x07, 0x01};

}  // namespace

// ---- PKCS#7 certificates-only files ----

bool readPkcs7CertsDer(const uint8_t* p, uint32_t n, std::vector<std::vector<uint8_t>>& out,
                       std::string& why) {
  out.clear();
  // An empty file is an empty store, not an error. openFileStore relies on this when the file does
  // not exist yet and it passes no bytes.
  if (n == 0) return true;
  DerTlv ci, oid, explicit0, sd, item;
  // The outermost element must take up the whole input, so trailing bytes make the file invalid.
  if (!derParseWhole(p, n, ci) || ci.tag != kDerSequence) {
    why = "The file is not a DER PKCS#7 ContentInfo.";
    return false;
  }
  DerReader r(ci);
  // ContentInfo is an OID naming the content type, followed by the content in an explicit [0]
  // wrapper; other PKCS#7 types, such as enveloped data, stop here.
  if (!r.expect(kDerOid, oid) || !derOidEquals(oid, "1.2.840.113549.1.7.2")) {
    why = "The file is not a PKCS#7 SignedData.";
    return false;
  }
  if (!r.expect(0xA0, explicit0) || !DerReader(explicit0).expect(kDerSequence, sd)) {
    why = "The PKCS#7 SignedData content is missing.";
    return false;
  }
  DerReader s(sd);
  DerTlv version, algs, content;
  // The fields come in a fixed order and the reader moves forward with each expect, so these three
  // must be read, though their values are not used, to arrive at the certificates.
  if (!s.expect(kDerInteger, version) || !s.expect(kDerSet, algs) ||
      !s.expect(kDerSequence, content)) {
    why = "The PKCS#7 SignedData is malformed.";
    return false;
  }
  DerTlv certs;
  // The certificate list is optional in SignedData; without it the result is an empty list and
  // still a success.
  if (!s.nextIf(0xA0, certs)) return true;
  DerReader c(certs);
  while (!c.atEnd()) {
    if (!c.next(item)) {
      why = "The PKCS#7 certificate list is malformed.";
      return false;
    }
    if (item.tag != kDerSequence) continue;  // other certificate choices are skipped
    if (out.size() >= plat::kMaxStoreEntries) {
      why = "The store holds more than 100000 certificates.";
      return false;
    }
    // Copies the element with its tag and length, since that whole element is the certificate's
    // DER.
    out.emplace_back(item.tlv, item.tlv + item.tlvLen);
  }
  return true;
}

void writePkcs7CertsDer(const std::vector<CertPtr>& certs, std::vector<uint8_t>& out) {
  // Certificates are complete DER elements, so the list is their bytes laid end to end. The
  // pointers must not be null.
  std::vector<uint8_t> list;
  for (const CertPtr& c : certs) {
    const DataBuffer& d = c->x509().der();
    list.insert(list.end(), d.getData(), d.getData() + d.getSize());
  }
  // Starts with version 1 (02 01 01) and an empty set of digest algorithms (31 00); the 31 00
  // added after the certificates is the empty set of signers. For an empty store sd is 5 + 13 + 2
  // + 2 = 22 bytes, and with the wrappers and the 11-byte OID the file comes to 39.
  std::vector<uint8_t> sd{0x02, 0x01, 0x01, 0x31, 0x00};
  append(sd, tlv(kDerSequence, kOidData));
  append(sd, tlv(0xA0, list));
  sd.push_back(0x31);
  sd.push_back(0x00);
  std::vector<uint8_t> ci = kOidSignedData;
  append(ci, tlv(0xA0, tlv(kDerSequence, sd)));
  out = tlv(kDerSequence, ci);
}

bool parseKeyProvSidecar(const std::string& json, KeyProvInfo& out) {
  std::map<std::string, std::string> m;
  if (!plat::parseFlatJson(json.data(), json.size(), m)) return false;
  out = KeyProvInfo();
  // Looking up a missing key in the map yields an empty string, so an absent provider stays empty,
  // an absent flag is false and an absent container makes the function return false. By then out
  // has been overwritten.
  out.container = m["keyContainer"];
  out.provider = m["provider"];
  out.machineKeyset = m["machineKeyset"] == "true";
  out.silent = m["silent"] == "true";
  return !out.container.empty();
}

// ---- Opening ----

void CertificateStore::addEntry(const CertPtr& cert, std::string base) {
  Entry e;
  e.cert = cert;
  const VarnokX509& x = cert->x509();
  StringBuffer sb;
  x.getSha1Thumbprint(sb);
  e.sha1Hex.assign(sb.getString(), sb.length());
  // The thumbprint is kept in upper case here and the serial number in lower case below; the file
  // base name made in addCertificateToMsStore is a lower-case thumbprint.
  for (char& ch : e.sha1Hex) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  sb.clear();
  x.dnText(true, true, 0, false, sb);
  e.subjectDn.assign(sb.getString(), sb.length());
  size_t st = e.subjectDn.find(", S=");
  // The state attribute is renamed in the cached text because findCertBySubject looks for it as
  // "ST=": "CN=Ann, S=Ohio" becomes "CN=Ann, ST=Ohio".
  if (st != std::string::npos) e.subjectDn.replace(st, 4, ", ST=");
  sb.clear();
  x.getSerialNumber(sb);
  e.serialHex = lower(std::string(sb.getString(), sb.length()));
  e.base = std::move(base);
  m_entries.push_back(std::move(e));
}

std::unique_ptr<CertificateStore> CertificateStore::openDir(Kind kind, std::string dir,
                                                            bool readOnly, LogBase& log) {
  std::vector<plat::StoreFile> files;
  std::string why;
  if (!plat::readStoreDir(dir, files, why)) {
    log.logError(why.c_str());
    return nullptr;
  }
  std::unique_ptr<CertificateStore> store(new CertificateStore(kind, dir, readOnly));
  for (plat::StoreFile& f : files) {
    LogNull quiet;
    X509Ptr x = VarnokX509::load(f.der.data(), static_cast<uint32_t>(f.der.size()), nullptr, quiet);
    // One unreadable file does not spoil the store: it is logged by name and left out, and the
    // rest still load.
    if (!x) {
      log.logData("skippedUnreadable", f.base.c_str());
      continue;
    }
    auto cert = std::make_shared<Certificate>(x);
    KeyProvInfo info;
    if (!f.sidecar.empty()) {
      // A sidecar that cannot be used costs the certificate its link to a private key, not its
      // place in the store.
      if (parseKeyProvSidecar(f.sidecar, info))
        cert->setKeyProvInfo(std::make_shared<const KeyProvInfo>(info));
      else
        log.logData("ignoredSidecar", f.base.c_str());
    }
    store->addEntry(cert, f.base);
  }
  return store;
}

std::unique_ptr<CertificateStore> CertificateStore::openCertStore(bool localMachine,
                                                                  const std::string& name,
                                                                  bool readOnly, LogBase& log) {
  LogContextExitor ctx(log, "openCertStore");
  std::string why;
  // The name becomes part of a directory path, so it is checked before systemStoreDir sees it.
  if (!plat::checkStoreName(name, false, why)) {
    log.logError(("Invalid certificate store name: " + why).c_str());
    return nullptr;
  }
  auto store = openDir(Kind::System, plat::systemStoreDir(localMachine, name), readOnly, log);
  // The local machine's ROOT store also shows the system CA bundle, read-only.
  if (store && localMachine && name == "ROOT")
    systemCaForEach([&store](const X509Ptr& x) {
      // The empty base marks an entry without a file. removeCertificate refuses such entries in a
      // directory store, and that keeps the bundle's certificates from being removed even when the
      // store is writable.
      store->addEntry(std::make_shared<Certificate>(x), std::string());
    });
  return store;
}
std::unique_ptr<CertificateStore> CertificateStore::openRegistryStore(bool localMachine,
                                                                      const std::string& path,
                                                                      bool readOnly, bool create,
                                                                      LogBase& log) {
  std::string why;
  if (!plat::checkStoreName(path, true, why)) {
    log.logError(("Invalid registry path: " + why).c_str());
    return nullptr;
  }
  std::string dir = plat::registryStoreDir(localMachine, path);
  // Directories are made only on request. Either way the directory exists by the time openDir
  // reads it, unless one of these two tests has already returned null.
  if (create && !plat::makeDirs(dir, why)) {
    log.logError(why.c_str());
    return nullptr;
  }
  // Like a registry key, a registry store must exist unless it is created.
  if (!create && !plat::dirExists(dir)) {
    log.logError("The registry store does not exist.");
    return nullptr;
  }
  return openDir(Kind::Registry, dir, readOnly, log);
}

std::unique_ptr<CertificateStore> CertificateStore::openFileStore(const std::string& path,
                                                                  bool readOnly, bool createNew,
                                                                  LogBase& log) {
  if (path.empty()) {
    log.logError("No file path specified.");
    return nullptr;
  }
  std::vector<uint8_t> bytes;
  std::string why;
  bool exists = plat::fileExists(path);
  // createNew insists on a file that is not there yet, and readOnly on one that is, so the two
  // together fail in both cases. With neither set, an existing file is opened and a missing one is
  // created at the end.
  if (createNew && exists) {
    log.logError(("The file already exists: " + path).c_str());
    return nullptr;
  }
  if (!exists && readOnly) {
    log.logError(("The file does not exist: " + path).c_str());
    return nullptr;
  }
  if (exists && !plat::readFileWhole(path, plat::kMaxStoreBytes, bytes, why)) {
    log.logError(why.c_str());
    return nullptr;
  }
  std::vector<std::vector<uint8_t>> ders;
  if (!readPkcs7CertsDer(bytes.data(), static_cast<uint32_t>(bytes.size()), ders, why)) {
    log.logError(why.c_str());
    return nullptr;
  }
  std::unique_ptr<CertificateStore> store(new CertificateStore(Kind::File, path, readOnly));
  for (const auto& d : ders) {
    LogNull quiet;
    if (X509Ptr x = VarnokX509::load(d.data(), static_cast<uint32_t>(d.size()), nullptr, quiet))
      store->addEntry(std::make_shared<Certificate>(x), std::string());
  }
  // A new store file exists from its creation on, as an empty store.
  if (!exists && !store->saveCertStore(log)) return nullptr;
  return store;
}

std::unique_ptr<CertificateStore> CertificateStore::createMemoryStore() {
  return std::unique_ptr<CertificateStore>(
      new CertificateStore(Kind::Memory, std::string(), false));
}

std::unique_ptr<CertificateStore> CertificateStore::openVarnokStore(bool readOnly, LogBase& log) {
  const char* path = "Software/Varnok/SystemCertificates";
  // A reader does not create the store and gets null when there is none; a writer creates it on
  // first use.
  if (readOnly) return openRegistryStore(true, path, true, false, log);
  return openRegistryStore(true, path, false, true, log);
}

std::unique_ptr<CertificateStore> CertificateStore::openSmartcardStore(const std::string& provider,
                                                                       LogBase& log) {
  std::vector<plat::TokenCert> certs;
  std::string why;
  if (!plat::tokenListCerts(certs, why)) {
    log.logError(why.c_str());
    return nullptr;
  }
  // The token's certificates are copied into a memory store opened read-only, so additions and
  // removals are refused rather than made in memory without reaching the card.
  std::unique_ptr<CertificateStore> store(new CertificateStore(Kind::Memory, std::string(), true));
  for (const plat::TokenCert& t : certs) {
    LogNull quiet;
    X509Ptr x = VarnokX509::load(t.der.data(), static_cast<uint32_t>(t.der.size()), nullptr, quiet);
    if (!x) continue;
    auto cert = std::make_shared<Certificate>(x);
    KeyProvInfo info;
    StringBuffer hex;
    derAppendHex(t.id.data(), static_cast<uint32_t>(t.id.size()), hex);
    // The container name is the token's label or, without one, the key id in hex: an id of bytes
    // 01 02 gives "0102". The raw id is kept as well in tokenKeyId.
    info.container = t.label.empty() ? std::string(hex.getString(), hex.length()) : t.label;
    info.provider = provider;
    // This flag makes providerKeyExists answer yes without looking for a key file and
    // readProviderKey refuse to read one.
    info.onToken = true;
    info.tokenKeyId = t.id;
    cert->setKeyProvInfo(std::make_shared<const KeyProvInfo>(info));
    store->addEntry(cert, std::string());
  }
  if (store->numCertificates() == 0) {
    log.logError("The smart card holds no certificates.");
    return nullptr;
  }
  return store;
}

// ---- Enumeration ----

CertPtr CertificateStore::getCertificateAt(int index) const {
  // An index out of range, negative ones included, gives null, so a caller can count up until null
  // comes back.
  if (index < 0 || static_cast<size_t>(index) >= m_entries.size()) return nullptr;
  return m_entries[static_cast<size_t>(index)].cert;
}

void CertificateStore::logCertificates(LogBase& log) const {
  LogContextExitor ctx(log, "certificates");
  for (const Entry& e : m_entries) {
    log.logData("SubjectDN", e.subjectDn.c_str());
    log.logData("SerialNum", e.serialHex.c_str());
  }
}

CertPtr CertificateStore::findFirst(const std::function<bool(const VarnokX509&)>& accept) const {
  for (const Entry& e : m_entries)
    if (accept(e.cert->x509())) return e.cert;
  return nullptr;
}

// ---- Searches ----

CertPtr CertificateStore::findCertBySerial(const std::string& serialHex) const {
  // Serial numbers are compared as text without regard to case, so "0a" matches "0A" but not "A".
  for (const Entry& e : m_entries)
    if (equalsNoCase(e.serialHex, serialHex)) return e.cert;
  return nullptr;
}

CertPtr CertificateStore::findCertBySha1Thumbprint(const std::string& thumbprint,
                                                   LogBase& log) const {
  LogContextExitor ctx(log, "findCertBySha1Thumbprint");
  std::string want = normalThumbprint(thumbprint);
  for (const Entry& e : m_entries) {
    if (log.verbose()) {
      log.logData("subjectDN", e.subjectDn.c_str());
      log.logData("thumbprint", e.sha1Hex.c_str());
    }
    // The thumbprint must match in full: the cached one is SHA-1 in hex, 40 digits, and a shorter
    // prefix finds nothing.
    if (want.size() == e.sha1Hex.size() && equalsNoCase(e.sha1Hex, want)) return e.cert;
  }
  return nullptr;
}

CertPtr CertificateStore::findCertByKeyContainer(const std::string& name) const {
  for (const Entry& e : m_entries) {
    auto info = e.cert->keyProvInfo();
    if (info && info->container == name) return e.cert;
  }
  return nullptr;
}

CertPtr CertificateStore::findCertBySubjectAttr(const char* part, const std::string& value,
                                                bool expiredPass, bool secureEmailOnly,
                                                LogBase& log) const {
  std::string p = part ? part : "CN";
  // The closing comma makes the value match to its end: "CN=Ann," is found in "O=X, CN=Ann," but
  // not in "O=X, CN=Anna,". For "DN" the value is itself attribute text and gets no part name. The
  // second form covers values shown in quotes, as one holding a comma may be.
  std::string first = p == "DN" ? value + "," : p + "=" + value + ",";
  std::string second = p + "=\"" + value + "\",";
  // E-mail addresses are matched without regard to case; the other parts must match exactly. Both
  // search strings and the subject have to be lowered together.
  bool noCase = p == "E";
  if (noCase) {
    first = lower(first);
    second = lower(second);
  }
  for (const Entry& e : m_entries) {
    const VarnokX509& x = e.cert->x509();
    // A pass sees either the certificates now valid or the others, never both. Callers run the
    // valid pass first, so an expired certificate is returned when no valid one fits.
    if (isExpired(x) != expiredPass) continue;
    std::string dn = e.subjectDn;
    // A serial number joined to the name would hide the end of the value: "CN=Ann +
    // SERIALNUMBER=5" is cut to "CN=Ann", and the comma added next lets "CN=Ann," match.
    size_t cut = dn.find(" + SERIALNUMBER=");
    if (cut != std::string::npos) dn.resize(cut);
    dn += ",";
    if (noCase) dn = lower(dn);
    if (dn.find(first) == std::string::npos && dn.find(second) == std::string::npos) continue;
    if (secureEmailOnly && !ekuAllowsSecureEmail(x)) {
      if (log.verbose()) log.logInfo("Skipping because cert is not for secure email...");
      // The search goes on, since a later certificate with the same address may allow secure
      // e-mail.
      continue;
    }
    return e.cert;
  }
  return nullptr;
}

CertPtr CertificateStore::findCertByPart(const char* part, const std::string& value,
                                         LogBase& log) const {
  if (CertPtr c = findCertBySubjectAttr(part, value, false, false, log)) return c;
  return findCertBySubjectAttr(part, value, true, false, log);
}

CertPtr CertificateStore::findCertByRfc822Name(const std::string& address, bool expiredPass,
                                               bool secureEmailOnly) const {
  for (const Entry& e : m_entries) {
    const VarnokX509& x = e.cert->x509();
    if (isExpired(x) != expiredPass) continue;
    std::string name = firstRfc822(x);
    if (name.empty() || !equalsNoCase(name, address)) continue;
    if (secureEmailOnly && !ekuAllowsSecureEmail(x)) continue;
    return e.cert;
  }
  return nullptr;
}

CertPtr CertificateStore::findCertByEmail(const std::string& address, LogBase& log) const {
  // Within a validity pass the subject's E attribute is tried before the alternative name, but
  // validity counts for more: a valid certificate found by alternative name beats an expired one
  // found by subject.
  if (CertPtr c = findCertBySubjectAttr("E", address, false, false, log)) return c;
  if (CertPtr c = findCertByRfc822Name(address, false, false)) return c;
  if (CertPtr c = findCertBySubjectAttr("E", address, true, false, log)) return c;
  return findCertByRfc822Name(address, true, false);
}

CertPtr CertificateStore::findCertForSecureEmail(const std::string& address, LogBase& log) const {
  LogContextExitor ctx(log, "findCertForSecureEmail");
  // The first round takes only certificates whose key purposes allow secure e-mail, the second
  // takes any with the address. An expired one that allows it is thus chosen before a valid one
  // that does not, and a caller that needs the purpose must test the result.
  for (bool filter : {true, false}) {
    if (CertPtr c = findCertBySubjectAttr("E", address, false, filter, log)) return c;
    if (CertPtr c = findCertByRfc822Name(address, false, filter)) return c;
    if (CertPtr c = findCertBySubjectAttr("E", address, true, filter, log)) return c;
    if (CertPtr c = findCertByRfc822Name(address, true, filter)) return c;
  }
  return nullptr;
}

CertPtr CertificateStore::findCertBySubject(const std::string& value, LogBase& log) const {
  // CN, e-mail and O are each tried to the end, expired certificates included, before the next one
  // starts. The last group turns this round, with validity in the outer loop: a valid match on C
  // comes before an expired match on OU.
  if (CertPtr c = findCertByPart("CN", value, log)) return c;
  if (CertPtr c = findCertByEmail(value, log)) return c;
  if (CertPtr c = findCertByPart("O", value, log)) return c;
  for (bool expired : {false, true})
    for (const char* part : {"OU", "L", "ST", "C"})
      if (CertPtr c = findCertBySubjectAttr(part, value, expired, false, log)) return c;
  return nullptr;
}

CertPtr CertificateStore::msFindCertByHash(const uint8_t* hash, uint32_t n, LogBase& log) const {
  LogContextExitor ctx(log, "msFindCertByHash");
  if (n != 16 && n != 20) {
    log.logError("Hash must be 16 bytes (md5) or 20 bytes (sha1)");
    return nullptr;
  }
  // The length picks the algorithm: 20 bytes are compared with SHA-1 digests, 16 with MD5.
  int id = n == 20 ? kHashSha1 : kHashMd5;
  for (const Entry& e : m_entries) {
    DataBuffer digest;
    const DataBuffer& der = e.cert->x509().der();
    // The size test must stay ahead of std::equal, which reads n bytes of the digest without a
    // bound of its own.
    if (hashBytesToDb(der.getData(), der.getSize(), id, digest) && digest.getSize() == n &&
        std::equal(hash, hash + n, digest.getData()))
      return e.cert;
  }
  return nullptr;
}

CertPtr CertificateStore::getEmailCert(int index, int& count) const {
  // count tells how many e-mail certificates were passed. With three in the store, index 1 returns
  // the second and leaves count at 1; index 5 returns null and leaves 3, the total. A negative
  // index matches nothing and so gives the total too.
  count = 0;
  for (const Entry& e : m_entries) {
    const VarnokX509& x = e.cert->x509();
    if (!ekuAllowsSecureEmail(x)) continue;
    std::string dn = e.subjectDn + ",";
    // The space or the start of the text in front of "E=" keeps attributes whose names merely end
    // in E from counting as an address.
    bool hasAddr = dn.find(" E=") != std::string::npos || dn.compare(0, 2, "E=") == 0 ||
                   firstRfc822(x).find('@') != std::string::npos;
    if (!hasAddr) continue;
    if (count == index) return e.cert;
    ++count;
  }
  return nullptr;
}

// ---- Changes ----

bool CertificateStore::writeDirEntry(const Entry& e, LogBase& log) {
  std::string why;
  const DataBuffer& der = e.cert->x509().der();
  std::string path = m_where + "/" + e.base;
  if (!plat::makeDirs(m_where, why)) {
    log.logError(why.c_str());
    return false;
  }
  // The store's own files: a link planted at a name is replaced, never written through.
  bool ok = writeNativeFileBeside(path + ".der", der.getData(), der.getSize(),
                                  BesideTarget::Mode::kReplaceEntry, &log);
  auto info = e.cert->keyProvInfo();
  if (ok && info) {
    // The keys and the bare true and false must stay as parseKeyProvSidecar reads them, or the
    // link to the private key is lost at the next opening. The names are quoted by jsonQuote
    // because they may hold characters that JSON escapes.
    std::string json = "{\"keyContainer\": " + plat::jsonQuote(info->container) +
                       ", \"provider\": " + plat::jsonQuote(info->provider) +
                       ", \"machineKeyset\": " + (info->machineKeyset ? "true" : "false") +
                       ", \"silent\": " + (info->silent ? "true" : "false") + "}\n";
    ok = writeNativeFileBeside(path + ".json", json.data(), json.size(),
                               BesideTarget::Mode::kReplaceEntry, &log);
  }
  return ok;
}

bool CertificateStore::addCertificateToMsStore(const CertPtr& cert, LogBase& log) {
  LogContextExitor ctx(log, "addCertificateToMsStore");
  if (!cert) return false;
  if (m_readOnly) {
    log.logError("CertAddCertificateContextToStore failed.");
    log.logError("The certificate store was opened read-only.");
    return false;
  }
  if (auto info = cert->keyProvInfo()) {
    LogContextExitor pk(log, "msPrivateKeyInfo");
    log.logData("keyContainerName", info->container.c_str());
    log.logData("providerName", info->provider.c_str());
  }
  StringBuffer sb;
  cert->x509().getSha1Thumbprint(sb);
  // The file is named by the certificate's thumbprint, so adding the same certificate again lands
  // on the same files instead of leaving a second copy.
  std::string base = lower(std::string(sb.getString(), sb.length()));
  // Replace an existing copy of the same certificate.
  auto same = std::find_if(m_entries.begin(), m_entries.end(), [&cert](const Entry& e) {
    return e.cert->x509().der().equals(cert->x509().der());
  });
  // The old entry goes before the new one is added, which moves the certificate to the end of the
  // list; indexes taken earlier may no longer fit. writeDirEntry below counts on the new entry
  // being the last.
  if (same != m_entries.end()) m_entries.erase(same);
  addEntry(cert, m_kind == Kind::System || m_kind == Kind::Registry ? base : std::string());
  if (m_kind == Kind::System || m_kind == Kind::Registry)
    return writeDirEntry(m_entries.back(), log);
  // A file store is written on every change, so an added certificate is not
  // lost when the store is closed without a removal.
  return saveCertStore(log);
}

bool CertificateStore::removeCertificate(const CertPtr& cert, LogBase& log) {
  LogContextExitor ctx(log, "removeCertificate");
  if (!cert) return false;
  auto it = std::find_if(m_entries.begin(), m_entries.end(), [&cert](const Entry& e) {
    return e.cert->x509().der().equals(cert->x509().der());
  });
  // The end() test comes first because it->base must not be read without an entry. After it, an
  // entry needs a file of its own or a store kind that has no separate files. A bundle certificate
  // in the local machine's ROOT store fails that and is reported as read-only.
  bool ok = it != m_entries.end() && !m_readOnly &&
            (it->base.size() || m_kind == Kind::File || m_kind == Kind::Memory);
  if (!ok) {
    log.logError(it == m_entries.end() ? "The certificate is not in the certificate store."
                                       : "The certificate store is read-only.");
    log.logError("Failed to delete certificate from certificate store.");
    return false;
  }
  std::string why;
  if (!it->base.empty()) {
    std::string path = m_where + "/" + it->base;
    // Files go before the entry, so when a removal fails the certificate is still listed.
    if (!plat::removeFile(path + ".der", why) || !plat::removeFile(path + ".json", why)) {
      log.logError(why.c_str());
      log.logError("Failed to delete certificate from certificate store.");
      return false;
    }
  }
  m_entries.erase(it);
  return saveCertStore(log);
}

bool CertificateStore::saveCertStore(LogBase& log) {
  // Directory stores write their entries one at a time and memory stores have nothing to write, so
  // both succeed here. A file store is rewritten as a whole from its entries.
  if (m_kind != Kind::File) return true;
  LogContextExitor ctx(log, "saveCertStore");
  std::vector<CertPtr> certs;
  for (const Entry& e : m_entries) certs.push_back(e.cert);
  std::vector<uint8_t> der;
  writePkcs7CertsDer(certs, der);
  if (!writeNativeFileBeside(m_where, der.data(), der.size(), BesideTarget::Mode::kReplace, &log)) {
    log.logError("(savingCertStore) Failed to write the certificate store file.");
    return false;
  }
  return true;
}

// ---- The stand-in system stores seen by the rest of the library ----

namespace {

void forEachStandInStore(const std::vector<std::pair<bool, const char*>>& stores,
                         const std::function<bool(const CertificateStore&)>& fn) {
  for (const auto& [machine, name] : stores) {
    LogNull quiet;
    auto store = CertificateStore::openCertStore(machine, name, true, quiet);
    // fn returns true to stop the walk. A store that does not open is passed over in silence, as a
    // machine need not have all of them.
    if (store && fn(*store)) return;
  }
}

// The ROOT and CA stores without the bundle the local machine's ROOT shows.
void forEachRootCaCert(const std::function<bool(const X509Ptr&)>& fn, bool rootOnly = false) {
  for (bool machine : {false, true})
    for (const char* name : {"ROOT", "CA"}) {
      // Among the two names, a first letter of C singles out "CA", so rootOnly leaves just the
      // ROOT stores.
      if (rootOnly && name[0] == 'C') continue;
      std::vector<plat::StoreFile> files;
      std::string why;
      if (!plat::readStoreDir(plat::systemStoreDir(machine, name), files, why)) continue;
      for (const plat::StoreFile& f : files) {
        LogNull quiet;
        X509Ptr x =
            VarnokX509::load(f.der.data(), static_cast<uint32_t>(f.der.size()), nullptr, quiet);
        // A true from fn ends the walk over all stores, not just this one; the callers that
        // collect matches return false to see everything.
        if (x && fn(x)) return;
      }
    }
}

}  // namespace

void standInStoresBySubject(const std::string& dnValueText, std::vector<X509Ptr>& out) {
  forEachRootCaCert([&](const X509Ptr& x) {
    // Matches are appended to what out already holds, and a certificate kept in both the user's
    // and the machine's store is added twice.
    if (x->dnValueText(true) == dnValueText) out.push_back(x);
    return false;
  });
}

void standInStoresBySubjectKeyId(const DataBuffer& ski, std::vector<X509Ptr>& out) {
  forEachRootCaCert([&](const X509Ptr& x) {
    DataBuffer mine;
    // A certificate without a subject key identifier is passed over instead of being compared as
    // empty.
    if (x->getSubjectKeyIdBytes(mine) && mine.equals(ski)) out.push_back(x);
    return false;
  });
}

bool isInStandInRootStore(const VarnokX509& cert) {
  bool found = false;
  forEachRootCaCert(
      [&](const X509Ptr& x) {
        // Comparing by key as well as by certificate lets a root that was issued anew with the
        // same key still be found.
        found = sameCertOrKey(*x, cert);
        return found;
      },
      true);
  return found;
}

CertPtr standInStoresFind(const std::function<bool(const VarnokX509&)>& accept) {
  CertPtr hit;
  std::vector<std::pair<bool, const char*>> stores;
  for (bool machine : {false, true})
    for (const char* name : {"MY", "ADDRESSBOOK", "CA", "ROOT"}) stores.emplace_back(machine, name);
  // The stores are tried in the order listed, the user's four before the machine's. Unlike the
  // helpers above, this goes through openCertStore, so the machine's ROOT store includes the
  // bundle. The hit shares ownership of its certificate and outlives the store, which is closed
  // after each step.
  forEachStandInStore(stores, [&](const CertificateStore& s) {
    hit = s.findFirst(accept);
    return hit != nullptr;
  });
  return hit;
}

// ---- The software key provider ----

bool providerKeyExists(const KeyProvInfo& info) {
  // For a key on a token the flag is taken at its word; the card is not asked whether it is still
  // present.
  if (info.onToken) return true;
  std::string why;
  return plat::checkStoreName(info.container, false, why) &&
         plat::fileExists(plat::keyContainerPath(info.machineKeyset, info.container, ".der"));
}

bool readProviderKey(const KeyProvInfo& info, DataBuffer& der, bool& exportable, LogBase& log) {
  LogContextExitor ctx(log, "readProviderKey");
  // Set before anything can fail. A policy file that is missing, larger than 4096 bytes or
  // unreadable also leaves it false: the key is still returned, but not marked exportable.
  exportable = false;
  if (info.onToken) {
    log.logError("The private key is on the smart card and cannot be read from it.");
    return false;
  }
  std::string why;
  if (!plat::checkStoreName(info.container, false, why)) {
    log.logError(("Invalid key container name: " + why).c_str());
    return false;
  }
  std::vector<uint8_t> bytes;
  std::string keyPath = plat::keyContainerPath(info.machineKeyset, info.container, ".der");
  bool widened = false;
  // The mode is narrowed before the file is read, so a key file that others could read is closed
  // to them by its first use.
  if (plat::restrictToOwner(keyPath, widened) && widened)
    log.logInfo("The key file was readable by other users: its mode is now 0600.");
  // Key files are limited to 1 << 20 bytes, 1 MiB, so a wrong or damaged file is not pulled into
  // memory whole.
  if (!plat::readFileWhole(keyPath, 1 << 20, bytes, why)) {
    log.logError(why.c_str());
    return false;
  }
  der.setSecure(true);
  der.clear();
  der.append(bytes.data(), static_cast<uint32_t>(bytes.size()));
  // The plain copy of the key is overwritten as soon as the caller's buffer has it; nothing below
  // needs the bytes again.
  std::fill(bytes.begin(), bytes.end(), 0);
  std::vector<uint8_t> side;
  std::map<std::string, std::string> policy;
  if (plat::readFileWhole(plat::keyContainerPath(info.machineKeyset, info.container, ".json"), 4096,
                          side, why) &&
      plat::parseFlatJson(reinterpret_cast<const char*>(side.data()), side.size(), policy))
    exportable = policy["exportable"] == "true";
  return true;
}

}  // namespace varnok
