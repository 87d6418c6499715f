/*
 * Turns bytes into encoded text and back for the string builder, and resolves character references
 * in its text. GetDecoded and GetEncoded convert into an object of the caller's, while Decode and
 * Encode call them and then put the result in place of the text. Each method holds the object's
 * lock to its end, and a conversion that fails returns false before the text is assigned.
 */
#include <cctype>
#include <string>
#include <vector>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "data/cls_string_builder.h"
#include "fileio/text_files.h"
#include "text/cls_encode.h"
#include "text/unicode_primitives.h"

namespace varnok {

bool ClsStringBuilder::AppendEncoded(DataBuffer& bytes, XString& encoding) {
  CritSecExitor lock(this);
  // The encoder empties what it writes to on an unknown name, so it writes
  // into a buffer of its own and the text changes only on success.
  StringBuffer encoded;
  if (!encodeBytesByName(encoding.getUtf8(), bytes.getData(), bytes.getSize(), encoded)) {
    return false;
  }
  return text.appendUtf8(encoded.getString());
}

bool ClsStringBuilder::Decode(XString& encoding, XString& charset) {
  // GetDecoded takes this lock a second time on the same thread, so the lock has to be re-entrant.
  CritSecExitor lock(this);
  LogNull log;
  DataBuffer bytes;
  if (!GetDecoded(encoding, bytes)) return false;
  XString decoded;
  if (!fio::takeTextFromEncodedBytes(bytes, charset.getUtf8(), decoded, &log)) return false;
  // The text is replaced last, so a failed decoding or charset step leaves it as it was. With
  // base64 and utf-8, "SGk=" becomes the bytes 0x48 0x69 and then "Hi".
  return text.copyFromX(decoded);
}

bool ClsStringBuilder::Encode(XString& encoding, XString& charset) {
  CritSecExitor lock(this);
  // A separate object is needed: GetEncoded clears its output before it reads the text, so passing
  // the text itself would leave nothing to encode.
  XString out;
  if (!GetEncoded(encoding, charset, out)) return false;
  return text.copyFromX(out);
}

bool ClsStringBuilder::EntityDecode() {
  CritSecExitor lock(this);
  StringBuffer& sb = text.getUtf8SbRw();
  sb.decodeHtmlEntities();
  std::string s = sb.getString();
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '&' && i + 2 < s.size() && s[i + 1] == '#') {
      bool hex = s[i + 2] == 'x' || s[i + 2] == 'X';
      size_t j = i + (hex ? 3 : 2);
      uint32_t v = 0;
      size_t digits = 0;
      // The casts matter for UTF-8 bytes above 0x7F: as negative chars they would be outside what
      // the ctype functions accept.
      while (j < s.size() && (hex ? std::isxdigit(static_cast<unsigned char>(s[j]))
                                  : std::isdigit(static_cast<unsigned char>(s[j])))) {
        char c = s[j];
        v = v * (hex ? 16 : 10) +
            (std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10));
        // The cap keeps the next step (at most 0x10000 * 16 + 15) within 32 bits however many
        // digits follow, and a capped value still fails the range test below.
        if (v > 0xFFFF) v = 0xFFFF + 1;
        ++j;
        ++digits;
      }
      // Without a digit, the closing semicolon or a value up to 0xFFFF, the '&' is copied and the
      // scan goes on behind it. For "&#x41;" v is 0x41, 'A' is added, and i moves to the
      // semicolon, which the loop's ++i then passes.
      if (digits > 0 && j < s.size() && s[j] == ';' && v <= 0xFFFF) {
        out += fromCodePoints({v});
        i = j;
        continue;
      }
    }
    out += s[i];
  }
  return text.setFromUtf8(out.c_str());
}

// Adds the decoded bytes to what out already holds, whereas GetEncoded clears its output first.
// They are collected in a local buffer, so a failed decoding leaves out untouched.
bool ClsStringBuilder::GetDecoded(XString& encoding, DataBuffer& out) {
  CritSecExitor lock(this);
  LogNull log;
  _clsEncode enc;
  enc.put_EncodingMode(encoding);
  DataBuffer bytes;
  if (!enc.decodeBinary(text, bytes, false, log)) return false;
  return out.appendDb(bytes);
}

bool ClsStringBuilder::GetEncoded(XString& encoding, XString& charset, XString& out) {
  CritSecExitor lock(this);
  LogNull log;
  _clsEncode enc;
  enc.put_EncodingMode(encoding);
  out.clear();
  return enc.encodeString(text, charset, false, out, log);
}

}  // namespace varnok
