// The MHT unpacker over any MIME text, in the renaming and the direct mode, into
// a temporary directory: nothing may be written beside the unpack directory.
#include <dirent.h>
#include <ftw.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_util.h"
#include "web/mhtml_unpack.h"

namespace {

// Unpacks the input into the subdirectory u of a temporary directory, then lists that directory
// and fails on any entry other than u. The first input byte picks the modes. The parent directory
// is made once and reused by later runs, so u is deleted after each unpack.
std::string g_parent;

// Deletes a whole tree because FTW_DEPTH visits a directory's contents before the directory
// itself, which remove needs to find empty.
int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
  return ::remove(path);
}

const std::string& parent() {
  if (g_parent.empty()) {
    // mkdtemp replaces the X's in place, so this must be a writable array.
    char tmpl[] = "/tmp/vn_unpack_fuzz_XXXXXX";
    g_parent = ::mkdtemp(tmpl);
  }
  return g_parent;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t sel = in.take();
  const std::string& top = parent();
  std::string dir = top + "/u";
  varnok::MhtmlUnpack u;
  u.unpackDir.setFromUtf8(dir.c_str());
  u.htmlFileName.setFromUtf8("page.html");
  u.partsDir.setFromUtf8(sel & 2 ? "." : "parts");
  u.partsUrlDir.setFromUtf8(sel & 2 ? "" : "parts");
  u.renameParts = !(sel & 1);
  u.keepWholeHtml = !(sel & 4);
  u.relativeHtmlPaths = !(sel & 8);
  varnok::StringBuffer text;
  text.appendN(in.data(), in.size());
  varnok::LogNull log;
  u.unpackMime(text, nullptr, log);
  DIR* d = ::opendir(top.c_str());
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != ".." && n != "u")
      fuzz::fail("a file was written outside the unpack directory");
  }
  ::closedir(d);
  ::nftw(dir.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
  return 0;
}
