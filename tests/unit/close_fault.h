// A close that fails with EIO, for the tests of what a writer does then. The
// unit tests that include this are linked with -Wl,--wrap=close (see
// CMakeLists.txt), so every close the library makes passes through here;
// unarmed, it is the ordinary close.
#pragma once

#include <string>

namespace vtest {

// Arms one failure: the next close of a descriptor open for writing on the
// file at `path` (at that moment) closes it and then reports EIO, as a network file
// system reports a write it lost. With `renameOver`, that file is first
// renamed over `path`, as another process may do at that moment.
void armCloseEio(const std::string& path, const std::string& renameOver = "");
// Whether the armed failure happened (and disarms).
bool closeEioFired();

}  // namespace vtest
