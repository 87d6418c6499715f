#include "core/queue.h"

#include <new>

namespace varnok {

_vnQueue::~_vnQueue() {
  CritSecExitor lock(m_critSec);
  while (m_head) {
    QueuedObject* next = m_head->m_next;
    delete m_head;
    m_head = next;
  }
  m_tail = nullptr;
}

bool _vnQueue::push(VarnokObject* obj) {
  CritSecExitor lock(m_critSec);
  auto* node = new (std::nothrow) QueuedObject(obj);
  if (!node) return false;
  if (m_tail)
    m_tail->m_next = node;
  else
    m_head = node;
  m_tail = node;
  return true;
}

VarnokObject* _vnQueue::pop() {
  CritSecExitor lock(m_critSec);
  if (!m_head) return nullptr;
  QueuedObject* node = m_head;
  m_head = node->m_next;
  if (!m_head) m_tail = nullptr;
  VarnokObject* obj = node->m_object;
  delete node;
  return obj;
}

VarnokObject* _vnQueue::peek() {
  CritSecExitor lock(m_critSec);
  return m_head ? m_head->m_object : nullptr;
}

}  // namespace varnok
