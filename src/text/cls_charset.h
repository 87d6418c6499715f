// ClsCharset: the public class of the Python type Charset: converting text,
// bytes and files between character sets, reading and writing files in a
// named charset, the charset handling of HTML pages, and checking that bytes
// are valid in a charset.
#pragma once

#include <cstdint>

#include "core/cls_base.h"
#include "core/data_buffer.h"
#include "core/string_buffer.h"
#include "platform/code_pages.h"

namespace varnok {

class EncodingConvert;
class XString;

class ClsCharset : public ClsBase {
 public:
  static ClsCharset* createNewCls();
  ClsCharset();
  ~ClsCharset() override;

  // ---- Properties ----
  void get_AltToCharset(XString& out);
  void put_AltToCharset(XString& name);
  int get_ErrorAction() { return m_errorAction; }
  void put_ErrorAction(int action) { m_errorAction = action; }
  void get_FromCharset(XString& out);
  void put_FromCharset(XString& name);
  void get_ToCharset(XString& out);
  void put_ToCharset(XString& name);
  bool get_SaveLast() { return m_saveLast; }
  void put_SaveLast(bool b) { m_saveLast = b; }
  void get_LastInputAsHex(XString& out);
  void get_LastOutputAsHex(XString& out);
  void get_LastInputAsQP(XString& out);
  void get_LastOutputAsQP(XString& out);

  // ---- Methods ----
  int CharsetToCodePage(XString& name);
  bool CodePageToCharset(int codePage, XString& out);
  bool ConvertData(DataBuffer& in, DataBuffer& out);
  bool ConvertFile(XString& inPath, XString& outPath);
  bool ConvertFileNoPreamble(XString& inPath, XString& outPath);
  bool ConvertToUtf16(DataBuffer& in, DataBuffer& out);
  bool ConvertToUnicode(const DataBuffer& in, XString& out);
  bool ConvertFromUtf16(DataBuffer& in, DataBuffer& out);
  bool ConvertFromUnicode(XString& text, DataBuffer& out);
  bool ConvertHtml(DataBuffer& in, DataBuffer& out);
  bool ConvertHtmlFile(XString& inPath, XString& outPath);
  bool GetHtmlCharset(DataBuffer& in, XString& out);
  bool GetHtmlFileCharset(XString& path, XString& out);
  bool HtmlDecodeToStr(XString& text, XString& out);
  bool HtmlEntityDecode(DataBuffer& in, DataBuffer& out);
  bool HtmlEntityDecodeFile(XString& inPath, XString& outPath);
  bool EntityEncodeDec(XString& text, XString& out);
  bool EntityEncodeHex(XString& text, XString& out);
  bool LowerCase(XString& text, XString& out);
  bool UpperCase(XString& text, XString& out);
  bool UrlDecodeStr(XString& text, XString& out);
  bool ReadFile(XString& path, DataBuffer& out);
  bool ReadFileToString(XString& path, XString& charset, XString& out);
  bool WriteFile(XString& path, DataBuffer& data);
  bool WriteStringToFile(XString& text, XString& path, XString& charset);
  void SetErrorBytes(DataBuffer& bytes);
  void SetErrorString(XString& text, XString& charset);
  bool VerifyData(XString& charset, DataBuffer& data);
  bool VerifyFile(XString& charset, XString& path);

 private:
  void shortEntry(const char* name);
  void configure(EncodingConvert& conv) const;
  void resetLast();
  void keepLastInput(const DataBuffer& in);
  void keepLastOutput(const DataBuffer& out);
  bool convertFileImpl(XString& inPath, XString& outPath, bool withPreamble);
  bool streamFile(const char* inPath, const char* outPath, const DataBuffer& preamble);
  bool verifyBytes(const char* charset, const DataBuffer& data, bool isFile);
  enum UnicodeSide { kToUtf16, kFromUtf16, kToUtf8 };
  bool unicodeConversion(const char* name, UnicodeSide side, const DataBuffer& in,
                         DataBuffer& out);
  // UTF-8, UTF-7, UTF-16 and UTF-32 in either byte order.
  static bool isUnicodeForm(int codePage);
  // ConvertFromUnicode converts straight from UTF-8 to the code page when
  // nothing depends on the UTF-16 form between: the default error action, no
  // kept input or output and no verbose data.
  bool convertsDirectly(int codePage) const;
  bool convertFromUtf8(const unsigned char* p, uint32_t n, DataBuffer& out);
  void entityEncode(XString& text, XString& out, bool hex);

  bool m_saveLast = false;
  DataBuffer m_lastInput;
  DataBuffer m_lastOutput;
  StringBuffer m_toCharsetName;
  int m_toCodePage = kCodePageUtf8;
  StringBuffer m_fromCharsetName;
  int m_fromCodePage = kCodePageUtf8;
  int m_errorAction = 0;
  int m_altToCodePage = 0;
  DataBuffer m_errorBytes;
};

// The byte-order mark written before file content in a code page (none for
// most), appended to out.
void appendPreambleForCodePage(int codePage, DataBuffer& out);

// Keeps the even bytes of input that looks like UTF-16LE text of ASCII characters.
void reduceUtf16LeAscii(DataBuffer& data);
// Charsets whose bytes a UTF-16LE ASCII text may stand in for.
bool isByteOrientedSource(const char* name);

}  // namespace varnok
