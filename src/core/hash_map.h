// _vnHashMap: a string-keyed hash table with the bucket count given at
// creation (doubled once it holds twice as many entries), owning its values,
// with an XML form; HashMapRc: the same over shared (reference-counted)
// objects.
#pragma once

#include <cstdint>

#include "core/varnok_object.h"

namespace varnok {

class ExtPtrArray;
class LogBase;
class StringBuffer;
class XString;
class _vnStringTable;

class _vnHashMap : public NonRefCountedObj {
 public:
  static constexpr uint32_t kValid = 0x6119a407;

  _vnHashMap() : _vnHashMap(521) {}
  // 0 gives 521 buckets, 1 to 100 give 101, larger counts are used as given.
  explicit _vnHashMap(uint32_t bucketCount);
  _vnHashMap(const _vnHashMap&) = delete;
  _vnHashMap& operator=(const _vnHashMap&) = delete;
  ~_vnHashMap() override;

  // Null when the table or its buckets cannot be allocated.
  static _vnHashMap* createNewSized(uint32_t bucketCount);

  uint32_t getBucketCount() const { return m_bucketCount; }
  int getNumEntries() const { return m_count; }

  // The table owns value from then on (an earlier value under the key is deleted).
  bool insertSb(const StringBuffer& key, VarnokObject* value);
  bool insert(const char* key, VarnokObject* value);
  bool insertString(const char* key, const char* value);
  bool insertKey(const char* key);

  // The value (still owned by the table), null when absent or stored without one.
  VarnokObject* lookupSb(const StringBuffer& key) const;
  VarnokObject* lookup(const char* key) const;
  bool lookupString(const char* key, StringBuffer& out) const;
  bool containsSb(const StringBuffer& key) const;
  bool contains(const char* key) const;

  bool removeSb(const StringBuffer& key);
  bool remove(const char* key);
  void removeAll();

  // New StringPair items (key, value text) for every entry.
  bool exportPairs(ExtPtrArray& pairs) const;
  bool exportKeysAndValues(ExtPtrArray& keys, ExtPtrArray& values) const;
  bool appendKeysToStringTable(_vnStringTable& table) const;

  // The XML form: a declaration, <hashtable>, one <e><k>..</k><v>..</v></e>
  // line per entry, </hashtable>.
  bool toXml(XString& out) const;
  bool toXmlSb(StringBuffer& out) const;
  // Adds the entries of an XML form (the table is not emptied first).
  bool loadXml(XString& text, LogBase& log);
  bool loadXmlSb(const StringBuffer& text, LogBase& log);

  // The djb2 hash with bytes taken as signed values.
  static uint32_t hashKey(const char* key, uint32_t len);

 private:
  struct Entry;

  bool isUsable() const;
  Entry* find(const char* key, uint32_t len, uint32_t* bucket) const;
  bool insertN(const char* key, uint32_t len, VarnokObject* value);
  bool removeN(const char* key, uint32_t len);
  void grow();
  // Visits entries in bucket order, newest first within a bucket.
  template <class F>
  bool forEach(F&& f) const;

  uint32_t m_valid = kValid;
  uint32_t m_bucketCount = 0;
  Entry** m_buckets = nullptr;
  int m_count = 0;
};

class RefCountedObject;

class HashMapRc : public VarnokObject {
 public:
  HashMapRc() = default;
  // A null object is refused; otherwise the table adopts the caller's reference.
  bool insert(const StringBuffer& key, RefCountedObject* obj);
  RefCountedObject* lookup(const StringBuffer& key) const;

 private:
  _vnHashMap m_map{521};
};

}  // namespace varnok
