// ClsXml: loading, saving and the document-wide properties.
#include <cstring>

#include "core/data_buffer.h"
#include "data/cls_bin_data.h"
#include "data/cls_string_builder.h"
#include "fileio/file_sys.h"
#include "text/encoding_convert.h"
#include "xml/cls_xml_frame.h"

namespace varnok {

namespace {

// A text that names a file rather than holding XML.
bool looksLikeFileName(const StringBuffer& text) {
  // Loads XML into a ClsXml handle, renders it as text, bytes or a file, and reads and sets
  // properties of the document. Loading parses into a separate tree and calls installParsed only
  // on success, so a failed parse leaves the handle on its old tree. Files and BinData are written
  // through getXmlBytes, which converts to the document's charset, while getXml and its callers
  // produce unconverted text. The object lock comes first and the document lock second, and nested
  // calls take both again.
  return !text.containsChar('<') && text.length() < 100 && text.endsWithNoCase(".xml");
}

}  // namespace

// ---------------------------------------------------------------- loading

bool ClsXml::loadXml(const StringBuffer& text, bool autoTrim, LogBase& log, XmlSourceSpans* spans) {
  CritSecExitor lock(this);
  if (!checkTree(log)) return false;
  // A text such as "books.xml" is opened as a file. With a "<" in it, or at 100 characters or
  // more, the same text would be parsed as XML.
  if (looksLikeFileName(text)) return loadXmlFile(text.getString(), autoTrim, log, spans);
  TreeNode* root = TreeNode::parseXmlSb(text, &log, autoTrim, false, false, spans);
  // Nothing in the handle has changed up to here, so the old tree survives a failed parse.
  if (!root) return false;
  installParsed(root);
  return true;
}

// Parses the text in every case: "books.xml" is treated as XML here, whereas loadXml would open a
// file of that name.
bool ClsXml::loadXmlText(const StringBuffer& text, bool autoTrim, LogBase& log,
                         XmlSourceSpans* spans) {
  CritSecExitor lock(this);
  if (!checkTree(log)) return false;
  TreeNode* root = TreeNode::parseXmlSb(text, &log, autoTrim, false, false, spans);
  if (!root) return false;
  installParsed(root);
  return true;
}

bool ClsXml::loadXmlFile(const char* pathUtf8, bool autoTrim, LogBase& log, XmlSourceSpans* spans) {
  CritSecExitor lock(this);
  if (!checkTree(log)) return false;
  // A null path becomes an empty one, and the trimming lets a path with stray outer blanks or line
  // ends still be found.
  StringBuffer path(pathUtf8 ? pathUtf8 : "");
  path.trimWhitespace();
  TreeNode* root = TreeNode::parseXmlFile(path.getString(), &log, autoTrim, false, false, spans);
  if (!root) return false;
  installParsed(root);
  return true;
}

// Same as LoadXml2 with autoTrim on. Both go through loadXml, so a short text ending in ".xml" is
// read as a file name.
bool ClsXml::LoadXml(XString& xml) {
  MethodFrame frame(this, "LoadXml");
  return loadXml(xml.getUtf8Sb(), true, m_log);
}

bool ClsXml::LoadXml2(XString& xml, bool autoTrim) {
  MethodFrame frame(this, "LoadXml2");
  return loadXml(xml.getUtf8Sb(), autoTrim, m_log);
}

bool ClsXml::LoadSb(ClsStringBuilder* sb, bool autoTrim) {
  // Both locks are taken before the frame, which then only re-enters this object's lock. With the
  // frame first, this object would be held while waiting for the builder. A null builder is tested
  // only after this, as the pair lock accepts null for the second object.
  CritSecPairExitor locks(this, sb);
  MethodFrame frame(this, "LoadSb");
  if (!sb) return false;
  return loadXml(sb->text.getUtf8Sb(), autoTrim, m_log);
}

bool ClsXml::LoadBd(ClsBinData* bd, bool autoTrim) {
  CritSecPairExitor locks(this, bd);
  MethodFrame frame(this, "LoadBd");
  if (!checkTree(m_log) || !bd) return false;
  // The bytes go directly to the parser, without the file name test that loadXml makes.
  TreeNode* root = TreeNode::parseXmlDb(bd->data, &m_log, autoTrim, false, false);
  if (!root) return false;
  installParsed(root);
  return true;
}

bool ClsXml::LoadXmlFile(XString& path) {
  MethodFrame frame(this, "LoadXmlFile");
  m_log.logData("path", path.getUtf8());
  bool ok = loadXmlFile(path.getUtf8(), true, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsXml::LoadXmlFile2(XString& path, bool autoTrim) {
  MethodFrame frame(this, "LoadXmlFile2");
  m_log.logData("path", path.getUtf8());
  bool ok = loadXmlFile(path.getUtf8(), autoTrim, m_log);
  logSuccessFailure(ok);
  return ok;
}

// ---------------------------------------------------------------- writing

bool ClsXml::getXml(bool compact, StringBuffer& out, LogBase&) {
  CritSecExitor lock(this);
  if (!checkTreeQuiet()) return false;
  DocumentExitor dl(m_docLock);
  // Only a root can carry the XML declaration, and only if this handle's m_emitXmlDecl is on. The
  // last argument of emitXml asks for it to be left out, so it is false for such a root and true
  // for an element with a parent.
  bool isRoot = m_tree->getParent() == nullptr;
  // Rendering a root may add an encoding to the document, so this call is not purely a read and
  // needs the document lock for that as well.
  if (isRoot) m_tree->ensureXmlEncoding("utf-8");
  m_tree->emitXml(compact, out, 0, 0, !(isRoot && m_emitXmlDecl));
  return true;
}

bool ClsXml::getXmlNoDecl(StringBuffer& out) {
  CritSecExitor lock(this);
  // Cleared before the check, so the caller gets an empty text rather than an old one when the
  // call fails.
  out.clear();
  if (!checkTreeQuiet()) return false;
  DocumentExitor dl(m_docLock);
  // The compact argument is fixed to false, whatever the document's own setting says.
  m_tree->emitXml(false, out, 0, 0, true);
  return true;
}

bool ClsXml::GetXml(XString& out) {
  MethodFrame frame(this, "GetXml");
  out.clear();
  if (!checkTree(m_log)) return false;
  DocumentExitor dl(m_docLock);
  return getXml(m_tree->getEmitCompact(), out.getUtf8SbRw(), m_log);
}

// The members that read or fill a StringBuilder or BinData take this
// object's lock and the argument's together, then the document's.
bool ClsXml::GetXmlSb(ClsStringBuilder* sb) {
  CritSecPairExitor locks(this, sb);
  MethodFrame frame(this, "GetXmlSb");
  if (!checkTree(m_log) || !sb) return false;
  DocumentExitor dl(m_docLock);
  // The builder is not cleared beforehand, unlike the output of GetXml.
  return getXml(m_tree->getEmitCompact(), sb->text.getUtf8SbRw(), m_log);
}

// Renders the element in the charset its document declares. Bytes are added to the end of out, so
// callers that want only this output pass an empty buffer.
bool ClsXml::getXmlBytes(DataBuffer& out, LogBase& log) {
  CritSecExitor lock(this);
  if (!checkTree(log)) return false;
  DocumentExitor dl(m_docLock);
  StringBuffer charset;
  bool found = false;
  m_tree->getXmlEncoding(charset, found);
  // With no declared encoding, the document itself is given a version and "utf-8" before
  // rendering, so that the declaration agrees with the bytes that follow. The change stays in the
  // document.
  if (!found) {
    m_tree->ensureXmlVersion();
    m_tree->setXmlEncoding("utf-8");
    charset.setString("utf-8");
  }
  bool utf8 = charset.equalsNoCase("utf-8");
  bool bom = m_tree->getEmitBom();
  StringBuffer text;
  bool isRoot = m_tree->getParent() == nullptr;
  m_tree->emitXml(m_tree->getEmitCompact(), text, 0, 0, !(isRoot && m_emitXmlDecl));
  if (utf8) {
    // The mark must precede the text, and its three bytes are the UTF-8 form.
    if (bom && !out.append("\xEF\xBB\xBF", 3)) return false;
    return out.append(text.getString(), text.length());
  }
  // Other charsets are converted from the rendered text. The mark is left to the converter,
  // because its bytes depend on the charset.
  EncodingConvert conv;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.getString());
  if (bom)
    conv.convertToCharsetWithBom(65001, charset, bytes, text.length(), out, log);
  else
    conv.convertToCharset(65001, charset, bytes, text.length(), out, log);
  return true;
}

bool ClsXml::saveXml(const char* pathUtf8, LogBase& log) {
  CritSecExitor lock(this);
  if (!checkTree(log)) return false;
  DataBuffer bytes;
  // The whole output is rendered before the file is touched, so a failure here leaves an existing
  // file as it was.
  if (!getXmlBytes(bytes, log)) return false;
  StringBuffer path(pathUtf8 ? pathUtf8 : "");
  path.trimWhitespace();
  return FileSys::writeEntireFileUtf8(path.getString(), bytes, &log);
}

bool ClsXml::SaveXml(XString& path) {
  MethodFrame frame(this, "SaveXml");
  return saveXml(path.getUtf8(), m_log);
}

bool ClsXml::GetXmlBd(ClsBinData* bd) {
  CritSecPairExitor locks(this, bd);
  MethodFrame frame(this, "GetXmlBd");
  if (!bd) return false;
  // Rendering goes to a separate buffer first, so a failure adds nothing to the caller's data. On
  // success the bytes follow whatever the object already held.
  DataBuffer bytes;
  if (!getXmlBytes(bytes, m_log)) return false;
  return bd->data.appendDb(bytes);
}

// ---------------------------------------------------------------- document properties

void ClsXml::AddStyleSheet(XString& text) {
  MethodFrame frame(this, "AddStyleSheet");
  if (!checkTree(m_log)) return;
  DocumentExitor dl(m_docLock);
  m_tree->addStyleSheet(text.getUtf8());
}

int ClsXml::RemoveStyleSheet(XString& name, XString& value) {
  MethodFrame frame(this, "RemoveStyleSheet");
  // The value -1 marks a handle without a usable element and keeps that case apart from a result
  // of 0.
  if (!checkTree(m_log)) return -1;
  DocumentExitor dl(m_docLock);
  return m_tree->removeStyleSheets(name.getUtf8(), value.getUtf8());
}

void ClsXml::get_Encoding(XString& out) {
  out.clear();
  CritSecExitor lock(this);
  if (!checkTreeQuiet()) return;
  DocumentExitor dl(m_docLock);
  StringBuffer v;
  bool found = false;
  m_tree->getXmlEncoding(v, found);
  // An undeclared encoding reads as "utf-8", which is also what getXmlBytes would write. Without a
  // usable element the result stays empty instead.
  out.setFromUtf8(v.length() ? v.getString() : "utf-8");
}

bool ClsXml::setEncoding(const char* charset) {
  CritSecExitor lock(this);
  if (!checkTreeQuiet()) return false;
  StringBuffer name(charset ? charset : "");
  name.trimWhitespace();
  // The name ends up inside the XML declaration, so blanks, line ends and markup characters are
  // taken out: "utf-8 />" becomes "utf-8". The tree's text is not converted here; the name takes
  // effect when getXmlBytes runs.
  for (char c : {' ', '\n', '\r', '>', '<', '/'}) name.removeChar(c);
  DocumentExitor dl(m_docLock);
  m_tree->setXmlEncoding(name.getString());
  return true;
}

void ClsXml::put_Encoding(XString& name) { setEncoding(name.getUtf8()); }

bool ClsXml::get_Standalone() {
  CritSecExitor lock(this);
  if (!checkTreeQuiet()) return false;
  DocumentExitor dl(m_docLock);
  StringBuffer v;
  bool found = false;
  m_tree->getXmlStandalone(v, found);
  // A missing value leaves v empty and so reads as false, the same as "no".
  return v.equalsNoCase("yes");
}

void ClsXml::put_Standalone(bool on) {
  CritSecExitor lock(this);
  if (!checkTreeQuiet()) return;
  DocumentExitor dl(m_docLock);
  // Switching it off writes an explicit "no" rather than removing the setting.
  m_tree->setXmlStandalone(on ? "yes" : "no");
}

bool ClsXml::get_EmitBom() {
  CritSecExitor lock(this);
  if (!checkTreeQuiet()) return false;
  DocumentExitor dl(m_docLock);
  return m_tree->getEmitBom();
}

void ClsXml::put_EmitBom(bool on) {
  CritSecExitor lock(this);
  if (!checkTreeQuiet()) return;
  DocumentExitor dl(m_docLock);
  // Reached through the element, so it needs a usable tree and the document lock, unlike
  // put_EmitXmlDecl, whose flag is kept in the handle.
  m_tree->setEmitBom(on);
}

bool ClsXml::get_EmitCompact() {
  CritSecExitor lock(this);
  if (!checkTreeQuiet()) return false;
  DocumentExitor dl(m_docLock);
  return m_tree->getEmitCompact();
}

void ClsXml::put_EmitCompact(bool on) {
  CritSecExitor lock(this);
  if (!checkTreeQuiet()) return;
  DocumentExitor dl(m_docLock);
  m_tree->setEmitCompact(on);
}

// Held in this handle, so other handles on the same document keep their own choice. No element is
// needed to set it.
void ClsXml::put_EmitXmlDecl(bool on) {
  CritSecExitor lock(this);
  m_emitXmlDecl = on;
}

void ClsXml::get_DocType(XString& out) {
  out.clear();
  CritSecExitor lock(this);
  if (!checkTreeQuiet()) return;
  DocumentExitor dl(m_docLock);
  TreeInfo* doc = m_tree->getDocument();
  // A document without a DOCTYPE has a null pointer here, and the output stays empty.
  if (doc && doc->m_docType) out.setFromSbUtf8(*doc->m_docType);
}

void ClsXml::put_DocType(XString& text) {
  CritSecExitor lock(this);
  if (!checkTreeQuiet()) return;
  DocumentExitor dl(m_docLock);
  TreeInfo* doc = m_tree->getDocument();
  if (doc) doc->docType().setString(text.getUtf8());
}

}  // namespace varnok
