/*
 * Converts distinguished names from text to DER and picks values out of the text. dnTextToDer()
 * and dnGetPart() share one path: splitDn() cuts the text into pieces and splitNameValue() cuts
 * each piece at its equals sign. dnTextToShortForm() is built on dnGetPart(), while
 * stripDnKeywords() edits the raw text without parsing it.
 */
#include "certs/dn_text.h"

#include <cstring>
#include <vector>

#include "certs/der_reader.h"
#include "core/data_buffer.h"
#include "core/log_base.h"

namespace varnok {

namespace {

struct DnAttrName {
  const char* name;
  const char* oid;
};
const DnAttrName kDnAttrNames[] = {
    {"CN", "2.5.4.3"},  {"L", "2.5.4.7"},       {"ST", "2.5.4.8"},           {"S", "2.5.4.8"},
    {"O", "2.5.4.10"},  {"OU", "2.5.4.11"},     {"C", "2.5.4.6"},            {"STREET", "2.5.4.9"},
    {"SN", "2.5.4.4"},  {"SERIALNUMBER", "2.5.4.5"}, {"E", "1.2.840.113549.1.9.1"},
    {"DC", "0.9.2342.19200300.100.1.25"},
};

// Splits DN text at commas outside double quotes; a backslash keeps the
// next character (both stay in the piece).
std::vector<std::string> splitDn(const std::string& text) {
  std::vector<std::string> pieces;
  std::string cur;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // An escaped quote is consumed here and so does not toggle quoted. A backslash at the very end
    // is kept as an ordinary character.
    if (c == '\\' && i + 1 < text.size()) {
      cur.push_back(c);
      cur.push_back(text[++i]);
      continue;
    }
    if (c == '"') quoted = !quoted;
    if (c == ',' && !quoted) {
      pieces.push_back(cur);
      cur.clear();
      continue;
    }
    cur.push_back(c);
  }
  pieces.push_back(cur);
  return pieces;
}

// The order decides: a byte outside ASCII forces UTF8String even for DC and C. After that "R&D"
// becomes IA5String and C=US a PrintableString.
uint8_t stringTagFor(const std::string& name, const std::string& value) {
  for (unsigned char c : value)
    if (c >= 0x80) return kDerUtf8;
  if (name == "DC" || value.find('@') != std::string::npos || value.find('&') != std::string::npos) return kDerIa5;
  if (name == "C") return kDerPrintable;
  return kDerUtf8;
}

void appendAttribute(const std::string& oid, uint8_t tag, const std::string& value, DataBuffer& name) {
  DataBuffer atv, seq;
  derAppendOid(oid.c_str(), atv);
  derAppendTlv(tag, value.data(), static_cast<uint32_t>(value.size()), atv);
  derAppendTlv(kDerSequence, atv, seq);
  derAppendTlv(kDerSet, seq, name);
}

// The name and value of one piece: the name trimmed, the value trimmed and
// one pair of double quotes around it removed.
void splitNameValue(const std::string& piece, std::string& name, std::string& value) {
  size_t eq = piece.find('=');
  name = trimWhitespace(eq == std::string::npos ? piece : piece.substr(0, eq));
  value = eq == std::string::npos ? std::string() : trimWhitespace(piece.substr(eq + 1));
  // Trimming came first, so spaces inside the quotes survive. The size test keeps a lone quote
  // from counting as a pair.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
}

}  // namespace

std::string trimWhitespace(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

bool dnTextToDer(const char* text, DataBuffer& out, LogBase& log) {
  out.clear();
  DataBuffer rdns;
  for (const std::string& piece : splitDn(text ? text : "")) {
    std::string name, value;
    splitNameValue(piece, name, value);
    const char* oid = nullptr;
    for (const DnAttrName& a : kDnAttrNames)
      if (name == a.name) oid = a.oid;
    if (!oid) {
      log.logError("Unrecognized distinguished name attribute.");
      log.logData("dnAttr", name.c_str());
      log.logData("dnValue", value.c_str());
      continue;
    }
    appendAttribute(oid, stringTagFor(name, value), value, rdns);
  }
  // The SEQUENCE is written last because its header needs the total length. If no attribute was
  // recognized, the result is the empty Name 30 00 and still true.
  derAppendTlv(kDerSequence, rdns, out);
  return true;
}

bool dnGetPart(const std::string& dn, const char* wanted, std::string& out) {
  // Clearing out first means it must not be the same string as dn.
  out.clear();
  for (const std::string& piece : splitDn(dn)) {
    std::string name, value;
    splitNameValue(piece, name, value);
    if (name == wanted) {
      out = value;
      return true;
    }
  }
  return false;
}

bool dnTextToShortForm(const std::string& dn, std::string& out) {
  out.clear();
  // This list sets the output order, whatever the order in the text: "C=US, O=Example, CN=host"
  // gives "CN=host,O=Example,C=US".
  for (const char* name : {"CN", "O", "OU", "L", "ST", "C"}) {
    std::string value;
    if (!dnGetPart(dn, name, value)) continue;
    if (!out.empty()) out += ",";
    out += name;
    out += "=";
    out += value;
  }
  return !out.empty();
}

void stripDnKeywords(const std::string& dn, std::string& out) {
  out = dn;
  // DC= is tried before C=, which would otherwise match inside it and turn "DC=example" into
  // "Dexample". Commas stay, and "CN=a,OU=b,OU=c" becomes "a,b,OU=c".
  for (const char* keyword : {"CN=", "ST=", "OU=", "SN=", "DC=", "SERIALNUMBER=", "C=", "S=", "E=", "L=", "O="}) {
    size_t at = out.find(keyword);
    if (at != std::string::npos) out.erase(at, std::strlen(keyword));
  }
}

}  // namespace varnok
