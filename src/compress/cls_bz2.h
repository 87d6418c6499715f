// ClsBz2: the public class of the Python type Bz2: bzip2 between files and
// memory, with a fresh codec for every call.
#pragma once

#include "core/cls_base.h"

namespace varnok {

class ClsTask;
class DataBuffer;
class XString;

class ClsBz2 : public ClsBase {
 public:
  static constexpr int kClassId = 52;
  // Its members only compute on its own fields: the frame takes its lock around each.
  static constexpr bool kFrameLocksMembers = true;

  ClsBz2();
  ~ClsBz2() override = default;
  static ClsBz2* createNewCls();

  bool CompressFile(XString& inPath, XString& outPath);
  bool CompressFileToMem(XString& inPath, DataBuffer& out);
  bool CompressMemory(DataBuffer& data, DataBuffer& out);
  bool CompressMemToFile(DataBuffer& data, XString& outPath);
  bool UncompressFile(XString& inPath, XString& outPath);
  bool UncompressFileToMem(XString& inPath, DataBuffer& out);
  bool UncompressMemory(DataBuffer& data, DataBuffer& out);
  bool UncompressMemToFile(DataBuffer& data, XString& outPath);
  ClsBz2* LoadTaskCaller(ClsTask* task);
};

}  // namespace varnok
