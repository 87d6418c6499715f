// The Python type EmailBundle.
#include "core/cls_task.h"
#include "core/python/py_frame.h"
#include "data/cls_string_array.h"
#include "email/cls_email.h"
#include "email/cls_email_bundle.h"

namespace varnok::py {

// The first call registers everything in one expression, and the static is set only when the whole
// chain has finished, so no caller gets a type with part of its methods.
PyTypeObject* pyTypeEmailBundle() {
  using C = ClsEmailBundle;
  // A member overloaded in C++ could not be listed this way without a cast, as &C::Name must stand
  // for one function; removal by e-mail and by index therefore have names of their own. GetXml
  // alone states TextResult, and MessageCount is given no setter.
  static Type<C> type = Type<C>("EmailBundle", &C::createNewCls)
                            .logMembers()
                            .property<&C::get_MessageCount>("MessageCount")
                            .method<&C::AddEmail>("AddEmail")
                            .method<&C::FindByHeader>("FindByHeader")
                            .method<&C::GetEmail>("GetEmail")
                            .method<&C::GetUidls>("GetUidls")
                            .method<&C::GetXml, TextResult>("GetXml")
                            .method<&C::LoadTaskResult>("LoadTaskResult")
                            .method<&C::LoadXml>("LoadXml")
                            .method<&C::LoadXmlString>("LoadXmlString")
                            .method<&C::RemoveEmail>("RemoveEmail")
                            .method<&C::RemoveEmailByIndex>("RemoveEmailByIndex")
                            .method<&C::SaveXml>("SaveXml")
                            .method<&C::SortByDate>("SortByDate")
                            .method<&C::SortByRecipient>("SortByRecipient")
                            .method<&C::SortBySender>("SortBySender")
                            .method<&C::SortBySubject>("SortBySubject");
  return type.object();
}

}  // namespace varnok::py
