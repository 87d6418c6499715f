/*
 * Maps the algorithm identifiers of XML signatures to key kinds, hash ids and signature OIDs, and
 * back again, by linear search over two constant tables. The verifier asks by URI, and the reverse
 * lookups turn a key kind or hash id into an identifier. Results point into static tables, so they
 * stay valid for the whole run and are not freed. An unknown input gives null or 0, which a caller
 * must test before using the result.
 */
#include "docsig/xml_dsig_algs.h"

#include <cstring>

#include "crypto/hash_ids.h"

namespace varnok {

const char* const kXmlDsig11Ns = "http://www.w3.org/2009/xmldsig11#";
const char* const kEnvelopedSig = "http://www.w3.org/2000/09/xmldsig#enveloped-signature";
const char* const kBase64Transform = "http://www.w3.org/2000/09/xmldsig#base64";
const char* const kXPathTransform = "http://www.w3.org/TR/1999/REC-xpath-19991116";
// Serves both as the Transform algorithm and as the namespace of that transform's XPath child
// elements.
const char* const kXPathFilter2 = "http://www.w3.org/2002/06/xmldsig-filter2";

namespace {

// Each pair of key kind and hash id occurs once, so a lookup by pair has one answer whatever the
// row order. A new row must keep that, and needs an OID unless its kind is HMAC or PSS, because
// the verifier builds the algorithm from it.
const XmlSigMethod kMethods[] = {
    {"http://www.w3.org/2000/09/xmldsig#rsa-sha1", XmlSigKeyKind::kRsa, kHashSha1,
     "1.2.840.113549.1.1.5"},
    {"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256", XmlSigKeyKind::kRsa, kHashSha256,
     "1.2.840.113549.1.1.11"},
    {"http://www.w3.org/2001/04/xmldsig-more#rsa-sha384", XmlSigKeyKind::kRsa, kHashSha384,
     "1.2.840.113549.1.1.12"},
    {"http://www.w3.org/2001/04/xmldsig-more#rsa-sha512", XmlSigKeyKind::kRsa, kHashSha512,
     "1.2.840.113549.1.1.13"},
    {"http://www.w3.org/2007/05/xmldsig-more#sha1-rsa-MGF1", XmlSigKeyKind::kRsaPss, kHashSha1,
     nullptr},
    {"http://www.w3.org/2007/05/xmldsig-more#sha256-rsa-MGF1", XmlSigKeyKind::kRsaPss, kHashSha256,
     nullptr},
    {"http://www.w3.org/2007/05/xmldsig-more#sha384-rsa-MGF1", XmlSigKeyKind::kRsaPss, kHashSha384,
     nullptr},
    {"http://www.w3.org/2007/05/xmldsig-more#sha512-rsa-MGF1", XmlSigKeyKind::kRsaPss, kHashSha512,
     nullptr},
    {"http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha1", XmlSigKeyKind::kEcdsa, kHashSha1,
     "1.2.840.10045.4.1"},
    {"http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha256", XmlSigKeyKind::kEcdsa, kHashSha256,
     "1.2.840.10045.4.3.2"},
    {"http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha384", XmlSigKeyKind::kEcdsa, kHashSha384,
     "1.2.840.10045.4.3.3"},
    {"http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha512", XmlSigKeyKind::kEcdsa, kHashSha512,
     "1.2.840.10045.4.3.4"},
    {"http://www.w3.org/2000/09/xmldsig#dsa-sha1", XmlSigKeyKind::kDsa, kHashSha1,
     "1.2.840.10040.4.3"},
    {"http://www.w3.org/2009/xmldsig11#dsa-sha256", XmlSigKeyKind::kDsa, kHashSha256,
     "2.16.840.1.101.3.4.3.2"},
    {"http://www.w3.org/2000/09/xmldsig#hmac-sha1", XmlSigKeyKind::kHmac, kHashSha1, nullptr},
    {"http://www.w3.org/2001/04/xmldsig-more#hmac-sha256", XmlSigKeyKind::kHmac, kHashSha256,
     nullptr},
    {"http://www.w3.org/2001/04/xmldsig-more#hmac-sha384", XmlSigKeyKind::kHmac, kHashSha384,
     nullptr},
    {"http://www.w3.org/2001/04/xmldsig-more#hmac-sha512", XmlSigKeyKind::kHmac, kHashSha512,
     nullptr},
};

struct DigestRow {
  const char* uri;
  int hashId;
};

// The identifiers come from different namespaces (SHA-256 from xmlenc, SHA-384 from xmldsig-more),
// so one cannot be put together from the hash name.
const DigestRow kDigests[] = {
    {"http://www.w3.org/2000/09/xmldsig#sha1", kHashSha1},
    {"http://www.w3.org/2001/04/xmlenc#sha256", kHashSha256},
    {"http://www.w3.org/2001/04/xmldsig-more#sha384", kHashSha384},
    {"http://www.w3.org/2001/04/xmlenc#sha512", kHashSha512},
    {"http://www.w3.org/2001/04/xmlenc#ripemd160", kHashRipemd160},
    {"http://www.w3.org/2007/05/xmldsig-more#sha3-256", kHashSha3_256},
    {"http://www.w3.org/2007/05/xmldsig-more#sha3-384", kHashSha3_384},
    {"http://www.w3.org/2007/05/xmldsig-more#sha3-512", kHashSha3_512},
    {"http://www.w3.org/2001/04/xmldsig-more#md5", kHashMd5},
};

}  // namespace

// The match is exact and case-sensitive, so the caller trims surrounding blanks first.
const XmlSigMethod* xmlSigMethod(const std::string& uri) {
  for (const auto& m : kMethods)
    if (uri == m.uri) return &m;
  return nullptr;
}

// For example kEcdsa with kHashSha256 gives the ecdsa-sha256 row, while kDsa with kHashSha512 has
// no row and gives null.
const XmlSigMethod* xmlSigMethodFor(XmlSigKeyKind kind, int hashId) {
  for (const auto& m : kMethods)
    if (m.kind == kind && m.hashId == hashId) return &m;
  return nullptr;
}

const char* xmlDigestUri(int hashId) {
  for (const auto& d : kDigests)
    if (d.hashId == hashId) return d.uri;
  return nullptr;
}

int xmlDigestHashId(const std::string& uri) {
  for (const auto& d : kDigests)
    if (uri == d.uri) return d.hashId;
  // No row may use hash id 0, since callers read 0 as unsupported.
  return 0;
}

}  // namespace varnok
