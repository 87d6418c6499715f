// Helpers shared by the IMAP fuzz targets: what a server sends, cut into entries by the
// bounded entry reader as it arrives in reads of a given size.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "imap/imap_wire.h"

namespace fuzz {

// The entries of n bytes handed to the reader `piece` bytes a read, appended to `out`; the
// reading stops at the reader's first fault, as a session's does.
inline void imapEntries(const char* p, size_t n, size_t piece, std::vector<std::string>& out) {
  varnok::ImapEntryReader reader;
  std::string entry, reason;
  for (size_t at = 0; at < n; at += piece) {
    reader.feed(p + at, n - at < piece ? n - at : piece);
    varnok::ImapEntryReader::Result r;
    while ((r = reader.next(entry, reason)) == varnok::ImapEntryReader::kEntry)
      out.push_back(entry);
    if (r == varnok::ImapEntryReader::kError) return;
  }
}

}  // namespace fuzz
