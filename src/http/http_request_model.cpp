/*
 * Keeps an HTTP request as verb, path, header fields, items and a body source, and turns it into a
 * head and a segmented body in generate(). The setters route Host and Content-Type into members of
 * their own and drop Content-Length, because generate() writes those lines itself. The verb, the
 * content type and the body source together decide whether the items become a query string, form
 * text or multipart parts. Item text stays in UTF-8 until the body or query is built and is
 * converted to m_charset there. generate() resets its two outputs first and does not change the
 * model, so it can be called again after further edits.
 */
#include "http/http_request_model.h"

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "core/log_base.h"
#include "core/xstring.h"
#include "crypto/random.h"
#include "http/http_url.h"
#include "mime/mime_message.h"
#include "net/url_object.h"
#include "platform/code_pages.h"
#include "text/charset_names.h"

namespace varnok {

namespace {

std::string lower(std::string s) {
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which a plain char above 0x7f can have.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool startsNoCase(const std::string& s, const char* prefix) {
  size_t n = std::strlen(prefix);
  return s.size() >= n && equalsNoCase(s.substr(0, n), prefix);
}

// Gives -1 for an empty path, a missing file or something that is not a regular file, so 0 means a
// file that exists and is empty. Callers rely on that difference: hasMimeBody() asks for > 0,
// bodyKind() for >= 0.
int64_t fileSizeOf(const std::string& path) {
  struct stat st;
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}

std::string baseName(const std::string& p) {
  // Both separators count on every platform, so "C:\dir\a.txt" gives "a.txt". A path that ends in
  // a separator gives an empty name.
  size_t s = p.find_last_of("/\\");
  return s == std::string::npos ? p : p.substr(s + 1);
}

// The value part of a url-encoded pair: letters, digits and ",-._~" stay.
void appendValueEncoded(const std::string& v, std::string& out) {
  static const char* hex = "0123456789ABCDEF";
  for (unsigned char c : v) {
    if (std::isalnum(c) || c == ',' || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // The loop variable is unsigned, so both indexes stay in 0..15: byte 0xE9 gives c >> 4 = 14
      // and c & 15 = 9, written "%E9". A space becomes "%20" here, not "+".
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
}

bool isVerb(const std::string& v, const char* w) { return equalsNoCase(v, w); }

}  // namespace

std::string utf8ToCharset(const std::string& utf8, const std::string& charset) {
  std::string cs = trimmed(charset);
  if (cs.empty() || equalsNoCase(cs, "utf-8") || equalsNoCase(cs, "utf8")) return utf8;
  XString x;
  x.setFromUtf8N(utf8.data(), static_cast<uint32_t>(utf8.size()));
  DataBuffer db;
  if (!x.getConvertedByName(cs.c_str(), false, db)) return utf8;
  // The size is passed on because converted text may hold zero bytes, as UTF-16 does; a plain C
  // string would end at the first one.
  return std::string(reinterpret_cast<const char*>(db.getData()), db.getSize());
}

std::string newMultipartBoundary() {
  // Twelve '-', then twelve pairs of "0" and a random digit.
  unsigned char rnd[12];
  // A boundary is produced even when randomFill() fails; std::rand() then fills the bytes.
  if (!randomFill(sizeof rnd, rnd)) {
    for (size_t i = 0; i < sizeof rnd; ++i) rnd[i] = static_cast<unsigned char>(std::rand());
  }
  std::string b(12, '-');
  for (unsigned char r : rnd) {
    b += '0';
    // Byte 47 gives 47 % 10 = 7 and so the pair "07". The result is 12 + 24 = 36 characters long.
    b += static_cast<char>('0' + r % 10);
  }
  return b;
}

// The charset starts as the name of the system's ANSI code page, so text items are not sent as
// UTF-8 unless that is the code page or m_charset is changed.
HttpRequestModel::HttpRequestModel() {
  StringBuffer name;
  if (codePageToCharsetName(static_cast<int>(platform::ansiCodePage()), name))
    m_charset = name.getString();
  else
    m_charset = "windows-1252";
}

void HttpRequestModel::setVerb(const std::string& v) {
  m_verb = trimmed(v);
  if (m_verb.empty()) m_verb = "GET";
}

void HttpRequestModel::setPath(const std::string& p) {
  std::string s = trimmed(p);
  if (s.empty()) s = "/";
  // Backslashes are turned only when the path starts with one: "\a\b" becomes "/a/b", while "a\b"
  // becomes "/a\b". In each case the stored path starts with "/".
  if (s[0] == '\\')
    for (char& c : s)
      if (c == '\\') c = '/';
  if (s[0] != '/') s = "/" + s;
  m_path = s;
}

void HttpRequestModel::setHeaderField(const std::string& nameIn, const std::string& value,
                                      bool keepEmpty) {
  std::string name = trimmed(nameIn);
  if (name.empty()) return;
  if (equalsNoCase(name, "Host")) {
    m_hostValue = trimmed(value);
    return;
  }
  if (equalsNoCase(name, "Content-Type")) {
    m_contentType = trimmed(value);
    return;
  }
  // Dropped without a message: generate() counts the finished body and writes the length itself.
  if (equalsNoCase(name, "Content-Length")) return;
  // Without keepEmpty an empty value means removal. Host and Content-Type have already returned
  // above, so for them an empty value just clears the member.
  if (!keepEmpty && trimmed(value).empty()) {
    removeHeaderField(name);
    return;
  }
  bool set = false;
  // The first match takes the new value in place, so the field keeps its position in the list.
  // Later duplicates are erased, or left with their old values when keepEmpty is set. After an
  // erase the index stays put, because the next field has moved into that slot.
  for (size_t i = 0; i < m_fields.size();) {
    if (equalsNoCase(m_fields[i].name, name.c_str())) {
      if (!set) {
        m_fields[i].value = value;
        set = true;
      } else if (!keepEmpty) {
        m_fields.erase(m_fields.begin() + static_cast<long>(i));
        continue;
      }
    }
    ++i;
  }
  if (!set) m_fields.push_back({name, value});
}

// Host and Content-Type count as present only when they are not empty, whereas a listed field with
// an empty value still gives true. With duplicates the first one is returned.
bool HttpRequestModel::getHeaderField(const std::string& nameIn, std::string& out) const {
  std::string name = trimmed(nameIn);
  out.clear();
  if (equalsNoCase(name, "Host")) {
    out = m_hostValue;
    return !out.empty();
  }
  if (equalsNoCase(name, "Content-Type")) {
    out = m_contentType;
    return !out.empty();
  }
  for (const HttpField& f : m_fields)
    if (equalsNoCase(f.name, name.c_str())) {
      out = f.value;
      return true;
    }
  return false;
}

bool HttpRequestModel::hasHeaderField(const std::string& name) const {
  std::string v;
  return getHeaderField(name, v) || (!equalsNoCase(trimmed(name), "Host") &&
                                     !equalsNoCase(trimmed(name), "Content-Type") &&
                                     [&] {
                                       for (const HttpField& f : m_fields)
                                         if (equalsNoCase(f.name, trimmed(name).c_str())) return true;
                                       return false;
                                     }());
}

// Removes each field of that name, not just the first. It works on m_fields alone, so m_hostValue
// and m_contentType keep their values.
void HttpRequestModel::removeHeaderField(const std::string& nameIn) {
  std::string name = trimmed(nameIn);
  for (size_t i = 0; i < m_fields.size();) {
    if (equalsNoCase(m_fields[i].name, name.c_str()))
      m_fields.erase(m_fields.begin() + static_cast<long>(i));
    else
      ++i;
  }
}

void HttpRequestModel::loadHeaderText(const std::string& text) {
  m_fields.clear();
  std::string line, all;
  std::vector<std::string> lines;
  size_t pos = 0;
  // pos may equal the size when the text ends in a newline; substr() accepts that and gives an
  // empty line, which is dropped. The loop is left through the break once no newline remains.
  while (pos <= text.size()) {
    size_t e = text.find('\n', pos);
    std::string l = text.substr(pos, e == std::string::npos ? std::string::npos : e - pos);
    if (!l.empty() && l.back() == '\r') l.pop_back();
    // "X-A: 1" followed by "  2" is joined to "X-A: 1 2". Unfolding has to be finished before the
    // split at the colon, since a continuation line may contain a colon of its own.
    if (!l.empty() && (l[0] == ' ' || l[0] == '\t') && !lines.empty())
      lines.back() += " " + trimmed(l);  // a folded line
    else if (!l.empty())
      lines.push_back(l);
    if (e == std::string::npos) break;
    pos = e + 1;
  }
  for (const std::string& l : lines) {
    // Only the first colon splits, so a value such as "10:20" stays whole. Lines without a colon
    // are skipped silently. Fields are appended directly rather than through setHeaderField(),
    // which keeps duplicates and empty values.
    size_t c = l.find(':');
    if (c == std::string::npos) continue;
    std::string n = trimmed(l.substr(0, c));
    std::string v = trimmed(l.substr(c + 1));
    if (n.empty() || equalsNoCase(n, "Host") || equalsNoCase(n, "Content-Type") ||
        equalsNoCase(n, "Content-Length"))
      continue;
    m_fields.push_back({n, v});
  }
}

// Blanks and line breaks are taken out of the middle of the name too: "my key" is stored as
// "mykey". An item is always appended, so a repeated name gives a second parameter.
void HttpRequestModel::addParam(const std::string& nameIn, const std::string& value, bool noEquals) {
  std::string name;
  for (char c : trimmed(nameIn))
    if (c != ' ' && c != '\r' && c != '\n' && c != '\t') name += c;
  HttpRequestItem it;
  it.name = name;
  it.data = value;
  it.isText = true;
  it.noEquals = noEquals;
  m_items.push_back(std::move(it));
}

// The name is cleaned as in addParam(), so the same text finds the item that was added with it.
// The comparison is case-sensitive and only the first match goes.
void HttpRequestModel::removeParam(const std::string& nameIn) {
  std::string name;
  for (char c : trimmed(nameIn))
    if (c != ' ' && c != '\r' && c != '\n' && c != '\t') name += c;
  for (size_t i = 0; i < m_items.size(); ++i)
    if (m_items[i].name == name) {
      m_items.erase(m_items.begin() + static_cast<long>(i));
      return;
    }
}

bool HttpRequestModel::getParam(const std::string& name, std::string& out) const {
  out.clear();
  for (const HttpRequestItem& it : m_items)
    if (equalsNoCase(it.name, name.c_str())) {
      out = it.data;
      return true;
    }
  return false;
}

// A file item is read from disk at each call, so the result follows later changes to the file. A
// bad index gives false without a log entry, an unreadable file gives false with one.
bool HttpRequestModel::itemValue(size_t index, std::string& out, LogBase& log) const {
  out.clear();
  if (index >= m_items.size()) return false;
  const HttpRequestItem& it = m_items[index];
  if (!it.isFile) {
    out = it.data;
    return true;
  }
  std::ifstream f(it.fileName, std::ios::binary);
  if (!f) {
    log.logError("Failed to read the file of the part.");
    return false;
  }
  std::stringstream ss;
  ss << f.rdbuf();
  std::string bytes = ss.str();
  // FF FE marks UTF-16 little-endian text, which is turned into UTF-8 because multipart() converts
  // from UTF-8 afterwards. The mark is left out: a 12-byte file gives (12 - 2) / 2 = 5 units, and
  // an odd last byte is ignored. Other content is returned as read.
  if (bytes.size() >= 2 && ((unsigned char)bytes[0] == 0xff && (unsigned char)bytes[1] == 0xfe)) {
    XString x;
    x.setFromUtf16N(reinterpret_cast<const uint16_t*>(bytes.data() + 2),
                    static_cast<uint32_t>((bytes.size() - 2) / 2));
    bytes = x.getUtf8();
  }
  out = bytes;
  return true;
}

bool HttpRequestModel::addSubHeader(int index, const std::string& name, const std::string& value,
                                    LogBase& log) {
  // Negative indexes must be refused before the cast to size_t below, which would turn them into
  // huge values. This refusal is not logged.
  if (index < 0 || index > 1000 || name.empty()) return false;
  if (static_cast<size_t>(index) >= m_items.size()) {
    log.logError("No HTTP request part at the specified index.");
    return false;
  }
  auto& subs = m_items[static_cast<size_t>(index)].subHeaders;
  for (HttpField& f : subs)
    if (equalsNoCase(f.name, name.c_str())) {
      f.value = value;
      return true;
    }
  subs.push_back({name, value});
  return true;
}

bool HttpRequestModel::setFromUrl(const std::string& url, bool clearParams, LogBase& log) {
  UrlObject u;
  // The items are cleared only after the URL has loaded, so a URL that fails leaves the path and
  // the parameters as they were.
  if (!u.loadUrl(trimmed(url).c_str(), log)) return false;
  if (clearParams) m_items.clear();
  m_path = u.m_path.getString();
  std::string q = u.m_query.getString();
  if (!q.empty() && q[0] == '?') q = q.substr(1);
  // Split at "&", not inside double quotes nor after a backslash.
  std::vector<std::string> pieces;
  std::string cur;
  bool quoted = false;
  // For a=1&b="x&y"&c the pieces are a=1, b="x&y" and c; the quotes stay in the value. A backslash
  // and the character after it are copied together, so that character neither splits nor toggles
  // the quotes.
  for (size_t i = 0; i < q.size(); ++i) {
    char c = q[i];
    if (c == '\\' && i + 1 < q.size()) {
      cur += c;
      cur += q[++i];
      continue;
    }
    if (c == '"') quoted = !quoted;
    if (c == '&' && !quoted) {
      pieces.push_back(cur);
      cur.clear();
      continue;
    }
    cur += c;
  }
  if (!cur.empty()) pieces.push_back(cur);
  for (const std::string& p : pieces) {
    if (p.empty()) continue;
    // The split comes before decoding, so escaped separators remain data: "a=1%262" gives the
    // value "1&2". A piece without "=" is stored with noEquals, which lets urlEncodedParams()
    // write it back the same way.
    size_t eq = p.find('=');
    if (eq == std::string::npos)
      addParam(urlDecode(p), "", true);
    else
      addParam(urlDecode(p.substr(0, eq)), urlDecode(p.substr(eq + 1)));
  }
  return true;
}

std::string HttpRequestModel::inCharset(const std::string& utf8) const {
  return utf8ToCharset(utf8, m_charset);
}

std::string HttpRequestModel::urlEncodedParams() const {
  std::string out;
  for (size_t i = 0; i < m_items.size(); ++i) {
    const HttpRequestItem& it = m_items[i];
    if (it.name.empty()) continue;
    if (i > 0) out += '&';
    std::string n = inCharset(it.name);
    for (char& c : n)
      if (c == ' ') c = '+';
    out += n;
    // An empty value gives "flag" when noEquals is set and "flag=" when it is not. A value that is
    // not empty gets its "=" in either case.
    if (!(it.data.empty() && it.noEquals)) out += '=';
    // Conversion comes before escaping, so the escapes show the bytes of the request charset: "é"
    // is "%E9" in windows-1252 and "%C3%A9" in UTF-8. Items that are not text are escaped byte for
    // byte.
    appendValueEncoded(it.isText ? inCharset(it.data) : it.data, out);
  }
  return out;
}

// Names and values are written without escaping, and noEquals has no effect: an empty value still
// gives "name=".
std::string HttpRequestModel::plainParams() const {
  std::string out;
  for (size_t i = 0; i < m_items.size(); ++i) {
    const HttpRequestItem& it = m_items[i];
    if (it.name.empty()) continue;
    if (i > 0) out += '&';
    out += inCharset(it.name) + "=" + (it.isText ? inCharset(it.data) : it.data);
  }
  return out;
}

// For GET, HEAD and DELETE the items belong in the query, so only explicit bytes without any items
// count as a body, and a body file is not considered. For other verbs any source will do, but an
// empty or missing file on its own does not.
bool HttpRequestModel::hasMimeBody() const {
  if (isVerb(m_verb, "GET") || isVerb(m_verb, "HEAD") || isVerb(m_verb, "DELETE"))
    return !m_bodyBytes.empty() && m_items.empty();
  if (!m_bodyBytes.empty() || !m_items.empty()) return true;
  if (!m_bodyFile.empty()) return fileSizeOf(m_bodyFile) > 0;
  return false;
}

int HttpRequestModel::bodyKind() const {
  // The multipart tests come first, so a multipart content type gives a multipart kind even when
  // there are no items or bytes.
  if (containsNoCase(m_contentType, "multipart/form-data")) return kBodyMultipartForm;
  if (startsNoCase(m_contentType, "multipart/")) return kBodyMultipartOther;
  if (!hasMimeBody()) return kBodyNone;
  if (!m_bodyBytes.empty()) return kBodyBytes;
  if (m_bodyFile.empty()) return kBodyParams;
  return fileSizeOf(m_bodyFile) >= 0 ? kBodyFile : kBodyParams;
}

bool HttpRequestModel::multipart(const std::string& boundary, HttpRequestBody& body, LogBase& log) {
  LogContextExitor ctx(log, "genMultipartFormData");
  // Without items, m_bodyBytes is taken as a finished multipart body and passed on with no
  // delimiters added.
  if (m_items.empty()) {
    body.addBytes(m_bodyBytes);
    return true;
  }
  std::string cs = lower(trimmed(m_charset));
  bool ups = false;
  for (const HttpRequestItem& it : m_items)
    if (it.contentType == "application/x-ups-binary") ups = true;
  for (const HttpRequestItem& it : m_items) {
    std::string h = "--" + boundary + "\r\n";
    bool ownDisposition = false;
    for (const HttpField& f : it.subHeaders)
      if (equalsNoCase(f.name, "Content-Disposition")) ownDisposition = true;
    // Only the last path component is sent, so the local directories of a file item do not show up
    // in the part header.
    std::string remote = it.fileName.empty() ? std::string() : baseName(it.fileName);
    if (!ownDisposition) {
      h += "Content-Disposition: form-data";
      if (!it.name.empty()) h += "; name=\"" + utf8ToCharset(it.name, cs) + "\"";
      if (!remote.empty()) h += "; filename=\"" + utf8ToCharset(remote, cs) + "\"";
      h += "\r\n";
    }
    if (!it.contentType.empty()) {
      // An explicit type wins. Otherwise the extension of the file name decides, with
      // application/octet-stream for an unknown one or none. A part with neither a type nor a file
      // name gets no Content-Type line.
      h += "Content-Type: " + it.contentType + "\r\n";
    } else if (!remote.empty()) {
      size_t dot = remote.rfind('.');
      const char* t = dot == std::string::npos ? nullptr : contentTypeByExtension(remote.c_str() + dot + 1);
      h += std::string("Content-Type: ") + (t && *t ? t : "application/octet-stream") + "\r\n";
    }
    static const char* const kFirst[] = {"User-Agent", "Accept", "Accept-Language", "Accept-Encoding",
                                         "Connection", "Upgrade-Insecure-Requests", "DNT"};
    // These lines are either written by this method itself or do not go into a part. An empty
    // Content-Disposition sub-header suppresses the line altogether: ownDisposition stops the
    // generated one above, and here the empty one is dropped too.
    auto skipped = [&](const HttpField& f) {
      if (equalsNoCase(f.name, "Content-Type") || equalsNoCase(f.name, "Content-Length") ||
          equalsNoCase(f.name, "Transfer-Encoding") || equalsNoCase(f.name, "Expect"))
        return true;
      return equalsNoCase(f.name, "Content-Disposition") && trimmed(f.value).empty();
    };
    // Marks go by index, not by name, so with two "Accept" sub-headers the first is written in the
    // fixed order and the second still follows in the next loop.
    std::vector<bool> written(it.subHeaders.size(), false);
    for (const char* first : kFirst)
      for (size_t i = 0; i < it.subHeaders.size(); ++i)
        if (!written[i] && equalsNoCase(it.subHeaders[i].name, first)) {
          h += it.subHeaders[i].name + ": " + it.subHeaders[i].value + "\r\n";
          written[i] = true;
          break;
        }
    bool wantLength = false;
    for (size_t i = 0; i < it.subHeaders.size(); ++i) {
      // The sub-header acts only as a request for the line. Its value is ignored and the counted
      // size is written instead.
      if (equalsNoCase(it.subHeaders[i].name, "Content-Length")) wantLength = true;
      if (written[i] || skipped(it.subHeaders[i])) continue;
      h += it.subHeaders[i].name + ": " + it.subHeaders[i].value + "\r\n";
    }
    std::string text;
    int64_t size = 0;
    if (it.isText) {
      if (it.isFile) {
        std::string raw;
        // The pointer difference is the item's index; it works because `it` is a reference into
        // the contiguous m_items vector.
        if (!itemValue(static_cast<size_t>(&it - &m_items[0]), raw, log)) {
          log.logError("Failed to load HTTP item data from file.");
          return false;
        }
        text = utf8ToCharset(raw, cs);
      } else {
        text = utf8ToCharset(it.data, cs);
      }
      // Text must be converted before its size is taken, since the length changes: "é" is two
      // bytes in UTF-8 and one in windows-1252.
      size = static_cast<int64_t>(text.size());
    } else if (it.isFile) {
      size = fileSizeOf(it.fileName);
      if (size < 0) {
        log.logError("Failed to open source file");
        log.logData("filename", it.fileName.c_str());
        return false;
      }
    } else {
      size = static_cast<int64_t>(it.data.size());
    }
    if (wantLength) h += "Content-Length: " + std::to_string(size) + "\r\n";
    h += "\r\n";
    // One item with the content type tested above switches the spelling in the headers of all
    // parts. Both replacements have the same length as what they replace.
    if (ups) {
      size_t p = h.find("Content-Length");
      if (p != std::string::npos) h.replace(p, 14, "Content-length");
      p = h.find("Content-Type");
      if (p != std::string::npos) h.replace(p, 12, "Content-type");
    }
    body.addBytes(std::move(h));
    if (it.isText) {
      body.addBytes(text);
    } else if (it.isFile) {
      if (!body.addFile(it.fileName, 0, -1, log)) return false;
    } else {
      body.addBytes(it.data);
    }
    // This line break belongs to the delimiter that follows, so it is not counted in the part's
    // Content-Length.
    body.addBytes("\r\n", 2);
  }
  body.addBytes("--" + boundary + "--\r\n");
  return true;
}

std::string HttpRequestModel::fieldsText(const std::vector<HttpField>& fields) {
  std::string out;
  for (const HttpField& f : fields) out += f.name + ": " + f.value + "\r\n";
  return out;
}

bool HttpRequestModel::generate(const std::string& uncommon, HttpRequestHead& head,
                                HttpRequestBody& body, LogBase& log) {
  LogContextExitor ctx(log, "generateRequestHeader");
  head = HttpRequestHead();
  body.clear();
  bool mime = hasMimeBody();
  bool inPathOpt = uncommon.find("SendQueryParamsInPath") != std::string::npos;
  bool getOrHead = m_verb == "GET" || m_verb == "HEAD";
  // The start-line target.
  head.target = m_path;
  if (!m_items.empty()) {
    // With POST and no other body source the items are the body. With body bytes as well, they
    // move to the query: path "/x", bytes and a parameter a=1 give the target "/x?a=1" with the
    // bytes as body. SendQueryParamsInPath puts them in the query in both cases.
    bool itemsAreBody = mime && m_bodyBytes.empty() && m_bodyFile.empty();
    if (!itemsAreBody || inPathOpt) {
      std::string q = (m_contentType.empty() || containsNoCase(m_contentType, "urlencoded"))
                          ? urlEncodedParams()
                          : plainParams();
      // A path that already has a query is extended: "/s?x=1" and "a=2" give "/s?x=1&a=2".
      if (!q.empty()) head.target += (head.target.find('?') == std::string::npos ? "?" : "&") + q;
    }
  }
  head.hostValue = m_hostValue;
  // Content-Type.
  std::string ctLine;
  std::string boundary;
  if (m_contentTypeSet || mime) {
    if (startsNoCase(m_contentType, "multipart/")) {
      boundary = m_boundary.empty() ? newMultipartBoundary() : m_boundary;
      if (m_contentType.find("boundary=") != std::string::npos) {
        ctLine = m_contentType;
      } else {
        bool quotes = containsNoCase(uncommon, "BoundaryQuotes");
        ctLine = m_contentType + "; boundary=" + (quotes ? "\"" + boundary + "\"" : boundary);
      }
    } else if (!m_contentType.empty()) {
      ctLine = m_contentType;
      if (m_sendCharset && !m_charset.empty()) ctLine += "; charset=" + m_charset;
    }
  }
  // Content-Length and the body.
  std::string clValue;
  bool haveCl = false;
  int kind = kBodyNone;
  if (containsNoCase(m_contentType, "multipart/form-data") || startsNoCase(m_contentType, "multipart/")) {
    kind = containsNoCase(m_contentType, "multipart/form-data") ? kBodyMultipartForm : kBodyMultipartOther;
    // A boundary picked for the Content-Type line is reused. A new one is made only when the block
    // above did not run, since drawing twice would make the line and the body disagree.
    if (boundary.empty()) boundary = m_boundary.empty() ? newMultipartBoundary() : m_boundary;
    if (!multipart(boundary, body, log)) return false;
    if (!getOrHead) {
      haveCl = true;
      clValue = std::to_string(body.size());
    }
  } else if (mime) {
    if (!m_bodyBytes.empty()) {
      kind = kBodyBytes;
      body.addBytes(m_bodyBytes);
    } else if (m_bodyFile.empty() || fileSizeOf(m_bodyFile) < 0) {
      // Also reached when m_bodyFile names a file that cannot be found; the items are then used as
      // the body instead of failing.
      kind = kBodyParams;
      std::string text;
      if (m_contentType.empty() || containsNoCase(m_contentType, "urlencoded")) {
        text = urlEncodedParams();
      } else if (m_contentType.rfind("text/", 0) == 0 && !m_items.empty()) {
        // A text body given as the first parameter's value.
        text = m_items[0].isText ? inCharset(m_items[0].data) : m_items[0].data;
        kind = kBodyBytes;
      } else {
        text = plainParams();
      }
      // The parameters are already in the target, so the body is emptied and the length becomes 0.
      // A text body taken from the first item has kind kBodyBytes and is kept.
      if (inPathOpt && kind == kBodyParams) text.clear();
      body.addBytes(text);
    } else {
      kind = kBodyFile;
      // A chunk of 0 or less means up to the end of the file. Offset 2000 with chunk 1000 sends
      // bytes 2000 to 2999.
      if (!body.addFile(m_bodyFile, m_fileOffset, m_fileChunk > 0 ? m_fileChunk : -1, log)) return false;
    }
    if (!getOrHead) {
      haveCl = true;
      // Taken from the filled body, so it counts converted and escaped bytes: "a=%E9" has length
      // 5.
      clValue = std::to_string(body.size());
    }
  } else if (!getOrHead) {
    // Verbs other than GET and HEAD announce a length of 0 when there is no body.
    haveCl = true;
    clValue = "0";
  }
  // Must follow the branches above, which fill the body for these verbs too. The kind found there
  // is still reported in the head.
  if (getOrHead) body.clear();
  head.bodyKind = kind;
  // The fields in their fixed order.
  auto firstOf = [&](const char* name) -> const HttpField* {
    for (const HttpField& f : m_fields)
      if (equalsNoCase(f.name, name)) return &f;
    return nullptr;
  };
  for (const char* n : {"User-Agent", "Accept", "Accept-Language", "Accept-Encoding", "Referer"})
    if (const HttpField* f = firstOf(n)) head.fields.push_back(*f);
  if (!ctLine.empty()) head.fields.push_back({"Content-Type", ctLine});
  if (haveCl) head.fields.push_back({"Content-Length", clValue});
  // A Cookie field from m_fields lands exactly at this index. With User-Agent, Accept,
  // Content-Type and Content-Length before it, the slot is 4.
  head.cookieSlot = head.fields.size();
  for (const char* n : {"Cookie", "DNT", "Connection", "Upgrade-Insecure-Requests"})
    if (const HttpField* f = firstOf(n)) head.fields.push_back(*f);
  // Each name used in the two loops above must be listed here, or its field would be written
  // twice. Further duplicates of a listed name are left out, and so is Transfer-Encoding, which
  // neither loop writes.
  static const char* const kPlaced[] = {"User-Agent", "Accept", "Accept-Language", "Accept-Encoding",
                                        "Connection", "Upgrade-Insecure-Requests", "DNT", "Referer",
                                        "Cookie", "Content-Type", "Content-Length",
                                        "Transfer-Encoding"};
  for (const HttpField& f : m_fields) {
    bool placed = false;
    for (const char* n : kPlaced)
      if (equalsNoCase(f.name, n)) placed = true;
    if (!placed) head.fields.push_back(f);
  }
  // Trailing white space of the last value goes (the block ends with one
  // empty line).
  if (!head.fields.empty()) {
    std::string& v = head.fields.back().value;
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r' || v.back() == '\n'))
      v.pop_back();
  }
  return true;
}

}  // namespace varnok
