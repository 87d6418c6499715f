// Reads of an e-mail that the bounce classifier, the search terms and the
// bundle's sort keys share: decoded header values, addresses, bodies and the
// first attached message. Missing fields and parts read as empty texts.
#pragma once

#include <memory>
#include <string>

namespace varnok {

class Email2;
class LogBase;
class MimeMessage2;

// The first field of the name on the root, RFC 2047 words decoded.
std::string emailHeader(const Email2& e, const char* name);
// The raw value, as held.
std::string emailHeaderRaw(const Email2& e, const char* name);
std::string emailSubject(const Email2& e);
std::string emailFromAddress(const Email2& e);
std::string emailFromName(const Email2& e);
// "name <address>" as a header value ("address" alone without a name).
std::string emailFromFull(const Email2& e);
std::string emailFirstToAddress(const Email2& e);
std::string emailFirstToFull(const Email2& e);
std::string partBodyText(const MimeMessage2* part);
std::string emailPlainTextBody(const Email2& e);
// The first text body that is not an attachment; nothing when the e-mail's
// body is an application, image, video or audio part.
std::string emailPrimaryBody(const Email2& e);
// Some field of the name has a value the pattern matches (`*` wildcards).
bool emailHasHeaderMatching(const Email2& e, const char* name, const char* pattern,
                            bool ignoreCase);
// The first attached message (Email2::getAttachedMessage); null when there is none.
std::unique_ptr<Email2> emailAttachedMessage(const Email2& e, LogBase& log);

}  // namespace varnok
