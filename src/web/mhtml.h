// Mhtml: the MHT builder. Turns one HTML document (a web page, a local file
// or HTML text) into a multipart/related MIME document carrying the
// document and the files it references, in the MHT flavour (a web archive)
// or the EML flavour (an unsent e-mail). MhtmlContext is one document level:
// the page, then one per frame converted inside it. Every file is fetched
// with one GET through the builder's own HTTP engine (its pool and in-memory
// cookies), with the connection settings of the public object it works for.
//
// Bounds: each file (the page included) at most 64 MiB after un-gzip, the
// archive 512 MiB, 10,000 fetches per conversion, frames 8 deep, includes 16
// deep with a cycle check, @import 5 deep. Past one, the reference stays as
// written, as a failed fetch leaves it. Content that came over the network
// never makes the builder read a local file.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/xstring.h"
#include "http/cls_cache.h"

namespace varnok {

class _clsHttp;
class LogBase;
struct TargetStart;
class MimeMessage2;
class ProgressMonitor;
class _clsTls;

struct MhtmlContext {
  std::vector<std::pair<std::string, std::string>> references;  // location, content id
  std::map<std::string, size_t> referenceIndex;                 // lower-cased location -> pair
  std::string baseUrl;
  std::string rootUrl;
  bool savedTextMode = false;
  bool savedLocalMode = false;
  bool remote = false;  // the document came over http or https
};

class Mhtml {
 public:
  static constexpr size_t kMaxFileBytes = 64u << 20;
  static constexpr size_t kMaxArchiveBytes = 512u << 20;
  static constexpr int kMaxFetches = 10000;
  static constexpr int kMaxFrameDepth = 8;
  static constexpr int kMaxIncludeDepth = 16;
  static constexpr int kMaxImportDepth = 5;

  Mhtml();
  virtual ~Mhtml();
  Mhtml(const Mhtml&) = delete;
  Mhtml& operator=(const Mhtml&) = delete;

  bool convertHttpGetUtf8(const std::string& url, _clsTls& caller, std::string& out, bool mhtResult,
                          LogBase& log, ProgressMonitor* pm);
  bool convertFileUtf8(const std::string& path, _clsTls& caller, const std::string& baseUrl,
                       bool mhtResult, std::string& out, LogBase& log, ProgressMonitor* pm);
  bool convertHtml(const std::string& baseUrl, _clsTls& caller, const std::string& html,
                   bool mhtResult, std::string& out, LogBase& log, ProgressMonitor* pm);

  void addCustomHeader(const std::string& name, const std::string& value, LogBase& log);
  void removeCustomHeader(const std::string& name);
  void clearCustomHeaders();
  void setUnsentMarker(bool b) { unsentMarker = b; }
  void closeAllConnections(LogBase& log);
  _clsHttp& http() { return *m_http; }

  // Options (set by the Mht type).
  bool preferMhtScripts = true;
  bool mhtMode = true;
  bool noScripts = false;
  bool embedLocalOnly = false;
  bool embedImages = true;
  bool useCids = false;
  bool debugTagCleaning = false;
  bool unsentMarker = false;
  bool useInline = true;
  bool useFilename = true;
  std::string debugHtmlBefore;
  std::string debugHtmlAfter;
  std::vector<std::string> extraStyleSheets;
  std::vector<std::string> excludePatterns;
  // Login, password and NTLM answer only this origin's requests.
  std::string login, loginDomain, authMethod;
  XString password;  // secure: wiped when cleared or destroyed

  // The rewriting steps, public for the fuzz target: `fetchHook` replaces
  // every fetch and file read when set.
  using FetchHook = bool (*)(const std::string& url, std::string& bytes, void* arg);
  void setFetchHook(FetchHook hook, void* arg) {
    m_fetchHook = hook;
    m_fetchArg = arg;
  }
  void rewriteForTest(std::string& html, LogBase& log);

 private:
  // What one conversion writes, resolved when it begins and held to its
  // end: the cache roots (and the page's entry, `pageUrl` when given), each
  // part fetched saved into the folders held then; and the debug files,
  // written once the page is converted: DebugHtmlBefore and DebugHtmlAfter
  // as open(2) reaches them then, and the working folder the frames' files
  // go into, held, each frame's name looked at in it (a link there
  // replaced, never followed). A link or file put at a name meanwhile is
  // never followed. Calls nest: the outermost one holds.
  class CallHold {
   public:
    CallHold(Mhtml& m, const char* pageUrl);
    ~CallHold();
    CallHold(const CallHold&) = delete;
    CallHold& operator=(const CallHold&) = delete;

   private:
    Mhtml& m_mhtml;
    std::unique_ptr<ClsCache::Hold> m_cacheRoots;
    bool m_holds = false;
  };
  struct DebugStarts;
  // Writes a debug file: `which` 0 DebugHtmlBefore, 1 DebugHtmlAfter, 2 a
  // frame's file of that name in the working folder.
  void writeDebugFile(int which, const std::string& name, const std::string& text, LogBase& log);
  std::unique_ptr<DebugStarts> m_debugStarts;

  bool convertFileUtf8_2(const std::string& path, const std::string& baseUrl, bool mhtResult,
                         std::string& out, LogBase& log);
  bool convertHtml1(std::string html, bool mhtResult, std::string& out,
                    const std::string& baseDirectory, LogBase& log);
  bool convertHtml2(std::string& html, std::string& outText, bool subPart, MimeMessage2& root,
                    const std::string& baseDirectory, LogBase& log);
  void setRootAndBaseUrls(const std::string& url, LogBase& log);
  bool getWebPageUtf8(const std::string& url, std::string& bytes, std::string& respCharset,
                      LogBase& log);
  bool quickRequest(const std::string& url, std::string& bytes, LogBase& log,
                    std::string* charset = nullptr);
  bool fetchMhtPart(std::string url, std::string& bytes, LogBase& log);
  bool getImage(const std::string& url, const std::string& baseDirectory, std::string& bytes,
                std::string& fileDirectory, LogBase& log);
  bool readLocalFile(const std::string& path, std::string& bytes, LogBase& log);
  void processIncludes(std::string& text, const std::string& baseDirectory, int depth,
                       std::set<std::string>& open, LogBase& log);
  void examineContentData(const std::string& data, const std::string& location,
                          std::string& contentType, bool& image, bool& binary, bool& skip,
                          LogBase& log);
  std::string generateMimeNameAttr(const std::string& contentType, const std::string& location);
  void externalContent(MimeMessage2& root, const std::string& html,
                       const std::string& baseDirectory, LogBase& log);

  // Rewriting (mhtml_rewrite.cpp).
  enum class TagAction { kKeep, kCleaned, kDrop };
  template <class Fn>
  void scanTags(std::string& text, const char* tagStart, bool longTagReread, Fn fn);
  void cleanTag(const std::string& tag, std::string& out, LogBase& log);
  bool isIso2022Jp() const;
  static bool getAttr(const std::string& cleaned, const char* name, std::string& value);
  static void setAttr(std::string& cleaned, const char* name, const std::string& value);
  void getFrameUrlsAndUpdate(const char* tagStart, std::string& text, LogBase& log);
  void getImageUrlsAndUpdate2(const char* tagStart, std::string& text, LogBase& log);
  void updateSrcRefs(const char* tagStart, std::string& text, LogBase& log);
  void updateTagBackgroundImage2(const char* tagStart, std::string& text, LogBase& log);
  void makeTagUrlAbsolute(const char* tagStart, const char* attr, std::string& text, LogBase& log);
  void updateMouseOvers(std::string& text, LogBase& log);
  void updateLinkHrefs(std::string& text, const std::string& baseDirectory, LogBase& log);
  void extractStyles(std::string& text, bool top, const std::string& baseDirectory,
                     std::vector<std::string>& styles, LogBase& log);
  void addExtraStyleSheets(std::string& text, const std::string& baseDirectory, LogBase& log);
  bool downloadStyle(const std::string& urlOrPath, const std::string& media,
                     const std::string& scoped, const std::string& title,
                     const std::string& baseDirectory, std::string& out, LogBase& log);
  void handleStyleImports(int depth, std::string& css, const std::string& baseDirectory,
                          LogBase& log);
  void updateStyleBgImages_2(std::string& text, const std::string& bgDirectory, LogBase& log);
  bool updateStyleBgImages2_2(std::string& text, const std::string& bgDirectory, LogBase& log);
  std::string buildFullUrl(const std::string& ref);
  std::string buildFullImageUrl(const std::string& ref);
  std::string getCidForUrl(std::string url);
  bool shouldEmbedImage(const std::string& url) const;
  static bool isPageUrl(const std::string& url);
  bool isExcludedUrl(const std::string& url) const;
  void extractScripts(std::string& text, std::vector<std::string>& scripts, LogBase& log);
  static void removeIframes(std::string& text, LogBase& log);
  static void removeHtmlComments(std::string& text);
  static void removeNoscriptTags(std::string& text);
  static void removeEventHandlers(std::string& text);
  static void ensureDoctype(std::string& text);

  MhtmlContext& ctx();
  void resetContexts();
  void takeCallerSettings();
  std::string toUtf8(const std::string& docText) const;
  bool allowedLocal(const std::string& location, LogBase& log);

  _clsHttp* m_http = nullptr;
  _clsTls* m_caller = nullptr;
  ProgressMonitor* m_pm = nullptr;
  std::string pageUrl;
  std::string m_credOrigin;
  int frameCounter = 0;
  int m_frameDepth = 0;
  int m_fetches = 0;
  size_t m_archiveBytes = 0;
  bool localMode = false;
  bool textMode = false;
  bool removeScripts = false;
  bool m_remote = false;  // text being rewritten came over the network
  std::string charset;
  std::set<std::string> addedLocations;
  std::set<std::string> m_remoteRefs;  // registered from network content
  std::vector<MhtmlContext> contexts;
  std::string styleBaseUrl;
  std::map<std::string, std::string> restoreMap;
  std::string m_scriptMark, m_styleMark;
  FetchHook m_fetchHook = nullptr;
  void* m_fetchArg = nullptr;
};

}  // namespace varnok
