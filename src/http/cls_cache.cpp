#include "http/cls_cache.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include "core/log_base.h"
#include "crypto/hash_ids.h"
#include "crypto/hash_util.h"
#include "fileio/beside_file.h"
#include "fileio/output_file.h"
#include "fileio/target_read.h"
#include "platform/win_file.h"
#include "text/cls_date_time.h"

namespace varnok {

namespace {

// Process-wide set of entry files in use, so that objects of one process
// never read a file half written by another.
std::mutex g_lockMutex;
std::set<std::string> g_locked;

class PathLock {
 public:
  explicit PathLock(const std::string& p) : m_path(p) {
    std::lock_guard<std::mutex> g(g_lockMutex);
    m_ok = g_locked.insert(p).second;
  }
  ~PathLock() {
    if (!m_ok) return;
    std::lock_guard<std::mutex> g(g_lockMutex);
    g_locked.erase(m_path);
  }
  bool ok() const { return m_ok; }

 private:
  std::string m_path;
  bool m_ok;
};

double oleOf(const VarnokSysTime& t) {
  if (t.year == 0) return 0;
  VarnokSysTime copy = t;
  return copy.getOleDate(true);
}

double nowOle() {
  VarnokSysTime now;
  now.setCurrentGmt();
  return now.getOleDate(true);
}

bool parseRfc822(XString& text, VarnokSysTime& out, LogBase& log) {
  return out.setFromRfc822(text.getUtf8(), log);
}

}  // namespace

ClsCache* ClsCache::createNewCls() { return new (std::nothrow) ClsCache(); }
ClsCache::ClsCache() = default;
ClsCache::~ClsCache() = default;

void ClsCache::AddRoot(XString& dir) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "AddRoot");
  std::string r = dir.getUtf8();
  for (char& c : r)
    if (c == '\\') c = '/';
  if (r.empty() || r.back() != '/') r += '/';
  for (const std::string& e : m_roots)
    if (strcasecmp(e.c_str(), r.c_str()) == 0) return;
  m_roots.push_back(r);
}

bool ClsCache::GetRoot(int index, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetRoot");
  out.clear();
  if (index < 0 || static_cast<size_t>(index) >= m_roots.size()) {
    m_log.logError("Failed to get root at index");
    m_log.logDataInt("index", index);
    return false;
  }
  out.setFromUtf8(m_roots[static_cast<size_t>(index)].c_str());
  return true;
}

void ClsCache::ClearRoots() {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "ClearRoots");
  m_roots.clear();
}

int ClsCache::get_NumRoots() {
  CritSecExitor lock(this);
  return static_cast<int>(m_roots.size());
}

void ClsCache::put_Level(int n) {
  CritSecExitor lock(this);
  m_level = n < 0 ? 0 : (n > 2 ? 2 : n);
}

bool ClsCache::resourceToFilename(const char* key, std::string& path, LogBase& log) {
  CritSecExitor lock(this);
  if (m_roots.empty()) {
    log.logError("No cache roots have been set.  Need to call AddRoot at least once.");
    return false;
  }
  DataBuffer d;
  hashBytesToDb(key, static_cast<uint32_t>(std::strlen(key)), kHashMd5, d);
  const unsigned char* D = d.getData();
  path = m_roots[D[0] % m_roots.size()];
  if (m_level >= 1) path += std::to_string(D[1]) + "/";
  if (m_level >= 2) path += std::to_string(D[2]) + "/";
  static const char* hex = "0123456789ABCDEF";
  for (int i = 0; i < 16; ++i) {
    path += hex[D[i] >> 4];
    path += hex[D[i] & 15];
  }
  path += ".dat";
  return true;
}

ClsCache::Hold::Hold(ClsCache& cache, const char* firstKey) : m_cache(cache) {
  CritSecExitor lock(&cache);
  if (cache.m_held) return;
  cache.m_held = std::make_unique<Held>();
  m_holds = true;
  for (const std::string& r : cache.m_roots) {
    HeldRoot held;
    std::string dir = r;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    for (;;) {
      held.folder = OutputFile::lookAtFolderStart(dir.c_str());
      const size_t slash = dir.rfind('/');
      if (held.folder.held || (held.folder.cause != ENOENT && held.folder.cause != ENOTDIR) ||
          dir == "/" || dir == ".")
        break;
      // Missing: made later below the deepest folder that stands now.
      held.missing.insert(held.missing.begin(),
                          slash == std::string::npos ? dir : dir.substr(slash + 1));
      dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
    }
    cache.m_held->roots.push_back(std::move(held));
  }
  if (firstKey) cache.entryStart(firstKey, false);
  cache.m_held->started = true;
}

ClsCache::Hold::~Hold() {
  if (!m_holds) return;
  CritSecExitor lock(&m_cache);
  m_cache.m_held.reset();
}

TargetStart ClsCache::entryStart(const char* key, bool make) {
  CritSecExitor lock(this);
  auto it = m_held->entries.find(key);
  if (it != m_held->entries.end() && (it->second.held || !make)) return it->second;
  if (m_held->roots.empty()) return TargetStart();
  DataBuffer d;
  hashBytesToDb(key, static_cast<uint32_t>(std::strlen(key)), kHashMd5, d);
  const unsigned char* D = d.getData();
  const HeldRoot& root = m_held->roots[D[0] % m_held->roots.size()];
  std::vector<std::string> below = root.missing;
  if (m_level >= 1) below.push_back(std::to_string(D[1]));
  if (m_level >= 2) below.push_back(std::to_string(D[2]));
  static const char* hex = "0123456789ABCDEF";
  std::string name;
  for (int i = 0; i < 16; ++i) {
    name += hex[D[i] >> 4];
    name += hex[D[i] & 15];
  }
  name += ".dat";
  TargetStart entry = BesideTarget::lookAtNameIn(
      BesideTarget::lookAtFolderBelow(root.folder, below, make), name.c_str(),
      BesideTarget::Mode::kReplaceEntry);
  if (it == m_held->entries.end()) {
    if (m_held->started) BesideTarget::lookedAtLate(entry);
    return m_held->entries.emplace(key, entry).first->second;
  }
  // Its folder did not stand when the call began: the name was free then.
  BesideTarget::lookedAtLate(entry, true);
  return it->second = entry;
}

void ClsCache::buildEntryHeader(double expire, const std::string& etag, std::string& out) {
  out.assign(4, '\0');
  out += '\x01';
  out += '\0';
  out += '\x9a';
  out += '\xfe';
  out += '\0';
  out += '\0';
  unsigned char e[8];
  std::memcpy(e, &expire, 8);  // little-endian IEEE on this platform
  out.append(reinterpret_cast<char*>(e), 8);
  uint16_t L = static_cast<uint16_t>(etag.size());
  out += static_cast<char>(L & 0xff);
  out += static_cast<char>(L >> 8);
  out += etag;
  out += '\0';
  uint32_t H = static_cast<uint32_t>(out.size());
  for (int i = 0; i < 4; ++i) out[static_cast<size_t>(i)] = static_cast<char>((H >> (8 * i)) & 0xff);
}

bool ClsCache::parseEntry(const unsigned char* p, size_t n, double& expire, std::string& etag,
                          size_t& bodyOffset) {
  if (n < 21) return false;
  uint32_t H = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
  bool sig = (p[6] == 0x9a && p[7] == 0xfe) || (p[6] == 0xfe && p[7] == 0x9a);
  if (!sig) return false;
  uint16_t L = static_cast<uint16_t>(p[18] | (p[19] << 8));
  if (H != 21u + L || H > n) return false;
  std::memcpy(&expire, p + 10, 8);
  etag.assign(reinterpret_cast<const char*>(p + 20), L);
  bodyOffset = H;
  return true;
}

bool ClsCache::readEntryHeader(const std::string& path, double& expire, std::string& etag,
                               size_t& bodyOffset, LogBase& log) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  unsigned char head[20];
  if (!f.read(reinterpret_cast<char*>(head), 20)) {
    log.logError("Cache entry file too short.");
    return false;
  }
  uint16_t L = static_cast<uint16_t>(head[18] | (head[19] << 8));
  std::string all(reinterpret_cast<char*>(head), 20);
  std::string rest(static_cast<size_t>(L) + 1, '\0');
  if (!f.read(&rest[0], static_cast<std::streamsize>(rest.size()))) {
    log.logError("Cache entry file too short.");
    return false;
  }
  all += rest;
  if (!parseEntry(reinterpret_cast<const unsigned char*>(all.data()), all.size(), expire, etag, bodyOffset)) {
    log.logError("Not a cache entry file.");
    return false;
  }
  return true;
}

bool ClsCache::fetchEntry(const char* key, DataBuffer& body, LogBase& log) {
  m_lastKey.clear();
  m_lastEtag.clear();
  m_lastExpire = 0;
  m_lastHitExpired = false;
  std::string path;
  if (!resourceToFilename(key, path, log)) return false;
  Hold hold(*this, key);
  const TargetStart start = entryStart(key, false);
  PathLock pl(path);
  if (!pl.ok()) return false;
  // The entry the call found (or the process's own since), never through a
  // link and never a FIFO.
  DataBuffer all;
  if (!readStartFile(start, all, true)) {
    if (log.verbose()) log.logInfo("Not in the cache.");
    return false;
  }
  double expire = 0;
  std::string etag;
  size_t off = 0;
  if (!parseEntry(all.getData(), all.getSize(), expire, etag, off)) {
    log.logError("Not a cache entry file.");
    return false;
  }
  body.clear();
  body.append(all.getData() + off, static_cast<uint32_t>(all.getSize() - off));
  m_lastKey = key;
  m_lastEtag = etag;
  m_lastExpire = expire;
  m_lastHitExpired = expire != 0 && expire < nowOle();
  return true;
}

bool ClsCache::saveEntry(const char* key, const VarnokSysTime& expire, const char* etag,
                         const unsigned char* body, size_t n, LogBase& log,
                         const OpenWait* wait) {
  std::string path;
  if (!resourceToFilename(key, path, log)) return false;
  std::string tag = etag ? etag : "";
  if (tag.size() >= 32768) {
    log.logError("The entity tag is too long for the cache.");
    return false;
  }
  Hold hold(*this, key);
  const TargetStart start = entryStart(key, true);
  if (!start.held) {
    log.logError("Failed to create the cache directory.");
    log.logData("path", path.c_str());
    return false;
  }
  std::string header;
  buildEntryHeader(oleOf(expire), tag, header);
  PathLock pl(path);
  if (!pl.ok()) return false;
  // Written beside the entry and renamed over it: a reader never sees half
  // an entry.
  return writeWholeFileBeside(path.c_str(), header.data(), static_cast<uint32_t>(header.size()),
                              body, n, BesideTarget::Mode::kReplaceEntry, &log, wait, 0, &start);
}

bool ClsCache::saveToCache(const char* key, const VarnokSysTime& expire, const char* etag,
                           const DataBuffer& body, LogBase& log, const OpenWait* wait) {
  LogContextExitor ctx(log, "saveToCache");
  return saveEntry(key, expire, etag, body.getData(), body.getSize(), log, wait);
}

bool ClsCache::updateEntryExpiration(const char* key, const VarnokSysTime& expire, LogBase& log) {
  std::string path;
  if (!resourceToFilename(key, path, log)) return false;
  Hold hold(*this, key);
  const TargetStart start = entryStart(key, false);
  PathLock pl(path);
  if (!pl.ok()) return false;
  // The entry the call found, or the process's own since: never a link, a
  // FIFO, or a file someone else put at its name.
  VarnokHandle h;
  unsigned char head[20];
  uint32_t got = 0;
  bool eof = false;
  if (!openStartFile(start, h, platform::GENERIC_READ | platform::GENERIC_WRITE, true) ||
      !h.readBytes(head, sizeof head, &got, &eof, nullptr) || got != sizeof head) {
    log.logError("Not in the cache.");
    return false;
  }
  double e = oleOf(expire);
  return h.seekAbsolute(10, &log) && h.writeFileBytes(&e, 8, nullptr, &log) && h.closeHandle();
}

bool ClsCache::GetFilename(XString& key, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetFilename");
  out.clear();
  std::string path;
  if (!resourceToFilename(key.getUtf8(), path, m_log)) return false;
  out.setFromUtf8(path.c_str());
  return true;
}

bool ClsCache::IsCached(XString& key) {
  CritSecExitor lock(this);
  LogNull log;
  std::string path;
  if (!resourceToFilename(key.getUtf8(), path, log)) return false;
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

bool ClsCache::FetchFromCache(XString& key, DataBuffer& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "FetchFromCache");
  out.clear();
  return fetchEntry(key.getUtf8(), out, m_log);
}

bool ClsCache::FetchText(XString& key, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "FetchText");
  out.clear();
  DataBuffer body;
  if (!fetchEntry(key.getUtf8(), body, m_log)) return false;
  out.setFromUtf8N(reinterpret_cast<const char*>(body.getData()), body.getSize());
  return true;
}

bool ClsCache::GetEtag(XString& key, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetEtag");
  out.clear();
  std::string path, etag;
  double expire = 0;
  size_t off = 0;
  if (!resourceToFilename(key.getUtf8(), path, m_log)) return false;
  if (!readEntryHeader(path, expire, etag, off, m_log)) return false;
  out.setFromUtf8(etag.c_str());
  return true;
}

bool ClsCache::GetExpirationStr(XString& key, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetExpirationStr");
  out.clear();
  std::string path, etag;
  double expire = 0;
  size_t off = 0;
  bool ok = resourceToFilename(key.getUtf8(), path, m_log) &&
            readEntryHeader(path, expire, etag, off, m_log);
  if (ok) {
    VarnokSysTime t;
    if (expire != 0) t.setFromOleDate(true, expire);
    StringBuffer sb;
    t.getRfc822Sb(sb);
    out.setFromSbUtf8(sb);
  }
  logSuccessFailure(ok);
  return ok;
}

ClsDateTime* ClsCache::GetExpirationDt(XString& key) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetExpiration");
  std::string path, etag;
  double expire = 0;
  size_t off = 0;
  bool ok = resourceToFilename(key.getUtf8(), path, m_log) &&
            readEntryHeader(path, expire, etag, off, m_log);
  ClsDateTime* dt = ok ? ClsDateTime::createNewCls() : nullptr;
  if (dt && expire != 0) dt->getSysTime().setFromOleDate(true, expire);
  logSuccessFailure(dt != nullptr);
  return dt;
}

bool ClsCache::SaveToCacheDt(XString& key, ClsDateTime* expire, XString& etag, DataBuffer& data) {
  CritSecPairExitor lock(this, expire);
  LogContextExitor ctx(this, "SaveToCache");
  return saveEntry(key.getUtf8(), expire->getSysTime(), etag.getUtf8(), data.getData(), data.getSize(), m_log);
}

bool ClsCache::SaveToCacheNoExpire(XString& key, XString& etag, DataBuffer& data) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SaveToCacheNoExpire");
  VarnokSysTime never;
  return saveEntry(key.getUtf8(), never, etag.getUtf8(), data.getData(), data.getSize(), m_log);
}

bool ClsCache::SaveToCacheStr(XString& key, XString& expire, XString& etag, DataBuffer& data) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SaveToCacheStr");
  VarnokSysTime t;
  bool ok = parseRfc822(expire, t, m_log) &&
            saveEntry(key.getUtf8(), t, etag.getUtf8(), data.getData(), data.getSize(), m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsCache::SaveTextDt(XString& key, ClsDateTime* expire, XString& etag, XString& text) {
  CritSecPairExitor lock(this, expire);
  LogContextExitor ctx(this, "SaveText");
  return saveEntry(key.getUtf8(), expire->getSysTime(), etag.getUtf8(),
                   reinterpret_cast<const unsigned char*>(text.getUtf8()), text.getSizeUtf8(), m_log);
}

bool ClsCache::SaveTextNoExpire(XString& key, XString& etag, XString& text) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SaveTextNoExpire");
  VarnokSysTime never;
  return saveEntry(key.getUtf8(), never, etag.getUtf8(),
                   reinterpret_cast<const unsigned char*>(text.getUtf8()), text.getSizeUtf8(), m_log);
}

bool ClsCache::SaveTextStr(XString& key, XString& expire, XString& etag, XString& text) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SaveTextStr");
  VarnokSysTime t;
  bool ok = parseRfc822(expire, t, m_log) &&
            saveEntry(key.getUtf8(), t, etag.getUtf8(),
                      reinterpret_cast<const unsigned char*>(text.getUtf8()), text.getSizeUtf8(), m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsCache::UpdateExpirationDt(XString& key, ClsDateTime* expire) {
  CritSecPairExitor lock(this, expire);
  LogContextExitor ctx(this, "UpdateExpiration");
  return updateEntryExpiration(key.getUtf8(), expire->getSysTime(), m_log);
}

bool ClsCache::UpdateExpirationStr(XString& key, XString& expire) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "UpdateExpirationStr");
  VarnokSysTime t;
  bool ok = parseRfc822(expire, t, m_log) && updateEntryExpiration(key.getUtf8(), t, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsCache::DeleteFromCache(XString& key) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "DeleteFromCache");
  std::string path;
  if (!resourceToFilename(key.getUtf8(), path, m_log)) return false;
  Hold hold(*this, key.getUtf8());
  const TargetStart start = entryStart(key.getUtf8(), false);
  PathLock pl(path);
  if (!pl.ok()) return false;
  // The name goes from the folder the call reached, whatever its path names now.
  if (!start.held || !platform::RemoveNameIn(start.held->nativeHandle(), start.name.c_str())) {
    m_log.logError("Failed to delete the cache entry.");
    return false;
  }
  return true;
}

// mode 0: every entry; 1: expired ones; 2: expiring before limit.
int ClsCache::deleteWhere(int mode, double limit) {
  int count = 0;
  double now = nowOle();
  LogNull log;
  std::vector<std::string> dirs;
  for (const std::string& r : m_roots) dirs.push_back(r);
  while (!dirs.empty()) {
    std::string d = dirs.back();
    dirs.pop_back();
    DIR* dir = opendir(d.c_str());
    if (!dir) continue;
    while (dirent* e = readdir(dir)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      std::string full = d + name;
      struct stat st;
      if (stat(full.c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        dirs.push_back(full + "/");
        continue;
      }
      if (name.size() != 36 || name.compare(32, 4, ".dat") != 0) continue;
      bool del = mode == 0;
      if (!del) {
        double expire = 0;
        std::string etag;
        size_t off = 0;
        if (!readEntryHeader(full, expire, etag, off, log)) continue;
        del = expire != 0 && expire < (mode == 1 ? now : limit);
      }
      if (del && unlink(full.c_str()) == 0) ++count;
    }
    closedir(dir);
  }
  return count;
}

int ClsCache::DeleteAll() {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "DeleteAll");
  return deleteWhere(0, 0);
}

int ClsCache::DeleteAllExpired() {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "DeleteAllExpired");
  return deleteWhere(1, 0);
}

int ClsCache::DeleteOlderDt(ClsDateTime* date) {
  CritSecPairExitor lock(this, date);
  LogContextExitor ctx(this, "DeleteOlder");
  return deleteWhere(2, oleOf(date->getSysTime()));
}

int ClsCache::DeleteOlderStr(XString& date) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "DeleteOlderStr");
  VarnokSysTime t;
  if (!parseRfc822(date, t, m_log)) return -1;
  return deleteWhere(2, oleOf(t));
}

void ClsCache::get_LastEtagFetched(XString& out) {
  CritSecExitor lock(this);
  out.clear();
  if (!m_lastKey.empty()) out.setFromUtf8(m_lastEtag.c_str());
}

void ClsCache::get_LastKeyFetched(XString& out) {
  CritSecExitor lock(this);
  out.setFromUtf8(m_lastKey.c_str());
}

void ClsCache::get_LastExpirationFetchedStr(XString& out) {
  CritSecExitor lock(this);
  out.clear();
  if (m_lastKey.empty()) return;
  VarnokSysTime t;
  if (m_lastExpire != 0) t.setFromOleDate(true, m_lastExpire);
  StringBuffer sb;
  t.getRfc822Sb(sb);
  out.setFromSbUtf8(sb);
}

}  // namespace varnok
