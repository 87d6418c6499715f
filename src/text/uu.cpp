#include "text/uu.h"

#include <cstring>
#include <string>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/ptr_array.h"
#include "text/buffer_sinks.h"
#include "text/uu_loops.h"

namespace varnok {

namespace {

// Walks the lines of a NUL-terminated text (a line ends at LF; CR
// characters are left out of it).
class LineReader {
 public:
  explicit LineReader(const char* text) : m_p(text) {}

  bool next(std::string& line) {
    if (!m_p || !*m_p) return false;
    line.clear();
    const char* lf = std::strchr(m_p, '\n');
    const char* end = lf ? lf : m_p + std::strlen(m_p);
    for (const char* q = m_p; q < end; ++q)
      if (*q != '\r') line += *q;
    m_p = lf ? lf + 1 : end;
    return true;
  }

 private:
  const char* m_p;
};

std::string trimmed(const char* s) {
  StringBuffer sb(s);
  sb.trimWhitespace();
  return sb.getString();
}

// Decodes data lines until one ends the data; stopAtEnd also stops at a
// line that begins with "end".
bool decodeLines(LineReader& lines, bool stopAtEnd, DataBuffer& out) {
  DbSink sink(out);
  std::string line;
  while (lines.next(line)) {
    if (stopAtEnd && line.compare(0, 3, "end") == 0) break;
    bool ok = true;
    if (!uuDecodeLine(line.data(), line.size(), sink, &ok)) break;
    if (!ok) return false;
  }
  return true;
}

// Reads lines up to the first "begin " line (any case) and parses it.
bool readHeader(LineReader& lines, bool requireName, std::string& mode, std::string& name) {
  std::string line;
  while (lines.next(line))
    if (uuIsHeaderLine(line.data(), line.size()))
      return uuParseHeader(line.data(), line.size(), requireName, mode, name);
  return false;
}

}  // namespace

bool Uu::encode(const DataBuffer& data, const char* mode, const char* fileName, StringBuffer& out) {
  if (data.getSize() == 0) return true;
  std::string m = trimmed(mode), name = trimmed(fileName);
  if (m.empty()) m = "644";
  if (name.empty()) name = "file.dat";
  if (!out.append3("begin ", m.c_str(), " ") || !out.append(name.c_str()) || !out.appendCrLf())
    return false;
  SbSink sink(out);
  if (!uuEncodeLines(data.getData(), data.getSize(), sink)) return false;
  if (out.lastChar() != '\n' && !out.appendCrLf()) return false;
  return out.append("`\r\nend\r\n");
}

bool Uu::decode(const char* text, DataBuffer& out, StringBuffer& mode, StringBuffer& fileName,
                LogBase& /*log*/) {
  mode.clear();
  fileName.clear();
  LineReader lines(text);
  std::string m, name;
  if (!readHeader(lines, false, m, name)) return false;
  mode.append(m.c_str());
  fileName.append(name.c_str());
  return decodeLines(lines, true, out);
}

bool Uu::decodeBody(const char* text, bool headerExpected, DataBuffer& out, LogBase& /*log*/) {
  m_fileName.clear();
  if (!text) return !headerExpected;
  LineReader lines(text);
  bool startsWithHeader = uuIsHeaderLine(text, strnlen(text, 6));
  if (headerExpected || startsWithHeader) {
    std::string m, name;
    if (!readHeader(lines, true, m, name)) return false;
    m_fileName.append(name.c_str());
  }
  return decodeLines(lines, false, out);
}

bool Uu::decodeSb(const StringBuffer& text, DataBuffer& out, LogBase& log) {
  return decodeBody(text.getString(), true, out, log);
}

int Uu::decodeAll(const char* text, ExtPtrArray& files, ExtPtrArray& names, LogBase& log) {
  if (!text) return 0;
  int count = 0;
  for (const char* p = std::strstr(text, "begin "); p; p = std::strstr(p + 6, "begin ")) {
    DataBuffer* bytes = DataBuffer::createNewObject();
    StringBuffer* name = StringBuffer::createNewObject();
    StringBuffer mode;
    if (bytes && name && decode(p, *bytes, mode, *name, log)) {
      files.appendObject(bytes);
      names.appendObject(name);
      ++count;
      continue;
    }
    VarnokObject::deleteObject(bytes);
    VarnokObject::deleteObject(name);
  }
  return count;
}

int Uu::decodeAllDb(DataBuffer& text, ExtPtrArray& files, ExtPtrArray& names, LogBase& log) {
  uint32_t size = text.getSize();
  if (!text.appendChar('\0')) return 0;
  int count = decodeAll(reinterpret_cast<const char*>(text.getData()), files, names, log);
  text.setSize(size);
  return count;
}

}  // namespace varnok
