// AppendedBytes: the bytes one call appends to a file, so that a call that
// fails takes back exactly those, and only where no other writer's bytes
// can be cut with them: the file is cut back to where they began only while
// it still ends where they end (nobody appended after them, nor between
// them) and the call's open is the file's only one, held so across the cut
// (another process may append without any lock). Otherwise they stay, and
// the log says so and where they lie (appendedFrom, appendedTo). A file that
// the call itself created is removed only once emptied so, while its name
// still names it; otherwise it stays: another process may hold it. The file is reached through the
// call's own handle (a duplicate of it kept across the close), never opened again by name. What
// went to a FIFO or device cannot be taken back.
//
// A body received from a peer is staged: it is written to a private file
// that no name reaches, beside the file (O_TMPFILE) or else in the temporary
// folder, and appended whole once it has all arrived
// (platform::AppendFileBytes: bounded O_APPEND writes under an advisory lock,
// the staging's blocks given back behind the copy), so a failed transfer
// appends nothing, whoever else has the file open, two such appends never
// interleave, and the body needs its room about once. Only a failure of that
// last copy (a full disk) is left for the cut above.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "fileio/open_wait.h"
#include "fileio/varnok_handle.h"

namespace varnok {

class BesideTarget;
class LogBase;
class XString;

class AppendedBytes {
 public:
  AppendedBytes();
  ~AppendedBytes();
  AppendedBytes(const AppendedBytes&) = delete;
  AppendedBytes& operator=(const AppendedBytes&) = delete;

  // Opens `path` into `h` to append (FileSys::openHandleForAppend) and
  // begins; false (logged) when it cannot be opened. `repairName` false: the
  // name is opened as given, no character repaired.
  bool open(VarnokHandle& h, const XString& path, LogBase* log, const OpenWait* wait,
            bool repairName = true);
  // As open(), for the existing regular file `name` of the held folder
  // `folder` (a tree writer's), never through a link and never creating it;
  // refused where the kernel would refuse an open(2) with O_CREAT of it
  // (fs.protected_regular). False (logged) when it cannot be opened.
  bool openIn(VarnokHandle& h, VarnokHandle& folder, const char* name, LogBase* log);
  // `h` was just opened to append `path`; `existed` tells whether a file
  // stood at the name before the open. A file the open made is held with
  // its folder, for takeBack.
  void begin(VarnokHandle& h, bool existed, const XString& path);
  // After a write that put `n` bytes at the end (all or part of its bytes).
  // Only the first write of a run asks the file where it went: the run is
  // whole when it ends `count` bytes after that (settleEnd()).
  void wrote(VarnokHandle& h, uint64_t n);
  // A write of an append handle put `n` bytes (n > 0) and failed: those
  // bytes are taken back under the rule above (the file itself stays); the
  // handle stays open.
  static void takeBackShortWrite(VarnokHandle& h, uint64_t n, LogBase* log);
  // Closes `h`: true once the close succeeded (the append then counts). A
  // duplicate of the handle is kept across the close, for takeBack.
  bool close(VarnokHandle& h);
  // The call failed. `h` is the open file, or closed after a failed close()
  // (the duplicate kept then reaches the same file).
  void takeBack(VarnokHandle& h, const XString& path, LogBase* log);
  // The bytes written so far stand: a later takeBack() reaches only what is
  // written after this, and never removes the file.
  void keep();

  // As open(), for staged bytes: what the call writes goes to a staging
  // file until appendStaged(); the file itself is opened (a free name made)
  // now. A FIFO or device at the name is written as it goes. False (logged) when
  // the file cannot be opened or no staging file can be made.
  bool openStaged(VarnokHandle& h, const XString& path, LogBase* log, const OpenWait* wait);
  // While there is a staging file, writes the call's bytes there (true) and
  // sets `ok`; false when the bytes go straight to `h`. Where the temporary
  // folder fills, what it holds is appended to `h` and the bytes from then
  // on go straight there.
  bool stageBytes(VarnokHandle& h, const void* data, uint32_t n, bool& ok, LogBase* log);
  // Appends the staged bytes to `h` (the file openStaged() opened) and drops
  // the staging file; false (logged) when not all of them reached the file.
  bool appendStaged(VarnokHandle& h, const XString& path, LogBase* log);
  // The same into `h`, already open to append.
  bool appendStagedTo(VarnokHandle& h, LogBase* log);
  // After open(): the bytes written from now on are staged (beside the
  // file, else in the temporary folder) until appendStagedTo(); a FIFO or
  // device takes them as they come. False (logged) when no staging file can
  // be made.
  bool stage(const XString& path, LogBase* log);

 private:
  // True when the call's bytes are taken back (a made file: emptied while
  // the call's open was its only one, and its name removed).
  bool cutBack(VarnokHandle& file, LogBase* log);
  void holdFolder(VarnokHandle& h, const std::string& name);
  // begin() for the name the open reached.
  void beginNamed(VarnokHandle& h, bool existed, const std::string& name);
  static void logRemoval(int removal, LogBase* log);
  void logRange(LogBase* log) const;
  void dropStage();
  // Where the run ends, asked of the file once writes followed its first.
  void settleEnd(VarnokHandle& file);
  // Waits for the turn of this copy into `h` (held: a lock to give back);
  // false (logged) at the call's time-out or abort.
  bool takeTurn(VarnokHandle& h, bool& held, LogBase* log);

  bool m_regular = false;
  bool m_existed = true;
  bool m_split = false;  // another writer's bytes came between two of ours
  int64_t m_start = -1;  // where our first byte went
  int64_t m_end = -1;    // just after our last byte, once m_endKnown
  uint64_t m_count = 0;  // the bytes the run put
  bool m_endKnown = true;
  VarnokHandle m_held;   // the file across its close
  // A made file's folder, opened when it was made, and its name there.
  VarnokHandle m_folder;
  std::string m_name;
  std::unique_ptr<BesideTarget> m_stageFile;  // beside the file; else m_stage alone
  VarnokHandle m_stage;
  uint64_t m_staged = 0;  // the bytes written to m_stage
  // The call's wait (its parameter block lives as long as the call, and the
  // append is made within it).
  OpenWait m_wait;
};

// Records one call appends to one file, through one open: the file is opened
// at the first record (as FileSys::appendToFile opens it, with its wait) and
// held until close() or destruction, so that a reader at a FIFO reads the
// call's records as one stream, up to one end of file. A regular file no
// longer at the name (removed, or another file put there) is closed before
// the next record, which opens the name again. Each record reaches
// the file whole or is taken back as a failed appendToFile is; the records
// before it stay. As with appendToFile, a record is in the file (not synced)
// once append() returns.
class AppendedRecords {
 public:
  // `path` outlives the object.
  AppendedRecords(const XString& path, const OpenWait& wait);
  ~AppendedRecords();
  AppendedRecords(const AppendedRecords&) = delete;
  AppendedRecords& operator=(const AppendedRecords&) = delete;

  // False (logged) when the file could not be opened or the record not
  // written whole; the file is then closed, and a later append opens it again.
  bool append(const void* data, uint32_t n, LogBase* log);
  // Closes the file (true when it was not open); false (logged) when the
  // close failed. The records written stay: a failed close speaks for all of
  // them, not for the last one alone, so none is taken back.
  bool close(LogBase* log);

 private:
  // False when the held regular file no longer stands at the name.
  bool nameStillHeld() const;

  const XString& m_path;
  OpenWait m_wait;
  VarnokHandle m_file;
  AppendedBytes m_appended;
};

}  // namespace varnok
