#include "fileio/target_read.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "fileio/beside_file.h"
#include "fileio/log_util.h"
#include "fileio/path_text.h"
#include "fileio/varnok_handle.h"
#include "platform/win_file.h"

namespace varnok {

using namespace platform;

bool openTargetToRead(const char* path, VarnokHandle& h, bool followLink, bool repairName) {
  const std::string native = pathtext::toNative(path ? path : "");
  const std::string p = repairName ? pathtext::sanitizeWindowsPath(native, true) : native;
  std::string final = p;
  if (p.empty() || (followLink && !ResolveWriteTarget(p.c_str(), final))) return false;
  const size_t slash = final.rfind('/');
  const std::string dir = slash == std::string::npos ? "."
                          : slash == 0               ? "/"
                                                     : final.substr(0, slash);
  const std::string name = slash == std::string::npos ? final : final.substr(slash + 1);
  if (name.empty()) return false;
  VarnokHandle folder;
  folder.adoptNative(OpenFolder(dir.c_str()));
  if (!folder.isHandleOpen()) return false;
  // A regular file only, never through a link, never waiting.
  h.adoptNative(OpenFileIn(folder.nativeHandle(), name.c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE));
  return h.isHandleOpen();
}

bool targetHolds(const char* path, const void* data, uint64_t n, bool followLink, bool touch) {
  VarnokHandle h;
  if (!openTargetToRead(path, h, followLink)) return false;
  const int64_t size = h.getFileSize64(nullptr);
  if (size < 0 || static_cast<uint64_t>(size) != n) return false;
  std::vector<unsigned char> buf(n < 65536 ? static_cast<size_t>(n) + 1 : 65536);
  const unsigned char* want = static_cast<const unsigned char*>(data);
  uint64_t at = 0;
  for (;;) {
    uint32_t got = 0;
    bool eof = false;
    if (!h.readBytes(buf.data(), static_cast<uint32_t>(buf.size()), &got, &eof, nullptr))
      return false;
    if (got == 0) {
      if (at == n && touch) futimens(handleFd(h.nativeHandle()), nullptr);
      return at == n;
    }
    // A file that grew since its size was read differs.
    if (got > n - at || std::memcmp(buf.data(), want + at, got) != 0) return false;
    at += got;
  }
}

namespace {

// The whole of an opened regular file, up to the size looked at: a file that
// grows meanwhile is read as it was.
bool readOpenedFile(VarnokHandle& h, DataBuffer& out, LogBase* log) {
  const int64_t size = h.getFileSize64(log);
  if (size < 0 || size > 0xFFFFFFF0ll || !out.ensureBuffer(static_cast<uint32_t>(size) + 1)) {
    fio::logError(log, "The file is too large to read into memory.");
    fio::logDataInt64(log, "fileSize", size);
    return false;
  }
  uint32_t got = 0;
  bool eof = false;
  if (!h.readBytesChunked(out.getData(), static_cast<uint32_t>(size), &got, &eof, log))
    return false;
  out.addToSize(got);
  return true;
}

}  // namespace

bool readTargetFile(const char* path, DataBuffer& out, LogBase* log) {
  out.clear();
  VarnokHandle h;
  if (!openTargetToRead(path, h)) {
    fio::logError(log,
                  "The file is missing or not a regular file that can be read: a FIFO or "
                  "device at its name is never opened.");
    fio::logData(log, "path", path ? path : "");
    return false;
  }
  return readOpenedFile(h, out, log);
}

int64_t targetFileSize(const char* path, bool repairName) {
  VarnokHandle h;
  if (!openTargetToRead(path, h, true, repairName)) return -1;
  return h.getFileSize64(nullptr);
}

bool openStartFile(const TargetStart& start, VarnokHandle& h, uint32_t access, bool ownRewrite) {
  if (!start.held || !start.held->isHandleOpen() || (start.node.kind != kKindFile && !ownRewrite))
    return false;
  h.adoptNative(OpenFileIn(start.held->nativeHandle(), start.name.c_str(), access,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE));
  NodeFacts now;
  if (h.isHandleOpen() && GetHandleFacts(h.nativeHandle(), &now) &&
      (SameNode(now, start.node) ||
       (ownRewrite && now.kind == kKindFile && now.owner == geteuid() && now.links == 1)))
    return true;
  h.closeHandle();
  return false;
}

bool readStartFile(const TargetStart& start, DataBuffer& out, bool ownRewrite) {
  out.clear();
  VarnokHandle h;
  return openStartFile(start, h, GENERIC_READ, ownRewrite) && readOpenedFile(h, out, nullptr);
}

}  // namespace varnok
