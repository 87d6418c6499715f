// Reads arbitrary bytes as the answer to FETCH and APPEND: the bounded entry
// reader cuts them into entries; each goes through the FETCH item reader,
// the BODYSTRUCTURE reader (envelopes, parameter lists, dispositions), the
// summary readers for one and for many messages, the UID reader, the
// APPENDUID reader, the literal elision, the matching of responses to the
// messages asked for and the collector of a set fetch (every body it keeps
// must lie inside its entry); the text also goes through the RFC 822 to
// IMAP date rewrite. A first byte of 0x80 or more (no response starts so)
// has the rest arrive in reads of 1 + its bits 3 to 6 bytes, which must cut
// the same entries as one read.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/log_base.h"
#include "fuzz_util.h"
#include "imap/imap_fetch.h"
#include "imap/imap_wire.h"
#include "imap_fuzz_util.h"

namespace {

// A collected message's body lies inside its entry: where the entry is its FETCH response,
// the body is that response's whole-body literal; otherwise the entry is the body itself
// (a quoted one) or empty.
bool bodyInEntry(const varnok::ImapFetchedMessage& m) {
  if (m.bodyAt > m.entry.size() || m.bodyLen > m.entry.size() - m.bodyAt) return false;
  varnok::ImapFetchResponse r;
  std::string reason;
  const varnok::ImapFetchItem* b = nullptr;
  if (varnok::imapParseFetchResponse(m.entry, r, reason)) b = varnok::imapWholeBody(r);
  if (b && b->kind == varnok::ImapFetchItem::kString && b->isLiteral)
    return b->literal.data() == m.entry.data() + m.bodyAt && b->literal.size() == m.bodyLen;
  return m.bodyAt == 0 && m.bodyLen == m.entry.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  varnok::LogNull log;
  fuzz::Input in(data, size);
  const bool inPieces = data[0] >= 0x80;
  if (inPieces) in.take();
  const char* p = in.chars();
  std::string text(p, in.size());
  std::vector<std::string> entries;
  fuzz::imapEntries(p, in.size(), in.size() + 1, entries);
  if (inPieces) {
    std::vector<std::string> split;
    fuzz::imapEntries(p, in.size(), 1 + (data[0] >> 3) % 16, split);
    if (split != entries) fuzz::fail("reads in pieces cut other entries than one read");
  }
  std::string reason;
  // Text without CRLF is read as one entry too, so the readers see it whole.
  entries.push_back(text + "\r\n");
  for (const std::string& e : entries) {
    varnok::ImapFetchResponse r;
    if (varnok::imapParseFetchResponse(e, r, reason)) {
      for (const varnok::ImapFetchItem& i : r.items) {
        if (i.kind != varnok::ImapFetchItem::kList) continue;
        varnok::ImapMsgSummary s;
        varnok::imapParseBodyStructure(e, i.listStart, s, log);
        std::string n;
        s.findFirstBodyPart(n);
        s.findPartByNumber("1");
      }
    }
    varnok::ImapMsgSummary s;
    varnok::imapParseBodyStructure(e, 0, s, log);
    std::string shown;
    varnok::imapElideLiterals(e, nullptr, shown);
    uint32_t a = 0, b = 0;
    bool complete = false;
    varnok::imapParseAppendUid(e, a, b, complete);
  }
  varnok::ImapMsgSummary one;
  varnok::imapParseSummary(entries, "(UID FLAGS RFC822.SIZE BODYSTRUCTURE BODY.PEEK[HEADER])", 0,
                           one, log);
  std::vector<varnok::ImapMsgSummary> many;
  varnok::imapParseMultipleSummaries(entries, many, log);
  std::vector<uint32_t> uids;
  varnok::imapFetchUids(entries, uids);
  // The matching of responses to the messages asked for, by UID and by
  // sequence number, and the collector of a set fetch.
  const uint32_t first = size > 1 ? data[0] % 8 : 1, last = first + (size > 2 ? data[1] % 8 : 3);
  varnok::ImapFetchTarget targets[] = {varnok::ImapFetchTarget::range(true, first, last),
                                       varnok::ImapFetchTarget::range(false, first, last),
                                       varnok::ImapFetchTarget(true, {last, first, 7}),
                                       varnok::ImapFetchTarget::one(false, 1)};
  for (const varnok::ImapFetchTarget& t : targets) {
    std::string flags;
    varnok::imapFetchFlagsOf(entries, t, flags);
    std::vector<varnok::ImapMsgSummary> some;
    varnok::imapParseMultipleSummaries(entries, some, log, &t);
    varnok::ImapSetCollector collect(t);
    for (std::string e : entries) collect.take(e, &log);
    for (const auto& [id, m] : collect.messages())
      if (!bodyInEntry(m)) fuzz::fail("a collected body lies outside its entry");
  }
  varnok::ImapMsgSummary bySeq;
  varnok::imapParseSummary(entries, "(UID BODYSTRUCTURE)", 0, bySeq, log, first);
  std::string date = text.substr(0, 300);
  varnok::imapDateFromRfc822(date, log);
  return 0;
}
