// The Python type Cache.
#include "core/python/py_frame.h"
#include "http/cls_cache.h"
#include "text/cls_date_time.h"

namespace varnok::py {

PyTypeObject* pyTypeCache() {
  using C = ClsCache;
  static Type<C> type =
      Type<C>("Cache", &C::createNewCls)
          .logMembers()
          .method<&C::AddRoot>("AddRoot")
          .method<&C::DeleteAll>("DeleteAll")
          .method<&C::DeleteAllExpired>("DeleteAllExpired")
          .method<&C::DeleteFromCache>("DeleteFromCache")
          .method<&C::DeleteOlderDt>("DeleteOlderDt")
          .method<&C::DeleteOlderStr>("DeleteOlderStr")
          .method<&C::FetchFromCache, BytesResult>("FetchFromCache")
          .method<&C::FetchText, TextResult>("FetchText")
          .method<&C::GetEtag, TextResult>("GetEtag")
          .method<&C::GetExpirationDt>("GetExpirationDt")
          .method<&C::GetExpirationStr, TextResult>("GetExpirationStr")
          .method<&C::GetFilename, TextResult>("GetFilename")
          .method<&C::GetRoot, TextResult>("GetRoot")
          .method<&C::IsCached, BoolTest>("IsCached")
          .method<&C::SaveTextDt>("SaveTextDt")
          .method<&C::SaveTextNoExpire>("SaveTextNoExpire")
          .method<&C::SaveTextStr>("SaveTextStr")
          .method<&C::SaveToCacheDt>("SaveToCacheDt")
          .method<&C::SaveToCacheNoExpire>("SaveToCacheNoExpire")
          .method<&C::SaveToCacheStr>("SaveToCacheStr")
          .method<&C::UpdateExpirationDt>("UpdateExpirationDt")
          .method<&C::UpdateExpirationStr>("UpdateExpirationStr")
          .property<&C::get_LastEtagFetched>("LastEtagFetched")
          .property<&C::get_LastExpirationFetchedStr>("LastExpirationFetchedStr")
          .property<&C::get_LastHitExpired>("LastHitExpired")
          .property<&C::get_LastKeyFetched>("LastKeyFetched")
          .property<&C::get_Level, &C::put_Level>("Level")
          .property<&C::get_NumRoots>("NumRoots");
  return type.object();
}

}  // namespace varnok::py
