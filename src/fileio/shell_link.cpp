#include "fileio/shell_link.h"

#include <string>
#include <vector>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/str_utils.h"
#include "fileio/buffer_files.h"
#include "fileio/file_sys.h"

namespace varnok {

namespace {

constexpr uint32_t kHeaderSize = 76;
constexpr int64_t kMaxQuickSize = 100000;
constexpr int kMaxExtraBlocks = 500;

constexpr uint32_t kHasLinkTargetIdList = 0x01;
constexpr uint32_t kHasLinkInfo = 0x02;

// The StringData items in file order: their flag and the failPoint of their
// count (the characters are the next number).
struct StringItem {
  uint32_t flag;
  int failPoint;
  XString ShellLinkStrings::*field;
};
const StringItem kStringItems[] = {
    {0x04, 16, &ShellLinkStrings::name},         {0x08, 18, &ShellLinkStrings::relativePath},
    {0x10, 20, &ShellLinkStrings::workingDir},   {0x20, 22, &ShellLinkStrings::arguments},
    {0x40, 24, &ShellLinkStrings::iconLocation},
};

// A read index over the file's bytes; every read checks that the field lies
// wholly inside the file and names its step in "failPoint" when it does not.
class LinkWalker {
 public:
  LinkWalker(const DataBuffer& data, LogBase& log, bool quick)
      : m_data(data.getData()), m_size(data.getSize()), m_log(log), m_quick(quick) {}

  bool need(uint64_t n, int failPoint) {
    if (m_index <= m_size && m_size - m_index >= n) return true;
    m_log.logDataInt("failPoint", failPoint);
    return false;
  }
  bool u16(uint16_t& v, int failPoint) {
    if (!need(2, failPoint)) return false;
    v = static_cast<uint16_t>(readUint16(true, m_data + m_index));
    m_index += 2;
    return true;
  }
  bool u32(uint32_t& v, int failPoint) {
    if (!need(4, failPoint)) return false;
    v = readUint32(true, m_data + m_index);
    m_index += 4;
    return true;
  }
  // Data the walk passes over. The quick test only moves the index: the
  // next read finds a file that ended too soon.
  bool skipData(uint64_t n, int failPoint) {
    if (!m_quick && !need(n, failPoint)) return false;
    m_index += n;
    return true;
  }
  void skipUnchecked(uint64_t n) { m_index += n; }
  const unsigned char* here() const { return m_data + m_index; }

  // Header fields of the full reader, each checked: HeaderSize, LinkCLSID,
  // LinkFlags, FileAttributes, the three times, FileSize, IconIndex,
  // ShowCommand, HotKey; then the ten reserved bytes.
  bool header(uint32_t& flags) {
    static const uint32_t kSizes[] = {4, 16, 4, 4, 8, 8, 8, 4, 4, 4, 2};
    for (int i = 0; i < 11; ++i) {
      if (i == 2) {
        if (!u32(flags, 3)) return false;
        continue;
      }
      if (!need(kSizes[i], i + 1)) return false;
      m_index += kSizes[i];
    }
    skipUnchecked(10);
    return true;
  }

  bool idList() {
    uint16_t listSize = 0;
    if (!u16(listSize, 12)) return false;
    uint32_t remaining = listSize;
    while (remaining > 1) {
      uint16_t itemSize = 0;
      if (!u16(itemSize, 13)) return false;
      if (itemSize == 0) break;
      if (itemSize < 2) {
        m_log.logDataInt("failPoint", 14);
        return false;
      }
      if (!skipData(itemSize - 2u, 14)) return false;
      remaining = itemSize >= remaining ? 0 : remaining - itemSize;
    }
    return true;
  }

  bool linkInfo() {
    uint32_t infoSize = 0;
    if (!u32(infoSize, 15)) return false;
    if (infoSize < 4) {
      m_log.logDataInt("failPoint", 15);
      return false;
    }
    skipUnchecked(infoSize - 4u);
    return true;
  }

  bool strings(uint32_t flags, ShellLinkStrings* out) {
    for (const StringItem& item : kStringItems) {
      if (!(flags & item.flag)) continue;
      uint16_t count = 0;
      if (!u16(count, item.failPoint)) return false;
      if (!skipData(2ull * count, item.failPoint + 1)) return false;
      if (out) {
        std::vector<uint16_t> units(count);
        const unsigned char* p = here() - 2ull * count;
        for (uint16_t k = 0; k < count; ++k) units[k] = readUint16(true, p + 2ull * k);
        (out->*item.field).setFromUtf16N(units.data(), count);
      }
    }
    return true;
  }

  // Up to 500 blocks; a BlockSize below 4 is the terminal block.
  bool extraData() {
    for (int i = 0; i < kMaxExtraBlocks; ++i) {
      uint32_t blockSize = 0;
      if (!u32(blockSize, 13)) return false;
      if (blockSize < 4) return true;
      skipUnchecked(blockSize - 4u);
    }
    return true;
  }

  bool body(uint32_t flags, ShellLinkStrings* out) {
    if ((flags & kHasLinkTargetIdList) && !idList()) return false;
    if ((flags & kHasLinkInfo) && !linkInfo()) return false;
    return strings(flags, out) && extraData();
  }

 private:
  const unsigned char* m_data;
  uint64_t m_size;
  uint64_t m_index = 0;
  LogBase& m_log;
  bool m_quick;
};

std::string shortcutPath(const XString& path) {
  std::string p = const_cast<XString&>(path).getUtf8();
  while (!p.empty() &&
         (p.back() == ' ' || p.back() == '\t' || p.back() == '\r' || p.back() == '\n'))
    p.pop_back();
  auto endsWith = [&p](const char* s) {
    size_t n = std::char_traits<char>::length(s);
    return p.size() >= n && p.compare(p.size() - n, n, s) == 0;
  };
  if (!endsWith(".lnk") && !endsWith(".LNK")) p += ".lnk";
  return p;
}

}  // namespace

bool isShellLink(const XString& path, LogBase& log) {
  std::string p = shortcutPath(path);
  bool sized = false;
  int64_t size = FileSys::fileSize64Utf8(p.c_str(), nullptr, &sized);
  if (!sized || size > kMaxQuickSize) return false;
  DataBuffer data;
  LogNull quiet;
  if (!loadFileUtf8(data, p.c_str(), &quiet)) return false;
  LinkWalker walk(data, log, true);
  uint32_t headerSize = 0;
  if (!walk.u32(headerSize, 1) || headerSize != kHeaderSize) return false;
  uint32_t flags = 0;
  walk.skipUnchecked(16);
  if (!walk.u32(flags, 3)) return false;
  walk.skipUnchecked(kHeaderSize - 24);
  return walk.body(flags, nullptr);
}

bool readShellLink(const XString& path, ShellLinkStrings& out, LogBase& log) {
  std::string p = shortcutPath(path);
  DataBuffer data;
  if (!loadFileUtf8(data, p.c_str(), &log)) return false;
  LinkWalker walk(data, log, false);
  uint32_t flags = 0;
  return walk.header(flags) && walk.body(flags, &out);
}

}  // namespace varnok
