// Path text rules of the file-system layer, on UTF-8 std::string. Both "/"
// and "\" separate components on input; composed paths use the native
// separator "/" (where the Windows original wrote "\"), so every result can
// go to the operating system as it is.
#pragma once

#include <string>
#include <vector>

namespace varnok::pathtext {

constexpr char kSep = '/';

bool isSep(char c);
// Every "\" becomes "/".
std::string toNative(std::string path);
// Removes spaces, TAB, CR and LF at both ends.
std::string trimWs(const std::string& s);

// The text after the last separator (the whole text when there is none).
std::string afterLastSep(const std::string& path);
// Absolute full form: relative paths joined to the current directory, "."
// and ".." removed by text. False (out = the native input) on failure.
bool fullPath(const std::string& path, std::string& out);
// The path as the kernel reads it, made absolute: a relative path joined to
// the current directory, its "." and ".." left to the kernel (".." after a
// link goes up from where the link leads).
std::string fromCurrentDir(const std::string& path);
// The long-path form of the original is the absolute path here, as the
// kernel reads it (fromCurrentDir; "NUL" stays).
std::string longPath(const std::string& path);
// The file-name part of a path; empty for a path ending in a separator.
std::string finalPathPart(const std::string& path);

std::string combineDirAndFilename(const std::string& dir, const std::string& name);
std::string combinePaths(const std::string& base, const std::string& rel);
bool isAbsolutePath(const char* path);
std::string removePathRoot(const std::string& path);
std::string removeLastPathPart(const std::string& path);
std::string canonicalizePath(const std::string& path);
std::string sanitizeWindowsPath(const std::string& path, bool deviceNames);
// The names of a "/"-separated path in order, its empty and "." names left
// out ("..", kept, is the caller's to judge).
std::vector<std::string> pathNames(const std::string& path);
// The name an archive entry is stored under for a path: its empty and "."
// names dropped and each ".." taken away with the name before it (one that
// would climb above the start, as in "../data", goes alone), so that no
// stored name leaves the folder it is extracted into; a final "/" stays.
std::string storedEntryName(const std::string& path);

}  // namespace varnok::pathtext
