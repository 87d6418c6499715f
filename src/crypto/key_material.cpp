#include "crypto/key_material.h"

#include <cstring>

#include "core/data_buffer.h"
#include "core/string_buffer.h"
#include "core/xstring.h"
#include "crypto/md5.h"
#include "crypto/sym_settings.h"
#include "text/content_coding.h"

namespace varnok {

bool keyMaterialFromBytes(const unsigned char* bytes, uint32_t n, DataBuffer& out) {
  out.setSecure(true);
  out.secureClear();
  if (bytes == nullptr) n = 0;
  StringBuffer b64;
  b64.setSecure(true);
  if (!encodeBase64NoCrLf(bytes, n, b64)) return false;
  uint8_t digest[32];
  _vnMd5 md5;
  md5.digestBytes(bytes, n, digest);
  md5.digestBytes(b64.getString(), b64.getSize(), digest + 16);
  const bool ok = out.append(digest, 32);
  std::memset(digest, 0, sizeof digest);
  return ok;
}

bool keyMaterialFromBytes(const DataBuffer& bytes, DataBuffer& out) {
  return keyMaterialFromBytes(bytes.getData(), bytes.getSize(), out);
}

bool keyMaterialFromPassword(XString& password, const char* charset, DataBuffer& out) {
  DataBuffer bytes;
  bytes.setSecure(true);
  if (!password.getConvertedByName(charset, false, bytes)) return false;
  return keyMaterialFromBytes(bytes, out);
}

bool _vnSymSettings::setKeyFromPassword(const char* password) {
  const uint32_t n = password == nullptr ? 0 : static_cast<uint32_t>(std::strlen(password));
  return keyMaterialFromBytes(reinterpret_cast<const unsigned char*>(password), n, m_key);
}

}  // namespace varnok
