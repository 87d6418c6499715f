// The process-wide corruption hook. Every failed validity-stamp check calls it
// and then returns the operation's neutral value without touching the object.
#pragma once

#include <cstdint>

namespace varnok {

// Does nothing visible: it only counts its calls, so that a damaged object can
// be noticed in a debugger or a test. It never throws and never stops.
void doNothing();

// How many times the hook has been called in this process.
uint64_t corruptionHookCount();

// Clears a stamp in a destructor. The store is volatile so that the compiler
// keeps it even though the object's lifetime ends right after.
template <typename T>
inline void clearStamp(T& stamp) {
  *const_cast<volatile T*>(&stamp) = 0;
}

}  // namespace varnok
