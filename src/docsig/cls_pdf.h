// The public class of the Python type Pdf: loads a PDF document (also an
// encrypted one) and verifies its signatures.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "certs/system_certs.h"
#include "core/cls_base.h"
#include "docsig/pdf_reader.h"

namespace varnok {

class ClsBinData;
class ClsJsonObject;
class _clsLastSignerCerts;

class ClsPdf : public ClsBase {
 public:
  static ClsPdf* createNewCls();
  ClsPdf();
  ~ClsPdf() override;

  bool LoadFile(XString& path);
  bool LoadBd(ClsBinData* bd);
  bool VerifySignature(int index, ClsJsonObject* sigInfo);
  int get_NumSignatures();
  void get_LoadUserPassword(XString& out);
  void put_LoadUserPassword(XString& v);
  void get_LoadOwnerPassword(XString& out);
  void put_LoadOwnerPassword(XString& v);

  // The reader, for tools that walk a loaded document.
  _vnPdf& reader() { return m_pdf; }
  int numPages() const { return static_cast<int>(m_pageObjNums.size()); }

 private:
  void resetDocument();
  void clearSignatures();
  bool findSignatures(LogBase& log);
  PdfObjPtr getSignatureObject(int index, LogBase& log);
  bool walkPageTree(LogBase& log);
  // False, with the reason, when a fetch of the load met damaged cross-reference data.
  bool xrefIntact(LogBase& log);
  // The load's result from its own steps: a document read without decryption stands whatever
  // of it could not be read.
  bool settleLoad(bool stepsOk, LogBase& log);
  // "pdf.encrypted", "pdf.decrypted" and "pdf.notDecryptedReason" in LastJsonData.
  void recordEncryption(LogBase& log);

  _vnPdf m_pdf;
  SysCertsPtr m_sysCerts = std::make_shared<SystemCerts>();
  bool m_sigsFound = false;
  int m_numSignatures = 0;
  std::vector<uint32_t> m_sigFieldObjNums, m_sigFieldGens;
  std::vector<std::unique_ptr<_clsLastSignerCerts>> m_sigSignerCerts;
  std::vector<uint32_t> m_pageObjNums, m_pageGens;
  std::string m_userPassword, m_ownerPassword;
};

}  // namespace varnok
