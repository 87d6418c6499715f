// Depth-first search for an object with a member of a given name, and
// loading text into a value as an object.
#include <vector>

#include "core/log_base.h"
#include "core/string_buffer.h"
#include "data/json_node.h"

namespace varnok {

namespace {

// One node on the search path: locked through its cell while it is searched.
struct SearchFrame {
  _vnJsonBase* node;
  _vnWeakPtr* cell;
  int next;  // the next member or item to look at
};

_vnWeakPtr* cellOf(_vnJsonBase* node) {
  if (node->m_nodeKind == kJsonObject) return static_cast<_vnJsonObject*>(node)->getWeakPtr();
  return static_cast<_vnJsonValue*>(node)->getArrayWeakPtr();
}

bool enter(std::vector<SearchFrame>& path, _vnJsonBase* node) {
  _vnWeakPtr* cell = cellOf(node);
  if (!cell) return false;
  if (!cell->lockPointer()) {
    cell->decRefCount();
    return false;
  }
  path.push_back({node, cell, 0});
  return true;
}

void leave(std::vector<SearchFrame>& path) {
  SearchFrame f = path.back();
  path.pop_back();
  f.cell->unlockPointer();
  f.cell->decRefCount();
}

// The next container below the frame's node to search, or null when done.
_vnJsonBase* nextChild(SearchFrame& f) {
  if (f.node->m_nodeKind == kJsonObject) {
    auto* obj = static_cast<_vnJsonObject*>(f.node);
    while (f.next < obj->getNumMembers()) {
      _vnJsonValue* v = obj->getValueAt(f.next++);
      if (!v || !v->isValid()) continue;
      if (v->object()) return v->object();
      if (v->isArray()) return v;
    }
    return nullptr;
  }
  auto* arr = static_cast<_vnJsonValue*>(f.node);
  const JsonNodeList* items = arr->items();
  while (items && f.next < items->size()) {
    _vnJsonBase* item = items->at(f.next++);
    if (!item) continue;
    if (item->m_nodeKind == kJsonObject) return item;
    auto* v = static_cast<_vnJsonValue*>(item);
    if (v->isValid() && v->isArray()) return v;
  }
  return nullptr;
}

_vnWeakPtr* searchFrom(_vnJsonBase* start, const StringBuffer& name) {
  std::vector<SearchFrame> path;
  if (!enter(path, start)) return nullptr;
  _vnWeakPtr* hit = nullptr;
  bool fresh = true;
  while (!path.empty() && !hit) {
    SearchFrame& f = path.back();
    if (fresh && f.node->m_nodeKind == kJsonObject) {
      auto* obj = static_cast<_vnJsonObject*>(f.node);
      if (obj->findMember(name) >= 0) {
        hit = obj->getWeakPtr();
        break;
      }
    }
    _vnJsonBase* child = nextChild(f);
    if (!child) {
      leave(path);
      fresh = false;
      continue;
    }
    fresh = enter(path, child);
  }
  while (!path.empty()) leave(path);
  return hit;
}

}  // namespace

_vnWeakPtr* _vnJsonObject::findObjectWithMember(const StringBuffer& name) {
  return searchFrom(this, name);
}

_vnWeakPtr* _vnJsonValue::findObjectWithMember(const StringBuffer& name) {
  if (!isValid() || !isArray()) return nullptr;
  return searchFrom(this, name);
}

bool _vnJsonValue::loadJsonObject(const DataBuffer& text, LogBase& log) {
  LogContextExitor ctx(log, "loadJsonObject");
  if (!m_doc || !isValid()) return false;
  if (!becomeEmptyObject()) {
    clearValue();
    return false;
  }
  DataBuffer copy;
  copy.borrowData(text.getData(), text.getSize());
  if (m_doc->parseJsonDoc(copy, false, m_payload.object, log)) return true;
  log.logError("Parsing errors in JSON.");
  clearValue();
  return false;
}

}  // namespace varnok
