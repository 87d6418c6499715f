// Feeds arbitrary text to the JWS and JWE readers (compact and JSON forms)
// and the JWT splitter, then validates or decrypts what loaded.
#include <cstddef>
#include <cstdint>

#include "auth/cls_jwe.h"
#include "auth/cls_jws.h"
#include "core/data_buffer.h"
#include "auth/cls_jwt.h"
#include "core/log_base.h"
#include "core/xstring.h"

// Makes three independent passes over the same bytes, one per object type, each releasing its
// object with decRefCount whether or not the input was accepted. No outcome is asserted, so a
// finding is a crash or a sanitizer report.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  varnok::LogNull log;
  if (varnok::ClsJws* jws = varnok::ClsJws::createNewCls()) {
    varnok::XString key("000102030405060708090a0b0c0d0e0f");
    varnok::XString hex("hex");
    // The 32 hex digits give a 16-byte key, set for indexes 0 and 1 only; Validate(2) and
    // Validate(3) run without one set here.
    jws->SetMacKey(0, key, hex);
    jws->SetMacKey(1, key, hex);
    if (jws->loadText(reinterpret_cast<const char*>(data), size, log)) {
      int n = jws->get_NumSignatures();
      // The signature count depends on the input; the cap bounds the work at four validations.
      for (int i = 0; i < n && i < 4; ++i) jws->Validate(i);
      varnok::XString out;
      jws->CreateJws(out);
    }
    jws->decRefCount();
  }
  if (varnok::ClsJwe* jwe = varnok::ClsJwe::createNewCls()) {
    varnok::XString key("000102030405060708090a0b0c0d0e0f000102030405060708090a0b0c0d0e0f");
    varnok::XString hex("hex"), pw("pw");
    jwe->SetWrappingKey(0, key, hex);
    jwe->SetPassword(0, pw);
    if (jwe->loadText(reinterpret_cast<const char*>(data), size, log)) {
      varnok::DataBuffer out;
      jwe->decryptJwe(0, out, log);
      // Unlike index 0, index 1 was given neither a wrapping key nor a password above.
      jwe->decryptJwe(1, out, log);
    }
    jwe->decRefCount();
  }
  if (varnok::ClsJwt* jwt = varnok::ClsJwt::createNewCls()) {
    varnok::XString token, out, secret("secret");
    token.setFromUtf8N(reinterpret_cast<const char*>(data), static_cast<uint32_t>(size));
    jwt->GetHeader(token, out);
    jwt->GetPayload(token, out);
    jwt->VerifyJwt(token, secret);
    jwt->IsTimeValid(token, 0);
    jwt->decRefCount();
  }
  return 0;
}
