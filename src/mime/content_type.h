// _vnContentType: the parsed Content-Type of a MIME or e-mail part: the
// media type, the parameters the MIME code acts on, and every other
// parameter in order. The charset is parsed into a separate _vnCharset.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/compact_text.h"
#include "core/string_buffer.h"

namespace varnok {

class LogBase;
class _vnCharset;

// Appends name="value", or name*=utf-8''value (RFC 2231, percent-encoded)
// when the value holds a character a quoted-string cannot carry as it stands
// (a quote, a backslash, a control character such as CR or LF).
void appendMimeParameter(StringBuffer& out, const char* name, std::string_view value);

// The token a structured field's value starts with (RFC 2045: a media type,
// a transfer encoding): blanks and comments before it skipped, ending at a
// blank, a ';' or a comment. "binary (raw)" and "base64;x=y" give the encoding.
std::string_view leadingToken(std::string_view value);

// The process-wide switch that keeps format=flowed off text/plain types.
bool noFormatFlowed();
void setNoFormatFlowed(bool on);

class _vnContentType {
 public:
  _vnContentType() = default;
  ~_vnContentType() = default;
  _vnContentType(const _vnContentType&) = delete;
  _vnContentType& operator=(const _vnContentType&) = delete;

  void clear();
  void copyFrom(const _vnContentType& other);
  // True when an RFC 2231 form of boundary, charset, protocol or micalg was
  // read (and consumed): the header is then worth writing again in plain form.
  // The value is read by its length: a NUL is a byte of it.
  bool loadFromHeaderValue(std::string_view value, _vnCharset& charset, LogBase& log);
  void buildHeaderValue(StringBuffer& out, const _vnCharset& charset, bool usAsciiDefault,
                        bool textOnlyCharset, LogBase& log);

  // Stored compactly: every part of a tree has a content type.
  CompactText m_mediaType;
  CompactText m_name;
  CompactText m_protocol;
  CompactText m_micalg;
  CompactText m_boundary;
  CompactText m_smimeType;
  CompactText m_type;
  CompactText m_reportType;
  bool m_formatFlowed = true;
  // Parameters the MIME code does not act on, in order; null when there are none.
  using OtherParams = std::vector<std::pair<std::string, std::string>>;
  std::unique_ptr<OtherParams> m_otherParams;
};

}  // namespace varnok
