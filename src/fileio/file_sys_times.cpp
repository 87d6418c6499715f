#include <memory>
#include <string>

#include "core/xstring.h"
#include "fileio/file_sys.h"
#include "fileio/path_text.h"
#include "fileio/varnok_handle.h"
#include "fileio/xstr_util.h"
#include "text/file_time64.h"

namespace varnok {

using namespace platform;

namespace {

using HandlePtr = std::unique_ptr<VarnokHandle>;

// Opens for setting times: reading and writing, shared for reading and
// deleting, existing only, directories included.
VarnokHandle* openForSettingTimes(const XString& path, LogBase* log) {
  std::string p = pathtext::toNative(fio::utf8Of(path));
  return createFileHandleWin32(p.c_str(), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr, log);
}

}  // namespace

bool FileSys::getCreateTime(const XString& path, FileTime64& out, LogBase* log) {
  HandlePtr h(openForFileTimes(path, log));
  return h && h->getFileCreateTime(out, log);
}

bool FileSys::getLastModTime(const XString& path, FileTime64& out, LogBase* log) {
  HandlePtr h(openForFileTimes(path, log));
  return h && h->getFileLastModTime(out, log);
}

bool FileSys::getLastAccessTime(const XString& path, FileTime64& out, LogBase* log) {
  HandlePtr h(openForFileTimes(path, log));
  return h && h->getFileLastAccessTime(out, log);
}

bool FileSys::setAllFileTimes(const XString& path, const FileTime64& t, LogBase* log) {
  HandlePtr h(openForSettingTimes(path, log));
  return h && h->setAllFileTimes(t, log);
}

bool FileSys::setFileTimes(const XString& path, const FileTime64& creation,
                           const FileTime64& lastAccess, const FileTime64& lastWrite,
                           LogBase* log) {
  HandlePtr h(openForSettingTimes(path, log));
  return h && h->setFileTimes(creation, lastAccess, lastWrite, log);
}

}  // namespace varnok
