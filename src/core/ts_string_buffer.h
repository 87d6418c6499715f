// varnok::_tsStringBuffer: a StringBuffer behind its own lock, for texts
// that several threads touch (session logs). The inner buffer is never
// handed out; callers copy the text out with appendToSb.
#pragma once

#include <cstdint>

#include "core/crit_sec.h"
#include "core/string_buffer.h"
#include "core/varnok_object.h"

namespace varnok {

class _tsStringBuffer : public VarnokCritSec, public VarnokObject {
 public:
  _tsStringBuffer() = default;
  ~_tsStringBuffer() override;

  bool append(const char* s);
  bool appendN(const void* p, uint32_t n);
  bool appendSb(const StringBuffer& sb);
  bool appendInt(int32_t v);
  bool appendUint32(uint32_t v);
  bool setString(const char* s);
  bool setSb(const StringBuffer& sb);
  void clear();
  void trimWhitespace();
  void shorten(uint32_t n);
  uint32_t length();
  bool equals(const char* s);
  bool endsWith(const char* s);
  bool appendToSb(StringBuffer& target);

 private:
  StringBuffer m_sb;
};

}  // namespace varnok
