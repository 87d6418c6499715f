// The public class behind the Python type Rss: one element of an RSS
// document (the root, a channel, an item or an image) held as an XML
// handle; the objects handed out share the document and its lock.
#pragma once

#include "http/cls_http_base.h"
#include "web/feed_cursor.h"
#include "web/feed_markup.h"

namespace varnok {

class ClsTask;
class ClsXml;

class ClsRss : public _clsHttp {
 public:
  static constexpr int kClassId = 18;
  static ClsRss* createNewCls();
  ClsRss();
  ~ClsRss() override;

  ClsRss* AddNewChannel();
  ClsRss* AddNewImage();
  ClsRss* AddNewItem();
  bool DownloadRss(XString& url, ProgressEvent* pev);
  bool GetAttr(XString& tag, XString& attr, XString& out);
  ClsRss* GetChannel(int index);
  int GetCount(XString& tag);
  bool GetDateStr(XString& tag, XString& out);
  ClsRss* GetImage();
  int GetInt(XString& tag);
  ClsRss* GetItem(int index);
  bool GetString(XString& tag, XString& out);
  bool LoadRssFile(XString& path);
  bool LoadRssString(XString& xml);
  ClsRss* LoadTaskCaller(ClsTask* task);
  bool MGetAttr(XString& tag, int index, XString& attr, XString& out);
  bool MGetString(XString& tag, int index, XString& out);
  bool MSetAttr(XString& tag, int index, XString& attr, XString& value);
  bool MSetString(XString& tag, int index, XString& text);
  void NewRss();
  void Remove(XString& tag);
  void SetAttr(XString& tag, XString& attr, XString& value);
  void SetDateNow(XString& tag);
  void SetDateStr(XString& tag, XString& dateStr);
  void SetInt(XString& tag, int value);
  void SetString(XString& tag, XString& text);
  bool ToXmlString(XString& out);
  int get_NumChannels();
  int get_NumItems();

 private:
  bool sourceMarkup(ClsXml* field, std::string& out);
  bool loadParsed(bool file, const StringBuffer& text);
  ClsRss* onChild(ClsXml* child);  // takes the handle
  ClsRss* addNew(const char* method, const char* tag);
  ClsXml* nth(const char* tag, int index);  // new reference or null
  void setOrAdd(const char* tag, const char* text);
  int count(const char* tag);

  ClsXml* m_xml = nullptr;
  ChildCursor m_cursor;
  // Shared by the objects on one document; a new one with each load.
  FeedMarkupPtr m_markup = std::make_shared<FeedMarkup>();
};

}  // namespace varnok
