/*
 * Checks one PDF signature and renders PDF objects as JSON. verifyPdfSignature loads the
 * dictionary, lets checkCoverage tie /ByteRange to the dictionary's own /Contents, then joins the
 * two ranges that check returned into the bytes to verify. From there /SubFilter picks a bare RSA
 * check against /Cert or a CMS check. Both finish by reporting the signers' chains, which are
 * recorded in the JSON data but do not change the returned verdict. toJson works apart from this:
 * it brings an object to PDF text and walks its tokens with an explicit stack.
 */
#include "docsig/pdf_signature.h"

#include <cstring>
#include <vector>

#include "certs/cert_signature.h"
#include "certs/certificate.h"
#include "certs/der_reader.h"
#include "certs/system_certs.h"
#include "certs/varnok_x509.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "crypto/hash_ids.h"
#include "crypto/hash_util.h"
#include "data/last_json_data.h"
#include "docsig/pdf_reader.h"
#include "docsig/pdf_text.h"
#include "fileio/memory_data_source.h"
#include "pkcs/cms_cades.h"
#include "pkcs/last_signer_certs.h"
#include "pkcs/pkcs7.h"
#include "pubkey/rsa2.h"
#include "pubkey/rsa_key.h"
#include "text/text_ops.h"

namespace varnok {

namespace {

// The pointer is a view into s, valid only while that string lives and is not changed.
const unsigned char* u(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// A string value of the signature dictionary as the signer wrote it: the
// stored bytes, decrypted with the dictionary's numbers in an encrypted
// document (the /Contents string alone is never encrypted).
bool sigDictString(_vnPdf& reader, _vnPdfIndirectObj& obj, const char* key, std::string& out,
                   LogBase& log) {
  std::string stored;
  if (!obj.getDictStringBytes(reader, key, stored, log)) return false;
  _vnPdfEncrypt& enc = reader.readerHandler();
  // A string inside an object stream was decrypted together with that stream, so a second
  // decryption would garble it.
  if (!enc.encryptsStrings() || strcmp(key, "/Contents") == 0 || (obj.flags & kPdfFlagInObjStm)) {
    out.swap(stored);
    return true;
  }
  DataBuffer plain;
  // The true asks for string decryption; decodeStreamData2 passes false here for stream data.
  if (!enc.pdfDecrypt(static_cast<uint32_t>(obj.objNum), obj.gen, true, u(stored),
                      static_cast<uint32_t>(stored.size()), plain, log))
    return false;
  out.assign(reinterpret_cast<const char*>(plain.getData()), plain.getSize());
  return true;
}

// The length of the first BER element (the CMS message without the zero
// padding that fills the rest of /Contents), indefinite lengths included;
// the whole when it cannot tell.
uint32_t derElementLength(const std::string& b) {
  // Walks tag and length headers without looking into definite-length values. For 30 03 02 01 05
  // 00 00 the length 3 moves pos from 2 to 5, and 5 is returned. For 30 80 02 01 05 00 00 00 the
  // element stays open, the inner integer ends at 5, and the two zero bytes close it at 7.
  const unsigned char* p = u(b);
  uint64_t n = b.size(), pos = 0;
  uint32_t open = 0;  // indefinite-length elements not yet closed
  while (pos + 2 <= n) {
    // Two zero bytes end an element only while an indefinite one is open. At the outermost level
    // they are read as an ordinary header.
    if (open && p[pos] == 0 && p[pos + 1] == 0) {
      pos += 2;
      if (--open == 0) return static_cast<uint32_t>(pos);
      continue;
    }
    uint64_t q = pos + 1;
    // All five low tag bits set mean that the tag number follows in further bytes; each but the
    // last has its top bit set. The loop passes those, and the next line passes the last one.
    if ((p[pos] & 0x1F) == 0x1F)
      while (q < n && (p[q] & 0x80)) ++q;
    if ((p[pos] & 0x1F) == 0x1F) ++q;
    if (q >= n) break;
    unsigned char l = p[q++];
    if (l == 0x80) {
      // Only a constructed element (bit 0x20) may have an indefinite length. The cap of 64 open
      // elements ends the walk on deeper input, and the whole length is returned.
      if (!(p[pos] & 0x20) || open >= 64) break;
      ++open;
      pos = q;
      continue;
    }
    uint64_t len = l;
    if (l > 0x80) {
      uint32_t k = l & 0x7F;
      // At most four length bytes are taken, so len cannot overflow. k is not 0 here, because 0x80
      // was handled above as the indefinite form.
      if (k > 4 || q + k > n) break;
      len = 0;
      for (uint32_t i = 0; i < k; ++i) len = (len << 8) | p[q + i];
      q += k;
    }
    // q is at most n at this point, so the subtraction cannot wrap, and pos never moves past the
    // end.
    if (len > n - q) break;
    pos = q + len;
    if (!open) return static_cast<uint32_t>(pos);
  }
  return static_cast<uint32_t>(b.size());
}

// The signed bytes are [0, b) and [c, c + d): b and c are file offsets, while d is a length.
struct Coverage {
  uint64_t b = 0, c = 0, d = 0;
};

// /ByteRange must be exactly [0 b c d] with [b, c) this dictionary's own
// /Contents string and the rest of the dictionary inside the signed bytes.
bool checkCoverage(_vnPdf& reader, _vnPdfIndirectObj& obj, Coverage& cov, LogBase& log) {
  LogContextExitor ctx(log, "checkByteRange");
  // This test must stay ahead of the cast below, and the offsets compared later are only
  // meaningful for a dictionary that lies in the file itself.
  if (!obj.isInFileBuffer() || (obj.flags & kPdfFlagInObjStm)) {
    log.logError("The signature dictionary lies in an object stream, outside the signed bytes.");
    return false;
  }
  auto& o2 = static_cast<_vnPdfObject2&>(obj);
  std::vector<int64_t> r;
  if (!obj.dict->getDictArrayIntValues(reader, "/ByteRange", r, log)) {
    log.logError("Failed to get /ByteRange integer values.");
    return false;
  }
  uint64_t docLen = reader.documentLength();
  // The size and sign tests come first, so the casts see no negative number and the sum of two
  // non-negative values fits in 64 bits. With [0 840 8842 1200] the file must have at least 10042
  // bytes.
  if (r.size() != 4 || r[0] != 0 || r[1] <= 0 || r[2] <= r[1] || r[3] < 0 ||
      static_cast<uint64_t>(r[2]) + static_cast<uint64_t>(r[3]) > docLen) {
    log.logError("The /ByteRange is not [0 b c d] with 0 < b < c and c + d within the file.");
    std::string t;
    for (int64_t v : r) t += std::to_string(v) + " ";
    log.logData("byteRange", t.c_str());
    return false;
  }
  cov.b = static_cast<uint64_t>(r[1]);
  cov.c = static_cast<uint64_t>(r[2]);
  cov.d = static_cast<uint64_t>(r[3]);
  const _vnPdfDictEntry* contents = obj.dict->findEntry("/Contents");
  // The value text includes its angle brackets, so the hole starts at '<' and ends just past '>'.
  // With b = 840 and c = 8842 the text must start at 840 and be 8002 characters long: 8000 hex
  // digits and two brackets. A hole even one byte wider would leave a byte unsigned without
  // notice.
  if (!contents || contents->value.size() < 2 || contents->value.front() != '<' ||
      contents->value.back() != '>' || contents->valueOffset != cov.b ||
      contents->valueOffset + contents->value.size() != cov.c) {
    log.logError(
        "The hole of /ByteRange is not exactly this signature dictionary's /Contents string.");
    return false;
  }
  // The dictionary has to begin in the first range and end within the second, so everything in it
  // but /Contents is signed.
  if (o2.valueOffset >= cov.b || o2.valueEnd > cov.c + cov.d) {
    log.logError("The signature dictionary is not inside the signed bytes.");
    return false;
  }
  return true;
}

void reportCoverage(_vnPdf& reader, const Coverage& cov, LogBase& log) {
  // The count runs to the end of the second range and so includes the hole. With c = 8842, d =
  // 1200 and a file of 12000 bytes it reports 10042 of 12000. Bytes after the signed revision are
  // reported here, not refused.
  uint64_t covered = cov.c + cov.d, total = reader.documentLength();
  std::string msg = "signed revision covers " + std::to_string(covered) + " of " +
                    std::to_string(total) + " bytes";
  log.logInfo(msg.c_str());
  updateLastJsonInt(log, "pdfSignature.signedBytes", static_cast<int>(covered));
  updateLastJsonInt(log, "pdfSignature.fileBytes", static_cast<int>(total));
  updateLastJsonBool(log, "pdfSignature.coversWholeFile", covered == total);
}

// The signers' chains through the certificate sources, judged by the chain
// rules every verifier applies: the report holds only when it holds for every
// signer whose signature verified, and not at all without one.
void reportTrust(const std::vector<X509Ptr>& signers, SystemCerts& sysCerts, LogBase& log) {
  bool reaches = !signers.empty(), trusted = !signers.empty();
  for (const X509Ptr& signer : signers) {
    LogContextExitor ctx(log, "signerChain");
    ChainVerdict v = judgeCertChain(std::make_shared<Certificate>(signer), sysCerts, log);
    log.logDataBool("reachesRoot", v.reachesRoot);
    log.logDataBool("rootTrusted", v.trusted);
    reaches = reaches && v.reachesRoot;
    trusted = trusted && v.trusted;
  }
  updateLastJsonBool(log, "pdfSignature.trust.reachesRoot", reaches);
  updateLastJsonBool(log, "pdfSignature.trust.rootTrusted", trusted);
}

}  // namespace

// Joins every offset and length pair of /ByteRange, checking only that each lies within the file:
// [0 10 30 5] gives 15 bytes. The number of pairs and the place of the gap are not judged, so
// verifyPdfSignature takes its ranges from checkCoverage instead.
bool _vnPdfIndirectObj::getByteRangeData(_vnPdf& reader, DataBuffer& out, LogBase& log) {
  LogContextExitor ctx(log, "getByteRangeData");
  out.clear();
  if (!loadDict(reader, log)) {
    logPdfParseError(12006, log);
    return false;
  }
  std::vector<int64_t> r;
  if (!dict->getDictArrayIntValues(reader, "/ByteRange", r, log)) {
    log.logError("Failed to get /ByteRange integer values.");
    return false;
  }
  uint64_t size = reader.documentLength();
  // All pairs are checked before the first byte is copied, so a bad range leaves out empty. An odd
  // last number has no partner and is ignored.
  for (size_t i = 0; i + 1 < r.size(); i += 2) {
    if (r[i] < 0 || r[i + 1] < 0 ||
        static_cast<uint64_t>(r[i]) + static_cast<uint64_t>(r[i + 1]) > size) {
      log.logError("/ByteRange exceeded PDF size.");
      return false;
    }
  }
  for (size_t i = 0; i + 1 < r.size(); i += 2)
    if (r[i + 1] && !out.append(reader.fileData() + r[i], static_cast<uint32_t>(r[i + 1])))
      return false;
  return true;
}

bool verifyPdfSignature(_vnPdf& reader, const PdfObjPtr& sigObj, SystemCerts& sysCerts,
                        _clsLastSignerCerts& signerCerts, LogBase& log) {
  LogContextExitor ctx(log, "verifyPdfSignature");
  if (!sigObj) {
    logPdfParseError(10400, log);
    return false;
  }
  _vnPdfIndirectObj& obj = *sigObj;
  // loadDict has to succeed before the code below may use obj.dict.
  if ((obj.kind != kPdfDict) || !obj.loadDict(reader, log)) {
    log.logError("Not a signature dictionary.");
    log.logDataInt("pdfObjType", obj.kind);
    return false;
  }
  std::string contents;
  if (!sigDictString(reader, obj, "/Contents", contents, log)) {
    log.logError("Failed to get signature /Contents.");
    return false;
  }
  std::string subFilter;
  {
    // The result is ignored on purpose of the choice below: any name other than the bare RSA one,
    // a missing name included, goes the CMS way.
    LogNull quiet;
    obj.dict->getDictName(reader, "/SubFilter", subFilter, quiet);
  }
  if (log.verbose()) log.logData("/SubFilter", subFilter.c_str());

  Coverage cov;
  // Nothing is hashed until the ranges have passed, and the bytes below are built from cov, so
  // what is verified is exactly what was checked.
  if (!checkCoverage(reader, obj, cov, log)) return false;
  reportCoverage(reader, cov, log);
  DataBuffer signedBytes;
  if (!signedBytes.append(reader.fileData(), static_cast<uint32_t>(cov.b)) ||
      !signedBytes.append(reader.fileData() + cov.c, static_cast<uint32_t>(cov.d))) {
    log.logError("Failed to get /ByteRange data.");
    return false;
  }

  // In this form /Contents is a DER octet string around a PKCS #1 signature, and the certificate
  // is in /Cert. The hash is fixed to SHA-1 by the name.
  if (subFilter == "/adbe.x509.rsa_sha1") {
    std::string certBytes;
    if (!sigDictString(reader, obj, "/Cert", certBytes, log)) {
      log.logError("Failed to get signature /Cert.");
      return false;
    }
    X509Ptr cert =
        VarnokX509::load(u(certBytes), static_cast<uint32_t>(certBytes.size()), nullptr, log);
    if (!cert) {
      log.logError("Failed to decode /Cert data.");
      return false;
    }
    DerTlv spki = cert->spki();
    rsa_key key;
    if (!spki.valid() || !key.loadRsaDer(spki.tlv, spki.tlvLen, log)) {
      log.logError("Failed to parse Cert public key.");
      return false;
    }
    DataBuffer digest;
    hashBytesToDb(signedBytes.getData(), signedBytes.getSize(), kHashSha1, digest);
    // Cuts off the padding before parsing; the CMS branch does the same.
    uint32_t n = derElementLength(contents);
    DerTlv octets;
    if (!DerReader(u(contents), n).next(octets) || octets.tag != kDerOctetString) {
      log.logError("Failed to parse ASN.1 /Contents.");
      return false;
    }
    bool valid = false;
    // A false return is a check that failed to run and ends here; a signature that does not match
    // comes back in valid and goes on to the report.
    if (!Rsa2::verifyHashAutoRetry(octets.p, octets.len, digest.getData(), digest.getSize(),
                                   kHashSha1, 1, kHashSha1, valid, key, 0, log)) {
      log.logError("Failed to verify RSA signature.");
      // The empty list sets both trust members to false.
      reportTrust({}, sysCerts, log);
      return false;
    }
    log.logDataBool("signatureValid", valid);
    // The line logged above is the result of the RSA check alone. The certificate must also be fit
    // for signing documents, or the verdict turns false.
    valid = valid && signerFitFor(*cert, SignerPurpose::kDocument, log);
    reportTrust(valid ? std::vector<X509Ptr>{cert} : std::vector<X509Ptr>(), sysCerts, log);
    return valid;
  }

  Pkcs7 p7;
  uint32_t n = derElementLength(contents);
  if (!p7.loadPkcs7Der(u(contents), n, Pkcs7::kSignedData, &sysCerts, log) ||
      p7.type() != Pkcs7::kSignedData) {
    log.logError("Failed to create PKCS7 from /Contents DER.");
    return false;
  }
  _vnMemoryDataSource src;
  // signedBytes stays in scope and unchanged until the verification is done, so the pointer given
  // here remains valid.
  src.borrowData(signedBytes.getData(), signedBytes.getSize());
  _clsCades cades;
  // Has to be set before the verification call; it matches the signerFitFor test of the RSA
  // branch.
  p7.setSignerPurpose(SignerPurpose::kDocument);
  bool ok = p7.verifyDetachedSignature(src, cades, sysCerts, log);
  if (ok) signerCerts.setLastSigningCertInfo(p7, log);
  std::vector<X509Ptr> signers;
  // After a failed verification the loop does not run, so the empty list reports no trust.
  for (int i = 0; ok && i < p7.numSignerCerts(); ++i) signers.push_back(p7.getSignerCert(i));
  reportTrust(signers, sysCerts, log);
  return ok;
}

// ---- JSON ----

namespace {

// Writes no quotes; callers put them around the result.
void jsonEscape(const std::string& bytes, StringBuffer& out) {
  encodeBytesByName("json", bytes.data(), static_cast<uint32_t>(bytes.size()), out);
}

// The JSON number of a PDF number text, by its value: no "+", no leading
// zeros ("0000002582" is 2582), a digit before the point ("-.5" is -0.5);
// false for a text that is no number ("1-2", "1.2.3").
bool jsonNumber(const std::string& text, std::string& out) {
  size_t i = 0;
  bool neg = false;
  // One sign at most is taken here, so a later '+' or '-' falls to the loop's refusal.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) neg = text[i++] == '-';
  std::string whole, frac;
  bool point = false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c >= '0' && c <= '9')
      (point ? frac : whole).push_back(c);
    else if (c == '.' && !point)
      point = true;
    else
      return false;
  }
  // A lone sign or point has no digits and is no number.
  if (whole.empty() && frac.empty()) return false;
  size_t lead = whole.find_first_not_of('0');
  whole = lead == std::string::npos ? "0" : whole.substr(lead);
  // Keeps a zero from being written with a minus: "-0.0" becomes "0.0", while "-.50" becomes
  // "-0.50" and "4." becomes "4".
  bool zero = whole == "0" && frac.find_first_not_of('0') == std::string::npos;
  out = (neg && !zero ? "-" : "") + whole + (frac.empty() ? "" : "." + frac);
  return true;
}

void appendStringJson(_vnPdf& reader, const unsigned char* p, const unsigned char* end,
                      const std::string& key, bool decrypt, uint32_t num, uint32_t gen,
                      StringBuffer& out, LogBase& log) {
  // [p, end) is the string with its delimiters. A string that cannot be decoded is replaced by a
  // small error object, and the caller's walk goes on.
  std::string bytes;
  if (!decodeStringBytes(p, end, bytes, log)) {
    out.append("{\"string\":\"ERROR\"}");
    return;
  }
  if (decrypt) {
    DataBuffer plain;
    // When decryption fails, the bytes are shown as they are stored.
    if (reader.readerHandler().pdfDecrypt(num, gen, true, u(bytes),
                                          static_cast<uint32_t>(bytes.size()), plain, log))
      bytes.assign(reinterpret_cast<const char*>(plain.getData()), plain.getSize());
  }
  out.appendChar('"');
  if (*p == '<') {
    out.appendChar('<');
    // Longer hex strings, such as a usual /Contents, are shown only as "<hex_data>".
    if (bytes.size() <= 128)
      encodeBytesByName("hex", bytes.data(), static_cast<uint32_t>(bytes.size()), out);
    else
      out.append("hex_data");
    out.appendChar('>');
  } else if (key == "/Cert") {
    encodeBytesByName("base64", bytes.data(), static_cast<uint32_t>(bytes.size()), out);
  } else {
    jsonEscape(pdfTextToUtf8(bytes), out);
  }
  out.appendChar('"');
}

}  // namespace

bool toJson(_vnPdf& reader, const PdfObjPtr& obj, StringBuffer& out, LogBase& log) {
  if (!obj) {
    logPdfParseError(17300, log);
    return false;
  }
  std::string text;
  if (obj->kind == kPdfDict || obj->kind == kPdfStream) {
    if (!obj->loadDict(reader, log)) {
      logPdfParseError(19401, log);
      return false;
    }
    text = "<<";
    // The spaces keep a key and its value apart: without them "/Count" and "3" would be read as
    // one name. For a stream only the dictionary is rendered, not the data.
    for (const _vnPdfDictEntry& e : obj->dict->entries) text += e.key + " " + e.value + " ";
    text += ">>";
  } else {
    obj->getValueText(reader, text, log);
  }
  bool decrypt = reader.readerHandler().encryptsStrings() && !(obj->flags & kPdfFlagInObjStm);
  uint32_t num = static_cast<uint32_t>(obj->objNum), gen = obj->gen;

  // Top-level wrappers for kinds other than containers.
  const char* wrap = nullptr;
  // Containers are JSON objects or arrays already and get no wrapper; a number 007 comes out as
  // {"numeric":7} and null as {"bool":null}. An unknown kind returns before anything is appended.
  switch (obj->kind) {
    case kPdfBool:
    case kPdfNull:
      wrap = "bool";
      break;
    case kPdfNumber:
      wrap = "numeric";
      break;
    case kPdfString:
      wrap = (obj->flags & kPdfFlagHex) ? "hexString" : "string";
      break;
    case kPdfName:
      wrap = "name";
      break;
    case kPdfRef:
      wrap = "ref";
      break;
    case kPdfArray:
    case kPdfDict:
    case kPdfStream:
      break;
    default:
      return false;
  }
  if (wrap) {
    out.append("{\"");
    out.append(wrap);
    out.append("\":");
  }

  // One open container. keyPos says that a dictionary expects a key next, members decides about
  // commas, and key is the last key read, which the rendering of its value needs.
  struct Frame {
    bool dict;
    bool keyPos;
    int members;
    std::string key;
  };
  std::vector<Frame> stack;
  const unsigned char* p = u(text);
  const unsigned char* end = p + text.size();
  std::string curKey;
  for (;;) {
    p = skipWhitespaceAndComments(p, end);
    if (p >= end) break;
    // Taken anew in each round, because push_back may move the frames.
    Frame* f = stack.empty() ? nullptr : &stack.back();
    if (f && f->dict && *p == '>' && p + 1 < end && p[1] == '>') {
      out.appendChar('}');
      stack.pop_back();
      p += 2;
      if (stack.empty()) break;
      continue;
    }
    if (f && !f->dict && *p == ']') {
      out.appendChar(']');
      stack.pop_back();
      ++p;
      if (stack.empty()) break;
      continue;
    }
    if (f && f->dict && f->keyPos) {
      const unsigned char* s = p;
      if (*p != '/') {
        logPdfParseError(19403, log);
        return false;
      }
      ++p;
      while (p < end && !pdfIsWhitespace(*p) && !pdfIsDelimiter(*p)) ++p;
      // The count is still 0 for the first member, so only later ones get a comma. Dictionary
      // commas go before keys, array commas before values.
      if (f->members++) out.appendChar(',');
      f->key.assign(reinterpret_cast<const char*>(s), static_cast<size_t>(p - s));
      out.appendChar('"');
      jsonEscape(f->key, out);
      out.append("\":");
      f->keyPos = false;
      continue;
    }
    if (f && !f->dict && f->members++) out.appendChar(',');
    std::string key = f && f->dict ? f->key : std::string();
    // Must happen before a nested container is pushed below, since f may not be used after that.
    if (f && f->dict) f->keyPos = true;
    const unsigned char* s = p;
    unsigned char c = *p;
    // Tested ahead of the string case, which also starts with '<', and ahead of scanDirectObject,
    // which would consume the whole dictionary as one token.
    if (c == '<' && p + 1 < end && p[1] == '<') {
      if (stack.size() >= static_cast<size_t>(_vnPdf::kMaxNesting)) {
        logPdfParseError(3470, log);
        return false;
      }
      out.appendChar('{');
      stack.push_back({true, true, 0, std::string()});
      p += 2;
      continue;
    }
    if (c == '[') {
      if (stack.size() >= static_cast<size_t>(_vnPdf::kMaxNesting)) {
        logPdfParseError(3470, log);
        return false;
      }
      out.appendChar('[');
      stack.push_back({false, true, 0, std::string()});
      ++p;
      continue;
    }
    // Without an output text this only moves p, so [s, p) is the token. On failure out already
    // holds part of the JSON with its containers still open.
    if (!reader.scanDirectObject(p, end, nullptr, nullptr, log)) {
      out.append("\"ERROR\"");
      return false;
    }
    if (c == '(' || c == '<') {
      // Only the outermost dictionary's own /Contents is left undecrypted; one in a nested
      // dictionary is decrypted like other strings.
      bool topContents = stack.size() == 1 && key == "/Contents";
      appendStringJson(reader, s, p, key, decrypt && !topContents, num, gen, out, log);
    } else if (c == '/') {
      out.appendChar('"');
      jsonEscape(std::string(reinterpret_cast<const char*>(s), static_cast<size_t>(p - s)), out);
      out.appendChar('"');
    } else if (isReference(s, p)) {
      uint32_t a = 0, b = 0;
      parseTwoNumbers(s, p, a, b);
      std::string r = "\"R " + std::to_string(a) + " " + std::to_string(b) + "\"";
      out.append(r.c_str());
    } else if (c == 't' || c == 'f' || c == 'n') {
      out.appendN(s, static_cast<uint32_t>(p - s));
    } else {
      // This num hides the object number of the same name, which this branch does not need. A text
      // such as "1-2" is written as a quoted string, so the JSON stays well formed.
      std::string num(reinterpret_cast<const char*>(s), static_cast<size_t>(p - s)), value;
      if (jsonNumber(num, value)) {
        out.append(value.c_str());
      } else {
        out.appendChar('"');
        jsonEscape(num, out);
        out.appendChar('"');
      }
    }
    // A top-level scalar ends after its one token.
    if (stack.empty()) break;
  }
  if (wrap) out.appendChar('}');
  return true;
}

}  // namespace varnok
