// The direct forms of ConvertToUnicode and ConvertFromUnicode: the settings
// that allow them and the log they write, which is the full conversion's.
#include "core/log_base.h"
#include "text/cls_charset.h"
#include "text/direct_code_tables.h"

namespace varnok {

bool ClsCharset::directAllowed() const {
  return m_errorAction == 0 && !m_saveLast && !m_log.verbose();
}

namespace {

// The table of a code page through the object's cache of the last one.
template <class T>
const T* cachedTable(std::atomic<const T*>& cache, int codePage, const T* (*find)(int)) {
  const T* t = cache.load(std::memory_order_acquire);
  if (t && t->codePage == codePage) return t;
  t = find(codePage);
  if (t) cache.store(t, std::memory_order_release);
  return t;
}

}  // namespace

const DirectDecodeTable* ClsCharset::directSourceTable() const {
  if (!directAllowed()) return nullptr;
  return cachedTable(m_directSource, m_fromCodePage, &directDecodeTable);
}

const DirectEncodeTable* ClsCharset::directTargetTable() const {
  if (!directAllowed()) return nullptr;
  return cachedTable(m_directTarget, m_toCodePage, &directEncodeTable);
}

bool ClsCharset::finishDirect(const char* method, DirectOutcome outcome, bool& ok) {
  if (outcome == DirectOutcome::NotDone) return false;
  ok = outcome == DirectOutcome::Ok;
  shortEntry(method);
  resetLast();
  if (!ok) m_log.logError("Non-convertable characters may have been dropped or substituted");
  logSuccessFailure(ok);
  m_log.leaveContext();
  return true;
}

}  // namespace varnok
