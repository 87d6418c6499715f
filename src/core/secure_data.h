// vnSecureData and vnSecureString: bytes and text kept AES-256-CBC encrypted
// in memory under a key buffer that the owning object keeps (filled with 32
// random bytes at the first store), so long-held secrets never sit in memory
// in the clear between uses.
#pragma once

#include <cstdint>

#include "core/data_buffer.h"
#include "core/varnok_object.h"

namespace varnok {

class LogBase;
class StringBuffer;
class XString;

class vnSecureData : public VarnokObject {
 public:
  vnSecureData() = default;
  ~vnSecureData() override;

  bool isEmpty() const { return m_cipher.getSize() == 0; }
  bool setSecData(DataBuffer& key, const void* bytes, uint32_t n, LogBase& log);
  bool setSecDataDb(DataBuffer& key, DataBuffer& src);
  bool getSecData(DataBuffer& key, DataBuffer& out, LogBase& log) const;
  void secureClear();

 private:
  DataBuffer m_cipher;
};

class vnSecureString : public VarnokObject {
 public:
  vnSecureString() = default;
  ~vnSecureString() override = default;

  // A null text stores nothing and empties the store.
  bool setSecStringUtf8(DataBuffer& key, const char* text, LogBase& log);
  bool getSecStringUtf8(DataBuffer& key, XString& str, LogBase& log) const;
  bool getSecStringSb(DataBuffer& key, StringBuffer& sb, LogBase& log) const;
  bool getSecBytes(DataBuffer& key, DataBuffer& out, LogBase& log) const;
  bool isEmpty() const { return m_data.isEmpty(); }
  void secureClear() { m_data.secureClear(); }

 private:
  vnSecureData m_data;
};

}  // namespace varnok
