// ClsMessageSet: the public class of the Python type MessageSet, a list of
// message ids (UIDs or sequence numbers, unsigned 32-bit) with its compact
// sequence-set form (RFC 3501 section 9: "1:3,5,7:8").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/cls_base.h"
#include "core/relaxed.h"
#include "core/xstring.h"

namespace varnok {

class ClsTask;

class ClsMessageSet : public ClsBase {
 public:
  static constexpr int kClassId = 12;
  ClsMessageSet();
  ~ClsMessageSet() override = default;
  static ClsMessageSet* createNewCls();
  bool getSerialized(XString& out) override { return ToCompactString(out); }

  int get_Count();
  bool get_HasUids() { return m_hasUids; }
  void put_HasUids(bool b) { m_hasUids = b; }
  bool ContainsId(int64_t id);
  // The id at the index, or -1.
  int64_t GetId(int index);
  void InsertId(int64_t id);
  void RemoveId(int64_t id);
  bool ToCommaSeparatedStr(XString& out);
  bool ToCompactString(XString& out);
  bool FromCompactString(XString& text);
  ClsMessageSet* LoadTaskResult(ClsTask* task);

  // For the Imap methods, which copy the set before their exchange and give
  // it back after it, each under the set's lock alone.
  void setIds(const std::vector<uint32_t>& ids, bool uids);
  // The ids and, when asked, whether they are UIDs, read together.
  std::vector<uint32_t> ids(bool* uids = nullptr);

 private:
  std::vector<uint32_t> m_ids;
  Relaxed<bool> m_hasUids{true};
};

// The compact form of the ids (runs of consecutive ids as first:last).
void compactIds(const uint32_t* ids, size_t n, std::string& out);
// The compact form of the ids ("1:3,7").
std::string compactIdString(const std::vector<uint32_t>& ids);
// The compact form in pieces of at most n ids (n <= 0: one piece).
void compactIdPieces(const std::vector<uint32_t>& ids, int n, std::vector<std::string>& out);
// Reads a compact form; false (ids read so far kept) at the first fault.
bool parseCompactIds(const char* text, size_t n, std::vector<uint32_t>& out);

}  // namespace varnok
