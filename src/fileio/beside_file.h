// Creating or replacing a whole named file so that a failure part way leaves
// no partial file and an existing target as it was: the content goes to a
// fresh name beside the target, created exclusively and never through a link
// (a name planted there in advance is skipped, not written through), and is
// renamed over the target only once it is complete. Modes: kReplace replaces
// the file a symbolic link at the target names (the link stays); kReplaceEntry
// replaces whatever is at the name, a link itself, so nothing is written
// through a planted link (files taken out of an archive); kNoReplace refuses
// any existing target, as the rename itself checks. Appending writers stay in
// place. The folder the temporary file is made in is held open, and the file
// is renamed or removed in that folder, so a folder moved or swapped for a
// link meanwhile never keeps a stray temporary file nor receives the result
// elsewhere.
//
// A write reaches no further and gives no more away than an open for writing
// that creates (O_WRONLY|O_CREAT|O_TRUNC) would for this process: a link the
// kernel would not follow for it (fs.protected_symlinks) is refused by name,
// and another user's file or FIFO in a sticky folder that fs.protected_regular
// or fs.protected_fifos guards is refused. The temporary file beside an
// existing file, and one whose bits are fixed or given, is created private
// (owner only) and gets its final mode just before the rename.
//
// A file that replaces another is synced to the disk before the rename, so
// that a crash leaves the old file or the new one, never neither (a new name
// needs no sync, as an open gives none). The new file takes the owner,
// group, mode and extended attributes of the file at the name when the
// write began, the file an open for writing would have written into,
// wherever the process may set them (never those that describe the old
// content; its access ACL exactly, none when it has none), S_ISUID only
// when it keeps the owner and S_ISGID only when it keeps the group (neither
// without CAP_FSETID, as a write clears them). What the rename replaces is
// looked at just before it: that file itself may give its newer mode, and so
// may a later file of the same owner with one name (an honest rewrite of
// it), but no bit the first file lacks (anyone who may rename in the folder
// can put another of the owner's files there); any other node (another owner's, another file's hard
// link) gives nothing, nor does a name found empty then, which is written as a free name. The
// rename is a plain one, made while that node still stands at the name; a name that changed
// meanwhile (another writer's rename) is looked at again, so that several writers of one name all
// succeed and the last one's file stays. A name that was free when the write began keeps what its
// creating open gave (owner, mode, a folder's default ACL): a file put there
// meanwhile is replaced only where an open for writing would have been
// allowed, and hands over nothing. The call succeeds exactly when its file
// reached the name. In an append-only folder (chattr +a) the file is
// written in place.
//
// Only a regular file (or a link, in kReplaceEntry) is replaced, and a new
// name created so. A FIFO or character device at the target cannot be
// replaced by a file: it is opened and written where it is, as an open for
// writing would (a failed write cannot be taken back); a FIFO with no
// reader yet is waited for within the call's OpenWait (fileio/open_wait.h).
// A directory, socket, block device or other node is refused. Where the
// folder refuses a file beside an existing regular file (EACCES, EPERM: a
// read-only folder, another user's file in a sticky one) that the process
// may write, that file is written in place as an open for writing would,
// and the log says that a failure there cannot keep the old file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fileio/varnok_handle.h"

namespace varnok {

class LogBase;
class OutputFile;
class TreeFolders;
struct OpenWait;

// What stood at a target's name when a call began: the node its
// replacement takes its owner, group, mode and attributes from.
//
// The look resolves the path once, as open(2) would then, and holds what it
// found: the folder as a descriptor and the name in it. A write given the
// start opens there and never reads the path text again, so a link planted
// or turned, a file put at a free name or a folder moved meanwhile is never
// followed; what stands at the name then is judged against `node`.
struct TargetStart {
  platform::NodeFacts node;  // kind 0: the name was free
  platform::NodeAttributes attributes;
  int readError = 0;           // why some attributes could not be read
  std::string final;           // the path looked at, its links followed
  platform::NodeFacts folder;  // its folder (kind 0: there was none)
  bool looked = false;         // made by BesideTarget::lookAtStart for a path
  bool nameFree = false;       // nothing stood at the name in the held folder
  std::shared_ptr<VarnokHandle> held;  // the folder, open (null: not reached)
  std::string heldAt;                  // where the system named it then
  std::string name;                    // the name in it
  bool folderWasLink = false;          // the folder's own name was a link
  bool unresolved = false;   // its links could not be followed
  bool linkRefused = false;  // a link the kernel would not follow (fs.protected_symlinks)
  uint32_t error = 0;        // why no folder was reached
  int cause = 0;
};

class BesideTarget {
 public:
  enum class Mode { kReplace, kReplaceEntry, kNoReplace };

  BesideTarget() = default;
  ~BesideTarget();
  BesideTarget(const BesideTarget&) = delete;
  BesideTarget& operator=(const BesideTarget&) = delete;

  // Opens the temporary file for `target` (a native path) into `h`, for
  // reading and writing, shared with nobody. A FIFO at the target is waited
  // for within `wait` (null: the default wait). False with the reason logged.
  bool open(const char* target, Mode mode, VarnokHandle& h, LogBase* log,
            const OpenWait* wait = nullptr);
  // A private temporary file beside `target` (its links followed) for bytes
  // held back until they have all arrived (an append made whole): never
  // renamed, never the target itself; discard() closes it. It has no name
  // (O_TMPFILE: nobody reaches it, nothing stays of it if the process dies).
  // False (logged) where the folder or its file system gives no such file.
  bool openStaging(const char* target, VarnokHandle& h, LogBase* log);
  // The look at what stands at `target` (a native path, reached as open()
  // reaches it) for a call that opens its file later than it begins (a
  // download, once the reply's head came); given to setStart(), it is where
  // open() then opens (the held folder), whatever the path reaches by then.
  static TargetStart lookAtStart(const char* target, Mode mode);
  // The same look in two steps, for a call whose file is named only later
  // (a file saved into a folder by the name the download gives): the folder
  // (a native path, its links followed as open() follows them) resolved and
  // held when the call began, and the name looked at in it once known, taken
  // as it is (kReplaceEntry, kNoReplace: a link there is not followed).
  static TargetStart lookAtFolderStart(const char* folder);
  static TargetStart lookAtNameIn(const TargetStart& folder, const char* name, Mode mode);
  // The folder step for a folder the caller reached and holds itself (a
  // tree writer's walk from its held root); `shown` is its path as logs
  // name it, the folder part of the target's path.
  static TargetStart lookAtHeldFolder(std::shared_ptr<VarnokHandle> folder, std::string shown);
  // A name first looked at after the call began (a redirect's host's file,
  // a page part's): what the call's start would have found there is not
  // known, so only the process's own regular file with one name (its own
  // earlier write) stands as found; anything else there now (another
  // user's file, a hard link, a FIFO) lends nothing and is never opened,
  // the name taken as one that was free when the call began. `whole`: the
  // name is taken as free whatever stands there (its folder was made by
  // this call).
  static void lookedAtLate(TargetStart& start, bool whole = false);
  // The folder `names` (single names) below a folder so looked at, each
  // entered in the one above and never through a link, made first where
  // `make` asks and it is missing: a folder start for lookAtNameIn.
  static TargetStart lookAtFolderBelow(const TargetStart& folder,
                                       const std::vector<std::string>& names, bool make);
  // Before open(): the look made when the call began, in place of the
  // look open() makes.
  void setStart(TargetStart start) {
    m_start = std::move(start);
    m_hasStart = true;
  }
  // As open(), for the name `name` (no "/") in a folder the caller reached
  // itself (a tree writer's walk that enters no link); the target takes the
  // folder over. `shown` is the target's path as logs name it.
  bool openIn(VarnokHandle& folder, const char* name, const char* shown, Mode mode, VarnokHandle& h,
              LogBase* log, const OpenWait* wait = nullptr);
  // Before open(): the file is created private and committed with exactly
  // these permission bits and the writer's own owner, whatever a replaced
  // file had, so that it is never readable more widely (a private key, a
  // file holding credentials).
  // Before open(): the target's path begins with `root`, a folder the caller
  // chose (its links followed); the folders below it are entered one at a
  // time, never through a link (a tree writer's target, whose folders may be
  // swapped for links while it runs), at the open and at a staged file's
  // resume(). A path outside `root` is reached as before.
  // `folders`, shared by the files of one run, keeps the folders entered
  // (fileio/tree_folders.h), so that each is entered once per run.
  void setRoot(std::string root, std::shared_ptr<TreeFolders> folders = nullptr) {
    m_root = std::move(root);
    m_folders = std::move(folders);
  }
  void setFixedBits(uint32_t bits) {
    m_fixed = true;
    m_fixedBits = bits;
  }
  // Gives the temporary file the permission bits, owner, group and extended
  // attributes of the file at the name when the write began (by the rule
  // above), syncs it when it replaces something, closes `h` and renames it
  // over the target; on failure the temporary file is removed and the
  // reason logged.
  bool commit(VarnokHandle& h, LogBase* log);
  // Closes `h` and removes the temporary file; the target stays as it was
  // (a FIFO or device written in place is only closed).
  void discard(VarnokHandle& h);
  // For a writer of many files that take their names together
  // (fileio/staged_files.h): ready() gives the complete file what commit()
  // gives it before the rename but its sync, which the writer makes for all
  // its files at once; park() then closes it and lets the folder go, so that
  // no descriptor stays open per file. resume() gives the folder back,
  // reached again by the caller (or, for a file opened by open(), by its
  // path: false when it cannot be reached), before commit(h) or discard(h)
  // ends it. False (logged) when the file could not be readied or closed;
  // discard(h) then removes it.
  bool ready(VarnokHandle& h, LogBase* log);
  bool park(VarnokHandle& h, LogBase* log);
  void resume(VarnokHandle& folder) { m_folder.takeHandle(folder); }
  // By the path: false also when the path now reaches another folder, or
  // (`toCommit`) the folder moved and reached through a link.
  bool resume(bool toCommit = true);
  // ready() found a node at the name: the rename replaces it, so the bytes
  // must be on disk first.
  bool replacesNode() const { return m_replaced.kind != 0; }
  // The permission bits the commit gives the file instead of the replaced
  // file's: a copy's source's, a transfer's own. S_ISUID stays only while
  // the file's owner is `owner`, S_ISGID only while its group is `group`
  // (the owner and group the bits belonged to; by default none). Given
  // before open(), the temporary file is private until the commit.
  void setCommitBits(uint32_t bits, uint32_t owner = platform::kNoOwner,
                     uint32_t group = platform::kNoOwner) {
    m_hasCommitBits = true;
    m_commitBits = bits;
    m_bitsOwner = owner;
    m_bitsGroup = group;
  }
  // The file is given no write bits once its mode is settled (a read-only
  // archive member), or with `readOnly` false its owner's write bit (one
  // marked writable): set on the file itself before it takes the name, never
  // through the path. A FIFO or device written in place keeps its own mode.
  void setReadOnly(bool readOnly = true) { m_writeBits = readOnly ? kNoWrite : kOwnerWrites; }
  // Closes `h` and moves what it holds to the target only when no file is
  // there (a rename that never replaces); else the temporary file is
  // removed. True when it was kept.
  bool keepUnlessTargetExists(VarnokHandle& h);
  // A temporary file beside the target is open.
  bool isActive() const { return !m_temp.empty(); }
  // The file was made at its own name, free in a folder the tree run made
  // (TreeFolders::madeHere): the commit renames nothing and reaches no folder
  // by its path.
  bool madeAtName() const { return m_direct; }
  // The target is open in place: a FIFO or character device, or a regular
  // file whose folder refuses a file beside it.
  bool inPlace() const { return m_inPlace; }
  // The folder the temporary file is in, while it is held, and its
  // identity (the folder of a parked file, found again by it).
  platform::HANDLE folderHandle() const { return m_folder.nativeHandle(); }
  const platform::NodeFacts& folderFacts() const { return m_folderFacts; }
  // The file the rename replaces (the target with its links followed).
  const std::string& finalPath() const { return m_final; }
  const std::string& tempPath() const { return m_temp; }

 private:
  // The target's path as logs name it, and its folder part (m_dir).
  void setFinal(std::string path);
  // The folder part as a path to open ("." for none).
  std::string folderPath() const;
  // Opens the folder part: by its path, or (`noLinks`) below the root
  // without links; `at` is then where the system names it, when the run's
  // folders know it (else empty).
  // `facts`, when given, is set to the folder's identity where the run's
  // folders know it (kind 0 else: the caller looks).
  void openFolder(VarnokHandle& into, bool noLinks = true, std::string* at = nullptr,
                  platform::NodeFacts* facts = nullptr) const;
  // FolderKeepsEveryName of m_folder, through the run's folders when it has them.
  bool folderKeepsEveryName();
  bool openByKind(VarnokHandle& h, LogBase* log, const OpenWait* wait);
  // open() given a start made by lookAtStart: in its held folder.
  bool openAtStart(VarnokHandle& h, LogBase* log, const OpenWait* wait);
  // A FIFO or device now at the name that was not there at the start.
  bool cameSinceStart(const platform::NodeFacts& at, LogBase* log);
  void logFolderMoved(LogBase* log);
  void logLinkRefused(LogBase* log, const std::string& link, const std::string& path);
  bool openBeside(VarnokHandle& h, LogBase* log);
  // openBeside() at the target's own name (madeAtName()); false, nothing
  // made, when the name is taken by now.
  bool openAtName(VarnokHandle& h, uint32_t bits);
  // commit() of a file made at its name: its folder is still the run's
  // (TreeFolders::madeFolderStays); false (logged) with the folder, where it
  // stands now, held to take the file back.
  bool madeFolderStays(LogBase* log);
  // The fixed or given bits of a file made at its name, on its handle.
  bool giveOwnBits(VarnokHandle& h, LogBase* log);
  int openInPlaceIn(int kind, VarnokHandle& h, LogBase* log, const OpenWait* wait);
  int keepInPlace(int kind, VarnokHandle& opened, VarnokHandle& h, LogBase* log);
  static const char* kindRefusal(int kind);
  // The kernel would refuse this process's creating open of `node`, the
  // node at the name (logged so, the last error set).
  bool protectedNode(const platform::NodeFacts& node, LogBase* log);
  // The folder refused the temporary file or its rename, and the target is a
  // regular file that may be written where it is.
  bool refusedBeside() const;
  bool openFileInPlace(VarnokHandle& h, LogBase* log);
  bool openNewInPlace(VarnokHandle& h, uint32_t bits, LogBase* log);
  // The complete temporary file is copied over the target in place.
  bool copyTempInPlace(LogBase* log);
  // The look at the name when the write begins (m_start), unless given.
  bool lookAtFirst(const platform::NodeFacts& seen);
  // The one look at what the rename replaces, and what the file takes from
  // m_start and from it.
  bool prepareReplacement(VarnokHandle& h, LogBase* log, bool sync = true);
  bool giveStartAttributes(VarnokHandle& h, LogBase* log);
  // The rename, while what was looked at still stands at the name.
  bool placeTemp(LogBase* log);
  // The name changed since the look (another writer's file, a free name
  // taken): the temporary file, still this call's, is readied again for
  // what stands there now, up to kLooks times.
  bool prepareAgain(LogBase* log);
  static constexpr int kLooks = 64;
  // Removes the temporary file from its folder and lets the folder go.
  void removeTemp();

  std::string m_final;
  std::string m_temp;      // the temporary file's path, as made
  std::string m_tempName;  // its name in m_folder
  std::string m_finalName;
  std::string m_dir;  // the folder's path as shown, with its "/"
  VarnokHandle m_folder;
  bool m_given = false;    // m_folder came from openIn()
  std::shared_ptr<VarnokHandle> m_heldFolder;  // the start's folder, reached when the call began
  bool m_freeAtStart = false;  // the open went by a start that found the name free
  bool m_staging = false;  // opened by openStaging()
  Mode m_mode = Mode::kReplace;
  int m_kind = 0;  // what stood at the name when it was opened
  bool m_inPlace = false;
  bool m_direct = false;              // made at its own name: madeAtName()
  bool m_private = false;             // the temporary file was created owner-only
  bool m_synced = false;              // its bytes went to disk
  bool m_notKept = false;             // something of the replaced file could not be kept
  platform::NodeFacts m_own;          // the temporary file
  platform::NodeFacts m_replaced;     // what the rename replaces, as looked at
  TargetStart m_start;                // what stood at the name when the write began
  bool m_hasStart = false;            // setStart() gave m_start
  platform::NodeFacts m_folderFacts;  // m_folder, as open() reached it
  std::string m_folderPath;           // and where the system named it then
  bool m_folderWasLink = false;       // the folder's own name was a link
  std::string m_root;                 // setRoot()
  std::shared_ptr<TreeFolders> m_folders;
  bool m_hasCommitBits = false;
  uint32_t m_commitBits = 0;
  uint32_t m_bitsOwner = platform::kNoOwner;
  uint32_t m_bitsGroup = platform::kNoOwner;
  bool m_fixed = false;
  uint32_t m_fixedBits = 0666;
  enum WriteBits { kAsGiven, kNoWrite, kOwnerWrites };
  WriteBits m_writeBits = kAsGiven;  // setReadOnly()
  bool giveWriteBits(VarnokHandle& h, LogBase* log);
};

// An OutputFile that creates or replaces `target` by the rule above.
class BesideFile {
 public:
  BesideFile(const char* target, LogBase& log,
             BesideTarget::Mode mode = BesideTarget::Mode::kReplace,
             const OpenWait* wait = nullptr);
  ~BesideFile();
  BesideFile(const BesideFile&) = delete;
  BesideFile& operator=(const BesideFile&) = delete;

  // Null when the file could not be created (the reason is logged).
  OutputFile* get() { return m_out.get(); }
  explicit operator bool() const { return m_out != nullptr; }
  OutputFile& operator*() { return *m_out; }
  // Closes the file and moves it over the target; `ok` false drops it.
  bool commit(bool ok);

 private:
  std::unique_ptr<OutputFile> m_out;
  LogBase& m_log;
};

// Copies what `from` holds from its position to its end into `to`, inside
// the kernel where the two allow it. False with the cause logged.
bool copyFileBytes(VarnokHandle& from, VarnokHandle& to, LogBase* log);

// Writes a whole file from memory by the rule above (a header, then data);
// `fixedBits` other than 0: BesideTarget::setFixedBits; `start`:
// BesideTarget::setStart (OutputFile::lookAtStart of `path` in `mode`, made
// when a call that writes once its transfer is done began).
bool writeWholeFileBeside(const char* path, const void* header, uint32_t headerLen,
                          const void* data, uint64_t dataLen, BesideTarget::Mode mode, LogBase* log,
                          const OpenWait* wait = nullptr, uint32_t fixedBits = 0,
                          const TargetStart* start = nullptr);
// The same at a native path taken as it is (no name repair), for files that
// their reader opens by the very name (the certificate store's files).
bool writeNativeFileBeside(const std::string& path, const void* data, uint64_t n,
                           BesideTarget::Mode mode, LogBase* log, uint32_t fixedBits = 0);

}  // namespace varnok
