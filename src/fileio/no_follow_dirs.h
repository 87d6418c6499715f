// The directories a tree writer (archive extraction, tree downloads) makes
// below the root a caller chose, never walking through a symbolic link that
// stands on the way: a link planted at a directory's name could lead the
// writes outside the root. The root itself (the first `trusted` characters
// of a path) is made like mkdir -p, its links followed.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace varnok {

class LogBase;
class TreeFolders;
class VarnokHandle;

// True when the name `name` of `folder` (a folder the tree writer's walk
// holds) is a symbolic link, with the refusal logged (`shown`: its path as
// logs name it): the tree writer does not enter it.
bool refuseDirLinkIn(const VarnokHandle& folder, const std::string& name, const std::string& shown,
                     LogBase& log);

// Creates the missing directories of `dirPath`. False when one cannot be
// made, a part is not a directory, or a part below the root is a symbolic
// link (`throughLink` then set, so that the writer can skip that entry and
// go on with the rest). With `folders` holding the run's root, the parts
// below the root are judged and made in that held folder, by the run's walk,
// never by the path.
bool makeDirsNoFollow(const std::string& dirPath, LogBase& log, size_t trusted = 0,
                      bool* throughLink = nullptr, TreeFolders* folders = nullptr);
// A run's root and the missing folders above it, made like mkdir -p (links
// followed) by the same walk: the folder reached is held in `root`, and the
// paths of the folders this call made go to `madeDirs`, outermost first.
bool makeRootDirs(const std::string& dirPath, LogBase& log, VarnokHandle& root,
                  std::vector<std::string>* madeDirs);
// The same for the directory a file is written into.
bool makeParentDirsNoFollow(const std::string& filePath, LogBase& log, size_t trusted = 0,
                            bool* throughLink = nullptr, TreeFolders* folders = nullptr);

}  // namespace varnok
