// The Python type StringArray.
#include "core/cls_task.h"
#include "core/python/py_frame.h"
#include "data/cls_string_array.h"

namespace varnok::py {

// Gives the Python type of ClsStringArray. The first call runs the whole chain to initialize the
// local static; if that throws, the static counts as not initialized and the next call starts
// over.
PyTypeObject* pyTypeStringArray() {
  using C = ClsStringArray;
  // Count and Length are two Python names for one getter, get_Count, so they give the same number,
  // a change to that getter reaches both, and neither has a setter. Crlf, Trim and Unique pass a
  // setter as well. BoolTest is on Contains and RemoveAt but not on Remove, and TextResult is on
  // GetString, LastString, Pop, SaveToText and Serialize. LoadFromFile2 and SaveToFile2 are
  // members of their own, not overloads of the names without a number.
  static Type<C> type = Type<C>("StringArray", &C::createNewCls)
                            .logMembers()
                            .property<&C::get_Count>("Count")
                            .property<&C::get_Count>("Length")
                            .property<&C::get_Crlf, &C::put_Crlf>("Crlf")
                            .property<&C::get_Trim, &C::put_Trim>("Trim")
                            .property<&C::get_Unique, &C::put_Unique>("Unique")
                            .method<&C::Append>("Append")
                            .method<&C::AppendSerialized>("AppendSerialized")
                            .method<&C::Clear>("Clear")
                            .method<&C::Contains, BoolTest>("Contains")
                            .method<&C::Find>("Find")
                            .method<&C::FindFirstMatch>("FindFirstMatch")
                            .method<&C::GetString, TextResult>("GetString")
                            .method<&C::GetStringLen>("GetStringLen")
                            .method<&C::InsertAt>("InsertAt")
                            .method<&C::LastString, TextResult>("LastString")
                            .method<&C::LoadFromFile>("LoadFromFile")
                            .method<&C::LoadFromFile2>("LoadFromFile2")
                            .method<&C::LoadFromText>("LoadFromText")
                            .method<&C::LoadTaskResult>("LoadTaskResult")
                            .method<&C::Pop, TextResult>("Pop")
                            .method<&C::Prepend>("Prepend")
                            .method<&C::Remove>("Remove")
                            .method<&C::RemoveAt, BoolTest>("RemoveAt")
                            .method<&C::ReplaceAt>("ReplaceAt")
                            .method<&C::SaveNthToFile>("SaveNthToFile")
                            .method<&C::SaveToFile>("SaveToFile")
                            .method<&C::SaveToFile2>("SaveToFile2")
                            .method<&C::SaveToText, TextResult>("SaveToText")
                            .method<&C::Serialize, TextResult>("Serialize")
                            .method<&C::Sort>("Sort")
                            .method<&C::SplitAndAppend>("SplitAndAppend")
                            .method<&C::Subtract>("Subtract")
                            .method<&C::Union>("Union");
  return type.object();
}

}  // namespace varnok::py
