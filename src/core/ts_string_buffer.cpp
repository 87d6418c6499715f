#include "core/ts_string_buffer.h"

namespace varnok {

_tsStringBuffer::~_tsStringBuffer() {
  CritSecExitor lock(this);
}

bool _tsStringBuffer::append(const char* s) {
  CritSecExitor lock(this);
  return m_sb.append(s);
}

bool _tsStringBuffer::appendN(const void* p, uint32_t n) {
  CritSecExitor lock(this);
  return m_sb.appendN(p, n);
}

bool _tsStringBuffer::appendSb(const StringBuffer& sb) {
  CritSecExitor lock(this);
  return &sb != &m_sb && m_sb.appendSb(sb);
}

bool _tsStringBuffer::appendInt(int32_t v) {
  CritSecExitor lock(this);
  return m_sb.appendInt(v);
}

bool _tsStringBuffer::appendUint32(uint32_t v) {
  CritSecExitor lock(this);
  return m_sb.appendUint32(v);
}

bool _tsStringBuffer::setString(const char* s) {
  CritSecExitor lock(this);
  return m_sb.setString(s);
}

bool _tsStringBuffer::setSb(const StringBuffer& sb) {
  CritSecExitor lock(this);
  return m_sb.setSb(sb);
}

void _tsStringBuffer::clear() {
  CritSecExitor lock(this);
  m_sb.clear();
}

void _tsStringBuffer::trimWhitespace() {
  CritSecExitor lock(this);
  m_sb.trimWhitespace();
}

void _tsStringBuffer::shorten(uint32_t n) {
  CritSecExitor lock(this);
  m_sb.shorten(n);
}

uint32_t _tsStringBuffer::length() {
  CritSecExitor lock(this);
  return m_sb.length();
}

bool _tsStringBuffer::equals(const char* s) {
  CritSecExitor lock(this);
  return m_sb.equals(s ? s : "");
}

bool _tsStringBuffer::endsWith(const char* s) {
  CritSecExitor lock(this);
  return m_sb.endsWith(s);
}

bool _tsStringBuffer::appendToSb(StringBuffer& target) {
  CritSecExitor lock(this);
  if (!m_sb.isValid() || &target == &m_sb) return false;
  return target.appendSb(m_sb);
}

}  // namespace varnok
