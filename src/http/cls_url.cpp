/*
 * Parses one URL and hands out its pieces as text, with all of the parsing left to the UrlObject
 * in m_url. ParseUrl fills m_url and each getter reads from it. They take the object's lock, so a
 * getter on one thread does not see a URL that another thread has only half parsed.
 */
#include "http/cls_url.h"

#include <new>

#include "core/log_base.h"

namespace varnok {

ClsUrl* ClsUrl::createNewCls() { return new (std::nothrow) ClsUrl(); }
ClsUrl::ClsUrl() { m_classId = kClassId; }
// The password is wiped here rather than left in freed memory.
ClsUrl::~ClsUrl() { m_url.m_password.secureClear(); }

bool ClsUrl::getSerialized(XString& out) {
  CritSecExitor lock(this);
  return out.setFromSbUtf8(m_url.m_urlText);
}

bool ClsUrl::ParseUrl(XString& url) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "ParseUrl");
  return m_url.loadUrl(url.getUtf8(), m_log);
}

void ClsUrl::get_Frag(XString& out) {
  CritSecExitor lock(this);
  out.setFromSbUtf8(m_url.m_fragment);
}

void ClsUrl::get_Host(XString& out) {
  CritSecExitor lock(this);
  out.setFromSbUtf8(m_url.m_host);
}

void ClsUrl::get_HostType(XString& out) {
  CritSecExitor lock(this);
  // Tested first, since an IPv6 address can hold the letters a to f and would pass for a name
  // below.
  if (m_url.m_ipv6) {
    out.setFromUtf8("ipv6");
    return;
  }
  const StringBuffer& h = m_url.m_host;
  bool letters = false;
  for (uint32_t i = 0; i < h.length(); ++i) {
    unsigned char c = h.charAt(i);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) letters = true;
  }
  out.setFromUtf8(letters ? "dns" : "ipv4");
}

void ClsUrl::get_Login(XString& out) {
  CritSecExitor lock(this);
  out.setFromSbUtf8(m_url.m_login);
}

void ClsUrl::get_Password(XString& out) {
  CritSecExitor lock(this);
  // Marked before the password is stored in it.
  out.setSecureX(true);
  out.setFromSbUtf8(m_url.m_password);
}

void ClsUrl::get_Path(XString& out) {
  CritSecExitor lock(this);
  out.setFromSbUtf8(m_url.m_path);
}

void ClsUrl::get_PathWithQueryParams(XString& out) {
  CritSecExitor lock(this);
  StringBuffer sb;
  m_url.getPathWithQuery(sb);
  out.setFromSbUtf8(sb);
}

int ClsUrl::get_Port() {
  CritSecExitor lock(this);
  return m_url.m_port;
}

void ClsUrl::get_Query(XString& out) {
  CritSecExitor lock(this);
  out.setFromSbUtf8(m_url.m_query);
}

bool ClsUrl::get_Ssl() {
  CritSecExitor lock(this);
  return m_url.m_ssl;
}

}  // namespace varnok
