// The disk cache behind the Python type Cache and the HTTP client: one file
// per key under one of several roots, optionally one or two levels of
// numbered subdirectories deep, named by the key's MD5 digest. Each file is
// a small header (expiration as an OLE Automation date in local time, the
// entity tag) followed by the cached bytes. Paths use "/".
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/cls_base.h"
#include "core/data_buffer.h"
#include "core/xstring.h"
#include "fileio/beside_file.h"
#include "text/sys_time.h"

namespace varnok {

class ClsDateTime;

class ClsCache : public ClsBase {
 public:
  static ClsCache* createNewCls();
  ClsCache();
  ~ClsCache() override;

  void AddRoot(XString& dir);
  bool GetRoot(int index, XString& out);
  void ClearRoots();
  bool GetFilename(XString& key, XString& out);
  bool IsCached(XString& key);
  bool FetchFromCache(XString& key, DataBuffer& out);
  bool FetchText(XString& key, XString& out);
  bool GetEtag(XString& key, XString& out);
  ClsDateTime* GetExpirationDt(XString& key);
  bool GetExpirationStr(XString& key, XString& out);
  bool SaveToCacheDt(XString& key, ClsDateTime* expire, XString& etag, DataBuffer& data);
  bool SaveToCacheNoExpire(XString& key, XString& etag, DataBuffer& data);
  bool SaveToCacheStr(XString& key, XString& expire, XString& etag, DataBuffer& data);
  bool SaveTextDt(XString& key, ClsDateTime* expire, XString& etag, XString& text);
  bool SaveTextNoExpire(XString& key, XString& etag, XString& text);
  bool SaveTextStr(XString& key, XString& expire, XString& etag, XString& text);
  bool UpdateExpirationDt(XString& key, ClsDateTime* expire);
  bool UpdateExpirationStr(XString& key, XString& expire);
  bool DeleteFromCache(XString& key);
  int DeleteAll();
  int DeleteAllExpired();
  int DeleteOlderDt(ClsDateTime* date);
  int DeleteOlderStr(XString& date);
  void get_LastEtagFetched(XString& out);
  void get_LastKeyFetched(XString& out);
  void get_LastExpirationFetchedStr(XString& out);
  bool get_LastHitExpired() { return m_lastHitExpired; }
  int get_Level() { return m_level; }
  void put_Level(int n);
  int get_NumRoots();

  // ---- engine ----
  // The roots of one call, resolved when it begins and held to its end (each
  // as a descriptor: a root not made yet by the deepest folder of it that
  // stands), and `firstKey`'s entry looked at in them now: every entry the
  // call saves, updates or removes is reached from these, its folders below
  // a root entered (or made) never through a link, its name looked at in its
  // folder, and the path is not read again. Calls nest: the outermost holds.
  class Hold {
   public:
    explicit Hold(ClsCache& cache, const char* firstKey = nullptr);
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    ClsCache& m_cache;
    bool m_holds = false;
  };
  bool resourceToFilename(const char* key, std::string& path, LogBase& log);
  // The body of the key's entry; sets the last-fetch values.
  bool fetchEntry(const char* key, DataBuffer& body, LogBase& log);
  // An expire with year 0 never expires.
  // A FIFO at the entry's name is waited for within `wait` (null: the default).
  bool saveToCache(const char* key, const VarnokSysTime& expire, const char* etag,
                   const DataBuffer& body, LogBase& log, const OpenWait* wait = nullptr);
  bool updateEntryExpiration(const char* key, const VarnokSysTime& expire, LogBase& log);
  const std::string& lastEtag() const { return m_lastEtag; }

  // The header and body of an entry file in memory; false when it is not one.
  static bool parseEntry(const unsigned char* p, size_t n, double& expire, std::string& etag,
                         size_t& bodyOffset);
  static void buildEntryHeader(double expire, const std::string& etag, std::string& out);

 private:
  bool saveEntry(const char* key, const VarnokSysTime& expire, const char* etag,
                 const unsigned char* body, size_t n, LogBase& log,
                 const OpenWait* wait = nullptr);
  bool readEntryHeader(const std::string& path, double& expire, std::string& etag,
                       size_t& bodyOffset, LogBase& log);
  int deleteWhere(int mode, double limit);
  // The key's entry as the held roots reach it (its folders made first where
  // `make` asks); looked at once per call, the first time it is named.
  TargetStart entryStart(const char* key, bool make);

  struct HeldRoot {
    TargetStart folder;                // the root, or the deepest folder of it that stood
    std::vector<std::string> missing;  // the root's folders still to make below that one
  };
  struct Held {
    std::vector<HeldRoot> roots;
    std::map<std::string, TargetStart> entries;  // by key
    bool started = false;  // the call's start is over: later looks are late ones
  };
  std::unique_ptr<Held> m_held;  // the call's, while one runs

  std::vector<std::string> m_roots;
  int m_level = 0;
  std::string m_lastKey;
  std::string m_lastEtag;
  double m_lastExpire = 0;
  bool m_lastHitExpired = false;
};

// The HTTP client's record in an entry's body: a magic, then the request
// facts the response was stored for, the response header and the body, the
// first two behind a 4-byte length each. parseHttpCacheRecord is false for
// anything else (a record of an older layout included).
std::string httpCacheRecord(const std::string& facts, const std::string& head,
                            const std::string& body);
bool parseHttpCacheRecord(const unsigned char* p, size_t n, std::string& facts, std::string& head,
                          size_t& bodyOffset);

}  // namespace varnok
