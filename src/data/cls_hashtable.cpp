#include "data/cls_hashtable.h"

#include <cstring>
#include <new>

#include "core/hash_map.h"
#include "core/log_base.h"
#include "core/ptr_array.h"
#include "core/str_utils.h"
#include "core/string_buffer.h"
#include "data/cls_frame.h"
#include "data/cls_string_builder.h"
#include "data/cls_string_table.h"
#include "text/url_coding.h"

namespace varnok {

ClsHashtable* ClsHashtable::createNewCls() {
  return new (std::nothrow) ClsHashtable();
}

ClsHashtable::~ClsHashtable() {
  CritSecExitor lock(this);
  VarnokObject::deleteObject(m_map);
  m_map = nullptr;
}

bool ClsHashtable::ensureMap() {
  if (!m_map) m_map = _vnHashMap::createNewSized(static_cast<uint32_t>(m_bucketCount));
  return m_map != nullptr;
}

bool ClsHashtable::putString(const char* key, const char* value) {
  CritSecExitor lock(this);
  return ensureMap() && m_map->insertString(key ? key : "", value ? value : "");
}

bool ClsHashtable::getString(const char* key, StringBuffer& out) {
  CritSecExitor lock(this);
  out.clear();
  return m_map && m_map->lookupString(key ? key : "", out);
}

bool ClsHashtable::AddStr(XString& key, XString& value) {
  ClsShortFrame frame(this, "AddStr");
  return ensureMap() && m_map->insertString(key.getUtf8(), value.getUtf8());
}

bool ClsHashtable::AddInt(XString& key, int value) {
  ClsShortFrame frame(this, "AddInt");
  StringBuffer sb;
  sb.appendInt(value);
  return ensureMap() && m_map->insertString(key.getUtf8(), sb.getString());
}

bool ClsHashtable::AddQueryParams(XString& queryParams) {
  ClsShortFrame frame(this, "AddQueryParams");
  if (!ensureMap()) return false;
  const StringBuffer& text = queryParams.getUtf8Sb();
  if (text.length() == 0) return true;
  ExtPtrArraySb parts;
  parts.setOwnsItems(true);
  if (!text.split(parts, '&', true, true)) {
    m_log.logError("Failed to split query params.");
    return false;
  }
  // The part after the last '&' is always a part, even when empty.
  if (text.lastChar() == '&' && !parts.appendString("")) return false;
  for (int i = 0; i < parts.getSize(); ++i) {
    StringBuffer* part = parts.sbAt(i);
    StringBuffer key, value;
    const char* s = part ? part->getString() : "";
    const char* eq = std::strchr(s, '=');
    if (eq) {
      key.appendN(s, static_cast<uint32_t>(eq - s));
      value.append(eq + 1);
    } else {
      key.append(s);
    }
    urlDecodeInPlace(key);
    urlDecodeInPlace(value);
    if (m_map->insertString(key.getString(), value.getString())) continue;
    if (value.length()) {
      m_log.logError("Failed to insert key with non-empty value");
      m_log.logDataSb("key", key);
      m_log.logDataSbMax("value", value, 120);
    } else {
      m_log.logError("Failed to insert key with empty value");
      m_log.logDataSb("key", key);
    }
    return false;
  }
  return true;
}

namespace {

// The five XML specials as entities; every other byte, UTF-8 included, as it is.
void appendXmlText(const char* s, uint32_t n, StringBuffer& out) {
  uint32_t start = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const char* entity = nullptr;
    switch (s[i]) {
      case '&':
        entity = "&amp;";
        break;
      case '<':
        entity = "&lt;";
        break;
      case '>':
        entity = "&gt;";
        break;
      case '"':
        entity = "&quot;";
        break;
      case '\'':
        entity = "&apos;";
        break;
      default:
        continue;
    }
    out.appendN(s + start, i - start);
    out.append(entity);
    start = i + 1;
  }
  out.appendN(s + start, n - start);
}

}  // namespace

bool ClsHashtable::ToXmlSb(ClsStringBuilder* sb) {
  CritSecPairExitor lock(this, sb);
  LogContextExitor ctx(this, "ToXmlSb");
  if (!ensureMap()) return false;
  ExtPtrArray pairs;
  pairs.setOwnsItems(true);
  if (!m_map->exportPairs(pairs)) return false;
  StringBuffer xml;
  xml.append("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<hashtable>\r\n");
  for (int i = 0; i < pairs.getSize(); ++i) {
    auto* pair = static_cast<StringPair*>(pairs.elementAt(i));
    xml.append("<e><k>");
    appendXmlText(pair->getKey(), strLenSafe(pair->getKey()), xml);
    xml.append("</k><v>");
    appendXmlText(pair->getValue(), strLenSafe(pair->getValue()), xml);
    xml.append("</v></e>\r\n");
  }
  xml.append("</hashtable>\r\n");
  return sb->text.appendSbUtf8(xml);
}

void ClsHashtable::Clear() {
  ClsShortFrame frame(this, "Clear");
  if (m_map) m_map->removeAll();
}

bool ClsHashtable::ClearWithNewCapacity(int capacity) {
  ClsShortFrame frame(this, "ClearWithNewCapacity");
  m_bucketCount = capacity == 0 ? 521 : (capacity < 101 ? 101 : capacity);
  VarnokObject::deleteObject(m_map);
  m_map = nullptr;
  return ensureMap();
}

bool ClsHashtable::Contains(XString& key) {
  ClsShortFrame frame(this, "Contains");
  return m_map && m_map->contains(key.getUtf8());
}

bool ClsHashtable::ContainsIntKey(int key) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "ContainsIntKey");
  StringBuffer sb;
  sb.appendInt(key);
  return m_map && m_map->contains(sb.getString());
}

bool ClsHashtable::GetKeys(ClsStringTable* table) {
  ClsShortFrame frame(this, table, "GetKeys");
  if (!m_map) return false;
  return table->appendHashMapKeys(*m_map, m_log);
}

int ClsHashtable::LookupInt(XString& key) {
  ClsShortFrame frame(this, "LookupInt");
  StringBuffer sb;
  if (!m_map || !m_map->lookupString(key.getUtf8(), sb)) return 0;
  return sb.intValue();
}

bool ClsHashtable::LookupStr(XString& key, XString& out) {
  ClsShortFrame frame(this, "LookupStr");
  out.clear();
  StringBuffer sb;
  if (!m_map || !m_map->lookupString(key.getUtf8(), sb)) return false;
  return out.takeUtf8Sb(sb);
}

bool ClsHashtable::Remove(XString& key) {
  ClsShortFrame frame(this, "Remove");
  return m_map && m_map->remove(key.getUtf8());
}

}  // namespace varnok
