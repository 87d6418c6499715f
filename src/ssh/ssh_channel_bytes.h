// The bytes a channel has received and nobody has taken yet. Appends grow
// one block geometrically (in place where the allocator can), and a reader
// that takes everything gets the block itself, without a copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/data_buffer.h"

namespace varnok {

class SshChannelBytes {
 public:
  static constexpr size_t npos = std::string::npos;

  const char* data() const { return reinterpret_cast<const char*>(m_buf.getData()); }
  size_t size() const { return m_buf.getSize(); }
  bool empty() const { return m_buf.getSize() == 0; }
  std::string_view view() const {
    return empty() ? std::string_view() : std::string_view(data(), size());
  }
  operator std::string_view() const { return view(); }

  void clear() { m_buf.clear(); }
  bool append(std::string_view s) {
    if (s.empty()) return true;
    return m_buf.reserveMore(uint32_t(s.size())) && m_buf.append(s.data(), uint32_t(s.size()));
  }
  void assign(std::string_view s) {
    m_buf.clear();
    append(s);
  }
  // In-place edits that only shorten: `edit(char*, size_t)` returns the size kept.
  template <class Edit>
  void rewrite(Edit&& edit) {
    if (empty()) return;
    m_buf.setSize(uint32_t(edit(reinterpret_cast<char*>(m_buf.getData()), size())));
  }
  // Drops the first n bytes.
  void eraseHead(size_t n) { m_buf.removeHead(uint32_t(n < size() ? n : size())); }
  size_t find(std::string_view needle) const { return empty() ? npos : view().find(needle); }
  std::string head(size_t n) const { return std::string(view().substr(0, n)); }

  // Everything to `out`: an empty `out` takes the block itself.
  void takeInto(DataBuffer& out) {
    if (out.getSize() == 0)
      out.takeData(m_buf);
    else
      out.appendDb(m_buf);
    m_buf.clear();
  }

 private:
  DataBuffer m_buf;
};

}  // namespace varnok
