#include "core/logger.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "core/log_file_writer.h"
#include "core/os_helpers.h"
#include "platform/ticks.h"

namespace varnok {

namespace {

void indent(StringBuffer& out, int depth) {
  if (depth > 0) out.appendCharN(' ', 2 * depth);
}

void appendElapsed(StringBuffer& out, uint32_t ms) {
  out.appendChar('(');
  out.appendUint32(ms);
  out.append("ms)");
}

// XML text: wrapped in CDATA when it holds markup characters, unless it is
// already a CDATA section.
void appendXmlText(StringBuffer& out, const char* s) {
  const bool special = std::strpbrk(s, "\n\t&<>") != nullptr;
  const bool hasCdata = std::strstr(s, "<![CDATA[") && std::strstr(s, "]]>");
  if (!special || hasCdata) {
    out.append(s);
    return;
  }
  out.append("<![CDATA[");
  out.append(s);
  out.append("]]>");
}

void appendHtmlEscaped(StringBuffer& out, const char* s) {
  const char* run = s;
  for (const char* p = s; *p; ++p) {
    const char* rep = nullptr;
    switch (*p) {
      case '&':
        rep = "&amp;";
        break;
      case '<':
        rep = "&lt;";
        break;
      case '>':
        rep = "&gt;";
        break;
      case '"':
        rep = "&quot;";
        break;
      default:
        continue;
    }
    out.appendN(run, static_cast<unsigned>(p - run));
    out.append(rep);
    run = p + 1;
  }
  out.append(run);
}

const char* textOf(const char* s) {
  return s ? s : "";
}

}  // namespace

// ---- LogEntry2 ----

LogEntry2* LogEntry2::createNewObject() {
  return new (std::nothrow) LogEntry2();
}

LogEntry2::~LogEntry2() {
  deleteChildren();
  delete m_children;
  m_validity = 0;
}

// Deletes the whole subtree without recursion, so a deeply nested log (a
// program can open contexts without end) cannot exhaust the stack.
void LogEntry2::deleteChildren() {
  if (!m_children) return;
  std::vector<LogEntry2*> work;
  work.swap(*m_children);
  while (!work.empty()) {
    LogEntry2* e = work.back();
    work.pop_back();
    if (!e) continue;
    if (e->m_children) {
      work.insert(work.end(), e->m_children->begin(), e->m_children->end());
      e->m_children->clear();
    }
    e->m_ownership = 'o';
    VarnokObject::deleteObject(e);
  }
}

bool LogEntry2::setTexts(char kind, const char* name, const char* text) {
  m_kind = kind;
  m_name.clearKeepMemory();
  m_text.clearKeepMemory();
  m_nameText = m_valueText = nullptr;
  if ((name && !m_name.append(name)) || (text && !m_text.append(text))) return false;
  // Taken after the appends, which may move the storage.
  if (name) m_nameText = m_name.getString();
  if (text) m_valueText = m_text.getString();
  return true;
}

void LogEntry2::initFixedNameValue(const char* name, const char* value) {
  m_kind = 'T';
  m_nameText = name;
  m_valueText = value;
}

bool LogEntry2::initContext(const char* name, bool timed) {
  if (!m_children) m_children = new (std::nothrow) std::vector<LogEntry2*>();
  if (!m_children) return false;
  m_tick = timed ? platform::GetTickCount() : 0;
  m_timed = false;
  return setTexts('C', name ? name : "", nullptr);
}

bool LogEntry2::initNameValue(const char* name, const char* value) {
  return setTexts('T', name, value);
}
bool LogEntry2::initError(const char* text) {
  return setTexts('E', nullptr, text);
}
bool LogEntry2::initInfo(const char* text) {
  return setTexts('I', nullptr, text);
}
bool LogEntry2::initXml(const char* text) {
  return setTexts('X', nullptr, text);
}

bool LogEntry2::addChild(LogEntry2* child) {
  if (!child || !m_children || child->m_ownership == 's') return false;
  if (m_children->size() >= kMaxEntries) return false;
  try {
    m_children->push_back(child);
  } catch (...) {
    return false;
  }
  child->m_ownership = 's';
  return true;
}

LogEntry2* LogEntry2::popLastChild() {
  if (!numChildren()) return nullptr;
  LogEntry2* e = m_children->back();
  m_children->pop_back();
  e->m_ownership = 'o';
  return e;
}

void LogEntry2::moveChildrenTo(std::vector<LogEntry2*>& out) {
  if (!numChildren()) return;
  for (LogEntry2* e : *m_children) e->m_ownership = 'o';
  out.insert(out.end(), m_children->begin(), m_children->end());
  m_children->clear();
}

void LogEntry2::trimForReuse() {
  // Room for the texts of ordinary lines; a long one gives its block back.
  constexpr uint32_t kKeepText = 512;
  constexpr size_t kKeepChildren = 256;
  if (m_name.getAllocatedSize() > kKeepText) m_name.clear();
  if (m_text.getAllocatedSize() > kKeepText) m_text.clear();
  if (m_children && m_children->capacity() > kKeepChildren)
    std::vector<LogEntry2*>().swap(*m_children);
  m_tick = 0;
  m_timed = false;
}

uint32_t LogEntry2::finishTiming() {
  if (m_tick == 0) return 0;
  const uint32_t now = platform::GetTickCount();
  m_tick = m_tick < now ? now - m_tick : 0;
  m_timed = true;
  return m_tick;
}

namespace {

// Walks a subtree in document order without recursion: `open` and `close`
// for contexts, `leaf` for the other entries, each with its depth.
template <class Entry, class Open, class Leaf, class Close>
void walkTree(const Entry* root, int rootDepth, Open open, Leaf leaf, Close close,
              const std::vector<Entry*>* (*childrenOf)(const Entry*)) {
  struct Frame {
    const Entry* e;
    size_t next;
  };
  if (!root->isContext()) {
    leaf(root, rootDepth);
    return;
  }
  std::vector<Frame> stack;
  stack.push_back({root, 0});
  open(root, rootDepth);
  while (!stack.empty()) {
    Frame& f = stack.back();
    const std::vector<Entry*>* kids = childrenOf(f.e);
    const int depth = rootDepth + static_cast<int>(stack.size());
    if (!kids || f.next >= kids->size()) {
      close(f.e, depth - 1);
      stack.pop_back();
      continue;
    }
    const Entry* child = (*kids)[f.next++];
    if (child->isContext()) {
      open(child, depth);
      stack.push_back({child, 0});
    } else {
      leaf(child, depth);
    }
  }
}

}  // namespace

// Children accessor for the tree walker.
struct LogEntryAccess {
  static const std::vector<LogEntry2*>* children(const LogEntry2* e) { return e->m_children; }
  static char kind(const LogEntry2* e) { return e->m_kind; }
  static const char* name(const LogEntry2* e) { return e->m_nameText; }
  static const char* text(const LogEntry2* e) { return e->m_valueText; }
  static bool showsTime(const LogEntry2* e) { return e->showsTime(); }
  static uint32_t elapsed(const LogEntry2* e) { return e->m_tick; }
};

void LogEntry2::renderText(StringBuffer& out, int depth) const {
  using A = LogEntryAccess;
  walkTree<LogEntry2>(
      this, depth,
      [&](const LogEntry2* e, int d) {
        indent(out, d);
        out.append(textOf(A::name(e)));
        if (A::showsTime(e)) appendElapsed(out, A::elapsed(e));
        out.appendChar(':');
        out.appendCrLf();
      },
      [&](const LogEntry2* e, int d) {
        if (A::kind(e) == 'T') {
          indent(out, d);
          out.append(textOf(A::name(e)));
          out.append(": ");
          out.append(textOf(A::text(e)));
          out.appendCrLf();
        } else if (A::text(e)) {
          indent(out, d);
          out.append(A::text(e));
          out.appendCrLf();
        }
      },
      [&](const LogEntry2* e, int d) {
        indent(out, d);
        out.append("--");
        out.append(textOf(A::name(e)));
        out.appendCrLf();
      },
      &A::children);
}

void LogEntry2::renderXml(StringBuffer& out, int depth) const {
  using A = LogEntryAccess;
  walkTree<LogEntry2>(
      this, depth,
      [&](const LogEntry2* e, int d) {
        indent(out, d);
        out.appendChar('<');
        out.append(textOf(A::name(e)));
        if (A::showsTime(e)) {
          out.append(" ms=\"");
          out.appendUint32(A::elapsed(e));
          out.appendChar('"');
        }
        out.appendChar('>');
        out.appendCrLf();
      },
      [&](const LogEntry2* e, int d) {
        const char k = A::kind(e);
        if (k != 'T' && !A::text(e)) return;
        indent(out, d);
        if (k == 'X') {
          out.append(A::text(e));
        } else {
          const char* tag = k == 'E' ? "error" : k == 'I' ? "info" : textOf(A::name(e));
          out.appendChar('<');
          out.append(tag);
          out.appendChar('>');
          appendXmlText(out, textOf(A::text(e)));
          out.append("</");
          out.append(tag);
          out.appendChar('>');
        }
        out.appendCrLf();
      },
      [&](const LogEntry2* e, int d) {
        indent(out, d);
        out.append("</");
        out.append(textOf(A::name(e)));
        out.appendChar('>');
        out.appendCrLf();
      },
      &A::children);
}

void LogEntry2::renderHtml(StringBuffer& out) const {
  using A = LogEntryAccess;
  walkTree<LogEntry2>(
      this, 0,
      [&](const LogEntry2* e, int) {
        out.append(textOf(A::name(e)));
        if (A::showsTime(e)) appendElapsed(out, A::elapsed(e));
        out.append(":<blockquote>");
        out.appendCrLf();
      },
      [&](const LogEntry2* e, int) {
        if (A::kind(e) == 'T') {
          out.append(textOf(A::name(e)));
          out.append(": ");
        } else if (!A::text(e)) {
          return;
        }
        appendHtmlEscaped(out, textOf(A::text(e)));
        out.append("<br>");
        out.appendCrLf();
      },
      [&](const LogEntry2*, int) {
        out.append("</blockquote>");
        out.appendCrLf();
      },
      &A::children);
}

// ---- _vnErrorLog ----

_vnErrorLog::_vnErrorLog() {
  reset("VarnokLog");
}

_vnErrorLog::~_vnErrorLog() {
  if (!m_stack.empty()) {
    LogEntry2* root = m_stack.front();
    m_stack.clear();
    root->m_ownership = 'o';
    VarnokObject::deleteObject(root);
  }
  for (LogEntry2* e : m_pool) VarnokObject::deleteObject(e);
}

LogEntry2* _vnErrorLog::obtainEntry() {
  if (m_pool.empty()) return LogEntry2::createNewObject();
  LogEntry2* e = m_pool.back();
  m_pool.pop_back();
  return e;
}

// Walks the subtree without recursion (a program can nest contexts without
// end); entries beyond the pool's size are deleted.
void _vnErrorLog::recycleSubtree(LogEntry2* e) {
  if (!e) return;
  try {
    if (m_pool.capacity() < kPoolSize) m_pool.reserve(kPoolSize);
    m_work.push_back(e);
  } catch (...) {
    VarnokObject::deleteObject(e);
    return;
  }
  while (!m_work.empty()) {
    LogEntry2* x = m_work.back();
    m_work.pop_back();
    try {
      x->moveChildrenTo(m_work);
    } catch (...) {
      // No room to walk further: the rest of this subtree is deleted whole.
      VarnokObject::deleteObject(x);
      continue;
    }
    if (m_pool.size() < kPoolSize) {
      x->trimForReuse();
      m_pool.push_back(x);  // within the reserved capacity
    } else {
      VarnokObject::deleteObject(x);
    }
  }
  if (m_work.capacity() > 4 * kPoolSize) std::vector<LogEntry2*>().swap(m_work);
}

void _vnErrorLog::recycleRoot() {
  if (m_stack.empty()) return;
  LogEntry2* root = m_stack.front();
  m_stack.clear();
  root->m_ownership = 'o';
  recycleSubtree(root);
}

void _vnErrorLog::reset(const char* tag) {
  recycleRoot();
  LogEntry2* root = obtainEntry();
  if (!root) return;
  if (!root->initContext(tag, false)) {
    recycleSubtree(root);
    return;
  }
  root->m_ownership = 's';
  m_stack.push_back(root);
}

bool _vnErrorLog::addEntry(LogEntry2* e) {
  if (m_stack.empty() || !m_stack.back()->addChild(e)) {
    recycleSubtree(e);
    return false;
  }
  return true;
}

bool _vnErrorLog::enterContext(const char* name, bool timed) {
  if (m_stack.empty() || m_stack.back()->numChildren() >= LogEntry2::kMaxEntries) return false;
  LogEntry2* e = obtainEntry();
  if (!e) return false;
  if (!e->initContext(name, timed)) {
    recycleSubtree(e);
    return false;
  }
  if (!addEntry(e)) return false;
  try {
    m_stack.push_back(e);
  } catch (...) {
    recycleSubtree(m_stack.back()->popLastChild());
    return false;
  }
  return true;
}

uint32_t _vnErrorLog::leaveContext(bool timed) {
  if (m_stack.size() < 2) return 0;
  LogEntry2* closed = m_stack.back();
  m_stack.pop_back();
  const uint32_t elapsed = timed ? closed->finishTiming() : 0;
  if (m_stack.size() >= 2) {
    LogEntry2* parent = m_stack.back();
    LogEntry2* last = parent->lastChild();
    if (last && last->isContext() && last->numChildren() == 0)
      recycleSubtree(parent->popLastChild());
  }
  return elapsed;
}

template <class Init>
bool _vnErrorLog::addNew(Init init) {
  LogEntry2* e = obtainEntry();
  if (!e) return false;
  if (!init(e)) {
    recycleSubtree(e);
    return false;
  }
  return addEntry(e);
}

bool _vnErrorLog::addError(const char* text) {
  return addNew([&](LogEntry2* x) { return x->initError(text); });
}

bool _vnErrorLog::addInfo(const char* text) {
  return addNew([&](LogEntry2* x) { return x->initInfo(text); });
}

bool _vnErrorLog::addXml(const char* text) {
  return addNew([&](LogEntry2* x) { return x->initXml(text); });
}

bool _vnErrorLog::addNameValue(const char* name, const char* value) {
  return addNew([&](LogEntry2* x) { return x->initNameValue(name, value); });
}

bool _vnErrorLog::addFixedNameValue(const LogFixedDatum& d) {
  return addNew([&](LogEntry2* x) {
    x->initFixedNameValue(d.name, d.value);
    return true;
  });
}

void _vnErrorLog::renderText(StringBuffer& out) const {
  if (!m_stack.empty()) m_stack.front()->renderText(out, 0);
}
void _vnErrorLog::renderXml(StringBuffer& out) const {
  if (!m_stack.empty()) m_stack.front()->renderXml(out, 0);
}
void _vnErrorLog::renderHtml(StringBuffer& out) const {
  if (!m_stack.empty()) m_stack.front()->renderHtml(out);
}

// ---- _vnLogger ----

namespace {

bool isLogBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// True when the name is already in logged form (no outer white space, no
// inner space), as nearly every name the engine logs is.
bool isNormalLogName(const char* name) {
  if (!name || !*name || isLogBlank(*name)) return false;
  const char* p = name;
  for (; *p; ++p)
    if (*p == ' ') return false;
  return !isLogBlank(p[-1]);
}

// The name as logged: the name itself when already in that form, else its
// normalised copy in `tag`; null when nothing is left of it.
const char* loggedName(const char* name, StringBuffer& tag) {
  if (isNormalLogName(name)) return name;
  normalizeLogName(name, tag);
  return tag.getSize() ? tag.getString() : nullptr;
}

}  // namespace

void appendTrimmedText(const char* text, StringBuffer& out) {
  if (!text) return;
  const char* end = text + std::strlen(text);
  while (text < end && isLogBlank(*text)) ++text;
  while (end > text && isLogBlank(end[-1])) --end;
  out.appendN(text, static_cast<uint32_t>(end - text));
}

void normalizeLogName(const char* name, StringBuffer& out) {
  out.clearKeepMemory();
  appendTrimmedText(name, out);
  for (uint32_t i = 0; i < out.getSize(); ++i)
    if (out.charAt(i) == ' ') const_cast<char*>(out.getString())[i] = '_';
}

const char kLogSuccessLine[] = "Success.";
const char kLogFailedLine[] = "Failed.";

_vnLogger::_vnLogger() {
  m_rootTag.setFromUtf8("VarnokLog");
}

_vnLogger::~_vnLogger() {
  CritSecExitor lock(this);
  delete m_debugLogFilePath;
  m_debugLogFilePath = nullptr;
  delete m_tree;
  m_tree = nullptr;
}

bool _vnLogger::ensureTree() {
  if (!m_tree) m_tree = new (std::nothrow) _vnErrorLog();
  if (!m_tree) return false;
  if (m_deferred.clear) applyDeferred();
  return true;
}

bool _vnLogger::deferHeader(const char* method, const LogFixedDatum* data, size_t n) {
  if (!canDefer(n)) return false;
  const size_t len = std::strlen(method);
  if (len >= kMaxDeferredName) return false;
  std::memcpy(m_deferred.name, method, len + 1);
  m_deferred.literal = nullptr;
  deferOpen(data, n);
  return true;
}

// The tree the deferred calls would have written.
void _vnLogger::applyDeferred() {
  const Deferred d = m_deferred;
  m_deferred = Deferred();
  m_tree->reset(m_rootTag.getUtf8());
  if (!d.context) return;
  m_tree->enterContext(d.literal ? d.literal : d.name, false);
  for (size_t i = 0; i < d.n; ++i) m_tree->addFixedNameValue(d.data[i]);
  if (d.closing && d.closingKind == 'E') m_tree->addError(d.closing);
  if (d.closing && d.closingKind == 'I') m_tree->addInfo(d.closing);
  if (!d.open) m_tree->leaveContext(false);
}

void _vnLogger::debugWrite(bool withIndent, const char* a, const char* b, const char* c) {
  if (!m_debugLogFilePath || !a) return;
  FILE* f = openFileWithFallbacks(m_debugLogFilePath->getUtf8(), "ab");
  if (!f) return;
  if (withIndent)
    for (int i = 0; i < m_debugLevel; ++i) std::fputs("    ", f);
  std::fputs(a, f);
  if (b) std::fputs(b, f);
  if (c) std::fputs(c, f);
  std::fputs("\r\n", f);
  std::fclose(f);
}

bool _vnLogger::deferClosing(char kind, const char* text) {
  if (!m_deferred.context || !m_deferred.open || m_deferred.closing) return false;
  if (text != kLogSuccessLine && text != kLogFailedLine) return false;
  m_deferred.closing = text;
  m_deferred.closingKind = kind;
  return true;
}

bool _vnLogger::addLine(char kind, const char* text) {
  if (m_suppress || !text) return true;
  CritSecExitor lock(this);
  if (deferClosing(kind, text)) return true;
  if (!ensureTree()) return false;
  switch (kind) {
    case 'E':
      m_tree->addError(text);
      break;
    case 'I':
      m_tree->addInfo(text);
      break;
    default:
      m_tree->addXml(text);
      return true;
  }
  debugWrite(true, text);
  return true;
}

bool _vnLogger::logError(const char* text) {
  return addLine('E', text);
}
bool _vnLogger::logInfo(const char* text) {
  return addLine('I', text);
}
bool _vnLogger::logXml(const char* text) {
  return addLine('X', text);
}

bool _vnLogger::logData(const char* name, const char* value) {
  if (m_suppress) return true;
  StringBuffer tag;
  name = loggedName(name, tag);
  if (!name) return false;
  if (!value) value = "(NULL)";
  CritSecExitor lock(this);
  if (!ensureTree()) return false;
  m_tree->addNameValue(name, value);
  debugWrite(true, name, ": ", value);
  return true;
}

bool _vnLogger::enterContext(const char* name, bool) {
  if (m_suppress) return true;
  CritSecExitor lock(this);
  if (!ensureTree()) return false;
  enterContextLocked(name ? name : "");
  return true;
}

void _vnLogger::enterContextLocked(const char* name) {
  m_tree->enterContext(name, m_verboseLogging);
  debugWrite(true, name, ":");
  ++m_debugLevel;
}

bool _vnLogger::leaveContext() {
  if (m_suppress) return true;
  CritSecExitor lock(m_ownerOnly ? nullptr : this);
  if (closeDeferred()) return true;
  if (!ensureTree()) return false;
  const uint32_t ms = m_tree->leaveContext(m_verboseLogging);
  if (m_debugLogFilePath) {
    if (ms != 0 && m_verboseLogging) {
      char line[48];
      std::snprintf(line, sizeof line, "(leaveContext %ums)", ms);
      debugWrite(true, line);
    } else {
      debugWrite(true, "(leaveContext)");
    }
  }
  if (m_debugLevel > 0) --m_debugLevel;
  return true;
}

bool _vnLogger::clearLog() {
  CritSecExitor lock(this);
  m_deferred = Deferred();
  m_deferred.clear = true;
  m_debugLevel = 0;
  return true;
}

void _vnLogger::clearLocked() {
  m_tree->reset(m_rootTag.getUtf8());
  m_debugLevel = 0;
}

bool _vnLogger::clearAndEnterMethod(const char* method, const LogFixedDatum* data, size_t n) {
  CritSecExitor lock(m_ownerOnly ? nullptr : this);
  if (!method) method = "";
  if (deferHeader(method, data, n)) return true;
  if (!ensureTree()) return false;
  clearLocked();
  if (m_suppress) return true;
  enterContextLocked(method ? method : "");
  for (size_t i = 0; i < n; ++i) {
    m_tree->addFixedNameValue(data[i]);
    debugWrite(true, data[i].name, ": ", data[i].value);
  }
  return true;
}

void _vnLogger::getText(StringBuffer& out) {
  CritSecExitor lock(this);
  if (!ensureTree()) return;
  out.clearKeepMemory();
  m_tree->renderText(out);
}

void _vnLogger::getXml(StringBuffer& out) {
  CritSecExitor lock(this);
  if (!ensureTree()) return;
  out.clearKeepMemory();
  m_tree->renderXml(out);
}

void _vnLogger::getHtml(StringBuffer& out) {
  CritSecExitor lock(this);
  if (!ensureTree()) return;
  out.clearKeepMemory();
  m_tree->renderHtml(out);
}

bool _vnLogger::debugLogLine(const char* text) {
  if (text) debugWrite(false, text);
  return true;
}

bool _vnLogger::debugLogData(const char* name, const char* value) {
  StringBuffer tag;
  name = loggedName(name, tag);
  if (!name) return false;
  debugWrite(false, name, ": ", value ? value : "(NULL)");
  return true;
}

bool _vnLogger::debugLogInt(const char* name, int value) {
  char num[16];
  std::snprintf(num, sizeof num, "%d", value);
  return debugLogData(name, num);
}

void _vnLogger::setDebugLogFilePath(const char* path) {
  CritSecExitor lock(this);
  if (!path || !*path) {
    delete m_debugLogFilePath;
    m_debugLogFilePath = nullptr;
    return;
  }
  if (!m_debugLogFilePath) m_debugLogFilePath = XString::createNewObject();
  if (m_debugLogFilePath) m_debugLogFilePath->setFromUtf8(path);
}

void _vnLogger::getDebugLogFilePath(XString& out) {
  CritSecExitor lock(this);
  out.clear();
  if (m_debugLogFilePath) out.copyFromX(*m_debugLogFilePath);
}

void _vnLogger::takeLogTree(_vnLogger& other) {
  if (&other == this) return;
  CritSecExitor lock(this);
  CritSecExitor otherLock(&other);
  if (!other.ensureTree()) return;
  m_deferred = Deferred();
  delete m_tree;
  m_tree = other.m_tree;
  other.m_tree = nullptr;
}

void _vnLogger::setRootTag(const char* tag) {
  CritSecExitor lock(this);
  m_rootTag.setFromUtf8(tag ? tag : "");
}

namespace {

std::atomic<LogFileWriter> g_logFileWriter{nullptr};

}  // namespace

void setLogFileWriter(LogFileWriter writer) {
  g_logFileWriter.store(writer, std::memory_order_release);
}

bool writeLogFile(const char* utf8Path, const void* data, uint32_t n) {
  LogFileWriter writer = g_logFileWriter.load(std::memory_order_acquire);
  return writer && writer(utf8Path, data, n);
}

// Saving the logger's last error tree as an XML file.
bool _vnLogger::saveLastError(LogBase*, const char* path) {
  CritSecExitor lock(this);
  if (!ensureTree() || !path) return false;
  StringBuffer xml;
  m_tree->renderXml(xml);
  return writeLogFile(path, xml.getString(), xml.getSize());
}

}  // namespace varnok
