// ClsZipCrc: the public class of the Python type ZipCrc: the CRC-32 of ZIP
// and gzip over bytes, text in a charset, BinData and StringBuilder objects,
// whole files, and streams fed in pieces.
#pragma once

#include <cstdint>

#include "core/cls_base.h"
#include "crypto/zip_crc.h"

namespace varnok {

class ClsBinData;
class ClsStringBuilder;
class ClsTask;
class DataBuffer;
class XString;

class ClsZipCrc : public ClsBase {
 public:
  static constexpr int kClassId = 29;

  ClsZipCrc();
  ~ClsZipCrc() override = default;
  static ClsZipCrc* createNewCls();

  unsigned CalculateCrc(DataBuffer& data);
  unsigned CrcBd(ClsBinData* bd);
  unsigned CrcSb(ClsStringBuilder* sb, XString& charset);
  unsigned CrcString(XString& text, XString& charset);
  unsigned FileCrc(XString& path);
  void BeginStream();
  void MoreData(DataBuffer& data);
  unsigned EndStream();
  bool ToHex(unsigned value, XString& out);
  // The ZipCrc object whose method a finished task ran.
  ClsZipCrc* LoadTaskCaller(ClsTask* task);

 private:
  unsigned textCrc(XString& text, XString& charset);
  ZipCRC m_crc;
};

}  // namespace varnok
