/*
 * Copies a login and password out of their secure-string objects into plain strings, wiping the
 * copies in between, and hands out a key object's lock.
 */
#include "ssh/ssh_login_members.h"

#include "core/log_base.h"
#include "data/cls_secure_string.h"
#include "ssh/cls_ssh_key.h"

namespace varnok {

const char* sshSecureLoginTexts(ClsSecureString* login, ClsSecureString* password,
                                std::string& loginOut, std::string& passwordOut) {
  loginOut.clear();
  passwordOut.clear();
  if (!login || !password) return "A SecureString object is required.";
  XString user, pw;
  if (!copySecretOf(login, user) || !copySecretOf(password, pw)) {
    user.secureClear();
    pw.secureClear();
    return "A SecureString could not be read.";
  }
  loginOut = user.getUtf8();
  passwordOut = pw.getUtf8();
  user.secureClear();
  pw.secureClear();
  return nullptr;
}

// A key object serves as its own lock, so a null key gives a null lock.
VarnokCritSec* sshKeyLock(ClsSshKey* key) {
  return key;
}

}  // namespace varnok
