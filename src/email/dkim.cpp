// DKIM signing and verification. The message is taken in its wire form,
// CRLF line ends and a CRLF appended (the bytes that are signed and emitted
// are those); the header block is indexed once, and every canonical form is
// written in one pass into a new buffer.
#include "email/dkim.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/os_helpers.h"
#include "core/str_utils.h"
#include "crypto/hash_ids.h"
#include "crypto/hash_state.h"
#include "email/dkim_common.h"
#include "mime/header_text.h"
#include "mime/mime_header.h"
#include "net/dns_client.h"
#include "pubkey/public_key.h"
#include "pubkey/rsa2.h"
#include "pubkey/rsa_key.h"
#include "text/content_coding.h"
#include "text/text_ops.h"

namespace varnok {

namespace dkimutil {

// Keeps bare CR or LF as they came and adds only the closing CRLF. That CRLF matters for a message
// without a body: "A: b\r\n" becomes "A: b\r\n\r\n", so the header gets its ending empty line.
// verifyByIndex uses this form for its second attempt.
std::string withCrlf(const DataBuffer& msg) {
  std::string t(reinterpret_cast<const char*>(msg.getData()), msg.getSize());
  t.append("\r\n");
  return t;
}

// Builds the text that is hashed, indexed and emitted. Signing and the first verification attempt
// both start here, so both sides work on the same bytes. On failure out is left as it was.
bool wireForm(const DataBuffer& msg, std::string& out, LogBase& log) {
  DataBuffer wire;
  if (!wire.appendCrlfForm(msg.getData(), msg.getSize()) || !wire.append("\r\n", 2)) {
    log.logError("Out of memory for the CRLF form of the message.");
    return false;
  }
  out.assign(reinterpret_cast<const char*>(wire.getData()), wire.getSize());
  return true;
}

// The result has no line breaks: signing folds it afterwards with foldSignature, and verification
// compares it with a bh= value from which white space was removed.
void base64(const unsigned char* p, size_t n, StringBuffer& out) {
  encodeBase64NoCrLf(p, static_cast<uint32_t>(n), out);
}

// out is cleared only after the hash succeeded, so on failure it still holds its former content;
// computeDkimMessageHash therefore clears its result itself at the start.
bool hashText(std::string_view text, int hashId, DataBuffer& out) {
  unsigned char digest[64];
  if (!hashBytesToRaw(text.data(), text.size(), hashId, digest)) return false;
  out.clear();
  return out.append(digest, static_cast<uint32_t>(hashOutputLen(hashId)));
}

// Splits at colons. Spaces are dropped wherever they stand, while tabs and line breaks are trimmed
// only at the ends of a name. Empty names are kept: "From: To:" gives "From", "To" and "". A null
// or empty list gives one empty name, so out always has an entry and callers have to skip the
// empty ones.
void splitNames(const char* list, std::vector<std::string>& out) {
  out.clear();
  std::string t;
  for (const char* p = list ? list : ""; *p; ++p)
    if (*p != ' ') t.push_back(*p);
  size_t i = 0;
  while (true) {
    size_t c = t.find(':', i);
    std::string name = t.substr(i, c == std::string::npos ? std::string::npos : c - i);
    size_t a = name.find_first_not_of(" \t\r\n");
    size_t b = name.find_last_not_of(" \t\r\n");
    out.push_back(a == std::string::npos ? std::string() : name.substr(a, b - a + 1));
    // The test comes after the push, so the piece behind the last colon is stored too, even when
    // it is empty.
    if (c == std::string::npos) break;
    i = c + 1;
  }
}

// used is the number of columns already taken on the first line, such as 3 for " h=". A fold goes
// between a colon and the next name, never inside a name, so a name longer than the limit stands
// whole on its own line.
std::string foldedNameList(const std::vector<std::string>& names, size_t used) {
  std::string out;
  size_t line = used;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) {
      out.push_back(':');
      ++line;
      // line already counts the colon just written. At column 70 a 6-letter name still fits (76),
      // while a 7-letter name starts a new line, where the leading blank counts as column 1.
      if (line + names[i].size() > 76) {
        out += "\r\n ";
        line = 1;
      }
    }
    out += names[i];
    line += names[i].size();
  }
  return out;
}

// The value is copied unescaped into the signature field. A CR or LF there would begin another
// line, a ';' would close the tag early, and a NUL would cut the text wherever it is handled as a
// C string.
bool settingIsSafe(const char* what, const std::string& value, LogBase& log) {
  for (unsigned char c : value) {
    if (c == '\r' || c == '\n' || c == 0 || c == ';') {
      log.logError("A signing setting holds a line break, NUL or ';'; nothing is signed.");
      log.logData("setting", what);
      return false;
    }
  }
  return true;
}

bool headerNamesAreSafe(const char* what, const std::string& list, LogBase& log) {
  if (!settingIsSafe(what, list, log)) return false;
  std::vector<std::string> names;
  splitNames(list.c_str(), names);
  for (const std::string& n : names) {
    // Empty names come from doubled or trailing colons and name no field, so they do not make the
    // list fail.
    if (n.empty()) continue;
    for (unsigned char c : n) {
      // RFC 5322 ftext: printable US-ASCII except ':'.
      if (c < 33 || c > 126) {
        log.logError("A header name is not a valid field name; nothing is signed.");
        log.logData("headerName", n.c_str());
        return false;
      }
    }
  }
  return true;
}

// The buffer must already hold the opening "{". A length of 1 then means no member has been
// written yet, which is what the second argument tells appendJsonMember. The copy into a string
// supplies the terminating NUL that a string_view does not promise.
void addInfo(StringBuffer& info, const char* name, std::string_view value) {
  std::string v(value);
  appendJsonMember(info, info.length() > 1, name, v.c_str());
}

// Folds ASCII letters only, whatever the locale, and leaves bytes above 127 alone. The maps keyed
// by field name rely on this one form, so "From" and "FROM" share an entry.
std::string lower(std::string_view s) {
  std::string t(s);
  for (char& c : t)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return t;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
  return lower(a) == lower(b);
}

// Looks in the preloaded keys first and asks DNS only when there is no match. The returned pointer
// belongs either to keys or to owned, so the caller must keep both alive while using it. recordOk
// is run only on a record from DNS, since a preloaded key comes without one.
const _vnPublicKey* fetchPublicKey(const std::string& selector, const std::string& domain,
                                   const PreloadedKeys& keys, StringBuffer& info,
                                   std::unique_ptr<_vnPublicKey>& owned, LogBase& log,
                                   KeyRecordCheck recordOk, const void* context) {
  const _vnPublicKey* key = checkPublicKeyHash(selector.c_str(), domain.c_str(), keys, log);
  if (key) return key;
  std::string name = selector;
  // An empty selector leaves out its dot as well, so the name asked for is
  // "_domainkey.example.com" and does not begin with a dot.
  if (!selector.empty()) name.push_back('.');
  name += "_domainkey.";
  name += domain;
  StringBuffer txt;
  if (!dnsTxtLookup(name.c_str(), txt, log)) {
    log.logError("Failed to DNS lookup public key.");
    log.logData("fullDomain", name.c_str());
    return nullptr;
  }
  StringBuffer p;
  getTagValue(txt.getString(), "p", p);
  removeAllWhitespace(p);
  log.logDataSb("publicKey", p);
  // Reported before the record is judged, so the caller's info shows the key text even when the
  // record is then refused.
  addInfo(info, "publicKey", std::string_view(p.getString(), p.length()));
  if (recordOk && !recordOk(txt.getString(), context, log)) {
    log.logData("keyRecord", txt.getString());
    return nullptr;
  }
  // RFC 6376 gives an empty p= the meaning of a revoked key. A record without a p= tag ends here
  // too if getTagValue leaves the buffer empty.
  if (p.length() == 0) {
    log.logError("The key record has an empty p= tag: the key is revoked.");
    return nullptr;
  }
  DataBuffer der;
  decodeBase64(p.getString(), p.length(), der);
  // owned is filled before the load is tried. After a failed load it holds a key object that must
  // not be used; the null return is what counts.
  owned.reset(_vnPublicKey::newPublicKey());
  if (!owned || !owned->loadAnyFormat(false, der, log)) return nullptr;
  return owned.get();
}

// On success body is a view into msg and lives no longer than that text; on failure it is not
// touched. Signing and verification both reach it through canonicalBody, so a message it refuses
// gets no body hash on either side.
bool bodyOf(const HeaderIndex& idx, std::string_view msg, std::string_view& body, LogBase& log) {
  if (!idx.ended() || idx.fields().empty()) {
    log.logError("Failed to find end of MIME header (double-CRLF)");
    if (idx.ended()) log.logError("Its first line is no header field: the message has no header.");
    return false;
  }
  if (!idx.contiguous()) {
    log.logError(
        "A header field goes on after a \"From \" line inside the header; it is not signed or "
        "checked.");
    return false;
  }
  // Equal offsets mean that no empty line stands between header and body. This is logged but not
  // refused, and the line that ended the header is hashed as part of the body.
  if (idx.bodyStart() == idx.headerEnd())
    log.logInfo(
        "The header ends at a line that is no header field; the body begins with that line.");
  body = msg.substr(idx.bodyStart());
  return true;
}

namespace {

// The fields RFC 5322 and its successors have prepended as blocks, one more
// per hop or resend, above the fields a signer saw: honest mail holds more of
// them than any signature listed. The reader shows them as lists, every copy
// by itself, so a copy above the signed ones stands beside them and hides none.
enum class Prepended { kNo, kTrace, kResent };

// The answer decides how shownFieldsCovered treats surplus copies of a name: kTrace lets them all
// pass, kResent lets them pass above the signed block, and kNo refuses them. The tables hold
// lower-case names, so the argument is folded before the comparison.
Prepended prependedKind(std::string_view name) {
  // Trace (RFC 5322 section 3.6.7), signatures (RFC 6376), seals (RFC 8617)
  // and verdicts (RFC 8601).
  static const char* const kTrace[] = {"received",
                                       "return-path",
                                       "dkim-signature",
                                       "arc-seal",
                                       "arc-message-signature",
                                       "arc-authentication-results",
                                       "authentication-results"};
  // A resend's block (RFC 5322 section 3.6.6), each one put on top.
  static const char* const kResent[] = {"resent-date",      "resent-from", "resent-sender",
                                        "resent-to",        "resent-cc",   "resent-bcc",
                                        "resent-message-id"};
  std::string key = lower(name);
  for (const char* t : kTrace)
    if (key == t) return Prepended::kTrace;
  for (const char* t : kResent)
    if (key == t) return Prepended::kResent;
  return Prepended::kNo;
}

// The listings of each name, keyed by its lower-case form: one pass.
std::unordered_map<std::string, int> listingCounts(const std::vector<std::string>& names) {
  std::unordered_map<std::string, int> listed;
  listed.reserve(names.size());
  for (const std::string& n : names)
    if (!n.empty()) ++listed[lower(n)];
  return listed;
}

// The first signed field whose raw 8-bit bytes read otherwise in the charset
// of a Content-Type the names do not list; nullptr when there is none.
const HeaderIndex::Field* fieldReadByUnsignedCharset(
    const HeaderIndex& idx, const std::unordered_map<std::string, int>& listed) {
  // A listed Content-Type is itself part of the signed text, so its charset cannot change without
  // breaking the signature and nothing more needs checking.
  if (listed.count("content-type")) return nullptr;
  StringBuffer header;
  for (const HeaderIndex::Field& f : idx.fields()) {
    std::string_view w = idx.whole(f);
    header.appendN(w.data(), static_cast<uint32_t>(w.size()));
  }
  // Pure 7-bit text is left out early: the concern here is raw 8-bit bytes whose reading depends
  // on a charset.
  if (header.is7bit(0)) return nullptr;
  int cp = MimeHeader::rawTextCodePage(header);
  if (cp <= 0) return nullptr;
  for (const HeaderIndex::Field& f : idx.fields()) {
    // Unlisted fields are passed over because the signature makes no claim about them. The pointer
    // returned below points into idx and is valid only as long as idx is.
    if (!f.named || !listed.count(lower(idx.name(f)))) continue;
    std::string_view w = idx.whole(f);
    StringBuffer field;
    field.appendN(w.data(), static_cast<uint32_t>(w.size()));
    if (MimeHeader::readsByDeclaredCharset(field, cp)) return &f;
  }
  return nullptr;
}

}  // namespace

// Works in two passes: the first finds the topmost signed resent field, the second compares the
// number of copies of each listed name with its listings. With From listed once and two From
// fields present, the check fails. Names that are not listed are not looked at.
bool shownFieldsCovered(const HeaderIndex& idx, const std::vector<std::string>& names,
                        LogBase& log) {
  // The reader shows the first field of a name (or all of them joined) while
  // a signature covers the last ones, so a copy put on top would be shown
  // unsigned: whatever name the signature lists, the message may hold no
  // more of it than the listings cover.
  std::unordered_map<std::string, int> listed = listingCounts(names);
  // A later resend's block stands above every signed resent field; the
  // signed ones of a name are its last copies.
  size_t topSignedResent = idx.fields().size();
  for (const auto& [name, count] : listed) {
    if (prependedKind(name) != Prepended::kResent) continue;
    const std::vector<int>& inst = idx.instances(name);
    // Listings may outnumber the copies, hence the minimum. With copies at fields 2, 9 and 14 and
    // two listings, covered is 2 and inst[3 - 2] = 9 is the topmost signed copy.
    size_t covered = std::min(inst.size(), static_cast<size_t>(count));
    if (covered)
      topSignedResent = std::min(topSignedResent, static_cast<size_t>(inst[inst.size() - covered]));
  }
  for (const auto& [name, count] : listed) {
    Prepended kind = prependedKind(name);
    if (kind == Prepended::kTrace) continue;
    const std::vector<int>& inst = idx.instances(name);
    if (inst.size() <= static_cast<size_t>(count)) continue;
    // The lowest copy left unsigned. In the case of fields 2, 9 and 14 with two listings it is
    // inst[3 - 2 - 1] = 2. The earlier size test guarantees that this index does not go below
    // zero.
    size_t lastUncovered = static_cast<size_t>(inst[inst.size() - count - 1]);
    // If the lowest unsigned copy stands above the whole signed block, so do the other unsigned
    // ones. With the signed block starting at field 9, an unsigned copy at 2 passes, while one at
    // 11 would be refused.
    if (kind == Prepended::kResent && lastUncovered < topSignedResent) continue;
    // Named as the message's first copy writes it.
    std::string shown(idx.name(idx.fields()[static_cast<size_t>(inst.front())]));
    std::string error = "The message has more " + shown + " fields than the signature covers.";
    log.logError(error.c_str());
    if (kind == Prepended::kResent)
      log.logInfo("A later resend's fields stand above every signed resent field; these do not.");
    return false;
  }
  return rawTextCharsetCovered(idx, names, log);
}

bool rawTextCharsetCovered(const HeaderIndex& idx, const std::vector<std::string>& names,
                           LogBase& log) {
  const HeaderIndex::Field* f = fieldReadByUnsignedCharset(idx, listingCounts(names));
  if (!f) return true;
  log.logError(
      "A signed field holds 8-bit bytes that are no UTF-8, which the reader takes in the "
      "charset of a Content-Type the signature does not cover.");
  log.logData("field", std::string(idx.name(*f)).c_str());
  return false;
}

// Refuses headers for which a signature would be useless. An empty header passes here, because
// bodyOf refuses it when the body hash is computed.
bool headerSignable(std::string_view msg, LogBase& log) {
  HeaderIndex idx(msg.data(), msg.size());
  if (!idx.plainNames()) {
    // The verifier refuses such a header, so no signature over it would verify.
    log.logError(
        "A header field's name holds a control byte or an 8-bit byte; the reader may take it as "
        "another name, so nothing is signed.");
    return false;
  }
  const std::vector<HeaderIndex::Field>& fields = idx.fields();
  if (!fields.empty() && (msg[fields.front().start] == ' ' || msg[fields.front().start] == '\t')) {
    // The signature field goes on top, and the line would continue it.
    log.logError(
        "The header's first line begins with a blank, so it would continue the signature field "
        "put above it; nothing is signed.");
    return false;
  }
  return true;
}

// Returns the list unchanged unless a listed field needs the charset of an unlisted Content-Type.
// "From:To" then becomes "From:To:content-type".
std::string signedNameList(std::string_view msg, const std::string& list, LogBase& log) {
  std::vector<std::string> names;
  splitNames(list.c_str(), names);
  // The index is a temporary that dies at the end of this condition, so the returned field pointer
  // may only be tested for null and never kept.
  if (!fieldReadByUnsignedCharset(HeaderIndex(msg.data(), msg.size()), listingCounts(names)))
    return list;
  // The verifier refuses such signed text unless the charset is signed.
  log.logInfo(
      "A signed field's 8-bit text is read in the Content-Type's charset: Content-Type is signed "
      "too.");
  std::string out = list;
  size_t end = out.find_last_not_of(" \t");
  // Adds the separator unless the list already ends in one: "From:To: " gets no second colon,
  // which would put an empty name into h=.
  if (end != std::string::npos && out[end] != ':') out += ":";
  return out + "content-type";
}

// Accepts base64 digits, then padding, with folding white space anywhere between them. It checks
// characters only, not the number of digits or of '=' signs, and an empty value passes.
bool base64TagValue(const char* what, std::string_view value, LogBase& log) {
  auto fws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  auto digit = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
  };
  size_t i = 0, n = value.size();
  while (i < n && (digit(value[i]) || fws(value[i]))) ++i;
  while (i < n && (value[i] == '=' || fws(value[i]))) ++i;
  // The loops stop at the first character that does not fit. In "ab=c" the digits end at index 2,
  // the padding at index 3, and the "c" left over makes the value fail.
  if (i == n) return true;
  log.logError("A tag value holds a character outside base64.");
  log.logData("tag", what);
  return false;
}

namespace {

// Whether the header of a text ends where DKIM's reading of its bytes ends
// it too: at the first CRLF CRLF, a CRLF line end and then a CRLF empty line.
bool endsAtCrlfCrlf(const HeaderIndex& idx, std::string_view msg) {
  size_t h = idx.headerEnd();
  // In "A: b\r\n\r\nhi" the header ends at 6 and the body starts at 8, so the four bytes from 4
  // are CRLF CRLF. A bare LF as the empty line would put the body at 7 and fail. h >= 2 is tested
  // before h - 2 is computed, since the subtraction would wrap around.
  return idx.ended() && h >= 2 && idx.bodyStart() == h + 2 && msg.substr(h - 2, 4) == "\r\n\r\n";
}

}  // namespace

// The frame around one signature check: it normalizes and indexes the message, finds the
// signature, and lets inner do the verification. inner writes members into info, while the braces
// around them are written here. When a test fails before the "{" is written, info stays empty.
bool verifyByIndex(int index, const DataBuffer& input, const char* fieldName, const char* noneError,
                   const char* countName, VerifyInner inner, StringBuffer& info,
                   const PreloadedKeys& keys, LogBase& log) {
  info.clear();
  std::string msg;
  if (!wireForm(input, msg, log)) return false;
  HeaderIndex idx(msg.data(), msg.size());
  int count = idx.count(fieldName);
  if (count == 0) {
    log.logError(noneError);
    return false;
  }
  // Indexes count from 0, so with 2 signatures 0 and 1 are accepted. A negative index gets past
  // this test and has to be refused by inner, as verifyDkimSignedMime does.
  if (index >= count) {
    log.logDataInt(countName, count);
    log.logDataInt("index", index);
    log.logError("Index out of range.");
    return false;
  }
  if (!idx.plainNames()) {
    log.logError(
        "A header field's name holds a control byte or an 8-bit byte; the reader may take it as "
        "another name, so no signature is checked.");
    return false;
  }
  info.append("{");
  bool ok = inner(index, msg, idx, info, keys, log);
  // Converting bare line ends changes the bytes, so a signature made over the unconverted text can
  // fail on the first attempt. The second one is made only for input that has such line ends,
  // since otherwise the text would be the same.
  if (!ok && input.hasBareLineEnd()) {
    // The bytes as given are read by the same reader; they are checked only
    // where their header ends as DKIM's CRLF reading of them ends it.
    std::string given = withCrlf(input);
    HeaderIndex givenIdx(given.data(), given.size());
    if (!endsAtCrlfCrlf(givenIdx, given)) {
      log.logInfo(
          "The header of the message as given does not end at a CRLF empty line; it is not checked "
          "as given.");
    } else {
      log.logInfo("Checking the signature over the message as given, bare line ends kept...");
      // The second attempt writes into a buffer of its own, which must begin with "{" for addInfo
      // to place its commas. It replaces info only on success; after two failures the caller sees
      // the results of the first attempt.
      StringBuffer again("{");
      if (inner(index, given, givenIdx, again, keys, log)) {
        info.setString(again.getString());
        ok = true;
      }
    }
  }
  // Closes whichever object is in info now; the text taken over from the second attempt has no
  // closing brace yet either.
  info.append("}");
  return ok;
}

}  // namespace dkimutil

using namespace dkimutil;

// ---------------------------------------------------------------- shared

bool dnsTxtLookup(const char* name, StringBuffer& out, LogBase& log) {
  return domainKeyDnsLookup(name, out, log);
}

// Entries are stored under "selector.domain", and null arguments count as empty text. The map
// keeps ownership of the key returned, and an entry that holds a null pointer is treated as not
// found.
const _vnPublicKey* checkPublicKeyHash(const char* selector, const char* domain,
                                       const PreloadedKeys& keys, LogBase& log) {
  LogContextExitor ctx(log, "checkPublicKeyHash");
  log.logInfo("Checking pre-loaded public keys...");
  std::string k = std::string(selector ? selector : "") + "." + (domain ? domain : "");
  log.logData("hashKey", k.c_str());
  auto it = keys.find(k);
  if (it != keys.end() && it->second) {
    log.logInfo("Using pre-loaded public key.  No DNS lookup necessary.");
    return it->second.get();
  }
  log.logInfo("Pre-loaded public key not found, DNS lookup will be used.");
  return nullptr;
}

namespace {

// The words of a colon-separated tag value, blanks around them trimmed.
bool colonListHas(const std::string& value, std::initializer_list<const char*> words) {
  // Compares whole words and is case-sensitive: "y:s" contains "s", but "sha256" does not contain
  // "sha2". An empty value counts as one empty word.
  size_t at = 0;
  for (;;) {
    size_t colon = value.find(':', at);
    std::string w = value.substr(at, colon == std::string::npos ? std::string::npos : colon - at);
    size_t a = w.find_first_not_of(" \t\r\n"), b = w.find_last_not_of(" \t\r\n");
    w = a == std::string::npos ? std::string() : w.substr(a, b - a + 1);
    for (const char* x : words)
      if (w == x) return true;
    if (colon == std::string::npos) return false;
    at = colon + 1;
  }
}

bool refuseRecord(const char* why, LogBase& log) {
  log.logError("The DKIM key record cannot be used for this signature.");
  log.logError(why);
  return false;
}

}  // namespace

// Judges the key record against one signature: hash is the signature's hash name, d and i its tag
// values. Tags v, k, s, h and t restrict the key only when present, so a record with nothing but
// p= passes. hash and i may be empty, which skips the tests that need them.
bool dkimKeyRecordAcceptable(const char* record, const std::string& hash, const std::string& d,
                             const std::string& i, LogBase& log) {
  TagList tags;
  std::string error;
  if (!parseTagList(record ? record : "", tags, error)) {
    log.logData("reason", error.c_str());
    return refuseRecord("The key record's tag list is malformed.", log);
  }
  if (const TagList::Tag* v = tags.find("v")) {
    // find returns a pointer into the list itself, so comparing addresses shows whether this is
    // the first tag.
    if (&tags.tags.front() != v) return refuseRecord("The v= tag is not the first tag.", log);
    if (v->value != "DKIM1") return refuseRecord("The v= tag is not DKIM1.", log);
  }
  const TagList::Tag* k = tags.find("k");
  if (k && k->value != "rsa") {
    log.logData("k", k->value.c_str());
    return refuseRecord("The k= tag names a key type other than rsa.", log);
  }
  const TagList::Tag* svc = tags.find("s");
  if (svc && !colonListHas(svc->value, {"email", "*"}))
    return refuseRecord("The s= tag does not name the email service.", log);
  const TagList::Tag* h = tags.find("h");
  if (h && !hash.empty() && !colonListHas(h->value, {hash.c_str()}))
    return refuseRecord("The h= tag does not list the signature's hash algorithm.", log);
  const TagList::Tag* t = tags.find("t");
  if (t && colonListHas(t->value, {"s"}) && !i.empty()) {
    size_t at = i.rfind('@');
    std::string idom = at == std::string::npos ? i : i.substr(at + 1);
    if (!equalsNoCase(idom, d))
      return refuseRecord("With t=s the i= domain must equal the d= domain.", log);
  }
  return true;
}

// Signing and verification share one minimum key size. forSigning only selects the wording of the
// errors.
bool dkimKeyAcceptable(const _vnPublicKey& key, bool forSigning, LogBase& log) {
  if (!key.isRsa()) {
    log.logError(forSigning ? "Not an RSA key." : "Not an RSA public key..");
    return false;
  }
  int bits = key.getBitLength();
  if (bits < kDkimMinKeyBits) {
    log.logError(forSigning ? "private key too small" : "public key too small");
    log.logDataInt("numBits", bits);
    log.logDataInt("minimumBits", kDkimMinKeyBits);
    return false;
  }
  return true;
}

void foldSignature(const StringBuffer& b64, StringBuffer& out) {
  const char* s = b64.getString();
  uint32_t n = b64.length();
  // The signer puts " b=" before this text, so the first line is 3 + 68 = 71 columns wide, just
  // like the later lines of one blank and 70 characters. A signature of 200 characters is cut into
  // 68, 70 and 62.
  uint32_t first = n < 68 ? n : 68;
  out.appendN(s, first);
  for (uint32_t i = first; i < n; i += 70) {
    out.append("\r\n ");
    out.appendN(s + i, n - i < 70 ? n - i : 70);
  }
}

// Takes the finished digest, not the text, and writes the signature as unfolded base64. A null key
// is caught here, because the key size test in addDkimSig lets it through.
bool signCanonicalized(const DataBuffer& hash, const _vnPublicKey* key, const char* alg,
                       StringBuffer& out, LogBase& log) {
  LogContextExitor ctx(log, "signCanonicalized");
  if (!key || !key->isRsa()) {
    log.logError("Not an RSA key.");
    return false;
  }
  if (!key->isPrivateKey()) {
    log.logError("Not a private key.");
    return false;
  }
  // The digest comes from computeDkimMessageHash, which chose its algorithm from the same alg
  // text. The id found here has to name that algorithm, or the signature will not match the
  // digest.
  int hashId = hashIdFromName(alg ? alg : "");
  DataBuffer sig;
  if (!Rsa2::padAndSignHash(hash.getData(), hash.getSize(), 1, hashId, 0, *key->rsa(), 1, true, sig,
                            log))
    return false;
  base64(sig.getData(), sig.getSize(), out);
  return true;
}

// Hashes the canonical header text and checks sig against the digest. Two padding schemes may be
// tried, the second only if the first gave no verdict.
bool dkimVerifyBytes(const char* hashName, const unsigned char* data, size_t n,
                     const DataBuffer& sig, const _vnPublicKey& key, LogBase& log) {
  LogContextExitor ctx(log, "dkimVerifyBytes");
  if (!dkimKeyAcceptable(key, false, log)) return false;
  log.logDataUint32("DataSize", static_cast<uint32_t>(n));
  log.logDataUint32("SignatureSize", sig.getSize());
  // A name other than exactly "sha1" selects SHA-256; verifyDkimSignedMime passes only "sha1" or
  // "sha256".
  int hashId = std::strcmp(hashName, "sha1") == 0 ? kHashSha1 : kHashSha256;
  unsigned char digest[64];
  hashBytesToRaw(data, n, hashId, digest);
  uint32_t hlen = static_cast<uint32_t>(hashOutputLen(hashId));
  log.logDataUint32("hashSize", hlen);
  StringBuffer hex;
  appendHexData(hex, digest, hlen, false);
  log.logDataSb("hashToVerify", hex);
  bool valid = false;
  bool retry = false;
  bool verdict = false;
  try {
    verdict = Rsa2::verifyHash(sig.getData(), sig.getSize(), digest, hlen, hashId, 1, hashId, valid,
                               *key.rsa(), 0, false, retry, log);
  } catch (...) {
    log.logError("Exception occurred while verifying hash.");
  }
  // The return value says whether a verdict was reached, while valid holds the verdict. A reached
  // verdict is final, even a negative one. An exception leaves verdict false and so leads on to
  // the second padding.
  if (verdict) return valid;
  log.logInfo("Retry with PSS padding...");
  // Reset so that a value left by the first call cannot be taken for the result of the second.
  valid = false;
  try {
    verdict = Rsa2::verifyHash(sig.getData(), sig.getSize(), digest, hlen, hashId, 3, hashId, valid,
                               *key.rsa(), 0, false, retry, log);
  } catch (...) {
    log.logError("Exception occurred while verifying hash (2).");
    return false;
  }
  return verdict && valid;
}

// ---------------------------------------------------------------- DKIM

namespace {

// The canonical body (where the reader's header ends) of a message text;
// false when there is none.
bool canonicalBody(const HeaderIndex& idx, std::string_view msg, bool relaxed, std::string& out,
                   LogBase& log) {
  std::string_view body;
  if (!bodyOf(idx, msg, body, log)) return false;
  out.clear();
  if (relaxed) return relaxedCanonBody(body.data(), body.size(), out);
  // The count is in bytes, not lines, as it is subtracted from the body size. Simple form changes
  // nothing else in the body.
  int drop = countTrailingEmptyLines(body.data(), static_cast<uint32_t>(body.size()));
  out.assign(body.substr(0, body.size() - static_cast<size_t>(drop)));
  return true;
}

// The canonical header fields of a name list: the n-th listing of a name
// takes its n-th instance from the bottom; one beyond them adds nothing.
void appendSignedHeaders(const HeaderIndex& idx, const std::vector<std::string>& names,
                         bool relaxed, std::string& out, LogBase& log) {
  // Counts the listings already used for each name. With Received at fields 1 and 4 and three
  // listings of it, the first takes field 4, the second field 1, and the third adds nothing.
  // Verification depends on the same order, bottom copy first.
  std::unordered_map<std::string, size_t> used;
  for (const std::string& name : names) {
    const std::vector<int>& inst = idx.instances(name);
    // The reference creates a zero entry on first use. The key is folded so that "To" and "to" in
    // one list draw on the same copies instead of taking the same one twice.
    size_t& k = used[lower(name)];
    if (k >= inst.size()) {
      if (log.verbose()) log.logData("headerNotFound", name.c_str());
      ++k;
      continue;
    }
    const HeaderIndex::Field& f = idx.fields()[static_cast<size_t>(inst[inst.size() - 1 - k])];
    ++k;
    std::string_view whole = idx.whole(f);
    // Remembers where this field starts in the output, so that the log shows its canonical form
    // alone.
    size_t before = out.size();
    if (relaxed)
      appendRelaxedHeader(whole, out);
    else
      out.append(whole);
    if (log.verbose()) log.logData("headerValue", out.substr(before).c_str());
  }
}

// The names to sign, each listed as often as the message holds it (RFC 6376
// section 5.4.2): a listing covers one field, and a field of a listed name left
// uncovered makes the check fail. A name listed more often than the message
// holds it keeps its listings (they sign the absence of more). The list as
// given when it covers every field already.
std::string listEveryCopy(std::string_view msg, const std::vector<std::string>& names,
                          const std::string& given) {
  HeaderIndex idx(msg.data(), msg.size());
  std::unordered_map<std::string, int> listed;
  for (const std::string& n : names)
    if (!n.empty()) ++listed[lower(n)];
  bool uncovered = false;
  for (const auto& [name, count] : listed) uncovered = uncovered || idx.count(name) > count;
  // Returning the caller's own text keeps its spelling and spacing in the h= tag.
  if (!uncovered) return given;
  // The missing listings follow a name's last one; the list, grown, is folded.
  std::vector<std::string> every;
  std::unordered_map<std::string, int> seen;
  for (const std::string& n : names) {
    every.push_back(n);
    if (n.empty()) continue;
    std::string key = lower(n);
    // True once for each name, at its last listing. With "To:From:To" and three To fields, the
    // second To brings the count to 2 and one more is added, giving "To:From:To:To".
    if (++seen[key] != listed[key]) continue;
    for (int more = idx.count(key) - listed[key]; more > 0; --more) every.push_back(n);
  }
  return foldedNameList(every, std::strlen(" h="));
}

// RFC 6376 hashes the signature field without its final CRLF. It stands last in the text, so
// cutting one CRLF off the end is enough.
void dropFinalCrlf(std::string& t) {
  if (t.size() >= 2 && t.compare(t.size() - 2, 2, "\r\n") == 0) t.resize(t.size() - 2);
}

}  // namespace

// Hashes the canonical body, or its first count bytes, and writes the digest as base64. The cut is
// made after canonicalization, so count refers to canonical bytes and not to those of the message.
bool computeBodyHash(std::string_view msg, bool relaxed, const char* alg, int32_t count,
                     StringBuffer& out, LogBase& log) {
  LogContextExitor ctx(log, "computeBodyHash");
  std::string body;
  HeaderIndex idx(msg.data(), msg.size());
  if (!canonicalBody(idx, msg, relaxed, body, log)) return false;
  size_t n = body.size();
  // Zero means the whole body, and a count past the end is ignored. For a body of 500 bytes, 200
  // hashes the first 200 and 900 hashes all 500.
  if (count != 0 && static_cast<uint32_t>(count) <= n) n = static_cast<uint32_t>(count);
  bool sha1 = alg && (strStrNoCase(alg, "sha1") || strStrNoCase(alg, "sha-1"));
  log.logInfo(sha1 ? "Using SHA-1 to compute body hash." : "Using SHA256 to compute body hash.");
  int hashId = sha1 ? kHashSha1 : kHashSha256;
  unsigned char digest[64];
  hashBytesToRaw(body.data(), n, hashId, digest);
  base64(digest, hashOutputLen(hashId), out);
  return true;
}

// Joins the listed header fields in canonical form, puts the unfinished signature field last and
// hashes the result. verifyDkimSignedMime rebuilds the same text from the received message, so a
// change of order or form here needs the same change there.
bool computeDkimMessageHash(std::string_view msg, bool relaxed, const char* alg,
                            const char* headerList, const std::string& sigField,
                            DataBuffer& hashOut, LogBase& log) {
  LogContextExitor ctx(log, "computeDkimMessageHash");
  hashOut.clear();
  std::vector<std::string> names;
  splitNames(headerList, names);
  HeaderIndex idx(msg.data(), msg.size());
  std::string text;
  appendSignedHeaders(idx, names, relaxed, text, log);
  if (relaxed)
    appendRelaxedHeader(sigField, text);
  else
    text.append(sigField);
  dropFinalCrlf(text);
  // The field must arrive with an empty b= as its last tag. Text that ends otherwise could not be
  // rebuilt by removing the signature value, so it is refused.
  if (text.size() < 2 || text.compare(text.size() - 2, 2, "b=") != 0) {
    log.logError("Canonicalized message is incorrect.");
    return false;
  }
  if (log.verbose()) log.logData("canonHeader", text.c_str());
  return hashText(text, alg && std::strstr(alg, "256") ? kHashSha256 : kHashSha1, hashOut);
}

// Checks the settings, builds the field with an empty b=, hashes headers and field, then appends
// the signature. A refusal before the field is built leaves out empty. When a hash or the
// signature fails later, out is still written, so callers must go by the return value.
bool addDkimSig(const DkimSettings& s, const DataBuffer& input, DataBuffer& out, LogBase& log) {
  LogContextExitor ctx(log, "addDkimSig");
  out.clear();
  std::string msg;
  if (!wireForm(input, msg, log)) return false;
  log.logData("hashAlgorithm", s.alg.c_str());
  log.logData("canonicalization", s.canon.c_str());
  log.logData("domain", s.domain.c_str());
  log.logData("headers", s.headers.c_str());
  log.logData("selector", s.selector.c_str());
  log.logDataInt("maxBodyLen", s.bodyLengthCount);
  if (s.domain.empty())
    log.logInfo(
        "Warning: The DkimDomain is empty.  Make sure to set the DkimDomain property (not the "
        "DomainKeyDomain property)");
  // What is written raw into the field may not end or add a tag or line.
  if (!settingIsSafe("DkimDomain", s.domain, log) ||
      !settingIsSafe("DkimSelector", s.selector, log) ||
      !headerNamesAreSafe("DkimHeaders", s.headers, log) || !headerSignable(msg, log))
    return false;
  std::vector<std::string> names;
  std::string given = signedNameList(msg, s.headers, log);
  splitNames(given.c_str(), names);
  // The grown list must serve both as the h= tag and as input to the header hash, since a verifier
  // selects the fields by h= alone.
  std::string headerList = listEveryCopy(msg, names, given);
  bool hasFrom = false;
  for (const std::string& n : names) hasFrom = hasFrom || equalsNoCase(n, "from");
  if (!hasFrom) {
    log.logError("The DkimHeaders must include From; nothing is signed.");
    return false;
  }
  if (s.key && s.key->isRsa() && s.key->getBitLength() < kDkimMinKeyBits) {
    // Called for its log messages; the condition above has already settled that the key is too
    // small. Null and non-RSA keys are left to signCanonicalized.
    dkimKeyAcceptable(*s.key, true, log);
    return false;
  }
  // Anything but exactly "simple" means relaxed, and the one choice applies to both header and
  // body.
  bool relaxed = s.canon != "simple";
  const char* canonName = relaxed ? "relaxed" : "simple";
  StringBuffer bh;
  bool bodyOk = computeBodyHash(msg, relaxed, s.alg.c_str(), s.bodyLengthCount, bh, log);
  if (!bodyOk) {
    log.logError("Failed to compute body hash.");
    bh.clear();
  }
  // From here to the hash, field is the exact text that gets signed. In simple form even its line
  // breaks and blanks count, so the layout has to be final before computeDkimMessageHash;
  // afterwards only the value of b= may be added.
  std::string field = "DKIM-Signature: v=1; a=rsa-sha";
  field += s.alg.find("256") != std::string::npos ? "256" : "1";
  field += "; c=";
  field += canonName;
  field += "/";
  field += canonName;
  field += "; q=dns/txt;";
  if (s.bodyLengthCount > 0) {
    field += " l=";
    field += std::to_string(s.bodyLengthCount);
    field += ";";
  }
  field += "\r\n d=" + s.domain + "; s=" + s.selector + ";\r\n h=" + headerList + ";\r\n bh=";
  field.append(bh.getString(), bh.length());
  field += ";\r\n b=";
  log.logData("dkimHeader", field.c_str());
  DataBuffer hash;
  bool hashOk =
      computeDkimMessageHash(msg, relaxed, s.alg.c_str(), headerList.c_str(), field, hash, log);
  StringBuffer sig;
  bool sigOk = hashOk && signCanonicalized(hash, s.key, s.alg.c_str(), sig, log);
  StringBuffer folded;
  foldSignature(sig, folded);
  field.append(folded.getString(), folded.length());
  field += "\r\n";
  log.logDataSb("signature", folded);
  // The emitted message is the wire form that was hashed, not the input, and the signature field
  // stands on top of it.
  out.append(field.data(), static_cast<uint32_t>(field.size()));
  out.append(msg.data(), static_cast<uint32_t>(msg.size()));
  return bodyOk && hashOk && sigOk;
}

namespace {

// The digit limit keeps later conversions in range: 12 digits fit easily into the 64-bit value
// that std::stoll returns.
bool allDigits(std::string_view v, size_t maxDigits) {
  if (v.empty() || v.size() > maxDigits) return false;
  for (char c : v)
    if (c < '0' || c > '9') return false;
  return true;
}

// The checks RFC 6376 asks of a signature's tags before any key is fetched.
bool tagsAcceptable(const TagList& tags, const HeaderIndex& idx, LogBase& log) {
  const TagList::Tag* v = tags.find("v");
  if (v && v->value != "1") {
    log.logError("The v= tag is not 1.");
    return false;
  }
  const TagList::Tag* h = tags.find("h");
  if (!h) {
    log.logError("Missing DKIM-Signature 'h' sub-header.");
    return false;
  }
  std::vector<std::string> names;
  splitNames(h->value.c_str(), names);
  int fromListed = 0;
  for (const std::string& n : names)
    if (equalsNoCase(n, "from")) ++fromListed;
  if (fromListed == 0) {
    log.logError("The h= tag does not list From.");
    return false;
  }
  // Refuses before a key is fetched when the message holds copies of a signed name that the
  // listings leave uncovered.
  if (!shownFieldsCovered(idx, names, log)) return false;
  const TagList::Tag* d = tags.find("d");
  const TagList::Tag* i = tags.find("i");
  if (i && d) {
    size_t at = i->value.rfind('@');
    std::string idom = lower(at == std::string::npos ? i->value : i->value.substr(at + 1));
    std::string ddom = lower(d->value);
    // The character before the matching tail must be a dot. "mail.example.com" has 16 characters
    // and "example.com" 11, so index 4 is examined and holds the dot. For "badexample.com" index 2
    // holds "d", and the domain is refused.
    bool sub = idom == ddom || (idom.size() > ddom.size() &&
                                idom.compare(idom.size() - ddom.size(), ddom.size(), ddom) == 0 &&
                                idom[idom.size() - ddom.size() - 1] == '.');
    if (!sub) {
      log.logError("The i= domain is neither the d= domain nor a subdomain of it.");
      return false;
    }
  }
  const TagList::Tag* t = tags.find("t");
  const TagList::Tag* x = tags.find("x");
  if (t && !allDigits(t->value, 12)) {
    log.logError("The t= tag is not a valid time.");
    return false;
  }
  if (x) {
    if (!allDigits(x->value, 12)) {
      log.logError("The x= tag is not a valid time.");
      return false;
    }
    long long xv = std::stoll(x->value);
    if (t && xv <= std::stoll(t->value)) {
      log.logError("The x= time is not after the t= time.");
      return false;
    }
    // Allows clocks to differ by 300 seconds: with x=1000 the signature is refused from time 1301
    // on.
    if (currentUnixTime64() > xv + 300) {
      log.logError("The signature has expired (x= is past).");
      return false;
    }
  }
  const TagList::Tag* l = tags.find("l");
  if (l && !allDigits(l->value, 76)) {
    log.logError("The l= tag is not a valid length.");
    return false;
  }
  return true;
}

// Runs from cheap to costly: tag syntax and rules, key lookup, body hash, and the RSA check last.
// Results go into info as they become known, so after a failure it holds what was found up to that
// point.
bool verifyDkimSignedMime(int index, const std::string& msg, const HeaderIndex& idx,
                          StringBuffer& info, const PreloadedKeys& keys, LogBase& log) {
  LogContextExitor ctx(log, "verifyDkimSignedMime");
  const std::vector<int>& sigs = idx.instances("DKIM-Signature");
  // Tested again because the second attempt of verifyByIndex uses another index of the message,
  // which may hold a different number of signature fields.
  if (index < 0 || static_cast<size_t>(index) >= sigs.size()) return false;
  const HeaderIndex::Field& sigField =
      idx.fields()[static_cast<size_t>(sigs[static_cast<size_t>(index)])];
  // A view into msg, not a copy; the offset of the b= value is later computed from its address.
  std::string_view raw = idx.value(sigField);
  TagList tags;
  std::string error;
  if (!parseTagList(raw, tags, error)) {
    log.logError("The DKIM-Signature tag list is malformed.");
    log.logData("reason", error.c_str());
    addInfo(info, "verified", "no");
    return false;
  }
  const TagList::Tag* d = tags.find("d");
  if (!d || d->value.empty()) {
    log.logError("No domain found in DKIM-Signature header.");
    return false;
  }
  log.logData("domain", d->value.c_str());
  addInfo(info, "domain", d->value);
  const TagList::Tag* s = tags.find("s");
  std::string selector = s ? s->value : std::string();
  log.logData("selector", selector.c_str());
  addInfo(info, "selector", selector);
  if (!tagsAcceptable(tags, idx, log)) {
    addInfo(info, "verified", "no");
    return false;
  }
  const TagList::Tag* a = tags.find("a");
  // A missing a= becomes "default". That passes the key lookup with SHA-256 assumed, but matches
  // neither algorithm ending below and so ends as unrecognized.
  std::string alg = a ? lower(a->value) : std::string("default");
  struct RecordContext {
    std::string hash, d, i;
  } rc;
  rc.hash = alg.size() > 4 && alg.compare(alg.size() - 4, 4, "sha1") == 0 ? "sha1" : "sha256";
  rc.d = d->value;
  if (const TagList::Tag* it = tags.find("i")) rc.i = it->value;
  // The lambda captures nothing, so that it can be passed as a plain function. What it needs
  // travels through the context pointer, and rc has to live until fetchPublicKey returns.
  auto check = [](const char* record, const void* context, LogBase& l) {
    const RecordContext& c = *static_cast<const RecordContext*>(context);
    return dkimKeyRecordAcceptable(record, c.hash, c.d, c.i, l);
  };
  // Declared in this scope because key may point into it until the final RSA check.
  std::unique_ptr<_vnPublicKey> owned;
  const _vnPublicKey* key = fetchPublicKey(selector, d->value, keys, info, owned, log, check, &rc);
  if (!key) return false;
  const TagList::Tag* c = tags.find("c");
  std::string canon = c ? c->value : std::string("default");
  log.logData("canonicalization", canon.c_str());
  addInfo(info, "canonicalization", canon);
  log.logData("algorithm", alg.c_str());
  addInfo(info, "algorithm", alg);
  const TagList::Tag* b = tags.find("b");
  if (!b) {
    log.logError("No signature found in DKIM-Signature header.");
    return false;
  }
  if (!base64TagValue("b", b->value, log)) {
    addInfo(info, "verified", "no");
    return false;
  }
  StringBuffer bval;
  bval.append(b->value.c_str());
  removeAllWhitespace(bval);
  uint64_t bodyLen = 0;
  if (const TagList::Tag* l = tags.find("l")) {
    // Up to 76 digits: values past 2^64 cover any body.
    bodyLen = l->value.size() > 19 ? UINT64_MAX : std::stoull(l->value);
    log.logData("bodyLengthCount", l->value.c_str());
  }
  // Simple is the default for both parts. "relaxed" without a slash means a relaxed header but a
  // simple body, while "relaxed/relaxed" makes both relaxed.
  bool headerSimple = true, bodySimple = true;
  if (c) {
    headerSimple = canon.rfind("simple", 0) == 0;
    size_t slash = canon.find('/');
    bodySimple = slash == std::string::npos ||
                 (canon.size() >= 7 && canon.compare(canon.size() - 7, 7, "/simple") == 0);
  }
  const TagList::Tag* h = tags.find("h");
  addInfo(info, "signedHeaders", h->value);
  std::vector<std::string> names;
  splitNames(h->value.c_str(), names);
  std::string text;
  appendSignedHeaders(idx, names, !headerSimple, text, log);
  // The signature field itself, with its b= value (and the white space
  // around it) taken out.
  std::string field(idx.whole(sigField));
  // Turns the tag's position inside the value into a position inside the whole field. Searching
  // for "b=" instead could hit the same letters elsewhere in the field.
  size_t valueOffset = static_cast<size_t>(raw.data() - msg.data()) - sigField.start;
  size_t bStart = valueOffset + b->valueStart;
  while (bStart > valueOffset && field[bStart - 1] != '=') --bStart;
  size_t semi = field.find(';', bStart);
  field.erase(bStart, (semi == std::string::npos ? field.size() : semi) - bStart);
  if (headerSimple)
    text.append(field);
  else
    appendRelaxedHeader(field, text);
  dropFinalCrlf(text);
  if (log.verbose()) log.logData("canonHeader", text.c_str());
  std::string body;
  if (!canonicalBody(idx, msg, !bodySimple, body, log)) return false;
  size_t hashedLen = body.size();
  // The signed length applies to the canonical body. With l=300 and 1000 bytes, 300 are hashed and
  // the other 700 are reported at the end; a length beyond the body hashes all of it.
  if (bodyLen != 0 && bodyLen <= body.size()) hashedLen = static_cast<size_t>(bodyLen);
  int hashId;
  if (alg.size() >= 5 && alg.compare(alg.size() - 5, 5, "-sha1") == 0) {
    hashId = kHashSha1;
  } else if (alg.size() >= 7 && alg.compare(alg.size() - 7, 7, "-sha256") == 0) {
    hashId = kHashSha256;
  } else {
    log.logError("Unrecognized hash algorithm");
    return false;
  }
  unsigned char digest[64];
  hashBytesToRaw(body.data(), hashedLen, hashId, digest);
  StringBuffer computed;
  base64(digest, hashOutputLen(hashId), computed);
  log.logDataSb("computedBodyHash", computed);
  StringBuffer bh;
  // A missing bh= leaves the buffer empty. That never equals a computed digest, so the check fails
  // without a case of its own.
  if (const TagList::Tag* bht = tags.find("bh")) bh.append(bht->value.c_str());
  removeAllWhitespace(bh);
  // The header signature covers the bh= tag but not the body itself. This comparison is what ties
  // the body to the signature, so it has to succeed before the RSA result means anything.
  if (!bh.equalsSb(computed)) {
    log.logError("The body hash does not match.");
    addInfo(info, "verified", "no");
    return false;
  }
  log.logInfo("Verifying canonicalized message...");
  DataBuffer sigBytes;
  decodeBase64(bval.getString(), bval.length(), sigBytes);
  bool ok = dkimVerifyBytes(hashId == kHashSha1 ? "sha1" : "sha256",
                            reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                            sigBytes, *key, log);
  addInfo(info, "verified", ok ? "yes" : "no");
  // A valid signature with l= says nothing about the bytes after that length. Their number is
  // handed to the caller, who has to decide what to do with them.
  if (ok && hashedLen < body.size()) {
    std::string unsignedBytes = std::to_string(body.size() - hashedLen);
    log.logInfo("The body holds bytes after the length the signature covers.");
    log.logData("unsignedBodyBytes", unsignedBytes.c_str());
    addInfo(info, "unsignedBodyBytes", unsignedBytes);
  }
  return ok;
}

}  // namespace

bool verifyDkimByIndex(int index, const DataBuffer& input, StringBuffer& info,
                       const PreloadedKeys& keys, LogBase& log) {
  return verifyByIndex(index, input, "DKIM-Signature",
                       "No DKIM-Signature header fields are present.", "NumDkimSignatures",
                       verifyDkimSignedMime, info, keys, log);
}

}  // namespace varnok
