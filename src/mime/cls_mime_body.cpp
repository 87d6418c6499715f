// ClsMime: bodies, loading and saving, extraction, and the S/MIME settings.
#include <strings.h>

#include <cstring>

#include "core/crit_sec.h"
#include "core/log_base.h"
#include "crypto/crypt.h"
#include "crypto/hash_ids.h"
#include "data/cls_bin_data.h"
#include "data/cls_string_array.h"
#include "data/cls_string_builder.h"
#include "fileio/buffer_files.h"
#include "fileio/file_sys.h"
#include "mime/cls_mime.h"
#include "mime/cls_mime_lock.h"
#include "mime/shared_mime.h"
#include "pubkey/asn1_xml.h"
#include "text/content_coding.h"
#include "text/text_ops.h"

namespace varnok {

namespace {

// Works on the given length and not on a terminating zero, so it can scan raw file bytes. Zero
// bytes count as ASCII, and empty input gives true.
bool isAscii(const char* s, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i)
    if (static_cast<unsigned char>(s[i]) >= 0x80) return false;
  return true;
}

}  // namespace

// ---- Bodies ----

void ClsMime::SetBody(XString& text) {
  // Stores the text and sets no content type, charset or transfer encoding itself, unlike the HTML
  // and XML setters below.
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SetBody");
  PartLock p(*this);
  if (p) p.edit()->setBodyUtf8(text.getUtf8());
}

// Returns true also when the handle has no part, in which case nothing is stored. The HTML, XML,
// binary and encoded setters do the same.
bool ClsMime::SetBodyFromPlainText(XString& text) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SetBodyFromPlainText");
  PartLock p(*this);
  if (p) p.edit()->setBodyFromPlainText(text.getUtf8(), m_log);
  return true;
}

namespace {

void setTextBody(MimeMessage2& part, const char* type, XString& text, LogBase& log) {
  part.setBodyUtf8(text.getUtf8());
  bool ascii = isAscii(text.getUtf8(), text.getSizeUtf8());
  if (part.getCharsetName()[0] || ascii) {
    log.logData("existingCharset", part.getCharsetName());
    part.setContentType(type, true, log);
  } else {
    part.setContentType(type, false, log);
    part.setCharsetByName("utf-8", log);
  }
  // Fills in a missing encoding only. A part already marked base64 or quoted-printable keeps that
  // choice.
  if (!part.getTransferEncoding().length()) part.setTransferEncoding(ascii ? "7bit" : "8bit", log);
}

}  // namespace

bool ClsMime::SetBodyFromHtml(XString& text) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SetBodyFromHtml");
  m_log.logDataBool("is7bit", isAscii(text.getUtf8(), text.getSizeUtf8()));
  PartLock p(*this);
  if (p) setTextBody(*p.edit(), "text/html", text, m_log);
  return true;
}

bool ClsMime::SetBodyFromXml(XString& text) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SetBodyFromXml");
  PartLock p(*this);
  if (p) setTextBody(*p.edit(), "text/xml", text, m_log);
  return true;
}

bool ClsMime::SetBodyFromBinary(DataBuffer& data) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SetBodyFromBinary");
  PartLock p(*this);
  if (!p) return true;
  // The bytes are stored undecoded and unconverted. The base64 set next names the encoding for the
  // written message, since arbitrary bytes may not survive as 7bit or 8bit lines.
  p.edit()->setBodyRaw(data.getData(), data.getSize());
  p->setTransferEncoding("base64", m_log);
  return true;
}

bool ClsMime::SetBodyFromEncoded(XString& encoding, XString& text) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SetBodyFromEncoded");
  PartLock p(*this);
  if (!p) return true;
  StringBuffer enc(encoding.getUtf8());
  p.edit()->setTransferEncoding(enc.getString(), m_log);
  _vnCharset none;
  p->setBodyFromEncoded(enc.getString(), text.getUtf8Sb(), none, false, m_log);
  // A content type that is already present wins. Without one, base64 input is taken as binary data
  // and input in another encoding as plain text.
  if (!p->getContentType().length())
    p->setContentType(enc.equalsNoCase("base64") ? "application/octet-stream" : "text/plain", true,
                      m_log);
  return true;
}

bool ClsMime::loadPartFromFile(const char* path, MimeMessage2& part, bool attachment) {
  DataBuffer bytes;
  if (!loadFileUtf8(bytes, path, &m_log)) return false;
  // Both failure returns come before the first change to the part, so a failed load leaves it as
  // it was.
  if (!bytes.getSize()) {
    m_log.logError("File is empty.");
    return false;
  }
  StringBuffer type;
  const char* dot = strrchr(path, '.');
  // A path with no dot, or one that ends in a dot such as "report.", has no extension to look up
  // and becomes application/octet-stream.
  type.append(dot && dot[1] ? contentTypeByExtension(dot + 1) : "application/octet-stream");
  const char* raw = reinterpret_cast<const char*>(bytes.getData());
  // Binary DER normally contains bytes of 0x80 and above, so a PKCS7 file that is pure ASCII is
  // taken to be Base64 text, with or without its BEGIN and END lines.
  if ((type.equals("application/x-pkcs7-mime") || type.equals("application/pkcs7-mime")) &&
      isAscii(raw, bytes.getSize())) {
    m_log.logInfo("Input file contains only 7bit bytes, perhaps this is Base64 encoded data?");
    // The text is copied out before decoding because decodeBase64 writes its result into bytes,
    // the buffer the text came from.
    StringBuffer text;
    text.appendN(raw, bytes.getSize());
    text.replaceFirst("-----BEGIN PKCS7-----", "", false);
    text.replaceFirst("-----END PKCS7-----", "", false);
    decodeBase64(text.getString(), text.length(), bytes);
    m_log.logDataUint32("NumBytesAfterBase64Decoding", bytes.getSize());
    // Decoding replaced the contents of bytes, so a pointer taken earlier may no longer be valid.
    raw = reinterpret_cast<const char*>(bytes.getData());
  }
  // Only the last path component reaches the disposition and name parameters; the local directory
  // stays out of the message.
  StringBuffer fileName(path);
  fileName.stripDirectory();
  std::string leaf = safeLeafFileName(fileName.getString());
  // Starting values for non-text data. The text branch below replaces the encoding, and the
  // charset begins as whatever the part already has.
  StringBuffer encoding("base64");
  StringBuffer charset(part.getCharsetName());
  StringBuffer disposition;
  part.getDispositionSb().copyTo(disposition);
  disposition.trimWhitespace();
  bool text = type.beginsWithNoCase("text/");
  if (!text) {
    // A disposition already on the part, such as inline, is kept; attachment is the default for an
    // empty one.
    if (!disposition.length()) disposition.setString("attachment");
    part.setDisposition(disposition.getString(), leaf.c_str(), m_log);
    // Emptied so that the charset step further down is skipped for non-text data.
    charset.clear();
  } else {
    encoding.setString("7bit");
    if (!charset.length()) charset.setString("us-ascii");
    // Bytes up to 126 can go out as 7bit. The first byte from 127 up settles it: an 0xE9 (233)
    // anywhere switches the part to quoted-printable, and the scan stops there.
    for (uint32_t i = 0; i < bytes.getSize(); ++i)
      if (bytes.byteAt(i) > 126) {
        encoding.setString("quoted-printable");
        break;
      }
    if (type.equalsNoCase("text/xml")) {
      // The declaration stands at the start of an XML file, so the first 4096 bytes are enough.
      // They are copied into a string because strcasestr needs a terminating zero, which raw file
      // bytes do not have.
      StringBuffer head;
      head.appendN(raw, bytes.getSize() < 4096 ? bytes.getSize() : 4096);
      const char* decl = strcasestr(head.getString(), "<?xml");
      const char* enc = decl ? strcasestr(decl, "encoding=") : nullptr;
      if (enc) {
        // Nine is the length of "encoding=". The loop then skips blanks and the opening quote, and
        // the next one stops at the closing quote, a blank or the question mark. So
        // encoding="ISO-8859-1" yields iso-8859-1.
        enc += 9;
        while (*enc == ' ' || *enc == '\t' || *enc == '\r' || *enc == '\n' || *enc == '"' ||
               *enc == '\'')
          ++enc;
        const char* e = enc;
        while (*e && *e != '"' && *e != '\'' && *e != ' ' && *e != '\t' && *e != '?') ++e;
        // The file's own declaration overrides both the part's earlier charset and the us-ascii
        // default.
        charset.clear();
        charset.appendN(enc, static_cast<uint32_t>(e - enc));
        charset.toLowerCase();
      }
    }
    // For text set as a part's own body, the disposition is left alone; for text added as a new
    // part, it is written with the file name.
    if (attachment) {
      if (!disposition.length()) disposition.setString("attachment");
      part.setDisposition(disposition.getString(), leaf.c_str(), m_log);
    }
  }
  part.setTransferEncoding(encoding.getString(), m_log);
  part.setContentTypeFields(type.getString(), "", "", "", "", nullptr, nullptr, m_log);
  if (charset.length()) part.setCharsetByName(charset.getString(), m_log);
  if (type.beginsWith("image/") || type.beginsWith("video/") || type.beginsWith("audio/") ||
      type.beginsWith("application/")) {
    // A charset has no meaning for these types, so one left over from the part's earlier content
    // is removed.
    part.clearCharset(m_log);
    part.setNameParam(leaf.c_str(), m_log);
  } else if (attachment) {
    part.setNameParam(leaf.c_str(), m_log);
  }
  // Comes after the charset and name steps so that the header is written with their final values.
  part.updateContentTypeHeader(m_log);
  // Comes last because it is given part.charset(), which the steps above have just settled. The
  // text flag tells character data from raw bytes.
  part.setBodyBytes(bytes.getData(), bytes.getSize(), part.charset(), text, m_log);
  return true;
}

bool ClsMime::SetBodyFromFile(XString& path) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SetBodyFromFile");
  m_log.logData("path", path.getUtf8());
  PartLock p(*this);
  bool ok = p && loadPartFromFile(path.getUtf8(), *p.part(), false);
  // Called only once the load has succeeded; a missing or empty file has changed nothing by then.
  if (ok) p.edit();
  logSuccessFailure(ok);
  return ok;
}

bool ClsMime::AppendPartFromFile(XString& path) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "AppendPartFromFile");
  m_log.logData("path", path.getUtf8());
  // The new part needs a multipart parent, so this runs first. The new part is then filled from
  // the file while it is still private to this call, and the PartLock is taken just for the
  // append.
  bool ok = ensureMultipart();
  MimeMessage2* part = ok ? MimeMessage2::createNewObject() : nullptr;
  ok = part && loadPartFromFile(path.getUtf8(), *part, true);
  if (ok) {
    PartLock p(*this);
    if (p)
      p.edit()->appendPart(part);
    else
      ok = false;
  }
  // After a successful append the tree owns the part. On any failure it is still ours, and
  // deleting a null pointer is harmless.
  if (!ok) delete part;
  logSuccessFailure(ok);
  return ok;
}

void ClsMime::UrlEncodeBody(XString& charset) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "UrlEncodeBody");
  m_log.logData("charset", charset.getUtf8());
  PartLock p(*this);
  if (p) p.edit()->urlEncodeBody(charset.getUtf8(), m_log);
}

bool ClsMime::GetBodyEncoded(XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetBodyEncoded");
  out.clear();
  PartLock p(*this);
  if (!p) return true;
  StringBuffer enc;
  p->getMimeBodyEncoded2(enc, m_log);
  StringBuffer cs;
  if (p->getCharsetOf8bitText(cs) && !cs.equals("utf-8")) {
    m_log.logData("charset", cs.getString());
    DataBuffer db;
    db.append(enc.getString(), enc.length());
    takeFromEncodedDb(out, db, cs.getString());
  } else {
    out.takeUtf8Sb(enc);
  }
  return true;
}

bool ClsMime::GetBodyDecoded(XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetBodyDecoded");
  out.clear();
  PartLock p(*this);
  if (!p) return true;
  m_log.logData("contentType", p->getContentType().getString());
  StringBuffer body;
  const DataBuffer& b = p->getBodyBuffer();
  body.appendN(b.getData(), 0);
  if (b.getSize()) {
    body.ensureCapacity(b.getSize());
    bool text = p->getContentType().beginsWith("text/");
    for (uint32_t i = 0; i < b.getSize(); ++i) {
      char c = static_cast<char>(b.byteAt(i));
      // A zero byte would end the text early for code that reads it as a C string, so in text
      // parts it becomes a space: the bytes 41 00 42 come out as "A B". Other content types keep
      // their zeros.
      body.appendChar(c == 0 && text ? ' ' : c);
    }
  }
  out.takeUtf8Sb(body);
  return true;
}

bool ClsMime::GetBodyBinary(DataBuffer& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetBodyBinary");
  PartLock p(*this);
  // Appends to out without clearing it, unlike the string getters, so earlier contents stay in
  // front.
  if (p) out.appendDb(p->getBodyBuffer());
  return true;
}

bool ClsMime::GetBodyBd(ClsBinData* bd) {
  // Holds both objects' locks for the whole call, since bytes move from one into the other.
  CritSecPairExitor lock(this, bd);
  LogContextExitor ctx(this, "GetBodyBd");
  if (!bd) return false;
  PartLock p(*this);
  // Having no part counts as success with nothing added; otherwise the result of the append
  // decides.
  return !p || bd->data.appendDb(p->getBodyBuffer());
}

bool ClsMime::SaveBody(XString& path) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SaveBody");
  // The path is logged as quoted-printable so that non-ASCII file names stay readable as plain
  // ASCII in the log.
  StringBuffer qp;
  ContentCoding cc;
  cc.encodeQuotedPrintable(path.getUtf8(), path.getSizeUtf8(), qp);
  m_log.logData("destPathUtf8_QP", qp.getString());
  PartLock p(*this);
  // With no part, it returns before the file is touched, so an existing file at that path is kept.
  if (!p) return false;
  DataBuffer bytes;
  int cp = p->getCharsetCodePage();
  // Text is written in the part's own charset: with code page 1252 the file gets 1252 bytes. Code
  // page 0 (none known) and 65001 (UTF-8) need no conversion, and non-text bodies are written byte
  // for byte.
  if (p->getContentType().beginsWithNoCase("text/") && cp != 0 && cp != 65001)
    p->getMimeBody8Bit(bytes, cp, m_log);
  else
    bytes.appendDb(p->getBodyBuffer());
  bool ok = FileSys::writeEntireFileUtf8(path.getUtf8(), bytes, &m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsMime::AsnBodyToXml(XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "AsnBodyToXml");
  // Cleared first, so out is empty after a failure. A missing part and a body that does not parse
  // give the same error.
  out.clear();
  PartLock p(*this);
  StringBuffer xml;
  if (p && der_to_xml(p->getBodyBuffer(), true, xml, m_log)) {
    out.appendUtf8(xml.getString());
    return true;
  }
  m_log.logError("Failed to convert MIME body from ASN.1 to XML");
  m_log.logInfo("Make sure body is actually ASN.1 data.");
  return false;
}

void ClsMime::Convert8Bit() {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "Convert8Bit");
  PartLock p(*this);
  if (p) p->convert8Bit(m_log);
}

// ---- Loading ----

namespace {

// "--boundary" at the start of a text that has no header; false when the
// text does not start with a delimiter line.
bool detectHeaderlessBoundary(const char* s, uint32_t n, StringBuffer& boundary) {
  uint32_t i = 0;
  while (i < n && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
  // At least one character has to follow the two dashes, so a bare "--" is not taken as a
  // delimiter.
  if (i + 2 >= n || s[i] != '-' || s[i + 1] != '-') return false;
  uint32_t e = i + 2;
  while (e < n && s[e] != '\r' && s[e] != '\n') ++e;
  // The delimiter line must be ended by a CR or LF. A text that is only "--abc" is refused, as no
  // part could follow it.
  if (e >= n) return false;
  boundary.clear();
  // Takes what follows the dashes up to the line end: "\\r\\n--abc\\r\\n" gives "abc". Trailing
  // blanks on the line are kept in the boundary.
  boundary.appendN(s + i + 2, e - i - 2);
  return true;
}

// Builds a multipart header whose closing blank line fits how the text begins. A text starting
// with CR supplies the blank line itself; one starting with LF gets the missing CR; any other
// start, such as "--abc", gets a full CRLF. Without the blank line, the first delimiter would be
// read as a header field.
void buildHeaderlessPrefix(const StringBuffer& boundary, char first, StringBuffer& out) {
  out.append("Content-Type: multipart/mixed;\r\n\tboundary=\"");
  out.appendSb(boundary);
  out.append("\"\r\n");
  if (first == '\n') out.appendChar('\r');
  else if (first != '\r') out.append("\r\n");
}

}  // namespace

bool ClsMime::loadMimeX(XString& text) {
  LogContextExitor ctx(m_log, "loadMimeX");
  const StringBuffer& utf8 = text.getUtf8Sb();
  StringBuffer boundary;
  // Declared at method level because src may point to it until parsing is done.
  StringBuffer prefixed;
  const StringBuffer* src = &utf8;
  if (detectHeaderlessBoundary(utf8.getString(), utf8.length(), boundary)) {
    m_log.logInfo("MIME has no header.  Auto-detecting boundary string (1)");
    m_log.logData("boundary", boundary.getString());
    buildHeaderlessPrefix(boundary, static_cast<char>(utf8.charAt(0)), prefixed);
    prefixed.appendSb(utf8);
    src = &prefixed;
  }
  // The current document is dropped before parsing, so after a failed parse this handle refers to
  // the new document and not to the earlier message.
  releaseDocument();
  attachNewDocument();
  if (!m_doc) return false;
  // The check covers at most the first 100000 bytes, which bounds its cost on large messages. The
  // parser is told the input is UTF-8 when this stretch is not pure 7bit.
  bool utf8Input = !src->is7bit(src->length() < 100000 ? src->length() : 100000);
  // The load goes to the document's root, not to a part found by id, so the document is locked
  // directly instead of through a PartLock.
  m_doc->lock();
  bool ok = m_doc->root().loadMimeSb(*src, m_log, utf8Input);
  m_doc->unlock();
  return ok;
}

bool ClsMime::loadMimeBinary(const DataBuffer& input) {
  LogContextExitor ctx(m_log, "loadMimeBinary");
  // A message is bytes (RFC 5322): its first two say nothing of a charset.
  const DataBuffer* bytes = &input;
  DataBuffer prefixed;
  StringBuffer boundary;
  const char* s = reinterpret_cast<const char*>(bytes->getData());
  if (detectHeaderlessBoundary(s, bytes->getSize(), boundary)) {
    m_log.logInfo("MIME has no header.  Auto-detecting boundary string (2)");
    m_log.logData("boundary", boundary.getString());
    StringBuffer head;
    buildHeaderlessPrefix(boundary, static_cast<char>(bytes->byteAt(0)), head);
    prefixed.append(head.getString(), head.length());
    prefixed.appendDb(*bytes);
    // Redirected only after the append above, which still needs bytes to refer to the caller's
    // input.
    bytes = &prefixed;
  }
  releaseDocument();
  attachNewDocument();
  if (!m_doc) return false;
  m_doc->lock();
  bool ok = m_doc->root().loadMimeDb(*bytes, m_log);
  m_doc->unlock();
  return ok;
}

bool ClsMime::LoadMime(XString& text) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "LoadMime");
  bool ok = loadMimeX(text);
  logSuccessFailure(ok);
  return ok;
}

bool ClsMime::LoadMimeSb(ClsStringBuilder* sb) {
  CritSecPairExitor lock(this, sb);
  LogContextExitor ctx(this, "LoadMimeSb");
  // A null builder fails here without reaching loadMimeX, so the current document is kept.
  bool ok = sb && loadMimeX(sb->text);
  logSuccessFailure(ok);
  return ok;
}

bool ClsMime::LoadMimeBytes(const DataBuffer& data) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "LoadMimeBytes");
  bool ok = loadMimeBinary(data);
  logSuccessFailure(ok);
  return ok;
}

bool ClsMime::LoadMimeBd(ClsBinData* bd) {
  CritSecPairExitor lock(this, bd);
  LogContextExitor ctx(this, "LoadMimeBd");
  bool ok = bd && loadMimeBinary(bd->data);
  logSuccessFailure(ok);
  return ok;
}

bool ClsMime::LoadMimeFile(XString& path) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "LoadMimeFile");
  m_log.logData("path", path.getUtf8());
  DataBuffer bytes;
  // An unreadable file leaves the current document in place, because it is replaced only inside
  // loadMimeBinary.
  bool ok = loadFileUtf8(bytes, path.getUtf8(), &m_log);
  if (ok) {
    m_log.logDataUint32("numMimeBytes", bytes.getSize());
    ok = loadMimeBinary(bytes);
  }
  logSuccessFailure(ok);
  return ok;
}

// ---- Saving ----

void ClsMime::mimeTextToString(MimeMessage2& part, bool bodyOnly, XString& out) {
  StringBuffer text;
  StringBuffer cs;
  bool eightBit;
  {
    // Lives just for this block. Both the text and its charset are read while it is in force, so
    // that they describe the same state of the part.
    BinaryLeavesEncoded encoded(part, m_log, false);
    if (bodyOnly) {
      // The body as GetEntireBody gives it: preamble (when set) and sub-parts.
      DataBuffer db;
      part.getBodyWithPreambleDb(db, m_log);
      text.takeFromDb(db);
    } else {
      part.getMimeSb(text, false, m_log);
    }
    eightBit = part.getCharsetOf8bitText(cs);
  }
  XString converted;
  // Text in another charset is passed on as bytes with the charset's name for conversion. Text
  // that is 7bit or already utf-8 is moved over unchanged.
  if (eightBit && !cs.equals("utf-8")) {
    if (m_log.verbose()) {
      m_log.logInfo("This is 8bit MIME.");
      m_log.logData("totalMimeCharset", cs.getString());
    }
    DataBuffer db;
    db.takeString(text);
    takeFromEncodedDb(converted, db, cs.getString());
  } else {
    if (eightBit && m_log.verbose()) {
      m_log.logInfo("This is 8bit MIME.");
      m_log.logInfo("Interpreting character data as utf-8.");
    }
    converted.takeUtf8Sb(text);
  }
  // Existing text in out is kept and added to. GetMime and GetEntireBody clear it first; GetMimeSb
  // does not, so repeated calls on one builder collect the messages one after another.
  if (out.isEmpty())
    out.copyFromX(converted);
  else
    out.appendUtf8(converted.getUtf8());
}

bool ClsMime::GetMime(XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetMime");
  out.clear();
  PartLock p(*this);
  if (p) mimeTextToString(*p.part(), false, out);
  return true;
}

bool ClsMime::getSerialized(XString& out) {
  CritSecExitor lock(this);
  out.clear();
  PartLock p(*this);
  // Serialization logs nothing and opens no log context. Unlike GetMime, it also skips the charset
  // conversion and takes the text as UTF-8.
  LogNull quiet;
  if (!p) return true;
  StringBuffer text;
  {
    BinaryLeavesEncoded encoded(*p.part(), quiet, false);
    p->getMimeSb(text, false, quiet);
  }
  out.takeUtf8Sb(text);
  return true;
}

bool ClsMime::GetMimeSb(ClsStringBuilder* sb) {
  CritSecPairExitor lock(this, sb);
  LogContextExitor ctx(this, "GetMimeSb");
  if (!sb) return false;
  PartLock p(*this);
  if (p) mimeTextToString(*p.part(), false, sb->text);
  return true;
}

bool ClsMime::GetEntireBody(XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetEntireBody");
  out.clear();
  PartLock p(*this);
  if (p) mimeTextToString(*p.part(), true, out);
  return true;
}

bool ClsMime::GetMimeBytes(DataBuffer& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetMimeBytes");
  PartLock p(*this);
  // Goes straight to bytes, without the charset conversion that the string getters apply, which
  // suits 8bit or binary content.
  if (p) p->getMimeTextDb(out, false, m_log);
  return true;
}

bool ClsMime::GetMimeBd(ClsBinData* bd) {
  CritSecPairExitor lock(this, bd);
  LogContextExitor ctx(this, "GetMimeBd");
  if (!bd) return false;
  PartLock p(*this);
  if (p) p->getMimeTextDb(bd->data, false, m_log);
  return true;
}

bool ClsMime::SaveMime(XString& path) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SaveMime");
  m_log.logData("path", path.getUtf8());
  DataBuffer bytes;
  {
    PartLock p(*this);
    if (p) p->getMimeTextDb(bytes, false, m_log);
  }
  bool ok = FileSys::writeEntireFileUtf8(path.getUtf8(), bytes, &m_log);
  logSuccessFailure(ok);
  return ok;
}

ClsStringArray* ClsMime::ExtractPartsToFiles(XString& dirPath) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "ExtractPartsToFiles");
  m_log.logDataBracketed("dirPath", dirPath.getUtf8());
  ClsStringArray* arr = ClsStringArray::createNewCls();
  if (!arr) {
    logSuccessFailure(false);
    return nullptr;
  }
  // Must be set before the paths are appended, so that a path reported twice is listed once.
  arr->put_Unique(true);
  // Paths are gathered here under the PartLock and copied into the array after it is released.
  std::vector<std::string> paths;
  {
    PartLock p(*this);
    if (p) p->extractPartsToFiles(paths, dirPath.getUtf8(), m_log);
  }
  for (const std::string& s : paths) arr->appendUtf8(s.c_str());
  logSuccessFailure(true);
  return arr;
}

namespace {

void hashName(int id, XString& out) {
  out.clear();
  out.appendUtf8(hashIdToAlgName(id));
}

}  // namespace

void ClsMime::get_OaepHash(XString& out) {
  hashName(m_oaepHash, out);
}
namespace {

// An unknown name has id 0 and falls back to SHA-1, not to the member's initial value. The OAEP
// hash, the OAEP MGF hash and the signing hash setters all share this, so a misspelt name replaces
// a SHA-256 setting with SHA-1.
int hashIdOrSha1(XString& v) {
  int id = hashIdFromAlgName(v.getUtf8());
  return id ? id : kHashSha1;
}

}  // namespace

void ClsMime::put_OaepHash(XString& v) {
  m_oaepHash = hashIdOrSha1(v);
}
void ClsMime::get_OaepMgfHash(XString& out) { hashName(m_oaepMgfHash, out); }
void ClsMime::put_OaepMgfHash(XString& v) {
  m_oaepMgfHash = hashIdOrSha1(v);
}
bool ClsMime::get_OaepPadding() { return m_oaepPadding; }
void ClsMime::put_OaepPadding(bool b) { m_oaepPadding = b; }
void ClsMime::get_Pkcs7CryptAlg(XString& out) {
  StringBuffer name;
  cipherNameFromId(m_pkcs7CryptAlg, name);
  out.clear();
  out.appendSbUtf8(name);
}
void ClsMime::put_Pkcs7CryptAlg(XString& v) {
  bool found = false;
  int id = cipherIdFromName(v.getUtf8(), found);
  // An unknown name resets the cipher to the initial id and does not keep the one set before.
  m_pkcs7CryptAlg = found ? id : 2;
}
int ClsMime::get_Pkcs7KeyLength() { return m_pkcs7KeyLength; }
void ClsMime::put_Pkcs7KeyLength(int v) { m_pkcs7KeyLength = v; }
void ClsMime::get_SigningAlg(XString& out) {
  out.clear();
  out.appendUtf8(m_signingAlgPss ? "RSASSA-PSS" : "PKCS1-V1_5");
}
void ClsMime::put_SigningAlg(XString& v) {
  StringBuffer s(v.getUtf8());
  // Any value containing "pss", in upper or lower case, selects PSS; everything else, the empty
  // string included, selects PKCS1-V1_5. Both names that get_SigningAlg returns map back to the
  // same setting.
  m_signingAlgPss = s.containsNoCase("pss");
}
void ClsMime::get_SigningHashAlg(XString& out) { hashName(m_signingHashAlg, out); }
void ClsMime::put_SigningHashAlg(XString& v) {
  m_signingHashAlg = hashIdOrSha1(v);
}
bool ClsMime::get_UnwrapExtras() { return m_unwrapExtras; }
void ClsMime::put_UnwrapExtras(bool b) { m_unwrapExtras = b; }
bool ClsMime::get_UseXPkcs7() { return m_useXPkcs7; }
void ClsMime::put_UseXPkcs7(bool b) {
  m_useXPkcs7 = b;
}

}  // namespace varnok
