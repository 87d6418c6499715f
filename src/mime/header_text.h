// Functions that work on the raw text of a message or header block, byte for
// byte as it was or will be transmitted: finding fields by name, reading
// tags of a tag list, and the DKIM canonicalisations. Texts are
// NUL-terminated; outputs are appended to unless said otherwise.
//
// Beside the single-field readers stands `HeaderIndex`, one pass over a
// header block that lists its fields, so that callers that need many fields
// (a signature over a list of names) do not rescan the text per name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace varnok {

class DataBuffer;
class StringBuffer;

// ---- Single-field readers ----
// From the position: skips to the first ':' (none: nothing), past it and one
// space, then appends every byte up to and including the first LF that is
// not followed by a space or tab (or to the end).
void copyHeaderFieldValue(const char* pos, StringBuffer& out);
// The first field of the name anywhere in the text.
bool getHeaderFieldValue(const char* text, const char* name, StringBuffer& out);
// The index-th field of the name within the header block.
bool getNthHeaderFieldValue(int index, const char* text, const char* name, StringBuffer& out);
int countHeaderFields(const char* text, const char* name);
// The whole field as written (name, colon, folded value, line break), first
// or last occurrence before the first CRLF CRLF.
bool getHeaderField(bool first, const char* text, const char* name, StringBuffer& out);
// Clears out; the names of the header block's fields joined by ':'.
bool getHeaderFieldNames(const char* text, StringBuffer& out);
// The value of one tag of a "name=value; ..." list.
bool getTagValue(const char* list, const char* tagName, StringBuffer& out);
void removeAllWhitespace(StringBuffer& sb);
void unfoldHeaderLines(StringBuffer& sb);
bool relaxedCanonHeader(StringBuffer& field);
int countTrailingEmptyLines(const char* text, uint32_t length);
// The relaxed body form of RFC 6376 section 3.4.4 (see the .cpp).
bool relaxedCanonBody(const char* body, StringBuffer& out);
bool relaxedCanonBody(const char* body, size_t n, std::string& out);
bool getBodyAfterHeader(const char* text, uint32_t length, DataBuffer& out);

// ---- Where a MIME header ends ----
// A header's lines run to its first empty line, whatever line end each line
// has (CRLF, LF or a bare CR, mixed too), or to its first line that is no
// header line (a field name and a colon, a continuation, an mbox "From "
// line), which then starts the body. The body is the text after it as it
// stands. A header that ends without an empty line and whose last line is an
// mbox "From " line gives that line to the body, unless it is the text's first
// line and firstLineIsMbox says that line is the message's mbox line.
struct MimeHeaderSpan {
  size_t headerLen = 0;  // the header lines with their line ends
  size_t bodyStart = 0;  // past the empty line, or the first body line
  bool ended = false;    // false: every line of the text is a header line
};
MimeHeaderSpan mimeHeaderSpan(const char* text, size_t n, bool firstLineIsMbox = true);
// The length of the line end at p (CRLF, LF or a bare CR), 0 when none.
size_t lineEndAt(const char* p, const char* end);

// The length of a leading mbox "From " line with every line end after it,
// which the MIME reader skips before the header; 0 when there is none or
// nothing follows it.
size_t mboxLineLength(const char* text, size_t n);
// How the MIME reader takes one line of a header: an mbox "From " line is
// skipped, a line that starts with a blank continues the field above it.
enum class HeaderLineKind { kMbox, kContinuation, kField };
HeaderLineKind headerLineKind(const char* line, size_t len);
// The bytes of a field name that the reader reads as '-'.
constexpr const char* kNameBytesReadAsDash = " <>\"'";

// The boundary as its delimiter lines carry it: blanks at its end are none of
// it (RFC 2046 ends a boundary in a bcharnospace), as Python's email reads it.
std::string_view delimiterBoundary(std::string_view boundary);

// The header block ends at the first CRLF CRLF, else LF LF, else the text's end.
size_t headerBlockLength(const char* text, size_t n);

// ---- Header index ----
// The header fields of a whole message as the MIME reader takes them, in
// order: the same skip of an mbox line, the same end of the header
// (mimeHeaderSpan) and the same lines (each line end CRLF, LF or a bare CR).
// A field begins at a line that is no continuation (or at a continuation with
// no field above it) and runs through the line end of its last continuation;
// a "From " line is no field. Its name is what the reader takes: the bytes
// before its first colon without the blanks around them, the bytes of
// kNameBytesReadAsDash read as '-'.
class HeaderIndex {
 public:
  struct Field {
    size_t start = 0;  // first byte of the field's first line
    size_t colon = 0;  // the colon after the name, when named
    size_t end = 0;    // one past the field's final line end
    std::string name;
    bool named = false;
  };
  HeaderIndex(const char* text, size_t n);
  const std::vector<Field>& fields() const { return m_fields; }
  std::string_view name(const Field& f) const { return f.name; }
  std::string_view whole(const Field& f) const { return {m_text + f.start, f.end - f.start}; }
  // The field's value: after the colon and one space, through its line break.
  std::string_view value(const Field& f) const;
  // The positions (in fields()) of the fields of a name, top to bottom.
  const std::vector<int>& instances(std::string_view name) const;
  int count(std::string_view name) const { return static_cast<int>(instances(name).size()); }
  // Where the header lines end and the body begins; ended() is false when
  // every line of the text is a header line (there is no body).
  size_t headerEnd() const { return m_headerEnd; }
  size_t bodyStart() const { return m_bodyStart; }
  bool ended() const { return m_ended; }
  // False when a continuation follows a skipped "From " line: the reader
  // then joins it to the field above, bytes that do not stand together.
  bool contiguous() const { return m_contiguous; }
  // False when a field's name holds a control byte or a byte above 0x7e
  // (only a continuation with no field above can give it one): the reader's
  // decoding of the header may take such a name otherwise.
  bool plainNames() const { return m_plainNames; }

 private:
  void nameLastField();
  static std::string key(std::string_view name);
  const char* m_text;
  std::vector<Field> m_fields;
  std::unordered_map<std::string, std::vector<int>> m_byName;
  std::vector<int> m_none;
  size_t m_headerEnd = 0;
  size_t m_bodyStart = 0;
  bool m_ended = false;
  bool m_contiguous = true;
  bool m_plainNames = true;
};

// ---- DKIM canonical forms, written into a new buffer in one pass ----
// One whole field in the relaxed form, CRLF appended.
void appendRelaxedHeader(std::string_view field, std::string& out);
// A tag list parsed as RFC 6376 section 3.2 reads it: tag names are trimmed
// of folding white space, values trimmed at both ends. Fails on a malformed
// list (a tag without "=", an invalid name) or a name given twice, with the
// reason in `error`.
struct TagList {
  struct Tag {
    std::string name;
    std::string value;
    size_t valueStart = 0;  // offset of the trimmed value in the parsed text
    size_t valueEnd = 0;
  };
  std::vector<Tag> tags;
  const Tag* find(std::string_view name) const;
};
bool parseTagList(std::string_view text, TagList& out, std::string& error);

}  // namespace varnok
