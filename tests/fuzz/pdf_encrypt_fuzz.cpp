// Encrypted PDF files: the encryption dictionary, the key from the passwords the first byte
// picks, and the decryption of every stream and string.
#include <cstddef>
#include <cstdint>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "docsig/pdf_reader.h"
#include "fuzz_util.h"
#include "pdf_fuzz_util.h"

using namespace varnok;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  uint8_t sel = in.take();
  static const char* const kUser[] = {"", "us", "\xc3\xa9", "wrong"};
  static const char* const kOwner[] = {"", "own", "\xc3\xa4", "wrong"};
  LogNull log;
  _vnPdf pdf;
  pdf.setPasswords(kUser[sel & 3], kOwner[(sel >> 2) & 3]);
  DataBuffer bytes;
  bytes.append(in.data(), in.size());
  if (!pdf.initFromBytes(bytes, log)) return 0;
  fuzz::walkPdf(pdf, log);
  DataBuffer out;
  pdf.readerHandler().pdfDecrypt(7, 0, true, in.data(), in.size(), out, log);
  pdf.readerHandler().pdfDecrypt(7, 0, false, in.data(), in.size(), out, log);
  return 0;
}
