#include "email/cls_dkim.h"

#include <new>

#include "core/cls_task.h"
#include "core/crit_sec.h"
#include "core/log_base.h"
#include "core/xstring.h"
#include "data/cls_bin_data.h"
#include "fileio/buffer_files.h"
#include "mime/header_text.h"
#include "pubkey/cls_private_key.h"
#include "text/content_coding.h"

namespace varnok {

namespace {

#define DKIM_FRAME(name)                           \
  CritSecExitor lock(static_cast<ClsBase*>(this)); \
  LogContextExitor ctx(static_cast<ClsBase*>(this), name)

std::string str(const StringBuffer& sb) {
  return std::string(sb.getString(), sb.length());
}

void trimmed(XString& v, std::string& out) {
  StringBuffer sb;
  sb.append(v.getUtf8());
  sb.trimWhitespace();
  out = str(sb);
}

// The fields of the name in the header as the reader takes it.
int countIn(const DataBuffer& mime, const char* fieldName) {
  HeaderIndex idx(reinterpret_cast<const char*>(mime.getData()), mime.getSize());
  return idx.count(fieldName);
}

}  // namespace

ClsDkim::ClsDkim() {
  m_classId = kClassId;
}
ClsDkim::~ClsDkim() = default;

ClsDkim* ClsDkim::createNewCls() {
  return new (std::nothrow) ClsDkim();
}

void ClsDkim::resetContent() {
  CritSecExitor lock(static_cast<ClsBase*>(this));
  m_preloaded.clear();
}

#define DKIM_TEXT_PROPERTY(Name, member)             \
  void ClsDkim::get_##Name(XString& out) {           \
    CritSecExitor lock(static_cast<ClsBase*>(this)); \
    out.setFromSbUtf8(member);                       \
  }                                                  \
  void ClsDkim::put_##Name(XString& v) {             \
    CritSecExitor lock(static_cast<ClsBase*>(this)); \
    member.setString(v.getUtf8());                   \
  }

DKIM_TEXT_PROPERTY(DkimAlg, m_dkimAlg)
DKIM_TEXT_PROPERTY(DkimDomain, m_dkimDomain)
DKIM_TEXT_PROPERTY(DkimHeaders, m_dkimHeaders)
DKIM_TEXT_PROPERTY(DkimSelector, m_dkimSelector)
DKIM_TEXT_PROPERTY(DomainKeyCanon, m_domainKeyCanon)
DKIM_TEXT_PROPERTY(DomainKeyDomain, m_domainKeyDomain)
DKIM_TEXT_PROPERTY(DomainKeyHeaders, m_domainKeyHeaders)
DKIM_TEXT_PROPERTY(DomainKeySelector, m_domainKeySelector)

void ClsDkim::get_DkimCanon(XString& out) {
  CritSecExitor lock(static_cast<ClsBase*>(this));
  out.setFromSbUtf8(m_dkimCanon);
}

void ClsDkim::put_DkimCanon(XString& v) {
  CritSecExitor lock(static_cast<ClsBase*>(this));
  StringBuffer sb;
  sb.append(v.getUtf8());
  sb.trimWhitespace();
  sb.toLowerCase();
  m_dkimCanon.setString(sb.equals("simple") ? "simple" : "relaxed");
}

void ClsDkim::get_DomainKeyAlg(XString& out) {
  out.setFromUtf8("rsa-sha1");
}
void ClsDkim::put_DomainKeyAlg(XString&) {}

void ClsDkim::get_VerifyInfo(XString& out) {
  CritSecExitor lock(static_cast<ClsBase*>(this));
  out.setFromSbUtf8(m_verifyInfo);
}

DkimSettings ClsDkim::dkimSettings() {
  DkimSettings s;
  s.canon = str(m_dkimCanon);
  s.alg = str(m_dkimAlg);
  s.domain = str(m_dkimDomain);
  s.selector = str(m_dkimSelector);
  s.headers = str(m_dkimHeaders);
  s.bodyLengthCount = m_bodyLengthCount.load();
  s.key = &m_dkimKey;
  return s;
}

DomainKeySettings ClsDkim::domainKeySettings() {
  DomainKeySettings s;
  s.canon = str(m_domainKeyCanon);
  s.alg = "rsa-sha1";
  s.domain = str(m_domainKeyDomain);
  s.selector = str(m_domainKeySelector);
  s.headers = str(m_domainKeyHeaders);
  s.key = &m_domainKeyKey;
  return s;
}

// ---------------------------------------------------------------- signing

bool ClsDkim::sign(bool dkim, const DataBuffer& mime, DataBuffer& out) {
  return dkim ? addDkimSig(dkimSettings(), mime, out, m_log)
              : addDomainKeySig(domainKeySettings(), mime, out, m_log);
}

bool ClsDkim::AddDkimSignature(const DataBuffer& mime, DataBuffer& out) {
  DKIM_FRAME("AddDkimSignature");
  bool ok = sign(true, mime, out);
  logSuccessFailure(ok);
  return ok;
}

bool ClsDkim::AddDomainKeySignature(const DataBuffer& mime, DataBuffer& out) {
  DKIM_FRAME("AddDomainKeySignature");
  bool ok = sign(false, mime, out);
  logSuccessFailure(ok);
  return ok;
}

bool ClsDkim::signBd(const char* method, bool dkim, ClsBinData* data) {
  // The message is read and replaced under its lock, taken with this one.
  CritSecPairExitor locks(this, data);
  DKIM_FRAME(method);
  if (!data) {
    logSuccessFailure(false);
    return false;
  }
  DataBuffer out;
  bool ok = sign(dkim, data->data, out);
  if (ok) {
    data->data.clear();
    data->data.append(out.getData(), out.getSize());
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsDkim::DkimSign(ClsBinData* data) {
  return signBd("DkimSign", true, data);
}
bool ClsDkim::DomainKeySign(ClsBinData* data) {
  return signBd("DomainKeySign", false, data);
}

// ---------------------------------------------------------------- verifying

bool ClsDkim::verify(const char* method, bool dkim, int index, const DataBuffer& mime) {
  DKIM_FRAME(method);
  bool ok = dkim ? verifyDkimByIndex(index, mime, m_verifyInfo, m_preloaded, m_log)
                 : verifyDomainKeyByIndex(index, mime, m_verifyInfo, m_preloaded, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsDkim::VerifyDkimSignature(int index, const DataBuffer& mime) {
  return verify("VerifyDkimSignature", true, index, mime);
}

bool ClsDkim::DkimVerify(int index, ClsBinData* data) {
  if (!data) return false;
  CritSecPairExitor locks(this, data);
  return verify("DkimVerify", true, index, data->data);
}

bool ClsDkim::VerifyDomainKeySignature(int index, const DataBuffer& mime) {
  return verify("VerifyDomainKeySignature", false, index, mime);
}

bool ClsDkim::DomainKeyVerify(int index, ClsBinData* data) {
  if (!data) return false;
  CritSecPairExitor locks(this, data);
  return verify("DomainKeyVerify", false, index, data->data);
}

int ClsDkim::countSigs(const char* method, const char* fieldName, const DataBuffer& mime) {
  DKIM_FRAME(method);
  return countIn(mime, fieldName);
}

int ClsDkim::NumDkimSignatures(const DataBuffer& mime) {
  return countSigs("NumDkimSignatures", "DKIM-Signature", mime);
}

int ClsDkim::NumDkimSigs(ClsBinData* data) {
  if (!data) return 0;
  CritSecPairExitor locks(this, data);
  return countSigs("NumDkimSigs", "DKIM-Signature", data->data);
}

int ClsDkim::NumDomainKeySignatures(const DataBuffer& mime) {
  return countSigs("NumDomainKeySignatures", "DomainKey-Signature", mime);
}

int ClsDkim::NumDomainKeySigs(ClsBinData* data) {
  if (!data) return 0;
  CritSecPairExitor locks(this, data);
  return countSigs("NumDomainKeySigs", "DomainKey-Signature", data->data);
}

// ---------------------------------------------------------------- keys

bool ClsDkim::loadPrivateKey(const char* method, _vnPublicKey& key, const DataBuffer* bytes,
                             XString* text, XString& password) {
  DKIM_FRAME(method);
  password.setSecureX(true);
  _vnPublicKey loaded;
  bool ok = bytes ? loaded.loadAnyOptionalPw(true, *bytes, password, m_log)
                  : loaded.loadAnyStringPw(true, *text, password, m_log);
  if (ok) ok = key.copyFromPubKey(loaded, m_log);
  password.clear();
  logSuccessFailure(ok);
  return ok;
}

bool ClsDkim::loadPrivateKeyFile(const char* method, const char* pathName, _vnPublicKey& key,
                                 XString& path, XString& password) {
  DataBuffer bytes;
  bytes.setSecure(true);
  bool read;
  {
    DKIM_FRAME(method);
    m_log.logData(pathName, path.getUtf8());
    read = loadFileUtf8(bytes, path.getUtf8(), &m_log);
    if (!read) logSuccessFailure(false);
  }
  if (!read) return false;
  return loadPrivateKey(method, key, &bytes, nullptr, password);
}

bool ClsDkim::LoadDkimPk(XString& privateKey, XString& password) {
  return loadPrivateKey("LoadDkimPk", m_dkimKey, nullptr, &privateKey, password);
}
bool ClsDkim::LoadDkimPkBytes(const DataBuffer& data, XString& password) {
  return loadPrivateKey("LoadDkimPkBytes", m_dkimKey, &data, nullptr, password);
}
bool ClsDkim::LoadDkimPkFile(XString& path, XString& password) {
  return loadPrivateKeyFile("LoadDkimPkFile", "filePath", m_dkimKey, path, password);
}
bool ClsDkim::LoadDomainKeyPk(XString& privateKey, XString& password) {
  return loadPrivateKey("LoadDomainKeyPk", m_domainKeyKey, nullptr, &privateKey, password);
}
bool ClsDkim::LoadDomainKeyPkBytes(const DataBuffer& data, XString& password) {
  return loadPrivateKey("LoadDomainKeyPkBytes", m_domainKeyKey, &data, nullptr, password);
}
bool ClsDkim::LoadDomainKeyPkFile(XString& path, XString& password) {
  return loadPrivateKeyFile("LoadDomainKeyPkFile", "path", m_domainKeyKey, path, password);
}

bool ClsDkim::setPrivateKey(const char* method, _vnPublicKey& key, ClsPrivateKey* from) {
  CritSecPairExitor both(this, from);
  DKIM_FRAME(method);
  bool ok = from && from->copyKeyTo(key, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsDkim::SetDkimPrivateKey(ClsPrivateKey* key) {
  return setPrivateKey("SetDkimPrivateKey", m_dkimKey, key);
}
bool ClsDkim::SetDomainKeyPrivateKey(ClsPrivateKey* key) {
  return setPrivateKey("SetDomainKeyPrivateKey", m_domainKeyKey, key);
}

bool ClsDkim::addPreloadedPublicKey(XString& selector, XString& domain,
                                    const DataBuffer& keyBytes) {
  std::unique_ptr<_vnPublicKey> key(_vnPublicKey::newPublicKey());
  if (!key || !key->loadAnyFormat(false, keyBytes, m_log)) {
    m_log.logError("Invalid public key");
    return false;
  }
  std::string sel, dom;
  trimmed(selector, sel);
  trimmed(domain, dom);
  m_preloaded[sel + "." + dom] = std::move(key);
  return true;
}

bool ClsDkim::LoadPublicKey(XString& selector, XString& domain, XString& publicKey) {
  DKIM_FRAME("LoadPublicKey");
  DataBuffer bytes;
  bytes.append(publicKey.getUtf8(), publicKey.getSizeUtf8());
  bool ok = addPreloadedPublicKey(selector, domain, bytes);
  logSuccessFailure(ok);
  return ok;
}

bool ClsDkim::LoadPublicKeyFile(XString& selector, XString& domain, XString& path) {
  DKIM_FRAME("LoadPublicKeyFile");
  DataBuffer bytes;
  bool ok =
      loadFileUtf8(bytes, path.getUtf8(), &m_log) && addPreloadedPublicKey(selector, domain, bytes);
  logSuccessFailure(ok);
  return ok;
}

bool ClsDkim::PrefetchPublicKey(XString& selector, XString& domain) {
  DKIM_FRAME("PrefetchPublicKey");
  std::string sel, dom;
  trimmed(selector, sel);
  trimmed(domain, dom);
  m_log.logData("selector", sel.c_str());
  m_log.logData("domain", dom.c_str());
  std::string name = sel + "._domainkey." + dom;
  StringBuffer txt;
  bool ok = dnsTxtLookup(name.c_str(), txt, m_log);
  if (ok) m_log.logDataSb("dnsText", txt);
  // What the record says of every signature it may serve is judged now; the
  // hash and identity of a signature are not known yet.
  if (ok) ok = dkimKeyRecordAcceptable(txt.getString(), "", "", "", m_log);
  if (ok) {
    StringBuffer p;
    getTagValue(txt.getString(), "p", p);
    removeAllWhitespace(p);
    DataBuffer der;
    decodeBase64(p.getString(), p.length(), der);
    XString s, d;
    s.setFromUtf8(sel.c_str());
    d.setFromUtf8(dom.c_str());
    ok = addPreloadedPublicKey(s, d, der);
  }
  logSuccessFailure(ok);
  return ok;
}

ClsDkim* ClsDkim::LoadTaskCaller(ClsTask* task) {
  ClsBase* caller = task ? task->GetCallerObject(kClassId) : nullptr;
  DKIM_FRAME("LoadTaskCaller");
  logSuccessFailure(caller != nullptr);
  return static_cast<ClsDkim*>(caller);
}

}  // namespace varnok
