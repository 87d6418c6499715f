// A small doubly linked list of named, owned objects: the buckets of the
// string-keyed hash map. The newest item is first.
#pragma once

#include <cstdint>

#include "core/varnok_object.h"

namespace varnok {

class StringBuffer;

class VN_ListItem {
 public:
  static constexpr uint32_t kStamp = 0x5920abc4;

  VN_ListItem() = default;
  VN_ListItem(const VN_ListItem&) = delete;
  VN_ListItem& operator=(const VN_ListItem&) = delete;
  virtual ~VN_ListItem();

  // Replaces the value (deleting the old one when it is another object) and
  // the name copy.
  void set(const char* name, VarnokObject* value);
  const char* getName() const { return m_name; }
  VarnokObject* getValue() const { return m_value; }
  void setValue(VarnokObject* value);
  // Case-sensitive comparison of the key's text with the name.
  bool nameEquals(const StringBuffer& key) const;
  VN_ListItem* getNext() const { return m_next; }
  VN_ListItem* getPrevious() const { return m_prev; }

 private:
  friend class VN_List;
  bool checkStamp() const;

  uint32_t m_stamp = kStamp;
  char* m_name = nullptr;
  VarnokObject* m_value = nullptr;
  VN_ListItem* m_next = nullptr;
  VN_ListItem* m_prev = nullptr;
};

class VN_List {
 public:
  static constexpr uint32_t kStamp = 0x5920abc4;

  VN_List() = default;
  VN_List(const VN_List&) = delete;
  VN_List& operator=(const VN_List&) = delete;
  virtual ~VN_List();

  // A new item holding a copy of the name and the value, inserted first;
  // null when memory runs out.
  VN_ListItem* insertNew(const char* name, VarnokObject* value);
  void pushFront(VN_ListItem* item);
  // Unlinks and deletes the item with its name and value.
  void remove(VN_ListItem* item);
  void removeAll();

  VN_ListItem* getFirst() const { return m_first; }
  VN_ListItem* getLast() const { return m_last; }
  int getCount() const { return m_count; }

 private:
  bool checkStamp() const;

  uint32_t m_stamp = kStamp;
  int m_count = 0;
  VN_ListItem* m_first = nullptr;
  VN_ListItem* m_last = nullptr;
};

}  // namespace varnok
