#include "auth/cls_jws.h"

#include <cstring>

#include "auth/jose_util.h"
#include "core/crit_sec.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "crypto/hash_ids.h"
#include "data/cls_bin_data.h"
#include "data/cls_json_object.h"
#include "data/cls_string_builder.h"
#include "pubkey/cls_private_key.h"
#include "pubkey/cls_public_key.h"
#include "text/text_ops.h"

namespace varnok {

namespace {

// The signing rules of creation: any name beginning "hs" is HMAC (SHA-384
// and SHA-512 for their two names, SHA-256 otherwise), "none" is unsigned,
// "es..." ECDSA and everything else RSA ("ps..." with PSS). Only the three
// exact ES names are held to their curve.
jose::AlgInfo signingAlg(const StringBuffer& a) {
  jose::AlgInfo exact = jose::algByExactName(a.getString());
  if (exact.kind != jose::AlgKind::kUnknown && exact.kind != jose::AlgKind::kEdDsa) return exact;
  jose::AlgInfo r;
  const char* s = a.getString();
  bool is384 = std::strstr(s, "384") && std::strlen(s) == 5;
  bool is512 = std::strstr(s, "512") && std::strlen(s) == 5;
  r.hashId = is384 ? kHashSha384 : is512 ? kHashSha512 : kHashSha256;
  if (!std::strncmp(s, "hs", 2)) r.kind = jose::AlgKind::kHmac;
  else if (!std::strncmp(s, "es", 2)) r.kind = jose::AlgKind::kEcdsa;
  else if (!std::strncmp(s, "ps", 2)) r.kind = jose::AlgKind::kPss;
  else r.kind = jose::AlgKind::kRsa;
  return r;
}

bool b64u(const DataBuffer& db, StringBuffer& out) {
  return jose::b64uEncode(db.getData(), db.getSize(), out);
}

}  // namespace

ClsJws* ClsJws::createNewCls() { return new (std::nothrow) ClsJws(); }

int ClsJws::numSignatures() const {
  int a = m_protected.count(), b = m_unprotected.count();
  return a > b ? a : b;
}

int ClsJws::get_NumSignatures() {
  CritSecExitor lock(this);
  return numSignatures();
}

bool ClsJws::findAlg(int index, StringBuffer& raw, LogBase& log) {
  raw.clear();
  for (ClsJsonObject* h : {m_protected.at(index), m_unprotected.at(index)}) {
    if (h && h->hasMember("alg", log)) return h->stringOfPath("alg", raw, log);
  }
  log.logError("No alg header parameter found for signature.");
  log.logDataInt("index", index);
  return false;
}

bool ClsJws::signOne(int index, const StringBuffer& input, StringBuffer& sigOut, LogBase& log) {
  LogContextExitor ctx(log, "genBase64UrlSig");
  StringBuffer raw, alg;
  if (!findAlg(index, raw, log)) return false;
  jose::normalizeAlg(raw.getString(), alg);
  jose::AlgInfo info = signingAlg(alg);
  DataBuffer sig;
  bool ok = false;
  if (info.kind == jose::AlgKind::kNone) {
    return true;
  } else if (info.kind == jose::AlgKind::kHmac) {
    const DataBuffer* key = m_macKeys.at(index);
    if (!key) {
      log.logError("No MAC key was provided for signing.");
    } else {
      if (log.verbose())
        log.logInfo(info.hashId == kHashSha384   ? "Using SHA-384"
                    : info.hashId == kHashSha512 ? "Using SHA-512"
                                                 : "Using SHA-256");
      ok = jose::hmacSign(info.hashId, *key, input.getString(), input.length(), sig, log);
    }
  } else {
    const _vnPublicKey* key = m_privateKeys.at(index);
    if (!key) log.logError("No private key was provided for signing.");
    else ok = jose::pkSign(info, *key, input.getString(), input.length(), sig, log);
  }
  if (!ok) {
    log.logDataInt("index", index);
    log.logDataSb("alg", alg);
    return false;
  }
  return b64u(sig, sigOut);
}

bool ClsJws::createCompact(StringBuffer& out, LogBase& log) {
  ClsJsonObject* prot = m_protected.at(0);
  if (!prot) {
    log.logError("No protected header.");
    return false;
  }
  StringBuffer input, hdr;
  if (!jose::emitCompact(*prot, hdr, log)) return false;
  if (!jose::b64uEncode(hdr.getString(), hdr.length(), input)) return false;
  input.appendChar('.');
  if (!b64u(m_payload, input)) return false;
  StringBuffer sig;
  if (!signOne(0, input, sig, log)) return false;
  out.appendSb(input);
  out.appendChar('.');
  out.appendSb(sig);
  return true;
}

bool ClsJws::signatureMembers(int index, const StringBuffer& payload64, StringBuffer& out,
                              LogBase& log) {
  ClsJsonObject* prot = m_protected.at(index);
  ClsJsonObject* unprot = m_unprotected.at(index);
  if (!prot && !unprot) {
    log.logError("No headers set for index");
    log.logDataInt("index", index);
    return false;
  }
  StringBuffer prot64, hdr;
  if (prot) {
    if (!jose::emitCompact(*prot, hdr, log) || !jose::b64uEncode(hdr.getString(), hdr.length(), prot64))
      return false;
    out.append("\"protected\":\"");
    out.appendSb(prot64);
    out.append("\",");
  }
  if (unprot) {
    hdr.clear();
    if (!jose::emitCompact(*unprot, hdr, log)) return false;
    out.append("\"header\":");
    out.appendSb(hdr);
    out.appendChar(',');
  }
  StringBuffer input, sig;
  input.appendSb(prot64);
  input.appendChar('.');
  input.appendSb(payload64);
  if (!signOne(index, input, sig, log)) return false;
  out.append("\"signature\":\"");
  out.appendSb(sig);
  out.appendChar('"');
  return true;
}

bool ClsJws::createJson(bool flattened, StringBuffer& out, LogBase& log) {
  StringBuffer payload64, body;
  if (!b64u(m_payload, payload64)) return false;
  body.append("{\"payload\":\"");
  body.appendSb(payload64);
  body.append("\",");
  if (flattened) {
    if (!signatureMembers(0, payload64, body, log)) return false;
  } else {
    body.append("\"signatures\":[");
    int n = numSignatures();
    for (int i = 0; i < n; ++i) {
      if (i) body.appendChar(',');
      body.appendChar('{');
      if (!signatureMembers(i, payload64, body, log)) return false;
      body.appendChar('}');
    }
    body.appendChar(']');
  }
  body.appendChar('}');
  return out.appendSb(body);
}

bool ClsJws::CreateJws(XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "Create");
  out.clear();
  int n = numSignatures();
  StringBuffer sb;
  bool ok = false;
  if (n == 0) m_log.logError("No headers were provided.");
  else if (n == 1 && m_preferCompact) ok = createCompact(sb, m_log);
  else ok = createJson(n == 1 && m_preferFlattened, sb, m_log);
  if (ok) out.setFromSbUtf8(sb);
  logSuccessFailure(ok);
  return ok;
}

bool ClsJws::CreateJwsSb(ClsStringBuilder* sb) {
  CritSecPairExitor lock(this, sb);
  LogContextExitor ctx(this, "CreateSb");
  StringBuffer text;
  bool ok = false;
  if (numSignatures() == 0) m_log.logError("No headers were provided.");
  else ok = createJson(false, text, m_log);
  if (ok) sb->text.appendSbUtf8(text);
  logSuccessFailure(ok);
  return ok;
}

bool ClsJws::GetPayload(XString& charset, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetPayload");
  out.clear();
  return setFromBytesInCharset(out, charset.getUtf8(), m_payload, &m_log);
}

bool ClsJws::GetPayloadBd(ClsBinData* bd) {
  CritSecPairExitor lock(this, bd);
  LogContextExitor ctx(this, "GetPayloadBd");
  return bd->data.append(m_payload.getData(), m_payload.getSize());
}

bool ClsJws::GetPayloadSb(XString& charset, ClsStringBuilder* sb) {
  CritSecPairExitor lock(this, sb);
  LogContextExitor ctx(this, "GetPayloadSb");
  XString text;
  if (!setFromBytesInCharset(text, charset.getUtf8(), m_payload, &m_log)) return false;
  return sb->text.appendX(text);
}

ClsJsonObject* ClsJws::headerCopy(jose::JsonList& list, int index) {
  if (!jose::checkIndex(index, m_log)) return nullptr;
  ClsJsonObject* h = list.at(index);
  return h ? jose::copyJson(h, m_log) : nullptr;
}

ClsJsonObject* ClsJws::GetProtectedHeader(int index) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetProtectedHeader");
  return headerCopy(m_protected, index);
}

ClsJsonObject* ClsJws::GetUnprotectedHeader(int index) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetUnprotectedHeader");
  return headerCopy(m_unprotected, index);
}

bool ClsJws::setHeader(jose::JsonList& list, int index, ClsJsonObject* json, LogBase& log) {
  if (!jose::checkIndex(index, log)) return false;
  ClsJsonObject* copy = jose::copyJson(json, log);
  if (!copy) return false;
  list.put(index, copy);
  return true;
}

bool ClsJws::SetProtectedHeader(int index, ClsJsonObject* json) {
  CritSecPairExitor lock(this, json);
  LogContextExitor ctx(this, "SetProtectedHeader");
  return setHeader(m_protected, index, json, m_log);
}

bool ClsJws::SetUnprotectedHeader(int index, ClsJsonObject* json) {
  CritSecPairExitor lock(this, json);
  LogContextExitor ctx(this, "SetUnprotectedHeader");
  return setHeader(m_unprotected, index, json, m_log);
}

bool ClsJws::SetMacKey(int index, XString& key, XString& encoding) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SetMacKey");
  if (!jose::checkIndex(index, m_log)) return false;
  DataBuffer bytes;
  bytes.setSecure(true);
  if (!appendEncoded(bytes, key.getUtf8(), encoding.getUtf8())) {
    m_log.logError("Failed to decode the key.");
    m_log.logDataX("encoding", encoding);
    return false;
  }
  m_macKeys.put(index, jose::secretCopy(bytes));
  return true;
}

bool ClsJws::SetMacKeyBd(int index, ClsBinData* bd) {
  CritSecPairExitor lock(this, bd);
  LogContextExitor ctx(this, "SetMacKeyBd");
  if (!jose::checkIndex(index, m_log)) return false;
  m_macKeys.put(index, jose::secretCopy(bd->data));
  return true;
}

bool ClsJws::SetPayload(XString& payload, XString& charset, bool includeBom) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SetPayload");
  m_payload.clear();
  return payload.getConvertedByName(charset.getUtf8(), includeBom, m_payload);
}

bool ClsJws::SetPayloadBd(ClsBinData* bd) {
  CritSecPairExitor lock(this, bd);
  LogContextExitor ctx(this, "SetPayloadBd");
  m_payload.clear();
  return m_payload.append(bd->data.getData(), bd->data.getSize());
}

bool ClsJws::SetPayloadSb(ClsStringBuilder* sb, XString& charset, bool includeBom) {
  CritSecPairExitor lock(this, sb);
  LogContextExitor ctx(this, "SetPayloadSb");
  m_payload.clear();
  return sb->text.getConvertedByName(charset.getUtf8(), includeBom, m_payload);
}

bool ClsJws::SetPrivateKey(int index, ClsPrivateKey* key) {
  CritSecPairExitor lock(this, key);
  LogContextExitor ctx(this, "SetPrivateKey");
  bool ok = jose::putKeyCopy(m_privateKeys, index, key, key->m_pubKey, "Failed to clone private key", m_log);
  if (ok) logSuccessFailure(true);
  return ok;
}

bool ClsJws::SetPublicKey(int index, ClsPublicKey* key) {
  CritSecPairExitor lock(this, key);
  LogContextExitor ctx(this, "SetPublicKey");
  bool ok = jose::putKeyCopy(m_publicKeys, index, key, key->m_pubKey, "Failed to clone public key", m_log);
  if (ok) logSuccessFailure(true);
  return ok;
}

void ClsJws::clearLoaded() {
  m_payload.clear();
  m_protected.clear();
  m_unprotected.clear();
  m_loadedPayload.clear();
  m_loadedProtected.clear();
  m_loadedSignature.clear();
  m_hasLoadedSignature.clear();
}

bool ClsJws::loadCompact(const char* text, size_t n, LogBase& log) {
  LogContextExitor ctx(log, "loadCompactJws");
  const char* d1 = static_cast<const char*>(std::memchr(text, '.', n));
  const char* d2 = d1 ? static_cast<const char*>(std::memchr(d1 + 1, '.', n - (d1 + 1 - text))) : nullptr;
  if (!d1 || !d2 || std::memchr(d2 + 1, '.', n - (d2 + 1 - text))) {
    log.logError("Invalid compact JWS serialization");
    return false;
  }
  m_loadedProtected.assign(1, std::string(text, d1));
  m_loadedPayload.assign(d1 + 1, d2);
  m_loadedSignature.assign(1, std::string(d2 + 1, text + n));
  m_hasLoadedSignature.assign(1, true);
  if (!jose::b64uDecode(m_loadedPayload.data(), m_loadedPayload.size(), m_payload)) {
    log.logError("Failed to base64url decode the payload.");
    return false;
  }
  ClsJsonObject* hdr = ClsJsonObject::createNewCls();
  if (!hdr) return false;
  hdr->put_EmitCompact(true);
  m_protected.put(0, hdr);
  return jose::loadB64uJson(m_loadedProtected[0].data(), m_loadedProtected[0].size(), *hdr, log);
}

bool ClsJws::loadEntry(int index, ClsJsonObject& entry, LogBase& log) {
  if (int(m_loadedProtected.size()) <= index) {
    m_loadedProtected.resize(index + 1);
    m_loadedSignature.resize(index + 1);
    m_hasLoadedSignature.resize(index + 1, false);
  }
  StringBuffer sb;
  if (entry.hasMember("protected", log)) {
    if (!entry.stringOfPath("protected", sb, log)) return false;
    m_loadedProtected[index].assign(sb.getString(), sb.length());
    ClsJsonObject* hdr = ClsJsonObject::createNewCls();
    if (!hdr) return false;
    hdr->put_EmitCompact(true);
    m_protected.put(index, hdr);
    if (!jose::loadB64uJson(sb.getString(), sb.length(), *hdr, log)) return false;
  }
  if (entry.hasMember("header", log)) {
    ClsJsonObject* view = entry.objectOf("header", log);
    if (!view) {
      log.logError("The JWS \"header\" member is not an object.");
      return false;
    }
    ClsJsonObject* copy = jose::copyJson(view, log);
    view->decRefCount();
    if (!copy) return false;
    m_unprotected.put(index, copy);
  }
  if (!entry.hasMember("signature", log) || !entry.stringOfPath("signature", sb, log)) {
    log.logError("The JWS signature is missing.");
    return false;
  }
  m_loadedSignature[index].assign(sb.getString(), sb.length());
  m_hasLoadedSignature[index] = true;
  return true;
}

bool ClsJws::loadJson(const char* text, size_t n, LogBase& log) {
  LogContextExitor ctx(log, "loadJwsJson");
  ClsJsonObject* doc = ClsJsonObject::createNewCls();
  if (!doc) return false;
  _clsBaseHolder hold;
  hold.holdReference(doc);
  if (!jose::parseObject(text, n, *doc, log)) {
    log.logError("Failed to parse the JWS JSON.");
    return false;
  }
  StringBuffer payload;
  if (!doc->hasMember("payload", log) || !doc->stringOfPath("payload", payload, log)) {
    log.logError("The JWS payload is missing.");
    return false;
  }
  m_loadedPayload.assign(payload.getString(), payload.length());
  if (!jose::b64uDecode(payload.getString(), payload.length(), m_payload)) {
    log.logError("Failed to base64url decode the payload.");
    return false;
  }
  if (!doc->hasMember("signatures", log)) return loadEntry(0, *doc, log);
  int m = doc->sizeOfArray("signatures", log);
  for (int i = 0; i < m && i <= jose::kMaxIndex; ++i) {
    StringBuffer path;
    path.append("signatures[");
    path.appendInt(i);
    path.appendChar(']');
    ClsJsonObject* entry = doc->objectOf(path.getString(), log);
    if (!entry) {
      log.logError("A JWS signature entry is not an object.");
      return false;
    }
    bool ok = loadEntry(i, *entry, log);
    entry->decRefCount();
    if (!ok) return false;
  }
  return true;
}

bool ClsJws::loadText(const char* text, size_t n, LogBase& log) {
  clearLoaded();
  while (n && (*text == ' ' || *text == '\t' || *text == '\r' || *text == '\n')) ++text, --n;
  while (n && (text[n - 1] == ' ' || text[n - 1] == '\t' || text[n - 1] == '\r' || text[n - 1] == '\n')) --n;
  return n && *text == '{' ? loadJson(text, n, log) : loadCompact(text, n, log);
}

bool ClsJws::LoadJws(XString& text) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "Load");
  const StringBuffer& sb = text.getUtf8Sb();
  bool ok = loadText(sb.getString(), sb.length(), m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsJws::LoadJwsSb(ClsStringBuilder* sb) {
  XString copy;
  copyTextOf(sb, copy);
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "LoadSb");
  const StringBuffer& utf8 = copy.getUtf8Sb();
  bool ok = loadText(utf8.getString(), utf8.length(), m_log);
  logSuccessFailure(ok);
  return ok;
}

int ClsJws::validateMac(int index, const StringBuffer& input, const DataBuffer& sig, int hashId,
                        LogBase& log) {
  LogContextExitor ctx(log, "validateMac");
  const DataBuffer* key = m_macKeys.at(index);
  int r = jose::hmacVerify(hashId, *key, input.getString(), input.length(), sig, log);
  if (r == 1) log.logInfo("JWS MAC successfully validated.");
  else if (r == 0) log.logError("JWS MAC is incorrect. The wrong MAC key was used, and/or the payload was different.");
  return r;
}

int ClsJws::Validate(int index) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "Validate");
  int r = -1;
  [&] {
    if (!jose::checkIndex(index, m_log)) return;
    m_log.logDataInt("index", index);
    StringBuffer raw, alg;
    if (!findAlg(index, raw, m_log)) return;
    m_log.logDataSb("alg", raw);
    jose::normalizeAlg(raw.getString(), alg);
    jose::AlgInfo info = jose::algByExactName(alg.getString());
    if (info.kind == jose::AlgKind::kNone) {
      m_log.logError("Cannot validate a signature where the alg = none.");
      return;
    }
    if (info.kind == jose::AlgKind::kUnknown || info.kind == jose::AlgKind::kEdDsa) {
      m_log.logError("Unsupported alg");
      return;
    }
    if (!jose::critAcceptable(m_protected.at(index), m_log)) return;
    if (info.kind == jose::AlgKind::kHmac && !m_macKeys.at(index)) {
      m_log.logError("No MAC key was set for the given index.");
      return;
    }
    if (info.kind != jose::AlgKind::kHmac && !m_publicKeys.at(index)) {
      m_log.logError("No public key was set for the given index.");
      return;
    }
    if (index >= int(m_hasLoadedSignature.size()) || !m_hasLoadedSignature[index]) {
      m_log.logError("The loaded JWS did not contain a signature for the given index");
      return;
    }
    StringBuffer input;
    input.appendN(m_loadedProtected[index].data(), uint32_t(m_loadedProtected[index].size()));
    input.appendChar('.');
    input.appendN(m_loadedPayload.data(), uint32_t(m_loadedPayload.size()));
    DataBuffer sig;
    const std::string& sig64 = m_loadedSignature[index];
    if (!jose::b64uDecode(sig64.data(), sig64.size(), sig)) {
      m_log.logError("Failed to base64url decode the signature.");
      r = 0;
      return;
    }
    if (info.kind == jose::AlgKind::kHmac) {
      r = validateMac(index, input, sig, info.hashId, m_log);
      return;
    }
    LogContextExitor sctx(m_log, "validateSignature");
    r = jose::pkVerify(info, *m_publicKeys.at(index), input.getString(), input.length(), sig, m_log);
  }();
  m_log.logDataInt("retval", r);
  return r;
}

}  // namespace varnok
