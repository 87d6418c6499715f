/*
 * Keeps JOSE headers and keys by index: JsonList counts references by hand, while the copy helpers
 * return owned objects that putKeyCopy stores in an OwnedList.
 */
#include "auth/jose_lists.h"

#include "core/crit_sec.h"
#include "core/log_base.h"

namespace varnok::jose {

bool checkIndex(int index, LogBase& log) {
  if (indexOk(index)) return true;
  log.logError("invalid index");
  log.logDataInt("index", index);
  return false;
}

void JsonList::put(int i, ClsJsonObject* json) {
  if (i < 0) {
    // put owns the reference it is given, so a refused index must release it here or it would
    // leak.
    if (json) json->decRefCount();
    return;
  }
  if (int(m_items.size()) <= i) m_items.resize(i + 1, nullptr);
  if (m_items[i]) m_items[i]->decRefCount();
  m_items[i] = json;
}

void JsonList::clear() {
  for (ClsJsonObject* j : m_items)
    if (j) j->decRefCount();
  m_items.clear();
}

// Trailing nulls are not counted, but gaps are: x, null, y, null gives 3.
int JsonList::count() const {
  int n = int(m_items.size());
  while (n > 0 && !m_items[n - 1]) --n;
  return n;
}

std::unique_ptr<DataBuffer> secretCopy(const DataBuffer& bytes) {
  auto db = std::make_unique<DataBuffer>();
  // Marked secure before the append, so the buffer never holds the secret unmarked.
  db->setSecure(true);
  db->append(bytes.getData(), bytes.getSize());
  return db;
}

std::unique_ptr<_vnPublicKey> keyCopy(const _vnPublicKey& key, LogBase& log) {
  auto k = std::make_unique<_vnPublicKey>();
  if (!k->copyFromPubKey(key, log)) return nullptr;
  return k;
}

bool putKeyCopy(OwnedList<_vnPublicKey>& list, int index, ClsBase* owner, const _vnPublicKey& key,
                const char* failText, LogBase& log) {
  if (!checkIndex(index, log)) return false;
  // Held across the copy, so that the owner's key cannot change halfway under another thread that
  // takes the same lock.
  CritSecExitor lock(owner);
  auto copy = keyCopy(key, log);
  if (!copy) {
    log.logError(failText);
    return false;
  }
  list.put(index, std::move(copy));
  return true;
}

}  // namespace varnok::jose
