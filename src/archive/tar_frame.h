// The method frame of ClsTar's public methods: the object lock and the log
// context that writes the method header.
#pragma once

#include "core/crit_sec.h"
#include "core/log_base.h"

#define TAR_FRAME(name)                              \
  CritSecExitor lock(static_cast<ClsBase*>(this)); \
  LogContextExitor ctx(static_cast<ClsBase*>(this), name)
