// Shared pieces of the CMS tests: the fixtures of tests/fixtures/pkcs/cms
// (written by its make.sh), signing certificates with their keys, and
// openssl runs in a private temporary folder.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "../pubkey/pubkey_test_util.h"
#include "certs/certificate.h"
#include "certs/system_certs.h"
#include "core/data_buffer.h"
#include "data/cls_json_object.h"
#include "data/last_json_data.h"
#include "fileio/memory_data_source.h"

namespace cmstest {

using namespace varnok;
using pubkeytest::readFile;
using pubkeytest::str;
using pubkeytest::TextLog;
using pubkeytest::writeFile;

inline std::string fx(const std::string& name) {
  return std::string(VARNOK_FIXTURES_DIR) + "/pkcs/cms/" + name;
}
inline std::string fixture(const std::string& name) {
  return readFile(fx(name));
}

inline X509Ptr x509(const std::string& name) {
  std::string der = fixture(name + ".der");
  DataBuffer db;
  db.append(der.data(), static_cast<uint32_t>(der.size()));
  LogNull log;
  return VarnokX509::loadDer(db, log);
}

// A certificate with its private key in memory.
inline CertPtr signer(const std::string& name) {
  auto c = std::make_shared<Certificate>(x509(name));
  std::string key = fixture(name + ".key.der");
  DataBuffer db;
  db.append(key.data(), static_cast<uint32_t>(key.size()));
  c->setPrivateKeyDer(db);
  return c;
}

inline int run(const std::string& cmd) {
  int rc = std::system((cmd + " >/dev/null 2>&1").c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

inline std::string bytes(const DataBuffer& db) {
  return str(db);
}

inline std::string lastJson(LogBase& log, const char* path) {
  ClsJsonObject* j = getLastJsonData(log);
  StringBuffer sb;
  LogNull quiet;
  if (j) j->sbOfPath(path, sb, quiet);
  return sb.getString();
}

struct TempDir {
  std::string path = pubkeytest::makeTempDir();
  ~TempDir() {
    if (!path.empty()) std::system(("rm -rf '" + path + "'").c_str());
  }
  std::string file(const std::string& name) const { return path + "/" + name; }
  std::string put(const std::string& name, const std::string& data) const {
    writeFile(file(name), data.data(), data.size());
    return file(name);
  }
};

}  // namespace cmstest
