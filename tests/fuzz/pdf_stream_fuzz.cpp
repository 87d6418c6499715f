// Stream data under a chosen filter and predictor: the first byte picks /DecodeParms, the rest
// is the stored data of a FlateDecode stream (zlib-wrapped or raw) in a small file.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "docsig/pdf_reader.h"
#include "fuzz_util.h"

using namespace varnok;

// Wraps the input in a two-object PDF whose offsets and /Length match its contents, so the bytes
// under test are the stream's data and not the file structure. Object 1 is then fetched, decoded
// and asked for compressed object 0, whether or not it was marked /ObjStm.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  uint8_t sel = in.take();
  uint8_t cols = in.take();
  std::string parms;
  if (sel & 1)
    parms = " /DecodeParms << /Predictor 12 /Columns " + std::to_string(cols % 16 + 1) + " >>";
  // Independent of the predictor bit, so both can apply: sel 23 with cols 20 gives /Columns 5, /N
  // 1 and /First 5.
  if (sel & 2)
    parms +=
        " /Type /ObjStm /N " + std::to_string(cols % 4 + 1) + " /First " + std::to_string(sel >> 2);
  std::string stored(in.chars(), in.size());
  std::string file = "%PDF-1.4\n";
  // Taken before the append, because an xref entry must point at the object's first byte.
  size_t o1 = file.size();
  file += "1 0 obj\n<< /Filter /FlateDecode" + parms + " /Length " + std::to_string(stored.size()) +
          " >>\nstream\n" + stored + "\nendstream\nendobj\n";
  size_t o2 = file.size();
  file += "2 0 obj\n(two)\nendobj\n";
  size_t xref = file.size();
  char line[64];
  file += "xref\n0 3\n0000000000 65535 f \n";
  // Each entry must be exactly 20 bytes, hence the zero padding and the space before the newline.
  snprintf(line, sizeof line, "%010zu 00000 n \n%010zu 00000 n \n", o1, o2);
  file += line;
  file += "trailer\n<< /Size 3 >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  LogNull log;
  _vnPdf pdf;
  DataBuffer bytes;
  bytes.append(file.data(), static_cast<uint32_t>(file.size()));
  if (!pdf.initFromBytes(bytes, log)) return 0;
  PdfObjPtr o = pdf.fetchPdfObject(1, 0, log);
  if (!o) return 0;
  DataBuffer out;
  const unsigned char* d = nullptr;
  uint32_t len = 0;
  o->decodeStreamData2(pdf, 1, 0, false, false, out, d, len, log);
  o->getCompressedObject(pdf, 0, log);
  return 0;
}
