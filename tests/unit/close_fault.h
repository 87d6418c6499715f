// A close, fsync or rename that fails with EIO, for the tests of what a
// writer does then. The unit tests that include this are linked with
// -Wl,--wrap=close,--wrap=fsync,--wrap=renameat2,--wrap=openat,--wrap=flistxattr
// (see CMakeLists.txt), so
// every such call the library makes passes through here; unarmed, it is the
// ordinary call.
#pragma once

#include <functional>
#include <string>

namespace vtest {

// Arms one failure: the next close of a descriptor open for writing on the
// file at `path` (at that moment) closes it and then reports EIO, as a network file
// system reports a write it lost. With `renameOver`, that file is first
// renamed over `path`, as another process may do at that moment.
void armCloseEio(const std::string& path, const std::string& renameOver = "");
// Whether the armed failure happened since it was armed (and disarms).
bool closeEioFired();

// One step of a commit in a folder.
enum class Step { kFsync, kClose, kRename, kListAttributes };
// Arms one failure at the next `step` in the folder of `path`: an fsync
// (reported after it ran), a close (after it closed) or a listing of the
// extended attributes of a descriptor open for writing on a regular file
// there, or a rename onto `path`'s name (not done). Whether it happened:
// closeEioFired().
void armStepEio(Step step, const std::string& path);
// Arms one race: just before the next rename onto `path`'s name, `other` is
// renamed over the name being renamed, as another process may do in that
// instant; the rename then goes on. Whether it happened: closeEioFired().
void armRenameOverSource(const std::string& path, const std::string& other);
// Arms one move: just before the next open for writing of `path`, the file
// there is renamed to `movedTo`, as another process may do between a
// writer's look at a file and its open. Whether it happened: closeEioFired().
void armMoveBeforeOpen(const std::string& path, const std::string& movedTo);
// Arms one act: at the next fsync of a descriptor open for writing on a
// regular file in the folder of `path`, `act` runs first (another process's
// change while the sync runs), then the sync. Whether it happened:
// closeEioFired().
void armDuringFsync(const std::string& path, std::function<void()> act);

}  // namespace vtest
