#include "pkcs/cms_alg_ids.h"

#include <algorithm>

#include "certs/der_reader.h"
#include "core/data_buffer.h"
#include "crypto/hash_ids.h"

namespace varnok {

namespace {

struct DigestRow {
  int id;
  const char* oid;
  const char* json;
  const char* canon;
};

constexpr DigestRow kDigests[] = {
    {kHashSha1, "1.3.14.3.2.26", "sha1", "SHA1"},
    {kHashSha256, "2.16.840.1.101.3.4.2.1", "sha256", "SHA256"},
    {kHashSha384, "2.16.840.1.101.3.4.2.2", "sha384", "SHA384"},
    {kHashSha512, "2.16.840.1.101.3.4.2.3", "sha512", "SHA512"},
    {kHashMd5, "1.2.840.113549.2.5", "md5", "MD5"},
    {kHashMd2, "1.2.840.113549.2.2", "md2", "MD2"},
    {kHashSha3_224, "2.16.840.1.101.3.4.2.7", "sha3-224", "SHA3224"},
    {kHashSha3_256, "2.16.840.1.101.3.4.2.8", "sha3-256", "SHA3256"},
    {kHashSha3_384, "2.16.840.1.101.3.4.2.9", "sha3-384", "SHA3384"},
    {kHashSha3_512, "2.16.840.1.101.3.4.2.10", "sha3-512", "SHA3512"},
};

const DigestRow* rowOf(int id) {
  for (const DigestRow& r : kDigests)
    if (r.id == id) return &r;
  return nullptr;
}

}  // namespace

const char* digestOidFromHashId(int hashId) {
  const DigestRow* r = rowOf(hashId);
  return r ? r->oid : nullptr;
}

int hashIdFromDigestOid(const std::string& oid) {
  for (const DigestRow& r : kDigests)
    if (oid == r.oid) return r.id;
  return 0;
}

const char* digestJsonName(int hashId) {
  const DigestRow* r = rowOf(hashId);
  return r ? r->json : "";
}

std::string digestCanonicalName(int hashId) {
  const DigestRow* r = rowOf(hashId);
  return r ? r->canon : "";
}

bool appendDigestAlgId(int hashId, bool withNull, DataBuffer& out) {
  const char* oid = digestOidFromHashId(hashId);
  if (!oid) return false;
  DataBuffer body;
  derAppendOid(oid, body);
  if (withNull) derAppendTlv(kDerNull, nullptr, 0, body);
  derAppendTlv(kDerSequence, body, out);
  return true;
}

void appendPssAlgId(int hashId, int saltLen, DataBuffer& out) {
  DataBuffer hashAlg, h0, mgf, mgfSeq, h1, salt, saltInt, params, body;
  appendDigestAlgId(hashId, false, hashAlg);
  derAppendTlv(0xA0, hashAlg, h0);
  derAppendOid("1.2.840.113549.1.1.8", mgf);
  mgf.appendDb(hashAlg);
  derAppendTlv(kDerSequence, mgf, mgfSeq);
  derAppendTlv(0xA1, mgfSeq, h1);
  unsigned char s[2] = {static_cast<unsigned char>(saltLen >> 8),
                        static_cast<unsigned char>(saltLen)};
  if (saltLen == 0) {
    unsigned char z = 0;
    derAppendTlv(kDerInteger, &z, 1, saltInt);
  } else {
    derAppendUnsigned(s, 2, saltInt);
  }
  derAppendTlv(0xA2, saltInt, salt);
  params.appendDb(h0);
  params.appendDb(h1);
  params.appendDb(salt);
  derAppendOid("1.2.840.113549.1.1.10", body);
  derAppendTlv(kDerSequence, params, body);
  derAppendTlv(kDerSequence, body, out);
}

bool appendSignatureAlgId(CmsKeyKind kind, int hashId, bool withNull, bool forceSha1Oid,
                          DataBuffer& out) {
  const char* oid = nullptr;
  bool nullParam = false;
  switch (kind) {
    case CmsKeyKind::kRsa:
      nullParam = withNull;
      if (forceSha1Oid)
        oid = "1.2.840.113549.1.1.1";
      else if (hashId == kHashSha256)
        oid = "1.2.840.113549.1.1.11";
      else if (hashId == kHashSha384)
        oid = "1.2.840.113549.1.1.12";
      else if (hashId == kHashSha512)
        oid = "1.2.840.113549.1.1.13";
      else
        oid = "1.2.840.113549.1.1.1";
      break;
    case CmsKeyKind::kEcc:
      oid = hashId == kHashSha256   ? "1.2.840.10045.4.3.2"
            : hashId == kHashSha384 ? "1.2.840.10045.4.3.3"
            : hashId == kHashSha512 ? "1.2.840.10045.4.3.4"
                                    : "1.2.840.10045.4.1";
      break;
    case CmsKeyKind::kDsa:
      oid = hashId == kHashSha256 ? "2.16.840.1.101.3.4.3.2" : "1.2.840.10040.4.3";
      break;
    default:
      return false;
  }
  DataBuffer body;
  derAppendOid(oid, body);
  if (nullParam) derAppendTlv(kDerNull, nullptr, 0, body);
  derAppendTlv(kDerSequence, body, out);
  return true;
}

int cmsPssSaltLen(int hashId, int modulusBits) {
  int hLen = static_cast<int>(hashOutputLen(hashId));
  int emLen = (modulusBits + 7) / 8;
  return std::max(0, std::min(hLen, emLen - hLen - 2));
}

}  // namespace varnok
