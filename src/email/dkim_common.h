// Helpers shared by the DKIM and DomainKeys engines (defined in dkim.cpp).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "email/dkim.h"

namespace varnok {

class DataBuffer;
class HeaderIndex;
class LogBase;
class StringBuffer;
class _vnPublicKey;

namespace dkimutil {

// The message bytes with CRLF appended.
std::string withCrlf(const DataBuffer& msg);
// The message as the wire carries it, what is signed and verified: CRLF line
// ends (a bare CR or LF read as CRLF), CRLF appended. False (logged) when
// memory runs out.
bool wireForm(const DataBuffer& msg, std::string& out, LogBase& log);
void base64(const unsigned char* p, size_t n, StringBuffer& out);
bool hashText(std::string_view text, int hashId, DataBuffer& out);
// A colon-separated list with its spaces removed, split, each name trimmed.
void splitNames(const char* list, std::vector<std::string>& out);
// The names joined by ':' as an h= value that starts `used` bytes into its
// line: a line that would pass 76 bytes goes on after a fold (CRLF and a
// blank, folding white space both signers' readers skip).
std::string foldedNameList(const std::vector<std::string>& names, size_t used);
// False (logged) for a setting written raw into a signature that holds CR,
// LF, NUL or ';'.
bool settingIsSafe(const char* what, const std::string& value, LogBase& log);
// The same, and every name of the list within RFC 5322 ftext.
bool headerNamesAreSafe(const char* what, const std::string& list, LogBase& log);
// One "name":"value" member of the VerifyInfo object.
void addInfo(StringBuffer& info, const char* name, std::string_view value);
std::string lower(std::string_view s);
bool equalsNoCase(std::string_view a, std::string_view b);
// The pre-loaded key, else the key of the DNS record (held in `owned`);
// `recordOk`, when given, judges the record's text before its key is used.
using KeyRecordCheck = bool (*)(const char* record, const void* context, LogBase& log);
const _vnPublicKey* fetchPublicKey(const std::string& selector, const std::string& domain,
                                   const PreloadedKeys& keys, StringBuffer& info,
                                   std::unique_ptr<_vnPublicKey>& owned, LogBase& log,
                                   KeyRecordCheck recordOk = nullptr,
                                   const void* context = nullptr);

// The body of a message text where the reader's header ends (idx indexes
// msg); false (logged) when there is no header or it does not end, or when
// a field of the reader's is not one run of bytes, which no signature can
// cover.
bool bodyOf(const HeaderIndex& idx, std::string_view msg, std::string_view& body, LogBase& log);
// Every name the signed names list, the blocks the RFCs have prepended aside
// (trace: Received, Return-Path; DKIM-Signature, the three ARC names,
// Authentication-Results; a resend's Resent-* fields where they stand above
// every signed Resent-* field): the message may hold no more of it than the
// signature covers (RFC 6376 section 8.15), so that the one the reader shows
// is signed. Each listing covers one field (DKIM from the bottom; DomainKeys
// the last ones of the name). Linear in the names and the header.
bool shownFieldsCovered(const HeaderIndex& idx, const std::vector<std::string>& names,
                        LogBase& log);
// A signed field's raw bytes that are no UTF-8 are read in the charset the
// header's Content-Type declares: where that changes how a signed field reads,
// the signed names must list Content-Type (then every copy of it is signed,
// shownFieldsCovered), or an added Content-Type would change the signed text
// shown.
bool rawTextCharsetCovered(const HeaderIndex& idx, const std::vector<std::string>& names,
                           LogBase& log);
// False (logged) for a header the verifier refuses (a name holding a control
// or 8-bit byte), or whose first line continues a field above it (the
// signature field would take it as its own): a signature over it would never
// verify.
bool headerSignable(std::string_view msg, LogBase& log);
// The signer's list of names to sign in msg: as given, or with content-type
// added (logged) where rawTextCharsetCovered would refuse it, so that the
// signature verifies here.
std::string signedNameList(std::string_view msg, const std::string& list, LogBase& log);
// False (logged) for a tag value that is not base64: the alphabet, then
// padding, folding white space anywhere.
bool base64TagValue(const char* what, std::string_view value, LogBase& log);

// The frame both verifications share: VerifyInfo cleared, the wire form
// taken and indexed, the fields of the name counted, the index checked, then
// `inner` run between "{" and "}"; for a message with a bare line end that
// fails, once more over its bytes as given (a signer that kept a bare CR in a
// line), where their header ends at a CRLF empty line.
using VerifyInner = bool (*)(int index, const std::string& msg, const HeaderIndex& idx,
                             StringBuffer& info, const PreloadedKeys& keys, LogBase& log);
bool verifyByIndex(int index, const DataBuffer& input, const char* fieldName, const char* noneError,
                   const char* countName, VerifyInner inner, StringBuffer& info,
                   const PreloadedKeys& keys, LogBase& log);

}  // namespace dkimutil
}  // namespace varnok
