// ClsStringBuilder: the public class of the Python type StringBuilder, the
// module's mutable text. Other types' ...Sb methods read and change `text`
// in place.
#pragma once

#include <cstdint>

#include "core/cls_base.h"
#include "core/xstring.h"

namespace varnok {

class ClsBinData;
class DataBuffer;

class ClsStringBuilder : public ClsBase {
 public:
  ClsStringBuilder() { m_log.setOwnerOnly(); }
  ~ClsStringBuilder() override = default;

  static ClsStringBuilder* createNewCls();
  bool getSerialized(XString& out) override;

  bool Append(XString& value);
  bool AppendBd(ClsBinData* bd, XString& charset, int offset, int count);
  bool AppendEncoded(DataBuffer& bytes, XString& encoding);
  bool AppendInt(int value);
  bool AppendInt64(int64_t value);
  bool AppendLine(XString& value, bool crlf);
  bool AppendSb(ClsStringBuilder* sb);
  void Clear();
  bool Contains(XString& str, bool caseSensitive);
  bool ContainsWord(XString& word, bool caseSensitive);
  bool ContentsEqual(XString& str, bool caseSensitive);
  bool ContentsEqualSb(ClsStringBuilder* sb, bool caseSensitive);
  bool Decode(XString& encoding, XString& charset);
  bool Encode(XString& encoding, XString& charset);
  bool EndsWith(XString& substr, bool caseSensitive);
  bool EntityDecode();
  bool GetAfterBetween(XString& searchAfter, XString& beginMark, XString& endMark, XString& out);
  bool GetAfterFinal(XString& marker, bool removeFlag, XString& out);
  bool GetAsString(XString& out);
  bool GetBefore(XString& marker, bool removeFlag, XString& out);
  bool GetBetween(XString& beginMark, XString& endMark, XString& out);
  bool GetDecoded(XString& encoding, DataBuffer& out);
  bool GetEncoded(XString& encoding, XString& charset, XString& out);
  bool GetNth(int index, XString& delimiter, bool exceptDoubleQuoted, bool exceptEscaped,
              XString& out);
  bool LastNLines(int numLines, bool bCrlf, XString& out);
  bool LoadFile(XString& path, XString& charset);
  void Obfuscate();
  bool Prepend(XString& value);
  bool PunyDecode();
  bool PunyEncode();
  bool RemoveAfterFinal(XString& marker);
  bool RemoveBefore(XString& marker);
  int Replace(XString& value, XString& replacement);
  bool ReplaceAfterFinal(XString& marker, XString& replacement);
  bool ReplaceAllBetween(XString& beginMark, XString& endMark, XString& replacement,
                         bool replaceMarks);
  int ReplaceBetween(XString& beginMark, XString& endMark, XString& value, XString& replacement);
  bool ReplaceFirst(XString& value, XString& replacement);
  int ReplaceI(XString& value, int replacement);
  int ReplaceNoCase(XString& value, XString& replacement);
  int ReplaceWord(XString& value, XString& replacement);
  void SecureClear();
  bool SetNth(int index, XString& value, XString& delimiter, bool exceptDoubleQuoted,
              bool exceptEscaped);
  bool SetString(XString& value);
  bool StartsWith(XString& substr, bool caseSensitive);
  bool ToCRLF();
  bool ToLF();
  bool ToLowercase();
  bool ToUppercase();
  bool Trim();
  bool TrimInsideSpaces();
  void Unobfuscate();
  bool WriteFile(XString& path, XString& charset, bool emitBom);
  bool WriteFileIfModified(XString& path, XString& charset, bool emitBom);
  int get_IntValue();
  void put_IntValue(int value);
  bool get_IsBase64();
  int get_Length();

  XString text;

 private:
  bool bytesForFile(XString& charset, bool emitBom, DataBuffer& out);
};

// What another object's method takes from or gives to a StringBuilder
// argument, under the builder's lock alone (see copyBytesOf). Nothing for
// null.
void copyTextOf(ClsStringBuilder* sb, XString& out);
// Replaces the text (appends it when `append`); `text` is taken.
void giveTextTo(ClsStringBuilder* sb, XString& text, bool append);

}  // namespace varnok
