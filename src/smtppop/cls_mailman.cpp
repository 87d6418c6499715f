// MailMan: construction, the settings and their setter rules, and the
// members of the common frame.
#include "smtppop/cls_mailman.h"

#include <new>

#include "core/cls_task.h"
#include "core/crit_sec.h"
#include "core/log_base.h"
#include "net/socket_params.h"
#include "text/content_coding.h"

namespace varnok {

ClsMailMan::ClsMailMan() {
  m_p7mEncryptName.setFromUtf8("smime.p7m");
  m_p7mSigName.setFromUtf8("smime.p7m");
  m_p7sSigName.setFromUtf8("smime.p7s");
  put_HttpProxyForHttp(false);
  m_classId = kClassId;
}

ClsMailMan::~ClsMailMan() {
  if (isValidObject()) {
    CritSecExitor lock(this);
    m_badAddrs.clear();
    m_sentToAddrs.clear();
  }
}

ClsMailMan* ClsMailMan::createNewCls() {
  return new (std::nothrow) ClsMailMan();
}

void ClsMailMan::resetContent() {
  if (!isValidObject()) return;
  CritSecExitor lock(this);
  m_badAddrs.clear();
  m_sentToAddrs.clear();
  m_smtp.dropConnection();
  LogNull quiet;
  m_pop3.abandonConnection(quiet);
}

void ClsMailMan::put_SoRcvBuf(int v) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "put_SoRcvBuf");
  _clsTls::put_SoRcvBuf(v);
  if (v == 0) m_rcvBufSet = false;
  if (v) {
    m_smtp.applySoRcvBuf(v, m_log);
    m_pop3.applySoRcvBuf(v, m_log);
  }
}

void ClsMailMan::put_SoSndBuf(int v) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "put_SoSndBuf");
  _clsTls::put_SoSndBuf(v);
  if (v == 0) m_sndBufSet = false;
  if (v) {
    m_smtp.applySoSndBuf(v, m_log);
    m_pop3.applySoSndBuf(v, m_log);
  }
}

bool ClsMailMan::get_IsSmtpConnected() {
  CritSecExitor lock(this);
  LogNull quiet;
  return m_smtp.isConnected(quiet);
}

bool ClsMailMan::get_IsPop3Connected() {
  CritSecExitor lock(this);
  LogNull quiet;
  return m_pop3.isConnected(quiet);
}

bool ClsMailMan::get_SmtpSslServerCertVerified() {
  CritSecExitor lock(this);
  LogNull quiet;
  return m_smtp.serverCertVerified(quiet);
}

bool ClsMailMan::get_Pop3SslServerCertVerified() {
  CritSecExitor lock(this);
  LogNull quiet;
  return m_pop3.isServerCertVerified(quiet);
}

void ClsMailMan::put_LogMailSentFilename(XString& v) {
  m_smtp.m_sentMailLogPath.setString(v.getUtf8());
  m_smtp.m_sentMailLogPath.trimWhitespace();
}

void ClsMailMan::put_MailHost(XString& v) {
  StringBuffer h;
  h.append(v.getUtf8());
  h.trimWhitespace();
  h.toLowerCase();
  h.replaceFirst("http://", "", false);
  h.replaceFirst("https://", "", false);
  m_pop3.setHostname(h.getString());
}

void ClsMailMan::put_SmtpHost(XString& v) {
  StringBuffer& h = m_smtp.m_host;
  h.clear();
  h.append(v.getUtf8());
  h.toLowerCase();
  h.replaceFirst("http://", "", false);
  h.replaceFirst("https://", "", false);
  h.removeChar('/');
  h.trimWhitespace();
}

void ClsMailMan::put_SmtpAuthMethod(XString& v) {
  StringBuffer m;
  m.append(v.getUtf8());
  m.trimWhitespace();
  m.toUpperCase();
  if (m.containsChar(' ')) {
    const char* pick = m.contains("LOGIN")   ? "LOGIN"
                       : m.contains("PLAIN") ? "PLAIN"
                       : m.contains("NTLM")  ? "NTLM"
                                             : "";
    m.setString(pick);
  }
  m_smtp.m_authMethod.setFromSbUtf8(m);
}

void ClsMailMan::get_OAuth2AccessToken(XString& out) {
  out.setSecureX(true);
  out.copyFromX(m_smtp.m_oauth2Token);
}

void ClsMailMan::put_OAuth2AccessToken(XString& v) {
  v.setSecureX(true);
  m_smtp.m_oauth2Token.copyFromX(v);
  m_pop3.m_oauth2Token.copyFromX(v);
}

void ClsMailMan::get_SmtpPassword(XString& out) {
  out.setSecureX(true);
  m_smtp.getSmtpPassword(out);
}

void ClsMailMan::put_SmtpPassword(XString& v) {
  m_smtp.setSmtpPassword(v);
}

void ClsMailMan::get_PopPassword(XString& out) {
  out.setSecureX(true);
  m_pop3.getPassword(out);
}

void ClsMailMan::put_PopPassword(XString& v) {
  v.setSecureX(true);
  XString t;
  t.setSecureX(true);
  StringBuffer& sb = t.getUtf8SbRw();
  sb.setSecure(true);
  sb.append(v.getUtf8());
  sb.trimWhitespace();
  XString trimmed;
  trimmed.setSecureX(true);
  trimmed.setFromSbUtf8(sb);
  m_pop3.setPassword(trimmed);
  sb.secureClear();
}

void ClsMailMan::get_PopPasswordBase64(XString& out) {
  out.setSecureX(true);
  XString pw;
  pw.setSecureX(true);
  m_pop3.getPassword(pw);
  StringBuffer b64;
  b64.setSecure(true);
  encodeBase64NoCrLf(pw.getUtf8(), pw.getSizeUtf8(), b64);
  out.setFromSbUtf8(b64);
  b64.secureClear();
  pw.secureClear();
}

void ClsMailMan::put_PopPasswordBase64(XString& v) {
  DataBuffer bytes;
  bytes.setSecure(true);
  decodeBase64(v.getUtf8(), v.getSizeUtf8(), bytes);
  uint32_t n = 0;
  while (n < bytes.getSize() && bytes.getData()[n]) ++n;
  XString pw;
  pw.setSecureX(true);
  pw.appendUtf8N(reinterpret_cast<const char*>(bytes.getData()), n);
  m_pop3.setPassword(pw);
  bytes.secureClear();
}

void ClsMailMan::put_ReadTimeout(int secs) {
  int ms = static_cast<int>(static_cast<uint32_t>(secs) * 1000u);
  m_pop3.m_readTimeoutMs = ms;
  m_smtp.m_readTimeoutMs = ms;
}

void ClsMailMan::put_SendBufferSize(int v) {
  if (v <= 0)
    v = 65535;
  else if (v > 3000000)
    v = 3000000;
  else if (v < 300)
    v = 300;
  m_smtp.m_sendChunk = v;
}

void ClsMailMan::get_SmtpSessionLog(XString& out) {
  out.appendAnsi(m_smtp.m_sessionLog.getString());
}

ClsMailMan* ClsMailMan::LoadTaskCaller(ClsTask* task) {
  ClsBase* caller = task ? task->GetCallerObject(kClassId) : nullptr;
  return static_cast<ClsMailMan*>(caller);
}

}  // namespace varnok
