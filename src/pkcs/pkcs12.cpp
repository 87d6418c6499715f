/*
 * Reads a PFX (PKCS#12) file into lists of certificates and private keys, and writes such lists
 * back as a new file. A load checks the integrity MAC first, then walks the authenticated safe,
 * decrypts its parts, collects bags into m_certs and m_keys, and pairs keys with certificates once
 * everything is read. The scheme found on a shrouded key is kept in the object, and a later write
 * picks its encryption from it. A write builds SafeContents for certificates and keys, encrypts
 * them under one set of parameters, and computes the MAC over the finished authenticated safe. Two
 * adapters at the end offer both directions to certificate code through registered hooks.
 */
#include "pkcs/pkcs12.h"

#include <cctype>
#include <cstring>
#include <map>

#include "certs/pfx_hooks.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "core/xstring.h"
#include "crypto/crypt.h"
#include "crypto/hash_ids.h"
#include "crypto/hash_util.h"
#include "crypto/hmac.h"
#include "crypto/pbes.h"
#include "crypto/pkcs12_kdf.h"
#include "crypto/random.h"
#include "crypto/sym_settings.h"
#include "data/last_json_data.h"
#include "platform/cert_store_dir.h"
#include "pubkey/asn1.h"
#include "pubkey/pkcs8_crypt.h"
#include "pubkey/public_key.h"
#include "text/text_ops.h"

namespace varnok {

namespace {

constexpr const char* kOidData = "1.2.840.113549.1.7.1";
constexpr const char* kOidEncryptedData = "1.2.840.113549.1.7.6";
constexpr const char* kOidEnvelopedData = "1.2.840.113549.1.7.3";
constexpr const char* kOidKeyBag = "1.2.840.113549.1.12.10.1.1";
constexpr const char* kOidShroudedKeyBag = "1.2.840.113549.1.12.10.1.2";
constexpr const char* kOidCertBag = "1.2.840.113549.1.12.10.1.3";
constexpr const char* kOidX509Cert = "1.2.840.113549.1.9.22.1";
constexpr const char* kOidFriendlyName = "1.2.840.113549.1.9.20";
constexpr const char* kOidLocalKeyId = "1.2.840.113549.1.9.21";
constexpr const char* kOidCspName = "1.3.6.1.4.1.311.17.1";
constexpr const char* kOidSha1 = "1.3.14.3.2.26";
// Used for key encryption, for content encryption and for the MAC of written files. The count is
// stored next to each salt, and verifyMac takes its count from the file, so another value here
// changes new files and not how old ones are checked.
constexpr int kIterations = 2000;
constexpr const char* kBagType = "authenticatedSafe.contentInfo[i].safeBag[j].type";
// The largest PFX the reader takes; real ones are a few kilobytes.
constexpr uint32_t kMaxPfxBytes = 64u << 20;

bool oidText(const Asn1* n, StringBuffer& out) {
  // Cleared before any test, so a failed call leaves an empty string. loadInner reuses one buffer
  // for several OIDs and would otherwise compare against the previous one.
  out.clear();
  return n && n->isOid() && n->getOidText(out);
}

// The content octets of a primitive node, or the concatenated parts of a
// constructed (BER) OCTET STRING.
bool octets(const Asn1* n, DataBuffer& out, int depth = 0) {
  // The depth limit stops a deeply nested constructed string from exhausting the stack: levels 0
  // to 8 are read, a ninth nesting fails the whole call. A null node also fails, so callers can
  // pass the result of getChild or explicitContent unchecked.
  if (!n || depth > 8) return false;
  if (!n->isConstructed()) return n->getContentBytes(out);
  // The parts go into the same buffer in order. When a later part fails, the earlier ones are
  // still in out, so its content counts only after a true result.
  for (int i = 0; i < n->numChildren(); ++i)
    if (!octets(n->getChild(i), out, depth + 1)) return false;
  return true;
}

// Returns a new node that the caller must hold in an Asn1Ref, or null for empty input. The number
// of bytes used is not passed on.
Asn1* decodeDer(const DataBuffer& der, LogBase& log) {
  uint32_t used = 0;
  if (der.getSize() == 0) return nullptr;
  return Asn1::decode(der.getData(), der.getSize(), used, log);
}

// The [0] content of a ContentInfo { OID, [0] EXPLICIT ... }.
Asn1* explicitContent(const Asn1* contentInfo) {
  // Safe bags and the CertBag value have the same shape, an OID followed by a [0] wrapper, so this
  // serves them as well. The returned node belongs to the tree of its parent and must not outlive
  // it.
  Asn1* c = contentInfo ? contentInfo->getChild(1) : nullptr;
  if (!c || c->tagClass() != kAsnContext || c->tag() != 0) return nullptr;
  return c->getChild(0);
}

// BMPString bytes to UTF-8 (pairs of surrogates joined).
void bmpToUtf8(const DataBuffer& bmp, StringBuffer& out) {
  out.clear();
  XString x;
  const unsigned char* p = bmp.getData();
  std::u16string w;
  // BMPString is big-endian, two bytes to a unit. The bound i + 1 leaves out a lone last byte.
  for (uint32_t i = 0; i + 1 < bmp.getSize(); i += 2)
    w.push_back(static_cast<char16_t>((p[i] << 8) | p[i + 1]));
  std::string s;
  for (size_t i = 0; i < w.size(); ++i) {
    uint32_t cp = w[i];
    // A high surrogate followed by a low one makes a single code point, and ++i skips the second
    // half. For example D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written below as
    // F0 9F 98 80.
    if (cp >= 0xd800 && cp < 0xdc00 && i + 1 < w.size() && w[i + 1] >= 0xdc00 && w[i + 1] < 0xe000)
      cp = 0x10000 + ((cp - 0xd800) << 10) + (w[++i] - 0xdc00);
    // A zero unit ends the text, so a name stored with a terminator reads the same as one without.
    if (cp == 0) break;
    if (cp < 0x80) {
      s += static_cast<char>(cp);
    } else if (cp < 0x800) {
      s += static_cast<char>(0xc0 | (cp >> 6));
      s += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
      s += static_cast<char>(0xe0 | (cp >> 12));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
      s += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
      s += static_cast<char>(0xf0 | (cp >> 18));
      s += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
      s += static_cast<char>(0x80 | (cp & 0x3f));
    }
  }
  out.append(s.c_str());
}

// Borrows the password encoder because PKCS#12 passwords are BMPStrings too. They carry a two-byte
// terminator that a name attribute does not have, hence the shortening. Returns null when the text
// cannot be converted, which attrNode accepts as a missing value.
Asn1* bmpNode(const char* utf8) {
  DataBuffer b;
  if (!pkcs12PasswordBytes(utf8, false, true, b)) return nullptr;
  if (b.getSize() >= 2) b.shorten(2);
  return Asn1::newPrimitive(kAsnUniversal, kAsnBmpString, b.getData(), b.getSize());
}

// The name of an enhanced key usage, else its OID.
const char* ekuName(const StringBuffer& oid) {
  static const struct {
    const char* oid;
    const char* name;
  } kEku[] = {{"1.3.6.1.5.5.7.3.1", "serverAuth"},     {"1.3.6.1.5.5.7.3.2", "clientAuth"},
              {"1.3.6.1.5.5.7.3.3", "codeSigning"},    {"1.3.6.1.5.5.7.3.4", "emailProtection"},
              {"1.3.6.1.5.5.7.3.5", "ipsecEndSystem"}, {"1.3.6.1.5.5.7.3.6", "ipsecTunnel"},
              {"1.3.6.1.5.5.7.3.7", "ipsecUser"},      {"1.3.6.1.5.5.7.3.8", "timeStamping"},
              {"1.3.6.1.5.5.7.3.9", "OCSPSigning"}};
  for (const auto& e : kEku)
    if (oid.equals(e.oid)) return e.name;
  // This pointer belongs to the caller's buffer, unlike the table names, so the result may be used
  // only while oid lives and is unchanged.
  return oid.getString();
}

void logEnhancedKeyUsage(const DataBuffer& der, LogBase& log) {
  uint32_t used = 0;
  LogNull quiet;
  // The attribute is optional information, so a decoding error goes to a null log and does not
  // show up as an error of the load.
  Asn1Ref seq(der.getSize() ? Asn1::decode(der.getData(), der.getSize(), used, quiet) : nullptr);
  if (!seq || !seq->isSequence()) return;
  for (int k = 0; k < seq->numChildren(); ++k) {
    StringBuffer oid;
    // An entry that is not an OID is passed over, but k still counts it, so the logged index stays
    // the position within the sequence.
    if (!oidText(seq->getChild(k), oid)) continue;
    setLastJsonK(log, k);
    updateLastJsonString(log,
                         "authenticatedSafe.contentInfo[i].safeBag[j].attrs.enhKeyUsage[k].oid",
                         oid.getString());
    updateLastJsonString(log,
                         "authenticatedSafe.contentInfo[i].safeBag[j].attrs.enhKeyUsage[k].usage",
                         ekuName(oid));
  }
}

// Bag attributes: SET OF SEQUENCE { OID, SET OF value }, with their
// LastJsonData entries.
void readAttrs(Asn1* set, bool forKey, Pkcs12Attrs& attrs, LogBase& log) {
  if (!set || !set->isSet()) return;
  // Numbers the unparsed OIDs on their own, from 0 and without gaps, whatever their position in
  // the SET.
  int unparsed = 0;
  for (int i = 0; i < set->numChildren(); ++i) {
    Asn1* a = set->getChild(i);
    StringBuffer oid;
    if (!a->isSequence() || !oidText(a->getChild(0), oid)) continue;
    Asn1* values = a->getChild(1);
    Asn1* v = values ? values->getChild(0) : nullptr;
    DataBuffer bytes;
    // A known OID whose value is missing or unreadable fails this test and the similar ones below,
    // and ends in the unparsed branch, where the attribute is still kept in its encoded form.
    if (oid.equals(kOidFriendlyName) && v && octets(v, bytes)) {
      bmpToUtf8(bytes, attrs.named.friendlyName);
      log.logDataSb(forKey ? "keyContainerName" : "friendlyName", attrs.named.friendlyName);
      updateLastJsonString(
          log,
          forKey ? "authenticatedSafe.contentInfo[i].safeBag[j].attrs.keyContainerName"
                 : "authenticatedSafe.contentInfo[i].safeBag[j].attrs.friendlyName",
          attrs.named.friendlyName.getString());
      // Leaving here keeps the attribute out of attrs.others. attrsNode writes the named fields
      // and the others, so an attribute held in both would be written twice.
      continue;
    }
    if (oid.equals(kOidLocalKeyId) && v && octets(v, bytes)) {
      // Clearing first makes a repeated local key id replace the earlier one. Appending alone
      // would join the two into an id that matches no certificate.
      attrs.named.localKeyId.clear();
      attrs.named.localKeyId.appendDb(bytes);
      StringBuffer dec;
      encodeDB(bytes, "decimal", dec);
      updateLastJsonString(log, "authenticatedSafe.contentInfo[i].safeBag[j].attrs.localKeyId",
                           dec.getString());
      continue;
    }
    if (oid.equals(kOidCspName) && v && octets(v, bytes)) {
      bmpToUtf8(bytes, attrs.named.cspName);
      updateLastJsonString(log,
                           "authenticatedSafe.contentInfo[i].safeBag[j].attrs.msStorageProvider",
                           attrs.named.cspName.getString());
      continue;
    }
    if (oid.equals("1.3.6.1.4.1.311.17.3.98") && v && octets(v, bytes)) {
      StringBuffer b64;
      encodeDB(bytes, "base64", b64);
      updateLastJsonString(log,
                           "authenticatedSafe.contentInfo[i].safeBag[j].attrs.authRootSha256Hash",
                           b64.getString());
      continue;
    }
    if (oid.equals("1.3.6.1.4.1.311.17.3.9")) {
      // The usages are only logged at this point. The attribute then falls through to the code
      // below, which keeps it for a later write.
      if (v && octets(v, bytes)) logEnhancedKeyUsage(bytes, log);
    } else {
      setLastJsonK(log, unparsed++);
      updateLastJsonString(log, "authenticatedSafe.contentInfo[i].safeBag[j].attrs.unparsedOid[k]",
                           oid.getString());
    }
    DataBuffer der;
    // Keeps the whole SEQUENCE, OID included, so that attrsNode can decode it and append it to a
    // new bag without knowing what it means.
    if (a->encodeToDer(der)) attrs.others.emplace_back(der.getData(), der.getData() + der.getSize());
  }
}

// Takes over value in every case: on success it becomes part of the tree, on failure it is
// released here with the half-built nodes. The caller must not release it again.
Asn1* attrNode(const char* oid, Asn1* value) {
  Asn1* a = Asn1::newSequence();
  Asn1* s = Asn1::newSet();
  if (!a || !s || !value) {
    if (a) a->decRefCount();
    if (s) s->decRefCount();
    if (value) value->decRefCount();
    return nullptr;
  }
  a->appendPart(Asn1::newOid(oid));
  s->appendPart(value);
  a->appendPart(s);
  return a;
}

// The attribute SET of a bag; the local key id first, as openssl writes it.
Asn1* attrsNode(const Pkcs12Attrs& attrs, LogBase& log) {
  Asn1* set = Asn1::newSet();
  if (!set) return nullptr;
  const SafeBagAttributes& n = attrs.named;
  // Empty named fields produce no attribute, so a bag without any attributes yields an empty SET.
  // What happens to that SET is decided in bagNode.
  if (n.localKeyId.getSize())
    set->appendPart(attrNode(kOidLocalKeyId, Asn1::newOctetString(n.localKeyId.getData(),
                                                                  n.localKeyId.getSize())));
  if (n.friendlyName.length()) set->appendPart(attrNode(kOidFriendlyName, bmpNode(n.friendlyName.getString())));
  if (n.cspName.length()) set->appendPart(attrNode(kOidCspName, bmpNode(n.cspName.getString())));
  for (const std::vector<uint8_t>& der : attrs.others) {
    uint32_t used = 0;
    if (Asn1* a = Asn1::decode(der.data(), static_cast<uint32_t>(der.size()), used, log))
      set->appendPart(a);
  }
  return set;
}

bool hashForMacOid(const StringBuffer& oid, int& hashId) {
  // SHA-1 is the starting value and stays for every OID not listed below, an empty one included.
  // The result is therefore always true and the caller need not test it.
  hashId = kHashSha1;
  if (oid.equals("2.16.840.1.101.3.4.2.1")) hashId = kHashSha256;
  else if (oid.equals("2.16.840.1.101.3.4.2.2")) hashId = kHashSha384;
  else if (oid.equals("2.16.840.1.101.3.4.2.3")) hashId = kHashSha512;
  return true;
}

// Shared by verifyMac and pkcs12ToDb, so both derive the key alike. The MAC key is as long as the
// hash output: 20 bytes for SHA-1, 32 for SHA-256. The cut and nullForm flags only choose how the
// password is turned into bytes; the salt, count and data stay the same between tries.
bool computeMac(const char* password, bool cut, bool nullForm, const DataBuffer& salt,
                int iterations, int hashId, const DataBuffer& data, DataBuffer& mac) {
  DataBuffer pw, key;
  const HashIdInfo* info = hashIdInfo(hashId);
  if (!info || !pkcs12PasswordBytes(password, cut, nullForm, pw)) return false;
  if (!pkcs12DeriveKey(pw, salt, kPkcs12MacKey, iterations, hashId, info->outputLen, key))
    return false;
  mac.clear();
  return Hmac::hmacToDb(data, key, hashId, mac);
}

}  // namespace

// What a load carries from step to step.
struct Pkcs12::LoadState {
  std::string password;   // the integrity password
  // Starts as a copy of the integrity password. Only a password given as a JSON object makes the
  // two differ.
  std::string keyText;    // the password of the encrypted parts
  bool skipKeys = false;  // a SafeContents that fails does not fail the load
  bool absent = false;    // no password given: no MAC check, empty password for decryption
  bool nullForm = false;  // the MAC needed the NULL form of the empty password
  XString keyPassword;    // with the markers of the PKCS#8 decryptor
  bool ok = true;
};

void Pkcs12::clear() {
  m_certs.clear();
  m_keys.clear();
}

// The integrity MAC. Tried with the whole password, then (for passwords
// longer than 64 bytes as BMPString) with the 64-byte cut that some writers
// apply; the empty password also in its NULL form.
static int verifyMac(Asn1* pfx, const char* password, bool& cut, bool& nullForm, LogBase& log) {
  // Returns 0 for failure, 1 when there is no MacData and 2 for a match. The caller stops on 0
  // only, so with 1 the load goes on and cut and nullForm keep the values they came in with.
  LogContextExitor ctx(log, "verifyHmacIntegrity");
  if (pfx->numChildren() != 3) {
    log.logInfo("PFX does not have MacData for integrity verification.");
    return 1;
  }
  Asn1* ci = pfx->getChild(1);
  Asn1* content = explicitContent(ci);
  if (!content) {
    log.logError("Unexpected ASN.1 (2)");
    return 0;
  }
  // The MAC covers the content octets of the inner OCTET STRING, without its tag and length. These
  // are the same bytes that loadInner later decodes as the authenticated safe.
  DataBuffer data;
  if (!octets(content, data) || data.getSize() == 0) {
    log.logError("Failed to get data to be digested for password verification.");
    return 0;
  }
  Asn1* macData = pfx->getChild(2);
  Asn1* digestInfo = macData->getChild(0);
  Asn1* saltNode = macData->getChild(1);
  if (!digestInfo || !saltNode || !saltNode->isOctetString()) {
    log.logError("Unexpected ASN.1 (5)");
    return 0;
  }
  // The count is optional in MacData and 1 is its default, so a missing third child is normal. One
  // that does not read as an int is treated like a missing one.
  int32_t iterations = 1;
  if (Asn1* it = macData->getChild(2)) {
    if (!it->getInt(iterations)) iterations = 1;
  }
  // Every try below runs the key derivation with this many rounds, so the upper bound also limits
  // how long a file can keep the load busy.
  if (iterations < 1 || iterations > 10000000) {
    log.logError("Iteration count out of range (1 to 10,000,000).");
    log.logDataInt("numIterations", iterations);
    return 0;
  }
  DataBuffer salt, stored;
  saltNode->getContentBytes(salt);
  StringBuffer hashOid;
  Asn1* alg = digestInfo->getChild(0);
  oidText(alg ? alg->getChild(0) : nullptr, hashOid);
  if (!octets(digestInfo->getChild(1), stored)) {
    log.logError("Unexpected ASN.1 (4)");
    return 0;
  }
  int hashId = kHashSha1;
  hashForMacOid(hashOid, hashId);
  log.logDataInt("saltNumBytes", static_cast<int>(salt.getSize()));
  log.logDataInt("numIterations", iterations);
  log.logDataSb("macHashOid", hashOid);
  const bool empty = !password || !*password;
  DataBuffer pwBytes;
  // These bytes serve only to measure the length; computeMac converts the password again for each
  // try. A BMP character takes two bytes, so a password of 40 ASCII letters is over the limit and
  // one of 20 is not.
  pkcs12PasswordBytes(password, false, false, pwBytes);
  const bool longPw = pwBytes.getSize() > 64;
  struct Try {
    bool cut, nullForm;
  };
  // The regular form comes first as it fits most files. An empty password is never a long one, so
  // at most two derivations are run.
  std::vector<Try> tries = {{false, false}};
  if (longPw) tries.push_back({true, false});
  if (empty) tries.push_back({false, true});
  for (const Try& t : tries) {
    DataBuffer mac;
    if (!computeMac(password, t.cut, t.nullForm, salt, iterations, hashId, data, mac)) {
      log.logError("The password is not valid UTF-8.");
      return 0;
    }
    // The sizes must agree before the bytes are compared, as the comparison reads mac.getSize()
    // bytes from both buffers. Its running time does not depend on where the first difference is.
    if (mac.getSize() == stored.getSize() &&
        constantTimeEquals(mac.getData(), stored.getData(), mac.getSize())) {
      if (t.nullForm) log.logInfo("Retry with NULL password instead of zero-length password.");
      log.logInfo(t.cut ? "Password and HMAC verified.." : "Password and HMAC verified.");
      // The form that matched is reported back because the encrypted parts were made with the same
      // handling of the password, and loadInner passes it on to the decryptor.
      cut = t.cut;
      nullForm = t.nullForm;
      return 2;
    }
  }
  log.logInfo("Failed to verify PFX HMAC with password.");
  return 0;
}

// A password given as a JSON object: "integrity" (the MAC is checked only
// when present), "privKeys" (the encrypted parts) and "skipPrivateKeys".
// Text that does not parse is a plain password.
void Pkcs12::readPasswordObject(LoadState& st) {
  // This is a reference to st.password, so it must not be read any more once that field gets its
  // new value below. The map holds copies and is not affected.
  const std::string& t = st.password;
  size_t a = t.find_first_not_of(" \t\r\n"), b = t.find_last_not_of(" \t\r\n");
  // Only text that begins with { and ends with }, ignoring white space around it, is tried as
  // JSON. A password that merely contains a brace goes through unchanged.
  if (a == std::string::npos || t[a] != '{' || t[b] != '}') return;
  std::map<std::string, std::string> m;
  if (!platform::parseFlatJson(t.c_str() + a, b - a + 1, m)) return;
  // With {"privKeys":"abc"} the key text becomes abc, and since integrity is missing, absent turns
  // true and the MAC is not checked. With integrity alone the key text becomes empty; it does not
  // fall back to the integrity password.
  st.keyText = m.count("privKeys") ? m["privKeys"] : std::string();
  std::string skip = m.count("skipPrivateKeys") ? m["skipPrivateKeys"] : std::string();
  for (char& c : skip) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  st.skipKeys = skip == "true";
  if (m.count("integrity")) {
    st.password = m["integrity"];
  } else {
    st.password.clear();
    st.absent = true;
  }
  // The map holds copies of the passwords, so their characters are overwritten before the memory
  // is given back.
  for (auto& kv : m) std::fill(kv.second.begin(), kv.second.end(), '\0');
}

bool Pkcs12::pkcs12FromDb(const DataBuffer& pfx, const char* password, LogBase& log) {
  LogContextExitor ctx(log, "loadPkcs12");
  // Entries of an earlier load go first, so a second load replaces the content and does not add to
  // it.
  clear();
  LoadState st;
  st.absent = password == nullptr;
  if (password) st.password = password;
  // Must come before readPasswordObject, which overwrites it only for a JSON object. For a plain
  // password the encrypted parts and the MAC share one text.
  st.keyText = st.password;
  readPasswordObject(st);
  bool ok = loadInner(pfx, st, log);
  // Pairing has to wait for the whole file, since a key may be stored before or after its
  // certificate and in a different ContentInfo.
  if (ok) populateWithKeys(log);
  std::fill(st.password.begin(), st.password.end(), '\0');
  std::fill(st.keyText.begin(), st.keyText.end(), '\0');
  return ok;
}

bool Pkcs12::loadInner(const DataBuffer& pfx, LoadState& st, LogBase& log) {
  if (pfx.getSize() == 0 || pfx.getSize() > kMaxPfxBytes) {
    log.logError("The PFX data is empty or too large.");
    return false;
  }
  Asn1Ref top(decodeDer(pfx, log));
  // Version and authSafe are required, MacData is not, hence at least two children. The accesses
  // to child 1 here and in verifyMac rely on this test.
  if (!top || !top->isSequence() || top->numChildren() < 2) {
    log.logError("Failed to decode PFX ASN.1 for integrity verification.");
    return false;
  }
  bool cut = false;
  if (!st.absent) {
    if (verifyMac(top.get(), st.password.c_str(), cut, st.nullForm, log) == 0) {
      log.logError("PFX/PKCS12 integrity verification failed.");
      return false;
    }
  }
  truncatePassword64 = cut;
  st.keyPassword.setSecureX(true);
  // An empty password has two byte forms, and the decryptor must use the one the MAC matched. An
  // ordinary empty string could not tell it which, so a marker text takes the place of the
  // password.
  if (st.nullForm) {
    st.keyPassword.setFromUtf8("..M.O.G.J..");
  } else {
    st.keyPassword.setFromUtf8(st.keyText.c_str());
  }
  // The suffix is an instruction to the decryptor and not part of the password. It is left off
  // only when the MAC matched with the 64-byte cut; a load without a MAC check has cut false and
  // so adds it.
  if (!cut) st.keyPassword.appendUtf8(".NO_TRUNCATE_64");
  StringBuffer oid;
  Asn1* ci = top->getChild(1);
  Asn1* content = explicitContent(ci);
  DataBuffer authSafe;
  if (!oidText(ci->getChild(0), oid) || !oid.equals(kOidData) || !octets(content, authSafe)) {
    log.logError("Failed to get authenticated safe.");
    return false;
  }
  LogContextExitor actx(log, "authenticatedSafe");
  Asn1Ref safe(decodeDer(authSafe, log));
  if (!safe || !safe->isSequence()) {
    log.logError("Failed to get authenticated safe.");
    return false;
  }
  log.logDataInt("nContentInfos", safe->numChildren());
  for (int i = 0; i < safe->numChildren(); ++i) {
    LogContextExitor cctx(log, "ContentInfo");
    // Sets the index that the [i] in the LastJsonData paths stands for, so it must come before any
    // update made for this ContentInfo.
    setLastJsonI(log, i);
    Asn1* info = safe->getChild(i);
    // A part without a readable type ends the load even with skipKeys, and so does an unknown type
    // further down. The option forgives only parts of a recognized type that cannot be processed.
    if (!oidText(info->getChild(0), oid)) {
      log.logError("Unanticipated PKCS7 type.");
      return false;
    }
    DataBuffer contents;
    contents.setSecure(true);
    if (oid.equals(kOidData)) {
      log.logInfo("PKCS7_DATA");
      updateLastJsonString(log, "authenticatedSafe.contentInfo[i].type", "Data");
      if (!octets(explicitContent(info), contents) || !processSafeContents(contents, st, log)) {
        log.logError("Failed to process PKCS7_DATA");
        if (st.skipKeys) continue;
        return false;
      }
    } else if (oid.equals(kOidEncryptedData)) {
      log.logInfo("PKCS7_ENCRYPTED_DATA");
      updateLastJsonString(log, "authenticatedSafe.contentInfo[i].type", "EncryptedData");
      // EncryptedData { version, EncryptedContentInfo { type, alg, [0] IMPLICIT content } }
      Asn1* ed = explicitContent(info);
      // EncryptedContentInfo holds its algorithm at child 1 and the ciphertext at child 2, and it
      // is handed whole to the decryptor that also opens shrouded keys.
      Asn1* eci = ed && ed->isSequence() ? ed->getChild(1) : nullptr;
      int failPoint = 0;
      if (!eci || !pkcs8DecryptEx(eci, st.keyPassword, contents, nullptr, failPoint, log) ||
          !processSafeContents(contents, st, log)) {
        // Stays 0 when the structure was already wrong and the decryptor was not called.
        log.logDataInt("exitPoint", failPoint);
        log.logError("Failed to process PKCS7_ENCRYPTED_DATA");
        if (st.skipKeys) continue;
        return false;
      }
    } else if (oid.equals(kOidEnvelopedData)) {
      log.logInfo("PKCS7_ENVELOPED_DATA");
      updateLastJsonString(log, "authenticatedSafe.contentInfo[i].type", "EnvelopedData");
      // This type is recognized but not opened, so it counts as a part that failed: skipped with
      // skipKeys, otherwise the end of the load.
      log.logError("Failed to process PKCS7_ENVELOPED_DATA");
      if (st.skipKeys) continue;
      return false;
    } else {
      log.logError("Unanticipated PKCS7 type.");
      log.logDataSb("contentType", oid);
      return false;
    }
  }
  return true;
}

bool Pkcs12::processSafeContents(const DataBuffer& der, LoadState& st, LogBase& log) {
  Asn1Ref bags(decodeDer(der, log));
  if (!bags || !bags->isSequence()) {
    log.logError("Failed to decode SafeContents DER");
    return false;
  }
  bool result = true;
  // A bad bag does not end the loop, so the bags after it are still read and their certificates
  // and keys collected.
  for (int j = 0; j < bags->numChildren(); ++j) {
    LogContextExitor bctx(log, "SafeBag");
    setLastJsonJ(log, j);
    Asn1* bag = bags->getChild(j);
    StringBuffer oid;
    if (!bag->isSequence() || !oidText(bag->getChild(0), oid)) {
      log.logError("Unrecognized SafeBag OID");
      result = false;
      continue;
    }
    log.logDataSb("SafeBagOid", oid);
    Pkcs12Attrs attrs;
    // Every bag other than a certificate bag has its friendly name logged as a key container name.
    // The flag changes only the log entries, not what is stored in attrs.
    readAttrs(bag->getChild(2), !oid.equals(kOidCertBag), attrs, log);
    Asn1* value = explicitContent(bag);
    if (oid.equals(kOidKeyBag) || oid.equals(kOidShroudedKeyBag)) {
      const bool shrouded = oid.equals(kOidShroudedKeyBag);
      log.logInfo(shrouded ? "Pkcs8ShroudedKeyBag" : "KeyBag");
      updateLastJsonString(log, kBagType, shrouded ? "pkcs8ShroudedKeyBag" : "keyBag");
      DataBuffer pkcs8;
      pkcs8.setSecure(true);
      bool ok = value && value->isSequence();
      if (ok && shrouded) {
        Pkcs8SchemeInfo scheme;
        int failPoint = 0;
        StringBuffer algOid;
        Asn1* alg = value->getChild(0);
        oidText(alg ? alg->getChild(0) : nullptr, algOid);
        ok = pkcs8DecryptEx(value, st.keyPassword, pkcs8, &scheme, failPoint, log);
        if (!ok) log.logDataInt("failPoint", failPoint);
        // The scheme is recorded in the object for a later write: chooseAlg looks for pbes2 in
        // algorithmId and then reads the cipher and PRF names. With several shrouded keys, the
        // last one decrypted decides.
        if (ok && algOid.equals("1.2.840.113549.1.5.13")) {
          algorithmId = "pbes2";
          pbes2CryptAlg = scheme.cipherName.getString();
          pbes2HmacAlg = scheme.prfName.getString();
        } else if (ok) {
          algorithmId = algOid.equals("1.2.840.113549.1.12.1.3") ? "pbeWithSHAAnd3_KeyTripleDES_CBC"
                                                                : algOid.getString();
        }
      } else if (ok) {
        // A plain KeyBag already holds the PKCS#8 structure, so encoding the node again gives the
        // same kind of input that decryption yields for a shrouded bag.
        ok = value->encodeToDer(pkcs8);
      }
      if (!ok || !addLoadedKey(pkcs8, attrs, log)) {
        log.logError(shrouded ? "Failed to process Pkcs8ShroudedKeyBag." : "Failed to process KeyBag.");
        result = false;
      } else {
        result = true;
      }
    } else if (oid.equals(kOidCertBag)) {
      log.logInfo("CertBag");
      updateLastJsonString(log, kBagType, "certBag");
      DataBuffer certDer;
      // The bag value is itself an OID with a [0] wrapper, so a second unwrapping reaches the
      // OCTET STRING with the certificate. A missing level gives null, octets then fails and cert
      // stays null.
      Asn1* certValue = value ? explicitContent(value) : nullptr;
      CertPtr cert;
      if (octets(certValue, certDer) && certDer.getSize())
        cert = certCreateFromDer(certDer.getData(), certDer.getSize(), nullptr, log);
      if (!cert) {
        log.logError("Failed to process CertBag.");
        result = false;
        continue;
      }
      std::string dn = cert->x509().dnWithNames(true);
      log.logData("cert_DN", dn.c_str());
      if (!dn.empty())
        updateLastJsonString(log, "authenticatedSafe.contentInfo[i].safeBag[j].subject",
                             dn.c_str());
      StringBuffer serial;
      if (cert->x509().getSerialNumber(serial) && serial.length()) {
        serial.toLowerCase();
        updateLastJsonString(log, "authenticatedSafe.contentInfo[i].safeBag[j].serialNumber",
                             serial.getString());
      }
      auto entry = std::make_unique<Pkcs12Cert>();
      entry->cert = cert;
      entry->attrs = attrs;
      m_certs.push_back(std::move(entry));
      result = true;
    } else if (oid.equals("1.2.840.113549.1.12.10.1.4")) {
      // CRL, secret and nested bags are named in the log and in LastJsonData but not stored, and
      // they leave the result as it was.
      log.logInfo("CrlBag");
      updateLastJsonString(log, kBagType, "crlBag");
    } else if (oid.equals("1.2.840.113549.1.12.10.1.5")) {
      log.logInfo("SecretBag");
      updateLastJsonString(log, kBagType, "secretBag");
    } else if (oid.equals("1.2.840.113549.1.12.10.1.6")) {
      log.logInfo("SaveContentsBag");
      updateLastJsonString(log, kBagType, "safeContentsBag");
    } else {
      log.logError("Unrecognized SafeBag OID");
      result = false;
    }
  }
  (void)st;
  return result;
}

bool Pkcs12::addLoadedKey(const DataBuffer& keyDer, const Pkcs12Attrs& attrs, LogBase& log) {
  std::unique_ptr<_vnPublicKey> key(_vnPublicKey::newPublicKey());
  if (!key || !key->loadAnyDer(keyDer, log) || !key->isPrivateKey()) {
    log.logError("The private key does not load.");
    return false;
  }
  auto entry = std::make_unique<Pkcs12Key>();
  // The key is written out again in one fixed form. That lets the loop below find duplicates by
  // comparing bytes, even if the file encoded the same key in two ways.
  if (!key->toPrivKeyDer(false, entry->pkcs8, log)) return false;
  entry->attrs = attrs;
  StringBuffer idText;
  // Without an id the text stays empty, and populateWithKeys leaves such a key out of the
  // matching.
  if (key->getKeyIdText(idText, log)) entry->keyIdText = idText.getString();
  for (const auto& k : m_keys) {
    // A duplicate counts as success. The entry stored first keeps its attributes and those of the
    // repeated bag are dropped.
    if (k->pkcs8.equals(entry->pkcs8)) return true;  // the same key once
  }
  m_keys.push_back(std::move(entry));
  return true;
}

// Gives each key to the first certificate with the same public key, and to
// the first with the same local key id.
void Pkcs12::populateWithKeys(LogBase& log) {
  LogContextExitor ctx(log, "populateWithKeys");
  log.logDataInt("numPrivateKeys", numPrivateKeys());
  // Runs parallel to m_certs, and one id is pushed for each certificate even if its public key
  // does not load. Skipping a push would shift the later ids and give keys to the wrong
  // certificates.
  std::vector<std::string> certIds;
  for (const auto& c : m_certs) {
    DerTlv spki = c->cert->x509().spki();
    DataBuffer der;
    der.append(spki.tlv, spki.tlvLen);
    std::unique_ptr<_vnPublicKey> pub(_vnPublicKey::newPublicKey());
    StringBuffer id;
    LogNull quiet;
    if (pub && pub->loadAnyDer(der, quiet)) pub->getKeyIdText(id, quiet);
    certIds.push_back(id.getString());
  }
  for (const auto& k : m_keys) {
    // An empty id would equal the empty ids of certificates whose public key could not be read,
    // and the key would go to one of those.
    if (k->keyIdText.empty()) continue;
    for (size_t i = 0; i < m_certs.size(); ++i) {
      if (certIds[i] == k->keyIdText) {
        m_certs[i]->cert->setPrivateKeyDer(k->pkcs8);
        log.logInfo("Assigned private key to certificate based on public key bytes.");
        break;
      }
    }
    if (k->attrs.named.localKeyId.getSize()) {
      if (Pkcs12Cert* c = findCertByLocalKeyId(k->attrs.named.localKeyId)) {
        // The local key id is only a label in the file, so it fills a certificate that has no key
        // yet and never replaces one. A match by public key, in contrast, overwrites an earlier
        // assignment made by label.
        if (!c->cert->hasPrivateKey()) {
          c->cert->setPrivateKeyDer(k->pkcs8);
          log.logInfo("Assigned private key to certificate based on matching local key ID.");
        }
      }
    }
  }
}

// An empty id never matches, on either side, because many bags carry none and would all look
// alike. The pointer returned stays owned by m_certs and is valid until that entry is removed.
Pkcs12Cert* Pkcs12::findCertByLocalKeyId(const DataBuffer& id) {
  if (id.getSize() == 0) return nullptr;
  for (const auto& c : m_certs)
    if (c->attrs.named.localKeyId.getSize() && c->attrs.named.localKeyId.equals(id)) return c.get();
  return nullptr;
}

// Prefers the first certificate with a private key, then the first one of all, and gives null for
// an empty list. After a load this relies on populateWithKeys having assigned the keys.
CertPtr Pkcs12::primaryCert() const {
  for (const auto& c : m_certs)
    if (c->cert->hasPrivateKey()) return c->cert;
  return m_certs.empty() ? nullptr : m_certs.front()->cert;
}

// Refuses a null certificate, since the other methods use the entries without testing them.
// Duplicates are not looked for.
bool Pkcs12::addCert(const CertPtr& cert, const Pkcs12Attrs* attrs) {
  if (!cert) return false;
  auto e = std::make_unique<Pkcs12Cert>();
  e->cert = cert;
  if (attrs) e->attrs = *attrs;
  m_certs.push_back(std::move(e));
  return true;
}

bool Pkcs12::addKeyWithChain(const DataBuffer& keyDer, const Pkcs12Attrs* attrs,
                             const std::vector<CertPtr>& chain, LogBase& log) {
  // The first element must be the certificate that belongs to the key, as it receives the key and
  // its local key id. The chain may not contain null entries; they are used without a test.
  if (chain.empty()) {
    log.logError("Certificate chain is empty.");
    return false;
  }
  std::unique_ptr<_vnPublicKey> key(_vnPublicKey::newPublicKey());
  if (!key || !key->loadAnyDer(keyDer, log) || !key->isPrivateKey()) {
    log.logError("The private key does not load.");
    return false;
  }
  auto entry = std::make_unique<Pkcs12Key>();
  if (!key->toPrivKeyDer(false, entry->pkcs8, log)) return false;
  if (attrs) entry->attrs = *attrs;
  StringBuffer idText;
  if (key->getKeyIdText(idText, log)) entry->keyIdText = idText.getString();
  // Readers pair a key bag with its certificate by local key id, so one is made when the caller
  // gave none: the MD5 of the public key DER, 16 bytes that are the same each time for the same
  // key.
  if (entry->attrs.named.localKeyId.getSize() == 0) {
    DataBuffer pub, md5;
    if (!key->toPubKeyDer(true, pub, log) ||
        !hashBytesToDb(pub.getData(), pub.getSize(), kHashMd5, md5))
      return false;
    entry->attrs.named.localKeyId.appendDb(md5);
  }
  for (size_t i = 0; i < chain.size(); ++i) {
    const CertPtr& c = chain[i];
    // Issuers already held are skipped by subject name, while the first certificate is always
    // added. Adding {A, CA} and then {B, CA} leaves A, CA and B, so keys with a common issuer
    // share one copy.
    if (i > 0) {
      std::string dn = c->x509().dnWithNames(true);
      bool have = false;
      for (const auto& held : m_certs)
        if (held->cert->x509().dnWithNames(true) == dn) have = true;
      if (have) continue;
    }
    auto ce = std::make_unique<Pkcs12Cert>();
    ce->cert = c;
    if (i == 0) {
      ce->attrs.named.localKeyId.appendDb(entry->attrs.named.localKeyId);
      // This changes the certificate object that the caller's chain points to, not a copy of it.
      // An existing key is left alone.
      if (!c->hasPrivateKey()) c->setPrivateKeyDer(entry->pkcs8);
    }
    m_certs.push_back(std::move(ce));
  }
  // Checked after the chain was added, so passing the same key again with another chain still adds
  // those certificates but keeps a single key entry.
  for (const auto& k : m_keys)
    if (k->pkcs8.equals(entry->pkcs8)) return true;
  m_keys.push_back(std::move(entry));
  return true;
}

namespace {

// The encryption of every encrypted part of one written file.
struct WriteAlg {
  bool pbes2 = false;
  std::string cipherOid;
  int cipherId = kCipherAes;
  int keyBits = 256;
  std::string prfOid;
  const char* prfHash = "sha256";
  DataBuffer salt, iv;
};

bool containsNoCase(const std::string& s, const char* what) {
  std::string l = s;
  for (char& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return l.find(what) != std::string::npos;
}

bool chooseAlg(const Pkcs12& p, WriteAlg& a, LogBase& log) {
  a.pbes2 = containsNoCase(p.algorithmId, "pbes2");
  if (!appendRandomBytesLogged(8, a.salt, log)) return false;
  // Without PBES2 the IV comes out of the PKCS#12 key derivation, so only the salt is needed and
  // iv stays empty.
  if (!a.pbes2) return true;
  const std::string& c = p.pbes2CryptAlg;
  if (containsNoCase(c, "aes")) {
    // An AES name without 128 or 192 in it means 256 bits. For example AES-192-CBC gives 192 and
    // the OID that ends in 1.22. The OID and keyBits must always change together, because a reader
    // learns the key length from the OID.
    a.keyBits = containsNoCase(c, "128") ? 128 : containsNoCase(c, "192") ? 192 : 256;
    a.cipherOid = a.keyBits == 128 ? "2.16.840.1.101.3.4.1.2"
                  : a.keyBits == 192 ? "2.16.840.1.101.3.4.1.22" : "2.16.840.1.101.3.4.1.42";
  } else if (containsNoCase(c, "des")) {
    a.cipherId = kCipherTripleDes;
    // Three DES keys of 64 bits each, parity bits included.
    a.keyBits = 192;
    a.cipherOid = "1.2.840.113549.3.7";
  } else {
    // An empty or unknown name gets AES-256; the cipher and key length for it are the defaults of
    // WriteAlg.
    a.cipherOid = "2.16.840.1.101.3.4.1.42";
  }
  std::string h;
  // Dashes and underscores are dropped and case is folded, so hmacWithSHA-256, HMAC_SHA256 and
  // sha256 all contain the table name sha256.
  for (char ch : p.pbes2HmacAlg)
    if (ch != '-' && ch != '_') h += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  struct {
    const char* name;
    const char* oid;
    const char* hash;
  } prfs[] = {{"sha256", "1.2.840.113549.2.9", "sha256"},
              {"sha384", "1.2.840.113549.2.10", "sha384"},
              {"sha512", "1.2.840.113549.2.11", "sha512"},
              {"sha1", "1.2.840.113549.2.7", "sha1"}};
  // Set before the search, so a name that matches nothing, or an empty one, gives SHA-256.
  a.prfOid = prfs[0].oid;
  a.prfHash = prfs[0].hash;
  for (const auto& pr : prfs) {
    if (h.find(pr.name) != std::string::npos) {
      a.prfOid = pr.oid;
      a.prfHash = pr.hash;
      break;
    }
  }
  // The IV must be one cipher block long: 16 bytes for AES, 8 for triple DES.
  return appendRandomBytesLogged(a.cipherId == kCipherAes ? 16 : 8, a.iv, log);
}

// Describes to a reader what encryptWith does, so salt, iteration count, PRF, cipher and IV must
// be the ones used there; any difference makes the file impossible to decrypt. Each call builds a
// new tree, because every encrypted part needs its own node as a child.
Asn1* algNode(const WriteAlg& a) {
  Asn1* alg = Asn1::newSequence();
  if (!a.pbes2) {
    Asn1* params = Asn1::newSequence();
    params->appendPart(Asn1::newOctetString(a.salt.getData(), a.salt.getSize()));
    params->appendPart(Asn1::newIntegerFromInt(kIterations));
    alg->appendPart(Asn1::newOid("1.2.840.113549.1.12.1.3"));
    alg->appendPart(params);
    return alg;
  }
  Asn1* params = Asn1::newSequence();
  Asn1* kdf = Asn1::newSequence();
  Asn1* kdfParams = Asn1::newSequence();
  Asn1* prf = Asn1::newSequence();
  Asn1* enc = Asn1::newSequence();
  // Nodes are attached to their parents before they are filled, which works because the tree holds
  // the nodes themselves. What matters is the order among siblings: OID before parameters, and
  // salt, count, then PRF.
  alg->appendPart(Asn1::newOid("1.2.840.113549.1.5.13"));
  alg->appendPart(params);
  params->appendPart(kdf);
  kdf->appendPart(Asn1::newOid("1.2.840.113549.1.5.12"));
  kdf->appendPart(kdfParams);
  kdfParams->appendPart(Asn1::newOctetString(a.salt.getData(), a.salt.getSize()));
  kdfParams->appendPart(Asn1::newIntegerFromInt(kIterations));
  kdfParams->appendPart(prf);
  prf->appendPart(Asn1::newOid(a.prfOid.c_str()));
  prf->appendPart(Asn1::newNull());
  params->appendPart(enc);
  enc->appendPart(Asn1::newOid(a.cipherOid.c_str()));
  enc->appendPart(Asn1::newOctetString(a.iv.getData(), a.iv.getSize()));
  return alg;
}

bool encryptWith(const WriteAlg& a, const char* password, const DataBuffer& in, DataBuffer& out,
                 LogBase& log) {
  out.clear();
  // This branch must agree with the OID that algNode writes in its own non-PBES2 branch, SHA-1
  // with three-key triple DES, just as the call below must agree with the PBES2 parameters.
  if (!a.pbes2)
    return encryptPkcs12(password, kHashSha1, kCipherDes, 192, 8, a.salt, kIterations, in, out, log);
  return pbes2Encrypt(password, a.prfHash, a.cipherId, a.keyBits, 128, a.salt, kIterations, a.iv,
                      in, out, log);
}

// Used at two levels: for a SafeContents inside the authenticated safe, and for the authenticated
// safe inside the PFX. In both cases the DER goes into an OCTET STRING, which the loader unwraps
// with octets.
Asn1* dataContentInfo(const DataBuffer& content) {
  Asn1* ci = Asn1::newSequence();
  Asn1* ctx = Asn1::newContextConstructed(0);
  ci->appendPart(Asn1::newOid(kOidData));
  ctx->appendPart(Asn1::newOctetString(content.getData(), content.getSize()));
  ci->appendPart(ctx);
  return ci;
}

Asn1* encryptedContentInfo(const WriteAlg& a, const DataBuffer& encrypted) {
  Asn1* ci = Asn1::newSequence();
  Asn1* ctx = Asn1::newContextConstructed(0);
  Asn1* ed = Asn1::newSequence();
  Asn1* eci = Asn1::newSequence();
  ci->appendPart(Asn1::newOid(kOidEncryptedData));
  ci->appendPart(ctx);
  ctx->appendPart(ed);
  ed->appendPart(Asn1::newIntegerFromInt(0));
  ed->appendPart(eci);
  eci->appendPart(Asn1::newOid(kOidData));
  eci->appendPart(algNode(a));
  // The content is tagged [0] IMPLICIT, so the ciphertext sits directly under the context tag,
  // with no OCTET STRING around it as there is in dataContentInfo.
  eci->appendPart(Asn1::newPrimitive(kAsnContext, 0, encrypted.getData(), encrypted.getSize()));
  return ci;
}

Asn1* bagNode(const char* bagOid, Asn1* value, Asn1* attrs) {
  Asn1* bag = Asn1::newSequence();
  Asn1* ctx = Asn1::newContextConstructed(0);
  bag->appendPart(Asn1::newOid(bagOid));
  ctx->appendPart(value);
  bag->appendPart(ctx);
  if (attrs) {
    // An empty attribute SET is dropped for certificate bags and must then be released here, since
    // no tree takes it over. Key bags keep the SET even when it is empty.
    if (attrs->numChildren() == 0 && std::strcmp(bagOid, kOidCertBag) == 0)
      attrs->decRefCount();
    else
      bag->appendPart(attrs);
  }
  return bag;
}

}  // namespace

bool Pkcs12::pkcs12ToDb(const char* password, bool legacyOrder, DataBuffer& out,
                        LogBase& log) const {
  LogContextExitor ctx(log, "pkcs12ToDb");
  out.clear();
  // At least one certificate is required, but keys are not: a list of certificates alone gives a
  // valid file without a key part.
  if (m_certs.empty()) {
    log.logError("No certificates are contained within this PKCS12.");
    return false;
  }
  // A null password is written as the empty one, in its regular and not its NULL form, since
  // computeMac is called below with nullForm false.
  const char* pw = password ? password : "";
  WriteAlg alg;
  if (!chooseAlg(*this, alg, log)) return false;
  // The certificates' SafeContents.
  Asn1Ref certSafe(Asn1::newSequence());
  for (size_t n = 0; n < m_certs.size(); ++n) {
    // The legacy order runs backwards: with three certificates, n = 0 takes index 2 and n = 2
    // takes index 0.
    const auto& c = m_certs[legacyOrder ? m_certs.size() - 1 - n : n];
    Asn1* certBag = Asn1::newSequence();
    Asn1* ctx0 = Asn1::newContextConstructed(0);
    const DataBuffer& der = c->cert->x509().der();
    certBag->appendPart(Asn1::newOid(kOidX509Cert));
    ctx0->appendPart(Asn1::newOctetString(der.getData(), der.getSize()));
    certBag->appendPart(ctx0);
    certSafe->appendPart(bagNode(kOidCertBag, certBag, attrsNode(c->attrs, log)));
  }
  // The keys' SafeContents: shrouded key bags.
  Asn1Ref keySafe(Asn1::newSequence());
  for (const auto& k : m_keys) {
    DataBuffer enc;
    if (!encryptWith(alg, pw, k->pkcs8, enc, log)) {
      log.logError("Failed to encrypt PKCS8 private key.");
      continue;
    }
    Asn1* epki = Asn1::newSequence();
    // An EncryptedPrivateKeyInfo names its algorithm first and the ciphertext second;
    // processSafeContents looks for the algorithm OID at child 0 when it reads the bag back.
    epki->appendPart(algNode(alg));
    epki->appendPart(Asn1::newOctetString(enc.getData(), enc.getSize()));
    keySafe->appendPart(bagNode(kOidShroudedKeyBag, epki, attrsNode(k->attrs, log)));
  }
  log.logDataInt("numPrivateKeySafeBags", keySafe->numChildren());
  DataBuffer certDer, keyDer;
  keyDer.setSecure(true);
  if (!certSafe->encodeToDer(certDer) || !keySafe->encodeToDer(keyDer)) {
    log.logError("Failed to write AuthenticatedSafe");
    return false;
  }
  Asn1Ref authSafe(Asn1::newSequence());
  // The legacy layout puts the certificates first and unencrypted, and encrypts the key part as a
  // whole on top of the shrouded bags inside it. The other layout puts keys first in plain Data,
  // as their bags are already encrypted, and encrypts the certificates.
  if (legacyOrder) {
    authSafe->appendPart(dataContentInfo(certDer));
    // An empty key part is left out altogether, here and in the other layout, so a reader does not
    // meet a SafeContents with no bags.
    if (keySafe->numChildren()) {
      DataBuffer enc;
      if (!encryptWith(alg, pw, keyDer, enc, log)) return false;
      authSafe->appendPart(encryptedContentInfo(alg, enc));
    }
  } else {
    if (keySafe->numChildren()) authSafe->appendPart(dataContentInfo(keyDer));
    DataBuffer enc;
    if (!encryptWith(alg, pw, certDer, enc, log)) {
      log.logError("Failed to create certificate SafeContents");
      return false;
    }
    authSafe->appendPart(encryptedContentInfo(alg, enc));
  }
  DataBuffer authDer;
  if (!authSafe->encodeToDer(authDer)) {
    log.logError("Failed to write AuthenticatedSafe");
    return false;
  }
  // The MAC: HMAC-SHA-1 under a key from the whole password.
  DataBuffer macSalt, mac;
  if (!appendRandomBytesLogged(20, macSalt, log)) return false;
  // Computed over authDer before it is wrapped, which is what verifyMac extracts again. With the
  // whole password and the regular form, its first try matches.
  if (!computeMac(pw, false, false, macSalt, kIterations, kHashSha1, authDer, mac)) {
    log.logError("The password is not valid UTF-8.");
    return false;
  }
  Asn1Ref pfx(Asn1::newSequence());
  // PFX version 3, the value PKCS#12 prescribes.
  pfx->appendPart(Asn1::newIntegerFromInt(3));
  pfx->appendPart(dataContentInfo(authDer));
  Asn1* macData = Asn1::newSequence();
  Asn1* digestInfo = Asn1::newSequence();
  Asn1* digestAlg = Asn1::newSequence();
  digestAlg->appendPart(Asn1::newOid(kOidSha1));
  digestAlg->appendPart(Asn1::newNull());
  digestInfo->appendPart(digestAlg);
  digestInfo->appendPart(Asn1::newOctetString(mac.getData(), mac.getSize()));
  // verifyMac reads these by position: digest info at 0, salt at 1, iteration count at 2.
  macData->appendPart(digestInfo);
  macData->appendPart(Asn1::newOctetString(macSalt.getData(), macSalt.getSize()));
  macData->appendPart(Asn1::newIntegerFromInt(kIterations));
  pfx->appendPart(macData);
  return pfx->encodeToDer(out);
}

namespace {

bool readPfxForCerts(const DataBuffer& pfx, const char* password, std::vector<CertPtr>& out,
                     LogBase& log) {
  Pkcs12 p12;
  out.clear();
  if (!p12.pkcs12FromDb(pfx, password, log)) return false;
  // Callers get the certificate with the private key first, wherever it stood in the file, and the
  // rest in file order. The loop compares pointers, so it leaves out exactly that object and not
  // an equal certificate stored twice.
  CertPtr primary = p12.primaryCert();
  if (primary) out.push_back(primary);
  for (const auto& c : p12.certs())
    if (c->cert != primary) out.push_back(c->cert);
  return true;
}

bool writePfxFromChain(const std::vector<CertPtr>& chain, const char* password, DataBuffer& out,
                       LogBase& log) {
  Pkcs12 p12;
  DataBuffer key;
  key.setSecure(true);
  // The chain must start with the certificate that owns the key. An empty key buffer is refused as
  // well, even if the call that fills it reports success.
  if (chain.empty() || !chain.front()->getPrivateKeyDer(key) || key.getSize() == 0) {
    log.logError("The certificate has no private key to export.");
    return false;
  }
  // No attributes are passed, so the local key id is made from the public key and set on the first
  // certificate too.
  if (!p12.addKeyWithChain(key, nullptr, chain, log)) return false;
  // chooseAlg searches for this text; without it the file would be written with the older triple
  // DES scheme.
  p12.algorithmId = "pbes2";
  return p12.pkcs12ToDb(password, false, out, log);
}

}  // namespace

// Both adapters are local to this unit, so other code can reach them only through the hooks, and
// only after this has been called.
void registerPkcs12Hooks() { setPfxHooks(&readPfxForCerts, &writePfxFromChain); }

}  // namespace varnok
