// Reads arbitrary bytes as the text of a 334 reply and answers it as each
// mechanism would: the CRAM-MD5 response to the decoded challenge, an NTLM
// Type-3 message to it as a Type-2, and the XOAUTH2 error details.
#include <cstddef>
#include <cstdint>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "core/xstring.h"
#include "net/cls_ntlm.h"
#include "smtppop/package_exchange.h"
#include "smtppop/smtp_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  varnok::LogNull log;
  varnok::StringBuffer text;
  text.append("334 ");
  text.appendN(data, static_cast<uint32_t>(size));
  text.trimWhitespace();
  varnok::DataBuffer payload;
  varnok::smtp334Payload(text, payload);
  varnok::StringBuffer cram;
  varnok::cramMd5Response("user", "password", payload, cram);
  varnok::StringBuffer shown;
  shown.appendN(payload.getData(), payload.getSize());
  varnok::ClsNtlm* ntlm = varnok::ClsNtlm::createNewCls();
  if (!ntlm) return 0;
  varnok::XString user, pw, type2, type3;
  user.setFromUtf8("user");
  pw.setFromUtf8("password");
  ntlm->put_UserName(user);
  ntlm->put_Password(pw);
  type2.appendUtf8N(text.getString() + (text.length() > 4 ? 4 : text.length()),
                    text.length() > 4 ? text.length() - 4 : 0);
  ntlm->genType3(type2, type3, log);
  ntlm->decRefCount();
  return 0;
}
