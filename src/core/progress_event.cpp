#include "core/progress_event.h"

#include <cstdio>

#include "core/cls_base.h"
#include "core/xstring.h"

namespace varnok {

namespace {

void clearFlag(bool* abort) {
  if (abort) *abort = false;
}

}  // namespace

ProgressEvent::~ProgressEvent() {
  m_sinkMagic = 0;
}

void ProgressEvent::percentDone(int, bool* abort) {
  clearFlag(abort);
}
void ProgressEvent::abortPoll(bool* abort) {
  clearFlag(abort);
}
void ProgressEvent::info(const char*, const char*) {}
void ProgressEvent::taskCompleted(ClsBase*) {}
void ProgressEvent::textEvent(const char*) {}
void ProgressEvent::event07(uint32_t, uint32_t) {}
void ProgressEvent::sendProgress(int64_t, uint32_t) {}
void ProgressEvent::receiveProgress(int64_t, uint32_t) {}
void ProgressEvent::event10(uint32_t, bool* abort) {
  clearFlag(abort);
}
void ProgressEvent::event11(uint32_t, uint32_t, uint32_t) {}
void ProgressEvent::event12(uint32_t, bool* abort) {
  clearFlag(abort);
}
void ProgressEvent::event13(uint32_t, bool* abort) {
  clearFlag(abort);
}
void ProgressEvent::event14(uint32_t, uint32_t, uint32_t) {}
void ProgressEvent::event15(uint32_t, bool* abort) {
  clearFlag(abort);
}
void ProgressEvent::event16(uint32_t, bool* abort) {
  clearFlag(abort);
}
void ProgressEvent::event17(uint32_t, bool* abort) {
  clearFlag(abort);
}
void ProgressEvent::event18() {}
void ProgressEvent::event19() {}
void ProgressEvent::event20(uint32_t) {}
void ProgressEvent::event21() {}
void ProgressEvent::event22(uint32_t) {}
void ProgressEvent::event23(const char*, const char*, bool* abort) {
  clearFlag(abort);
}
void ProgressEvent::event24(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
void ProgressEvent::event25(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
void ProgressEvent::event26(uint32_t, uint32_t, uint32_t, bool* abort) {
  clearFlag(abort);
}
void ProgressEvent::event27(uint32_t, bool* abort) {
  clearFlag(abort);
}
void ProgressEvent::event28(uint32_t, uint32_t, uint32_t, bool* abort) {
  clearFlag(abort);
}
void ProgressEvent::event29(uint32_t, uint32_t, uint32_t, bool* abort) {
  clearFlag(abort);
}
void ProgressEvent::event30(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, bool* abort) {
  clearFlag(abort);
}
void ProgressEvent::event31(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                            bool* abort) {
  clearFlag(abort);
}
void ProgressEvent::event32(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
void ProgressEvent::event33(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                            bool* abort) {
  clearFlag(abort);
}
void ProgressEvent::event34() {}
void ProgressEvent::event35() {}
void ProgressEvent::event36() {}
void ProgressEvent::event37() {}
void ProgressEvent::event38() {}
void ProgressEvent::event39() {}

void ProgressEvent::infoUint32(const char* name, uint32_t value) {
  char num[16];
  std::snprintf(num, sizeof num, "%u", value);
  info(name, num);
}

void ProgressEvent::infoInt64(const char* name, int64_t value) {
  char num[24];
  std::snprintf(num, sizeof num, "%lld", static_cast<long long>(value));
  info(name, num);
}

void fireInfoEvent(ProgressEvent* sink, const char* name, const char* value) {
  if (!sink || !name || !value || !sink->isValidSink()) return;
  try {
    sink->info(name, value);
  } catch (...) {
  }
}

// ---- AsyncProgressEvent ----

AsyncProgressEvent::AsyncProgressEvent() {
  m_isAsync = true;
}

AsyncProgressEvent::~AsyncProgressEvent() {
  enterCriticalSection();
  ProgressEvent* target = m_target;
  m_target = nullptr;
  leaveCriticalSection();
  VarnokObject::deleteObject(target);
}

void AsyncProgressEvent::setTarget(ProgressEvent* target) {
  CritSecExitor lock(this);
  if (m_target && m_target != target) VarnokObject::deleteObject(m_target);
  m_target = target;
}

ProgressEvent* AsyncProgressEvent::liveTarget() const {
  return m_target && m_target->isValidSink() ? m_target : nullptr;
}

namespace {

// Passes an event on to the target; exceptions from the target are ignored.
template <class F>
void passOn(ProgressEvent* target, F fire) {
  if (!target) return;
  try {
    fire(target);
  } catch (...) {
  }
}

}  // namespace

void AsyncProgressEvent::percentDone(int percent, bool* abort) {
  m_lastPercent = percent;
  if (abort) *abort = m_abortRequested;
  passOn(liveTarget(), [&](ProgressEvent* t) {
    bool stop = false;
    t->percentDone(percent, &stop);
    if (stop && abort) *abort = true;
  });
}

void AsyncProgressEvent::abortPoll(bool* abort) {
  if (abort) *abort = m_abortRequested;
  passOn(liveTarget(), [&](ProgressEvent* t) {
    bool stop = false;
    t->abortPoll(&stop);
    if (stop && abort) *abort = true;
  });
}

void AsyncProgressEvent::info(const char* name, const char* value) {
  if (m_recordInfo && name && value) {
    CritSecExitor lock(this);
    try {
      m_infoRecords.emplace_back(name, value);
    } catch (...) {
    }
  }
  passOn(liveTarget(), [&](ProgressEvent* t) { t->info(name, value); });
}

void AsyncProgressEvent::taskCompleted(ClsBase* task) {
  if (!task || !task->isValidObject()) return;
  passOn(liveTarget(), [&](ProgressEvent* t) { t->taskCompleted(task); });
}

#define VARNOK_PASS_ON(call) passOn(liveTarget(), [&](ProgressEvent* t) { t->call; })

void AsyncProgressEvent::textEvent(const char* text) {
  VARNOK_PASS_ON(textEvent(text));
}
void AsyncProgressEvent::event07(uint32_t a, uint32_t b) {
  VARNOK_PASS_ON(event07(a, b));
}
void AsyncProgressEvent::sendProgress(int64_t n, uint32_t bps) {
  VARNOK_PASS_ON(sendProgress(n, bps));
}
void AsyncProgressEvent::receiveProgress(int64_t n, uint32_t bps) {
  VARNOK_PASS_ON(receiveProgress(n, bps));
}
void AsyncProgressEvent::event10(uint32_t a, bool* f) {
  VARNOK_PASS_ON(event10(a, f));
}
void AsyncProgressEvent::event11(uint32_t a, uint32_t b, uint32_t c) {
  VARNOK_PASS_ON(event11(a, b, c));
}
void AsyncProgressEvent::event12(uint32_t a, bool* f) {
  VARNOK_PASS_ON(event12(a, f));
}
void AsyncProgressEvent::event13(uint32_t a, bool* f) {
  VARNOK_PASS_ON(event13(a, f));
}
void AsyncProgressEvent::event14(uint32_t a, uint32_t b, uint32_t c) {
  VARNOK_PASS_ON(event14(a, b, c));
}
void AsyncProgressEvent::event15(uint32_t a, bool* f) {
  VARNOK_PASS_ON(event15(a, f));
}
void AsyncProgressEvent::event16(uint32_t a, bool* f) {
  VARNOK_PASS_ON(event16(a, f));
}
void AsyncProgressEvent::event17(uint32_t a, bool* f) {
  VARNOK_PASS_ON(event17(a, f));
}
void AsyncProgressEvent::event18() {
  VARNOK_PASS_ON(event18());
}
void AsyncProgressEvent::event19() {
  VARNOK_PASS_ON(event19());
}
void AsyncProgressEvent::event20(uint32_t a) {
  VARNOK_PASS_ON(event20(a));
}
void AsyncProgressEvent::event21() {
  VARNOK_PASS_ON(event21());
}
void AsyncProgressEvent::event22(uint32_t a) {
  VARNOK_PASS_ON(event22(a));
}
void AsyncProgressEvent::event23(const char* a, const char* b, bool* f) {
  VARNOK_PASS_ON(event23(a, b, f));
}
void AsyncProgressEvent::event24(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e) {
  VARNOK_PASS_ON(event24(a, b, c, d, e));
}
void AsyncProgressEvent::event25(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e,
                                 uint32_t f, uint32_t g) {
  VARNOK_PASS_ON(event25(a, b, c, d, e, f, g));
}
void AsyncProgressEvent::event26(uint32_t a, uint32_t b, uint32_t c, bool* f) {
  VARNOK_PASS_ON(event26(a, b, c, f));
}
void AsyncProgressEvent::event27(uint32_t a, bool* f) {
  VARNOK_PASS_ON(event27(a, f));
}
void AsyncProgressEvent::event28(uint32_t a, uint32_t b, uint32_t c, bool* f) {
  VARNOK_PASS_ON(event28(a, b, c, f));
}
void AsyncProgressEvent::event29(uint32_t a, uint32_t b, uint32_t c, bool* f) {
  VARNOK_PASS_ON(event29(a, b, c, f));
}
void AsyncProgressEvent::event30(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e,
                                 bool* f) {
  VARNOK_PASS_ON(event30(a, b, c, d, e, f));
}
void AsyncProgressEvent::event31(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e,
                                 uint32_t g, bool* f) {
  VARNOK_PASS_ON(event31(a, b, c, d, e, g, f));
}
void AsyncProgressEvent::event32(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e,
                                 uint32_t g) {
  VARNOK_PASS_ON(event32(a, b, c, d, e, g));
}
void AsyncProgressEvent::event33(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e,
                                 uint32_t g, bool* f) {
  VARNOK_PASS_ON(event33(a, b, c, d, e, g, f));
}
void AsyncProgressEvent::event34() {
  VARNOK_PASS_ON(event34());
}
void AsyncProgressEvent::event35() {
  VARNOK_PASS_ON(event35());
}
void AsyncProgressEvent::event36() {
  VARNOK_PASS_ON(event36());
}
void AsyncProgressEvent::event37() {
  VARNOK_PASS_ON(event37());
}
void AsyncProgressEvent::event38() {
  VARNOK_PASS_ON(event38());
}
void AsyncProgressEvent::event39() {
  VARNOK_PASS_ON(event39());
}

#undef VARNOK_PASS_ON

int AsyncProgressEvent::getProgressLogSize() {
  CritSecExitor lock(this);
  return static_cast<int>(m_infoRecords.size());
}

bool AsyncProgressEvent::getProgressInfoName(int index, XString& out) {
  CritSecExitor lock(this);
  out.clear();
  if (index < 0 || static_cast<size_t>(index) >= m_infoRecords.size()) return false;
  out.setFromUtf8(m_infoRecords[static_cast<size_t>(index)].first.c_str());
  return true;
}

bool AsyncProgressEvent::getProgressInfoValue(int index, XString& out) {
  CritSecExitor lock(this);
  out.clear();
  if (index < 0 || static_cast<size_t>(index) >= m_infoRecords.size()) return false;
  out.setFromUtf8(m_infoRecords[static_cast<size_t>(index)].second.c_str());
  return true;
}

void AsyncProgressEvent::removeProgressInfo(int index) {
  CritSecExitor lock(this);
  if (index < 0 || static_cast<size_t>(index) >= m_infoRecords.size()) return;
  m_infoRecords.erase(m_infoRecords.begin() + index);
}

void AsyncProgressEvent::clearProgressLog() {
  CritSecExitor lock(this);
  m_infoRecords.clear();
}

}  // namespace varnok
