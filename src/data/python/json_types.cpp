// The Python types JsonObject and JsonArray.
#include "core/python/py_frame.h"
#include "data/cls_bin_data.h"
#include "data/cls_hashtable.h"
#include "data/cls_json_array.h"
#include "data/cls_json_object.h"
#include "data/cls_string_builder.h"
#include "data/cls_string_table.h"
#include "text/cls_date_time.h"
#include "text/cls_dt_obj.h"

namespace varnok::py {

// Gives the Python type of ClsJsonObject, building it on the first call and reusing it afterwards.
// The work sits in the initializer of a function-local static, which the language runs once: a
// second thread that arrives meanwhile waits for it, and an initializer that throws is tried again
// on the next call. The other three functions here work the same way, each with a static of its
// own.
PyTypeObject* pyTypeJsonObject() {
  using C = ClsJsonObject;
  // The C++ member is a template argument and the Python name a plain string, and the compiler
  // checks only the first. Renaming or removing a member of ClsJsonObject stops the build, but
  // .method<&C::SetIntAt>("SetIntOf") would compile and publish the wrong method. Each bound
  // member must also be a single function and not an overload set, since &C::Name alone has to say
  // which one is meant. Size is given a getter and no setter, unlike PathPrefix and the other
  // properties.
  static Type<C> type = Type<C>("JsonObject", &C::createNewCls)
                            .logMembers()
                            .property<&C::get_DelimiterChar, &C::put_DelimiterChar>("DelimiterChar")
                            .property<&C::get_EmitCompact, &C::put_EmitCompact>("EmitCompact")
                            .property<&C::get_EmitCrLf, &C::put_EmitCrLf>("EmitCrLf")
                            .property<&C::get_I, &C::put_I>("I")
                            .property<&C::get_J, &C::put_J>("J")
                            .property<&C::get_K, &C::put_K>("K")
                            .property<&C::get_PathPrefix, &C::put_PathPrefix>("PathPrefix")
                            .property<&C::get_Size>("Size")
                            .method<&C::AddArrayAt>("AddArrayAt")
                            .method<&C::AddArrayCopyAt>("AddArrayCopyAt")
                            .method<&C::AddBoolAt>("AddBoolAt")
                            .method<&C::AddIntAt>("AddIntAt")
                            .method<&C::AddNullAt>("AddNullAt")
                            .method<&C::AddNumberAt>("AddNumberAt")
                            .method<&C::AddObjectAt>("AddObjectAt")
                            .method<&C::AddObjectCopyAt>("AddObjectCopyAt")
                            .method<&C::AddStringAt>("AddStringAt")
                            .method<&C::AppendArray>("AppendArray")
                            .method<&C::AppendArrayCopy>("AppendArrayCopy")
                            .method<&C::AppendBool>("AppendBool")
                            .method<&C::AppendInt>("AppendInt")
                            .method<&C::AppendObject>("AppendObject")
                            .method<&C::AppendObjectCopy>("AppendObjectCopy")
                            .method<&C::AppendString>("AppendString")
                            .method<&C::AppendStringArray>("AppendStringArray")
                            .method<&C::ArrayAt>("ArrayAt")
                            .method<&C::ArrayOf>("ArrayOf")
                            .method<&C::BoolAt, BoolTest>("BoolAt")
                            .method<&C::BoolOf, BoolTest>("BoolOf")
                            .method<&C::BytesOf>("BytesOf")
                            .method<&C::Clear>("Clear")
                            .method<&C::Clone>("Clone")
                            .method<&C::DateOf>("DateOf")
                            .method<&C::Delete>("Delete")
                            .method<&C::DeleteAt>("DeleteAt")
                            .method<&C::DtOf>("DtOf")
                            .method<&C::Emit, TextResult>("Emit")
                            .method<&C::EmitBd>("EmitBd")
                            .method<&C::EmitSb>("EmitSb")
                            .method<&C::EmitWithSubs, TextResult>("EmitWithSubs")
                            .method<&C::FindObjectWithMember>("FindObjectWithMember")
                            .method<&C::FindRecord>("FindRecord")
                            .method<&C::FindRecordString, TextResult>("FindRecordString")
                            .method<&C::FirebaseApplyEvent>("FirebaseApplyEvent")
                            .method<&C::FirebasePatch>("FirebasePatch")
                            .method<&C::FirebasePut>("FirebasePut")
                            .method<&C::GetDocRoot>("GetDocRoot")
                            .method<&C::HasMember>("HasMember")
                            .method<&C::IndexOf>("IndexOf")
                            .method<&C::IntAt>("IntAt")
                            .method<&C::IntOf>("IntOf")
                            .method<&C::IsNullAt, BoolTest>("IsNullAt")
                            .method<&C::IsNullOf, BoolTest>("IsNullOf")
                            .method<&C::JsonTypeOf>("JsonTypeOf")
                            .method<&C::Load>("Load")
                            .method<&C::LoadBd>("LoadBd")
                            .method<&C::LoadFile>("LoadFile")
                            .method<&C::LoadPredefined>("LoadPredefined")
                            .method<&C::LoadSb>("LoadSb")
                            .method<&C::MoveMember>("MoveMember")
                            .method<&C::NameAt, TextResult>("NameAt")
                            .method<&C::ObjectAt>("ObjectAt")
                            .method<&C::ObjectOf>("ObjectOf")
                            .method<&C::Predefine>("Predefine")
                            .method<&C::Rename>("Rename")
                            .method<&C::RenameAt>("RenameAt")
                            .method<&C::SetBoolAt>("SetBoolAt")
                            .method<&C::SetBoolOf>("SetBoolOf")
                            .method<&C::SetIntAt>("SetIntAt")
                            .method<&C::SetIntOf>("SetIntOf")
                            .method<&C::SetNullAt>("SetNullAt")
                            .method<&C::SetNullOf>("SetNullOf")
                            .method<&C::SetNumberAt>("SetNumberAt")
                            .method<&C::SetNumberOf>("SetNumberOf")
                            .method<&C::SetStringAt>("SetStringAt")
                            .method<&C::SetStringOf>("SetStringOf")
                            .method<&C::SizeOfArray>("SizeOfArray")
                            .method<&C::StringAt, TextResult>("StringAt")
                            .method<&C::StringOf, TextResult>("StringOf")
                            .method<&C::StringOfSb>("StringOfSb")
                            .method<&C::Swap>("Swap")
                            .method<&C::TypeAt>("TypeAt")
                            .method<&C::UpdateBd>("UpdateBd")
                            .method<&C::UpdateBool>("UpdateBool")
                            .method<&C::UpdateInt>("UpdateInt")
                            .method<&C::UpdateNewArray>("UpdateNewArray")
                            .method<&C::UpdateNewObject>("UpdateNewObject")
                            .method<&C::UpdateNull>("UpdateNull")
                            .method<&C::UpdateNumber>("UpdateNumber")
                            .method<&C::UpdateSb>("UpdateSb")
                            .method<&C::UpdateString>("UpdateString")
                            .method<&C::WriteFile>("WriteFile");
  // Control reaches this line only after the initializer above has finished, so object() is asked
  // of a builder that has been given its whole chain of members.
  return type.object();
}

// Gives the type of ClsJsonArray. C is redefined in each function, so a line that reads the same
// in two chains, such as the one for AddIntAt, binds a member of a different class; one copied
// over from JsonObject compiles here only if ClsJsonArray has a member of that name. LoadFile,
// WriteFile, LoadBd and EmitBd are bound for JsonObject and not here, which leaves Load, LoadSb,
// Emit and EmitSb.
PyTypeObject* pyTypeJsonArray() {
  using C = ClsJsonArray;
  // The second template argument tells the frame what kind of result a method has. BoolTest is on
  // BoolAt and IsNullAt, where false is an ordinary answer about an element and not a sign of
  // failure; TextResult is on Emit and StringAt, which yield text. A method added here needs the
  // tag that fits its result. The property is spelled EmitCrlf here but EmitCrLf on JsonObject,
  // and Python attribute names are case-sensitive, so code that sets it on both types must use
  // both spellings.
  static Type<C> type = Type<C>("JsonArray", &C::createNewCls)
                            .logMembers()
                            .property<&C::get_EmitCompact, &C::put_EmitCompact>("EmitCompact")
                            .property<&C::get_EmitCrlf, &C::put_EmitCrlf>("EmitCrlf")
                            .property<&C::get_Size>("Size")
                            .method<&C::AddArrayAt>("AddArrayAt")
                            .method<&C::AddBoolAt>("AddBoolAt")
                            .method<&C::AddIntAt>("AddIntAt")
                            .method<&C::AddNullAt>("AddNullAt")
                            .method<&C::AddNumberAt>("AddNumberAt")
                            .method<&C::AddObjectAt>("AddObjectAt")
                            .method<&C::AddObjectCopyAt>("AddObjectCopyAt")
                            .method<&C::AddStringAt>("AddStringAt")
                            .method<&C::AppendArrayItems>("AppendArrayItems")
                            .method<&C::ArrayAt>("ArrayAt")
                            .method<&C::BoolAt, BoolTest>("BoolAt")
                            .method<&C::Clear>("Clear")
                            .method<&C::DateAt>("DateAt")
                            .method<&C::DeleteAt>("DeleteAt")
                            .method<&C::DtAt>("DtAt")
                            .method<&C::Emit, TextResult>("Emit")
                            .method<&C::EmitSb>("EmitSb")
                            .method<&C::FindObject>("FindObject")
                            .method<&C::FindString>("FindString")
                            .method<&C::IntAt>("IntAt")
                            .method<&C::IsNullAt, BoolTest>("IsNullAt")
                            .method<&C::Load>("Load")
                            .method<&C::LoadSb>("LoadSb")
                            .method<&C::ObjectAt>("ObjectAt")
                            .method<&C::SetBoolAt>("SetBoolAt")
                            .method<&C::SetIntAt>("SetIntAt")
                            .method<&C::SetNullAt>("SetNullAt")
                            .method<&C::SetNumberAt>("SetNumberAt")
                            .method<&C::SetStringAt>("SetStringAt")
                            .method<&C::StringAt, TextResult>("StringAt")
                            .method<&C::Swap>("Swap")
                            .method<&C::TypeAt>("TypeAt");
  // The static lives until the program ends, so the builder that object() is called on stays in
  // place between calls.
  return type.object();
}

// Gives the type of ClsStringTable. The chain is one expression: each call works on what the call
// before it returned, and the value of the last one initializes the static. A new member therefore
// has to go in before the closing semicolon; it cannot be added in a later statement that runs
// once without a guard of its own.
PyTypeObject* pyTypeStringTable() {
  using C = ClsStringTable;
  // Count is given a getter alone, so the frame has no setter to call for it, and Python code
  // changes the entries through methods such as Append and Clear. StringAt carries TextResult,
  // while IntAt, which yields a number, has no tag.
  static Type<C> type = Type<C>("StringTable", &C::createNewCls)
                            .logMembers()
                            .property<&C::get_Count>("Count")
                            .method<&C::Append>("Append")
                            .method<&C::AppendFromFile>("AppendFromFile")
                            .method<&C::AppendFromSb>("AppendFromSb")
                            .method<&C::Clear>("Clear")
                            .method<&C::FindSubstring>("FindSubstring")
                            .method<&C::IntAt>("IntAt")
                            .method<&C::SaveToFile>("SaveToFile")
                            .method<&C::SplitAndAppend>("SplitAndAppend")
                            .method<&C::StringAt, TextResult>("StringAt");
  return type.object();
}

// Gives the type of ClsHashtable. Of the four chains in this file it is the one without
// logMembers() and without a property, so Python code that treats these types alike cannot count
// on that call's members being there for a Hashtable.
PyTypeObject* pyTypeHashtable() {
  using C = ClsHashtable;
  // Strings and integers go through separately named members, AddStr and AddInt or LookupStr and
  // LookupInt, so the Python caller picks the form by name and nothing here chooses by argument
  // type. Contains, ContainsIntKey and Remove carry BoolTest: a false from Contains says that the
  // key is absent, not that the call failed.
  static Type<C> type = Type<C>("Hashtable", &C::createNewCls)
                            .method<&C::AddFromXmlSb>("AddFromXmlSb")
                            .method<&C::AddInt>("AddInt")
                            .method<&C::AddQueryParams>("AddQueryParams")
                            .method<&C::AddStr>("AddStr")
                            .method<&C::Clear>("Clear")
                            .method<&C::ClearWithNewCapacity>("ClearWithNewCapacity")
                            .method<&C::Contains, BoolTest>("Contains")
                            .method<&C::ContainsIntKey, BoolTest>("ContainsIntKey")
                            .method<&C::GetKeys>("GetKeys")
                            .method<&C::LookupInt>("LookupInt")
                            .method<&C::LookupStr, TextResult>("LookupStr")
                            .method<&C::Remove, BoolTest>("Remove")
                            .method<&C::ToXmlSb>("ToXmlSb");
  return type.object();
}

}  // namespace varnok::py
