// ClsMime: the public class of the Python type Mime: a handle on one part of
// a shared MIME document (the document reference and the part's id), with
// the S/MIME settings that the signing and encryption members read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "certs/certificate.h"
#include "certs/system_certs.h"
#include "core/cls_base.h"
#include "core/xstring.h"
#include "mime/mime_unwrap_info.h"
#include "pkcs/cms_cades.h"
#include "pkcs/cms_sign.h"

namespace varnok {

class ClsBinData;
class ClsCert;
class ClsCertChain;
class ClsPrivateKey;
class ClsXmlCertVault;
class ClsStringArray;
class ClsStringBuilder;
class DataBuffer;
class MimeMessage2;
class SharedMime;

// Each body and load call in cls_mime_body.cpp follows one order: lock this object, open a log
// context, then build a PartLock to reach the part inside the shared document. The part is held as
// a document pointer plus an id, so two handles may work on one tree. The loaders differ: they
// drop the current document, attach a new one and parse into its root. The S/MIME settings and
// certificates sit in the handle, not in the document, so a setting changed on one handle does not
// show on another handle of the same document.
class ClsMime : public ClsBase {
 public:
  static constexpr int kClassId = 13;

  ClsMime();
  ~ClsMime() override;
  // The lock of the document this part belongs to.
  DocumentLock* documentLock() override;

  static ClsMime* createNewCls();
  // Of the S/MIME settings, only useXPkcs7 is handed over here; the signature carries none of the
  // others.
  static ClsMime* createPartHandle(SharedMime* doc, uint64_t partId, bool useXPkcs7);
  bool getSerialized(XString& out) override;

  // ---- Structure ----
  int get_NumParts();
  ClsMime* GetPart(int index);
  bool AppendPart(ClsMime* part);
  bool RemovePart(int index);
  bool NewMultipartMixed();
  bool NewMultipartAlternative();
  bool NewMultipartRelated();
  bool ConvertToMultipartMixed();
  bool ConvertToMultipartAlt();
  bool NewMessageRfc822(ClsMime* message);
  bool GetStructure(XString& format, XString& out);
  bool IsMultipart();
  bool IsMultipartMixed();
  bool IsMultipartAlternative();
  bool IsMultipartRelated();
  bool IsPlainText();
  bool IsHtml();
  bool IsXml();
  bool IsText();
  bool IsApplicationData();
  bool IsImage();
  bool IsAudio();
  bool IsVideo();
  bool IsAttachment();
  bool IsSigned();
  bool IsEncrypted();
  bool ContainsSignedParts();
  bool ContainsEncryptedParts();

  // ---- Headers ----
  bool GetHeaderField(XString& name, XString& out);
  bool GetHeaderFieldName(int index, XString& out);
  bool GetHeaderFieldValue(int index, XString& out);
  bool GetHeaderFieldAttribute(XString& name, XString& attr, XString& out);
  int get_NumHeaderFields();
  bool SetHeaderField(XString& name, XString& value);
  bool AddHeaderField(XString& name, XString& value);
  void RemoveHeaderField(XString& name, bool all);
  bool GetEntireHead(XString& out);
  void AddContentLength();
  void get_CurrentDateTime(XString& out);

  void get_ContentType(XString& out);
  void put_ContentType(XString& v);
  void get_Charset(XString& out);
  void put_Charset(XString& v);
  void get_Encoding(XString& out);
  void put_Encoding(XString& v);
  void get_Disposition(XString& out);
  void put_Disposition(XString& v);
  void get_Filename(XString& out);
  void put_Filename(XString& v);
  void get_Name(XString& out);
  void put_Name(XString& v);
  void get_Boundary(XString& out);
  void put_Boundary(XString& v);
  void get_Protocol(XString& out);
  void put_Protocol(XString& v);
  void get_Micalg(XString& out);
  void put_Micalg(XString& v);
  bool get_UseMmDescription();
  void put_UseMmDescription(bool b);

  // ---- Bodies ----
  void SetBody(XString& text);
  bool SetBodyFromPlainText(XString& text);
  bool SetBodyFromHtml(XString& text);
  bool SetBodyFromXml(XString& text);
  bool SetBodyFromBinary(DataBuffer& data);
  bool SetBodyFromEncoded(XString& encoding, XString& text);
  bool SetBodyFromFile(XString& path);
  bool AppendPartFromFile(XString& path);
  void UrlEncodeBody(XString& charset);
  bool GetBodyEncoded(XString& out);
  bool GetBodyDecoded(XString& out);
  bool GetBodyBinary(DataBuffer& out);
  bool GetBodyBd(ClsBinData* bd);
  bool SaveBody(XString& path);
  bool AsnBodyToXml(XString& out);
  void Convert8Bit();

  // ---- Loading and saving ----
  bool LoadMime(XString& text);
  bool LoadMimeSb(ClsStringBuilder* sb);
  bool LoadMimeBytes(const DataBuffer& data);
  bool LoadMimeBd(ClsBinData* bd);
  bool LoadMimeFile(XString& path);
  bool GetMime(XString& out);
  bool GetMimeSb(ClsStringBuilder* sb);
  bool GetEntireBody(XString& out);
  bool GetMimeBytes(DataBuffer& out);
  bool GetMimeBd(ClsBinData* bd);
  bool SaveMime(XString& path);
  bool GetXml(XString& out);
  bool SaveXml(XString& path);
  bool LoadXml(XString& xml);
  bool LoadXmlFile(XString& path);
  // Gives a newly created array of the paths written, without duplicates, or null when the array
  // itself cannot be created.
  ClsStringArray* ExtractPartsToFiles(XString& dirPath);

  // ---- S/MIME ----
  bool AddDecryptCert(ClsCert* cert);
  bool AddDetachedSignature(ClsCert* cert);
  bool AddDetachedSignature2(ClsCert* cert, bool transferHeaderFields);
  bool AddDetachedSignaturePk(ClsCert* cert, ClsPrivateKey* key);
  bool AddDetachedSignaturePk2(ClsCert* cert, ClsPrivateKey* key, bool transferHeaderFields);
  bool AddEncryptCert(ClsCert* cert);
  bool AddPfxSourceData(DataBuffer& pfx, XString& password);
  bool AddPfxSourceFile(XString& path, XString& password);
  void ClearEncryptCerts();
  bool ConvertToSigned(ClsCert* cert);
  bool ConvertToSignedPk(ClsCert* cert, ClsPrivateKey* key);
  bool Decrypt();
  bool Decrypt2(ClsCert* cert, ClsPrivateKey* key);
  bool DecryptUsingCert(ClsCert* cert);
  bool DecryptUsingPfxData(DataBuffer& pfx, XString& password);
  bool DecryptUsingPfxFile(XString& path, XString& password);
  bool Encrypt(ClsCert* cert);
  bool EncryptN();
  ClsCert* FindIssuer(ClsCert* cert);
  ClsCert* GetEncryptCert(int index);
  ClsCert* GetSignerCert(int index);
  ClsCertChain* GetSignerCertChain(int index);
  bool GetSignatureSigningTimeStr(int index, XString& out);
  bool HasSignatureSigningTime(int index);
  bool SetVerifyCert(ClsCert* cert);
  bool UnwrapSecurity();
  bool UseCertVault(ClsXmlCertVault* vault);
  bool Verify();

  // The results of the last S/MIME operation (the e-mail object reads them).
  const UnwrapInfo& unwrapInfo() const { return m_unwrap; }
  // Dereferences m_sysCerts unchecked. That holds because the member initializer creates the
  // object; code that reassigns the pointer must not leave it null.
  SystemCerts& sysCerts() { return *m_sysCerts; }
  const _clsCades& cades() const { return m_cades; }

  // ---- S/MIME settings ----
  void get_CmsOptions(XString& out);
  void put_CmsOptions(XString& v);
  void get_OaepHash(XString& out);
  void put_OaepHash(XString& v);
  void get_OaepMgfHash(XString& out);
  void put_OaepMgfHash(XString& v);
  bool get_OaepPadding();
  void put_OaepPadding(bool b);
  void get_Pkcs7CryptAlg(XString& out);
  void put_Pkcs7CryptAlg(XString& v);
  int get_Pkcs7KeyLength();
  void put_Pkcs7KeyLength(int v);
  void get_SigningAlg(XString& out);
  void put_SigningAlg(XString& v);
  void get_SigningHashAlg(XString& out);
  void put_SigningHashAlg(XString& v);
  bool get_UnwrapExtras();
  void put_UnwrapExtras(bool b);
  bool get_UseXPkcs7();
  void put_UseXPkcs7(bool b);
  int get_NumEncryptCerts();
  int get_NumSignerCerts();

 private:
  // An empty tag type. It carries no data and serves to pick the private constructor by overload,
  // keeping that path apart from the public default constructor.
  struct NoDocument {};
  explicit ClsMime(NoDocument);
  // Scoped access to the part for one method. It can test false when there is no part to work on,
  // so check it before using -> or edit().
  class PartLock;
  MimeMessage2* findMyPart();
  void releaseDocument();
  // Returns nothing, so a caller learns of failure by testing m_doc for null afterwards. The
  // loaders call releaseDocument first, then this.
  void attachNewDocument();
  bool mergeSources(ClsCert* cert);
  bool addPfxSource(const DataBuffer& pfx, XString& password);
  CertPtr signerCertAndKey(ClsCert* cert, ClsPrivateKey* key, bool detached);
  void noteSigner(const CertPtr& signer);
  bool signBytes(const DataBuffer& bytes, bool detached, const CertPtr& signer, DataBuffer& sig);
  static void generateNextPartBoundary(StringBuffer& out);
  bool addDetachedSignature(ClsCert* cert, ClsPrivateKey* key, bool transferHeaders);
  void rebuildAsPkcs7Mime(MimeMessage2& part, const DataBuffer& der, const char* smimeType);
  bool convertToSigned(ClsCert* cert, ClsPrivateKey* key);
  bool encryptFor(const std::vector<CertPtr>& recipients);
  bool decryptMime();
  bool decryptUsingPfx(const DataBuffer& pfx, XString& password);
  ClsCert* certResult(const std::vector<CertPtr>& list, int index);
  bool signingTimeAt(int index, std::string& out);
  bool wrapInMultipartMixed(const DataBuffer& bytes);
  bool ensureMultipart();
  bool convertToMultipart(int kind);
  // Text counterpart of loadMimeBinary. Both accept a message that starts at its first boundary
  // line, and both replace the document before parsing, so a parse failure does not bring the old
  // message back.
  bool loadMimeX(XString& text);
  bool loadMimeBinary(const DataBuffer& bytes);
  // Adds to out when it already holds text, so a caller that wants just this message has to clear
  // it first.
  void mimeTextToString(MimeMessage2& part, bool bodyOnly, XString& out);
  // The attachment flag matters for text files, which get a disposition and a name only when it is
  // true. Application, image, audio and video files get both either way. It returns false before
  // changing the part if the file is unreadable or empty.
  bool loadPartFromFile(const char* path, MimeMessage2& part, bool attachment);
  bool loadFromXml(const StringBuffer& xml);
  bool copyPartOf(ClsMime* other, MimeMessage2*& copy);

  bool m_unwrapExtras = true;
  bool m_useXPkcs7 = true;
  // SHA-256: SHA-1 signatures are deprecated for S/MIME (RFC 8551).
  int m_signingHashAlg = 7;
  // False selects PKCS1-V1_5 and true selects RSASSA-PSS, as get_SigningAlg reports them.
  bool m_signingAlgPss = false;
  // The same id that put_Pkcs7CryptAlg falls back to for an unknown name; change the two together.
  int m_pkcs7CryptAlg = 2;
  // Stored apart from the algorithm: setting one leaves the other as it was.
  int m_pkcs7KeyLength = 128;
  // Independent of the two hash ids below, whose setters do not switch the padding on.
  bool m_oaepPadding = false;
  int m_oaepHash = 7;
  int m_oaepMgfHash = 1;
  _clsCades m_cades;
  // Signing keys parsed once for the signatures this object makes.
  CmsKeyCache m_keyCache;
  SysCertsPtr m_sysCerts = std::make_shared<SystemCerts>();
  UnwrapInfo m_unwrap;
  bool m_unwrapResults = false;
  std::vector<CertPtr> m_encryptCerts;
  // Null until a document is attached, and null again if attaching fails, which is why the loaders
  // test it before locking the document.
  SharedMime* m_doc = nullptr;
  // An id rather than a MimeMessage2 pointer, so removing a part from the tree cannot leave a
  // dangling part pointer in this handle.
  uint64_t m_partId = 0;
};

}  // namespace varnok
