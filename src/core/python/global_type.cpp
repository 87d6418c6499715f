// The Python type Global.
#include "core/cls_global.h"
#include "core/python/py_frame.h"

namespace varnok::py {

PyTypeObject* pyTypeGlobal() {
  using C = ClsGlobal;
  static Type<C> type =
      Type<C>("Global", &C::createNewCls)
          .logMembers()
          .property<&C::get_AnsiCodePage, &C::put_AnsiCodePage>("AnsiCodePage")
          .property<&C::get_DefaultNtlmVersion, &C::put_DefaultNtlmVersion>("DefaultNtlmVersion")
          .property<&C::get_DefaultUtf8, &C::put_DefaultUtf8>("DefaultUtf8")
          .property<&C::get_DnsTimeToLive, &C::put_DnsTimeToLive>("DnsTimeToLive")
          .property<&C::get_EnableDnsCaching, &C::put_EnableDnsCaching>("EnableDnsCaching")
          .property<&C::get_MaxThreads, &C::put_MaxThreads>("MaxThreads")
          .property<&C::get_PreferIpv6, &C::put_PreferIpv6>("PreferIpv6")
          .property<&C::get_ThreadPoolLogPath, &C::put_ThreadPoolLogPath>("ThreadPoolLogPath")
          .property<&C::get_UsePkcsConstructedEncoding, &C::put_UsePkcsConstructedEncoding>(
              "UsePkcsConstructedEncoding")
          .property<&C::get_VerboseTls, &C::put_VerboseTls>("VerboseTls")
          .method<&C::DnsClearCache>("DnsClearCache")
          .method<&C::FinalizeThreadPool>("FinalizeThreadPool")
          .method<&C::ThreadPoolLogLine>("ThreadPoolLogLine");
  return type.object();
}

}  // namespace varnok::py
