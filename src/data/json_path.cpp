// Path resolution inside a JSON document: member steps separated by the
// delimiter, quoted or bare names, and index steps in brackets holding a
// number, i, j, k, '*' or nothing. The walk is a loop, so a long path costs
// no call stack.
#include <cstring>
#include <string>

#include "core/log_base.h"
#include "core/str_utils.h"
#include "core/string_buffer.h"
#include "data/json_node.h"

namespace varnok {

namespace {

bool isPathSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

const char* skipSpace(const char* p) {
  while (isPathSpace(*p)) ++p;
  return p;
}

struct PathArgs {
  char delimiter;
  bool autoCreate;
  int createKind;
  int mode;
  int i, j, k;
  LogBase& log;
};

void logSyntax(LogBase& log, const char* first, const char* second, const char* name,
               const char* rest) {
  log.logError(first);
  if (second) log.logError(second);
  log.logData(name, rest);
}

int indexFromText(const char* p, const char* close, const PathArgs& a) {
  if (p == close || *p == '*') return -1;
  switch (*p) {
    case 'i':
    case 'I':
      return a.i;
    case 'j':
    case 'J':
      return a.j;
    case 'k':
    case 'K':
      return a.k;
    default:
      break;
  }
  std::string text(p, close);
  return parseSignedDecimal(text.c_str());
}

// A member created by auto-creation: what the byte after the name asks for.
_vnJsonMember* newMemberFor(_vnJsonObject* obj, const StringBuffer& name, char next,
                            const PathArgs& a) {
  _vnJsonDoc* doc = obj->m_doc;
  if (next == '[') return newArrayMember(doc, name);
  if (next != 0 || a.createKind >= 2 || a.createKind < 0) return newObjectMember(doc, name, a.log);
  if (a.createKind == 1) return newArrayMember(doc, name);
  StringBuffer empty;
  return newTextMember(doc, name, empty, true, a.log);
}

// A name in a path is written as it is stored (escapes kept), so the new
// member takes it unchanged.
_vnJsonMember* createMember(_vnJsonObject* obj, const StringBuffer& name, char next,
                            const PathArgs& a) {
  _vnJsonMember* m = newMemberFor(obj, name, next, a);
  if (m && !m->setNameN(name.getString(), name.length())) {
    obj->m_doc->destroyTree(m);
    return nullptr;
  }
  return m;
}

struct Cursor {
  _vnJsonObject* obj = nullptr;
  _vnJsonValue* array = nullptr;
  const char* p = nullptr;
};

// One member step on c.obj. Returns true to go on with c updated; false
// with *result set when the walk ends.
bool memberStep(Cursor& c, const PathArgs& a, _vnJsonBase** result) {
  *result = nullptr;
  const char* p = skipSpace(c.p);
  if (!*p) return false;
  if (*p == a.delimiter) ++p;
  if (!*p) return false;
  const char* stepStart = p;
  const char* nameStart;
  const char* nameEnd;
  const char* after;
  if (*p == '"') {
    nameStart = p + 1;
    const char* q = nameStart;
    while (*q && *q != '"') {
      if (*q == '\\') {
        if (!q[1]) {
          a.log.logError("JSON path syntax error..");
          return false;
        }
        q += 2;
      } else {
        ++q;
      }
    }
    nameEnd = q;
    after = *q == '"' ? q + 1 : q;
  } else {
    nameStart = p;
    const char* q = p;
    while (*q && *q != a.delimiter && *q != '\t' && *q != '\r' && *q != '\n' && *q != '[') ++q;
    nameEnd = after = q;
  }
  _vnJsonObject* obj = c.obj;
  uint32_t nameLen = static_cast<uint32_t>(nameEnd - nameStart);
  int idx = obj->findMemberN(nameStart, nameLen);
  if (idx < 0 && a.autoCreate) {
    StringBuffer name;
    name.appendN(nameStart, nameLen);
    _vnJsonMember* m = createMember(obj, name, *after, a);
    if (m && !obj->insertMember(-1, m, a.log)) obj->m_doc->destroyTree(m);
    idx = obj->findMemberN(nameStart, nameLen);
  }
  if (idx < 0) {
    a.log.logError("JSON member not found.");
    std::string name(nameStart, nameEnd);
    a.log.logData("memberName", name.c_str());
    a.log.logData("jsonPath2", stepStart);
    return false;
  }
  if (!*after) {
    if (a.mode == 2) {
      if (a.log.verbose()) a.log.logDataInt("removingMemberAt", idx);
      obj->deleteMemberAt(idx);
      return false;
    }
    *result = obj->getMemberTarget(idx, a.mode == 1);
    return false;
  }
  _vnJsonValue* v = obj->getValueAt(idx);
  if (*after == a.delimiter) {
    if (v && v->isValid() && v->object()) {
      c.obj = v->object();
      c.p = after + 1;
      return true;
    }
    logSyntax(a.log, "Value expected to be an object.", "JSON path syntax error..", "jsonPath2",
              stepStart);
    return false;
  }
  if (*after == '[') {
    if (v && v->isValid() && v->isArray()) {
      c.obj = nullptr;
      c.array = v;
      c.p = after;
      return true;
    }
    logSyntax(a.log, "Value expected to be an array.", "JSON path syntax error..", "jsonPath2",
              stepStart);
    return false;
  }
  logSyntax(a.log, "Expected a '.' or '[' char.", "JSON path syntax error (2).", "jsonPath2",
            stepStart);
  return false;
}

_vnJsonBase* autoCreateItem(_vnJsonValue* array, char next, const PathArgs& a) {
  _vnJsonDoc* doc = array->m_doc;
  if (next == 0) {
    _vnJsonValue* v = _vnJsonValue::createNewObject(doc, true);
    if (!v) {
      a.log.logError("Failed to auto-create array value. (1)");
      return nullptr;
    }
    if (!array->insertItem(-1, v)) {
      a.log.logError("Failed to auto-create array value. (2)");
      doc->destroyTree(v);
      return nullptr;
    }
    return v;
  }
  if (next == a.delimiter) {
    _vnJsonObject* obj = _vnJsonObject::createNewObject(doc);
    if (!obj) {
      a.log.logError("Failed to auto-create array object.");
      return nullptr;
    }
    if (!array->insertItem(-1, obj)) {
      a.log.logError("Failed to auto-create array object. (2)");
      doc->destroyTree(obj);
      return nullptr;
    }
    return obj;
  }
  _vnJsonValue* v = _vnJsonValue::createNewObject(doc, false);
  if (!v || !v->becomeEmptyArray()) {
    a.log.logError("Failed to auto-create sub-array.");
    if (v) doc->destroyTree(v);
    return nullptr;
  }
  if (!array->insertItem(-1, v)) {
    a.log.logError("Failed to auto-create sub-array. (2)");
    doc->destroyTree(v);
    return nullptr;
  }
  return v;
}

// One index step on c.array.
bool arrayStep(Cursor& c, const PathArgs& a, _vnJsonBase** result) {
  *result = nullptr;
  const char* p = skipSpace(c.p);
  if (!*p) return false;
  _vnJsonValue* array = c.array;
  if (!array->isValid() || !array->isArray()) {
    a.log.logError("Not an array value");
    a.log.logData("jsonPath", p);
    return false;
  }
  if (*p != '[') {
    a.log.logError("JSON path syntax error: Expected an opening '[' char");
    a.log.logData("jsonPath", p);
    return false;
  }
  const char* close = std::strchr(p, ']');
  if (!close) {
    a.log.logError("Did not find closing ']' in JSON path.");
    a.log.logData("jsonPath", p);
    return false;
  }
  int index = indexFromText(p + 1, close, a);
  _vnJsonBase* item = array->items()->at(index);
  const char* after = skipSpace(close + 1);
  if (!item) {
    if (!a.autoCreate) {
      a.log.logError("JSON array index out-of-bounds");
      a.log.logDataInt("index", index);
      a.log.logData("jsonPath", p);
      return false;
    }
    char next = *after;
    if (next != 0 && next != a.delimiter && next != '[') {
      a.log.logError("invalid path during auto-create (2)");
      a.log.logData("jsonPath", p);
      return false;
    }
    item = autoCreateItem(array, next, a);
    if (!item) return false;
  }
  if (!*after) {
    if (item->m_nodeKind == kJsonValue || item->m_nodeKind == kJsonObject) {
      *result = item;
    } else {
      a.log.logError("Unexpected JSON object type");
      a.log.logDataInt("objType", item->m_nodeKind);
    }
    return false;
  }
  if (*after == a.delimiter) {
    if (item->m_nodeKind == kJsonObject) {
      c.obj = static_cast<_vnJsonObject*>(item);
      c.array = nullptr;
      c.p = after + 1;
      return true;
    }
    a.log.logError("JSON path error: expected an object.");
  } else if (*after == '[') {
    if (item->m_nodeKind == kJsonValue) {
      c.array = static_cast<_vnJsonValue*>(item);
      c.p = after;
      return true;
    }
    a.log.logError("JSON path error: expected an array.");
  }
  logSyntax(a.log, "Expected a '.' or '[' char.", "JSON path syntax error (1).", "jsonPath", p);
  return false;
}

_vnJsonBase* walk(Cursor c, const PathArgs& a) {
  _vnJsonBase* result = nullptr;
  for (;;) {
    bool more = c.obj ? memberStep(c, a, &result) : arrayStep(c, a, &result);
    if (!more) return result;
  }
}

}  // namespace

_vnJsonBase* _vnJsonObject::navigate(const char* path, char delimiter, bool autoCreate,
                                     int createKind, int mode, int i, int j, int k, LogBase& log) {
  if (!path) return nullptr;
  PathArgs a{delimiter, autoCreate, createKind, mode, i, j, k, log};
  Cursor c;
  c.obj = this;
  c.p = path;
  return walk(c, a);
}

_vnJsonBase* _vnJsonValue::navigateArray(const char* path, char delimiter, bool autoCreate,
                                         int createKind, int mode, int i, int j, int k,
                                         LogBase& log) {
  if (!path) return nullptr;
  PathArgs a{delimiter, autoCreate, createKind, mode, i, j, k, log};
  Cursor c;
  c.array = this;
  c.p = path;
  return walk(c, a);
}

}  // namespace varnok
