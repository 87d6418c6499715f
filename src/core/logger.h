// The per-object log of every public object: a tree of named contexts,
// errors, information lines and name/value data that LastErrorText,
// LastErrorXml and LastErrorHtml render, with an optional debug file that
// receives every line as it is logged.
#pragma once

#include <cstdint>
#include <vector>

#include "core/crit_sec.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "core/varnok_object.h"
#include "core/xstring.h"

namespace varnok {

// A name/value line whose name is already in logged form and whose texts
// live as long as the process (literals and process-wide constants), so the
// log refers to them instead of copying them.
struct LogFixedDatum {
  const char* name;
  const char* value;
};

// The closing lines of a public method. The logger knows them by address, so
// that a closing line can wait with a deferred header.
extern const char kLogSuccessLine[];  // "Success."
extern const char kLogFailedLine[];   // "Failed."

// One node of the log tree.
class LogEntry2 : public VarnokObject {
 public:
  static LogEntry2* createNewObject();
  LogEntry2() = default;
  ~LogEntry2() override;
  LogEntry2(const LogEntry2&) = delete;
  LogEntry2& operator=(const LogEntry2&) = delete;

  bool initContext(const char* name, bool timed);
  bool initNameValue(const char* name, const char* value);
  bool initError(const char* text);
  bool initInfo(const char* text);
  bool initXml(const char* text);
  // A datum of fixed texts (see LogFixedDatum): referred to, not copied.
  void initFixedNameValue(const char* name, const char* value);

  // A context holds at most this many direct entries; further ones are
  // dropped.
  static constexpr size_t kMaxEntries = 10000;
  bool addChild(LogEntry2* child);
  // Stores the elapsed milliseconds of a timed context; 0 when untimed.
  uint32_t finishTiming();

  void renderText(StringBuffer& out, int depth) const;
  void renderXml(StringBuffer& out, int depth) const;
  void renderHtml(StringBuffer& out) const;

  bool isContext() const { return m_kind == 'C'; }
  size_t numChildren() const { return m_children ? m_children->size() : 0; }
  LogEntry2* lastChild() const { return numChildren() ? m_children->back() : nullptr; }
  // Unlinks the last child and hands it to the caller (null when none).
  LogEntry2* popLastChild();
  // Moves the children to the end of `out`; the list keeps its memory.
  void moveChildrenTo(std::vector<LogEntry2*>& out);
  // Frees storage beyond what a typical entry needs, before the entry waits
  // in a pool for reuse.
  void trimForReuse();

  char m_ownership = 'o';  // 'o' free, 's' held by a parent or the context stack

 private:
  friend struct LogEntryAccess;
  bool setTexts(char kind, const char* name, const char* text);
  void deleteChildren();
  bool showsTime() const { return m_timed && m_tick != 0; }

  std::vector<LogEntry2*>* m_children = nullptr;  // owned, contexts only
  uint32_t m_tick = 0;
  bool m_timed = false;
  char m_validity = 'i';
  char m_kind = 'I';
  // The name (contexts and data) and the text (errors, information, XML,
  // data values): null when absent, otherwise pointing into m_name and
  // m_text, which live inside the entry, or to a fixed text.
  const char* m_nameText = nullptr;
  const char* m_valueText = nullptr;
  StringBuffer m_name;
  StringBuffer m_text;
};

// The log tree and its stack of open contexts; element 0 is the root.
class _vnErrorLog : public VarnokObject {
 public:
  _vnErrorLog();
  ~_vnErrorLog() override;
  _vnErrorLog(const _vnErrorLog&) = delete;
  _vnErrorLog& operator=(const _vnErrorLog&) = delete;

  void reset(const char* tag);
  bool enterContext(const char* name, bool timed);
  // The root is never closed; an empty nested context is removed.
  uint32_t leaveContext(bool timed);
  bool addError(const char* text);
  bool addInfo(const char* text);
  bool addXml(const char* text);
  bool addNameValue(const char* name, const char* value);
  bool addFixedNameValue(const LogFixedDatum& d);

  void renderText(StringBuffer& out) const;
  void renderXml(StringBuffer& out) const;
  void renderHtml(StringBuffer& out) const;

 private:
  // Every public method clears the tree and logs much the same entries again,
  // so the cleared entries wait here (up to kPoolSize of them, with their
  // buffers and child lists) and the next call allocates nothing.
  static constexpr size_t kPoolSize = 64;
  LogEntry2* obtainEntry();
  // Pools or deletes `e` and its subtree; `e` is already unlinked.
  void recycleSubtree(LogEntry2* e);
  bool addEntry(LogEntry2* e);
  template <class Init>
  bool addNew(Init init);
  void recycleRoot();
  std::vector<LogEntry2*> m_stack;
  std::vector<LogEntry2*> m_pool;
  std::vector<LogEntry2*> m_work;  // scratch list of recycleSubtree
};

class _vnLogger : public LogBase, public VarnokCritSec {
 public:
  _vnLogger();
  ~_vnLogger() override;
  _vnLogger(const _vnLogger&) = delete;
  _vnLogger& operator=(const _vnLogger&) = delete;

  // For the log of a type that shows no log (no LastErrorText member): only
  // its own methods write it, always under the object's lock, so the method
  // header and the context exit skip the logger's own lock.
  void setOwnerOnly() { m_ownerOnly = true; }

  void getXml(StringBuffer& out) override;
  void getHtml(StringBuffer& out) override;
  void getText(StringBuffer& out) override;
  bool saveLastError(LogBase* ignored, const char* path) override;
  bool logError(const char* text) override;
  bool logInfo(const char* text) override;
  bool logXml(const char* text) override;
  bool clearLog() override;
  bool enterContext(const char* name, bool flag) override;
  bool leaveContext() override;
  bool logData(const char* name, const char* value) override;
  bool debugLogLine(const char* text) override;
  bool debugLogData(const char* name, const char* value) override;
  bool debugLogInt(const char* name, int value) override;

  // An empty path turns the debug file off. Nothing is written when set.
  void setDebugLogFilePath(const char* path);
  void getDebugLogFilePath(XString& out);
  // Moves the other logger's tree into this one.
  void takeLogTree(_vnLogger& other);
  // The tag of the root context after the next clear ("VarnokLog").
  void setRootTag(const char* tag);
  // Under one lock: clearLog, enterContext (method) and logData for each
  // datum, with the same tree and debug-file lines as those calls.
  bool clearAndEnterMethod(const char* method, const LogFixedDatum* data, size_t n);
  // The same for a method name that is a string literal: a header that may
  // wait keeps the pointer instead of a copy. Inline, since the short frames
  // of many types start every call here.
  bool clearAndEnterLiteral(const char* literal, const LogFixedDatum* data, size_t n) {
    CritSecExitor lock(m_ownerOnly ? nullptr : this);
    if (!canDefer(n)) return clearAndEnterMethod(literal, data, n);
    m_deferred.literal = literal;
    deferOpen(data, n);
    return true;
  }
  // leaveContext with a header still waiting closed inline.
  void leaveContextInline() {
    CritSecExitor lock(m_ownerOnly ? nullptr : this);
    if (m_suppress || !closeDeferred()) _vnLogger::leaveContext();
  }

 private:
  // Most calls clear the log and write the same fixed header, and most logs
  // are never read: that work waits until the tree is next read or written.
  // Only an untimed context with fixed data waits (no debug file, not
  // verbose, not suppressed); anything else is written at once.
  static constexpr size_t kMaxDeferredData = 6;
  static constexpr size_t kMaxDeferredName = 64;
  bool m_ownerOnly = false;
  struct Deferred {
    bool clear = false;    // the tree is to be reset
    bool context = false;  // then a method context with the data below
    bool open = false;     // that context is still open
    char name[kMaxDeferredName] = {};
    const char* literal = nullptr;  // the name when it is a literal (name unused)
    LogFixedDatum data[kMaxDeferredData] = {};
    size_t n = 0;
    const char* closing = nullptr;  // a closing line inside the context
    char closingKind = 0;           // 'E' error, 'I' information
  };
  // True when the line waits with the deferred header.
  bool deferClosing(char kind, const char* text);
  bool canDefer(size_t n) const {
    return !m_suppress && !m_verboseLogging && !m_debugLogFilePath && n <= kMaxDeferredData;
  }
  // Closes a waiting header that is still open; false when there is none.
  bool closeDeferred() {
    if (!m_deferred.context || !m_deferred.open) return false;
    m_deferred.open = false;
    if (m_debugLevel > 0) --m_debugLevel;
    return true;
  }
  // A waiting header, open, with these data; the caller has set its name.
  void deferOpen(const LogFixedDatum* data, size_t n) {
    m_deferred.clear = true;
    m_deferred.context = true;
    m_deferred.open = true;
    for (size_t i = 0; i < n; ++i) m_deferred.data[i] = data[i];
    m_deferred.n = n;
    m_deferred.closing = nullptr;
    m_debugLevel = 1;
  }
  bool deferHeader(const char* method, const LogFixedDatum* data, size_t n);
  void applyDeferred();
  // Creates the tree and applies deferred work; every tree operation starts here.
  bool ensureTree();
  // The tree and debug-file work of the operations, under the lock.
  void clearLocked();
  void enterContextLocked(const char* name);
  bool addLine(char kind, const char* text);
  // Appends one line to the debug file, indented by the debug level when
  // asked. Lines end with CR LF.
  void debugWrite(bool indent, const char* a, const char* b = nullptr, const char* c = nullptr);

  _vnErrorLog* m_tree = nullptr;
  Deferred m_deferred;
  int m_debugLevel = 0;
  XString* m_debugLogFilePath = nullptr;
  XString m_rootTag;
};

// Copies a log-data name: trimmed of white space, inner spaces made '_'.
void normalizeLogName(const char* name, StringBuffer& out);
// Appends the text without leading and trailing spaces, TABs, CRs and LFs.
void appendTrimmedText(const char* text, StringBuffer& out);

}  // namespace varnok
