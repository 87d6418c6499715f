// The Python type Rss.
#include "core/cls_task.h"
#include "core/python/py_frame.h"
#include "web/cls_rss.h"

namespace varnok::py {

PyTypeObject* pyTypeRss() {
  using C = ClsRss;
  static Type<C> type = Type<C>("Rss", &C::createNewCls)
                            .logMembers()
                            .method<&C::AddNewChannel>("AddNewChannel")
                            .method<&C::AddNewImage>("AddNewImage")
                            .method<&C::AddNewItem>("AddNewItem")
                            .method<&C::DownloadRss>("DownloadRss")
                            .method<&C::GetAttr, TextResult>("GetAttr")
                            .method<&C::GetChannel>("GetChannel")
                            .method<&C::GetCount>("GetCount")
                            .method<&C::GetDateStr, TextResult>("GetDateStr")
                            .method<&C::GetImage>("GetImage")
                            .method<&C::GetInt>("GetInt")
                            .method<&C::GetItem>("GetItem")
                            .method<&C::GetString, TextResult>("GetString")
                            .method<&C::LoadRssFile>("LoadRssFile")
                            .method<&C::LoadRssString>("LoadRssString")
                            .method<&C::LoadTaskCaller>("LoadTaskCaller")
                            .method<&C::MGetAttr, TextResult>("MGetAttr")
                            .method<&C::MGetString, TextResult>("MGetString")
                            .method<&C::MSetAttr>("MSetAttr")
                            .method<&C::MSetString>("MSetString")
                            .method<&C::NewRss>("NewRss")
                            .method<&C::Remove>("Remove")
                            .method<&C::SetAttr>("SetAttr")
                            .method<&C::SetDateNow>("SetDateNow")
                            .method<&C::SetDateStr>("SetDateStr")
                            .method<&C::SetInt>("SetInt")
                            .method<&C::SetString>("SetString")
                            .method<&C::ToXmlString, TextResult>("ToXmlString")
                            .property<&C::get_NumChannels>("NumChannels")
                            .property<&C::get_NumItems>("NumItems");
  return type.object();
}

}  // namespace varnok::py
