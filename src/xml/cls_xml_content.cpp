// ClsXml: element content as text, integers, CDATA and encoded forms.
#include <cstring>

#include "core/data_buffer.h"
#include "fileio/buffer_files.h"
#include "fileio/file_sys.h"
#include "text/content_coding.h"
#include "text/text_ops.h"
#include "xml/cls_xml_frame.h"
#include "xml/xml_codecs.h"

namespace varnok {

namespace {

// Base64 with a CRLF between lines of 76 characters (none after the last).
bool base64Lines(const DataBuffer& bytes, StringBuffer& out) {
  // 60 bytes encode to 80 characters, so the result is a line of 76, a CRLF and a line of 4: 82
  // characters, with no break at the end.
  ContentCoding cc;
  if (!cc.encodeBase64(bytes.getData(), bytes.getSize(), out)) return false;
  out.trimTrailingCrLf();
  return true;
}

// The base64 content of a node, inflated.
bool inflateContent(const TreeNode* node, DataBuffer& plain, LogBase& log) {
  DataBuffer z;
  decodeBase64(node->getContentRaw(), node->getContentLen(), z);
  // Content that is there but decodes to no bytes is an error. Content of length 0 also gives no
  // bytes, but it passes this test and goes on to the inflate step.
  if (z.getSize() == 0 && node->getContentLen()) {
    log.logError("Failed to decode base64 data");
    return false;
  }
  return xmlInflateRaw(z, plain, log);
}

}  // namespace

// ---------------------------------------------------------------- plain content

bool ClsXml::getContentSb(StringBuffer& out) {
  out.clear();
  // Clearing first is the only difference from appendContentSb, which keeps what the caller's
  // buffer already holds.
  return appendContentSb(out);
}

bool ClsXml::appendContentSb(StringBuffer& out) {
  CritSecExitor lock(this);
  if (!checkTreeQuiet()) return false;
  DocumentExitor dl(m_docLock);
  return m_tree->copyDecodedContent(out);
}

const char* ClsXml::getContentPtr() {
  CritSecExitor lock(this);
  if (!checkTreeQuiet()) return "";
  DocumentExitor dl(m_docLock);
  // Returns the node's raw content pointer, not a copy, and "" when there is no tree. For the
  // decoded text use getContentSb.
  return m_tree->getContentRaw();
}

int ClsXml::getContentLength() {
  CritSecExitor lock(this);
  if (!checkTreeQuiet()) return 0;
  DocumentExitor dl(m_docLock);
  // Measures the raw content, the same text getContentPtr returns. It need not equal the length of
  // what getContentSb delivers.
  return static_cast<int>(m_tree->getContentLen());
}

bool ClsXml::setContentUtf8(const char* text) {
  CritSecExitor lock(this);
  if (!checkTreeQuiet()) return false;
  DocumentExitor dl(m_docLock);
  return m_tree->setContent(text);
}

bool ClsXml::contentEquals(const char* text) {
  CritSecExitor lock(this);
  if (!checkTreeQuiet()) return false;
  DocumentExitor dl(m_docLock);
  return m_tree->contentEquals(text, true);
}

void ClsXml::get_Content(XString& out) {
  out.clear();
  getContentSb(out.getUtf8SbRw());
}

// The success flag of setContentUtf8 is lost here, as a property setter has no way to return it.
void ClsXml::put_Content(XString& text) { setContentUtf8(text.getUtf8()); }

int ClsXml::get_ContentInt() {
  CritSecExitor lock(this);
  if (!checkTreeQuiet()) return 0;
  DocumentExitor dl(m_docLock);
  return m_tree->getContentInt();
}

void ClsXml::put_ContentInt(int v) {
  StringBuffer sb;
  sb.appendInt(v);
  setContentUtf8(sb.getString());
}

bool ClsXml::get_Cdata() {
  CritSecExitor lock(this);
  if (!checkTreeQuiet()) return false;
  DocumentExitor dl(m_docLock);
  return m_tree->getCdata();
}

void ClsXml::put_Cdata(bool on) {
  CritSecExitor lock(this);
  if (!checkTreeQuiet()) return;
  DocumentExitor dl(m_docLock);
  m_tree->setCdata(on);
}

bool ClsXml::get_IsBase64() {
  CritSecExitor lock(this);
  if (!checkTreeQuiet()) return false;
  DocumentExitor dl(m_docLock);
  // The hasContent() test comes first so that an element without content is reported as not
  // base64, whatever contentIsBase64() would say of empty text.
  return m_tree->hasContent() && m_tree->contentIsBase64();
}

bool ClsXml::AppendToContent(XString& text) {
  MethodFrame frame(this, "AppendToContent");
  if (!checkTree(m_log)) return false;
  DocumentExitor dl(m_docLock);
  return m_tree->appendContent(text.getUtf8());
}

void ClsXml::AddToContent(int amount) {
  MethodFrame frame(this, "AddToContent");
  if (!checkTree(m_log)) return;
  DocumentExitor dl(m_docLock);
  StringBuffer sb;
  // Adding in 64 bits avoids signed overflow before the result is cut back to 32 bits. Content
  // "10" with amount -4 becomes "6". The old content is replaced by the number alone.
  sb.appendInt(static_cast<int32_t>(static_cast<int64_t>(m_tree->getContentInt()) + amount));
  m_tree->setContent(sb.getString());
}

bool ClsXml::ContentMatches(XString& pattern, bool caseSensitive) {
  MethodFrame frame(this, "ContentMatches");
  if (!checkTree(m_log)) return false;
  DocumentExitor dl(m_docLock);
  return m_tree->contentMatches(pattern.getUtf8(), caseSensitive);
}

bool ClsXml::DecodeEntities(XString& text, XString& out) {
  MethodFrame frame(this, "DecodeEntities");
  out.clear();
  if (!checkTree(m_log)) return false;
  StringBuffer& sb = out.getUtf8SbRw();
  // Works on the caller's text only; the element's content is neither read nor changed. As out was
  // cleared above before text is read, the two arguments must be different objects.
  sb.append(text.getUtf8());
  decodeHtmlEntities(sb);
  return true;
}

bool ClsXml::getBoolValueAt(const char* path) {
  CritSecExitor lock(this);
  if (!checkTreeQuiet()) return false;
  DocumentExitor dl(m_docLock);
  LogNull quiet;
  StringBuffer last;
  // Passing false as the third argument keeps this a pure read: a path that leads nowhere gives
  // false and creates nothing.
  TreeNode* n = navigatePath(path, false, false, last, quiet);
  if (!n || !n->isValid()) return false;
  StringBuffer c(n->getContentRaw());
  // Same rules as boolFromContent in the child access code, so a change to one should be made to
  // the other. "TRUE" and "7" give true, "false" and "0" give false.
  if (c.equalsNoCase("true")) return true;
  if (c.equalsNoCase("false")) return false;
  return c.intValue() != 0;
}

// ---------------------------------------------------------------- encoded words

bool ClsXml::QEncodeContent(XString& charset, DataBuffer& data) {
  MethodFrame frame(this, "QEncodeContent");
  // Empty data is refused before anything is written, so the call returns false and the present
  // content stays.
  if (!checkTree(m_log) || data.getSize() == 0) return false;
  ContentCoding cc;
  StringBuffer word;
  const char* cs = charset.getUtf8();
  // An empty charset name falls back to "utf-8", since an encoded word has to name its charset.
  // BEncodeContent passes the name on as given.
  cc.encodeQWord(data.getData(), data.getSize(), *cs ? cs : "utf-8", word);
  DocumentExitor dl(m_docLock);
  return m_tree->setContent(word.getString());
}

bool ClsXml::BEncodeContent(XString& charset, DataBuffer& data) {
  MethodFrame frame(this, "BEncodeContent");
  if (!checkTree(m_log) || data.getSize() == 0) return false;
  ContentCoding cc;
  StringBuffer word;
  cc.encodeBWord(data.getData(), data.getSize(), charset.getUtf8(), word);
  // The document is locked only after the word has been built, so the encoding work doesn't keep
  // other users of the tree waiting.
  DocumentExitor dl(m_docLock);
  return m_tree->setContent(word.getString());
}

bool ClsXml::DecodeContent(DataBuffer& out) {
  MethodFrame frame(this, "DecodeContent");
  out.clear();
  if (!checkTree(m_log)) return false;
  DocumentExitor dl(m_docLock);
  // An element that has no content buffer is a success with empty output, not a failure.
  if (!m_tree->hasContentBuffer()) return true;
  StringBuffer decoded;
  m_tree->copyDecodedContent(decoded);
  // These marks stand between the charset and the data of a mail encoded word, as in
  // "=?utf-8?Q?a=20b?=". If neither is present, the text is returned as plain bytes.
  if (decoded.containsNoCase("?Q?") || decoded.containsNoCase("?B?"))
    return decodeEncodedWordsRaw(decoded, out);
  return out.append(decoded.getString(), decoded.length());
}

// ---------------------------------------------------------------- encrypted content

bool ClsXml::EncryptContent(XString& password) {
  MethodFrame frame(this, "EncryptContent");
  if (!checkTree(m_log)) return false;
  DocumentExitor dl(m_docLock);
  // Nothing to encrypt counts as success and the element stays empty. DecryptContent has the same
  // exit, so an empty element goes through both calls unchanged.
  if (!m_tree->hasContent()) return true;
  StringBuffer plain;
  // The decoded text is what gets encrypted, not the raw stored form. The base64 result then
  // replaces the element's content.
  m_tree->copyDecodedContent(plain);
  DataBuffer in, enc;
  in.append(plain.getString(), plain.length());
  StringBuffer b64;
  if (!xmlEncryptContent(in, password.getUtf8(), enc) || !base64Lines(enc, b64)) return false;
  in.secureClear();
  plain.secureClear();
  return m_tree->setContent(b64.getString());
}

bool ClsXml::DecryptContent(XString& password) {
  MethodFrame frame(this, "DecryptContent");
  if (!checkTree(m_log)) return false;
  DocumentExitor dl(m_docLock);
  if (!m_tree->hasContent()) return true;
  DataBuffer enc, plain;
  decodeBase64(m_tree->getContentRaw(), m_tree->getContentLen(), enc);
  // hasContent() was true, so no bytes at this point means that the text was not usable base64.
  // Stopping here keeps that case apart in the log from a failed decryption.
  if (enc.getSize() == 0) {
    m_log.logError("Failed to decrypt data, Base64 data is invalid");
    return false;
  }
  if (!xmlDecryptContent(enc, password.getUtf8(), plain)) {
    m_log.logError("Failed to decrypt data.");
    return false;
  }
  // Stored with an explicit length, because the decrypted bytes are a plain buffer and not a
  // terminated string. Both failure exits above come before this, so they leave the encrypted
  // content in place.
  return m_tree->setContentN(reinterpret_cast<const char*>(plain.getData()), plain.getSize());
}

// ---------------------------------------------------------------- binary content

bool ClsXml::setBinaryContent(const DataBuffer& data, bool zip, bool encrypt,
                              const char* password, LogBase& log) {
  CritSecExitor lock(this);
  if (!checkTree(log)) return false;
  DataBuffer work;
  // The layers are applied to a copy, so the caller's data is not changed.
  work.append(data.getData(), data.getSize());
  // Compression has to come before encryption, because encrypted bytes have no patterns left to
  // compress. With both flags the path is data, deflate, encrypt, base64. The flags themselves are
  // not stored here, so the reader must pass matching ones to getBinaryContent.
  if (zip) {
    DataBuffer z;
    // A failed layer fails the call and leaves the content as it was.
    if (!xmlDeflateRaw(work, z, log)) return false;
    work.takeData(z);
  }
  if (encrypt) {
    DataBuffer e;
    if (!xmlEncryptContent(work, password, e)) {
      log.logError("Failed to encrypt data.");
      return false;
    }
    work.takeData(e);
  }
  StringBuffer b64;
  if (!base64Lines(work, b64)) return false;
  // Locked only for the final write; compressing, encrypting and encoding work on local buffers
  // and need no access to the tree.
  DocumentExitor dl(m_docLock);
  return m_tree->setContent(b64.getString());
}

bool ClsXml::getBinaryContent(bool unzip, bool decrypt, const char* password, DataBuffer& out,
                              LogBase& log) {
  out.clear();
  CritSecExitor lock(this);
  if (!checkTree(log)) return false;
  DocumentExitor dl(m_docLock);
  // No content buffer gives true with an empty out, and neither decryption nor inflation is tried.
  if (!m_tree->hasContentBuffer()) return true;
  DataBuffer work;
  decodeBase64(m_tree->getContentRaw(), m_tree->getContentLen(), work);
  // Undoes the layers of setBinaryContent in reverse: base64, then decryption, then inflation.
  // Swapping the two steps would hand encrypted bytes to the inflater.
  if (decrypt) {
    DataBuffer d;
    if (!xmlDecryptContent(work, password, d)) {
      log.logError("Failed to decrypt data.");
      return false;
    }
    work.takeData(d);
  }
  if (unzip) {
    DataBuffer u;
    if (!xmlInflateRaw(work, u, log)) return false;
    work.takeData(u);
  }
  // out is filled only here, after each requested layer has succeeded. A failure above returns
  // with out still empty from the clear at the start.
  out.takeData(work);
  return true;
}

bool ClsXml::SetBinaryContent(DataBuffer& data, bool zip, bool encrypt, XString& password) {
  MethodFrame frame(this, "SetBinaryContent");
  return setBinaryContent(data, zip, encrypt, password.getUtf8(), m_log);
}

bool ClsXml::SetBinaryContentFromFile(XString& path, bool zip, bool encrypt, XString& password) {
  MethodFrame frame(this, "SetBinaryContentFromFile");
  m_log.logData("path", path.getUtf8());
  m_log.logDataInt("zipFlag", zip ? 1 : 0);
  m_log.logDataInt("encryptFlag", encrypt ? 1 : 0);
  DataBuffer data;
  // If the file can't be loaded, setBinaryContent is not called and the element keeps its content.
  // Both outcomes pass through logSuccessFailure below.
  bool ok = loadFileUtf8(data, path.getUtf8(), &m_log);
  if (ok) {
    m_log.logDataUint32("numBytes", data.getSize());
    ok = setBinaryContent(data, zip, encrypt, password.getUtf8(), m_log);
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsXml::GetBinaryContent(bool unzip, bool decrypt, XString& password, DataBuffer& out) {
  MethodFrame frame(this, "GetBinaryContent");
  return getBinaryContent(unzip, decrypt, password.getUtf8(), out, m_log);
}

bool ClsXml::SaveBinaryContent(XString& path, bool unzip, bool decrypt, XString& password) {
  MethodFrame frame(this, "SaveBinaryContent");
  DataBuffer out;
  // Returns before the file is touched, so a wrong password or damaged content does not overwrite
  // an existing file.
  if (!getBinaryContent(unzip, decrypt, password.getUtf8(), out, m_log)) return false;
  return FileSys::writeEntireFileUtf8(path.getUtf8(), out, &m_log);
}

// ---------------------------------------------------------------- compressed content

bool ClsXml::ZipContent() {
  MethodFrame frame(this, "ZipContent");
  if (!checkTree(m_log)) return false;
  DocumentExitor dl(m_docLock);
  StringBuffer plain;
  m_tree->copyDecodedContent(plain);
  // Empty content is left as it is and counts as success; it is not turned into a compressed empty
  // string.
  if (plain.length() == 0) return true;
  DataBuffer in, z;
  in.append(plain.getString(), plain.length());
  StringBuffer b64;
  if (!xmlDeflateRaw(in, z, m_log) || !base64Lines(z, b64)) return false;
  if (!m_tree->setContent(b64.getString())) return false;
  // The CDATA flag is set last, once the new content is in place, so a failed compression or store
  // leaves the flag as it was.
  m_tree->setCdata(true);
  return true;
}

bool ClsXml::UnzipContent() {
  MethodFrame frame(this, "UnzipContent");
  if (!checkTree(m_log)) return false;
  DocumentExitor dl(m_docLock);
  // An element without a content buffer has nothing to inflate, so the call succeeds and changes
  // nothing.
  if (!m_tree->hasContentBuffer()) return true;
  DataBuffer plain;
  // A failed inflate fails the call and leaves the content untouched.
  if (!inflateContent(m_tree, plain, m_log)) return false;
  return m_tree->setContentN(reinterpret_cast<const char*>(plain.getData()), plain.getSize());
}

bool ClsXml::ZipTree() {
  MethodFrame frame(this, "ZipTree");
  if (!checkTree(m_log)) return false;
  DocumentExitor dl(m_docLock);
  StringBuffer xml;
  bool isRoot = m_tree->getParent() == nullptr;
  // Writes this element with everything under it as XML text. The last argument is true only when
  // the element has a parent.
  m_tree->emitXml(true, xml, 0, 0, !isRoot);
  DataBuffer in, z;
  in.append(xml.getString(), xml.length());
  StringBuffer b64;
  if (!xmlDeflateRaw(in, z, m_log) || !base64Lines(z, b64)) return false;
  // The children are removed only after the whole subtree has been emitted, deflated and encoded.
  // An earlier removal would lose them if one of those steps failed.
  m_tree->removeAllChildren();
  if (!m_tree->setContent(b64.getString())) return false;
  m_tree->setCdata(true);
  return true;
}

bool ClsXml::UnzipTree() {
  MethodFrame frame(this, "UnzipTree");
  if (!checkTree(m_log)) return false;
  DocumentExitor dl(m_docLock);
  if (!m_tree->hasContentBuffer()) return true;
  DataBuffer plain;
  if (!inflateContent(m_tree, plain, m_log)) return false;
  StringBuffer text;
  text.appendN(plain.getData(), plain.getSize());
  // Parsed into a separate tree first. Up to this point m_tree has not been changed, so a failed
  // inflate or parse leaves the compressed content as it was.
  TreeNode* parsed = TreeNode::parseXmlSb(text, &m_log, true, false, false);
  if (!parsed) {
    m_log.logError("Failed to parse unzipped XML");
    return false;
  }
  // Fetched now because parsed is about to be emptied, and its document must still be deleted at
  // the end.
  TreeInfo* parsedDoc = parsed->getDocument();
  m_tree->copyContentFrom(*parsed);
  // Moves the children over one at a time from the front, which keeps their order. The loop ends
  // only because detach takes each child out of parsed, so getFirstChild() finally returns null.
  while (TreeNode* child = parsed->getFirstChild()) {
    child->detach(false);
    // Read before the next line clears the child's document pointer, as afterwards the child no
    // longer leads to it. adoptRoot is given this TreeInfo, not the child, so it must be deleted
    // only after that call.
    TreeInfo* own = child->getDocument();
    child->setDocument(nullptr);
    m_tree->adoptRoot(own);
    deleteTreeInfo(own);
  }
  // Frees what is left of the temporary tree. This must follow the loop, since parsed is used
  // there until its last child has been moved.
  deleteTreeInfo(parsedDoc);
  return true;
}

}  // namespace varnok
