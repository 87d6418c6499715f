#include "ssh/ssh_login_members.h"

#include "core/log_base.h"
#include "data/cls_secure_string.h"

namespace varnok {

bool sshSecureLoginTexts(ClsSecureString* login, ClsSecureString* password, std::string& loginOut,
                         std::string& passwordOut, LogBase& log) {
  loginOut.clear();
  passwordOut.clear();
  if (!login || !password) {
    log.logError("A SecureString object is required.");
    return false;
  }
  XString user, pw;
  pw.setSecureX(true);
  if (!login->getSecStr(user, log) || !password->getSecStr(pw, log)) return false;
  loginOut = user.getUtf8();
  passwordOut = pw.getUtf8();
  pw.secureClear();
  return true;
}

}  // namespace varnok
