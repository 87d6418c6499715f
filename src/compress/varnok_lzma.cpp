/*
 * Wraps the LZMA encoder and decoder for data sources and outputs, and adds or strips the
 * four-byte prefix of ZIP entries. Writing sends that prefix first and the encoder's output after
 * it. Reading consumes the prefix, then the five property bytes that set up the decoder, then the
 * stream, so each step relies on the source standing where the one before left it. No state is
 * kept between calls.
 */
#include "compress/varnok_lzma.h"

#include <memory>
#include <new>

#include "compress/lzma_decoder.h"
#include "compress/lzma_encoder.h"
#include "core/log_base.h"
#include "fileio/data_source.h"
#include "fileio/io_params.h"
#include "fileio/output.h"

namespace varnok {

namespace {

// Coder version 23.1 and the size of the properties that follow.
constexpr unsigned char kZipHeader[4] = {0x17, 0x01, 0x05, 0x00};

// Reads exactly n bytes unless the source ends first; the count read.
uint32_t readFully(_vnDataSource& src, unsigned char* buf, uint32_t n, _vnIoParams& io,
                   LogBase& log) {
  uint32_t got = 0;
  while (got < n) {
    uint32_t count = 0;
    bool end = false;
    if (!src.readSource(buf + got, n - got, &count, &end, io, 0, &log)) break;
    // The count is added before the end flag is tested, so bytes delivered together with the end
    // still count. A failed read only stops the loop; callers notice it by the short count.
    got += count;
    if (end || count == 0) break;
  }
  return got;
}

}  // namespace

bool VarnokLzma::encode(_vnDataSource& src, _vnOutput& out, LogBase& /*log*/) {
  LzmaEncoder encoder;
  return encoder.encode(src, out) == kOk;
}

bool VarnokLzma::decode(_vnOutput& out, _vnDataSource& src, uint64_t uncompressedSize,
                        _vnIoParams& io, LogBase& log) {
  unsigned char props[5];
  if (readFully(src, props, 5, io, log) != 5) {
    log.logError("Failed to read LZMA properties bytes.");
    return false;
  }
  std::unique_ptr<LzmaDecoder> decoder(new (std::nothrow) LzmaDecoder);
  // A failed allocation becomes kErrMem here, so the single test below covers it as well as
  // anything init rejects.
  int rc = decoder ? decoder->init(props, uncompressedSize, log) : kErrMem;
  if (rc != kOk) {
    log.logError("Failed to allocate for LZMA decoding.");
    return false;
  }
  rc = decoder->run(src, out, io, log);
  decoder.reset();
  if (rc == kOk) return true;
  if (rc == kErrAborted) {
    log.logError("Aborted by application callback.");
    return false;
  }
  log.logDataInt("LzmaError", rc);
  return false;
}

bool VarnokLzma::writeZipEntry(_vnDataSource& src, _vnOutput& out, _vnIoParams& io, LogBase& log) {
  if (!out.writeBytes(kZipHeader, sizeof(kZipHeader), io, &log)) {
    log.logError("Failed to write LZMA params.");
    return false;
  }
  if (!encode(src, out, log)) {
    log.logError("Failed to write LZMA compressed data.");
    return false;
  }
  return true;
}

bool VarnokLzma::readZipEntry(_vnOutput& out, _vnDataSource& src, uint64_t uncompressedSize,
                              _vnIoParams& io, LogBase& log) {
  unsigned char header[4];
  if (readFully(src, header, 4, io, log) != 4) {
    log.logError("Failed to read initial 4 bytes of LZMA entry.");
    return false;
  }
  return decode(out, src, uncompressedSize, io, log);
}

}  // namespace varnok
