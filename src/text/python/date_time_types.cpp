// The Python types VnDateTime and DtObj.
#include "core/cls_task.h"
#include "core/python/py_frame.h"
#include "text/cls_date_time.h"
#include "text/cls_dt_obj.h"

namespace varnok::py {

// Builds the type on the first call and asks that same one for its object on every call. The name
// given to Python is the quoted one, VnDateTime, while the C++ class behind it is ClsDateTime.
PyTypeObject* pyTypeVnDateTime() {
  using C = ClsDateTime;
  // A local static is initialised once, even when several threads arrive together, so the whole
  // chain has to stand in this initialiser. The compiler checks the member pointer of an entry but
  // not the string beside it: a slip in the string still builds and registers another name. IsDst
  // and UtcOffset are given a getter alone.
  static Type<C> type =
      Type<C>("VnDateTime", &C::createNewCls)
          .logMembers()
          .method<&C::AddDays>("AddDays")
          .method<&C::AddSeconds>("AddSeconds")
          .method<&C::DeSerialize>("DeSerialize")
          .method<&C::DiffSeconds>("DiffSeconds")
          .method<&C::ExpiresWithin, BoolTest>("ExpiresWithin")
          .method<&C::GetAsDateTimeTicks>("GetAsDateTimeTicks")
          .method<&C::GetAsDosDate>("GetAsDosDate")
          .method<&C::GetAsIso8601, TextResult>("GetAsIso8601")
          .method<&C::GetAsOleDate>("GetAsOleDate")
          .method<&C::GetAsRfc822, TextResult>("GetAsRfc822")
          .method<&C::GetAsTimestamp, TextResult>("GetAsTimestamp")
          .method<&C::GetAsUnixTime>("GetAsUnixTime")
          .method<&C::GetAsUnixTime64>("GetAsUnixTime64")
          .method<&C::GetAsUnixTimeStr, TextResult>("GetAsUnixTimeStr")
          .method<&C::GetDtObj>("GetDtObj")
          .method<&C::LoadTaskResult>("LoadTaskResult")
          .method<&C::OlderThan, BoolTest>("OlderThan")
          .method<&C::Serialize, TextResult>("Serialize")
          .method<&C::SetFromCurrentSystemTime, BoolTest>("SetFromCurrentSystemTime")
          .method<&C::SetFromDateTimeTicks, BoolTest>("SetFromDateTimeTicks")
          .method<&C::SetFromDosDate, BoolTest>("SetFromDosDate")
          .method<&C::SetFromDtObj>("SetFromDtObj")
          .method<&C::SetFromNtpTime, BoolTest>("SetFromNtpTime")
          .method<&C::SetFromOleDate, BoolTest>("SetFromOleDate")
          .method<&C::SetFromRfc822>("SetFromRfc822")
          .method<&C::SetFromTimestamp>("SetFromTimestamp")
          .method<&C::SetFromUnixTime, BoolTest>("SetFromUnixTime")
          .method<&C::SetFromUnixTime64, BoolTest>("SetFromUnixTime64")
          .property<&C::get_IsDst>("IsDst")
          .property<&C::get_UtcOffset>("UtcOffset");
  // The static lives until the program ends, so the type outlasts this call. Unlike in
  // pyTypeCharset, no method is replaced after the chain has run.
  return type.object();
}

// Same scheme as pyTypeVnDateTime, with a static of its own, so either type can be asked for
// first.
PyTypeObject* pyTypeDtObj() {
  using C = ClsDtObj;
  // Every property here has a getter and a setter. Month and StructTmMonth, like Year and
  // StructTmYear, are separate entries with their own accessors, so a pair must not be merged or
  // crossed.
  static Type<C> type = Type<C>("DtObj", &C::createNewCls)
                            .logMembers()
                            .method<&C::DeSerialize>("DeSerialize")
                            .method<&C::Serialize, TextResult>("Serialize")
                            .property<&C::get_Day, &C::put_Day>("Day")
                            .property<&C::get_Hour, &C::put_Hour>("Hour")
                            .property<&C::get_Minute, &C::put_Minute>("Minute")
                            .property<&C::get_Month, &C::put_Month>("Month")
                            .property<&C::get_Second, &C::put_Second>("Second")
                            .property<&C::get_StructTmMonth, &C::put_StructTmMonth>("StructTmMonth")
                            .property<&C::get_StructTmYear, &C::put_StructTmYear>("StructTmYear")
                            .property<&C::get_Utc, &C::put_Utc>("Utc")
                            .property<&C::get_Year, &C::put_Year>("Year");
  return type.object();
}

}  // namespace varnok::py
