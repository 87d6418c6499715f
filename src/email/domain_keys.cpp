// DomainKeys signing and verification: one RSA signature over the canonical
// header fields, a separating CRLF and the canonical body.
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/str_utils.h"
#include "crypto/hash_ids.h"
#include "email/dkim.h"
#include "email/dkim_common.h"
#include "mime/header_text.h"
#include "pubkey/public_key.h"
#include "text/content_coding.h"
#include "text/text_ops.h"

namespace varnok {

using namespace dkimutil;

namespace {

// CR and LF count as blanks here, so the nofws form unfolds a folded field by dropping its line
// breaks together with the spaces and tabs.
bool isWs(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The canonical body; empty when the body canonicalises to nothing but line
// breaks, in which case no separator precedes it. Signing and verification
// share this rule, so a message signed with an empty body verifies.
void domainKeyBody(std::string_view body, bool nofws, std::string& out) {
  out.clear();
  if (nofws) {
    for (char c : body)
      if (c != ' ' && c != '\t') out.push_back(c);
    // This runs after the blanks are gone, so a line that held only spaces counts as empty. Each
    // pass drops one CRLF while two stand at the end, leaving a single one: "a", CRLF, CRLF, CRLF
    // ends as "a", CRLF.
    while (out.size() >= 4 && out.compare(out.size() - 4, 4, "\r\n\r\n") == 0)
      out.resize(out.size() - 2);
  } else {
    // The count is used as a number of bytes to cut from the end of the body, not as a number of
    // lines.
    int drop = countTrailingEmptyLines(body.data(), static_cast<uint32_t>(body.size()));
    out.assign(body.substr(0, body.size() - static_cast<size_t>(drop)));
  }
  if (out == "\r\n") out.clear();
}

// Appends one field in canonical form, ended by exactly one CRLF in both modes. With nofws the
// blanks inside the value go too, so "Subject: a b" becomes "Subject:ab"; otherwise inner folds
// stay and only the line breaks at the end are normalised.
void appendDkHeader(std::string_view whole, bool nofws, std::string& out) {
  std::string f;
  if (nofws) {
    for (char c : whole)
      if (!isWs(c)) f.push_back(c);
  } else {
    f.assign(whole);
    while (!f.empty() && (f.back() == '\r' || f.back() == '\n')) f.pop_back();
  }
  out += f;
  out += "\r\n";
}

// The fields a name list signs, in its order: a name listed k times signs its
// last k fields top to bottom, so a list of the fields as the message holds
// them (the signer's, or every field below the signature) signs them as they
// stand, and one listing signs the last. A listing with no field left signs
// nothing.
std::vector<const HeaderIndex::Field*> domainKeyFields(const HeaderIndex& idx,
                                                       const std::vector<std::string>& names) {
  // For each name, the listed map holds the total number of listings (k) and the used map how many
  // were already served (j). With three fields of a name listed twice, k is 2, so the first
  // listing takes instance 1 and the second takes instance 2; instance 0 stays unsigned.
  std::unordered_map<std::string, size_t> listed, used;
  for (const std::string& name : names) ++listed[lower(name)];
  std::vector<const HeaderIndex::Field*> out;
  for (const std::string& name : names) {
    std::string key = lower(name);
    const std::vector<int>& inst = idx.instances(name);
    size_t k = listed[key], j = used[key]++;
    // One field listed twice gives 1 + 0 < 2 for the first listing, which gets nullptr, and the
    // second gets the field. The test adds instead of subtracting because the sizes are unsigned
    // and would wrap. The null entry keeps the result parallel to the names, which domainKeyText
    // relies on when it indexes both with one counter.
    if (inst.size() + j < k) {
      out.push_back(nullptr);
      continue;
    }
    out.push_back(&idx.fields()[static_cast<size_t>(inst[inst.size() + j - k])]);
  }
  return out;
}

// The canonical text of the signed headers, the separator and the body.
bool domainKeyText(std::string_view msg, const HeaderIndex& idx, bool nofws,
                   const std::vector<std::string>& names, std::string& text, LogBase& log) {
  std::string_view signedBody;
  // The body is located first, so a message whose header does not end is refused before anything
  // is appended to the text. The text is appended to, not cleared: callers pass an empty string.
  if (!bodyOf(idx, msg, signedBody, log)) return false;
  std::vector<const HeaderIndex::Field*> fields = domainKeyFields(idx, names);
  for (size_t i = 0; i < names.size(); ++i) {
    if (log.verbose()) log.logData("headerName", names[i].c_str());
    if (!fields[i]) {
      if (log.verbose()) log.logData("headerNotFound", names[i].c_str());
      continue;
    }
    // The start offset lets the log show just the part this field added, in its canonical form.
    size_t before = text.size();
    appendDkHeader(idx.whole(*fields[i]), nofws, text);
    if (log.verbose()) log.logData("headerValue", text.substr(before).c_str());
  }
  std::string body;
  domainKeyBody(signedBody, nofws, body);
  // The separating CRLF goes in only together with a body. Adding it for an empty one would change
  // the hash and break signatures made under the rule of domainKeyBody.
  if (!body.empty()) {
    text += "\r\n";
    text += body;
  }
  return true;
}

}  // namespace

bool getDomainKeysHdrFieldOrder(std::string_view msg, const char* requested, StringBuffer& out,
                                LogBase&) {
  std::vector<std::string> want;
  splitNames(requested, want);
  // A set of lower-case names: asking for the same name twice, or in different case, still lists
  // each field of the message once.
  std::unordered_set<std::string> requestedNames;
  for (const std::string& w : want)
    if (!w.empty()) requestedNames.insert(lower(w));
  HeaderIndex idx(msg.data(), msg.size());
  bool first = true;
  // Every field of a requested name, in the message's order: each copy is
  // listed, so none of them is left unsigned.
  for (const HeaderIndex::Field& f : idx.fields()) {
    if (!f.named) continue;
    std::string name = lower(idx.name(f));
    if (!requestedNames.count(name)) continue;
    if (!first) out.appendChar(':');
    out.append(name.c_str());
    first = false;
  }
  return true;
}

// Appends the canonical header part alone, without separator or body, to whatever the output
// already holds. Listings that find no field are skipped silently, and the result is true in
// either case.
bool addDomainKeyHeaders(std::string_view msg, bool nofws, const char* headerList, std::string& out,
                         LogBase& log) {
  LogContextExitor ctx(log, "addDomainKeyHeaders");
  std::vector<std::string> names;
  splitNames(headerList, names);
  HeaderIndex idx(msg.data(), msg.size());
  for (const HeaderIndex::Field* f : domainKeyFields(idx, names))
    if (f) appendDkHeader(idx.whole(*f), nofws, out);
  return true;
}

bool computeDomainKeyMessageHash(std::string_view msg, bool nofws, const char* alg,
                                 const char* headerList, DataBuffer& hashOut, LogBase& log) {
  LogContextExitor ctx(log, "computeDomainKeyMessageHash");
  hashOut.clear();
  std::vector<std::string> names;
  splitNames(headerList, names);
  std::string text;
  HeaderIndex idx(msg.data(), msg.size());
  if (!domainKeyText(msg, idx, nofws, names, text, log)) return false;
  // An algorithm name containing "256" selects SHA-256; anything else, null included, selects
  // SHA-1. addDomainKeySig uses the same test to write its a= tag, so the tag and the hash must be
  // changed together.
  bool ok = hashText(text, alg && std::strstr(alg, "256") ? kHashSha256 : kHashSha1, hashOut);
  log.logDataUint32("hashSize", hashOut.getSize());
  return ok;
}

// Produces the signature field followed by the message in wire form. The steps depend on each
// other: the settings are checked before they are written into the field, the header list is
// completed and put in message order, and that same ordered list is both written as h= and hashed.
bool addDomainKeySig(const DomainKeySettings& s, const DataBuffer& input, DataBuffer& out,
                     LogBase& log) {
  LogContextExitor ctx(log, "addDomainKeySig");
  out.clear();
  std::string msg;
  if (!wireForm(input, msg, log)) return false;
  log.logData("hashAlgorithm", s.alg.c_str());
  log.logData("canonicalization", s.canon.c_str());
  log.logData("domain", s.domain.c_str());
  log.logData("headers", s.headers.c_str());
  log.logData("selector", s.selector.c_str());
  if (s.domain.empty())
    log.logInfo(
        "Warning: The DomainKeyDomain is empty.  Make sure to set the DomainKeyDomain property "
        "(not the DkimDomain property)");
  // These values go raw into the field, where a ';' or a line break would start another tag or
  // another header field. The algorithm setting needs no such check, as only the presence of "256"
  // in it reaches the output.
  if (!settingIsSafe("DomainKeyDomain", s.domain, log) ||
      !settingIsSafe("DomainKeySelector", s.selector, log) ||
      !settingIsSafe("DomainKeyCanon", s.canon, log) ||
      !headerNamesAreSafe("DomainKeyHeaders", s.headers, log) || !headerSignable(msg, log))
    return false;
  // An RSA key that is too small is refused here, before any work on the message.
  // dkimKeyAcceptable is called for the reason it logs; the outcome is already decided by the size
  // test.
  if (s.key && s.key->isRsa() && s.key->getBitLength() < kDkimMinKeyBits) {
    dkimKeyAcceptable(*s.key, true, log);
    return false;
  }
  // c= carries the setting as written; verification reads "simple" in any
  // case as simple, so signing does too.
  bool nofws = !equalsNoCase(s.canon, "simple");
  // The list may gain content-type at this step, so the later steps use this list and not the
  // setting itself.
  std::string requested = signedNameList(msg, s.headers, log);
  StringBuffer ordered;
  getDomainKeysHdrFieldOrder(msg, requested.c_str(), ordered, log);
  log.logData("UnorderedHeaders", s.headers.c_str());
  log.logDataSb("OrderedHeaders", ordered);
  std::string field = "DomainKey-Signature: q=dns; a=rsa-sha";
  field += s.alg.find("256") != std::string::npos ? "256" : "1";
  field += "; c=" + s.canon + ";\r\n d=" + s.domain + "; s=" + s.selector + ";\r\n h=";
  std::vector<std::string> listed;
  splitNames(ordered.getString(), listed);
  // (The signature field is no part of what it signs: folding its h= changes no hash.)
  if (ordered.length()) field += foldedNameList(listed, std::strlen(" h="));
  field += ";\r\n b=";
  log.logData("domainKeyHeader", field.c_str());
  DataBuffer hash;
  bool hashOk =
      computeDomainKeyMessageHash(msg, nofws, s.alg.c_str(), ordered.getString(), hash, log);
  StringBuffer hex;
  appendHexData(hex, hash.getData(), hash.getSize(), false);
  log.logDataSb("messageHash", hex);
  StringBuffer sig;
  // The short circuit keeps a failed hash from being signed.
  bool sigOk = hashOk && signCanonicalized(hash, s.key, s.alg.c_str(), sig, log);
  StringBuffer folded;
  foldSignature(sig, folded);
  field.append(folded.getString(), folded.length());
  field += "\r\n";
  log.logDataSb("signature", folded);
  // The signature goes on top, above the fields it covers. The wire form follows it, not the
  // caller's bytes, because bare line ends were converted before hashing and the receiver must see
  // what was signed. The output is filled even when hashing or signing failed, so the return value
  // decides whether it may be used.
  out.append(field.data(), static_cast<uint32_t>(field.size()));
  out.append(msg.data(), static_cast<uint32_t>(msg.size()));
  return hashOk && sigOk;
}

namespace {

// Checks one signature and reports its findings as members of the info object as they become
// known, so a failure leaves those gathered up to that point. verifyByIndex may run this a second
// time over other bytes of the same message, so it keeps no state between calls.
bool verifyDomainKeySignedMime(int index, const std::string& msg, const HeaderIndex& idx,
                               StringBuffer& info, const PreloadedKeys& keys, LogBase& log) {
  LogContextExitor ctx(log, "verifyDomainKeySignedMime");
  const std::vector<int>& sigs = idx.instances("DomainKey-Signature");
  if (index < 0 || static_cast<size_t>(index) >= sigs.size()) return false;
  const HeaderIndex::Field& sigField =
      idx.fields()[static_cast<size_t>(sigs[static_cast<size_t>(index)])];
  TagList tags;
  std::string error;
  if (!parseTagList(idx.value(sigField), tags, error)) {
    log.logError("The DomainKey-Signature tag list is malformed.");
    log.logData("reason", error.c_str());
    addInfo(info, "verified", "no");
    return false;
  }
  const TagList::Tag* d = tags.find("d");
  if (!d || d->value.empty()) {
    log.logError("No domain found in DomainKey-Signature header.");
    return false;
  }
  log.logData("domain", d->value.c_str());
  addInfo(info, "domain", d->value);
  const TagList::Tag* s = tags.find("s");
  std::string selector = s ? s->value : std::string();
  log.logData("selector", selector.c_str());
  addInfo(info, "selector", selector);
  // Owns a key that came from DNS. The key pointer may refer to it or to an entry of the
  // pre-loaded map, so it has to live until the signature check at the end.
  std::unique_ptr<_vnPublicKey> owned;
  const _vnPublicKey* key = fetchPublicKey(selector, d->value, keys, info, owned, log);
  if (!key) return false;
  const TagList::Tag* c = tags.find("c");
  // "default" is only what gets logged and reported for a missing tag. The code below then treats
  // the canonicalization as nofws and, in the same way, a missing algorithm as SHA-1.
  std::string canon = c ? c->value : std::string("default");
  log.logData("canonicalization", canon.c_str());
  addInfo(info, "canonicalization", canon);
  const TagList::Tag* a = tags.find("a");
  std::string alg = a ? lower(a->value) : std::string("default");
  log.logData("algorithm", alg.c_str());
  addInfo(info, "algorithm", alg);
  const TagList::Tag* b = tags.find("b");
  if (!b) {
    log.logError("No signature found in DomainKey-Signature header.");
    return false;
  }
  if (!base64TagValue("b", b->value, log)) {
    addInfo(info, "verified", "no");
    return false;
  }
  StringBuffer bval;
  bval.append(b->value.c_str());
  // The value may be folded over several lines, so its blanks are removed before decoding.
  removeAllWhitespace(bval);
  log.logDataSb("signature", bval);
  std::vector<std::string> names;
  std::string signedHeaders;
  if (const TagList::Tag* h = tags.find("h")) {
    signedHeaders = h->value;
    splitNames(h->value.c_str(), names);
  } else {
    // Every field below the first DomainKey-Signature.
    bool after = false;
    for (const HeaderIndex::Field& f : idx.fields()) {
      if (!f.named) continue;
      std::string_view nm = idx.name(f);
      // The flag is tested before the name, so the first DomainKey-Signature switches collection
      // on without being listed itself, while another one further down is listed like any other
      // field.
      if (after) {
        if (!signedHeaders.empty()) signedHeaders += ":";
        signedHeaders += std::string(nm);
        names.emplace_back(nm);
      } else if (equalsNoCase(nm, "DomainKey-Signature")) {
        after = true;
      }
    }
    log.logData("AllHeaderFields", signedHeaders.c_str());
  }
  addInfo(info, "signedHeaders", signedHeaders);
  // Runs before the signature is checked: a signature that is correct but leaves a further copy of
  // a signed field uncovered must not be reported as verified.
  if (!shownFieldsCovered(idx, names, log)) {
    addInfo(info, "verified", "no");
    return false;
  }
  // Anything but "simple", in any case, reads as nofws. This mirrors the rule in addDomainKeySig
  // and must stay equal to it.
  bool nofws = !(c && equalsNoCase(c->value, "simple"));
  std::string text;
  if (!domainKeyText(msg, idx, nofws, names, text, log)) return false;
  // Only the ending counts: "rsa-sha256" has 10 characters, so the comparison starts at offset 3.
  // Other names are checked with SHA-1.
  bool sha256 = alg.size() >= 7 && alg.compare(alg.size() - 7, 7, "-sha256") == 0;
  DataBuffer sigBytes;
  decodeBase64(bval.getString(), bval.length(), sigBytes);
  // Takes the canonical text itself with the name of the hash, unlike the signing side, which
  // hands signCanonicalized a finished hash.
  bool ok = dkimVerifyBytes(sha256 ? "sha256" : "sha1",
                            reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                            sigBytes, *key, log);
  addInfo(info, "verified", ok ? "yes" : "no");
  return ok;
}

}  // namespace

bool verifyDomainKeyByIndex(int index, const DataBuffer& input, StringBuffer& info,
                            const PreloadedKeys& keys, LogBase& log) {
  return verifyByIndex(index, input, "DomainKey-Signature",
                       "No DomainKey-Signature header fields are present.",
                       "NumDomainKeySignatures", verifyDomainKeySignedMime, info, keys, log);
}

}  // namespace varnok
