/*
 * Keeps one PKCS#12 container in m_p12, fills it from PFX bytes, PEM or single keys with their
 * chains, and writes it as PFX, PEM, a Java keystore or into the key provider and certificate
 * stores. PFX loads end in loadBytes, PEM loads in loadPemItems and single additions in addKey;
 * these also pass the new certificates to m_sources. PFX output goes through pfxToDb and PEM
 * output through toPemText. Logged operations run under a Frame, while the property methods take
 * just the lock. Private keys travel between the steps as DER in buffers marked secure.
 */
#include "pkcs/cls_pfx.h"

#include <cctype>
#include <memory>
#include <new>
#include <string>

#include "certs/cert_store.h"
#include "certs/cls_cert.h"
#include "certs/cls_cert_chain.h"
#include "core/crit_sec.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "crypto/random.h"
#include "crypto/sym_settings.h"
#include "data/last_json_data.h"
#include "fileio/beside_file.h"
#include "fileio/buffer_files.h"
#include "pkcs/jks_java_key_store.h"
#include "pkcs/vault_cert_mgr.h"
#include "pkcs/vault_xml_cert_vault.h"
#include "platform/cert_store_dir.h"
#include "pubkey/asn1.h"
#include "pubkey/cls_private_key.h"
#include "pubkey/public_key.h"
#include "text/text_ops.h"

namespace varnok {

// The lock comes before the log context and is released after it. The body then clears the last
// JSON data, already under the lock, so opening a second Frame inside an operation would wipe the
// JSON that the outer one had collected.
class ClsPfx::Frame {
 public:
  Frame(ClsPfx* c, const char* name) : m_lock(c), m_ctx(c, name) {
    c->getLog().clearLastJsonData();
  }

 private:
  CritSecExitor m_lock;
  LogContextExitor m_ctx;
};

namespace {

// Null gives an empty string. Spaces are kept, so an attribute name with a leading blank does not
// match.
std::string lowerAscii(const char* s) {
  std::string l = s ? s : "";
  for (char& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return l;
}

}  // namespace

ClsPfx* ClsPfx::createNewCls() {
  return new (std::nothrow) ClsPfx();
}

ClsPfx::ClsPfx() : m_sources(std::make_shared<SystemCerts>()) {
  m_classId = 15;
}

// `from` is the certificate count before an addition, or 0 after a full load. If 3 were held and 2
// came in, indexes 3 and 4 are passed on, and the earlier ones are not queued twice.
void ClsPfx::addCertsToSources(int from) {
  for (int i = from; i < m_p12.numCerts(); ++i) m_sources->addCertificateLater(m_p12.cert(i)->cert);
}

// The common end of the three PFX loads. It writes the result line itself, so callers just return
// its value, and it expects their Frame to be open.
bool ClsPfx::loadBytes(const DataBuffer& pfx, XString& password) {
  password.setSecureX(true);
  bool ok = m_p12.pkcs12FromDb(pfx, password.getUtf8(), m_log);
  if (ok) addCertsToSources(0);
  logSuccessFailure(ok);
  return ok;
}

bool ClsPfx::LoadPfxBytes(DataBuffer& pfx, XString& password) {
  Frame f(this, "LoadPfxBytes");
  return loadBytes(pfx, password);
}

bool ClsPfx::LoadPfxFile(XString& path, XString& password) {
  Frame f(this, "LoadPfxFile");
  m_log.logData("path", path.getUtf8());
  DataBuffer pfx;
  pfx.setSecure(true);
  if (!loadFileX(pfx, path, m_log)) {
    // loadBytes would have marked the password, but this path never gets there.
    password.setSecureX(true);
    logSuccessFailure(false);
    return false;
  }
  return loadBytes(pfx, password);
}

bool ClsPfx::LoadPfxEncoded(XString& text, XString& encoding, XString& password) {
  Frame f(this, "LoadPfxEncoded");
  DataBuffer pfx;
  pfx.setSecure(true);
  if (!decodeBinaryByName(text.getUtf8Sb(), encoding.getUtf8(), pfx, m_log)) {
    password.setSecureX(true);
    m_log.logError("Failed to decode the encoded PFX.");
    logSuccessFailure(false);
    return false;
  }
  return loadBytes(pfx, password);
}

// The count is taken before the container grows, so that only certificates which came with this
// key go to the sources.
bool ClsPfx::addKey(const DataBuffer& keyDer, const std::vector<CertPtr>& chain) {
  int before = m_p12.numCerts();
  if (!m_p12.addKeyWithChain(keyDer, nullptr, chain, m_log)) return false;
  addCertsToSources(before);
  return true;
}

// Opens no Frame and takes the log as an argument, because ClsPem::ToPfx calls it with its own
// log. The container is emptied first, and emptied again when a key fails, so it never keeps just
// some of the keys. Certificates of earlier keys have by then been passed to m_sources and stay
// there.
bool ClsPfx::loadPemItems(const PemItems& items, LogBase& log) {
  CritSecExitor lock(this);
  m_p12.clear();
  if (items.privateKeys.empty()) {
    log.logError("At least one private key must be present in the PEM to convert to PKCS12/PFX");
    return false;
  }
  for (size_t i = 0; i < items.privateKeys.size(); ++i) {
    DataBuffer der;
    der.setSecure(true);
    // Each key gets its own chain out of all the items. If the first key brought 3 certificates,
    // `before` is 3 for the second, and only what follows is new.
    std::vector<CertPtr> chain = items.chainForKey(static_cast<int>(i), log);
    int before = m_p12.numCerts();
    if (!items.privateKeys[i].key->toPrivKeyDer(false, der, log) ||
        !m_p12.addKeyWithChain(der, nullptr, chain, log)) {
      m_p12.clear();
      return false;
    }
    addCertsToSources(before);
  }
  return true;
}

bool ClsPfx::LoadPem(XString& pem, XString& password) {
  Frame f(this, "LoadPem");
  password.setSecureX(true);
  PemItems items;
  bool ok = items.loadPem(pem.getUtf8(), password, m_log) && loadPemItems(items, m_log);
  // Covers a parse failure too, where loadPemItems was not called: the former content goes in both
  // cases.
  if (!ok) m_p12.clear();
  logSuccessFailure(ok);
  return ok;
}

// Adds a certificate only together with its private key; one without an exportable key is refused.
// With includeChain the built chain takes the place of the single certificate.
bool ClsPfx::AddCert(ClsCert* cert, int includeChain) {
  CritSecPairExitor argLock(this, cert);
  Frame f(this, "AddCert");
  bool ok = false;
  CertPtr c = cert ? cert->getCertificate() : nullptr;
  if (!c) {
    m_log.logError("No certificate");
  } else {
    std::vector<CertPtr> chain{c};
    if (includeChain) {
      ClsCertChain* cc = cert->GetCertChain();
      if (cc) {
        // The vector is copied before the chain object is released, so the certificates outlive
        // it.
        chain = cc->certs();
        cc->decRefCount();
      } else {
        // A chain that could not be built empties the list, which below skips the key export and
        // so fails the call rather than adding the certificate alone.
        chain.clear();
      }
    }
    ClsPrivateKey* key = chain.empty() ? nullptr : cert->ExportPrivateKey();
    _vnPublicKey k;
    DataBuffer der;
    der.setSecure(true);
    if (!key) {
      m_log.logError("The certificate has no exportable private key.");
    } else if (key->copyKeyTo(k, m_log) && k.toPrivKeyDer(false, der, m_log)) {
      ok = addKey(der, chain);
    }
    // Released on success and failure alike; `k` and `der` hold their own copies.
    if (key) key->decRefCount();
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsPfx::AddPrivateKey(ClsPrivateKey* key, ClsCertChain* chain) {
  // Locks all three objects before the Frame takes this one again, so that threads using the same
  // objects in other roles cannot block each other halfway.
  CritSecSetExitor argLocks(this, key, chain);
  Frame f(this, "AddPrivateKey");
  bool ok = false;
  _vnPublicKey k;
  DataBuffer der;
  der.setSecure(true);
  if (!key || !chain) {
    m_log.logError("A private key and a certificate chain are needed.");
  } else if (key->copyKeyTo(k, m_log) && k.toPrivKeyDer(false, der, m_log)) {
    ok = addKey(der, chain->certs());
  }
  logSuccessFailure(ok);
  return ok;
}

ClsCert* ClsPfx::GetCert(int index) {
  Frame f(this, "GetCert");
  m_log.logDataInt("index", index);
  // The lookup result doubles as the range check: null means that there is no such certificate.
  Pkcs12Cert* c = m_p12.cert(index);
  ClsCert* out = c ? ClsCert::createFromCert(c->cert, m_log) : nullptr;
  if (!c) m_log.logError("No certificate at the given index.");
  logSuccessFailure(out != nullptr);
  return out;
}

ClsPrivateKey* ClsPfx::GetPrivateKey(int index) {
  Frame f(this, "GetPrivateKey");
  m_log.logDataInt("index", index);
  Pkcs12Key* k = m_p12.key(index);
  ClsPrivateKey* out = nullptr;
  if (!k) {
    m_log.logError("No private key at the given index.");
  } else if ((out = ClsPrivateKey::createNewCls()) && !out->loadAnyDer(k->pkcs8, m_log)) {
    out->decRefCount();
    out = nullptr;
  }
  logSuccessFailure(out != nullptr);
  return out;
}

ClsCert* ClsPfx::FindCertByLocalKeyId(XString& id, XString& encoding) {
  Frame f(this, "FindCertByLocalKeyId");
  DataBuffer bytes;
  ClsCert* out = nullptr;
  // An id that cannot be decoded is logged as an error; an id that matches no certificate just
  // gives null.
  if (!decodeBinaryByName(id.getUtf8Sb(), encoding.getUtf8(), bytes, m_log)) {
    m_log.logError("Specified encoding (2nd arg) not valid for the value passed in the 1st arg");
  } else if (Pkcs12Cert* c = m_p12.findCertByLocalKeyId(bytes)) {
    out = ClsCert::createFromCert(c->cert, m_log);
  }
  logSuccessFailure(out != nullptr);
  return out;
}

// A nonzero forPrivateKey makes the index count keys, otherwise certificates. `attrs` points into
// m_p12, so it is good only while the Frame holds the lock and the container is not changed.
bool ClsPfx::GetSafeBagAttr(int forPrivateKey, int index, XString& name, XString& out) {
  Frame f(this, "GetSafeBagAttr");
  out.clear();
  Pkcs12Attrs* attrs = nullptr;
  if (forPrivateKey) {
    if (Pkcs12Key* k = m_p12.key(index)) attrs = &k->attrs;
  } else if (Pkcs12Cert* c = m_p12.cert(index)) {
    attrs = &c->attrs;
  }
  if (!attrs) {
    m_log.logError(forPrivateKey ? "No private key at the given index."
                                 : "No certificate at the given index.");
    m_log.logDataInt("index", index);
    return false;
  }
  std::string n = lowerAscii(name.getUtf8());
  SafeBagAttributes& a = attrs->named;
  // Three names lead to the same field. A bag without a friendly name still gives true, with empty
  // text.
  if (n == "friendlyname" || n == "keycontainername" || n == "keyname") {
    out.setFromUtf8(a.friendlyName.getString());
    return true;
  }
  // The second spelling is accepted for reading only; SetSafeBagAttr knows just "storageprovider".
  if (n == "storageprovider" || n == "msstorageprovider") {
    out.setFromUtf8(a.cspName.getString());
    return true;
  }
  if (n == "localkeyid") {
    // Unlike the text attributes, a missing id gives false, so the caller can tell it from a
    // present one.
    if (!a.localKeyId.getSize()) return false;
    StringBuffer sb;
    encodeDB(a.localKeyId, "decimal", sb);
    out.setFromUtf8(sb.getString());
    return true;
  }
  return false;
}

namespace {

// The attribute type under which setEnhancedKeyUsage stores its value and by which it finds an
// earlier one.
constexpr const char* kOidEku = "1.3.6.1.4.1.311.17.3.9";

// Decodes the attribute and compares its first child, which must be an OID. Bytes that do not
// decode count as no match and stay in the list, and the quiet log hides the attempt.
bool isAttrOf(const std::vector<uint8_t>& der, const char* oid) {
  LogNull quiet;
  uint32_t used = 0;
  Asn1Ref a(Asn1::decode(der.data(), static_cast<uint32_t>(der.size()), used, quiet));
  StringBuffer text;
  return a && a->getChild(0) && a->getChild(0)->isOid() && a->getChild(0)->getOidText(text) &&
         text.equals(oid);
}

}  // namespace

// The enhanced-key-usage bag attribute: usage names of the table (serverAuth
// and OCSPSigning only by OID) or dotted OIDs, comma-separated; an empty value
// removes the attribute.
bool ClsPfx::setEnhancedKeyUsage(Pkcs12Attrs& attrs, const char* value, LogBase& log) {
  static const struct {
    const char* name;
    const char* oid;
  } kNames[] = {{"clientAuth", "1.3.6.1.5.5.7.3.2"},      {"codeSigning", "1.3.6.1.5.5.7.3.3"},
                {"emailProtection", "1.3.6.1.5.5.7.3.4"}, {"ipsecEndSystem", "1.3.6.1.5.5.7.3.5"},
                {"ipsecTunnel", "1.3.6.1.5.5.7.3.6"},     {"ipsecUser", "1.3.6.1.5.5.7.3.7"},
                {"timeStamping", "1.3.6.1.5.5.7.3.8"}};
  auto& others = attrs.others;
  // Runs backwards so that erasing does not disturb what is still to be visited: erasing index 2
  // of 4 moves only index 3, which has been checked. The test before the decrement also suits an
  // empty list, as size_t cannot go below zero. The old value is gone from here on, even if
  // encoding the new one fails.
  for (size_t i = others.size(); i-- > 0;)
    if (isAttrOf(others[i], kOidEku)) others.erase(others.begin() + static_cast<long>(i));
  std::vector<std::string> pieces;
  std::string v = value ? value : "";
  // "clientAuth,,1.2.3" gives two pieces, as the empty one is dropped. A trailing comma causes one
  // last pass with an empty piece, which is why start may equal the size. Blanks are not trimmed,
  // so " codeSigning" would not match the table.
  for (size_t start = 0; start <= v.size();) {
    size_t comma = v.find(',', start);
    std::string piece =
        v.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!piece.empty()) pieces.push_back(piece);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (pieces.empty()) return true;
  Asn1Ref seq(Asn1::newSequence());
  for (const std::string& piece : pieces) {
    const char* oid = nullptr;
    for (const auto& e : kNames)
      if (lowerAscii(e.name) == lowerAscii(piece.c_str())) oid = e.oid;
    // The table wins, and a piece with a dot is otherwise taken as an OID itself. A piece that is
    // neither adds nothing to the sequence and is not reported.
    if (!oid && piece.find('.') != std::string::npos) oid = piece.c_str();
    if (oid) seq->appendPart(Asn1::newOid(oid));
  }
  // Builds SEQUENCE { OID, SET { OCTET STRING } }, where the octets are the DER of the sequence of
  // usage OIDs. The inner sequence must therefore be encoded before the outer one is put together.
  DataBuffer ekuDer, attrDer;
  Asn1Ref attr(Asn1::newSequence());
  Asn1* set = Asn1::newSet();
  if (!seq->encodeToDer(ekuDer)) return false;
  set->appendPart(Asn1::newOctetString(ekuDer.getData(), ekuDer.getSize()));
  attr->appendPart(Asn1::newOid(kOidEku));
  attr->appendPart(set);
  if (!attr->encodeToDer(attrDer)) {
    log.logError("Failed to encode the enhanced key usage.");
    return false;
  }
  others.emplace_back(attrDer.getData(), attrDer.getData() + attrDer.getSize());
  return true;
}

// Selects the bag just as GetSafeBagAttr does. `encoding` matters only for the local key id; the
// other values are taken as text.
bool ClsPfx::SetSafeBagAttr(int forPrivateKey, int index, XString& name, XString& value,
                            XString& encoding) {
  Frame f(this, "SetSafeBagAttr");
  Pkcs12Attrs* attrs = nullptr;
  if (forPrivateKey) {
    if (Pkcs12Key* k = m_p12.key(index)) attrs = &k->attrs;
  } else if (Pkcs12Cert* c = m_p12.cert(index)) {
    attrs = &c->attrs;
  }
  if (!attrs) {
    m_log.logError(forPrivateKey ? "No private key at the given index."
                                 : "No certificate at the given index.");
    m_log.logDataInt("index", index);
    return false;
  }
  std::string n = lowerAscii(name.getUtf8());
  SafeBagAttributes& a = attrs->named;
  if (n == "friendlyname" || n == "keycontainername" || n == "keyname") {
    a.friendlyName.setString(value.getUtf8());
    return true;
  }
  if (n == "storageprovider") {
    a.cspName.setString(value.getUtf8());
    return true;
  }
  if (n == "localkeyid") {
    DataBuffer bytes;
    // Decodes into a temporary first, so a value that does not fit its encoding leaves the old id
    // in place. An empty value skips decoding and thereby clears the id.
    if (!value.isEmpty() &&
        !decodeBinaryByName(value.getUtf8Sb(), encoding.getUtf8(), bytes, m_log)) {
      m_log.logError("Invalid data for the given encoding");
      return false;
    }
    a.localKeyId.clear();
    a.localKeyId.appendDb(bytes);
    return true;
  }
  if (n == "enhancedkeyusage") return setEnhancedKeyUsage(*attrs, value.getUtf8(), m_log);
  m_log.logError("Unsupported safe bag attribute name.");
  return false;
}

// Used by the binary, text and file outputs. It opens no Frame and writes no result line; it takes
// the lock itself and clears `out` first.
bool ClsPfx::pfxToDb(XString& password, DataBuffer& out, LogBase& log) {
  CritSecExitor lock(this);
  password.setSecureX(true);
  out.clear();
  // The option is found anywhere in the option text and in any letter case.
  bool legacy = std::string(lowerAscii(log.uncommonOptions().getString())).find("legacyorder") !=
                std::string::npos;
  return m_p12.pkcs12ToDb(password.getUtf8(), legacy, out, log);
}

bool ClsPfx::ToBinary(XString& password, DataBuffer& out) {
  Frame f(this, "ToBinary");
  bool ok = pfxToDb(password, out, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsPfx::ToEncodedString(XString& password, XString& encoding, XString& out) {
  Frame f(this, "ToEncodedString");
  m_log.logData("encoding", encoding.getUtf8());
  out.clear();
  DataBuffer der;
  StringBuffer sb;
  bool ok = pfxToDb(password, der, m_log) && encodeDB(der, encoding.getUtf8(), sb);
  if (ok) out.setFromUtf8(sb.getString());
  logSuccessFailure(ok);
  return ok;
}

bool ClsPfx::ToFile(XString& password, XString& path) {
  Frame f(this, "ToFile");
  m_log.logData("outPath", path.getUtf8());
  DataBuffer der;
  // The short circuit means the file is not touched when the container cannot be encoded.
  bool ok = pfxToDb(password, der, m_log) && saveToFileUtf8(der, path.getUtf8(), &m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsPfx::toPemText(bool extendedAttrs, bool noKeys, bool noCerts, bool noCaCerts,
                       XString& encryptAlg, XString& password, StringBuffer& out, LogBase& log) {
  // The container's items in PEM: keys always in PKCS#8, the key's own
  // certificate first when only it is written.
  PemItems items;
  log.logDataInt("numKeys", m_p12.numPrivateKeys());
  // Each key is parsed again from its PKCS#8 bytes into a PemKey of its own, together with its bag
  // attributes. One key that does not parse ends the whole export.
  for (int i = 0; i < m_p12.numPrivateKeys(); ++i) {
    PemKey k;
    k.key.reset(_vnPublicKey::newPublicKey());
    if (!k.key || !k.key->loadAnyDer(m_p12.key(i)->pkcs8, log)) return false;
    k.attrs = m_p12.key(i)->attrs;
    items.privateKeys.push_back(std::move(k));
  }
  CertPtr primary = m_p12.primaryCert();
  // Two passes move the primary certificate to the front and keep the order of the rest: A, B, C
  // with B as primary come out as B, A, C. Without a primary the first pass takes none, and the
  // second takes them in container order.
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < m_p12.numCerts(); ++i) {
      Pkcs12Cert* c = m_p12.cert(i);
      if ((c->cert == primary) != (pass == 0)) continue;
      items.certs.push_back(*c);
    }
  }
  return items.toPem(extendedAttrs, noKeys, noCerts, noCaCerts, encryptAlg.getUtf8(), password, out,
                     log);
}

bool ClsPfx::ToPem(XString& out) {
  Frame f(this, "ToPem");
  XString none, pw;
  StringBuffer sb;
  bool ok = toPemText(false, false, false, false, none, pw, sb, m_log);
  out.setFromUtf8(ok ? sb.getString() : "");
  logSuccessFailure(ok);
  return ok;
}

bool ClsPfx::ToPemEx(int extendedAttrs, int noKeys, int noCerts, int noCaCerts, XString& encryptAlg,
                     XString& password, XString& out) {
  Frame f(this, "ToPemEx");
  password.setSecureX(true);
  m_log.logDataInt("bExtendedAttrs", extendedAttrs);
  m_log.logDataInt("bNoKeys", noKeys);
  m_log.logDataInt("bNoCerts", noCerts);
  m_log.logDataInt("bNoCaCerts", noCaCerts);
  m_log.logData("encryptAlg", encryptAlg.getUtf8());
  StringBuffer sb;
  bool ok = toPemText(extendedAttrs, noKeys, noCerts, noCaCerts, encryptAlg, password, sb, m_log);
  out.setFromUtf8(ok ? sb.getString() : "");
  logSuccessFailure(ok);
  return ok;
}

namespace {

constexpr const char* kKeyProvider = "Microsoft Software Key Storage Provider";

// Such a name means that certificates of this kind are not to be stored: "", "none" and "Nothing"
// all qualify.
bool storeNameIsNone(const std::string& name) {
  std::string u = name;
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u.empty() || u == "NONE" || u == "NOTHING";
}

// Writes a PKCS#8 key into the stand-in key provider, with its export policy.
bool importKeyToProvider(const std::string& name, const DataBuffer& pkcs8, bool machineKeyset,
                         bool allowOverwrite, bool allowExport, LogBase& log) {
  std::string why;
  // The name becomes part of two file paths, so it is checked before either is built.
  if (!platform::checkStoreName(name, false, why)) {
    log.logError(why.c_str());
    return false;
  }
  std::string der = platform::keyContainerPath(machineKeyset, name, ".der");
  std::string json = platform::keyContainerPath(machineKeyset, name, ".json");
  // Only the key file decides whether the name is taken; a policy file alone does not block it.
  if (!allowOverwrite && platform::fileExists(der)) {
    log.logError("A key of this name already exists in the key provider.");
    return false;
  }
  size_t slash = der.rfind('/');
  std::string policy = std::string("{\"exportable\": ") + (allowExport ? "true" : "false") + "}\n";
  if (!platform::makeDirs(der.substr(0, slash), why)) {
    log.logError(why.c_str());
    return false;
  }
  // Owner-only from the first byte, whatever a replaced file allowed; a link
  // planted at the name is replaced, never written through.
  const auto entry = BesideTarget::Mode::kReplaceEntry;
  // The key is written first, and the policy only once that has worked.
  return writeNativeFileBeside(der, pkcs8.getData(), pkcs8.getSize(), entry, &log, 0600) &&
         writeNativeFileBeside(json, policy.data(), policy.size(), entry, &log, 0600);
}

}  // namespace

// Puts the keys into the stand-in key provider and the certificates into the
// stand-in system stores: roots, intermediates (issuers of another
// certificate of the container) and leaves each into the store named for them.
bool ClsPfx::ImportToWindows(int exportable, int userProtected, int machineKeyset,
                             int allowOverwriteKey, int allowExport, XString& leafStore,
                             XString& intermediateStore, XString& rootStore, XString&) {
  Frame f(this, "ImportToWindows");
  m_log.clearLastJsonData();
  // The flags are recorded before anything is checked, so the JSON shows them even for an import
  // that fails. Of the two export flags, allowExport is the one that reaches the policy file.
  updateLastJsonBool(m_log, "exportable", exportable != 0);
  updateLastJsonBool(m_log, "userProtected", userProtected != 0);
  updateLastJsonBool(m_log, "machineKeyset", machineKeyset != 0);
  updateLastJsonBool(m_log, "allowOverwriteKey", allowOverwriteKey != 0);
  updateLastJsonBool(m_log, "allowExport", allowExport != 0);
  std::vector<std::string> keyNames;
  bool ok = true;
  if (m_p12.numPrivateKeys() == 0 && m_p12.numCerts() == 0) {
    m_log.logError("The PFX holds no certificate or key to import.");
    ok = false;
  }
  for (int i = 0; ok && i < m_p12.numPrivateKeys(); ++i) {
    LogContextExitor kctx(m_log, "importPrivateKey");
    Pkcs12Key* k = m_p12.key(i);
    std::string name = k->attrs.named.friendlyName.getString();
    // A key without a name gets a UUID, which is also written back to the container, so a later
    // import or export of this object uses the same name. If no UUID can be made, the name stays
    // empty and the import stops just below.
    if (name.empty()) {
      StringBuffer uuid;
      if (generateUuid(uuid)) name = uuid.getString();
      k->attrs.named.friendlyName.setString(name.c_str());
      m_log.logData("autoGeneratedKeyName", name.c_str());
    }
    if (name.empty()) {
      m_log.logError("Private key has no key name.");
      ok = false;
      break;
    }
    m_log.logData("keyName", name.c_str());
    m_log.logData("keyStorageProvider", kKeyProvider);
    // Sets the number that stands for "i" in the JSON paths that follow: for the second key,
    // "key[i].name" addresses key[1].
    setLastJsonI(m_log, i);
    updateLastJsonString(m_log, "key[i].name", name.c_str());
    updateLastJsonString(m_log, "key[i].storageProvider", kKeyProvider);
    if (!importKeyToProvider(name, k->pkcs8, machineKeyset != 0, allowOverwriteKey != 0,
                             allowExport != 0, m_log)) {
      m_log.logError("Failed to import private key from PKCS8");
      ok = false;
    }
    // Keeps keyNames parallel to the container's keys, which the certificate loop relies on when
    // it looks up keyNames[j].
    keyNames.push_back(name);
  }
  // Starts only when every key went in, and ends at the first store that fails. What was written
  // before that stays, as there is no undo.
  for (int i = 0; ok && i < m_p12.numCerts(); ++i) {
    const CertPtr& cert = m_p12.cert(i)->cert;
    const VarnokX509& x = cert->x509();
    std::string subject = x.dnWithNames(true);
    int type = 2;
    if (x.isSelfIssued()) {
      type = 0;
    } else {
      for (int j = 0; j < m_p12.numCerts(); ++j)
        if (j != i && m_p12.cert(j)->cert->x509().dnWithNames(false) == subject) type = 1;
    }
    static const char* kTypes[] = {"root", "intermediate", "leaf"};
    static const char* kLogged[] = {"Root", "Intermediate Root", "Leaf"};
    std::string store = type == 0   ? rootStore.getUtf8()
                        : type == 1 ? intermediateStore.getUtf8()
                                    : leafStore.getUtf8();
    m_log.logData("certType", kLogged[type]);
    setLastJsonI(m_log, i);
    updateLastJsonString(m_log, "cert[i].DN", subject.c_str());
    updateLastJsonString(m_log, "cert[i].type", kTypes[type]);
    updateLastJsonString(m_log, "cert[i].storeName", store.c_str());
    // Leaving a certificate out on request is no failure: the JSON says it was not imported, and
    // the loop goes on.
    if (storeNameIsNone(store)) {
      updateLastJsonBool(m_log, "cert[i].imported", false);
      continue;
    }
    // Store names are compared without case, as the stand-in keeps them upper-cased.
    std::string upperName = store;
    for (char& ch : upperName) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    auto opened = CertificateStore::openCertStore(machineKeyset != 0, upperName, false, m_log);
    if (!opened) {
      m_log.logError("Failed to open Windows certificate store");
      ok = false;
      break;
    }
    // The certificate that holds a key refers to the key's container.
    auto stored = std::make_shared<Certificate>(cert->x509Ptr());
    DataBuffer key;
    key.setSecure(true);
    if (cert->getPrivateKeyDer(key) && key.getSize()) {
      // The key is found by equal PKCS#8 bytes, not by position, since keys and certificates are
      // numbered separately. The second bound keeps the lookup within the names that were
      // collected.
      for (int j = 0; j < m_p12.numPrivateKeys() && j < static_cast<int>(keyNames.size()); ++j) {
        if (!m_p12.key(j)->pkcs8.equals(key)) continue;
        auto info = std::make_shared<KeyProvInfo>();
        info->container = keyNames[j];
        info->provider = kKeyProvider;
        info->machineKeyset = machineKeyset != 0;
        // Silent is the opposite of userProtected.
        info->silent = userProtected == 0;
        stored->setKeyProvInfo(info);
      }
    }
    ok = opened->addCertificateToMsStore(stored, m_log);
    // Recorded before the loop condition looks at ok, so a failed certificate also appears in the
    // JSON.
    updateLastJsonBool(m_log, "cert[i].imported", ok);
  }
  logSuccessFailure(ok);
  return ok;
}

// Also used by ClsPem::ToJks. The first certificate must carry the private key; the others are
// only offered as sources from which its issuers can be found, so they need not be in order.
bool ClsPfx::addChainToJks(ClsJavaKeyStore& jks, const std::vector<CertPtr>& chain, XString& alias,
                           XString& password, LogBase& log) {
  if (chain.empty() || !chain[0]->hasPrivateKey()) {
    log.logError("No certificate with a private key.");
    return false;
  }
  ClsCert* cert = ClsCert::createFromCert(chain[0], log);
  if (!cert) return false;
  for (size_t i = 1; i < chain.size(); ++i) cert->getSources()->addCertificate(chain[i], log);
  bool ok = jks.AddPrivateKey(cert, alias, password);
  // The temporary certificate is released whether or not the keystore took it.
  cert->decRefCount();
  if (!ok) log.logError("Failed to add the private key to the Java keystore.");
  return ok;
}

ClsJavaKeyStore* ClsPfx::ToJavaKeyStore(XString& alias, XString& password) {
  Frame f(this, "ToJavaKeyStore");
  password.setSecureX(true);
  ClsJavaKeyStore* jks = ClsJavaKeyStore::createNewCls();
  bool ok = jks != nullptr;
  if (ok) jks->put_RequireCompleteChain(false);
  int added = 0;
  for (int i = 0; ok && i < m_p12.numCerts(); ++i) {
    const CertPtr& leaf = m_p12.cert(i)->cert;
    if (!leaf->hasPrivateKey()) continue;
    // The certificate with the key goes first, followed by all the others: with three certificates
    // and the key at index 1, the order is 1, 0, 2. Sorting out the real issuers is left to the
    // keystore step.
    std::vector<CertPtr> chain{leaf};
    for (int j = 0; j < m_p12.numCerts(); ++j)
      if (j != i) chain.push_back(m_p12.cert(j)->cert);
    ok = addChainToJks(*jks, chain, alias, password, m_log);
    ++added;
  }
  // A container in which no certificate has its key would otherwise give an empty store as a
  // success.
  if (ok && added == 0) {
    m_log.logError("No certificate with a private key.");
    ok = false;
  }
  if (!ok && jks) {
    jks->decRefCount();
    jks = nullptr;
  }
  logSuccessFailure(ok);
  return jks;
}

// The vault's certificates (with the keys it can decrypt) join the sources.
bool ClsPfx::UseCertVault(ClsXmlCertVault* vault) {
  // Both objects' locks at once: the vault's AddPfx(pfx) takes them too.
  CritSecPairExitor locks(this, vault);
  Frame f(this, "UseCertVault");
  CertMgrPtr mgr = vault ? vault->getCertMgr() : nullptr;
  if (!mgr) {
    m_log.logError("The vault has no certificate manager.");
    logSuccessFailure(false);
    return false;
  }
  std::vector<CertPtr> certs;
  mgr->allCerts(certs, m_log);
  // The certificates go into m_sources, not into m_p12, so the certificate count and the exported
  // PFX do not change.
  for (const CertPtr& c : certs) m_sources->addCertificate(c, m_log);
  logSuccessFailure(true);
  return true;
}

// The property methods take the lock without a Frame, so reading a count after ImportToWindows
// does not clear the JSON result.
int ClsPfx::get_NumCerts() {
  CritSecExitor lock(this);
  return m_p12.numCerts();
}

int ClsPfx::get_NumPrivateKeys() {
  CritSecExitor lock(this);
  return m_p12.numPrivateKeys();
}

void ClsPfx::get_AlgorithmId(XString& out) {
  CritSecExitor lock(this);
  out.setFromUtf8(m_p12.algorithmId.c_str());
}
// The three algorithm names are kept in m_p12 exactly as given, with no check at this point.
void ClsPfx::put_AlgorithmId(XString& v) {
  CritSecExitor lock(this);
  m_p12.algorithmId = v.getUtf8();
}
void ClsPfx::get_Pbes2CryptAlg(XString& out) {
  CritSecExitor lock(this);
  out.setFromUtf8(m_p12.pbes2CryptAlg.c_str());
}
void ClsPfx::put_Pbes2CryptAlg(XString& v) {
  CritSecExitor lock(this);
  m_p12.pbes2CryptAlg = v.getUtf8();
}
void ClsPfx::get_Pbes2HmacAlg(XString& out) {
  CritSecExitor lock(this);
  out.setFromUtf8(m_p12.pbes2HmacAlg.c_str());
}
void ClsPfx::put_Pbes2HmacAlg(XString& v) {
  CritSecExitor lock(this);
  m_p12.pbes2HmacAlg = v.getUtf8();
}

}  // namespace varnok
