// Uuencoding of files inside mail text.
#pragma once

#include "core/string_buffer.h"

namespace varnok {

class DataBuffer;
class LogBase;
class ExtPtrArray;

class Uu {
 public:
  Uu() = default;
  virtual ~Uu() = default;

  // Appends one uuencoded file ("begin" line, data lines, "`" and "end");
  // an empty mode means "644" and an empty name "file.dat". Nothing for no data.
  bool encode(const DataBuffer& data, const char* mode, const char* fileName, StringBuffer& out);

  // Decodes the first uuencoded file of a NUL-terminated text, appending its
  // bytes; mode and fileName receive those of its "begin" line. False
  // without a "begin" line or with an unreadable mode.
  bool decode(const char* text, DataBuffer& out, StringBuffer& mode, StringBuffer& fileName,
              LogBase& log);

  // Decodes uuencoded lines with or without a "begin" line (looked for when
  // expected or when the text starts with one); the file name is kept in
  // the object. Stops only at a zero count or the end of the text.
  bool decodeBody(const char* text, bool headerExpected, DataBuffer& out, LogBase& log);
  bool decodeSb(const StringBuffer& text, DataBuffer& out, LogBase& log);

  // Decodes every uuencoded file of a text: each adds a new DataBuffer to
  // files and a new StringBuffer (its name) to names. Returns the count.
  int decodeAll(const char* text, ExtPtrArray& files, ExtPtrArray& names, LogBase& log);
  int decodeAllDb(DataBuffer& text, ExtPtrArray& files, ExtPtrArray& names, LogBase& log);

  const StringBuffer& fileName() const { return m_fileName; }

 private:
  StringBuffer m_fileName;
};

}  // namespace varnok
