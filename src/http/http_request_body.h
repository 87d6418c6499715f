// A request body as a list of segments: bytes held in memory and byte
// ranges of local files. The exchange streams it in pieces, so a large file
// upload never sits in memory, and it can be read again from the start when
// an authentication round or a 307/308 redirect sends the request again.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace varnok {

class LogBase;

class HttpRequestBody {
 public:
  HttpRequestBody() = default;
  ~HttpRequestBody();
  HttpRequestBody(const HttpRequestBody&) = delete;
  HttpRequestBody& operator=(const HttpRequestBody&) = delete;

  void clear();
  void addBytes(std::string bytes);
  void addBytes(const void* p, size_t n);
  // A file's bytes from `offset`, `length` of them (-1: to its end). False
  // with a logged reason when the file cannot be read.
  bool addFile(const std::string& path, int64_t offset, int64_t length, LogBase& log);
  uint64_t size() const { return m_size; }
  bool empty() const { return m_size == 0; }
  // The body in one piece when it has no file segments, else null.
  const std::string* single() const;

  // Reading: rewind, then next() until it gives 0 bytes. A piece is at most
  // `max` bytes; false with a logged reason on a file read error.
  void rewind();
  bool next(std::string& piece, size_t max, LogBase& log);
  // The whole body in memory (files read in); for small bodies and hashes.
  bool readAll(std::string& out, LogBase& log);

 private:
  struct Segment {
    std::string bytes;
    std::string path;  // a file segment when not empty
    uint64_t offset = 0;
    uint64_t length = 0;
  };
  std::vector<Segment> m_segs;
  uint64_t m_size = 0;
  size_t m_cur = 0;
  uint64_t m_curPos = 0;
  FILE* m_f = nullptr;
};

}  // namespace varnok
