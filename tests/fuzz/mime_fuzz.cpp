// Parses arbitrary bytes as a MIME entity (strict and tolerant), writes the
// tree back, and parses that text again. The tree is written from a copy of
// it after the input and the original tree are gone: the exact bytes signed
// parts keep must be the tree's own. The copy is written once more after an
// edit of its first leaf, and the whole text once more with its binary leaves
// written base64 in place. Edits of the reparsed tree check that no part above
// an edit keeps the bytes it came in, after a part is given bytes again and
// after a marked part moves below one that holds bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "mime/mime_message.h"

namespace {

void checkedEdit(varnok::MimeMessage2* part) {
  part->noteEdited();
  for (const varnok::MimeMessage2* p = part; p; p = p->getParent())
    if (p->getRawText().getSize()) __builtin_trap();
}

varnok::MimeMessage2* firstLeaf(varnok::MimeMessage2* p) {
  while (p->getNumParts()) p = p->getPart(0);
  return p;
}

// The first part, in walk order, that holds the bytes it came in.
varnok::MimeMessage2* firstWithBytes(varnok::MimeMessage2& root) {
  std::vector<varnok::MimeMessage2*> work{&root};
  while (!work.empty()) {
    varnok::MimeMessage2* p = work.back();
    work.pop_back();
    if (p->getRawText().getSize()) return p;
    for (int i = p->getNumParts() - 1; i >= 0; --i) work.push_back(p->getPart(i));
  }
  return nullptr;
}

void editMarks(varnok::MimeMessage2& tree, const uint8_t* data, size_t size) {
  varnok::MimeMessage2* leaf = firstLeaf(&tree);
  checkedEdit(leaf);
  if (leaf->getParent()) {
    leaf->getParent()->setRawText(data, static_cast<uint32_t>(size < 16 ? size : 16));
    checkedEdit(leaf);
  }
  varnok::MimeMessage2* holder = firstWithBytes(tree);
  varnok::MimeMessage2* parent = leaf->getParent();
  // The leaf has no parts, so the holder is never below it.
  if (!holder || !parent || holder == leaf) return;
  parent->detachPartAt(0);
  holder->appendPart(leaf);
  if (holder->getRawText().getSize()) __builtin_trap();
  checkedEdit(firstLeaf(holder));
}

}  // namespace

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
  editMarks(again, data, size);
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
  // Both encodings of binary leaves (attached messages read through for the
  // CRLF form), each put back exactly when its guard goes.
  varnok::DataBuffer asLoaded;
  tolerant.getMimeTextDb(asLoaded, false, log);
  for (bool forCrlfForm : {false, true}) {
    {
      varnok::BinaryLeavesEncoded encoded(tolerant, log, forCrlfForm);
      varnok::StringBuffer out;
      tolerant.getMimeSb(out, false, log);
    }
    varnok::DataBuffer back;
    tolerant.getMimeTextDb(back, false, log);
    if (!back.equals(asLoaded)) abort();
  }
  tolerant.convert8Bit(log);
  // The whole text with its binary leaves written base64 in place, as a send
  // gives it (signed text as it is, or refused): where it changes, it reads again.
  varnok::DataBuffer input, encodedText;
  input.append(data, static_cast<uint32_t>(size));
  if (varnok::MimeMessage2::encodeBinaryLeavesForLines(input, encodedText, log) &&
      encodedText.getSize()) {
    varnok::MimeMessage2 sent;
    if (!sent.loadMimeDb(encodedText, log)) abort();
  }
  return 0;
}
