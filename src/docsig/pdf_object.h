// The PDF object model: objects parsed on demand from the text of the file
// (_vnPdfObject2 remembers where its value lies in the reader's file
// buffer), objects that own a copy of their value (_vnPdfIndirectObj3:
// objects of object streams, values parsed out of other values, detached
// copies), and _vnPdfDict, the ordered key / value-text pairs of a
// dictionary whose values are interpreted only when asked for.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace varnok {

class DataBuffer;
class LogBase;
class _vnPdf;
class _vnPdfIndirectObj;

using PdfObjPtr = std::shared_ptr<_vnPdfIndirectObj>;

enum PdfKind : uint8_t {
  kPdfNotSet = 0,
  kPdfBool = 1,
  kPdfNumber = 2,
  kPdfString = 3,
  kPdfName = 4,
  kPdfArray = 5,
  kPdfDict = 6,
  kPdfStream = 7,
  kPdfNull = 9,
  kPdfRef = 10
};

enum PdfFlags : uint8_t { kPdfFlagHex = 0x01, kPdfFlagTrailer = 0x02, kPdfFlagInObjStm = 0x40 };

// Logs the integer datum "pdfParseError".
void logPdfParseError(int code, LogBase& log);

struct _vnPdfDictEntry {
  std::string key;           // with its "/", "#" escapes left as they stand
  std::string value;         // the value text as scanned
  uint32_t valueOffset = 0;  // offset of the value in the text the dictionary was parsed from
};

class _vnPdfDict {
 public:
  // Parses "<< ... >>" at p (p is moved past it); base is the start of the
  // text the entry offsets count from.
  bool parseDict(_vnPdf& reader, const unsigned char*& p, const unsigned char* end,
                 const unsigned char* base, LogBase& log);
  void addEntry(const char* key, uint32_t keyLen, const char* value, uint32_t valueLen,
                uint32_t offset);
  void copyFrom(const _vnPdfDict& other) { entries = other.entries; }
  const _vnPdfDictEntry* findEntry(const char* key) const;
  bool hasKey(const char* key) const { return findEntry(key) != nullptr; }
  // The whole value text equals text.
  bool valueEquals(const char* key, const char* text) const;
  void logAllEntries(const char* contextName, LogBase& log) const;

  bool getDictRawValue(const char* key, std::string& out, LogBase& log) const;
  bool getDictName(_vnPdf& reader, const char* key, std::string& out, LogBase& log) const;
  bool getDictBool(_vnPdf& reader, const char* key, bool& out, LogBase& log) const;
  bool getDictNumberText(_vnPdf& reader, const char* key, std::string& out, LogBase& log) const;
  // Decimal integers, checked: a text that is not an integer in range fails.
  bool getDictInt(_vnPdf& reader, const char* key, int64_t& out, LogBase& log) const;
  bool getDictUint(_vnPdf& reader, const char* key, uint32_t& out, LogBase& log) const;
  bool getDictArrayIntValues(_vnPdf& reader, const char* key, std::vector<int64_t>& out,
                             LogBase& log) const;
  bool getDictArrayRefs(_vnPdf& reader, const char* key, std::vector<uint32_t>& objNums,
                        std::vector<uint32_t>& gens, LogBase& log) const;
  PdfObjPtr getDictIndirectObject(_vnPdf& reader, const char* key, LogBase& log) const;
  bool getSubDictionary(_vnPdf& reader, const char* key, _vnPdfDict& out, LogBase& log) const;
  // The first /Filter text and /DecodeParms' /Predictor and /Columns; a
  // one-element filter array (and a one-element parameter array beside it)
  // reads as its element.
  bool getFilterAndParms(_vnPdf& reader, std::string& filter, uint32_t& predictor,
                         uint32_t& columns, LogBase& log) const;
  bool dictWriteToDb(_vnPdf& reader, DataBuffer& out, LogBase& log) const;

  std::vector<_vnPdfDictEntry> entries;
};

class _vnPdfIndirectObj {
 public:
  virtual ~_vnPdfIndirectObj() = default;

  virtual bool loadStreamDict(_vnPdf& reader, LogBase& log) = 0;
  virtual bool loadDict(_vnPdf& reader, LogBase& log) = 0;
  // The stream's data: a window of the file buffer (no copy) or `out`.
  virtual bool decodeStreamData2(_vnPdf& reader, uint32_t objNum, uint32_t gen, bool raw,
                                 bool mustDecode, DataBuffer& out, const unsigned char*& data,
                                 uint32_t& length, LogBase& log, uint64_t stopAfter = 0) = 0;
  // The value text of the object (a string with its delimiters, an array
  // with its brackets, a number, a name with its "/").
  virtual bool getValueText(_vnPdf& reader, std::string& out, LogBase& log) = 0;
  virtual bool isInFileBuffer() const = 0;
  // The bytes of a string value of the dictionary, as stored.
  bool getDictStringBytes(_vnPdf& reader, const char* key, std::string& out, LogBase& log);
  // The bytes of a string object.
  bool getStringValue(_vnPdf& reader, std::string& out, LogBase& log);
  bool getName(_vnPdf& reader, std::string& out, LogBase& log);
  bool getNumberText(_vnPdf& reader, std::string& out, LogBase& log);
  bool getInteger(_vnPdf& reader, int64_t& out, LogBase& log);
  bool getArrayText(_vnPdf& reader, std::string& out, LogBase& log);

  // Object streams.
  bool cacheObjectStream(_vnPdf& reader, LogBase& log);
  PdfObjPtr getCompressedObject(_vnPdf& reader, uint32_t index, LogBase& log);

  // Signature dictionaries.
  bool getByteRangeData(_vnPdf& reader, DataBuffer& out, LogBase& log);

  int32_t objNum = 0;
  int32_t objStmNum = 0;  // of an object taken from an object stream; of a reference: its number
  uint16_t gen = 0;       // of an object taken from an object stream: its index there
  uint16_t count = 0;     // of a cached object stream: N; of a reference: its generation
  uint8_t kind = kPdfNotSet;
  uint8_t flags = 0;
  std::unique_ptr<_vnPdfDict> dict;
  std::vector<PdfObjPtr> objStmObjects;
  std::vector<uint32_t> objStmNums;  // the object number of each slot, from the header
  bool objStmCached = false;
};

// An object read from the file buffer.
class _vnPdfObject2 : public _vnPdfIndirectObj {
 public:
  bool loadStreamDict(_vnPdf& reader, LogBase& log) override;
  bool loadDict(_vnPdf& reader, LogBase& log) override;
  bool decodeStreamData2(_vnPdf& reader, uint32_t objNum, uint32_t gen, bool raw, bool mustDecode,
                         DataBuffer& out, const unsigned char*& data, uint32_t& length,
                         LogBase& log, uint64_t stopAfter = 0) override;
  bool getValueText(_vnPdf& reader, std::string& out, LogBase& log) override;
  bool isInFileBuffer() const override { return true; }
  // The stream is stored unencrypted in an encrypted document (a cross-reference stream, the
  // metadata under /EncryptMetadata false).
  bool storedInClear(_vnPdf& reader) const;
  // Its data stays encrypted: the document is read without decryption (raw: asked as stored).
  bool staysEncrypted(_vnPdf& reader, bool raw) const;
  // True when the stream has a /Filter that is not decoded here.
  bool isUndecodable(_vnPdf& reader, std::string& filter, uint32_t& predictor, uint32_t& columns,
                     LogBase& log);

  uint32_t valueOffset = 0;       // the value's first byte (a stream's "<<")
  uint32_t valueEnd = 0;          // just after the value (a stream's ">>")
  uint32_t streamDataOffset = 0;  // first data byte; 0 for no stream
  uint32_t streamLength = 0;
};

// An object that owns its value.
class _vnPdfIndirectObj3 : public _vnPdfIndirectObj {
 public:
  bool loadStreamDict(_vnPdf& reader, LogBase& log) override { return loadDict(reader, log); }
  bool loadDict(_vnPdf& reader, LogBase& log) override;
  bool decodeStreamData2(_vnPdf& reader, uint32_t objNum, uint32_t gen, bool raw, bool mustDecode,
                         DataBuffer& out, const unsigned char*& data, uint32_t& length,
                         LogBase& log, uint64_t stopAfter = 0) override;
  bool getValueText(_vnPdf& reader, std::string& out, LogBase& log) override;
  bool isInFileBuffer() const override { return false; }
  bool writeToDb3(_vnPdf& reader, DataBuffer& out, LogBase& log);

  bool boolValue = false;
  std::string payload;  // the value text; the decoded data of a detached stream
};

PdfObjPtr newObject2();
PdfObjPtr newIndirectObj3();

}  // namespace varnok
