// ClsTar: the public class of the Python type Tar. It writes TAR archives
// (ustar, gnu and pax headers; plain, gzip or bzip2) from files and directory
// trees, reads them back from files or memory (extract, verify, list as
// XML), builds Debian packages, and is itself a byte sink: bytes written to
// it are parsed as a TAR stream and extracted as they arrive, which is how
// compressed archives are unpacked in one pass.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "archive/tar_header.h"
#include "core/cls_base.h"
#include "core/string_buffer.h"
#include "crypto/zip_crc.h"
#include "fileio/output.h"
#include "fileio/staged_files.h"
#include "fileio/tree_folders.h"

namespace varnok {

class ClsBinData;
class ClsTask;
class DataBuffer;
class TarFileSink;
class ProgressMonitor;
class VarnokBzip2;
class VarnokDeflate;
class XString;
class _vnDataSource;

class ClsTar : public ClsBase, public _vnOutput {
 public:
  static constexpr int kClassId = 34;
  static constexpr int kOutputKind = 6;

  ClsTar();
  ~ClsTar() override;
  static ClsTar* createNewCls();

  // ---- Writer settings ----
  void get_WriteFormat(XString& out);
  void put_WriteFormat(XString& v);
  int get_DirMode() { return m_dirMode; }
  void put_DirMode(int v) { m_dirMode = v; }
  int get_FileMode() { return m_fileMode; }
  void put_FileMode(int v) { m_fileMode = v; }
  int get_ScriptFileMode() { return m_scriptFileMode; }
  void put_ScriptFileMode(int v) { m_scriptFileMode = v; }
  int get_UserId() { return m_userId; }
  void put_UserId(int v) { m_userId = v; }
  int get_GroupId() { return m_groupId; }
  void put_GroupId(int v) { m_groupId = v; }
  void get_UserName(XString& out);
  void put_UserName(XString& v);
  void get_GroupName(XString& out);
  void put_GroupName(XString& v);
  void get_DirPrefix(XString& out);
  void put_DirPrefix(XString& v);
  int get_NumDirRoots();
  void get_MustMatch(XString& out);
  void put_MustMatch(XString& v);
  void get_MustNotMatch(XString& out);
  void put_MustNotMatch(XString& v);
  bool get_MatchCaseSensitive() { return m_matchCaseSensitive; }
  void put_MatchCaseSensitive(bool v) { m_matchCaseSensitive = v; }

  // ---- Reader settings ----
  void get_UntarFromDir(XString& out);
  void put_UntarFromDir(XString& v);
  bool get_NoAbsolutePaths() { return m_noAbsolutePaths; }
  void put_NoAbsolutePaths(bool v) { m_noAbsolutePaths = v; }
  bool get_UntarDiscardPaths() { return m_untarDiscardPaths; }
  void put_UntarDiscardPaths(bool v) { m_untarDiscardPaths = v; }
  int get_UntarMaxCount() { return m_untarMaxCount; }
  void put_UntarMaxCount(int v) { m_untarMaxCount = v; }
  bool get_SuppressOutput() { return m_suppressOutput; }
  void put_SuppressOutput(bool v) { m_suppressOutput = v; }
  bool get_UntarDebugLog() { return m_untarDebugLog; }
  void put_UntarDebugLog(bool v) { m_untarDebugLog = v; }
  bool get_CaptureXmlListing() { return m_captureXmlListing; }
  void put_CaptureXmlListing(bool v) { m_captureXmlListing = v; }
  void get_XmlListing(XString& out);
  void put_XmlListing(XString& v);
  void get_Charset(XString& out);
  void put_Charset(XString& v);

  // ---- Writing ----
  bool AddFile(XString& localPath);
  bool AddFile2(XString& localPath, XString& pathInTar);
  bool AddDirRoot(XString& dirPath);
  bool AddDirRoot2(XString& pathPrefix, XString& dirPath);
  bool GetDirRoot(int index, XString& out);
  bool ClearDirRootsAndFiles();
  bool WriteTar(XString& tarPath);
  bool WriteTarGz(XString& path);
  bool WriteTarBz2(XString& path);

  // ---- Reading ----
  int Untar(XString& tarPath);
  int UntarFromMemory(const DataBuffer& tarBytes);
  bool VerifyTar(XString& tarPath);
  bool UntarFirstMatchingToMemory(const DataBuffer& tarBytes, XString& pattern, DataBuffer& out);
  bool UntarFirstMatchingToBd(XString& tarPath, XString& pattern, ClsBinData* bd);
  bool ListXml(XString& tarPath, XString& out);
  bool UntarGz(XString& path);
  bool UntarBz2(XString& path);
  bool UntarZ(XString& path);

  // ---- Debian packages ----
  bool CreateDeb(XString& controlPath, XString& dataPath, XString& debPath);

  ClsTar* LoadTaskCaller(ClsTask* task);

  // ---- Streaming untar (the byte-sink face) ----
  void beginStreamingUntar(LogBase& log);
  bool StreamingUntarNext(const unsigned char* data, uint32_t n, bool& done, ProgressMonitor* pm,
                          LogBase& log);
  bool FinishStreamingUntar(ProgressMonitor* pm, LogBase& log);
  bool _writeRaw(const unsigned char* data, uint32_t n, _vnIoParams& io, LogBase* log) override;
  // Reads a gzip member header from the source, then inflates the rest into
  // the streaming untar.
  bool unTarGz(_vnDataSource& src, ProgressMonitor* pm, LogBase& log);

 private:
  // UntarFirstMatchingToBd under this object's lock: the match into `out`.
  bool untarFirstMatchingTo(XString& tarPath, XString& pattern, bool haveBd, DataBuffer& out);
  struct DirRoot {
    std::string pathPrefix;
    std::string dirPath;
  };
  enum class Format { kGnu, kUstar, kPax };
  enum class Compress { kNone, kGzip, kBzip2 };

  // Writer.
  bool writeArchive(XString& path, Compress kind, const char* pathLogName);
  bool writeTarToOutput(LogBase& log);
  bool writeFileToOutput(const std::string& localPath, std::string pathInTar, LogBase& log);
  bool writeTarHeaderToOutput(const std::string& pathInTar, bool isDir, uint64_t size,
                              int64_t mtime, LogBase& log);
  bool writeLongLinkHeader(const std::string& pathInTar, LogBase& log);
  bool writePaxHeader(const std::string& pathInTar, bool isDir, int64_t mtime, LogBase& log);
  bool copyFileToTar(const std::string& localPath, uint64_t size, LogBase& log);
  bool writeToTarOutput(const unsigned char* data, uint32_t n, LogBase& log);
  bool flushStage(bool last, LogBase& log);
  bool writeZeros(uint32_t n, LogBase& log);
  void applyDirPrefix(std::string& path) const;

  // Matching.
  void computeMatchFlags();
  bool isExcludedByMatch(const std::string& path) const;
  bool patternMatches(const std::string& path, const std::string& pattern, bool nameOnly) const;

  // Reader.
  int untarSource(_vnDataSource& src, bool extract, LogBase& log);
  int walkEntries(_vnDataSource& src, bool writing, LogBase& log, bool& ok);
  bool readExtraData(_vnDataSource& src, int64_t size, std::string& out, const char* what,
                     LogBase& log);
  bool extractToFile(_vnDataSource& src, const std::string& outPath, const TarHeader& h,
                     unsigned char* buf, uint32_t bufSize, LogBase& log);
  bool untarFirstMatch(_vnDataSource& src, const std::string& pattern, _vnOutput& out,
                       LogBase& log);
  bool listXml(_vnDataSource& src, StringBuffer& xml, LogBase& log);
  // The relative path of an entry (false: it climbs out with "..", logged).
  bool entryRelativePath(const TarHeader& h, std::string& rel, LogBase& log);
  void outputPathFor(const std::string& rel, std::string& out) const;
  // Creates the directories up to and including `dir`; false when one of
  // them is a symbolic link or cannot be made.
  bool ensureDirTree(const std::string& dir, bool& throughLink, LogBase& log);
  // The folder entries are extracted below (UntarFromDir, else ".").
  std::string untarRoot() const;
  bool ensureParentOf(const std::string& filePath, bool& throughLink, LogBase& log);
  void beginXmlListing();
  void endXmlListing();

  // Streaming.
  bool streamingUntarStep(const unsigned char* data, uint32_t n, bool& done, LogBase& log);
  bool streamHeader(bool& done, LogBase& log);
  bool streamWrite(const unsigned char* data, uint32_t n, const char* failText, LogBase& log);
  void completeEntry(int suffix, LogBase& log);
  void closeStreamOutput();
  uint32_t heldSize() const { return static_cast<uint32_t>(m_held.size() - m_heldPos); }
  const unsigned char* heldData() const { return m_held.data() + m_heldPos; }
  void consumeHeld(uint32_t n);
  bool untarStreamed(XString& path, int decoder, LogBase& log);

  // Writer settings.
  std::string m_writeFormat = "gnu";
  Format m_format = Format::kGnu;
  int m_dirMode = 0755;
  int m_fileMode = 0644;
  int m_scriptFileMode = 0755;
  int m_userId = 1000;
  int m_groupId = 1000;
  std::string m_userName;
  std::string m_groupName;
  std::string m_dirPrefix;
  std::string m_mustMatch;
  std::string m_mustNotMatch;
  bool m_matchCaseSensitive = false;
  bool m_mustMatchNameOnly = false;
  bool m_mustNotMatchNameOnly = false;
  std::vector<std::string> m_files;
  std::vector<DirRoot> m_dirRoots;

  // Per-write output state.
  _vnOutput* m_output = nullptr;
  Compress m_compress = Compress::kNone;
  bool m_firstChunk = true;
  uint64_t m_uncompressedCount = 0;
  ZipCRC m_crc;
  std::unique_ptr<VarnokDeflate> m_deflater;
  std::unique_ptr<VarnokBzip2> m_bzip2;
  std::vector<unsigned char> m_stage;
  uint32_t m_staged = 0;

  // Reader settings.
  std::string m_untarFromDir = ".";
  bool m_noAbsolutePaths = true;
  bool m_untarDiscardPaths = false;
  int m_untarMaxCount = 0;
  bool m_suppressOutput = false;
  bool m_captureXmlListing = false;
  StringBuffer m_xmlListing;
  bool m_untarDebugLog = false;
  std::string m_charset = "utf-8";
  // Directories known to exist (and not to be links) during one extraction.
  std::unordered_set<std::string> m_knownDirs;
  // The files of one extraction, which take their names together at its end.
  std::unique_ptr<StagedFiles> m_placing;
  // The folders that extraction has entered (fileio/tree_folders.h).
  std::shared_ptr<TreeFolders> m_folders;

  // Streaming state.
  std::vector<unsigned char> m_held;
  size_t m_heldPos = 0;
  TarHeader m_header;
  char m_previousType = ' ';
  std::string m_extraData;
  bool m_collectingExtra = false;
  std::unique_ptr<_vnOutput> m_curOutput;
  TarFileSink* m_timeTarget = nullptr;
  int64_t m_expectedSize = 0;
  int64_t m_bytesLeft = 0;
  int64_t m_bytesWritten = 0;
  int32_t m_fillLeft = 0;
  bool m_finished = false;
  bool m_ok = true;
};

}  // namespace varnok
