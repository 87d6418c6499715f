#include "net/tcp_settings.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "certs/system_certs.h"
#include "core/cls_global.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "fileio/buffer_files.h"
#include "net/varnok_socket.h"
#include "pkcs/pkcs12_client_cert.h"
#include "platform/system_proxy.h"

namespace varnok {

namespace {

void copySecure(XString& dst, XString& src) {
  dst.setSecureX(true);
  dst.copyFromX(src);
}

}  // namespace

_clsSocksClient::_clsSocksClient() { m_socksPassword.setSecureX(true); }
_clsSocksClient::~_clsSocksClient() { m_socksPassword.secureClear(); }

void _clsSocksClient::get_SocksPassword(XString& out) { copySecure(out, m_socksPassword); }
void _clsSocksClient::put_SocksPassword(XString& v) {
  v.setSecureX(true);
  copySecure(m_socksPassword, v);
}

void _clsSocksClient::getSocksHostnameAnsi(StringBuffer& out) {
  out.clear();
  out.append(m_socksHostname.getAnsi());
}
void _clsSocksClient::getSocksUsernameAnsi(StringBuffer& out) {
  out.clear();
  out.append(m_socksUsername.getAnsi());
}
void _clsSocksClient::getSocksPasswordAnsi(StringBuffer& out) {
  out.clear();
  out.append(m_socksPassword.getAnsi());
}

void _clsSocksClient::copySocksSettings(_clsSocksClient& o) {
  m_socksPort = o.m_socksPort;
  m_socksVersion = o.m_socksVersion;
  m_socksUsername.copyFromX(o.m_socksUsername);
  copySecure(m_socksPassword, o.m_socksPassword);
  m_socksHostname.copyFromX(o.m_socksHostname);
}

// The proxy password is held like the SOCKS password: in a string that is
// wiped when cleared or destroyed.
_clsHttpProxyClient::_clsHttpProxyClient() { m_proxyPassword.setSecureX(true); }
_clsHttpProxyClient::~_clsHttpProxyClient() { m_proxyPassword.secureClear(); }

void _clsHttpProxyClient::get_HttpProxyPassword(XString& out) { copySecure(out, m_proxyPassword); }
void _clsHttpProxyClient::put_HttpProxyPassword(XString& v) {
  v.setSecureX(true);
  copySecure(m_proxyPassword, v);
}

void _clsHttpProxyClient::getProxyPasswordUtf8(StringBuffer& out) {
  out.clear();
  out.append(m_proxyPassword.getUtf8());
}

void _clsHttpProxyClient::put_HttpProxyHostname(XString& v) {
  StringBuffer sb;
  sb.append(v.getUtf8());
  sb.toLowerCase();
  sb.replaceAll("http://", "");
  sb.replaceAll("https://", "");
  sb.replaceAll("/", "");
  m_proxyHostname.setFromSbUtf8(sb);
}

bool _clsHttpProxyClient::hasHttpProxy() { return !m_proxyHostname.isEmpty() && m_proxyPort != 0; }

bool _clsHttpProxyClient::isChallengeAuthMethod() {
  return m_authMethod.equalsIgnoreCaseUtf8("ntlm") || m_authMethod.equalsIgnoreCaseUtf8("digest") ||
         m_authMethod.equalsIgnoreCaseUtf8("negotiate");
}

void _clsHttpProxyClient::copyProxySettings(_clsHttpProxyClient& o) {
  m_authMethod.copyFromX(o.m_authMethod);
  m_proxyUsername.copyFromX(o.m_proxyUsername);
  copySecure(m_proxyPassword, o.m_proxyPassword);
  m_proxyDomain.copyFromX(o.m_proxyDomain);
  m_proxyHostname.copyFromX(o.m_proxyHostname);
  m_proxyPort = o.m_proxyPort;
  m_useIEProxy = o.m_useIEProxy;
  m_proxyDirectTls = o.m_proxyDirectTls;
}

void _clsHttpProxyClient::setProxyFromHostPort(const char* hostPort) {
  std::string s = hostPort ? hostPort : "";
  size_t colon = s.find(':');
  m_proxyPort = 80;
  if (colon != std::string::npos) {
    int p = std::atoi(s.c_str() + colon + 1);
    if (p > 0) m_proxyPort = p;
    s.resize(colon);
  }
  m_proxyHostname.setFromUtf8(s.c_str());
}

void _clsHttpProxyClient::getEffectiveHttpProxy(bool tls, const char* targetHost, StringBuffer& host,
                                                int& port, LogBase& log) {
  host.clear();
  if (m_proxyHostname.isEmpty() && m_useIEProxy) {
    LogContextExitor ctx(log, "GetIEProxySetting");
    std::string hp;
    // Read for each target and not kept: no_proxy decides per host.
    if (platform::readSystemProxy(tls ? "https" : "http", targetHost, hp)) {
      if (log.verbose()) log.logData("IE_Proxy", hp.c_str());
      size_t colon = hp.find(':');
      port = 80;
      if (colon != std::string::npos) {
        int p = std::atoi(hp.c_str() + colon + 1);
        if (p > 0) port = p;
        hp.resize(colon);
      }
      host.append(hp.c_str());
    }
    return;
  }
  host.append(m_proxyHostname.getUtf8());
  port = m_proxyPort;
}

_clsTcp::_clsTcp() : m_preferIpv6(g_preferIpv6.load()) {}
_clsTcp::~_clsTcp() = default;

void _clsTcp::put_ClientIpAddress(XString& v) {
  StringBuffer sb;
  sb.append(v.getUtf8());
  sb.trimWhitespace();
  sb.replaceFirst("http://", "", false);
  sb.replaceFirst("https://", "", false);
  sb.replaceAll("/", "");
  m_clientIpAddress.clear();
  m_clientIpAddress.append(sb.getString());
}

void _clsTcp::fillConnectSettings(TcpConnectSettings& out) {
  out.connectTimeoutMs = m_connectTimeoutMs;
  out.preferIpv6 = m_preferIpv6;
  out.clientIpAddress.clear();
  out.clientIpAddress.append(m_clientIpAddress.getString());
  out.clientPort = m_clientPort;
  out.soSndBuf = sndBufToApply();
  out.soRcvBuf = rcvBufToApply();
}

_clsTls::_clsTls() = default;
_clsTls::~_clsTls() = default;

void _clsTls::setSslCertRequirement(XString& name, XString& value) {
  auto trimmed = [](const char* t) {
    std::string s(t ? t : "");
    size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return std::string();
    return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
  };
  m_certReqName = trimmed(name.getUtf8());
  m_certReqValue = trimmed(value.getUtf8());
}

void _clsTls::copyTlsSettings(_clsTls& o) {
  m_sslProtocol = o.m_sslProtocol;
  m_allowedCiphers = o.m_allowedCiphers;
  m_alpn = o.m_alpn;
  m_pinSet = o.m_pinSet;
  m_certReqName = o.m_certReqName;
  m_certReqValue = o.m_certReqValue;
  m_requireVerify = o.m_requireVerify;
  if (&o != this) m_clientChain = o.m_clientChain;
}

bool _clsTls::ownCertChain(const CertPtr& cert, SystemCerts& sources, std::vector<CertPtr>& chain,
                           LogBase& log) {
  XString opts;
  get_UncommonOptions(opts);
  std::string o = opts.getUtf8();
  for (char& c : o)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  bool includeRoot = o.find("tlsnoclientrootcert") == std::string::npos;
  if (!constructCertChain(cert, sources, false, includeRoot, chain, log) || chain.empty()) {
    // A self-signed leaf with the root left out: the leaf alone.
    if (includeRoot || !cert->x509().isSelfIssued()) return false;
    chain.clear();
  }
  if (chain.empty()) chain.push_back(cert);
  // The leaf is the caller's own object, which holds the key.
  chain[0] = cert;
  return true;
}

bool _clsTls::buildSslClientCertChain(const CertPtr& cert, SystemCerts& sources, LogBase& log) {
  LogContextExitor ctx(log, "buildSslClientCertChain");
  m_clientChain.reset();
  if (!cert) {
    log.logError("No certificate.");
    return false;
  }
  std::vector<CertPtr> chain;
  if (!ownCertChain(cert, sources, chain, log)) {
    log.logError("Unable to build the client certificate chain.");
    return false;
  }
  if (!cert->hasPrivateKey() && !cert->keyProvInfo())
    log.logInfo("The client certificate has no private key in memory.");
  log.logDataInt("clientCertChainLen", static_cast<int>(chain.size()));
  m_clientChain = std::make_shared<SharedCertChain>(std::move(chain));
  return true;
}

bool _clsTls::loadSslClientCertChain(const DataBuffer& bytes, const char* password,
                                     LogBase& log) {
  m_clientChain.reset();
  std::vector<CertPtr> chain;
  if (!loadClientCertChain(bytes, password, chain, log) || chain.empty()) {
    log.logError("Unable to build the client certificate chain.");
    return false;
  }
  log.logDataInt("clientCertChainLen", static_cast<int>(chain.size()));
  m_clientChain = std::make_shared<SharedCertChain>(std::move(chain));
  return true;
}

bool _clsTls::loadSslClientCertPem(XString& pemDataOrPath, const char* password, LogBase& log) {
  DataBuffer bytes;
  bytes.setSecure(true);
  const char* text = pemDataOrPath.getUtf8();
  bool ok;
  if (std::strstr(text, "-----BEGIN")) {
    ok = bytes.append(text, static_cast<uint32_t>(std::strlen(text)));
  } else {
    ok = loadFileUtf8(bytes, text, &log);
    if (!ok) log.logError("Failed to read the PEM file.");
  }
  if (!ok) {
    setClientCertChain(nullptr);
    return false;
  }
  return loadSslClientCertChain(bytes, password, log);
}

bool _clsTls::loadSslClientCertPfx(XString& pfxPath, const char* password, LogBase& log) {
  DataBuffer bytes;
  bytes.setSecure(true);
  if (!loadFileUtf8(bytes, pfxPath.getUtf8(), &log)) {
    log.logError("Failed to read the PFX file.");
    setClientCertChain(nullptr);
    return false;
  }
  return loadSslClientCertChain(bytes, password, log);
}

void _clsTls::setNegotiatedTls(const char* version, const char* suite) {
  m_tlsVersion = version ? version : "";
  m_tlsCipherSuite = suite ? suite : "";
}

}  // namespace varnok
