// _clsEncode members: the encoding mode of a public object and its
// uuencoding settings, and encoding and decoding of XString text.
#include "text/cls_encode.h"

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "core/xstring.h"
#include "text/text_ops.h"
#include "text/uu.h"

namespace varnok {

// An unknown name gives 0, which is returned but not stored, so the earlier mode stays in force.
int _clsEncode::put_EncodingMode(const XString& name) {
  XString copy;
  copy.copyFromX(name);
  int id = encodingNameToId(copy.getUtf8());
  if (id != 0) m_encodingId = id;
  return id;
}

void _clsEncode::get_EncodingMode(XString& out) const {
  out.setFromUtf8(encodingIdToName(m_encodingId));
}

void _clsEncode::logEncodingMode(LogBase& log) const {
  log.logData("EncodingMode", encodingIdToName(m_encodingId));
}

void _clsEncode::get_UuMode(XString& out) const {
  out.setFromSbUtf8(m_uuMode);
}

void _clsEncode::put_UuMode(const XString& mode) {
  XString copy;
  copy.copyFromX(mode);
  m_uuMode.setString(copy.getUtf8());
}

void _clsEncode::getUuModeSb(StringBuffer& out) const {
  out.setSb(m_uuMode);
}
void _clsEncode::setUuModeSb(const StringBuffer& mode) {
  m_uuMode.setSb(mode);
}
void _clsEncode::get_UuFilename(XString& out) const {
  out.setFromSbUtf8(m_uuFileName);
}

void _clsEncode::put_UuFilename(const XString& name) {
  XString copy;
  copy.copyFromX(name);
  m_uuFileName.setString(copy.getUtf8());
}

void _clsEncode::setCharset(const XString& charset) {
  XString copy;
  copy.copyFromX(charset);
  m_charset.setString(copy.getUtf8());
}

// Encodes by the current mode onto the end of out, which is emptied first unless append is set.
bool _clsEncode::encodeBinary(const DataBuffer& data, XString& out, bool append, LogBase& log) {
  if (!append) out.clear();
  StringBuffer text;
  EncodeOptions opts;
  opts.charset = m_charset.getString();
  opts.uuMode = m_uuMode.getString();
  // The uu file name goes into the begin line in the ANSI code page.
  XString name(m_uuFileName.getString());
  // EncodeOptions holds bare pointers, so name has to live until encodeById has returned.
  opts.uuFileName = name.getAnsi();
  // The append runs even when encoding failed: text produced up to then still reaches out, and the
  // "&& ok" after it keeps the result false.
  bool ok = encodeById(m_encodingId, data.getData(), data.getSize(), text, opts, log);
  // The uuencoded text is in the ANSI code page; every other text is UTF-8.
  if (m_encodingId == kUu) return out.appendAnsiN(text.getString(), text.length()) && ok;
  return out.appendSbUtf8(text) && ok;
}

bool _clsEncode::decodeBinary(const XString& text, DataBuffer& out, bool append, LogBase& log) {
  XString copy;
  copy.copyFromX(text);
  if (m_encodingId == kUu) {
    if (!append) out.clear();
    Uu uu;
    // The object's own mode and file name go to the decoder here, where decodeById hands it
    // throwaway buffers.
    return uu.decode(copy.getAnsi(), out, m_uuMode, m_uuFileName, log);
  }
  StringBuffer form;
  // decodeById copies kAnsi text through byte for byte, so this choice of form decides which bytes
  // come out.
  form.appendSb(m_encodingId == kAnsi ? copy.getAnsiSb() : copy.getUtf8Sb());
  return decodeById(m_encodingId, form, out, append, log);
}

// Two steps: the text becomes bytes of the named charset, then those bytes are encoded by the
// current mode.
bool _clsEncode::encodeString(const XString& text, const XString& charset, bool append,
                              XString& out, LogBase& log) {
  XString t, cs;
  t.copyFromX(text);
  cs.copyFromX(charset);
  DataBuffer bytes;
  t.getConvertedByName(cs.getUtf8(), false, bytes);
  return encodeBinary(bytes, out, append, log);
}

bool _clsEncode::decodeString(const XString& text, const XString& charset, bool append,
                              XString& out, LogBase& log) {
  DataBuffer bytes;
  // Decoding fills a local buffer, so a failure leaves out untouched even without append.
  if (!decodeBinary(text, bytes, false, log)) return false;
  XString cs;
  cs.copyFromX(charset);
  // An empty charset name reads the decoded bytes as UTF-8.
  const char* name = cs.isEmpty() ? "utf-8" : cs.getUtf8();
  if (!append) out.clear();
  return appendFromEncodedDb(out, bytes, name);
}

}  // namespace varnok
