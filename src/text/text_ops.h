// The text layer's work on the core's buffers, texts and logs: charsets, named
// encodings (base64, hex, quoted-printable, ...), escapes and entities, Unicode
// case rules, dates in log lines. The core types stay in core; these need the
// charset engine, the codecs or the Unicode tables of this layer. Each takes
// the object it works on first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace varnok {

class DataBuffer;
class LogBase;
class StringBuffer;
class VarnokSysTime;
class XString;
class _vnCharset;
class _vnHashMap;

// ---- XString (xstring_charset_ops.cpp, xstring_charsets.cpp) ----
bool getConvertedByCharset(XString& xs, const _vnCharset& charset, DataBuffer& out);
bool getConvertedWithPreambleByCharset(XString& xs, const _vnCharset& charset, DataBuffer& out);
// Set and append from bytes in a named charset.
bool takeFromEncodedDb(XString& xs, DataBuffer& db, const char* name);
bool appendFromEncodedDb(XString& xs, const DataBuffer& db, const char* name);
bool appendFromEncodedN(XString& xs, const void* bytes, uint32_t n, const char* name);
bool appendFromEncoded(XString& xs, const char* text, const char* name);
bool setFromBytesInCp(XString& xs, int codePage, const DataBuffer& db, LogBase* log);
bool setFromBytesInCharset(XString& xs, const char* name, const DataBuffer& db, LogBase* log);
bool appendHexDump(XString& xs, const void* data, uint32_t n);
bool appendHexData(XString& xs, const void* data, uint32_t n);
bool equalsIgnoreCaseUtf8(XString& xs, const char* s);
bool equalsIgnoreCaseUtf16(XString& xs, const uint16_t* s);
bool equalsIgnoreCaseX(XString& xs, XString& other);
bool beginsWithUtf8(XString& xs, const char* s, bool ignoreCase);
bool endsWithUtf8(XString& xs, const char* s, bool ignoreCase);
int replaceAllUtf8(XString& xs, const char* find, const char* repl, bool ignoreCase);
bool replaceVariables(XString& xs, _vnHashMap& map, int encodingId);
int decodeXmlEntities(XString& xs);
int encodeXmlEntities(XString& xs);
bool decodeHtmlEntities(XString& xs);
bool qbDecode(XString& xs);
// Re-encoding, percent-encoding in a charset, and the bytes of a charset.
bool reEncode(XString& xs, const char* fromName, const char* toName);
bool urlEncodeInCharset(XString& xs, const char* name);
bool moveToCharsetBytes(XString& xs, const char* name, DataBuffer& db);
int codePageOfCharsetName(const XString& name);

// ---- StringBuffer (string_buffer_convert.cpp, string_buffer_escapes.cpp) ----
// Conversions (string_buffer_convert.cpp) refill the buffer through appendN,
// so a result's trailing zero bytes are dropped: 16- and 32-bit forms belong
// in a DataBuffer.
bool convertEncoding(StringBuffer& sb, int fromCodePage, int toCodePage, LogBase& log);
void utf8ToAnsi(StringBuffer& sb);
void convertToAnsiFrom(StringBuffer& sb, int codePage);
void convertFromAnsiTo(StringBuffer& sb, int codePage);
void ansiToUtf8(StringBuffer& sb, LogBase& log);
// Percent-encodings in place: letters, digits and each set's characters
// stay; every other byte (and every byte of 0x80 and above) becomes %XX.
bool urlEncodePath(StringBuffer& sb);           // also % - . / : _ ~
bool urlEncodeUriChars(StringBuffer& sb);       // also ! $ % ' ( ) * + - . / : < = > @ _ ~
bool urlEncodeQueryChars(StringBuffer& sb);     // also % & - . / = ? _ ~
bool urlEncodeRfc3986(StringBuffer& sb);        // also - . _ ~
bool urlEncodeFormPlus(StringBuffer& sb);       // also ! $ % ' ( ) - . / : < > ? @ _ ~, space as +
bool urlEncodeFormPlusAmpEq(StringBuffer& sb);  // as urlEncodeFormPlus, and & =
// JSON string body escapes in place (quote, backslash, control bytes).
bool jsonEscape(StringBuffer& sb);
// Appends ",", "name":"value" with the value JSON-escaped.
bool appendJsonMember(StringBuffer& sb, bool comma, const char* name, const char* value);
// Two hex digits per byte, a space after every second byte of a line and
// LF after 16 bytes.
bool appendHexDump(StringBuffer& sb, const void* data, uint32_t n);
bool appendHexData(StringBuffer& sb, const void* data, uint32_t n, bool spaced);
bool hexDecodeToDb(const StringBuffer& sb, DataBuffer& out);
bool isBase64Text(const StringBuffer& sb);
bool appendBase64(StringBuffer& sb, const void* data, uint32_t n);
void base64UrlToStandard(StringBuffer& sb);
bool decodeBinaryByName(const StringBuffer& sb, const char* encodingName, DataBuffer& out,
                        LogBase& log);
bool decodeEncodedWordsIfAny(StringBuffer& sb, LogBase& log);
int encodeXmlAmpLtGt(StringBuffer& sb);
bool escapeXmlAmpLtGtFrom(StringBuffer& sb, uint32_t index);
bool appendXmlEscaped(StringBuffer& sb, const char* text, uint32_t count);
bool encodeXmlEntities(StringBuffer& sb);
// Entities, decoding direction.
int decodeXmlEntitiesFrom(StringBuffer& sb, uint32_t index);
int decodeLtGtAmp(StringBuffer& sb);
bool decodeHtmlEntities(StringBuffer& sb);
bool decodeHtmlEntitiesCp1252(StringBuffer& sb);
// Markup writers and templates.
bool appendXmlElement(StringBuffer& sb, const char* tag, const char* content, int attrCount,
                      const char* const* attrNames, const char* const* attrValues);
int expandVariables(StringBuffer& sb, _vnHashMap& map, int encodingId);

// ---- DataBuffer (data_buffer_encodings.cpp, data_buffer_charsets.cpp,
// case_folded_ops.cpp) ----
// Unicode case mapping of UTF-16 code units in place.
void toLower16(DataBuffer& db);
void toUpper16(DataBuffer& db);
uint32_t replaceAllWide(DataBuffer& db, const uint16_t* find, const uint16_t* repl);
// The whole buffer, a range, or n bytes at a read index (advanced) as text
// in a named encoding (encodeBytesByName).
bool encodeDB(const DataBuffer& db, const char* name, StringBuffer& out);
bool encodeRangeByName(const DataBuffer& db, const char* name, uint32_t offset, uint32_t n,
                       StringBuffer& out);
bool readEncoded(const DataBuffer& db, uint32_t& index, uint32_t n, const char* name,
                 StringBuffer& out);
// Decodes a NUL-terminated text by encoding id (other values are code
// pages the UTF-8 text is converted to) or by encoding or charset name.
bool appendEncodedById(DataBuffer& db, const char* text, int id);
bool appendEncoded(DataBuffer& db, const char* text, const char* name);
bool encodeHexUpper(const DataBuffer& db, StringBuffer& out);
void composeLatinDiacritics(DataBuffer& db);
// Charset work on the whole buffer (data_buffer_charsets.cpp).
bool toXStringFromCharset(const DataBuffer& db, const char* name, XString& str);
bool utf16LeToUtf8Sb(const DataBuffer& db, StringBuffer& sb);
bool utf16LeToUtf8Db(const DataBuffer& db, DataBuffer& out);
// Some C2/C3 lead byte with a high byte after it, and the data does not
// convert cleanly from the code page.
bool looksLikeUtf8NotCp(const DataBuffer& db, int codePage);
// Re-encodes an XML document to UTF-8 in place.
bool convertXmlToUtf8(DataBuffer& db, LogBase& log);
// The charset an XML text names for itself (XML 1.0 4.3.3): its byte-order
// mark, else the encoding of an XML declaration that begins the text,
// lower-cased; empty when it names none.
std::string xmlDeclaredEncoding(const unsigned char* p, size_t n);

// ---- LogBase (log_dates.cpp, log_codings.cpp) ----
// Dates in RFC 822 style and the time of day.
bool logDataDateTime(LogBase& log, const char* name, const VarnokSysTime& value);
bool logCurrentDateTime(LogBase& log, const char* name, bool gmt);
bool logTimestamp(LogBase& log, const char* name);
bool logTimestampN(LogBase& log, int n);
// Data in a content coding: base64, quoted-printable, a hex dump.
bool logDataBase64(LogBase& log, const char* name, const void* bytes, uint32_t len);
bool logDataQP(LogBase& log, const char* name, const char* text);
bool logDataQPSb(LogBase& log, const char* name, const StringBuffer& text);
bool logDataQPBytes(LogBase& log, const char* name, const void* bytes, uint32_t len);
bool logDataHexDump(LogBase& log, const char* name, const void* bytes, uint32_t len);

// ---- Text to and from charset bytes for the public classes with a Charset
// property (cls_base_charset.cpp) ---- Text to bytes in a charset, for classes
// with a Charset property.
bool stringToCharsetBytes(_vnCharset& charset, XString& text, DataBuffer& out, bool withBom,
                          bool hint, bool closeContext, LogBase& log);
bool stringToCharsetNameBytes(const char* charsetName, XString& text, DataBuffer& out, bool hint,
                              bool closeContext, LogBase& log);
bool stringToBytesByCodePage(int codePage, bool withBom, XString& text, DataBuffer& out,
                             LogBase& log);
bool stringToBytesByCharsetName(const char* charsetName, XString& text, DataBuffer& out,
                                LogBase& log);
// Bytes to text, appended to the output: ids 1 to 99 encode the bytes
// (base64, hex, ...), other code pages convert them to UTF-8.
bool bytesToStringByCodePage(int codePage, const DataBuffer& bytes, XString& out, LogBase& log);
bool bytesToStringByCharsetName(const char* charsetName, const DataBuffer& bytes, XString& out,
                                LogBase& log);

}  // namespace varnok
