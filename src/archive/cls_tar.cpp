/*
 * Holds the settings and input lists of a TAR object, decides which entry paths its patterns let
 * through, and packs two ready archives into a Debian package. Adding a file or folder only
 * records it under the object's lock; no archive bytes are made at that point. Setters bring
 * values into one normal form, so later steps can rely on it. The match test depends on flags
 * worked out from the patterns, which must be computed again after a pattern changes and before
 * paths are tested.
 */
#include "archive/cls_tar.h"

#include <cctype>
#include <cstring>
#include <new>

#include "archive/tar_frame.h"
#include "compress/varnok_bzip2.h"
#include "compress/varnok_deflate.h"
#include "core/cls_task.h"
#include "core/crit_sec.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/os_helpers.h"
#include "core/str_utils.h"
#include "core/xstring.h"
#include "fileio/buffer_files.h"
#include "fileio/output_file.h"
#include "fileio/file_info.h"

namespace varnok {

namespace {

// The process's user name, asked once.
const std::string& processUserName() {
  // A function-local static is initialised once even when several threads construct their first
  // object together; later constructors just copy the string.
  static const std::string name = [] {
    StringBuffer sb;
    getUserName(sb);
    return std::string(sb.getString());
  }();
  return name;
}

void setText(XString& out, const std::string& s) { out.setFromUtf8N(s.data(), static_cast<uint32_t>(s.size())); }

}  // namespace

ClsTar::ClsTar() {
  m_classId = kClassId;
  outputKind = kOutputKind;
  m_userName = processUserName();
  m_groupName = m_userName;
}

// The validity test comes before the lock, so an object that fails it is not touched further.
// m_output is a plain pointer to someone else's output: it is dropped, not deleted.
ClsTar::~ClsTar() {
  if (!isValidObject()) return;
  CritSecExitor lock(static_cast<ClsBase*>(this));
  m_output = nullptr;
  closeStreamOutput();
}

ClsTar* ClsTar::createNewCls() { return new (std::nothrow) ClsTar(); }

// Text properties copy under the object lock.
#define TAR_TEXT_PROPERTY(Name, member)              \
  void ClsTar::get_##Name(XString& out) {            \
    CritSecExitor lock(static_cast<ClsBase*>(this)); \
    setText(out, member);                            \
  }                                                  \
  void ClsTar::put_##Name(XString& v) {              \
    CritSecExitor lock(static_cast<ClsBase*>(this)); \
    member = v.getUtf8();                            \
  }

// Each line expands to a getter and a setter. Setting MustMatch or MustNotMatch stores the text
// only; the name-only flags follow when computeMatchFlags runs.
TAR_TEXT_PROPERTY(UserName, m_userName)
TAR_TEXT_PROPERTY(GroupName, m_groupName)
TAR_TEXT_PROPERTY(MustMatch, m_mustMatch)
TAR_TEXT_PROPERTY(MustNotMatch, m_mustNotMatch)
TAR_TEXT_PROPERTY(UntarFromDir, m_untarFromDir)
TAR_TEXT_PROPERTY(Charset, m_charset)
#undef TAR_TEXT_PROPERTY

void ClsTar::get_WriteFormat(XString& out) {
  CritSecExitor lock(static_cast<ClsBase*>(this));
  setText(out, m_writeFormat);
}

// The text and the enum are set together and must stay in step. The name is trimmed and lowered,
// and aliases are folded: " POSIX " is kept as "pax", "star" as "ustar", and a name that is not
// known becomes "gnu".
void ClsTar::put_WriteFormat(XString& v) {
  CritSecExitor lock(static_cast<ClsBase*>(this));
  std::string s = v.getUtf8();
  size_t b = s.find_first_not_of(" \t\r\n");
  size_t e = s.find_last_not_of(" \t\r\n");
  // A value of blanks alone has no first character to find; it becomes empty and so ends as "gnu".
  s = b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  if (s == "posix") s = "pax";
  if (s == "star") s = "ustar";
  if (s != "pax" && s != "ustar" && s != "gnu") s = "gnu";
  m_writeFormat = s;
  m_format = s == "pax" ? Format::kPax : s == "ustar" ? Format::kUstar : Format::kGnu;
}

void ClsTar::get_DirPrefix(XString& out) {
  CritSecExitor lock(static_cast<ClsBase*>(this));
  setText(out, m_dirPrefix);
}

// Trailing slashes go, so "backup//" is kept as "backup" and "/" becomes an empty prefix.
void ClsTar::put_DirPrefix(XString& v) {
  CritSecExitor lock(static_cast<ClsBase*>(this));
  m_dirPrefix = v.getUtf8();
  while (!m_dirPrefix.empty() && m_dirPrefix.back() == '/') m_dirPrefix.pop_back();
}

void ClsTar::get_XmlListing(XString& out) {
  CritSecExitor lock(static_cast<ClsBase*>(this));
  out.setFromUtf8(m_xmlListing.getString());
}

void ClsTar::put_XmlListing(XString& v) {
  CritSecExitor lock(static_cast<ClsBase*>(this));
  m_xmlListing.setString(v.getUtf8());
}

int ClsTar::get_NumDirRoots() {
  CritSecExitor lock(static_cast<ClsBase*>(this));
  return static_cast<int>(m_dirRoots.size());
}

bool ClsTar::AddFile(XString& localPath) {
  TAR_FRAME("AddFile");
  m_files.emplace_back(localPath.getUtf8());
  logSuccessFailure(true);
  return true;
}

// Both paths go into one string of the list AddFile uses, each led by an ESC byte: ESC, local
// path, ESC, path in the archive. The leading ESC tells such an entry from a plain path.
bool ClsTar::AddFile2(XString& localPath, XString& pathInTar) {
  TAR_FRAME("AddFile2");
  std::string entry = "\x1b";
  entry += localPath.getUtf8();
  entry += '\x1b';
  entry += pathInTar.getUtf8();
  m_files.push_back(std::move(entry));
  logSuccessFailure(true);
  return true;
}

namespace {
// Folder roots are checked when they are added, while AddFile records a path without looking at
// the disk.
bool checkDirRoot(XString& dirPath, LogBase& log) {
  vnFileInfo info;
  if (!info.loadFileInfoUtf8(dirPath.getUtf8(), &log)) return false;
  if (!info.isDirectory) {
    log.logError("Not a directory.");
    return false;
  }
  return true;
}
}  // namespace

bool ClsTar::AddDirRoot(XString& dirPath) {
  TAR_FRAME("AddDirRoot");
  m_log.logData("dirPath", dirPath.getUtf8());
  bool ok = checkDirRoot(dirPath, m_log);
  if (ok) m_dirRoots.push_back({std::string(), dirPath.getUtf8()});
  logSuccessFailure(ok);
  return ok;
}

bool ClsTar::AddDirRoot2(XString& pathPrefix, XString& dirPath) {
  TAR_FRAME("AddDirRoot2");
  m_log.logData("pathPrefix", pathPrefix.getUtf8());
  m_log.logData("dirPath", dirPath.getUtf8());
  bool ok = checkDirRoot(dirPath, m_log);
  if (ok) m_dirRoots.push_back({pathPrefix.getUtf8(), dirPath.getUtf8()});
  logSuccessFailure(ok);
  return ok;
}

bool ClsTar::GetDirRoot(int index, XString& out) {
  TAR_FRAME("GetDirRoot");
  out.clear();
  if (index < 0 || static_cast<size_t>(index) >= m_dirRoots.size()) {
    m_log.logError("Index out of range");
    m_log.logDataInt("index", index);
    logSuccessFailure(false);
    return false;
  }
  setText(out, m_dirRoots[static_cast<size_t>(index)].dirPath);
  logSuccessFailure(true);
  return true;
}

bool ClsTar::ClearDirRootsAndFiles() {
  TAR_FRAME("ClearDirRootsAndFiles");
  m_files.clear();
  m_dirRoots.clear();
  logSuccessFailure(true);
  return true;
}

// The static_cast relies on the caller having been asked for by kClassId; a null task gives null.
ClsTar* ClsTar::LoadTaskCaller(ClsTask* task) {
  ClsBase* caller = task ? task->GetCallerObject(kClassId) : nullptr;
  TAR_FRAME("LoadTaskCaller");
  logSuccessFailure(caller != nullptr);
  return static_cast<ClsTar*>(caller);
}

// ---- Matching ----

void ClsTar::computeMatchFlags() {
  // A pattern with neither a star nor a slash is a bare name and may match in any folder.
  auto nameOnly = [](const std::string& p) { return p.find_first_of("*/\\") == std::string::npos; };
  m_mustMatchNameOnly = !m_mustMatch.empty() && nameOnly(m_mustMatch);
  m_mustNotMatchNameOnly = !m_mustNotMatch.empty() && nameOnly(m_mustNotMatch);
}

// The whole path is tried first. A bare name such as "readme.txt" is then compared with the part
// after the last slash, so it also matches "docs/readme.txt".
bool ClsTar::patternMatches(const std::string& path, const std::string& pattern,
                            bool nameOnly) const {
  if (wildcardMatch(path.c_str(), pattern.c_str(), m_matchCaseSensitive)) return true;
  if (!nameOnly) return false;
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return false;
  const char* name = path.c_str() + slash + 1;
  return m_matchCaseSensitive ? strcmp(name, pattern.c_str()) == 0
                              : strcasecmp(name, pattern.c_str()) == 0;
}

// A path must match MustMatch, if one is set, and must not match MustNotMatch; where both match,
// the path is excluded. Empty patterns exclude nothing.
bool ClsTar::isExcludedByMatch(const std::string& path) const {
  if (!m_mustMatch.empty() && !patternMatches(path, m_mustMatch, m_mustMatchNameOnly)) return true;
  if (!m_mustNotMatch.empty() && patternMatches(path, m_mustNotMatch, m_mustNotMatchNameOnly))
    return true;
  return false;
}

// ---- Debian packages ----

namespace {
// An ar header is 60 bytes: 16 + 12 + 6 + 6 + 8 + 10 for the padded fields and 2 for the end mark.
// Just those 60 are appended, without the terminating zero.
void appendArMember(DataBuffer& deb, const char* name16, const char* mtime, uint32_t size) {
  char header[160];
  snprintf(header, sizeof header, "%-16s%-12s%-6s%-6s%-8s%-10u`\n", name16, mtime, "0", "0",
           "100644", size);
  deb.append(header, 60);
}
}  // namespace

// The package is built whole in memory and saved at the end, so a member that cannot be read
// leaves the target unwritten. The order is fixed by the format: version, control, data.
bool ClsTar::CreateDeb(XString& controlPath, XString& dataPath, XString& debPath) {
  TAR_FRAME("CreateDeb");
  // The package goes where its path reached when the call began, however
  // long its members take to read.
  const TargetStart start = OutputFile::lookAtStart(debPath.getUtf8());
  char mtime[24];
  snprintf(mtime, sizeof mtime, "%lld", static_cast<long long>(currentUnixTime64()));
  DataBuffer deb;
  deb.append("!<arch>\n", 8);
  appendArMember(deb, "debian-binary", mtime, 4);
  deb.append("2.0\n", 4);
  const struct {
    XString* path;
    const char* xzName;
    const char* gzName;
  } members[] = {{&controlPath, "control.tar.xz", "control.tar.gz"},
                 {&dataPath, "data.tar.xz", "data.tar.gz"}};
  for (const auto& m : members) {
    DataBuffer bytes;
    if (!loadFileUtf8(bytes, m.path->getUtf8(), &m_log)) {
      logSuccessFailure(false);
      return false;
    }
    std::string p = m.path->getUtf8();
    // The file's suffix alone picks the member name: ".xz" in lower case gives the xz name,
    // anything else the gz name.
    bool xz = p.size() >= 3 && p.compare(p.size() - 3, 3, ".xz") == 0;
    appendArMember(deb, xz ? m.xzName : m.gzName, mtime, bytes.getSize());
    deb.appendDb(bytes);
    // Members start at even offsets. After the version member the total is 8 + 60 + 4 = 72; a
    // control file of 101 bytes brings it to 233, so one newline is added. The header keeps the
    // size without padding.
    if (deb.getSize() & 1) deb.appendChar('\n');
  }
  bool ok = saveToFileUtf8(deb, debPath.getUtf8(), &m_log, &start);
  logSuccessFailure(ok);
  return ok;
}

}  // namespace varnok
