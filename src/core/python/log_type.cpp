// The Python type Log.
#include "core/cls_log.h"
#include "core/python/py_frame.h"

namespace varnok::py {

PyTypeObject* pyTypeLog() {
  static Type<ClsLog> type = Type<ClsLog>("Log", &ClsLog::createNewCls)
                                 .logMembers()
                                 .method<&ClsLog::Clear>("Clear")
                                 .method<&ClsLog::EnterContext>("EnterContext")
                                 .method<&ClsLog::LeaveContext>("LeaveContext")
                                 .method<&ClsLog::LogData>("LogData")
                                 .method<&ClsLog::LogDataBase64>("LogDataBase64")
                                 .method<&ClsLog::LogDataHex>("LogDataHex")
                                 .method<&ClsLog::LogDataMax>("LogDataMax")
                                 .method<&ClsLog::LogDateTime>("LogDateTime")
                                 .method<&ClsLog::LogError>("LogError")
                                 .method<&ClsLog::LogInfo>("LogInfo")
                                 .method<&ClsLog::LogInt>("LogInt")
                                 .method<&ClsLog::LogInt64>("LogInt64")
                                 .method<&ClsLog::LogTimestamp>("LogTimestamp");
  return type.object();
}

}  // namespace varnok::py
