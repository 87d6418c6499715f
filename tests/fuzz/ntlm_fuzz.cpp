// Reads arbitrary bytes as each of the three NTLM messages, and answers
// them as a challenge the way a client would.
#include <cstddef>
#include <cstdint>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "net/cls_ntlm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  varnok::ClsNtlm* ntlm = varnok::ClsNtlm::createNewCls();
  if (!ntlm) return 0;
  varnok::LogNull log;
  varnok::DataBuffer msg;
  msg.append(data, static_cast<uint32_t>(size));
  varnok::NtlmType1Info t1;
  varnok::NtlmType2Info t2;
  varnok::NtlmType3Info t3;
  ntlm->decodeType1Bytes(msg, t1, log);
  ntlm->decodeType2Bytes(msg, t2, log);
  ntlm->decodeType3Bytes(msg, t3, log);
  ntlm->setPasswordUtf8("password");
  ntlm->put_NtlmVersion(size & 1 ? 2 : 1);
  varnok::DataBuffer out;
  ntlm->genType3Bytes(msg, out, log);
  ntlm->decRefCount();
  return 0;
}
