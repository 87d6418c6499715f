#include "data/cls_string_builder.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/str_utils.h"
#include "core/string_buffer.h"
#include "crypto/hash_state.h"
#include "data/cls_bin_data.h"
#include "data/encoding_mode.h"
#include "fileio/buffer_files.h"
#include "fileio/file_sys.h"
#include "fileio/target_read.h"
#include "fileio/text_files.h"
#include "platform/code_pages.h"
#include "text/content_coding.h"
#include "text/punycode_loops.h"
#include "text/text_ops.h"
#include "text/unicode_primitives.h"
#include "text/vn_charset.h"

namespace varnok {

namespace {

std::string u8(XString& x) {
  return x.getUtf8();
}

bool validUtf8(const unsigned char* p, uint32_t n) {
  for (uint32_t i = 0; i < n;) {
    uint32_t len = utf8SequenceLength(p + i, n - i);
    if (len == 0 || !isLegalUtf8Sequence(p + i, len)) return false;
    i += len;
  }
  return true;
}

bool isAsciiOnly(const std::string& s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

char foldLatin1(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<char>(c + 32);
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char>(c + 32);
  return static_cast<char>(c);
}

size_t findNoCase(const std::string& hay, const std::string& needle, size_t from) {
  if (needle.empty()) return from <= hay.size() ? from : std::string::npos;
  for (size_t i = from; i + needle.size() <= hay.size(); ++i) {
    size_t k = 0;
    while (k < needle.size() && foldLatin1(hay[i + k]) == foldLatin1(needle[k])) ++k;
    if (k == needle.size()) return i;
  }
  return std::string::npos;
}

// Replaces every occurrence, left to right, without rescanning replaced text.
int replaceAllIn(std::string& s, const std::string& find, const std::string& repl,
                 bool noCase = false) {
  if (find.empty()) return 0;
  std::string out;
  int n = 0;
  size_t pos = 0;
  for (;;) {
    size_t hit = noCase ? findNoCase(s, find, pos) : s.find(find, pos);
    if (hit == std::string::npos) break;
    out.append(s, pos, hit - pos);
    out += repl;
    pos = hit + find.size();
    ++n;
  }
  if (n == 0) return 0;
  out.append(s, pos, std::string::npos);
  s.swap(out);
  return n;
}

std::vector<uint32_t> codePoints(const std::string& s) {
  std::vector<uint32_t> cps;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  uint32_t pos = 0;
  while (pos < s.size()) {
    uint32_t c = decodeUtf8Char(p, static_cast<uint32_t>(s.size()), pos);
    // characters above U+FFFF come back as their packed surrogate pair
    if (c > 0xFFFF) c = 0x10000 + ((c & 0x3FF) << 10) + ((c >> 16) & 0x3FF);
    cps.push_back(c);
  }
  return cps;
}

std::string fromCodePoints(const std::vector<uint32_t>& cps) {
  std::string s;
  for (uint32_t cp : cps) {
    unsigned char buf[4];
    uint32_t n = 0;
    if (encodeUtf8Char(cp, buf, n)) s.append(reinterpret_cast<char*>(buf), n);
  }
  return s;
}

bool isWordByte(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
         (c >= 0xC0 && c != 0xD7 && c != 0xF7);
}

bool wholeWordAt(const std::string& s, size_t at, size_t len) {
  if (at > 0 && isWordByte(s[at - 1])) return false;
  if (at + len < s.size() && isWordByte(s[at + len])) return false;
  return true;
}

std::string cp1252Of(XString& x) {
  DataBuffer db;
  x.getConvertedCp(kCodePageWindows1252, db);
  return std::string(reinterpret_cast<const char*>(db.getData()), db.getSize());
}

std::string toLineEndings(const std::string& s, bool crlf) {
  std::string out;
  out.reserve(s.size() + s.size() / 16);
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n') {
      out += crlf ? "\r\n" : "\n";
      ++i;
    } else if (c == '\n' || c == '\r') {
      if (crlf) {
        out += "\r\n";
      } else {
        out += c;
      }
    } else {
      out += c;
    }
  }
  return out;
}

// The keyless permutation of a base64 text: its length and byte sum seed an
// MD5 digest that drives a shuffle of the positions.
std::vector<uint32_t> scramblePermutation(const std::string& b) {
  const uint32_t n = static_cast<uint32_t>(b.size());
  uint64_t sum = 0;
  for (unsigned char c : b) sum += c;
  uint64_t product = n * sum;
  uint8_t le[8];
  for (int i = 0; i < 8; ++i) le[i] = static_cast<uint8_t>(product >> (8 * i));
  uint8_t d[16] = {};
  hashBytesToRaw(le, 8, 5, d);
  std::vector<uint32_t> p(n);
  for (uint32_t i = 0; i < n; ++i) p[i] = i;
  uint32_t c = 0;
  for (uint32_t i = 0; i < n; ++i) {
    c = (c + d[i % 16] + p[i]) % n;
    std::swap(p[i], p[c]);
  }
  return p;
}

}  // namespace

ClsStringBuilder* ClsStringBuilder::createNewCls() {
  return new (std::nothrow) ClsStringBuilder();
}

bool ClsStringBuilder::getSerialized(XString& out) {
  CritSecExitor lock(this);
  return out.copyFromX(text);
}

bool ClsStringBuilder::Append(XString& value) {
  CritSecExitor lock(this);
  return text.appendUtf8(value.getUtf8());
}

bool ClsStringBuilder::AppendBd(ClsBinData* bd, XString& charset, int offset, int count) {
  // Both objects' locks at once: the BinData's GetEncodedSb(sb) takes them too.
  CritSecPairExitor lock(this, bd);
  if (!bd || offset < 0 || count < 0) return false;
  uint32_t size = bd->data.getSize();
  if (static_cast<uint32_t>(offset) >= size) return false;
  if (static_cast<uint64_t>(offset) + static_cast<uint32_t>(count) > size) return false;
  uint32_t n = count == 0 ? size - offset : static_cast<uint32_t>(count);
  DataBuffer slice;
  slice.append(bd->data.getData() + offset, n);
  LogNull log;
  return fio::takeTextFromEncodedBytes(slice, charset.getUtf8(), text, &log, true);
}

bool ClsStringBuilder::AppendInt(int value) {
  CritSecExitor lock(this);
  return text.appendInt(value);
}

bool ClsStringBuilder::AppendInt64(int64_t value) {
  CritSecExitor lock(this);
  return text.appendInt64(value);
}

bool ClsStringBuilder::AppendLine(XString& value, bool crlf) {
  CritSecExitor lock(this);
  if (!text.appendUtf8(value.getUtf8())) return false;
  return text.appendUtf8(crlf ? "\r\n" : "\n");
}

bool ClsStringBuilder::AppendSb(ClsStringBuilder* sb) {
  CritSecPairExitor lock(this, sb);
  if (!sb) return false;
  // Appending the builder to itself reads a copy of its current text; the
  // other's is read in place (its lock is held, and only this text grows).
  if (sb == this) {
    std::string copy = u8(text);
    return text.appendUtf8(copy.c_str());
  }
  return text.appendUtf8(sb->text.getUtf8());
}

void ClsStringBuilder::Clear() {
  CritSecExitor lock(this);
  text.clear();
}

bool ClsStringBuilder::Contains(XString& str, bool caseSensitive) {
  CritSecExitor lock(this);
  if (caseSensitive) return u8(text).find(u8(str)) != std::string::npos;
  if (str.isEmpty()) return false;
  return strStrNoCase(text.getAnsi(), str.getAnsi()) != nullptr;
}

bool ClsStringBuilder::ContainsWord(XString& word, bool caseSensitive) {
  CritSecExitor lock(this);
  std::string s = cp1252Of(text);
  std::string w = cp1252Of(word);
  if (s.empty() || w.empty()) return false;
  for (size_t at = 0;; ++at) {
    at = caseSensitive ? s.find(w, at) : findNoCase(s, w, at);
    if (at == std::string::npos) return false;
    if (wholeWordAt(s, at, w.size())) return true;
  }
}

namespace {
bool equalsNoCaseUtf8(const std::string& a, const std::string& b) {
  std::vector<uint32_t> x = codePoints(a), y = codePoints(b);
  if (x.size() != y.size()) return false;
  for (size_t i = 0; i < x.size(); ++i) {
    if (x[i] == y[i]) continue;
    if (x[i] < 0x80 && y[i] < 0x80) {
      if (std::tolower(static_cast<int>(x[i])) != std::tolower(static_cast<int>(y[i]))) {
        return false;
      }
      continue;
    }
    if (x[i] > 0xFFFF || y[i] > 0xFFFF ||
        toLowerUtf16(static_cast<uint16_t>(x[i])) != toLowerUtf16(static_cast<uint16_t>(y[i]))) {
      return false;
    }
  }
  return true;
}

bool edgeEquals(const std::string& s, const std::string& part, bool atEnd, bool caseSensitive) {
  if (part.empty()) return true;
  if (part.size() > s.size()) return false;
  std::string edge = atEnd ? s.substr(s.size() - part.size()) : s.substr(0, part.size());
  if (caseSensitive) return edge == part;
  if (isAsciiOnly(edge) && isAsciiOnly(part)) return findNoCase(edge, part, 0) == 0;
  return equalsNoCaseUtf8(edge, part);
}
}  // namespace

bool ClsStringBuilder::ContentsEqual(XString& str, bool caseSensitive) {
  CritSecExitor lock(this);
  std::string a = u8(text), b = u8(str);
  return caseSensitive ? a == b : equalsNoCaseUtf8(a, b);
}

bool ClsStringBuilder::ContentsEqualSb(ClsStringBuilder* sb, bool caseSensitive) {
  CritSecPairExitor lock(this, sb);
  if (!sb) return false;
  std::string a = u8(text), b = sb == this ? a : u8(sb->text);
  return caseSensitive ? a == b : equalsNoCaseUtf8(a, b);
}

bool ClsStringBuilder::EndsWith(XString& substr, bool caseSensitive) {
  CritSecExitor lock(this);
  return edgeEquals(u8(text), u8(substr), true, caseSensitive);
}

bool ClsStringBuilder::StartsWith(XString& substr, bool caseSensitive) {
  CritSecExitor lock(this);
  return edgeEquals(u8(text), u8(substr), false, caseSensitive);
}

bool ClsStringBuilder::GetAfterBetween(XString& searchAfter, XString& beginMark, XString& endMark,
                                       XString& out) {
  CritSecExitor lock(this);
  out.clear();
  std::string s = u8(text), after = u8(searchAfter), begin = u8(beginMark), end = u8(endMark);
  size_t pos = 0;
  for (const std::string* mark : {&after, &begin}) {
    if (mark->empty()) continue;
    size_t hit = s.find(*mark, pos);
    if (hit == std::string::npos) return false;
    pos = hit + mark->size();
  }
  if (end.empty()) return out.setFromUtf8(s.substr(pos).c_str());
  size_t hit = s.find(end, pos);
  if (hit == std::string::npos) return false;
  return out.setFromUtf8(s.substr(pos, hit - pos).c_str());
}

bool ClsStringBuilder::GetAfterFinal(XString& marker, bool removeFlag, XString& out) {
  CritSecExitor lock(this);
  std::string s = u8(text), m = u8(marker);
  size_t hit = m.empty() ? std::string::npos : s.rfind(m);
  if (hit == std::string::npos) {
    out.setFromUtf8(s.c_str());
    if (removeFlag) text.clear();
    return false;
  }
  out.setFromUtf8(s.substr(hit + m.size()).c_str());
  if (removeFlag) text.setFromUtf8(s.substr(0, hit).c_str());
  return true;
}

bool ClsStringBuilder::GetAsString(XString& out) {
  CritSecExitor lock(this);
  out.copyFromX(text);
  return true;
}

bool ClsStringBuilder::GetBefore(XString& marker, bool removeFlag, XString& out) {
  CritSecExitor lock(this);
  std::string s = u8(text), m = u8(marker);
  size_t hit = m.empty() ? std::string::npos : s.find(m);
  if (hit == std::string::npos) {
    out.setFromUtf8(s.c_str());
    if (removeFlag) text.clear();
    return false;
  }
  out.setFromUtf8(s.substr(0, hit).c_str());
  if (removeFlag) text.setFromUtf8(s.substr(hit + m.size()).c_str());
  return true;
}

bool ClsStringBuilder::GetBetween(XString& beginMark, XString& endMark, XString& out) {
  CritSecExitor lock(this);
  out.clear();
  std::string s = u8(text), b = u8(beginMark), e = u8(endMark);
  if (b.empty() || e.empty()) return false;
  size_t start = s.find(b);
  if (start == std::string::npos) return false;
  start += b.size();
  size_t stop = s.find(e, start);
  if (stop == std::string::npos) return false;
  return out.setFromUtf8(s.substr(start, stop - start).c_str());
}

bool ClsStringBuilder::GetNth(int index, XString& delimiter, bool exceptDoubleQuoted,
                              bool exceptEscaped, XString& out) {
  CritSecExitor lock(this);
  out.clear();
  if (index < 0 || index > 10000000 || text.isEmpty()) return false;
  const char* d = delimiter.getAnsi();
  StringBuffer field;
  if (!text.getUtf8Sb().getField(index, d[0], exceptDoubleQuoted, exceptEscaped, field)) {
    return false;
  }
  return out.setFromUtf8(field.getString());
}

bool ClsStringBuilder::SetNth(int index, XString& value, XString& delimiter,
                              bool exceptDoubleQuoted, bool exceptEscaped) {
  CritSecExitor lock(this);
  if (index < 0 || index > 1000000) return false;
  const char* d = delimiter.getAnsi();
  StringBuffer v;
  v.append(value.getUtf8());
  return text.getUtf8SbRw().setField(index, d[0], exceptDoubleQuoted, exceptEscaped, v);
}

bool ClsStringBuilder::LastNLines(int numLines, bool bCrlf, XString& out) {
  CritSecExitor lock(this);
  out.clear();
  std::string s = u8(text);
  if (numLines <= 0 || s.empty()) return true;
  int counted = 0;
  size_t start = 0;
  for (size_t i = s.size(); i-- > 0;) {
    if (s[i] == '\n' && ++counted == numLines) {
      start = i + 1;
      break;
    }
  }
  return out.setFromUtf8(toLineEndings(s.substr(start), bCrlf).c_str());
}

bool ClsStringBuilder::LoadFile(XString& path, XString& charset) {
  CritSecExitor lock(this);
  text.clear();
  LogNull log;
  DataBuffer bytes;
  if (!loadFileUtf8(bytes, path.getUtf8(), &log)) return false;
  std::string name = u8(charset);
  const std::string suffix = "-verify";
  bool verify = name.size() > suffix.size() &&
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
  if (verify) name.erase(name.size() - suffix.size());
  if (verify) {
    StringBuffer nm;
    nm.append(name.c_str());
    if (nm.equalsNoCase("utf-8") && !validUtf8(bytes.getData(), bytes.getSize())) {
      return false;
    }
  }
  XString loaded;
  bool ok = fio::takeTextFromEncodedBytes(bytes, name.c_str(), loaded, &log);
  if (verify && !ok) return false;
  return text.copyFromX(loaded);
}

void ClsStringBuilder::Obfuscate() {
  CritSecExitor lock(this);
  std::string s = u8(text);
  if (s.empty()) return;
  StringBuffer b64;
  encodeBase64NoCrLf(s.data(), static_cast<uint32_t>(s.size()), b64);
  std::string b = b64.getString();
  if (b.size() >= 2) {
    std::vector<uint32_t> p = scramblePermutation(b);
    for (size_t j = 0; j < b.size(); ++j) std::swap(b[j], b[p[j]]);
  }
  text.setFromUtf8(b.c_str());
}

void ClsStringBuilder::Unobfuscate() {
  CritSecExitor lock(this);
  std::string b = u8(text);
  if (b.empty()) return;
  if (b.size() >= 2) {
    std::vector<uint32_t> p = scramblePermutation(b);
    for (size_t j = b.size(); j-- > 0;) std::swap(b[j], b[p[j]]);
  }
  DataBuffer bytes;
  decodeBase64(b.data(), static_cast<uint32_t>(b.size()), bytes);
  text.clear();
  text.appendUtf8N(reinterpret_cast<const char*>(bytes.getData()), bytes.getSize());
}

bool ClsStringBuilder::Prepend(XString& value) {
  CritSecExitor lock(this);
  return text.prependUtf8(value.getUtf8());
}

bool ClsStringBuilder::PunyDecode() {
  CritSecExitor lock(this);
  std::vector<uint32_t> out;
  if (!punycodeDecodePoints(codePoints(u8(text)), out)) return false;
  return text.setFromUtf8(fromCodePoints(out).c_str());
}

bool ClsStringBuilder::PunyEncode() {
  CritSecExitor lock(this);
  std::string out;
  if (!punycodeEncodePoints(codePoints(u8(text)), out)) return false;
  return text.setFromUtf8(out.c_str());
}

bool ClsStringBuilder::RemoveAfterFinal(XString& marker) {
  CritSecExitor lock(this);
  std::string s = u8(text), m = u8(marker);
  size_t hit = m.empty() ? std::string::npos : s.rfind(m);
  if (hit == std::string::npos) return false;
  return text.setFromUtf8(s.substr(0, hit).c_str());
}

bool ClsStringBuilder::RemoveBefore(XString& marker) {
  CritSecExitor lock(this);
  std::string s = u8(text), m = u8(marker);
  size_t hit = m.empty() ? std::string::npos : s.find(m);
  if (hit == std::string::npos) return false;
  return text.setFromUtf8(s.substr(hit + m.size()).c_str());
}

int ClsStringBuilder::Replace(XString& value, XString& replacement) {
  CritSecExitor lock(this);
  std::string s = u8(text);
  int n = replaceAllIn(s, u8(value), u8(replacement));
  if (n > 0) text.setFromUtf8(s.c_str());
  return n;
}

bool ClsStringBuilder::ReplaceAfterFinal(XString& marker, XString& replacement) {
  CritSecExitor lock(this);
  std::string s = u8(text), m = u8(marker);
  size_t hit = m.empty() ? std::string::npos : s.rfind(m);
  if (hit == std::string::npos) return false;
  return text.setFromUtf8((s.substr(0, hit + m.size()) + u8(replacement)).c_str());
}

bool ClsStringBuilder::ReplaceAllBetween(XString& beginMark, XString& endMark, XString& replacement,
                                         bool replaceMarks) {
  CritSecExitor lock(this);
  std::string s = u8(text), b = u8(beginMark), e = u8(endMark);
  size_t bAt = s.find(b);
  if (bAt == std::string::npos) return false;
  size_t eAt = s.find(e, bAt + b.size());
  if (eAt == std::string::npos) return false;
  std::string out = s.substr(0, bAt);
  if (!replaceMarks) out += b;
  out += u8(replacement);
  if (!replaceMarks) out += e;
  out += s.substr(eAt + e.size());
  return text.setFromUtf8(out.c_str());
}

int ClsStringBuilder::ReplaceBetween(XString& beginMark, XString& endMark, XString& value,
                                     XString& replacement) {
  CritSecExitor lock(this);
  std::string s = u8(text), b = u8(beginMark), e = u8(endMark);
  // With both markers empty every region would be empty and found at the
  // same place again: the scan would never end.
  if (b.empty() && e.empty()) return 0;
  std::string v = u8(value), r = u8(replacement), out;
  int regions = 0;
  size_t pos = 0;
  for (;;) {
    size_t bAt = s.find(b, pos);
    if (bAt == std::string::npos) break;
    size_t inner = bAt + b.size();
    size_t eAt = s.find(e, inner);
    if (eAt == std::string::npos) break;
    std::string region = s.substr(inner, eAt - inner);
    replaceAllIn(region, v, r);
    out.append(s, pos, inner - pos);
    out += region;
    out += e;
    pos = eAt + e.size();
    ++regions;
    if (pos >= s.size() && e.empty() && b.empty()) break;
  }
  if (regions == 0) return 0;
  out.append(s, pos, std::string::npos);
  text.setFromUtf8(out.c_str());
  return regions;
}

bool ClsStringBuilder::ReplaceFirst(XString& value, XString& replacement) {
  CritSecExitor lock(this);
  std::string s = u8(text), v = u8(value);
  size_t hit = v.empty() ? std::string::npos : s.find(v);
  if (hit == std::string::npos) return false;
  s.replace(hit, v.size(), u8(replacement));
  return text.setFromUtf8(s.c_str());
}

int ClsStringBuilder::ReplaceI(XString& value, int replacement) {
  XString r;
  r.appendInt(replacement);
  return Replace(value, r);
}

int ClsStringBuilder::ReplaceNoCase(XString& value, XString& replacement) {
  CritSecExitor lock(this);
  std::string s = u8(text), v = u8(value), r = u8(replacement);
  if (v.empty()) return 0;
  if (isAsciiOnly(v) && isAsciiOnly(r)) {
    int n = replaceAllIn(s, v, r, true);
    if (n > 0) text.setFromUtf8(s.c_str());
    return n;
  }
  // Other text: compared by code point through the library's lower-case map.
  std::vector<uint32_t> t = codePoints(s), find = codePoints(v), repl = codePoints(r), out;
  auto lower = [](uint32_t cp) {
    return cp <= 0xFFFF ? toLowerUtf16(static_cast<uint16_t>(cp)) : cp;
  };
  int n = 0;
  for (size_t i = 0; i < t.size();) {
    bool match = i + find.size() <= t.size();
    for (size_t k = 0; match && k < find.size(); ++k) match = lower(t[i + k]) == lower(find[k]);
    if (match) {
      out.insert(out.end(), repl.begin(), repl.end());
      i += find.size();
      ++n;
    } else {
      out.push_back(t[i++]);
    }
  }
  if (n > 0) text.setFromUtf8(fromCodePoints(out).c_str());
  return n;
}

int ClsStringBuilder::ReplaceWord(XString& value, XString& replacement) {
  CritSecExitor lock(this);
  std::string s = cp1252Of(text), v = cp1252Of(value), r = cp1252Of(replacement);
  if (v.empty()) return 0;
  std::string out;
  int n = 0;
  size_t pos = 0;
  for (size_t at = s.find(v); at != std::string::npos; at = s.find(v, at + 1)) {
    if (at < pos || !wholeWordAt(s, at, v.size())) continue;
    out.append(s, pos, at - pos);
    out += r;
    pos = at + v.size();
    at = pos - 1;
    ++n;
  }
  if (n == 0) return 0;
  out.append(s, pos, std::string::npos);
  DataBuffer bytes;
  bytes.append(out.data(), static_cast<uint32_t>(out.size()));
  LogNull log;
  fio::takeTextFromEncodedBytes(bytes, "windows-1252", text, &log);
  return n;
}

void ClsStringBuilder::SecureClear() {
  CritSecExitor lock(this);
  text.secureClear();
}

bool ClsStringBuilder::SetString(XString& value) {
  CritSecExitor lock(this);
  return text.copyFromX(value);
}

bool ClsStringBuilder::ToCRLF() {
  CritSecExitor lock(this);
  text.setFromUtf8(toLineEndings(u8(text), true).c_str());
  return true;
}

bool ClsStringBuilder::ToLF() {
  CritSecExitor lock(this);
  std::string s = u8(text);
  replaceAllIn(s, "\r\n", "\n");
  text.setFromUtf8(s.c_str());
  return true;
}

bool ClsStringBuilder::ToLowercase() {
  CritSecExitor lock(this);
  text.toLowerCase();
  return true;
}

bool ClsStringBuilder::ToUppercase() {
  CritSecExitor lock(this);
  text.toUpperCase();
  return true;
}

bool ClsStringBuilder::Trim() {
  CritSecExitor lock(this);
  std::string s = u8(text);
  size_t b = s.find_first_not_of(" \t\r\n");
  size_t e = s.find_last_not_of(" \t\r\n");
  text.setFromUtf8(b == std::string::npos ? "" : s.substr(b, e - b + 1).c_str());
  return true;
}

bool ClsStringBuilder::TrimInsideSpaces() {
  CritSecExitor lock(this);
  std::string out;
  for (char c : u8(text)) {
    if (c == '\t' || c == '\r' || c == '\n') c = ' ';
    if (c == ' ' && !out.empty() && out.back() == ' ') continue;
    out += c;
  }
  text.setFromUtf8(out.c_str());
  return true;
}

bool ClsStringBuilder::bytesForFile(XString& charset, bool emitBom, DataBuffer& out) {
  StringBuffer name;
  name.append(charset.getUtf8());
  if (name.equalsNoCase("ansi")) return text.getConvertedCp(kCodePageWindows1252, out);
  _vnCharset cs;
  cs.setByName(charset.getAnsi());
  return emitBom ? getConvertedWithPreambleByCharset(text, cs, out)
                 : getConvertedByCharset(text, cs, out);
}

bool ClsStringBuilder::WriteFile(XString& path, XString& charset, bool emitBom) {
  CritSecExitor lock(this);
  DataBuffer bytes;
  bytesForFile(charset, emitBom, bytes);
  return FileSys::writeEntireFileUtf8(path.getUtf8(), bytes, nullptr);
}

bool ClsStringBuilder::WriteFileIfModified(XString& path, XString& charset, bool emitBom) {
  CritSecExitor lock(this);
  DataBuffer bytes;
  bytesForFile(charset, emitBom, bytes);
  // The compare never opens a FIFO or device at the name for reading.
  if (targetHolds(path.getUtf8(), bytes.getData(), bytes.getSize())) return true;
  return FileSys::writeEntireFileUtf8(path.getUtf8(), bytes, nullptr);
}

int ClsStringBuilder::get_IntValue() {
  CritSecExitor lock(this);
  const char* p = text.getUtf8();
  while (*p == ' ' || *p == '\t') ++p;
  bool neg = false;
  if (*p == '-' || *p == '+') neg = *p++ == '-';
  uint32_t v = 0;
  while (*p >= '0' && *p <= '9') v = v * 10 + static_cast<uint32_t>(*p++ - '0');
  return static_cast<int>(neg ? 0u - v : v);
}

void ClsStringBuilder::put_IntValue(int value) {
  CritSecExitor lock(this);
  text.clear();
  text.appendInt(value);
}

bool ClsStringBuilder::get_IsBase64() {
  CritSecExitor lock(this);
  bool seenPad = false;
  for (unsigned char c : u8(text)) {
    bool alpha = std::isalnum(c) || c == '+' || c == '/';
    if (c == '=') {
      seenPad = true;
    } else if (alpha) {
      if (seenPad) return false;
    } else if (c != '\t' && c != '\n' && c != '\r' && c != ' ') {
      return false;
    }
  }
  return true;
}

int ClsStringBuilder::get_Length() {
  CritSecExitor lock(this);
  return static_cast<int>(text.getNumChars());
}

bool ClsStringBuilder::AppendEncoded(DataBuffer& bytes, XString& encoding) {
  CritSecExitor lock(this);
  // The encoder empties what it writes to on an unknown name, so it writes
  // into a buffer of its own and the text changes only on success.
  StringBuffer encoded;
  if (!encodeBytesByName(encoding.getUtf8(), bytes.getData(), bytes.getSize(), encoded)) {
    return false;
  }
  return text.appendUtf8(encoded.getString());
}

bool ClsStringBuilder::Decode(XString& encoding, XString& charset) {
  CritSecExitor lock(this);
  LogNull log;
  DataBuffer bytes;
  if (!GetDecoded(encoding, bytes)) return false;
  XString decoded;
  if (!fio::takeTextFromEncodedBytes(bytes, charset.getUtf8(), decoded, &log)) return false;
  return text.copyFromX(decoded);
}

bool ClsStringBuilder::Encode(XString& encoding, XString& charset) {
  CritSecExitor lock(this);
  XString out;
  if (!GetEncoded(encoding, charset, out)) return false;
  return text.copyFromX(out);
}

bool ClsStringBuilder::EntityDecode() {
  CritSecExitor lock(this);
  StringBuffer& sb = text.getUtf8SbRw();
  decodeHtmlEntities(sb);
  std::string s = sb.getString();
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '&' && i + 2 < s.size() && s[i + 1] == '#') {
      bool hex = s[i + 2] == 'x' || s[i + 2] == 'X';
      size_t j = i + (hex ? 3 : 2);
      uint32_t v = 0;
      size_t digits = 0;
      while (j < s.size() && (hex ? std::isxdigit(static_cast<unsigned char>(s[j]))
                                  : std::isdigit(static_cast<unsigned char>(s[j])))) {
        char c = s[j];
        v = v * (hex ? 16 : 10) +
            (std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10));
        if (v > 0xFFFF) v = 0xFFFF + 1;
        ++j;
        ++digits;
      }
      if (digits > 0 && j < s.size() && s[j] == ';' && v <= 0xFFFF) {
        out += fromCodePoints({v});
        i = j;
        continue;
      }
    }
    out += s[i];
  }
  return text.setFromUtf8(out.c_str());
}

bool ClsStringBuilder::GetDecoded(XString& encoding, DataBuffer& out) {
  CritSecExitor lock(this);
  LogNull log;
  DataBuffer bytes;
  if (!EncodingMode(encoding).decode(text, bytes, log)) return false;
  return out.appendDb(bytes);
}

bool ClsStringBuilder::GetEncoded(XString& encoding, XString& charset, XString& out) {
  CritSecExitor lock(this);
  LogNull log;
  out.clear();
  return EncodingMode(encoding).encodeString(text, charset, out, log);
}

void copyTextOf(ClsStringBuilder* sb, XString& out) {
  if (!sb) return;
  CritSecExitor lock(sb);
  out.copyFromX(sb->text);
}

void giveTextTo(ClsStringBuilder* sb, XString& text, bool append) {
  if (!sb) return;
  CritSecExitor lock(sb);
  if (append && !sb->text.isEmpty()) {
    sb->text.appendX(text);
  } else {
    sb->text.clear();
    sb->text.takeUtf8Sb(text.getUtf8SbRw());
  }
}

}  // namespace varnok
