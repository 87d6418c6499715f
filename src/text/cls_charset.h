// ClsCharset: the public class of the Python type Charset: converting text,
// bytes and files between character sets, reading and writing files in a
// named charset, the charset handling of HTML pages, and checking that bytes
// are valid in a charset.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/cls_base.h"
#include "core/crit_sec.h"
#include "core/data_buffer.h"
#include "core/string_buffer.h"
#include "platform/code_pages.h"

namespace varnok {

class EncodingConvert;
class XString;
struct DirectDecodeTable;
struct DirectEncodeTable;

class ClsCharset : public ClsBase {
 public:
  // Its members only compute on its own fields: the frame takes its lock around each.
  static constexpr bool kFrameLocksMembers = true;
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

  // ---- ConvertToUnicode and ConvertFromUnicode in the caller's memory ----
  // For a caller that holds the text as code points (the Python binding):
  // the conversions straight between the bytes and the code points, without
  // the UTF-16 form, while the settings ask for nothing beyond the table
  // walk: a code page with a flat table (direct_code_tables.h), the default
  // error action, nothing kept, no verbose log.
  //
  // The table for the current settings, or null when only the full
  // conversion will do. Read without the lock, it is a hint that
  // runDirect... checks again.
  const DirectDecodeTable* directSourceTable() const;
  const DirectEncodeTable* directTargetTable() const;

  // What a direct conversion did: the converter's result, or nothing (the
  // caller then takes the full conversion).
  enum class DirectOutcome { Ok, Failed, NotDone };
  // With the object lock held: when the settings give the table expected
  // (any, for null), runs convert(table) and logs the method as the full
  // conversion does. False, with nothing logged, when the settings or
  // convert ask for the full conversion; otherwise ok is the result.
  template <class Convert>
  bool runDirectToUnicode(const DirectDecodeTable* expected, bool& ok, Convert&& convert) {
    CritSecExitor lock(this);
    const DirectDecodeTable* t = directSourceTable();
    if (!t || (expected && t != expected)) return false;
    return finishDirect("ConvertToUnicode", convert(*t), ok);
  }
  template <class Convert>
  bool runDirectFromUnicode(const DirectEncodeTable* expected, bool& ok, Convert&& convert) {
    CritSecExitor lock(this);
    const DirectEncodeTable* t = directTargetTable();
    if (!t || (expected && t != expected)) return false;
    return finishDirect("ConvertFromUnicode", convert(*t), ok);
  }

 private:
  bool finishDirect(const char* method, DirectOutcome outcome, bool& ok);
  bool directAllowed() const;
  void shortEntry(const char* name);
  // True, with the reason logged, when FromCharset or ToCharset was last set
  // to a name that names no charset.
  bool unknownCharsetFails();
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
  bool convertUtf16(EncodingConvert& conv, int fromCp, int toCp, const unsigned char* p,
                    uint32_t n, DataBuffer& out);
  void entityEncode(XString& text, XString& out, bool hex);

  bool m_saveLast = false;
  DataBuffer m_lastInput;
  DataBuffer m_lastOutput;
  StringBuffer m_toCharsetName;
  int m_toCodePage = kCodePageUtf8;
  StringBuffer m_fromCharsetName;
  int m_fromCodePage = kCodePageUtf8;
  // An unknown name set on FromCharset or ToCharset: its code page is kept as
  // kUnknownCodePage and the next conversions fail until a known name is set.
  static constexpr int kUnknownCodePage = -1;
  int m_errorAction = 0;
  int m_altToCodePage = 0;
  DataBuffer m_errorBytes;
  // The flat tables last found for the two code pages (each knows its page).
  mutable std::atomic<const DirectDecodeTable*> m_directSource{nullptr};
  mutable std::atomic<const DirectEncodeTable*> m_directTarget{nullptr};
};

// The byte-order mark written before file content in a code page (none for
// most), appended to out.
void appendPreambleForCodePage(int codePage, DataBuffer& out);

// Keeps the even bytes of input that looks like UTF-16LE text of ASCII characters.
void reduceUtf16LeAscii(DataBuffer& data);
// Charsets whose bytes a UTF-16LE ASCII text may stand in for.
bool isByteOrientedSource(const char* name);

}  // namespace varnok
