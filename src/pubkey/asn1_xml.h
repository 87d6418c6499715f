// ASN.1 as XML: the text rendering of a node tree and its reading back.
//
// Elements: sequence, set, int (hexadecimal content octets), oid (dotted),
// octets (base64; fromConstructed="1" when a constructed OCTET STRING was
// joined), bits (hexadecimal, attribute n = number of bits), null, utf8,
// printable, t61, ia5, utctime, universal (base64 of other universal types,
// attribute tag), contextSpecific, application and private (attributes tag
// and constructed; a primitive content in base64).
#pragma once

#include <cstdint>

namespace varnok {

class Asn1;
class ClsXml;
class DataBuffer;
class LogBase;
class StringBuffer;

// Appends the XML of a node and its subtree (lazy parts are expanded).
bool asn1ToXml(Asn1& node, StringBuffer& out, LogBase& log);

// DER/BER bytes to ASN.1-as-XML text (appended); false for empty input and
// input without ASN.1 nodes. The flag is accepted for callers that pass one
// and changes nothing.
bool der_to_xml(const unsigned char* p, uint32_t n, bool flag, StringBuffer& out, LogBase& log);
bool der_to_xml(const DataBuffer& der, bool flag, StringBuffer& out, LogBase& log);

// Logs the XML form of DER bytes as "der_xml".
void logDerAsXml(const unsigned char* p, uint32_t n, LogBase& log);

// ASN.1-as-XML text to a node tree (the caller's reference); null on failure.
Asn1* xmlTextToAsn1(const char* xml, LogBase& log);

// ASN.1-as-XML text to DER, appended; false with "Failed to convert XML to
// DER." when the text is not ASN.1-as-XML.
bool xmlTextToDer(const char* xml, DataBuffer& out, LogBase& log);

// The ASN.1-as-XML subtree at an XML handle's current node to a node tree
// (the caller's reference); null on failure.
Asn1* xmlToAsn1(ClsXml& xml, LogBase& log);

// The ASN.1-as-XML subtree at the handle as DER, appended; false with
// "Failed to convert XML to DER." when it is not ASN.1-as-XML.
bool xml_to_der(ClsXml& xml, DataBuffer& out, LogBase& log);

// The text of a BMPString node of ASN.1-as-XML ("universal" with tag 30):
// its base64 content read as UTF-16 big-endian, as UTF-8 in out (emptied);
// false for any other node.
bool bmpStringXmlToText(ClsXml& xml, StringBuffer& out);

// Text for an IA5String: UTF-8 text is copied; text with bytes of 0x80 or
// above is converted to the ANSI code page and every such byte dropped.
bool asnPrepareIa5Text(const char* text, StringBuffer& out);

}  // namespace varnok
