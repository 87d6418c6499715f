// The folders of one tree writer's run (an archive extracted, a tree
// downloaded) below the root it writes into. Each folder is entered once,
// by its name in the one above and never through a link, and its
// descriptor is kept for the rest of the run, so a file of the run opens its
// folder in one step however deep it lies, rather than walking down from the
// root name by name.
//
// A kept folder is used again only while the system still names it where it
// was entered (its path read back from the descriptor): a folder moved away
// or swapped for a link during the run, or one whose folder above was, is
// entered afresh from the nearest folder still in place, so the link is met
// and refused as on the first walk, and no file of the run lands in a folder
// moved outside the root. A folder is kept only where the system names it
// inside the folder it was entered from: one whose parent left the tree
// between the two steps of a walk leads outside it and is walked again. Only a small share of the process's descriptor
// limit stays open at once (the folders used longest ago go first), so a run
// over any number of folders stays well within it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fileio/varnok_handle.h"
#include "platform/win_file.h"

namespace varnok {

class TreeFolders {
 public:
  TreeFolders() = default;
  TreeFolders(const TreeFolders&) = delete;
  TreeFolders& operator=(const TreeFolders&) = delete;

  // Opens into `into` the folder `below` (names separated by "/", "." and
  // empty names skipped) of `root` (a folder the caller chose, its links
  // followed). False with the last error set (ERROR_DIRECTORY for a link,
  // a non-directory or a ".." on the way), `into` then closed. One run has
  // one root: a call with another root lets every kept folder go first.
  // `at`, when given, is set to where the system names the folder now;
  // `facts`, to the folder's identity where the run knows it (kind 0 else),
  // so that the files of one folder need no look at it of their own.
  bool open(const std::string& root, const std::string& below, VarnokHandle& into,
            std::string* at = nullptr, platform::NodeFacts* facts = nullptr);
  // Opens the run's root, `root` (its links followed, as the caller named
  // it), when the call begins and holds it for the rest of the run: every
  // later open() walks from this folder, wherever it stands then, and the
  // root's path is not read again (a link or folder put at it meanwhile, or
  // another current directory, is never followed). False, holding nothing,
  // when the root cannot be opened yet (a writer that makes it at its first
  // file): the first open() then reaches it by its path and holds it.
  bool holdRoot(const std::string& root);
  // A node another user put at the name of a folder the run had just made:
  // the run never enters it (refused() says so for its identity).
  void refuseNode(const platform::NodeFacts& node);
  bool refused(const platform::NodeFacts& node);
  // The run's root, made by the run after holdRoot() found nothing there,
  // held from now on as `made` (a folder just made) holds it.
  void holdMadeRoot(const VarnokHandle& made);
  // Whether holdRoot() holds the run's root: a folder reached by open() is
  // then where the run's own walk from that root leads, whatever the paths
  // say.
  bool holdsRoot();
  // Gives the folder `below` of `root` (as open() reaches it) these times
  // (FILETIME values, as SetFileTime takes them): it is named in the folder
  // above it as the run's walk reaches that one, and never through a link.
  bool setFolderTimes(const std::string& root, const std::string& below, uint64_t lastAccess,
                      uint64_t lastWrite);
  // Whether `folder` keeps every name (append-only), looked at once a run
  // for each folder: only the superuser can change it, and every file of
  // the folder asks.
  // `facts` are the folder's own (GetHandleFacts).
  bool keepsEveryName(const VarnokHandle& folder, const platform::NodeFacts& facts);
  // A folder this run made itself (its mkdir succeeded), by its identity.
  void noteMade(const platform::NodeFacts& folder);
  // This run made `folder` (held in `handle`) below the root it holds, or
  // made that root: no name in it was taken when the call began, so a file
  // of the run may be made at its own name there (fileio/beside_file.h). The
  // root is the run's wherever it stands; a folder below is the run's only
  // while it stays where the run's walk from the root reaches it, looked at
  // by madeFolderStays() before such a file counts as done. A folder below
  // is held for that look (no more than a share of the descriptors left);
  // past that share its files wait beside their names, as in any folder.
  bool madeHere(const VarnokHandle& handle, const platform::NodeFacts& folder);
  // Whether the made folder `folder`, `below` the root, is still the one the
  // walk from the held root reaches at its names (the held root always is).
  // Looked at once per folder while no file of the run is opened in
  // between. When it is not, `moved` is given the folder itself, wherever it
  // stands now, so that what the run made in it can be taken back. A walk
  // that fails for want of a descriptor or by an I/O error tells nothing:
  // false with `*failed` its errno, and nothing is remembered.
  bool madeFolderStays(const platform::NodeFacts& folder, const std::string& below,
                       VarnokHandle& moved, int* failed = nullptr);

 private:
  struct Folder {
    VarnokHandle handle;
    std::string at;     // where the system named it when it was entered
    platform::NodeFacts facts;  // its identity, looked at when it was kept
    uint64_t used = 0;  // when it was last reached (m_clock)
  };
  enum class Walk { kEntered, kRefused, kMoved };
  // The kept folder for `key`, still where it was entered, or null.
  const Folder* inPlace(const std::string& key);
  const Folder* keep(const std::string& key, const VarnokHandle& h, std::string at = {});
  bool refusedHere(const VarnokHandle& h);
  // One walk from the deepest folder on the way still in place.
  Walk walk(const std::string& root, const std::vector<std::string>& names,
            const std::vector<std::string>& keys, VarnokHandle& into, std::string* at,
            platform::NodeFacts* facts);

  std::mutex m_lock;
  size_t m_most = 0;  // how many may stay open, set at the first open
  uint64_t m_clock = 0;
  std::string m_root;
  VarnokHandle m_heldRoot;  // holdRoot(): the root every walk starts from
  platform::NodeFacts m_heldRootFacts;
  bool m_holdRoot = false;  // holdRoot() was called: the root is held once it opens
  std::unordered_map<std::string, Folder> m_folders;  // by the names below the root; "" the root
  std::map<std::pair<uint64_t, uint64_t>, bool> m_keepsEveryName;  // by device and file number
  std::set<std::pair<uint64_t, uint64_t>> m_made;                   // noteMade(), the same
  std::set<std::pair<uint64_t, uint64_t>> m_refused;                // refuseNode(), the same
  // The made folders below the root that files were made in, by device and
  // file number, each with the last madeFolderStays() answer and the count
  // of madeHere() calls it was given after (m_opens).
  struct MadeFolder {
    VarnokHandle handle;
    bool stays = true;
    uint64_t judgedAt = 0;  // 0: not looked at yet
  };
  std::map<std::pair<uint64_t, uint64_t>, MadeFolder> m_madeHeld;
  size_t m_mostMade = 0;
  uint64_t m_opens = 0;
};

}  // namespace varnok
