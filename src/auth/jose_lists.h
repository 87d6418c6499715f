// Index-addressed holders of the JOSE types: headers, keys and texts by
// signature or recipient index (0 to 1000), growing on demand.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/cls_base.h"
#include "core/data_buffer.h"
#include "data/cls_json_object.h"
#include "pubkey/public_key.h"

namespace varnok::jose {

constexpr int kMaxIndex = 1000;

inline bool indexOk(int i) { return i >= 0 && i <= kMaxIndex; }
// "invalid index" with the datum "index" when the index is out of range.
bool checkIndex(int index, LogBase& log);

// One reference to a JSON object per index.
class JsonList {
 public:
  JsonList() = default;
  ~JsonList() { clear(); }
  JsonList(const JsonList&) = delete;
  JsonList& operator=(const JsonList&) = delete;
  ClsJsonObject* at(int i) const { return i >= 0 && i < int(m_items.size()) ? m_items[i] : nullptr; }
  // Takes over the reference (null empties the index).
  void put(int i, ClsJsonObject* json);
  void clear();
  // The highest non-empty index plus one.
  int count() const;

 private:
  std::vector<ClsJsonObject*> m_items;
};

template <class T>
class OwnedList {
 public:
  T* at(int i) const { return i >= 0 && i < int(m_items.size()) ? m_items[i].get() : nullptr; }
  void put(int i, std::unique_ptr<T> v) {
    if (i < 0) return;
    if (int(m_items.size()) <= i) m_items.resize(i + 1);
    m_items[i] = std::move(v);
  }
  void clear() { m_items.clear(); }
  int count() const {
    int n = int(m_items.size());
    while (n > 0 && !m_items[n - 1]) --n;
    return n;
  }

 private:
  std::vector<std::unique_ptr<T>> m_items;
};

// A secret byte string (wiped when released).
std::unique_ptr<DataBuffer> secretCopy(const DataBuffer& bytes);
// Stores a copy of a PrivateKey's or PublicKey's container at index, under
// that object's lock; "invalid index" or failText on failure.
bool putKeyCopy(OwnedList<_vnPublicKey>& list, int index, ClsBase* owner, const _vnPublicKey& key,
                const char* failText, LogBase& log);
// A copy of a key container; null when the copy fails.
std::unique_ptr<_vnPublicKey> keyCopy(const _vnPublicKey& key, LogBase& log);

}  // namespace varnok::jose
