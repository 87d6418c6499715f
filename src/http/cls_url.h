// The public class behind the Python type Url: one parsed URL.
#pragma once

#include "core/cls_base.h"
#include "core/xstring.h"
#include "net/url_object.h"

namespace varnok {

// Call ParseUrl before the getters and check its result: they hand out whatever m_url holds at
// that moment and cannot report that parsing failed. The text goes into the caller's XString, so
// no reference into m_url leaves.
class ClsUrl : public ClsBase {
 public:
  static constexpr int kClassId = 24;
  static ClsUrl* createNewCls();
  ClsUrl();
  ~ClsUrl() override;

  bool getSerialized(XString& out) override;
  bool ParseUrl(XString& url);
  void get_Frag(XString& out);
  void get_Host(XString& out);
  void get_HostType(XString& out);
  void get_Login(XString& out);
  void get_Password(XString& out);
  void get_Path(XString& out);
  void get_PathWithQueryParams(XString& out);
  int get_Port();
  void get_Query(XString& out);
  bool get_Ssl();

 private:
  UrlObject m_url;
};

}  // namespace varnok
