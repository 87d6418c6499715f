/*
 * Turns a loop's recorded end into log lines and the call's success flag, both decided by early().
 */
#include "core/loop_end.h"

#include "core/cls_base.h"
#include "core/log_base.h"

namespace varnok {

void LoopEnd::logEarly(LogBase& log) const {
  if (!early()) return;
  log.logError("The call ended before its last message, so it reports failure.");
  log.logDataInt("messagesFetched", fetched);
  log.logDataInt("messagesToFetch", wanted);
  log.logData("endedBecause", why.c_str());
}

bool LoopEnd::result(ClsBase& obj, bool have, bool closing) const {
  // The counts play no part: 3 fetched of 5 with an empty why still succeeds.
  bool ok = have && !early();
  if (closing) obj.logSuccessFailure(ok);
  obj.m_lastMethodSuccess = ok;
  return ok;
}

}  // namespace varnok
