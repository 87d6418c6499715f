/*
 * Builds XML digital signatures around a caller's document. The Add methods queue references and
 * objects and the Set and put methods store keys and settings; nothing is digested until run(),
 * which both Create methods and ConstructSignedInfo share. It checks the settings, finds the
 * insertion point, digests document and external references, inserts a signature skeleton, digests
 * references into that skeleton, then adds SignedInfo and last SignatureValue. digestReference
 * leaves its result in the Ref, where signedInfo picks it up, so this order must hold. The entry
 * points take the object's lock; the helpers they call do not.
 */
#include "docsig/cls_xml_dsig_gen.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>

#include "certs/certificate.h"
#include "certs/cls_cert.h"
#include "certs/der_reader.h"
#include "certs/provider_sign.h"
#include "certs/system_certs.h"
#include "certs/varnok_x509.h"
#include "core/crit_sec.h"
#include "core/log_base.h"
#include "crypto/hash_ids.h"
#include "crypto/hash_util.h"
#include "crypto/hmac.h"
#include "crypto/prng.h"
#include "data/cls_bin_data.h"
#include "data/cls_string_builder.h"
#include "docsig/xml_canon.h"
#include "docsig/xml_dsig_algs.h"
#include "docsig/xml_issuer_serial.h"
#include "docsig/xml_sig_tree.h"
#include "docsig/xml_sig_xpath.h"
#include "fileio/buffer_files.h"
#include "pubkey/cls_private_key.h"
#include "pubkey/dsa.h"
#include "pubkey/ecc_key.h"
#include "pubkey/public_key.h"
#include "pubkey/rsa2.h"
#include "text/content_coding.h"
#include "text/text_ops.h"

namespace varnok {

// One queued Reference. The Add methods record the request, while enveloped and digestValue are
// results of a run and are overwritten by the next one.
struct ClsXmlDSigGen::Ref {
  bool external = false;
  // Read only when external is true. Kind 1 loads localFilePath at signing time, 2 and 3 digest
  // content as stored, and 4 canonicalises content first.
  int kind = 0;  // 1 file, 2 text, 3 binary, 4 XML
  std::string localFilePath, uri, charset, content;
  bool includeBom = false;
  // isObject and isKeyInfo put the digest off to the second pass, because their target is in the
  // document only once the skeleton has been inserted. omitUri tells "no URI attribute" apart from
  // an empty one, which an empty refId gives.
  bool isObject = false, isKeyInfo = false, omitUri = false;
  // refIdAttr is the Id written on the Reference element itself; refId is the Id of the element it
  // points to, without the "#".
  std::string refIdAttr, refId, digestMethod, canonMethod, prefixList, refType, digestValue;
  bool enveloped = false;
};

namespace {

// The UBL transform: everything but the signature container around the
// signature (the expression is written with ">" escaped).
constexpr const char* kUblXPath =
    "count(ancestor-or-self::sig:UBLDocumentSignatures | "
    "here()/ancestor::sig:UBLDocumentSignatures[1]) > "
    "count(ancestor-or-self::sig:UBLDocumentSignatures)";
// Bound to SOAP-ENV both when digestReference evaluates the expression and in the XPath element
// that signedInfo writes, so both read the prefix alike.
constexpr const char* kSoap11EnvNs = "http://schemas.xmlsoap.org/soap/envelope/";

// The ebXML transform: everything but the elements addressed to the next
// message handler.
std::string ebXmlXPathText() {
  // One source for the evaluation in digestReference and for the text signedInfo writes, so that a
  // verifier selects the same nodes that were digested.
  return "not(ancestor-or-self::node()[@SOAP-ENV:actor=\"urn:oasis:names:tc:ebxml-msg:actor:"
         "nextMSH\"] | "
         "ancestor-or-self::node()[@SOAP-ENV:actor=\"http://schemas.xmlsoap.org/soap/actor/"
         "next\"])";
}

// Meant for element text, where quotes may stand as they are. The ampersand is handled like any
// other character in a single pass, so the entities produced here are not escaped a second time.
std::string xmlEscapeText(const std::string& t) {
  std::string out;
  for (char c : t) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else
      out += c;
  }
  return out;
}

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return {};
  size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

// A substring test, so a longer keyword also satisfies a shorter one inside it:
// "FullLocalSigningTime" matches "LocalSigningTime". Callers that tell such pairs apart have to
// test the longer one first.
bool icontains(const std::string& hay, const char* needle) {
  std::string h = hay, n = needle;
  for (char& c : h) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (char& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return h.find(n) != std::string::npos;
}

std::string b64(const void* p, size_t n) {
  StringBuffer sb;
  encodeBase64NoCrLf(p, static_cast<uint32_t>(n), sb);
  return std::string(sb.getString(), sb.getSize());
}

std::string b64(const DataBuffer& d) {
  return b64(d.getData(), d.getSize());
}

// Starts with a space, so the result can be appended straight to a tag name. The value goes in as
// it stands and must already be fit for a double-quoted attribute.
std::string attr(const char* name, const std::string& value) {
  return std::string(" ") + name + "=\"" + value + "\"";
}

// A hash name ("sha256", "SHA-256", a URI ending in "#sha256") to its id;
// "" is SHA-1. 0 for a name the digest table has no row for: creation
// refuses it rather than sign with another hash than the one asked for.
int hashIdOf(const std::string& name) {
  // An id outside the list becomes 0. run() tests for 0 on SignedInfo and on the references before
  // it digests anything, so the later callers in a run can count on a usable id.
  int id = hashIdFromName(name);
  switch (id) {
    case kHashSha1:
    case kHashSha256:
    case kHashSha384:
    case kHashSha512:
    case kHashMd5:
    case kHashRipemd160:
      return id;
    default:
      return 0;
  }
}

// DER puts a zero byte before a number whose top bit is set, while XML signatures write the bare
// magnitude: 00 C1 22 is encoded as C1 22. The n > 1 test keeps the last byte, so the number zero
// still gives one zero byte.
std::string stripBytesOfLeadingZeros(const uint8_t* p, uint32_t n) {
  while (n > 1 && *p == 0) {
    ++p;
    --n;
  }
  return b64(p, n);
}

}  // namespace

// The nothrow form gives a null pointer, not an exception, when memory runs out.
ClsXmlDSigGen* ClsXmlDSigGen::createNewCls() {
  return new (std::nothrow) ClsXmlDSigGen();
}

ClsXmlDSigGen::ClsXmlDSigGen() = default;

// Wipes the key bytes before the member's own destructor releases their memory.
ClsXmlDSigGen::~ClsXmlDSigGen() {
  m_hmacKey.secureClear();
}

// Expands to a locked getter and setter for one text field. With trimmed set, the setter drops
// white space at both ends; otherwise the value is kept exactly as given, and code that needs it
// trimmed, such as keyInfo with the type, does that itself. Values are not checked here but when
// run() uses them.
#define VARNOK_TEXT_PROP(Name, field, trimmed)         \
  void ClsXmlDSigGen::get_##Name(XString& out) {       \
    CritSecExitor lock(this);                          \
    out.setFromUtf8(field.c_str());                    \
  }                                                    \
  void ClsXmlDSigGen::put_##Name(XString& v) {         \
    CritSecExitor lock(this);                          \
    field = trimmed ? trim(v.getUtf8()) : v.getUtf8(); \
  }
VARNOK_TEXT_PROP(Behaviors, m_behaviors, false)
VARNOK_TEXT_PROP(CustomKeyInfoXml, m_customKeyInfoXml, true)
VARNOK_TEXT_PROP(IncNamespacePrefix, m_incNsPrefix, false)
VARNOK_TEXT_PROP(IncNamespaceUri, m_incNsUri, false)
VARNOK_TEXT_PROP(KeyInfoKeyName, m_keyInfoKeyName, true)
VARNOK_TEXT_PROP(KeyInfoType, m_keyInfoType, false)
VARNOK_TEXT_PROP(SigId, m_sigId, true)
VARNOK_TEXT_PROP(SigLocation, m_sigLocation, false)
VARNOK_TEXT_PROP(SigNamespacePrefix, m_sigNsPrefix, false)
VARNOK_TEXT_PROP(SigNamespaceUri, m_sigNsUri, false)
VARNOK_TEXT_PROP(SignedInfoCanonAlg, m_signedInfoCanonAlg, false)
VARNOK_TEXT_PROP(SignedInfoDigestMethod, m_signedInfoDigestMethod, false)
VARNOK_TEXT_PROP(SignedInfoId, m_signedInfoId, false)
VARNOK_TEXT_PROP(SignedInfoPrefixList, m_signedInfoPrefixList, false)
VARNOK_TEXT_PROP(SigningAlg, m_signingAlg, false)
VARNOK_TEXT_PROP(SigValueId, m_sigValueId, true)
VARNOK_TEXT_PROP(X509Type, m_x509Type, true)
#undef VARNOK_TEXT_PROP

void ClsXmlDSigGen::get_KeyInfoId(XString& out) {
  CritSecExitor lock(this);
  out.setFromUtf8(m_keyInfoId.c_str());
}

void ClsXmlDSigGen::put_KeyInfoId(XString& v) {
  CritSecExitor lock(this);
  m_keyInfoId = trim(v.getUtf8());
  // Sorts the queued references again: one whose refId equals the new Id moves to the second pass,
  // and one that no longer matches moves back to the first. This lets the Id be set before or
  // after the reference is added. An empty Id matches nothing.
  for (auto& r : m_refs)
    r->isKeyInfo = !m_keyInfoId.empty() && !r->external && r->refId == m_keyInfoId;
}

int ClsXmlDSigGen::get_SigLocationMod() {
  CritSecExitor lock(this);
  return m_sigLocationMod;
}

void ClsXmlDSigGen::put_SigLocationMod(int v) {
  CritSecExitor lock(this);
  // 0 puts the signature inside the located element as its last child, 1 after the element, 2
  // before it. Values outside that range count as 0, so both -1 and 5 mean "inside".
  m_sigLocationMod = v < 0 || v > 2 ? 0 : v;
}

// m_behaviors is searched as one string and not split into words, so the separator between
// keywords does not matter and an unknown keyword passes without a message.
bool ClsXmlDSigGen::has(const char* keyword) const {
  return icontains(m_behaviors, keyword);
}

// The UBL transform stands in for the enveloped one unless another XPath
// form is asked for.
bool ClsXmlDSigGen::ublTransform() const {
  return has("UBLDocumentSignatures") && !has("TransformSubtractSignature") &&
         !has("TransformSignatureXPath");
}

// With indentation on, nl(4) is a line break plus four spaces; with it off, an empty string, so
// layout code can call it unconditionally. m_indent and m_crlf are set by run(), and the result is
// meaningful only within a run.
std::string ClsXmlDSigGen::nl(int n) const {
  if (!m_indent) return {};
  return std::string(m_crlf ? "\r\n" : "\n") + std::string(static_cast<size_t>(n), ' ');
}

// With the prefix "ds", "KeyInfo" becomes "ds:KeyInfo". With no prefix the plain name is used, and
// run() then declares the signature namespace as the default one.
std::string ClsXmlDSigGen::el(const char* name) const {
  return m_sigNsPrefix.empty() ? std::string(name) : m_sigNsPrefix + ":" + name;
}

// ---- references and objects ----

bool ClsXmlDSigGen::AddSameDocRef(XString& id, XString& digestMethod, XString& canonMethod,
                                  XString& prefixList, XString& refType) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "AddSameDocRef");
  auto r = std::make_unique<Ref>();
  std::string given = id.getUtf8();
  r->refId = trim(given);
  // The marker asks for a Reference without a URI attribute. Clearing refId makes the digest cover
  // the whole document, just as an empty id does; omitUri then makes signedInfo leave the
  // attribute out.
  if (r->refId == "_OMIT_") {
    r->refId.clear();
    r->omitUri = true;
  }
  r->isKeyInfo = !m_keyInfoId.empty() && m_keyInfoId == given;
  r->digestMethod = digestMethod.getUtf8();
  r->canonMethod = canonMethod.getUtf8();
  r->prefixList = prefixList.getUtf8();
  r->refType = refType.getUtf8();
  m_refs.push_back(std::move(r));
  return true;
}

bool ClsXmlDSigGen::AddObjectRef(XString& id, XString& digestMethod, XString& canonMethod,
                                 XString& prefixList, XString& refType) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "AddObjectRef");
  auto r = std::make_unique<Ref>();
  // Nothing is looked up yet, so the object with this Id may be added before or after the call. A
  // missing one is reported when the second pass of run() tries to digest it.
  r->isObject = true;
  r->refId = id.getUtf8();
  r->digestMethod = digestMethod.getUtf8();
  r->canonMethod = canonMethod.getUtf8();
  r->prefixList = prefixList.getUtf8();
  r->refType = refType.getUtf8();
  m_refs.push_back(std::move(r));
  logSuccessFailure(true);
  return true;
}

bool ClsXmlDSigGen::AddObject(XString& id, XString& content, XString& mimeType, XString& encoding) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "AddObject");
  std::string c = content.getUtf8();
  // An XML declaration may stand only at the start of a document, not inside an Object element, so
  // everything up to and including its "?>" is dropped. Content with an unterminated declaration
  // is kept as it is.
  size_t decl = c.find("<?xml");
  if (decl != std::string::npos) {
    size_t end = c.find("?>", decl);
    if (end != std::string::npos) c = c.substr(end + 2);
  }
  m_objects.push_back({trim(id.getUtf8()), trim(mimeType.getUtf8()), trim(encoding.getUtf8()), c});
  logSuccessFailure(true);
  return true;
}

bool ClsXmlDSigGen::AddEnvelopedRef(XString& id, ClsStringBuilder* content, XString& digestMethod,
                                    XString& canonMethod, XString& refType) {
  CritSecPairExitor lock(this, content);
  LogContextExitor ctx(this, "AddEnvelopedRef");
  if (!checkObjectArg(content, m_log)) return false;
  // The text is copied while both objects are locked, so later changes to the StringBuilder do not
  // reach the signature. The Object and the Reference covering it are queued in the same call.
  std::string text;
  text = content->text.getUtf8();
  m_objects.push_back({trim(id.getUtf8()), "", "", text});
  auto r = std::make_unique<Ref>();
  r->isObject = true;
  r->refId = id.getUtf8();
  r->digestMethod = digestMethod.getUtf8();
  r->canonMethod = canonMethod.getUtf8();
  r->refType = refType.getUtf8();
  m_refs.push_back(std::move(r));
  logSuccessFailure(true);
  return true;
}

bool ClsXmlDSigGen::AddExternalFileRef(XString& uri, XString& localFilePath, XString& digestMethod,
                                       XString& refType) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "AddExternalFileRef");
  auto r = std::make_unique<Ref>();
  r->external = true;
  // The path is only recorded. digestReference opens the file, so it must exist and hold its final
  // bytes when the signature is created. The uri is what goes into the signature; the local path
  // is not written to it.
  r->kind = 1;
  r->uri = uri.getUtf8();
  r->localFilePath = localFilePath.getUtf8();
  r->digestMethod = digestMethod.getUtf8();
  r->refType = refType.getUtf8();
  m_refs.push_back(std::move(r));
  return true;
}

bool ClsXmlDSigGen::AddExternalBinaryRef(XString& uri, ClsBinData* content, XString& digestMethod,
                                         XString& refType) {
  CritSecPairExitor lock(this, content);
  LogContextExitor ctx(this, "AddExternalBinaryRef");
  if (!checkObjectArg(content, m_log)) return false;
  auto r = std::make_unique<Ref>();
  r->external = true;
  r->kind = 3;
  r->uri = uri.getUtf8();
  {
    // Takes a snapshot of the bytes; later edits of the BinData object do not change what is
    // digested. The length is passed explicitly, so zero bytes in the data are kept.
    r->content.assign(reinterpret_cast<const char*>(content->data.getData()),
                      content->data.getSize());
  }
  r->digestMethod = digestMethod.getUtf8();
  r->refType = refType.getUtf8();
  m_refs.push_back(std::move(r));
  return true;
}

bool ClsXmlDSigGen::AddExternalTextRef(XString& uri, ClsStringBuilder* content, XString& charset,
                                       int includeBom, XString& digestMethod, XString& refType) {
  CritSecPairExitor lock(this, content);
  LogContextExitor ctx(this, "AddExternalTextRef");
  if (!checkObjectArg(content, m_log)) return false;
  auto r = std::make_unique<Ref>();
  r->external = true;
  r->kind = 2;
  r->uri = uri.getUtf8();
  r->charset = charset.getUtf8();
  r->includeBom = includeBom != 0;
  DataBuffer bytes;
  {
    std::string cs = r->charset.empty() ? std::string("utf-8") : r->charset;
    // A failed conversion returns before the reference is queued, so the list does not gain a
    // half-made entry.
    if (!stringToCharsetNameBytes(cs.c_str(), content->text, bytes, false, false, m_log))
      return false;
  }
  // The byte order mark becomes part of the digested content: "hi" in utf-8 is digested as EF BB
  // BF 68 69. "utf-16be" has to be tested before "utf-16", which it contains; a plain "utf-16"
  // gets the little-endian mark. For other charsets includeBom has no effect.
  if (r->includeBom && icontains(r->charset.empty() ? std::string("utf-8") : r->charset, "utf-8"))
    r->content = "\xEF\xBB\xBF";
  else if (r->includeBom && icontains(r->charset, "utf-16be"))
    r->content = "\xFE\xFF";
  else if (r->includeBom && icontains(r->charset, "utf-16"))
    r->content = "\xFF\xFE";
  r->content.append(reinterpret_cast<const char*>(bytes.getData()), bytes.getSize());
  r->digestMethod = digestMethod.getUtf8();
  r->refType = refType.getUtf8();
  m_refs.push_back(std::move(r));
  return true;
}

bool ClsXmlDSigGen::AddExternalXmlRef(XString& uri, ClsStringBuilder* content,
                                      XString& digestMethod, XString& canonMethod,
                                      XString& refType) {
  CritSecPairExitor lock(this, content);
  LogContextExitor ctx(this, "AddExternalXmlRef");
  if (!checkObjectArg(content, m_log)) return false;
  auto r = std::make_unique<Ref>();
  r->external = true;
  r->kind = 4;
  r->uri = uri.getUtf8();
  // Stored as text and canonicalised during signing, so XML that cannot be canonicalised makes the
  // Create call fail, not this one.
  r->content = content->text.getUtf8();
  r->digestMethod = digestMethod.getUtf8();
  r->canonMethod = canonMethod.getUtf8();
  r->refType = refType.getUtf8();
  m_refs.push_back(std::move(r));
  return true;
}

bool ClsXmlDSigGen::SetRefIdAttr(XString& uriOrId, XString& idAttr) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SetRefIdAttr");
  std::string key = uriOrId.getUtf8();
  for (auto& r : m_refs) {
    // External references are matched on their URI, the others on the target Id without "#". The
    // comparison is exact and the first match is taken, so the reference has to be queued before
    // this call.
    if ((r->external ? r->uri : r->refId) == key) {
      r->refIdAttr = idAttr.getUtf8();
      logSuccessFailure(true);
      return true;
    }
  }
  m_log.logError("No reference has that URI or Id.");
  logSuccessFailure(false);
  return false;
}

bool ClsXmlDSigGen::AddSignatureNamespace(XString& prefix, XString& uri) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "AddSignatureNamespace");
  std::string p = prefix.getUtf8();
  // Accepts the prefix alone or written as a declaration: "ds" and "xmlns:ds" mean the same.
  if (p.compare(0, 6, "xmlns:") == 0) p = p.substr(6);
  p = trim(p);
  std::string u = trim(uri.getUtf8());
  m_log.logData("nsPrefix", p.c_str());
  m_log.logData("nsUri", u.c_str());
  // Containing the namespace and having the same length amounts to equality apart from letter
  // case. The XML signature namespace sets the prefix of the signature's own elements and is not
  // kept as an extra declaration.
  if (icontains(u, kXmlDsigNs) && u.size() == std::string(kXmlDsigNs).size()) {
    m_sigNsPrefix = p;
    m_sigNsUri = u;
    return true;
  }
  // The signature's start tag already declares this prefix, and a tag may not declare one prefix
  // twice, so the URI is changed instead of adding an entry.
  if (p == m_sigNsPrefix) {
    m_sigNsUri = u;
    return true;
  }
  for (auto& e : m_extraNs) {
    // Adding a known prefix again replaces its URI, which keeps the prefixes in m_extraNs unique.
    if (e.first == p) {
      e.second = u;
      return true;
    }
  }
  m_extraNs.emplace_back(p, u);
  return true;
}

// ---- keys ----

bool ClsXmlDSigGen::SetPrivateKey(ClsPrivateKey* key) {
  CritSecPairExitor lock(this, key);
  LogContextExitor ctx(this, "SetPrivateKey");
  if (!checkObjectArg(key, m_log)) return false;
  // The key is copied into a fresh object and tested there. m_privateKey is replaced only after
  // that succeeds, so a failed call leaves the earlier key in use.
  auto k = std::make_unique<_vnPublicKey>();
  bool ok;
  ok = key->copyKeyTo(*k, m_log) && k->isPrivateKey();
  if (!ok) {
    m_log.logError("The object holds no private key.");
    logSuccessFailure(false);
    return false;
  }
  m_privateKey = std::move(k);
  logSuccessFailure(true);
  return true;
}

bool ClsXmlDSigGen::SetHmacKey(XString& key, XString& encoding) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SetHmacKey");
  DataBuffer bytes;
  // A key that decodes to zero bytes counts as a failure, because elsewhere in this class a
  // zero-size m_hmacKey means that no HMAC key has been set.
  if (!decodeBinaryByName(key.getUtf8Sb(), encoding.getUtf8(), bytes, m_log) ||
      bytes.getSize() == 0) {
    m_log.logError("The HMAC key could not be decoded.");
    logSuccessFailure(false);
    return false;
  }
  // The former key is wiped before its buffer is reused. This comes after decoding, so a bad new
  // key does not cost the caller the old one.
  m_hmacKey.secureClear();
  m_hmacKey.takeData(bytes);
  logSuccessFailure(true);
  return true;
}

bool ClsXmlDSigGen::SetX509Cert(ClsCert* cert, int usePrivateKey) {
  CritSecPairExitor lock(this, cert);
  LogContextExitor ctx(this, "SetX509Cert");
  if (!checkObjectArg(cert, m_log)) return false;
  CertPtr c;
  std::shared_ptr<SystemCerts> sources;
  {
    c = cert->getCertificate();
    sources = cert->getSources();
  }
  if (!c) {
    m_log.logError("The Cert object holds no certificate.");
    logSuccessFailure(false);
    return false;
  }
  m_cert = c;
  m_sources = sources;
  m_useCertKey = false;
  // With usePrivateKey zero, a key given earlier to SetPrivateKey stays in use; run() then checks
  // that it belongs to this certificate.
  if (usePrivateKey) {
    // Holds the private key in the clear once the export succeeds, so it is wiped both on the
    // failing and on the normal way out.
    DataBuffer der;
    auto k = std::make_unique<_vnPublicKey>();
    if (c->getPrivateKeyDer(der) && k->loadAnyDer(der, m_log) && k->isPrivateKey()) {
      m_privateKey = std::move(k);
    } else if (c->hasPrivateKey()) {
      // A key that stays in its provider signs there.
      m_useCertKey = true;
    } else {
      m_log.logError("The certificate has no private key.");
      der.secureClear();
      logSuccessFailure(false);
      return false;
    }
    der.secureClear();
  }
  logSuccessFailure(true);
  return true;
}

// Settles which key signs: a private key in memory comes first, then the certificate's provider
// key if selected, then the HMAC key. For a provider key the certificate's algorithm decides;
// 1.2.840.10045.2.1 is the identifier of EC public keys. signedInfo and signatureValue both ask
// here, so the SignatureMethod written and the signature made agree.
int ClsXmlDSigGen::keyKind() const {
  if (m_privateKey) {
    if (m_privateKey->isDsa()) return static_cast<int>(XmlSigKeyKind::kDsa);
    if (m_privateKey->isEcc()) return static_cast<int>(XmlSigKeyKind::kEcdsa);
  } else if (!m_useCertKey && m_hmacKey.getSize() != 0) {
    return static_cast<int>(XmlSigKeyKind::kHmac);
  } else if (m_useCertKey && m_cert && m_cert->x509().keyAlgOid() == "1.2.840.10045.2.1") {
    return static_cast<int>(XmlSigKeyKind::kEcdsa);
  }
  // Reached for RSA keys and also when no key is set, so ConstructSignedInfo without a key
  // describes an RSA signature, PKCS1-v1_5 or PSS by SigningAlg.
  return static_cast<int>(icontains(m_signingAlg, "PSS") ? XmlSigKeyKind::kRsaPss
                                                         : XmlSigKeyKind::kRsa);
}

// ---- KeyInfo ----

bool ClsXmlDSigGen::keyValueXml(const _vnPublicKey& key, std::string& out, LogBase& log) {
  // RSA and EC values are read out of the key's DER form, other keys out of their XML form, which
  // is then renamed and prefixed. Output is appended to out just before success is returned, so a
  // failure leaves out unchanged.
  std::string p = m_sigNsPrefix.empty() ? std::string() : m_sigNsPrefix + ":";
  if (key.isRsa()) {
    DataBuffer der;
    DerTlv seq, n, e;
    if (!key.toPubKeyDer(true, der, log) || !derParseWhole(der.getData(), der.getSize(), seq))
      return false;
    // The sequence holds the modulus and then the public exponent, and the reads must follow that
    // order. An exponent of 65537 is the bytes 01 00 01 and comes out as "AQAB".
    DerReader rd(seq);
    if (!rd.next(n) || !rd.next(e)) return false;
    out += "<" + p + "RSAKeyValue><" + p + "Modulus>" + stripBytesOfLeadingZeros(n.p, n.len) +
           "</" + p + "Modulus><" + p + "Exponent>" + stripBytesOfLeadingZeros(e.p, e.len) + "</" +
           p + "Exponent></" + p + "RSAKeyValue>";
    return true;
  }
  if (key.isEcc()) {
    DataBuffer der;
    DerTlv spki, algId, bits, oid, curve;
    if (!key.toPubKeyDer(false, der, log) || !derParseWhole(der.getData(), der.getSize(), spki))
      return false;
    DerReader rd(spki);
    // The first byte of a BIT STRING counts its unused bits and is not part of the EC point, hence
    // the offset of one below. An uncompressed P-256 point, 65 bytes long, arrives here as 66.
    // Requiring two bytes leaves at least one for the point.
    if (!rd.next(algId) || !rd.next(bits) || bits.len < 2) return false;
    DerReader ra(algId);
    StringBuffer curveOid;
    // The algorithm identifier holds the key type first and the curve second; only the curve is
    // used, written as a urn:oid name.
    if (!ra.next(oid) || !ra.next(curve) || !derOidToText(curve.p, curve.len, curveOid))
      return false;
    // ECKeyValue lives in the XML-DSig 1.1 namespace, under a prefix of its own.
    out += std::string("<dsig11:ECKeyValue xmlns:dsig11=\"") + kXmlDsig11Ns +
           "\"><dsig11:NamedCurve URI=\"urn:oid:" + curveOid.getString() +
           "\"/><dsig11:PublicKey>" + b64(bits.p + 1, bits.len - 1) +
           "</dsig11:PublicKey></dsig11:ECKeyValue>";
    return true;
  }
  StringBuffer xml;
  if (!key.toPubKeyXml(xml, log)) return false;
  std::string s;
  // Drops the layout white space of the key's own XML, so that the element can be placed at this
  // signature's indentation.
  for (const char* c = xml.getString(); *c; ++c)
    if (*c != ' ' && *c != '\n' && *c != '\r' && *c != '\t') s += *c;
  for (auto [from, to] : {std::pair<const char*, const char*>{"RSAPublicKey", "RSAKeyValue"},
                          {"DSAPublicKey", "DSAKeyValue"}}) {
    for (size_t i = s.find(from); i != std::string::npos; i = s.find(from, i + 1))
      s.replace(i, std::strlen(from), to);
  }
  // Puts the signature prefix on each tag name. With "ds", an opening P becomes ds:P; in a closing
  // tag the slash is copied first, so that the prefix lands between slash and name.
  if (!p.empty()) {
    std::string t;
    for (size_t i = 0; i < s.size(); ++i) {
      t += s[i];
      if (s[i] == '<') {
        if (i + 1 < s.size() && s[i + 1] == '/') {
          t += '/';
          ++i;
        }
        t += p;
      }
    }
    s.swap(t);
  }
  out += s;
  return true;
}

bool ClsXmlDSigGen::keyInfo(std::string& out, LogBase& log) {
  LogContextExitor ctx(log, "buildKeyInfo");
  std::string kind = trim(m_keyInfoType);
  for (char& c : kind) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Having no KeyInfo is a valid choice: success is returned with out unchanged, and the skeleton
  // goes on without the element.
  if (kind.empty() || kind == "none") return true;
  std::string body;
  if (kind == "keyname") {
    if (m_keyInfoKeyName.empty()) {
      log.logError(
          "The KeyInfoKeyName property needs to be set if the KeyInfoType equals \"KeyName\"");
      return false;
    }
    body = nl(4) + "<" + el("KeyName") + ">" + m_keyInfoKeyName + "</" + el("KeyName") + ">";
  } else if (kind == "keyvalue") {
    // The value comes from m_privateKey. With only an HMAC key there is no public key to publish,
    // so the element is left out and signing continues. A key that stays in its provider is not in
    // m_privateKey either; "x509data+keyvalue" covers that case by reading the public key from the
    // certificate.
    if (!m_privateKey) {
      if (m_hmacKey.getSize() != 0) return true;
      log.logError("No private key.");
      return false;
    }
    std::string kv;
    if (!keyValueXml(*m_privateKey, kv, log)) return false;
    body = nl(4) + "<" + el("KeyValue") + ">" + nl(6) + kv + nl(4) + "</" + el("KeyValue") + ">";
  } else if (kind == "x509data" || kind == "x509data+keyvalue") {
    if (!m_cert) {
      log.logError(
          "The SetX509Cert method needs to be called to provide a certificate for the KeyInfo.");
      return false;
    }
    const VarnokX509& x = m_cert->x509();
    if (kind == "x509data+keyvalue") {
      _vnPublicKey pub;
      DerTlv spki = x.spki();
      DataBuffer der;
      der.append(spki.tlv, spki.tlvLen);
      std::string kv;
      // Both steps must succeed for the KeyValue to be added; otherwise the X509Data part is
      // written alone.
      if (pub.loadAnyDer(der, log) && keyValueXml(pub, kv, log))
        body +=
            nl(4) + "<" + el("KeyValue") + ">" + nl(6) + kv + nl(4) + "</" + el("KeyValue") + ">";
    }
    body += nl(4) + "<" + el("X509Data") + ">";
    if (m_x509Type.find("IssuerSerial") != std::string::npos ||
        icontains(m_x509Type, "issuerserial")) {
      StringBuffer dn;
      // Uses the same variant and order settings as the issuer name in xadesSubstitute, so that
      // both places name the issuer in the same form.
      x.dnText(false, true, m_dnVariant, !has("DnReverseOrder"), dn);
      body += nl(6) + "<" + el("X509IssuerSerial") + ">" + nl(8) + "<" + el("X509IssuerName") +
              ">" + dn.getString() + "</" + el("X509IssuerName") + ">" + nl(8) + "<" +
              el("X509SerialNumber") + ">" + serialDecimal(x) + "</" + el("X509SerialNumber") +
              ">" + nl(6) + "</" + el("X509IssuerSerial") + ">";
    }
    if (icontains(m_x509Type, "subjectname")) {
      StringBuffer dn;
      x.dnText(true, true, m_dnVariant, !has("DnReverseOrder"), dn);
      body += nl(6) + "<" + el("X509SubjectName") + ">" + dn.getString() + "</" +
              el("X509SubjectName") + ">";
    }
    if (m_x509Type.find("SKI") != std::string::npos) {
      DataBuffer ski;
      if (x.getSubjectKeyIdBytes(ski))
        body += nl(6) + "<" + el("X509SKI") + ">" + b64(ski) + "</" + el("X509SKI") + ">";
    }
    if (icontains(m_x509Type, "certificate") || icontains(m_x509Type, "certchain")) {
      std::vector<CertPtr> chain;
      bool reachedRoot = false;
      if (icontains(m_x509Type, "chain") && m_sources)
        m_sources->buildCertChain(m_cert, true, true, chain, reachedRoot, log);
      // If no chain was asked for, there are no certificate sources, or the build yields nothing,
      // the signing certificate is written alone. The element therefore holds at least one
      // certificate.
      if (chain.empty()) chain.push_back(m_cert);
      for (const CertPtr& c : chain)
        body += nl(6) + "<" + el("X509Certificate") + ">" + b64(c->x509().der()) + "</" +
                el("X509Certificate") + ">";
    }
    body += nl(4) + "</" + el("X509Data") + ">";
  } else if (kind == "custom") {
    std::string c = trim(m_customKeyInfoXml);
    if (c.empty()) {
      log.logError(
          "The CustomKeyInfoXml property needs to be set if the KeyInfoType equals \"Custom\"");
      return false;
    }
    // The custom text ends up inside KeyInfo, where an XML declaration is not allowed, so a
    // leading one is cut off.
    if (icontains(c.substr(0, 6), "<?xml ") && c.find("?>") != std::string::npos)
      c = trim(c.substr(c.find("?>") + 2));
    body = c;
  } else {
    log.logError("Unrecognized KeyInfoType");
    log.logData("keyInfoType", m_keyInfoType.c_str());
    return false;
  }
  // The Id written here is what a reference marked isKeyInfo looks for in the second pass.
  out += nl(2) + "<" + el("KeyInfo") + (m_keyInfoId.empty() ? "" : attr("Id", m_keyInfoId)) + ">" +
         body + nl(2) + "</" + el("KeyInfo") + ">";
  return true;
}

// ---- XAdES ----

void ClsXmlDSigGen::xadesSubstitute(Obj& obj, LogBase& log) {
  // A quick text search spares ordinary objects the parse. An object that mentions the name but
  // does not parse is left as it is, without failing the run.
  if (obj.content.find("QualifyingProperties") == std::string::npos) return;
  LogContextExitor ctx(log, "xadesSubstitute");
  XmlSigTree tree;
  if (!tree.parse(obj.content, log)) return;
  // Edits are made back to front so earlier offsets stay valid.
  std::vector<std::pair<std::pair<size_t, size_t>, std::string>> edits;
  // Matches on the local name, so the prefix the caller chose for the XAdES elements does not
  // matter. A negative node gives an empty list, and first() turns that into -1, so lookups can be
  // chained without testing each step.
  auto byLocal = [&](int node, const char* local) {
    std::vector<int> out;
    if (node < 0) return out;
    for (int c : tree.nodes[static_cast<size_t>(node)].children)
      if (tree.nodes[static_cast<size_t>(c)].local == local) out.push_back(c);
    return out;
  };
  auto first = [&](int node, const char* local) {
    auto v = byLocal(node, local);
    return v.empty() ? -1 : v[0];
  };
  // The content of an element: from after its start tag to its end tag.
  auto setText = [&](int node, const std::string& text) {
    // Records an edit and leaves obj.content alone, because the tree's offsets refer to the
    // unedited text.
    const XmlSigNode& n = tree.nodes[static_cast<size_t>(node)];
    std::string_view t(obj.content);
    if (n.emptyTag) {
      // "<name .../>" becomes "<name ...>" + text + "</name>".
      std::string repl(t.substr(n.start, n.end - 2 - n.start));
      repl += ">" + text + "</" + std::string(n.qname) + ">";
      edits.push_back({{n.start, n.end}, repl});
      return;
    }
    size_t open = t.find('>', n.start) + 1;
    size_t close = t.rfind("</", n.end - 1);
    edits.push_back({{open, close}, text});
  };
  // Node 0 is the outermost element of the object, so SignedProperties has to be its direct child.
  // If any level is missing, ssp is -1 and nothing is edited.
  int sp = first(0, "SignedProperties");
  int ssp = first(sp, "SignedSignatureProperties");
  if (ssp < 0) return;
  int st = first(ssp, "SigningTime");
  if (st >= 0 && !has("KeepSigningTime")) {
    log.logInfo("updating SigningTime...");
    std::time_t now = std::time(nullptr);
    // 18 is the length of the keyword, so parsing starts at the digits and stops at the first
    // other character. "SigningTimeAdjust-60" dates the signature 60 seconds back; zero, negative
    // or missing numbers change nothing. This search, unlike has(), is case-sensitive.
    size_t adj = m_behaviors.find("SigningTimeAdjust-");
    if (adj != std::string::npos) {
      long secs = std::strtol(m_behaviors.c_str() + adj + 18, nullptr, 10);
      if (secs > 0) {
        log.logDataInt("SigningTimeAdjustSeconds", static_cast<int>(secs));
        now -= secs;
      }
    }
    std::tm tm{};
    char buf[48];
    // The full keyword contains the shorter one, so it gets a flag of its own, which alone decides
    // about the milliseconds.
    bool full = has("FullLocalSigningTime");
    if (full || has("LocalSigningTime")) {
      // Local time with its offset from UTC, with milliseconds for the full form.
      struct timespec ts;
      clock_gettime(CLOCK_REALTIME, &ts);
      localtime_r(&now, &tm);
      size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
      // Minutes from UTC. The sign is printed separately and the parts use the absolute value:
      // -12600 seconds is -210 minutes and prints as -03:30. Dividing the negative number directly
      // would put a second minus sign into the text.
      long off = tm.tm_gmtoff / 60;
      if (full)
        n += static_cast<size_t>(
            std::snprintf(buf + n, sizeof buf - n, ".%03ld", ts.tv_nsec / 1000000));
      std::snprintf(buf + n, sizeof buf - n, "%c%02ld:%02ld", off < 0 ? '-' : '+',
                    std::labs(off) / 60, std::labs(off) % 60);
    } else {
      gmtime_r(&now, &tm);
      std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    }
    setText(st, buf);
  }
  // An object may carry either form or both; each one present is updated on its own.
  for (const char* which : {"SigningCertificateV2", "SigningCertificate"}) {
    int sc = first(ssp, which);
    if (sc < 0) continue;
    if (!m_cert) {
      log.logError(std::string(which) == "SigningCertificate"
                       ? "Warning: No certificate for signing has been set.  Cannot update "
                         "SigningCertificate XAdES values..."
                       : "Warning: No certificate for signing has been set.  Cannot update "
                         "SigningCertificateV2 XAdES values...");
      continue;
    }
    log.logInfo(std::string(which) == "SigningCertificate" ? "updating SigningCertificate..."
                                                           : "updating SigningCertificateV2...");
    auto certs = byLocal(sc, "Cert");
    // The signing certificate, then up to three issuers upwards (a root repeats).
    std::vector<CertPtr> chain{m_cert};
    // Stops early when no issuer is found. A self-issued certificate stands in for its own issuer,
    // so a chain of leaf and root becomes leaf, root, root, root.
    for (int i = 0; i < 3 && m_sources; ++i) {
      const CertPtr& last = chain.back();
      CertPtr issuer =
          last->x509().isSelfIssued() ? last : m_sources->sysCertsFindIssuer(last, log);
      if (!issuer) break;
      chain.push_back(issuer);
    }
    // Cert elements are paired with the chain by position, the signing certificate first. The loop
    // ends with the shorter list: surplus Cert elements keep their content and new ones are not
    // added.
    for (size_t i = 0; i < certs.size() && i < chain.size(); ++i) {
      const VarnokX509& x = chain[i]->x509();
      int c0 = certs[i];
      int cd = first(c0, "CertDigest");
      int dm = first(cd, "DigestMethod");
      // An entry without a DigestMethod cannot be updated. When it is the first, the signing
      // certificate itself, the whole property is left alone; a later one is just passed over.
      if (dm < 0) {
        if (i == 0) break;
        continue;
      }
      std::string alg(tree.nodes[static_cast<size_t>(dm)].attr("Algorithm"));
      int hid = xmlDigestHashId(alg);
      if (hid == 0) {
        log.logError("Unsupported digest method");
        log.logData("digestMethod", alg.c_str());
        hid = kHashSha1;
      }
      DataBuffer digest;
      // The digest covers the complete certificate in DER, not just its key or its signed part.
      hashBytesToDb(x.der().getData(), x.der().getSize(), hid, digest);
      int dv = first(cd, "DigestValue");
      if (dv >= 0) setText(dv, b64(digest));
      if (std::string(which) == "SigningCertificateV2") {
        int isv2 = first(c0, "IssuerSerialV2");
        DataBuffer is;
        if (isv2 >= 0 && buildIssuerSerial(x, is)) setText(isv2, b64(is));
      } else {
        int is = first(c0, "IssuerSerial");
        int name = first(is, "X509IssuerName");
        int serial = first(is, "X509SerialNumber");
        if (name >= 0) {
          StringBuffer dn;
          x.dnText(false, true, m_dnVariant, !has("DnReverseOrder"), dn);
          setText(name, dn.getString());
        }
        if (serial >= 0) {
          StringBuffer hex;
          x.getSerialNumber(hex);
          std::string h = hex.getString();
          // The lower-case keyword contains "IssuerSerialHex", so it must be tested first. With
          // neither keyword the serial number is written in decimal, the form KeyInfo uses.
          if (has("IssuerSerialHexLower")) {
            for (char& ch : h) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            setText(serial, h);
          } else {
            setText(serial, has("IssuerSerialHex") ? h : serialDecimal(x));
          }
        }
      }
    }
  }
  std::sort(edits.begin(), edits.end(),
            [](auto& a, auto& b) { return a.first.first > b.first.first; });
  for (auto& e : edits)
    obj.content.replace(e.first.first, e.first.second - e.first.first, e.second);
}

// ---- the signing run ----

namespace {

// mode drives the canonicaliser and has a value even for an empty or unknown name, namely C14N
// 1.0. The flags decide which Transform signedInfo writes; with exclusive, inclusive and base64
// unset, no canonicalisation transform is named.
struct CanonChoice {
  uint32_t mode = XmlCanon::kC14N;
  bool comments = false;
  bool exclusive = false, inclusive = false, base64 = false, c14n11 = false;
};

// Works on parts of the name, and the exclusive test comes first because such names usually
// contain "C14N" as well. "EXCL_C14N_WithComments" gives exclusive with comments, "C14N_11" gives
// inclusive 1.1, and an empty name gives plain C14N mode with no flag set.
CanonChoice canonChoice(const std::string& name) {
  CanonChoice c;
  c.exclusive = icontains(name, "EXC");
  c.base64 = !c.exclusive && icontains(name, "Base64");
  c.inclusive = !c.exclusive && !c.base64 && icontains(name, "C14N");
  c.c14n11 = !c.exclusive && icontains(name, "C14N_11");
  c.mode = c.exclusive ? XmlCanon::kExclC14N : c.c14n11 ? XmlCanon::kC14N11 : XmlCanon::kC14N;
  c.comments = icontains(name, "WithComments");
  return c;
}

// Runs of spaces give no empty entries: "a  b" yields a and b. Other white space does not
// separate.
std::vector<std::string> splitSpaces(const std::string& s) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == ' ') {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

// r||s, each padded to the curve's size, from a DER ECDSA-Sig-Value.
bool rawFromDerSig(const DataBuffer& der, DataBuffer& raw) {
  // XML signatures carry ECDSA values as two fixed-width numbers side by side, while a provider
  // key delivers a DER sequence of two integers with varying lengths.
  DerTlv seq, r, s;
  if (!derParseWhole(der.getData(), der.getSize(), seq)) return false;
  DerReader rd(seq);
  if (!rd.next(r) || !rd.next(s)) return false;
  auto strip = [](DerTlv& t) {
    while (t.len > 1 && *t.p == 0) {
      ++t.p;
      --t.len;
    }
  };
  strip(r);
  strip(s);
  uint32_t size = std::max(r.len, s.len);
  // Rounds up to the field size of P-256, P-384 or P-521. If r has 32 bytes after stripping and s
  // has 31, size is 32, s gets one zero byte in front and the result is 64 bytes.
  for (uint32_t c : {32u, 48u, 66u})
    if (size <= c) {
      size = c;
      break;
    }
  raw.clear();
  raw.appendCharN(0, size - r.len);
  raw.append(r.p, r.len);
  raw.appendCharN(0, size - s.len);
  raw.append(s.p, s.len);
  return true;
}

// The compact form: white space between the elements of an element that has
// element children is dropped; text, comments and CDATA stay.
bool compactXml(std::string& text, LogBase& log) {
  XmlSigTree tree;
  if (!tree.parse(text, log)) return false;
  std::vector<std::pair<size_t, size_t>> cuts;
  for (const XmlSigNode& n : tree.nodes) {
    // An element without element children keeps its white space, since that may be its value. An a
    // element holding only a b element loses the blanks around b but not those inside it.
    if (n.children.empty()) continue;
    for (std::string_view run : n.text) {
      if (run.find_first_not_of(" \t\r\n") != std::string_view::npos) continue;
      // The text runs point into the caller's string, which is how their offsets are found. The
      // string must therefore stay unchanged until the cuts are collected; the result is built
      // separately and swapped in at the end, so a parse failure leaves the input intact.
      cuts.emplace_back(static_cast<size_t>(run.data() - text.data()), run.size());
    }
  }
  // A parent's runs lie before and after those of its children, so the cuts are not collected in
  // text order. The copy loop below needs them ascending.
  std::sort(cuts.begin(), cuts.end());
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  for (auto& c : cuts) {
    out.append(text, pos, c.first - pos);
    pos = c.first + c.second;
  }
  out.append(text, pos, std::string::npos);
  text.swap(out);
  return true;
}

}  // namespace

// What the references of one pass share about the working text, so that it
// is scanned once and not once per reference.
struct ClsXmlDSigGen::Pass {
  // The index and the tree describe exactly this text. Once the text changes a new Pass is needed,
  // which is why run() makes a second one after inserting the skeleton.
  explicit Pass(const std::string& text) { canon.bind(text); }
  XmlCanonIndex canon;
  std::unique_ptr<XmlSigTree> tree;
  bool treeOk = false;

  const XmlSigTree* parsed(const std::string& w, LogBase& log) {
    // Parsed on first need. The tree is stored before the outcome is known, so a text that does
    // not parse is tried once and then gives null for the later references too.
    if (!tree) {
      tree = std::make_unique<XmlSigTree>();
      treeOk = tree->parse(w, log);
    }
    return treeOk ? tree.get() : nullptr;
  }
};

// Collects the octets of one reference according to its source and hashes them at the end. What is
// done to the data here must agree with the Transforms signedInfo writes for the same reference,
// or a verifier would arrive at another digest.
bool ClsXmlDSigGen::digestReference(Ref& r, const std::string& w, Pass& pass, LogBase& log) {
  LogContextExitor ctx(log, r.external ? "computeExternalDigest" : "computeInternalRefDigest");
  int hashId = hashIdOf(r.digestMethod);
  std::string data;
  if (r.external) {
    if (r.kind == 1) {
      DataBuffer file;
      XString path;
      path.setFromUtf8(r.localFilePath.c_str());
      if (!loadFileX(file, path, log)) {
        log.logError("Failed to open file data source.");
        return false;
      }
      data.assign(reinterpret_cast<const char*>(file.getData()), file.getSize());
    } else if (r.kind == 4) {
      XmlCanon canon;
      CanonChoice c = canonChoice(r.canonMethod);
      canon.canonMode = c.mode;
      canon.withComments = c.comments;
      if (!canon.xmlCanonicalize(r.content, nullptr, 0, data, log)) return false;
    } else {
      data = r.content;
    }
  } else {
    CanonChoice c = canonChoice(trim(r.canonMethod));
    if (c.base64) {
      // A Base64 reference covers the decoded bytes of the object, not its text. It is taken
      // straight from m_objects by Id, without searching the document. White space is removed
      // first, so line breaks in the encoded text do not matter.
      const Obj* found = nullptr;
      for (const Obj& o : m_objects)
        if (o.id == r.refId) found = &o;
      if (!found) {
        log.logError("Unable to find the Base64 referenced object.");
        log.logData("objectId", r.refId.c_str());
        return false;
      }
      DataBuffer bytes;
      std::string t;
      for (char ch : found->content)
        if (ch != ' ' && ch != '\r' && ch != '\n' && ch != '\t') t += ch;
      decodeBase64(t.data(), static_cast<uint32_t>(t.size()), bytes);
      data.assign(reinterpret_cast<const char*>(bytes.getData()), bytes.getSize());
    } else {
      XmlCanon canon;
      canon.canonMode = c.mode;
      canon.sortAttrsByQName = has("AttributeSortingBug");
      // A bare-name or empty URI selects no comments, whatever the transform says.
      canon.withComments = false;
      // Inclusive canonicalisation takes no prefix list, so one given with it is ignored here, and
      // signedInfo writes none either.
      if (c.exclusive && !r.prefixList.empty()) canon.inclusivePrefixes = splitSpaces(r.prefixList);
      const bool ublSigs = r.enveloped && ublTransform();
      // A plain enveloped signature needs no exclusion: the first pass runs before the new
      // signature is inserted, so the text already lacks it. The forms handled here also remove
      // content that is in the document already, so the tree is needed to find it.
      if ((r.enveloped && (has("TransformSignatureXPath") || has("TransformSubtractSignature"))) ||
          ublSigs || has("ebXmlTransform")) {
        const XmlSigTree* parsed = pass.parsed(w, log);
        if (!parsed) return false;
        const XmlSigTree& tree = *parsed;
        // Those transforms leave out the signatures already in the document too.
        if (r.enveloped && !ublSigs)
          for (const XmlSigNode& n : tree.nodes)
            if (n.is(kXmlDsigNs, "Signature") && n.start != 0)
              canon.excludeOffsets.push_back(n.start);
        // The XPath transforms are evaluated as the verifier will: from the
        // element the signature goes into.
        int here = -1;
        // Relies on nodes being listed in document order: of the nested elements around the
        // insertion point, the last hit is the innermost. Outside the document element there is no
        // hit and here stays -1.
        for (size_t i = 0; i < tree.nodes.size(); ++i)
          if (tree.nodes[i].start < m_sigLoc && m_sigLoc < tree.nodes[i].end)
            here = static_cast<int>(i);
        std::vector<int> drop;
        std::string why;
        if (ublSigs &&
            (here < 0 || !XmlSigXPath::excludedByXPath(tree, here, kUblXPath, drop, why))) {
          log.logError(here < 0 ? "The UBL transform needs the signature inside the document."
                                : why.c_str());
          return false;
        }
        XmlSigXPath::NsDecls soap{{"SOAP-ENV", kSoap11EnvNs}};
        // Unlike the UBL transform, this one does not depend on where the signature stands, so the
        // document element serves as the context when the insertion point lies outside it.
        if (has("ebXmlTransform") &&
            !XmlSigXPath::excludedByXPath(tree, here < 0 ? 0 : here, ebXmlXPathText(), drop, why,
                                          &soap)) {
          log.logError(why.c_str());
          return false;
        }
        for (int d : drop) canon.excludeOffsets.push_back(tree.nodes[static_cast<size_t>(d)].start);
        // An element may be dropped by more than one transform. Sorting first brings equal offsets
        // together, which std::unique needs to remove the repeats.
        std::sort(canon.excludeOffsets.begin(), canon.excludeOffsets.end());
        canon.excludeOffsets.erase(
            std::unique(canon.excludeOffsets.begin(), canon.excludeOffsets.end()),
            canon.excludeOffsets.end());
      }
      canon.index = &pass.canon;
      // An empty refId selects the whole document; otherwise just the element with that Id is
      // canonicalised.
      if (!canon.xmlCanonicalize(w, r.refId.empty() ? nullptr : r.refId.c_str(), 0, data, log))
        return false;
    }
  }
  DataBuffer digest;
  if (!hashBytesToDb(data.data(), static_cast<uint32_t>(data.size()), hashId, digest)) return false;
  r.digestValue = b64(digest);
  return true;
}

// Writes the digests found earlier, so both passes must have finished. References keep the order
// in which they were queued.
std::string ClsXmlDSigGen::signedInfo() const {
  const bool shorthand = !has("NoXmlShorthand");
  // NoXmlShorthand turns the closed-up empty element into a start and an end tag. Canonicalisation
  // writes both forms alike, so the choice affects the document's look and not the signed octets.
  auto empty = [&](const std::string& name, const std::string& attrs) {
    return "<" + el(name.c_str()) + attrs + (shorthand ? "/>" : "></" + el(name.c_str()) + ">");
  };
  // Colons are removed, so the prefix may be given as "ec" or "ec:".
  std::string incPrefix;
  for (char c : trim(m_incNsPrefix))
    if (c != ':') incPrefix += c;
  // "_EMPTY_" writes the element with an empty PrefixList. An empty property cannot ask for that,
  // since it leaves the element out altogether.
  auto inclusive = [&](const std::string& list) {
    std::string e =
        "<" + (incPrefix.empty() ? std::string() : incPrefix + ":") + "InclusiveNamespaces";
    e += incPrefix.empty() ? attr("xmlns", m_incNsUri)
                           : attr(("xmlns:" + incPrefix).c_str(), m_incNsUri);
    e += attr("PrefixList", list == "_EMPTY_" ? std::string() : list) + "/>";
    return e;
  };
  std::string si = nl(2) + "<" + el("SignedInfo") +
                   (m_signedInfoId.empty() ? "" : attr("Id", m_signedInfoId)) + ">";
  CanonChoice sc = canonChoice(m_signedInfoCanonAlg);
  if (sc.exclusive) {
    std::string alg = sc.comments ? kExcC14NComments : kExcC14N;
    if (!m_signedInfoPrefixList.empty())
      si += nl(4) + "<" + el("CanonicalizationMethod") + attr("Algorithm", alg) + ">" +
            inclusive(m_signedInfoPrefixList) + "</" + el("CanonicalizationMethod") + ">";
    else
      si += nl(4) + empty("CanonicalizationMethod", attr("Algorithm", alg));
  } else {
    const char* alg = sc.c14n11 ? (sc.comments ? kC14N11CommentsUri : kC14N11Uri)
                                : (sc.comments ? kC14N10Comments : kC14N10);
    si += nl(4) + empty("CanonicalizationMethod", attr("Algorithm", alg));
  }
  // run() has already refused a key kind and hash without a matching method, so within a run the
  // URI is present.
  const XmlSigMethod* m =
      xmlSigMethodFor(static_cast<XmlSigKeyKind>(keyKind()), hashIdOf(m_signedInfoDigestMethod));
  si += nl(4) + empty("SignatureMethod", attr("Algorithm", m ? m->uri : ""));
  for (const auto& rp : m_refs) {
    const Ref& r = *rp;
    si += nl(4) + "<" + el("Reference");
    if (!r.refIdAttr.empty()) si += attr("Id", r.refIdAttr);
    if (!r.refType.empty() || has("EmptyTypeAttrs")) si += attr("Type", r.refType);
    // A same-document reference gets "#" and its Id, or an empty URI for the whole document. With
    // "_OMIT_" neither branch applies and the attribute is absent.
    if (r.external)
      si += attr("URI", r.uri);
    else if (!r.refId.empty())
      si += attr("URI", "#" + r.refId);
    else if (!r.omitUri)
      si += attr("URI", "");
    si += ">";
    CanonChoice c = canonChoice(trim(r.canonMethod));
    std::string transforms;
    // Verifiers apply transforms in the order written. Removing the signature must come before
    // canonicalisation, which turns the nodes into octets that later node-based transforms could
    // not work on directly.
    if (r.enveloped) {
      if (has("TransformSignatureXPath")) {
        transforms += nl(8) + "<" + el("Transform") + attr("Algorithm", kXPathTransform) + "><" +
                      el("XPath") + ">not(ancestor-or-self::" + el("Signature") + ")</" +
                      el("XPath") + "></" + el("Transform") + ">";
      } else if (has("TransformSubtractSignature")) {
        transforms += nl(8) + "<" + el("Transform") + attr("Algorithm", kXPathFilter2) +
                      "><dsig-xpath:XPath xmlns:dsig-xpath=\"" + kXPathFilter2 +
                      "\" Filter=\"subtract\">/descendant::" + el("Signature") +
                      "</dsig-xpath:XPath></" + el("Transform") + ">";
      } else if (ublTransform()) {
        // The expression contains ">", so it is escaped for the document; digestReference
        // evaluates the unescaped constant.
        transforms += nl(8) + "<" + el("Transform") + attr("Algorithm", kXPathTransform) + "><" +
                      el("XPath") + ">" + xmlEscapeText(kUblXPath) + "</" + el("XPath") + "></" +
                      el("Transform") + ">";
      } else {
        transforms += nl(8) + empty("Transform", attr("Algorithm", kEnvelopedSig));
      }
    }
    if (!r.external && has("ebXmlTransform")) {
      transforms += nl(8) + "<" + el("Transform") + attr("Algorithm", kXPathTransform) + ">" +
                    nl(10) + "<" + el("XPath") + attr("xmlns:SOAP-ENV", kSoap11EnvNs) + ">" +
                    xmlEscapeText(ebXmlXPathText()) + "</" + el("XPath") + ">" + nl(8) + "</" +
                    el("Transform") + ">";
    }
    if (!r.external) {
      if (c.base64)
        transforms += nl(8) + "<" + el("Transform") + attr("Algorithm", kBase64Transform) + "/>";
      if (c.inclusive)
        transforms += nl(8) + empty("Transform",
                                    attr("Algorithm",
                                         c.c14n11 ? (c.comments ? kC14N11CommentsUri : kC14N11Uri)
                                                  : (c.comments ? kC14N10Comments : kC14N10)));
    }
    if (c.exclusive) {
      std::string alg = c.comments ? kExcC14NComments : kExcC14N;
      if (r.prefixList.empty())
        transforms += nl(8) + empty("Transform", attr("Algorithm", alg));
      else
        transforms += nl(8) + "<" + el("Transform") + attr("Algorithm", alg) + ">" +
                      inclusive(r.prefixList) + "</" + el("Transform") + ">";
    }
    if (!transforms.empty())
      si +=
          nl(6) + "<" + el("Transforms") + ">" + transforms + nl(6) + "</" + el("Transforms") + ">";
    const char* dm = xmlDigestUri(hashIdOf(r.digestMethod));
    si += nl(6) + empty("DigestMethod", attr("Algorithm", dm ? dm : xmlDigestUri(kHashSha1)));
    si += nl(6) + "<" + el("DigestValue") + ">" + r.digestValue + "</" + el("DigestValue") + ">";
    si += nl(4) + "</" + el("Reference") + ">";
  }
  // The final nl(2) is the indentation of SignatureValue, which run() later inserts directly after
  // this text.
  si += nl(2) + "</" + el("SignedInfo") + ">" + nl(2);
  return si;
}

bool ClsXmlDSigGen::signatureValue(const std::string& canonical, std::string& out, LogBase& log) {
  int hashId = hashIdOf(m_signedInfoDigestMethod);
  XmlSigKeyKind kind = static_cast<XmlSigKeyKind>(keyKind());
  DataBuffer sig;
  // HMAC runs over the canonical octets themselves. The other kinds hash them first and sign the
  // hash, which is why the hash is computed after this branch.
  if (kind == XmlSigKeyKind::kHmac) {
    if (!Hmac::hmacToDb(canonical.data(), static_cast<uint32_t>(canonical.size()),
                        m_hmacKey.getData(), m_hmacKey.getSize(), hashId, sig)) {
      log.logError("HMAC failed.");
      return false;
    }
    out = b64(sig);
    return true;
  }
  DataBuffer hash;
  if (!hashBytesToDb(canonical.data(), static_cast<uint32_t>(canonical.size()), hashId, hash))
    return false;
  bool pss = kind == XmlSigKeyKind::kRsaPss;
  if (!m_privateKey) {
    if (!m_useCertKey || !m_cert) {
      log.logError("No private key.");
      return false;
    }
    if (!signHashWithCertKey(*m_cert, hashId, hash, pss, nullptr, sig, log)) return false;
    // Provider signatures arrive as a DER sequence, which XML signatures do not use, so the two
    // numbers are repacked at fixed width. RSA signatures are encoded as they come.
    if (kind == XmlSigKeyKind::kEcdsa) {
      DataBuffer raw;
      if (!rawFromDerSig(sig, raw)) return false;
      sig.clear();
      sig.appendDb(raw);
    }
    out = b64(sig);
    return true;
  }
  bool ok = false;
  if (m_privateKey->isRsa()) {
    ok = pss ? Rsa2::signPss(hash.getData(), hash.getSize(), *m_privateKey->rsa(), hashId,
                             static_cast<int>(hash.getSize()), sig, log)
             : Rsa2::padAndSignHash(hash.getData(), hash.getSize(), 1, hashId, 0,
                                    *m_privateKey->rsa(), 1, true, sig, log);
    if (!ok) log.logError("Failed to RSA sign.");
  } else if (m_privateKey->isDsa()) {
    ok = dsaSignHashFixed(hash.getData(), hash.getSize(), *m_privateKey->dsa(), sig, log);
    if (!ok) log.logError("Unable to create DSA signature.");
  } else if (m_privateKey->isEcc()) {
    _vnPrngR250 prng;
    ok = m_privateKey->ecc()->eccSignHash(hash.getData(), hash.getSize(), prng, false, sig, log);
    if (!ok) log.logError("Unable to create ECDSA signature.");
  } else {
    log.logError("Not an ECDSA key.");
  }
  // out is written only on success, so a failed signature leaves no partial value behind.
  if (ok) out = b64(sig);
  return ok;
}

// With constructOnly the run stops at the canonical SignedInfo: no signing key is required,
// KeyInfo is left out, and out receives the octets to be signed. Otherwise out receives the signed
// document. On failure out is not touched.
bool ClsXmlDSigGen::run(const std::string& doc, bool constructOnly, std::string& out,
                        LogBase& log) {
  LogContextExitor ctx(log, "createXmlDSig");
  std::string w = doc;
  m_indent = has("IndentedSignature");
  // Follows the document: one containing CRLF, or no line break at all, gets CRLF, and one with
  // only LF gets LF.
  m_crlf = w.find("\r\n") != std::string::npos || w.find('\n') == std::string::npos;
  // The Peruvian UBL profile is signed with inclusive canonicalisation and
  // writes the title attribute of names as "T".
  m_dnVariant = 0;
  if (w.find("urn:sunat:names:specification:ubl:peru") != std::string::npos) {
    log.logInfo("This is a signature for sunat/ubl:peru");
    // Stored in the references themselves, so that digestReference and signedInfo both see the
    // change and the Transform names match the digests.
    for (auto& rp : m_refs) rp->canonMethod = "C14N";
    m_signedInfoCanonAlg = "C14N";
    m_dnVariant = 3;
  }
  XmlSigKeyKind kind = static_cast<XmlSigKeyKind>(keyKind());
  if (!constructOnly && !m_privateKey && !m_useCertKey && m_hmacKey.getSize() == 0) {
    log.logError("No private key or HMAC key has been set.");
    return false;
  }
  if (hashIdOf(m_signedInfoDigestMethod) == 0) {
    log.logError("The SignedInfo digest method is not supported.");
    log.logData("SignedInfoDigestMethod", m_signedInfoDigestMethod.c_str());
    return false;
  }
  for (const auto& rp : m_refs) {
    if (hashIdOf(rp->digestMethod) != 0) continue;
    log.logError("The reference's digest method is not supported.");
    log.logData("digestMethod", rp->digestMethod.c_str());
    log.logData("uri", rp->external ? rp->uri.c_str() : rp->refId.c_str());
    return false;
  }
  if (!xmlSigMethodFor(kind, hashIdOf(m_signedInfoDigestMethod))) {
    log.logError("No SignatureMethod for this key kind and hash.");
    log.logData("SignedInfoDigestMethod", m_signedInfoDigestMethod.c_str());
    return false;
  }
  // SigningAlg chooses the RSA padding only: another value keeps PKCS1-v1_5.
  if (!m_signingAlg.empty() && !icontains(m_signingAlg, "PSS") &&
      !icontains(m_signingAlg, "PKCS1-v1_5")) {
    log.logInfo("Warning: SigningAlg names neither PKCS1-v1_5 nor PSS; PKCS1-v1_5 is used.");
    log.logData("SigningAlg", m_signingAlg.c_str());
  }
  // The comparison covers the whole SubjectPublicKeyInfo, byte for byte. It applies to a key in
  // memory; a provider key is reached through the certificate itself, so there is no second source
  // to compare.
  if (m_cert && m_privateKey) {
    DataBuffer mine;
    DerTlv theirs = m_cert->x509().spki();
    if (!m_privateKey->toPubKeyDer(false, mine, log) || mine.getSize() != theirs.tlvLen ||
        std::memcmp(mine.getData(), theirs.tlv, theirs.tlvLen) != 0) {
      log.logError("Trying to sign with a private key that does not match the certificate.");
      return false;
    }
  }
  // Has to come before the skeleton is built, because the second pass digests the objects as they
  // then stand. The objects are edited in place.
  for (Obj& o : m_objects) xadesSubstitute(o, log);
  if (has("CompactSignedXml")) {
    // Indentation is switched off as well, since it would bring back the white space being
    // removed. Compacting comes before the parse below, which needs the offsets of the final text.
    m_indent = false;
    if (w.find('<') != std::string::npos && !compactXml(w, log)) {
      log.logError("The document to sign is not well-formed XML.");
      return false;
    }
    for (Obj& o : m_objects) {
      size_t first = o.content.find_first_not_of(" \t\r\n");
      // Content that does not begin with a tag, such as Base64 text, is left alone. An object that
      // fails to parse on its own keeps its content too, and the run goes on.
      if (first != std::string::npos && o.content[first] == '<') {
        std::string c = o.content;
        if (compactXml(c, log)) o.content = c;
      }
    }
  }

  XmlSigTree tree;
  size_t sigLoc = 0;
  m_sigLoc = 0;
  // Input without any "<" counts as no document: whatever text it holds is dropped, and the
  // signature becomes the document element further down.
  bool trimmedEmpty = w.find('<') == std::string::npos;
  if (!trimmedEmpty) {
    if (!tree.parse(w, log)) {
      log.logError("The document to sign is not well-formed XML.");
      return false;
    }
    std::vector<std::string> steps;
    {
      std::string cur;
      // SigLocation is a path of element names from the root, separated by "|". "a|b" gives the
      // steps a and b; an empty property gives no steps.
      for (char c : m_sigLocation) {
        if (c == '|') {
          steps.push_back(cur);
          cur.clear();
        } else {
          cur += c;
        }
      }
      if (!m_sigLocation.empty()) steps.push_back(cur);
    }
    int loc = -1;
    for (size_t i = 0; i < tree.nodes.size() && !steps.empty(); ++i) {
      int n = static_cast<int>(i);
      size_t k = steps.size();
      // Compares the steps from the last one upwards, following parent links. The match counts
      // only if the steps and the ancestors run out together, so "a|b" finds b directly below the
      // root a and not one nested deeper. Names are compared with their prefix, and if several
      // elements fit, the last one is used.
      while (n >= 0 && k > 0 && tree.nodes[static_cast<size_t>(n)].qname == steps[k - 1]) {
        n = tree.nodes[static_cast<size_t>(n)].parent;
        --k;
      }
      if (n < 0 && k == 0) loc = static_cast<int>(i);
    }
    // An empty SigLocation ends here as well, since a document being signed needs an insertion
    // point.
    if (loc < 0) {
      log.logError("The location of where to insert the Signature was not found.");
      return false;
    }
    const XmlSigNode& L = tree.nodes[static_cast<size_t>(loc)];
    if (m_sigLocationMod == 2) {
      sigLoc = L.start;
    } else if (m_sigLocationMod == 1) {
      sigLoc = L.end;
    } else if (L.emptyTag) {
      // One before the end is the right place only after the expansion further down. For an empty
      // element a at offsets 0 to 4, sigLoc is 3; the expanded text has the start tag in its first
      // three characters, so 3 lies between the two tags.
      sigLoc = L.end - 1;
    } else {
      sigLoc = w.rfind("</", L.end - 1);
    }
    // Kept in the object because digestReference needs the position to evaluate the XPath
    // transforms.
    m_sigLoc = sigLoc;
    // Pass 1: same-document references, bound in the document as it is.
    for (auto& rp : m_refs) {
      Ref& r = *rp;
      if (r.external || r.isObject || r.isKeyInfo) continue;
      // Node 0, the document element, stands for the whole document when the Id is empty. The two
      // negative results tell an ambiguous Id from a missing one; both stop the run, so the
      // signature cannot cover an element other than the one meant.
      int target = r.refId.empty() ? 0 : tree.byId(r.refId);
      if (target == -2) {
        log.logError("More than one element carries the Reference Id.");
        log.logData("referenceId", r.refId.c_str());
        return false;
      }
      if (target < 0) {
        log.logError("Did not find same-document Reference Id");
        log.logData("referenceId", r.refId.c_str());
        return false;
      }
      const XmlSigNode& t = tree.nodes[static_cast<size_t>(target)];
      // Strictly inside the target means the signature will become part of what it signs and has
      // to be taken out by a transform. Placed before or after the target itself, it is not. If
      // both keywords are present, the one that forbids the transform wins.
      r.enveloped =
          (sigLoc > t.start && sigLoc < t.end) || has("ForceAddEnvelopedSignatureTransform");
      if (has("NoEnvelopedSignatureTransform")) r.enveloped = false;
    }
    // The two characters "/>" are replaced by a full end tag. From here on the tree describes the
    // text before this change; of its offsets, only the start of node 0, which lies ahead of the
    // edit or at its own element, is used afterwards.
    if (m_sigLocationMod == 0 && L.emptyTag) {
      w.replace(L.end - 2, 2, "></" + std::string(L.qname) + ">");
    }
  }
  Pass first(w);
  for (auto& rp : m_refs) {
    Ref& r = *rp;
    // These targets are part of the signature and cannot be digested yet. They are not transformed
    // as enveloped, since they lie inside the signature and would vanish with it.
    if (r.isObject || r.isKeyInfo) {
      r.enveloped = false;
      continue;
    }
    if (r.external) r.enveloped = false;
    if (!r.external && trimmedEmpty) {
      log.logError("A same-document reference needs a document.");
      return false;
    }
    if (!digestReference(r, w, first, log)) return false;
  }

  std::string start = "<" + el("Signature");
  bool nsDefined = false;
  if (!trimmedEmpty && !m_sigNsPrefix.empty() && has("OmitAlreadyDefinedSigNamespace")) {
    // The document element already binds the signature prefix.
    size_t tagEnd = w.find('>', tree.nodes[0].start);
    std::string decl = "xmlns:" + m_sigNsPrefix + "=";
    size_t at = w.find(decl, tree.nodes[0].start);
    // The declaration counts only if it lies within the start tag of the document element; the
    // same text further down binds the prefix for another element.
    nsDefined = at != std::string::npos && at < tagEnd;
  }
  if (m_sigNsPrefix.empty())
    start += attr("xmlns", m_sigNsUri);
  else if (!nsDefined)
    start += attr(("xmlns:" + m_sigNsPrefix).c_str(), m_sigNsUri);
  // The signature's own prefix is passed over, because it is declared above or already in scope
  // and must not appear twice in one tag.
  for (auto& e : m_extraNs)
    if (e.first != m_sigNsPrefix)
      start +=
          e.first.empty() ? attr("xmlns", e.second) : attr(("xmlns:" + e.first).c_str(), e.second);
  if (!m_sigId.empty()) start += attr("Id", m_sigId);
  start += ">";
  std::string skeleton = start;
  if (!constructOnly) {
    std::string ki;
    if (!keyInfo(ki, log)) {
      log.logError("Failed to build KeyInfo.");
      return false;
    }
    skeleton += ki;
  }
  for (const Obj& o : m_objects) {
    skeleton += nl(2) + "<" + el("Object");
    if (!o.id.empty()) skeleton += attr("Id", o.id);
    if (!o.mimeType.empty()) skeleton += attr("MimeType", o.mimeType);
    if (!o.encoding.empty()) skeleton += attr("Encoding", o.encoding);
    skeleton += ">" + o.content + "</" + el("Object") + ">";
  }
  if (m_indent) skeleton += m_crlf ? "\r\n" : "\n";
  skeleton += "</" + el("Signature") + ">";
  if (trimmedEmpty) {
    w = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>") + (m_crlf ? "\r\n" : "\n");
    // Points just past the declaration and its line break, where the signature starts, so the
    // offsets computed below hold for both cases.
    sigLoc = w.size();
    w += skeleton;
  } else {
    w.insert(sigLoc, skeleton);
  }
  // Pass 2: Object and KeyInfo references, inside the signature as placed.
  Pass second(w);
  // Digested in place and not as separate fragments, because canonicalisation can bring in
  // namespace declarations from ancestors: the octets of an Object depend on where it stands.
  // SignedInfo is still absent, and as a sibling it does not change these octets.
  for (auto& rp : m_refs) {
    Ref& r = *rp;
    if (r.external || !(r.isObject || r.isKeyInfo)) continue;
    if (r.refId.empty()) {
      log.logError("Did not find Object or KeyInfo Reference Id");
      return false;
    }
    if (!digestReference(r, w, second, log)) {
      log.logError("Did not find Object or KeyInfo Reference Id");
      log.logData("referenceId", r.refId.c_str());
      return false;
    }
  }
  std::string si = signedInfo();
  // SignedInfo goes directly behind the Signature start tag, ahead of KeyInfo and the objects
  // already in the skeleton. It can be inserted only now, because it contains the digests of the
  // second pass.
  size_t siOffset = sigLoc + start.size();
  w.insert(siOffset, si);
  // No shared index is set here, since the text has changed again after the second pass was bound
  // to it.
  XmlCanon canon;
  canon.sortAttrsByQName = has("AttributeSortingBug");
  CanonChoice sc = canonChoice(m_signedInfoCanonAlg);
  canon.canonMode = sc.mode;
  canon.withComments = sc.comments;
  if (sc.exclusive) canon.inclusivePrefixes = splitSpaces(m_signedInfoPrefixList);
  // With indentation on, the inserted text begins with a line break and spaces, so the element
  // starts at the next "<".
  size_t siStart = w.find('<', siOffset);
  std::string canonical;
  // Canonicalised inside the full document so that inherited namespaces count as they will for a
  // verifier. The apexOffset test makes sure that the element processed is the SignedInfo just
  // inserted and no other.
  if (!canon.xmlCanonicalize(w, nullptr, siStart, canonical, log) || canon.apexOffset != siStart) {
    log.logError("Failed to canonicalize SignedInfo.");
    return false;
  }
  if (log.verbose()) log.logDataBracketed("canonSignedInfo", canonical.c_str());
  if (constructOnly) {
    out = canonical;
    return true;
  }
  std::string value;
  if (!signatureValue(canonical, value, log)) return false;
  // Added after signing and outside SignedInfo, so it does not alter the octets that were signed.
  // siOffset + si.size() is the position right after SignedInfo and its trailing indentation.
  std::string sv = "<" + el("SignatureValue") +
                   (m_sigValueId.empty() ? "" : attr("Id", m_sigValueId)) + ">" + value + "</" +
                   el("SignatureValue") + ">";
  w.insert(siOffset + si.size(), sv);
  out.swap(w);
  return true;
}

bool ClsXmlDSigGen::CreateXmlDSig(XString& xml, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "CreateXmlDSig");
  out.clear();
  std::string signedDoc;
  bool ok = run(xml.getUtf8(), false, signedDoc, m_log);
  if (ok) out.setFromUtf8N(signedDoc.data(), static_cast<uint32_t>(signedDoc.size()));
  logSuccessFailure(ok);
  return ok;
}

bool ClsXmlDSigGen::CreateXmlDSigSb(ClsStringBuilder* sb) {
  CritSecPairExitor lock(this, sb);
  LogContextExitor ctx(this, "CreateXmlDSigSb");
  if (!checkObjectArg(sb, m_log)) return false;
  std::string signedDoc;
  bool ok = run(sb->text.getUtf8(), false, signedDoc, m_log);
  // Replaces the caller's text only on success; after a failure the StringBuilder still holds the
  // unsigned document.
  if (ok) sb->text.setFromUtf8N(signedDoc.data(), static_cast<uint32_t>(signedDoc.size()));
  logSuccessFailure(ok);
  return ok;
}

bool ClsXmlDSigGen::ConstructSignedInfo(ClsStringBuilder* sb, XString& out) {
  CritSecPairExitor lock(this, sb);
  LogContextExitor ctx(this, "ConstructSignedInfo");
  out.clear();
  if (!checkObjectArg(sb, m_log)) return false;
  std::string doc;
  // Works on a copy, so the caller's document stays as it is. The result is the exact canonical
  // text that a signature would be computed over, and it stays empty on failure.
  doc = sb->text.getUtf8();
  std::string canonical;
  bool ok = run(doc, true, canonical, m_log);
  if (ok) out.setFromUtf8N(canonical.data(), static_cast<uint32_t>(canonical.size()));
  logSuccessFailure(ok);
  return ok;
}

}  // namespace varnok
