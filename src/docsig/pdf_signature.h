// PDF signature verification: the signature dictionary's coverage of the
// file (/ByteRange and /Contents), the CMS or bare RSA signature over the
// signed bytes, the signer's chain, and the JSON rendering of objects.
#pragma once

#include <string>

#include "docsig/pdf_object.h"

namespace varnok {

class LogBase;
class StringBuffer;
class SystemCerts;
class _clsLastSignerCerts;
class _vnPdf;

// True when the signature of the signature dictionary is valid and covers
// its revision. Records "pdfSignature." members in the log's LastJsonData.
bool verifyPdfSignature(_vnPdf& reader, const PdfObjPtr& sigObj, SystemCerts& sysCerts,
                        _clsLastSignerCerts& signerCerts, LogBase& log);

// Appends the JSON form of an object (top-level form). Strings of an
// encrypted document are shown decrypted with decryptNum / decryptGen,
// except the top-level /Contents.
bool toJson(_vnPdf& reader, const PdfObjPtr& obj, StringBuffer& out, LogBase& log);

}  // namespace varnok
