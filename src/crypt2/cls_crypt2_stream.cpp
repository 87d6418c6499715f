// Streams and file encryption. These members wait for the streaming
// encryption runs over Stream objects and files.
#include "crypt2/cls_crypt2.h"

namespace varnok {

namespace {
const char kStreaming[] = "streaming and file encryption, which is not built yet";
}

bool ClsCrypt2::EncryptStream(ClsStream*) {
  return waitsFor("EncryptStream", kStreaming);
}

bool ClsCrypt2::DecryptStream(ClsStream*) {
  return waitsFor("DecryptStream", kStreaming);
}

bool ClsCrypt2::VnEncryptFile(XString&, XString&) {
  return waitsFor("VnEncryptFile", kStreaming);
}

bool ClsCrypt2::VnDecryptFile(XString&, XString&) {
  return waitsFor("VnDecryptFile", kStreaming);
}

}  // namespace varnok
