// Icons of an EXE's resources: a Windows .ico file read whole, turned into
// an RT_GROUP_ICON directory and RT_ICON images.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace varnok {

class LogBase;

struct IconGroupInExe {
  std::vector<unsigned char> bytes;
  uint32_t getCount() const;
  uint32_t getIconId(uint32_t j) const;
  void setIconId(uint32_t j, uint32_t id);
};

struct IconInExe {
  uint32_t id = 0;
  std::vector<unsigned char> bytes;
};

class IconFile {
 public:
  bool loadFile(const std::string& path, LogBase& log);
  uint32_t count() const;
  struct EntryInfo {
    uint8_t width = 0, height = 0, colorCount = 0;
    uint16_t planes = 0, bitCount = 0;
    uint32_t bytesInRes = 0, offset = 0;
  };
  bool getEntryInfo(uint32_t i, EntryInfo& info) const;
  bool getImageData(uint32_t i, std::vector<unsigned char>& out) const;
  // The group directory of all images (icon id of entry i = i + 1) and one
  // icon per image; false when an image does not lie inside the file.
  bool buildGroup(IconGroupInExe& group, std::vector<IconInExe>& icons) const;

 private:
  std::vector<unsigned char> m_data;
};

}  // namespace varnok
