// The parsers of what an HTTP server sends: the response header (status
// line and fields), the chunked transfer coding with its trailers, and the
// authentication challenges of WWW-Authenticate and Proxy-Authenticate.
// Each works on bytes in memory, so the connection code and the fuzz
// targets drive the same code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace varnok {

class LogBase;

// A response header larger than this fails the request.
constexpr size_t kMaxHttpHeaderBytes = 1u << 20;

struct HttpField {
  std::string name;
  std::string value;
};

class HttpResponseHeader {
 public:
  // Parses the header block (status line and fields, without the blank line
  // that ends it). Folded lines are joined with one space. False with a
  // logged reason for a malformed status line or a field without ":".
  bool parse(const char* p, size_t n, LogBase& log);
  // The REST reading of a head: the first line needs only to begin with
  // "HTTP" and carry a decimal status after its first space. `lineError`:
  // 1 not "HTTP", 2 no space, 3 no status (the fields are not read then).
  bool parseLenient(const char* p, size_t n, int& lineError, LogBase& log);
  void clear();

  // The first field of the name (any letter case), or null.
  const std::string* field(const char* name) const;
  void fieldsNamed(const char* name, std::vector<std::string>& out) const;
  bool hasToken(const char* name, const char* token) const;

  int m_status = 0;
  int m_minorVersion = 1;
  std::string m_statusText;
  std::string m_statusLine;
  std::vector<HttpField> m_fields;
  std::string m_text;  // the block as received
};

// The index just past the blank line that ends a header in p[0, n), or 0
// while the header is not complete. Accepts CRLF and bare LF line ends.
size_t findHeaderEnd(const unsigned char* p, size_t n);

// Case-insensitive ASCII comparisons.
bool equalsNoCase(const std::string& a, const char* b);
bool containsNoCase(const std::string& hay, const char* needle);
std::string trimmed(const std::string& s);
// The charset attribute of a Content-Type value (quotes removed), or empty.
std::string contentTypeCharset(const std::string& contentType);

// The chunked transfer coding, decoded as bytes arrive. Chunk data goes to
// the sink; trailer fields are collected. A chunk size past 64 bits, a size
// line or trailer over its limit, or bad framing fails with a logged reason.
class ChunkedDecoder {
 public:
  using Sink = std::function<bool(const unsigned char*, size_t)>;
  // Why a feed failed.
  enum class Error { kNone, kSizeLine, kTooLarge, kLineTooLong, kDataCrlf, kTrailer, kSink };
  explicit ChunkedDecoder(Sink sink) : m_sink(std::move(sink)) {}
  // Chunks larger than this fail (0: any size that fits in 64 bits).
  void setMaxChunk(uint64_t n) { m_maxChunk = n; }
  Error error() const { return m_error; }
  // Consumes from p[0, n); `used` says how many bytes belong to the body
  // (the rest follows it on the connection). False on a framing error or
  // when the sink refuses data.
  bool feed(const unsigned char* p, size_t n, size_t& used, LogBase& log);
  bool done() const { return m_state == State::kDone; }
  const std::vector<HttpField>& trailers() const { return m_trailers; }
  uint64_t bodySize() const { return m_total; }

  static constexpr size_t kMaxLine = 4096;

 private:
  enum class State { kSize, kData, kDataCrlf, kTrailer, kDone };
  bool endSizeLine(LogBase& log);
  bool endTrailerLine(LogBase& log);

  bool failWith(Error e, size_t at, size_t& used) {
    m_error = e;
    used = at;
    return false;
  }

  Sink m_sink;
  Error m_error = Error::kNone;
  uint64_t m_maxChunk = 0;
  State m_state = State::kSize;
  std::string m_line;
  uint64_t m_remaining = 0;
  uint64_t m_total = 0;
  size_t m_trailerBytes = 0;
  std::vector<HttpField> m_trailers;
};

// Reads the size of a chunk-size line (hex digits, then extensions after
// ";"). False for no digits or a value past 64 bits.
bool parseChunkSize(const std::string& line, uint64_t& size);

// One authentication challenge: the scheme and either its parameters or
// its token68 (NTLM and Negotiate send base64 tokens).
struct HttpChallenge {
  std::string scheme;  // as sent
  std::vector<HttpField> params;  // names lower-cased, quotes removed
  std::string token;
  const std::string* param(const char* name) const;
};

// Parses the values of every WWW-Authenticate (or Proxy-Authenticate)
// field into challenges; lenient, never fails on content.
void parseChallenges(const std::vector<std::string>& values, std::vector<HttpChallenge>& out);

}  // namespace varnok
