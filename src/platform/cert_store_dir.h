// The certificate-store stand-in: this machine has no system certificate
// stores, registry stores or key providers, so they live as files under one
// root directory (VARNOK2_CERTSTORE_DIR, else ~/.local/share/varnok2/certstores):
//
//   CurrentUser|LocalMachine/<STORE>/<sha1 hex>.der    one certificate each
//   CurrentUser|LocalMachine/<STORE>/<sha1 hex>.json   optional key-provider facts
//   Registry/HKCU|HKLM/<path>/<sha1 hex>.der|.json     registry stores, alike
//   Keys/CurrentUser|LocalMachine/<container>.der      PKCS#8 private key (mode 0600)
//   Keys/CurrentUser|LocalMachine/<container>.json     {"exportable": bool}
//
// This layer only names, lists, reads and removes those files; the
// certificate code above it writes them through the file layer
// (fileio/beside_file.h) and gives them meaning.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace varnok::platform {

// Limits on what one store directory or store file may hold.
constexpr uint64_t kMaxStoreBytes = 64ull * 1024 * 1024;
constexpr size_t kMaxStoreEntries = 100000;

std::string certStoreRoot();

// A store, registry-path or container name is one or more components that
// stay inside the root: no "..", ".", "\", NUL, empty or absolute names.
// allowSlash admits "/"-separated components (registry paths). False with
// the reason in `why`.
bool checkStoreName(const std::string& name, bool allowSlash, std::string& why);

// The directory of a system store ("CurrentUser"/"LocalMachine", store name),
// of a registry store ("HKCU"/"HKLM", path) and of the key containers.
std::string systemStoreDir(bool localMachine, const std::string& storeName);
std::string registryStoreDir(bool localMachine, const std::string& path);
std::string keyContainerPath(bool localMachine, const std::string& container, const char* ext);

struct StoreFile {
  std::string base;  // file name without ".der"
  std::vector<uint8_t> der;
  std::string sidecar;  // the .json beside it, or empty
};

// Reads every <name>.der of a directory (sorted by name) and its sidecar.
// A missing directory is an empty store; false when the directory exceeds
// the limits or cannot be read, with the reason in `why`.
bool readStoreDir(const std::string& dir, std::vector<StoreFile>& out, std::string& why);

bool makeDirs(const std::string& dir, std::string& why);
bool readFileWhole(const std::string& path, uint64_t maxBytes, std::vector<uint8_t>& out,
                   std::string& why);
bool removeFile(const std::string& path, std::string& why);
bool fileExists(const std::string& path);
bool dirExists(const std::string& path);
// Makes a file readable and writable by its owner only (mode 0600); `changed`
// tells that it had wider permissions.
bool restrictToOwner(const std::string& path, bool& changed);

// A flat JSON object of string, boolean and number members, as the sidecar
// files hold. Values come back as text ("true"/"false" for booleans, the
// number's own text). False for anything else (nesting, bad syntax, more
// than 4 KiB).
bool parseFlatJson(const char* text, size_t n, std::map<std::string, std::string>& out);
std::string jsonQuote(const std::string& s);

}  // namespace varnok::platform
