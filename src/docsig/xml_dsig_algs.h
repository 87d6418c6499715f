// The XML-DSig algorithm identifiers this library signs and verifies with.
#pragma once

#include <cstdint>
#include <string>

namespace varnok {

enum class XmlSigKeyKind { kNone, kRsa, kRsaPss, kEcdsa, kDsa, kHmac };

struct XmlSigMethod {
  const char* uri;
  XmlSigKeyKind kind;
  int hashId;
  const char* sigOid;  // the X.509 signature algorithm (null for HMAC and PSS)
};

// The row of a SignatureMethod identifier; null when unknown.
const XmlSigMethod* xmlSigMethod(const std::string& uri);
// The SignatureMethod identifier of a key kind and hash; null when none.
const XmlSigMethod* xmlSigMethodFor(XmlSigKeyKind kind, int hashId);
// The DigestMethod identifier of a hash id; null when none.
const char* xmlDigestUri(int hashId);
// The hash id of a DigestMethod identifier; 0 when unknown.
int xmlDigestHashId(const std::string& uri);

extern const char* const kXmlDsig11Ns;
extern const char* const kEnvelopedSig;
extern const char* const kBase64Transform;
extern const char* const kXPathTransform;
extern const char* const kXPathFilter2;

}  // namespace varnok
