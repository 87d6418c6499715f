// Turning entries back into their contents: decryption, decoding by method
// and the CRC-32 and size check of every entry into an output, and
// extraction to files and directories under a base directory, never outside
// it.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "fileio/staged_files.h"
#include "fileio/tree_folders.h"

namespace varnok {

class LogBase;
class ProgressMonitor;
class StringBuffer;
class ZipEntryBase;
class ZipEntryMapped;
class _vnOutput;

// The entry's uncompressed bytes into the output. For opened entries the
// CRC-32 and the size are compared with the headers' values.
bool zipInflateToOutput(ZipEntryBase& entry, _vnOutput& out, ProgressMonitor* pm, LogBase& log);

// The path under baseDir for an entry name: '\' counts as a separator, a
// drive letter and leading separators are dropped, "." parts are skipped;
// false for a name with a ".." part or a NUL byte, or one that leaves
// nothing to name. With discardPaths only the last part is kept.
bool zipSafeOutputPath(const char* baseDir, const char* name, bool discardPaths,
                       std::string& out);

struct ZipExtractParams {
  const char* baseDir = ".";
  bool discardPaths = false;
  bool clearReadOnly = false;
  bool ignoreAccessDenied = true;
  // Directories that failed to be created in this call, reported once each.
  std::set<std::string>* failedDirs = nullptr;
  // Directories known to exist in this call, so that each is made once.
  std::set<std::string>* knownDirs = nullptr;
  // The files of an extraction of many entries take their names together
  // (fileio/staged_files.h); without it each takes its name as written.
  StagedFiles* staged = nullptr;
  // The folders below the base the call has entered (fileio/tree_folders.h).
  std::shared_ptr<TreeFolders> folders;
};

// The folder a run extracts into, as its files' paths name it ("." for none).
std::string zipBaseDirText(const char* baseDir);

// Extracts one entry; `count` grows by one for every file written.
bool zipInflateToBaseDir(ZipEntryBase& entry, const ZipExtractParams& p, int& count,
                         ProgressMonitor* pm, LogBase& log);

// Checks the decrypt password against an encrypted opened entry;
// notEncrypted says the entry had no encryption to check.
bool zipVerifyPassword(ZipEntryMapped& entry, bool& notEncrypted, LogBase& log);

// The password text (UTF-8) as bytes in a charset; "ansi" or none stands for
// the names' code page.
void zipPasswordBytes(const StringBuffer& utf8, const char* charset, int namesCodePage,
                      StringBuffer& out);

}  // namespace varnok
