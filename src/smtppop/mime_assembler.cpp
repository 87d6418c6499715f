/*
 * Passes one held e-mail to the output it is given and then lets go of it, so each e-mail set here
 * serves at most one assembly.
 */
#include "smtppop/mime_assembler.h"

#include "core/log_base.h"
#include "email/email2.h"

namespace varnok {

_vnMimeAssembler::_vnMimeAssembler() = default;
_vnMimeAssembler::~_vnMimeAssembler() = default;

void _vnMimeAssembler::setAssemblerEmail(Email2* e) {
  m_email.reset(e);
}

void _vnMimeAssembler::freeAssemblerEmail() {
  m_email.reset();
}

bool _vnMimeAssembler::mimeAssembler(_vnOutput* out, bool dotStuff, _vnIoParams& io, LogBase& log) {
  LogContextExitor ctx(log, "mimeAssembler");
  if (!out) {
    log.logError("out is null.");
    // The held e-mail stays in place here; only a real attempt uses it up.
    return false;
  }
  if (!m_email) {
    log.logError("no email to assemble.");
    return false;
  }
  DataBuffer scratch;
  bool ok = m_email->assembleMimeBody(scratch, out, dotStuff, "VNX-", io, log);
  m_email.reset();
  return ok;
}

}  // namespace varnok
