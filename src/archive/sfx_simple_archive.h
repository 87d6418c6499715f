// SimpleArchive: the archive stream a self-extracting EXE carries behind its
// stub image: a start signature, a small header, named arguments, an
// optional password check, then one record per directory or file, each file
// cut into separately deflated (and, with a password, separately
// AES-encrypted) chunks. Written to any output, read from any source.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "core/data_buffer.h"
#include "fileio/tree_folders.h"

namespace varnok {

class LogBase;
class ProgressMonitor;
class StagedFiles;
class StringBuffer;
class _vnDataSource;
class _vnOutput;

class SimpleArchive {
 public:
  static constexpr uint32_t kEntryMarker = 0x6d27e59b;
  static constexpr uint32_t kChunkBufferSize = 2048576;
  static constexpr uint32_t kStoredBit = 0x80000000u;
  static constexpr int kMaxArgs = 200;

  SimpleArchive();
  virtual ~SimpleArchive();
  SimpleArchive(const SimpleArchive&) = delete;
  SimpleArchive& operator=(const SimpleArchive&) = delete;

  // The two words of the start signature, composed at run time.
  static uint32_t startMarker();
  static uint32_t checkWord();

  // ---- Writing ----
  void setOutput(_vnOutput* out) { m_out = out; }
  void setEncryption(bool on, int keyLength, const char* passwordUtf8);
  bool writeStartMarker(LogBase& log);
  bool hasNeededPassword() const { return !m_encrypted || !m_password.empty(); }
  bool writeHeader(LogBase& log);
  bool addArg(const std::string& name, const std::string& value, LogBase& log);
  bool endArgs(LogBase& log);
  bool writePasswordCheck(LogBase& log);
  bool appendDirectory(const std::string& name, LogBase& log);
  bool writeDirectoryEntry(const std::string& name, int64_t utcTime, uint32_t attributes,
                           LogBase& log);
  bool appendFile(const std::string& localPath, const std::string& name, ProgressMonitor* pm,
                  LogBase& log);
  bool appendFromSource(const std::string& name, _vnDataSource& src, int64_t utcTime,
                        uint32_t attributes, ProgressMonitor* pm, LogBase& log);
  bool appendMemory(const std::string& name, const unsigned char* data, uint32_t size,
                    int64_t utcTime, uint32_t attributes, ProgressMonitor* pm, LogBase& log);
  bool appendData(const std::string& name, const unsigned char* data, uint32_t size,
                  LogBase& log);
  bool writeEndOfArchive(LogBase& log);

  // ---- Reading ----
  void setSource(_vnDataSource* src) { m_src = src; }
  bool findStartMarker(LogBase& log, ProgressMonitor* pm);
  bool readHeader(StringBuffer& message, LogBase& log, ProgressMonitor* pm);
  bool readArgs(LogBase& log, ProgressMonitor* pm);
  bool isEncrypted() const { return m_encrypted; }
  int keyLength() const { return m_keyLength; }
  void setPassword(const char* passwordAnsi) { m_password = passwordAnsi ? passwordAnsi : ""; }
  bool verifyPassword(LogBase& log, DataBuffer& saved);
  // Reads and extracts one entry record under baseDir. `done` stays set at
  // the end record; `skipped` is set for an entry that was not written. A
  // file takes its name at once, or with the others of `staged` when set;
  // a staged run holds its root, `baseDir`, from here on (TreeFolders).
  void setStaged(StagedFiles* staged, const std::string& baseDir) {
    m_staged = staged;
    m_folders = staged ? std::make_shared<TreeFolders>() : nullptr;
    if (m_folders) m_folders->holdRoot(baseDir);
  }
  bool extractSaToFile(const std::string& baseDir, std::string& outPath, bool& isDir,
                       bool& skipped, bool& done, ProgressMonitor* pm, LogBase& log);
  const std::map<std::string, std::string>& args() const { return m_args; }
  // An entry was skipped because a directory on its path is a symbolic link.
  bool linkRefused() const { return m_linkRefused; }

  // The AES key for the password and key length.
  void deriveKey(DataBuffer& key) const;

 private:
  bool write(const void* data, uint32_t n, LogBase& log);
  bool writeU16(uint32_t v, LogBase& log);
  bool writeU32(uint32_t v, LogBase& log);
  bool writeU64(uint64_t v, LogBase& log);
  bool writeRecordHead(int type, const std::string& name, int64_t utcTime, uint32_t attributes,
                       LogBase& log);
  bool writeChunks(_vnDataSource& src, bool compressible, ProgressMonitor* pm, LogBase& log);
  bool crypt(bool encrypt, const unsigned char* data, uint32_t n, DataBuffer& out, LogBase& log);
  bool readExact(void* buf, uint32_t n, LogBase& log);
  // Reads a file's chunks into `out` (null: the data is thrown away).
  bool readChunks(class TarFileSink* out, LogBase& log);

  _vnOutput* m_out = nullptr;
  _vnDataSource* m_src = nullptr;
  StagedFiles* m_staged = nullptr;
  std::shared_ptr<TreeFolders> m_folders;  // the folders the run has entered
  bool m_encrypted = false;
  bool m_linkRefused = false;
  int m_keyLength = 128;
  std::string m_password;
  std::map<std::string, std::string> m_args;
  std::unique_ptr<unsigned char[]> m_chunk;
};

}  // namespace varnok
