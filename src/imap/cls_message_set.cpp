/*
 * Keeps a list of 32-bit message ids under the object's lock and converts it to and from its
 * compact text form. The free functions compactIds and parseCompactIds do the conversion without a
 * lock; the methods take the lock and pass them m_ids. Ids stay in the order they were put in and
 * are not sorted, so the compact text depends on that order.
 */
#include "imap/cls_message_set.h"

#include <algorithm>
#include <new>

#include "core/cls_task.h"
#include "core/crit_sec.h"

namespace varnok {

// Joins neighbours where the next id is one higher, without sorting: 1,2,3,7 gives 1:3,7 but 3,1,2
// gives 3,1:2. The test against 0xffffffff keeps ids[j] + 1 from wrapping to 0 and joining the
// highest id to a following 0. Text is appended to out, after a comma if out already holds
// something.
void compactIds(const uint32_t* ids, size_t n, std::string& out) {
  size_t i = 0;
  while (i < n) {
    size_t j = i;
    while (j + 1 < n && ids[j] != 0xffffffffu && ids[j + 1] == ids[j] + 1) ++j;
    if (!out.empty()) out.push_back(',');
    out.append(std::to_string(ids[i]));
    if (j > i) {
      out.push_back(':');
      out.append(std::to_string(ids[j]));
    }
    i = j + 1;
  }
}

namespace {
bool isWs(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
// Digits at i as an unsigned 32-bit number; false for none or overflow.
bool readNumber(const char* t, size_t n, size_t& i, uint32_t& out, bool& any) {
  uint64_t v = 0;
  size_t start = i;
  while (i < n && t[i] >= '0' && t[i] <= '9') {
    v = v * 10 + static_cast<uint64_t>(t[i] - '0');
    // Checked after each digit, so v is at most 42949672959 here and the 64-bit sum cannot
    // overflow.
    if (v > 0xffffffffu) return false;
    ++i;
  }
  any = i > start;
  out = static_cast<uint32_t>(v);
  return true;
}
}  // namespace

bool parseCompactIds(const char* t, size_t n, std::vector<uint32_t>& out) {
  size_t i = 0;
  if (n == 0) return true;
  for (;;) {
    while (i < n && isWs(t[i])) ++i;
    uint32_t a = 0;
    bool any = false;
    if (!readNumber(t, n, i, a, any)) return false;
    if (!any) return true;
    while (i < n && isWs(t[i])) ++i;
    if (i >= n) {
      out.push_back(a);
      return true;
    }
    if (t[i] == ',') {
      out.push_back(a);
      ++i;
    } else if (t[i] == ':') {
      ++i;
      uint32_t b = 0;
      if (!readNumber(t, n, i, b, any) || !any) return false;
      // The difference bounds a range to 500001 ids: 1:500001 passes and 1:500002 fails before any
      // id of the range is pushed.
      if (b < a || b - a > 500000) return false;
      // v is 64 bits wide because a 32-bit counter would wrap and loop for ever when b is
      // 4294967295.
      for (uint64_t v = a; v <= b; ++v) out.push_back(static_cast<uint32_t>(v));
      while (i < n && isWs(t[i])) ++i;
      if (i >= n) return true;
      if (t[i] != ',') return false;
      ++i;
    } else {
      return false;
    }
    if (i >= n) return true;
  }
}

ClsMessageSet::ClsMessageSet() {
  m_log.setOwnerOnly();
  m_classId = kClassId;
}

ClsMessageSet* ClsMessageSet::createNewCls() {
  return new (std::nothrow) ClsMessageSet();
}

int ClsMessageSet::get_Count() {
  CritSecExitor lock(this);
  return static_cast<int>(m_ids.size());
}

bool ClsMessageSet::ContainsId(int64_t id) {
  CritSecExitor lock(this);
  return id >= 0 && id <= 0xffffffffLL &&
         std::find(m_ids.begin(), m_ids.end(), static_cast<uint32_t>(id)) != m_ids.end();
}

int64_t ClsMessageSet::GetId(int index) {
  CritSecExitor lock(this);
  if (index < 0 || static_cast<size_t>(index) >= m_ids.size()) return -1;
  return m_ids[static_cast<size_t>(index)];
}

void ClsMessageSet::InsertId(int64_t id) {
  CritSecExitor lock(this);
  if (id < 0 || id > 0xffffffffLL) return;
  uint32_t v = static_cast<uint32_t>(id);
  if (std::find(m_ids.begin(), m_ids.end(), v) == m_ids.end()) m_ids.push_back(v);
}

void ClsMessageSet::RemoveId(int64_t id) {
  CritSecExitor lock(this);
  if (id < 0 || id > 0xffffffffLL) return;
  m_ids.erase(std::remove(m_ids.begin(), m_ids.end(), static_cast<uint32_t>(id)), m_ids.end());
}

bool ClsMessageSet::ToCommaSeparatedStr(XString& out) {
  CritSecExitor lock(this);
  std::string s;
  for (size_t i = 0; i < m_ids.size(); ++i) {
    if (i) s.push_back(',');
    s.append(std::to_string(m_ids[i]));
  }
  out.setFromUtf8N(s.data(), static_cast<uint32_t>(s.size()));
  return true;
}

bool ClsMessageSet::ToCompactString(XString& out) {
  CritSecExitor lock(this);
  std::string s;
  compactIds(m_ids.data(), m_ids.size(), s);
  out.setFromUtf8N(s.data(), static_cast<uint32_t>(s.size()));
  return true;
}

bool ClsMessageSet::FromCompactString(XString& text) {
  CritSecExitor lock(this);
  // Cleared first because the parser appends. After a false return m_ids holds what was read
  // before the fault; m_hasUids is unchanged either way.
  m_ids.clear();
  const char* t = text.getUtf8();
  return parseCompactIds(t, text.getSizeUtf8(), m_ids);
}

ClsMessageSet* ClsMessageSet::LoadTaskResult(ClsTask* task) {
  if (!task) return nullptr;
  return static_cast<ClsMessageSet*>(task->GetResultObject(kClassId));
}

void ClsMessageSet::setIds(const std::vector<uint32_t>& ids, bool uids) {
  // Both members change under one lock, so ids() cannot pair the new ids with the flag of the old
  // ones.
  CritSecExitor lock(this);
  m_ids = ids;
  m_hasUids = uids;
}

std::vector<uint32_t> ClsMessageSet::ids(bool* uids) {
  CritSecExitor lock(this);
  if (uids) *uids = m_hasUids;
  return m_ids;
}

std::string compactIdString(const std::vector<uint32_t>& ids) {
  std::string s;
  compactIds(ids.data(), ids.size(), s);
  return s;
}

void compactIdPieces(const std::vector<uint32_t>& ids, int n, std::vector<std::string>& out) {
  // A step of 0 arises only for an empty list, where the loop does not run. Runs are cut at piece
  // borders: ids 1 to 5 with n of 2 give 1:2, 3:4 and 5.
  size_t step = n > 0 ? static_cast<size_t>(n) : ids.size();
  for (size_t i = 0; i < ids.size(); i += step) {
    std::string s;
    compactIds(ids.data() + i, std::min(step, ids.size() - i), s);
    out.push_back(std::move(s));
  }
}

}  // namespace varnok
