/*
 * Loads a PDF from a path or a byte buffer, maps its object numbers to storage places and fetches
 * objects on demand. Both entry points clear the old state, fill m_file and run parseLoaded, which
 * reads the cross-reference chain, then the file IDs, then the encryption settings. The chain is
 * walked from the newest section to the oldest, filling m_subsections and m_trailers in that
 * order, so searches from the front meet the latest revision first. Fetches go through m_cache,
 * then the subsections, and may recurse when an object lies inside an object stream. Offsets are
 * 32-bit throughout, which is why larger files are refused.
 */
#include "docsig/pdf_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "core/log_base.h"
#include "fileio/buffer_files.h"

namespace varnok {

namespace {

// Packs number and generation into one map key, with the generation in the low 16 bits: object 12
// generation 0 gives 786432, and generation 1 gives 786433.
uint64_t cacheKey(uint32_t num, uint32_t gen) {
  return (static_cast<uint64_t>(num) << 16) | (gen & 0xFFFF);
}

// The remaining length is compared before the bytes, so a word cut off by the end of the buffer is
// a mismatch and not a read past it. p must not lie beyond end, because the difference is cast to
// an unsigned type.
bool startsWith(const unsigned char* p, const unsigned char* end, const char* word) {
  size_t n = strlen(word);
  return static_cast<size_t>(end - p) >= n && memcmp(p, word, n) == 0;
}

// Reads an unsigned big-endian integer of w bytes.
uint64_t readBigEndian(const unsigned char* p, uint32_t w) {
  // A width of 0 yields 0, and bytes 01 02 yield 258. Widths above 8 would shift the leading bytes
  // out, so callers must keep w within 8.
  uint64_t v = 0;
  for (uint32_t i = 0; i < w; ++i) v = (v << 8) | p[i];
  return v;
}

// Restores a fetch-in-progress list on every exit.
struct FetchMark {
  // Holds a reference, so the list must outlive the mark. Marks are scoped objects that end in
  // reverse order of creation, which is why removing the last element removes this mark's own key.
  std::vector<uint64_t>& list;
  FetchMark(std::vector<uint64_t>& l, uint64_t key) : list(l) { list.push_back(key); }
  ~FetchMark() { list.pop_back(); }
};

}  // namespace

// Sizes three parallel arrays that share one index: slot i describes object first + i. Each slot
// starts as type 0, so an entry that is not filled in later counts as free.
bool _vnPdfXrefSubSection::init(uint32_t offset, uint32_t count, uint32_t first) {
  sectionOffset = offset;
  entryCount = count;
  firstObjNum = first;
  try {
    types.assign(count, 0);
    genOrIndex.assign(count, 0);
    offsetOrStream.assign(count, 0);
  } catch (...) {
    // An allocation failure can strike after one or two arrays have grown. Emptying all three and
    // zeroing the counts keeps entryCount in step with the array lengths.
    types.clear();
    genOrIndex.clear();
    offsetOrStream.clear();
    sectionOffset = entryCount = firstObjNum = 0;
    return false;
  }
  return true;
}

_vnPdf::_vnPdf() = default;
_vnPdf::~_vnPdf() = default;

// Drops what belongs to the previous document, so one instance can load several in turn. Cached
// objects, subsections and recorded offsets refer to the old bytes and would give wrong answers
// against new ones.
void _vnPdf::clearDocument() {
  m_cache.clear();
  m_trailers.clear();
  m_subsections.clear();
  m_fetching.clear();
  m_sectionOffsets.clear();
  m_totalEntries = 0;
  m_keptDecoded = 0;
  m_file.clear();
  m_fileId1.clear();
  m_fileId2.clear();
  m_linearizedObjNum = 0;
  m_xrefDamaged = false;
  m_damagedObjNum = 0;
  m_encrypt.resetHandler();
}

void _vnPdf::noteDamage(uint32_t objNum) {
  // Only the first damaged object is remembered; later calls leave its number in place until
  // clearDocument resets the flag.
  if (m_xrefDamaged) return;
  m_xrefDamaged = true;
  m_damagedObjNum = objNum;
}

bool _vnPdf::initFromFile(const char* pathUtf8, LogBase& log) {
  LogContextExitor ctx(log, "initFromFile");
  clearDocument();
  struct stat st {};
  // The size is tested before loading, so an oversized file is not read into memory first. If stat
  // itself fails, the check is skipped and loadFileUtf8 decides whether the path can be read.
  if (stat(pathUtf8, &st) == 0 && static_cast<uint64_t>(st.st_size) >= 0xFFFFFFFFull) {
    log.logError("PDF files of 4 GiB or more are not loaded.");
    log.logError("Failed to load PDF file.");
    return false;
  }
  if (!loadFileUtf8(m_file, pathUtf8, &log)) {
    log.logError("Failed to load PDF file.");
    return false;
  }
  if (m_file.getSize() == 0) {
    log.logError("Empty PDF.");
    return false;
  }
  return parseLoaded(log);
}

bool _vnPdf::initFromBytes(DataBuffer& bytes, LogBase& log) {
  clearDocument();
  if (bytes.getSize() == 0) {
    log.logError("Empty PDF");
    return false;
  }
  if (bytes.getSize() >= 0xFFFFFFFEu) {
    log.logError("PDF files of 4 GiB or more are not loaded.");
    return false;
  }
  m_file.takeData(bytes);
  return parseLoaded(log);
}

// The order matters: the IDs and the encryption entry are both looked up in trailers that
// initialParse collects, and the IDs are already filled in when the encryption handler receives
// this document.
bool _vnPdf::parseLoaded(LogBase& log) {
  if (!initialParse(log)) return false;
  if (!initFileIds(log)) {
    log.logError("Failed to get file IDs");
    return false;
  }
  if (!initEncrypt(log)) {
    log.logError("Failed to initialize encryption params.");
    return false;
  }
  return true;
}

// Scans towards the start and returns the last occurrence that has whitespace on both sides. The
// result 0 is also what a miss returns, so callers must look at found.
uint32_t _vnPdf::findKeywordBackwards(uint32_t fromOffset, const char* keyword, bool& found) {
  found = false;
  const unsigned char* d = m_file.getData();
  uint32_t n = static_cast<uint32_t>(strlen(keyword));
  // Ensures the scan starts at index 2 or higher, so neither the subtraction below nor the look at
  // the preceding byte can go under 0.
  if (fromOffset + 1 < n + 2) return 0;
  // Starts where the keyword would end exactly at fromOffset: in a 100-byte file searched from 99,
  // a 9-letter keyword is first tried at 91.
  for (uint32_t i = fromOffset + 1 - n; i >= 1; --i) {
    if (d[i] == static_cast<unsigned char>(keyword[0]) && memcmp(d + i, keyword, n) == 0) {
      // At the end of the file the following byte is taken as 0, which is not whitespace, so a
      // keyword that is the very last text does not match.
      unsigned char before = d[i - 1], after = i + n < m_file.getSize() ? d[i + n] : 0;
      auto ws = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
      if (ws(before) && ws(after)) {
        found = true;
        return i;
      }
    }
  }
  return 0;
}

bool _vnPdf::noteSectionOffset(uint32_t offset, LogBase& log) {
  // The set insertion fails for an offset seen before. Callers treat that as a normal end of the
  // chain and not as an error, so a /Prev loop terminates with the sections gathered so far.
  if (!m_sectionOffsets.insert(offset).second) {
    log.logInfo("This cross-reference section was already read; the /Prev chain ends here.");
    log.logDataUint32("sectionOffset", offset);
    return false;
  }
  return true;
}

bool _vnPdf::addEntries(uint32_t n, LogBase& log) {
  // Comparing with the room left, not with a sum, avoids 32-bit wraparound when n is huge. It
  // relies on m_totalEntries staying at or below kMaxEntries, which the refusal here maintains.
  if (n > kMaxEntries - m_totalEntries) {
    log.logError("The cross-reference data lists too many entries.");
    log.logDataUint32("maxEntries", kMaxEntries);
    return false;
  }
  m_totalEntries += n;
  return true;
}

// Adds to the running total only when the amount is accepted, so a refused stream uses up none of
// the budget.
bool _vnPdf::keepDecoded(uint64_t n, LogBase& log) {
  if (m_keptDecoded + n > kMaxKeptDecoded) {
    log.logError("The document's decoded object streams would exceed 1 GiB.");
    return false;
  }
  m_keptDecoded += n;
  return true;
}

bool _vnPdf::initialParse(LogBase& log) {
  LogContextExitor ctx(log, "initialParse");
  m_linearizedObjNum = 0;
  if (m_file.getSize() == 0) {
    log.logError("Empty PDF.");
    return false;
  }
  const unsigned char* base = m_file.getData();
  const unsigned char* end = base + m_file.getSize();
  const unsigned char* docEnd = end;
  if (!startsWith(base, docEnd, "%PDF-")) {
    log.logError("PDF does not begin with %PDF-");
    return false;
  }
  const unsigned char* v = base + 5;
  const unsigned char* ve = v;
  while (ve < docEnd && *ve != '\t' && *ve != '\r' && *ve != ' ' && *ve != '\n') ++ve;
  size_t vlen = static_cast<size_t>(ve - v);
  // At most 11 characters are kept, plus the terminating zero. The text runs up to the first blank
  // or line break, so a header of %PDF-1.7 gives "1.7", then major 1 and minor 7.
  if (vlen > 11) {
    m_versionText[0] = 0;
  } else {
    memcpy(m_versionText, v, vlen);
    m_versionText[vlen] = 0;
    int a = 0, b = 0;
    if (sscanf(m_versionText, "%d.%d", &a, &b) == 2) {
      m_pdfMajorVersion = a;
      m_pdfMinorVersion = b;
      log.logDataInt("m_pdfMajorVersion", a);
      log.logDataInt("m_pdfMinorVersion", b);
    } else {
      // Text that does not read as two numbers joined by a dot is not fatal; the document is then
      // treated as version 1.7.
      m_pdfMajorVersion = 1;
      m_pdfMinorVersion = 7;
    }
  }

  // Linearization probe.
  const unsigned char* q = skipWhitespaceAndComments(ve, docEnd);
  uint32_t n1 = 0, n2 = 0;
  if (q < docEnd && parseTwoNumbers(q, docEnd, n1, n2)) {
    LogContextExitor lctx(log, "checkLinearized");
    log.logDataUint32("firstObjNum", n1);
    // parseTwoNumbers gave the values, but the word after them must be found too, so both digit
    // runs are stepped over again, along with the blanks and comments between them.
    const unsigned char* r = skipWhitespaceAndComments(skipDigits(q, docEnd), docEnd);
    r = skipWhitespaceAndComments(skipDigits(r, docEnd), docEnd);
    if (startsWith(r, docEnd, "obj")) {
      r = skipWhitespaceAndComments(r + 3, docEnd);
      // The first object need not be a linearization dictionary, or even parse, so failures here
      // go to a null log and do not stop the load. m_probe is set only around this one parse.
      LogNull quiet;
      m_probe = true;
      PdfObjPtr probe = parseNextObject(r, docEnd, quiet);
      m_probe = false;
      if (probe && probe->loadDict(*this, quiet) && probe->dict->hasKey("/Linearized")) {
        m_linearizedObjNum = n1;
        log.logDataUint32("LinearizedDictObjNum", n1);
      }
    }
  }

  if (m_file.getSize() <= 8) {
    logPdfParseError(100, log);
    return false;
  }
  bool found = false;
  // The last startxref in the file is used, since an incrementally updated PDF appends a new one
  // behind the older ones.
  uint32_t sx = findKeywordBackwards(m_file.getSize() - 1, "startxref", found);
  if (!found) {
    log.logError("Did not find startxref.");
    logPdfParseError(100, log);
    return false;
  }
  const unsigned char* s = skipWhitespace(base + sx + 9, docEnd);
  uint32_t xrefOffset = 0;
  const unsigned char* s2 = skipDigits(s, docEnd);
  uint64_t val = 0;
  // Stops as soon as the value exceeds 32 bits, so a long run of digits cannot overflow the 64-bit
  // accumulator. The oversized value is then turned down by the file size check below.
  for (const unsigned char* t = s; t < s2 && val <= 0xFFFFFFFFull; ++t) val = val * 10 + (*t - '0');
  if (s2 == s) {
    logPdfParseError(103, log);
    return false;
  }
  if (val >= m_file.getSize()) {
    log.logError("The startxref offset lies beyond the end of the file.");
    logPdfParseError(104, log);
    return false;
  }
  xrefOffset = static_cast<uint32_t>(val);

  // The chain of sections, newest first: classic tables (each with its trailer) and
  // cross-reference streams (a stream's own /Prev chain is followed inside parseXref until it
  // leads to a classic table).
  noteSectionOffset(xrefOffset, log);
  uint32_t pos = xrefOffset;
  // Each pass ends in one of three ways: a classic table yields a trailer whose /Prev gives the
  // next position, a run of streams hands over a classic table's position in next, or neither is
  // set and the chain is complete.
  for (int sections = 0;; ++sections) {
    bool first = sections == 0;
    uint32_t trailerPos = 0, next = 0;
    bool haveTrailer = false, toClassic = false;
    log.logInfo(first ? "-- Parsing xref --" : "-- Parsing next xref --");
    if (!parseXref(pos, trailerPos, haveTrailer, next, toClassic, log)) {
      logPdfParseError(first ? 107 : 109, log);
      return false;
    }
    log.logInfo(first ? "-- Done parsing xref --" : "-- Done parsing next xref --");
    if (!haveTrailer) {
      if (!toClassic) return true;
      pos = next;
      continue;
    }
    if (!first) log.logInfo("-- Parsing trailer --");
    PdfObjPtr trailer = parseTrailerAt(trailerPos, first ? 106 : 109, log);
    if (!trailer) return false;
    if (first) log.logInfo("-- Done parsing trailer --");
    if (trailer->kind != kPdfDict) {
      logPdfParseError(first ? 176 : 177, log);
      return false;
    }
    // The flag marks the object as a trailer before its dictionary is loaded and its entries are
    // used. Pushing in chain order puts the newest trailer at the front of m_trailers.
    trailer->flags |= kPdfFlagTrailer;
    m_trailers.push_back(trailer);
    if (!trailer->loadDict(*this, log)) return false;
    const _vnPdfDictEntry* prev = trailer->dict->findEntry("/Prev");
    if (!prev) {
      log.logInfo("No /Prev. This was the final trailer.");
      return true;
    }
    // A bound on very long chains: the walk stops with success and keeps what was read, unlike the
    // stream limit in parseXrefStreams, which fails the load.
    if (sections >= 501) return true;
    int64_t off = 0;
    // The text must be a whole integer inside the file. The test runs on the signed 64-bit value,
    // so a negative or oversized offset is caught before it is narrowed to 32 bits.
    if (!pdfParseInteger(prev->value.data(), prev->value.size(), off) || off < 0 ||
        off >= static_cast<int64_t>(m_file.getSize())) {
      log.logError("The trailer's /Prev is not an offset inside the file.");
      logPdfParseError(108, log);
      return false;
    }
    log.logDataInt64("prevTrailerIdx", off);
    pos = static_cast<uint32_t>(off);
    if (!noteSectionOffset(pos, log)) return true;
  }
}

PdfObjPtr _vnPdf::parseTrailerAt(uint32_t trailerPos, int code, LogBase& log) {
  const unsigned char* end = m_file.getData() + m_file.getSize();
  // Skips the 7 letters of "trailer"; parseClassicXref has already matched the word at this
  // position. The caller picks the code to log, so the first trailer and later ones can be told
  // apart.
  const unsigned char* p = skipWhitespaceAndComments(m_file.getData() + trailerPos + 7, end);
  PdfObjPtr t = parseNextObject(p, end, log);
  if (!t) logPdfParseError(code, log);
  return t;
}

// Chooses the format by the bytes at the position: the word xref means a classic table, anything
// else is tried as a cross-reference stream. Both output flags are cleared first, so on success
// they report only what this section set.
bool _vnPdf::parseXref(uint32_t position, uint32_t& trailerPos, bool& haveTrailer,
                       uint32_t& classicNext, bool& toClassic, LogBase& log) {
  LogContextExitor ctx(log, "parseXref");
  haveTrailer = false;
  toClassic = false;
  if (position >= m_file.getSize()) return false;
  const unsigned char* p = m_file.getData() + position;
  const unsigned char* end = m_file.getData() + m_file.getSize();
  if (startsWith(p, end, "xref")) return parseClassicXref(position, trailerPos, haveTrailer, log);
  return parseXrefStreams(position, classicNext, toClassic, log);
}

bool _vnPdf::parseClassicXref(uint32_t position, uint32_t& trailerPos, bool& haveTrailer,
                              LogBase& log) {
  if (log.verbose()) log.logInfo("This xref section is a standard cross reference section...");
  const unsigned char* base = m_file.getData();
  const unsigned char* end = base + m_file.getSize();
  const unsigned char* p = skipWhitespaceAndComments(base + position + 4, end);
  if (p >= end) {
    logPdfParseError(250, log);
    return false;
  }
  int numSubsections = 0;
  for (;;) {
    LogContextExitor sctx(log, "subsection");
    if (startsWith(p, end, "trailer")) {
      log.logInfo("xref finished, at trailer...");
      trailerPos = static_cast<uint32_t>(p - base);
      haveTrailer = true;
      return true;
    }
    if (!isObjectHead(p, end)) {
      // After at least one subsection, unexpected text ends the table without an error.
      // haveTrailer then stays false and the caller ends the chain there; with no subsection at
      // all, the table is rejected.
      if (numSubsections > 0) return true;
      logPdfParseError(201, log);
      return false;
    }
    uint32_t first = 0, count = 0;
    const unsigned char* q = parseTwoNumbers(p, end, first, count);
    if (!q) {
      logPdfParseError(202, log);
      return false;
    }
    log.logDataUint32("firstObjNum", first);
    log.logDataUint32("numObjects", count);
    p = skipWhitespaceAndComments(q, end);
    uint64_t left = static_cast<uint64_t>(end - p);
    // The sum is taken in 64 bits and kept under 2^31, so first + i cannot wrap. The count is also
    // tied to the bytes left, so a small file cannot demand huge arrays: with 400 bytes remaining,
    // at most 100 entries pass.
    if (static_cast<uint64_t>(first) + count >= 0x80000000ull || count > left / 4) {
      log.logError("The subsection's first object number or entry count is out of range.");
      logPdfParseError(204, log);
      return false;
    }
    if (!addEntries(count, log)) {
      logPdfParseError(206, log);
      return false;
    }
    m_subsections.emplace_back();
    // The reference holds for the entry loop because nothing is appended to m_subsections until
    // the next subsection begins.
    _vnPdfXrefSubSection& ss = m_subsections.back();
    if (!ss.init(position, count, first)) {
      m_subsections.pop_back();
      logPdfParseError(9117, log);
      return false;
    }
    ++numSubsections;
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t off = 0, gen = 0;
      q = parseTwoNumbers(p, end, off, gen);
      if (!q) {
        logPdfParseError(203, log);
        return false;
      }
      p = skipWhitespaceAndComments(q, end);
      if (p >= end) {
        logPdfParseError(258, log);
        return false;
      }
      if (*p != 'f' && *p != 'n') {
        logPdfParseError(205, log);
        return false;
      }
      bool inUse = *p == 'n';
      // The generation must fit the 16-bit array it is stored in. Only in-use entries need an
      // offset inside the file; for a free entry that column is not a file position.
      if (gen > 0xFFFF || (inUse && off >= m_file.getSize())) {
        log.logError("A cross-reference entry's offset or generation is out of range.");
        log.logDataUint32("objNum", first + i);
        logPdfParseError(207, log);
        return false;
      }
      ss.types[i] = inUse ? 1 : 0;
      ss.offsetOrStream[i] = off;
      ss.genOrIndex[i] = static_cast<uint16_t>(gen);
      p = skipWhitespaceAndComments(p + 1, end);
      if (p >= end) {
        logPdfParseError(259, log);
        return false;
      }
    }
  }
}

// Follows /Prev from stream to stream here and returns to initialParse in two successful cases:
// the chain has ended, or the next section is a classic table, reported through classicNext and
// toClassic.
bool _vnPdf::parseXrefStreams(uint32_t position, uint32_t& classicNext, bool& toClassic,
                              LogBase& log) {
  const unsigned char* base = m_file.getData();
  const unsigned char* end = base + m_file.getSize();
  for (int section = 0;; ++section) {
    if (section > 0) log.logInfo("-------- next xref --------");
    // Up to 51 streams are read in one run; a further one fails the parse.
    if (section >= 51) {
      logPdfParseError(2859, log);
      logPdfParseError(200, log);
      return false;
    }
    const unsigned char* p = base + position;
    if (!isObjectHead(p, end)) {
      log.logError("No cross-reference table or stream at the offset.");
      logPdfParseError(2860, log);
      return false;
    }
    if (log.verbose()) log.logInfo("This xref section is a cross reference stream object...");
    uint32_t n = 0, g = 0;
    if (!parseTwoNumbers(p, end, n, g)) {
      logPdfParseError(2861, log);
      return false;
    }
    PdfObjPtr obj = parseIndirectObjectAt(p, end, false, 0, 0, log);
    if (!obj) {
      logPdfParseError(2840, log);
      return false;
    }
    auto* xs = static_cast<_vnPdfObject2*>(obj.get());
    if (!xs->loadStreamDict(*this, log) || xs->kind != kPdfStream) {
      logPdfParseError(2843, log);
      return false;
    }
    if (!readXrefStreamEntries(*xs, position, log)) return false;
    // A cross-reference stream's dictionary doubles as its trailer, so the stream object joins
    // m_trailers and later lookups such as /ID or /Encrypt treat it like a classic one.
    obj->flags |= kPdfFlagTrailer;
    m_trailers.push_back(obj);
    const _vnPdfDictEntry* prev = xs->dict->findEntry("/Prev");
    if (!prev) return true;
    int64_t off = 0;
    if (!pdfParseInteger(prev->value.data(), prev->value.size(), off) || off < 0 ||
        off >= static_cast<int64_t>(m_file.getSize())) {
      logPdfParseError(2856, log);
      return false;
    }
    log.logInfo("------------------");
    log.logInfo("Parsing next cross-reference section...");
    log.logDataInt64("xrefPrevIdx", off);
    log.logInfo("------------------");
    position = static_cast<uint32_t>(off);
    if (!noteSectionOffset(position, log)) return true;
    if (startsWith(base + position, end, "xref")) {
      classicNext = position;
      toClassic = true;
      return true;
    }
  }
}

bool _vnPdf::readXrefStreamEntries(_vnPdfObject2& xs, uint32_t position, LogBase& log) {
  _vnPdfDict& d = *xs.dict;
  const _vnPdfDictEntry* type = d.findEntry("/Type");
  if (!type) {
    logPdfParseError(2845, log);
    return false;
  }
  if (type->value != "/XRef") {
    logPdfParseError(2846, log);
    return false;
  }
  std::vector<int64_t> w;
  if (!d.getDictArrayIntValues(*this, "/W", w, log)) {
    logPdfParseError(2847, log);
    return false;
  }
  uint32_t size = 0;
  if (!d.getDictUint(*this, "/Size", size, log)) {
    logPdfParseError(2853, log);
    return false;
  }
  uint32_t wd[3] = {0, 0, 0};
  for (size_t i = 0; i < 3 && i < w.size(); ++i) {
    // The upper bound of 8 matches the 64-bit result of readBigEndian. Widths left out of /W stay
    // 0.
    if (w[i] < 0 || w[i] > 8) {
      log.logError("A /W field width is outside 0 to 8.");
      logPdfParseError(2848, log);
      return false;
    }
    wd[i] = static_cast<uint32_t>(w[i]);
  }
  // For /W [1 2 1] an entry takes 4 bytes, and 01 02 10 00 reads as type 1, offset 528, generation
  // 0. A total of 0 is refused, as it would later be a divisor.
  uint32_t entrySize = wd[0] + wd[1] + wd[2];
  if (entrySize == 0) {
    log.logError("The /W field widths add up to 0.");
    logPdfParseError(2848, log);
    return false;
  }
  std::vector<int64_t> index;
  if (d.hasKey("/Index")) {
    if (!d.getDictArrayIntValues(*this, "/Index", index, log)) {
      logPdfParseError(2849, log);
      return false;
    }
  } else {
    // Without /Index the stream describes one run that starts at object 0 and has /Size entries.
    index = {0, static_cast<int64_t>(size)};
  }
  uint64_t needed = 0;
  for (size_t i = 0; i + 1 < index.size(); i += 2) {
    if (index[i] < 0 || index[i + 1] < 0 || index[i] + index[i + 1] >= 0x80000000ll) {
      log.logError("An /Index pair is out of range.");
      logPdfParseError(2850, log);
      return false;
    }
    // Adds up the decoded bytes that all pairs call for: a single pair of 0 and 10 with 4-byte
    // entries needs 40. The total is handed to the decoder along with the stream.
    needed += static_cast<uint64_t>(index[i + 1]) * entrySize;
  }
  DataBuffer decoded;
  const unsigned char* data = nullptr;
  uint32_t len = 0;
  if (!xs.decodeStreamData2(*this, static_cast<uint32_t>(xs.objNum), xs.gen, true, true, decoded,
                            data, len, log, needed)) {
    logPdfParseError(2854, log);
    return false;
  }
  uint32_t at = 0;
  for (size_t i = 0; i + 1 < index.size(); i += 2) {
    LogContextExitor sctx(log, "xref_subsection");
    uint32_t first = static_cast<uint32_t>(index[i]);
    uint32_t count = static_cast<uint32_t>(index[i + 1]);
    uint32_t avail = (len - at) / entrySize;
    bool shortData = count > avail;
    // Entries beyond the data are not kept; one partly present stays free.
    uint32_t keep =
        shortData ? std::min<uint32_t>(count, avail + ((len - at) % entrySize ? 1 : 0)) : count;
    if (!addEntries(keep, log)) {
      logPdfParseError(2851, log);
      return false;
    }
    m_subsections.emplace_back();
    _vnPdfXrefSubSection& ss = m_subsections.back();
    if (!ss.init(position, keep, first)) {
      m_subsections.pop_back();
      logPdfParseError(9117, log);
      return false;
    }
    for (uint32_t k = 0; k < keep && k < avail; ++k) {
      const unsigned char* e = data + at;
      // A type width of 0 means the field is absent, and the entry then counts as type 1, an
      // object stored directly in the file.
      uint64_t t = wd[0] ? readBigEndian(e, wd[0]) : 1;
      uint64_t f2 = readBigEndian(e + wd[0], wd[1]);
      uint64_t f3 = readBigEndian(e + wd[0] + wd[1], wd[2]);
      at += entrySize;
      if (t > 2) {
        log.logDataUint32("entryType", static_cast<uint32_t>(t));
        logPdfParseError(9118, log);
        return false;
      }
      if (t == 1 && (f2 >= m_file.getSize() || f3 > 0xFFFF)) {
        log.logError("A cross-reference entry's offset or generation is out of range.");
        log.logDataUint32("objNum", first + k);
        logPdfParseError(9119, log);
        return false;
      }
      // For type 2 the second field is the number of the containing object stream and the third is
      // the index within it, so the limits differ from those of a file offset.
      if (t == 2 && (f2 > 0x7FFFFFFF || f3 > 0xFFFF)) {
        log.logError("A compressed entry's object stream number or index is out of range.");
        log.logDataUint32("objNum", first + k);
        logPdfParseError(9120, log);
        return false;
      }
      // The range checks above cover types 1 and 2 only. Zeroing a free entry's fields keeps the
      // narrowing casts below from storing truncated leftovers.
      if (t == 0) f2 = f3 = 0;
      ss.types[k] = static_cast<uint8_t>(t);
      ss.offsetOrStream[k] = static_cast<uint32_t>(f2);
      ss.genOrIndex[k] = static_cast<uint16_t>(f3);
    }
    // Once the data has run out, further /Index pairs would have nothing to read. What was
    // gathered still counts as success.
    if (shortData) break;
  }
  return true;
}

PdfObjPtr _vnPdf::lookupCachedObject(uint32_t objNum, uint32_t gen) {
  auto it = m_cache.find(cacheKey(objNum, gen));
  return it == m_cache.end() ? nullptr : it->second;
}

// Answers from the cache when it can, otherwise walks the subsections from the newest. Null means
// failure, with the cause logged.
PdfObjPtr _vnPdf::fetchPdfObject(uint32_t objNum, uint32_t gen, LogBase& log) {
  if (PdfObjPtr hit = lookupCachedObject(objNum, gen)) return hit;
  LogContextExitor ctx(log, "fetchPdfObject");
  uint64_t key = cacheKey(objNum, gen);
  if (objNum > 0x7FFFFFFF || gen > 0xFFFF) {
    log.logError("The object number or generation is out of range.");
    logPdfParseError(9381, log);
    return nullptr;
  }
  // m_fetching lists the fetches now on the call stack. Meeting the same key again means the
  // object depends on itself, and going on would recurse without end.
  if (std::find(m_fetching.begin(), m_fetching.end(), key) != m_fetching.end()) {
    log.logError("The object is needed by its own fetch (a loop).");
    log.logDataUint32("objNum", objNum);
    logPdfParseError(9382, log);
    return nullptr;
  }
  if (m_fetching.size() >= kMaxFetchDepth) {
    log.logError("Fetches nest too deeply.");
    logPdfParseError(9383, log);
    return nullptr;
  }
  // Placed after the checks, so a refused fetch adds nothing to the list. The mark comes off at
  // whichever return follows.
  FetchMark mark(m_fetching, key);
  for (const _vnPdfXrefSubSection& ss : m_subsections) {
    // The lower bound is tested first, so the unsigned subtraction cannot wrap. A subsection with
    // first 10 and count 5 covers 10 to 14: 14 - 10 is 4, which is below 5.
    if (objNum < ss.firstObjNum || objNum - ss.firstObjNum >= ss.entryCount) continue;
    bool tried = false;
    PdfObjPtr obj = fetchFromXrefSubSection(ss, objNum, gen, tried, log);
    // tried separates an entry that does not match from a matching one that could not be read. In
    // the second case the search stops, so an older revision is not returned in place of the
    // damaged newer one.
    if (obj || tried) return obj;
  }
  logPdfParseError(9380, log);
  log.logError("Did not find object number in cross reference subsections.");
  log.logDataUint32("objNum", objNum);
  log.logDataUint32("genNum", gen);
  return nullptr;
}

// genOrIndex has two meanings: for type 2 it is the position inside the object stream, for type 1
// the generation, which must equal the requested one. Other entries leave tried false and return
// null, so the caller moves on.
PdfObjPtr _vnPdf::fetchFromXrefSubSection(const _vnPdfXrefSubSection& ss, uint32_t objNum,
                                          uint32_t gen, bool& tried, LogBase& log) {
  uint32_t i = objNum - ss.firstObjNum;
  uint8_t type = ss.types[i];
  if (type == 2) {
    tried = true;
    LogContextExitor ctx(log, "fetchFromXrefSubSection");
    uint32_t s = ss.offsetOrStream[i];
    // Objects inside object streams have generation 0 by definition, so a request for another
    // generation cannot match.
    if (gen != 0) {
      logPdfParseError(8867, log);
      return nullptr;
    }
    PdfObjPtr stm = lookupCachedObject(s, 0);
    if (!stm) {
      // The stream itself must be stored in the file, not in another object stream.
      for (const _vnPdfXrefSubSection& o : m_subsections) {
        if (s < o.firstObjNum || s - o.firstObjNum >= o.entryCount) continue;
        uint8_t t = o.types[s - o.firstObjNum];
        if (t == 2) {
          log.logError("An object stream is itself listed as compressed.");
          log.logDataUint32("objStmNum", s);
          noteDamage(objNum);
          logPdfParseError(8848, log);
          return nullptr;
        }
        if (t == 1) break;
      }
      stm = fetchPdfObject(s, 0, log);
    }
    if (!stm) {
      noteDamage(objNum);
      logPdfParseError(8844, log);
      return nullptr;
    }
    if (stm->kind != kPdfStream || !stm->isInFileBuffer()) {
      noteDamage(objNum);
      logPdfParseError(8845, log);
      return nullptr;
    }
    // A stream that stays encrypted is a limit on reading and not a sign of broken
    // cross-references, so this exit does not call noteDamage as the neighbouring ones do.
    if (stm->loadStreamDict(*this, log) &&
        static_cast<_vnPdfObject2*>(stm.get())->staysEncrypted(*this, false)) {
      log.logError("The object lies in an object stream that stays encrypted: it is not read.");
      log.logDataUint32("objNum", objNum);
      logPdfParseError(8849, log);
      return nullptr;
    }
    PdfObjPtr obj = stm->getCompressedObject(*this, ss.genOrIndex[i], log);
    if (!obj) {
      noteDamage(objNum);
      logPdfParseError(8846, log);
      return nullptr;
    }
    // The index came from the cross-reference data and the number from the object stream, so the
    // two can disagree. Without this test another object could be cached and returned under the
    // requested number.
    if (static_cast<uint32_t>(obj->objNum) != objNum) {
      std::string msg =
          "expected " + std::to_string(objNum) + " 0 obj in object stream " + std::to_string(s);
      log.logError(msg.c_str());
      log.logDataUint32("foundObjNum", static_cast<uint32_t>(obj->objNum));
      noteDamage(objNum);
      logPdfParseError(8847, log);
      return nullptr;
    }
    // Marked before caching, so later cache hits also show that the object came from an object
    // stream.
    obj->flags |= kPdfFlagInObjStm;
    m_cache[cacheKey(objNum, 0)] = obj;
    return obj;
  }
  if (type == 1 && ss.genOrIndex[i] == gen) {
    tried = true;
    LogContextExitor ctx(log, "fetchFromXrefSubSection");
    uint32_t off = ss.offsetOrStream[i];
    if (off >= m_file.getSize()) {
      noteDamage(objNum);
      logPdfParseError(8840, log);
      return nullptr;
    }
    const unsigned char* p = m_file.getData() + off;
    PdfObjPtr obj =
        parseIndirectObjectAt(p, m_file.getData() + m_file.getSize(), true, objNum, gen, log);
    if (!obj) {
      noteDamage(objNum);
      logPdfParseError(8841, log);
      return nullptr;
    }
    // Only objects that parsed are cached; after a failure, the next request tries the file again.
    m_cache[cacheKey(objNum, gen)] = obj;
    return obj;
  }
  return nullptr;
}

// Takes text such as "12 0 R" and fetches object 12 generation 0. Only the two numbers are parsed
// here; recognising the text as a reference is left to the callers.
PdfObjPtr _vnPdf::fetchByReferenceText(const char* text, size_t n, LogBase& log) {
  if (!text) {
    logPdfParseError(6861, log);
    return nullptr;
  }
  uint32_t a = 0, b = 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  if (!parseTwoNumbers(p, p + n, a, b)) {
    logPdfParseError(6860, log);
    return nullptr;
  }
  PdfObjPtr obj = fetchPdfObject(a, b, log);
  if (!obj) logPdfParseError(6860, log);
  return obj;
}

PdfObjPtr _vnPdf::getTrailerIndirectObject(const char* key, LogBase& log) {
  LogContextExitor ctx(log, "getTrailerIndirectObject");
  for (const PdfObjPtr& t : m_trailers) {
    if (!t->loadDict(*this, log)) {
      logPdfParseError(1791, log);
      return nullptr;
    }
    const _vnPdfDictEntry* e = t->dict->findEntry(key);
    // A trailer where the key is missing or holds a direct value is passed over in favour of an
    // older one. The first reference found is final, even when fetching it fails.
    if (!e || e->value.empty() || e->value.back() != 'R') continue;
    return fetchByReferenceText(e->value.data(), e->value.size(), log);
  }
  return nullptr;
}

// Gives the value text from the newest trailer that has the key, and differs in this from
// getTrailerIndirectObject, which also skips direct values. When no trailer has it, out is left
// unchanged.
bool _vnPdf::getTrailerEntryRawData(const char* key, std::string& out, LogBase& log) {
  LogContextExitor ctx(log, "getTrailerEntryRawData");
  for (const PdfObjPtr& t : m_trailers) {
    if (!t->loadDict(*this, log)) {
      logPdfParseError(1792, log);
      return false;
    }
    const _vnPdfDictEntry* e = t->dict->findEntry(key);
    if (e) {
      out = e->value;
      return true;
    }
  }
  return false;
}

// Accepts both forms a trailer value can take: a reference is fetched and its dictionary copied
// into out, while direct text is parsed into out on the spot.
bool _vnPdf::getTrailerDictionary(const char* key, _vnPdfDict& out, LogBase& log) {
  LogContextExitor ctx(log, "getTrailerDictionary");
  std::string raw;
  if (!getTrailerEntryRawData(key, raw, log)) return false;
  if (!raw.empty() && raw.back() == 'R') {
    PdfObjPtr obj = fetchByReferenceText(raw.data(), raw.size(), log);
    if (!obj || !obj->loadDict(*this, log)) {
      logPdfParseError(3224, log);
      return false;
    }
    out.copyFrom(*obj->dict);
    return true;
  }
  const unsigned char* p = reinterpret_cast<const unsigned char*>(raw.data());
  return out.parseDict(*this, p, p + raw.size(), p, log);
}

bool _vnPdf::initFileIds(LogBase& log) {
  LogContextExitor ctx(log, "initFileIds");
  m_fileId1.clear();
  m_fileId2.clear();
  std::string raw;
  LogNull quiet;
  // The lookup logs to the null log because a missing /ID is acceptable; the load continues with
  // both IDs empty.
  if (!getTrailerEntryRawData("/ID", raw, quiet)) {
    log.logInfo("No /ID in trailer (OK if PDF verison is < 2.0 and the PDF is not encrypted).");
    return true;
  }
  const unsigned char* r = reinterpret_cast<const unsigned char*>(raw.data());
  if (isReference(r, r + raw.size())) {
    // An indirect array is read like any other value.
    PdfObjPtr obj = fetchByReferenceText(raw.data(), raw.size(), log);
    std::string text;
    if (!obj || obj->kind != kPdfArray || !obj->getArrayText(*this, text, log)) {
      log.logError("trailer /ID contains unexpected value.");
      log.logData("value", raw.c_str());
      return false;
    }
    // From here on raw holds the array text, whichever form the trailer used, so one parser serves
    // both cases. The pointer r refers to the former contents and must not be used after the swap.
    raw.swap(text);
  }
  if (raw.empty() || raw[0] != '[') {
    log.logError("trailer /ID contains unexpected value.");
    log.logData("value", raw.c_str());
    return false;
  }
  const unsigned char* p = reinterpret_cast<const unsigned char*>(raw.data());
  const unsigned char* end = p + raw.size();
  DataBuffer* ids[2] = {&m_fileId1, &m_fileId2};
  const unsigned char* q = skipWhitespaceAndComments(p + 1, end);
  // Both strings are required: an array with a single ID fails on the second pass with code 3221.
  // Literal strings in parentheses and hex strings in angle brackets are both accepted.
  for (int k = 0; k < 2; ++k) {
    if (q >= end || (*q != '(' && *q != '<')) {
      logPdfParseError(3220 + k, log);
      log.logData("/ID", raw.c_str());
      return false;
    }
    const unsigned char* s = q;
    std::string bytes;
    // scanDirectObject moves q past the string while s keeps its start, so the decoder receives
    // exactly the text between them, delimiters included.
    if (!scanDirectObject(q, end, nullptr, nullptr, log) || !decodeStringBytes(s, q, bytes, log)) {
      logPdfParseError(3222 + k, log);
      return false;
    }
    ids[k]->append(bytes.data(), static_cast<uint32_t>(bytes.size()));
    q = skipWhitespaceAndComments(q, end);
  }
  log.logDataHexDb("ID_1", m_fileId1);
  log.logDataHexDb("ID_2", m_fileId2);
  return true;
}

bool _vnPdf::initEncrypt(LogBase& log) {
  LogContextExitor ctx(log, "initEncrypt");
  // Resetting first means an unencrypted document ends up with no handler from an earlier load,
  // and an indirect /Encrypt dictionary is fetched before any new handler is set up.
  m_encrypt.resetHandler();
  std::string raw;
  LogNull quiet;
  if (!getTrailerEntryRawData("/Encrypt", raw, quiet)) {
    log.logInfo("No /Encrypt dictionary.  This PDF is not encrypted.");
    return true;
  }
  _vnPdfDict enc;
  if (!raw.empty() && raw.back() == 'R') {
    PdfObjPtr obj = fetchByReferenceText(raw.data(), raw.size(), log);
    if (!obj || !obj->loadDict(*this, log)) {
      logPdfParseError(25190, log);
      return false;
    }
    enc.copyFrom(*obj->dict);
  } else {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(raw.data());
    if (!enc.parseDict(*this, p, p + raw.size(), p, log)) {
      logPdfParseError(25190, log);
      return false;
    }
  }
  // The result decides the whole load: if the handler does not accept the dictionary, parseLoaded
  // fails too.
  return m_encrypt.initFromDict(*this, enc, log);
}

}  // namespace varnok
