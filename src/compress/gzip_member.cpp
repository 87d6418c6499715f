/*
 * Writes and reads single gzip members, in a streaming form over data sources and a direct form
 * over memory buffers. Writing goes header, deflate data, trailer. Reading runs consumeGzipHeader
 * first, which leaves the source at the deflate data, then inflateMemberBody or
 * inflateMemberBodyMem, which decodes and ends in checkTrailer. Because the trailer comes last,
 * output may already exist when a mismatch is found: the file functions pass the result to
 * commitOutputFile, and other callers must discard the output themselves when false comes back.
 */
#include "compress/gzip_member.h"

#include <cstring>
#include <memory>

#include "compress/inflate_state.h"
#include "compress/varnok_deflate.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/xstring.h"
#include "fileio/file_data_source.h"
#include "fileio/file_sys.h"
#include "fileio/io_params.h"
#include "fileio/memory_data_source.h"
#include "fileio/output_data_buffer.h"
#include "fileio/output_file.h"
#include "text/file_time64.h"

namespace varnok {

namespace {
// Bits of the FLG byte, the fourth byte of the header. The writer sets the first three as needed
// and leaves kFlagHcrc clear; the reader handles all four.
constexpr unsigned char kFlagExtra = 0x04;
constexpr unsigned char kFlagName = 0x08;
constexpr unsigned char kFlagComment = 0x10;
constexpr unsigned char kFlagHcrc = 0x02;
constexpr uint32_t kReadTimeoutMs = 30000;

uint32_t le32(const unsigned char* p) {
  // Each upper byte is widened to 32 unsigned bits before its shift, since a top byte of 0x80 or
  // more would otherwise be shifted into the sign bit of an int.
  return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// Skips a zero-terminated header field; false when the source ends first.
bool skipZeroTerminated(_vnDataSource& src, uint32_t& length, uint32_t timeoutMs, _vnIoParams& io,
                        LogBase& log) {
  for (;;) {
    unsigned char c;
    // One byte is read at a time because the field has no length and the next field, or the
    // deflate data, starts right after the zero. The zero is counted too: a name of "ab" adds 3 to
    // `length`.
    if (gzip::readExact(src, &c, 1, io, timeoutMs, log) != 1) return false;
    ++length;
    if (c == 0) return true;
  }
}
}  // namespace

// Appends the header to `out`. The optional fields must follow in the order extra, name, comment,
// since the format marks them only by flag bits and consumeGzipHeader reads them in that order.
// Null and empty fields are both left out.
bool buildGzipHeader(DataBuffer& out, XString* name, bool includeMtime, const FileTime64& mtime,
                     const DataBuffer* extra, XString* comment, LogBase& log) {
  bool hasExtra = extra && extra->getSize() > 0;
  bool hasName = name && !name->isEmpty();
  bool hasComment = comment && !comment->isEmpty();
  unsigned char flg =
      (hasExtra ? kFlagExtra : 0) | (hasName ? kFlagName : 0) | (hasComment ? kFlagComment : 0);
  if (!includeMtime && log.verbose()) log.logInfo("Not including file last-mod time in Gzip");
  // An MTIME of 0 means in the gzip format that no time stamp is available.
  uint32_t t = includeMtime ? mtime.getUnixTime32() : 0;
  const unsigned char head[10] = {0x1f,
                                  0x8b,
                                  8,
                                  flg,
                                  static_cast<unsigned char>(t),
                                  static_cast<unsigned char>(t >> 8),
                                  static_cast<unsigned char>(t >> 16),
                                  static_cast<unsigned char>(t >> 24),
                                  0,
                                  11};
  out.append(head, 10);
  if (hasExtra) {
    // The extra field is written whole; a field longer than XLEN can say is cut.
    uint32_t n = extra->getSize() > 0xffff ? 0xffff : extra->getSize();
    out.appendUint16Le(static_cast<uint16_t>(n));
    out.append(extra->getData(), n);
  }
  // The +1 takes in the terminating zero, which is the only mark of where the name ends.
  if (hasName) out.append(name->getAnsi(), name->getSizeAnsi() + 1);
  if (hasComment) out.append(comment->getAnsi(), comment->getSizeAnsi() + 1);
  return true;
}

void appendGzipHeader(DataBuffer& out, LogBase& /*log*/) {
  static const unsigned char head[10] = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 11};
  out.append(head, 10);
}

bool appendGzipTrailer(DataBuffer& out, uint32_t crc, uint32_t size) {
  return out.appendUint32Le(crc) && out.appendUint32Le(size);
}

bool gzipSource(_vnDataSource& src, int level, _vnOutput& out, XString* name, bool includeMtime,
                const FileTime64& mtime, const DataBuffer* extra, XString* comment, _vnIoParams& io,
                LogBase& log) {
  LogContextExitor ctx(log, "gzipSource");
  DataBuffer header;
  buildGzipHeader(header, name, includeMtime, mtime, extra, comment, log);
  if (!out.writeDb(header, io, &log)) {
    log.logError("Failed to write gzip header to output");
    return false;
  }
  // The source builds the CRC while the deflater reads from it, so this must be set before the
  // first read, and getFinalCrc is called only after the last one.
  src.computeCrc = true;
  uint64_t before = src.getByteCount64();
  if (!VarnokDeflate::deflateFromSource(false, src, out, level, io, log)) {
    log.logError("Failed to deflate to output");
    return false;
  }
  uint32_t crc = src.getFinalCrc();
  // Counting from `before` leaves out what was read from the source earlier. The cast keeps the
  // length modulo 2^32, as ISIZE is defined: 5 GiB of input is stored as 1073741824.
  uint32_t size = static_cast<uint32_t>(src.getByteCount64() - before);
  return out.writeUint32Le(crc, io, &log) && out.writeUint32Le(size, io, &log);
}

// Appends a whole member to `out`, keeping what is there already. The CRC takes a second pass over
// `in`, since no data source is involved that could gather it. After a failure the header, at
// least, stays in `out`.
bool gzipDb(const DataBuffer& in, int level, DataBuffer& out, LogBase& log, ProgressMonitor* pm) {
  LogContextExitor ctx(log, "gzipSource");
  appendGzipHeader(out, log);
  if (!VarnokDeflate::deflateDb(false, in, out, level, pm, log)) {
    log.logError("Failed to deflate to output");
    return false;
  }
  return appendGzipTrailer(out, ZipCRC::crc32(in.getData(), in.getSize()), in.getSize());
}

bool gzipFile(XString& srcPath, XString& dstPath, ProgressMonitor* pm, LogBase& log) {
  _vnFileDataSource src;
  if (!src.openDataSourceFile(srcPath, &log)) return false;
  std::unique_ptr<OutputFile> out(OutputFile::createNewFile(dstPath.getUtf8(), &log));
  if (!out) return false;
  XString name;
  FileSys::getFinalPathPart(srcPath, name);
  FileTime64 mtime;
  // A missing modification time is not an error; the header then carries MTIME 0.
  bool haveTime = FileSys::getLastModTime(srcPath, mtime, &log);
  _vnIoParams io(pm);
  return out->commitOutputFile(
      gzipSource(src, 6, *out, &name, haveTime, mtime, nullptr, nullptr, io, log), &log);
}

namespace gzip {

uint32_t readExact(_vnDataSource& src, unsigned char* buf, uint32_t n, _vnIoParams& io,
                   uint32_t readTimeoutMs, LogBase& log) {
  uint32_t got = 0;
  while (got < n) {
    uint32_t k = 0;
    bool end = false;
    if (!src.readSource(buf + got, n - got, &k, &end, io, readTimeoutMs, &log)) break;
    got += k;
    // A read that brings nothing ends the loop, which could otherwise spin forever. The caller
    // sees an error and an early end alike, as a count below n.
    if (k == 0 || (end && got < n && src.endOfStream())) break;
  }
  return got;
}

bool checkTrailer(const unsigned char trailer[8], const InflateState& st, LogBase& log) {
  uint32_t crc = le32(trailer);
  uint32_t size = le32(trailer + 4);
  if (crc != st.outputCrc32()) {
    log.logDataHex32("storedCrc32", crc);
    log.logDataHex32("computedCrc32", st.outputCrc32());
    log.logError("The CRC-32 of the gzip member does not match its data.");
    return false;
  }
  // Both sides are lengths modulo 2^32, so members of 4 GiB and more compare correctly.
  if (size != static_cast<uint32_t>(st.totalOut())) {
    log.logDataUint32("storedSize", size);
    log.logDataInt64("decodedSize", static_cast<int64_t>(st.totalOut()));
    log.logError("The length in the gzip trailer does not match the data.");
    return false;
  }
  return true;
}

bool inflateMemberBody(_vnDataSource& src, _vnOutput& out, _vnIoParams& io, uint32_t readTimeoutMs,
                       LogBase& log, bool readsOn) {
  InflateState st;
  st.setRawDeflate();
  st.enableCrc32();
  // Receives the bytes the inflater had read from the source beyond the end of the deflate data.
  DataBuffer rest;
  {
    LogContextExitor ctx(log, "inflateFromSource");
    if (!st.inflateSource(src, 32768, out, io, readTimeoutMs, log, &rest)) {
      log.logError("Inflate from source failed.");
      return false;
    }
  }
  if (!st.isDone()) {
    log.logError("The gzip data ended before the end of its deflate stream.");
    return false;
  }
  // The trailer begins with what the inflater read past the deflate data;
  // the source gives the rest (nothing is sought back: it may be a pipe).
  unsigned char trailer[8];
  // With 3 bytes in `rest`, 3 are held and 5 more are read. With 20, 8 are held, readExact is
  // asked for 0 and does not touch the source, and 12 remain after the trailer.
  const uint32_t held = rest.getSize() < 8 ? rest.getSize() : 8;
  if (held) memcpy(trailer, rest.getData(), held);
  if (held + readExact(src, trailer + held, 8 - held, io, readTimeoutMs, log) != 8) {
    log.logError("End of stream encountered prior to CRC32 and ISIZE.");
    return false;
  }
  if (!checkTrailer(trailer, st, log)) return false;
  // What follows the trailer (a next member) goes back to the source.
  const uint32_t after = rest.getSize() - held;
  // A source that cannot seek fails here only if bytes were read past the trailer and the caller
  // wants to read on.
  if (after && readsOn && !src.seekRelative(-static_cast<int64_t>(after), &log)) {
    log.logError("The data after the gzip member could not be read again from this source.");
    return false;
  }
  return true;
}

bool inflateMemberBodyMem(const unsigned char* p, uint32_t n, uint32_t& consumed, DataBuffer& out,
                          LogBase& log) {
  // A failure before the trailer is located reports the whole input as consumed.
  consumed = n;
  InflateState st;
  st.setRawDeflate();
  st.enableCrc32();
  // Reserves for eightfold expansion to save regrowth: 1000 bytes into an empty buffer ask for
  // 9024. The sum is 64 bits wide so that it cannot wrap, and from 1 GiB on nothing is reserved in
  // advance. The reservation is only a hint, so its result is not checked.
  uint64_t guess = static_cast<uint64_t>(out.getSize()) + uint64_t{n} * 8 + 1024;
  if (guess < 0x40000000u) out.ensureBuffer(static_cast<uint32_t>(guess));
  uint32_t unconsumed = 0;
  {
    LogContextExitor ctx(log, "inflateFromSource");
    if (!st.inflateIntoDb(p, n, unconsumed, out, log)) {
      log.logError("Inflate from source failed.");
      return false;
    }
  }
  if (!st.isDone()) {
    log.logError("The gzip data ended before the end of its deflate stream.");
    return false;
  }
  if (unconsumed < 8) {
    log.logError("End of stream encountered prior to CRC32 and ISIZE.");
    return false;
  }
  // With n = 100 and 12 bytes unconsumed, the trailer starts at 88 and `consumed` becomes 96,
  // leaving 4 bytes for whatever follows. It is set before the check, so it also holds when the
  // trailer does not match.
  uint32_t used = n - unconsumed;
  consumed = used + 8;
  return checkTrailer(p + used, st, log);
}

}  // namespace gzip

// Returning 0 for failure is unambiguous, because a valid header has at least 10 bytes. On success
// the source stands at the first byte of the deflate data.
uint32_t consumeGzipHeader(_vnDataSource& src, uint32_t readTimeoutMs, _vnIoParams& io,
                           LogBase& log) {
  LogContextExitor ctx(log, "consumeGzipHeader");
  unsigned char h[10];
  if (gzip::readExact(src, h, 10, io, readTimeoutMs, log) != 10) {
    log.logError("Failed to read 1st 10 bytes.");
    return 0;
  }
  if (h[0] != 0x1f || h[1] != 0x8b) {
    log.logError("Invalid GZip ID");
    log.logDataHex("initialBytes", h, 10);
    return 0;
  }
  if (h[2] != 8) {
    log.logError("Invalid GZip compression method");
    return 0;
  }
  uint32_t length = 10;
  const unsigned char flg = h[3];
  if (flg & kFlagExtra) {
    unsigned char x[2];
    if (gzip::readExact(src, x, 2, io, readTimeoutMs, log) != 2) {
      log.logError("Failed to read XLEN");
      return 0;
    }
    uint32_t xlen = x[0] | (uint32_t{x[1]} << 8);
    // The extra field is read into a scratch buffer only to move past it, which also works on a
    // source that cannot seek. XLEN is 16 bits, so the buffer stays below 64 KiB plus 16 bytes.
    std::unique_ptr<unsigned char[]> tmp(new (std::nothrow) unsigned char[xlen + 16]);
    if (!tmp) {
      log.logError("Failed to allocated tmp buf.");
      return 0;
    }
    if (gzip::readExact(src, tmp.get(), xlen, io, readTimeoutMs, log) != xlen) {
      log.logError("Failed to read extra field");
      return 0;
    }
    length += 2 + xlen;
  }
  if ((flg & kFlagName) && !skipZeroTerminated(src, length, readTimeoutMs, io, log)) {
    log.logError("Failed to read original filename");
    return 0;
  }
  if ((flg & kFlagComment) && !skipZeroTerminated(src, length, readTimeoutMs, io, log)) {
    log.logError("Failed to read comment");
    return 0;
  }
  // The header CRC is read over, not compared, so that the source reaches the deflate data.
  if (flg & kFlagHcrc) {
    unsigned char c[2];
    if (gzip::readExact(src, c, 2, io, readTimeoutMs, log) != 2) {
      log.logError("Failed to read CRC");
      return 0;
    }
    length += 2;
  }
  return length;
}

bool unGzipSource(_vnDataSource& src, _vnOutput& out, _vnIoParams& io, LogBase& log,
                  uint32_t readTimeoutMs) {
  LogContextExitor ctx(log, "unGzipSource");
  if (consumeGzipHeader(src, readTimeoutMs, io, log) == 0) return false;
  return gzip::inflateMemberBody(src, out, io, readTimeoutMs, log);
}

bool gzipSizeFitsInMemory(const DataBuffer& in, uint32_t have, LogBase& log) {
  // Ten header bytes and eight trailer bytes are the least a member can have; shorter input holds
  // no ISIZE to judge and is left to the decoder.
  if (in.getSize() < 18) return true;
  uint32_t isize = le32(in.getData() + in.getSize() - 4);
  // The most the inflater grows a buffer to (see InflateState::growDirect).
  constexpr uint64_t kMaxInMemory = 0xfffff000u;
  // ISIZE is only the length modulo 2^32 of the last member, so passing this test does not prove
  // that the result fits; it just rules out a certain failure early.
  if (uint64_t{have} + isize <= kMaxInMemory) return true;
  log.logError("The gzip data declares more bytes than a buffer in memory can hold.");
  log.logDataUint32("isize", isize);
  return false;
}

bool unGzipDb(const DataBuffer& in, DataBuffer& out, LogBase& log, ProgressMonitor* pm) {
  LogContextExitor ctx(log, "unGzipSource");
  // `in` and `out` must be different buffers, because this would empty the input.
  out.clear();
  if (!gzipSizeFitsInMemory(in, 0, log)) return false;
  _vnMemoryDataSource src;
  // The source serves only to parse the header; the body is then decoded directly from the memory
  // of `in`, starting at the header's length.
  src.borrowData(in.getData(), in.getSize());
  _vnIoParams io(pm);
  uint32_t headerLen = consumeGzipHeader(src, 0, io, log);
  if (headerLen == 0) return false;
  uint32_t consumed = 0;
  return gzip::inflateMemberBodyMem(in.getData() + headerLen, in.getSize() - headerLen, consumed,
                                    out, log);
}

bool unGzipFile(XString& srcPath, XString& dstPath, LogBase& log, ProgressMonitor* pm) {
  _vnFileDataSource src;
  if (!src.openDataSourceFile(srcPath, &log)) return false;
  std::unique_ptr<OutputFile> out(OutputFile::createNewFile(dstPath.getUtf8(), &log));
  if (!out) return false;
  _vnIoParams io(pm);
  return out->commitOutputFile(unGzipSource(src, *out, io, log, kReadTimeoutMs), &log);
}

// The file is rewritten beside itself and replaced once the whole result is
// written (fileio/beside_file.h).
bool inPlaceUnGzipFile(XString& path, int64_t beginIndex, LogBase& log, ProgressMonitor* pm) {
  LogContextExitor ctx(log, "inPlaceUnGzipFile");
  _vnFileDataSource src;
  if (!src.openDataSourceFile(path, &log)) return false;
  std::unique_ptr<OutputFile> out(OutputFile::createNewFile(path.getUtf8(), &log));
  if (!out) {
    log.logError("Failed to open temp file for ungzip.");
    return false;
  }
  log.logData("ungzipTempFile", out->writingPath());
  _vnIoParams io(pm);
  bool ok = true;
  if (beginIndex != 0) {
    log.logDataInt64("gzBeginIndex", beginIndex);
    // Copying the leading bytes also moves the source to `beginIndex`, where the gzip header must
    // start.
    ok = src.copyNToOutputPM(*out, beginIndex, pm, &log);
  }
  if (ok) ok = unGzipSource(src, *out, io, log, 0);
  if (!ok) log.logError("Failed to unGzip output file");
  // The input is closed before the commit because the commit replaces that same path, and some
  // platforms refuse to replace an open file.
  src.closeFileDataSource();
  if (!out->commitOutputFile(ok, &log)) {
    if (ok) log.logError("Failed to move temp file to destination");
    return false;
  }
  return true;
}

}  // namespace varnok
