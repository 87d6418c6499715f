// Reads arbitrary bytes as the answer to FETCH and APPEND: the bounded entry
// reader cuts them into entries; each goes through the FETCH item reader,
// the BODYSTRUCTURE reader (envelopes, parameter lists, dispositions), the
// summary readers for one and for many messages, the UID reader, the
// APPENDUID reader, the literal elision, the matching of responses to the
// messages asked for and the collector of a set fetch; the text also goes through the
// RFC 822 to IMAP date rewrite.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/log_base.h"
#include "imap/imap_fetch.h"
#include "imap/imap_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  varnok::LogNull log;
  const char* p = reinterpret_cast<const char*>(data);
  std::string text(p, size);
  varnok::ImapEntryReader reader;
  reader.feed(p, size);
  std::vector<std::string> entries;
  std::string entry, reason;
  while (reader.next(entry, reason) == varnok::ImapEntryReader::kEntry) entries.push_back(entry);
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
  }
  varnok::ImapMsgSummary bySeq;
  varnok::imapParseSummary(entries, "(UID BODYSTRUCTURE)", 0, bySeq, log, first);
  std::string date = text.substr(0, 300);
  varnok::imapDateFromRfc822(date, log);
  return 0;
}
