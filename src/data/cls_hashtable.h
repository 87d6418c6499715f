// ClsHashtable: the public class of the Python type Hashtable, a map from
// text keys to text values with an XML form.
#pragma once

#include "core/cls_base.h"
#include "core/xstring.h"

namespace varnok {

class ClsStringBuilder;
class ClsStringTable;
class StringBuffer;
class _vnHashMap;

class ClsHashtable : public ClsBase {
 public:
  static ClsHashtable* createNewCls();
  ClsHashtable() { m_log.setOwnerOnly(); }
  ~ClsHashtable() override;

  // ---- Engine operations (object lock only, no log) ----
  bool putString(const char* key, const char* value);
  bool getString(const char* key, StringBuffer& out);

  // ---- Python members ----
  bool AddStr(XString& key, XString& value);
  bool AddInt(XString& key, int value);
  bool AddQueryParams(XString& queryParams);
  // Defined with the XML reader of the map (xml/hash_map_xml.cpp).
  bool AddFromXmlSb(ClsStringBuilder* sb);
  bool ToXmlSb(ClsStringBuilder* sb);
  void Clear();
  bool ClearWithNewCapacity(int capacity);
  bool Contains(XString& key);
  bool ContainsIntKey(int key);
  bool GetKeys(ClsStringTable* table);
  int LookupInt(XString& key);
  bool LookupStr(XString& key, XString& out);
  bool Remove(XString& key);

  int m_bucketCount = 521;
  _vnHashMap* m_map = nullptr;  // null until first needed

 private:
  bool ensureMap();
};

}  // namespace varnok
