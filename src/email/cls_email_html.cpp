// Email: HTML in other forms: a single-file web archive of the e-mail, the
// images of data URLs moved into related items, and the unpacking of the
// HTML body with its related items into files.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/crit_sec.h"
#include "core/log_base.h"
#include "crypto/random.h"
#include "email/cls_email.h"
#include "fileio/file_sys.h"
#include "mime/mime_message.h"
#include "text/text_ops.h"
#include "web/mhtml_unpack.h"

namespace varnok {

namespace {

// RFC 2045 token characters: printable ASCII without blanks and tspecials.
bool isTokenChar(unsigned char c) {
  return c > 32 && c < 127 && !strchr("()<>@,;:\\\"/[]?=", c);
}

bool isImageMediaType(const std::string& t) {
  if (t.compare(0, 6, "image/") != 0 || t.size() == 6) return false;
  for (size_t i = 6; i < t.size(); ++i)
    if (!isTokenChar(static_cast<unsigned char>(t[i]))) return false;
  return true;
}

// Replaces every occurrence of `url` that ends at a double quote; `pos`
// (an offset into the text) is moved to the same place in the result.
int replaceWholeUrl(std::string& html, const std::string& url, const std::string& with,
                    size_t& pos) {
  std::string out;
  out.reserve(html.size());
  int count = 0;
  size_t from = 0, newPos = pos;
  for (size_t at = html.find(url); at != std::string::npos; at = html.find(url, at + 1)) {
    size_t end = at + url.size();
    if (end >= html.size() || html[end] != '"' || at < from) continue;
    out.append(html, from, at - from);
    out += with;
    if (at < pos) newPos -= url.size() - with.size();
    from = end;
    ++count;
  }
  if (!count) return 0;
  out.append(html, from, std::string::npos);
  html.swap(out);
  pos = newPos;
  return count;
}

}  // namespace

namespace {

std::string trimmedUtf8(XString& x, bool dropQuotes) {
  std::string s = x.getUtf8();
  if (dropQuotes) s.erase(std::remove(s.begin(), s.end(), '"'), s.end());
  size_t b = s.find_first_not_of(" \t\r\n");
  size_t e = s.find_last_not_of(" \t\r\n");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// Deletes the files (not directories) of `dir` whose names begin with
// `prefix` and hold a ".", as the pattern prefix + "*.*" names them.
void deletePrefixedFiles(const std::string& dir, const std::string& prefix, LogBase& log) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  int fd = ::dirfd(d);
  while (dirent* ent = ::readdir(d)) {
    std::string name = ent->d_name;
    if (name.compare(0, prefix.size(), prefix) != 0 ||
        name.find('.', prefix.size()) == std::string::npos)
      continue;
    struct stat st;
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
      continue;
    if (::unlinkat(fd, name.c_str(), 0) == 0) log.logData("deleteFile", name.c_str());
  }
  ::closedir(d);
}

}  // namespace

bool ClsEmail::UnpackHtml(XString& unpackDirX, XString& htmlFilenameX, XString& partsDirX) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "UnpackHtml");
  std::string unpackDir = trimmedUtf8(unpackDirX, true);
  std::string htmlFilename = trimmedUtf8(htmlFilenameX, false);
  std::string partsDir = trimmedUtf8(partsDirX, true);
  m_log.logData("unpackDir", unpackDir.c_str());
  m_log.logData("htmlFilename", htmlFilename.c_str());
  m_log.logData("partsDir", partsDir.c_str());
  m_log.logDataInt("useRelativePaths", m_unpackUseRelPaths);
  Email2* e = guard();
  if (!e || !e->findBody("text/html")) {
    if (e) m_log.logError("This email does not have an HTML body!");
    logSuccessFailure(false);
    return false;
  }
  if (htmlFilename.empty()) {
    m_log.logError("HTML filename argument is empty.");
    logSuccessFailure(false);
    return false;
  }
  if (unpackDir.empty()) unpackDir = ".";
  if (partsDir.empty()) partsDir = "html_parts";
  MhtmlUnpack u;
  u.unpackDir.setFromUtf8(unpackDir.c_str());
  u.htmlFileName.setFromUtf8(htmlFilename.c_str());
  u.partsDir.setFromUtf8(partsDir.c_str());
  u.partsUrlDir.setFromUtf8(partsDir.c_str());
  u.relativePartPaths = u.relativeHtmlPaths = m_unpackUseRelPaths;
  DataBuffer mime;
  e->assembleMimeBody(mime, false, m_log);
  StringBuffer text;
  text.appendN(reinterpret_cast<const char*>(mime.getData()), mime.getSize());
  bool ok = u.unpackMime(text, nullptr, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsEmail::aspUnpack(const char* method, XString& prefixX, XString& saveDirX, XString& urlPathX,
                         bool cleanFiles, DataBuffer* htmlOut) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, method);
  Email2* e = guard();
  if (!e) {
    logSuccessFailure(false);
    return false;
  }
  std::string prefix = trimmedUtf8(prefixX, false);
  std::string saveDir = trimmedUtf8(saveDirX, false);
  std::string urlPath = trimmedUtf8(urlPathX, false);
  m_log.logData("prefix", prefix.c_str());
  m_log.logData("saveDir", saveDir.c_str());
  m_log.logData("urlPath", urlPath.c_str());
  m_log.logDataInt("cleanFiles", cleanFiles);
  if (saveDir.empty()) {
    m_log.logError("No save directory");
    logSuccessFailure(false);
    return false;
  }
  std::string dirSlash = saveDir.back() == '/' ? saveDir : saveDir + "/";
  if (cleanFiles) {
    std::string pattern = dirSlash + prefix + "*.*";
    std::replace(pattern.begin(), pattern.end(), '/', '\\');
    m_log.logData("deletePattern", pattern.c_str());
    deletePrefixedFiles(saveDir, prefix, m_log);
  }
  bool ok;
  if (e->findBody("text/html")) {
    MhtmlUnpack u;
    u.unpackDir.setFromUtf8(saveDir.c_str());
    u.htmlFileName.setFromUtf8((prefix + "Email.html").c_str());
    u.partsDir.setFromUtf8(".");
    u.partsUrlDir.setFromUtf8(urlPath.c_str());
    u.filePrefix.setFromUtf8(prefix.c_str());
    u.writeHtmlFile = htmlOut == nullptr;
    u.keepWholeHtml = htmlOut == nullptr;
    u.relativePartPaths = m_unpackUseRelPaths;
    u.relativeHtmlPaths = false;
    DataBuffer mime;
    e->assembleMimeBody(mime, false, m_log);
    StringBuffer text;
    text.appendN(reinterpret_cast<const char*>(mime.getData()), mime.getSize());
    ok = u.unpackMime(text, htmlOut, m_log);
    if (!ok) m_log.logError("Unpack failed.");
  } else {
    MimeMessage2* part = e->findBody("text/plain");
    if (!part) part = e->findBody("");
    std::string body;
    if (part) {
      const DataBuffer& b = part->getBodyBuffer();
      XString x;
      LogNull quiet;
      const char* cs = part->getCharsetName();
      if (cs && *cs && bytesToStringByCharsetName(cs, b, x, quiet))
        body = x.getUtf8();
      else
        body.assign(reinterpret_cast<const char*>(b.getData()), b.getSize());
    }
    std::replace(body.begin(), body.end(), '\0', ' ');
    StringBuffer sb;
    sb.appendN(body.data(), static_cast<uint32_t>(body.size()));
    encodeXmlAmpLtGt(sb);
    body.assign(sb.getString(), sb.length());
    if (htmlOut) {
      std::string t = "<pre>" + body + "</pre>";
      htmlOut->append(t.data(), static_cast<uint32_t>(t.size()));
      ok = true;
    } else {
      std::string t =
          "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" "
          "/></head><body><pre>" +
          body + "</pre></body></html>";
      ok = FileSys::writeEntireFileUtf8((dirSlash + prefix + "Email.html").c_str(), t.data(),
                                        static_cast<uint32_t>(t.size()), &m_log);
    }
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsEmail::AspUnpack(XString& prefix, XString& saveDir, XString& urlPath, bool cleanFiles) {
  return aspUnpack("AspUnpack", prefix, saveDir, urlPath, cleanFiles, nullptr);
}

bool ClsEmail::AspUnpack2(XString& prefix, XString& saveDir, XString& urlPath, bool cleanFiles,
                          DataBuffer& out) {
  out.clear();
  bool ok = aspUnpack("AspUnpack2", prefix, saveDir, urlPath, cleanFiles, &out);
  if (!ok) out.clear();
  return ok;
}

bool ClsEmail::CreateTempMht(XString& inPath, XString& outPath) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "CreateTempMht");
  outPath.clear();
  Email2* e = guard();
  if (!e) {
    logSuccessFailure(false);
    return false;
  }
  m_log.logData("inPath", inPath.getUtf8());
  MimeMessage2* html = e->findBody("text/html");
  const DataBuffer* body = html ? &html->getBodyBuffer() : nullptr;
  std::unique_ptr<Email2> copy(
      e->cloneToMht2(body ? reinterpret_cast<const char*>(body->getData()) : "",
                     body ? body->getSize() : 0, m_log));
  if (!copy) {
    logSuccessFailure(false);
    return false;
  }
  DataBuffer mime;
  copy->assembleMimeBody(mime, false, m_log);
  copy.reset();

  std::string path = inPath.getUtf8();
  std::string dir, leaf;
  SaveMode mode = SaveMode::kReplace;
  if (path.empty()) {
    XString tmp;
    FileSys::getTempDir(tmp);
    dir = tmp.getUtf8();
    leaf = "tmpMht.mht";
    mode = SaveMode::kAlwaysUnique;
  } else {
    size_t slash = path.find_last_of('/');
    dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    leaf = slash == std::string::npos ? path : path.substr(slash + 1);
  }
  bool ok = !leaf.empty() &&
            saveBytesAs(dir.c_str(), leaf, mime, mode, false, "Failed to get temp path for MHT");
  if (ok) {
    std::string out = dir.empty() ? leaf : (dir.back() == '/' ? dir : dir + "/") + leaf;
    m_log.logData("outPath", out.c_str());
    outPath.appendUtf8(out.c_str());
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsEmail::ConvertInlineImages() {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "ConvertInlineImages");
  Email2* e = guard();
  MimeMessage2* part = e ? e->findBody("text/html") : nullptr;
  if (!part) {
    if (e) m_log.logError("No HTML body found.");
    logSuccessFailure(false);
    return false;
  }
  const DataBuffer& b = part->getBodyBuffer();
  std::string html(reinterpret_cast<const char*>(b.getData()), b.getSize());
  static const char kFind[] = "src=\"data:image";
  int moved = 0;
  bool ok = true;
  size_t pos = 0;
  while (ok && (pos = html.find(kFind, pos)) != std::string::npos) {
    size_t urlStart = pos + 5;
    size_t close = html.find('"', urlStart);
    std::string url =
        html.substr(urlStart, close == std::string::npos ? std::string::npos : close - urlStart);
    size_t colon = url.find(':');
    size_t semi = url.find(';', colon);
    const char* error = nullptr;
    std::string type, encoding, data;
    if (semi == std::string::npos) {
      error = "Did not find semicolon terminating the image content-type";
    } else if (semi - colon - 1 > 50) {
      error = "Invalid image content-type (too large)";
    } else {
      type = url.substr(colon + 1, semi - colon - 1);
      if (size_t jpg = type.find("jpg"); jpg != std::string::npos) type.replace(jpg, 3, "jpeg");
      if (!isImageMediaType(type)) error = "Invalid image content-type";
    }
    size_t comma = error ? std::string::npos : url.find(',', semi);
    if (!error && comma == std::string::npos)
      error = "Did not find comma terminating the image encoding name";
    else if (!error && comma - semi - 1 > 50)
      error = "Invalid image encoding name (too large)";
    if (!error) {
      encoding = url.substr(semi + 1, comma - semi - 1);
      if (close == std::string::npos) error = "Did not find end quote terminating the image data";
      data = url.substr(comma + 1);
    }
    DataBuffer bytes;
    if (!error && !appendEncoded(bytes, data.c_str(), encoding.c_str()))
      error = "Failed to decode the image data.";
    if (error) {
      m_log.logError(error);
      ok = false;
      break;
    }
    DataBuffer rnd;
    appendRandomBytes(6, rnd);
    std::string name = "image_";
    for (uint32_t i = 0; i < rnd.getSize(); ++i) {
      char hex[3];
      snprintf(hex, sizeof(hex), "%02X", rnd.getData()[i]);
      name += hex;
    }
    size_t slash = type.find('/');
    name += "." + (slash == std::string::npos ? std::string("jpeg") : type.substr(slash + 1));
    StringBuffer cid;
    if (!addRelatedData(name.c_str(), bytes, cid, m_log)) {
      ok = false;
      break;
    }
    std::string with = std::string("cid:") + cid.getString();
    size_t at = urlStart;
    if (!replaceWholeUrl(html, url, with, at)) {
      m_log.logError("Failed to replace image data with CID.");
      ok = false;
      break;
    }
    ++moved;
    pos = at + with.size();
  }
  if (moved) e->setBody("text/html", html.data(), static_cast<uint32_t>(html.size()), m_log);
  m_attachCacheValid = false;
  m_log.logDataInt("numImagesMoved", moved);
  logSuccessFailure(ok);
  return ok;
}

}  // namespace varnok
