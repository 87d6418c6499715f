// Parses arbitrary bytes as a MIME entity (strict and tolerant), writes the
// tree back, and parses that text again. The tree is written from a copy of
// it after the input and the original tree are gone: the exact bytes signed
// parts keep must be the tree's own. The copy is written once more after an
// edit of its first leaf.
#include <cstddef>
#include <cstdint>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "mime/mime_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  varnok::LogNull log;
  varnok::DataBuffer bytes;
  bytes.append(data, static_cast<uint32_t>(size));
  varnok::MimeMessage2 strict;
  strict.loadMimeDb(bytes, log);
  bytes.clearWithDeallocate();
  varnok::MimeMessage2 copy;
  copy.copyTreeFrom(strict, log);
  strict.clearPart();
  varnok::DataBuffer written;
  copy.getMimeTextDb(written, false, log);
  varnok::MimeMessage2 again;
  again.loadMimeDb(written, log);
  // An edit of the first leaf: every signed part above it is written from
  // its tree.
  varnok::MimeMessage2* leaf = &copy;
  while (leaf && leaf->getNumParts()) leaf = leaf->getPart(0);
  if (leaf) leaf->noteEdited();
  written.clear();
  copy.getMimeTextDb(written, false, log);
  varnok::StringBuffer text;
  text.appendN(data, static_cast<uint32_t>(size));
  varnok::MimeMessage2 tolerant;
  tolerant.loadMimeSb(text, log, !text.is7bit(0));
  tolerant.encodeBinaryLeavesBase64(log);
  varnok::StringBuffer out;
  tolerant.getMimeSb(out, false, log);
  tolerant.restoreBinaryLeaves(log);
  tolerant.convert8Bit(log);
  return 0;
}
