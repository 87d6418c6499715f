/*
 * Copies the children of one JSON container into another without recursion. copyJsonChildren makes
 * a staging container in the target's document and works through a stack of jobs: copyChild turns
 * one child into a new node, and copyValue queues a further job for a nested array or object, so
 * depth costs heap. attach then moves the finished children over in one step. The new nodes belong
 * to the target's document from the start, which is why they can be moved by pointer.
 */
#include "data/json_copy.h"

#include <vector>

#include "core/log_base.h"
#include "core/string_buffer.h"
#include "data/json_node.h"
#include "text/text_ops.h"

namespace varnok {

namespace {

struct CopyJob {
  const _vnJsonBase* src;  // an object or an array value
  _vnJsonBase* dst;        // the new container of the same kind
};

// Null for an object without a members array, which the job loop treats as no children.
const JsonNodeList* childrenOf(const _vnJsonBase* c) {
  if (c->m_nodeKind == kJsonObject) {
    auto* obj = static_cast<const _vnJsonObject*>(c);
    return obj->m_hasMembers ? &obj->m_members : nullptr;
  }
  return static_cast<const _vnJsonValue*>(c)->items();
}

// A new value node holding the copy of a scalar, or a new empty container
// (with a job queued to fill it). Null for a value that cannot be read.
_vnJsonValue* copyValue(const _vnJsonValue* v, _vnJsonDoc* doc, std::vector<CopyJob>& jobs) {
  if (!v || !v->isValid()) return nullptr;
  int type = v->getType();
  _vnJsonValue* copy = doc->newValue(type == kJsonTypeString);
  if (!copy) return nullptr;
  bool ok = true;
  if (type == kJsonTypeArray) {
    ok = copy->becomeEmptyArray();
    if (ok) jobs.push_back({v, copy});
  } else if (type == kJsonTypeObject) {
    ok = copy->becomeEmptyObject();
    // A nested object is two nodes, the value and the object it holds; the job fills the inner
    // one, while an array's children live in the value itself.
    if (ok && v->object()) jobs.push_back({v->object(), copy->object()});
  } else {
    StringBuffer text;
    ok = v->getValueText(text);
    if (ok && type == kJsonTypeString) ok = jsonEscape(text);
    if (ok && type == kJsonTypeBool) text.setString(text.equalsNoCase("true") ? "true" : "false");
    if (ok && type == kJsonTypeNull) text.setString("null");
    LogNull quiet;
    ok = ok && copy->setTextSb(text, type == kJsonTypeString, quiet);
  }
  if (ok) return copy;
  doc->destroyTree(copy);
  return nullptr;
}

// True also covers a child that is skipped, so that the copy goes on with the next one; false ends
// the whole copy.
bool copyChild(const _vnJsonBase* child, _vnJsonBase* dst, std::vector<CopyJob>& jobs) {
  _vnJsonDoc* doc = dst->m_doc;
  _vnJsonBase* made = nullptr;
  if (child->m_nodeKind == kJsonMember) {
    auto* m = static_cast<const _vnJsonMember*>(child);
    if (!m->m_value) return true;  // a member cut off before its value
    const char* name;
    uint32_t n;
    if (!m->m_name.view(m->m_doc, name, n)) return true;
    _vnJsonMember* copy = doc->newMember();
    if (!copy) return false;
    copy->m_value = copyValue(m->m_value, doc, jobs);
    if (!copy->m_value || !copy->setNameN(name, n)) {
      // Noted before destroyTree, which gives the member's slot back to the pool.
      bool unreadable = !copy->m_value;
      doc->destroyTree(copy);
      return unreadable;
    }
    made = copy;
  } else if (child->m_nodeKind == kJsonObject) {
    _vnJsonObject* obj = doc->newObject();
    if (!obj) return false;
    jobs.push_back({child, obj});
    made = obj;
  } else {
    made = copyValue(static_cast<const _vnJsonValue*>(child), doc, jobs);
    if (!made) return true;
  }
  if (dst->m_nodeKind == kJsonObject) {
    auto* obj = static_cast<_vnJsonObject*>(dst);
    obj->m_hasMembers = true;
    if (obj->m_members.append(made)) return true;
  } else if (static_cast<_vnJsonValue*>(dst)->insertItem(-1, made)) {
    return true;
  }
  // A job queued for this node may still point into it; the false result stops the job loop before
  // that job is run.
  doc->destroyTree(made);
  return false;
}

// Moves every child of a staging container to dst.
bool attach(_vnJsonBase* staging, _vnJsonBase* dst) {
  JsonNodeList* from = staging->m_nodeKind == kJsonObject
                           ? &static_cast<_vnJsonObject*>(staging)->m_members
                           : static_cast<_vnJsonValue*>(staging)->items();
  JsonNodeList* to = dst->m_nodeKind == kJsonObject ? &static_cast<_vnJsonObject*>(dst)->m_members
                                                    : static_cast<_vnJsonValue*>(dst)->items();
  if (!from || !to) return false;
  if (from->size() == 0) return true;
  if (!to->appendMany(from->items(), from->size())) return false;
  if (dst->m_nodeKind == kJsonObject) static_cast<_vnJsonObject*>(dst)->m_hasMembers = true;
  // Empties the staging list without touching the nodes; otherwise the destroyTree that follows
  // would destroy children dst now holds.
  from->releaseAll();
  return true;
}

}  // namespace

bool copyJsonChildren(const _vnJsonBase* src, _vnJsonBase* dst, LogBase&) {
  if (!src || !dst || !dst->m_doc || src->m_nodeKind != dst->m_nodeKind) return false;
  _vnJsonDoc* doc = dst->m_doc;
  _vnJsonBase* staging = nullptr;
  if (dst->m_nodeKind == kJsonObject) {
    staging = doc->newObject();
  } else {
    _vnJsonValue* v = doc->newValue(false);
    if (v && !v->becomeEmptyArray()) {
      doc->destroyTree(v);
      v = nullptr;
    }
    staging = v;
  }
  if (!staging) return false;
  std::vector<CopyJob> jobs{{src, staging}};
  bool ok = true;
  while (ok && !jobs.empty()) {
    // Taken by value, as copyChild may push jobs and so move the vector's storage.
    CopyJob job = jobs.back();
    jobs.pop_back();
    const JsonNodeList* kids = childrenOf(job.src);
    int n = kids ? kids->size() : 0;
    for (int i = 0; ok && i < n; ++i) {
      const _vnJsonBase* child = kids->at(i);
      if (child) ok = copyChild(child, job.dst, jobs);
    }
  }
  ok = ok && attach(staging, dst);
  doc->destroyTree(staging);
  return ok;
}

}  // namespace varnok
