// Reads arbitrary bytes as what an IMAP server sends: the first byte picks
// how the stream is cut into reads, the bounded entry reader cuts it into
// entries, and every reader of replies (LIST, STATUS, SEARCH/SORT numbers,
// THREAD, quota, FETCH flags, unsolicited lines as IDLE renders them) takes
// each entry; the rest also goes through the criteria writer, the mailbox
// name decoder and the compact message-set reader.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "imap/cls_message_set.h"
#include "imap/imap_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t step = (data[0] % 17) + 1;
  const char* p = reinterpret_cast<const char*>(data + 1);
  size_t n = size - 1;
  varnok::ImapEntryReader reader;
  std::vector<std::string> entries;
  std::string entry, reason;
  for (size_t i = 0; i < n; i += step) {
    reader.feed(p + i, i + step <= n ? step : n - i);
    for (;;) {
      auto r = reader.next(entry, reason);
      if (r != varnok::ImapEntryReader::kEntry) break;
      entries.push_back(entry);
    }
  }
  for (const std::string& e : entries) {
    varnok::ImapListItem li;
    varnok::imapParseListEntry(e, li);
    varnok::ImapStatusItem si;
    varnok::imapParseStatusEntry(e, si, reason);
    std::vector<uint32_t> nums;
    varnok::imapParseSearchNumbers(e, "SEARCH", nums);
    varnok::imapParseSearchNumbers(e, "SORT", nums);
    std::string json, xml;
    varnok::imapThreadToJson(e, json, reason);
    varnok::imapUnsolicitedToXml(e, xml);
    varnok::imapResponseCode(e);
    varnok::imapStatusWord(e, "aaab");
  }
  std::string json;
  varnok::imapQuotaJson(entries, json);
  std::string text(p, n);
  varnok::ImapCommandParts cmd;
  varnok::imapAppendCriteria(text, cmd);
  cmd.appendString(text);
  std::string name;
  varnok::imapDecodeMailbox(text, name);
  // A compact text may expand each range to 500,001 ids; a short prefix keeps
  // the expansion within the fuzzer's memory.
  std::vector<uint32_t> ids;
  varnok::parseCompactIds(p, n < 64 ? n : 64, ids);
  return 0;
}
