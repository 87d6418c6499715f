// The encoding table of _clsEncode: names, ids, and encoding and decoding by
// id over the engine buffers.
#include <cstring>
#include <string>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/str_utils.h"
#include "core/string_buffer.h"
#include "platform/memory_advice.h"
#include "text/cls_encode.h"
#include "text/codec_loops.h"
#include "text/content_coding.h"
#include "text/decimal_bytes.h"
#include "text/hex_simd.h"
#include "text/text_ops.h"
#include "text/url_coding.h"
#include "text/uu.h"

namespace varnok {

namespace {

// Searching backwards from position 0 can match only at the start, so the rest of the string is
// not scanned.
bool beginsWith(const std::string& s, const char* prefix) {
  return s.rfind(prefix, 0) == 0;
}
bool contains(const std::string& s, const char* part) {
  return s.find(part) != std::string::npos;
}

// Hexadecimal digits decoded onto the end of the output; ASCII white space
// anywhere is left out. Nothing is added when a character is not a digit or the
// count of digits is odd.
bool decodeHexOnto(const char* s, uint32_t n, DataBuffer& out, LogBase& log) {
  if (n == 0) return true;
  // The space is reserved but not yet counted. Only addToSize makes the bytes part of the output,
  // so a failure below leaves its size as it was.
  unsigned char* p = out.getAppendPtr(n / 2 + 1);
  if (!p) return false;
  platform::adviseLargeBlock(p, n / 2);  // filled at once
  // The fast path takes text that is digits only. When it refuses, the slower pass writes from p
  // again, over anything left there.
  if (n % 2 == 0 && hexDecodeStrict(s, n, p)) {
    out.addToSize(n / 2);
    return true;
  }
  // The second pass collects the digits without white space: "4A 4b" has n = 5, shrinks to four
  // digits and yields two bytes. The digits never outnumber n, so the space reserved above is
  // enough.
  std::string digits;
  // strchr also finds the terminating zero of its list, so a zero byte is tested apart and kept.
  // The strict decoder then sees it as a wrong character instead of it being skipped as white
  // space.
  for (uint32_t i = 0; i < n; ++i)
    if (!std::strchr(" \t\r\n\f\v", s[i]) || s[i] == 0) digits += s[i];
  if (digits.size() % 2 != 0 || !hexDecodeStrict(digits.data(), digits.size(), p)) {
    log.logError("Not hex: a character that is not a hexadecimal digit, or an odd count.");
    return false;
  }
  out.addToSize(static_cast<uint32_t>(digits.size() / 2));
  return true;
}

// Base64 decoded onto the end of the output.
bool decodeBase64Onto(const char* s, uint32_t n, DataBuffer& out) {
  if (n == 0) return true;
  unsigned char* p = out.getAppendPtr(static_cast<uint32_t>(base64DecodeBound(n)));
  if (!p) return false;
  platform::adviseLargeBlock(p, n / 4 * 3);  // filled at once
  // The size grows by the count the decoder returns, not by the bound reserved above. The function
  // fails only when no space could be had.
  out.addToSize(static_cast<uint32_t>(base64DecodeRaw(s, n, p)));
  return true;
}

// Strips the two ends only; white space inside stays for the decoder to deal with. Text of nothing
// but white space gives an empty string.
std::string trimmedCopy(const StringBuffer& text) {
  std::string s(text.getString(), text.length());
  size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return {};
  size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

// Base64 with the URL alphabet read back into the standard one, "=" padding
// restored when asked.
std::string urlToStandardBase64(std::string s, bool pad) {
  for (char& c : s) {
    if (c == '-')
      c = '+';
    else if (c == '_')
      c = '/';
  }
  // One leftover byte encodes to two characters and two bytes to three, so "_w" becomes "/w" above
  // and "/w==" here. After the first line has padded, the length is a multiple of four and the
  // second does nothing. A remainder of one cannot come from whole bytes and is left alone.
  if (pad && s.size() % 4 == 2) s += "==";
  if (pad && s.size() % 4 == 3) s += "=";
  return s;
}

// Bytes 1, 0 and 255 give "1,0,255"; no bytes give no text.
bool appendDecList(const unsigned char* p, uint32_t n, StringBuffer& out) {
  for (uint32_t i = 0; i < n; ++i) {
    if (i && !out.appendChar(',')) return false;
    if (!out.appendUint32(p[i])) return false;
  }
  return true;
}

}  // namespace

_clsEncode::_clsEncode() : m_uuMode("644"), m_uuFileName("file.dat"), m_charset("utf-8") {}

// Ids outside the table, such as 0, 5 and 9, read back as "base64", so the result is never null.
const char* _clsEncode::encodingIdToName(int id) {
  switch (id) {
    case kQp:
      return "qp";
    case kHex:
      return "hex";
    case kUrl:
      return "url";
    case kAnsi:
      return "ansi";
    case kBase32:
      return "base32";
    case kUu:
      return "uu";
    case kModBase64:
      return "modBase64";
    case kUrlRfc1738:
      return "url_rfc1738";
    case kUrlRfc2396:
      return "url_rfc2396";
    case kUrlRfc3986:
      return "url_rfc3986";
    case kUrlOauth:
      return "url_oauth";
    case kQ:
      return "q";
    case kB:
      return "b";
    case kBase58:
      return "base58";
    case kFingerprint:
      return "fingerprint";
    case kDecimal:
      return "decimal";
    case kBase64Url:
      return "base64url";
    case kEda:
      return "eda";
    case kJson:
      return "json";
    case kDecList:
      return "declist";
    case kBase64Mime:
      return "base64_mime";
    case kHexLower:
      return "hexlower";
    case kAscii85:
      return "ascii85";
    case kBase32Hex:
      return "base32hex";
    default:
      return "base64";
  }
}

bool _clsEncode::isEncodingId(int id) {
  // 5 and 9 are gaps in the numbering. The upper bound is the highest id, so an id added after it
  // has to move this bound too.
  return (id >= 1 && id <= kBase32Hex) && id != 5 && id != 9;
}

// Matches loosely: two exact comparisons first, then a normalized copy goes through tests whose
// order matters, since many look only at a prefix or a part of the name.
int _clsEncode::encodingNameToId(const char* name) {
  if (!name) return kBase64;
  // The names most calls use, spelled as they usually are.
  if (std::strcmp(name, "hex") == 0) return kHex;
  if (std::strcmp(name, "base64") == 0) return kBase64;
  std::string s;
  // Hyphens and blanks go and ASCII capitals become small, so "Quoted-Printable" turns into
  // "quotedprintable". Underscores stay, which is why the names compared below still contain them.
  for (const char* p = name; *p; ++p)
    if (*p != '-' && *p != ' ') s += static_cast<char>(*p >= 'A' && *p <= 'Z' ? *p + 32 : *p);
  size_t a = s.find_first_not_of("\t\r\n");
  size_t b = s.find_last_not_of("\t\r\n");
  s = a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
  // Every name that starts with "base" ends in this block. What names no other variant, even
  // "base99", counts as plain base64.
  if (beginsWith(s, "base")) {
    if (contains(s, "32")) return contains(s, "hex") ? kBase32Hex : kBase32;
    if (contains(s, "58")) return kBase58;
    if (contains(s, "url")) return kBase64Url;
    if (contains(s, "mime")) return kBase64Mime;
    return kBase64;
  }
  if (s == "q") return kQ;
  if (s == "b") return kB;
  if (s == "qp" || beginsWith(s, "quoted")) return kQp;
  // Has to come before the "hex" prefix test, which would take both spellings as kHex.
  if (s == "hexlower" || s == "hex_lower") return kHexLower;
  if (beginsWith(s, "hex")) return kHex;
  if (beginsWith(s, "url")) {
    if (s == "url_rfc1738") return kUrlRfc1738;
    if (s == "url_rfc2396") return kUrlRfc2396;
    if (s == "url_rfc3986") return kUrlRfc3986;
    if (s == "url_oauth") return kUrlOauth;
    // An unknown url variant falls back to the plain form instead of being refused.
    return kUrl;
  }
  if (beginsWith(s, "ansi")) return kAnsi;
  if (beginsWith(s, "asc")) return s == "ascii85" ? kAscii85 : kAnsi;
  if (beginsWith(s, "usasc")) return kAnsi;
  if (beginsWith(s, "modbase")) return kModBase64;
  if (beginsWith(s, "finger") || beginsWith(s, "thumb")) return kFingerprint;
  if (contains(s, "json")) return kJson;
  // Has to come before the "dec" prefix test, or "declist" would be taken for kDecimal.
  if (contains(s, "declist")) return kDecList;
  if (contains(s, "uu")) return kUu;
  if (beginsWith(s, "dec")) return kDecimal;
  if (beginsWith(s, "eda")) return kEda;
  return 0;
}

bool _clsEncode::encodeById(int id, const void* data, uint32_t n, StringBuffer& out,
                            const EncodeOptions& opts, LogBase& log) {
  auto p = static_cast<const unsigned char*>(data);
  // A null pointer counts as no data, whatever length came with it.
  if (!p) n = 0;
  switch (id) {
    case kBase64:
      return encodeBase64NoCrLf(p, n, out);
    case kQp: {
      ContentCoding cc;
      cc.setMaxLineLength(opts.qpLineLength);
      return cc.encodeQuotedPrintable(p, n, out);
    }
    case kHex:
      return appendHexText(p, n, false, false, out);
    case kHexLower:
      return appendHexText(p, n, true, false, out);
    case kFingerprint:
      return appendHexText(p, n, true, true, out);
    // These three ids encode alike and differ only in the name they read back as.
    case kUrl:
    case kUrlRfc3986:
    case kUrlOauth:
      return urlEncode(p, n, out);
    case kUrlRfc1738:
      return urlEncodeRfc1738(p, n, out);
    case kUrlRfc2396:
      return urlEncodeRfc2396(p, n, out);
    case kAnsi:
      // A leading UTF-8 byte order mark is left out of the text. The length test comes first, so
      // memcmp does not run on short or null data.
      if (n >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) {
        p += 3;
        n -= 3;
      }
      return out.appendN(p, n);
    case kBase32:
      return encodeBase32(p, n, out);
    case kBase32Hex:
      return encodeBase32Hex(p, n, out);
    case kUu: {
      Uu uu;
      DataBuffer bytes;
      bytes.borrowData(p, n);
      return uu.encode(bytes, opts.uuMode, opts.uuFileName, out);
    }
    case kModBase64:
      return encodeModBase64(p, n, out);
    case kBase64Url: {
      // The padding is cut from a separate buffer, because cutting it from out could also remove
      // "=" signs that stood there before the call.
      StringBuffer tmp;
      if (!encodeModBase64(p, n, tmp)) return false;
      uint32_t len = tmp.length();
      while (len && tmp.getString()[len - 1] == '=') --len;
      return out.appendN(tmp.getString(), len);
    }
    case kQ: {
      ContentCoding cc;
      cc.setEncodeCommas(true);
      return cc.encodeQWord(p, n, opts.charset, out);
    }
    case kB: {
      ContentCoding cc;
      return cc.encodeBWord(p, n, opts.charset, out);
    }
    case kBase58:
      return encodeBase58(p, n, out, log);
    case kDecimal:
      return bytesToDecimal(p, n, out);
    case kEda:
      return encodeEda(p, n, out);
    case kJson: {
      StringBuffer tmp;
      // The escaping works in place on tmp; done on out, it would escape the text already there a
      // second time.
      if (!tmp.appendN(p, n) || !jsonEscape(tmp)) return false;
      return out.appendSb(tmp);
    }
    case kDecList:
      return appendDecList(p, n, out);
    case kBase64Mime: {
      ContentCoding cc;
      return cc.encodeBase64(p, n, out);
    }
    case kAscii85:
      return encodeAscii85(p, n, out);
    default:
      return false;
  }
}

bool _clsEncode::decodeById(int id, const StringBuffer& text, DataBuffer& out, bool append,
                            LogBase& log) {
  // From here on the output is empty unless append is set, and stays so for an unknown id.
  if (!append) out.clear();
  DataBuffer scratch;
  // Cases that return directly add to out themselves. The others write to dst: out itself without
  // append, otherwise scratch, which is joined on at the end, so those decoders do not touch
  // earlier bytes.
  DataBuffer& dst = append ? scratch : out;
  bool ok = false;
  switch (id) {
    case kBase64:
    case kBase64Mime:
      // The decoder skips white space itself: read the text in place.
      return decodeBase64Onto(text.getString(), text.length(), out);
    case kModBase64:
    case kBase64Url: {
      std::string t = trimmedCopy(text);
      // Only kBase64Url gets padding restored, as its encoder strips it; kModBase64 text is
      // decoded with the padding it brings.
      if (id == kModBase64 || id == kBase64Url) t = urlToStandardBase64(t, id == kBase64Url);
      ok = decodeBase64(t.data(), static_cast<uint32_t>(t.size()), dst);
      break;
    }
    case kQp: {
      ContentCoding cc;
      ok = cc.decodeQuotedPrintable(text.getString(), text.length(), dst);
      break;
    }
    case kHex:
    case kHexLower:
      return decodeHexOnto(text.getString(), text.length(), out, log);
    case kFingerprint: {
      std::string t(text.getString(), text.length());
      // "4a:4b:0f" becomes "4a4b0f" and yields three bytes. Colons are dropped wherever they
      // stand, so their placing is not checked.
      std::erase(t, ':');
      return decodeHexOnto(t.data(), static_cast<uint32_t>(t.size()), out, log);
    }
    case kUrl:
    case kUrlRfc1738:
    case kUrlRfc2396:
    case kUrlRfc3986:
    case kUrlOauth:
      ok = urlDecode(text.getString(), dst);
      break;
    case kAnsi:
      ok = dst.append(text.getString(), text.length());
      break;
    case kBase32:
    case kBase32Hex: {
      std::string t = trimmedCopy(text);
      ok = id == kBase32 ? decodeBase32(t.data(), static_cast<uint32_t>(t.size()), dst)
                         : decodeBase32Hex(t.data(), static_cast<uint32_t>(t.size()), dst);
      break;
    }
    case kUu: {
      Uu uu;
      // The mode and file name found in the text are not wanted here and go out of scope with the
      // case.
      StringBuffer mode, name;
      ok = uu.decode(text.getString(), dst, mode, name, log);
      break;
    }
    case kQ:
    case kB: {
      StringBuffer copy;
      copy.appendSb(text);
      // The words are decoded inside a copy, as the text is const, with logging held back
      // meanwhile. Each push needs its pop, or later messages would stay suppressed. The outcome
      // of the decoding does not enter ok, which tells only whether the append worked.
      log.pushSuppress(true);
      QB_DecodeToUtf8(copy, log);
      log.popSuppress();
      ok = dst.append(copy.getString(), copy.length());
      break;
    }
    case kBase58: {
      std::string t = trimmedCopy(text);
      ok = decodeBase58(t.c_str(), dst, log);
      break;
    }
    case kDecimal:
      ok = decimalToBytes(text.getString(), dst);
      break;
    case kEda:
      ok = decodeEda(text.getString(), text.length(), dst);
      break;
    case kJson: {
      StringBuffer plain;
      ok = jsonUnescapeAppend(text.getString(), text.length(), plain) &&
           dst.append(plain.getString(), plain.length());
      break;
    }
    case kDecList:
      ok = dst.appendDecimalList(text.getString());
      break;
    case kAscii85: {
      StringBuffer t(trimmedCopy(text).c_str());
      ok = decodeAscii85(t, dst, log);
      break;
    }
    default:
      return false;
  }
  // The append stands before "&& ok" so that it also runs after a failed decoding: bytes decoded
  // up to the error are kept, as they are without append, and the result stays false.
  if (append && scratch.getSize()) ok = out.appendDb(scratch) && ok;
  return ok;
}

}  // namespace varnok
