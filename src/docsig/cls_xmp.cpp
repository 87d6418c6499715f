/*
 * Reads and edits XMP properties in an RDF/XML tree, and leaves file loading, saving and packet
 * storage to an XmpContainer. A property name such as dc:title is split at its colon, and the
 * prefix selects the rdf:Description element that declares it with an xmlns attribute. The
 * property is then a child element or an attribute of that description. The property methods lock
 * this object together with the XML object, and the private helpers rely on that lock. Namespace
 * mappings are read when a new rdf:Description is written, so they have to be registered before
 * that.
 */
#include "docsig/cls_xmp.h"

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/crit_sec.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "core/xstring.h"
#include "data/cls_string_array.h"
#include "xml/cls_xml.h"

namespace varnok {

namespace {

// Deleter that gives back one reference instead of destroying the object, since ClsXml is
// reference counted. An XmlRef therefore stands for one owned reference: release() hands it to a
// caller, and an early return drops it.
struct XmlRelease {
  void operator()(ClsXml* x) const {
    if (x) x->decRefCount();
  }
};
using XmlRef = std::unique_ptr<ClsXml, XmlRelease>;

// Takes the part before the first colon, so dc:title gives dc. A name without a colon comes back
// whole and then serves as its own prefix.
std::string prefixOf(const std::string& name) {
  size_t c = name.find(':');
  return c == std::string::npos ? name : name.substr(0, c);
}

// Text made up of blanks alone gives an empty string. Without that early return, npos would reach
// substr as a start position and throw.
std::string trimmed(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return std::string();
  size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

// Changes A to Z alone and leaves the bytes of UTF-8 sequences as they are, so the result does not
// depend on the locale.
std::string lowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Lets xmlns:dc and dc name the same prefix. The match is case-sensitive, and text shorter than
// six characters compares unequal and stays as it is.
std::string stripXmlns(std::string s) {
  if (s.compare(0, 6, "xmlns:") == 0) s.erase(0, 6);
  return s;
}

// The text is copied out by pointer and length before the local buffer goes away.
std::string contentOf(ClsXml* x) {
  StringBuffer sb;
  x->getContentSb(sb);
  return std::string(sb.getString(), sb.length());
}

std::string tagOf(ClsXml* x) {
  StringBuffer sb;
  x->getTag(sb);
  return std::string(sb.getString(), sb.length());
}

// The element that holds a structure's fields: the structure itself, or its
// single inner rdf:Description.
XmlRef structFields(ClsXml* s) {
  // A structure counts as wrapped when its one child is an rdf:Description. Two children, or one
  // child with another tag, mean that the fields sit directly in the structure.
  if (s->get_NumChildren() == 1) {
    if (ClsXml* inner = s->getChildWithTag("rdf:Description")) return XmlRef(inner);
  }
  // The result holds a reference of its own, so the caller can release the structure and the field
  // element independently.
  return XmlRef(s->GetSelf());
}

}  // namespace

// Gives null when memory runs out, because of the nothrow form of new.
ClsXmp* ClsXmp::createNewCls() {
  return new (std::nothrow) ClsXmp();
}

// Resolves a prefix in two passes, the fixed table first and then the mappings added at run time,
// so a mapping cannot override a table entry. The xap spellings share the URIs of their xmp
// counterparts. An unknown prefix gives an empty string.
std::string ClsXmp::nsUriForPrefix(const std::string& prefixIn) {
  static const struct {
    const char* prefix;
    const char* uri;
  } kTable[] = {{"dc", "http://purl.org/dc/elements/1.1/"},
                {"xmp", "http://ns.adobe.com/xap/1.0/"},
                {"xap", "http://ns.adobe.com/xap/1.0/"},
                {"xmpPLUS", "http://ns.adobe.com/xap/1.0/PLUS/"},
                {"xmpMM", "http://ns.adobe.com/xap/1.0/mm/"},
                {"xapMM", "http://ns.adobe.com/xap/1.0/mm/"},
                {"xmpRights", "http://ns.adobe.com/xap/1.0/rights/"},
                {"xapRights", "http://ns.adobe.com/xap/1.0/rights/"},
                {"xmpBJ", "http://ns.adobe.com/xap/1.0/bj/"},
                {"xmpTPg", "http://ns.adobe.com/xap/1.0/t/pg/"},
                {"stRef", "http://ns.adobe.com/xap/1.0/sType/ResourceRef#"},
                {"xmpDM", "http://ns.adobe.com/xmp/1.0/DynamicMedia/"},
                {"exif", "http://ns.adobe.com/exif/1.0/"},
                {"aux", "http://ns.adobe.com/exif/1.0/aux/"},
                {"tiff", "http://ns.adobe.com/tiff/1.0/"},
                {"pdf", "http://ns.adobe.com/pdf/1.3/"},
                {"photoshop", "http://ns.adobe.com/photoshop/1.0/"},
                {"crs", "http://ns.adobe.com/camera-raw-settings/1.0/"},
                {"Iptc4xmpCore", "http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/"},
                {"MicrosoftPhoto", "http://ns.microsoft.com/photo/1.0/"}};
  // Trimming comes before the cut of xmlns: because a leading blank would hide that text from
  // stripXmlns. For example, " xmlns:XMPmm " becomes xmpmm.
  std::string p = lowerAscii(stripXmlns(trimmed(prefixIn)));
  // The table holds mixed case such as xmpMM, so its entries are lowered as well before the
  // comparison.
  for (const auto& e : kTable)
    if (lowerAscii(e.prefix) == p) return e.uri;
  for (size_t i = 0; i < m_nsPrefixes.size(); ++i)
    if (m_nsPrefixes[i] == prefixIn) return m_nsUris[i];
  return std::string();
}

// Walks down from the root by position: the first child is taken as rdf:RDF, and the first child
// of that as the first description. The siblings are then searched for one with an xmlns attribute
// for the prefix. The caller owns the returned reference; null means that a level is missing or
// nothing matched.
ClsXml* ClsXmp::findDescrip(ClsXml* xml, const std::string& prefix, LogBase& log) {
  LogContextExitor ctx(log, "findDescrip");
  log.logData("namespace", prefix.c_str());
  XmlRef x(xml->GetRoot());
  if (!x) return nullptr;
  if (log.verbose()) log.logData("rootTag", tagOf(x.get()).c_str());
  // FirstChild2 moves x itself to the child and returns false when there is none, so the same call
  // made twice goes down two levels.
  if (!x->FirstChild2()) {
    log.logError("Did not find rdf:RDF");
    return nullptr;
  }
  if (!x->FirstChild2()) {
    log.logError("Did not find rdf:Description");
    return nullptr;
  }
  std::string attr = "xmlns:" + prefix;
  if (log.verbose()) log.logData("checkingForAttribute", attr.c_str());
  // The node reached above has to be tested before moving on; a plain while loop on NextSibling2
  // would skip the first description.
  do {
    if (log.verbose()) log.logData("checkingNode", tagOf(x.get()).c_str());
    StringBuffer v;
    // The presence of the attribute decides the match, and its URI is not compared. release()
    // keeps the reference from being dropped when x goes out of scope.
    if (x->getAttrValue(attr.c_str(), v)) return x.release();
  } while (x->NextSibling2());
  log.logError("Failed to find matching attribute");
  return nullptr;
}

// Creates a description that declares the prefix, so a later findDescrip for the same prefix finds
// it. The root must already have a child to hold it, as in the tree that NewXmp builds.
ClsXml* ClsXmp::addDescrip(ClsXml* xml, const std::string& prefix, LogBase& log) {
  LogContextExitor ctx(log, "addDescrip");
  log.logData("namespace", prefix.c_str());
  XmlRef x(xml->GetRoot());
  if (!x || !x->FirstChild2()) {
    log.logError("Failed to find 1st child (1a)");
    return nullptr;
  }
  ClsXml* d = x->newChild("rdf:Description", "", &log);
  if (!d) return nullptr;
  d->addAttribute("rdf:about", "");
  // The URI is looked up at this moment, so a prefix outside the fixed table has to be registered
  // with AddNsMapping first.
  d->addAttribute(("xmlns:" + prefix).c_str(), nsUriForPrefix(prefix).c_str());
  return d;
}

// A missing description is an ordinary case here, so the search writes to a LogNull and its errors
// do not show up in the caller's log. The creation step gets the real log.
ClsXml* ClsXmp::findOrAddDescrip(ClsXml* xml, const std::string& prefix, LogBase& log) {
  LogNull quiet;
  if (ClsXml* d = findDescrip(xml, prefix, quiet)) return d;
  return addDescrip(xml, prefix, log);
}

// Keeps the form in which a property already exists. It tries an attribute first, then a child
// element with a list, then a plain child element, and adds a new child if there is none. Setting
// xmp:Rating to 5 where it is an attribute thus changes that attribute and adds no second copy as
// an element.
bool ClsXmp::addSimpleProp(ClsXml* xml, const std::string& propName, const std::string& value,
                           LogBase& log) {
  XmlRef d(findOrAddDescrip(xml, prefixOf(propName), log));
  if (!d) return false;
  StringBuffer attr;
  if (d->getAttrValue(propName.c_str(), attr))
    return d->updateAttribute(propName.c_str(), value.c_str(), log);
  if (XmlRef child{d->getChildWithTag(propName.c_str())}) {
    // An existing list gains one more rdf:li and keeps its earlier items. Setting the content of
    // the property instead would put text beside the list element.
    for (const char* c : {"rdf:Bag", "rdf:Alt", "rdf:Seq"}) {
      if (XmlRef list{child->getChildWithTag(c)})
        return list->newChild2("rdf:li", value.c_str(), log);
    }
    return child->setContentUtf8(value.c_str());
  }
  return d->newChild2(propName.c_str(), value.c_str(), log);
}

// Serves RemoveSimple, RemoveArray and RemoveStruct alike, since a simple value, a list and a
// structure can each be one child element of a description. A property that does not exist in the
// description counts as success.
bool ClsXmp::removeProp(ClsXml* xml, const std::string& propName, LogBase& log) {
  XmlRef d(findOrAddDescrip(xml, prefixOf(propName), log));
  if (!d) return false;
  if (XmlRef child{d->getChildWithTag(propName.c_str())}) {
    child->RemoveFromTree();
    // A description whose last child element has gone is taken out of the tree too.
    if (d->get_NumChildren() == 0) d->RemoveFromTree();
    return true;
  }
  // Reached when no child element has the name; the property may still be present in its attribute
  // form.
  StringBuffer attr;
  if (d->getAttrValue(propName.c_str(), attr)) d->removeAttribute(propName.c_str());
  return true;
}

// Builds a minimal tree for the other methods to work on: x:xmpmeta with an empty rdf:RDF inside.
// It has no rdf:Description yet; the first property added creates one through addDescrip. The
// caller owns the returned reference.
ClsXml* ClsXmp::NewXmp() {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "NewXmp");
  static const char kText[] =
      "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\t\t\t      <x:xmpmeta "
      "xmlns:x=\"adobe:ns:meta/\">\t\t\t      "
      "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\t\t\t      "
      "</rdf:RDF>\t\t\t      "
      "</x:xmpmeta>";
  ClsXml* x = ClsXml::createNewCls();
  StringBuffer sb(kText);
  if (!x || !x->loadXml(sb, true, m_log)) {
    // When loadXml fails, the new object still carries its first reference, which has to be
    // dropped here.
    if (x) x->decRefCount();
    logSuccessFailure(false);
    return nullptr;
  }
  logSuccessFailure(true);
  return x;
}

bool ClsXmp::AddSimpleStr(ClsXml* xml, XString& propName, XString& propVal) {
  // Both objects stay locked for the whole call, since addSimpleProp and the helpers below it walk
  // and change the tree without taking a lock of their own.
  CritSecPairExitor lock(this, xml);
  LogContextExitor ctx(this, "AddSimpleStr");
  if (!checkObjectArg(xml, m_log)) return false;
  m_log.logData("propName", propName.getUtf8());
  m_log.logData("propVal", propVal.getUtf8());
  bool ok = addSimpleProp(xml, propName.getUtf8(), propVal.getUtf8(), m_log);
  logSuccessFailure(ok);
  return ok;
}

// The number is stored as decimal text, so -3 becomes the characters "-3" and takes the same path
// as a string value.
bool ClsXmp::AddSimpleInt(ClsXml* xml, XString& propName, int propVal) {
  CritSecPairExitor lock(this, xml);
  LogContextExitor ctx(this, "AddSimpleInt");
  if (!checkObjectArg(xml, m_log)) return false;
  m_log.logData("propName", propName.getUtf8());
  m_log.logDataInt("propVal", propVal);
  bool ok = addSimpleProp(xml, propName.getUtf8(), std::to_string(propVal), m_log);
  logSuccessFailure(ok);
  return ok;
}

// Looks for a child element first and for an attribute second. The output is emptied before the
// first check, so a failed call leaves it empty.
bool ClsXmp::GetSimpleStr(ClsXml* xml, XString& propName, XString& out) {
  CritSecPairExitor lock(this, xml);
  LogContextExitor ctx(this, "GetSimpleStr");
  out.clear();
  if (!checkObjectArg(xml, m_log)) return false;
  std::string name = propName.getUtf8();
  m_log.logData("propName", name.c_str());
  XmlRef d(findDescrip(xml, prefixOf(name), m_log));
  bool ok = false;
  if (d) {
    StringBuffer v;
    if (XmlRef child{d->getChildWithTag(name.c_str())}) {
      child->getContentSb(v);
      // An element that exists counts as found even when it has no text; the result is then an
      // empty string with success.
      ok = true;
    } else {
      ok = d->getAttrValue(name.c_str(), v);
    }
    if (ok)
      out.setFromUtf8(v.getString());
    else
      m_log.logError("No prop name or attribute exists.");
  }
  logSuccessFailure(ok);
  return ok;
}

// Uses -1 as its failure result. The text goes through atoi, which reads leading digits and gives
// 0 when there are none: "12px" gives 12 and "abc" gives 0.
int ClsXmp::GetSimpleInt(ClsXml* xml, XString& propName) {
  CritSecPairExitor lock(this, xml);
  LogContextExitor ctx(this, "GetSimpleInt");
  if (!checkObjectArg(xml, m_log)) return -1;
  std::string name = propName.getUtf8();
  m_log.logData("propName", name.c_str());
  XmlRef d(findDescrip(xml, prefixOf(name), m_log));
  int v = -1;
  if (d) {
    if (XmlRef child{d->getChildWithTag(name.c_str())}) v = atoi(contentOf(child.get()).c_str());
    StringBuffer a;
    if (v == -1 && d->getAttrValue(name.c_str(), a)) v = atoi(a.getString());
  }
  if (v == -1) m_log.logError("No prop name or attribute exists.");
  logSuccessFailure(v != -1);
  return v;
}

// Returns a node of the tree itself, so changes made to it change the document. Its reference is
// not put in an XmlRef and passes to the caller. A property in attribute form is not found, as
// there is no element to return.
ClsXml* ClsXmp::GetProperty(ClsXml* xml, XString& propName) {
  CritSecPairExitor lock(this, xml);
  LogContextExitor ctx(this, "GetProperty");
  if (!checkObjectArg(xml, m_log)) return nullptr;
  std::string name = propName.getUtf8();
  m_log.logData("propName", name.c_str());
  XmlRef d(findDescrip(xml, prefixOf(name), m_log));
  ClsXml* child = d ? d->getChildWithTag(name.c_str()) : nullptr;
  if (d && !child) m_log.logError("Failed to find XML child with prop name.");
  logSuccessFailure(child != nullptr);
  return child;
}

// Replaces the property as a whole: an element of that name is removed, and a new one is written
// with the values in their order. An empty array still produces an empty list element.
bool ClsXmp::AddArray(ClsXml* xml, XString& arrType, XString& propName, ClsStringArray* values) {
  // The values are copied under their array's lock alone; the XMP object and
  // its XML are locked together.
  std::vector<std::string> items;
  // An invalid array is passed over here and leaves items empty; checkObjectArg below then refuses
  // it once the log context exists.
  if (values && values->isValidObject()) {
    CritSecExitor other(values);
    items.resize(values->get_Count());
    for (size_t i = 0; i < items.size(); ++i) {
      StringBuffer v;
      values->getStringSb(static_cast<int>(i), v);
      items[i] = v.getString();
    }
  }
  CritSecPairExitor lock(this, xml);
  LogContextExitor ctx(this, "AddArray");
  if (!checkObjectArg(xml, m_log) || !checkObjectArg(values, m_log)) return false;
  // Makes rdf:Seq, SEQ and seq the same. Lowering comes first, so that RDF: is recognised and cut
  // off as well.
  std::string type = lowerAscii(arrType.getUtf8());
  if (type.compare(0, 4, "rdf:") == 0) type.erase(0, 4);
  std::string name = propName.getUtf8();
  m_log.logData("arrayType", type.c_str());
  m_log.logData("propName", name.c_str());
  LogNull quiet;
  XmlRef d(findDescrip(xml, prefixOf(name), quiet));
  if (!d) {
    m_log.logInfo("Did not find rdf:Description. Adding one..");
    d.reset(addDescrip(xml, prefixOf(name), m_log));
  }
  if (!d) {
    logSuccessFailure(false);
    return false;
  }
  // The old element has to go before the new one is created. Otherwise two elements would share
  // the name, and a lookup by tag could hit the wrong one.
  if (XmlRef old{d->getChildWithTag(name.c_str())}) old->RemoveFromTree();
  XmlRef prop(d->newChild(name.c_str(), "", &m_log));
  // A type other than bag or seq falls back to rdf:Alt and is not treated as an error.
  const char* listTag = type == "bag" ? "rdf:Bag" : type == "seq" ? "rdf:Seq" : "rdf:Alt";
  // When the property element could not be created, list stays null, and that null becomes the
  // failure result.
  XmlRef list(prop ? prop->newChild(listTag, "", &m_log) : nullptr);
  bool ok = list != nullptr;
  if (ok) {
    for (const std::string& v : items) list->newChild2("rdf:li", v.c_str(), m_log);
  }
  logSuccessFailure(ok);
  return ok;
}

// Returns the text of the list items in document order, in a new array that the caller owns. The
// first child of the property element is taken as the list whatever its tag, so bags, sequences
// and alternatives read alike.
ClsStringArray* ClsXmp::GetArray(ClsXml* xml, XString& propName) {
  CritSecPairExitor lock(this, xml);
  LogContextExitor ctx(this, "GetArray");
  if (!checkObjectArg(xml, m_log)) return nullptr;
  std::string name = propName.getUtf8();
  m_log.logData("propName", name.c_str());
  XmlRef d(findOrAddDescrip(xml, prefixOf(name), m_log));
  if (!d) return nullptr;
  XmlRef prop(d->getChildWithTag(name.c_str()));
  if (!prop) {
    m_log.logError("Array not found.");
    logSuccessFailure(false);
    return nullptr;
  }
  // FirstChild returns a separate reference and leaves prop where it is, unlike FirstChild2 in
  // findDescrip, which moves the object.
  XmlRef list(prop->FirstChild());
  if (!list) {
    m_log.logError("Array not found (2).");
    logSuccessFailure(false);
    return nullptr;
  }
  ClsStringArray* out = ClsStringArray::createNewCls();
  if (!out) return nullptr;
  int n = list->get_NumChildren();
  for (int i = 0; i < n; ++i) {
    XmlRef li(list->getChild(i));
    if (li) out->appendUtf8(contentOf(li.get()).c_str());
  }
  logSuccessFailure(true);
  return out;
}

// Sets one field of a structure and creates the structure if needed. An existing structure keeps
// its layout, which structFields detects; m_structInnerDescrip matters for a new one alone.
bool ClsXmp::AddStructProp(ClsXml* xml, XString& structName, XString& propName,
                           XString& propValue) {
  CritSecPairExitor lock(this, xml);
  LogContextExitor ctx(this, "AddStructProp");
  if (!checkObjectArg(xml, m_log)) return false;
  std::string sname = structName.getUtf8(), pname = propName.getUtf8(), value = propValue.getUtf8();
  m_log.logData("structName", sname.c_str());
  m_log.logData("propName", pname.c_str());
  m_log.logData("propVal", value.c_str());
  XmlRef d(findOrAddDescrip(xml, prefixOf(sname), m_log));
  bool ok = false;
  if (d) {
    if (XmlRef s{d->getChildWithTag(sname.c_str())}) {
      XmlRef fields = structFields(s.get());
      // A field that is already there has its text replaced, so repeated calls with one name do
      // not pile up elements.
      if (XmlRef f{fields->getChildWithTag(pname.c_str())})
        ok = f->setContentUtf8(value.c_str());
      else
        ok = fields->newChild2(pname.c_str(), value.c_str(), m_log);
    } else if (XmlRef ns{d->newChild(sname.c_str(), "", &m_log)}) {
      // There are two layouts for a new structure. The fields go into an inner rdf:Description, or
      // directly into the structure element, which then needs rdf:parseType="Resource" to tell an
      // RDF reader that its children are properties.
      if (m_structInnerDescrip) {
        XmlRef inner(ns->newChild("rdf:Description", "", &m_log));
        ok = inner && inner->newChild2(pname.c_str(), value.c_str(), m_log);
      } else {
        ns->addAttribute("rdf:parseType", "Resource");
        ok = ns->newChild2(pname.c_str(), value.c_str(), m_log);
      }
    }
  }
  logSuccessFailure(ok);
  return ok;
}

// Lists the field tags with their prefixes, such as stRef:instanceID. In the wrapped layout the
// inner rdf:Description is not listed itself, because structFields steps into it.
ClsStringArray* ClsXmp::GetStructPropNames(ClsXml* xml, XString& structName) {
  CritSecPairExitor lock(this, xml);
  LogContextExitor ctx(this, "GetStructPropNames");
  if (!checkObjectArg(xml, m_log)) return nullptr;
  std::string sname = structName.getUtf8();
  m_log.logData("structName", sname.c_str());
  XmlRef d(findDescrip(xml, prefixOf(sname), m_log));
  XmlRef s(d ? d->getChildWithTag(sname.c_str()) : nullptr);
  if (!s) {
    m_log.logError("struct does not exist.");
    logSuccessFailure(false);
    return nullptr;
  }
  XmlRef fields = structFields(s.get());
  ClsStringArray* out = ClsStringArray::createNewCls();
  if (!out) return nullptr;
  int n = fields->get_NumChildren();
  for (int i = 0; i < n; ++i) {
    XmlRef f(fields->getChild(i));
    if (f) out->appendUtf8(tagOf(f.get()).c_str());
  }
  logSuccessFailure(true);
  return out;
}

// A field without text gives success and an empty string. A failure leaves the output empty too,
// so the return value has to be checked to tell the two apart.
bool ClsXmp::GetStructValue(ClsXml* xml, XString& structName, XString& propName, XString& out) {
  CritSecPairExitor lock(this, xml);
  LogContextExitor ctx(this, "GetStructValue");
  out.clear();
  if (!checkObjectArg(xml, m_log)) return false;
  std::string sname = structName.getUtf8(), pname = propName.getUtf8();
  m_log.logData("structName", sname.c_str());
  m_log.logData("propName", pname.c_str());
  XmlRef d(findDescrip(xml, prefixOf(pname), m_log));
  bool ok = false;
  if (!d) {
    m_log.logError("Failed to find Descrip");
  } else if (XmlRef s{d->getChildWithTag(sname.c_str())}) {
    XmlRef fields = structFields(s.get());
    if (XmlRef f{fields->getChildWithTag(pname.c_str())}) {
      out.setFromUtf8(contentOf(f.get()).c_str());
      ok = true;
    } else {
      m_log.logError("Failed to get child content");
    }
  } else {
    m_log.logError("Struct does not exist.");
  }
  logSuccessFailure(ok);
  return ok;
}

// A missing structure is a failure, but a missing field is not, as the wanted state is already
// reached. The structure element stays when its last field goes, and so does an emptied inner
// rdf:Description, which a later AddStructProp then fills again.
bool ClsXmp::RemoveStructProp(ClsXml* xml, XString& structName, XString& propName) {
  CritSecPairExitor lock(this, xml);
  LogContextExitor ctx(this, "RemoveStructProp");
  if (!checkObjectArg(xml, m_log)) return false;
  std::string sname = structName.getUtf8(), pname = propName.getUtf8();
  m_log.logData("structName", sname.c_str());
  m_log.logData("propName", pname.c_str());
  XmlRef d(findDescrip(xml, prefixOf(sname), m_log));
  XmlRef s(d ? d->getChildWithTag(sname.c_str()) : nullptr);
  if (!s) {
    m_log.logError("struct not found.");
    logSuccessFailure(false);
    return false;
  }
  XmlRef fields = structFields(s.get());
  if (XmlRef f{fields->getChildWithTag(pname.c_str())}) f->RemoveFromTree();
  logSuccessFailure(true);
  return true;
}

bool ClsXmp::RemoveSimple(ClsXml* xml, XString& propName) {
  CritSecPairExitor lock(this, xml);
  LogContextExitor ctx(this, "RemoveSimple");
  if (!checkObjectArg(xml, m_log)) return false;
  m_log.logData("propName", propName.getUtf8());
  bool ok = removeProp(xml, propName.getUtf8(), m_log);
  logSuccessFailure(ok);
  return ok;
}

// Differs from RemoveSimple in its log context alone. Removing the property element takes the list
// and its items with it.
bool ClsXmp::RemoveArray(ClsXml* xml, XString& propName) {
  CritSecPairExitor lock(this, xml);
  LogContextExitor ctx(this, "RemoveArray");
  if (!checkObjectArg(xml, m_log)) return false;
  m_log.logData("propName", propName.getUtf8());
  bool ok = removeProp(xml, propName.getUtf8(), m_log);
  logSuccessFailure(ok);
  return ok;
}

// The fields go together with the structure's element, whichever of the two layouts it has.
bool ClsXmp::RemoveStruct(ClsXml* xml, XString& structName) {
  CritSecPairExitor lock(this, xml);
  LogContextExitor ctx(this, "RemoveStruct");
  if (!checkObjectArg(xml, m_log)) return false;
  m_log.logData("structName", structName.getUtf8());
  bool ok = removeProp(xml, structName.getUtf8(), m_log);
  logSuccessFailure(ok);
  return ok;
}

// Registers a URI for a prefix or replaces the earlier one. The prefix is stored trimmed and
// without xmlns:, so " xmlns:foo" is kept as foo. Existing descriptions do not change; the mapping
// is used when addDescrip writes a new one.
void ClsXmp::AddNsMapping(XString& ns, XString& uri) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "AddNsMapping");
  std::string p = stripXmlns(trimmed(ns.getUtf8()));
  m_log.logData("ns", p.c_str());
  m_log.logData("uri", uri.getUtf8());
  // Erasing at the same index in both vectors keeps them paired. The loop can stop at the first
  // hit, since this step leaves at most one entry per prefix.
  for (size_t i = 0; i < m_nsPrefixes.size(); ++i) {
    if (m_nsPrefixes[i] == p) {
      m_nsPrefixes.erase(m_nsPrefixes.begin() + static_cast<ptrdiff_t>(i));
      m_nsUris.erase(m_nsUris.begin() + static_cast<ptrdiff_t>(i));
      break;
    }
  }
  m_nsPrefixes.push_back(p);
  m_nsUris.push_back(uri.getUtf8());
}

// An unknown prefix changes nothing, and idx is then logged as -1. Both vectors must lose the same
// position, or later prefixes would resolve to a neighbour's URI.
void ClsXmp::RemoveNsMapping(XString& ns) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "RemoveNsMapping");
  std::string p = ns.getUtf8();
  m_log.logData("ns", p.c_str());
  int idx = -1;
  for (size_t i = 0; i < m_nsPrefixes.size(); ++i)
    if (m_nsPrefixes[i] == p) idx = static_cast<int>(i);
  m_log.logDataInt("idx", idx);
  if (idx >= 0) {
    m_nsPrefixes.erase(m_nsPrefixes.begin() + idx);
    m_nsUris.erase(m_nsUris.begin() + idx);
  }
}

// Takes the root of the document even when the argument is some inner node, so the stored packet
// is the whole tree.
bool ClsXmp::Append(ClsXml* xml) {
  CritSecPairExitor lock(this, xml);
  LogContextExitor ctx(this, "Append");
  if (!checkObjectArg(xml, m_log)) return false;
  if (m_log.verbose()) {
    StringBuffer t;
    xml->getXml(false, t, m_log);
    m_log.logDataSb("xmpXml", t);
  }
  auto item = std::make_unique<_vnXmpItem>();
  item->setXml(xml->GetRoot());
  bool ok = item->xml != nullptr;
  // An item without a tree is not added; the unique_ptr then frees it at the end of the call.
  if (ok) m_container.appendItem(std::move(item));
  logSuccessFailure(ok);
  return ok;
}

// Here and in the methods below, this object alone is locked, as no XML object is passed in. A
// null from the container becomes the failure result.
ClsXml* ClsXmp::GetEmbedded(int index) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetEmbedded");
  m_log.logDataInt("index", index);
  ClsXml* x = m_container.getEmbeddedXml(index, m_log);
  logSuccessFailure(x != nullptr);
  return x;
}

bool ClsXmp::RemoveEmbedded(int index) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "RemoveEmbedded");
  m_log.logDataInt("index", index);
  bool ok = m_container.markRemoved(index, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsXmp::RemoveAllEmbedded() {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "RemoveAllEmbedded");
  m_container.markAllRemoved();
  logSuccessFailure(true);
  return true;
}

bool ClsXmp::LoadAppFile(XString& path) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "LoadAppFile");
  m_log.logData("path", path.getUtf8());
  bool ok = m_container.xmpLoadFile(path.getUtf8(), m_log);
  logSuccessFailure(ok);
  return ok;
}

// There is no path to take a file type from, so the extension is handed to the container along
// with the data.
bool ClsXmp::LoadFromBuffer(DataBuffer& fileData, XString& ext) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "LoadFromBuffer");
  bool ok = m_container.loadFromBuffer(fileData, ext.getUtf8(), m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsXmp::SaveAppFile(XString& path) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SaveAppFile");
  m_log.logData("path", path.getUtf8());
  bool ok = m_container.xmpWriteFileAndClose(path.getUtf8(), m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsXmp::SaveToBuffer(DataBuffer& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SaveToBuffer");
  bool ok = m_container.saveToBuffer(out, m_log);
  // Keeps a partly written result from reaching the caller after a failure.
  if (!ok) out.clear();
  logSuccessFailure(ok);
  return ok;
}

int ClsXmp::get_NumEmbedded() {
  CritSecExitor lock(this);
  return m_container.numItems();
}

bool ClsXmp::get_StructInnerDescrip() {
  CritSecExitor lock(this);
  return m_structInnerDescrip;
}

// Takes effect for structures that AddStructProp creates afterwards; those already in a document
// keep their layout.
void ClsXmp::put_StructInnerDescrip(bool b) {
  CritSecExitor lock(this);
  m_structInnerDescrip = b;
}

}  // namespace varnok
