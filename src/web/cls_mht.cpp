/*
 * Turns a web page, a local file or an HTML string into MHT or EML text, which is returned,
 * written to a file or added to a zip archive, and unpacks MHT into files. The public methods are
 * thin: they lead to convert() for addresses and paths, convertText() for HTML strings and
 * unpack() for the way back. m_builder fetches and assembles the pages and holds most options; the
 * style sheet and exclusion lists live here and are copied into it for each conversion. Where
 * output goes to a path, that path is looked at before any fetching starts.
 */
#include "web/cls_mht.h"

#include <cstdlib>

#include "archive/cls_zip.h"
#include "archive/cls_zip_entry.h"
#include "core/cls_task.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/progress_monitor.h"
#include "fileio/beside_file.h"
#include "fileio/file_sys.h"
#include "fileio/open_wait.h"
#include "fileio/output_file.h"
#include "http/cls_cache.h"
#include "http/cls_http_base.h"
#include "web/mhtml_unpack.h"
#include "web/web_text.h"
#include "xml/html_help.h"

namespace varnok {

using webtext::startsNoCase;

namespace {

const char kQuestionMark[] = "Windows does not allow filenames containing a question mark.";

// A FIFO at the path is waited for within the object's read time-out.
// `start`: the look at the path when the call began, before its pages came.
bool writeText(const std::string& path, const std::string& text, int readTimeoutSecs, LogBase& log,
               const TargetStart* start = nullptr) {
  // Seconds to milliseconds: 30 becomes 30000. The widening comes before the multiplication,
  // because more than 2,147,483 seconds would overflow a 32-bit int.
  const OpenWait wait(int64_t(readTimeoutSecs) * 1000, nullptr);
  return writeWholeFileBeside(path.c_str(), nullptr, 0, text.data(), text.size(),
                              BesideTarget::Mode::kReplace, &log, &wait, 0, start);
}

}  // namespace

ClsMht* ClsMht::createNewCls() {
  return new ClsMht();
}

ClsMht::ClsMht() {
  m_classId = kClassId;
  XString opts;
  opts.setFromUtf8("TlsAllowSniLocalhost");
  // The qualified name runs the ClsBase setter itself, whatever classes further down declare.
  ClsBase::put_UncommonOptions(opts);
}

ClsMht::~ClsMht() = default;

// Empties the two lists and closes the builder's connections. Options, login and base URL keep
// their values.
void ClsMht::resetContent() {
  CritSecExitor lock(this);
  m_externalStyleSheets.clear();
  m_excludePatterns.clear();
  LogNull quiet;
  m_builder.closeAllConnections(quiet);
}

void ClsMht::logSettings() {
  LogContextExitor c(m_log, "propSettings");
  m_log.logDataInt("EmbedLocalOnly", m_builder.embedLocalOnly);
  m_log.logDataInt("EmbedImages", m_builder.embedImages);
  m_log.logDataInt("UseCids", m_builder.useCids);
  m_log.logDataInt("UseFilename", m_builder.useFilename);
  m_log.logDataInt("UseInline", m_builder.useInline);
  m_log.logDataInt("NoScripts", m_builder.noScripts);
  m_log.logDataX("BaseUrl", m_baseUrl);
  // Only the login name is logged, and only when set; the password is left out.
  if (!m_builder.login.empty()) m_log.logData("WebSiteLogin", m_builder.login.c_str());
}

// Takes an address or a path and leaves the result in `out`. The caller must hold the object's
// lock, since builder options are changed for the duration of the call.
bool ClsMht::convert(const char* method, Flavour f, XString& urlOrPath, std::string& out,
                     ProgressEvent* pev, bool withSettings) {
  (void)method;
  if (withSettings) logSettings();
  // Copied afresh each time, so that sheets and patterns added or cleared since the last
  // conversion count in this one.
  m_builder.extraStyleSheets = m_externalStyleSheets;
  m_builder.excludePatterns = m_excludePatterns;
  // An EML conversion runs with preferMhtScripts off. The user's choice is kept here and put back
  // after the conversion, whether it succeeded or not.
  bool keepPrefer = m_builder.preferMhtScripts;
  m_builder.mhtMode = f == Flavour::kMht;
  // An EML result is an unsent message; an MHT result is not, after an EML call too.
  m_builder.setUnsentMarker(f == Flavour::kEml);
  if (f == Flavour::kEml) m_builder.preferMhtScripts = false;
  std::string arg = urlOrPath.getUtf8();
  if (arg.compare(0, 8, "file:///") == 0 || arg.compare(0, 8, "FILE:///") == 0) arg.erase(0, 8);
  arg = webtext::trimmed(arg);
  ProgressMonitorPtr pmp(pev, static_cast<uint32_t>(get_HeartbeatMs()),
                         static_cast<uint32_t>(get_PercentDoneScale()), 0);
  bool ok;
  // Whatever does not start with http: or https: is taken for a local path. Only that branch hands
  // over m_baseUrl.
  if (startsNoCase(arg, "http:") || startsNoCase(arg, "https:"))
    ok = m_builder.convertHttpGetUtf8(arg, *this, out, f == Flavour::kMht, m_log, pmp.getPm());
  else
    ok = m_builder.convertFileUtf8(arg, *this, m_baseUrl.getUtf8(), f == Flavour::kMht, out, m_log,
                                   pmp.getPm());
  m_builder.preferMhtScripts = keepPrefer;
  return ok;
}

// Converts HTML given as a string. The string arrives as UTF-8 whatever charset its markup
// declares, so the declaration and the bytes are brought into line before the builder sees them.
// As in convert(), the caller holds the lock and preferMhtScripts is restored at the end.
bool ClsMht::convertText(Flavour f, XString& htmlX, std::string& out, bool withSettings,
                         ProgressEvent* pev) {
  if (withSettings) logSettings();
  m_builder.extraStyleSheets = m_externalStyleSheets;
  m_builder.excludePatterns = m_excludePatterns;
  bool keepPrefer = m_builder.preferMhtScripts;
  m_builder.mhtMode = f == Flavour::kMht;
  // An EML result is an unsent message; an MHT result is not, after an EML call too.
  m_builder.setUnsentMarker(f == Flavour::kEml);
  if (f == Flavour::kEml) m_builder.preferMhtScripts = false;
  std::string html = htmlX.getUtf8();
  // The text is already UTF-8 here, so a meta tag that says utf-16 would be untrue. Only the
  // inside of meta tags is changed: the same word in the page's text stays.
  if (html.find("utf-16") != std::string::npos) {
    size_t pos = 0;
    for (;;) {
      size_t m = html.find("<meta", pos), M = html.find("<META", pos);
      // npos is the largest size_t, so min() gives the nearer of the two spellings, or the only
      // one found. It yields npos, and ends the loop, when neither is left.
      size_t at = std::min(m, M);
      if (at == std::string::npos) break;
      size_t gt = html.find('>', at);
      if (gt == std::string::npos) break;
      std::string tag = html.substr(at, gt - at);
      webtext::replaceAll(tag, "utf-16", "utf-8");
      html.replace(at, gt - at, tag);
      // Continues behind the rewritten tag, so each pass moves forward and the loop ends.
      pos = at + tag.size();
    }
  }
  // Copied after the utf-16 replacement, so that getCharset() reads the corrected declaration.
  StringBuffer sb;
  sb.appendN(html.data(), static_cast<uint32_t>(html.size()));
  if (webtext::hasNoCase(html, "charset")) {
    StringBuffer cs;
    _vnHtmlHelp::getCharset(sb, cs);
    std::string c = webtext::lower(std::string(cs.getString(), cs.length()));
    if (f == Flavour::kMht) m_log.logData("HtmlCharset", c.c_str());
    // For another charset the bytes are converted to match the declaration: with iso-8859-1 an e
    // acute goes from C3 A9 to the single byte E9. Text declared as one of the names listed here
    // stays as it is.
    if (!c.empty() && c != "utf-8" && c != "us-ascii" && c != "ascii" && c != "unicode") {
      DataBuffer conv;
      // Converts from htmlX, the caller's string. If the conversion fails or gives nothing, html
      // keeps its UTF-8 bytes.
      if (htmlX.getConvertedByName(c.c_str(), false, conv) && conv.getSize())
        html.assign(reinterpret_cast<const char*>(conv.getData()), conv.getSize());
    }
  } else {
    if (f == Flavour::kMht) m_log.logInfo("No charset specified in HTML.");
    // Existing content-type tags go first, so that the utf-8 tag added next is the one that
    // counts. The builder then gets this changed copy.
    _vnHtmlHelp::removeContentTypeMetaTags(sb, m_log);
    _vnHtmlHelp::addCharsetMetaTag(sb, "utf-8", m_log);
    html.assign(sb.getString(), sb.length());
  }
  ProgressMonitorPtr pmp(pev, static_cast<uint32_t>(get_HeartbeatMs()),
                         static_cast<uint32_t>(get_PercentDoneScale()), 0);
  // An HTML string has no address of its own, so the base URL is handed over with it.
  bool ok = m_builder.convertHtml(m_baseUrl.getUtf8(), *this, html, f == Flavour::kMht, out, m_log,
                                  pmp.getPm());
  m_builder.preferMhtScripts = keepPrefer;
  return ok;
}

bool ClsMht::GetMHT(XString& urlOrPath, XString& out, ProgressEvent* pev) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetMHT");
  std::string text;
  bool ok = convert("GetMHT", Flavour::kMht, urlOrPath, text, pev, true);
  // Set on failure too: `out` then holds whatever text the conversion left, and the return value
  // is what tells.
  out.setFromUtf8N(text.data(), static_cast<uint32_t>(text.size()));
  logSuccessFailure(ok);
  return ok;
}

bool ClsMht::GetEML(XString& urlOrPath, XString& out, ProgressEvent* pev) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetEML");
  m_log.logDataX("UrlOrFilename", urlOrPath);
  std::string text;
  bool ok = convert("GetEML", Flavour::kEml, urlOrPath, text, pev, true);
  out.setFromUtf8N(text.data(), static_cast<uint32_t>(text.size()));
  logSuccessFailure(ok);
  return ok;
}

// Shared body of GetAndSaveMHT() and GetAndSaveEML(). The file name is checked before anything is
// fetched, and a failed conversion writes nothing, so a file already at the path stays.
bool ClsMht::save(const char* method, Flavour f, XString& url, XString& filename,
                  ProgressEvent* pev) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, method);
  m_log.logDataX("url", url);
  m_log.logDataX("filename", filename);
  if (std::string(filename.getUtf8()).find('?') != std::string::npos) {
    m_log.logError(kQuestionMark);
    logSuccessFailure(false);
    return false;
  }
  std::string text;
  // A replacement takes its owner and mode from what stood at the path now,
  // not from what is there once the pages came.
  const TargetStart start = OutputFile::lookAtStart(filename.getUtf8());
  bool ok = convert(method, f, url, text, pev, true) &&
            writeText(filename.getUtf8(), text, m_builder.http().get_ReadTimeout(), m_log, &start);
  logSuccessFailure(ok);
  return ok;
}

bool ClsMht::GetAndSaveMHT(XString& url, XString& filename, ProgressEvent* pev) {
  return save("GetAndSaveMHT", Flavour::kMht, url, filename, pev);
}

bool ClsMht::GetAndSaveEML(XString& url, XString& filename, ProgressEvent* pev) {
  return save("GetAndSaveEML", Flavour::kEml, url, filename, pev);
}

// Shared body of GetAndZipMHT() and GetAndZipEML(). The order matters: look at the path, open or
// start the archive, convert the page, add the entry, write. An archive that cannot be used thus
// fails before the fetch, and a failed conversion leaves the file on disk unwritten.
bool ClsMht::zip(const char* method, Flavour f, XString& url, XString& entry, XString& zipPath,
                 ProgressEvent* pev) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, method);
  if (std::string(zipPath.getUtf8()).find('?') != std::string::npos) {
    m_log.logError(kQuestionMark);
    logSuccessFailure(false);
    return false;
  }
  m_log.logDataX("url", url);
  m_log.logDataX("zipEntryFilename", entry);
  m_log.logDataX("zipFilename", zipPath);
  // The archive is written where its path reached when the call began,
  // before the archive there is read and the page fetched.
  TargetStart start = OutputFile::lookAtStart(zipPath.getUtf8());
  ClsZip* z = ClsZip::createNewCls();
  if (!z) return false;
  // The archive the entry joins is read as its write reaches it: a FIFO at
  // the path is written a new archive, never waited on for reading.
  bool opened = z->openZipToUpdate(zipPath, m_log) || z->NewZip(zipPath);
  if (!opened) {
    m_log.logError("Failed to open or create Zip file");
    m_log.logDataX("zip_filename", zipPath);
    z->decRefCount();
    logSuccessFailure(false);
    return false;
  }
  // The look is moved into the archive, which uses it when writing; `start` must not be used after
  // this line.
  z->holdWriteStart(std::move(start));
  std::string text;
  bool ok = convert(method, f, url, text, pev, true);
  if (ok) {
    DataBuffer data;
    data.append(text.data(), static_cast<uint32_t>(text.size()));
    ClsZipEntry* e = z->AppendData(entry, data);
    if (!e) {
      m_log.logError("Failed to append data to Zip");
      ok = false;
    } else {
      // Gives up only the reference returned by AppendData(). The entry remains part of the
      // archive, which is written next.
      e->decRefCount();
      // Written with this call's log, so that a failure says why.
      ok = z->writeZipToFile(m_log);
      // Runs after a failed write as well, before the archive handle is released.
      z->clearZip();
      if (!ok) m_log.logError("Failed to write the Zip file.");
    }
  }
  z->decRefCount();
  logSuccessFailure(ok);
  return ok;
}

bool ClsMht::GetAndZipMHT(XString& url, XString& entry, XString& zipPath, ProgressEvent* pev) {
  return zip("GetAndZipMHT", Flavour::kMht, url, entry, zipPath, pev);
}

bool ClsMht::GetAndZipEML(XString& url, XString& entry, XString& zipPath, ProgressEvent* pev) {
  return zip("GetAndZipEML", Flavour::kEml, url, entry, zipPath, pev);
}

bool ClsMht::HtmlToMHT(XString& html, XString& out, ProgressEvent* pev) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "HtmlToMHT");
  std::string text;
  // The settings are not logged for this method; the other conversions of HTML strings do log
  // them.
  bool ok = convertText(Flavour::kMht, html, text, false, pev);
  out.setFromUtf8N(text.data(), static_cast<uint32_t>(text.size()));
  logSuccessFailure(ok);
  return ok;
}

bool ClsMht::HtmlToEML(XString& html, XString& out, ProgressEvent* pev) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "HtmlToEML");
  std::string text;
  bool ok = convertText(Flavour::kEml, html, text, true, pev);
  out.setFromUtf8N(text.data(), static_cast<uint32_t>(text.size()));
  logSuccessFailure(ok);
  return ok;
}

// Shared body of HtmlToMHTFile() and HtmlToEMLFile(). As in save(), the file is written only if
// the conversion succeeded.
bool ClsMht::textToFile(const char* method, Flavour f, XString& html, XString& filename,
                        ProgressEvent* pev) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, method);
  std::string text;
  // The page's parts are fetched first: the file is written where its path
  // reached when the call began.
  const TargetStart start = OutputFile::lookAtStart(filename.getUtf8());
  bool ok = convertText(f, html, text, true, pev) &&
            writeText(filename.getUtf8(), text, m_builder.http().get_ReadTimeout(), m_log, &start);
  logSuccessFailure(ok);
  return ok;
}

bool ClsMht::HtmlToMHTFile(XString& html, XString& filename, ProgressEvent* pev) {
  return textToFile("HtmlToMHTFile", Flavour::kMht, html, filename, pev);
}

bool ClsMht::HtmlToEMLFile(XString& html, XString& filename, ProgressEvent* pev) {
  return textToFile("HtmlToEMLFile", Flavour::kEml, html, filename, pev);
}

void ClsMht::AddCacheRoot(XString& dir) {
  CritSecExitor lock(this);
  m_builder.http().AddCacheRoot(dir);
}

bool ClsMht::GetCacheRoot(int index, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetCacheRoot");
  out.clear();
  ClsCache* c = m_builder.http().cache();
  // cache() may be null; that counts as a failure, with `out` left empty.
  bool ok = c && c->GetRoot(index, out);
  logSuccessFailure(ok);
  return ok;
}

void ClsMht::AddCustomHeader(XString& name, XString& value) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "AddCustomHeader");
  // Trimmed and lower-cased for the comparison only, so " Authorization " is caught too. These two
  // headers are dropped without a log entry; other names are passed on as the caller wrote them.
  std::string n = webtext::lower(webtext::trimmed(name.getUtf8()));
  if (n == "content-length" || n == "authorization") return;
  m_builder.addCustomHeader(name.getUtf8(), value.getUtf8(), m_log);
}

void ClsMht::AddExternalStyleSheet(XString& urlOrPath) {
  CritSecExitor lock(this);
  // Kept in the order given and not checked for duplicates. Nothing is loaded until a conversion
  // copies the list into the builder.
  m_externalStyleSheets.emplace_back(urlOrPath.getUtf8());
}

void ClsMht::ClearCustomHeaders() {
  CritSecExitor lock(this);
  m_builder.clearCustomHeaders();
}

void ClsMht::ExcludeImagesMatching(XString& pattern) {
  CritSecExitor lock(this);
  m_excludePatterns.emplace_back(pattern.getUtf8());
}

ClsMht* ClsMht::LoadTaskCaller(ClsTask* task) {
  ClsBase* caller = task ? task->GetCallerObject(kClassId) : nullptr;
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "LoadTaskCaller");
  logSuccessFailure(caller != nullptr);
  // The cast relies on kClassId having been passed to GetCallerObject(). A null task or caller
  // gives null.
  return static_cast<ClsMht*>(caller);
}

void ClsMht::RemoveCustomHeader(XString& name) {
  CritSecExitor lock(this);
  m_builder.removeCustomHeader(name.getUtf8());
}

// Resets four options and the two lists. Other settings, such as UseCids, UseInline, the login,
// the base URL and the unpack options, are not touched.
void ClsMht::RestoreDefaults() {
  CritSecExitor lock(this);
  m_builder.preferMhtScripts = true;
  m_builder.embedImages = true;
  m_builder.noScripts = false;
  m_builder.embedLocalOnly = false;
  m_externalStyleSheets.clear();
  m_excludePatterns.clear();
}

// Checks the arguments, fills in an MhtmlUnpack and runs it. `src` is a path when isFile is true,
// otherwise the MHT text itself. An empty source or HTML file name is refused before anything is
// unpacked; empty directories get defaults.
bool ClsMht::unpack(XString& src, bool isFile, XString& unpackDir, XString& htmlFilename,
                    XString& partsDir) {
  m_log.logDataInt("UnpackUseRelPaths", m_unpackUseRelPaths);
  if (!isFile) {
    if (src.isEmpty()) {
      m_log.logError("MHT String is empty");
      return false;
    }
    m_log.logDataInt64("MhtStringLen", src.getSizeUtf8());
  } else {
    m_log.logDataX("MhtFilename", src);
  }
  m_log.logDataX("UnpackDir", unpackDir);
  m_log.logDataX("HtmlFilename", htmlFilename);
  m_log.logDataX("PartsSubdir", partsDir);
  if (isFile && src.isEmpty()) {
    m_log.logError("MHT path parameter is empty.");
    return false;
  }
  if (htmlFilename.isEmpty()) {
    m_log.logError("HTML filename parameter is empty.");
    return false;
  }
  MhtmlUnpack u;
  u.writeHtmlFile = true;
  u.keepWholeHtml = true;
  // One option governs both the paths of the parts and those in the HTML, so that the two agree.
  u.relativePartPaths = u.relativeHtmlPaths = m_unpackUseRelPaths;
  // UnpackDirect is the reverse of renaming: with it set, renameParts is false.
  u.renameParts = !m_unpackDirect;
  if (partsDir.isEmpty()) {
    m_log.logInfo("Using default html_parts subdir");
    u.partsDir.setFromUtf8("html_parts");
  } else {
    u.partsDir.copyFromX(partsDir);
  }
  // Must follow the choice of partsDir above: the links in the HTML use the same directory name as
  // the files, including the "html_parts" default.
  u.partsUrlDir.copyFromX(u.partsDir);
  u.htmlFileName.copyFromX(htmlFilename);
  if (unpackDir.isEmpty()) {
    XString cwd;
    // Looked up only for the log; the unpacking itself works with ".".
    FileSys::getCurrentDir(cwd);
    m_log.logDataX("CurrentDir", cwd);
    m_log.logInfo("Unpacking to current working directory");
    u.unpackDir.setFromUtf8(".");
  } else {
    u.unpackDir.copyFromX(unpackDir);
  }
  if (isFile) return u.unpackMhtFile(src.getUtf8(), m_log);
  StringBuffer text;
  // Copied with its length, taken from the same UTF-8 form as the data.
  text.appendN(src.getUtf8(), src.getSizeUtf8());
  return u.unpackMime(text, nullptr, m_log);
}

bool ClsMht::UnpackMHTString(XString& mhtText, XString& unpackDir, XString& htmlFilename,
                             XString& partsDir) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "UnpackMHTString");
  bool ok = unpack(mhtText, false, unpackDir, htmlFilename, partsDir);
  logSuccessFailure(ok);
  return ok;
}

bool ClsMht::UnpackMHT(XString& mhtPath, XString& unpackDir, XString& htmlFilename,
                       XString& partsDir) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "UnpackMHT");
  // The argument may be a path or the MHT text, and its length decides: up to and including 512
  // bytes it is a path, beyond that it is content. A 40-byte name is opened as a file, while a
  // 20,000-byte string is unpacked directly.
  bool ok = unpack(mhtPath, mhtPath.getSizeUtf8() <= 512, unpackDir, htmlFilename, partsDir);
  logSuccessFailure(ok);
  return ok;
}

// ---------------------------------------------------------------- properties

#define VN_MHT_FLAG(Name, field)    \
  bool ClsMht::get_##Name() {       \
    CritSecExitor lock(this);       \
    return m_builder.field;         \
  }                                 \
  void ClsMht::put_##Name(bool b) { \
    CritSecExitor lock(this);       \
    m_builder.field = b;            \
  }
// Each use defines a getter and a setter working straight on the builder's field. Conversions hold
// the same lock, so a setter called from another thread waits until a running one has ended, and a
// getter does not see the value that preferMhtScripts has for the time of an EML conversion.
VN_MHT_FLAG(DebugTagCleaning, debugTagCleaning)
VN_MHT_FLAG(EmbedImages, embedImages)
VN_MHT_FLAG(EmbedLocalOnly, embedLocalOnly)
VN_MHT_FLAG(NoScripts, noScripts)
VN_MHT_FLAG(PreferMHTScripts, preferMhtScripts)
VN_MHT_FLAG(UseCids, useCids)
VN_MHT_FLAG(UseFilename, useFilename)
VN_MHT_FLAG(UseInline, useInline)
#undef VN_MHT_FLAG

#define VN_MHT_HTTP_FLAG(Name)            \
  bool ClsMht::get_##Name() {             \
    CritSecExitor lock(this);             \
    return m_builder.http().get_##Name(); \
  }                                       \
  void ClsMht::put_##Name(bool b) {       \
    CritSecExitor lock(this);             \
    m_builder.http().put_##Name(b);       \
  }
VN_MHT_HTTP_FLAG(FetchFromCache)
VN_MHT_HTTP_FLAG(IgnoreMustRevalidate)
VN_MHT_HTTP_FLAG(IgnoreNoCache)
VN_MHT_HTTP_FLAG(UpdateCache)
#undef VN_MHT_HTTP_FLAG

void ClsMht::get_BaseUrl(XString& out) {
  CritSecExitor lock(this);
  out.copyFromX(m_baseUrl);
}

// Keeps only the part before any query or fragment: "docs/a.html?x=1#top" is stored as
// "docs/a.html". get_BaseUrl() returns this shortened form, not the string that was set.
void ClsMht::put_BaseUrl(XString& v) {
  CritSecExitor lock(this);
  std::string s = webtext::trimmed(v.getUtf8());
  webtext::cutAt(s, '#');
  webtext::cutAt(s, '?');
  m_baseUrl.setFromUtf8(s.c_str());
}

void ClsMht::get_DebugHtmlAfter(XString& out) {
  CritSecExitor lock(this);
  out.setFromUtf8(m_builder.debugHtmlAfter.c_str());
}
void ClsMht::put_DebugHtmlAfter(XString& v) {
  CritSecExitor lock(this);
  m_builder.debugHtmlAfter = v.getUtf8();
}
void ClsMht::get_DebugHtmlBefore(XString& out) {
  CritSecExitor lock(this);
  out.setFromUtf8(m_builder.debugHtmlBefore.c_str());
}
void ClsMht::put_DebugHtmlBefore(XString& v) {
  CritSecExitor lock(this);
  m_builder.debugHtmlBefore = v.getUtf8();
}

bool ClsMht::get_NtlmAuth() {
  CritSecExitor lock(this);
  return m_builder.authMethod == "ntlm";
}
void ClsMht::put_NtlmAuth(bool b) {
  CritSecExitor lock(this);
  // The flag is kept as a method name, so setting it to false clears authMethod whatever it held
  // before.
  m_builder.authMethod = b ? "ntlm" : "";
}

int ClsMht::get_NumCacheLevels() {
  CritSecExitor lock(this);
  return m_builder.http().get_NumCacheLevels();
}
void ClsMht::put_NumCacheLevels(int n) {
  CritSecExitor lock(this);
  // Limited to the range 0 to 2: -1 becomes 0 and 5 becomes 2.
  m_builder.http().put_NumCacheLevels(n < 0 ? 0 : n > 2 ? 2 : n);
}
int ClsMht::get_NumCacheRoots() {
  CritSecExitor lock(this);
  return m_builder.http().get_NumCacheRoots();
}

void ClsMht::get_Proxy(XString& out) {
  CritSecExitor lock(this);
  out.copyFromX(m_proxy);
}

// Splits "host:port" at the last colon. "proxy:8080" gives port 8080, while "proxy", "proxy:" and
// "proxy:abc" give port 80, since atoi() returns 0 for the last two and only a positive number
// replaces the default.
void ClsMht::put_Proxy(XString& v) {
  CritSecExitor lock(this);
  // Stored as given, so that get_Proxy() returns the caller's own string without the default port.
  m_proxy.copyFromX(v);
  std::string s = v.getUtf8();
  size_t colon = s.rfind(':');
  int port = 80;
  std::string host = s;
  if (colon != std::string::npos) {
    host = s.substr(0, colon);
    int p = std::atoi(s.c_str() + colon + 1);
    if (p > 0) port = p;
  }
  XString h;
  h.setFromUtf8(host.c_str());
  // These set the proxy on this object, not on m_builder.http(); conversions pass this object to
  // the builder as *this.
  put_HttpProxyHostname(h);
  put_HttpProxyPort(port);
}

int ClsMht::get_ReadTimeout() {
  CritSecExitor lock(this);
  return m_builder.http().get_ReadTimeout();
}
void ClsMht::put_ReadTimeout(int secs) {
  CritSecExitor lock(this);
  // Besides the fetches, this value limits how long writeText() waits for a FIFO at the output
  // path.
  m_builder.http().put_ReadTimeout(secs);
}

bool ClsMht::get_UnpackDirect() {
  CritSecExitor lock(this);
  return m_unpackDirect;
}
void ClsMht::put_UnpackDirect(bool b) {
  CritSecExitor lock(this);
  // Takes effect at the next unpack(), which reads the flag as it sets up its MhtmlUnpack.
  m_unpackDirect = b;
}
bool ClsMht::get_UnpackUseRelPaths() {
  CritSecExitor lock(this);
  return m_unpackUseRelPaths;
}
void ClsMht::put_UnpackUseRelPaths(bool b) {
  CritSecExitor lock(this);
  m_unpackUseRelPaths = b;
}

void ClsMht::get_WebSiteLogin(XString& out) {
  CritSecExitor lock(this);
  out.setFromUtf8(m_builder.login.c_str());
}
void ClsMht::put_WebSiteLogin(XString& v) {
  CritSecExitor lock(this);
  m_builder.login = v.getUtf8();
}
void ClsMht::get_WebSiteLoginDomain(XString& out) {
  CritSecExitor lock(this);
  out.setFromUtf8(m_builder.loginDomain.c_str());
}
void ClsMht::put_WebSiteLoginDomain(XString& v) {
  CritSecExitor lock(this);
  m_builder.loginDomain = v.getUtf8();
}
void ClsMht::get_WebSitePassword(XString& out) {
  CritSecExitor lock(this);
  out.copyFromX(m_builder.password);
}
void ClsMht::put_WebSitePassword(XString& v) {
  CritSecExitor lock(this);
  m_builder.password.copyFromX(v);
}

}  // namespace varnok
