// File and directory calls in the shape of the Windows kernel functions the
// engine was written against, over POSIX. Paths are native UTF-8 ("/"
// separators); callers turn "\" into "/" where Windows would accept both.
//
// What Windows gives and POSIX does not is emulated:
// - share modes: every open records what it reads, writes or deletes and what
//   it refuses to share as open-file-description locks on bytes far beyond
//   any real file content, so a conflicting open, in this process or another,
//   fails with ERROR_SHARING_VIOLATION (32); a file opened without
//   FILE_SHARE_DELETE cannot be deleted or renamed meanwhile;
// - the read-only attribute is the owner-write permission bit; opening a
//   read-only file for writing and deleting it fail with ERROR_ACCESS_DENIED
//   (5), as on Windows, even for root;
// - the hidden attribute is a leading "." in the name;
// - a file's creation time is its birth time where the file system records
//   one (else its last-write time) and cannot be set.
// Every call sets the thread's last error (platform/win_error.h).
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/win_error.h"

namespace varnok::platform {

using HANDLE = intptr_t;
constexpr HANDLE INVALID_HANDLE_VALUE = -1;

constexpr uint32_t GENERIC_READ = 0x80000000u;
constexpr uint32_t GENERIC_WRITE = 0x40000000u;
constexpr uint32_t GENERIC_ALL = 0x10000000u;
constexpr uint32_t DELETE = 0x00010000u;
constexpr uint32_t FILE_READ_DATA = 0x0001u;
constexpr uint32_t FILE_WRITE_DATA = 0x0002u;
constexpr uint32_t FILE_APPEND_DATA = 0x0004u;

constexpr uint32_t FILE_SHARE_READ = 1;
constexpr uint32_t FILE_SHARE_WRITE = 2;
constexpr uint32_t FILE_SHARE_DELETE = 4;

constexpr uint32_t CREATE_NEW = 1;
constexpr uint32_t CREATE_ALWAYS = 2;
constexpr uint32_t OPEN_EXISTING = 3;
constexpr uint32_t OPEN_ALWAYS = 4;
constexpr uint32_t TRUNCATE_EXISTING = 5;

constexpr uint32_t FILE_ATTRIBUTE_READONLY = 0x1;
constexpr uint32_t FILE_ATTRIBUTE_HIDDEN = 0x2;
constexpr uint32_t FILE_ATTRIBUTE_SYSTEM = 0x4;
constexpr uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr uint32_t FILE_ATTRIBUTE_ARCHIVE = 0x20;
constexpr uint32_t FILE_ATTRIBUTE_DEVICE = 0x40;
constexpr uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr uint32_t FILE_ATTRIBUTE_SPARSE_FILE = 0x200;
constexpr uint32_t FILE_ATTRIBUTE_REPARSE_POINT = 0x400;
constexpr uint32_t FILE_ATTRIBUTE_COMPRESSED = 0x800;
constexpr uint32_t FILE_ATTRIBUTE_ENCRYPTED = 0x4000;
constexpr uint32_t INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;

constexpr uint32_t FILE_FLAG_BACKUP_SEMANTICS = 0x02000000u;
constexpr uint32_t FILE_FLAG_OPEN_REPARSE_POINT = 0x00200000u;
constexpr uint32_t FILE_FLAG_DELETE_ON_CLOSE = 0x04000000u;

constexpr uint32_t FILE_BEGIN = 0;
constexpr uint32_t FILE_CURRENT = 1;
constexpr uint32_t FILE_END = 2;

constexpr uint32_t MOVEFILE_REPLACE_EXISTING = 1;
constexpr uint32_t MOVEFILE_COPY_ALLOWED = 2;
constexpr uint32_t MOVEFILE_WRITE_THROUGH = 8;

constexpr uint32_t SYMBOLIC_LINK_FLAG_DIRECTORY = 1;
constexpr uint32_t SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE = 2;

constexpr uint32_t IO_REPARSE_TAG_SYMLINK = 0xA000000Cu;

// Opens or creates a file (or, with FILE_FLAG_BACKUP_SEMANTICS, a directory).
// INVALID_HANDLE_VALUE on failure with the last error set. A directory opened
// without that flag fails with ERROR_ACCESS_DENIED, as on Windows. A FIFO
// or device is opened for just the access asked, without share modes;
// ERROR_SHARING_VIOLATION when the node was replaced by another kind while it
// was opened. A FIFO opened to write only does not wait for its reader, as a
// named pipe's open does not: with no reader there it fails at once with
// ERROR_PIPE_NOT_CONNECTED (the caller waits as long as it may); once open,
// its writes block as usual. FILE_APPEND_DATA without GENERIC_WRITE or
// FILE_WRITE_DATA opens a regular file for appending: each write goes to the
// end of the file as it is at that moment (the position moves there), in
// one write(2): one that meets a full disk or the file-size limit puts what
// fitted and fails, as the kernel's write does.
HANDLE CreateFile(const char* path, uint32_t access, uint32_t shareMode, uint32_t disposition,
                  uint32_t flagsAndAttributes);
bool CloseHandle(HANDLE h);

// Reads until n bytes are read or the end of the file is met (a regular file
// read on Windows does not come back short before the end).
bool ReadFile(HANDLE h, void* buf, uint32_t n, uint32_t* numRead);
bool WriteFile(HANDLE h, const void* data, uint32_t n, uint32_t* numWritten);
// 64-bit move from the start, the current position or the end; a resulting
// negative position fails with ERROR_NEGATIVE_SEEK.
bool SetFilePointerEx(HANDLE h, int64_t distance, int64_t* newPosition, uint32_t moveMethod);
bool SetEndOfFile(HANDLE h);
bool GetFileSizeEx(HANDLE h, int64_t* size);
// Times as FILETIME values (100-ns units since 1601-01-01 UTC); null outputs
// are skipped, and null inputs leave that time unchanged.
bool GetFileTime(HANDLE h, uint64_t* creation, uint64_t* lastAccess, uint64_t* lastWrite);
bool SetFileTime(HANDLE h, const uint64_t* creation, const uint64_t* lastAccess,
                 const uint64_t* lastWrite);
// SetFileTime for a name of a folder, a link itself not followed.
bool SetFileTimeIn(HANDLE folder, const char* name, const uint64_t* lastAccess,
                   const uint64_t* lastWrite);
bool FlushFileBuffers(HANDLE h);
// Copies up to maxBytes from one file's position to the other's inside the
// kernel, advancing both positions; *copied is 0 at the end of the input.
// Fails with ERROR_NOT_SUPPORTED where the files do not allow it.
bool CopyFileRange(HANDLE from, HANDLE to, uint64_t maxBytes, uint64_t* copied);
// Appends the first `n` bytes of `from` to `to` (opened to append), in
// bounded reads and O_APPEND writes: the kernel copies no bytes into a file
// opened to append, and a description without O_APPEND would overwrite
// another appender's bytes. Two of the library's copies into one file take
// turns where each holds its turn (TryAppendTurn) over the copy. The blocks
// of `from` already copied are given back as the copy goes (hole punched),
// so a staged body needs its room about once. Fails before writing where
// `from` holds fewer than `n` bytes (ERROR_HANDLE_EOF) or the file-size
// limit leaves no room for them (EFBIG).
// `range` tells what reached a regular `to`, also on failure: `count` bytes
// from `start` to `end`, and whether another writer's bytes came between.
struct AppendedRange {
  uint64_t count = 0;
  int64_t start = -1;
  int64_t end = -1;
  bool split = false;
};
bool AppendFileBytes(HANDLE from, uint64_t n, HANDLE to, AppendedRange* range);
// The turn of one staged copy into the file of `to`: an advisory write lock
// of its open description on one byte beside the share-mode slots, tried
// once. kBusy: another of the library's copies holds it (try again later);
// kForeign: another program's lock covers it (a read lock, or a lock over
// more than that byte, such as a whole-file lock: no copy is ahead);
// kUnguarded: the file system keeps no such locks. EndAppendTurn gives a
// held turn back (closing `to` does too, also when the process dies).
enum class AppendTurn { kHeld, kBusy, kForeign, kUnguarded };
AppendTurn TryAppendTurn(HANDLE to);
void EndAppendTurn(HANDLE to);
// The native descriptor behind a handle (-1 for an invalid handle).
int handleFd(HANDLE h);
// True for a file opened to append (FILE_APPEND_DATA alone).
bool HandleAppends(HANDLE h);

// ---- One open file reached again ----
// A second handle to the open file of `h`, sharing its open description
// (its position and share locks): kept across a close that may fail, so that
// what was written can still be put right in the same file whatever has
// since taken its name. INVALID_HANDLE_VALUE, with the last error, on
// failure.
HANDLE DuplicateFileHandle(HANDLE h);
// The device and file number of an open file.
bool GetHandleIdentity(HANDLE h, uint64_t* device, uint64_t* fileNumber);
// What RemoveNameOfEmptyFile found and did.
enum NameRemoval {
  kNameRemoved = 0,
  kNameFree,         // nothing stands at the name
  kNameOfOtherFile,  // another file (or a link) stands there now
  kFileNotEmpty,     // the file holds bytes
  kFileInUse,        // another open of it refuses deletion
  kNameRemoveFailed  // the removal itself failed (the last error says why)
};
// Removes `name` in the open `folder` (a link itself not followed) only
// while it names the open regular file `h`, that file holds no byte and no
// other open of it refuses deletion: a file the caller made and emptied
// again, never a file that has since taken the name nor one another writer
// has written to.
int RemoveNameOfEmptyFile(HANDLE folder, const char* name, HANDLE h);
// Cuts the open regular file `h` to `length` only while `h` is the file's
// one open and the file is `expectedSize` long: a write lease is held
// across the look and the cut, so no other process can write to the file in
// between (an open by anyone else waits until it ends). Nothing is done
// when another open exists (kCutNotSure) or no lease can be had (kCutNoLease:
// not the file's owner without CAP_LEASE; a file system without leases). With
// `removeName` in `removeFolder` (a file the caller made, cut back to
// nothing), RemoveNameOfEmptyFile runs under the same lease once the cut is
// done, its result in `*removal`; an open that had already looked the name
// up waits out the lease and then reaches the removed file.
enum CutResult { kCutDone = 0, kCutSizeChanged, kCutNotSure, kCutFailed, kCutNoLease };
int CutBackWhileOnlyOpen(HANDLE h, int64_t expectedSize, int64_t length,
                         HANDLE removeFolder = INVALID_HANDLE_VALUE, const char* removeName = nullptr,
                         int* removal = nullptr);

uint32_t GetFileAttributes(const char* path);
bool SetFileAttributes(const char* path, uint32_t attributes);

bool CreateDirectory(const char* path);
// Also removes a symbolic link to a directory (not its target).
bool RemoveDirectory(const char* path);
// Fails with ERROR_ACCESS_DENIED for a read-only file or a directory and with
// ERROR_SHARING_VIOLATION while the file is open without FILE_SHARE_DELETE.
bool DeleteFile(const char* path);
// Renames; fails with ERROR_ALREADY_EXISTS when the target exists.
bool MoveFile(const char* from, const char* to);
// Across file systems it fails with ERROR_NOT_SAME_DEVICE, whatever the
// flags: a copy is the file layer's (FileSys::moveFileReplace), so that it
// replaces a file only once complete.
bool MoveFileEx(const char* from, const char* to, uint32_t flags);

// ---- Replacing a whole file by one written beside it ----
// The file that writing to `path` reaches: every symbolic link of the last
// element followed (a relative link read from the link's directory, a
// dangling one giving the path it names). ERROR_CANT_RESOLVE_FILENAME after
// 40 links. A link the kernel would not follow for this process
// (fs.protected_symlinks: another user's link in a sticky world-writable
// folder not of that user) fails with ERROR_ACCESS_DENIED (EACCES), `out`
// then naming that link.
bool ResolveWriteTarget(const char* path, std::string& out);
// The kinds of what a path names.
enum PathKind {
  kKindFile = 1,
  kKindDirectory = 2,
  kKindLink = 3,
  kKindCharDevice = 4,
  kKindFifo = 5,
  kKindSocket = 6,
  kKindBlockDevice = 7,
  kKindOther = 99
};
// The permission bits (07777) of what exists at `path`, a link itself not
// followed, and its kind (PathKind). False (ERROR_FILE_NOT_FOUND) when
// nothing is there.
bool GetPermissionBits(const char* path, uint32_t* mode, int* kind);
// The kind (PathKind) of an open file; 0 for an invalid handle.
int HandleKind(HANDLE h);
// Gives an open file these permission bits.
bool SetPermissionBits(HANDLE h, uint32_t mode);
// What the file system records of a path without opening it: the kind as
// GetPermissionBits gives it (3, a link, only when links are not followed),
// the size, the permission bits, the access and modification times in
// seconds since 1970, and the device and file number. False with the last
// error set when nothing is there (or a followed link leads nowhere).
struct PathFacts {
  int kind = 0;
  uint64_t size = 0;
  uint32_t mode = 0;
  int64_t atime = 0;
  int64_t mtime = 0;
  uint64_t device = 0;
  uint64_t fileNumber = 0;
};
bool GetPathFacts(const char* path, bool followLinks, PathFacts* out);
// The same for the name `name` (no "/") of a folder held open, a link
// itself not followed (with `followLink`, a link at the name followed);
// `node`, when given, receives the same look's NodeFacts.
struct NodeFacts;
bool GetPathFactsIn(HANDLE folder, const char* name, PathFacts* out, bool followLink = false,
                    NodeFacts* node = nullptr);
// The names of a folder held open ("." and ".." left out), in the order the
// file system gives them. False with the last error set when it cannot be read.
bool ListNamesIn(HANDLE folder, std::vector<std::string>* names);
// Renames `from` over `to` in one step, whatever the target's attributes;
// a target open elsewhere without FILE_SHARE_DELETE is not replaced
// (ERROR_SHARING_VIOLATION). With noReplace nothing that exists at `to` is
// replaced (ERROR_FILE_EXISTS), as the rename itself checks, so two writers
// cannot both succeed.
bool RenameInPlace(const char* from, const char* to, bool noReplace);

// ---- Names in a folder held open ----
// A folder held by a handle (links on its path followed as they are now), so
// that a name made in it is later removed or renamed in that same folder,
// even when its path has since been moved or replaced by a link. Closed with
// CloseHandle; ERROR_PATH_NOT_FOUND when no folder is there.
HANDLE OpenFolder(const char* path);
// The folder `name` (a single name, no "/") of a folder, never entered
// through a link (ERROR_DIRECTORY for a link or a non-directory) unless
// `followLink`; `create` makes it first when it is missing (`made` says
// whether this call made it). A folder it made is taken only while the
// name still holds a folder of the process's own: one another user put
// there in the gap is refused (ERROR_ACCESS_DENIED).
HANDLE OpenFolderIn(HANDLE folder, const char* name, bool create, bool* made = nullptr,
                    bool followLink = false);
// GetPermissionBits for a name of a folder, a link itself not followed.
bool GetPermissionBitsIn(HANDLE folder, const char* name, uint32_t* mode, int* kind);
// Opens the FIFO or character device `name` of a folder where it is, never
// through a link, as CreateFile opens such a node (a FIFO with no reader:
// ERROR_PIPE_NOT_CONNECTED at once); ERROR_SHARING_VIOLATION when it is not
// such a node.
HANDLE OpenNodeIn(HANDLE folder, const char* name, uint32_t access);
// Creates the file `name` (a single name, no "/") in the folder as CreateFile
// does with CREATE_NEW and FILE_FLAG_OPEN_REPARSE_POINT: exclusively, never
// through a link, with the access and share mode asked and the permission
// bits `bits` (narrowed by the umask) from its first moment.
HANDLE CreateNewFileIn(HANDLE folder, const char* name, uint32_t access, uint32_t shareMode,
                       uint32_t bits = 0666);
// A writer's own temporary file: created as CreateNewFileIn creates it,
// read-write, but without the share-mode locks. Its name is hidden and
// random, known to no other open, and its handle is closed before the file
// takes a name another open may reach, so the locks could guard nothing.
HANDLE CreateTempFileIn(HANDLE folder, const char* name, uint32_t bits);
// A new read-write file in the folder that has no name (O_TMPFILE), with
// the permission bits `bits` narrowed by the umask; it goes when its last
// handle closes. Fails where the file system makes no such file. It is
// written to append: bytes cut away underneath (a truncate through
// /proc/PID/fd) stay missing from its size, rather than left as a hole.
HANDLE CreateUnnamedFileIn(HANDLE folder, uint32_t bits);
// A private (0600) read-write file in the folder at `folderPath` that no
// name reaches: unnamed where the file system allows (O_TMPFILE), else made
// under a random name (O_EXCL, never through a link) that is removed at once.
// Written to append, as CreateUnnamedFileIn's.
HANDLE CreateHiddenTempFile(const char* folderPath);
// Removes the name from the folder, whatever the file's attributes (a
// temporary file of the caller's own).
bool RemoveNameIn(HANDLE folder, const char* name);
// RenameInPlace for two names of the folder.
bool RenameInFolder(HANDLE folder, const char* from, const char* to, bool noReplace);
// Removes the folder `name` of a folder only when it is empty, never a link
// (a folder the caller made and now takes back).
bool RemoveEmptyFolderIn(HANDLE folder, const char* name);
// Opens the existing regular file `name` of a folder where it is, never
// through a link and never creating it, as CreateFile does with
// OPEN_EXISTING (the read-only attribute refuses writing; FILE_APPEND_DATA
// alone opens it to append); ERROR_SHARING_VIOLATION when it is not a
// regular file or the share mode is refused.
HANDLE OpenFileIn(HANDLE folder, const char* name, uint32_t access, uint32_t shareMode);
// One look at a node: its kind, permission bits, owner, group and identity.
struct NodeFacts {
  int kind = 0;       // PathKind; 0 when nothing is there
  uint32_t mode = 0;  // 07777
  uint32_t owner = 0;
  uint32_t group = 0;
  uint64_t device = 0;
  uint64_t fileNumber = 0;
  uint32_t links = 0;  // names the node has
};
// An owner or group no file has (uid_t -1).
constexpr uint32_t kNoOwner = 0xFFFFFFFFu;
// The owner a file this process creates gets (its effective user).
uint32_t ProcessOwner();
inline bool SameNode(const NodeFacts& a, const NodeFacts& b) {
  return a.kind == b.kind && a.device == b.device && a.fileNumber == b.fileNumber;
}
// The facts of a name of a folder, a link itself not followed; false
// (ERROR_FILE_NOT_FOUND, `out` cleared) when nothing is there.
bool GetNodeFactsIn(HANDLE folder, const char* name, NodeFacts* out);
// The facts of an open file.
bool GetHandleFacts(HANDLE h, NodeFacts* out);
// Opens what stands at the name `name` of a folder to take its attributes
// over, never through a link, never opening a FIFO or device: `facts` is
// the one look at it, and a regular file is opened for reading where the
// process may (else *readError is why not). ERROR_FILE_NOT_FOUND when
// nothing is there.
HANDLE OpenToLookIn(HANDLE folder, const char* name, NodeFacts* facts, int* readError);
// The kernel's rule for an open with O_CREAT of the existing regular file
// or FIFO `node` of a folder (fs.protected_regular, fs.protected_fifos):
// in a sticky folder writable by others (by its group, at setting 2), a
// node whose owner is neither this process nor the folder's owner is
// refused, root included. A setting that cannot be read counts as 1.
bool CreatingOpenRefused(HANDLE folder, const NodeFacts& node);
// Renames `from` over `to` (names of the folder) while `to` is still
// `expected` and `from` is `own` (ERROR_FILE_INVALID when `from` is not):
// nothing there (kind 0: a node that came meanwhile is never replaced,
// ERROR_FILE_EXISTS), or that very node (else ERROR_FILE_INVALID, and
// nothing is renamed). A plain rename, so that honest writers of one name
// all succeed and the last one's file stays. True exactly when the rename
// put `own` at `to`: the name holds it afterwards, or it lost its last name
// to a later writer's file there, one of its owner with one name (as a
// writer of that name makes it). The kernel does not say what a rename
// moved, so a file of another owner, or another file's hard link, at `to`
// while `own` has no name left counts as put at `from` just before the
// rename. False with ERROR_FILE_INVALID when it moved something else. A regular
// file open elsewhere without FILE_SHARE_DELETE is not replaced
// (ERROR_SHARING_VIOLATION).
bool ReplaceNodeIn(HANDLE folder, const char* from, const char* to, const NodeFacts& expected,
                   const NodeFacts& own);
// The folder is append-only (chattr +a): a name made there can be neither
// renamed nor removed.
bool FolderKeepsEveryName(HANDLE folder);
// How many more descriptors the process may open now: its soft
// RLIMIT_NOFILE less those open (listed in /proc/self/fd, else the numbers
// below the limit found free by a sweep). A room of `enough` or more may be
// answered by any figure not below `enough`: the sweep stops there. SIZE_MAX
// when the limit is unlimited.
size_t DescriptorsLeft(size_t enough);
// Whether an open failed for want of descriptors (EMFILE, ENFILE): a lack
// of room, not an answer about the node.
inline bool OutOfDescriptors(int err) { return err == EMFILE || err == ENFILE; }
// Gives an open file these permission bits, less S_ISUID unless the file's
// owner is `bitsOwner` and less S_ISGID unless its group is `bitsGroup`:
// the bits stay only with the owner and group they belonged to (kNoOwner:
// none). Without CAP_FSETID, both go as a write clears them (S_ISGID only
// with group execution).
bool SetPermissionBitsAs(HANDLE h, uint32_t mode, uint32_t bitsOwner, uint32_t bitsGroup);
// The extended attributes of a node, as read once (POSIX ACLs among them),
// less those that describe its content (security.capability, security.ima,
// security.evm, trusted.overlay.*, user.overlay.*). `read` false: the node
// could not be read, and it counts as having none.
struct NodeAttributes {
  bool read = false;
  std::vector<std::string> names;
  std::vector<std::vector<char>> values;
};
// Reads the attributes of `from` (opened by OpenToLookIn); *readError is
// the cause when some could not be read (0 when they were, or the file
// system keeps none).
void ReadNodeAttributes(HANDLE from, NodeAttributes* out, int* readError);
// Gives the open file `to` the owner and group of `facts` and the attributes
// `attributes`, each only where the process may set it: what it may not set
// (another owner, a group it is not in, a trusted attribute) stays as `to`
// has it, and *allKept becomes false. What `to` has and `attributes` lacks
// goes (the labels security.* aside), so that `to` has exactly the old
// file's access ACL, none when it has none or could not be read (not the one
// a folder's default ACL gave it). False with the last error set when the
// file system fails to store them (no room) or `to`'s own attributes cannot
// be listed (an ACL it has might stay).
bool GiveOwnerAndAttributes(const NodeFacts& facts, const NodeAttributes& attributes, HANDLE to,
                            bool* allKept);
// ReadNodeAttributes of `from`, then GiveOwnerAndAttributes to `to`.
bool TakeOverOwnerAndAttributes(HANDLE from, const NodeFacts& facts, HANDLE to, bool* allKept,
                                int* readError);

bool CreateSymbolicLink(const char* linkPath, const char* target, uint32_t flags);
// The reparse tag of a handle opened with FILE_FLAG_OPEN_REPARSE_POINT:
// IO_REPARSE_TAG_SYMLINK for a symbolic link, else ERROR_NOT_A_REPARSE_POINT.
bool GetReparseTag(HANDLE h, uint32_t* tag);
// The resolved absolute path of an open handle.
bool GetFinalPathNameByHandle(HANDLE h, std::string& out);
// The device and file number of the directory a path names (a link
// followed), and whether the path itself is a symbolic link.
bool GetDirectoryIdentity(const char* path, uint64_t* device, uint64_t* fileNumber, bool* isLink);

// Absolute form of a path: relative paths are joined to the current
// directory; "." and ".." components are removed by text, links are not
// followed. Paths beginning with "//" are taken as they are.
bool GetFullPathName(const char* path, std::string& out);
bool GetCurrentDirectory(std::string& out);
bool SetCurrentDirectory(const char* path);
// The temporary directory ($TMPDIR or /tmp) with a trailing "/".
bool GetTempPath(std::string& out);
bool GetModuleFileName(std::string& out);

// Directory search. The pattern is a directory followed by a name pattern
// with "*" and "?" ("*.*" and "*" match every name), letter case ignored. As on
// Windows, "." and ".." come first.
struct WIN32_FIND_DATA {
  uint32_t dwFileAttributes = 0;
  uint64_t ftCreationTime = 0;
  uint64_t ftLastAccessTime = 0;
  uint64_t ftLastWriteTime = 0;
  uint64_t nFileSize = 0;
  std::string cFileName;
};
HANDLE FindFirstFile(const char* pattern, WIN32_FIND_DATA* data);
bool FindNextFile(HANDLE h, WIN32_FIND_DATA* data);
bool FindClose(HANDLE h);

}  // namespace varnok::platform
