// Single gzip members (RFC 1952): a header, raw deflate data and a trailer
// with the CRC-32 and length of the uncompressed bytes, written and read
// over data sources, buffers and files.
#pragma once

#include <cstdint>

namespace varnok {

class DataBuffer;
class FileTime64;
class InflateState;
class LogBase;
class ProgressMonitor;
class XString;
class _vnDataSource;
class _vnIoParams;
class _vnOutput;

bool buildGzipHeader(DataBuffer& out, XString* name, bool includeMtime, const FileTime64& mtime,
                     const DataBuffer* extra, XString* comment, LogBase& log);
// 1F 8B 08 00 00 00 00 00 00 0B: no name, comment or extra field, MTIME 0.
void appendGzipHeader(DataBuffer& out, LogBase& log);
bool appendGzipTrailer(DataBuffer& out, uint32_t crc, uint32_t size);

bool gzipSource(_vnDataSource& src, int level, _vnOutput& out, XString* name, bool includeMtime,
                const FileTime64& mtime, const DataBuffer* extra, XString* comment, _vnIoParams& io,
                LogBase& log);
bool gzipDb(const DataBuffer& in, int level, DataBuffer& out, LogBase& log, ProgressMonitor* pm);
bool gzipFile(XString& srcPath, XString& dstPath, ProgressMonitor* pm, LogBase& log);

// Reads a member header; its length, or 0 on failure.
uint32_t consumeGzipHeader(_vnDataSource& src, uint32_t readTimeoutMs, _vnIoParams& io,
                           LogBase& log);
// Reads one member: header, deflate data and trailer. A complete member
// whose CRC-32 or length disagrees with its data fails; a member cut short
// is decoded as far as it goes, with a line saying so.
bool unGzipSource(_vnDataSource& src, _vnOutput& out, _vnIoParams& io, LogBase& log,
                  uint32_t readTimeoutMs);
bool unGzipDb(const DataBuffer& in, DataBuffer& out, LogBase& log, ProgressMonitor* pm);
// Before gzip data in memory is decoded into a buffer that already holds
// `have` bytes: false (logged) when the last member's ISIZE alone already
// passes what a buffer can hold.
bool gzipSizeFitsInMemory(const DataBuffer& in, uint32_t have, LogBase& log);
bool unGzipFile(XString& srcPath, XString& dstPath, LogBase& log, ProgressMonitor* pm);
// Replaces a file holding gzip data from `beginIndex` on by the bytes before
// it followed by the decompressed data.
bool inPlaceUnGzipFile(XString& path, int64_t beginIndex, LogBase& log, ProgressMonitor* pm);

namespace gzip {
// Reads exactly n bytes unless the source ends first; the count read.
uint32_t readExact(_vnDataSource& src, unsigned char* buf, uint32_t n, _vnIoParams& io,
                   uint32_t readTimeoutMs, LogBase& log);
// Inflates a member's deflate data from the source (left just after it)
// and checks its trailer against the data. `readsOn` false: the caller reads
// nothing after the member (a tar stream ends inside it), so the bytes read
// past the trailer are dropped rather than given back, which a pipe cannot do.
bool inflateMemberBody(_vnDataSource& src, _vnOutput& out, _vnIoParams& io, uint32_t readTimeoutMs,
                       LogBase& log, bool readsOn = true);
// The same for a member held in memory, decoded straight into `out`;
// `consumed` counts the deflate data and the trailer as far as present.
bool inflateMemberBodyMem(const unsigned char* p, uint32_t n, uint32_t& consumed, DataBuffer& out,
                          LogBase& log);
// Checks a trailer that was read against the decoder's CRC-32 and length.
bool checkTrailer(const unsigned char trailer[8], const InflateState& st, LogBase& log);
}  // namespace gzip

}  // namespace varnok
