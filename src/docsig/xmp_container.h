// XmpContainer: the XMP packets of one JPEG or TIFF file, each kept as its
// packet text and, once asked for, as a parsed Xml document; and the JPEG
// and TIFF walkers that find the packets and write the file back with the
// packets replaced, removed or added.
//
// Every length, count and offset read from a file is checked against the
// bytes that are there before it is used; the packets of one load are at
// most kMaxPacketBytes together.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/data_buffer.h"

namespace varnok {

class ClsXml;
class LogBase;

class _vnXmpItem {
 public:
  _vnXmpItem() = default;
  ~_vnXmpItem();
  _vnXmpItem(const _vnXmpItem&) = delete;
  _vnXmpItem& operator=(const _vnXmpItem&) = delete;

  bool parseXml(LogBase& log);
  bool renderToXmpPacket(LogBase& log);
  // Takes over one reference.
  void setXml(ClsXml* x);

  ClsXml* xml = nullptr;
  std::string packet;
  bool removed = false;
  bool fromFile = false;  // found in the loaded file (not appended)
};

using XmpItems = std::vector<std::unique_ptr<_vnXmpItem>>;

class _vnJpeg {
 public:
  virtual ~_vnJpeg() = default;
  bool loadJpeg(const DataBuffer& src, XmpItems& items, LogBase& log);
  bool writeJpeg(const DataBuffer& src, DataBuffer& out, XmpItems& items, LogBase& log);
  static bool parseXmpData(const unsigned char* data, uint32_t n, std::string& ns,
                           const unsigned char*& packet, uint32_t& packetLen, LogBase& log);
};

class _vnTiff {
 public:
  virtual ~_vnTiff() = default;
  bool checkTiffHeader(const DataBuffer& src, LogBase& log);
  bool loadTiff(const DataBuffer& src, XmpItems& items, LogBase& log);
  bool writeTiff(const DataBuffer& src, DataBuffer& out, XmpItems& items, LogBase& log);

  bool littleEndian = true;
};

class XmpContainer {
 public:
  static constexpr uint64_t kMaxPacketBytes = 64ull << 20;

  XmpContainer() = default;
  virtual ~XmpContainer() = default;

  bool xmpLoadFile(const char* path, LogBase& log);
  bool loadFromBuffer(const DataBuffer& bytes, const char* fileType, LogBase& log);
  bool xmpWriteFileAndClose(const char* outputPath, LogBase& log);
  // The loaded file (or the kept bytes) with the current packets;
  // keptData changes only when the save succeeds.
  bool saveToBuffer(DataBuffer& out, LogBase& log);
  void appendItem(std::unique_ptr<_vnXmpItem> item) {
    if (item) items.push_back(std::move(item));
  }
  bool markRemoved(int index, LogBase& log);
  void markAllRemoved();
  ClsXml* getEmbeddedXml(int index, LogBase& log);
  int numItems() const { return static_cast<int>(items.size()); }

  static bool isTiffData(const DataBuffer& bytes);

 private:
  bool loadBytes(const DataBuffer& bytes, bool tiffByName, bool jpegByName, LogBase& log);
  bool writeBytes(const DataBuffer& src, bool tiffByName, bool jpegByName, DataBuffer& out,
                  LogBase& log);
  // The bytes a save starts from (the loaded file, read again, or the kept
  // bytes) and the file type its name or type word gives.
  bool sourceForSave(DataBuffer& fileBytes, const DataBuffer*& src, bool& tiff, bool& jpeg,
                     LogBase& log);

  bool loadedFromFile = false;
  std::string sourceName;
  DataBuffer keptData;
  XmpItems items;
};

}  // namespace varnok
