// Depth-first search for an object with a member of a given name, and
// loading text into a value as an object.
#include <vector>

#include "core/log_base.h"
#include "core/string_buffer.h"
#include "data/json_node.h"

namespace varnok {

namespace {

// One node on the search path. The caller holds the document's lock for the
// whole walk, so the nodes below are not locked one by one.
struct SearchFrame {
  _vnJsonBase* node;
  int next;  // the next member or item to look at
};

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
  path.push_back({start, 0});
  bool fresh = true;
  while (!path.empty()) {
    SearchFrame& f = path.back();
    if (fresh && f.node->m_nodeKind == kJsonObject) {
      auto* obj = static_cast<_vnJsonObject*>(f.node);
      if (obj->findMember(name) >= 0) return obj->getWeakPtr();
    }
    _vnJsonBase* child = nextChild(f);
    fresh = child != nullptr;
    if (child)
      path.push_back({child, 0});
    else
      path.pop_back();
  }
  return nullptr;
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
