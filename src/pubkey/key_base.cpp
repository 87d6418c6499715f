/*
 * Carries a key's attributes between PEM header text, ASN.1 and an XML string, and gives the key
 * classes shared steps for reading big numbers and writing finished keys. The XML string in the
 * object is the only state: the two setters replace it, the two writers read it, and an empty
 * string means there are no attributes. The free functions keep no state. A DER key is built by
 * appending integers to a sequence, then encoded by finishKeyDer, whose output pemEncode can wrap
 * as text.
 */
#include "pubkey/key_base.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "crypto/hash_ids.h"
#include "crypto/hash_util.h"
#include "data/cls_json_object.h"
#include "pubkey/asn1.h"
#include "pubkey/asn1_xml.h"
#include "pubkey/mp_int.h"
#include "pubkey/simple_xml.h"
#include "text/codec_loops.h"

namespace varnok {

namespace {

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// The cast matters because tolower is undefined for negative char values. The length is unchanged,
// so offsets found in the lowered text also hold in the original.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// One "name: value" line of the attribute section, as ASN.1-as-XML.
void addKeyAttribute(const std::string& rawName, const std::string& rawValue, std::string& xml, LogBase& log) {
  std::string name = trim(rawName), value = trim(rawValue);
  if (name != "X509v3 Key Usage") {
    log.logError("Unrecognized PEM key attribute");
    log.logData("keyAttrName", name.c_str());
    return;
  }
  // The value goes into an 8-bit field, so at most two characters are taken; a longer one is
  // dropped without a log entry. The length is tested before inner spaces are removed, so "8 0" is
  // dropped too.
  if (value.size() > 2) return;
  value.erase(std::remove(value.begin(), value.end(), ' '), value.end());
  xml += "<sequence><oid>2.5.29.15</oid><set><bits n=\"8\">" + value + "</bits></set></sequence>";
}

}  // namespace

// Returns false when the first line is not the header or no "---" follows the lines after it. True
// does not mean that something was stored: a header with nothing after it leaves the old
// attributes in place.
bool _vnKeyBase::setKeyAttributes(const char* pemText, LogBase& log) {
  LogContextExitor ctx(log, "setKeyAttributes");
  if (!pemText) return true;
  std::string text = pemText;
  size_t eol = text.find_first_of("\r\n");
  std::string first = lower(trim(text.substr(0, eol)));
  if (first != "key attributes") return false;
  if (eol == std::string::npos) return true;
  size_t start = text.find_first_not_of("\r\n", eol);
  if (start == std::string::npos) return true;
  std::string rest = text.substr(start), low = lower(rest);
  size_t dashes = rest.find("---");
  // The section ends at "subject=/", or at "issuer=/" when the former is absent, or at the first
  // "---" if that comes sooner.
  size_t end = low.find("subject=/");
  if (end == std::string::npos) end = low.find("issuer=/");
  if (dashes == std::string::npos) return false;
  if (end == std::string::npos || dashes < end) end = dashes;
  std::string section = rest.substr(0, end);
  if (log.verbose()) log.logData("keyAttributeLines", section.c_str());
  std::string xml;
  int lines = 0;
  size_t pos = 0;
  while (pos <= section.size()) {
    size_t nl = section.find('\n', pos);
    std::string line = trim(section.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
    // Stepping past the size ends the loop after a last line without a newline. Splitting is on
    // the line feed alone; trim removes the carriage return.
    pos = nl == std::string::npos ? section.size() + 1 : nl + 1;
    if (line.empty()) continue;
    // Counted before the line is judged, so a section holding only unrecognized lines still
    // replaces the stored attributes, with an empty wrapper.
    ++lines;
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    if (log.verbose()) log.logData("keyAttrLine", line.c_str());
    addKeyAttribute(line.substr(0, colon), line.substr(colon + 1), xml, log);
  }
  if (lines == 0) return true;
  xml = "<contextSpecific tag=\"0\" constructed=\"1\">" + xml + "</contextSpecific>";
  m_keyAttributesXml.setString(xml.c_str());
  if (log.verbose()) log.logData("keyAttributesXml", xml.c_str());
  return true;
}

bool _vnKeyBase::keyAttributesToText(StringBuffer& out, LogBase& log) const {
  if (m_keyAttributesXml.length() == 0) return true;
  XmlElem root;
  if (!parseSimpleXml(m_keyAttributesXml.getString(), root)) {
    log.logError("Failed to parse key attributes XML.");
    return false;
  }
  // An empty wrapper produces no output, not even the header line.
  if (root.kids.empty()) return true;
  out.append("Key Attributes\r\n");
  for (const XmlElem& attr : root.kids) {
    const XmlElem* oid = attr.findChild("oid");
    const XmlElem* set = attr.findChild("set");
    const XmlElem* bits = set ? set->findChild("bits") : nullptr;
    // Only key usage has a text form here; attributes with another OID or without a bits element
    // are passed over.
    if (!oid || trim(oid->text) != "2.5.29.15" || !bits) continue;
    out.append("    X509v3 Key Usage: ");
    out.append(trim(bits->text).c_str());
    out.append("\r\n");
  }
  return true;
}

bool _vnKeyBase::appendKeyAttributesAsn(Asn1& seq, LogBase& log) const {
  if (m_keyAttributesXml.length() == 0) return true;
  Asn1* attrs = xmlTextToAsn1(m_keyAttributesXml.getString(), log);
  return attrs && seq.appendPart(attrs);
}

// Goes through DER to reach the XML. The member is set only after both conversions succeed, so a
// failure keeps the previous attributes.
bool _vnKeyBase::setKeyAttributesFromAsn(Asn1& attrs, LogBase& log) {
  DataBuffer der;
  StringBuffer xml;
  if (!attrs.encodeToDer(der) || !der_to_xml(der, false, xml, log)) return false;
  m_keyAttributesXml.setSb(xml);
  if (log.verbose()) log.logData("pkcs8_attrs", xml.getString());
  return true;
}

bool xmlChildToMpInt(const XmlElem& root, const char* tag, mp_int& out, LogBase& log) {
  const XmlElem* e = root.findDescendant(tag);
  if (!e) {
    log.logError("Transfer child content failed.");
    log.logData("tag", tag);
    return false;
  }
  std::string text = trim(e->text);
  bool ok = mpIntFromBase64(out, text.c_str());
  // The number may be a private key part, so this trimmed copy is overwritten whether or not
  // decoding succeeded.
  std::fill(text.begin(), text.end(), '\0');
  return ok;
}

bool jsonMemberToMpInt(ClsJsonObject& json, const char* member, mp_int& out) {
  LogNull nolog;
  StringBuffer sb;
  sb.setSecure(true);
  if (!json.stringOfPath(member, sb, nolog)) return false;
  return mpIntFromBase64Url(out, sb.getString());
}

// Stops at the first value that cannot be appended, leaving the earlier ones in seq. The result
// suits finishKeyDer's built argument, which then yields an empty output.
bool appendDerIntegers(Asn1& seq, std::initializer_list<const mp_int*> values) {
  for (const mp_int* v : values) {
    if (!seq.appendPart(Asn1::newIntegerFromMpInt(*v))) return false;
  }
  return true;
}

bool finishKeyDer(Asn1Ref& seq, bool built, DataBuffer& out) {
  out.secureClear();
  out.setSecure(true);
  // built is tested first, so a half-built sequence is not encoded. The clear below removes
  // whatever a failed encoding wrote.
  if (!built || !seq || !seq->encodeToDer(out)) {
    out.secureClear();
    return false;
  }
  return true;
}

// For "ssh-rsa" and 2048 the line is "ssh-rsa 2048 " followed by 16 hex pairs with 15 colons. If
// hashing fails, out stays empty.
bool sshMd5FingerprintLine(const char* type, uint32_t bits, const DataBuffer& blob, StringBuffer& out) {
  out.clear();
  DataBuffer md5;
  if (!hashBytesToDb(blob.getData(), blob.getSize(), kHashMd5, md5)) return false;
  std::string line = std::string(type) + " " + std::to_string(bits) + " ";
  for (uint32_t i = 0; i < md5.getSize(); ++i) {
    char hx[4];
    std::snprintf(hx, sizeof hx, "%02x", md5.getData()[i]);
    if (i) line += ":";
    line += hx;
  }
  return out.append(line.c_str());
}

bool pemEncode(const char* label, const DataBuffer& der, StringBuffer& out) {
  if (out.length() && !out.endsWith("\r\n")) out.append("\r\n");
  out.append("-----BEGIN ");
  out.append(label);
  out.append("-----\r\n");
  std::string b64(base64RawEncodedLen(der.getSize()), '\0');
  // The string is first sized for the encoder to write into, then cut to the length it reports.
  b64.resize(base64EncodeRaw(der.getData(), der.getSize(), b64.data(), false, true));
  // 96 bytes of DER give 128 characters, exactly two lines with no empty third; 99 bytes give 132,
  // so a last line of 4.
  for (size_t i = 0; i < b64.size(); i += 64) {
    out.appendN(b64.data() + i, static_cast<uint32_t>(std::min<size_t>(64, b64.size() - i)));
    out.append("\r\n");
  }
  // The text can encode a private key, so the temporary copy is overwritten before it is released.
  std::fill(b64.begin(), b64.end(), '\0');
  out.append("-----END ");
  out.append(label);
  return out.append("-----\r\n");
}

}  // namespace varnok
