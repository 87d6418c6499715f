// ExtPtrArray, the library's growable array of object pointers, its typed
// variants (string buffers, XStrings, shared objects), the name/value pair
// StringPair, the ordered parameter list _vnParamSet and the file-selection
// rules FileMatchingSpec.
#pragma once

#include <cstdint>

#include "core/string_buffer.h"
#include "core/varnok_object.h"
#include "core/xstring.h"

namespace varnok {

class LogBase;

class ExtPtrArray : public NonRefCountedObj {
 public:
  ExtPtrArray() = default;
  ExtPtrArray(const ExtPtrArray&) = delete;
  ExtPtrArray& operator=(const ExtPtrArray&) = delete;
  ~ExtPtrArray() override;

  static ExtPtrArray* createNewObject();

  int getSize() const { return m_count; }
  VarnokObject* elementAt(int index) const;
  StringBuffer* sbAt(int index) const;
  VarnokObject* lastElement() const;

  bool appendObject(VarnokObject* item);
  bool appendSb(StringBuffer* sb);
  bool appendString(const char* text);
  bool insertAt(int index, VarnokObject* item);
  bool setAt(int index, VarnokObject* item);
  VarnokObject* removeAt(int index);
  VarnokObject* popLast();
  int discardFirst(int n);
  void clearAt(int index);
  bool swap(int i, int j);
  bool moveItem(int from, int to);
  void trimTrailingNulls();
  void removeAllObjects();
  void removeAllSbs();
  void clearNoDelete() { m_count = 0; }
  bool takeAll(ExtPtrArray& other);

  bool containsString(const char* text) const;
  bool containsStringEx(const char* text, bool ignoreCase) const;
  bool anyContains(const char* text, bool ignoreCase) const;
  bool containsXs(XString& text, bool ignoreCase) const;  // for XString items
  bool popLastString(XString& out);
  bool appendSplit(const char* text, const char* delimiter);
  void sortSbs(bool ascending);
  void sortWith(int compareType, VarnokQSorter* sorter);

  void setOwnsItems(bool on) { m_ownsItems = on; }
  bool ownsItems() const { return m_ownsItems; }
  void setNeverDelete(bool on) { m_neverDelete = on; }
  bool neverDelete() const { return m_neverDelete; }
  int getCapacity() const { return m_capacity; }

 private:
  bool makeRoomForOne();
  static bool itemOk(const VarnokObject* item) { return !item || item->isValidObject(); }

  int m_growStep = 5;
  int m_capacity = 0;
  int m_count = 0;
  VarnokObject** m_items = nullptr;
  bool m_ownsItems = false;
  bool m_neverDelete = false;
};

// An array of heap StringBuffer items.
class ExtPtrArraySb : public ExtPtrArray {
 public:
  ExtPtrArraySb() = default;
  ~ExtPtrArraySb() override = default;

  static ExtPtrArraySb* createNewObject();

  bool getStringSb(int index, StringBuffer& out) const;
  const char* getStringAt(int index) const;
  bool join(const char* separator, XString& out) const;
  void logAll(LogBase& log, const char* name) const;
};

// An array of heap XString items.
class ExtPtrArrayXs : public ExtPtrArray {
 public:
  ExtPtrArrayXs() = default;
  ~ExtPtrArrayXs() override = default;
  XString* xsAt(int index) const;
  bool appendXs(const char* utf8);  // a new heap XString holding a copy
};

// A list of shared objects, one reference per item, locked once made thread-safe.
class ExtPtrArrayRc : public OptThreadSafe {
 public:
  ExtPtrArrayRc();
  ~ExtPtrArrayRc() override;

  int getSize() const { return m_array.getSize(); }
  // Adopts the caller's reference.
  bool appendObject(RefCountedObject* obj);
  // The reference stays with the list.
  RefCountedObject* objectAt(int index);
  // The list's reference passes to the caller.
  RefCountedObject* removeAt(int index);
  RefCountedObject* replaceAt(int index, RefCountedObject* obj);
  void trimTrailingNulls();
  void moveAllTo(ExtPtrArrayRc& other);
  void removeAll();

 private:
  RefCountedObjectOwner* ownerAt(int index) const;
  ExtPtrArray m_array;
};

class StringPair : public VarnokObject {
 public:
  StringPair() = default;
  StringPair(const char* name, const char* value);
  StringPair(const StringPair&) = delete;
  StringPair& operator=(const StringPair&) = delete;
  ~StringPair() override;

  static StringPair* createNewObject();
  static StringPair* createNewPair(const char* name, const char* value);

  const char* getKey() const { return m_name ? m_name->getString() : ""; }
  const char* getValue() const { return m_value ? m_value->getString() : ""; }
  bool hasKey() const { return m_name != nullptr; }
  bool hasValue() const { return m_value != nullptr; }
  // Created empty on first use (null only when memory runs out).
  StringBuffer* getKeySb();
  StringBuffer* getValueSb();

  static bool findValue(const ExtPtrArray& pairs, const char* name, StringBuffer& out);

 private:
  StringBuffer* m_name = nullptr;
  StringBuffer* m_value = nullptr;
};

class _vnParamSet : public NonRefCountedObj, public VarnokQSorter {
 public:
  _vnParamSet();
  ~_vnParamSet() override = default;

  bool addParam(const char* name, const char* value, bool allowDuplicates);
  int indexOfParam(const char* name) const;
  bool getParam(const char* name, StringBuffer& out) const;
  bool getParamAt(int index, StringBuffer& name, StringBuffer& value) const;
  int getNumParams() const { return m_params.getSize(); }
  void clearParams() { m_params.removeAllObjects(); }
  bool removeParam(const char* name, bool all);
  bool substituteAll(StringBuffer& sb) const;
  bool copyFrom(const _vnParamSet& other);
  void sortByName(bool ascending);
  int qsortCompare(int compareType, const void* a, const void* b) override;
  // Splits "&"-separated query text into URL-decoded parameters (appended).
  bool parseQuery(const char* text, bool lowerCaseNames);

 private:
  StringPair* pairAt(int index) const;
  ExtPtrArray m_params;
};

// The file-selection rules of directory transfers: patterns that file and
// directory names must or must not match, ';'-separated, case ignored.
class FileMatchingSpec {
 public:
  FileMatchingSpec() = default;
  FileMatchingSpec(const FileMatchingSpec&) = delete;
  FileMatchingSpec& operator=(const FileMatchingSpec&) = delete;
  virtual ~FileMatchingSpec() = default;

  void rebuildLists();
  bool skipFile(const char* name) const;
  bool skipDir(const char* name) const;
  void copyFrom(const FileMatchingSpec& other);

  XString m_mustMatch;
  XString m_mustNotMatch;
  XString m_mustMatchDir;
  XString m_mustNotMatchDir;

 private:
  static bool matchesAny(const ExtPtrArraySb& patterns, const char* name);
  ExtPtrArraySb m_lists[4];  // in the order of the four texts
};

}  // namespace varnok
