// Email: HTML in other forms: a single-file web archive of the e-mail, the
// images of data URLs moved into related items, and the unpacking of the
// HTML body with its related items into files.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/crit_sec.h"
#include "core/log_base.h"
#include "crypto/random.h"
#include "email/cls_email.h"
#include "fileio/file_sys.h"

namespace varnok {

namespace {

const char kWaitUnpacker[] = "the web-archive unpacker (MhtmlUnpack)";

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

bool ClsEmail::waits(const char* member, const char* what) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, member);
  StringBuffer msg(member);
  msg.append(" is not available yet: it waits for ");
  msg.append(what);
  msg.append(".");
  m_log.logError(msg.getString());
  logSuccessFailure(false);
  return false;
}

bool ClsEmail::UnpackHtml(XString&, XString&, XString&) {
  return waits("UnpackHtml", kWaitUnpacker);
}

bool ClsEmail::AspUnpack(XString&, XString&, XString&, bool) {
  return waits("AspUnpack", kWaitUnpacker);
}

bool ClsEmail::AspUnpack2(XString&, XString&, XString&, bool, DataBuffer&) {
  return waits("AspUnpack2", kWaitUnpacker);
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
    if (!error && !bytes.appendEncoded(data.c_str(), encoding.c_str()))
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
