// The Python types Task and TaskChain.
#include "core/cls_task.h"
#include "core/python/py_frame.h"

namespace varnok::py {

namespace {

// Members that Task and TaskChain share.
template <class C>
Type<C>& taskMembers(Type<C>& t) {
  return t.logMembers()
      .template atomicProperty<&ClsBase::get_HeartbeatMs, &ClsBase::put_HeartbeatMs>("HeartbeatMs")
      .template atomicProperty<&C::get_Finished>("Finished")
      .template atomicProperty<&C::get_Inert>("Inert")
      .template atomicProperty<&C::get_Live>("Live")
      .template property<&C::get_Status>("Status")
      .template atomicProperty<&C::get_StatusInt>("StatusInt")
      .template method<&C::Cancel>("Cancel")
      .template method<&C::Run>("Run")
      .template method<&C::RunSynchronously>("RunSynchronously")
      .template method<&ClsBase::SleepMs>("SleepMs")
      .template method<&C::Wait>("Wait");
}

}  // namespace

PyTypeObject* pyTypeTask() {
  using C = ClsTask;
  static Type<C> type = taskMembers(
      Type<C>("Task", &C::createNewCls)
          .atomicProperty<&C::get_KeepProgressLog, &C::put_KeepProgressLog>("KeepProgressLog")
          .atomicProperty<&C::get_PercentDone>("PercentDone")
          .property<&C::get_ProgressLogSize>("ProgressLogSize")
          .property<&C::get_ResultErrorText>("ResultErrorText")
          .property<&C::get_ResultType>("ResultType")
          .property<&C::get_TaskId>("TaskId")
          .property<&C::get_TaskSuccess>("TaskSuccess")
          .property<&C::get_UserData, &C::put_UserData>("UserData")
          .method<&C::ClearProgressLog>("ClearProgressLog")
          .method<&C::CopyResultBytes, BytesResult>("CopyResultBytes")
          .method<&C::GetResultBool, BoolTest>("GetResultBool")
          .method<&C::GetResultBytes, BytesResult>("GetResultBytes")
          .method<&C::GetResultInt>("GetResultInt")
          .method<&C::GetResultString, TextResult>("GetResultString")
          .method<&C::ProgressInfoName, TextResult>("ProgressInfoName")
          .method<&C::ProgressInfoValue, TextResult>("ProgressInfoValue")
          .method<&C::RemoveProgressInfo>("RemoveProgressInfo"));
  return type.object();
}

PyTypeObject* pyTypeTaskChain() {
  using C = ClsTaskChain;
  static Type<C> type = taskMembers(
      Type<C>("TaskChain", &C::createNewCls)
          .property<&C::get_NumTasks>("NumTasks")
          .property<&C::get_StopOnFailedTask, &C::put_StopOnFailedTask>("StopOnFailedTask")
          .method<&C::Append>("Append")
          .method<&C::GetTask>("GetTask"));
  return type.object();
}

}  // namespace varnok::py
