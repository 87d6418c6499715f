// The Python type Csv.
#include "core/python/py_frame.h"
#include "data/cls_csv.h"

namespace varnok::py {

// Gives the Python type of ClsCsv. The first call runs the chain below as the initializer of a
// local static, and later calls go straight to the return. Should two threads make the first call
// together, the language lets one build and the other wait.
PyTypeObject* pyTypeCsv() {
  using C = ClsCsv;
  // Two pointers make a property that can be read and set, as for Delimiter; NumColumns and
  // NumRows have a getter only. The column count is also reachable as the method GetNumCols, a
  // separate C++ member. RowMatches carries BoolTest because its false is an answer about a row
  // and not a failure.
  static Type<C> type =
      Type<C>("Csv", &C::createNewCls)
          .logMembers()
          .property<&C::get_AutoTrim, &C::put_AutoTrim>("AutoTrim")
          .property<&C::get_Crlf, &C::put_Crlf>("Crlf")
          .property<&C::get_Delimiter, &C::put_Delimiter>("Delimiter")
          .property<&C::get_EnableQuotes, &C::put_EnableQuotes>("EnableQuotes")
          .property<&C::get_EscapeBackslash, &C::put_EscapeBackslash>("EscapeBackslash")
          .property<&C::get_HasColumnNames, &C::put_HasColumnNames>("HasColumnNames")
          .property<&C::get_NumColumns>("NumColumns")
          .property<&C::get_NumRows>("NumRows")
          .method<&C::DeleteColumn>("DeleteColumn")
          .method<&C::DeleteColumnByName>("DeleteColumnByName")
          .method<&C::DeleteRow>("DeleteRow")
          .method<&C::GetCell, TextResult>("GetCell")
          .method<&C::GetCellByName, TextResult>("GetCellByName")
          .method<&C::GetColumnName, TextResult>("GetColumnName")
          .method<&C::GetIndex>("GetIndex")
          .method<&C::GetNumCols>("GetNumCols")
          .method<&C::LoadFile>("LoadFile")
          .method<&C::LoadFile2>("LoadFile2")
          .method<&C::LoadFromString>("LoadFromString")
          .method<&C::RowMatches, BoolTest>("RowMatches")
          .method<&C::SaveFile>("SaveFile")
          .method<&C::SaveFile2>("SaveFile2")
          .method<&C::SaveToString, TextResult>("SaveToString")
          .method<&C::SetCell>("SetCell")
          .method<&C::SetCellByName>("SetCellByName")
          .method<&C::SetColumnName>("SetColumnName")
          .method<&C::SortByColumn>("SortByColumn")
          .method<&C::SortByColumnIndex>("SortByColumnIndex");
  return type.object();
}

}  // namespace varnok::py
