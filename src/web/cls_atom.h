// The public class behind the Python type Atom: an Atom feed or entry held
// as one XML document handle, edited through the children of its root.
// Entries handed out share the document (and its lock) with the feed.
#pragma once

#include "http/cls_http_base.h"
#include "web/feed_cursor.h"
#include "web/feed_markup.h"

namespace varnok {

class ClsDateTime;
class ClsTask;
class ClsXml;

class ClsAtom : public _clsHttp {
 public:
  static constexpr int kClassId = 2;
  static ClsAtom* createNewCls();
  ClsAtom();
  ~ClsAtom() override;

  int AddElement(XString& tag, XString& value);
  int AddElementDateStr(XString& tag, XString& dateStr);
  int AddElementDt(XString& tag, ClsDateTime* dt);
  int AddElementHtml(XString& tag, XString& html);
  int AddElementXHtml(XString& tag, XString& xhtml);
  int AddElementXml(XString& tag, XString& xml);
  void AddEntry(XString& xml);
  void AddLink(XString& rel, XString& href, XString& title, XString& type);
  void AddPerson(XString& tag, XString& name, XString& uri, XString& email);
  void DeleteElement(XString& tag, int index);
  void DeleteElementAttr(XString& tag, int index, XString& attr);
  void DeletePerson(XString& tag, int index);
  bool DownloadAtom(XString& url, ProgressEvent* pev);
  bool GetElement(XString& tag, int index, XString& out);
  bool GetElementAttr(XString& tag, int index, XString& attr, XString& out);
  int GetElementCount(XString& tag);
  bool GetElementDateStr(XString& tag, int index, XString& out);
  ClsDateTime* GetElementDt(XString& tag, int index);
  ClsAtom* GetEntry(int index);
  bool GetLinkHref(XString& rel, XString& out);
  bool GetPersonInfo(XString& tag, int index, XString& sub, XString& out);
  bool GetTopAttr(XString& attr, XString& out);
  bool HasElement(XString& tag);
  ClsAtom* LoadTaskCaller(ClsTask* task);
  bool LoadXml(XString& xml);
  void NewEntry();
  void NewFeed();
  void SetElementAttr(XString& tag, int index, XString& attr, XString& value);
  void SetTopAttr(XString& attr, XString& value);
  bool ToXmlString(XString& out);
  void UpdateElement(XString& tag, int index, XString& value);
  void UpdateElementDateStr(XString& tag, int index, XString& dateStr);
  void UpdateElementDt(XString& tag, int index, ClsDateTime* dt);
  void UpdateElementHtml(XString& tag, int index, XString& html);
  void UpdateElementXHtml(XString& tag, int index, XString& xhtml);
  void UpdateElementXml(XString& tag, int index, XString& xml);
  void UpdatePerson(XString& tag, int index, XString& name, XString& uri, XString& email);
  int get_NumEntries();

  ClsXml* xml() { return m_xml; }

 private:
  ClsXml* element(const char* tag, int index);  // new reference or null
  int count(const char* tag);
  bool getElementText(const char* tag, int index, StringBuffer& out);
  bool sourceMarkup(ClsXml* x, bool outer, std::string& out);
  bool getElementDate(const char* tag, int index, VarnokSysTime& out);
  int addParsedElement(const char* tag, XString& text, const char* type);
  bool updateParsedElement(const char* tag, int index, XString& text, const char* type);
  bool updateElementText(const char* tag, int index, const char* value);
  bool updateElementHtml(const char* tag, int index, const char* html);
  int addText(const char* tag, const char* value);
  void replaceDocument(const char* text);

  ClsXml* m_xml = nullptr;
  ChildCursor m_cursor;
  // Shared by the objects on one document; a new one with each load.
  FeedMarkupPtr m_markup = std::make_shared<FeedMarkup>();
};

// "YYYY-MM-DDTHH:MM:SSZ" of the date in GMT; the date itself is moved to GMT.
void formatAtomDate(VarnokSysTime& t, StringBuffer& out);

}  // namespace varnok
