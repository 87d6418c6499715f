// The registry functions of os_helpers.h, over the registry stand-in.
#include <cstring>
#include <string>
#include <vector>

#include "core/log_base.h"
#include "core/logger.h"
#include "core/os_helpers.h"
#include "core/string_buffer.h"
#include "platform/win_error.h"

namespace varnok {

using platform::HKEY;

namespace {

bool isPredefinedRoot(HKEY key) {
  return key == platform::HKEY_CLASSES_ROOT || key == platform::HKEY_CURRENT_USER ||
         key == platform::HKEY_LOCAL_MACHINE || key == platform::HKEY_USERS;
}

HKEY openKey(HKEY parent, const char* name, uint32_t access) {
  HKEY key = nullptr;
  return platform::RegOpenKeyExA(parent, name, 0, access, &key) == 0 ? key : nullptr;
}

HKEY createKey(HKEY parent, const char* name, uint32_t access) {
  HKEY key = nullptr;
  uint32_t disposition = 0;
  long rc = platform::RegCreateKeyExA(parent, name, 0, "", 0, access, nullptr, &key, &disposition);
  return rc == 0 ? key : nullptr;
}

// Walks the pieces from the root, opening (or creating) each; intermediate
// keys are closed once their child is open.
HKEY walkKeyPath(HKEY root, const char* path, bool readOnly, bool create) {
  if (!path) return nullptr;
  const std::vector<std::string> parts = platform::splitKeyPath(path, '/');
  if (parts.empty()) return nullptr;
  HKEY cur = root;
  for (size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    uint32_t access = platform::KEY_READ;
    if (last && !readOnly)
      access |= platform::KEY_WRITE;
    else if (create)
      access |= platform::KEY_CREATE_SUB_KEY;
    HKEY next = openKey(cur, parts[i].c_str(), access);
    if (!next && create) next = createKey(cur, parts[i].c_str(), access);
    if (cur != root) closeRegKey(cur);
    if (!next) return nullptr;
    cur = next;
  }
  return cur;
}

// Two upper-case digits a byte, a space after every second byte of a line
// and a line break after every 16 bytes.
void appendHexDumpText(const uint8_t* p, uint32_t n, StringBuffer& out) {
  static const char kHex[] = "0123456789ABCDEF";
  for (uint32_t i = 0; i < n; ++i) {
    out.appendChar(kHex[p[i] >> 4]);
    out.appendChar(kHex[p[i] & 15]);
    if (i % 16 == 15)
      out.appendChar('\n');
    else if (i % 2 == 1)
      out.appendChar(' ');
  }
}

void logRegistryError(LogBase& log, const char* tag, long code, const char* valueName) {
  log.logData(tag, platform::windowsErrorText(static_cast<uint32_t>(code)));
  log.logData("ValueName", valueName ? valueName : "");
}

}  // namespace

void closeRegKey(HKEY key) {
  if (key && !isPredefinedRoot(key)) platform::RegCloseKey(key);
}

HKEY openRegKeyPath(HKEY root, const char* path, bool readOnly) {
  return walkKeyPath(root, path, readOnly, false);
}
HKEY openHkcuPath(const char* path, bool readOnly) {
  return openRegKeyPath(platform::HKEY_CURRENT_USER, path, readOnly);
}
HKEY openHklmPath(const char* path, bool readOnly) {
  return openRegKeyPath(platform::HKEY_LOCAL_MACHINE, path, readOnly);
}

HKEY openOrCreateRegKeyPath(HKEY root, const char* path, bool readOnly) {
  HKEY key = openRegKeyPath(root, path, readOnly);
  return key ? key : walkKeyPath(root, path, readOnly, true);
}
HKEY openOrCreateHkcuPath(const char* path) {
  return openOrCreateRegKeyPath(platform::HKEY_CURRENT_USER, path, false);
}
HKEY openOrCreateHklmPath(const char* path) {
  return openOrCreateRegKeyPath(platform::HKEY_LOCAL_MACHINE, path, false);
}

HKEY openSubkeyBestAccess(HKEY parent, const char* name) {
  HKEY key = openKey(parent, name, platform::KEY_READ | platform::KEY_WRITE);
  if (!key) key = openKey(parent, name, platform::KEY_READ | platform::KEY_CREATE_SUB_KEY);
  if (!key) key = openKey(parent, name, platform::KEY_READ);
  return key;
}

HKEY openOrCreateSubkey(HKEY parent, const char* name) {
  HKEY key = openSubkeyBestAccess(parent, name);
  return key ? key : createKey(parent, name, platform::KEY_READ | platform::KEY_WRITE);
}

bool queryRegValue(HKEY key, const char* valueName, StringBuffer& out, LogBase& log) {
  uint32_t type = 0, size = 0;
  long rc = platform::RegQueryValueExA(key, valueName, nullptr, &type, nullptr, &size);
  if (rc != 0) {
    logRegistryError(log, "RegistryQueryError", rc, valueName);
    return false;
  }
  if (size == 0) return false;
  std::vector<uint8_t> data(size);
  rc = platform::RegQueryValueExA(key, valueName, nullptr, &type, data.data(), &size);
  if (rc != 0) {
    logRegistryError(log, "RegistryQueryError2", rc, valueName);
    return false;
  }
  if (type == platform::REG_SZ || type == platform::REG_EXPAND_SZ) {
    const void* nul = std::memchr(data.data(), 0, size);
    const size_t n = nul ? static_cast<const uint8_t*>(nul) - data.data() : size;
    out.appendN(reinterpret_cast<const char*>(data.data()), static_cast<unsigned>(n));
  } else if (type == platform::REG_DWORD && size == 4) {
    out.appendUint32(static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
                     static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24);
  } else {
    appendHexDumpText(data.data(), size, out);
  }
  return true;
}

bool readHkcuValue(const char* path, const char* valueName, StringBuffer& out, LogBase* log) {
  LogNull nullLog;
  LogBase& l = log ? *log : nullLog;
  HKEY key = openHkcuPath(path, true);
  if (!key) {
    l.logError("Failed to open CURRENT USER key");
    l.logData("path", path);
    return false;
  }
  const bool ok = queryRegValue(key, valueName, out, l);
  if (!ok) {
    l.logError("Failed to get key value");
    l.logData("valueName", valueName);
  }
  closeRegKey(key);
  return ok;
}

bool getIeProxySetting(const char* scheme, StringBuffer& out, bool& enabled, LogBase& log) {
  static const char kPath[] = "/Software/Microsoft/Windows/CurrentVersion/Internet Settings";
  out.clear();
  enabled = false;
  StringBuffer server;
  if (!readHkcuValue(kPath, "ProxyServer", server, &log)) {
    log.logError(
        "Failed to read registry: "
        "CURRENT_USER/Software/Microsoft/Windows/CurrentVersion/Internet Settings/ProxyServer");
    return false;
  }
  StringBuffer enable;
  if (!readHkcuValue(kPath, "ProxyEnable", enable, &log)) {
    log.logError(
        "Failed to read registry: "
        "CURRENT_USER/Software/Microsoft/Windows/CurrentVersion/Internet Settings/ProxyEnable");
    return false;
  }
  enabled = std::strcmp(enable.getString(), "1") == 0;
  const char* text = server.getString();
  if (!std::strchr(text, '=')) {
    out.append(text);
    return true;
  }
  StringBuffer key;
  appendTrimmedText(scheme, key);
  key.appendChar('=');
  const char* at = std::strstr(text, key.getString());
  if (!at) return true;
  at += key.getSize();
  const char* end = std::strchr(at, ';');
  out.appendN(at, static_cast<unsigned>(end ? end - at : std::strlen(at)));
  return true;
}

HKEY openCompanyKey(const char* company, LogBase* log) {
  HKEY software = openKey(platform::HKEY_LOCAL_MACHINE, "Software", platform::KEY_READ);
  if (!software) {
    if (log) log->logError("Failed to open HKEY_LOCAL_MACHINE/Software");
    return nullptr;
  }
  HKEY key = openKey(software, company, platform::KEY_READ | platform::KEY_CREATE_SUB_KEY);
  if (!key) key = openKey(software, company, platform::KEY_READ);
  if (!key && log) {
    log->logError("Failed to open company key");
    log->logData("companyName", company);
  }
  closeRegKey(software);
  return key;
}

HKEY openOrCreateCompanyKey(const char* company, LogBase* log) {
  HKEY key = openCompanyKey(company, log);
  if (key) return key;
  // "Software" is opened with the right to create sub-keys, so that the
  // company key is really created where the process may do so.
  HKEY software = openKey(platform::HKEY_LOCAL_MACHINE, "Software",
                          platform::KEY_READ | platform::KEY_CREATE_SUB_KEY);
  if (!software) return nullptr;
  key = createKey(software, company, platform::KEY_READ | platform::KEY_WRITE);
  closeRegKey(software);
  return key;
}

HKEY openProductKey(const char* company, const char* product, LogBase* log) {
  HKEY companyKey = openOrCreateCompanyKey(company, log);
  if (!companyKey) {
    if (log) log->logError("Failed to open or create Varnok company registry key");
    return nullptr;
  }
  HKEY key = openOrCreateSubkey(companyKey, product);
  if (!key && log) {
    log->logError("Failed to open or create Varnok product registry key");
    log->logData("product", product);
  }
  closeRegKey(companyKey);
  return key;
}

bool readProductValue(const char* company, const char* product, const char* valueName,
                      StringBuffer& out, LogBase* log) {
  LogNull nullLog;
  LogBase& l = log ? *log : nullLog;
  out.clear();
  HKEY key = openProductKey(company, product, &l);
  if (!key) return false;
  const bool ok = queryRegValue(key, valueName, out, l);
  closeRegKey(key);
  return ok;
}

}  // namespace varnok
