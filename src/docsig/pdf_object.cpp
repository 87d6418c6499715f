// Dictionaries and the value accessors of PDF objects.
#include <cstring>

#include "core/log_base.h"
#include "docsig/pdf_reader.h"

namespace varnok {

// Turns the text of PDF dictionaries and objects into typed values on demand. Parsing a dictionary
// only cuts it into key and value texts; the getters later look up a key, read its text and, for a
// value ending in R, may go back to the reader to fetch the object referred to. Objects come in
// two forms, one reading its text from the reader's file buffer and one from its own payload, and
// both build their dictionary on the first loadDict call and keep it. The typed getters of the
// base class work on either form through getValueText. Failures log a numeric code and return
// false or null, while a missing key mostly returns quietly.
PdfObjPtr newObject2() {
  return std::make_shared<_vnPdfObject2>();
}
PdfObjPtr newIndirectObj3() {
  return std::make_shared<_vnPdfIndirectObj3>();
}

namespace {

// Views the string's bytes without copying, so the pointer holds only while the string lives
// unchanged. Callers therefore keep the string in a named variable or in a dictionary entry during
// the parse.
const unsigned char* u(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// Tells a reference such as "12 0 R" from a direct value by its last byte alone; the numbers are
// left to the reader to parse.
bool endsWithR(const std::string& v) {
  return !v.empty() && v.back() == 'R';
}

}  // namespace

// ---- _vnPdfDict ----

bool _vnPdfDict::parseDict(_vnPdf& reader, const unsigned char*& p, const unsigned char* end,
                           const unsigned char* base, LogBase& log) {
  // Works on a local cursor q and moves p only on success, so after a failure the caller's p still
  // stands at the start. Entries added before the failure stay in the dictionary, and a second
  // parse into the same object adds to what is there.
  if (p >= end) {
    logPdfParseError(1039, log);
    return false;
  }
  if (end - p < 2 || p[0] != '<' || p[1] != '<') {
    logPdfParseError(1040, log);
    return false;
  }
  const unsigned char* q = skipWhitespaceAndComments(p + 2, end);
  for (;;) {
    if (q >= end) {
      logPdfParseError(1041, log);
      return false;
    }
    if (*q == '>') {
      // The closing mark needs both characters, and the bound is tested before q[1] is read, so
      // text ending in a single ">" fails instead of reading past the end.
      if (q + 1 >= end || q[1] != '>') {
        logPdfParseError(1041, log);
        return false;
      }
      p = q + 2;
      return true;
    }
    if (*q != '/') {
      logPdfParseError(1042, log);
      return false;
    }
    // The key starts at its "/" and runs to the next white space or delimiter. In "/A/B" the
    // second slash ends the key, giving key "/A" and value "/B". Lookups must therefore pass the
    // slash as well.
    const unsigned char* k = q++;
    while (q < end && !pdfIsWhitespace(*q) && !pdfIsDelimiter(*q)) ++q;
    const unsigned char* kEnd = q;
    q = skipWhitespaceAndComments(q, end);
    const unsigned char* v = q;
    // The scan only has to move q past one value, so nested dictionaries and arrays are kept as
    // plain text here and are parsed when a getter asks for them.
    if (!reader.scanDirectObject(q, end, nullptr, nullptr, log)) {
      logPdfParseError(1043, log);
      return false;
    }
    // With base at the start of "<< /Length 42 >>", this stores key "/Length", value "42" and
    // offset 11. The entry copies both texts, so it does not depend on the parsed buffer
    // afterwards.
    addEntry(reinterpret_cast<const char*>(k), static_cast<uint32_t>(kEnd - k),
             reinterpret_cast<const char*>(v), static_cast<uint32_t>(q - v),
             static_cast<uint32_t>(v - base));
    q = skipWhitespaceAndComments(q, end);
  }
}

void _vnPdfDict::addEntry(const char* key, uint32_t keyLen, const char* value, uint32_t valueLen,
                          uint32_t offset) {
  // Entries keep their order of arrival and duplicates are not merged; findEntry then returns the
  // first one.
  entries.push_back({std::string(key, keyLen), std::string(value, valueLen), offset});
}

// The result points into the entries vector, so adding an entry or copying another dictionary over
// this one invalidates it.
const _vnPdfDictEntry* _vnPdfDict::findEntry(const char* key) const {
  for (const _vnPdfDictEntry& e : entries)
    if (e.key == key) return &e;
  return nullptr;
}

bool _vnPdfDict::valueEquals(const char* key, const char* text) const {
  const _vnPdfDictEntry* e = findEntry(key);
  return e && e->value == text;
}

void _vnPdfDict::logAllEntries(const char* contextName, LogBase& log) const {
  LogContextExitor ctx(log, contextName);
  for (const _vnPdfDictEntry& e : entries) log.logData(e.key.c_str(), e.value.c_str());
}

bool _vnPdfDict::getDictRawValue(const char* key, std::string& out, LogBase& log) const {
  const _vnPdfDictEntry* e = findEntry(key);
  if (!e) return false;
  if (e->value.empty()) {
    logPdfParseError(6910, log);
    return false;
  }
  out = e->value;
  return true;
}

PdfObjPtr _vnPdfDict::getDictIndirectObject(_vnPdf& reader, const char* key, LogBase& log) const {
  const _vnPdfDictEntry* e = findEntry(key);
  if (!e) return nullptr;
  if (e->value.empty()) {
    logPdfParseError(6780, log);
    return nullptr;
  }
  // Only a reference is accepted. A direct value is logged and gives null, whereas a missing key
  // gives null without a log line.
  if (!endsWithR(e->value)) {
    logPdfParseError(6781, log);
    return nullptr;
  }
  return reader.fetchByReferenceText(e->value.data(), e->value.size(), log);
}

bool _vnPdfDict::getDictName(_vnPdf& reader, const char* key, std::string& out,
                             LogBase& log) const {
  const _vnPdfDictEntry* e = findEntry(key);
  if (!e) return false;
  if (e->value.empty()) {
    logPdfParseError(6740, log);
    return false;
  }
  if (endsWithR(e->value)) {
    PdfObjPtr obj = reader.fetchByReferenceText(e->value.data(), e->value.size(), log);
    if (!obj) logPdfParseError(6741, log);
    return false;
  }
  if (e->value[0] == '/') {
    // Appends to out rather than replacing it, unlike getDictRawValue, so the caller should pass
    // an empty string. The name keeps its leading "/".
    out += e->value;
    return true;
  }
  logPdfParseError(6744, log);
  return true;
}

bool _vnPdfDict::getDictBool(_vnPdf& reader, const char* key, bool& out, LogBase& log) const {
  const _vnPdfDictEntry* e = findEntry(key);
  if (!e) return false;
  if (e->value.empty() || e->value.size() > 40) {
    logPdfParseError(6620, log);
    return false;
  }
  if (endsWithR(e->value)) {
    if (!reader.fetchByReferenceText(e->value.data(), e->value.size(), log))
      logPdfParseError(6621, log);
    return false;
  }
  if (e->value == "true")
    out = true;
  else if (e->value == "false")
    out = false;
  return true;
}

bool _vnPdfDict::getDictNumberText(_vnPdf& reader, const char* key, std::string& out,
                                   LogBase& log) const {
  const _vnPdfDictEntry* e = findEntry(key);
  if (!e) return false;
  if (e->value.empty() || e->value.size() > 40) {
    logPdfParseError(6720, log);
    return false;
  }
  if (endsWithR(e->value)) {
    // A reference is followed to its object, which must be a number. That path allows texts of up
    // to 63 characters, while the limit of 40 above applies to the text in the entry itself.
    PdfObjPtr obj = reader.fetchByReferenceText(e->value.data(), e->value.size(), log);
    if (!obj || !obj->getNumberText(reader, out, log)) {
      logPdfParseError(6721, log);
      return false;
    }
    return true;
  }
  out = e->value;
  return true;
}

bool _vnPdfDict::getDictInt(_vnPdf& reader, const char* key, int64_t& out, LogBase& log) const {
  std::string t;
  if (!getDictNumberText(reader, key, t, log)) return false;
  if (!pdfParseInteger(t.data(), t.size(), out)) {
    log.logError("The dictionary value is not an integer.");
    log.logData("key", key);
    logPdfParseError(6722, log);
    return false;
  }
  return true;
}

bool _vnPdfDict::getDictUint(_vnPdf& reader, const char* key, uint32_t& out, LogBase& log) const {
  // Cleared first, so out is 0 after a failure, including a missing key. The value is read as 64
  // bits so that the range can be tested before narrowing: 4294967295 passes, while -1 and
  // 4294967296 fail.
  out = 0;
  int64_t v = 0;
  if (!getDictInt(reader, key, v, log)) return false;
  if (v < 0 || v > 0xFFFFFFFFll) {
    log.logError("The dictionary value is outside 0 to 4294967295.");
    log.logData("key", key);
    logPdfParseError(6723, log);
    return false;
  }
  out = static_cast<uint32_t>(v);
  return true;
}

bool _vnPdfDict::getDictArrayIntValues(_vnPdf& reader, const char* key, std::vector<int64_t>& out,
                                       LogBase& log) const {
  (void)reader;
  const _vnPdfDictEntry* e = findEntry(key);
  if (!e) return false;
  LogContextExitor ctx(log, "getDictArrayIntValues");
  if (e->value.empty()) {
    logPdfParseError(6790, log);
    return false;
  }
  if (endsWithR(e->value)) {
    logPdfParseError(6792, log);
    return false;
  }
  const unsigned char* p = u(e->value);
  const unsigned char* end = p + e->value.size();
  if (*p != '[') {
    logPdfParseError(6764, log);
    return false;
  }
  p = skipWhitespaceAndComments(p + 1, end);
  // Numbers are collected here and appended to out only after the loop, so a bad item leaves the
  // caller's vector as it was. "[0 840 960 240]" appends four values after those already in out.
  std::vector<int64_t> items;
  while (p < end && *p != ']') {
    const unsigned char* s = p;
    while (p < end && ((*p >= '0' && *p <= '9') || *p == '+' || *p == '-')) ++p;
    int64_t v = 0;
    // An item must hold at least one digit or sign and must end at white space, a delimiter or the
    // end of the text. In "1.5" the scan stops at the point, which is neither, so the whole array
    // is refused.
    if (p == s || (p < end && !pdfIsWhitespace(*p) && !pdfIsDelimiter(*p)) ||
        !pdfParseInteger(reinterpret_cast<const char*>(s), static_cast<size_t>(p - s), v)) {
      log.logError("An array item is not an integer.");
      log.logData("key", key);
      logPdfParseError(6765, log);
      return false;
    }
    if (items.size() >= 1000000) {
      logPdfParseError(6764, log);
      return false;
    }
    items.push_back(v);
    p = skipWhitespaceAndComments(p, end);
  }
  out.insert(out.end(), items.begin(), items.end());
  return true;
}

// Reads "[12 0 R 15 0 R]" into nums 12, 15 and gens 0, 0. The first byte is skipped untested, so
// callers must pass text that starts with "[". Both lists are appended together at the end, which
// keeps their indexes paired and leaves them untouched on failure.
static bool readRefArray(const unsigned char* p, const unsigned char* end,
                         std::vector<uint32_t>& nums, std::vector<uint32_t>& gens, LogBase& log) {
  p = skipWhitespaceAndComments(p + 1, end);
  std::vector<uint32_t> n2, g2;
  while (p < end && *p != ']') {
    uint32_t n = 0, g = 0;
    const unsigned char* q = parseTwoNumbers(p, end, n, g);
    if (!q) {
      logPdfParseError(6763, log);
      return false;
    }
    q = skipWhitespaceAndComments(q, end);
    // The limits match the object fields: a number up to 2147483647 fits the signed 32-bit objNum,
    // and a generation up to 65535 fits the 16-bit gen.
    if (q >= end || *q != 'R' || n > 0x7FFFFFFF || g > 0xFFFF) {
      logPdfParseError(6764, log);
      return false;
    }
    if (n2.size() >= 1000000) {
      logPdfParseError(6762, log);
      return false;
    }
    n2.push_back(n);
    g2.push_back(g);
    p = skipWhitespaceAndComments(q + 1, end);
  }
  nums.insert(nums.end(), n2.begin(), n2.end());
  gens.insert(gens.end(), g2.begin(), g2.end());
  return true;
}

bool _vnPdfDict::getDictArrayRefs(_vnPdf& reader, const char* key, std::vector<uint32_t>& objNums,
                                  std::vector<uint32_t>& gens, LogBase& log) const {
  const _vnPdfDictEntry* e = findEntry(key);
  if (!e) {
    log.logInfo("Dictionary entry not found");
    log.logData("key", key);
    return false;
  }
  if (e->value.empty()) {
    logPdfParseError(6760, log);
    return false;
  }
  // The array may stand in the entry itself or in an object it refers to. In the second case the
  // text is copied into a local string that outlives the parse.
  if (e->value[0] == '[')
    return readRefArray(u(e->value), u(e->value) + e->value.size(), objNums, gens, log);
  if (endsWithR(e->value)) {
    PdfObjPtr obj = reader.fetchByReferenceText(e->value.data(), e->value.size(), log);
    if (!obj) {
      logPdfParseError(6762, log);
      return false;
    }
    if (obj->kind != kPdfArray) {
      logPdfParseError(6767, log);
      return false;
    }
    std::string text;
    if (!obj->getArrayText(reader, text, log)) {
      logPdfParseError(6768, log);
      return false;
    }
    return readRefArray(u(text), u(text) + text.size(), objNums, gens, log);
  }
  logPdfParseError(6764, log);
  return true;
}

bool _vnPdfDict::getSubDictionary(_vnPdf& reader, const char* key, _vnPdfDict& out,
                                  LogBase& log) const {
  const _vnPdfDictEntry* e = findEntry(key);
  if (!e) return false;
  LogContextExitor ctx(log, "getSubDictionary");
  if (e->value.empty()) {
    logPdfParseError(6910, log);
    return false;
  }
  if (endsWithR(e->value)) {
    PdfObjPtr obj = reader.fetchByReferenceText(e->value.data(), e->value.size(), log);
    if (!obj) {
      logPdfParseError(3445, log);
      return false;
    }
    if (!obj->loadDict(reader, log)) {
      logPdfParseError(3444, log);
      return false;
    }
    // The entries are copied, so out stays usable after the fetched object is released. This
    // replaces what out held, while the direct path below adds to it, so out should start empty.
    out.copyFrom(*obj->dict);
    return true;
  }
  const unsigned char* p = u(e->value);
  // The value text serves as its own base here, so the offsets in out count from the start of this
  // value and are not file offsets.
  return out.parseDict(reader, p, p + e->value.size(), p, log);
}

// ---- Objects ----

bool _vnPdfObject2::loadDict(_vnPdf& reader, LogBase& log) {
  // A dictionary already built is reused, so later calls cost nothing and pointers to its entries
  // remain good.
  if (dict) return true;
  if (kind != kPdfDict && kind != kPdfStream) return false;
  // Parsed into a local object and stored only when complete. After a failure dict is still null,
  // so no partial dictionary is seen and a later call tries again.
  auto d = std::make_unique<_vnPdfDict>();
  const unsigned char* base = reader.fileData();
  const unsigned char* p = base + valueOffset;
  // For a stream, valueEnd lies just after the dictionary's ">>", so the data is not scanned.
  // Because base is the start of the file, the entry offsets are file offsets.
  if (!d->parseDict(reader, p, base + valueEnd, base, log)) {
    logPdfParseError(11008, log);
    return false;
  }
  dict = std::move(d);
  return true;
}

bool _vnPdfObject2::loadStreamDict(_vnPdf& reader, LogBase& log) {
  if (kind != kPdfStream) return loadDict(reader, log);
  if (!loadDict(reader, log)) {
    logPdfParseError(11001, log);
    return false;
  }
  // Offset 0 marks a stream without data. The dictionary stays loaded even when this returns
  // false.
  return streamDataOffset != 0;
}

bool _vnPdfObject2::getValueText(_vnPdf& reader, std::string& out, LogBase&) {
  // Copies the bytes from valueOffset up to but not including valueEnd: 100 and 104 give four
  // bytes. The reader must be the one whose buffer the offsets were taken from.
  out.assign(reinterpret_cast<const char*>(reader.fileData()) + valueOffset,
             valueEnd - valueOffset);
  return true;
}

bool _vnPdfIndirectObj3::loadDict(_vnPdf& reader, LogBase& log) {
  if (dict) return true;
  // The payload of a detached stream is its decoded data, not dictionary text, so it must not be
  // parsed here. Such a stream succeeds only if its dict was set beforehand, through the test
  // above.
  if (kind == kPdfStream) {
    logPdfParseError(11333, log);
    return false;
  }
  if (kind != kPdfDict) {
    logPdfParseError(11003, log);
    return false;
  }
  if (payload.empty()) {
    logPdfParseError(11004, log);
    return false;
  }
  auto d = std::make_unique<_vnPdfDict>();
  const unsigned char* p = u(payload);
  if (!d->parseDict(reader, p, p + payload.size(), p, log)) {
    logPdfParseError(11006, log);
    return false;
  }
  dict = std::move(d);
  // The entries own copies of their texts, so the payload can be dropped to save memory. From here
  // on the content is held in dict alone, and getValueText gives an empty string for this object.
  payload.clear();
  payload.shrink_to_fit();
  return true;
}

bool _vnPdfIndirectObj3::getValueText(_vnPdf&, std::string& out, LogBase&) {
  // Booleans, nulls and references are rebuilt from fields, not from the payload. A reference uses
  // objStmNum as its number and count as its generation, so 12 and 0 give "12 0 R".
  if (kind == kPdfBool)
    out = boolValue ? "true" : "false";
  else if (kind == kPdfNull)
    out = "null";
  else if (kind == kPdfRef)
    out = std::to_string(objStmNum) + " " + std::to_string(count) + " R";
  else
    out = payload;
  return true;
}

bool _vnPdfIndirectObj::getDictStringBytes(_vnPdf& reader, const char* key, std::string& out,
                                           LogBase& log) {
  // The dictionary must be loaded before dict is used, since it is null until then. The string's
  // delimiters are removed by the decoding step, which works on a local copy of the value text.
  if (!loadDict(reader, log)) return false;
  std::string raw;
  if (!dict->getDictRawValue(key, raw, log)) return false;
  const unsigned char* p = u(raw);
  if (!decodeStringBytes(p, p + raw.size(), out, log)) {
    logPdfParseError(isInFileBuffer() ? 41703 : 9472, log);
    return false;
  }
  return true;
}

bool _vnPdfIndirectObj::getStringValue(_vnPdf& reader, std::string& out, LogBase& log) {
  if (kind != kPdfString) {
    logPdfParseError(12204, log);
    return false;
  }
  std::string text;
  // The result is not tested because both forms of getValueText in this file return true; a new
  // form that can fail would need a check here.
  getValueText(reader, text, log);
  const unsigned char* p = u(text);
  if (!decodeStringBytes(p, p + text.size(), out, log)) {
    logPdfParseError(12206, log);
    return false;
  }
  return true;
}

bool _vnPdfIndirectObj::getName(_vnPdf& reader, std::string& out, LogBase& log) {
  if (kind != kPdfName) {
    logPdfParseError(13302, log);
    return false;
  }
  return getValueText(reader, out, log);
}

bool _vnPdfIndirectObj::getNumberText(_vnPdf& reader, std::string& out, LogBase& log) {
  if (kind != kPdfNumber) {
    logPdfParseError(13205, log);
    return false;
  }
  getValueText(reader, out, log);
  // The length is tested after the copy, so out already holds the long text when this fails.
  // Callers should use out only on success.
  if (out.size() >= 64) {
    logPdfParseError(13201, log);
    return false;
  }
  return true;
}

bool _vnPdfIndirectObj::getInteger(_vnPdf& reader, int64_t& out, LogBase& log) {
  std::string t;
  // The kind and length checks come first, so only the text of a number object reaches the integer
  // parser.
  if (!getNumberText(reader, t, log)) return false;
  if (!pdfParseInteger(t.data(), t.size(), out)) {
    logPdfParseError(13206, log);
    return false;
  }
  return true;
}

bool _vnPdfIndirectObj::getArrayText(_vnPdf& reader, std::string& out, LogBase& log) {
  if (kind != kPdfArray) {
    logPdfParseError(10832, log);
    return false;
  }
  return getValueText(reader, out, log);
}

}  // namespace varnok
