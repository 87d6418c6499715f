// _vnCharset: the charset choice that public classes and engine code carry:
// a canonical name, its code page (or an encoding id), and whether writers
// should put a byte-order mark in front of text in that charset.
#pragma once

#include "core/varnok_object.h"

namespace varnok {

class _vnCharset : public VarnokObject {
 public:
  _vnCharset() = default;
  ~_vnCharset() override = default;
  _vnCharset(const _vnCharset& other) : VarnokObject() { copyFrom(other); }
  _vnCharset& operator=(const _vnCharset& other) {
    copyFrom(other);
    return *this;
  }

  void copyFrom(const _vnCharset& other);
  // A new copy of the name (the caller frees it with freeBytes); null when
  // memory fails.
  char* getName() const;
  const char* getNameStr() const { return m_name; }
  int getCodePage() const { return m_codePage; }
  void clear();
  bool nameEquals(const char* s) const;
  void setByCodePage(int codePage);
  // False only for an unknown name. "bom-" and "no-bom-" prefixes set the
  // byte-order-mark choice; "default" and "x-user-defined" name no charset.
  bool setByName(const char* name);

  // 0 the user's default, 1 write a byte-order mark, 2 write none.
  int getBomChoice() const { return m_bomChoice; }
  void setBomChoice(int choice) { m_bomChoice = choice; }

 private:
  // Always a canonical name from the charset table (or empty), so the name is
  // kept as a pointer into it.
  const char* m_name = "";
  int m_codePage = 0;
  int m_bomChoice = 0;
};

}  // namespace varnok
