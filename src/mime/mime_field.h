// MimeField: one header field (name and value) with the decisions, taken
// when its contents are set, on how it is written: unstructured text, an
// attribute list or an address list, and whether it may be encoded as
// RFC 2047 words and folded. ParamString hides the double-quoted strings of a
// parameter list behind numbered placeholders while the list is taken apart;
// no placeholder reaches the values it gives back.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/compact_text.h"
#include "core/ptr_array.h"
#include "core/string_buffer.h"
#include "core/string_bytes.h"
#include "core/varnok_object.h"

namespace varnok {

class LogBase;
class ClsXml;

// The emit options of one header list.
class MimeControl {
 public:
  MimeControl() = default;
  // HTTP headers: fields are not classified, encoded or folded.
  bool m_httpMode = false;
  // Delivery reports: trace fields whitespace-collapsed, addresses re-rendered.
  bool m_reportMode = false;
};

class MimeField : public VarnokObject {
 public:
  static constexpr uint32_t kStamp = 0x34ab8702;
  enum Kind : uint8_t { kText = 1, kAttributes = 2, kAddresses = 3 };

  MimeField() = default;
  ~MimeField() override;
  MimeField(const MimeField&) = delete;
  MimeField& operator=(const MimeField&) = delete;

  static MimeField* createNew();
  // How the reader takes the value of a field of this name (the bytes before
  // its colon): as addresses, as parameters, or as text.
  static Kind kindOfName(const char* name, uint32_t n);
  bool isValidField() const { return m_fieldStamp == kStamp; }

  void mfSetContents(const char* name, const char* value, const MimeControl& control, LogBase& log);
  bool mfSetContentsSb(const StringBuffer& line, const MimeControl& control, LogBase& log);
  void setMfPostProcess(const MimeControl& control, LogBase& log);
  // The value is replaced as it stands (no post-processing).
  void setValueSb(const StringBuffer& value);
  MimeField* clone() const;
  int getSize() const;
  bool nameEquals(const char* name) const;
  void logValue(LogBase& log) const;

  // ---- Emission (mime_field_emit.cpp) ----
  void emitMfEncoded(StringBuffer& out, int codePage, const MimeControl& control, LogBase& log);
  void emitMfEncodedValue(StringBuffer& out, int codePage, const MimeControl& control,
                          LogBase& log);
  void emitMfData(StringBuffer& out, bool useQ, const char* text, uint32_t n, int codePage,
                  const MimeControl& control, LogBase& log);
  void emitMfText(StringBuffer& out, bool useQ, const char* text, uint32_t n, int codePage,
                  const MimeControl& control, LogBase& log);
  void emitMfAttributes(StringBuffer& out, bool useQ, const char* text, uint32_t n, int codePage,
                        const MimeControl& control, LogBase& log);
  void emitMfAddressList(StringBuffer& out, bool useQ, const char* text, uint32_t n, int codePage,
                         const MimeControl& control, LogBase& log);
  bool needsEncoding(const char* text, uint32_t n, int codePage) const;
  void appendFolded(StringBuffer& out, const char* text, uint32_t n) const;
  void breakBeforeParameter(StringBuffer& out, const char* param, uint32_t n) const;
  static uint32_t parseParamValue(const char* text, uint32_t n, bool& quoted, StringBuffer& value);
  static bool needsQuotes(const char* name, uint32_t nameLen, const StringBuffer& written);

  // ---- XML (mime_xml.cpp) ----
  bool mimeFieldToXml(ClsXml& parent, int codePage, const MimeControl& control, LogBase& log);
  bool attributeListToXml(ClsXml& node, LogBase& log);

  const CompactText& name() const { return m_mfName; }
  const CompactText& value() const { return m_value; }

  bool m_allowFolding = true;
  bool m_allowEncoding = true;
  uint8_t m_fieldKind = kText;

 private:
  // Classifies the field and cleans its value, then stores both.
  void postProcess(StringBuffer& name, StringBuffer& value, const MimeControl& control,
                   LogBase& log);
  static void combineStarQB(StringBuffer& value, const char* paramName, LogBase& log);

  uint32_t m_fieldStamp = kStamp;
  // Stored compactly: a message may hold hundreds of thousands of fields.
  CompactText m_mfName;
  CompactText m_value;
};

// True when the text holds "?B?", "?Q?" (either case) starting before its
// last three bytes.
bool containsEncodedWordMarker(const char* text, uint32_t n);
bool hasIso2022Marker(const char* text, uint32_t n);
// True when a value holds '?' and one of "?Q?", "?B?", "?q?", "?b?".
bool hasEncodedWords(const StringBuffer& value);

class ParamString {
 public:
  ParamString() = default;
  virtual ~ParamString() = default;
  ParamString(const ParamString&) = delete;
  ParamString& operator=(const ParamString&) = delete;

  // Every double-quoted string of the text, and every "<[[" outside one, is
  // replaced by a "<[[n]]>" placeholder, so each "<[[" of the shielded text
  // is one of them.
  // The text is taken by its length: a NUL is a byte of it.
  void setString(std::string_view text, bool unescape);
  const StringBuffer& getString() const { return m_shielded; }
  // The shielded text without its blanks and tabs (outside quotes they are no
  // bytes of a value), every other byte kept, a final NUL too.
  void blankless(StringBuffer& out) const;
  // The content of the quoted string a placeholder stands for (unescaped when
  // asked), or null.
  const char* getParam(int index) const;
  // A value of the shielded text as the caller gets it: a value that is one
  // quoted string is its content; in any other value each placeholder is put
  // back as the text it stands for, quotes and all.
  void resolve(const StringBuffer& value, StringBuffer& out) const;

 private:
  struct Piece {
    std::string content;  // without the quotes
    std::string text;     // as the text held it
    bool quoted = true;
  };
  // The piece of the placeholder at p (its length in len), or null.
  const Piece* pieceAt(const char* p, const char* end, size_t& len) const;

  StringBuffer m_shielded;
  std::vector<Piece> m_pieces;
};

// Calls f(name, value) for each "name=value" of [p, end), a parameter list
// of `ps`'s shielded text with its blanks removed, read by length; values
// come resolved. f returns false to stop.
template <class F>
void eachShieldedParam(const ParamString& ps, const char* p, const char* end, F f) {
  while (p < end && *p == ';') ++p;
  while (p < end) {
    const char* eq = static_cast<const char*>(memchr(p, '=', static_cast<size_t>(end - p)));
    if (!eq) return;
    StringBuffer name, raw, val;
    name.appendN(p, static_cast<uint32_t>(eq - p));
    const char* v = eq + 1;
    const char* semi = static_cast<const char*>(memchr(v, ';', static_cast<size_t>(end - v)));
    const char* vend = semi ? semi : end;
    appendAllBytes(raw, v, static_cast<uint32_t>(vend - v));  // a final NUL is a byte of it
    p = vend;
    while (p < end && *p == ';') ++p;
    ps.resolve(raw, val);
    if (!f(name, val)) return;
  }
}

}  // namespace varnok
