// The Http methods that send a body and give back text: PutText, XmlRpc,
// XmlRpcPut, PostBinary and PutBinary, over the internal body road.
#include <strings.h>

#include <cstring>

#include "core/log_base.h"
#include "core/progress_monitor.h"
#include "compress/gzip_member.h"
#include "crypto/hash_ids.h"
#include "crypto/hash_util.h"
#include "data/cls_secure_string.h"
#include "http/cls_http.h"
#include "http/http_body_request.h"
#include "net/socket_params.h"
#include "text/content_coding.h"

namespace varnok {

// The optional Content-MD5 and gzip coding of a body in memory. The digest
// is of the bytes as sent, after the content coding.
bool ClsHttp::codeBody(std::string& bytes, bool md5, bool gzip, HttpBodyRequest& rq,
                       LogBase& log) {
  if (gzip) {
    DataBuffer in, out;
    in.append(bytes.data(), static_cast<uint32_t>(bytes.size()));
    if (!gzipDb(in, 6, out, log, nullptr)) {
      log.logError("Failed to gzip the request body.");
      return false;
    }
    bytes.assign(reinterpret_cast<const char*>(out.getData()), out.getSize());
    rq.headers.push_back({"Content-Encoding", "gzip"});
  }
  if (md5) {
    DataBuffer digest;
    hashBytesToDb(bytes.data(), static_cast<uint32_t>(bytes.size()), hashIdFromName("md5"), digest);
    StringBuffer b64;
    encodeBase64NoCrLf(digest.getData(), digest.getSize(), b64);
    rq.headers.push_back({"Content-MD5", b64.getString()});
  }
  return true;
}

bool ClsHttp::sendBodyForText(const char* verb, XString& url, std::string bytes,
                              const std::string& contentType, bool md5, bool gzip, XString& out,
                              ProgressEvent* pev) {
  out.clear();
  m_lastResponseBody.clear();
  HttpBodyRequest rq;
  rq.verb = verb;
  rq.url = url.getUtf8();
  rq.contentType = contentType;
  if (!codeBody(bytes, md5, gzip, rq, m_log)) return false;
  rq.body = std::move(bytes);
  ProgressMonitorPtr pmp(pev, static_cast<uint32_t>(m_heartbeatMs),
                         static_cast<uint32_t>(m_percentDoneScale), 0);
  SocketParams sp(pmp.getPm());
  HttpBodyResponse resp;
  bool ok = httpBodyRequest(*this, rq, resp, sp, m_log);
  if (!ok) return false;
  XString text;
  bodyToText(resp.body, m_lastHeader, text);
  if (m_keepResponseBody || resp.body.size() <= 65536) m_lastResponseBody = text.getUtf8();
  if (resp.status >= 400) {
    m_log.logDataInt("responseStatus", resp.status);
    m_log.logError("Returning failed status because of HTTP response code.");
    return false;
  }
  out.copyFromX(text);
  return true;
}

namespace {

// The text in the named charset, without a byte-order mark; the UTF-8
// bytes when the charset is not known (with a warning).
std::string textInCharset(XString& text, const std::string& charset, LogBase& log) {
  std::string name = charset.empty() ? std::string("utf-8") : charset;
  if (strcasecmp(name.c_str(), "utf-8") == 0 || strcasecmp(name.c_str(), "utf8") == 0)
    return text.getUtf8();
  DataBuffer db;
  if (!text.getConvertedByName(name.c_str(), false, db)) {
    log.logInfo("Warning: Failed to convert text body to the given charset");
    log.logData("charset", name.c_str());
    if (!db.getSize()) return text.getUtf8();
  }
  return std::string(reinterpret_cast<const char*>(db.getData()), db.getSize());
}

// The value of the first encoding="..." in an XML text; utf-8 when none.
std::string xmlDeclaredEncoding(const std::string& xml) {
  std::string lower = xml.substr(0, 4096);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  size_t p = lower.find("encoding");
  if (p == std::string::npos) return "utf-8";
  p = lower.find('=', p + 8);
  if (p == std::string::npos) return "utf-8";
  size_t q = lower.find_first_of("\"'", p);
  if (q == std::string::npos) return "utf-8";
  size_t e = xml.find(xml[q], q + 1);
  if (e == std::string::npos) return "utf-8";
  std::string v = xml.substr(q + 1, e - q - 1);
  return v.empty() ? "utf-8" : v;
}

}  // namespace

bool ClsHttp::PutText(XString& url, XString& text, XString& charset, XString& contentType,
                      bool md5, bool gzip, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "PutText");
  m_log.logDataX("url", url);
  m_log.logDataX("charset", charset);
  m_log.logDataX("contentType", contentType);
  std::string bytes = textInCharset(text, charset.getUtf8(), m_log);
  bool ok = sendBodyForText("PUT", url, std::move(bytes), contentType.getUtf8(), md5, gzip, out,
                            nullptr);
  logSuccessFailure(ok);
  return ok;
}

bool ClsHttp::xmlRpcRequest(const char* method, const char* verb, XString& url, XString& xml,
                            XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, method);
  m_log.logDataX("url", url);
  std::string enc = xmlDeclaredEncoding(xml.getUtf8());
  std::string bytes = textInCharset(xml, enc, m_log);
  bool ok = sendBodyForText(verb, url, std::move(bytes), "text/xml", false, false, out, nullptr);
  logSuccessFailure(ok);
  return ok;
}

bool ClsHttp::XmlRpc(XString& url, XString& xml, XString& out) {
  return xmlRpcRequest("XmlRpcPost", "POST", url, xml, out);
}

bool ClsHttp::XmlRpcPut(XString& url, XString& xml, XString& out) {
  return xmlRpcRequest("XmlRpcPut", "PUT", url, xml, out);
}

bool ClsHttp::PostBinary(XString& url, DataBuffer& bytes, XString& contentType, bool md5,
                         bool gzip, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "PostBinary");
  m_log.logDataX("url", url);
  std::string b(reinterpret_cast<const char*>(bytes.getData()), bytes.getSize());
  bool ok = sendBodyForText("POST", url, std::move(b), contentType.getUtf8(), md5, gzip, out,
                            nullptr);
  logSuccessFailure(ok);
  return ok;
}

bool ClsHttp::PutBinary(XString& url, DataBuffer& bytes, XString& contentType, bool md5, bool gzip,
                        XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "PutBinary");
  m_log.logDataX("url", url);
  std::string b(reinterpret_cast<const char*>(bytes.getData()), bytes.getSize());
  bool ok = sendBodyForText("PUT", url, std::move(b), contentType.getUtf8(), md5, gzip, out,
                            nullptr);
  logSuccessFailure(ok);
  return ok;
}

}  // namespace varnok

// ---------------------------------------------------------------- client certificates and passwords

namespace varnok {

// A new client certificate: kept connections and the kept session belong to
// the old one.
bool ClsHttp::clientChainChanged(bool ok) {
  m_pool.closeAll(m_log);
  setTlsSession(nullptr);
  logSuccessFailure(ok);
  return ok;
}

// PEM text, or the path of a PEM file, with the password of its keys.
bool ClsHttp::SetSslClientCertPem(XString& pemDataOrPath, XString& password) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SetSslClientCertPem");
  return clientChainChanged(loadSslClientCertPem(pemDataOrPath, password.getUtf8(), m_log));
}

bool ClsHttp::SetSslClientCertPfx(XString& pfxPath, XString& password) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SetSslClientCertPfx");
  return clientChainChanged(loadSslClientCertPfx(pfxPath, password.getUtf8(), m_log));
}

bool _clsHttp::passwordFromSecureString(const char* method, ClsSecureString* s) {
  XString pw;
  bool ok = copySecretOf(s, pw);
  CritSecExitor lock(this);
  LogContextExitor ctx(this, method);
  if (!s) m_log.logError("No SecureString.");
  if (ok) {
    m_password.setSecureX(true);
    m_password.copyFromX(pw);
  }
  pw.secureClear();
  logSuccessFailure(ok);
  return ok;
}

bool _clsHttp::SetPassword(ClsSecureString* s) { return passwordFromSecureString("SetPassword", s); }

bool _clsHttp::SetSecurePassword(ClsSecureString* s) {
  return passwordFromSecureString("SetSecurePassword", s);
}

}  // namespace varnok
