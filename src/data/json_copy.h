// Deep copies between JSON containers (objects and array values), possibly
// of different documents.
#pragma once

namespace varnok {

class LogBase;
class _vnJsonBase;

// Appends copies of every member (object) or item (array value) of src to
// dst, which must be a container of the same kind. Strings are decoded and
// escaped again, numbers keep their text, bool and null their words. The
// copy is built apart from both trees and attached at the end, so copying a
// container into itself copies what it held when the call began. False only
// when memory runs out (what was attached stays).
bool copyJsonChildren(const _vnJsonBase* src, _vnJsonBase* dst, LogBase& log);

}  // namespace varnok
