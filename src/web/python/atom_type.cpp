// The Python type Atom.
#include "core/cls_task.h"
#include "core/python/py_frame.h"
#include "text/cls_date_time.h"
#include "web/cls_atom.h"

namespace varnok::py {

PyTypeObject* pyTypeAtom() {
  using C = ClsAtom;
  static Type<C> type = Type<C>("Atom", &C::createNewCls)
                            .logMembers()
                            .method<&C::AddElement>("AddElement")
                            .method<&C::AddElementDateStr>("AddElementDateStr")
                            .method<&C::AddElementDt>("AddElementDt")
                            .method<&C::AddElementHtml>("AddElementHtml")
                            .method<&C::AddElementXHtml>("AddElementXHtml")
                            .method<&C::AddElementXml>("AddElementXml")
                            .method<&C::AddEntry>("AddEntry")
                            .method<&C::AddLink>("AddLink")
                            .method<&C::AddPerson>("AddPerson")
                            .method<&C::DeleteElement>("DeleteElement")
                            .method<&C::DeleteElementAttr>("DeleteElementAttr")
                            .method<&C::DeletePerson>("DeletePerson")
                            .method<&C::DownloadAtom>("DownloadAtom")
                            .method<&C::GetElement, TextResult>("GetElement")
                            .method<&C::GetElementAttr, TextResult>("GetElementAttr")
                            .method<&C::GetElementCount>("GetElementCount")
                            .method<&C::GetElementDateStr, TextResult>("GetElementDateStr")
                            .method<&C::GetElementDt>("GetElementDt")
                            .method<&C::GetEntry>("GetEntry")
                            .method<&C::GetLinkHref, TextResult>("GetLinkHref")
                            .method<&C::GetPersonInfo, TextResult>("GetPersonInfo")
                            .method<&C::GetTopAttr, TextResult>("GetTopAttr")
                            .method<&C::HasElement, BoolTest>("HasElement")
                            .method<&C::LoadTaskCaller>("LoadTaskCaller")
                            .method<&C::LoadXml>("LoadXml")
                            .method<&C::NewEntry>("NewEntry")
                            .method<&C::NewFeed>("NewFeed")
                            .method<&C::SetElementAttr>("SetElementAttr")
                            .method<&C::SetTopAttr>("SetTopAttr")
                            .method<&C::ToXmlString, TextResult>("ToXmlString")
                            .method<&C::UpdateElement>("UpdateElement")
                            .method<&C::UpdateElementDateStr>("UpdateElementDateStr")
                            .method<&C::UpdateElementDt>("UpdateElementDt")
                            .method<&C::UpdateElementHtml>("UpdateElementHtml")
                            .method<&C::UpdateElementXHtml>("UpdateElementXHtml")
                            .method<&C::UpdateElementXml>("UpdateElementXml")
                            .method<&C::UpdatePerson>("UpdatePerson")
                            .atomicProperty<&ClsBase::get_AbortCurrent>("AbortCurrent")
                            .property<&C::get_NumEntries>("NumEntries");
  return type.object();
}

}  // namespace varnok::py
