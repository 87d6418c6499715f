/*
 * Checks the XML signatures of a loaded document: load parses the text and lists the signatures,
 * selector picks one, and verifySignature digests its references and then checks the signature
 * over the canonical SignedInfo. For a reference, parseReference reads the element, referenceInput
 * turns its URI and transforms into bytes, and verifyReferenceInner compares digests. References
 * go first because sortingBug, settled while digesting them, also shapes the SignedInfo. Elements
 * are held as indices into m_tree, so they mean nothing after another load. A successful check
 * records the signer's certificate, which signerFirstCertificates puts in front.
 */
#include "docsig/xml_dsig_verify.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "certs/certificate.h"
#include "certs/der_reader.h"
#include "certs/sig_verify.h"
#include "certs/varnok_x509.h"
#include "core/log_base.h"
#include "crypto/hash_ids.h"
#include "crypto/hash_util.h"
#include "crypto/hmac.h"
#include "docsig/xml_canon.h"
#include "docsig/xml_dsig_algs.h"
#include "docsig/xml_issuer_serial.h"
#include "docsig/xml_sig_xpath.h"
#include "text/content_coding.h"

namespace varnok {

namespace {

// The largest external file readRegularFile accepts, 1073741824 bytes. It fits the uint32_t length
// with which verifyReferenceInner calls the hash.
constexpr size_t kMaxExternalBytes = size_t(1) << 30;

// Cuts blanks from both ends and keeps inner ones, so " a b " gives "a b". For input of blanks
// alone, a reaches b and the result is empty.
std::string trimWs(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t' || s[a] == '\r' || s[a] == '\n')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r' || s[b - 1] == '\n'))
    --b;
  return std::string(s.substr(a, b - a));
}

// Base64 in XML is often wrapped and indented, so blanks are dropped everywhere and not just at
// the ends. This also lets certificate texts be compared as strings.
std::string noWs(const std::string& s) {
  std::string out;
  for (char c : s)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') out += c;
  return out;
}

// Empty or blank text succeeds with an empty buffer, so a caller that needs bytes must test the
// size too. Text that is not empty but decodes to nothing fails.
bool b64(const std::string& text, DataBuffer& out) {
  std::string t = noWs(text);
  out.clear();
  if (t.empty()) return true;
  return decodeBase64(t.data(), static_cast<uint32_t>(t.size()), out) && out.getSize() > 0;
}

// Runs of blanks yield no empty items: "ds  xs" gives "ds" and "xs". This matters because XmlCanon
// takes an empty prefix as the default namespace, so a stray item would change the canonical
// bytes.
std::vector<std::string> splitList(const std::string& s) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

// Collects the differing bits of all n bytes without an early exit, so the time does not tell
// where the first difference lies. Callers compare the lengths beforehand; with n of 0 the result
// is true.
bool constantTimeEqual(const uint8_t* a, const uint8_t* b, size_t n) {
  uint8_t d = 0;
  for (size_t i = 0; i < n; ++i) d |= static_cast<uint8_t>(a[i] ^ b[i]);
  return d == 0;
}

// The canonicalisation a transform or CanonicalizationMethod names; false
// for any other identifier.
bool canonFor(const std::string& alg, uint32_t& mode, bool& comments) {
  // When false is returned, mode and comments are left untouched, so they may be read only after
  // true.
  if (alg == kC14N10 || alg == kC14N10Comments) {
    mode = XmlCanon::kC14N;
    comments = alg == kC14N10Comments;
    return true;
  }
  if (alg == kC14N11Uri || alg == kC14N11CommentsUri) {
    mode = XmlCanon::kC14N11;
    comments = alg == kC14N11CommentsUri;
    return true;
  }
  if (alg == kExcC14N || alg == kExcC14NComments) {
    mode = XmlCanon::kExclC14N;
    comments = alg == kExcC14NComments;
    return true;
  }
  return false;
}

// Builds a SubjectPublicKeyInfo from a bare modulus and exponent: the two integers form the inner
// key sequence, which goes into a bit string behind the algorithm. Keys from KeyValue thus take
// the same path as certificate keys.
void derSpkiRsa(const DataBuffer& n, const DataBuffer& e, DataBuffer& spki) {
  DataBuffer ints, seq, algId, alg, bits, body;
  derAppendUnsigned(n.getData(), n.getSize(), ints);
  derAppendUnsigned(e.getData(), e.getSize(), ints);
  derAppendTlv(kDerSequence, ints, seq);
  derAppendOid("1.2.840.113549.1.1.1", alg);
  derAppendTlv(kDerNull, nullptr, 0, alg);
  derAppendTlv(kDerSequence, alg, algId);
  // A DER bit string starts with the number of unused bits in its last byte, 0 here because the
  // key is whole bytes.
  bits.appendChar(0);
  bits.appendDb(seq);
  body.appendDb(algId);
  derAppendTlv(kDerBitString, bits, body);
  derAppendTlv(kDerSequence, body, spki);
}

// The algorithm sequence holds the EC key OID followed by the curve OID, and the point goes into
// the bit string as it was decoded. A curve OID that cannot be encoded returns false before spki
// is touched.
bool derSpkiEc(const std::string& curveOid, const DataBuffer& point, DataBuffer& spki) {
  DataBuffer alg, algId, bits, body;
  derAppendOid("1.2.840.10045.2.1", alg);
  if (!derAppendOid(curveOid.c_str(), alg)) return false;
  derAppendTlv(kDerSequence, alg, algId);
  bits.appendChar(0);
  bits.appendDb(point);
  body.appendDb(algId);
  derAppendTlv(kDerBitString, bits, body);
  derAppendTlv(kDerSequence, body, spki);
  return true;
}

// A DER Dss/ECDSA-Sig-Value from the r||s form of XML signatures.
void derSigFromRs(const DataBuffer& rs, DataBuffer& out) {
  // XML signatures store r and s as two halves of equal width: 64 bytes split into 32 and 32.
  // verifySpki has already refused empty and odd lengths.
  uint32_t half = rs.getSize() / 2;
  DataBuffer ints;
  // The halves are unsigned, so they are added as unsigned integers; a set top bit must not make r
  // or s negative in DER.
  derAppendUnsigned(rs.getData(), half, ints);
  derAppendUnsigned(rs.getData() + half, half, ints);
  out.clear();
  derAppendTlv(kDerSequence, ints, out);
}

// Writes the PSS parameters as tagged fields: the hash in 0xA0, the mask function with the same
// hash in 0xA1, the salt length in 0xA2. The PSS identifiers name just a hash, so the other values
// are derived from it.
void derPssAlg(int hashId, DataBuffer& out) {
  auto hashAlg = [&](DataBuffer& dst) {
    DataBuffer a;
    derAppendOid(hashIdToOid(hashId), a);
    derAppendTlv(kDerSequence, a, dst);
  };
  DataBuffer params, h, mgf, mgfAlg, salt, body;
  hashAlg(h);
  derAppendTlv(0xA0, h, params);
  derAppendOid("1.2.840.113549.1.1.8", mgf);
  hashAlg(mgf);
  derAppendTlv(kDerSequence, mgf, mgfAlg);
  derAppendTlv(0xA1, mgfAlg, params);
  // The salt is as long as the hash output, for example 32 bytes for SHA-256. The lengths of the
  // hashes in the method table (at most 64) fit the single byte.
  uint8_t saltLen = static_cast<uint8_t>(hashOutputLen(hashId));
  derAppendUnsigned(&saltLen, 1, salt);
  derAppendTlv(0xA2, salt, params);
  DataBuffer seq;
  derAppendTlv(kDerSequence, params, seq);
  derAppendOid("1.2.840.113549.1.1.10", body);
  body.appendDb(seq);
  derAppendTlv(kDerSequence, body, out);
}

// The return value tells whether the check could be carried out, and valid tells whether the
// signature matched; a caller needs both to be true. HMAC methods must not come here:
// checkSignatureValue handles them earlier, and their sigOid is null.
bool verifySpki(const std::string& spkiDer, const XmlSigMethod& m, const std::string& data,
                const DataBuffer& sig, bool& valid, LogBase& log) {
  valid = false;
  DerTlv spki, alg;
  if (!derParseWhole(reinterpret_cast<const uint8_t*>(spkiDer.data()),
                     static_cast<uint32_t>(spkiDer.size()), spki))
    return false;
  DataBuffer algDer, sigDer;
  if (m.kind == XmlSigKeyKind::kRsaPss) {
    derPssAlg(m.hashId, algDer);
  } else {
    DataBuffer a;
    derAppendOid(m.sigOid, a);
    // RSA signature algorithms carry an explicit NULL parameter, while the DSA and ECDSA ones have
    // none.
    if (m.kind == XmlSigKeyKind::kRsa) derAppendTlv(kDerNull, nullptr, 0, a);
    derAppendTlv(kDerSequence, a, algDer);
  }
  const DataBuffer* s = &sig;
  if (m.kind == XmlSigKeyKind::kEcdsa || m.kind == XmlSigKeyKind::kDsa) {
    // Without an even, non-zero length there is no middle at which r ends and s begins.
    if (sig.getSize() == 0 || sig.getSize() % 2 != 0) {
      log.logError("The signature value is not r and s of equal length.");
      return false;
    }
    derSigFromRs(sig, sigDer);
    s = &sigDer;
  }
  if (!derParseWhole(algDer.getData(), algDer.getSize(), alg)) return false;
  return verifyWithSpki(spki, alg, reinterpret_cast<const uint8_t*>(data.data()),
                        static_cast<uint32_t>(data.size()), s->getData(), s->getSize(), valid, log);
}

// Appends to out, so the caller passes an empty string. On a failed read, out may hold the part
// read so far.
bool readRegularFile(const std::string& path, std::string& out, LogBase& log) {
  // O_NONBLOCK keeps the open from waiting on a pipe that has no writer; such a file is then
  // refused by the type test.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    log.logError("Cannot open the external reference file.");
    return false;
  }
  struct stat st;
  // The test uses the open descriptor and not the path, so the file examined is the one that is
  // read, even if the name is replaced meanwhile.
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            static_cast<size_t>(st.st_size) <= kMaxExternalBytes;
  if (!ok) log.logError("The external reference is not a regular file.");
  while (ok) {
    char buf[65536];
    ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0) {
      log.logError("Reading the external reference file failed.");
      ok = false;
    } else if (got == 0) {
      break;
    } else {
      out.append(buf, static_cast<size_t>(got));
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace

// The DTE element around a node whose first content is its Documento
// element (nothing but text before it), -1 when there is none. Such an
// element was signed on its own before it went into an envelope.
int XmlSigVerifier::dteAround(int node) const {
  // Climbs from the parent outwards and returns the nearest DTE that fits. The loop ends before
  // node 0, which is therefore not considered.
  for (int p = m_tree.nodes[static_cast<size_t>(node)].parent; p > 0;
       p = m_tree.nodes[static_cast<size_t>(p)].parent) {
    const XmlSigNode& d = m_tree.nodes[static_cast<size_t>(p)];
    if (d.qname != "DTE" || d.children.empty()) continue;
    const XmlSigNode& first = m_tree.nodes[static_cast<size_t>(d.children[0])];
    // The last "<" before the Documento must be the one opening the DTE, so a comment or
    // processing instruction between them rules this DTE out and the climb goes on.
    if (first.qname == "Documento" && m_text.rfind('<', first.start - 1) == d.start) return p;
  }
  return -1;
}

// Resets the state of the previous document, then records each Signature that has both a
// SignedInfo and a SignatureValue. True means the text was parsed, even if no signature was found.
// After false the signature list is empty, so later calls find nothing selected.
bool XmlSigVerifier::load(std::string text, LogBase& log) {
  LogContextExitor ctx(log, "loadSignatureXml");
  selector = 0;
  sortingBug = false;
  m_signerOf = -1;
  m_signerCert.clear();
  m_sigs.clear();
  m_text = std::move(text);
  // The index holds a view of m_text, so it is bound after the move into m_text and again below
  // when that text is cleared.
  m_canonIndex.bind(m_text);
  // The formats are recognised afresh for every document.
  dteFormat = noRetry = m_text.find("www.sii.cl") != std::string::npos;
  digiDoc =
      m_text.find("<SignedDoc ") != std::string::npos && m_text.find("SK-XML") != std::string::npos;
  if (dteFormat) log.logInfo("This is a DTE document of the Chilean tax authority.");
  if (digiDoc) log.logInfo("This is a DigiDoc container.");
  if (!m_tree.parse(m_text, log)) {
    m_text.clear();
    m_canonIndex.bind(m_text);
    m_tree.nodes.clear();
    return false;
  }
  for (size_t i = 0; i < m_tree.nodes.size(); ++i) {
    int idx = static_cast<int>(i);
    if (!m_tree.nodes[i].is(kXmlDsigNs, "Signature")) continue;
    Sig s;
    s.node = idx;
    s.signedInfo = m_tree.firstChild(idx, kXmlDsigNs, "SignedInfo");
    // An incomplete Signature is passed over and takes no number, so selector counts the complete
    // ones in the order of the tree's nodes.
    if (s.signedInfo < 0 || m_tree.firstChild(idx, kXmlDsigNs, "SignatureValue") < 0) continue;
    s.references = m_tree.childrenNamed(s.signedInfo, kXmlDsigNs, "Reference");
    m_sigs.push_back(std::move(s));
  }
  log.logDataInt("numSignaturesFound", static_cast<int>(m_sigs.size()));
  return true;
}

// Returns a pointer into m_sigs, valid until the next load, or null when selector is out of range.
// Queries pass a null log so that asking about an empty document logs no error.
const XmlSigVerifier::Sig* XmlSigVerifier::selected(LogBase* log) const {
  if (selector < 0 || selector >= static_cast<int>(m_sigs.size())) {
    if (log) log->logError("There are no signatures.");
    return nullptr;
  }
  return &m_sigs[static_cast<size_t>(selector)];
}

int XmlSigVerifier::numReferences() const {
  const Sig* s = selected(nullptr);
  return s ? static_cast<int>(s->references.size()) : 0;
}

// Empties out first, so a failed call leaves no older value behind. True with an empty string
// covers a Reference whose URI is empty as well as one that has none.
bool XmlSigVerifier::referenceUri(int index, std::string& out) const {
  out.clear();
  const Sig* s = selected(nullptr);
  if (!s || index < 0 || index >= static_cast<int>(s->references.size())) return false;
  out = m_tree.nodes[static_cast<size_t>(s->references[static_cast<size_t>(index)])].attr("URI");
  return true;
}

// An empty URI and one starting with "#" point into the document itself; "data.xml" is external.
// An index out of range gives false.
bool XmlSigVerifier::isReferenceExternal(int index) const {
  std::string uri;
  if (!referenceUri(index, uri)) return false;
  uri = trimWs(uri);
  return !uri.empty() && uri[0] != '#';
}

// Cuts the element out of the text exactly as written, with no canonicalisation. An empty result
// means no signature is selected or it has no KeyInfo.
std::string XmlSigVerifier::keyInfoText() const {
  const Sig* s = selected(nullptr);
  if (!s) return {};
  int ki = m_tree.firstChild(s->node, kXmlDsigNs, "KeyInfo");
  if (ki < 0) return {};
  const XmlSigNode& n = m_tree.nodes[static_cast<size_t>(ki)];
  return m_text.substr(n.start, n.end - n.start);
}

// Gives the base64 texts in KeyInfo order with blanks removed but not decoded, so an entry may
// still turn out to be no certificate. Callers decode and parse each one.
std::vector<std::string> XmlSigVerifier::certificates() const {
  std::vector<std::string> out;
  const Sig* s = selected(nullptr);
  if (!s) return out;
  int ki = m_tree.firstChild(s->node, kXmlDsigNs, "KeyInfo");
  if (ki < 0) return out;
  for (int xd : m_tree.childrenNamed(ki, kXmlDsigNs, "X509Data"))
    for (int c : m_tree.childrenNamed(xd, kXmlDsigNs, "X509Certificate"))
      out.push_back(noWs(m_tree.nodes[static_cast<size_t>(c)].textContent()));
  return out;
}

// Puts the certificates embedded in KeyInfo first and adds vault certificates that KeyInfo merely
// names. Vault entries are encoded without line breaks to match the stripped texts, so a
// certificate that is both embedded and in the vault is listed once.
std::vector<std::string> XmlSigVerifier::namedCertificates(LogBase& log) const {
  std::vector<std::string> out = certificates();
  for (const auto& c : vaultMatches(log)) {
    StringBuffer text;
    const DataBuffer& der = c->x509().der();
    encodeBase64NoCrLf(der.getData(), der.getSize(), text);
    if (std::find(out.begin(), out.end(), text.getString()) == out.end())
      out.emplace_back(text.getString());
  }
  return out;
}

std::vector<std::string> XmlSigVerifier::signerFirstCertificates(LogBase& log) const {
  std::vector<std::string> out = namedCertificates(log);
  // The recorded signer belongs to one signature; with another one selected, or before a
  // successful check, the order stays as it is.
  if (m_signerOf != selector) return out;
  auto at = std::find(out.begin(), out.end(), m_signerCert);
  // Moves the signer to the front and keeps the order of the rest: A, B, C with signer C becomes
  // C, A, B.
  if (at != out.end()) std::rotate(out.begin(), at, at + 1);
  return out;
}

// Takes the first usable RSA or EC KeyValue and otherwise the key of the first certificate that
// parses. An entry that cannot be read is passed over, so a later one can still supply the key.
bool XmlSigVerifier::keyInfoSpki(DataBuffer& spki, LogBase& log) const {
  spki.clear();
  const Sig* s = selected(nullptr);
  if (!s) return false;
  int ki = m_tree.firstChild(s->node, kXmlDsigNs, "KeyInfo");
  if (ki < 0) return false;
  for (int kv : m_tree.childrenNamed(ki, kXmlDsigNs, "KeyValue")) {
    int rsa = m_tree.firstChild(kv, kXmlDsigNs, "RSAKeyValue");
    if (rsa >= 0) {
      int mod = m_tree.firstChild(rsa, kXmlDsigNs, "Modulus");
      int exp = m_tree.firstChild(rsa, kXmlDsigNs, "Exponent");
      DataBuffer n, e;
      if (mod >= 0 && exp >= 0 && b64(m_tree.nodes[static_cast<size_t>(mod)].textContent(), n) &&
          b64(m_tree.nodes[static_cast<size_t>(exp)].textContent(), e) && n.getSize() &&
          e.getSize()) {
        derSpkiRsa(n, e, spki);
        return true;
      }
    }
    int ec = m_tree.firstChild(kv, kXmlDsig11Ns, "ECKeyValue");
    if (ec >= 0) {
      int curve = m_tree.firstChild(ec, kXmlDsig11Ns, "NamedCurve");
      int pub = m_tree.firstChild(ec, kXmlDsig11Ns, "PublicKey");
      DataBuffer point;
      if (curve >= 0 && pub >= 0 &&
          b64(m_tree.nodes[static_cast<size_t>(pub)].textContent(), point)) {
        std::string uri(m_tree.nodes[static_cast<size_t>(curve)].attr("URI"));
        // The curve is given as a URN: "urn:oid:1.2.840.10045.3.1.7" loses its first 8 characters
        // and leaves the dotted OID. Other URI forms are not taken.
        if (uri.compare(0, 8, "urn:oid:") == 0 && derSpkiEc(uri.substr(8), point, spki))
          return true;
      }
    }
  }
  for (const std::string& c : certificates()) {
    DataBuffer der;
    if (!b64(c, der)) continue;
    auto cert = VarnokX509::loadDer(der, log);
    if (!cert) continue;
    DerTlv k = cert->spki();
    spki.append(k.tlv, k.tlvLen);
    return true;
  }
  return false;
}

namespace {

// A DN text compared without the spaces after its commas, in either RDN order.
bool sameDn(const VarnokX509& x, bool subject, const std::string& text) {
  // Drops a space that directly follows a comma, so "CN=A, O=B" and "CN=A,O=B" compare equal.
  // Other differences, such as letter case, still count.
  auto squash = [](const std::string& v) {
    std::string o;
    for (size_t i = 0; i < v.size(); ++i)
      if (!(v[i] == ' ' && i > 0 && v[i - 1] == ',')) o += v[i];
    return o;
  };
  std::string want = squash(trimWs(text));
  // Software writes the parts of a name from either end, so the certificate's name is rendered in
  // both orders before the answer is no.
  for (bool reversed : {true, false}) {
    StringBuffer dn;
    if (x.dnText(subject, true, 0, reversed, dn) && squash(dn.getString()) == want) return true;
  }
  return false;
}

}  // namespace

// Finds the vault certificates that KeyInfo names by issuer and serial, by subject key identifier
// or by subject name. One that fits several X509Data elements is returned several times;
// namedCertificates removes the repeats.
std::vector<std::shared_ptr<Certificate>> XmlSigVerifier::vaultMatches(LogBase& log) const {
  std::vector<std::shared_ptr<Certificate>> out;
  const Sig* s = selected(nullptr);
  if (!s || vaultCerts.empty()) return out;
  int ki = m_tree.firstChild(s->node, kXmlDsigNs, "KeyInfo");
  if (ki < 0) return out;
  for (int xd : m_tree.childrenNamed(ki, kXmlDsigNs, "X509Data")) {
    std::string serial, issuer, subject;
    DataBuffer ski;
    int is = m_tree.firstChild(xd, kXmlDsigNs, "X509IssuerSerial");
    if (is >= 0) {
      int n = m_tree.firstChild(is, kXmlDsigNs, "X509IssuerName");
      int sn = m_tree.firstChild(is, kXmlDsigNs, "X509SerialNumber");
      if (n >= 0) issuer = m_tree.nodes[static_cast<size_t>(n)].textContent();
      if (sn >= 0) serial = trimWs(m_tree.nodes[static_cast<size_t>(sn)].textContent());
    }
    int sk = m_tree.firstChild(xd, kXmlDsigNs, "X509SKI");
    if (sk >= 0) b64(m_tree.nodes[static_cast<size_t>(sk)].textContent(), ski);
    int sub = m_tree.firstChild(xd, kXmlDsigNs, "X509SubjectName");
    if (sub >= 0) subject = m_tree.nodes[static_cast<size_t>(sub)].textContent();
    for (const auto& c : vaultCerts) {
      const VarnokX509& x = c->x509();
      DataBuffer certSki;
      // One matching description is enough. A serial number counts only together with its issuer,
      // since serials are unique per issuer, and empty values are kept from matching anything.
      bool match =
          (!serial.empty() && serialDecimal(x) == serial && sameDn(x, false, issuer)) ||
          (ski.getSize() && x.getSubjectKeyIdBytes(certSki) && certSki.getSize() == ski.getSize() &&
           std::memcmp(certSki.getData(), ski.getData(), ski.getSize()) == 0) ||
          (!subject.empty() && sameDn(x, true, subject));
      if (match) out.push_back(c);
    }
  }
  if (!out.empty()) log.logDataInt("vaultCertsMatched", static_cast<int>(out.size()));
  return out;
}

// Reads a Reference into ref, with the transforms in document order. False means DigestMethod or
// DigestValue is absent; the fields read before that are already filled.
bool XmlSigVerifier::parseReference(int node, XmlSigReference& ref, LogBase& log) const {
  const XmlSigNode& r = m_tree.nodes[static_cast<size_t>(node)];
  ref.node = node;
  // A missing URI and URI="" mean different things later: the first selects the signature's
  // Object, the second the whole document.
  ref.hasUri = r.hasAttr("URI");
  std::string raw;
  for (char c : r.attr("URI")) raw += c;
  // The URI attribute with its references decoded.
  XmlSigNode tmp;
  // Puts the raw attribute value into a temporary node so that textContent decodes it the way it
  // decodes element text.
  tmp.text.push_back(raw);
  ref.uri = trimWs(tmp.textContent());
  int ts = m_tree.firstChild(node, kXmlDsigNs, "Transforms");
  if (ts >= 0) {
    for (int t : m_tree.childrenNamed(ts, kXmlDsigNs, "Transform")) {
      XmlSigTransform tr;
      tr.algorithm = trimWs(m_tree.nodes[static_cast<size_t>(t)].attr("Algorithm"));
      int inc = m_tree.firstChild(t, kExcC14N, "InclusiveNamespaces");
      if (inc >= 0)
        tr.prefixes =
            splitList(std::string(m_tree.nodes[static_cast<size_t>(inc)].attr("PrefixList")));
      // XPath elements of Filter 2.0 live in that transform's own namespace, those of the plain
      // XPath transform in the XML-DSig one.
      const char* xpNs = tr.algorithm == kXPathFilter2 ? kXPathFilter2 : kXmlDsigNs;
      for (int xp : m_tree.childrenNamed(t, xpNs, "XPath")) {
        const XmlSigNode& x = m_tree.nodes[static_cast<size_t>(xp)];
        tr.xpaths.push_back({xp, x.textContent(), trimWs(x.attr("Filter"))});
        if (log.verbose()) log.logData("xPathExpression", tr.xpaths.back().text.c_str());
      }
      ref.transforms.push_back(std::move(tr));
    }
  }
  int dm = m_tree.firstChild(node, kXmlDsigNs, "DigestMethod");
  int dv = m_tree.firstChild(node, kXmlDsigNs, "DigestValue");
  if (dm < 0 || dv < 0) {
    log.logError("The Reference lacks its DigestMethod or DigestValue.");
    return false;
  }
  ref.digestMethod = trimWs(m_tree.nodes[static_cast<size_t>(dm)].attr("Algorithm"));
  ref.digestValue = noWs(m_tree.nodes[static_cast<size_t>(dv)].textContent());
  if (log.verbose()) {
    log.logData("URI", ref.uri.c_str());
    log.logData("DigestMethod", ref.digestMethod.c_str());
    log.logData("DigestValue", ref.digestValue.c_str());
  }
  return true;
}

// Looks for the data first in what the caller supplied and then as a file below one of the
// externalRefDirs. On false, refFailReason is set; missing is set as well when no data was found,
// as opposed to a refused name or an unreadable file.
bool XmlSigVerifier::externalData(const XmlSigReference& ref, int index, std::string& data,
                                  bool& missing, LogBase& log) {
  // Data given for this index wins whatever the URI looks like, so even an http reference can be
  // checked with it.
  auto it = refData.find(index);
  if (it != refData.end()) {
    data = it->second;
    return true;
  }
  const std::string& name = ref.uri;
  log.logData("externalUri", name.c_str());
  size_t colon = name.find(':');
  size_t slash = name.find('/');
  if (colon != std::string::npos && (slash == std::string::npos || colon < slash)) {
    std::string scheme = name.substr(0, colon);
    if (scheme == "http" || scheme == "https") {
      log.logError(
          "Remote references are not fetched: give their data with SetRefDataBd, SetRefDataFile or "
          "SetRefDataSb.");
    } else {
      log.logError("Only relative file names are accepted for external references.");
    }
    refFailReason = kRefNoExternalData;
    missing = true;
    return false;
  }
  // A NUL is refused because the system calls take C strings and would stop at it, opening another
  // name than the one tested.
  if (name.empty() || name[0] == '/' || name.find('\\') != std::string::npos ||
      name.find('\0') != std::string::npos) {
    log.logError("Only relative file names are accepted for external references.");
    refFailReason = kRefOther;
    return false;
  }
  // Walks the name segment by segment. "a/../b" is refused, while "a..b/c" passes because ".." has
  // to be a whole segment.
  for (size_t p = 0; p <= name.size();) {
    size_t e = name.find('/', p);
    if (e == std::string::npos) e = name.size();
    if (name.compare(p, e - p, "..") == 0 && e - p == 2) {
      log.logError("An external reference may not leave its directory (\"..\").");
      refFailReason = kRefOther;
      return false;
    }
    p = e + 1;
  }
  std::vector<std::string> dirs;
  {
    std::string cur;
    // The directories are separated by ";" and empty entries are dropped. With no directory set,
    // no file is ever opened.
    for (char c : externalRefDirs) {
      if (c == ';') {
        if (!cur.empty()) dirs.push_back(cur);
        cur.clear();
      } else {
        cur += c;
      }
    }
    if (!cur.empty()) dirs.push_back(cur);
  }
  for (const std::string& dir : dirs) {
    char realDir[PATH_MAX], realFile[PATH_MAX];
    // A directory that does not exist, or does not hold the file, is passed over and the next one
    // is tried.
    if (!::realpath(dir.c_str(), realDir)) continue;
    std::string candidate = dir + "/" + name;
    if (!::realpath(candidate.c_str(), realFile)) continue;
    std::string rd(realDir), rf(realFile);
    // realpath has resolved symbolic links, so a link that leads out of the directory shows here.
    // The slash after the prefix matters: "/data/refs2/a" starts with "/data/refs" but is not
    // inside it.
    if (rf.compare(0, rd.size(), rd) != 0 || rf.size() <= rd.size() || rf[rd.size()] != '/') {
      log.logError("The external reference leads outside its directory.");
      refFailReason = kRefOther;
      return false;
    }
    // The first directory that holds the name decides; a file that cannot be read ends the search.
    if (!readRegularFile(rf, data, log)) {
      refFailReason = kRefOther;
      return false;
    }
    return true;
  }
  log.logError("No data found for the external reference.");
  refFailReason = kRefNoExternalData;
  missing = true;
  return false;
}

// The elements an XPath or XPath Filter 2.0 transform leaves out (their
// subtrees). False, logged, for an expression that is not evaluated.
bool XmlSigVerifier::xpathExclusions(const XmlSigTransform& t, std::vector<int>& drop,
                                     LogBase& log) const {
  std::string why;
  // At least one expression is required. The plain XPath transform takes exactly one, while Filter
  // 2.0 applies its list in order to the same drop list and stops at the first that fails.
  bool ok = !t.xpaths.empty();
  if (t.algorithm == kXPathTransform) {
    ok = ok && t.xpaths.size() == 1 &&
         XmlSigXPath::excludedByXPath(m_tree, t.xpaths[0].node, t.xpaths[0].text, drop, why);
  } else {
    for (const auto& x : t.xpaths)
      if (ok) ok = XmlSigXPath::excludedByFilter2(m_tree, x.node, x.filter, x.text, drop, why);
  }
  if (!ok) {
    log.logError(why.empty() ? "The XPath transform has no single XPath expression." : why.c_str());
    for (const auto& x : t.xpaths) log.logData("xPathExpression", x.text.c_str());
  }
  return ok;
}

// A whole-document reference without the enveloped transform leaves out
// every signature element of the XML-DSig namespace, and nothing else.
void XmlSigVerifier::excludeAllSignatures(XmlCanon& canon) const {
  // A signature at offset 0 is the document element and stays, since leaving it out would leave
  // nothing.
  for (const XmlSigNode& n : m_tree.nodes)
    if (n.is(kXmlDsigNs, "Signature") && n.start != 0) canon.excludeOffsets.push_back(n.start);
}

// Produces the bytes to be digested. The transforms are not run one after another: the loop
// collects exclusions, mode and flags in one XmlCanon, and a single canonicalisation then applies
// them, with base64 decoding last. On false, refFailReason tells why.
bool XmlSigVerifier::referenceInput(const Sig& sig, const XmlSigReference& ref, int index,
                                    std::string& data, bool& missing, LogBase& log) {
  bool external = !ref.uri.empty() && ref.uri[0] != '#';
  std::string id;
  bool withCommentsAllowed = false;
  if (!external && !ref.uri.empty()) {
    id = ref.uri.substr(1);
    if (id == "xpointer(/)") {
      id.clear();
      // The wrapper takes 13 characters in front and 3 behind, hence 16. "xpointer(id('abc'))" has
      // 19, so 3 characters from position 13 give "abc"; a length above 16 keeps the id from being
      // empty.
      withCommentsAllowed = true;
    } else if (id.compare(0, 13, "xpointer(id('") == 0 && id.size() > 16 &&
               id.compare(id.size() - 3, 3, "'))") == 0) {
      id = id.substr(13, id.size() - 16);
      withCommentsAllowed = true;
    }
    // A lone "#" ends up here with an empty id. Going on would digest the whole document for a URI
    // that does not ask for it.
    if (id.empty() && !withCommentsAllowed) {
      log.logError("Empty same-document reference.");
      refFailReason = kRefOther;
      return false;
    }
  }
  std::string source;
  const std::string* text = &m_text;
  if (external) {
    if (!externalData(ref, index, source, missing, log)) return false;
    text = &source;
  }
  XmlCanon canon;
  canon.index = &m_canonIndex;
  // Inclusive canonicalisation without comments is what applies to document data when no transform
  // names another method.
  canon.canonMode = XmlCanon::kC14N;
  canon.sortAttrsByQName = sortingBug;
  bool canonicalise = !external;
  bool base64 = false;
  bool signatureRemoved = false;
  for (const XmlSigTransform& t : ref.transforms) {
    uint32_t mode;
    bool comments;
    if (t.algorithm == kEnvelopedSig) {
      if (external) {
        log.logError("An enveloped-signature transform on an external reference.");
        refFailReason = kRefOther;
        return false;
      }
      size_t at = m_tree.nodes[static_cast<size_t>(sig.node)].start;
      canon.excludeOffsets.push_back(at);
      signatureRemoved = true;
      // The signature starts the text, so removing it would leave an empty document.
      if (at == 0) {
        refFailReason = kRefNoSignature;
        log.logError("The signature is the document element; nothing is left to digest.");
        return false;
      }
    } else if (canonFor(t.algorithm, mode, comments)) {
      // A later canonicalisation transform replaces the settings of an earlier one, prefixes
      // included. The prefix list has a meaning in exclusive mode alone and is emptied for the
      // others.
      canon.canonMode = mode;
      // Comments survive only if the URI has an xpointer form. With "#abc" they are dropped even
      // when the algorithm is a with-comments one, because such a reference selects its nodes
      // without comments.
      canon.withComments = comments && withCommentsAllowed;
      canon.inclusivePrefixes =
          mode == XmlCanon::kExclC14N ? t.prefixes : std::vector<std::string>();
      canonicalise = true;
    } else if (t.algorithm == kBase64Transform) {
      base64 = true;
    } else if (!external && (t.algorithm == kXPathTransform || t.algorithm == kXPathFilter2)) {
      std::vector<int> drop;
      if (!xpathExclusions(t, drop, log)) {
        log.logError("Unsupported transform.");
        log.logData("transform", t.algorithm.c_str());
        refFailReason = kRefCanonFailed;
        return false;
      }
      const XmlSigNode& self = m_tree.nodes[static_cast<size_t>(sig.node)];
      // An excluded element may also enclose the signature: one spanning 100 to 900 takes a
      // signature at 300 to 600 with it.
      for (int d : drop) {
        const XmlSigNode& n = m_tree.nodes[static_cast<size_t>(d)];
        canon.excludeOffsets.push_back(n.start);
        // Leaving out the signature under check counts as its removal.
        if (n.start <= self.start && self.end <= n.end) signatureRemoved = true;
      }
    } else {
      log.logError("Unsupported transform.");
      log.logData("transform", t.algorithm.c_str());
      refFailReason = kRefCanonFailed;
      return false;
    }
  }
  // An external reference with neither a canonicalisation nor a base64 transform is digested byte
  // for byte.
  if (!canonicalise && !base64) {
    data = std::move(source);
    return true;
  }
  std::string canonical;
  // Concerns references to the whole document, by URI="" or by "xpointer(/)", when no transform
  // has taken out the signature being checked.
  if (!external && id.empty() && ref.hasUri && !signatureRemoved) excludeAllSignatures(canon);
  // The canonicaliser expects ascending offsets, while transforms add them in their own order. The
  // enveloped and an XPath transform can name the same signature, so duplicates go too.
  std::sort(canon.excludeOffsets.begin(), canon.excludeOffsets.end());
  canon.excludeOffsets.erase(std::unique(canon.excludeOffsets.begin(), canon.excludeOffsets.end()),
                             canon.excludeOffsets.end());
  if (!external && id.empty() && !ref.hasUri) {
    // No URI: the data is this signature's Object.
    int obj = m_tree.firstChild(sig.node, kXmlDsigNs, "Object");
    if (obj < 0) {
      log.logError("A Reference without URI and a signature without Object.");
      refFailReason = kRefCanonFailed;
      return false;
    }
    if (!canon.xmlCanonicalize(m_text, nullptr, m_tree.nodes[static_cast<size_t>(obj)].start,
                               canonical, log)) {
      log.logError("Failed to canonicalize XML fragment.");
      refFailReason = kRefCanonFailed;
      return false;
    }
  } else if (!id.empty()) {
    // An Id carried by several elements is refused instead of taking the first, since it would be
    // unclear which one was signed.
    int target = m_tree.byId(id);
    if (target == -2) {
      log.logError("More than one element carries the referenced Id.");
      log.logData("id", id.c_str());
      refFailReason = kRefCanonFailed;
      return false;
    }
    if (target < 0) {
      log.logError("No element carries the referenced Id.");
      log.logData("id", id.c_str());
      refFailReason = kRefCanonFailed;
      return false;
    }
    // A DTE document's Documento is canonicalised within its DTE element
    // alone, as it was signed before it was put in an envelope.
    const XmlSigNode& tn = m_tree.nodes[static_cast<size_t>(target)];
    size_t from = 0;
    std::string_view scope = *text;
    int dte = dteFormat && tn.qname == "Documento" ? dteAround(target) : -1;
    // dteAround climbs from any depth, so the target must itself be the first child of the DTE
    // found.
    if (dte >= 0 && m_tree.nodes[static_cast<size_t>(dte)].children[0] == target) {
      const XmlSigNode& d = m_tree.nodes[static_cast<size_t>(dte)];
      from = d.start;
      scope = std::string_view(m_text).substr(d.start, d.end - d.start);
      std::vector<size_t> inside;
      // The canonicaliser sees just the DTE slice, so offsets are shifted to its start and those
      // outside are dropped. With a DTE at 500, a signature at 900 becomes 400.
      for (size_t o : canon.excludeOffsets)
        if (o >= d.start && o < d.end) inside.push_back(o - d.start);
      canon.excludeOffsets.swap(inside);
    }
    // The tree and the canonicaliser each look up the Id on their own. Comparing start offsets
    // makes sure that the bytes digested belong to the element found in the tree.
    if (!canon.xmlCanonicalize(scope, id.c_str(), 0, canonical, log) ||
        canon.apexOffset + from != tn.start) {
      log.logError("Failed to canonicalize XML fragment.");
      refFailReason = kRefCanonFailed;
      return false;
    }
  } else if (!canon.xmlCanonicalize(*text, nullptr, 0, canonical, log)) {
    log.logError("Failed to canonicalize XML fragment.");
    refFailReason = kRefCanonFailed;
    return false;
  }
  if (!base64) {
    data = std::move(canonical);
    return true;
  }
  // The base64 transform digests the decoded text content.
  std::string content;
  bool inTag = false;
  // Keeps what lies outside the tags. Canonical text writes a literal "<" as an entity, so a bare
  // one opens markup.
  for (char c : canonical) {
    if (c == '<')
      inTag = true;
    else if (c == '>' && inTag)
      inTag = false;
    else if (!inTag)
      content += c;
  }
  DataBuffer decoded;
  if (!b64(content, decoded)) {
    log.logError("base64 decoding failed.  Maybe this was not actually base64?");
    refFailReason = kRefOther;
    return false;
  }
  data.assign(reinterpret_cast<const char*>(decoded.getData()), decoded.getSize());
  return true;
}

// Checks one reference and, if just the digest differs, tries once more with the other attribute
// order. refFailReason describes the last attempt made.
bool XmlSigVerifier::verifyReference(int index, LogBase& log) {
  LogContextExitor ctx(log, "verifyReferenceDigest");
  if (verifyReferenceInner(index, log)) return true;
  log.logDataInt("invalidDigestReason", refFailReason);
  // Other failures, such as an unknown transform or absent data, would not change with the
  // attribute order.
  if (refFailReason != kRefDigestDiffers) return false;
  // noRetry blocks only the change from the standard order to the other one. If sortingBug is
  // already set, the standard order is still tried.
  if (!sortingBug && noRetry) return false;
  // Some signers order attributes by qualified name alone; the choice that
  // verifies is kept for the following references and the SignedInfo.
  log.logInfo(
      sortingBug
          ? "Retry without duplication of common XML canonicalization attribute sorting bug..."
          : "Retry with duplication of common XML canonicalization attribute sorting bug...");
  sortingBug = !sortingBug;
  bool ok = verifyReferenceInner(index, log);
  if (ok && sortingBug)
    log.logInfo("This signature was produced by software having the attribute sorting bug.");
  // Neither order fits, so the flag goes back to its former value and does not disturb the next
  // reference.
  if (!ok) sortingBug = !sortingBug;
  return ok;
}

bool XmlSigVerifier::verifyReferenceInner(int index, LogBase& log) {
  LogContextExitor ctx(log, "verifyReferenceDigest_inner");
  // Set in advance, so that an early return which gives no reason of its own still reports a
  // failure.
  refFailReason = kRefOther;
  log.logDataInt("index", index);
  const Sig* sig = selected(&log);
  if (!sig) return false;
  if (index < 0 || index >= static_cast<int>(sig->references.size())) {
    log.logError("No Reference at index");
    refFailReason = kRefNoReference;
    return false;
  }
  XmlSigReference ref;
  if (!parseReference(sig->references[static_cast<size_t>(index)], ref, log)) return false;
  int hashId = xmlDigestHashId(ref.digestMethod);
  if (hashId == 0) {
    log.logError("Unsupported DigestMethod.");
    log.logData("DigestMethod", ref.digestMethod.c_str());
    return false;
  }
  std::string data;
  bool missing = false;
  if (!referenceInput(*sig, ref, index, data, missing, log)) return false;
  DataBuffer digest, stored;
  if (!hashBytesToDb(data.data(), static_cast<uint32_t>(data.size()), hashId, digest)) {
    log.logError("Hashing failed.");
    return false;
  }
  StringBuffer calc;
  encodeBase64NoCrLf(digest.getData(), digest.getSize(), calc);
  log.logData("calculatedDigest", calc.getString());
  log.logData("storedRefDigest", ref.digestValue.c_str());
  // Compares decoded bytes, so line breaks in DigestValue do not matter. The length is checked
  // first because constantTimeEqual reads digest.getSize() bytes from both buffers.
  bool same = b64(ref.digestValue, stored) && stored.getSize() == digest.getSize() &&
              constantTimeEqual(stored.getData(), digest.getData(), digest.getSize());
  refFailReason = same ? kRefOk : kRefDigestDiffers;
  return same;
}

// Canonicalises the SignedInfo, then checks SignatureValue over those bytes with the HMAC key or
// with the candidate public keys. It does not look at the reference digests; verifySignature does
// that before.
bool XmlSigVerifier::checkSignatureValue(const Sig& sig, LogBase& log) {
  const XmlSigNode& si = m_tree.nodes[static_cast<size_t>(sig.signedInfo)];
  int cm = m_tree.firstChild(sig.signedInfo, kXmlDsigNs, "CanonicalizationMethod");
  int sm = m_tree.firstChild(sig.signedInfo, kXmlDsigNs, "SignatureMethod");
  int sv = m_tree.firstChild(sig.node, kXmlDsigNs, "SignatureValue");
  if (cm < 0 || sm < 0 || sv < 0) {
    log.logError("The SignedInfo lacks its CanonicalizationMethod or SignatureMethod.");
    return false;
  }
  XmlCanon canon;
  canon.index = &m_canonIndex;
  canon.sortAttrsByQName = sortingBug;
  std::string cmAlg = trimWs(m_tree.nodes[static_cast<size_t>(cm)].attr("Algorithm"));
  if (!canonFor(cmAlg, canon.canonMode, canon.withComments)) {
    log.logError("Unrecognized canonicalization method.");
    log.logData("canonicalizationMethod", cmAlg.c_str());
    return false;
  }
  int inc = m_tree.firstChild(cm, kExcC14N, "InclusiveNamespaces");
  if (inc >= 0 && canon.canonMode == XmlCanon::kExclC14N)
    canon.inclusivePrefixes =
        splitList(std::string(m_tree.nodes[static_cast<size_t>(inc)].attr("PrefixList")));
  // The DigiDoc form signs its SignedInfo without namespace declarations, so rendering them would
  // change the signed bytes. referenceInput leaves this setting at its default.
  canon.renderInclusiveNs = !digiDoc;
  std::string canonical;
  // A signature inside a DTE is canonicalised on the DTE slice alone; otherwise namespaces
  // declared on the surrounding envelope could enter the SignedInfo. The start offset is then
  // relative to that slice.
  int dte = dteFormat ? dteAround(sig.signedInfo) : -1;
  if (dte >= 0) {
    const XmlSigNode& d = m_tree.nodes[static_cast<size_t>(dte)];
    std::string_view scope = std::string_view(m_text).substr(d.start, d.end - d.start);
    if (!canon.xmlCanonicalize(scope, nullptr, si.start - d.start, canonical, log) ||
        canon.apexOffset + d.start != si.start) {
      log.logError("Failed to canonicalize the SignedInfo fragment of the DTE document.");
      return false;
    }
  } else if (!canon.xmlCanonicalize(m_text, nullptr, si.start, canonical, log) ||
             canon.apexOffset != si.start) {
    log.logError("Failed to canonicalize SignedInfo fragment.");
    return false;
  }
  if (log.verbose()) log.logDataBracketed("canonicalizedSignedInfo", canonical.c_str());
  std::string smAlg = trimWs(m_tree.nodes[static_cast<size_t>(sm)].attr("Algorithm"));
  log.logData("SignatureMethod", smAlg.c_str());
  const XmlSigMethod* method = xmlSigMethod(smAlg);
  if (!method) {
    log.logError("Unsupported SignatureMethod.");
    return false;
  }
  std::string svText = m_tree.nodes[static_cast<size_t>(sv)].textContent();
  DataBuffer sigBytes;
  if (!b64(svText, sigBytes) || sigBytes.getSize() == 0) {
    log.logError("Failed to decode base64 SignatureValue.");
    return false;
  }
  // HMAC uses the caller's key alone; KeyInfo is not consulted.
  if (method->kind == XmlSigKeyKind::kHmac) {
    if (!haveHmacKey) {
      log.logError("No HMAC key available to verify signature.");
      return false;
    }
    size_t full = hashOutputLen(method->hashId);
    size_t bits = full * 8;
    int ol = m_tree.firstChild(sm, kXmlDsigNs, "HMACOutputLength");
    if (ol >= 0) {
      std::string v = trimWs(m_tree.nodes[static_cast<size_t>(ol)].textContent());
      char* end = nullptr;
      unsigned long n = v.empty() ? 0 : std::strtoul(v.c_str(), &end, 10);
      // A shortened MAC needs at least 80 bits, at least half the hash output and whole bytes. For
      // SHA-256 that is 128 to 256 bits, for SHA-1 80 to 160. An empty value is tested first,
      // because end is then still null.
      if (v.empty() || *end != '\0' || n < 80 || n < full * 4 || n > bits || n % 8 != 0) {
        log.logError("HMACOutputLength is too short or malformed.");
        log.logData("HMACOutputLength", v.c_str());
        return false;
      }
      bits = n;
    }
    DataBuffer mac;
    if (!Hmac::hmacToDb(canonical.data(), static_cast<uint32_t>(canonical.size()),
                        hmacKey.getData(), hmacKey.getSize(), method->hashId, mac)) {
      log.logError("HMAC verify failed.");
      return false;
    }
    size_t want = bits / 8;
    // For a shortened MAC the leading bytes count: with 128 bits, the first 16 bytes of the
    // computed value. The signature must have exactly that length.
    if (sigBytes.getSize() != want || !constantTimeEqual(mac.getData(), sigBytes.getData(), want)) {
      log.logError("HMAC validation failed.");
      return false;
    }
    log.logInfo("The HMAC signature was verified.");
    return true;
  }
  // Candidate keys, each with the KeyInfo certificate it came from (empty for none).
  std::vector<std::pair<std::string, std::string>> keys;
  auto asString = [](const DataBuffer& b) {
    return std::string(reinterpret_cast<const char*>(b.getData()), b.getSize());
  };
  // A key set by the caller is the sole candidate. KeyInfo is then not read, and no signer
  // certificate gets recorded.
  if (!explicitSpki.empty()) {
    keys.emplace_back(explicitSpki, std::string());
  } else if (haveHmacKey) {
    // The caller chose an HMAC key, but the document names a public-key method. Going on would let
    // a key from the document's own KeyInfo decide.
    log.logError("Only the HMAC key set by the caller may verify.");
    return false;
  } else {
    // Each certificate KeyInfo carries or names in the vault is a candidate: a chain may list
    // others first.
    std::vector<std::pair<std::string, std::string>> certKeys;
    for (const std::string& c : namedCertificates(log)) {
      DataBuffer der;
      if (!b64(c, der)) continue;
      auto cert = VarnokX509::loadDer(der, log);
      if (!cert) continue;
      DerTlv spki = cert->spki();
      certKeys.emplace_back(std::string(reinterpret_cast<const char*>(spki.tlv), spki.tlvLen), c);
    }
    // A bare key beside certificates must be one of theirs: another would verify a forger's
    // signature while the certificates name someone else.
    DataBuffer k;
    if (keyInfoSpki(k, log)) {
      // With no certificates the bare key stands alone. keyInfoSpki may also have returned a
      // certificate's key, which then appears twice in the list; that costs at most one more
      // attempt.
      bool ofACert = certKeys.empty();
      for (const auto& ck : certKeys) ofACert = ofACert || ck.first == asString(k);
      if (ofACert)
        keys.emplace_back(asString(k), std::string());
      else
        log.logError("The KeyValue is no key of the certificates KeyInfo names; it is not used.");
    }
    keys.insert(keys.end(), certKeys.begin(), certKeys.end());
  }
  if (keys.empty()) {
    log.logError("No public key available to verify signature.");
    return false;
  }
  for (const auto& k : keys) {
    bool valid = false;
    // Both results are needed: the call can succeed and still find the signature invalid. A key of
    // the wrong kind or a failed check just moves on to the next candidate.
    if (verifySpki(k.first, *method, canonical, sigBytes, valid, log) && valid) {
      log.logInfo("The signature was verified.");
      // The signer is the certificate of that key, wherever KeyInfo lists or names it.
      for (const auto& ck : keys)
        if (ck.first == k.first && !ck.second.empty()) {
          // A bare KeyValue has no certificate of its own, so the one with equal key bytes is
          // recorded. If none has that key, m_signerOf stays -1.
          m_signerOf = selector;
          m_signerCert = ck.second;
          break;
        }
      return true;
    }
  }
  log.logError("The signature is invalid for the available keys.");
  return false;
}

// Forgets the signer of an earlier check, then digests the references if asked and checks the
// signature value. With checkReferences false, true speaks for the SignedInfo alone and says
// nothing about the data it refers to.
bool XmlSigVerifier::verifySignature(bool checkReferences, LogBase& log) {
  LogContextExitor ctx(log, "verifySignature");
  m_signerOf = -1;
  m_signerCert.clear();
  log.logDataInt("verifyReferenceDigests", checkReferences ? 1 : 0);
  log.logDataInt("selector", selector);
  const Sig* sig = selected(&log);
  if (!sig) return false;
  // Without references the signature would cover none of the document's data.
  if (sig->references.empty()) {
    log.logError("There are no references.");
    return false;
  }
  if (checkReferences) {
    int failures = 0;
    for (size_t i = 0; i < sig->references.size(); ++i) {
      if (verifyReference(static_cast<int>(i), log)) continue;
      // Passes over an external reference without data if the caller allows it. The overall result
      // can then be true although this digest was not compared; other failures still count.
      if (refFailReason == kRefNoExternalData && ignoreExternalRefs) continue;
      log.logError("Failed to verify reference digest");
      log.logDataInt("referenceIndex", static_cast<int>(i));
      ++failures;
    }
    // The loop runs to its end first, so the log names each failing reference and not just the
    // first.
    if (failures) {
      log.logDataInt("refFailureCount", failures);
      return false;
    }
  }
  // Comes last because sortingBug now holds the attribute order that fitted the references.
  return checkSignatureValue(*sig, log);
}

}  // namespace varnok
