/*
 * Reads PEM text into typed lists and writes those lists back as PEM. loadPem cuts the text into
 * blocks and hands each to addItem, which picks the list by label; a PKCS7 block goes on to
 * loadP7b, which adds its certificates to the same list as single ones. toPem walks the lists in a
 * fixed order, and chainForKey links a private key to the held certificates by comparing key id
 * texts. Loading adds to what is already held, so a caller who wants a fresh set calls clear
 * first.
 */
#include "pkcs/pem_items.h"

#include <cctype>
#include <cstring>
#include <string_view>

#include "core/log_base.h"
#include "core/string_buffer.h"
#include "core/xstring.h"
#include "crypto/sym_settings.h"
#include "pubkey/asn1.h"
#include "pubkey/traditional_pem.h"
#include "text/content_coding.h"

namespace varnok {

namespace {

std::string trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// An empty result counts as failure too, so callers never go on to parse zero bytes of DER.
bool base64Body(const std::string& body, DataBuffer& out) {
  out.clear();
  return decodeBase64(body.c_str(), static_cast<uint32_t>(body.size()), out) && out.getSize() > 0;
}

std::string keyIdText(const _vnPublicKey& k) {
  StringBuffer id;
  LogNull quiet;
  k.getKeyIdText(id, quiet);
  return id.getString();
}

// Loads the certificate's SubjectPublicKeyInfo as a key object, so that its id comes from the same
// routine as a private key's and the two texts can be compared. Gives an empty string when the key
// does not load.
std::string certKeyIdText(const Certificate& c) {
  DerTlv spki = c.x509().spki();
  DataBuffer der;
  der.append(spki.tlv, spki.tlvLen);
  std::unique_ptr<_vnPublicKey> pub(_vnPublicKey::newPublicKey());
  LogNull quiet;
  if (!pub || !pub->loadAnyDer(der, quiet)) return std::string();
  return keyIdText(*pub);
}

// Ends an unfinished line but adds nothing to an empty buffer or after a finished line, so calling
// it before each block gives no blank lines.
void endLine(StringBuffer& out) {
  if (out.length() && !out.endsWith("\r\n")) out.append("\r\n");
}

// Decodes the stored body and encodes it again, so the output does not carry over the line breaks
// of the text it was read from.
void writeBase64Block(const char* label, const std::string& base64, StringBuffer& out) {
  DataBuffer der;
  decodeBase64(base64.c_str(), static_cast<uint32_t>(base64.size()), der);
  ContentCoding cc;
  StringBuffer b64;
  cc.encodeBase64(der.getData(), der.getSize(), b64);
  endLine(out);
  out.append("-----BEGIN ");
  out.append(label);
  out.append("-----\r\n");
  out.appendSb(b64);
  endLine(out);
  out.append("-----END ");
  out.append(label);
  out.append("-----\r\n");
}

}  // namespace

void writePemBagAttributes(const Pkcs12Attrs& attrs, StringBuffer& out) {
  const SafeBagAttributes& a = attrs.named;
  if (a.isEmpty()) return;
  out.append("Bag Attributes\r\n");
  if (a.localKeyId.getSize()) {
    out.append("    localKeyID:");
    static const char* hex = "0123456789ABCDEF";
    for (uint32_t i = 0; i < a.localKeyId.getSize(); ++i) {
      unsigned char b = a.localKeyId.getData()[i];
      // Two hex digits with a leading space for each byte: 01 A0 gives "localKeyID: 01 A0 ".
      char t[4] = {' ', hex[b >> 4], hex[b & 15], 0};
      out.append(t);
    }
    out.append(" \r\n");
  }
  if (a.friendlyName.length()) {
    out.append("    friendlyName: ");
    out.append(a.friendlyName.getString());
    out.append("\r\n");
  }
  if (a.cspName.length()) {
    out.append("    Microsoft CSP Name: ");
    out.append(a.cspName.getString());
    out.append("\r\n");
  }
}

std::string dnSlashForm(const std::string& dn) {
  std::string s = dn;
  static const char* parts[] = {"CN", "SN", "SERIALNUMBER", "C", "L", "ST", "S", "STREET",
                                "O",  "OU", "T",            "G", "E", "UID", "DC"};
  for (const char* p : parts) {
    // The name is matched with its comma and equals sign, so "C" does not hit "CN=" and a comma
    // inside a value stays: "O=X, Y, CN=Z" becomes "O=X, Y/CN=Z". The first attribute has no comma
    // before it and gets no slash; toPem writes that one itself.
    std::string comma = std::string(", ") + p + "=";
    size_t at = s.find(comma);
    if (at != std::string::npos) s.replace(at, comma.size(), std::string("/") + p + "=");
  }
  return s;
}

// Empties the lists only; the two Pkcs1 flags are output settings and keep their values.
void PemItems::clear() {
  privateKeys.clear();
  publicKeys.clear();
  certs.clear();
  csrs.clear();
  crls.clear();
}

bool PemItems::loadPem(const char* text, XString& password, LogBase& log) {
  LogContextExitor ctx(log, "loadPem");
  const std::string all = text ? text : "";
  bool result = true;
  size_t pos = 0;
  int blocks = 0;
  while (pos < all.size()) {
    std::string close = "-----";
    size_t begin = all.find("-----BEGIN", pos);
    // The four-dash form with spaces is tried only when no five-dash BEGIN is left in the rest of
    // the text.
    if (begin == std::string::npos) {
      begin = all.find("---- BEGIN", pos);
      close = " ----";
    }
    if (begin == std::string::npos) break;
    ++blocks;
    // Attribute lines count only between the previous block and this one.
    const std::string_view gap(all.data() + pos, begin - pos);
    size_t bag = gap.find("Bag Attributes");
    size_t keyAttrs = gap.find("Key Attributes");
    // The search ran inside the gap, so pos is added to get an offset into the whole text, which
    // is what the pointers passed to addItem are built from.
    if (bag != std::string::npos) bag += pos;
    if (keyAttrs != std::string::npos) keyAttrs += pos;
    // Both BEGIN spellings are 10 characters long and both closings 5, so the fixed offsets here
    // and below serve either form.
    size_t labelEnd = all.find(close, begin + 10);
    if (labelEnd == std::string::npos) {
      log.logError("A PEM BEGIN line has no end.");
      return false;
    }
    size_t bodyStart = labelEnd + 5;
    while (bodyStart < all.size() && std::strchr(" \t\r\n", all[bodyStart])) ++bodyStart;
    std::string endClose = "-----";
    size_t end = all.find("-----END", bodyStart);
    if (end == std::string::npos) {
      end = all.find("---- END", bodyStart);
      endClose = " ----";
    }
    // Starting at end + 1 keeps the search from matching the dashes that open the END line itself;
    // it finds those that close it.
    size_t endLineEnd = end == std::string::npos ? end : all.find(endClose, end + 1);
    if (end == std::string::npos || endLineEnd == std::string::npos) {
      // A cut text: the items before this block stay, the load fails.
      log.logError("No -----END found.");
      return false;
    }
    std::string label = trim(all.substr(begin + 10, labelEnd - begin - 10));
    std::string body = trim(all.substr(bodyStart, end - bodyStart));
    if (log.verbose()) log.logData("itemType", label.c_str());
    if (!addItem(label, body, bag == std::string::npos ? nullptr : all.c_str() + bag,
                 keyAttrs == std::string::npos ? nullptr : all.c_str() + keyAttrs, password, log)) {
      log.logError("Failed to add PEM item.");
      // A bad item makes the final result false but does not stop the loop, so the blocks after it
      // are still loaded.
      result = false;
    }
    pos = endLineEnd + 5;
  }
  if (blocks == 0) {
    // No armour at all: base64 of a DER key.
    DataBuffer der;
    std::unique_ptr<_vnPublicKey> key(_vnPublicKey::newPublicKey());
    // Empty text ends here as well: it has no blocks and decodes to no bytes, so the load returns
    // false.
    if (!base64Body(all, der) || !key || !key->loadAnyDer(der, log)) return false;
    if (key->isPrivateKey())
      privateKeys.push_back(PemKey{std::move(key), {}});
    else
      publicKeys.push_back(std::move(key));
    return true;
  }
  return result;
}

// Sorts one block by its upper-cased label. The private-key test comes first and looks for a
// substring, so it also takes labels such as "RSA PRIVATE KEY" and "ENCRYPTED PRIVATE KEY"; the
// other labels must match exactly. False means the block was recognised but could not be used.
bool PemItems::addItem(const std::string& label, const std::string& body, const char* bagAttrs,
                       const char* keyAttrs, XString& password, LogBase& log) {
  const std::string u = upper(label);
  DataBuffer der;
  der.setSecure(true);
  if (u.find("PRIVATE KEY") != std::string::npos) {
    // A colon is not a base64 character, so finding one means that header lines precede the data.
    if (body.find(':') != std::string::npos) {
      // Proc-Type and DEK-Info headers: the traditional encrypted form.
      std::vector<std::unique_ptr<PemBlock>> one;
      // parsePemBlocks expects whole armoured text, so the BEGIN and END lines cut off by loadPem
      // are put back around the body.
      std::string block = "-----BEGIN " + label + "-----\n" + body + "\n-----END " + label + "-----\n";
      if (!parsePemBlocks(block.c_str(), one, log) || one.empty()) return false;
      if (one[0]->encrypted && !decryptTraditionalPem(*one[0], password, log)) return false;
      der.appendDb(one[0]->der);
    } else if (!base64Body(body, der)) {
      log.logError("Failed to base64 decode");
      return false;
    }
    PemKey k;
    k.key.reset(_vnPublicKey::newPublicKey());
    bool ok = k.key != nullptr;
    // This format is known by the text at the start of its decoded bytes, not by the label. The
    // size test comes first so that memcmp never reads past a short buffer.
    if (ok && der.getSize() >= 14 && std::memcmp(der.getData(), "openssh-key-v1", 14) == 0) {
      log.logInfo("This is an openssh-key-v1 key...");
      ok = k.key->loadOpenSshKeyV1(der, password, log);
    } else if (ok) {
      ok = k.key->loadAnyDerPw(der, password, log);
      if (ok && keyAttrs) k.key->setKeyAttributes(keyAttrs, log);
      if (ok && bagAttrs) readPemBagAttributes(bagAttrs, k.attrs.named);
    }
    // The label alone is not enough: a block that loads as a public key is refused, so privateKeys
    // holds only private keys.
    if (!ok || !k.key->isPrivateKey()) {
      log.logError("Failed to load private key...");
      return false;
    }
    privateKeys.push_back(std::move(k));
    return true;
  }
  if (u == "CERTIFICATE REQUEST" || u == "NEW CERTIFICATE REQUEST") {
    // Requests and CRLs are kept as base64 text without being decoded, so a damaged one does not
    // fail the load.
    csrs.push_back(body);
    return true;
  }
  if (u == "X509 CRL") {
    crls.push_back(body);
    return true;
  }
  if (u == "CERTIFICATE" || u == "TRUSTED CERTIFICATE") {
    if (!base64Body(body, der)) {
      log.logError("Failed to base64 decode");
      return false;
    }
    Pkcs12Cert c;
    LogNull quiet;
    c.cert = certCreateFromDer(der.getData(), der.getSize(), nullptr, quiet);
    if (!c.cert) {
      log.logError("Skipping a PEM block that is not a valid certificate.");
      // The block is left out, and the false return also makes loadPem report failure after it has
      // read the remaining blocks.
      return false;
    }
    if (bagAttrs) readPemBagAttributes(bagAttrs, c.attrs.named);
    certs.push_back(std::move(c));
    return true;
  }
  if (u == "PKCS7") {
    if (!base64Body(body, der)) {
      log.logError("Failed to base64 decode");
      return false;
    }
    return loadP7b(der.getData(), der.getSize(), log);
  }
  if (u == "PUBLIC KEY" || u == "RSA PUBLIC KEY") {
    std::unique_ptr<_vnPublicKey> k(_vnPublicKey::newPublicKey());
    if (!base64Body(body, der)) {
      log.logError("Failed to base64 decode");
      return false;
    }
    if (!k || !k->loadAnyDer(der, log)) {
      log.logError("Failed to load public key");
      return false;
    }
    publicKeys.push_back(std::move(k));
    return true;
  }
  // Unknown labels are ignored and count as success, so foreign blocks in a text do not fail its
  // load.
  return true;
}

// Walks the ContentInfo by hand: SEQUENCE { OID, [0] { SignedData } }. Certificates are appended
// as they are parsed, so those before a bad one stay in the list when this returns false.
bool PemItems::loadP7b(const uint8_t* p, uint32_t n, LogBase& log) {
  LogContextExitor ctx(log, "loadP7b");
  uint32_t used = 0;
  Asn1Ref top(n ? Asn1::decode(p, n, used, log) : nullptr);
  if (!top || !top->isSequence() || !top->getChild(0) || !top->getChild(0)->isOid()) {
    log.logError("ASN.1 does not seem to be PKCS7 (p7b)");
    return false;
  }
  Asn1* explicit0 = top->getChild(1);
  Asn1* signedData = explicit0 && explicit0->tagClass() == kAsnContext ? explicit0->getChild(0) : nullptr;
  Asn1* set = nullptr;
  for (int i = 0; signedData && i < signedData->numChildren(); ++i) {
    Asn1* c = signedData->getChild(i);
    // The version, digest algorithms and content info that come first in SignedData have universal
    // tags, so the first context-tagged child is the certificate set when there is one.
    if (c->tagClass() == kAsnContext) {
      set = c;
      break;
    }
  }
  if (!set) {
    log.logError("ASN.1 does not seem to be PKCS7 (p7b).");
    return false;
  }
  for (int i = 0; i < set->numChildren(); ++i) {
    DataBuffer der;
    Pkcs12Cert c;
    if (set->getChild(i)->encodeToDer(der))
      c.cert = certCreateFromDer(der.getData(), der.getSize(), nullptr, log);
    if (!c.cert) {
      log.logError("Failed to create cert from DER.");
      return false;
    }
    certs.push_back(std::move(c));
  }
  return true;
}

std::vector<CertPtr> PemItems::chainForKey(int index, LogBase& log) const {
  std::vector<CertPtr> chain;
  if (index < 0 || index >= static_cast<int>(privateKeys.size())) return chain;
  std::string want = keyIdText(*privateKeys[index].key);
  for (const Pkcs12Cert& c : certs) {
    // An empty id must not match: certKeyIdText also returns an empty string for a certificate
    // whose key fails to load, and the two would compare equal.
    if (!want.empty() && certKeyIdText(*c.cert) == want) {
      chain.push_back(c.cert);
      break;
    }
  }
  if (chain.empty()) {
    log.logError("Failed to find/build certificate chain for a private key.");
    return chain;
  }
  // Climbs from issuer to issuer by comparing names and stops at a self-issued certificate. The
  // limit of 16 ends the walk when two certificates name each other as issuer.
  while (chain.size() < 16 && !chain.back()->x509().isSelfIssued()) {
    std::string issuer = chain.back()->x509().dnWithNames(false);
    CertPtr next;
    for (const Pkcs12Cert& c : certs)
      if (c.cert != chain.back() && c.cert->x509().dnWithNames(true) == issuer) next = c.cert;
    // A missing issuer is no error; the chain found so far is returned.
    if (!next) break;
    chain.push_back(next);
  }
  return chain;
}

// Writes public keys, private keys, requests, CRLs and then certificates. noKeys drops both kinds
// of key, while requests and CRLs are written whatever the flags say. After a false return, out
// may hold the items written before the failure.
bool PemItems::toPem(bool extendedAttrs, bool noKeys, bool noCerts, bool noCaCerts,
                     const char* encryptAlg, XString& password, StringBuffer& out,
                     LogBase& log) const {
  out.clear();
  std::string alg = encryptAlg ? encryptAlg : "";
  // Lower-casing lets "AES256" match the names compared below.
  for (char& c : alg) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!noKeys) {
    log.logDataInt("numPublicKeys", static_cast<int>(publicKeys.size()));
    for (const auto& k : publicKeys) {
      StringBuffer pem;
      if (!k->toKeyPem(publicKeyPkcs1, pem, log)) return false;
      endLine(out);
      out.appendSb(pem);
    }
    log.logDataInt("numPrivateKeys", static_cast<int>(privateKeys.size()));
    for (const PemKey& k : privateKeys) {
      endLine(out);
      if (extendedAttrs) {
        writePemBagAttributes(k.attrs, out);
        StringBuffer ka;
        if (k.key->appendKeyAttributes(ka, log) && ka.length()) out.appendSb(ka);
      }
      StringBuffer pem;
      bool ok;
      if (alg.empty()) {
        ok = k.key->toPrivateKeyPem(privateKeyPkcs1, pem, log);
      } else {
        // Names other than the three AES ones give 0 bits, which selects kCipherDes with 192 bits;
        // an empty name never gets here, as it means an unencrypted key.
        int bits = alg == "aes128" ? 128 : alg == "aes192" ? 192 : alg == "aes256" ? 256 : 0;
        ok = bits ? k.key->toPrivateKeyEncryptedPem(privateKeyPkcs1, password, kCipherAes, bits, 16, pem, log)
                  : k.key->toPrivateKeyEncryptedPem(privateKeyPkcs1, password, kCipherDes, 192, 8, pem, log);
      }
      if (!ok) return false;
      // The attribute text above may lack a final line break, and the BEGIN line must start on a
      // line of its own.
      endLine(out);
      out.appendSb(pem);
    }
  }
  for (const std::string& c : csrs) writeBase64Block("CERTIFICATE REQUEST", c, out);
  for (const std::string& c : crls) writeBase64Block("X509 CRL", c, out);
  if (!noCerts) {
    size_t n = certs.size();
    log.logDataInt("numCerts", static_cast<int>(n));
    // Keeps certs[0] without looking at the certificate itself, so the order of loading decides
    // which one is exported.
    if (noCaCerts && n > 1) {
      log.logInfo("Only exporting the client cert...");
      n = 1;
    }
    for (size_t i = 0; i < n; ++i) {
      LogContextExitor cctx(log, "certificate");
      const Pkcs12Cert& c = certs[i];
      // dnWithNames gives the subject for true and the issuer for false.
      std::string subject = c.cert->x509().dnWithNames(true);
      std::string issuer = c.cert->x509().dnWithNames(false);
      log.logData("subjectDN", subject.c_str());
      log.logData("issuerDN", issuer.c_str());
      if (extendedAttrs) {
        endLine(out);
        writePemBagAttributes(c.attrs, out);
        // The slash in the literal stands before the first attribute: "C=US, CN=Y" is written as
        // "subject=/C=US/CN=Y".
        if (!subject.empty()) {
          out.append("subject=/");
          out.append(dnSlashForm(subject).c_str());
          out.append("\r\n");
        }
        // The issuer line is left out when it would repeat the subject, as for a self-issued
        // certificate.
        if (!issuer.empty() && issuer != subject) {
          out.append("issuer=/");
          out.append(dnSlashForm(issuer).c_str());
          out.append("\r\n");
        }
      }
      if (!c.cert->appendPem(out)) return false;
    }
  }
  return true;
}

}  // namespace varnok
