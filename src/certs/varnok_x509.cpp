/*
 * Loads a bare DER certificate or the first certificate of a PKCS#7 bundle into one buffer and
 * answers questions about it from there. load fills the buffer, then parse checks the layout and
 * records where the fields lie as offset and length spans; the getters turn a span back into an
 * element and read on from it. Extension getters go through findExtension, which visits the list
 * with forEachExtension, while DN text is built one RDN at a time by formatRdn. Elements handed
 * out point into the stored buffer, so they are usable only as long as the certificate object
 * lives.
 */
#include "certs/varnok_x509.h"

#include <strings.h>

#include <cstring>
#include <ctime>

#include "certs/dn_text.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "crypto/hash_ids.h"
#include "crypto/hash_util.h"
#include "pubkey/asn1.h"
#include "pubkey/asn1_xml.h"
#include "text/content_coding.h"
#include "text/sys_time.h"
#include "text/text_ops.h"

namespace varnok {

namespace {

constexpr const char* kPkcs7SignedData = "1.2.840.113549.1.7.2";

// Keeps an offset instead of a pointer, so t must have been read from der's own buffer. The length
// includes the tag and length bytes, which lets element decode the header again.
VarnokX509::Span spanOf(const DataBuffer& der, const DerTlv& t) {
  VarnokX509::Span s;
  s.off = static_cast<uint32_t>(t.tlv - der.getData());
  s.len = t.tlvLen;
  return s;
}

// A PKCS#7 ContentInfo holding SignedData: its certificates [0], or false.
bool pkcs7Certificates(const uint8_t* p, uint32_t n, DerTlv& certs) {
  DerTlv outer, oid, content, signedData, item;
  if (!derParseWhole(p, n, outer) || outer.tag != kDerSequence) return false;
  DerReader r(outer);
  if (!r.expect(kDerOid, oid) || !derOidEquals(oid, kPkcs7SignedData)) return false;
  if (!r.expect(0xA0, content)) return false;
  DerReader c(content);
  if (!c.expect(kDerSequence, signedData)) return false;
  DerReader s(signedData);
  // Steps over the version, the digest algorithms and the signed content to reach [0]. The
  // content's own [0] lies one level deeper, inside a SEQUENCE, so it is not mistaken for the
  // certificates.
  while (s.next(item)) {
    if (item.tag == 0xA0) {
      certs = item;
      return true;
    }
  }
  return false;
}

// Tells a bundle from a bare certificate by the first element inside the outer SEQUENCE: a
// ContentInfo starts with an OID, a certificate with the SEQUENCE of its TBSCertificate.
bool isPkcs7(const uint8_t* p, uint32_t n) {
  DerTlv outer, oid;
  DerReader r(p, n);
  if (!r.next(outer) || outer.tag != kDerSequence) return false;
  DerReader in(outer);
  return in.next(oid) && oid.tag == kDerOid;
}

// Attribute names of the DN text forms; hexValue tells that the value is
// written as "#" and the hex of its DER element.
struct DnName {
  const char* oid;
  // The label for formatType 0, and for 1 and 2 when hexInType1 is false.
  const char* type0;
  // Read for formatType 1 and 2: the label becomes the dotted OID and the value "#" plus hex.
  bool hexInType1;
  const char* type3;
};
const DnName kDnNames[] = {
    {"1.2.840.113549.1.9.1", "E", true, "E"},
    {"2.5.4.3", "CN", false, "CN"},
    {"2.5.4.11", "OU", false, "OU"},
    {"2.5.4.10", "O", false, "O"},
    {"2.5.4.7", "L", false, "L"},
    {"2.5.4.8", "ST", false, "ST"},
    {"2.5.4.9", "STREET", false, "STREET"},
    {"2.5.4.6", "C", false, "C"},
    {"2.5.4.17", "PostalCode", false, "PostalCode"},
    {"2.5.4.4", "SN", false, "SN"},
    {"2.5.4.5", "SERIALNUMBER", true, "SERIALNUMBER"},
    {"2.5.4.12", "Title", true, "T"},
    {"2.5.4.13", "Description", false, "Description"},
    {"2.5.4.14", "SearchGuide", false, "SearchGuide"},
    {"2.5.4.15", "BusinessCategory", false, "BusinessCategory"},
    {"2.5.4.16", "PostalAddress", false, "PostalAddress"},
    {"2.5.4.18", "PostOfficeBox", false, "PostOfficeBox"},
    {"2.5.4.19", "PhysicalDeliveryOfficeName", false, "PhysicalDeliveryOfficeName"},
    {"2.5.4.20", "TelephoneNumber", false, "TelephoneNumber"},
    {"2.5.4.23", "FaxNumber", false, "FaxNumber"},
    {"2.5.4.42", "G", false, "G"},
    {"0.9.2342.19200300.100.1.25", "DC", false, "DC"},
};

// The result points into the static table. Null makes formatRdn fall back to the dotted OID as the
// label.
const DnName* findDnName(const std::string& oid) {
  for (const DnName& d : kDnNames)
    if (oid == d.oid) return &d;
  return nullptr;
}

void appendLowerHex(const uint8_t* p, uint32_t n, StringBuffer& out) {
  static const char kHex[] = "0123456789abcdef";
  for (uint32_t i = 0; i < n; ++i) {
    char two[2] = {kHex[p[i] >> 4], kHex[p[i] & 15]};
    out.appendN(two, 2);
  }
}

// The text of an attribute value element (a directory string, or the raw
// bytes of anything else).
void valueText(const DerTlv& v, StringBuffer& out) {
  if (!derStringToUtf8(v, out)) out.appendN(v.p, v.len);
}

// Appends one RDN (its first attribute) to DN text.
bool formatRdn(const DerTlv& rdn, bool withNames, int formatType, StringBuffer& out) {
  DerTlv seq, oid, value;
  if (rdn.tag != kDerSet) return false;
  DerReader r(rdn);
  if (!r.next(seq) || seq.tag != kDerSequence) return false;
  DerReader a(seq);
  if (!a.next(oid) || oid.tag != kDerOid) return false;
  // An attribute without a value adds nothing, not even a separator, and is not treated as an
  // error.
  if (!a.next(value)) return true;
  std::string oidText = derOidText(oid);
  const DnName* known = findDnName(oidText);
  bool hex = false;
  std::string name;
  switch (formatType) {
    case 1:
      if (!known) {
        name = oidText;
        hex = true;
      } else if (known->hexInType1) {
        name = oidText;
        hex = true;
      } else {
        name = known->type0;
      }
      break;
    case 2:
      if (!known) {
        name = "OID." + oidText;
      } else if (known->hexInType1) {
        name = "OID." + oidText;
        hex = true;
      } else {
        name = known->type0;
      }
      break;
    case 3:
      name = known ? known->type3 : "OID." + oidText;
      break;
    default:
      name = known ? known->type0 : "OID." + oidText;
      break;
  }
  // Text already in out counts as an earlier RDN, so a caller that wants a clean DN passes an
  // empty buffer.
  if (out.length()) out.append(", ");
  if (withNames) {
    out.appendN(name.data(), static_cast<uint32_t>(name.size()));
    out.appendChar('=');
  }
  StringBuffer text;
  if (hex) {
    text.appendChar('#');
    // The hex covers the tag and length as well as the content, so the string type of the value
    // can still be read from it.
    appendLowerHex(value.tlv, value.tlvLen, text);
  } else {
    valueText(value, text);
  }
  if (text.containsChar(',')) {
    out.appendChar('"');
    out.appendSb(text);
    out.appendChar('"');
  } else {
    out.appendSb(text);
  }
  return true;
}

// Days from 1970-01-01 to a Gregorian date, negative before it. For 1970-01-01 itself: y becomes
// 1969, era 4, yoe 369, doy 306 and doe 135080, so 4 * 146097 + 135080 - 719468 = 0.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // January and February count as the end of the previous year, which puts the leap day last and
  // keeps it out of the month arithmetic.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted by 399 to round down instead.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // March becomes month 0 and February month 11. The -3 wraps as an unsigned number and the
  // addition wraps it back. The fraction gives the days before each month: 0, 31, 61, 92 and so
  // on.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Reads exactly n ASCII digits, so the caller checks the length first. After a failure out holds
// the digits read up to the bad one.
bool digits(const uint8_t* p, int n, int& out) {
  out = 0;
  for (int i = 0; i < n; ++i) {
    if (p[i] < '0' || p[i] > '9') return false;
    out = out * 10 + (p[i] - '0');
  }
  return true;
}

bool encodeDigest(const DataBuffer& digest, const char* encoding, StringBuffer& out) {
  return encodeDB(digest, encoding, out);
}

}  // namespace

bool derTimeToUnix(const DerTlv& t, int64_t& out) {
  int year = 0, mon = 0, day = 0, hour = 0, min = 0, sec = 0;
  const uint8_t* p = t.p;
  uint32_t yl;
  if (t.tag == kDerUtcTime) {
    yl = 2;
  } else if (t.tag == kDerGeneralizedTime) {
    yl = 4;
  } else {
    return false;
  }
  // The year plus month, day, hour and minute must be there: 10 bytes for UTCTime, 12 for
  // GeneralizedTime. Seconds are optional.
  if (t.len < yl + 8) return false;
  if (!digits(p, static_cast<int>(yl), year)) return false;
  // Year 49 becomes 2049 and year 50 becomes 1950.
  if (yl == 2) year += year > 49 ? 1900 : 2000;
  p += yl;
  if (!digits(p, 2, mon) || !digits(p + 2, 2, day) || !digits(p + 4, 2, hour) || !digits(p + 6, 2, min)) return false;
  // "2501010000Z" has 11 bytes, below the 12 needed for seconds, so sec stays 0. When the two
  // bytes are not both digits, sec is reset because digits may have left a partial value in it.
  if (t.len >= yl + 10 && !digits(p + 8, 2, sec)) sec = 0;
  // Second 60 is let through for leap seconds; 23:59:60 then equals midnight of the next day.
  if (mon < 1 || mon > 12 || day < 1 || day > 31 || hour > 23 || min > 59 || sec > 60) return false;
  // The day count is 64-bit, so the product does not overflow for dates after 2038.
  out = daysFromCivil(year, static_cast<unsigned>(mon), static_cast<unsigned>(day)) * 86400 + hour * 3600 + min * 60 +
        sec;
  return true;
}

// Decodes the header again at a stored span. A field that was absent at load has an empty span and
// gives a default element, which callers detect with valid() or by a failed read.
DerTlv VarnokX509::element(Span s) const {
  DerTlv t;
  // The sum is taken in 64 bits so that a large offset plus length cannot wrap past the bounds
  // check.
  if (s.empty() || static_cast<uint64_t>(s.off) + s.len > m_der.getSize()) return t;
  DerReader r(m_der.getData() + s.off, s.len);
  if (!r.next(t)) return DerTlv();
  return t;
}

// The sink runs while the bundle is walked, before parse, so it may already have received
// certificates when the result is null. A bare certificate is not passed to the sink.
std::shared_ptr<VarnokX509> VarnokX509::load(const uint8_t* p, uint32_t n,
                                             const std::function<void(const uint8_t*, uint32_t)>* sink,
                                             LogBase& log) {
  LogContextExitor ctx(log, "loadX509DerAlt");
  if (!p || n == 0) {
    log.logError("Empty certificate data.");
    return nullptr;
  }
  // The constructor is private, so std::make_shared could not call it.
  std::shared_ptr<VarnokX509> x(new VarnokX509());
  // Declared out here because certs may point into it during the loop below; in the inner block it
  // would be destroyed too early.
  DataBuffer reencoded;
  if (isPkcs7(p, n)) {
    DerTlv certs;
    if (!pkcs7Certificates(p, n, certs)) {
      // A BER bundle (indefinite lengths) is re-encoded as DER and read again.
      uint32_t used = 0;
      LogNull quiet;
      Asn1Ref tree(Asn1::decode(p, n, used, quiet));
      if (!tree || !tree->encodeToDer(reencoded) || !pkcs7Certificates(reencoded.getData(), reencoded.getSize(), certs)) {
        log.logError("Unrecognized PKCS7 cert format.");
        return nullptr;
      }
    }
    DerReader r(certs);
    DerTlv one;
    bool first = true;
    int count = 0;
    while (r.next(one)) {
      // The set may also hold other kinds of entry, such as attribute certificates, under context
      // tags; those are passed over.
      if (one.tag != kDerSequence) continue;
      ++count;
      if (first) {
        if (!x->m_der.ensureBuffer(one.tlvLen)) return nullptr;
        x->m_der.append(one.tlv, one.tlvLen);
        first = false;
      }
      // The pointer reaches into the caller's input or into reencoded, which is gone once load
      // returns, so a sink copies what it wants to keep.
      if (sink) (*sink)(one.tlv, one.tlvLen);
    }
    if (log.verbose()) log.logDataInt("numPkcs7Certs", count);
    if (first) {
      log.logError("The PKCS7 bundle holds no certificate.");
      return nullptr;
    }
  } else {
    // Sized exactly: a first append would reserve 20000 bytes, and a TLS
    // connection keeps its peer's certificates as long as it lives.
    if (!x->m_der.ensureBuffer(n)) return nullptr;
    x->m_der.append(p, n);
  }
  if (!x->parse(log)) return nullptr;
  return x;
}

// Without a sink, a bundle given here yields its first certificate and the others are dropped.
std::shared_ptr<VarnokX509> VarnokX509::loadDer(const DataBuffer& der, LogBase& log) {
  return load(der.getData(), der.getSize(), nullptr, log);
}

// Walks the certificate in its fixed field order and records spans. Some spans may be set before a
// failure is found, which does no harm because load then discards the object.
bool VarnokX509::parse(LogBase& log) {
  const uint8_t* p = m_der.getData();
  uint32_t n = m_der.getSize();
  DerTlv cert, tbs, sigAlg, sigBits, t;
  DerReader top(p, n);
  if (!top.next(cert) || cert.tag != kDerSequence) {
    log.logError("Failed to convert DER to XML.");
    return false;
  }
  // The thumbprint and the XML are made from the whole buffer, so extra bytes left in it would
  // give the same certificate a different thumbprint.
  if (cert.tlvLen != n) {
    // Trailing bytes after the certificate are not part of it.
    m_der.setSize(cert.tlvLen);
    // Pointer, reader and element are taken afresh after the size change, because the spans below
    // are measured from the buffer's current address.
    p = m_der.getData();
    top = DerReader(p, cert.tlvLen);
    top.next(cert);
  }
  DerReader c(cert);
  // The first content octet of a BIT STRING counts its unused bits, so a content length of 0 is
  // malformed.
  if (!c.expect(kDerSequence, tbs) || !c.expect(kDerSequence, sigAlg) || !c.expect(kDerBitString, sigBits) ||
      sigBits.len < 1) {
    log.logError("Invalid X.509 certificate structure.");
    return false;
  }
  m_tbs = spanOf(m_der, tbs);
  m_sigAlg = spanOf(m_der, sigAlg);
  m_sigBits = spanOf(m_der, sigBits);
  DerReader r(tbs);
  // The version is optional. Without it m_version stays empty and getCertVersion gives 0.
  if (r.nextIf(0xA0, t)) {
    DerReader v(t);
    DerTlv vi;
    if (!v.expect(kDerInteger, vi)) {
      log.logError("Invalid certificate version.");
      return false;
    }
    m_version = spanOf(m_der, vi);
  }
  DerTlv serial, innerAlg, issuer, validity, subject, spkiT, nb, na;
  // These calls consume the elements one after another, so their order must stay that of
  // TBSCertificate: serial, signature algorithm, issuer, validity, subject, key.
  if (!r.expect(kDerInteger, serial) || !r.expect(kDerSequence, innerAlg) || !r.expect(kDerSequence, issuer) ||
      !r.expect(kDerSequence, validity) || !r.expect(kDerSequence, subject) || !r.expect(kDerSequence, spkiT)) {
    log.logError("Invalid TBSCertificate structure.");
    return false;
  }
  DerReader v(validity);
  // The tags of the two dates are not checked here; derTimeToUnix rejects anything but the two
  // time types when a date is asked for.
  if (!v.next(nb) || !v.next(na)) {
    log.logError("Invalid certificate validity.");
    return false;
  }
  DerReader sp(spkiT);
  DerTlv alg, bits;
  if (!sp.expect(kDerSequence, alg) || !sp.expect(kDerBitString, bits) || bits.len < 1) {
    log.logError("Invalid SubjectPublicKeyInfo.");
    return false;
  }
  m_serial = spanOf(m_der, serial);
  m_issuer = spanOf(m_der, issuer);
  m_subject = spanOf(m_der, subject);
  m_notBefore = spanOf(m_der, nb);
  m_notAfter = spanOf(m_der, na);
  m_spki = spanOf(m_der, spkiT);
  // The optional unique identifiers [1] and [2] may come before the extensions [3] and are
  // skipped. Without [3] the span stays empty and extension lookups find nothing.
  while (r.next(t)) {
    if (t.tag == 0xA3) {
      DerReader e(t);
      DerTlv list;
      if (e.expect(kDerSequence, list)) m_extensions = spanOf(m_der, list);
    }
  }
  return true;
}

// Covers the whole certificate, signature included, so a reissued certificate gets a new value
// even when its key stays the same.
void VarnokX509::getSha1Thumbprint(StringBuffer& out) const {
  DataBuffer digest;
  hashBytesToDb(m_der.getData(), m_der.getSize(), 1, digest);
  derAppendHex(digest.getData(), digest.getSize(), out);
}

bool VarnokX509::getSerialNumber(StringBuffer& out) const {
  DerTlv s = element(m_serial);
  if (!s.valid() || s.len == 0) return false;
  derAppendHex(s.p, s.len, out);
  return true;
}

// The pointer reaches into the stored DER, so it must not outlive the certificate; check n before
// reading.
const uint8_t* VarnokX509::serialBytes(uint32_t& n) const {
  DerTlv s = element(m_serial);
  n = s.len;
  return s.p;
}

// The field counts from zero: content 02 gives 3, for a v3 certificate. Content longer than two
// bytes is reported as 0, like a missing field.
int VarnokX509::getCertVersion() const {
  DerTlv v = element(m_version);
  if (!v.valid() || v.len == 0 || v.len > 2) return 0;
  int value = 0;
  for (uint32_t i = 0; i < v.len; ++i) value = (value << 8) | v.p[i];
  return value + 1;
}

std::string VarnokX509::signatureAlgOid() const {
  DerTlv alg = element(m_sigAlg), oid;
  DerReader r(alg);
  if (!r.next(oid)) return std::string();
  return derOidText(oid);
}

// Gives the general key type only. For an EC key the curve is in the algorithm parameters, which
// are not read here.
std::string VarnokX509::keyAlgOid() const {
  DerTlv s = element(m_spki), alg, oid;
  DerReader r(s);
  if (!r.next(alg)) return std::string();
  DerReader a(alg);
  if (!a.next(oid)) return std::string();
  return derOidText(oid);
}

// Skips the octet that counts unused bits, hence the minimum of two. out is emptied first, so it
// holds no old signature after a failure.
bool VarnokX509::getSignatureBytes(DataBuffer& out) const {
  out.clear();
  DerTlv b = element(m_sigBits);
  if (!b.valid() || b.len < 2) return false;
  return out.append(b.p + 1, b.len - 1);
}

bool nameToDnText(const DerTlv& nm, bool withNames, int formatType, bool reversed, StringBuffer& out) {
  if (!nm.valid() || nm.tag != kDerSequence) return false;
  // The reader only moves forward, so the RDNs are collected first to allow walking them
  // backwards.
  std::vector<DerTlv> rdns;
  DerReader r(nm);
  DerTlv rdn;
  while (r.next(rdn)) rdns.push_back(rdn);
  if (reversed) {
    // The test comes before the decrement, so three RDNs are visited as 2, 1, 0 and an empty name
    // ends at once without the unsigned index wrapping. An RDN that formatRdn rejects is left out
    // and the rest still appear.
    for (size_t i = rdns.size(); i-- > 0;) formatRdn(rdns[i], withNames, formatType, out);
  } else {
    for (const DerTlv& one : rdns) formatRdn(one, withNames, formatType, out);
  }
  return true;
}

bool VarnokX509::dnText(bool subject, bool withNames, int formatType, bool reversed, StringBuffer& out) const {
  return nameToDnText(name(subject), withNames, formatType, reversed, out);
}

// C=US, O=Blue gives "US, Blue". Changing the arguments passed here changes the keys of lookups by
// name and the outcome of isSelfIssued.
std::string VarnokX509::dnValueText(bool subject) const {
  StringBuffer sb;
  dnText(subject, false, 0, false, sb);
  return std::string(sb.getString(), sb.length());
}

std::string VarnokX509::dnWithNames(bool subject) const {
  StringBuffer sb;
  dnText(subject, true, 0, false, sb);
  return std::string(sb.getString(), sb.length());
}

// Unlike the DN text, this looks at every attribute of a multi-valued RDN. An attribute with an
// empty value still returns true, so callers that need text check the length too.
bool VarnokX509::getNamePart(bool subject, const char* oid, StringBuffer& out) const {
  DerTlv nm = name(subject), rdn;
  DerReader r(nm);
  while (r.next(rdn)) {
    DerReader set(rdn);
    DerTlv atv;
    while (set.next(atv)) {
      DerReader a(atv);
      DerTlv type, value;
      if (!a.next(type) || !a.next(value)) continue;
      if (derOidEquals(type, oid)) {
        valueText(value, out);
        return true;
      }
    }
  }
  return false;
}

// Compares decoded text, so the same name stored once as PrintableString and once as UTF8String
// still matches. It says nothing about which key made the signature.
bool VarnokX509::isSelfIssued() const {
  return dnValueText(true) == dnValueText(false);
}

void VarnokX509::forEachExtension(
    const std::function<void(const DerTlv& oid, bool critical, const DerTlv& value)>& fn) const {
  DerTlv list = element(m_extensions), ext;
  DerReader r(list);
  while (r.next(ext)) {
    if (ext.tag != kDerSequence) continue;
    DerReader e(ext);
    DerTlv oid, crit, value;
    // A malformed entry is skipped and the walk goes on with the next one.
    if (!e.expect(kDerOid, oid)) continue;
    bool critical = false;
    // The critical flag defaults to false and DER leaves out default values, so a missing BOOLEAN
    // means not critical.
    if (e.nextIf(kDerBoolean, crit)) critical = crit.len == 1 && crit.p[0] != 0;
    if (!e.expect(kDerOctetString, value)) continue;
    fn(oid, critical, value);
  }
}

bool VarnokX509::findExtension(const char* oid, DerTlv& value, bool* critical) const {
  bool found = false;
  forEachExtension([&](const DerTlv& o, bool crit, const DerTlv& v) {
    // The walk cannot be stopped early, so found makes the first match win and later extensions
    // with the same OID are ignored. Without a match, value and critical keep what the caller put
    // there.
    if (found || !derOidEquals(o, oid)) return;
    found = true;
    value = v;
    if (critical) *critical = crit;
  });
  return found;
}

bool VarnokX509::getExtensionOctets(const char* oid, DataBuffer& out) const {
  out.clear();
  DerTlv v;
  if (!findExtension(oid, v)) return false;
  return out.append(v.p, v.len);
}

bool VarnokX509::getExtensionXml(const char* oid, StringBuffer& out, LogBase& log) const {
  DerTlv v;
  if (!findExtension(oid, v)) return false;
  return der_to_xml(v.p, v.len, false, out, log);
}

bool VarnokX509::getSubjectKeyIdBytes(DataBuffer& out) const {
  out.clear();
  DerTlv v, id;
  // The key identifier is an OCTET STRING inside the extension's OCTET STRING. For 04 16 04 14 and
  // 20 bytes, findExtension removes the first pair and derParseWhole the second, leaving the 20
  // bytes.
  if (!findExtension("2.5.29.14", v) || !derParseWhole(v.p, v.len, id) || id.tag != kDerOctetString || id.len == 0)
    return false;
  return out.append(id.p, id.len);
}

bool VarnokX509::getSubjectKeyIdentifier(StringBuffer& out) const {
  DataBuffer id;
  if (!getSubjectKeyIdBytes(id)) return false;
  return encodeBase64NoCrLf(id.getData(), id.getSize(), out);
}

bool VarnokX509::getAuthorityKeyIdBytes(DataBuffer& out) const {
  out.clear();
  DerTlv v, seq, item;
  if (!findExtension("2.5.29.35", v) || !derParseWhole(v.p, v.len, seq) || seq.tag != kDerSequence) return false;
  DerReader r(seq);
  while (r.next(item)) {
    // Tag 0x80 is the keyIdentifier [0]. An extension that names the issuer only by name and
    // serial number has none, and the result is false.
    if (item.tag == 0x80 && item.len) return out.append(item.p, item.len);
  }
  return false;
}

bool VarnokX509::getAuthorityKeyIdentifier(StringBuffer& out) const {
  DataBuffer id;
  if (!getAuthorityKeyIdBytes(id)) return false;
  return encodeBase64NoCrLf(id.getData(), id.getSize(), out);
}

bool VarnokX509::getBasicConstraints(bool& isCa, int& pathLen) const {
  isCa = false;
  // -1 means that no path length was read, which differs from 0, where no further CA certificate
  // may follow.
  pathLen = -1;
  DerTlv v, seq, item;
  if (!findExtension("2.5.29.19", v)) return false;
  // An extension that is present but unreadable still returns true, with isCa left false.
  if (!derParseWhole(v.p, v.len, seq) || seq.tag != kDerSequence) return true;
  DerReader r(seq);
  if (r.nextIf(kDerBoolean, item)) isCa = item.len == 1 && item.p[0] != 0;
  // At most four bytes with the top bit clear keep the value within 0x7FFFFFFF, so it fits an int
  // and cannot turn negative.
  if (r.nextIf(kDerInteger, item) && item.len >= 1 && item.len <= 4 && !(item.p[0] & 0x80)) {
    pathLen = 0;
    for (uint32_t i = 0; i < item.len; ++i) pathLen = (pathLen << 8) | item.p[i];
  }
  return true;
}

bool VarnokX509::getKeyUsage(uint32_t& bits) const {
  bits = 0;
  DerTlv v, b;
  if (!findExtension("2.5.29.15", v)) return false;
  if (!derParseWhole(v.p, v.len, b) || b.tag != kDerBitString || b.len < 1) return true;
  // b.p[0] is the count of unused bits, so the flags start at b.p[1]. Content 05 A0 gives 0xA000:
  // digitalSignature and keyEncipherment.
  if (b.len >= 2) bits = static_cast<uint32_t>(b.p[1]) << 8;
  if (b.len >= 3) bits |= b.p[2];
  return true;
}

// present separates a certificate without the extension from one whose list lacks the OID; both
// return false. Only the exact OID matches, so anyExtendedKeyUsage does not stand in for others.
bool VarnokX509::hasExtendedKeyUsage(const char* oid, bool& present) const {
  present = false;
  DerTlv v, seq, item;
  if (!findExtension("2.5.29.37", v)) return false;
  present = true;
  if (!derParseWhole(v.p, v.len, seq) || seq.tag != kDerSequence) return false;
  DerReader r(seq);
  while (r.next(item))
    if (derOidEquals(item, oid)) return true;
  return false;
}

bool VarnokX509::getOcspUrl(StringBuffer& out, LogBase& log) const {
  DerTlv v, seq, desc;
  if (!findExtension("1.3.6.1.5.5.7.1.1", v)) {
    log.logInfo("No AuthorityAccessInfo extension.");
    return false;
  }
  if (derParseWhole(v.p, v.len, seq) && seq.tag == kDerSequence) {
    DerReader r(seq);
    while (r.next(desc)) {
      DerReader d(desc);
      DerTlv method, location;
      if (!d.next(method) || !derOidEquals(method, "1.3.6.1.5.5.7.48.1")) continue;
      // Tag 0x86 is a URI. Other location forms are skipped, and the first URI found ends the
      // search even when it is empty.
      if (!d.next(location) || location.tag != 0x86) continue;
      out.appendN(location.p, location.len);
      return location.len > 0;
    }
  }
  log.logError("No OCSP OID.");
  return false;
}

// The order of the entries decides the form of the result. A leading otherName gives XML;
// otherwise an e-mail address in first or second place is returned alone; otherwise the DNS names
// are joined by commas. So DNS then e-mail gives the e-mail address, while DNS, DNS, e-mail gives
// the two DNS names.
bool VarnokX509::getRfc822Name(StringBuffer& out, LogBase& log) const {
  LogContextExitor ctx(log, "getRfc822Name");
  DerTlv v, seq, item;
  if (!findExtension("2.5.29.17", v)) return false;
  if (!derParseWhole(v.p, v.len, seq) || seq.tag != kDerSequence) {
    log.logError("Unexpected SubjectAltName");
    return false;
  }
  std::vector<DerTlv> names;
  DerReader r(seq);
  while (r.next(item)) names.push_back(item);
  if (!names.empty() && names[0].tag == 0xA0) {
    // otherName entries: an XML listing of their type OIDs and values.
    out.append("<SubjectAltName>");
    for (const DerTlv& n : names) {
      if (n.tag != 0xA0) continue;
      DerReader o(n);
      DerTlv typeId, wrapped, inner;
      if (!o.expect(kDerOid, typeId)) continue;
      std::string oid = derOidText(typeId);
      out.append("<name type=\"oid\" oid=\"");
      out.append(oid.c_str());
      out.append("\">");
      // The value of an otherName is wrapped in an explicit [0], so two layers are opened. A value
      // that is not an OCTET STRING leaves its name element empty.
      if (o.next(wrapped) && wrapped.tag == 0xA0 && derParseWhole(wrapped.p, wrapped.len, inner) &&
          inner.tag == kDerOctetString) {
        StringBuffer text;
        text.appendN(inner.p, inner.len);
        appendXmlEscaped(out, text.getString(), text.length());
      }
      out.append("</name>");
    }
    out.append("</SubjectAltName>");
    return true;
  }
  if (!names.empty() && names[0].tag == 0x81) return out.appendN(names[0].p, names[0].len);
  if (names.size() >= 2 && names[1].tag == 0x81) return out.appendN(names[1].p, names[1].len);
  for (const DerTlv& n : names) {
    if (n.tag != 0x82 || n.len == 0) continue;
    // Both this test and the success test after the loop look at the length of out, so out must be
    // empty on entry.
    if (out.length()) out.appendChar(',');
    out.appendN(n.p, n.len);
  }
  if (out.length()) return true;
  log.logError("Unexpected SubjectAltName");
  return false;
}

// Adds to out without clearing it, in stored order, and leaves it as it was when the extension is
// missing.
void VarnokX509::getSanDnsNames(std::vector<std::string>& out) const {
  DerTlv v, seq, item;
  if (!findExtension("2.5.29.17", v) || !derParseWhole(v.p, v.len, seq)) return;
  DerReader r(seq);
  while (r.next(item))
    if (item.tag == 0x82) out.emplace_back(reinterpret_cast<const char*>(item.p), item.len);
}

bool VarnokX509::getEmailAddress(StringBuffer& out, LogBase& log) const {
  if (getNamePart(true, "1.2.840.113549.1.9.1", out) && out.length()) return true;
  out.clear();
  // A missing alternative name is an ordinary outcome here, so the messages of getRfc822Name are
  // dropped.
  LogNull quiet;
  StringBuffer san;
  // A leading "<" marks the XML listing of otherName entries, which is no address.
  if (!getRfc822Name(san, quiet) || san.beginsWith("<")) return false;
  (void)log;
  return out.appendSb(san);
}

bool VarnokX509::getPublicKeyBits(DataBuffer& out) const {
  out.clear();
  DerTlv s = spki(), alg, bits;
  DerReader r(s);
  if (!r.next(alg) || !r.expect(kDerBitString, bits) || bits.len < 1) return false;
  return out.append(bits.p + 1, bits.len - 1);
}

bool VarnokX509::getPublicKey(DataBuffer& out) const {
  std::string alg = keyAlgOid();
  // DSA and EC keys carry their domain parameters or curve in the algorithm part, so the bit
  // string alone would not describe the key.
  if (alg == "1.2.840.10040.4.1" || alg == "1.2.840.10045.2.1") {
    out.clear();
    DerTlv s = spki();
    return s.valid() && out.append(s.tlv, s.tlvLen);
  }
  return getPublicKeyBits(out);
}

bool VarnokX509::getSpkiFingerprint(const char* hashName, const char* encoding, StringBuffer& out,
                                    LogBase& log) const {
  LogContextExitor ctx(log, "getSpkiFingerprint");
  DerTlv s = spki();
  if (!s.valid()) {
    log.logError("No SubjectPublicKeyInfo found in ASN.1");
    return false;
  }
  int id = hashIdFromName(hashName);
  DataBuffer digest;
  // The hash covers the whole key element with its header, so a pin still matches after the
  // certificate is renewed with the same key.
  if (!hashBytesToDb(s.tlv, s.tlvLen, id, digest)) {
    log.logError("Unsupported hash algorithm.");
    return false;
  }
  return encodeDigest(digest, encoding, out);
}

// The text is a comma-separated list: hash name, encoding, then one or more pins. "sha256, base64,
// X, Y" matches when the fingerprint equals X or Y.
bool VarnokX509::matchesPinSet(const char* pinSet, LogBase& log) const {
  LogContextExitor ctx(log, "matchesPinSet");
  std::vector<std::string> items;
  std::string cur;
  bool quoted = false;
  for (const char* p = pinSet ? pinSet : ""; *p; ++p) {
    if (*p == '"') quoted = !quoted;
    if (*p == ',' && !quoted) {
      items.push_back(cur);
      cur.clear();
      continue;
    }
    cur.push_back(*p);
  }
  // The last item has no comma after it and is added here. A null or empty pin set becomes one
  // empty item and fails the count below.
  items.push_back(cur);
  for (std::string& s : items) s = trimWhitespace(s);
  if (items.size() < 3) {
    log.logError("Not enough strings in the pinset.");
    log.logData("pinset", pinSet ? pinSet : "");
    return false;
  }
  StringBuffer fp;
  if (!getSpkiFingerprint(items[0].c_str(), items[1].c_str(), fp, log)) return false;
  // Hex digits mean the same in either case, so both sides are lowered for any encoding name
  // starting with "hex". Base64 is case-sensitive and is compared as it stands.
  bool hex = strncasecmp(items[1].c_str(), "hex", 3) == 0;
  std::string mine(fp.getString(), fp.length());
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
  };
  if (hex) mine = lower(mine);
  if (log.verboseTls()) {
    log.logData("hashAlg", items[0].c_str());
    log.logData("encoding", items[1].c_str());
    log.logData("server_spki_fingerprint", mine.c_str());
  }
  for (size_t i = 2; i < items.size(); ++i) {
    std::string pin = hex ? lower(items[i]) : items[i];
    if (log.verboseTls()) log.logData("acceptablePin", pin.c_str());
    if (pin == mine) {
      if (log.verboseTls()) log.logData("spki_pinning_match", pin.c_str());
      return true;
    }
  }
  log.logError("No SPKI pinning match found.");
  return false;
}

// notAfter is not written when notBefore cannot be read, so neither value is to be used after
// false.
bool VarnokX509::validityUnix(int64_t& notBefore, int64_t& notAfter) const {
  return derTimeToUnix(element(m_notBefore), notBefore) && derTimeToUnix(element(m_notAfter), notAfter);
}

bool VarnokX509::getValidity(bool from, VarnokSysTime& out, LogBase& log) const {
  DerTlv t = element(from ? m_notBefore : m_notAfter);
  int64_t unix = 0;
  if (!t.valid()) {
    log.logError("Failed to get X509 certificate Valid-From date/timme");
    return false;
  }
  if (!derTimeToUnix(t, unix)) {
    log.logError("Unexpected date/time content.");
    return false;
  }
  out.setFromUnixTime64(false, unix);
  return true;
}

bool VarnokX509::isOutsideValidityAt(int64_t now) const {
  int64_t nb = 0, na = 0;
  if (!validityUnix(nb, na)) return true;
  // Both ends are inclusive: with dates 100 and 200, the times 100 and 200 are inside while 99 and
  // 201 are outside.
  return now > na || now < nb;
}

bool VarnokX509::isOutsideValidity(LogBase& log) const {
  int64_t nb = 0, na = 0;
  // The dates are read here first only so that a bad one reaches the log, since
  // isOutsideValidityAt has no log to write to.
  if (!validityUnix(nb, na)) {
    log.logError("Unexpected date/time content.");
    return true;
  }
  return isOutsideValidityAt(static_cast<int64_t>(time(nullptr)));
}

bool VarnokX509::getAsn1Xml(StringBuffer& out, LogBase& log) const {
  return der_to_xml(m_der.getData(), m_der.getSize(), false, out, log);
}

}  // namespace varnok
