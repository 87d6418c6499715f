// MimeHeader: the ordered header fields of one MIME part, e-mail, HTTP
// request or response. Fields of one name may repeat; names compare ignoring
// case. It reads itself from header text and writes itself as MIME header
// text and as HTTP request headers in fixed field orders.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/string_buffer.h"
#include "mime/mime_field.h"

namespace varnok {

class LogBase;
class ClsXml;
class _vnEmailAddress;

// The two settings of the HTTP client that the request-header writer reads.
struct HttpHeaderFlags {
  bool allowGzip = true;
  // The application itself set a non-empty Content-Type request header.
  bool appSetContentType = false;
};

class MimeHeader : public VarnokObject {
 public:
  MimeHeader() = default;
  ~MimeHeader() override = default;
  MimeHeader(const MimeHeader&) = delete;
  MimeHeader& operator=(const MimeHeader&) = delete;

  // ---- Reading the list ----
  int getNumFields() const { return static_cast<int>(m_fields.size()); }
  MimeField* getFieldAt(int index) const;
  bool getFieldNameByIndex(int index, StringBuffer& out) const;
  bool getFieldValueByIndex(int index, StringBuffer& out) const;
  bool hasField(const char* name) const;
  bool hasFieldWithValue(const char* name, const char* value) const;
  bool hasFieldMatching(const char* name, const char* pattern, bool ignoreCase) const;
  MimeField* getFieldByName(const char* name) const;
  bool getFieldValue(const char* name, StringBuffer& out) const;
  bool getFieldValueN(const char* name, uint32_t nameLen, StringBuffer& out) const;
  bool getFieldAttribute(const char* fieldName, const char* paramName, StringBuffer& out,
                         LogBase& log) const;
  int getTotalSize() const;
  int estimateSize() const { return 60 * getNumFields(); }

  // ---- Changing the list ----
  void clear();
  void appendField(MimeField* f);
  void prependField(MimeField* f);
  void addField(const char* name, const char* value, bool insertFirst, LogBase& log);
  void appendNewField(const char* name, const char* value, LogBase& log);
  void replaceField(const char* name, const char* value, LogBase& log);
  void setField(const char* name, const char* value, bool insertFirst, bool allowEmpty,
                LogBase& log);
  void addParsedField(MimeField* f, LogBase& log);
  void removeField(const char* name, bool all);
  void removeFieldsWithPrefix(const char* prefix);
  void removeNonContentFields();
  void moveFieldToEnd(const char* name);
  void collapseMultiple(const char* name, LogBase& log);
  // True when a value changed.
  bool replaceInValues(const char* pattern, const char* replacement, LogBase& log);
  void setAllowEncoding(bool on);
  void copyFieldsFrom(const MimeHeader& other);
  bool copyFrom(const MimeHeader& other);
  bool getAddBoundary(StringBuffer& out, LogBase& log);

  // ---- Text ----
  // Each field's value is read as UTF-8 from its own bytes: valid UTF-8 as
  // it is, other 8-bit bytes in the charset of the header's Content-Type
  // (when they are of it), else as Latin-1; encoded words decode themselves.
  void loadMimeHeaderText(const char* text, const char* terminator, LogBase& log);
  // The same over n bytes that may hold NULs.
  void loadMimeHeaderText(const char* text, uint32_t n, const char* terminator, LogBase& log);
  // The code page in which fields' raw text that is no UTF-8 is read: the
  // charset of the header text's first Content-Type with a value, 0 (Latin-1)
  // when it names none usable for raw text.
  static int rawTextCodePage(const StringBuffer& header);
  // The field (its lines with their line ends) reads otherwise in a header
  // that declares code page cp than in one that declares none.
  static bool readsByDeclaredCharset(const StringBuffer& field, int cp);
  void getMimeHeader(StringBuffer& out, const char* skipPrefix, int codePage, bool contentOnly,
                     LogBase& log);
  bool emitNamedField(const char* name, StringBuffer& out, int codePage, LogBase& log);
  void getMimeHeaderHttp1(StringBuffer& out, const char* verb, int codePage,
                          const HttpHeaderFlags& settings, const char* extraLines, LogBase& log);
  void getMimeHeaderHttp2(StringBuffer& out, int codePage, bool omitContentType,
                          bool omitContentLength, bool omitExpect, bool omitTransferEncoding,
                          bool omitContentEncoding, bool omitContentTransferEncoding, LogBase& log);
  void getMimeHeaderHttp2(StringBuffer& out, int codePage, const char* cookieLines,
                          const char* contentTypeLine, const char* contentLengthLine,
                          bool expectContinue, LogBase& log);

  // ---- XML (mime_xml.cpp) ----
  bool mimeHeaderToXml(ClsXml& parent, int codePage, const std::vector<_vnEmailAddress>* bcc,
                       LogBase& log);

  // The code page the fields are written in when none is given: after a read,
  // the first encoded word's charset or the declared one. Reading never uses
  // it; writing falls back to UTF-8 for a value it cannot hold.
  int m_codePage = 0;
  bool m_allowHeaderFolding = true;
  MimeControl m_control;

 private:
  void writeFieldLine(MimeField& f, StringBuffer& out, int codePage, LogBase& log);
  void writeRemaining(StringBuffer& out, int codePage, const char* const* skip, size_t nSkip,
                      bool skipEmptyDisposition, LogBase& log);
  void flushPending(StringBuffer& pending, int declaredCp, bool& outOfMemory, LogBase& log);

  std::vector<std::unique_ptr<MimeField>> m_fields;
};

// A new boundary of 36 characters: twelve '-' and twelve "0" + digit pairs.
void generateBoundary(StringBuffer& out);

// A log line for a header field, with the values of credentials and cookies
// masked.
void logHeaderFieldSafely(LogBase& log, const char* dataName, const StringBuffer& line);
bool isSecretHeaderName(const char* name, uint32_t n);

}  // namespace varnok
