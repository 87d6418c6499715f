// The login members that Ssh and SshTunnel share. The owner provides two
// operations, each run under its lock inside a log context of the member's
// name: authenticatePassword(method, login, password) and
// authenticateKey(method, login, key, password or null), plus
// refuseLogin(method) for a login whose texts could not be read. Passwords
// are UTF-8 and wiped after use.
#pragma once

#include <string>

#include "core/crit_sec.h"
#include "core/xstring.h"
#include "crypto/secure_wipe.h"

namespace varnok {

class ClsSecureString;
class ClsSshKey;
class LogBase;

// The texts of a login and a password held in SecureString objects, read
// under each string's lock alone (before the owner takes its own): null when
// read, else the reason (the password is then empty).
const char* sshSecureLoginTexts(ClsSecureString* login, ClsSecureString* password,
                                std::string& loginOut, std::string& passwordOut);
// The key's lock, which a login with a key takes together with the owner's.
VarnokCritSec* sshKeyLock(ClsSshKey* key);

template <class Owner>
class SshLoginMembers {
 public:
  bool AuthenticatePw(XString& login, XString& password) {
    return withPassword(password, nullptr, [&](const std::string& pw) {
      return self().authenticatePassword("AuthenticatePw", login.getUtf8(), pw);
    });
  }
  bool AuthenticatePk(XString& username, ClsSshKey* key) {
    CritSecPairExitor lock(&self(), sshKeyLock(key));
    return self().authenticateKey("AuthenticatePk", username.getUtf8(), key, nullptr);
  }
  bool AuthenticatePwPk(XString& username, XString& password, ClsSshKey* key) {
    return withPassword(password, key, [&](const std::string& pw) {
      return self().authenticateKey("AuthenticatePwPk", username.getUtf8(), key, &pw);
    });
  }
  bool AuthenticateSecPw(ClsSecureString* login, ClsSecureString* password) {
    return withSecure("AuthenticateSecPw", login, password, nullptr,
                      [&](const std::string& user, const std::string& pw) {
                        return self().authenticatePassword("AuthenticateSecPw", user, pw);
                      });
  }
  bool AuthenticateSecPwPk(ClsSecureString* username, ClsSecureString* password, ClsSshKey* key) {
    return withSecure("AuthenticateSecPwPk", username, password, key,
                      [&](const std::string& user, const std::string& pw) {
                        return self().authenticateKey("AuthenticateSecPwPk", user, key, &pw);
                      });
  }

 private:
  Owner& self() { return static_cast<Owner&>(*this); }

  // The owner's lock, with the key's when there is one.
  template <class F>
  bool withPassword(XString& password, ClsSshKey* key, F f) {
    CritSecPairExitor lock(&self(), sshKeyLock(key));
    std::string pw = password.getUtf8();
    const bool ok = f(pw);
    secureWipe(pw.data(), pw.size());
    return ok;
  }

  template <class F>
  bool withSecure(const char* method, ClsSecureString* login, ClsSecureString* password,
                  ClsSshKey* key, F f) {
    std::string user, pw;
    const char* refused = sshSecureLoginTexts(login, password, user, pw);
    CritSecPairExitor lock(&self(), sshKeyLock(key));
    if (refused) self().loginLog().logError(refused);
    const bool ok = refused ? self().refuseLogin(method) : f(user, pw);
    secureWipe(pw.data(), pw.size());
    return ok;
  }
};

}  // namespace varnok
