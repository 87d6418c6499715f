// The public class of the Python type Csr: builds, signs, writes, loads and
// verifies PKCS#10 certification requests (RFC 2986).
#pragma once

#include <string>
#include <vector>

#include "core/cls_base.h"
#include "core/data_buffer.h"
#include "core/xstring.h"

namespace varnok {

class ClsBinData;
class ClsPrivateKey;
class ClsPublicKey;
class StringBuffer;
class _vnPublicKey;

// Holds one request being edited. Subject fields, alternative names and signing options change
// only the pieces; nothing is encoded until GenCsrPem or GenCsrBd is called, and changes made
// after that are not reflected in m_der.
class ClsCsr : public ClsBase {
 public:
  static ClsCsr* createNewCls();
  ClsCsr();

  bool AddSan(XString& type, XString& value);
  bool GenCsrBd(ClsPrivateKey* key, ClsBinData* bd);
  bool GenCsrPem(ClsPrivateKey* key, XString& out);
  bool GetPublicKey(ClsPublicKey* key);
  bool GetSubjectField(XString& oid, XString& out);
  bool LoadCsrPem(XString& pem);
  bool SetSubjectField(XString& oid, XString& value, XString& asnType);
  bool VerifyCsr();

  // The name properties share field and setField and differ only in OID and string tag. Setting a
  // blank value removes the attribute.
  void get_CommonName(XString& out) { field("2.5.4.3", out); }
  void put_CommonName(XString& v) { setField("2.5.4.3", v, 0x0C); }
  void get_Company(XString& out) { field("2.5.4.10", out); }
  void put_Company(XString& v) { setField("2.5.4.10", v, 0x0C); }
  void get_CompanyDivision(XString& out) { field("2.5.4.11", out); }
  void put_CompanyDivision(XString& v) { setField("2.5.4.11", v, 0x0C); }
  void get_Country(XString& out) { field("2.5.4.6", out); }
  // 0x13 is PrintableString, which X.520 requires for the country code; the e-mail address below
  // uses 0x16, IA5String, and the others 0x0C, UTF8String.
  void put_Country(XString& v) { setField("2.5.4.6", v, 0x13); }
  void get_EmailAddress(XString& out) { field("1.2.840.113549.1.9.1", out); }
  void put_EmailAddress(XString& v) { setField("1.2.840.113549.1.9.1", v, 0x16); }
  void get_Locality(XString& out) { field("2.5.4.7", out); }
  void put_Locality(XString& v) { setField("2.5.4.7", v, 0x0C); }
  void get_State(XString& out) { field("2.5.4.8", out); }
  void put_State(XString& v) { setField("2.5.4.8", v, 0x0C); }
  void get_HashAlgorithm(XString& out);
  void put_HashAlgorithm(XString& v);
  void get_MgfHashAlg(XString& out);
  void put_MgfHashAlg(XString& v);
  bool get_PssPadding() { return m_pss; }
  // Affects RSA keys only; ECC requests are signed with ECDSA whatever its value.
  void put_PssPadding(bool b) { m_pss = b; }

 private:
  // One subject attribute: dotted OID, DER string tag, and the content bytes as encoded under that
  // tag, which are not necessarily UTF-8 after loading.
  struct Attr {
    std::string oid;
    uint8_t tag;
    std::string value;
  };
  void field(const char* oid, XString& out);
  void setField(const char* oid, XString& value, uint8_t tag);
  void setAttribute(const std::string& oid, uint8_t tag, const std::string& value);
  bool subjectField(const std::string& oid, std::string& out, LogBase& log);
  bool signCsr(ClsPrivateKey* key, DataBuffer& der, LogBase& log);
  bool buildSanAttribute(DataBuffer& out, LogBase& log);
  bool loadCsrDer(const DataBuffer& der, LogBase& log);

  // In encoding order, which signing preserves.
  std::vector<Attr> m_subject;
  // Pairs of lowercased type and unchanged value. While this is not empty, m_loadedAttributes is
  // not written to new requests.
  std::vector<std::pair<std::string, std::string>> m_sans;
  DataBuffer m_loadedAttributes;  // the [0] content of a loaded request
  DataBuffer m_der;               // the request last signed or loaded
  std::string m_hashAlg = "SHA256";
  std::string m_mgfHashAlg = "SHA256";
  bool m_pss = false;
};

}  // namespace varnok
