// The public class of the Python type XmlDSig: canonicalises XML and
// verifies the XML signatures of a loaded document.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/cls_base.h"
#include "core/data_buffer.h"
#include "core/xstring.h"

namespace varnok {

class ClsBinData;
class ClsPublicKey;
class ClsStringArray;
class ClsStringBuilder;
class ClsXml;
class ClsXmlCertVault;
class XmlSigVerifier;

class ClsXmlDSig : public ClsBase {
 public:
  // Returns a raw pointer whose type is incomplete for the members behind m_v, so callers can
  // create and hold the object without seeing the verifier's definition.
  static ClsXmlDSig* createNewCls();
  ClsXmlDSig();
  // Has to be defined where XmlSigVerifier is a complete type, because m_v deletes the verifier
  // when the object goes away.
  ~ClsXmlDSig() override;

  // withComments is an argument of the call here and in CanonicalizeXml, apart from the
  // m_withComments property.
  bool CanonicalizeFragment(XString& xml, XString& fragmentId, XString& version,
                            XString& prefixList, int withComments, XString& out);
  bool CanonicalizeXml(XString& xml, XString& version, int withComments, XString& out);

  bool LoadSignature(XString& xml);
  bool LoadSignatureBd(ClsBinData* bd);
  bool LoadSignatureSb(ClsStringBuilder* sb);
  bool VerifySignature(int verifyReferenceDigests);
  bool VerifyReferenceDigest(int index);
  bool ReferenceUri(int index, XString& out);
  bool IsReferenceExternal(int index);
  bool SetPublicKey(ClsPublicKey* key);
  bool SetHmacKey(XString& key, XString& encoding);
  ClsPublicKey* GetPublicKey();
  ClsXml* GetKeyInfo();
  bool GetCerts(ClsStringArray* out);
  bool SetRefDataBd(int index, ClsBinData* bd);
  bool SetRefDataFile(int index, XString& path);
  bool SetRefDataSb(int index, ClsStringBuilder* sb, XString& charset);
  bool UseCertVault(ClsXmlCertVault* vault);

  void get_ExternalRefDirs(XString& out);
  void put_ExternalRefDirs(XString& v);
  bool get_IgnoreExternalRefs();
  void put_IgnoreExternalRefs(bool b);
  int get_NumReferences();
  int get_NumSignatures();
  int get_RefFailReason();
  int get_Selector();
  void put_Selector(int v);
  bool get_WithComments() { return m_withComments; }
  void put_WithComments(bool b) { m_withComments = b; }

 private:
  // Takes the text by value, so a caller can move a string in and the function owns its copy.
  bool loadText(std::string text);
  // Sole owner of the verifier; a forward declaration is enough for this member.
  std::unique_ptr<XmlSigVerifier> m_v;
  bool m_withComments = false;
};

}  // namespace varnok
