// The lenient JSON scanner. It starts at the first '{', reads objects,
// members, arrays, strings and bare tokens without checking them (the emitter
// makes what it kept valid JSON), and keeps whatever it built when the text
// runs out. It runs on explicit stacks, so
// nesting depth costs heap memory, never call stack.
#include <cstring>
#include <mutex>
#include <vector>

#include "core/log_base.h"
#include "data/json_node.h"
#include "data/json_repair.h"
#include "data/json_text.h"

namespace varnok {

namespace {

// Byte classes of the scanner's hot loops.
enum : uint8_t { kWs = 1, kTokenEnd = 2, kObjStop = 4, kArrSkip = 8 };

struct ByteClasses {
  uint8_t c[256] = {};
  constexpr ByteClasses() {
    for (unsigned char b : {' ', '\t', '\r', '\n'}) c[b] |= kWs | kTokenEnd | kArrSkip;
    for (unsigned char b : {',', ']', '}'}) c[b] |= kTokenEnd;
    c[static_cast<unsigned char>(',')] |= kArrSkip;
    c[static_cast<unsigned char>('"')] |= kObjStop;
    c[static_cast<unsigned char>('}')] |= kObjStop;
  }
};
constexpr ByteClasses kClasses;

inline bool is(unsigned char b, uint8_t cls) {
  return (kClasses.c[b] & cls) != 0;
}

class JsonScanner {
 public:
  JsonScanner(_vnJsonDoc* doc, const char* text, uint32_t n, bool docMode)
      : m_doc(doc), m_base(text), m_p(text), m_end(text + n), m_docMode(docMode) {}

  // False only when memory runs out; the nodes built so far stay. What it
  // skips (no object at all, text after the end) or could not finish is
  // logged with its offset.
  bool run(_vnJsonObject* top, LogBase& log) {
    const char* brace = static_cast<const char*>(std::memchr(m_p, '{', m_end - m_p));
    if (!brace) {
      log.logError("No JSON object in the text; the document is empty.");
      log.logDataUint32("offset", 0);
      return true;
    }
    m_p = brace + 1;
    std::unique_lock<std::mutex> hold(m_doc->m_pool.mutex());
    push(top, true);
    bool ok = scan();
    if (ok && !m_frames.empty()) {
      log.logError("The JSON text ends inside a value; what was read before it is kept.");
      log.logDataUint32("offset", static_cast<uint32_t>(m_end - m_base));
    }
    while (ok && !m_frames.empty()) ok = closeFrame();
    if (ok) reportTrailingText(log);
    return ok;
  }

 private:
  struct Frame {
    _vnJsonBase* container;  // an object, or an array value
    bool isObject;
    size_t firstChild;  // index into m_children
  };

  void reportTrailingText(LogBase& log) const {
    const char* p = m_p;
    while (p < m_end && (is(static_cast<unsigned char>(*p), kWs) || *p == '\0')) ++p;
    if (p >= m_end) return;
    log.logError("Text after the end of the JSON document was ignored.");
    log.logDataUint32("offset", static_cast<uint32_t>(p - m_base));
  }

  void push(_vnJsonBase* container, bool isObject) {
    m_frames.push_back({container, isObject, m_children.size()});
  }

  // Hands the children gathered for the innermost container to it.
  bool closeFrame() {
    Frame f = m_frames.back();
    m_frames.pop_back();
    int n = static_cast<int>(m_children.size() - f.firstChild);
    _vnJsonBase* const* kids = m_children.data() + f.firstChild;
    bool ok = true;
    if (f.isObject) {
      auto* obj = static_cast<_vnJsonObject*>(f.container);
      if (n > 0) {
        ok = obj->m_members.appendMany(kids, n);
        obj->m_hasMembers = true;
      }
    } else {
      ok = static_cast<_vnJsonValue*>(f.container)->m_payload.items.appendMany(kids, n);
    }
    m_children.resize(f.firstChild);
    return ok;
  }

  bool scan() {
    while (!m_frames.empty()) {
      bool more = m_frames.back().isObject ? objectStep() : arrayStep();
      if (!more) return m_ok;
    }
    return true;
  }

  // Records a text on a node's text area.
  bool record(JsonText& t, const char* p, uint32_t n) {
    if (n == 0) return true;
    if (m_docMode) {
      t.setRef(static_cast<uint32_t>(p - m_base), n);
      return true;
    }
    return t.set(p, n);
  }

  // The closing quote of a string whose body starts at p, or null when the
  // text ends first.
  const char* stringEnd(const char* p) {
    for (;;) {
      p = findQuoteOrBackslash(p, m_end);
      if (p >= m_end) return nullptr;
      if (*p == '"') return p;
      p += 2;  // the escaped byte, whatever it is
      if (p >= m_end) return nullptr;
    }
  }

  // The end of a bare token starting at p, or null when the text ends first.
  const char* tokenEnd(const char* p) {
    while (p < m_end && !is(static_cast<unsigned char>(*p), kTokenEnd)) ++p;
    return p < m_end ? p : nullptr;
  }

  _vnJsonValue* newValue(bool quoted) {
    _vnJsonValue* v = m_doc->newValueHeld(quoted);
    if (!v) m_ok = false;
    return v;
  }

  // A string or bare-token value node read at m_p; null (m_p at the end)
  // when the text is cut off inside it or memory runs out.
  _vnJsonValue* scalarAt() {
    bool quoted = *m_p == '"';
    const char* start = quoted ? m_p + 1 : m_p;
    const char* stop = quoted ? stringEnd(start) : tokenEnd(start);
    if (!stop) {
      m_p = m_end;
      return nullptr;
    }
    _vnJsonValue* v = newValue(quoted);
    if (!v) return nullptr;
    if (!record(v->m_payload.text, start, static_cast<uint32_t>(stop - start))) {
      m_ok = false;
      return nullptr;
    }
    v->m_storage = v->m_payload.text.kind;
    m_p = quoted ? stop + 1 : stop;
    return v;
  }

  _vnJsonValue* newArrayValue() {
    _vnJsonValue* v = newValue(false);
    if (!v) return nullptr;
    v->m_payload.text.~JsonText();
    new (&v->m_payload.items) JsonNodeList();
    v->m_storage = _vnJsonValue::kArray;
    return v;
  }

  // One member of the innermost object, or its end. False to stop scanning.
  bool objectStep() {
    while (m_p < m_end && !is(static_cast<unsigned char>(*m_p), kObjStop)) ++m_p;
    if (m_p >= m_end) return false;
    if (*m_p == '}') {
      ++m_p;
      if (!closeFrame()) return m_ok = false;
      return true;
    }
    const char* nameStart = m_p + 1;
    const char* nameEnd = stringEnd(nameStart);
    if (!nameEnd) return false;
    _vnJsonMember* m = m_doc->newMemberHeld();
    if (!m) return m_ok = false;
    m_children.push_back(m);
    if (!record(m->m_name, nameStart, static_cast<uint32_t>(nameEnd - nameStart)))
      return m_ok = false;
    const char* colon =
        static_cast<const char*>(std::memchr(nameEnd + 1, ':', m_end - nameEnd - 1));
    if (!colon) return false;
    m_p = colon + 1;
    return memberValue(m);
  }

  bool memberValue(_vnJsonMember* m) {
    while (m_p < m_end && is(static_cast<unsigned char>(*m_p), kWs)) ++m_p;
    if (m_p >= m_end) return false;
    char c = *m_p;
    if (c == '{') {
      _vnJsonValue* v = newValue(false);
      _vnJsonObject* obj = v ? m_doc->newObjectHeld() : nullptr;
      if (!obj) return m_ok = false;
      v->m_payload.object = obj;
      v->m_storage = _vnJsonValue::kObject;
      m->m_value = v;
      ++m_p;
      push(obj, true);
      return true;
    }
    if (c == '[') {
      _vnJsonValue* v = newArrayValue();
      if (!v) return false;
      m->m_value = v;
      ++m_p;
      push(v, false);
      return true;
    }
    _vnJsonValue* v = scalarAt();
    if (!v) return false;
    m->m_value = v;
    return true;
  }

  // One item of the innermost array, or its end.
  bool arrayStep() {
    while (m_p < m_end && is(static_cast<unsigned char>(*m_p), kArrSkip)) ++m_p;
    if (m_p >= m_end) return false;
    char c = *m_p;
    if (c == ']' || c == '}') {
      ++m_p;
      if (!closeFrame()) return m_ok = false;
      return true;
    }
    if (c == '[') {
      _vnJsonValue* v = newArrayValue();
      if (!v) return false;
      m_children.push_back(v);
      ++m_p;
      push(v, false);
      return true;
    }
    if (c == '{') {
      _vnJsonObject* obj = m_doc->newObjectHeld();
      if (!obj) return m_ok = false;
      m_children.push_back(obj);
      ++m_p;
      push(obj, true);
      return true;
    }
    _vnJsonValue* v = scalarAt();
    if (!v) return false;
    m_children.push_back(v);
    return true;
  }

  _vnJsonDoc* m_doc;
  const char* m_base;
  const char* m_p;
  const char* m_end;
  bool m_docMode;
  bool m_ok = true;
  std::vector<Frame> m_frames;
  std::vector<_vnJsonBase*> m_children;
};

}  // namespace

bool _vnJsonDoc::parseJsonDoc(DataBuffer& text, bool take, _vnJsonObject* target, LogBase& log) {
  LogContextExitor ctx(log, "parseJsonDoc");
  if (target) {
    if (text.getSize() == 0) return target->resetMembers();
    if (!repairJsonUtf8(text, log)) return false;
    JsonScanner scanner(this, reinterpret_cast<const char*>(text.getData()), text.getSize(), false);
    return scanner.run(target, log);
  }
  destroyTree(m_root);
  m_root = newObject();
  if (!m_root) return false;
  m_text.clear();
  if (take) {
    m_text.takeData(text);
  } else if (!m_text.append(text.getData(), text.getSize())) {
    return false;
  }
  if (m_text.getSize() == 0) return true;
  if (!repairJsonUtf8(m_text, log)) return false;
  JsonScanner scanner(this, textBase(), textSize(), true);
  return scanner.run(m_root, log);
}

}  // namespace varnok
