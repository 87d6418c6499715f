#include "core/vn_list.h"

#include <new>

#include "core/str_utils.h"
#include "core/string_buffer.h"

namespace varnok {

// A wrong stamp calls the corruption hook; the operation goes on.
bool VN_ListItem::checkStamp() const {
  if (m_stamp == kStamp) return true;
  doNothing();
  return false;
}

bool VN_List::checkStamp() const {
  if (m_stamp == kStamp) return true;
  doNothing();
  return false;
}

VN_ListItem::~VN_ListItem() {
  checkStamp();
  freeBytes(m_name);
  m_name = nullptr;
  VarnokObject::deleteObject(m_value);
  m_value = nullptr;
  clearStamp(m_stamp);
}

void VN_ListItem::setValue(VarnokObject* value) {
  checkStamp();
  if (m_value != value) VarnokObject::deleteObject(m_value);
  m_value = value;
}

void VN_ListItem::set(const char* name, VarnokObject* value) {
  setValue(value);
  freeBytes(m_name);
  m_name = name ? strDupSafe(name) : nullptr;
}

bool VN_ListItem::nameEquals(const StringBuffer& key) const {
  checkStamp();
  return m_name && strCmpSafe(key.getString(), m_name) == 0;
}

VN_List::~VN_List() {
  removeAll();
  clearStamp(m_stamp);
}

VN_ListItem* VN_List::insertNew(const char* name, VarnokObject* value) {
  checkStamp();
  auto* item = new (std::nothrow) VN_ListItem();
  if (!item) return nullptr;
  item->set(name, value);
  pushFront(item);
  return item;
}

void VN_List::pushFront(VN_ListItem* item) {
  checkStamp();
  if (!item) return;
  item->checkStamp();
  item->m_prev = nullptr;
  item->m_next = m_first;
  if (m_first) m_first->m_prev = item;
  m_first = item;
  if (!m_last) m_last = item;
  ++m_count;
}

void VN_List::remove(VN_ListItem* item) {
  checkStamp();
  if (!item) return;
  item->checkStamp();
  if (item->m_prev)
    item->m_prev->m_next = item->m_next;
  else
    m_first = item->m_next;
  if (item->m_next)
    item->m_next->m_prev = item->m_prev;
  else
    m_last = item->m_prev;
  --m_count;
  delete item;
}

void VN_List::removeAll() {
  checkStamp();
  VN_ListItem* item = m_first;
  while (item) {
    VN_ListItem* next = item->m_next;
    delete item;
    item = next;
  }
  m_first = m_last = nullptr;
  m_count = 0;
}

}  // namespace varnok
