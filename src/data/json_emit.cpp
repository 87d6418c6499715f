// The JSON emitter. One pass over the tree with an explicit stack (so deep
// nesting costs heap, not call stack), writing into one growing buffer that
// is appended to the caller's output at the end. Members are undone by
// cutting the buffer back.
#include "data/json_emit.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/hash_map.h"
#include "core/string_buffer.h"
#include "data/json_node.h"
#include "data/json_repair.h"
#include "data/json_text.h"
#include "text/text_ops.h"

namespace varnok {

namespace {

constexpr char kSpaces[] = "                                                                ";

// Collects the text in m_buf and keeps one Frame per open container. The open functions write a
// bracket and push a frame, finish runs the frames to the end, and closeTop and afterChild write
// what follows. m_params belongs to the caller, and its indentLevel moves up and down during the
// pass, so runEmitter puts it back.
class JsonEmitter {
 public:
  // The last character already in out is noted here because m_buf starts empty, and the first
  // bracket is indented only at the start of a line.
  JsonEmitter(const StringBuffer& out, JsonEmitParams& params)
      : m_params(params), m_startsAfterLf(out.lastChar() == '\n') {}

  bool object(_vnJsonObject* obj) {
    openObject(obj);
    return finish();
  }
  bool array(const JsonNodeList& items) {
    openArray(&items);
    return finish();
  }
  // A value; empty reports an empty text, array or object.
  bool value(_vnJsonValue* v, bool& empty) {
    empty = false;
    if (!valueOk(v)) return false;
    empty = isEmpty(v);
    if (v->isText()) return writeText(v, empty);
    openValue(v);
    return finish();
  }
  // Writes one member on its own. A damaged value and a value left out by omitEmpty both cut the
  // name off again and set omitted, but the first returns false and the second true.
  bool member(_vnJsonMember* m, bool& omitted) {
    omitted = false;
    size_t mark = m_buf.size();
    if (!m->m_value) return false;
    writeName(m);
    bool empty = false;
    if (!valueOk(m->m_value)) {
      m_buf.resize(mark);
      omitted = true;
      return false;
    }
    empty = isEmpty(m->m_value);
    if (m_params.omitEmpty && empty) {
      m_buf.resize(mark);
      omitted = true;
      return true;
    }
    bool ok =
        m->m_value->isText() ? writeText(m->m_value, empty) : (openValue(m->m_value), finish());
    if (!ok) {
      m_buf.resize(mark);
      omitted = true;
    }
    return ok;
  }

  bool appendTo(StringBuffer& out) const {
    if (m_buf.empty()) return true;
    if (m_buf.size() > 0xFFFFFF00u - out.length()) return false;
    if (!out.ensureCapacity(static_cast<uint32_t>(m_buf.size()))) return false;
    return out.appendN(m_buf.data(), static_cast<uint32_t>(m_buf.size()));
  }

 private:
  struct Frame {
    const JsonNodeList* list;  // null for an object without members array
    bool isObject;
    int index;
    // Offset in m_buf of the comma behind the latest written child, or kNoComma when none was put
    // there.
    size_t lastComma;
  };
  static constexpr size_t kNoComma = ~size_t{0};

  bool compact() const { return m_params.compact; }
  bool endsWithLf() const { return m_buf.empty() ? m_startsAfterLf : m_buf.back() == '\n'; }
  void lineBreak() {
    if (m_params.crlf)
      m_buf.append("\r\n", 2);
    else
      m_buf.push_back('\n');
  }
  void indent() {
    // Two spaces a level, so level 3 gives 6, copied in runs no longer than kSpaces without its
    // terminator.
    size_t n = static_cast<size_t>(m_params.indentLevel) * 2;
    while (n) {
      size_t chunk = n < sizeof(kSpaces) - 1 ? n : sizeof(kSpaces) - 1;
      m_buf.append(kSpaces, chunk);
      n -= chunk;
    }
  }

  bool valueOk(_vnJsonValue* v) const {
    if (!v->isValid()) return false;
    if (v->m_storage == _vnJsonValue::kInDoc && !v->m_doc) return false;
    return v->m_storage <= _vnJsonValue::kObject;
  }

  // A bare text such as 0 or null does not count as empty. With substitution on, the expanded text
  // decides, so a string that holds just a variable is empty when the variable expands to nothing.
  bool isEmpty(_vnJsonValue* v) const {
    if (v->isArray()) return v->items()->size() == 0;
    if (v->isObject()) return !v->object() || v->object()->getNumMembers() == 0;
    if (!v->m_quoted) return false;
    if (m_params.substitute && m_params.substitutionMap) {
      StringBuffer sb;
      substituted(v, sb);
      return sb.length() == 0;
    }
    return v->m_payload.text.length() == 0;
  }

  void substituted(_vnJsonValue* v, StringBuffer& sb) const {
    const char* p;
    uint32_t n;
    if (v->textView(p, n)) sb.appendN(p, n);
    expandVariables(sb, *m_params.substitutionMap, 22);
  }

  bool writeText(_vnJsonValue* v, bool& empty) {
    const char* p;
    uint32_t n;
    if (!v->textView(p, n)) return false;
    if (!v->m_quoted) {
      if (jsonBareTokenValid(p, n)) {
        m_buf.append(p, n);
        return true;
      }
      // a bare word the scanner kept: its text, as a string
      writeStringBody(p, n);
      return true;
    }
    if (m_params.substitute && m_params.substitutionMap) {
      // A string that is one {$i. or {$b. variable from end to end is written without quotes: if
      // {$i.n} expands to 42, the output is 42 and not "42". The length of 5 is the four-character
      // prefix plus the closing brace, which keeps memcmp inside the text.
      bool bare = n >= 5 && p[n - 1] == '}' &&
                  (std::memcmp(p, "{$i.", 4) == 0 || std::memcmp(p, "{$b.", 4) == 0);
      StringBuffer sb;
      substituted(v, sb);
      empty = sb.length() == 0;
      if (!bare) m_buf.push_back('"');
      m_buf.append(sb.getString(), sb.length());
      if (!bare) m_buf.push_back('"');
      return true;
    }
    empty = n == 0;
    writeStringBody(p, n);
    return true;
  }

  // A string with its stored body, escaped where the body is not valid JSON.
  void writeStringBody(const char* p, uint32_t n) {
    m_buf.push_back('"');
    // The stored body is already in escaped form, so escaping it without this check would double
    // its backslashes.
    if (jsonStringBodyValid(p, n))
      m_buf.append(p, n);
    else
      appendJsonStringBody(p, n, m_buf);
    m_buf.push_back('"');
  }

  void writeName(_vnJsonMember* m) {
    const char* p = "";
    uint32_t n;
    // A name that cannot be read is written as an empty string, so the member keeps its place.
    if (!m->m_name.view(m->m_doc, p, n)) n = 0;
    writeStringBody(p, n);
    m_buf.append(compact() ? ":" : ": ");
  }

  void openContainer(const JsonNodeList* list, bool isObject) {
    if (!compact() && endsWithLf()) indent();
    m_buf.push_back(isObject ? '{' : '[');
    // No frame is pushed here, so finish has nothing to close; m_closedAtOnce tells startValue
    // that the child is complete. An object with an empty members array takes the other path and,
    // when not compact, prints its braces on two lines.
    if (isObject && !list) {
      m_buf.push_back('}');
      m_closedAtOnce = true;
      return;
    }
    if (!compact()) {
      lineBreak();
      ++m_params.indentLevel;
    }
    m_frames.push_back({list, isObject, 0, kNoComma});
  }
  void openObject(_vnJsonObject* obj) {
    openContainer(obj->m_hasMembers ? &obj->m_members : nullptr, true);
  }
  void openArray(const JsonNodeList* items) { openContainer(items, false); }
  void openValue(_vnJsonValue* v) {
    if (v->isArray())
      openArray(v->items());
    else
      openObject(v->object());
  }

  void closeTop() {
    Frame f = m_frames.back();
    m_frames.pop_back();
    if (f.lastComma != kNoComma) {
      // A comma after the last member that was written goes: the members
      // after it were left out.
      size_t tail = m_buf.size() - f.lastComma;
      // The comma goes only if nothing but a line break follows it: a tail of 1 is the comma
      // alone, 2 is comma and LF, 3 is comma, CR and LF. With omitEmpty, a compact {"a":1,"b":""}
      // stands here as {"a":1, with the comma at 6 and a size of 7, so the tail is 1 and the comma
      // is erased.
      bool onlyBreak = tail == 1 || (tail == 2 && m_buf.back() == '\n') ||
                       (tail == 3 && m_buf[f.lastComma + 1] == '\r' && m_buf.back() == '\n');
      if (onlyBreak) m_buf.erase(f.lastComma, 1);
    }
    if (!compact()) {
      if (m_params.indentLevel > 0) --m_params.indentLevel;
      indent();
    }
    m_buf.push_back(f.isObject ? '}' : ']');
    if (!compact()) lineBreak();
  }

  // After a member or item of the innermost container has been written.
  void afterChild() {
    Frame& f = m_frames.back();
    // A nested container ends with its own line break, which has to go first so that the comma
    // stands right behind the bracket.
    if (!m_buf.empty() && m_buf.back() == '\n') m_buf.pop_back();
    if (!m_buf.empty() && m_buf.back() == '\r') m_buf.pop_back();
    if (f.index != f.list->size() - 1) {
      f.lastComma = m_buf.size();
      m_buf.push_back(',');
    } else {
      f.lastComma = kNoComma;
    }
    if (!compact()) lineBreak();
    ++f.index;
  }

  // Writes a child value; true when it was complete at once (text or
  // "{}"), false when a container was opened.
  bool startValue(_vnJsonValue* v, bool& failed) {
    if (v->isText()) {
      bool empty;
      failed = !writeText(v, empty);
      return true;
    }
    m_closedAtOnce = false;
    openValue(v);
    return m_closedAtOnce;
  }

  // Runs the stack; false when a member has no value or a value is damaged.
  bool finish() {
    while (!m_frames.empty()) {
      // This reference must not be used after a container is opened below: the push may move the
      // frames.
      Frame& f = m_frames.back();
      if (f.index >= f.list->size()) {
        closeTop();
        // The parent's index still stands at the container just closed, so afterChild writes its
        // comma and steps past it.
        if (!m_frames.empty()) afterChild();
        continue;
      }
      _vnJsonBase* child = f.list->at(f.index);
      if (!child) {
        ++f.index;
        continue;
      }
      size_t mark = m_buf.size();
      if (!compact()) indent();
      bool done = true;
      bool failed = false;
      if (child->m_nodeKind == kJsonMember) {
        auto* m = static_cast<_vnJsonMember*>(child);
        _vnJsonValue* v = m->m_value;
        if (!v || !valueOk(v)) return false;
        writeName(m);
        if (m_params.omitEmpty && isEmpty(v)) {
          m_buf.resize(mark);
          ++f.index;
          continue;
        }
        done = startValue(v, failed);
      } else if (child->m_nodeKind == kJsonObject) {
        m_closedAtOnce = false;
        openObject(static_cast<_vnJsonObject*>(child));
        done = m_closedAtOnce;
      } else {
        auto* v = static_cast<_vnJsonValue*>(child);
        if (!valueOk(v)) return false;
        done = startValue(v, failed);
      }
      if (failed) return false;
      if (done) afterChild();
    }
    return true;
  }

  JsonEmitParams& m_params;
  bool m_startsAfterLf;
  bool m_closedAtOnce = false;
  std::string m_buf;
  std::vector<Frame> m_frames;
};

// Sets up an emitter for one call and restores indentLevel on success, on failure and when memory
// runs out, since a pass that stops half way leaves the level raised.
template <class F>
bool runEmitter(StringBuffer& out, JsonEmitParams& params, F&& body) {
  int level = params.indentLevel;
  try {
    JsonEmitter e(out, params);
    bool ok = body(e) && e.appendTo(out);
    params.indentLevel = level;
    return ok;
  } catch (const std::bad_alloc&) {
    params.indentLevel = level;
    return false;
  }
}

}  // namespace

bool emitJsonArray(const JsonNodeList& items, StringBuffer& out, JsonEmitParams& params) {
  return runEmitter(out, params, [&](JsonEmitter& e) { return e.array(items); });
}

bool _vnJsonObject::emitObject(StringBuffer& out, JsonEmitParams& params) {
  return runEmitter(out, params, [&](JsonEmitter& e) { return e.object(this); });
}

bool _vnJsonValue::emitValue(StringBuffer& out, JsonEmitParams& params, bool& empty) {
  empty = false;
  return runEmitter(out, params, [&](JsonEmitter& e) { return e.value(this, empty); });
}

bool _vnJsonMember::emitMember(StringBuffer& out, JsonEmitParams& params, bool& omitted) {
  omitted = false;
  return runEmitter(out, params, [&](JsonEmitter& e) { return e.member(this, omitted); });
}

// Text comes out decoded and without quotes; an array or object comes out as compact JSON, the
// default of the parameters.
bool _vnJsonValue::getValueText(StringBuffer& out) const {
  if (!isValid()) return false;
  if (isText()) {
    const char* p;
    uint32_t n;
    if (!textView(p, n)) return false;
    return jsonUnescapeAppend(p, n, out);
  }
  JsonEmitParams params;
  bool empty;
  return const_cast<_vnJsonValue*>(this)->emitValue(out, params, empty);
}

bool _vnJsonValue::getItemText(int index, StringBuffer& out) const {
  const JsonNodeList* list = items();
  if (!isValid() || !list) return false;
  _vnJsonBase* item = list->at(index);
  if (!item) return false;
  // An array item that is not a value node is an object node standing in the list directly, hence
  // the cast below.
  if (item->m_nodeKind == kJsonValue) return static_cast<_vnJsonValue*>(item)->getValueText(out);
  JsonEmitParams params;
  return static_cast<_vnJsonObject*>(item)->emitObject(out, params);
}

}  // namespace varnok
