/*
 * Filters remote names and hands out a directory listing and its entries as objects. ClsSFtpDir
 * keeps the entries in a vector, and an index means a position in its present order, so Sort
 * changes what an index refers to. GetFileObject copies one entry and the protocol version into a
 * new ClsSFtpFile, which then stands apart from the listing. Times are kept as Unix seconds and
 * turned into ClsDateTime objects on request.
 */
#include "sftp/cls_sftp_dir.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/cls_task.h"
#include "core/crit_sec.h"
#include "core/log_base.h"
#include "core/str_utils.h"
#include "text/cls_date_time.h"

namespace varnok {

// Splits at ';' and trims blanks, so "*.txt; *.log" tries "*.txt" and then "*.log". Empty parts
// are skipped, so an empty list matches nothing.
bool sftpNameMatches(const std::string& name, const std::string& patterns) {
  size_t start = 0;
  while (start <= patterns.size()) {
    size_t end = patterns.find(';', start);
    if (end == std::string::npos) end = patterns.size();
    std::string p = patterns.substr(start, end - start);
    while (!p.empty() && p.front() == ' ') p.erase(p.begin());
    while (!p.empty() && p.back() == ' ') p.pop_back();
    if (!p.empty() && wildcardMatch(name.c_str(), p.c_str(), false)) return true;
    start = end + 1;
  }
  return false;
}

ClsSFtpFile* ClsSFtpFile::createNewCls() { return new (std::nothrow) ClsSFtpFile(); }

void ClsSFtpFile::get_FileType(XString& out) {
  static const char* const names[] = {"regular", "regular",     "directory",   "symLink", "special",
                                      "unknown", "socket",      "charDevice",  "blockDevice", "fifo"};
  const uint8_t t = m_name.attr.fileType();
  // The table covers types 0 to 9; a higher value must not index it and reads as "regular".
  out.setFromUtf8(t < 10 ? names[t] : "regular");
}

ClsDateTime* ClsSFtpFile::dt(int64_t t) {
  ClsDateTime* d = ClsDateTime::createNewCls();
  if (d) d->SetFromUnixTime64(false, t);
  return d;
}

void ClsSFtpFile::timeStr(int64_t t, XString& out) {
  ClsDateTime* d = dt(t);
  // If no date object could be made, out keeps its former content.
  if (!d) return;
  d->GetAsRfc822(true, out);
  d->decRefCount();
}

ClsSFtpDir* ClsSFtpDir::createNewCls() { return new (std::nothrow) ClsSFtpDir(); }

bool ClsSFtpDir::GetFilename(int index, XString& out) {
  CritSecExitor lock(this);
  out.clear();
  if (index < 0 || size_t(index) >= m_entries.size()) return false;
  out.setFromUtf8(m_entries[size_t(index)].filename.c_str());
  return true;
}

ClsSFtpFile* ClsSFtpDir::GetFileObject(int index) {
  CritSecExitor lock(this);
  if (index < 0 || size_t(index) >= m_entries.size()) return nullptr;
  ClsSFtpFile* f = ClsSFtpFile::createNewCls();
  if (f) f->set(m_entries[size_t(index)], m_version);
  return f;
}

void ClsSFtpDir::Sort(XString& field, bool ascending) {
  CritSecExitor lock(this);
  std::string f = field.getUtf8();
  for (char& c : f) c = char(std::tolower(static_cast<unsigned char>(c)));
  // The first word found decides, so "LastModified" compares mtime; a field with none of these
  // words compares names with case.
  auto key = [&](const SFtpName& a, const SFtpName& b) -> bool {
    if (f.find("size") != std::string::npos) return a.attr.size < b.attr.size;
    if (f.find("modified") != std::string::npos) return a.attr.mtime < b.attr.mtime;
    if (f.find("access") != std::string::npos) return a.attr.atime < b.attr.atime;
    if (f.find("create") != std::string::npos) return a.attr.createTime < b.attr.createTime;
    if (f.find("nocase") != std::string::npos) return strcasecmp(a.filename.c_str(), b.filename.c_str()) < 0;
    return a.filename < b.filename;
  };
  // Descending order swaps the arguments instead of reversing the result, so entries with equal
  // keys keep their relative order both ways.
  std::stable_sort(m_entries.begin(), m_entries.end(),
                   [&](const SFtpName& a, const SFtpName& b) { return ascending ? key(a, b) : key(b, a); });
}

// A finished task's directory listing; None for a task with another result.
ClsSFtpDir* ClsSFtpDir::LoadTaskResult(ClsTask* task) {
  // 19 is the class id that the ClsSFtpDir constructor sets; the static_cast below relies on it.
  ClsBase* result = task ? task->GetResultObject(19) : nullptr;
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "LoadTaskResult");
  logSuccessFailure(result != nullptr);
  return static_cast<ClsSFtpDir*>(result);
}

}  // namespace varnok
