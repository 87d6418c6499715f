/*
 * Converts bytes from one code page to another, appending the result to the caller's buffer.
 * EncConvert picks the route: a plain copy, a decoder that yields UTF-16 stretch by stretch, two
 * stages through a middle code page, or convert_a, which brings the source to a form that
 * convertNormal hands to the table walks. Input that cannot be converted goes to the handlers near
 * the end, which act on m_errorAction and write through emitFinal. During the first of two stages
 * m_outMarks is set, so emitFinal notes that output with its position and runSegments later puts
 * it in place untouched by the second stage. The routes share m_hadErrors and the last from and to
 * code pages, which nested calls overwrite, so several methods save or restore them.
 */
#include "text/encoding_convert.h"

#include <cstring>
#include <mutex>
#include <unordered_map>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "platform/code_pages.h"
#include "text/charset_names.h"
#include "text/code_page_tables.h"
#include "text/gb18030.h"
#include "text/japanese.h"
#include "text/korean.h"
#include "text/out_room.h"
#include "text/unicode_primitives.h"
#include "text/utf7.h"

namespace varnok {

namespace {

constexpr int kGsm = 55000;
constexpr int kMacArabic = 10004;

bool isUtf32(int cp) {
  return cp == kCodePageUtf32Le || cp == kCodePageUtf32Be || cp == kCodePageUtf32LeAlias ||
         cp == kCodePageUtf32BeAlias;
}
bool isUtf32Be(int cp) {
  return cp == kCodePageUtf32Be || cp == kCodePageUtf32BeAlias;
}
bool isWideForm(int cp) {
  return cp == kCodePageUtf16Le || cp == kCodePageUtf16Be || isUtf32(cp);
}
bool isIso2022Jp(int cp) {
  return cp == 50220 || cp == 50221 || cp == 50222;
}
// Numbers under 100 are refused except 37, so 99 fails while 37 and 100 pass. EncConvert must deal
// with 0 before asking, because 0 has a meaning of its own there.
bool isRefused(int cp) {
  return cp < 100 && cp != 37;
}

int ansiCp() {
  return static_cast<int>(platform::ansiCodePage());
}

// Swaps the bytes of every 2-byte unit (an odd last byte is dropped).
void appendSwapped16(DataBuffer& out, const unsigned char* p, uint32_t n) {
  // Clearing the low bit turns 5 into 4, which keeps p[i + 1] inside the input.
  n &= ~1u;
  unsigned char* room = outRoom(out, n);
  if (!room) return;
  for (uint32_t i = 0; i < n; i += 2) {
    room[i] = p[i + 1];
    room[i + 1] = p[i];
  }
  out.addToSize(n);
}

// Mac Arabic keeps right-to-left text in visual order; runs of such bytes are
// put back into logical order and the Arabic-Indic digits and punctuation
// take the bytes the table expects.
bool isMacArabicRtl(unsigned char b) {
  return b == 0x81 || b == 0x8C || b == 0x93 || b == 0x98 || b == 0x9B ||
         (b >= 0xA0 && b <= 0xA4) || (b >= 0xA6 && b <= 0xAB) || (b >= 0xAD && b <= 0xBA) ||
         (b >= 0xBC && b <= 0xBE) || b == 0xC0 || (b >= 0xDB && b <= 0xDF) ||
         (b >= 0xFB && b <= 0xFD);
}

// Works in place in two passes whose order matters. Reversal comes first because the second pass
// moves bytes out of the set isMacArabicRtl recognises. For example 41 B1 B2 becomes 41 B2 B1 and
// then 41 32 31.
void macArabicPrePass(unsigned char* p, uint32_t n) {
  uint32_t i = 0;
  while (i < n) {
    if (!isMacArabicRtl(p[i])) {
      ++i;
      continue;
    }
    uint32_t j = i;
    while (j < n && p[j] >= 0x20 && isMacArabicRtl(p[j])) ++j;
    // p[i] itself passed the test, so j is at least i + 1 here: j - 1 cannot wrap below zero and
    // the outer loop moves on.
    for (uint32_t a = i, b = j - 1; a < b; ++a, --b) std::swap(p[a], p[b]);
    i = j;
  }
  for (uint32_t k = 0; k < n; ++k) {
    // The chain tests the byte as it was and changes it at most once, so the 0xA0 made from 0x81
    // is not lowered again to 0x20.
    unsigned char b = p[k];
    if (b >= 0xB0 && b <= 0xB9)
      p[k] = static_cast<unsigned char>(b - 0x80);
    else if ((b >= 0xA0 && b <= 0xAF && b != 0xA5 && b != 0xAC) || b == 0xBA ||
             (b >= 0xBC && b <= 0xBE) || (b >= 0xDB && b <= 0xDF) || (b >= 0xFB && b <= 0xFD))
      p[k] = static_cast<unsigned char>(b - 0x80);
    else if (b == 0x81)
      p[k] = 0xA0;
  }
}

// The length is tested first, so that memcmp does not read past input shorter than the mark.
bool hasBom(const unsigned char* p, uint32_t n, const unsigned char* bom, uint32_t k) {
  return n >= k && std::memcmp(p, bom, k) == 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Settings and entry points

void EncodingConvert::setReplacementBytes(const unsigned char* bytes, int n) {
  // With no replacement bytes, error action 1 writes nothing, since emitFinal ignores a zero
  // length.
  if (!bytes || n <= 0) {
    m_replacementLen = 0;
    return;
  }
  // Of 150 bytes the first 100 are kept. They are later written as they stand, with no conversion,
  // so they must already be in the encoding of the output.
  m_replacementLen = n < 100 ? n : 100;
  std::memcpy(m_replacement, bytes, static_cast<size_t>(m_replacementLen));
}

bool EncodingConvert::convertFromAnsi(int toCp, const unsigned char* data, uint32_t length,
                                      DataBuffer& out, LogBase& log) {
  return EncConvert(ansiCp(), toCp, data, length, out, log);
}

bool EncodingConvert::convertToAnsi(int fromCp, const unsigned char* data, uint32_t length,
                                    DataBuffer& out, LogBase& log) {
  return EncConvert(fromCp, ansiCp(), data, length, out, log);
}

// An unknown charset name is logged and the data read as UTF-8; it does not by itself make the
// call fail.
bool EncodingConvert::convertFromCharset(StringBuffer& name, int toCp, const unsigned char* data,
                                         uint32_t length, DataBuffer& out, LogBase& log) {
  // EncConvert clears m_honouring only on routes that get beyond its shortcuts and decoders, so it
  // is cleared here for the others.
  m_hadErrors = false;
  m_honouring = false;
  int fromCp = charsetNameToCodePage(name);
  if (fromCp == 0) {
    log.logError("Unrecognized fromCharset");
    log.logDataSb("charsetName", name);
    fromCp = kCodePageUtf8;
  }
  return EncConvert(fromCp, toCp, data, length, out, log);
}

bool EncodingConvert::convertFromCharsetName(const char* name, int toCp, const unsigned char* data,
                                             uint32_t length, DataBuffer& out, LogBase& log) {
  StringBuffer sb(name);
  return convertFromCharset(sb, toCp, data, length, out, log);
}

// An unknown target name falls back to UTF-8 as in convertFromCharset, but without a log entry.
bool EncodingConvert::convertToCharset(int fromCp, StringBuffer& name, const unsigned char* data,
                                       uint32_t length, DataBuffer& out, LogBase& log) {
  m_hadErrors = false;
  m_honouring = false;
  int toCp = charsetNameToCodePage(name);
  return EncConvert(fromCp, toCp ? toCp : kCodePageUtf8, data, length, out, log);
}

bool EncodingConvert::convertToCharsetStr(int fromCp, const char* name, const unsigned char* data,
                                          uint32_t length, DataBuffer& out, LogBase& log) {
  StringBuffer sb(name);
  return convertToCharset(fromCp, sb, data, length, out, log);
}

// The mark goes into out before any conversion, so it is there even when data is empty or
// EncConvert fails. Only UTF-8 and the two UTF-16 targets get one.
bool EncodingConvert::convertWithBom(int fromCp, int toCp, const unsigned char* data,
                                     uint32_t length, DataBuffer& out, LogBase& log) {
  m_hadErrors = false;
  // Settled before the mark is chosen: with fromCp UTF-16LE and toCp 0 the output must start with
  // FF FE.
  if (toCp == 0) toCp = fromCp;
  static const unsigned char kUtf8Bom[] = {0xEF, 0xBB, 0xBF};
  static const unsigned char kBeBom[] = {0xFE, 0xFF};
  static const unsigned char kLeBom[] = {0xFF, 0xFE};
  if (toCp == kCodePageUtf8) out.append(kUtf8Bom, 3);
  if (toCp == kCodePageUtf16Be) out.append(kBeBom, 2);
  if (toCp == kCodePageUtf16Le) out.append(kLeBom, 2);
  return EncConvert(fromCp, toCp, data, length, out, log);
}

bool EncodingConvert::convertToCharsetWithBom(int fromCp, StringBuffer& name,
                                              const unsigned char* data, uint32_t length,
                                              DataBuffer& out, LogBase& log) {
  m_hadErrors = false;
  m_honouring = false;
  int toCp = charsetNameToCodePage(name);
  return convertWithBom(fromCp, toCp ? toCp : kCodePageUtf8, data, length, out, log);
}

// ---------------------------------------------------------------------------
// The main operation

namespace {

// ORs all bytes together, eight at a time, and looks at the top bit of each byte once at the end.
// For 11 bytes that is one 8-byte word and three single bytes. The mask is the same in each byte,
// so host byte order makes no difference. Empty input counts as 7-bit.
bool allSevenBit(const unsigned char* p, uint32_t n) {
  uint64_t any = 0;
  uint32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    any |= w;
  }
  for (; i < n; ++i) any |= p[i];
  return (any & 0x8080808080808080ull) == 0;
}

}  // namespace

// Learns the answer by converting all 128 ASCII values, NUL included, from UTF-8 and checking that
// the same bytes come back. The result is kept per code page for the life of the process.
bool EncodingConvert::asciiTransparent(int codePage) {
  static std::mutex lock;
  static std::unordered_map<int, bool> known;
  {
    // The lock covers the map only, not the conversion below. Two threads may therefore both probe
    // a new code page; they reach the same answer and emplace keeps the first.
    std::lock_guard<std::mutex> g(lock);
    auto it = known.find(codePage);
    if (it != known.end()) return it->second;
  }
  unsigned char ascii[128];
  for (int i = 0; i < 128; ++i) ascii[i] = static_cast<unsigned char>(i);
  EncodingConvert probe;
  // Without this flag the probe's EncConvert would see 7-bit UTF-8 and call asciiTransparent
  // again, without end.
  probe.m_noAsciiShortcut = true;
  DataBuffer out;
  LogNull quiet;
  const bool same = probe.EncConvert(kCodePageUtf8, codePage, ascii, sizeof ascii, out, quiet) &&
                    !probe.hadErrors() && out.getSize() == sizeof ascii &&
                    std::memcmp(out.getData(), ascii, sizeof ascii) == 0;
  std::lock_guard<std::mutex> g(lock);
  known.emplace(codePage, same);
  return same;
}

// Appends to out and does not clear what it holds. Empty or null input succeeds with nothing
// written. A false result can still come with output, since most routes go on past invalid input.
// The order of the tests matters: the copies come first, then the sources that need a decoder,
// then the targets that need a second stage, and the plain table conversions last.
bool EncodingConvert::EncConvert(int fromCp, int toCp, const unsigned char* data, uint32_t length,
                                 DataBuffer& out, LogBase& log) {
  m_hadErrors = false;
  if (!data || !length) return true;
  // PDF data between byte-oriented code pages passes unchanged; copied into a UTF-16 or
  // UTF-32 form it would stop being text in that form, so it is converted there.
  if (length > 6 && std::memcmp(data, "%PDF-1", 6) == 0 && !isWideForm(toCp))
    return out.append(data, length);
  LogContextExitor ctx(log, "EncConvert", log.verbose());
  if (log.verbose()) {
    log.logDataInt("fromCodePage", fromCp);
    log.logDataInt("toCodePage", toCp);
  }
  // A target of 0 means the source page, and a source of 0 means the bytes are copied. Both must
  // be settled before isRefused, which would reject 0.
  if (toCp == 0) toCp = fromCp;
  if (fromCp == 0 || fromCp == toCp) return out.append(data, length);
  if (isRefused(fromCp) || isRefused(toCp)) return false;
  // 7-bit UTF-8 (style sheets, scripts, most markup) is already in any ASCII-transparent
  // code page: the table walk would give the same bytes back.
  if (fromCp == kCodePageUtf8 && !m_noAsciiShortcut && allSevenBit(data, length) &&
      asciiTransparent(toCp))
    return out.append(data, length);

  // Declared at this level because data may point into it until the function returns. The copy is
  // needed since the pre-pass rewrites bytes and the caller's input is const.
  DataBuffer arabic;
  if (fromCp == kMacArabic) {
    if (!arabic.append(data, length)) return false;
    macArabicPrePass(arabic.getData(), arabic.getSize());
    data = arabic.getData();
  }
  if (isIso2022Jp(fromCp)) {
    if (log.verbose()) log.logInfo("Converting from iso-2022-*");
    // One decoder serves all the stretches, so whatever it keeps between calls carries on past an
    // invalid sequence.
    Iso2022JpDecoder decoder;
    return convertByDecoder(
        fromCp, toCp, data, length, out, log,
        [&decoder](const unsigned char* p, uint32_t n, uint32_t& pos, DataBuffer& utf16) {
          return decoder.decode(p, n, pos, utf16);
        });
  }
  if (fromCp == kCodePageGb18030)
    return convertByDecoder(fromCp, toCp, data, length, out, log, gb18030Decode);
  // The text is rewritten as EUC-KR and converted as UHC by a second call. That call records UHC
  // as the source page, so error actions see the rewritten bytes and not the ISO-2022 ones. If the
  // target is UHC, it simply copies.
  if (fromCp == 50225) {
    DataBuffer euc;
    Korean().toEucKr(data, static_cast<int>(length), euc);
    if (euc.getSize() == 0) return true;
    return EncConvert(kCodePageUhc, toCp, euc.getData(), euc.getSize(), out, log);
  }

  // From here on the recorded pair tells the error handlers which source page bad bytes belong to
  // and which target to fall back on when no alternative is set.
  m_honouring = false;
  m_lastFromCodePage = fromCp;
  m_lastToCodePage = toCp;

  bool firstOk = true;
  // Made as UTF-16LE and then swapped, so 41 00 comes out as 00 41. A UTF-16LE source goes this
  // way too; convert_a then only removes its byte-order mark before the swap.
  if (toCp == kCodePageUtf16Be) {
    m_lastToCodePage = kCodePageUtf16Le;
    convertThenStage(fromCp, kCodePageUtf16Le, data, length, out, log, firstOk,
                     [&](const unsigned char* p, uint32_t n) { appendSwapped16(out, p, n); });
    // convert_a can fail without any error handler having run, for example when a table cannot be
    // loaded, so the flag is raised here as well.
    if (!firstOk) m_hadErrors = true;
    return firstOk;
  }
  if (isUtf32(toCp)) {
    bool big = isUtf32Be(toCp);
    if (fromCp == kCodePageUtf8)
      return encConvertToUtf32(kCodePageUtf8, big, data, length, out, log);
    // The stage runs once for each piece between error marks. The conversion stands before "&& ok"
    // so that later pieces are still written after one has failed.
    bool ok = true;
    convertThenStage(fromCp, kCodePageUtf8, data, length, out, log, firstOk,
                     [&](const unsigned char* p, uint32_t n) {
                       ok = encConvertToUtf32(kCodePageUtf8, big, p, n, out, log) && ok;
                     });
    if (!firstOk) {
      m_hadErrors = true;
      return false;
    }
    return ok;
  }
  if (isIso2022Jp(toCp)) {
    convertThenStage(fromCp, kCodePageShiftJis, data, length, out, log, firstOk,
                     [&](const unsigned char* p, uint32_t n) {
                       Japanese().fromShiftJis(p, static_cast<int>(n), out, log);
                     });
    if (!firstOk) m_hadErrors = true;
    return firstOk;
  }
  if (toCp == 50225) {
    // Error marks can split the text into several pieces, and only the first piece passed on may
    // be announced as the start of the output.
    bool first = true;
    convertThenStage(fromCp, kCodePageUhc, data, length, out, log, firstOk,
                     [&](const unsigned char* p, uint32_t n) {
                       Korean().fromEucKrPart(p, static_cast<int>(n), out, first, true);
                       first = false;
                     });
    if (!firstOk) m_hadErrors = true;
    return firstOk;
  }
  if (toCp == kCodePageGb18030) return convertToGb18030(fromCp, data, length, out, log);
  if (toCp == kCodePageUtf7) {
    convertThenStage(fromCp, kCodePageUtf16Le, data, length, out, log, firstOk,
                     [&](const unsigned char* p, uint32_t n) { utf7EncodeBytes(p, n, out); });
    if (!firstOk) {
      m_hadErrors = true;
      return false;
    }
    return true;
  }
  return convert_a(fromCp, toCp, data, length, out, log);
}

// Decodes to UTF-16 stretch by stretch, converting each to the target; each
// invalid sequence between them meets the error action as source bytes.
template <class Decode>
bool EncodingConvert::convertByDecoder(int fromCp, int toCp, const unsigned char* data,
                                       uint32_t length, DataBuffer& out, LogBase& log,
                                       Decode&& decode) {
  // Kept in locals because each EncConvert call in the loop resets m_hadErrors; the combined
  // result is stored at the end.
  bool ok = true, errors = false, badSeen = false;
  uint32_t pos = 0;
  for (;;) {
    DataBuffer utf16;
    // decode moves pos forward over what it could read and returns the length of the invalid
    // sequence found there, or 0 once the input is used up.
    const uint32_t bad = decode(data, length, pos, utf16);
    if (utf16.getSize()) {
      ok = EncConvert(kCodePageUtf16Le, toCp, utf16.getData(), utf16.getSize(), out, log) && ok;
      errors = errors || m_hadErrors;
    }
    if (!bad) break;
    // Only the first bad sequence is logged, with its offset, so that badly damaged input does not
    // flood the log.
    if (!badSeen) {
      log.logError("The input holds byte sequences that are not characters of its charset.");
      log.logDataInt("offset", static_cast<int>(pos));
    }
    badSeen = true;
    ok = false;
    errors = true;
    // The EncConvert call above may have recorded UTF-16LE as the source page. The real pair is
    // put back before the error action uses it.
    m_lastFromCodePage = fromCp;
    m_lastToCodePage = toCp;
    handleSourceBytes(fromCp, data + pos, bad, out, log);
    // Steps over the bad bytes; without this, decode would stop at the same place again.
    pos += bad;
  }
  m_hadErrors = errors;
  return ok;
}

bool EncodingConvert::convertToGb18030(int fromCp, const unsigned char* data, uint32_t length,
                                       DataBuffer& out, LogBase& log) {
  // gb18030Encode stops with pos at a unit it cannot write. That unit goes to the error action and
  // is skipped, and encoding resumes behind it. pos counts 2-byte units, so at pos 3 the bad bytes
  // are p[6] and p[7].
  bool firstOk = true, ok = true;
  convertThenStage(fromCp, kCodePageUtf16Le, data, length, out, log, firstOk,
                   [&](const unsigned char* p, uint32_t n) {
                     uint32_t pos = 0;
                     while (!gb18030Encode(p, n / 2, pos, out)) {
                       ok = false;
                       handleUnitError(p + 2 * pos, 2, out, log);
                       ++pos;
                     }
                   });
  if (!firstOk || !ok) m_hadErrors = true;
  return firstOk && ok;
}

// Converts to midCp in a buffer of its own and passes the result to stage, which writes the final
// form into out. Error output of the first half is collected in marks, because the second half
// would otherwise encode it as if it were text. What was converted is written even if the first
// half failed; firstOk tells the caller.
template <class Stage>
bool EncodingConvert::convertThenStage(int fromCp, int midCp, const unsigned char* data,
                                       uint32_t length, DataBuffer& out, LogBase& log,
                                       bool& firstOk, Stage&& stage) {
  DataBuffer mid;
  MarkList marks;
  MarkList* saved = m_outMarks;
  m_outMarks = &marks;
  firstOk = convert_a(fromCp, midCp, data, length, mid, log);
  // Restored before the second half runs, so that errors met by stage go to out, or to an outer
  // list, and not to marks, which is being read by then.
  m_outMarks = saved;
  runSegments(mid, marks, out, stage);
  return firstOk;
}

// Alternates converted text and error output in their original order. With 10 bytes in mid and one
// mark at offset 4, stage gets bytes 0 to 3, the marked bytes are emitted, and stage gets bytes 4
// to 9. Marks come in ascending order because each took the size of a growing buffer. Two marks at
// one offset follow each other with no stage call between.
template <class Stage>
void EncodingConvert::runSegments(const DataBuffer& mid, const MarkList& marks, DataBuffer& out,
                                  Stage&& stage) {
  const unsigned char* p = mid.getData();
  uint32_t pos = 0;
  for (const Mark& m : marks.marks) {
    if (m.offset > pos) stage(p + pos, m.offset - pos);
    emitFinal(out, reinterpret_cast<const unsigned char*>(marks.bytes.data()) + m.start, m.length);
    pos = m.offset;
  }
  if (mid.getSize() > pos) stage(p + pos, mid.getSize() - pos);
}

bool EncodingConvert::encConvertToUtf32(int /*fromCp*/, bool bigEndian, const unsigned char* data,
                                        uint32_t length, DataBuffer& out, LogBase& log) {
  bool ok = true;
  uint32_t i = 0;
  // An ASCII byte grows to four bytes, the largest growth there is. The 64-bit factor keeps the
  // product from wrapping for inputs of 1 GiB and more.
  reserveMore(out, 4ull * length);
  while (i < length) {
    uint32_t n = 0;
    // the longest stretch of well-formed text, converted in one go
    uint32_t j = i;
    while (j < length && (n = utf8SequenceLength(data + j, length - j)) != 0) j += n;
    if (j > i && !utf8ToUtf32(bigEndian, data + i, j - i, out)) return false;
    i = j;
    if (i >= length) break;
    // The bad sequence makes the result false, but the loop goes on, so the well-formed text after
    // it is still converted.
    ok = false;
    m_hadErrors = true;
    uint32_t bad =
        static_cast<uint32_t>(utf8BadSequenceLength(data + i, static_cast<int>(length - i)));
    if (m_errorAction != 0) handleUtf8Error(data + i, bad, out, log);
    i += bad;
  }
  return ok;
}

// Prepares the source for convertNormal: removes a byte-order mark, puts units into little-endian
// order, and turns UTF-32 into UTF-8 and UTF-7 into UTF-16LE. GSM and US-ASCII sources are partly
// or wholly settled here.
bool EncodingConvert::convert_a(int fromCp, int toCp, const unsigned char* data, uint32_t length,
                                DataBuffer& out, LogBase& log) {
  LogContextExitor ctx(log, "convert_a", log.verbose());
  if (!data || !length) return true;

  // Byte-order marks name the byte order and are skipped.
  static const unsigned char kFeff[] = {0xFE, 0xFF};
  static const unsigned char kFffe[] = {0xFF, 0xFE};
  static const unsigned char k32Be[] = {0x00, 0x00, 0xFE, 0xFF};
  static const unsigned char k32Le[] = {0xFF, 0xFE, 0x00, 0x00};
  static const unsigned char kUtf8Bom[] = {0xEF, 0xBB, 0xBF};
  // bigEndian is the order the data is really in, ownBig the order its code page names. A mark
  // overrides the code page: UTF-16LE input of FE FF 00 41 is read as big-endian and yields "A".
  bool bigEndian = false;
  bool ownBig = false;
  if (fromCp == kCodePageUtf16Le || fromCp == kCodePageUtf16Be) {
    ownBig = bigEndian = fromCp == kCodePageUtf16Be;
    if (hasBom(data, length, kFeff, 2)) {
      bigEndian = true;
      data += 2, length -= 2;
    } else if (hasBom(data, length, kFffe, 2)) {
      bigEndian = false;
      data += 2, length -= 2;
    }
  } else if (isUtf32(fromCp)) {
    ownBig = bigEndian = isUtf32Be(fromCp);
    if (hasBom(data, length, k32Be, 4)) {
      bigEndian = true;
      data += 4, length -= 4;
    } else if (hasBom(data, length, k32Le, 4)) {
      bigEndian = false;
      data += 4, length -= 4;
    }
  } else if (fromCp == kCodePageUtf8 && hasBom(data, length, kUtf8Bom, 3)) {
    data += 3, length -= 3;
  }
  // Input that was nothing but a mark is a success with no output.
  if (!length) return true;

  // Reached when the middle form of a two-stage conversion equals the source page. The data is
  // swapped only if its mark contradicted the code page.
  if (fromCp == toCp) {
    if (bigEndian == ownBig) return out.append(data, length);
    DataBuffer tmp;
    if (!tmp.append(data, length)) return false;
    if (isUtf32(fromCp)) {
      // An incomplete last unit is taken off before the swap: for 10 bytes, 10 & 3 = 2 are surplus
      // and two whole units remain.
      tmp.shorten(tmp.getSize() & 3);
      tmp.byteSwap32();
    } else {
      tmp.shorten(tmp.getSize() & 1);
      tmp.byteSwap16();
    }
    return out.appendDb(tmp);
  }

  // GSM text is converted directly only to and from UTF-8. Any other partner is reached by a
  // further convert_a call with UTF-8 on one side, which cannot come back to this branch.
  if (fromCp == kGsm) {
    if (toCp == kCodePageUtf8) return gsmToUtf8(data, static_cast<int>(length), out, log);
    DataBuffer utf8;
    gsmToUtf8(data, static_cast<int>(length), utf8, log);
    return convert_a(kCodePageUtf8, toCp, utf8.getData(), utf8.getSize(), out, log);
  }
  if (toCp == kGsm) {
    if (fromCp == kCodePageUtf8) return utf8ToGsm(data, length, out);
    DataBuffer utf8;
    if (!convert_a(fromCp, kCodePageUtf8, data, length, utf8, log)) return false;
    return utf8ToGsm(utf8.getData(), utf8.getSize(), out);
  }

  if (fromCp == kCodePageUsAscii &&
      ((toCp >= 1250 && toCp <= 1258) || (toCp >= kCodePageLatin1 && toCp <= 28605) ||
       toCp == kCodePageUtf8)) {
    // The single-byte targets take the bytes as they are, those from 0x80 up included. For UTF-8
    // such bytes are left out, since one alone is not well-formed: 41 E9 42 gives 41 42.
    if (toCp != kCodePageUtf8) return out.append(data, length);
    unsigned char* room = outRoom(out, length);
    if (!room) return false;
    uint32_t o = 0;
    for (uint32_t i = 0; i < length; ++i)
      if (data[i] < 0x80) room[o++] = data[i];
    out.addToSize(o);
    return true;
  }

  // Bring the source to UTF-8 or host-order UTF-16.
  DataBuffer norm;
  if (isUtf32(fromCp)) {
    if (length < 4) return true;
    DataBuffer units;
    if (!units.append(data, length & ~3u)) return false;
    if (bigEndian) units.byteSwap32();
    // Held in a variable so that the characters that did convert still reach the target; the
    // failure is joined to the result afterwards. The UTF-7 branch does the same with wellFormed.
    const bool unitsOk = utf32UnitsToUtf8(toCp, units, norm, log);
    return convertNormal(kCodePageUtf8, toCp, norm.getData(), norm.getSize(), out, log) && unitsOk;
  }
  if (fromCp == kCodePageUtf7) {
    const bool wellFormed = utf7DecodeBytes(data, length, norm);
    if (!wellFormed) {
      m_hadErrors = true;
      log.logError("Malformed UTF-7 input.");
    }
    return convertNormal(kCodePageUtf16Le, toCp, norm.getData(), norm.getSize(), out, log) &&
           wellFormed;
  }
  if (fromCp == kCodePageUtf16Le || fromCp == kCodePageUtf16Be) {
    if (bigEndian) {
      if (length < 2) return true;
      appendSwapped16(norm, data, length);
      data = norm.getData();
      length = norm.getSize();
    }
    // The bytes are little-endian by now, whichever UTF-16 page the caller named, and
    // convertNormal tests for UTF-16 under this number alone. m_lastFromCodePage is left
    // unchanged.
    fromCp = kCodePageUtf16Le;
  }
  return convertNormal(fromCp, toCp, data, length, out, log);
}

// A UTF-32 unit that is no Unicode scalar value is unconvertible: the error
// action applies where the UTF-8 text is the result, otherwise it is dropped.
bool EncodingConvert::utf32UnitsToUtf8(int toCp, const DataBuffer& units, DataBuffer& norm,
                                       LogBase& log) {
  const unsigned char* p = units.getData();
  const uint32_t count = units.getSize() / 4;
  bool ok = true;
  uint32_t i = 0;
  while (i < count) {
    // Converts up to the first invalid unit and returns how many units that took, so i then stands
    // on the bad unit or at the end.
    i += utf32ToUtf8Until(p + 4 * i, count - i, norm);
    if (i == count) break;
    ok = false;
    m_hadErrors = true;
    // When m_outMarks is set, this UTF-8 is the middle form of a two-stage conversion and not the
    // result, so the unit is dropped as it is for other targets.
    if (toCp == kCodePageUtf8 && !m_outMarks)
      handleSourceBytes(m_lastFromCodePage, p + 4 * i, 4, norm, log);
    ++i;
  }
  if (!ok) log.logError("UTF-32 input holds values that are not Unicode characters.");
  return ok;
}

// Expects input already prepared by convert_a, with UTF-16 in little-endian order. Pairs with
// UTF-16LE on one side are converted in one step; when neither side is UTF-16LE, pivot takes over.
bool EncodingConvert::convertNormal(int fromCp, int toCp, const unsigned char* data,
                                    uint32_t length, DataBuffer& out, LogBase& log) {
  if (!length) return true;
  if (fromCp == toCp) return out.append(data, length);
  if (fromCp == kCodePageUtf16Le && toCp == kCodePageUtf8) {
    if (log.verbose()) log.logInfo("converting from utf-16 to utf-8");
    return convertFromUnicode(data, length, out, log);
  }
  if (fromCp == kCodePageUtf16Le) {
    // An estimate of one byte per 2-byte unit and a little spare, which multi-byte targets can
    // exceed.
    reserveMore(out, length / 2 + 4);
    return convertFromUnicodeHC(toCp, data, length, out, log);
  }
  if (fromCp == kCodePageUtf8 && toCp == kCodePageUtf16Le) {
    if (log.verbose()) log.logInfo("converting from utf-8 to utf-16");
    return cv_utf8_to_utf16(data, length, out, log);
  }
  if (toCp == kCodePageUtf16Le) {
    reserveMore(out, 2ull * length);
    return convertToUnicodeHC(fromCp, data, length, out, log);
  }
  return pivot(fromCp, toCp, data, length, out, log);
}

bool EncodingConvert::convertFromUnicodeHC(int toCp, const unsigned char* utf16, uint32_t length,
                                           DataBuffer& out, LogBase& log) {
  LogContextExitor ctx(log, "convertFromUnicodeHC", log.verbose());
  if (log.verbose()) {
    log.logDataInt("toCodePage", toCp);
    log.logDataInt("inDataLen", static_cast<int>(length));
    log.logDataInt("isLittleEndian", 1);
  }
  // The table is loaded on demand, so this must succeed before getHashFromUnicode is asked for it.
  if (!ensureHashFromUnicode(toCp, log)) return false;
  const HashConvert* table = getHashFromUnicode(toCp);
  if (needsArabicDigitFold(toCp) && utf16 && length) {
    // Arabic-Indic digits are written as the ASCII digits
    DataBuffer copy;
    // Folding writes in place and the input is const, hence the copy, which must live until the
    // table walk is done.
    if (!copy.append(utf16, length)) return false;
    foldArabicDigitsInPlace(copy.getData(), copy.getSize() / 2);
    return walkFromUnicodeTable(table, copy.getData(), copy.getSize(), out, log);
  }
  return walkFromUnicodeTable(table, utf16, length, out, log);
}

bool EncodingConvert::convertToUnicodeHC(int fromCp, const unsigned char* data, uint32_t length,
                                         DataBuffer& out, LogBase& log) {
  LogContextExitor ctx(log, "convertToUnicodeHC", log.verbose());
  if (log.verbose()) {
    log.logDataInt("fromCodePage", fromCp);
    log.logDataInt("inDataLen", static_cast<int>(length));
  }
  if (!ensureHashToUnicode(fromCp, log)) {
    if (log.verbose()) log.logError("ensureHashToUnicode failed.");
    return false;
  }
  // In a multi-byte page a character may take more than one byte, so it has a walk of its own; for
  // the others a lookup by single byte is enough.
  if (isMultiByteCodePage(fromCp))
    return convertToUnicodeHCVar(getHashToUnicode(fromCp), fromCp, data, length, out, log);
  return convertToUnicodeByLookup(getUnicodeLookup(fromCp), data, length, out, log);
}

// ---------------------------------------------------------------------------
// Error actions

struct EncodingConvert::SavedState {
  // The fields nestedConvert puts back. It fills them by position, so their order here must match
  // its initialiser.
  int action, lastFrom, lastTo;
  bool marking, honouring;
  MarkList* outMarks;
};

// The way out for all error output. Without a mark list the bytes go straight to out; with one
// they are set aside, along with the current size of out as the place they belong.
void EncodingConvert::emitFinal(DataBuffer& out, const unsigned char* p, uint32_t n) {
  if (!n) return;
  if (!m_outMarks) {
    out.append(p, n);
    return;
  }
  // The mark is made before its bytes are added, since the old size of the store is where they
  // start. With 6 bytes in out, 3 bytes stored and n = 1, the mark is {6, 3, 1}.
  m_outMarks->marks.push_back(
      Mark{out.getSize(), static_cast<uint32_t>(m_outMarks->bytes.size()), n});
  m_outMarks->bytes.append(reinterpret_cast<const char*>(p), n);
}

// Converts a bad sequence on behalf of an error action, using this same object. The action is
// switched off meanwhile, as a sequence that fails again would otherwise start the action again
// without end. m_outMarks is cleared so that the result lands wholly in tmp.
bool EncodingConvert::nestedConvert(int fromCp, int toCp, const unsigned char* p, uint32_t n,
                                    DataBuffer& tmp, LogBase& log) {
  SavedState s{m_errorAction, m_lastFromCodePage, m_lastToCodePage,
               m_marking,     m_honouring,        m_outMarks};
  m_errorAction = 0;
  m_marking = m_honouring = false;
  m_outMarks = nullptr;
  bool ok = EncConvert(fromCp, toCp, p, n, tmp, log);
  m_errorAction = s.action;
  m_lastFromCodePage = s.lastFrom;
  m_lastToCodePage = s.lastTo;
  m_marking = s.marking;
  m_honouring = s.honouring;
  m_outMarks = s.outMarks;
  // EncConvert has reset the flag, yet a nested conversion takes place only because of an error.
  m_hadErrors = true;
  return ok;
}

// Writes the bytes as hex digits in the order given, as one reference: E9 becomes "&#xE9;" and the
// two bytes 41 26 become "&#x4126;". The digits show bytes, not a code point.
void EncodingConvert::appendHexReference(DataBuffer& out, const unsigned char* p, uint32_t n) {
  static const char kHex[] = "0123456789ABCDEF";
  // Room for "&#x", ";" and two digits for each of up to 8 bytes, 20 in all; longer sequences take
  // the branch below.
  unsigned char buf[4 + 2 * 8];
  DataBuffer big;
  unsigned char* w = buf;
  if (n > 8) {
    // rare: long sequences from a back-conversion
    big.append("&#x", 3);
    for (uint32_t i = 0; i < n; ++i) {
      big.appendChar(static_cast<unsigned char>(kHex[p[i] >> 4]));
      big.appendChar(static_cast<unsigned char>(kHex[p[i] & 15]));
    }
    big.appendChar(';');
    emitFinal(out, big.getData(), big.getSize());
    return;
  }
  *w++ = '&', *w++ = '#', *w++ = 'x';
  for (uint32_t i = 0; i < n; ++i) {
    *w++ = static_cast<unsigned char>(kHex[p[i] >> 4]);
    *w++ = static_cast<unsigned char>(kHex[p[i] & 15]);
  }
  *w++ = ';';
  emitFinal(out, buf, static_cast<uint32_t>(w - buf));
}

// Applies the error action to UTF-16 text the target cannot hold: 1 writes the replacement, 2 a
// hex reference, 7 the raw bytes, 6 the text in the alternative code page. Any other value drops
// it, though m_hadErrors is still set.
void EncodingConvert::handleUnitError(const unsigned char* unit, uint32_t n, DataBuffer& out,
                                      LogBase& log) {
  m_hadErrors = true;
  switch (m_errorAction) {
    case 1:
      emitFinal(out, m_replacement, static_cast<uint32_t>(m_replacementLen));
      return;
    case 2:
    case 7: {
      const unsigned char* p = unit;
      uint32_t len = n;
      // Declared outside the if because p may point into it until the output is written.
      DataBuffer source;
      if (m_honouring) {
        // show the bytes of the text being converted, not its UTF-16 form
        nestedConvert(kCodePageUtf16Le, m_lastFromCodePage, unit, n, source, log);
        p = source.getData();
        len = source.getSize();
      }
      if (m_errorAction == 2)
        appendHexReference(out, p, len);
      else
        emitFinal(out, p, len);
      return;
    }
    case 6: {
      DataBuffer alt;
      nestedConvert(kCodePageUtf16Le, m_altToCodePage ? m_altToCodePage : m_lastToCodePage, unit, n,
                    alt, log);
      emitFinal(out, alt.getData(), alt.getSize());
      return;
    }
    default:
      return;
  }
}

void EncodingConvert::handleUtf8Error(const unsigned char* p, uint32_t n, DataBuffer& out,
                                      LogBase& log) {
  m_hadErrors = true;
  handleSourceBytes(kCodePageUtf8, p, n, out, log);
}

// The counterpart of handleUnitError for bytes still in the source page, so no conversion back is
// needed to show them. It leaves setting m_hadErrors for a dropped or replaced sequence to its
// callers.
void EncodingConvert::handleSourceBytes(int fromCp, const unsigned char* p, uint32_t n,
                                        DataBuffer& out, LogBase& log) {
  switch (m_errorAction) {
    case 1:
      emitFinal(out, m_replacement, static_cast<uint32_t>(m_replacementLen));
      return;
    case 2:
      appendHexReference(out, p, n);
      return;
    case 6: {
      DataBuffer alt;
      nestedConvert(fromCp, m_altToCodePage ? m_altToCodePage : m_lastToCodePage, p, n, alt, log);
      emitFinal(out, alt.getData(), alt.getSize());
      return;
    }
    case 7:
      emitFinal(out, p, n);
      return;
    default:
      return;
  }
}

// Returns true only for action 8, when nothing is written and the byte is left to the caller.
// False means the error action has already dealt with it.
bool EncodingConvert::handleByteError(unsigned char b, DataBuffer& out, LogBase& log) {
  m_hadErrors = true;
  if (m_errorAction == 8) return true;  // a genuine UTF-16 unit of the same value
  handleSourceBytes(m_lastFromCodePage, &b, 1, out, log);
  return false;
}

// Both bytes of the pair must be readable at p. Action 8 has no single unit to offer for a pair,
// so only the error flag is set.
void EncodingConvert::handlePairError(const unsigned char* p, DataBuffer& out, LogBase& log) {
  m_hadErrors = true;
  if (m_errorAction == 8) return;
  handleSourceBytes(m_lastFromCodePage, p, 2, out, log);
}

}  // namespace varnok
