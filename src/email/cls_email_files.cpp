// Email: the language guess, the global keys that identify one message
// wherever a copy is found, the EDIFACT body, the distribution-list field
// and the file utilities.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/crit_sec.h"
#include "core/log_base.h"
#include "crypto/hash_ids.h"
#include "crypto/hash_util.h"
#include "email/cls_email.h"
#include "fileio/buffer_files.h"
#include "text/unicode_info.h"
#include "text/vn_charset.h"
#include "xml/html_help.h"

namespace varnok {

namespace {

using Counts = UnicodeInfo;

// Ties a language to the character category that must be counted for it and to a test on the
// charset name.
struct Family {
  const char* result;
  int category;
  bool (*test)(const std::string&);
};

bool endsWith(const std::string& s, const char* tail) {
  size_t n = strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}
bool beginsWith(const std::string& s, const char* head) {
  // Searching backwards from position 0 can match only at the start, so the rest of the string is
  // not scanned.
  return s.rfind(head, 0) == 0;
}

// The tests expect lower case with hyphens, as get_Language prepares the name: "KS_C_5601" arrives
// as "ks-c-5601" and meets "ks-c". The row order also fixes the return points, from 6 and 7 for
// russian to 20 and 21 for chinese.
const Family kFamilies[] = {
    {"russian", UnicodeInfo::kCyrillic,
     [](const std::string& c) {
       return c == "windows-1251" || c == "iso-8859-5" || beginsWith(c, "koi");
     }},
    {"greek", UnicodeInfo::kGreek,
     [](const std::string& c) { return c == "windows-1253" || c == "iso-8859-7"; }},
    {"hebrew", UnicodeInfo::kHebrew,
     [](const std::string& c) { return c == "windows-1255" || c == "iso-8859-8"; }},
    {"arabic", UnicodeInfo::kArabic,
     [](const std::string& c) { return c == "windows-1256" || c == "iso-8859-6"; }},
    {"thai", UnicodeInfo::kThai, [](const std::string& c) { return c == "windows-874"; }},
    {"japanese", UnicodeInfo::kJapanese,
     [](const std::string& c) { return endsWith(c, "jis") || endsWith(c, "jp"); }},
    {"korean", UnicodeInfo::kKorean,
     [](const std::string& c) { return beginsWith(c, "ks-c") || endsWith(c, "-kr"); }},
    {"chinese", UnicodeInfo::kChinese,
     [](const std::string& c) { return c == "big5" || beginsWith(c, "gb") || endsWith(c, "-cn"); }},
};

// Indexed by category minus kDevanagari, so the order has to follow the UnicodeInfo constants up
// to kGeorgian.
const char* const kScripts[] = {"devanagari", "bengali", "gurmukhi", "gujarati",  "oriya",
                                "tamil",      "teluga",  "kannada",  "malayalam", "sinhala",
                                "lao",        "tibetan", "myanmar",  "georgian"};

// The vote of steps 7 and 9: for a falling threshold the first category
// above it wins; `viet` is the Latin Extended Additional count below which
// central European letters mean "central".
const char* vote(const Counts& c, int from, int step, uint32_t viet, int first, int& point) {
  struct Rule {
    int category;
    const char* result;
  };
  static const Rule kRules[] = {
      {UnicodeInfo::kJapanese, "japanese"}, {UnicodeInfo::kArabic, "arabic"},
      {UnicodeInfo::kHebrew, "hebrew"},     {UnicodeInfo::kGreek, "greek"},
      {UnicodeInfo::kKorean, "korean"},     {UnicodeInfo::kThai, "thai"},
      {UnicodeInfo::kChinese, "chinese"}};
  // The largest count tends to win, and the checking order settles near ties. With 3 Cyrillic and
  // 5 Greek letters in a subject, threshold 4 gives greek at point 22 + 2 + 3 = 27. In a body with
  // 12 and 18, threshold 10 is passed by both and Cyrillic is checked first, giving russian at 31.
  for (int t = from; t >= 0; t -= step) {
    uint32_t th = static_cast<uint32_t>(t);
    if (c.getCount(UnicodeInfo::kLatinExtendedAdditional) > th) {
      point = first == 22 ? 220 : 310;
      return "vietnamese";
    }
    if (c.getCount(UnicodeInfo::kCyrillic) > th) {
      point = first;
      return "russian";
    }
    if (c.getCount(UnicodeInfo::kCentralEuropean) > th) {
      point = first + 1;
      return c.getCount(UnicodeInfo::kLatinExtendedAdditional) < viet ? "central" : "vietnamese";
    }
    for (int k = 0; k < 7; ++k)
      if (c.getCount(kRules[k].category) > th) {
        point = first + 2 + k;
        return kRules[k].result;
      }
  }
  return nullptr;
}

// A single character is enough here, and the lowest category number wins when several scripts
// occur.
const char* scriptOf(const Counts& c) {
  for (int k = UnicodeInfo::kDevanagari; k <= UnicodeInfo::kGeorgian; ++k)
    if (c.getCount(k) > 0) return kScripts[k - UnicodeInfo::kDevanagari];
  return nullptr;
}

// Goes from strong evidence to weak: charsets that settle it alone, charsets backed by character
// counts, then counts alone, with the subject (s) before the body (b). The point records which
// rule answered and goes to the log.
const char* guessLanguage(const std::string& cs, const Counts& s, const Counts& b, int& point) {
  auto at = [&point](int p, const char* r) {
    point = p;
    return r;
  };
  if (cs == "windows-1250" || cs == "iso-8859-2") {
    // The charset alone is not enough for this group. A message with no central European letters
    // falls through to the later rules.
    if (s.getCount(UnicodeInfo::kCentralEuropean) > 0) return at(1, "central");
    if (b.getCount(UnicodeInfo::kCentralEuropean) > 0) return at(2, "central");
  }
  if (cs == "windows-1254" || cs == "iso-8859-9") return at(3, "turkish");
  if (cs == "windows-1257" || cs == "iso-8859-4") return at(4, "baltic");
  if (cs == "windows-1258") return at(5, "vietnamese");
  const uint64_t latin = b.getCount(UnicodeInfo::kLatin1);
  int i = 0;
  for (const Family& f : kFamilies) {
    if (f.test(cs)) {
      if (s.getCount(f.category) > 0) return at(6 + 2 * i, f.result);
      // Body letters must exceed half the Latin-1 count: 30 against 50 passes as 60 > 50, while 25
      // against 50 does not. The product is 64-bit so that a large count cannot wrap, and two zero
      // counts fail.
      if (2ull * b.getCount(f.category) > latin) return at(7 + 2 * i, f.result);
    }
    ++i;
  }
  if (const char* r = vote(s, 25, 1, 2, 22, point)) return r;
  if (const char* r = scriptOf(s)) return at(300, r);
  if (const char* r = vote(b, 250, 10, 11, 31, point)) return r;
  if (const char* r = scriptOf(b)) return at(400, r);
  return at(40, "latin1");
}

// Passes a missing part on as null. The pointer refers to the part's own buffer and is valid only
// while that part exists.
const DataBuffer* bodyOf(const MimeMessage2* p) {
  return p ? &p->getBodyBuffer() : nullptr;
}

}  // namespace

// Reports "unknown" without a valid e-mail, and otherwise a lower-case language or script-group
// name. Nothing is stored, so each call counts again.
void ClsEmail::get_Language(XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "Language");
  out.clear();
  Email2* e = m_email && m_email->isValid() ? m_email.get() : nullptr;
  if (!e) {
    out.appendUtf8("unknown");
    return;
  }
  StringBuffer charset;
  {
    // The charset sits in the shared common object under its own mutex, so it is copied and the
    // mutex is let go before any counting.
    std::lock_guard<std::mutex> g(m_common->mutex());
    charset.setSb(m_common->m_charset);
  }
  charset.toLowerCase();
  charset.replaceAll("_", "-");
  m_log.logData("charset", charset.getString());
  std::string cs = charset.getString();
  // These charsets settle the answer at once, without looking at the subject or body.
  if (cs == "windows-1252" || cs == "iso-8859-1" || cs == "us-ascii") {
    out.appendUtf8("latin1");
    return;
  }
  // The separators the texts drop are ASCII, which no rule counts, so the
  // texts are counted as they stand.
  Counts s, b;
  StringBuffer subject;
  e->root().getHeaderFieldUtf8("Subject", subject, m_log);
  s.countScriptsUtf8(subject.getString(), subject.length());
  if (const DataBuffer* plain = bodyOf(e->findBody("text/plain")))
    b.countScriptsUtf8(reinterpret_cast<const char*>(plain->getData()), plain->getSize());
  if (const DataBuffer* html = bodyOf(e->findBody("text/html"))) {
    // Tags are stripped in place, so this works on a copy and the message keeps its HTML. Counting
    // tag names as text would add letters that the reader does not see.
    StringBuffer text;
    text.appendN(reinterpret_cast<const char*>(html->getData()), html->getSize());
    _vnHtmlHelp::stripTags(text);
    b.countScriptsUtf8(text.getString(), text.length());
  }
  int point = 0;
  const char* result = guessLanguage(cs, s, b, point);
  m_log.logDataInt("returnPoint", point);
  out.appendUtf8(result);
}

namespace {

void rawField(const MimeMessage2& root, const char* name, StringBuffer& out) {
  out.clear();
  root.header().getFieldValue(name, out);
}

// Hashes the data with MD5 and encodes the digest under the named encoding. Folding halves the
// key: in hex, 32 digits become 16.
bool globalKeyOf(const StringBuffer& data, XString& encoding, bool fold, XString& out) {
  DataBuffer digest;
  hashBytesToDb(data.getString(), data.length(), kHashMd5, digest);
  if (fold && digest.getSize() == 16) {
    unsigned char* d = digest.getData();
    // XORs the second half into the first, so 0xA5 at byte 0 and 0x0F at byte 8 give 0xAA. The
    // digest is shortened afterwards, because the second half is needed until the loop ends.
    for (int i = 0; i < 8; ++i) d[i] ^= d[i + 8];
    digest.shorten(8);
  }
  StringBuffer enc;
  bool ok = encodeBytesByName(encoding.getUtf8(), digest.getData(), digest.getSize(), enc);
  out.clear();
  out.appendSbUtf8(enc);
  return ok;
}

}  // namespace

// Joins the raw field values with no separator and drops every '|'. The field order and exact
// bytes are part of the key, so changing either would stop new keys from matching stored ones.
// Without a valid e-mail the hash is that of empty data.
bool ClsEmail::ComputeGlobalKey(XString& encoding, bool fold, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "ComputeGlobalKey");
  StringBuffer data;
  if (m_email && m_email->isValid()) {
    for (const char* name : {"Message-ID", "Subject", "From", "Date", "To"}) {
      StringBuffer v;
      rawField(m_email->root(), name, v);
      data.appendSb(v);
    }
    data.removeChar('|');
  }
  globalKeyOf(data, encoding, fold, out);
  return true;
}

// Builds a normalised text of five CRLF-separated parts: message id, subject, sender, date and
// recipients. Unlike ComputeGlobalKey, it evens out differences in folding, letter case of
// addresses and recipient order. A missing part still leaves its line in place, so the others do
// not shift.
bool ClsEmail::ComputeGlobalKey2(XString& encoding, bool fold, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "ComputeGlobalKey2");
  m_log.logDataInt("bFold", fold ? 1 : 0);
  StringBuffer data;
  if (Email2* e = m_email && m_email->isValid() ? m_email.get() : nullptr) {
    const MimeMessage2& root = e->root();
    StringBuffer v;
    rawField(root, "Message-ID", v);
    data.appendSb(v);
    data.append("\r\n");
    rawField(root, "Subject", v);
    v.trimWhitespace();
    v.replaceAll("\t", " ");
    v.replaceAll("\r", " ");
    v.replaceAll("\n", " ");
    // One pass only shortens a run, so it repeats until nothing is replaced. A subject folded with
    // CR, LF and tab has three spaces here, then two, then one.
    while (v.replaceAll("  ", " ") > 0) {
    }
    data.appendSb(v);
    data.append("\r\n");
    std::vector<_vnEmailAddress> from;
    root.getAddressList("From", from, m_log);
    // The buffer still holds the subject. Without clearing it, a message with no From address
    // would hash the subject twice.
    v.clear();
    // Just the first sender's address counts, so a changed display name does not alter the key.
    if (!from.empty()) v.setSb(from[0].m_address);
    v.toLowerCase();
    data.appendSb(v);
    data.append("\r\n");
    rawField(root, "Date", v);
    v.trimWhitespace();
    data.appendSb(v);
    data.append("\r\n");
    std::vector<std::string> addrs;
    // Both recipient kinds go into one list, so moving an address from one kind to the other keeps
    // the key. The kind used for Bcc, 3, is left out, as copies of a message can differ there.
    for (int kind = 1; kind <= 2; ++kind) {
      std::vector<_vnEmailAddress> list;
      e->getRecipients(kind, list, m_log);
      for (const _vnEmailAddress& a : list) {
        if (!a.m_address.length()) continue;
        StringBuffer low;
        low.setSb(a.m_address);
        low.toLowerCase();
        std::string s = low.getString();
        // Each address once, ignoring case.
        bool seen = std::any_of(addrs.begin(), addrs.end(), [&](const std::string& x) {
          return strcasecmp(x.c_str(), s.c_str()) == 0;
        });
        if (!seen) addrs.push_back(s);
      }
    }
    // Sorting makes the key independent of the order in which recipients are listed.
    std::sort(addrs.begin(), addrs.end());
    for (size_t i = 0; i < addrs.size(); ++i) {
      if (i) data.appendChar(',');
      data.append(addrs[i].c_str());
    }
  }
  m_log.logData("dataToHash", data.getString());
  globalKeyOf(data, encoding, fold, out);
  return true;
}

// ---- EDIFACT body, distribution list and file utilities ----

void ClsEmail::SetEdifactBody(XString& message, XString& name, XString& filename,
                              XString& charset) {
  // The whole message becomes one base64 attachment part. Existing parts are removed first and the
  // earlier body is replaced, so nothing of the old content stays beside the new.
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SetEdifactBody");
  if (!m_email || !m_email->isValid()) {
    m_log.logError("No internal email object.");
    return;
  }
  MimeMessage2& root = m_email->root();
  _vnCharset cs;
  cs.setByName(charset.getUtf8());
  DataBuffer bytes;
  if (!message.getConvertedByCharset(cs, bytes)) m_log.logError("Failed to convert to charset.");
  root.deleteAllParts();
  root.setBodyRaw(bytes.getData(), bytes.getSize());
  root.setTransferEncoding("base64", m_log);
  root.clearCharset(m_log);
  root.setContentTypeFields("application/EDIFACT", name.getUtf8(), "", "", "", "", "", m_log);
  // The header text is rebuilt after the charset and type fields have been changed, so it reflects
  // both.
  root.updateContentTypeHeader(m_log);
  root.setDisposition("attachment", filename.getUtf8(), m_log);
  // The attachment list worked out earlier describes the deleted parts, so it has to be built
  // afresh at the next use.
  m_attachCacheValid = false;
}

// The name is derived from the raw Date field alone, so the subject and sender have no influence
// on it. False leaves the output empty.
bool ClsEmail::GenerateFilename(XString& out) {
  CritSecExitor lock(this);
  out.clear();
  if (!m_email || !m_email->isValid()) return false;
  StringBuffer date, name;
  m_email->root().header().getFieldValue("Date", date);
  Email2::generateEmlFilename(date.getString(), name);
  out.appendSbUtf8(name);
  return true;
}

// Reads a file from disk and does not touch the message. The e-mail object lends only its lock and
// its log.
bool ClsEmail::GetFileContent(XString& path, DataBuffer& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetFileContent");
  bool ok = loadFileUtf8(out, path.getUtf8(), &m_log);
  logSuccessFailure(ok);
  return ok;
}

// The list lives in a header field of the message itself, so it travels with the MIME text.
// Without a valid e-mail the output is empty.
void ClsEmail::get_FileDistList(XString& out) {
  CritSecExitor lock(this);
  out.clear();
  if (!m_email || !m_email->isValid()) return;
  StringBuffer v;
  LogNull quiet;
  m_email->root().getHeaderFieldUtf8("VNX-FileDistList", v, quiet);
  out.appendSbUtf8(v);
}

void ClsEmail::put_FileDistList(XString& v) {
  CritSecExitor lock(this);
  if (!m_email || !m_email->isValid()) return;
  StringBuffer value(v.getUtf8());
  // A line break inside the value would end the header field and start another. The breaks are
  // removed, not replaced, so "a" CR LF "b" is stored as "ab".
  value.removeChar('\r');
  value.removeChar('\n');
  value.trimWhitespace();
  LogNull quiet;
  // A value that is empty after trimming deletes the field, so no blank header is left behind.
  if (!value.length())
    m_email->root().removeHeaderField("VNX-FileDistList", true);
  else
    m_email->root().setHeaderField("VNX-FileDistList", value.getString(), quiet);
}

}  // namespace varnok
