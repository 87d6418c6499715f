#include "auth/cls_auth_azure_sas.h"

#include <new>

#include "core/crit_sec.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "crypto/hmac.h"
#include "text/text_ops.h"
#include "text/url_coding.h"

namespace varnok {

namespace {

std::string trimText(const std::string& s) {
  const char* ws = " \t\r\n";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

void replaceAll(std::string& s, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size())
    s.replace(pos, from.size(), to);
}

bool replaceFirst(std::string& s, const std::string& from, const std::string& to) {
  size_t pos = s.find(from);
  if (pos == std::string::npos) return false;
  s.replace(pos, from.size(), to);
  return true;
}

// Splits at commas, except inside double quotes or after a backslash.
std::vector<std::string> splitTemplate(const std::string& t) {
  std::vector<std::string> out(1);
  bool quoted = false;
  for (size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if (c == '\\' && i + 1 < t.size()) {
      out.back() += c;
      out.back() += t[++i];
      continue;
    }
    if (c == '"') quoted = !quoted;
    if (c == ',' && !quoted) {
      out.emplace_back();
      continue;
    }
    out.back() += c;
  }
  return out;
}

std::string urlEncoded(const std::string& v) {
  StringBuffer sb;
  urlEncode(v.data(), static_cast<uint32_t>(v.size()), sb);
  return std::string(sb.getString(), sb.length());
}

bool containsNoCase(const std::string& s, const char* needle) {
  StringBuffer sb;
  sb.appendN(s.data(), static_cast<uint32_t>(s.size()));
  return sb.containsNoCase(needle);
}

}  // namespace

ClsAuthAzureSAS* ClsAuthAzureSAS::createNewCls() { return new (std::nothrow) ClsAuthAzureSAS(); }

ClsAuthAzureSAS::ClsAuthAzureSAS() { m_accessKey.setSecureX(true); }

ClsAuthAzureSAS::~ClsAuthAzureSAS() { m_accessKey.secureClear(); }

void ClsAuthAzureSAS::get_AccessKey(XString& out) {
  CritSecExitor lock(this);
  out.setSecureX(true);
  out.copyFromX(m_accessKey);
}

void ClsAuthAzureSAS::put_AccessKey(XString& v) {
  CritSecExitor lock(this);
  m_accessKey.copyFromX(v);
}

void ClsAuthAzureSAS::get_StringToSign(XString& out) {
  CritSecExitor lock(this);
  out.copyFromX(m_template);
}

void ClsAuthAzureSAS::put_StringToSign(XString& v) {
  CritSecExitor lock(this);
  m_template.copyFromX(v);
}

void ClsAuthAzureSAS::Clear() {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "Clear");
  m_names.clear();
  m_values.clear();
  m_tokenNames.clear();
}

void ClsAuthAzureSAS::registerName(const std::string& name) {
  if (m_values.find(name) == m_values.end()) m_names.push_back(name);
}

bool ClsAuthAzureSAS::SetTokenParam(XString& name, XString& tokenName, XString& value) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SetTokenParam");
  std::string n = name.getUtf8();
  registerName(n);
  m_tokenNames[n] = tokenName.getUtf8();
  m_values[n] = value.getUtf8();
  return true;
}

bool ClsAuthAzureSAS::SetNonTokenParam(XString& name, XString& value) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SetNonTokenParam");
  std::string n = name.getUtf8();
  registerName(n);
  m_values[n] = value.getUtf8();
  return true;
}

bool ClsAuthAzureSAS::buildStringToSign(std::string& toSign, std::string& tokenParams, LogBase& log) {
  LogContextExitor ctx(log, "buildStringToSign");
  std::string t = trimText(m_template.getUtf8());
  int trailing = 0;
  while (!t.empty() && t.back() == ',') {
    t.pop_back();
    t = trimText(t);
    ++trailing;
  }
  std::string skeleton = "{" + t + "}";
  replaceAll(skeleton, ",", "},{");
  replaceAll(skeleton, " ", "");
  replaceAll(skeleton, ",", "\n");
  if (log.verbose()) log.logDataInt("numNames", static_cast<int>(m_names.size()));
  tokenParams.clear();
  for (const std::string& rawName : m_names) {
    LogContextExitor pctx(log, "param");
    log.logData("name", rawName.c_str());
    std::string name = trimText(rawName);
    const std::string& value = m_values[rawName];
    std::string encoded = urlEncoded(value);
    auto tok = m_tokenNames.find(rawName);
    if (tok != m_tokenNames.end()) {
      log.logData("paramName", tok->second.c_str());
      bool already = value.find("%3A") != std::string::npos || value.find("%2F") != std::string::npos;
      if (log.verbose())
        log.logInfo(already ? "including the already URL-encoded SAS token..." : "including the URL encoded SAS token...");
      if (!tokenParams.empty()) tokenParams += '&';
      tokenParams += tok->second + "=" + (already ? value : encoded);
    }
    log.logData("sbValue", value.c_str());
    log.logData("sbUrlEncodedValue", encoded.c_str());
    replaceFirst(skeleton, "{" + name + "}", value);
  }
  for (const std::string& elem : splitTemplate(t)) replaceAll(skeleton, "{" + trimText(elem) + "}", "");
  skeleton.append(static_cast<size_t>(trailing), '\n');
  log.logData("finalStringToSign", skeleton.c_str());
  log.logData("intermediateSasToken", tokenParams.c_str());
  toSign.swap(skeleton);
  return true;
}

bool ClsAuthAzureSAS::generateSasToken(StringBuffer& out, LogBase& log) {
  CritSecExitor lock(this);
  LogContextExitor ctx(log, "generateSasToken");
  out.clear();
  std::string toSign, params;
  if (!buildStringToSign(toSign, params, log)) {
    log.logError("Failed to build string-to-sign.");
    return false;
  }
  DataBuffer key;
  key.setSecure(true);
  auto uri = m_values.find("resourceURI");
  if (uri != m_values.end() && containsNoCase(uri->second, "servicebus")) key.appendSb(m_accessKey.getUtf8Sb());
  else
    appendEncoded(key, m_accessKey.getUtf8(), "base64");
  uint8_t mac[32];
  if (!Hmac::hmacSha256(key.getData(), key.getSize(), toSign.data(), toSign.size(), mac)) {
    log.logError("HMAC-SHA256 failed.");
    return false;
  }
  DataBuffer macDb;
  macDb.append(mac, 32);
  StringBuffer sig64;
  encodeDB(macDb, "base64", sig64);
  StringBuffer sigEnc;
  urlEncode(sig64.getString(), sig64.length(), sigEnc);
  out.appendN(params.data(), static_cast<uint32_t>(params.size()));
  if (!params.empty()) out.appendChar('&');
  out.append("sig=");
  out.appendSb(sigEnc);
  // The signed token is a credential: it is not logged.
  return true;
}

bool ClsAuthAzureSAS::GenerateToken(XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GenerateToken");
  out.clear();
  StringBuffer token;
  bool ok = generateSasToken(token, m_log) && out.setFromSbUtf8(token);
  logSuccessFailure(ok);
  return ok;
}

}  // namespace varnok
