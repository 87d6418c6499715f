// Windows shortcut files (".lnk", the Shell Link Binary File Format), read
// only: a quick test whether a file is a shortcut that can be walked, and a
// reader of the texts of its StringData section.
#pragma once

#include "core/xstring.h"

namespace varnok {

class LogBase;

// The StringData texts of a shortcut, each empty unless present.
struct ShellLinkStrings {
  XString name;
  XString relativePath;
  XString workingDir;
  XString arguments;
  XString iconLocation;
};

// True when the file (".lnk" appended unless the path ends with ".lnk" or
// ".LNK") is at most 100,000 bytes and walks as a shortcut.
bool isShellLink(const XString& path, LogBase& log);
// Reads the whole shortcut; false (with the datum "failPoint") when a field
// lies beyond the end of the file.
bool readShellLink(const XString& path, ShellLinkStrings& out, LogBase& log);

}  // namespace varnok
