// ClsUnixCompress: the public class of the Python type UnixCompress: ".Z"
// data (with its magic bytes) between files, memory and text; a failed ".Z"
// decoding is tried once more as gzip data.
#pragma once

#include "core/cls_base.h"

namespace varnok {

class ClsTask;
class DataBuffer;
class XString;
class _vnDataSource;
class _vnOutput;

class ClsUnixCompress : public ClsBase {
 public:
  static constexpr int kClassId = 32;

  ClsUnixCompress();
  ~ClsUnixCompress() override = default;
  static ClsUnixCompress* createNewCls();

  bool CompressFile(XString& inPath, XString& outPath);
  bool CompressFileToMem(XString& inPath, DataBuffer& out);
  bool CompressMemory(DataBuffer& data, DataBuffer& out);
  bool CompressMemToFile(DataBuffer& data, XString& outPath);
  bool CompressString(XString& text, XString& charset, DataBuffer& out);
  bool CompressStringToFile(XString& text, XString& charset, XString& outPath);
  bool UncompressFile(XString& inPath, XString& outPath);
  bool UncompressFileToMem(XString& inPath, DataBuffer& out);
  bool UncompressFileToString(XString& inPath, XString& charset, XString& out);
  bool UncompressMemory(DataBuffer& data, DataBuffer& out);
  bool UncompressMemToFile(DataBuffer& data, XString& outPath);
  bool UncompressString(DataBuffer& data, XString& charset, XString& out);
  ClsUnixCompress* LoadTaskCaller(ClsTask* task);
  // Defined with the TAR code, which sits in a higher layer.
  bool UnTarZ(XString& zPath, XString& destDir, int noAbsolute);

 private:
  bool decompressWithRetry(_vnDataSource& src, _vnOutput& out, int failNumber);
  bool textToBytes(XString& text, XString& charset, DataBuffer& out);
  void bytesToText(const DataBuffer& bytes, XString& charset, XString& out);
  void outputName(XString& inPath, XString& outPath, bool compressing, XString& out);
};

}  // namespace varnok
