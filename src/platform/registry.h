// A stand-in for the Windows registry, in the shape of the few advapi32 calls
// the engine was written against (open, create, query, close). This machine
// has no registry: the stand-in is an in-memory tree that is empty unless a
// file in the .reg export format is loaded into it, so every lookup fails as
// it would for a missing key unless a program or test provides the values.
// Keys created through RegCreateKeyExA live in memory only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace varnok::platform {

struct RegKeyHandle;
using HKEY = RegKeyHandle*;

// The predefined root keys; they are never closed.
extern const HKEY HKEY_CLASSES_ROOT;
extern const HKEY HKEY_CURRENT_USER;
extern const HKEY HKEY_LOCAL_MACHINE;
extern const HKEY HKEY_USERS;

constexpr uint32_t KEY_QUERY_VALUE = 0x0001;
constexpr uint32_t KEY_SET_VALUE = 0x0002;
constexpr uint32_t KEY_CREATE_SUB_KEY = 0x0004;
constexpr uint32_t KEY_READ = 0x20019;
constexpr uint32_t KEY_WRITE = 0x20006;

constexpr uint32_t REG_NONE = 0;
constexpr uint32_t REG_SZ = 1;
constexpr uint32_t REG_EXPAND_SZ = 2;
constexpr uint32_t REG_BINARY = 3;
constexpr uint32_t REG_DWORD = 4;

constexpr uint32_t REG_CREATED_NEW_KEY = 1;
constexpr uint32_t REG_OPENED_EXISTING_KEY = 2;

// Result codes are Windows error numbers: 0 success, 2 not found, 6 invalid
// handle, 87 invalid parameter, 234 more data.
long RegOpenKeyExA(HKEY parent, const char* subKey, uint32_t options, uint32_t access,
                   HKEY* result);
long RegCreateKeyExA(HKEY parent, const char* subKey, uint32_t reserved, const char* keyClass,
                     uint32_t options, uint32_t access, const void* security, HKEY* result,
                     uint32_t* disposition);
// As on Windows: with a null data pointer only the type and size are
// reported; a size too small gives 234 and the size needed. Text values are
// returned with their terminating NUL.
long RegQueryValueExA(HKEY key, const char* valueName, uint32_t* reserved, uint32_t* type,
                      uint8_t* data, uint32_t* size);
long RegCloseKey(HKEY key);

// The non-empty pieces of a key path between separators.
std::vector<std::string> splitKeyPath(const char* path, char separator);

// Replaces the whole tree with the keys and values of a .reg file (the
// "Windows Registry Editor Version 5.00" text form, in UTF-8): sections
// "[HKEY_CURRENT_USER\Path\To\Key]" and values "name"="text",
// "name"=dword:0000001f, "name"=hex:01,02 and @= for the default value.
// False when the file cannot be read or holds a line it does not understand
// (the tree is then left empty).
bool loadRegistryFile(const char* path);
// Empties the tree.
void clearRegistry();

}  // namespace varnok::platform
