// _vnPdf: the PDF reader. It holds a whole file in memory, reads the
// cross-reference data that the last "startxref" leads to (classic tables
// and cross-reference streams, following /Prev), keeps the trailers and the
// file identifier, starts the standard security handler, and fetches
// objects by number from its cache, the file or an object stream.
//
// Every scan is bounded: offsets and counts read from the file are checked
// before use, nesting is at most kMaxNesting deep and walked on explicit
// stacks, fetches nest at most kMaxFetchDepth deep and never re-enter an
// object whose fetch is under way, and decoded data is capped.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/data_buffer.h"
#include "docsig/pdf_encrypt.h"
#include "docsig/pdf_object.h"

namespace varnok {

class LogBase;

// ---- Lexical functions over [p, end) ----
bool pdfIsWhitespace(unsigned char c);
bool pdfIsDelimiter(unsigned char c);
const unsigned char* skipWhitespaceAndComments(const unsigned char* p, const unsigned char* end);
const unsigned char* skipWhitespace(const unsigned char* p, const unsigned char* end);
const unsigned char* skipDigits(const unsigned char* p, const unsigned char* end);
bool isReference(const unsigned char* p, const unsigned char* end);
bool isObjectHead(const unsigned char* p, const unsigned char* end);
// Two unsigned decimals (whitespace and comments between them); null when
// either has no digit or does not fit in 32 bits.
const unsigned char* parseTwoNumbers(const unsigned char* p, const unsigned char* end,
                                     uint32_t& first, uint32_t& second);
// A whole decimal integer text ("+"/"-" and digits), checked for overflow.
bool pdfParseInteger(const char* p, size_t n, int64_t& out);
// The bytes of a string written in PDF syntax (literal or hex).
bool decodeStringBytes(const unsigned char* p, const unsigned char* end, std::string& out,
                       LogBase& log);

struct _vnPdfXrefSubSection {
  uint32_t sectionOffset = 0;
  uint32_t entryCount = 0;
  uint32_t firstObjNum = 0;
  std::vector<uint8_t> types;            // 0 free, 1 in use, 2 compressed
  std::vector<uint16_t> genOrIndex;      // generation, or index in the object stream
  std::vector<uint32_t> offsetOrStream;  // file offset, or the object stream's number
  bool init(uint32_t offset, uint32_t count, uint32_t first);
};

class _vnPdf {
 public:
  static constexpr int kMaxNesting = 500;
  static constexpr int kMaxFetchDepth = 32;
  static constexpr uint32_t kMaxEntries = 1u << 26;
  static constexpr uint32_t kMaxStreamDecoded = 64u << 20;
  static constexpr uint64_t kMaxKeptDecoded = 1ull << 30;

  _vnPdf();
  virtual ~_vnPdf();
  _vnPdf(const _vnPdf&) = delete;
  _vnPdf& operator=(const _vnPdf&) = delete;

  bool initFromFile(const char* pathUtf8, LogBase& log);
  // Takes the bytes over (the source is left empty).
  bool initFromBytes(DataBuffer& bytes, LogBase& log);
  void clearDocument();

  PdfObjPtr fetchPdfObject(uint32_t objNum, uint32_t gen, LogBase& log);
  PdfObjPtr lookupCachedObject(uint32_t objNum, uint32_t gen);
  PdfObjPtr fetchByReferenceText(const char* text, size_t n, LogBase& log);

  PdfObjPtr getTrailerIndirectObject(const char* key, LogBase& log);
  bool getTrailerEntryRawData(const char* key, std::string& out, LogBase& log);
  bool getTrailerDictionary(const char* key, _vnPdfDict& out, LogBase& log);

  // ---- Tokenizer (over the file buffer or any other text) ----
  // Consumes one direct object; appends its text when out is given; with
  // lengthOut, the /Length of a dictionary at the top level (-1 when none).
  bool scanDirectObject(const unsigned char*& p, const unsigned char* end, std::string* out,
                        int64_t* lengthOut, LogBase& log);
  PdfObjPtr parseNextObject(const unsigned char*& p, const unsigned char* end, LogBase& log);
  PdfObjPtr parseNextObject3(const unsigned char*& p, const unsigned char* end, LogBase& log);
  // 'N G obj' value "endobj"; the head must name wantNum and wantGen when
  // checkNum is set.
  PdfObjPtr parseIndirectObjectAt(const unsigned char*& p, const unsigned char* end, bool checkNum,
                                  uint32_t wantNum, uint32_t wantGen, LogBase& log);

  // ---- Data kept for the other parts of the reader ----
  const unsigned char* fileData() const { return m_file.getData(); }
  uint32_t fileSize() const { return m_file.getSize(); }
  uint32_t documentLength() const { return m_file.getSize(); }
  const std::vector<_vnPdfXrefSubSection>& subsections() const { return m_subsections; }
  const std::vector<PdfObjPtr>& trailers() const { return m_trailers; }
  _vnPdfEncrypt& readerHandler() { return m_encrypt; }
  const DataBuffer& fileId1() const { return m_fileId1; }
  int majorVersion() const { return m_pdfMajorVersion; }
  int minorVersion() const { return m_pdfMinorVersion; }
  uint32_t linearizedObjNum() const { return m_linearizedObjNum; }
  // Decoded bytes kept by the document (cached object streams); false when
  // adding n would pass the cap.
  bool keepDecoded(uint64_t n, LogBase& log);
  bool probeMode() const { return m_probe; }
  // A fetch met an in-use cross-reference entry that does not lead to its
  // object (another object's head, no object, a broken object stream): the
  // first such object number. A reference to an object the data does not
  // list is no damage (it is null).
  bool xrefDamaged() const { return m_xrefDamaged; }
  uint32_t damagedObjNum() const { return m_damagedObjNum; }

  // The user and owner passwords (UTF-8), kept across loads.
  void setPasswords(const std::string& user, const std::string& owner) {
    m_encrypt.setPasswords(user, owner);
  }

 private:
  // The steps after the bytes are in the file buffer: the structure, the file identifier and
  // the security handler. (Every scan is bounded by the end of the buffer, so no 0 byte is
  // added after the file: that would copy it.)
  bool parseLoaded(LogBase& log);
  bool initialParse(LogBase& log);
  bool initFileIds(LogBase& log);
  bool initEncrypt(LogBase& log);
  bool parseXref(uint32_t position, uint32_t& trailerPos, bool& haveTrailer, uint32_t& classicNext,
                 bool& toClassic, LogBase& log);
  bool parseClassicXref(uint32_t position, uint32_t& trailerPos, bool& haveTrailer, LogBase& log);
  bool parseXrefStreams(uint32_t position, uint32_t& classicNext, bool& toClassic, LogBase& log);
  bool readXrefStreamEntries(_vnPdfObject2& xs, uint32_t position, LogBase& log);
  PdfObjPtr parseTrailerAt(uint32_t trailerPos, int code, LogBase& log);
  PdfObjPtr fetchFromXrefSubSection(const _vnPdfXrefSubSection& ss, uint32_t objNum, uint32_t gen,
                                    bool& tried, LogBase& log);
  uint32_t findKeywordBackwards(uint32_t fromOffset, const char* keyword, bool& found);
  bool noteSectionOffset(uint32_t offset, LogBase& log);
  bool addEntries(uint32_t n, LogBase& log);
  void noteDamage(uint32_t objNum);

  DataBuffer m_file;
  std::vector<PdfObjPtr> m_trailers;
  std::vector<_vnPdfXrefSubSection> m_subsections;
  std::unordered_map<uint64_t, PdfObjPtr> m_cache;
  std::vector<uint64_t> m_fetching;  // objects whose fetch is under way
  std::unordered_set<uint32_t> m_sectionOffsets;
  uint32_t m_totalEntries = 0;
  uint64_t m_keptDecoded = 0;
  _vnPdfEncrypt m_encrypt;
  uint32_t m_linearizedObjNum = 0;
  DataBuffer m_fileId1, m_fileId2;
  char m_versionText[16] = {};
  int m_pdfMajorVersion = 1;
  int m_pdfMinorVersion = 7;
  bool m_probe = false;
  bool m_xrefDamaged = false;
  uint32_t m_damagedObjNum = 0;
};

}  // namespace varnok
