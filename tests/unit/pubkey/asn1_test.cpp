// ASN.1: DER round trips on real certificates, keys and CMS files, the XML
// form and back, BER input, node building and malformed input.
#include <gtest/gtest.h>

#include <dirent.h>

#include <string>
#include <vector>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "pubkey/asn1.h"
#include "pubkey/asn1_xml.h"
#include "pubkey/asn_item.h"
#include "pubkey/mp_int.h"
#include "pubkey_test_util.h"
#include "text/content_coding.h"
#include "xml/cls_xml.h"

using namespace varnok;
using namespace pubkeytest;

namespace {

// Every base64 body between BEGIN and END lines of a PEM text.
std::vector<std::string> pemBodies(const std::string& text) {
  // The entries returned are the decoded bytes, not the base64 text.
  std::vector<std::string> out;
  size_t pos = 0;
  while ((pos = text.find("-----BEGIN", pos)) != std::string::npos) {
    // The body starts at the line break that ends the BEGIN line, so the label never reaches the
    // decoder. A block without an END line stops the loop.
    size_t start = text.find('\n', pos);
    size_t end = text.find("-----END", start);
    if (start == std::string::npos || end == std::string::npos) break;
    DataBuffer db;
    std::string b64 = text.substr(start, end - start);
    decodeBase64(b64.data(), static_cast<uint32_t>(b64.size()), db);
    out.emplace_back(reinterpret_cast<const char*>(db.getData()), db.getSize());
    // Eight is the length of "-----END", so the next search starts behind this marker.
    pos = end + 8;
  }
  return out;
}

// EXPECT is used because an ASSERT can only stand in a function returning void. The string is
// built with an explicit size, as DER may contain zero bytes.
std::string encodeDer(Asn1& n) {
  DataBuffer out;
  EXPECT_TRUE(n.encodeToDer(out));
  return std::string(reinterpret_cast<const char*>(out.getData()), out.getSize());
}

// Decode, encode, lazy decode, and the XML form and back must all give the
// same bytes.
void checkRoundTrip(const std::string& der, const std::string& name) {
  // The helper runs in loops over many files, and the trace adds the file's name to a failure. A
  // failed ASSERT leaves only this helper, so the caller goes on with the next file.
  SCOPED_TRACE(name);
  LogNull log;
  uint32_t used = 0;
  Asn1Ref n(DecodeToAsn(u(der), static_cast<uint32_t>(der.size()), used, log));
  ASSERT_TRUE(n);
  // The decoder reports how much it consumed; a smaller number would mean bytes after the outer
  // element were left unread.
  EXPECT_EQ(used, der.size());
  EXPECT_EQ(encodeDer(*n), der);
  // A lazily decoded tree must encode to the same bytes although nothing here has asked for its
  // children to be expanded.
  Asn1Ref lazy(Asn1::decodeLazy(u(der), static_cast<uint32_t>(der.size()), log));
  ASSERT_TRUE(lazy);
  EXPECT_EQ(encodeDer(*lazy), der);
  StringBuffer xml;
  ASSERT_TRUE(der_to_xml(u(der), static_cast<uint32_t>(der.size()), false, xml, log));
  DataBuffer back;
  ASSERT_TRUE(xmlTextToDer(xml.getString(), back, log)) << xml.getString();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.getData()), back.getSize()), der);
  // The same through an XML document of the XML subsystem.
  ClsXml* doc = ClsXml::createNewCls();
  ASSERT_NE(doc, nullptr);
  ASSERT_TRUE(doc->loadXml(xml, false, log));
  DataBuffer viaDoc;
  EXPECT_TRUE(xml_to_der(*doc, viaDoc, log));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(viaDoc.getData()), viaDoc.getSize()), der);
  // The document is reference counted, and this gives back the reference that came with
  // createNewCls.
  doc->decRefCount();
}

}  // namespace

TEST(Asn1, RoundTripsDebianCaCertificates) {
  const std::string root = "/usr/share/ca-certificates/mozilla";
  DIR* d = opendir(root.c_str());
  ASSERT_NE(d, nullptr) << "ca-certificates is not installed";
  int count = 0;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    // The size test comes first because size() - 4 would wrap around for the names "." and "..".
    if (name.size() < 5 || name.substr(name.size() - 4) != ".crt") continue;
    for (const std::string& der : pemBodies(readFile(root + "/" + name))) {
      checkRoundTrip(der, name);
      ++count;
    }
  }
  closedir(d);
  // Without a lower bound the test would pass on a directory in which no certificate was found.
  EXPECT_GT(count, 100);
}

TEST(Asn1, RoundTripsOpensslKeysAndCms) {
  std::string dir = makeTempDir();
  ASSERT_FALSE(dir.empty());
  // The commands are chained with &&, so "ok" is printed only when each one succeeded, and the
  // comparison below catches a failure anywhere in the chain.
  std::string script = "cd " + dir +
                       " && openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out rsa.pem 2>/dev/null"
                       " && openssl rsa -in rsa.pem -traditional -outform DER -out rsa1.der 2>/dev/null"
                       " && openssl pkey -in rsa.pem -outform DER -out rsa8.der"
                       " && openssl pkey -in rsa.pem -pubout -outform DER -out rsapub.der"
                       " && openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -outform DER -out ec.der"
                       " && openssl dsaparam -outform DER -out dsap.der 1024 2>/dev/null"
                       " && openssl req -new -x509 -key rsa.pem -subj /CN=asn.test/O=Varnok -days 2 -outform DER"
                       " -out cert.der"
                       " && openssl x509 -inform DER -in cert.der -out cert.pem"
                       " && echo hello > msg.txt"
                       " && openssl cms -sign -in msg.txt -signer cert.pem -inkey rsa.pem -outform DER -out cms.der"
                       " -nodetach"
                       " && openssl cms -sign -in msg.txt -signer cert.pem -inkey rsa.pem -outform DER -stream"
                       " -out cms_ber.der -nodetach"
                       " && echo ok";
  ASSERT_EQ(runCommand(script), "ok\n");
  for (const char* f : {"rsa1.der", "rsa8.der", "rsapub.der", "ec.der", "dsap.der", "cert.der", "cms.der"})
    checkRoundTrip(readFile(dir + "/" + f), f);

  // Streamed CMS is BER with indefinite lengths and constructed strings: it
  // loads, and its XML form joins the constructed OCTET STRING.
  std::string ber = readFile(dir + "/cms_ber.der");
  LogNull log;
  uint32_t used = 0;
  Asn1Ref n(DecodeToAsn(u(ber), static_cast<uint32_t>(ber.size()), used, log));
  ASSERT_TRUE(n);
  EXPECT_EQ(used, ber.size());
  StringBuffer xml;
  ASSERT_TRUE(der_to_xml(u(ber), static_cast<uint32_t>(ber.size()), false, xml, log));
  // This OID is the CMS signedData content type, the outermost identifier of a signed message.
  EXPECT_TRUE(xml.contains("<oid>1.2.840.113549.1.7.2</oid>"));
  DataBuffer der;
  ASSERT_TRUE(xmlTextToDer(xml.getString(), der, log));
  // The DER form of the streamed message is a valid message for openssl.
  std::string derPath = dir + "/cms_from_ber.der";
  FILE* f = fopen(derPath.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(der.getData(), 1, der.getSize(), f);
  fclose(f);
  // -noverify skips the check of the self-signed signer certificate, but the signature itself is
  // still verified. The line ends in CR LF since openssl converts text to that form when it signs
  // without -binary.
  EXPECT_EQ(runCommand("openssl cms -verify -noverify -inform DER -in " + derPath + " 2>/dev/null"), "hello\r\n");
  runCommand("rm -rf " + dir);
}

TEST(Asn1, BuildsTheEncodingsOfTheCommonTypes) {
  // DER integers are signed and minimal: 127 fits in 7F, 128 needs a leading 00 to stay positive,
  // and -129 becomes FF7F. In 2.999.3 the first two arcs merge into 2*40 + 999 = 1079 = 8*128 +
  // 55, written as 88 37. The BIT STRING content opens with 00, the number of unused bits.
  struct Case {
    Asn1* node;
    const char* der;
  } cases[] = {
      {Asn1::newIntegerFromInt(0), "020100"},
      {Asn1::newIntegerFromInt(127), "02017F"},
      {Asn1::newIntegerFromInt(128), "02020080"},
      {Asn1::newIntegerFromInt(-129), "0202FF7F"},
      {Asn1::newIntegerFromBytes(u("\x80"), 1), "02020080"},
      {Asn1::newOid("1.2.840.113549.1.1.1"), "06092A864886F70D010101"},
      {Asn1::newOid("2.999.3"), "0603883703"},
      {Asn1::newNull(), "0500"},
      {Asn1::newBitString(u("\x01\x02"), 2), "0303000102"},
      {Asn1::newOctetString(u("ab"), 2), "04026162"},
      {Asn1::newString(kAsnPrintableString, "Hi"), "13024869"},
  };
  for (auto& c : cases) {
    ASSERT_NE(c.node, nullptr) << c.der;
    std::string der = encodeDer(*c.node);
    EXPECT_EQ(toHexUpper(u(der), der.size()), c.der);
    // Each constructor hands over one reference, which is released here.
    c.node->decRefCount();
  }
  // An OID needs at least two arcs, the second must be below 40 when the first is 0 or 1, and
  // every arc must be a number.
  EXPECT_EQ(Asn1::newOid("1"), nullptr);
  EXPECT_EQ(Asn1::newOid("1.40"), nullptr);
  EXPECT_EQ(Asn1::newOid("1.2.x"), nullptr);
  EXPECT_EQ(Asn1::newIntegerFromBytes(nullptr, 0), nullptr);
  mp_int zero;
  // A zero mp_int is refused here, whereas newIntegerFromInt(0) gives 020100; a caller that may
  // hold zero has to expect null.
  EXPECT_EQ(Asn1::newIntegerFromMpInt(zero), nullptr);

  // A long SEQUENCE gets a long-form length; a context tag above 30 a
  // multi-byte tag.
  Asn1Ref seq(Asn1::newSequence());
  std::string big(300, 'x');
  // Unlike the table's nodes, those passed to appendPart are not released by the test; only seq is
  // held by a reference.
  seq->appendPart(Asn1::newOctetString(u(big), 300));
  Asn1* ctx = Asn1::newContextConstructed(40);
  ctx->appendPart(Asn1::newNull());
  seq->appendPart(ctx);
  std::string der = encodeDer(*seq);
  // The content is 309 bytes, 0x0135: the OCTET STRING takes 4 + 300 and the context element 5.
  // Both lengths exceed 127, so each is written as 82 and two bytes.
  EXPECT_EQ(toHexUpper(u(der), 8), "308201350482012C");
  // The offset skips the outer header, the inner header and the 300 bytes. BF announces a
  // constructed context tag whose number follows, and 28 is 40.
  EXPECT_EQ(toHexUpper(u(der) + 4 + 4 + 300, 5), "BF28020500");
  checkRoundTrip(der, "built");
}

TEST(Asn1, ValueReaders) {
  LogNull log;
  // SEQUENCE { INTEGER 00 FF 80.., OID, OCTET STRING, BIT STRING { INTEGER } }
  std::string der = fromHex("3014" "020300FF80" "0603550403" "0402ABCD" "030400020101");
  uint32_t used = 0;
  Asn1Ref n(DecodeToAsn(u(der), static_cast<uint32_t>(der.size()), used, log));
  ASSERT_TRUE(n);
  ASSERT_EQ(n->numChildren(), 4);
  StringBuffer sb;
  EXPECT_TRUE(n->getChild(0)->integerToBase64(sb));
  EXPECT_STREQ(sb.getString(), "/4A=");  // 00 FF 80: the sign byte dropped
  sb.clear();
  // The URL-safe form replaces "/" with "_" and leaves out the "=" padding.
  EXPECT_TRUE(n->getChild(0)->integerToBase64Ex(true, sb));
  EXPECT_STREQ(sb.getString(), "_4A");
  sb.clear();
  // The value is widened to four bytes, 00 00 FF 80, before encoding, as formats with fixed-width
  // numbers need.
  EXPECT_TRUE(n->getChild(0)->integerToBase64Padded(4, sb));
  EXPECT_STREQ(sb.getString(), "AAD/gA==");
  sb.clear();
  // Path steps count from 1 while getChild counts from 0: "2" is the OID that getChild(1) returns.
  EXPECT_TRUE(n->getOidTextAtPath("2", sb));
  EXPECT_STREQ(sb.getString(), "2.5.4.3");
  DataBuffer oct;
  EXPECT_TRUE(n->getOctetsAtPath("3", oct));
  EXPECT_EQ(oct.getSize(), 2u);
  mp_int v;
  // The BIT STRING holds 00 for the unused bits and then a whole INTEGER, 02 01 01, which is
  // decoded in turn. The next call instead takes the raw octets AB CD as a big-endian number and,
  // as shown on the OID, refuses other types.
  EXPECT_TRUE(n->getChild(3)->bitStringIntegerToMpInt(v, log));
  EXPECT_EQ(mpIntGetInt(v), 1u);
  EXPECT_TRUE(n->getChild(2)->octetsToMpInt(v, log));
  EXPECT_EQ(mpIntGetInt(v), 0xABCDu);
  EXPECT_FALSE(n->getChild(1)->octetsToMpInt(v, log));
  int32_t i = 0;
  // The leading 00 makes 00 FF 80 positive, so the result is 65408 and not a negative number.
  EXPECT_TRUE(n->getChild(0)->getInt(i));
  EXPECT_EQ(i, 0xFF80);
  EXPECT_EQ(n->getChild(9), nullptr);
  EXPECT_TRUE(n->removeChild(0));
  EXPECT_EQ(n->numChildren(), 3);
}

TEST(Asn1, RefusesMalformedInput) {
  LogNull log;
  // Each entry must give null and not a partly built tree.
  const char* bad[] = {
      "",              // nothing
      "30",            // header cut
      "3005020101",    // length beyond the data
      "0285FFFFFFFFFF",  // length of five bytes
      "3080020101",    // indefinite without end
      "0480",          // indefinite primitive
      "1F8F8F8F8F01",  // tag number too long
      "300302010",     // odd
  };
  for (const char* h : bad) {
    std::string der = fromHex(h);
    uint32_t used = 0;
    Asn1* n = DecodeToAsn(u(der), static_cast<uint32_t>(der.size()), used, log);
    EXPECT_EQ(n, nullptr) << h;
    if (n) n->decRefCount();
  }
  // Deep nesting stops at the depth limit instead of exhausting the stack.
  std::string deep;
  for (int k = 0; k < 200; ++k) deep += "\x30\x80";
  uint32_t used = 0;
  EXPECT_EQ(DecodeToAsn(u(deep), static_cast<uint32_t>(deep.size()), used, log), nullptr);
  // Lazy decoding stops at the same depth however the nodes are expanded.
  std::string deepDef;
  // The nest is built from the inside out, each round wrapping the former text in 30 82 and a
  // two-byte length. Lengths are definite, so the outer node can be read without visiting the
  // inner ones; the last length is 396, too large for a single byte.
  for (int k = 0; k < 100; ++k) {
    size_t len = deepDef.size();
    deepDef = std::string("\x30\x82") + static_cast<char>(len >> 8) + static_cast<char>(len & 0xFF) + deepDef;
  }
  Asn1Ref lazy(Asn1::decodeLazy(u(deepDef), static_cast<uint32_t>(deepDef.size()), log));
  ASSERT_TRUE(lazy);
  Asn1* cur = lazy.get();
  int levels = 0;
  // The walk ends when expand refuses a node or when the innermost, empty SEQUENCE is reached. The
  // depth therefore has to be carried along from node to node, as each expand is a call of its
  // own.
  while (cur && cur->expand(log) && cur->numChildren() == 1) {
    cur = cur->getChild(0);
    ++levels;
  }
  EXPECT_LE(levels, Asn1::kMaxDepth);
  StringBuffer sb;
  EXPECT_FALSE(der_to_xml(nullptr, 0, false, sb, log));
  DataBuffer out;
  // Among these, "bits" claims 20 bits but supplies only the 8 of FF, and the contextSpecific
  // element lacks its tag.
  for (const char* x : {"<sequence><int>zz</int></sequence>", "<bogus/>", "<sequence>", "<bits n=\"20\">FF</bits>",
                        "<oid>1.2.x</oid>", "<contextSpecific>AA==</contextSpecific>"})
    EXPECT_FALSE(xmlTextToDer(x, out, log)) << x;
  // The same buffer served all the failed conversions, so none of them may leave partial output
  // behind.
  EXPECT_EQ(out.getSize(), 0u);
}

TEST(Asn1, XmlFormOfKeyAttributes) {
  LogNull log;
  // The key-usage attribute as the key code writes it.
  const char* xml =
      "<contextSpecific tag=\"0\" constructed=\"1\"><sequence><oid>2.5.29.15</oid><set><bits n=\"8\">80</bits></set>"
      "</sequence></contextSpecific>";
  DataBuffer der;
  ASSERT_TRUE(xmlTextToDer(xml, der, log));
  // From the outside in: A0 0D is the context tag, 30 0B the SEQUENCE, 06 03 the OID, 31 04 the
  // SET and 03 02 00 80 the BIT STRING with no unused bits.
  EXPECT_EQ(toHexUpper(der.getData(), der.getSize()), "A00D300B0603551D0F310403020080");
  StringBuffer back;
  ASSERT_TRUE(der_to_xml(der, false, back, log));
  // The comparison is on text, so the writer must keep this attribute order and add no line breaks
  // or header.
  EXPECT_STREQ(back.getString(), xml);
}

TEST(AsnItem, BuildsAndReadsSignatures) {
  LogNull log;
  mp_int r, s;
  // 0x80 has its top bit set and gains a 00 in the encoding, while 0x0102 does not. Each integer
  // then takes four bytes, which gives the content length of 8.
  mpIntFromString(r, "80", 16);
  mpIntFromString(s, "0102", 16);
  AsnItem seq;
  seq.appendInteger(r);
  seq.appendInteger(s);
  DataBuffer der;
  ASSERT_TRUE(seq.encodeDer(der));
  EXPECT_EQ(toHexUpper(der.getData(), der.getSize()), "3008020200800202" "0102");
  uint32_t used = 0;
  // The caller owns the decoded item and deletes it; AsnItem has no reference count in use here,
  // unlike Asn1.
  std::unique_ptr<AsnItem> item(AsnItem::decodeAsn(der.getData(), der.getSize(), used, log));
  ASSERT_TRUE(item);
  EXPECT_TRUE(item->isConstructed());
  // The tag number is 16 without the class and constructed bits; with the constructed bit 0x20 it
  // forms the byte 30.
  EXPECT_EQ(item->tagNumber(), 16u);
  EXPECT_EQ(item->contentLength(), 8u);
  mp_int back;
  ASSERT_TRUE(item->getChild(0)->getInteger(back));
  EXPECT_EQ(mpIntCompare(back, r), 0);
  StringBuffer sb;
  // On an item that is no OID the method supplies this fixed text, so a caller cannot take a
  // non-empty result as proof of an OID.
  item->getChild(1)->getOidText(sb);
  EXPECT_STREQ(sb.getString(), "NOT AN OID");
  AsnItem alg, inner;
  Oid oid;
  ASSERT_TRUE(oid.setFromText("1.2.840.113549.1.1.11"));
  inner.appendOid(oid);
  inner.appendNull();
  alg.appendItem(inner);
  sb.clear();
  ASSERT_TRUE(alg.toXml(sb, log));
  EXPECT_STREQ(sb.getString(), "<sequence><sequence><oid>1.2.840.113549.1.1.11</oid><null /></sequence></sequence>");
  uint32_t arcs[11] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  Oid small;
  // Eleven arcs are too many, and the list is refused whole instead of being cut short. The object
  // remains usable, as the next call shows.
  small.set(arcs, 11);
  EXPECT_EQ(small.getCount(), 0);
  small.set(arcs, 3);
  sb.clear();
  small.toString(sb);
  EXPECT_STREQ(sb.getString(), "1.2.3");
}

// Inputs the fuzzers found: each renders as XML that reads back.
TEST(Asn1, FuzzFindingsReadBack) {
  // An OID arc above 2^32 (BER with indefinite lengths around it).
  std::string ber = readFile(std::string(VARNOK_FIXTURES_DIR) + "/pubkey/large_oid_arc.ber");
  // An absent fixture would read as empty text, so this separates a missing file from a decoding
  // error.
  ASSERT_FALSE(ber.empty());
  LogNull log;
  StringBuffer xml;
  ASSERT_TRUE(der_to_xml(u(ber), static_cast<uint32_t>(ber.size()), false, xml, log));
  EXPECT_TRUE(xml.contains("<oid>2.414551701044016.0.0</oid>"));
  DataBuffer back;
  EXPECT_TRUE(xmlTextToDer(xml.getString(), back, log));
  // This arc is 2^56, the largest accepted; one more is refused.
  Asn1Ref big(Asn1::newOid("1.2.72057594037927936"));
  EXPECT_TRUE(big);
  EXPECT_EQ(Asn1::newOid("1.2.72057594037927937"), nullptr);
}

TEST(Asn1, StringHelpers) {
  LogNull log;
  // "Ω€" and a character outside the BMP as a BMPString.
  ClsXml* doc = ClsXml::createNewCls();
  StringBuffer xml;
  // Universal tag 30 is BMPString, in 16-bit units. The last character takes two units, a
  // surrogate pair, which must become one four-byte UTF-8 sequence and not two separate ones.
  xml.append("<universal tag=\"30\">A6kgrNg93gA=</universal>");
  ASSERT_TRUE(doc->loadXml(xml, false, log));
  StringBuffer text;
  ASSERT_TRUE(bmpStringXmlToText(*doc, text));
  EXPECT_EQ(std::string(text.getString()), "\xCE\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  xml.setString("<utf8>x</utf8>");
  doc->loadXml(xml, false, log);
  // Only the BMPString element is converted; another string type gives false, even though its text
  // would be readable.
  EXPECT_FALSE(bmpStringXmlToText(*doc, text));
  doc->decRefCount();
  StringBuffer ia5;
  ASSERT_TRUE(asnPrepareIa5Text("plain@example.com", ia5));
  EXPECT_STREQ(ia5.getString(), "plain@example.com");
  ia5.clear();
  // The accented letter is left out with both of its UTF-8 bytes, and the call still succeeds. A
  // caller that must not lose characters has to compare the result with its input.
  ASSERT_TRUE(asnPrepareIa5Text("caf\xC3\xA9@x", ia5));
  EXPECT_STREQ(ia5.getString(), "caf@x");
}
