// ClsGzip: the public class of the Python type Gzip: gzip members written
// from files, memory, text and BinData objects, and every member of an input
// read back, with the header fields of the members read.
#pragma once

#include <cstdint>

#include "core/cls_base.h"
#include "core/data_buffer.h"
#include "core/xstring.h"
#include "text/cls_encode.h"
#include "text/file_time64.h"

namespace varnok {

class ClsBinData;
class ClsDateTime;
class ClsTask;
class _vnDataSource;
class OutputFile;
class _vnIoParams;
class _vnOutput;

class ClsGzip : public _clsEncode, public ClsBase {
 public:
  static constexpr int kClassId = 47;

  ClsGzip();
  ~ClsGzip() override = default;
  static ClsGzip* createNewCls();

  // ---- Properties ----
  void get_Comment(XString& out);
  void put_Comment(XString& v);
  int get_CompressionLevel();
  void put_CompressionLevel(int v);
  void get_ExtraData(DataBuffer& out);
  void put_ExtraData(DataBuffer& v);
  void get_Filename(XString& out);
  void put_Filename(XString& v);
  bool get_UseCurrentDate();
  void put_UseCurrentDate(bool v);
  void get_LastModStr(XString& out);
  void put_LastModStr(XString& text);
  ClsDateTime* GetDt();
  bool SetDt(ClsDateTime* dt);

  // ---- Compressing ----
  bool CompressFile(XString& inPath, XString& outPath);
  bool CompressFile2(XString& inPath, XString& embeddedName, XString& outPath);
  bool CompressFileToMem(XString& inPath, DataBuffer& out);
  bool CompressMemToFile(DataBuffer& data, XString& outPath);
  bool CompressMemory(DataBuffer& data, DataBuffer& out);
  bool CompressBd(ClsBinData* bd);
  bool CompressString(XString& text, XString& charset, DataBuffer& out);
  bool CompressStringToFile(XString& text, XString& charset, XString& outPath);
  bool CompressStringENC(XString& text, XString& charset, XString& encoding, XString& out);
  bool DeflateStringENC(XString& text, XString& charset, XString& encoding, XString& out);
  bool InflateStringENC(XString& text, XString& charset, XString& encoding, XString& out);

  // ---- Uncompressing ----
  bool UncompressFile(XString& inPath, XString& outPath);
  bool UncompressFileToMem(XString& inPath, DataBuffer& out);
  bool UncompressFileToString(XString& inPath, XString& charset, XString& out);
  bool UncompressMemToFile(DataBuffer& data, XString& outPath);
  bool UncompressMemory(DataBuffer& data, DataBuffer& out);
  bool UncompressBd(ClsBinData* bd);
  bool UncompressString(DataBuffer& data, XString& charset, XString& out);
  bool UncompressStringENC(XString& text, XString& charset, XString& encoding, XString& out);
  bool ExamineFile(XString& inPath);
  bool ExamineMemory(DataBuffer& data);

  // ---- Helpers ----
  bool Encode(DataBuffer& data, XString& encoding, XString& out);
  bool Decode(XString& text, XString& encoding, DataBuffer& out);
  bool ReadFile(XString& path, DataBuffer& out);
  bool WriteFile(XString& path, DataBuffer& data);
  ClsGzip* LoadTaskCaller(ClsTask* task);

  // ---- XFDL and tar.gz ----
  bool XfdlToXml(XString& xfdlText, XString& out);
  // Defined with the TAR code, which sits in a higher layer.
  bool UnTarGz(XString& gzPath, XString& untarDir, int noAbsolute);

  // Reads every member of the source into the output (none: a file named
  // from the header); the UnixCompress type's gzip fallback uses it too.
  bool unGzipAllMembers(_vnDataSource& src, _vnOutput* out, uint32_t& mtime, bool headerOnly,
                        _vnIoParams& io, LogBase& log);
  void setLastSourcePath(XString& path) { m_lastSourcePath.copyFromX(path); }

 private:
  bool gzipToOutput(_vnDataSource& src, _vnOutput& out, _vnIoParams& io);
  bool gzipFileTo(XString& inPath, _vnOutput& out);
  bool gzipBytes(const DataBuffer& in, DataBuffer& out);
  bool gunzipBytes(const DataBuffer& in, DataBuffer& out);
  bool gunzipBytesToFile(const DataBuffer& in, XString& outPath);
  // One direction of the codec over memory or a BinData in place, logging
  // the sizes before and after.
  bool codeMemory(DataBuffer& data, DataBuffer& out, bool compress);
  bool codeBdInPlace(ClsBinData* bd, bool compress);
  bool readGzipMember(_vnDataSource& src, int index, std::unique_ptr<_vnOutput>& created,
                      _vnOutput*& out, uint32_t& mtime, bool headerOnly, bool& more,
                      _vnIoParams& io, LogBase& log);
  bool createNamedOutput(std::unique_ptr<_vnOutput>& created, LogBase& log);
  // Gives `file` (open, before it takes its name) the data's time, unless
  // UseCurrentDate is set.
  void setFileTimeFromMtime(uint32_t mtime, OutputFile* file, LogBase& log);
  bool refuseSamePath(XString& inPath, XString& outPath);
  bool inflateAscGzip(const DataBuffer& in, DataBuffer& out, LogBase& log);

  DataBuffer m_extra;
  XString m_filename;
  XString m_comment;
  FileTime64 m_lastMod;
  bool m_hasLastMod = false;
  int m_level = 6;
  bool m_useCurrentDate = false;
  XString m_lastSourcePath;
  XString m_lastOutputPath;
};

// True when two paths name the same existing file.
bool pathsNameSameFile(const char* a, const char* b);

}  // namespace varnok
