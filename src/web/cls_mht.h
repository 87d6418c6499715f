// The public class behind the Python type Mht: makes web archives (MHT) and
// unsent e-mails (EML) of web pages, local files and HTML text with its MHT
// builder, and unpacks archives with MhtmlUnpack.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "net/tcp_settings.h"
#include "web/mhtml.h"

namespace varnok {

// Declares a converter whose settings stay in the object between calls, while input, output and
// progress object are passed to each conversion. The public conversions come in MHT and EML pairs
// with matching parameters, and the private helpers take that choice as a Flavour. Results go to
// an XString, to a file or into a zip entry, and each conversion reports success as a bool. The
// builder is a member, so it lasts as long as the object.
class ClsTask;
class ProgressEvent;

class ClsMht : public _clsTls {
 public:
  static constexpr int kClassId = 43;
  static ClsMht* createNewCls();
  ClsMht();
  ~ClsMht() override;
  void resetContent() override;

  void AddCacheRoot(XString& dir);
  void AddCustomHeader(XString& name, XString& value);
  void AddExternalStyleSheet(XString& urlOrPath);
  void ClearCustomHeaders();
  void ExcludeImagesMatching(XString& pattern);
  bool GetAndSaveEML(XString& url, XString& filename, ProgressEvent* pev);
  bool GetAndSaveMHT(XString& url, XString& filename, ProgressEvent* pev);
  bool GetAndZipEML(XString& url, XString& entry, XString& zipPath, ProgressEvent* pev);
  bool GetAndZipMHT(XString& url, XString& entry, XString& zipPath, ProgressEvent* pev);
  bool GetCacheRoot(int index, XString& out);
  bool GetEML(XString& urlOrPath, XString& out, ProgressEvent* pev);
  bool GetMHT(XString& urlOrPath, XString& out, ProgressEvent* pev);
  bool HtmlToEML(XString& html, XString& out, ProgressEvent* pev);
  bool HtmlToEMLFile(XString& html, XString& filename, ProgressEvent* pev);
  bool HtmlToMHT(XString& html, XString& out, ProgressEvent* pev);
  bool HtmlToMHTFile(XString& html, XString& filename, ProgressEvent* pev);
  ClsMht* LoadTaskCaller(ClsTask* task);
  void RemoveCustomHeader(XString& name);
  void RestoreDefaults();
  bool UnpackMHT(XString& mhtPath, XString& unpackDir, XString& htmlFilename, XString& partsDir);
  bool UnpackMHTString(XString& mhtText, XString& unpackDir, XString& htmlFilename,
                       XString& partsDir);

  void get_BaseUrl(XString& out);
  void put_BaseUrl(XString& v);
  void get_DebugHtmlAfter(XString& out);
  void put_DebugHtmlAfter(XString& v);
  void get_DebugHtmlBefore(XString& out);
  void put_DebugHtmlBefore(XString& v);
  bool get_DebugTagCleaning();
  void put_DebugTagCleaning(bool b);
  bool get_EmbedImages();
  void put_EmbedImages(bool b);
  bool get_EmbedLocalOnly();
  void put_EmbedLocalOnly(bool b);
  bool get_FetchFromCache();
  void put_FetchFromCache(bool b);
  bool get_IgnoreMustRevalidate();
  void put_IgnoreMustRevalidate(bool b);
  bool get_IgnoreNoCache();
  void put_IgnoreNoCache(bool b);
  bool get_NoScripts();
  void put_NoScripts(bool b);
  bool get_NtlmAuth();
  void put_NtlmAuth(bool b);
  int get_NumCacheLevels();
  void put_NumCacheLevels(int n);
  int get_NumCacheRoots();
  bool get_PreferMHTScripts();
  void put_PreferMHTScripts(bool b);
  void get_Proxy(XString& out);
  void put_Proxy(XString& v);
  int get_ReadTimeout();
  void put_ReadTimeout(int secs);
  bool get_UnpackDirect();
  void put_UnpackDirect(bool b);
  bool get_UnpackUseRelPaths();
  void put_UnpackUseRelPaths(bool b);
  bool get_UpdateCache();
  void put_UpdateCache(bool b);
  bool get_UseCids();
  void put_UseCids(bool b);
  bool get_UseFilename();
  void put_UseFilename(bool b);
  bool get_UseInline();
  void put_UseInline(bool b);
  void get_WebSiteLogin(XString& out);
  void put_WebSiteLogin(XString& v);
  void get_WebSiteLoginDomain(XString& out);
  void put_WebSiteLoginDomain(XString& v);
  void get_WebSitePassword(XString& out);
  void put_WebSitePassword(XString& v);

 private:
  // A scoped enum does not convert to bool or int, so a Flavour cannot be swapped by mistake with
  // the bool arguments of the helpers.
  enum class Flavour { kMht, kEml };
  bool convert(const char* method, Flavour f, XString& urlOrPath, std::string& out,
               ProgressEvent* pev, bool logSettings);
  // The flag stands before pev here but after it in convert. A bool does not convert to a pointer,
  // so mixing up the two orders fails to compile.
  bool convertText(Flavour f, XString& html, std::string& out, bool logSettings,
                   ProgressEvent* pev);
  bool save(const char* method, Flavour f, XString& url, XString& filename, ProgressEvent* pev);
  bool zip(const char* method, Flavour f, XString& url, XString& entry, XString& zipPath,
           ProgressEvent* pev);
  bool textToFile(const char* method, Flavour f, XString& html, XString& filename,
                  ProgressEvent* pev);
  // In convert and convertText a parameter of the same name hides this method; where that name is
  // in scope the call must be written this->logSettings().
  void logSettings();
  // Serves file and in-memory input alike: isFile tells whether the first argument is a path or
  // the archive text itself.
  bool unpack(XString& mhtTextOrPath, bool isFile, XString& unpackDir, XString& htmlFilename,
              XString& partsDir);

  // Held by value, so it is built and destroyed with this object and needs no null check.
  Mhtml m_builder;
  // Both lists own their strings, so entries stay valid after the caller's XString is gone.
  std::vector<std::string> m_externalStyleSheets;
  std::vector<std::string> m_excludePatterns;
  // Relative paths are on and direct unpacking is off until a setter changes them.
  bool m_unpackUseRelPaths = true;
  bool m_unpackDirect = false;
  XString m_baseUrl;
  XString m_proxy;
};

}  // namespace varnok
