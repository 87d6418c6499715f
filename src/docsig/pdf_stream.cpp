// PDF stream data: /FlateDecode with the PNG "Up" predictor, decryption,
// object streams, and writing objects back in PDF syntax.
#include <cstring>

#include "compress/inflate_state.h"
#include "compress/varnok_deflate.h"
#include "core/log_base.h"
#include "docsig/pdf_reader.h"

namespace varnok {

namespace {

// Reads an unsigned decimal after a name found in a parameter text.
bool paramAfter(const std::string& text, const char* name, uint32_t& out, bool& found) {
  // A missing name is no error: the result is true, found is false and out keeps its value. False
  // means that the name is there without a decimal that fits in 32 bits. "<</Columns 5/Predictor
  // 12>>" gives 5 for /Columns.
  size_t at = text.find(name);
  found = at != std::string::npos;
  if (!found) return true;
  size_t i = at + strlen(name);
  while (i < text.size() && pdfIsWhitespace(static_cast<unsigned char>(text[i]))) ++i;
  uint64_t v = 0;
  size_t s = i;
  // Stops as soon as v passes the 32-bit range, so v stays below 2^36 and cannot overflow however
  // many digits follow.
  while (i < text.size() && text[i] >= '0' && text[i] <= '9' && v <= 0xFFFFFFFFull)
    v = v * 10 + (text[i++] - '0');
  if (i == s || v > 0xFFFFFFFFull) return false;
  out = static_cast<uint32_t>(v);
  return true;
}

// Inflates raw deflate data in pieces: stops once stopAfter bytes are out
// (0: no such stop) and fails past limit.
bool boundedInflate(const unsigned char* in, uint32_t n, uint64_t stopAfter, uint64_t limit,
                    DataBuffer& out, LogBase& log) {
  InflateState st;
  st.setRawDeflate();
  const uint32_t piece = 16384;
  // The input goes in 16 KiB at a time so that the size tests run between pieces. out can pass the
  // limit by what one piece expands to before the test sees it. Input that runs out before the
  // last block is no error: what was decoded is kept.
  for (uint32_t at = 0; at < n && !st.isDone();) {
    uint32_t take = n - at < piece ? n - at : piece;
    uint32_t unconsumed = 0;
    if (!st.inflateIntoDb(in + at, take, unconsumed, out, log)) {
      log.logError("Failed to inflate.");
      return false;
    }
    at += take;
    // Comes before the limit test, so a partial read that has enough bytes succeeds.
    if (stopAfter && out.getSize() >= stopAfter) break;
    if (out.getSize() > limit) {
      log.logError("The stream's decoded data exceeds 64 MiB.");
      log.logDataInt64("maxDecodedBytes", static_cast<int64_t>(limit));
      return false;
    }
  }
  return true;
}

// The element of a one-element array text ("[/FlateDecode]"); false for an
// array of another length or that does not scan.
bool soleElement(_vnPdf& reader, const std::string& text, std::string& out) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* end = p + text.size();
  if (p == end || *p != '[') return false;
  p = skipWhitespaceAndComments(p + 1, end);
  const unsigned char* s = p;
  LogNull quiet;
  if (p >= end || *p == ']' || !reader.scanDirectObject(p, end, nullptr, nullptr, quiet))
    return false;
  // out is set before the closing bracket is checked, so it can hold the first of several elements
  // when the result is false. Both uses in getFilterAndParms then overwrite it with the whole
  // text.
  out.assign(reinterpret_cast<const char*>(s), static_cast<size_t>(p - s));
  p = skipWhitespaceAndComments(p, end);
  // The bracket must be the last byte. For "[/ASCII85Decode /FlateDecode]" p stands at the second
  // name here, so the answer is false.
  return p + 1 == end && *p == ']';
}

}  // namespace

bool _vnPdfDict::getFilterAndParms(_vnPdf& reader, std::string& filter, uint32_t& predictor,
                                   uint32_t& columns, LogBase& log) const {
  // These values stand for a stream without a filter or predictor and are what a caller gets when
  // the entries are absent. Without /Filter the parameters are not read at all.
  filter.clear();
  predictor = 1;
  columns = 1;
  const _vnPdfDictEntry* f = findEntry("/Filter");
  if (!f) return true;
  // An array of several filters stays as written: it is not decoded here.
  if (!soleElement(reader, f->value, filter)) filter = f->value;
  const _vnPdfDictEntry* dp = findEntry("/DecodeParms");
  if (!dp) return true;
  std::string parms;
  if (!soleElement(reader, dp->value, parms)) parms = dp->value;
  // A null entry, alone or as "[null]", means default parameters.
  if (parms == "null") return true;
  // "<<>>" has four characters, so a text this short cannot hold a parameter.
  if (parms.size() <= 4) {
    logPdfParseError(31460, log);
    return false;
  }
  if (parms[0] != '<' || parms[1] != '<') {
    logPdfParseError(31461, log);
    return false;
  }
  bool found = false;
  uint32_t v = 0;
  // The upper bound keeps columns + 1 and the row arithmetic of the predictor far from overflow,
  // and refusing 0 protects the division in decodeStreamData2.
  if (!paramAfter(parms, "/Columns", v, found) || (found && (v == 0 || v > 10000000))) {
    logPdfParseError(31462, log);
    return false;
  }
  if (found) columns = v;
  // The range accepted here is wider than what can be decoded; isUndecodable narrows it to 1 and
  // 12.
  if (!paramAfter(parms, "/Predictor", v, found) || (found && (v < 1 || v > 32))) {
    logPdfParseError(31463, log);
    return false;
  }
  if (found) predictor = v;
  return true;
}

bool _vnPdfObject2::isUndecodable(_vnPdf& reader, std::string& filter, uint32_t& predictor,
                                  uint32_t& columns, LogBase& log) {
  if (!dict) {
    logPdfParseError(45850, log);
    return false;
  }
  if (!dict->getFilterAndParms(reader, filter, predictor, columns, log)) {
    // With the filter cleared, decodeStreamData2 treats the stream as one without a filter.
    filter.clear();
    predictor = columns = 1;
    return false;
  }
  // No filter means that there is nothing to decode, so the stream does not count as undecodable.
  if (filter.empty()) return false;
  return !(filter == "/FlateDecode" && (predictor == 1 || predictor == 12));
}

// Undoes the prediction in place: each row is a tag byte and columns bytes, and each byte is added
// to the one above it, modulo 256. With columns 2, the bytes 2 1 2 2 3 3 are two rows and become 1
// 2 4 5. Predictor 1 leaves the data as it is.
bool pngPredictDecode(uint32_t predictor, uint32_t columns, DataBuffer& data, LogBase& log) {
  if (data.getSize() == 0) return true;
  if (columns == 0) return false;
  if (predictor == 1) return true;
  if (predictor != 12) {
    log.logError("Unimplemented PNG predictor function.");
    log.logDataInt("predictor", static_cast<int>(predictor));
    return false;
  }
  uint32_t row = columns + 1;
  // Bytes after the last whole row are dropped: 13 bytes with columns 4 make two rows of 5 and
  // give 8 bytes.
  uint32_t rows = data.getSize() / row;
  unsigned char* d = data.getData();
  for (uint32_t r = 0; r < rows; ++r) {
    const unsigned char* in = d + static_cast<size_t>(r) * row;
    // The tag 2 is PNG's "Up"; rows with another PNG filter type are refused.
    if (in[0] != 2) {
      log.logError(r == 0 ? "Unexpected data in PNG predictor decoding (1)"
                          : "Unexpected data in PNG predictor decoding.");
      return false;
    }
    unsigned char* outRow = d + static_cast<size_t>(r) * columns;
    // prev is the row above in its decoded form, already written at its final place. The first row
    // has none and counts zeros above it.
    const unsigned char* prev = r ? d + static_cast<size_t>(r - 1) * columns : nullptr;
    // The output row lies at or before its input row, so the copy runs forward.
    for (uint32_t i = 0; i < columns; ++i)
      outRow[i] = static_cast<unsigned char>(in[1 + i] + (prev ? prev[i] : 0));
  }
  data.setSize(rows * columns);
  return true;
}

// The inverse of pngPredictDecode: 1 2 4 5 with columns 2 becomes 2 1 2 2 3 3. out is cleared
// first, so it must not be the same buffer as data.
bool pngPredictEncode(const DataBuffer& data, uint32_t predictor, uint32_t columns, DataBuffer& out,
                      LogBase& log) {
  out.clear();
  if (data.getSize() == 0) return true;
  if (predictor == 1) return out.appendDb(data);
  if (columns == 0 || data.getSize() < columns) return false;
  if (predictor != 12) {
    log.logError("Unimplemented PNG predictor function.");
    return false;
  }
  uint32_t rows = data.getSize() / columns;
  const unsigned char* d = data.getData();
  for (uint32_t r = 0; r < rows; ++r) {
    out.appendChar(2);
    for (uint32_t i = 0; i < columns; ++i) {
      // Taken from the source rather than from out, because the decoder adds each difference to an
      // already restored row.
      unsigned char above = r ? d[(r - 1) * columns + i] : 0;
      out.appendChar(static_cast<unsigned char>(d[r * columns + i] - above));
    }
  }
  return true;
}

// Answers false while no dictionary is loaded, so decodeStreamData2 asks only after
// loadStreamDict.
bool _vnPdfObject2::storedInClear(_vnPdf& reader) const {
  // Cross-reference streams are never encrypted; nor is the metadata under /EncryptMetadata false.
  return dict &&
         (dict->valueEquals("/Type", "/XRef") ||
          (!reader.readerHandler().encryptMetadata() && dict->valueEquals("/Type", "/Metadata")));
}

// raw turns off decryption only. In decodeStreamData2 the filter is still applied to such a
// stream.
bool _vnPdfObject2::staysEncrypted(_vnPdf& reader, bool raw) const {
  return !raw && reader.readerHandler().streamsStayEncrypted() && !storedInClear(reader);
}

// On success data points either into the reader's file buffer, when the stored bytes are used as
// they are, or into out. The caller must therefore keep both alive and unchanged while it uses
// data, and must not expect out to be filled. num and g are the object numbers used for
// decryption. A nonzero stopAfter asks for at least that many bytes if the stream has them, so
// length may be larger.
bool _vnPdfObject2::decodeStreamData2(_vnPdf& reader, uint32_t num, uint32_t g, bool raw,
                                      bool mustDecode, DataBuffer& out, const unsigned char*& data,
                                      uint32_t& length, LogBase& log, uint64_t stopAfter) {
  LogContextExitor ctx(log, "decodeStreamData2");
  out.clear();
  length = 0;
  data = nullptr;
  if (!loadStreamDict(reader, log)) {
    logPdfParseError(41904, log);
    return false;
  }
  std::string filter;
  uint32_t predictor = 1, columns = 1;
  bool undecodable = isUndecodable(reader, filter, predictor, columns, log);
  // A caller that sets mustDecode cannot use filtered bytes, so it gets an error where others get
  // the data still filtered. A stream without a filter passes.
  if (mustDecode && (undecodable || (!filter.empty() && filter != "/FlateDecode"))) {
    log.logError("The stream's filter is not decoded here.");
    log.logData("filter", filter.c_str());
    logPdfParseError(41964, log);
    return false;
  }
  _vnPdfEncrypt& enc = reader.readerHandler();
  const unsigned char* stored = reader.fileData() + streamDataOffset;
  bool decrypt = !raw && enc.encryptsStreams() && !storedInClear(reader);
  if (staysEncrypted(reader, raw)) {
    // No key opens the document: the stored bytes are all there is.
    if (mustDecode) {
      log.logError("The stream is encrypted and the document is read without decryption.");
      logPdfParseError(41907, log);
      return false;
    }
    data = stored;
    length = streamLength;
    return true;
  }
  // Data under a filter that is not handled here, such as /DCTDecode, is still decrypted when
  // needed, but the filter stays on it.
  if (filter.empty() || undecodable) {
    if (!decrypt) {
      data = stored;
      length = streamLength;
      return true;
    }
    if (!enc.pdfDecrypt(num, g, false, stored, streamLength, out, log)) {
      logPdfParseError(41905, log);
      return false;
    }
    data = out.getData();
    length = out.getSize();
    return true;
  }
  // Holds the decrypted but still compressed bytes. It is separate from out because inflating
  // reads the one while writing the other.
  DataBuffer scratch;
  const unsigned char* in = stored;
  uint32_t inLen = streamLength;
  if (decrypt) {
    if (!enc.pdfDecrypt(num, g, false, stored, streamLength, scratch, log)) {
      logPdfParseError(41906, log);
      return false;
    }
    in = scratch.getData();
    inLen = scratch.getSize();
  }
  uint64_t stopRaw = stopAfter;
  // Before the predictor is undone, each row carries one more byte, so more must be inflated. For
  // stopAfter 100 and columns 4 this is 100 + 25 + 4 + 1 = 130 bytes, which are 26 rows and give
  // 104 bytes, enough for the request.
  if (stopAfter && predictor == 12) stopRaw = stopAfter + stopAfter / columns + columns + 1;
  // The first two bytes are the zlib header, which the raw inflater does not take. A shorter input
  // has no deflate data and yields an empty result, not an error.
  if (inLen >= 3 &&
      !boundedInflate(in + 2, inLen - 2, stopRaw, _vnPdf::kMaxStreamDecoded, out, log)) {
    logPdfParseError(41908, log);
    return false;
  }
  // Stopping early can cut a row in the middle; the decoder drops that part, which the reserve in
  // stopRaw allows for.
  if (predictor == 12 && !pngPredictDecode(predictor, columns, out, log)) {
    logPdfParseError(41909, log);
    return false;
  }
  data = out.getData();
  length = out.getSize();
  return true;
}

// The form for an object whose value is kept in payload: it copies the payload to out and ignores
// the other arguments. A stream or an empty payload is an error. data and length are set only on
// success.
bool _vnPdfIndirectObj3::decodeStreamData2(_vnPdf&, uint32_t, uint32_t, bool, bool, DataBuffer& out,
                                           const unsigned char*& data, uint32_t& length,
                                           LogBase& log, uint64_t) {
  out.clear();
  if (kind == kPdfStream) {
    logPdfParseError(12380, log);
    return false;
  }
  if (payload.empty()) {
    logPdfParseError(12381, log);
    return false;
  }
  if (!out.append(payload.data(), static_cast<uint32_t>(payload.size()))) {
    logPdfParseError(12382, log);
    return false;
  }
  data = out.getData();
  length = out.getSize();
  return true;
}

// Decodes an object stream once and parses all its objects. The header has /N pairs of object
// number and offset, and offsets count from /First. With the header "11 0 12 7 " and /First 10,
// object 12 starts at byte 17 of the decoded data.
bool _vnPdfIndirectObj::cacheObjectStream(_vnPdf& reader, LogBase& log) {
  if (objStmCached) return true;
  LogContextExitor ctx(log, "cacheObjectStream");
  if (!loadStreamDict(reader, log)) {
    logPdfParseError(6834, log);
    return false;
  }
  if (!dict->valueEquals("/Type", "/ObjStm")) {
    const _vnPdfDictEntry* t = dict->findEntry("/Type");
    if (t)
      log.logData("sbType", t->value.c_str());
    else
      log.logError("Has no /Type dictionary entry.");
    logPdfParseError(6830, log);
    return false;
  }
  DataBuffer decoded;
  const unsigned char* data = nullptr;
  uint32_t len = 0;
  // Decoding is mandatory, since the header can only be read from clear, inflated data. The
  // generation is 0, as it is for any object stream.
  if (!decodeStreamData2(reader, static_cast<uint32_t>(objNum), 0, false, true, decoded, data, len,
                         log)) {
    logPdfParseError(6831, log);
    return false;
  }
  uint32_t first = 0, n = 0;
  if (!dict->getDictUint(reader, "/First", first, log)) {
    logPdfParseError(5813, log);
    return false;
  }
  if (!dict->getDictUint(reader, "/N", n, log)) {
    logPdfParseError(5819, log);
    return false;
  }
  if (n < 1 || n > 65535) {
    logPdfParseError(5820, log);
    return false;
  }
  // A pair needs at least two digits and two separators, so 100 objects need a /First of 400 or
  // more.
  if (first > len || static_cast<uint64_t>(n) * 4 > first) {
    log.logError("The object stream's /First or /N does not fit its data.");
    logPdfParseError(5821, log);
    return false;
  }
  if (!reader.keepDecoded(len, log)) {
    logPdfParseError(5822, log);
    return false;
  }
  // Set before the objects are parsed: if one is broken, the earlier ones stay usable and the
  // stream is not decoded again. Failures above this line leave it unset, so a later call tries
  // again.
  objStmCached = true;
  // The cast keeps the value, since n is at most 65535.
  count = static_cast<uint16_t>(n);
  objStmObjects.assign(n, nullptr);
  objStmNums.assign(n, 0);
  // data points into the local buffer decoded or into the file, so the parsed objects must not
  // keep pointers into it.
  const unsigned char* end = data + len;
  const unsigned char* hdrEnd = data + first;
  const unsigned char* p = skipWhitespaceAndComments(data, hdrEnd);
  for (uint32_t k = 0; k < n; ++k) {
    if (p >= hdrEnd || !isObjectHead(p, hdrEnd)) {
      logPdfParseError(3739, log);
      return false;
    }
    uint32_t on = 0, off = 0;
    const unsigned char* q = parseTwoNumbers(p, hdrEnd, on, off);
    // objNum is a signed 32-bit field, so larger numbers are refused.
    if (!q || on > 0x7FFFFFFF) {
      logPdfParseError(3740, log);
      return false;
    }
    p = skipWhitespaceAndComments(q, hdrEnd);
    // Added in 64 bits so that a large offset cannot wrap around to a place inside the data.
    if (static_cast<uint64_t>(first) + off >= len) {
      logPdfParseError(3746, log);
      return false;
    }
    // op is a cursor of its own, so parsing an object does not move p in the header.
    const unsigned char* op = data + first + off;
    PdfObjPtr obj = reader.parseNextObject3(op, end, log);
    if (!obj) {
      logPdfParseError(3746, log);
      return false;
    }
    if (obj->kind == kPdfRef) logPdfParseError(3747, log);
    obj->objNum = static_cast<int32_t>(on);
    // For a compressed object gen holds its index in the stream, not a generation.
    obj->gen = static_cast<uint16_t>(k);
    // A reference uses objStmNum for the number of its target, as writeToDb3 shows, so that must
    // not be overwritten with the stream's number.
    obj->objStmNum = obj->kind == kPdfRef ? obj->objStmNum : objNum;
    // Marks the strings as already decrypted with the stream; toJson and sigDictString rely on it.
    obj->flags |= kPdfFlagInObjStm;
    objStmObjects[k] = obj;
    objStmNums[k] = on;
  }
  return true;
}

PdfObjPtr _vnPdfIndirectObj::getCompressedObject(_vnPdf& reader, uint32_t index, LogBase& log) {
  LogContextExitor ctx(log, "getCompressedObject");
  // A stream that broke off part way still has its list, so the objects parsed before the break
  // can be returned. The call fails only when there is no list at all.
  if (!cacheObjectStream(reader, log) && objStmObjects.empty()) {
    logPdfParseError(3772, log);
    return nullptr;
  }
  if (index >= objStmObjects.size()) {
    logPdfParseError(3783, log);
    return nullptr;
  }
  // An empty slot belongs to an object at or after the point where parsing broke off. It is
  // logged, and null is returned.
  if (!objStmObjects[index]) {
    log.logDataUint32("objIdx", index);
    log.logDataUint32("szObjectStream", static_cast<uint32_t>(objStmObjects.size()));
    logPdfParseError(3773, log);
  }
  return objStmObjects[index];
}

bool _vnPdfDict::dictWriteToDb(_vnPdf&, DataBuffer& out, LogBase& log) const {
  LogContextExitor ctx(log, "dictWriteToDb");
  out.appendStr("<<");
  for (const _vnPdfDictEntry& e : entries) {
    // A missing key or value would shift the pairs after it. On failure the part already written
    // stays in out.
    if (e.key.empty() || e.value.empty()) {
      logPdfParseError(88100, log);
      return false;
    }
    if (e.key[0] != '/') {
      logPdfParseError(88101, log);
      return false;
    }
    out.append(e.key.data(), static_cast<uint32_t>(e.key.size()));
    char c = e.value[0];
    // A value that starts with a delimiter needs no space: "/Type/Sig", but "/Count 3". The next
    // key's slash ends the value before it.
    if (c != '(' && c != '/' && c != '<' && c != '[') out.appendChar(' ');
    out.append(e.value.data(), static_cast<uint32_t>(e.value.size()));
  }
  out.appendStr(">>");
  return true;
}

// Writes the object with its "N G obj" head and "endobj". An error can come after the head or part
// of the value is already in out, so the caller must not use out after a false return.
bool _vnPdfIndirectObj3::writeToDb3(_vnPdf& reader, DataBuffer& out, LogBase& log) {
  LogContextExitor ctx(log, "writeToDb3");
  std::string head =
      std::to_string(static_cast<uint32_t>(objNum)) + " " + std::to_string(gen) + " obj\r";
  out.appendStr(head.c_str());
  switch (kind) {
    case kPdfBool:
      out.appendStr(boolValue ? "true" : "false");
      break;
    case kPdfNumber:
    case kPdfName:
    case kPdfString:
    case kPdfArray:
      if (payload.empty()) {
        logPdfParseError(19600, log);
        return false;
      }
      out.append(payload.data(), static_cast<uint32_t>(payload.size()));
      break;
    case kPdfDict:
      // A loaded dictionary takes precedence over the payload text, which is used only when there
      // is none.
      if (dict) {
        if (!dict->dictWriteToDb(reader, out, log)) {
          logPdfParseError(19606, log);
          return false;
        }
      } else if (payload.empty()) {
        logPdfParseError(19605, log);
        return false;
      } else {
        out.append(payload.data(), static_cast<uint32_t>(payload.size()));
      }
      break;
    case kPdfStream: {
      if (!dict) {
        logPdfParseError(19656, log);
        return false;
      }
      if (!dict->dictWriteToDb(reader, out, log)) {
        logPdfParseError(19606, log);
        return false;
      }
      out.appendStr("\rstream\r");
      std::string filter;
      uint32_t predictor = 1, columns = 1;
      DataBuffer body, plain;
      plain.append(payload.data(), static_cast<uint32_t>(payload.size()));
      bool parmsOk = dict->getFilterAndParms(reader, filter, predictor, columns, log);
      if (!parmsOk || filter.empty() ||
          !(filter == "/FlateDecode" && (predictor == 1 || predictor == 12))) {
        // There is no encoder here for other filters, so writing such a stream fails.
        if (parmsOk && !filter.empty() && filter != "/FlateDecode") {
          logPdfParseError(13640, log);
          return false;
        }
        body.appendDb(plain);
      } else {
        DataBuffer predicted;
        // The predictor runs before compression, the reverse of the order in decodeStreamData2.
        if (!pngPredictEncode(plain, predictor, columns, predicted, log)) {
          logPdfParseError(71028, log);
          return false;
        }
        if (!VarnokDeflate::deflateDb(true, predicted, body, 6, nullptr, log)) {
          logPdfParseError(71014, log);
          return false;
        }
      }
      out.appendDb(body);
      out.appendStr("\rendstream");
      break;
    }
    // In a reference, objStmNum is the target's number and count its generation.
    case kPdfRef: {
      std::string r = std::to_string(objStmNum) + " " + std::to_string(count) + " R";
      out.appendStr(r.c_str());
      break;
    }
    default:
      out.appendStr("null");
  }
  out.appendStr("\rendobj\r");
  return true;
}

}  // namespace varnok
