// The PDF tokenizer: lexical rules, the direct-object scanner and the object
// parsers. Nesting is walked on an explicit stack, at most
// _vnPdf::kMaxNesting levels deep.
#include <algorithm>
#include <cstring>

#include "core/log_base.h"
#include "docsig/pdf_reader.h"

namespace varnok {

void logPdfParseError(int code, LogBase& log) {
  log.logDataInt("pdfParseError", code);
}

// White space of ISO 32000-2 Table 1: NUL, TAB, LF, FF, CR and space.
bool pdfIsWhitespace(unsigned char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == 0 || c == '\f';
}

bool pdfIsDelimiter(unsigned char c) {
  switch (c) {
    case '(':
    case ')':
    case '<':
    case '>':
    case '[':
    case ']':
    case '{':
    case '}':
    case '/':
    case '%':
      return true;
    default:
      return false;
  }
}

static bool isDigit(unsigned char c) {
  return c >= '0' && c <= '9';
}
static bool isNumberChar(unsigned char c) {
  return isDigit(c) || c == '+' || c == '-' || c == '.';
}

const unsigned char* skipWhitespace(const unsigned char* p, const unsigned char* end) {
  while (p < end && pdfIsWhitespace(*p)) ++p;
  return p;
}

const unsigned char* skipWhitespaceAndComments(const unsigned char* p, const unsigned char* end) {
  for (;;) {
    while (p < end && pdfIsWhitespace(*p)) ++p;
    if (p >= end || *p != '%') return p;
    while (p < end && *p != '\n' && *p != '\r') ++p;
  }
}

const unsigned char* skipDigits(const unsigned char* p, const unsigned char* end) {
  while (p < end && isDigit(*p)) ++p;
  return p;
}

bool isReference(const unsigned char* p, const unsigned char* end) {
  const unsigned char* q = skipDigits(p, end);
  if (q == p || q >= end || !pdfIsWhitespace(*q)) return false;
  q = skipWhitespace(q, end);
  const unsigned char* r = skipDigits(q, end);
  if (r == q || r >= end || !pdfIsWhitespace(*r)) return false;
  r = skipWhitespace(r, end);
  return r < end && *r == 'R';
}

bool isObjectHead(const unsigned char* p, const unsigned char* end) {
  const unsigned char* q = skipDigits(p, end);
  if (q == p) return false;
  const unsigned char* r = skipWhitespaceAndComments(q, end);
  if (r == q) return false;
  return r < end && isDigit(*r);
}

static const unsigned char* readUint32(const unsigned char* p, const unsigned char* end,
                                       uint32_t& out) {
  uint64_t v = 0;
  const unsigned char* q = p;
  while (q < end && isDigit(*q)) {
    v = v * 10 + (*q - '0');
    if (v > 0xFFFFFFFFull) return nullptr;
    ++q;
  }
  if (q == p) return nullptr;
  out = static_cast<uint32_t>(v);
  return q;
}

const unsigned char* parseTwoNumbers(const unsigned char* p, const unsigned char* end,
                                     uint32_t& first, uint32_t& second) {
  p = skipWhitespace(p, end);
  p = readUint32(p, end, first);
  if (!p) return nullptr;
  p = skipWhitespaceAndComments(p, end);
  return readUint32(p, end, second);
}

bool pdfParseInteger(const char* p, size_t n, int64_t& out) {
  size_t i = 0;
  bool neg = false;
  if (i < n && (p[i] == '+' || p[i] == '-')) neg = p[i++] == '-';
  if (i >= n) return false;
  uint64_t v = 0;
  for (; i < n; ++i) {
    if (!isDigit(static_cast<unsigned char>(p[i]))) return false;
    v = v * 10 + static_cast<unsigned>(p[i] - '0');
    if (v > (1ull << 62)) return false;
  }
  out = neg ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
  return true;
}

bool decodeStringBytes(const unsigned char* p, const unsigned char* end, std::string& out,
                       LogBase& log) {
  if (p >= end) {
    logPdfParseError(5100, log);
    return false;
  }
  if (*p == '<') {
    const unsigned char* q =
        static_cast<const unsigned char*>(memchr(p + 1, '>', static_cast<size_t>(end - p - 1)));
    if (!q) {
      logPdfParseError(5103, log);
      return false;
    }
    int hi = -1;
    for (const unsigned char* s = p + 1; s < q; ++s) {
      int v;
      unsigned char c = *s;
      if (c >= '0' && c <= '9')
        v = c - '0';
      else if (c >= 'a' && c <= 'f')
        v = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        v = c - 'A' + 10;
      else
        continue;  // white space inside hex strings is ignored
      if (hi < 0) {
        hi = v;
      } else {
        out.push_back(static_cast<char>(hi * 16 + v));
        hi = -1;
      }
    }
    if (hi >= 0) out.push_back(static_cast<char>(hi * 16));  // an odd final digit is followed by 0
    return true;
  }
  if (*p != '(') {
    logPdfParseError(5100, log);
    return false;
  }
  int depth = 1;
  const unsigned char* s = p + 1;
  while (s < end) {
    unsigned char c = *s;
    if (c == '\\') {
      if (s + 1 >= end) {
        logPdfParseError(5278, log);
        return false;
      }
      unsigned char e = s[1];
      s += 2;
      switch (e) {
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case '(':
        case ')':
        case '\\':
          out.push_back(static_cast<char>(e));
          break;
        case '\r':
          if (s < end && *s == '\n') ++s;  // a backslash before an end-of-line joins the lines
          break;
        case '\n':
          break;
        default:
          if (e >= '0' && e <= '7') {
            int v = e - '0';
            for (int k = 0; k < 2 && s < end && *s >= '0' && *s <= '7'; ++k)
              v = v * 8 + (*s++ - '0');
            out.push_back(static_cast<char>(v & 0xFF));
          } else {
            out.push_back(static_cast<char>(e));
          }
      }
      continue;
    }
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (--depth == 0) return true;
    }
    out.push_back(static_cast<char>(c));
    ++s;
  }
  logPdfParseError(5101, log);
  return false;
}

namespace {

void logUnrecognized(const unsigned char* p, const unsigned char* end, const char* name,
                     LogBase& log) {
  log.logError("Unrecognized PDF object.");
  size_t n = 0;
  while (n < 10 && p + n < end && p[n] != 0) ++n;
  std::string s(reinterpret_cast<const char*>(p), n);
  log.logData(name, s.c_str());
}

const unsigned char* endOfName(const unsigned char* p, const unsigned char* end) {
  ++p;
  while (p < end && !pdfIsWhitespace(*p) && !pdfIsDelimiter(*p)) ++p;
  return p;
}

// A literal string from its "(" to just after the closing ")"; null when unterminated.
const unsigned char* endOfLiteral(const unsigned char* p, const unsigned char* end) {
  int depth = 0;
  while (p < end) {
    unsigned char c = *p;
    if (c == '\\') {
      p += 2;
      continue;
    }
    if (c == '(')
      ++depth;
    else if (c == ')' && --depth == 0)
      return p + 1;
    ++p;
  }
  return nullptr;
}

}  // namespace

bool _vnPdf::scanDirectObject(const unsigned char*& p, const unsigned char* end, std::string* out,
                              int64_t* lengthOut, LogBase& log) {
  struct Frame {
    bool dict;
    bool keyPos;
  };
  Frame stackBuf[16];
  std::vector<Frame> bigStack;
  int depth = 0;
  auto top = [&]() -> Frame& {
    return depth <= 16 ? stackBuf[depth - 1] : bigStack[static_cast<size_t>(depth - 17)];
  };
  auto push = [&](bool dict) -> bool {
    if (depth >= kMaxNesting) {
      log.logError("PDF objects are nested too deeply.");
      log.logDataInt("maxNesting", kMaxNesting);
      logPdfParseError(3470, log);
      return false;
    }
    if (depth < 16)
      stackBuf[depth] = {dict, true};
    else
      bigStack.push_back({dict, true});
    ++depth;
    return true;
  };
  auto pop = [&]() {
    if (depth > 16) bigStack.pop_back();
    --depth;
  };
  auto emit = [&](const unsigned char* a, const unsigned char* b) {
    if (out) out->append(reinterpret_cast<const char*>(a), static_cast<size_t>(b - a));
  };
  auto failIn = [&](LogBase& l) {
    if (depth > 0) logPdfParseError(top().dict ? 3455 : 3457, l);
    return false;
  };
  if (lengthOut) *lengthOut = -1;
  bool lengthNext = false, lengthTaken = false;

  for (;;) {
    if (p >= end) {
      if (depth > 0) logPdfParseError(top().dict ? 3454 : 3456, log);
      return false;
    }
    const unsigned char* tok = p;
    unsigned char c = *p;
    bool opened = false;
    if (c == '(') {
      const unsigned char* q = endOfLiteral(p, end);
      if (!q) {
        logPdfParseError(3451, log);
        return failIn(log);
      }
      p = q;
    } else if (c == '+' || c == '-' || c == '.') {
      while (p < end && isNumberChar(*p)) ++p;
    } else if (isDigit(c)) {
      if (isReference(p, end)) {
        p = skipDigits(p, end);
        p = skipWhitespace(p, end);
        p = skipDigits(p, end);
        p = skipWhitespace(p, end);
        ++p;  // the "R"
      } else {
        while (p < end && isNumberChar(*p)) ++p;
      }
    } else if (c == '/') {
      p = endOfName(p, end);
    } else if (c == '<') {
      if (p + 1 < end && p[1] == '<') {
        if (!push(true)) return false;
        emit(p, p + 2);
        p += 2;
        opened = true;
      } else {
        const unsigned char* q =
            static_cast<const unsigned char*>(memchr(p + 1, '>', static_cast<size_t>(end - p - 1)));
        if (!q) {
          logPdfParseError(3453, log);
          return failIn(log);
        }
        p = q + 1;
      }
    } else if (c == '[') {
      if (!push(false)) return false;
      emit(p, p + 1);
      ++p;
      opened = true;
    } else if (c == 't' || c == 'f') {
      size_t n = c == 't' ? 4 : 5;
      if (static_cast<size_t>(end - p) < n || memcmp(p, c == 't' ? "true" : "false", n) != 0) {
        logPdfParseError(3459, log);
        return failIn(log);
      }
      p += n;
    } else if (c == 'n') {
      if (end - p < 4 || memcmp(p, "null", 4) != 0) {
        logPdfParseError(3460, log);
        return failIn(log);
      }
      p += 4;
    } else {
      logUnrecognized(p, end, "pdfDirectObjectData", log);
      return failIn(log);
    }

    if (!opened) {
      emit(tok, p);
      if (lengthOut && depth == 1 && top().dict) {
        if (top().keyPos) {
          if (!lengthTaken && p - tok == 7 && memcmp(tok, "/Length", 7) == 0) {
            lengthNext = true;
            lengthTaken = true;
          }
        } else if (lengthNext) {
          lengthNext = false;
          if (*tok == '/' || !isDigit(*tok)) {
            logPdfParseError(6092, log);
            return false;
          }
          if (isReference(tok, p)) {
            LogContextExitor ctx(log, "followRefForLength");
            uint32_t n = 0, g = 0;
            PdfObjPtr obj;
            if (parseTwoNumbers(tok, p, n, g)) obj = fetchPdfObject(n, g, log);
            int64_t v = 0;
            if (!obj || !obj->getInteger(*this, v, log)) {
              logPdfParseError(6091, log);
              return false;
            }
            *lengthOut = v;
          } else {
            int64_t v = 0;
            if (!pdfParseInteger(reinterpret_cast<const char*>(tok), static_cast<size_t>(p - tok),
                                 v)) {
              logPdfParseError(6092, log);
              return false;
            }
            *lengthOut = v;
          }
        }
      }
    } else if (lengthNext && depth == 2) {
      // A container where the length should be.
      logPdfParseError(6092, log);
      return false;
    }

    // Settle: close what the text closes, then stand at the next element.
    bool justOpened = opened;
    while (depth > 0) {
      Frame& f = top();
      if (!justOpened && f.dict) f.keyPos = !f.keyPos;
      justOpened = false;
      const unsigned char* q = skipWhitespaceAndComments(p, end);
      emit(p, q);
      p = q;
      if (p >= end) {
        logPdfParseError(f.dict ? 3454 : 3456, log);
        return false;
      }
      if (f.dict && *p == '>' && p + 1 < end && p[1] == '>') {
        emit(p, p + 2);
        p += 2;
        pop();
        continue;
      }
      if (!f.dict && *p == ']') {
        emit(p, p + 1);
        ++p;
        pop();
        continue;
      }
      break;
    }
    if (depth == 0) return true;
  }
}

static int scanFailureCode(unsigned char c, bool fromFile) {
  if (c == '(') return fromFile ? 1550 : 1810;
  if (c == '+' || c == '-' || c == '.') return fromFile ? 1554 : 1754;
  if (isDigit(c)) return fromFile ? 1556 : 1755;
  if (c == '/') return fromFile ? 1551 : 1811;
  if (c == '<') return fromFile ? 1561 : 1761;
  if (c == '[') return fromFile ? 1552 : 1812;
  if (c == 't' || c == 'f') return fromFile ? 1558 : 1883;
  return fromFile ? 1559 : 1884;
}

static uint8_t kindOf(const unsigned char* p, const unsigned char* end, uint8_t& flags) {
  unsigned char c = *p;
  flags = 0;
  if (c == '(') return kPdfString;
  if (c == '+' || c == '-' || c == '.') return kPdfNumber;
  if (isDigit(c)) return isReference(p, end) ? kPdfRef : kPdfNumber;
  if (c == '/') return kPdfName;
  if (c == '<') {
    if (p + 1 < end && p[1] == '<') return kPdfDict;
    flags = kPdfFlagHex;
    return kPdfString;
  }
  if (c == '[') return kPdfArray;
  if (c == 't' || c == 'f') return kPdfBool;
  if (c == 'n') return kPdfNull;
  return kPdfNotSet;
}

PdfObjPtr _vnPdf::parseNextObject(const unsigned char*& p, const unsigned char* end, LogBase& log) {
  if (p >= end) {
    logPdfParseError(1560, log);
    return nullptr;
  }
  uint8_t flags = 0;
  uint8_t kind = kindOf(p, end, flags);
  if (kind == kPdfNotSet || (m_probe && kind != kPdfDict)) {
    if (!m_probe) logUnrecognized(p, end, "pdfData", log);
    return nullptr;
  }
  auto obj = std::make_shared<_vnPdfObject2>();
  obj->kind = kind;
  obj->flags = flags;
  const unsigned char* base = m_file.getData();
  const unsigned char* start = p;
  obj->valueOffset = static_cast<uint32_t>(start - base);
  int64_t length = -1;
  if (!scanDirectObject(p, end, nullptr, kind == kPdfDict && !m_probe ? &length : nullptr, log)) {
    logPdfParseError(m_probe ? 1569 : scanFailureCode(*start, true), log);
    return nullptr;
  }
  obj->valueEnd = static_cast<uint32_t>(p - base);
  const unsigned char* q = skipWhitespaceAndComments(p, end);
  if (kind == kPdfDict && end - q >= 6 && memcmp(q, "stream", 6) == 0 &&
      (end - q == 6 || pdfIsWhitespace(q[6]))) {
    if (m_probe) return nullptr;
    if (length < 0) {
      log.logError("The stream has no valid /Length.");
      logPdfParseError(1562, log);
      return nullptr;
    }
    q += 6;
    if (q >= end) {
      logPdfParseError(1563, log);
      return nullptr;
    }
    // The data starts after one end-of-line: CRLF or LF (a lone CR is taken too).
    if (*q == '\r') {
      ++q;
      if (q < end && *q == '\n') ++q;
    } else if (*q == '\n') {
      ++q;
    }
    uint64_t dataOff = static_cast<uint64_t>(q - base);
    if (dataOff + static_cast<uint64_t>(length) > static_cast<uint64_t>(end - base)) {
      log.logError("The stream's /Length runs past the end of the file.");
      logPdfParseError(1564, log);
      return nullptr;
    }
    obj->kind = kPdfStream;
    obj->streamDataOffset = static_cast<uint32_t>(dataOff);
    obj->streamLength = static_cast<uint32_t>(length);
    q += length;
    q = skipWhitespaceAndComments(q, end);
    if (end - q < 9 || memcmp(q, "endstream", 9) != 0) {
      log.logError("The stream's data is not followed by endstream.");
      logPdfParseError(1010, log);
      return nullptr;
    }
    q += 9;
    p = q;
    q = skipWhitespaceAndComments(p, end);
  }
  p = q;
  return obj;
}

PdfObjPtr _vnPdf::parseNextObject3(const unsigned char*& p, const unsigned char* end,
                                   LogBase& log) {
  p = skipWhitespaceAndComments(p, end);
  if (p >= end) {
    logPdfParseError(1670, log);
    return nullptr;
  }
  uint8_t flags = 0;
  uint8_t kind = kindOf(p, end, flags);
  if (kind == kPdfNotSet) {
    logUnrecognized(p, end, "pdfData", log);
    return nullptr;
  }
  const unsigned char* start = p;
  if (!scanDirectObject(p, end, nullptr, nullptr, log)) {
    logPdfParseError(scanFailureCode(*start, false), log);
    return nullptr;
  }
  auto obj = std::make_shared<_vnPdfIndirectObj3>();
  obj->kind = kind;
  obj->flags = flags;
  if (kind == kPdfRef) {
    uint32_t n = 0, g = 0;
    if (!parseTwoNumbers(start, p, n, g) || n > 0x7FFFFFFF || g > 0xFFFF) {
      logPdfParseError(1755, log);
      return nullptr;
    }
    obj->objStmNum = static_cast<int32_t>(n);
    obj->count = static_cast<uint16_t>(g);
  } else if (kind == kPdfBool) {
    obj->boolValue = *start == 't';
  } else if (kind != kPdfNull) {
    obj->payload.assign(reinterpret_cast<const char*>(start), static_cast<size_t>(p - start));
  }
  p = skipWhitespaceAndComments(p, end);
  return obj;
}

PdfObjPtr _vnPdf::parseIndirectObjectAt(const unsigned char*& p, const unsigned char* end,
                                        bool checkNum, uint32_t wantNum, uint32_t wantGen,
                                        LogBase& log) {
  p = skipWhitespace(p, end);
  if (p >= end) {
    logPdfParseError(5400, log);
    return nullptr;
  }
  const unsigned char* headStart = p;
  if (!isDigit(*p)) {
    logPdfParseError(9500, log);
    std::string frag(reinterpret_cast<const char*>(p),
                     static_cast<size_t>(std::min<ptrdiff_t>(20, end - p)));
    log.logData("sbFragment", frag.c_str());
    return nullptr;
  }
  const unsigned char* q = skipDigits(p, end);
  const unsigned char* r = skipWhitespaceAndComments(q, end);
  if (r == q) {
    logPdfParseError(9501, log);
    return nullptr;
  }
  if (r >= end || !isDigit(*r)) {
    logPdfParseError(r >= end ? 5401 : 9502, log);
    return nullptr;
  }
  q = skipDigits(r, end);
  r = skipWhitespaceAndComments(q, end);
  if (r == q) {
    logPdfParseError(9503, log);
    return nullptr;
  }
  if (end - r < 3 || memcmp(r, "obj", 3) != 0) {
    logPdfParseError(9504, log);
    return nullptr;
  }
  uint32_t num = 0, gen = 0;
  if (!parseTwoNumbers(headStart, r, num, gen) || num > 0x7FFFFFFF || gen > 0xFFFF) {
    log.logError("The object's number or generation is out of range.");
    logPdfParseError(9505, log);
    return nullptr;
  }
  if (checkNum && (num != wantNum || gen != wantGen)) {
    std::string msg =
        "expected " + std::to_string(wantNum) + " " + std::to_string(wantGen) + " obj";
    log.logError(msg.c_str());
    log.logDataUint32("foundObjNum", num);
    log.logDataUint32("foundGenNum", gen);
    logPdfParseError(9507, log);
    return nullptr;
  }
  p = skipWhitespaceAndComments(r + 3, end);
  PdfObjPtr obj = parseNextObject(p, end, log);
  if (!obj) {
    logPdfParseError(9506, log);
    return nullptr;
  }
  if (end - p < 6 || memcmp(p, "endobj", 6) != 0) {
    logPdfParseError(9514, log);
    return nullptr;
  }
  p = skipWhitespaceAndComments(p + 6, end);
  obj->objNum = static_cast<int32_t>(num);
  obj->gen = static_cast<uint16_t>(gen);
  return obj;
}

}  // namespace varnok
