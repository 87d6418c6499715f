// How a call's loop over several items ended: at its last item, or early (an
// item failed and the loop could not go on: a lost connection, a read cut by
// its time-out, an abort), which fails the call even when it returns what it
// got.
#pragma once

#include <string>

namespace varnok {

class ClsBase;
class LogBase;

struct LoopEnd {
  int wanted = 0;   // items the call was to fetch
  int fetched = 0;  // items fetched
  std::string why;  // empty: the loop ran to its end
  bool early() const { return !why.empty(); }
  // An early end is logged: how many items the call got of how many, and why.
  void logEarly(LogBase& log) const;
  // LastMethodSuccess of a call returning an object (`have`): false also with
  // the object of a loop that ended early; `closing` writes the closing line.
  bool result(ClsBase& obj, bool have, bool closing) const;
};

}  // namespace varnok
