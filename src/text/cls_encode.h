// _clsEncode: the encoding mode of the public types whose methods return or
// take binary data as text (the ...ENC methods, EncodingMode, UuMode and
// UuFilename), and the codec behind every method that takes an encoding name.
// The encoding ids double as the charset code pages 1 to 99.
#pragma once

#include <cstdint>

#include "core/string_buffer.h"

namespace varnok {

class DataBuffer;
class LogBase;
class XString;

// Options of the encoders that need more than the bytes.
struct EncodeOptions {
  const char* uuMode = "";        // "uu": empty means "644"
  const char* uuFileName = "";    // "uu": empty means "file.dat"
  const char* charset = "utf-8";  // "q" and "b": the charset label
  int qpLineLength = 76;          // "qp"
};

class _clsEncode {
 public:
  // The encoding ids.
  enum : int {
    kBase64 = 1,
    kQp = 2,
    kHex = 3,
    kUrl = 4,
    kAnsi = 6,
    kBase32 = 7,
    kUu = 8,
    kModBase64 = 10,
    kUrlRfc1738 = 11,
    kUrlRfc2396 = 12,
    kUrlRfc3986 = 13,
    kUrlOauth = 14,
    kQ = 15,
    kB = 16,
    kBase58 = 17,
    kFingerprint = 18,
    kDecimal = 19,
    kBase64Url = 20,
    kEda = 21,
    kJson = 22,
    kDecList = 23,
    kBase64Mime = 24,
    kHexLower = 25,
    kAscii85 = 26,
    kBase32Hex = 27,  // RFC 4648 extended-hex alphabet
  };

  _clsEncode();
  virtual ~_clsEncode() = default;

  // The name an id reads back as ("base64" for ids without an encoding).
  static const char* encodingIdToName(int id);
  // 0 for an unknown name, 1 for a null one.
  static int encodingNameToId(const char* name);
  // Whether the id has an encoding.
  static bool isEncodingId(int id);
  // The encoding column for one id, appended to out.
  static bool encodeById(int id, const void* data, uint32_t n, StringBuffer& out,
                         const EncodeOptions& opts, LogBase& log);
  // The decoding column for one id; without append the output is replaced.
  static bool decodeById(int id, const StringBuffer& text, DataBuffer& out, bool append,
                         LogBase& log);

  // Sets the id for a known name and returns it; 0 (id unchanged) otherwise.
  int put_EncodingMode(const XString& name);
  void get_EncodingMode(XString& out) const;
  void logEncodingMode(LogBase& log) const;
  void get_UuMode(XString& out) const;
  void put_UuMode(const XString& mode);
  void getUuModeSb(StringBuffer& out) const;
  void setUuModeSb(const StringBuffer& mode);
  void get_UuFilename(XString& out) const;
  void put_UuFilename(const XString& name);
  void setCharset(const XString& charset);
  int getEncodingId() const { return m_encodingId; }
  void setEncodingId(int id) { m_encodingId = id; }

  bool encodeBinary(const DataBuffer& data, XString& out, bool append, LogBase& log);
  bool decodeBinary(const XString& text, DataBuffer& out, bool append, LogBase& log);
  bool encodeString(const XString& text, const XString& charset, bool append, XString& out,
                    LogBase& log);
  bool decodeString(const XString& text, const XString& charset, bool append, XString& out,
                    LogBase& log);

 private:
  int m_encodingId = kBase64;
  StringBuffer m_uuMode;
  StringBuffer m_uuFileName;  // UTF-8
  StringBuffer m_charset;     // the label of the "q" and "b" encodings
};

}  // namespace varnok
