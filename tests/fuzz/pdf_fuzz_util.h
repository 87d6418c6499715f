// Helpers of the PDF fuzz targets: fetching every object the cross-reference data lists,
// decoding every stream and rendering every object as the signature report does.
#pragma once

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "docsig/pdf_reader.h"
#include "docsig/pdf_signature.h"

namespace fuzz {

inline void walkPdf(varnok::_vnPdf& pdf, varnok::LogBase& log) {
  using namespace varnok;
  uint32_t budget = 2000;
  for (const _vnPdfXrefSubSection& ss : pdf.subsections()) {
    for (uint32_t i = 0; i < ss.entryCount && budget; ++i) {
      if (!ss.types[i]) continue;
      --budget;
      uint32_t n = ss.firstObjNum + i;
      PdfObjPtr o = pdf.fetchPdfObject(n, ss.types[i] == 1 ? ss.genOrIndex[i] : 0, log);
      if (!o) continue;
      StringBuffer json;
      toJson(pdf, o, json, log);
      if (o->kind == kPdfStream) {
        DataBuffer out;
        const unsigned char* d = nullptr;
        uint32_t len = 0;
        o->decodeStreamData2(pdf, n, o->gen, false, false, out, d, len, log);
      }
      if (o->kind == kPdfDict || o->kind == kPdfStream) {
        DataBuffer range;
        o->getByteRangeData(pdf, range, log);
      }
    }
  }
}

}  // namespace fuzz
