// The copy of a log's LastJsonData record that ClsBase::LastJsonData returns. The record
// is a JSON object, an engine of data/ above the core, which registers itself at module
// start (wireSeams); until then LastJsonData returns null.
#pragma once

namespace varnok {

class ClsJsonObject;
class LogBase;

// No virtual destructor: the engine lives to the process's end.
class LastJsonCopier {
 public:
  // A copy of the log's record, an empty object when the log has none yet.
  virtual ClsJsonObject* copyOf(LogBase& log) = 0;

 protected:
  ~LastJsonCopier() = default;
};

void setLastJsonCopier(LastJsonCopier* copier);
LastJsonCopier* lastJsonCopier();  // the registered engine, or nullptr

}  // namespace varnok
