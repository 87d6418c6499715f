// _vnStreamBuf: the in-memory byte queue between the writing side and the
// reading side of streams. One reader consumes what writers append; a
// reader that finds nothing waits on a semaphore until a write or the
// write-close wakes it, and a writer that finds more than 4 MiB queued
// pauses briefly so the reader can catch up. Two linked streams share one
// queue through reference counts; _vnStreamBufHolder is the locked slot in
// which a stream keeps its reference.
//
// Every decision on the reader/writer flags is taken under the queue's
// lock, so a write that lands between a reader's last look and its wait
// always wakes it.
#pragma once

#include <cstdint>

#include "core/data_buffer.h"
#include "core/varnok_object.h"

namespace varnok {

class LogBase;
class _vnIoParams;

class _vnStreamBuf : public RefCountedObject {
 public:
  static constexpr uint32_t kStamp = 0x3cd10f88;
  // Above this many queued bytes writers pause.
  static constexpr uint32_t kFullThreshold = 4194304;

  // A new, empty, open queue holding one reference (the caller's); null when
  // memory runs out.
  static _vnStreamBuf* createStreamBuf();
  ~_vnStreamBuf() override;

  // Creates the wake-up semaphore unless it exists.
  bool createSemaphore(LogBase& log);

  // The reader's entry: takes up to maxLen unread bytes (0: all) into out,
  // waiting up to timeoutMs for some to arrive. A time-out of 0 only polls.
  // False with timedOut false once the queue is write-closed and drained.
  bool readWait(uint32_t timeoutMs, bool& timedOut, uint32_t maxLen, DataBuffer& out, LogBase& log);
  // The writer's entries. io (may be null) lets a pausing writer see an abort.
  bool writeBytes(const unsigned char* bytes, uint32_t n, _vnIoParams* io, LogBase& log);
  // mayPause false: no flow-control pause (a queue filled and closed at once
  // has no reader to wait for yet).
  bool writeDb(DataBuffer& source, bool mayTake, _vnIoParams* io, LogBase& log,
               bool mayPause = true);
  // No more bytes will come; a waiting reader is woken.
  void writeClose(LogBase& log);

  bool isEndOfStream();
  bool hasUnread();
  // Hands every unread byte to out and leaves the queue empty.
  void takeAllUnread(DataBuffer& out);
  void setFlowControl(bool on);

  // For tests and diagnostics (each under the lock).
  uint32_t unreadCount();
  uint32_t readIndex();
  bool isFull();

 private:
  _vnStreamBuf() = default;
  bool isValid() const { return m_stamp == kStamp && isValidRefCounted(); }
  // Both need the lock held.
  bool readFromBuffer(uint32_t maxLen, DataBuffer& out);
  bool wakeReader(LogBase& log);
  void checkFull();
  // After an append: the waking rule, else the full test.
  void afterAppend(LogBase& log);
  bool pauseWhileFull(_vnIoParams* io, LogBase& log);

  uint32_t m_stamp = kStamp;
  DataBuffer m_data;
  uint32_t m_readIndex = 0;
  bool m_writeClosed = false;
  bool m_readerWaiting = false;
  _vnSemaphore* m_semaphore = nullptr;
  bool m_full = false;
  bool m_flowControl = true;
};

// The locked slot in which a stream keeps one reference to a queue.
class _vnStreamBufHolder : public VarnokCritSec {
 public:
  static constexpr uint32_t kStamp = 0x72af91c4;

  _vnStreamBufHolder() = default;
  ~_vnStreamBufHolder() override;
  _vnStreamBufHolder(const _vnStreamBufHolder&) = delete;
  _vnStreamBufHolder& operator=(const _vnStreamBufHolder&) = delete;

  // The held queue with one extra reference for the caller, or null. Pair
  // every non-null result with release(that pointer).
  _vnStreamBuf* get();
  // Drops a reference taken by get or create. It names the queue it
  // releases, so a holder re-linked in between is not disturbed.
  void release(_vnStreamBuf* buf);
  // Drops the holder's own reference.
  void clear();
  // Replaces the held queue with a new one; returns it with an extra
  // reference for the caller (null when memory runs out).
  _vnStreamBuf* create();
  // Holds buf (taking a reference) in place of the current queue.
  bool set(_vnStreamBuf* buf);
  bool isEmpty();

 private:
  bool isValid() const { return m_stamp == kStamp; }

  _vnStreamBuf* m_buffer = nullptr;
  uint32_t m_stamp = kStamp;
};

// A reference from a holder for the length of a block.
class StreamBufRef {
 public:
  explicit StreamBufRef(_vnStreamBufHolder& holder) : m_holder(holder), m_buf(holder.get()) {}
  StreamBufRef(_vnStreamBufHolder& holder, _vnStreamBuf* adopted)
      : m_holder(holder), m_buf(adopted) {}
  ~StreamBufRef() {
    if (m_buf) m_holder.release(m_buf);
  }
  StreamBufRef(const StreamBufRef&) = delete;
  StreamBufRef& operator=(const StreamBufRef&) = delete;

  _vnStreamBuf* get() const { return m_buf; }
  _vnStreamBuf* operator->() const { return m_buf; }
  explicit operator bool() const { return m_buf != nullptr; }

 private:
  _vnStreamBufHolder& m_holder;
  _vnStreamBuf* m_buf;
};

}  // namespace varnok
