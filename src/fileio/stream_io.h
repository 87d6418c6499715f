// _vnStreamIo: the reference-counted base through which the connection object
// is counted. Its nine operations keep fixed default results; nothing
// overrides or calls them, so they only hold their places.
#pragma once

#include <cstdint>

#include "core/varnok_object.h"

namespace varnok {

class _vnStreamIo : public RefCountedObject {
 public:
  _vnStreamIo() = default;
  ~_vnStreamIo() override = default;

  virtual bool ioSlot1(void*, uint32_t, uint32_t*, bool*, void*) { return false; }
  virtual bool ioSlot2() { return true; }
  virtual bool ioSlot3(const void*, uint32_t, uint32_t*, bool*, void*) { return false; }
  virtual bool ioSlot4() { return true; }
  virtual bool ioSlot5() { return false; }
  virtual bool ioSlot6() { return true; }
  virtual bool ioSlot7() { return true; }
  virtual int64_t ioSlot8() { return -1; }
  virtual void ioSlot9(void*) {}
};

}  // namespace varnok
