// XmlSigVerifier: the engine of XmlDSig. Loads a signed document, lists its
// signatures and checks one: each reference digest (same-document by Id,
// whole document, external file or data the caller set) and the
// SignatureValue over the canonical SignedInfo with RSA (PKCS#1 v1.5 and
// PSS), ECDSA, DSA or HMAC. SignedInfo, References, SignatureValue and
// KeyInfo are all read from the one located Signature element, and a
// same-document reference must name exactly one element.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/data_buffer.h"
#include "docsig/xml_canon.h"
#include "docsig/xml_sig_tree.h"

namespace varnok {

class Certificate;
class LogBase;

struct XmlSigTransform {
  std::string algorithm;
  std::vector<std::string> prefixes;  // exclusive c14n InclusiveNamespaces
  // The XPath elements of an XPath (one) or XPath Filter 2.0 (one or more)
  // transform: the element, its text and its Filter attribute.
  struct XPath {
    int node = -1;
    std::string text;
    std::string filter;
  };
  std::vector<XPath> xpaths;
};

struct XmlSigReference {
  int node = -1;
  bool hasUri = false;
  std::string uri;
  std::vector<XmlSigTransform> transforms;
  std::string digestMethod;
  std::string digestValue;  // base64, white space removed
};

// RefFailReason codes.
enum : int {
  kRefOk = 0,
  kRefDigestDiffers = 1,
  kRefNoExternalData = 2,
  kRefNoReference = 3,
  kRefNoSignature = 4,
  kRefCanonFailed = 5,
  kRefOther = 99,
};

class XmlSigVerifier {
 public:
  bool load(std::string text, LogBase& log);

  int numSignatures() const { return static_cast<int>(m_sigs.size()); }
  int numReferences() const;
  bool referenceUri(int index, std::string& out) const;
  bool isReferenceExternal(int index) const;
  // The KeyInfo element's text of the selected signature (empty: none).
  std::string keyInfoText() const;
  // The base64 X509Certificate texts of the selected signature's KeyInfo.
  std::vector<std::string> certificates() const;
  // Those and the vault's certificates that KeyInfo names by issuer and serial, subject key
  // identifier or subject name (base64 DER).
  std::vector<std::string> namedCertificates(LogBase& log) const;
  // The same, the certificate whose key verified the selected signature last first: the
  // signer, then the chain members KeyInfo carries or names.
  std::vector<std::string> signerFirstCertificates(LogBase& log) const;
  // The first usable public key (SubjectPublicKeyInfo DER) of KeyInfo.
  bool keyInfoSpki(DataBuffer& spki, LogBase& log) const;

  // A digest that differs is checked once more with attributes ordered by
  // qualified name alone (the common attribute-sorting defect of signers).
  bool verifyReference(int index, LogBase& log);
  bool verifySignature(bool checkReferences, LogBase& log);

  int selector = 0;
  int refFailReason = 0;
  std::string externalRefDirs;
  bool ignoreExternalRefs = false;
  // Keys set by the caller: when either is set only they verify.
  std::string explicitSpki;
  DataBuffer hmacKey;
  bool haveHmacKey = false;
  std::map<int, std::string> refData;  // external reference data by index
  bool sortingBug = false;
  // Formats recognised in the loaded document: the Chilean tax authority's
  // (each DTE element was signed on its own, and no sorting retry), and the
  // DigiDoc container (SignedInfo canonicalised without namespace
  // declarations).
  bool noRetry = false;
  bool dteFormat = false;
  bool digiDoc = false;
  // Certificates of a vault: found by the X509IssuerSerial, X509SKI or
  // X509SubjectName of KeyInfo when it carries no certificate itself.
  std::vector<std::shared_ptr<Certificate>> vaultCerts;

 private:
  struct Sig {
    int node = -1;
    int signedInfo = -1;
    std::vector<int> references;
  };
  const Sig* selected(LogBase* log) const;
  bool verifyReferenceInner(int index, LogBase& log);
  bool parseReference(int node, XmlSigReference& ref, LogBase& log) const;
  bool referenceInput(const Sig& sig, const XmlSigReference& ref, int index, std::string& data,
                      bool& missing, LogBase& log);
  bool externalData(const XmlSigReference& ref, int index, std::string& data, bool& missing,
                    LogBase& log);
  bool checkSignatureValue(const Sig& sig, LogBase& log);
  std::vector<std::shared_ptr<Certificate>> vaultMatches(LogBase& log) const;
  void excludeAllSignatures(XmlCanon& canon) const;
  bool xpathExclusions(const XmlSigTransform& t, std::vector<int>& drop, LogBase& log) const;
  int dteAround(int node) const;

  std::string m_text;
  XmlSigTree m_tree;
  // Every reference and the SignedInfo canonicalise subsets of m_text.
  XmlCanonIndex m_canonIndex;
  std::vector<Sig> m_sigs;
  // The certificate KeyInfo carries or names whose key verified signature m_signerOf (-1: none).
  int m_signerOf = -1;
  std::string m_signerCert;
};

// Algorithm identifiers to hash ids (0: unknown).
int xmlDigestHashId(const std::string& uri);

}  // namespace varnok
