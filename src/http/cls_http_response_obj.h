// The public class behind the Python type HttpResponse: one received
// response (status, header fields, decoded body) and the host it came from,
// read-only once the request that made it has filled it. Its cookies are
// read from the Set-Cookie fields on first use.
#pragma once

#include <string>
#include <vector>

#include "core/cls_base.h"
#include "core/xstring.h"
#include "http/http_response.h"

namespace varnok {

class ClsBinData;
class ClsStringBuilder;
class ClsTask;
struct HttpBodyResponse;

class ClsHttpResponse : public ClsBase {
 public:
  static constexpr int kClassId = 10;
  static ClsHttpResponse* createNewCls();
  ClsHttpResponse();
  ~ClsHttpResponse() override;

  // Filled by the request code.
  void setFrom(HttpBodyResponse& r, const std::string& domain);
  void setHeaderText(const std::string& headerBlock);  // status line and fields
  std::string& bodyBytes() { return m_body; }
  void setDomain(const std::string& d) { m_domain = d; }
  void setDomainFromUrl(const std::string& url);
  // The body as text by the charset of the Content-Type (UTF-8 when none
  // and the bytes are UTF-8, else windows-1252).
  void bodyText(XString& out);

  // Python members.
  void get_Body(DataBuffer& out);
  void get_BodyStr(XString& out);
  void get_BodyQP(XString& out);
  void get_Charset(XString& out);
  unsigned get_ContentLength();
  void get_DateStr(XString& out);
  void get_Domain(XString& out);
  void get_FinalRedirectUrl(XString& out);
  void get_FullMime(XString& out);
  void get_Header(XString& out);
  int get_NumCookies();
  int get_NumHeaderFields();
  int get_StatusCode();
  void get_StatusLine(XString& out);
  void get_StatusText(XString& out);
  bool GetBodyBd(ClsBinData* bd);
  bool GetBodySb(ClsStringBuilder* sb);
  bool GetCookieDomain(int index, XString& out);
  bool GetCookieExpiresStr(int index, XString& out);
  bool GetCookieName(int index, XString& out);
  bool GetCookiePath(int index, XString& out);
  bool GetCookieValue(int index, XString& out);
  bool GetHeaderField(XString& name, XString& out);
  bool GetHeaderFieldAttr(XString& name, XString& attr, XString& out);
  bool GetHeaderName(int index, XString& out);
  bool GetHeaderValue(int index, XString& out);
  bool SaveBodyBinary(XString& path);
  bool SaveBodyText(bool crlf, XString& path);
  bool UrlEncParamValue(XString& encoded, XString& name, XString& out);
  ClsHttpResponse* LoadTaskResult(ClsTask* task);

  const HttpResponseHeader& header() const { return m_header; }

 private:
  struct Cookie {
    std::string name, value, domain, path, expires;
  };
  void gatherCookies(LogBase& log);
  const Cookie* cookieAt(int index, LogBase& log);
  std::string fieldsText() const;

  HttpResponseHeader m_header;
  std::string m_body;
  std::string m_domain;
  std::string m_finalUrl;
  bool m_cookiesGathered = false;
  std::vector<Cookie> m_cookies;
};

// One ";"-separated attribute of a header value (names any case, quotes
// removed); false when absent.
bool headerValueAttr(const std::string& value, const std::string& attr, std::string& out);

}  // namespace varnok
