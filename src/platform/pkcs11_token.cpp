#include "platform/pkcs11_token.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace varnok::platform {

namespace {

// The parts of the PKCS#11 interface used here, declared from the standard's
// published function table and constants.
using CkUlong = unsigned long;
using CkRv = CkUlong;

struct CkVersion {
  uint8_t major, minor;
};
struct CkAttribute {
  CkUlong type;
  void* value;
  CkUlong len;
};
struct CkMechanism {
  CkUlong mechanism;
  void* param;
  CkUlong paramLen;
};
struct CkPssParams {
  CkUlong hashAlg, mgf, saltLen;
};
struct CkInitArgs {
  void *createMutex, *destroyMutex, *lockMutex, *unlockMutex;
  CkUlong flags;
  void* reserved;
};

using FnInit = CkRv (*)(void*);
using FnSlotList = CkRv (*)(uint8_t, CkUlong*, CkUlong*);
using FnOpen = CkRv (*)(CkUlong, CkUlong, void*, void*, CkUlong*);
using FnClose = CkRv (*)(CkUlong);
using FnLogin = CkRv (*)(CkUlong, CkUlong, const uint8_t*, CkUlong);
using FnLogout = CkRv (*)(CkUlong);
using FnGetAttr = CkRv (*)(CkUlong, CkUlong, CkAttribute*, CkUlong);
using FnFindInit = CkRv (*)(CkUlong, CkAttribute*, CkUlong);
using FnFind = CkRv (*)(CkUlong, CkUlong*, CkUlong, CkUlong*);
using FnFindFinal = CkRv (*)(CkUlong);
using FnSignInit = CkRv (*)(CkUlong, CkMechanism*, CkUlong);
using FnSign = CkRv (*)(CkUlong, const uint8_t*, CkUlong, uint8_t*, CkUlong*);

struct FunctionList {
  CkVersion version;
  FnInit initialize;
  void* finalize;
  void* getInfo;
  void* getFunctionList;
  FnSlotList getSlotList;
  void* getSlotInfo;
  void* getTokenInfo;
  void* getMechanismList;
  void* getMechanismInfo;
  void* initToken;
  void* initPin;
  void* setPin;
  FnOpen openSession;
  FnClose closeSession;
  void* closeAllSessions;
  void* getSessionInfo;
  void* getOperationState;
  void* setOperationState;
  FnLogin login;
  FnLogout logout;
  void* createObject;
  void* copyObject;
  void* destroyObject;
  void* getObjectSize;
  FnGetAttr getAttributeValue;
  void* setAttributeValue;
  FnFindInit findObjectsInit;
  FnFind findObjects;
  FnFindFinal findObjectsFinal;
  void* encrypt[4];
  void* decrypt[4];
  void* digest[5];
  FnSignInit signInit;
  FnSign sign;
};

constexpr CkRv kOk = 0;
constexpr CkRv kPinIncorrect = 0xA0;
constexpr CkRv kPinInvalid = 0xA1;
constexpr CkRv kPinLenRange = 0xA2;
constexpr CkRv kUserAlreadyLoggedIn = 0x100;
constexpr CkRv kAlreadyInitialized = 0x191;
constexpr CkUlong kUser = 1;
constexpr CkUlong kSerialSession = 4;
constexpr CkUlong kOsLockingOk = 2;
constexpr CkUlong kAttrClass = 0x0, kAttrLabel = 0x3, kAttrValue = 0x11, kAttrId = 0x102;
constexpr CkUlong kClassCertificate = 1, kClassPrivateKey = 3;
constexpr CkUlong kMechRsaPkcs = 0x1, kMechRsaPss = 0x0D, kMechEcdsa = 0x1041;

std::string rvText(const char* what, CkRv rv) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%s failed: PKCS#11 error 0x%lx", what, rv);
  return buf;
}

// The loaded, initialised module (once per process).
FunctionList* module(std::string& why) {
  static std::mutex lock;
  static FunctionList* list = nullptr;
  static std::string loadedPath;
  std::lock_guard<std::mutex> g(lock);
  const char* path = std::getenv("VARNOK2_PKCS11_MODULE");
  if (!path || !*path) {
    why = "No smart card provider is available: VARNOK2_PKCS11_MODULE names no PKCS#11 module.";
    return nullptr;
  }
  if (list && loadedPath == path) return list;
  void* h = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    why = std::string("Cannot load the PKCS#11 module: ") + ::dlerror();
    return nullptr;
  }
  using GetList = CkRv (*)(FunctionList**);
  auto get = reinterpret_cast<GetList>(::dlsym(h, "C_GetFunctionList"));
  FunctionList* fl = nullptr;
  if (!get || get(&fl) != kOk || !fl) {
    why = "The PKCS#11 module has no function list.";
    return nullptr;
  }
  CkInitArgs args{};
  args.flags = kOsLockingOk;
  CkRv rv = fl->initialize(&args);
  if (rv != kOk && rv != kAlreadyInitialized) {
    why = rvText("C_Initialize", rv);
    return nullptr;
  }
  list = fl;
  loadedPath = path;
  return list;
}

// A session on the first slot with a token, closed when it goes.
class Session {
 public:
  explicit Session(std::string& why) : m_why(why) {
    m_fl = module(why);
    if (!m_fl) return;
    CkUlong slots[16];
    CkUlong count = 16;
    CkRv rv = m_fl->getSlotList(1, slots, &count);
    if (rv != kOk || count == 0) {
      why = rv != kOk ? rvText("C_GetSlotList", rv) : "No smart card token is present.";
      m_fl = nullptr;
      return;
    }
    rv = m_fl->openSession(slots[0], kSerialSession, nullptr, nullptr, &m_h);
    if (rv != kOk) {
      why = rvText("C_OpenSession", rv);
      m_fl = nullptr;
    }
  }
  ~Session() {
    if (!m_fl) return;
    if (m_loggedIn) m_fl->logout(m_h);
    m_fl->closeSession(m_h);
  }
  bool ok() const { return m_fl != nullptr; }
  FunctionList* fl() const { return m_fl; }
  CkUlong handle() const { return m_h; }
  CkRv login(const char* pin, size_t n) {
    CkRv rv = m_fl->login(m_h, kUser, reinterpret_cast<const uint8_t*>(pin), n);
    if (rv == kOk) m_loggedIn = true;
    return rv == kUserAlreadyLoggedIn ? kOk : rv;
  }
  // Objects matching the template (at most 256).
  bool find(CkAttribute* tmpl, CkUlong n, std::vector<CkUlong>& out) {
    out.clear();
    CkRv rv = m_fl->findObjectsInit(m_h, tmpl, n);
    if (rv != kOk) {
      m_why = rvText("C_FindObjectsInit", rv);
      return false;
    }
    CkUlong objs[256];
    CkUlong got = 0;
    rv = m_fl->findObjects(m_h, objs, 256, &got);
    m_fl->findObjectsFinal(m_h);
    if (rv != kOk) {
      m_why = rvText("C_FindObjects", rv);
      return false;
    }
    out.assign(objs, objs + got);
    return true;
  }
  bool attribute(CkUlong obj, CkUlong type, std::vector<uint8_t>& out) {
    CkAttribute a{type, nullptr, 0};
    if (m_fl->getAttributeValue(m_h, obj, &a, 1) != kOk || a.len == static_cast<CkUlong>(-1) ||
        a.len > (1u << 24))
      return false;
    out.resize(a.len);
    a.value = out.data();
    return m_fl->getAttributeValue(m_h, obj, &a, 1) == kOk;
  }

 private:
  std::string& m_why;
  FunctionList* m_fl = nullptr;
  CkUlong m_h = 0;
  bool m_loggedIn = false;
};

}  // namespace

bool tokenListCerts(std::vector<TokenCert>& out, std::string& why) {
  out.clear();
  Session s(why);
  if (!s.ok()) return false;
  CkUlong cls = kClassCertificate;
  CkAttribute tmpl{kAttrClass, &cls, sizeof cls};
  std::vector<CkUlong> objs;
  if (!s.find(&tmpl, 1, objs)) return false;
  for (CkUlong o : objs) {
    TokenCert c;
    if (!s.attribute(o, kAttrValue, c.der) || c.der.empty()) continue;
    s.attribute(o, kAttrId, c.id);
    std::vector<uint8_t> label;
    if (s.attribute(o, kAttrLabel, label)) c.label.assign(label.begin(), label.end());
    out.push_back(std::move(c));
  }
  return true;
}

int tokenCheckPin(const char* pin, size_t pinLen, std::string& why) {
  Session s(why);
  if (!s.ok()) return -1;
  CkRv rv = s.login(pin, pinLen);
  if (rv == kOk) return 1;
  if (rv == kPinIncorrect || rv == kPinInvalid || rv == kPinLenRange) return 0;
  why = rvText("C_Login", rv);
  return -1;
}

bool tokenSign(const std::vector<uint8_t>& keyId, const char* pin, size_t pinLen, TokenSigKind kind,
               int hashBits, const uint8_t* data, size_t n, std::vector<uint8_t>& sig,
               std::string& why) {
  sig.clear();
  Session s(why);
  if (!s.ok()) return false;
  CkRv rv = s.login(pin, pinLen);
  if (rv != kOk) {
    why = rv == kPinIncorrect ? "The smart card rejected the PIN." : rvText("C_Login", rv);
    return false;
  }
  CkUlong cls = kClassPrivateKey;
  std::vector<uint8_t> id = keyId;
  CkAttribute tmpl[2] = {{kAttrClass, &cls, sizeof cls}, {kAttrId, id.data(), id.size()}};
  std::vector<CkUlong> keys;
  if (!s.find(tmpl, 2, keys)) return false;
  if (keys.empty()) {
    why = "The smart card holds no private key for the certificate.";
    return false;
  }
  CkPssParams pss{};
  CkMechanism mech{kMechRsaPkcs, nullptr, 0};
  if (kind == TokenSigKind::RsaPss) {
    // CKM_SHA_1/SHA256/SHA384/SHA512 and the matching MGF1 ids.
    switch (hashBits) {
      case 160:
        pss = {0x220, 1, 20};
        break;
      case 384:
        pss = {0x260, 3, 48};
        break;
      case 512:
        pss = {0x270, 4, 64};
        break;
      default:
        pss = {0x250, 2, 32};
        break;
    }
    mech = {kMechRsaPss, &pss, sizeof pss};
  } else if (kind == TokenSigKind::Ecdsa) {
    mech = {kMechEcdsa, nullptr, 0};
  }
  rv = s.fl()->signInit(s.handle(), &mech, keys[0]);
  if (rv != kOk) {
    why = rvText("C_SignInit", rv);
    return false;
  }
  CkUlong len = 0;
  rv = s.fl()->sign(s.handle(), data, n, nullptr, &len);
  if (rv == kOk) {
    sig.resize(len);
    rv = s.fl()->sign(s.handle(), data, n, sig.data(), &len);
  }
  if (rv != kOk) {
    why = rvText("C_Sign", rv);
    sig.clear();
    return false;
  }
  sig.resize(len);
  return true;
}

}  // namespace varnok::platform
