// The common base of the key classes: the key's attributes (from the "Key
// Attributes" lines of a PEM file or the attributes element of a PKCS#8
// key), kept as ASN.1-as-XML, and the readers and writers the key classes
// share.
#pragma once

#include <initializer_list>

#include "core/string_buffer.h"

namespace varnok {

class Asn1;
class Asn1Ref;
class ClsJsonObject;
class DataBuffer;
class LogBase;
class mp_int;
struct XmlElem;

class _vnKeyBase {
 public:
  _vnKeyBase() = default;
  _vnKeyBase(const _vnKeyBase&) = delete;
  _vnKeyBase& operator=(const _vnKeyBase&) = delete;
  virtual ~_vnKeyBase() = default;

  // Reads the "Key Attributes" header of a PEM text (null: true, unchanged).
  bool setKeyAttributes(const char* pemText, LogBase& log);
  // Writes the attributes back as PEM header lines (appended).
  bool keyAttributesToText(StringBuffer& out, LogBase& log) const;
  // Appends the attributes element to a PKCS#8 SEQUENCE being built
  // (nothing and true when there are none).
  bool appendKeyAttributesAsn(Asn1& seq, LogBase& log) const;
  // Keeps a PKCS#8 attributes element as the key's attributes.
  bool setKeyAttributesFromAsn(Asn1& attrs, LogBase& log);
  void clearKeyAttributes() { m_keyAttributesXml.clear(); }
  void copyKeyAttributes(const _vnKeyBase& other) { m_keyAttributesXml.setSb(other.m_keyAttributesXml); }
  const StringBuffer& keyAttributesXml() const { return m_keyAttributesXml; }

 protected:
  StringBuffer m_keyAttributesXml;
};

// The base64 text of the first element below root whose tag matches ("*:"
// matches any namespace prefix) as an unsigned number. Logs "Transfer child
// content failed." with the tag when no element matches; false for empty text.
bool xmlChildToMpInt(const XmlElem& root, const char* tag, mp_int& out, LogBase& log);
// A JSON member's string value as base64url, as an unsigned number; false
// when absent or not a string; logs nothing.
bool jsonMemberToMpInt(ClsJsonObject& json, const char* member, mp_int& out);

// Appends INTEGERs of the values to a SEQUENCE being built; false when one
// is zero (a zero value has no bytes and cannot be written).
bool appendDerIntegers(Asn1& seq, std::initializer_list<const mp_int*> values);
// The DER of a built key structure into out, which is emptied, wiped and
// marked secure first and left empty on failure.
bool finishKeyDer(Asn1Ref& seq, bool built, DataBuffer& out);

// The SSH fingerprint line: type, a space, the bit count, a space and the
// MD5 of the public-key blob as lower-case hex pairs joined by ":" (out emptied).
bool sshMd5FingerprintLine(const char* type, uint32_t bits, const DataBuffer& blob, StringBuffer& out);

// Appends a PEM block: a CRLF first when out does not end with one, the
// BEGIN line, the base64 of the DER in lines of 64, the END line.
bool pemEncode(const char* label, const DataBuffer& der, StringBuffer& out);

}  // namespace varnok
