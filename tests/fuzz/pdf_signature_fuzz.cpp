// Signed PDF files through the Pdf type: the signature fields, the coverage checks, the CMS
// or bare RSA check and the JSON report of every signature.
#include <cstddef>
#include <cstdint>

#include "data/cls_bin_data.h"
#include "data/cls_json_object.h"
#include "docsig/cls_pdf.h"

using namespace varnok;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ClsPdf* pdf = ClsPdf::createNewCls();
  ClsBinData* bd = ClsBinData::createNewCls();
  ClsJsonObject* json = ClsJsonObject::createNewCls();
  if (pdf && bd && json) {
    bd->data.append(data, static_cast<uint32_t>(size));
    pdf->LoadBd(bd);
    int n = pdf->get_NumSignatures();
    for (int i = 0; i < n && i < 8; ++i) pdf->VerifySignature(i, json);
  }
  if (json) json->decRefCount();
  if (bd) bd->decRefCount();
  if (pdf) pdf->decRefCount();
  return 0;
}
