/*
 * Holds one HTTP request that callers build step by step: verb, path, header fields, parameters,
 * upload parts and a body are all stored in the model m_req. Setters and Add, Load, Stream and Use
 * calls only change that model; text is produced later, when render asks the model to generate a
 * head and a body. GenerateRequestText and GenerateRequestFile both go through render, then read
 * the body to a string or write it to a file in pieces. Methods that touch m_req take the object's
 * lock first, except render and bodyFromText, which rely on their caller for it.
 */
#include "http/cls_http_request_obj.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <new>
#include <sstream>

#include "core/log_base.h"
#include "crypto/hash_ids.h"
#include "crypto/hmac.h"
#include "data/cls_bin_data.h"
#include "data/cls_string_builder.h"
#include "fileio/io_params.h"
#include "fileio/output_file.h"
#include "http/http_auth.h"
#include "http/http_body_request.h"
#include "text/content_coding.h"
#include "text/text_ops.h"

namespace varnok {

// Allocation uses the nothrow form, so a lack of memory gives a null pointer instead of an
// exception, and the caller has to test for it.
ClsHttpRequest* ClsHttpRequest::createNewCls() { return new (std::nothrow) ClsHttpRequest(); }
ClsHttpRequest::ClsHttpRequest() { m_classId = kClassId; }
ClsHttpRequest::~ClsHttpRequest() = default;

// Builds the request line, the Host line, the other fields and the closing blank line in head,
// while the body stays a separate object that the caller reads afterwards. For verb GET, target /a
// and version 1.1, head starts with "GET /a HTTP/1.1".
bool ClsHttpRequest::render(const std::string& host, std::string& head, HttpRequestBody& body,
                            LogBase& log) {
  HttpRequestHead h;
  // When generation fails, the method returns before head is assigned, so the caller's string
  // keeps its earlier content.
  if (!m_req.generate(m_log.uncommonOptions().getString(), h, body, log)) return false;
  head = m_req.verb() + " " + h.target + " HTTP/" + m_req.m_httpVersion + "\r\n";
  // A host value that comes from the model wins over the host argument, which is only the
  // fallback.
  head += "Host: " + (h.hostValue.empty() ? host : h.hostValue) + "\r\n";
  head += HttpRequestModel::fieldsText(h.fields);
  head += "\r\n";
  return true;
}

// ---- properties ----

void ClsHttpRequest::get_Boundary(XString& out) {
  CritSecExitor lock(this);
  out.setFromUtf8(m_req.m_boundary.c_str());
}
void ClsHttpRequest::put_Boundary(XString& v) {
  CritSecExitor lock(this);
  m_req.m_boundary = v.getUtf8();
}
void ClsHttpRequest::get_Charset(XString& out) {
  CritSecExitor lock(this);
  out.setFromUtf8(m_req.m_charset.c_str());
}
void ClsHttpRequest::put_Charset(XString& v) {
  CritSecExitor lock(this);
  m_req.m_charset = v.getUtf8();
}
void ClsHttpRequest::get_ContentType(XString& out) {
  CritSecExitor lock(this);
  // Drops parameters after the first semicolon, so "text/xml; charset=utf-8" reads back as
  // "text/xml". With no semicolon, find gives npos and substr keeps the whole value.
  out.setFromUtf8(trimmed(m_req.m_contentType.substr(0, m_req.m_contentType.find(';'))).c_str());
}
void ClsHttpRequest::put_ContentType(XString& v) {
  CritSecExitor lock(this);
  std::string t = trimmed(v.getUtf8());
  // A value that fails the field text check is ignored without a log entry, and the previous
  // content type stays in place.
  if (!httpFieldTextOk(t)) return;
  m_req.setHeaderField("Content-Type", t, true);
  // The flag follows the trimmed value, so setting an empty or blank type clears it again.
  // AddHeader keeps the same rule for a Content-Type field.
  m_req.m_contentTypeSet = !t.empty();
}
void ClsHttpRequest::get_EntireHeader(XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "get_EntireHeader");
  // Work is done on a copy, because the body and the items are cleared below and the real request
  // must keep them.
  HttpRequestModel copy = m_req;
  copy.m_bodyBytes.clear();
  copy.m_bodyFile.clear();
  copy.removeAllItems();
  HttpRequestHead h;
  HttpRequestBody b;
  copy.generate(m_log.uncommonOptions().getString(), h, b, m_log);
  std::vector<HttpField> f;
  for (const HttpField& x : h.fields)
    if (!equalsNoCase(x.name, "Content-Length")) f.push_back(x);
  // The Content-Type line as for a request with a body.
  bool hasCt = false;
  for (const HttpField& x : f)
    if (equalsNoCase(x.name, "Content-Type")) hasCt = true;
  if (!hasCt && !m_req.m_contentType.empty()) {
    std::string ct = m_req.m_contentType;
    // The charset is appended only for types that are not multipart, compared on the first 10
    // characters, which is the length of "multipart/". For example, "text/xml" with charset utf-8
    // becomes "text/xml; charset=utf-8".
    if (m_req.m_sendCharset && !m_req.m_charset.empty() &&
        !equalsNoCase(ct.substr(0, 10), "multipart/"))
      ct += "; charset=" + m_req.m_charset;
    size_t at = 0;
    // Skips the leading run of these five fields and stops at the first other one, so the type
    // goes right behind them. With Accept, X-A the index ends at 1 and the result is Accept,
    // Content-Type, X-A.
    while (at < f.size() && (equalsNoCase(f[at].name, "User-Agent") || equalsNoCase(f[at].name, "Accept") ||
                             equalsNoCase(f[at].name, "Accept-Language") ||
                             equalsNoCase(f[at].name, "Accept-Encoding") || equalsNoCase(f[at].name, "Referer")))
      ++at;
    f.insert(f.begin() + static_cast<long>(at), {"Content-Type", ct});
  }
  out.setFromUtf8(HttpRequestModel::fieldsText(f).c_str());
}
void ClsHttpRequest::put_EntireHeader(XString& v) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "put_EntireHeader");
  m_req.loadHeaderText(v.getUtf8());
}
void ClsHttpRequest::get_HttpVerb(XString& out) {
  CritSecExitor lock(this);
  out.setFromUtf8(m_req.verb().c_str());
}
void ClsHttpRequest::put_HttpVerb(XString& v) {
  CritSecExitor lock(this);
  m_req.setVerb(v.getUtf8());
}
void ClsHttpRequest::get_HttpVersion(XString& out) {
  CritSecExitor lock(this);
  out.setFromUtf8(m_req.m_httpVersion.c_str());
}
void ClsHttpRequest::put_HttpVersion(XString& v) {
  CritSecExitor lock(this);
  m_req.m_httpVersion = v.getUtf8();
}
int ClsHttpRequest::get_NumHeaderFields() {
  CritSecExitor lock(this);
  return static_cast<int>(m_req.m_fields.size());
}
int ClsHttpRequest::get_NumParams() {
  CritSecExitor lock(this);
  // Counts the same item list that GetParamName and GetParamValue index, so valid indexes run from
  // 0 to this count minus one.
  return static_cast<int>(m_req.items().size());
}
void ClsHttpRequest::get_Path(XString& out) {
  CritSecExitor lock(this);
  out.setFromUtf8(m_req.path().c_str());
}
void ClsHttpRequest::put_Path(XString& v) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "Path");
  m_log.logDataX("path", v);
  m_req.setPath(v.getUtf8());
}
bool ClsHttpRequest::get_SendCharset() {
  CritSecExitor lock(this);
  return m_req.m_sendCharset;
}
void ClsHttpRequest::put_SendCharset(bool b) {
  CritSecExitor lock(this);
  m_req.m_sendCharset = b;
}

// ---- parts ----

bool ClsHttpRequest::addBinary(const char* method, XString& name, XString& remote,
                               const std::string& bytes, const std::string& contentType) {
  // Shared by the three upload calls that take bytes. The method argument names the log context,
  // so the log shows the public call that was made and not this helper.
  CritSecExitor lock(this);
  LogContextExitor ctx(this, method);
  HttpRequestItem it;
  it.name = name.getUtf8();
  it.fileName = remote.getUtf8();
  it.data = bytes;
  it.contentType = trimmed(contentType);
  m_req.addPart(std::move(it));
  logSuccessFailure(true);
  return true;
}

bool ClsHttpRequest::AddBdForUpload(XString& name, XString& remote, ClsBinData* bd,
                                    XString& contentType) {
  DataBuffer bytes;
  // The bytes are copied to a local buffer before addBinary takes this object's lock.
  copyBytesOf(bd, bytes);
  std::string b(reinterpret_cast<const char*>(bytes.getData()), bytes.getSize());
  return addBinary("AddBdForUpload", name, remote, b, contentType.getUtf8());
}

bool ClsHttpRequest::AddBytesForUpload(XString& name, XString& remote, DataBuffer& bytes) {
  std::string b(reinterpret_cast<const char*>(bytes.getData()), bytes.getSize());
  return addBinary("AddBytesForUpload", name, remote, b, "");
}

bool ClsHttpRequest::AddBytesForUpload2(XString& name, XString& remote, DataBuffer& bytes,
                                        XString& contentType) {
  std::string b(reinterpret_cast<const char*>(bytes.getData()), bytes.getSize());
  return addBinary("AddBytesForUpload2", name, remote, b, contentType.getUtf8());
}

bool ClsHttpRequest::addFile(const char* method, XString& name, XString& path,
                             const std::string& contentType) {
  // Records only the path and marks the item as a file; nothing is opened here. A missing file
  // therefore does not make this call fail, and the return value is always true.
  CritSecExitor lock(this);
  LogContextExitor ctx(this, method);
  m_log.logDataX("name", name);
  m_log.logDataX("localFilePath", path);
  HttpRequestItem it;
  it.name = name.getUtf8();
  it.fileName = path.getUtf8();
  it.isFile = true;
  it.contentType = trimmed(contentType);
  m_req.addPart(std::move(it));
  logSuccessFailure(true);
  return true;
}

bool ClsHttpRequest::AddFileForUpload(XString& name, XString& path) {
  return addFile("AddFileForUpload", name, path, "");
}

bool ClsHttpRequest::AddFileForUpload2(XString& name, XString& path, XString& contentType) {
  return addFile("AddFileForUpload2", name, path, contentType.getUtf8());
}

bool ClsHttpRequest::addString(const char* method, XString& name, XString& remote, XString& text,
                               XString& charset, const std::string& contentType) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, method);
  HttpRequestItem it;
  it.name = name.getUtf8();
  it.fileName = remote.getUtf8();
  // Conversion happens at this point, so the item holds bytes in the given charset and no longer
  // UTF-8 text.
  it.data = utf8ToCharset(text.getUtf8(), charset.getUtf8());
  it.contentType = trimmed(contentType);
  m_req.addPart(std::move(it));
  logSuccessFailure(true);
  return true;
}

bool ClsHttpRequest::AddStringForUpload(XString& name, XString& remote, XString& text,
                                        XString& charset) {
  return addString("AddStringForUpload", name, remote, text, charset, "");
}

bool ClsHttpRequest::AddStringForUpload2(XString& name, XString& remote, XString& text,
                                         XString& charset, XString& contentType) {
  return addString("AddStringForUpload2", name, remote, text, charset, contentType.getUtf8());
}


void ClsHttpRequest::AddHeader(XString& nameX, XString& valueX) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "AddHeader");
  std::string name = trimmed(nameX.getUtf8());
  std::string value = valueX.getUtf8();
  m_log.logData("name", name.c_str());
  // A line break in a name or value would end the field early and let the rest pass as further
  // header lines. The name is trimmed first, so " X-A " is accepted, while "X A" and "X-A:" are
  // refused for the inner space and the colon.
  if (!httpFieldTextOk(name) || !httpFieldTextOk(value) ||
      name.find_first_of(" \t:") != std::string::npos) {
    m_log.logError("A header name or value with CR or LF (or a name that is not a token) is refused.");
    return;
  }
  // Credentials and cookies: the name only.
  if (equalsNoCase(name, "Authorization") || equalsNoCase(name, "Proxy-Authorization") ||
      equalsNoCase(name, "Cookie"))
    m_log.logData("value", "***");
  else
    m_log.logData("value", value.c_str());
  m_req.setHeaderField(name, value, true);
  // A Content-Type added through this general call must update the flag just as put_ContentType
  // does.
  if (equalsNoCase(name, "Content-Type")) m_req.m_contentTypeSet = !trimmed(value).empty();
}

bool ClsHttpRequest::AddSubHeader(int index, XString& name, XString& value) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "AddSubHeader");
  m_log.logDataInt("index", index);
  m_log.logDataX("name", name);
  if (!httpFieldTextOk(name.getUtf8()) || !httpFieldTextOk(value.getUtf8())) {
    m_log.logError("A header name or value with CR or LF is refused.");
    logSuccessFailure(false);
    return false;
  }
  // The value is logged only after the check above, so a refused one does not reach the log here.
  m_log.logDataX("value", value);
  bool ok = m_req.addSubHeader(index, trimmed(name.getUtf8()), value.getUtf8(), m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsHttpRequest::AddMwsSignature(XString& domain, XString& secretKey) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "AddMwsSignature");
  // Results of an earlier signing are removed before the parameter list is built, otherwise the
  // old signature would become part of the data being signed. This lets the method be called again
  // after parameters change.
  m_req.removeParam("Signature");
  m_req.removeParam("Timestamp");
  std::vector<std::pair<std::string, std::string>> ps;
  for (const HttpRequestItem& it : m_req.items()) ps.push_back({it.name, it.data});
  std::string signature;
  if (!mwsSignature(m_req.verb(), domain.getUtf8(), m_req.path(), ps, secretKey.getUtf8(),
                    signature, m_log))
    return false;
  // The list ps is local, so a Timestamp that the signing call put into it has to be copied back
  // to the model. Without it the request would lack a parameter that the signature covers.
  for (const auto& p : ps)
    if (p.first == "Timestamp") m_req.addParam("Timestamp", p.second);
  m_req.addParam("Signature", signature);
  logSuccessFailure(true);
  return true;
}

void ClsHttpRequest::AddParam(XString& name, XString& value) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "AddParam");
  m_log.logDataX("name", name);
  m_log.logDataX("value", value);
  m_req.addParam(name.getUtf8(), value.getUtf8());
}

// ---- rendering ----

bool ClsHttpRequest::GenerateRequestText(XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GenerateRequestText");
  // Clearing first means that out is empty whenever the method returns false.
  out.clear();
  std::string head;
  HttpRequestBody body;
  bool ok = render("domain", head, body, m_log);
  std::string b;
  if (ok) ok = body.readAll(b, m_log);
  if (ok) {
    // Each NUL becomes one space, which leaves the length of the body unchanged at this step.
    std::replace(b.begin(), b.end(), '\0', ' ');
    // The request line is split off and kept as UTF-8; only the header fields and the body go
    // through the charset decoding below. The search always finds a line end, because render
    // writes one after the version.
    size_t firstLine = head.find("\r\n") + 2;
    std::string text = head.substr(0, firstLine);
    XString rest;
    DataBuffer db;
    std::string tail = head.substr(firstLine) + b;
    db.append(tail.data(), static_cast<uint32_t>(tail.size()));
    // A failed decoding is not an error here, as the fallback below handles it, so its messages go
    // to a null log.
    LogNull quiet;
    std::string cs = m_req.m_charset.empty() ? std::string("utf-8") : m_req.m_charset;
    // For utf-8 the first test is already true and no decoding is tried. For another charset the
    // bytes are decoded, and if that fails they are taken as UTF-8 unchanged.
    if (equalsNoCase(cs, "utf-8") || !bytesToStringByCharsetName(cs.c_str(), db, rest, quiet))
      rest.setFromUtf8N(tail.data(), static_cast<uint32_t>(tail.size()));
    out.setFromUtf8N(text.data(), static_cast<uint32_t>(text.size()));
    out.appendUtf8N(rest.getUtf8(), rest.getSizeUtf8());
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsHttpRequest::GenerateRequestFile(XString& path) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GenerateRequestFile");
  std::string head;
  HttpRequestBody body;
  bool ok = render("domain", head, body, m_log);
  if (ok) {
    std::unique_ptr<OutputFile> f(OutputFile::createNewFile(path.getUtf8(), &m_log));
    if (!f) {
      m_log.logError("Failed to create the file.");
      m_log.logData("path", path.getUtf8());
      ok = false;
    } else {
      _vnIoParams io(nullptr);
      ok = f->writeBytes(head.data(), static_cast<uint32_t>(head.size()), io, &m_log);
      // Starts the body from its beginning before the first read. Unlike GenerateRequestText, the
      // body is written piece by piece as raw bytes, with no charset decoding and no replacement
      // of NUL bytes.
      body.rewind();
      std::string piece;
      while (ok) {
        // Passes 1 << 20, that is 1048576 bytes, as the piece size. A false result is a read
        // error, while true with an empty piece marks the normal end, so the two must be tested
        // separately.
        if (!body.next(piece, 1 << 20, m_log)) {
          ok = false;
          break;
        }
        if (piece.empty()) break;
        ok = f->writeBytes(piece.data(), static_cast<uint32_t>(piece.size()), io, &m_log);
      }
      // Called after success and failure alike, with ok telling which it was. Its own result
      // replaces ok, so a failing commit makes the whole call fail.
      ok = f->commitOutputFile(ok, &m_log);
    }
  }
  logSuccessFailure(ok);
  return ok;
}

// ---- reading ----

bool ClsHttpRequest::GetHeaderField(XString& name, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetHeaderField");
  std::string v;
  m_req.getHeaderField(name.getUtf8(), v);
  out.setFromUtf8(v.c_str());
  // A field that is present with an empty value gives false, just like a field that does not
  // exist.
  return !v.empty();
}

bool ClsHttpRequest::GetHeaderName(int index, XString& out) {
  CritSecExitor lock(this);
  out.clear();
  // Valid indexes run from 0 to get_NumHeaderFields minus one. Outside that range out stays empty,
  // as it was cleared above.
  if (index < 0 || static_cast<size_t>(index) >= m_req.m_fields.size()) return false;
  out.setFromUtf8(m_req.m_fields[static_cast<size_t>(index)].name.c_str());
  return true;
}

bool ClsHttpRequest::GetHeaderValue(int index, XString& out) {
  CritSecExitor lock(this);
  out.clear();
  if (index < 0 || static_cast<size_t>(index) >= m_req.m_fields.size()) return false;
  out.setFromUtf8(m_req.m_fields[static_cast<size_t>(index)].value.c_str());
  return true;
}

bool ClsHttpRequest::GetParam(XString& name, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetParam");
  std::string v;
  bool ok = m_req.getParam(name.getUtf8(), v);
  // The length is passed along, so a value with a NUL byte inside is not cut off there, as it
  // would be with c_str alone.
  out.setFromUtf8N(v.data(), static_cast<uint32_t>(v.size()));
  return ok;
}

bool ClsHttpRequest::GetParamName(int index, XString& out) {
  CritSecExitor lock(this);
  out.clear();
  if (index < 0 || static_cast<size_t>(index) >= m_req.items().size()) return false;
  const std::string& n = m_req.items()[static_cast<size_t>(index)].name;
  out.setFromUtf8(n.c_str());
  // False can also mean that the item exists but has an empty name, so a loop over the parameters
  // should stop at get_NumParams and not at the first false.
  return !n.empty();
}

bool ClsHttpRequest::GetParamValue(int index, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetParamValue");
  out.clear();
  std::string v;
  // Negative indexes are stopped before the cast, which would turn -1 into a huge unsigned number.
  // For the others itemValue decides whether there is a value.
  if (index < 0 || !m_req.itemValue(static_cast<size_t>(index), v, m_log)) return false;
  out.setFromUtf8N(v.data(), static_cast<uint32_t>(v.size()));
  return true;
}

bool ClsHttpRequest::GetUrlEncodedParams(XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetUrlEncodedParams");
  std::string s = m_req.urlEncodedParams();
  out.setFromUtf8N(s.data(), static_cast<uint32_t>(s.size()));
  return true;
}

// ---- bodies ----

bool ClsHttpRequest::LoadBodyFromBd(ClsBinData* bd) {
  // Locks both objects, because the buffer inside bd is read directly. The bytes are copied, so
  // later changes to bd do not alter this request.
  CritSecPairExitor lock(this, bd);
  LogContextExitor ctx(this, "LoadBodyFromBd");
  m_req.m_bodyBytes.assign(reinterpret_cast<const char*>(bd->data.getData()), bd->data.getSize());
  logSuccessFailure(true);
  return true;
}

bool ClsHttpRequest::LoadBodyFromBytes(DataBuffer& bytes) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "LoadBodyFromBytes");
  m_req.m_bodyBytes.assign(reinterpret_cast<const char*>(bytes.getData()), bytes.getSize());
  logSuccessFailure(true);
  return true;
}

bool ClsHttpRequest::LoadBodyFromFile(XString& path) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "LoadBodyFromFile");
  // Binary mode keeps line ends as they are. If the file cannot be opened, the body loaded before
  // stays in place.
  std::ifstream f(path.getUtf8(), std::ios::binary);
  if (!f) {
    m_log.logError("Failed to read the file.");
    m_log.logDataX("path", path);
    logSuccessFailure(false);
    return false;
  }
  std::stringstream ss;
  // Reads the whole file into memory now, so later changes to the file have no effect;
  // StreamBodyFromFile stores just the path instead. An empty file gives an empty body and still
  // counts as success.
  ss << f.rdbuf();
  m_req.m_bodyBytes = ss.str();
  logSuccessFailure(true);
  return true;
}

// Takes no lock of its own; both callers hold it. An empty charset or utf-8 copies the text's
// UTF-8 bytes directly, and any other name needs a conversion. If that fails, the previous body is
// kept.
bool ClsHttpRequest::bodyFromText(XString& text, XString& charset) {
  std::string cs = trimmed(charset.getUtf8());
  DataBuffer db;
  if (cs.empty() || equalsNoCase(cs, "utf-8")) {
    m_req.m_bodyBytes = text.getUtf8();
    return true;
  }
  if (!text.getConvertedByName(cs.c_str(), false, db)) {
    m_log.logError("Failed to convert the text to the charset.");
    m_log.logData("charset", cs.c_str());
    return false;
  }
  m_req.m_bodyBytes.assign(reinterpret_cast<const char*>(db.getData()), db.getSize());
  return true;
}

bool ClsHttpRequest::LoadBodyFromSb(ClsStringBuilder* sb, XString& charset) {
  // The string builder is locked together with this object, since its text is used in place and
  // must not change during the conversion.
  CritSecPairExitor lock(this, sb);
  LogContextExitor ctx(this, "LoadBodyFromSb");
  bool ok = bodyFromText(sb->text, charset);
  logSuccessFailure(ok);
  return ok;
}

bool ClsHttpRequest::LoadBodyFromString(XString& text, XString& charset) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "LoadBodyFromString");
  bool ok = bodyFromText(text, charset);
  logSuccessFailure(ok);
  return ok;
}

void ClsHttpRequest::RemoveAllParams() {
  CritSecExitor lock(this);
  m_req.removeAllItems();
}

bool ClsHttpRequest::RemoveHeader(XString& name) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "RemoveHeader");
  m_log.logDataX("name", name);
  m_req.removeHeaderField(name.getUtf8());
  return true;
}

void ClsHttpRequest::RemoveParam(XString& name) {
  CritSecExitor lock(this);
  m_req.removeParam(name.getUtf8());
}

void ClsHttpRequest::SetFromUrl(XString& url) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SetFromUrl");
  m_log.logDataX("url", url);
  m_url = url.getUtf8();
  m_req.setFromUrl(m_url, true, m_log);
}

bool ClsHttpRequest::StreamBodyFromFile(XString& path) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "StreamBodyFromFile");
  m_log.logDataX("path", path);
  m_req.m_bodyFile = path.getUtf8();
  // Resets the range that an earlier StreamChunkFromFile may have left, which would otherwise
  // apply to the new file as well.
  m_req.m_fileOffset = 0;
  m_req.m_fileChunk = 0;
  logSuccessFailure(true);
  return true;
}

bool ClsHttpRequest::StreamChunkFromFile(XString& path, XString& offset, XString& numBytes) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "StreamChunkFromFile");
  m_log.logDataX("path", path);
  m_log.logDataX("offset", offset);
  m_log.logDataX("numBytes", numBytes);
  // Offset and size arrive as decimal text and are read as 64-bit numbers, so they can go beyond
  // the int range. Parsing stops at the first character that does not fit: "12abc" gives 12, and
  // text without digits gives 0.
  auto parse = [](const char* s) -> int64_t {
    return static_cast<int64_t>(std::strtoll(s, nullptr, 10));
  };
  m_req.m_bodyFile = path.getUtf8();
  m_req.m_fileOffset = parse(offset.getUtf8());
  m_req.m_fileChunk = parse(numBytes.getUtf8());
  // The limit is exclusive: 4294967295 bytes pass and 4294967296 are refused.
  bool ok = m_req.m_fileChunk < 0x100000000LL;
  if (!ok) m_log.logError("Max number of bytes is 4GB.");
  logSuccessFailure(ok);
  return ok;
}

void ClsHttpRequest::UseGet() {
  CritSecExitor lock(this);
  m_req.setVerb("GET");
  // Fields that describe a body are dropped, so those set for an earlier POST do not go out with a
  // GET. UseHead does the same.
  m_req.removeHeaderField("Content-Type");
  m_req.removeHeaderField("Content-Length");
}

void ClsHttpRequest::UseHead() {
  CritSecExitor lock(this);
  m_req.setVerb("HEAD");
  m_req.removeHeaderField("Content-Type");
  m_req.removeHeaderField("Content-Length");
}

void ClsHttpRequest::UsePost() {
  CritSecExitor lock(this);
  m_req.setVerb("POST");
  // Assigns the type directly and not through setHeaderField, so m_contentTypeSet keeps its value.
  // The same holds for the other Use methods that set a type.
  m_req.m_contentType = "application/x-www-form-urlencoded";
}

void ClsHttpRequest::UsePostMultipartForm() {
  CritSecExitor lock(this);
  m_req.setVerb("POST");
  m_req.m_contentType = "multipart/form-data";
}

void ClsHttpRequest::UseUpload() { UsePostMultipartForm(); }

void ClsHttpRequest::UsePut() {
  CritSecExitor lock(this);
  // Only the verb changes here; the content type stays as it was, while UseUploadPut also switches
  // it to multipart.
  m_req.setVerb("PUT");
}

void ClsHttpRequest::UseUploadPut() {
  CritSecExitor lock(this);
  m_req.setVerb("PUT");
  m_req.m_contentType = "multipart/form-data";
}

void ClsHttpRequest::UseXmlHttp(XString& xml) {
  CritSecExitor lock(this);
  m_req.setVerb("POST");
  m_req.m_contentType = "text/xml";
  // The body is stored as the UTF-8 bytes of the text and replaces any body bytes loaded before;
  // the charset property is not consulted.
  m_req.m_bodyBytes = xml.getUtf8();
}

}  // namespace varnok
