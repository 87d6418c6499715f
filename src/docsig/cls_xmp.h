// The public class of the Python type Xmp: the XMP packets of a JPEG or
// TIFF file, and the reading and editing of XMP properties in an Xml
// document.
#pragma once

#include <string>
#include <vector>

#include "core/cls_base.h"
#include "docsig/xmp_container.h"

namespace varnok {

class ClsStringArray;
class ClsXml;

// The property methods work on the tree passed in and keep no hold on it between calls. The
// object's own state is the packet container, the layout flag and the namespace mappings. Methods
// that return a pointer use null for failure.
class ClsXmp : public ClsBase {
 public:
  static ClsXmp* createNewCls();
  ClsXmp() = default;
  ~ClsXmp() override = default;

  bool AddArray(ClsXml* xml, XString& arrType, XString& propName, ClsStringArray* values);
  void AddNsMapping(XString& ns, XString& uri);
  bool AddSimpleInt(ClsXml* xml, XString& propName, int propVal);
  bool AddSimpleStr(ClsXml* xml, XString& propName, XString& propVal);
  bool AddStructProp(ClsXml* xml, XString& structName, XString& propName, XString& propValue);
  bool Append(ClsXml* xml);
  ClsStringArray* GetArray(ClsXml* xml, XString& propName);
  ClsXml* GetEmbedded(int index);
  ClsXml* GetProperty(ClsXml* xml, XString& propName);
  int GetSimpleInt(ClsXml* xml, XString& propName);
  bool GetSimpleStr(ClsXml* xml, XString& propName, XString& out);
  ClsStringArray* GetStructPropNames(ClsXml* xml, XString& structName);
  bool GetStructValue(ClsXml* xml, XString& structName, XString& propName, XString& out);
  bool LoadAppFile(XString& path);
  bool LoadFromBuffer(DataBuffer& fileData, XString& ext);
  ClsXml* NewXmp();
  bool RemoveAllEmbedded();
  bool RemoveArray(ClsXml* xml, XString& propName);
  bool RemoveEmbedded(int index);
  void RemoveNsMapping(XString& ns);
  bool RemoveSimple(ClsXml* xml, XString& propName);
  bool RemoveStruct(ClsXml* xml, XString& structName);
  bool RemoveStructProp(ClsXml* xml, XString& structName, XString& propName);
  bool SaveAppFile(XString& path);
  bool SaveToBuffer(DataBuffer& out);
  int get_NumEmbedded();
  bool get_StructInnerDescrip();
  void put_StructInnerDescrip(bool b);

  // The namespace name of a prefix: the well-known table, then the mappings.
  std::string nsUriForPrefix(const std::string& prefix);

 private:
  // These helpers take no lock, so their callers must already hold the one on this object and the
  // tree. An element returned by the first three is an owned reference, which the caller has to
  // release.
  ClsXml* findDescrip(ClsXml* xml, const std::string& prefix, LogBase& log);
  ClsXml* addDescrip(ClsXml* xml, const std::string& prefix, LogBase& log);
  ClsXml* findOrAddDescrip(ClsXml* xml, const std::string& prefix, LogBase& log);
  bool addSimpleProp(ClsXml* xml, const std::string& propName, const std::string& value,
                     LogBase& log);
  bool removeProp(ClsXml* xml, const std::string& propName, LogBase& log);

  XmpContainer m_container;
  // Layout for structures that AddStructProp creates: true puts the fields in an inner
  // rdf:Description, false puts them directly in the structure element.
  bool m_structInnerDescrip = true;
  // Parallel vectors: entry i of one belongs to entry i of the other, so an insertion or removal
  // has to be made in both.
  std::vector<std::string> m_nsPrefixes, m_nsUris;
};

}  // namespace varnok
