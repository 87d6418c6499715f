// ExeImage: a PE32 executable held in memory with its headers, section
// table and resource tree (ExeResource nodes), changed in memory (named
// resources added or removed, an icon group replaced) and written to a new
// file in which only the resource section, the image size, the resource
// directory's size and the checksum differ. A change that would move any
// other section, an overlay or signature data is refused.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace varnok {

class LogBase;
class ProgressMonitor;
struct TargetStart;

class ExeResource {
 public:
  static constexpr uint32_t kValid = 0x35ab1278;

  ExeResource() = default;
  virtual ~ExeResource() { validity = 0; }
  ExeResource(const ExeResource&) = delete;
  ExeResource& operator=(const ExeResource&) = delete;

  const unsigned char* dataPtr() const { return owned.empty() ? data : owned.data(); }
  ExeResource* idChild(uint32_t wanted) const;
  ExeResource* firstData();
  void sortTree();

  uint32_t validity = kValid;
  int level = 0;
  bool isDirectory = false;
  bool isNamed = false;
  uint16_t id = 0;
  std::string name;  // UTF-8
  uint32_t characteristics = 0, timeDateStamp = 0;
  uint16_t majorVersion = 0, minorVersion = 0;
  uint32_t codePage = 0, reserved = 0;
  const unsigned char* data = nullptr;
  uint32_t size = 0;
  std::vector<unsigned char> owned;
  bool fromFile = false;
  std::string dataFile;
  std::vector<std::unique_ptr<ExeResource>> named;
  std::vector<std::unique_ptr<ExeResource>> ids;
  // Layout results.
  uint32_t tableOff = 0, nameOff = 0, entryOff = 0, dataOff = 0, padAfter = 0;
};

class ExeImage {
 public:
  static constexpr uint16_t kRtIcon = 3;
  static constexpr uint16_t kRtRcdata = 10;
  static constexpr uint16_t kRtGroupIcon = 14;

  virtual ~ExeImage();
  static std::unique_ptr<ExeImage> loadExeFile(const char* path, LogBase& log);
  // The EXE a call rewrites, read as a writer reads its target
  // (fileio/target_read.h): a FIFO or device at the name is never opened.
  static std::unique_ptr<ExeImage> loadExeTarget(const char* path, LogBase& log);
  static std::unique_ptr<ExeImage> loadExeBytes(const unsigned char* data, size_t n, LogBase& log);
  static std::unique_ptr<ExeImage> loadMyExe(LogBase& log);

  bool addNamedResource(const std::string& name, const std::string& filePath, LogBase& log);
  void removeNamedResource(const std::string& name);
  bool findNamedResource(const std::string& name, const unsigned char*& data, uint32_t& size,
                         LogBase* log);
  bool replaceIconGroup(const std::string& iconFile, int index, LogBase& log);
  // The rebuilt EXE written beside `path` and renamed over it; `start`: the
  // look at `path` taken when the call began (OutputFile::lookAtStart).
  bool writeExeFile(const char* path, ProgressMonitor* pm, LogBase& log,
                    const TargetStart* start = nullptr);
  // The rebuilt EXE's bytes.
  bool buildExe(std::vector<unsigned char>& img, LogBase& log);

  ExeResource* resources() { return m_root.get(); }
  // The PE checksum of an image whose checksum field lies at `fieldOffset`.
  static uint32_t peChecksum(const unsigned char* p, size_t n, size_t fieldOffset);

 private:
  ExeImage() = default;
  struct Section {
    unsigned char raw[40];
    std::string name() const;
    uint32_t get(int off) const;
    void set(int off, uint32_t v);
  };
  bool parse(LogBase& log);
  bool buildTree(LogBase& log);
  bool parseDirectory(ExeResource& node, uint32_t offset, int depth, LogBase& log);
  const Section* sectionForRva(uint32_t rva) const;
  bool calcLoadAddresses(std::vector<Section>& out, uint32_t& sizeOfImage, uint32_t& rsrcSize,
                         LogBase& log);
  bool writeResourceSection(uint32_t rva, uint32_t sectionAlign, std::vector<unsigned char>& out,
                            LogBase& log);
  uint32_t optU32(int off) const;

  std::vector<unsigned char> m_file;
  unsigned char m_dos[64] = {};
  unsigned char m_nt[248] = {};
  uint32_t m_ntOffset = 0;
  uint32_t m_optSize = 0;
  std::vector<Section> m_sections;
  uint32_t m_overlayOff = 0;
  uint32_t m_overlayLen = 0;
  uint32_t m_rsrcBase = 0;  // file offset of the resource directory
  uint32_t m_nodes = 0;
  std::unique_ptr<ExeResource> m_root;
};

}  // namespace varnok
