/*
 * Loads a PDF from a file or from memory, finds its signature fields, and verifies one signature
 * at a time into a JSON report. A load resets the old state, opens the document, records its
 * encryption, collects the /Sig fields and lets settleLoad decide the result. The index given to
 * VerifySignature is a position in the parallel lists that findSignatures fills. Passwords outlive
 * a load and reach the reader in resetDocument, so they have to be set before loading. The load,
 * verify and property methods take the object's lock, and the private helpers count on it being
 * held.
 */
#include "docsig/cls_pdf.h"

#include <algorithm>
#include <new>
#include <unordered_set>

#include "core/crit_sec.h"
#include "core/log_base.h"
#include "core/xstring.h"
#include "crypto/secure_wipe.h"
#include "data/cls_bin_data.h"
#include "data/cls_json_object.h"
#include "data/last_json_data.h"
#include "docsig/pdf_signature.h"
#include "pkcs/last_signer_certs.h"

namespace varnok {

namespace {

void wipe(std::string& s) {
  // Runs before clear, which by itself only sets the length and leaves the old bytes in the
  // storage.
  secureWipe(s.data(), s.size());
  s.clear();
}

}  // namespace

ClsPdf* ClsPdf::createNewCls() {
  return new (std::nothrow) ClsPdf();
}

ClsPdf::ClsPdf() {
  m_classId = 21;
}

ClsPdf::~ClsPdf() {
  CritSecExitor lock(this);
  clearSignatures();
  wipe(m_userPassword);
  wipe(m_ownerPassword);
}

void ClsPdf::clearSignatures() {
  // Lets the next findSignatures scan again instead of returning early.
  m_sigsFound = false;
  m_numSignatures = 0;
  m_sigFieldObjNums.clear();
  m_sigFieldGens.clear();
  m_sigSignerCerts.clear();
}

void ClsPdf::resetDocument() {
  m_pdf.clearDocument();
  clearSignatures();
  m_pageObjNums.clear();
  m_pageGens.clear();
  // Hands over the current passwords after the clear, in time for the open that follows.
  m_pdf.setPasswords(m_userPassword, m_ownerPassword);
}

bool ClsPdf::LoadFile(XString& path) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "LoadFile");
  resetDocument();
  bool ok = m_pdf.initFromFile(path.getUtf8(), m_log);
  if (!ok) {
    m_log.logError("initFromFile returned false.");
    // Called for its log lines only, since the load has already failed.
    xrefIntact(m_log);
  } else {
    recordEncryption(m_log);
    bool found = findSignatures(m_log);
    if (!found) m_log.logError("findSignatures returned false.");
    ok = settleLoad(found, m_log);
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsPdf::LoadBd(ClsBinData* bd) {
  CritSecPairExitor lock(this, bd);
  LogContextExitor ctx(this, "LoadBd");
  if (!checkObjectArg(bd, m_log)) return false;
  resetDocument();
  DataBuffer bytes;
  bytes.takeData(bd->data);
  bool ok = m_pdf.initFromBytes(bytes, m_log);
  if (!ok) {
    xrefIntact(m_log);
  } else {
    recordEncryption(m_log);
    // Pages are walked only when the signature scan succeeded. LoadFile has no such step, so after
    // it numPages is 0.
    ok = settleLoad(findSignatures(m_log) && walkPageTree(m_log), m_log);
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsPdf::findSignatures(LogBase& log) {
  if (m_sigsFound) return true;
  LogContextExitor ctx(log, "findSignatures");
  clearSignatures();
  // Set before the scan, so later calls return true at once whatever this one finds, until
  // clearSignatures resets it.
  m_sigsFound = true;
  PdfObjPtr root = m_pdf.getTrailerIndirectObject("/Root", log);
  if (!root) {
    log.logError("/Root not found.");
    return false;
  }
  if (!root->loadDict(m_pdf, log)) {
    log.logError("/Root not a dictionary.");
    return false;
  }
  _vnPdfDict acroForm;
  // A form or field list that is there but cannot be read is not "not signed".
  if (!root->dict->getSubDictionary(m_pdf, "/AcroForm", acroForm, log)) {
    // The lookup fails both for a missing form and for one that could not be read. Only the first
    // means unsigned, so damaged cross-reference data makes the scan fail.
    if (m_pdf.xrefDamaged()) return false;
    log.logInfo("This PDF is not signed.");
    return true;
  }
  std::vector<uint32_t> nums, gens;
  if (!acroForm.getDictArrayRefs(m_pdf, "/Fields", nums, gens, log)) {
    if (m_pdf.xrefDamaged()) return false;
    log.logInfo("This PDF is not signed..");
    return true;
  }
  bool ok = true;
  for (size_t i = 0; i < nums.size(); ++i) {
    LogContextExitor fctx(log, "Field");
    PdfObjPtr field = m_pdf.fetchPdfObject(nums[i], gens[i], log);
    if (!field) {
      log.logInfo("Indirect object reference to non-existent PDF object.");
      // A dangling reference does not fail the scan by itself; settleLoad still checks whether the
      // fetch met damaged data.
      continue;
    }
    if (field->kind != kPdfDict) continue;
    if (!field->loadDict(m_pdf, log)) {
      logPdfParseError(8691, log);
      // The failure is remembered but the loop goes on, so the remaining signature fields are
      // still collected.
      ok = false;
      continue;
    }
    // Other field types are passed over without using up an index: with a text field followed by
    // two signature fields, the count is 2 and index 0 is the second field.
    if (field->dict->valueEquals("/FT", "/Sig")) {
      m_sigFieldObjNums.push_back(nums[i]);
      m_sigFieldGens.push_back(gens[i]);
      ++m_numSignatures;
    }
  }
  // One empty slot for each signature; VerifySignature creates the holder on first use.
  m_sigSignerCerts.resize(static_cast<size_t>(m_numSignatures));
  log.logDataInt("numSignatures", m_numSignatures);
  return ok;
}

void ClsPdf::recordEncryption(LogBase& log) {
  _vnPdfEncrypt& enc = m_pdf.readerHandler();
  updateLastJsonBool(log, "pdf.encrypted", enc.encrypted());
  // An unencrypted document gets only pdf.encrypted, so the other two keys are absent rather than
  // false.
  if (!enc.encrypted()) return;
  updateLastJsonBool(log, "pdf.decrypted", !enc.readsUndecrypted());
  if (enc.readsUndecrypted())
    updateLastJsonString(log, "pdf.notDecryptedReason", enc.undecryptedReason().c_str());
}

bool ClsPdf::settleLoad(bool stepsOk, LogBase& log) {
  // Checked first, so damage is logged in both modes.
  bool intact = xrefIntact(log);
  // In the ordinary case a failed step or damaged data fails the load. Without decryption only
  // damage does: a page tree that cannot be read gives false for a decrypted file but true for an
  // undecrypted one.
  if (!m_pdf.readerHandler().readsUndecrypted()) return stepsOk && intact;
  // Read without decryption, the objects of encrypted object streams cannot be read: the load
  // stands, saying so.
  if (!stepsOk)
    log.logInfo(
        "Without decryption not every object can be read: the signature fields and pages found "
        "may be fewer than the file has.");
  return intact;
}

bool ClsPdf::xrefIntact(LogBase& log) {
  if (!m_pdf.xrefDamaged()) return true;
  // An object the load needed could not be read where the cross-reference data puts it: the
  // signature fields and pages found would be fewer than the file has.
  log.logError(
      "The cross-reference data is damaged: an object in use is not where it says; the file is "
      "not loaded.");
  log.logDataUint32("objNum", m_pdf.damagedObjNum());
  return false;
}

// Fetches the field again from its stored numbers and follows /V to the signature object. The
// index must already be in range. Null also covers a field without a /V, one that has not been
// signed; the number in each parse error tells which step stopped.
PdfObjPtr ClsPdf::getSignatureObject(int index, LogBase& log) {
  LogContextExitor ctx(log, "getSignatureObject");
  PdfObjPtr field = m_pdf.fetchPdfObject(m_sigFieldObjNums[static_cast<size_t>(index)],
                                         m_sigFieldGens[static_cast<size_t>(index)], log);
  if (!field) {
    log.logInfo("Indirect object reference to non-existent PDF object.");
    return nullptr;
  }
  if (!field->loadDict(m_pdf, log)) {
    logPdfParseError(86091, log);
    return nullptr;
  }
  if (!field->dict->valueEquals("/FT", "/Sig")) {
    logPdfParseError(86092, log);
    return nullptr;
  }
  PdfObjPtr v = field->dict->getDictIndirectObject(m_pdf, "/V", log);
  if (!v) logPdfParseError(86093, log);
  return v;
}

bool ClsPdf::VerifySignature(int index, ClsJsonObject* sigInfo) {
  CritSecPairExitor lock(this, sigInfo);
  LogContextExitor ctx(this, "VerifySignature");
  if (!checkObjectArg(sigInfo, m_log)) return false;
  // Clears what earlier calls recorded, because everything in this data is merged into the report
  // below.
  m_log.clearLastJsonData();
  // Leaves an empty object in sigInfo when the index is refused.
  sigInfo->loadJson("{}", 2);
  m_log.logDataInt("sigIndex", index);
  if (index < 0 || index >= m_numSignatures) {
    m_log.logError("sigIndex out of range.");
    m_log.logDataInt("numSignatures", m_numSignatures);
    logSuccessFailure(false);
    return false;
  }
  findSignatures(m_log);
  bool valid = false;
  StringBuffer dictJson;
  PdfObjPtr sig = getSignatureObject(index, m_log);
  if (!sig) {
    m_log.logError("No pSigObj!");
  } else {
    // Drops partial output, so the report shows null instead of broken JSON.
    if (!toJson(m_pdf, sig, dictJson, m_log)) dictJson.clear();
    auto& slot = m_sigSignerCerts[static_cast<size_t>(index)];
    if (!slot) slot = std::make_unique<_clsLastSignerCerts>();
    if (m_pdf.readerHandler().readsUndecrypted()) {
      // Its strings stay encrypted: what the signature dictionary says cannot be read.
      std::string why =
          "The document is read without decryption, so its signatures are not "
          "verified: " +
          m_pdf.readerHandler().undecryptedReason();
      m_log.logError(why.c_str());
      updateLastJsonString(m_log, "pdfSignature.notVerifiedReason", why.c_str());
    } else {
      valid = verifyPdfSignature(m_pdf, sig, *m_sysCerts, *slot, m_log);
    }
  }
  m_log.logDataInt("signatureValid", valid ? 1 : 0);
  StringBuffer report;
  report.append("{ \"validated\": ");
  report.append(valid ? "true," : "false,");
  report.append(" \"signatureDictionary\": ");
  report.append(dictJson.length() ? dictJson.getString() : "null");
  StringBuffer last;
  emitLastJsonData(m_log, last);
  // Splices the recorded members into the report by skipping their opening brace and reusing their
  // closing one. If last is {"a":1}, the report ends in ,"a":1} and if it is {} only a closing
  // brace is added.
  const char* brace = strchr(last.getString(), '{');
  const char* rest = brace ? brace + 1 : "";
  while (*rest == ' ' || *rest == '\t' || *rest == '\r' || *rest == '\n') ++rest;
  if (brace && *rest && *rest != '}') {
    report.appendChar(',');
    report.append(rest);
  } else {
    report.appendChar('}');
  }
  sigInfo->loadJson(report.getString(), report.length());
  return valid;
}

bool ClsPdf::walkPageTree(LogBase& log) {
  LogContextExitor ctx(log, "walkPageTree");
  _vnPdfDict root, pages;
  if (!m_pdf.getTrailerDictionary("/Root", root, log)) {
    log.logInfo("No /Root");
    // A missing /Root or /Pages counts as a document with no pages, not as an error, while a
    // /Pages without /Kids fails.
    return true;
  }
  if (!root.getSubDictionary(m_pdf, "/Pages", pages, log)) {
    log.logInfo("No /Pages");
    return true;
  }
  std::vector<uint32_t> nums, gens;
  if (!pages.getDictArrayRefs(m_pdf, "/Kids", nums, gens, log)) {
    log.logError("No /Kids found in /Pages dictionary.");
    return false;
  }
  struct Node {
    uint32_t num, gen;
    int depth;
  };
  std::vector<Node> todo;
  // Pushed in reverse because the stack pops from its end: kids 4, 9, 12 go in as 12, 9, 4 and
  // come out in page order.
  for (size_t i = nums.size(); i-- > 0;) todo.push_back({nums[i], gens[i], 0});
  std::unordered_set<uint64_t> seen;
  bool loggedRepeat = false;
  while (!todo.empty()) {
    Node n = todo.back();
    todo.pop_back();
    // Bounds the nesting; loops are stopped by the seen set.
    if (n.depth > 200) return false;
    // Object number and generation form one key: object 5 generation 0 gives 327680, generation 1
    // gives 327681.
    if (!seen.insert((static_cast<uint64_t>(n.num) << 16) | n.gen).second) {
      if (!loggedRepeat) {
        log.logInfo("A page tree node is reached more than once; it is walked once.");
        log.logDataUint32("objNum", n.num);
        loggedRepeat = true;
      }
      continue;
    }
    PdfObjPtr obj = m_pdf.fetchPdfObject(n.num, n.gen, log);
    if (!obj) continue;
    if (!obj->loadDict(m_pdf, log)) {
      log.logError("Page tree node not a dictionary.");
      return false;
    }
    std::string type;
    if (!obj->dict->getDictName(m_pdf, "/Type", type, log) || type.empty()) {
      log.logError("Page tree node missing /Type entry.");
      return false;
    }
    if (type == "/Pages") {
      std::vector<uint32_t> kn, kg;
      if (!obj->dict->getDictArrayRefs(m_pdf, "/Kids", kn, kg, log)) {
        log.logError("No /Kids in /Pages dictionary.");
        return false;
      }
      for (size_t i = kn.size(); i-- > 0;) todo.push_back({kn[i], kg[i], n.depth + 1});
    } else if (type == "/Page") {
      m_pageObjNums.push_back(n.num);
      m_pageGens.push_back(n.gen);
    } else {
      log.logError("Page tree node not /Page or /Pages");
      log.logData("type", type.c_str());
      return false;
    }
  }
  return true;
}

int ClsPdf::get_NumSignatures() {
  CritSecExitor lock(this);
  return m_numSignatures;
}

void ClsPdf::get_LoadUserPassword(XString& out) {
  CritSecExitor lock(this);
  out.setFromUtf8(m_userPassword.c_str());
}

void ClsPdf::put_LoadUserPassword(XString& v) {
  CritSecExitor lock(this);
  // The old password is wiped before the assignment, which could otherwise release its storage
  // with the bytes still in it. The new one is used from the next load on.
  wipe(m_userPassword);
  m_userPassword = v.getUtf8();
}

void ClsPdf::get_LoadOwnerPassword(XString& out) {
  CritSecExitor lock(this);
  out.setFromUtf8(m_ownerPassword.c_str());
}

void ClsPdf::put_LoadOwnerPassword(XString& v) {
  CritSecExitor lock(this);
  wipe(m_ownerPassword);
  m_ownerPassword = v.getUtf8();
}

}  // namespace varnok
