// Atom and Rss documents over any text: loading (with the markup of mixed
// content kept as written), then every getter on the root, its entries,
// channels and items (the index getters in order and out of order, so the
// cursor is checked against scans), and an edit of kept markup.
#include <cstddef>
#include <cstdint>

#include "fuzz_util.h"
#include "web/cls_atom.h"
#include "web/cls_rss.h"

using varnok::XString;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t sel = in.take();
  XString text, out, tag, attr;
  text.appendUtf8N(in.chars(), in.size());
  if (sel & 1) {
    varnok::ClsRss* r = varnok::ClsRss::createNewCls();
    r->LoadRssString(text);
    for (varnok::ClsRss* ch : {r->GetChannel(0), r->GetChannel(1)}) {
      varnok::ClsRss* on = ch ? ch : r;
      int n = on->get_NumItems();
      for (int i = 0; i < n && i < 64; ++i) {
        int k = (sel & 2) ? n - 1 - i : i;
        varnok::ClsRss* item = on->GetItem(k);
        if (!item) fuzz::fail("an item counted is not found");
        for (const char* t :
             {"title", "link", "guid", "pubDate", "dc:date", "description", "a|b"}) {
          tag.setFromUtf8(t);
          item->GetString(tag, out);
          item->GetDateStr(tag, out);
          item->GetInt(tag);
          attr.setFromUtf8("url");
          item->GetAttr(tag, attr, out);
          item->MGetString(tag, 1, out);
        }
        item->decRefCount();
      }
      if (ch) ch->decRefCount();
    }
    r->ToXmlString(out);
    r->decRefCount();
  } else {
    varnok::ClsAtom* a = varnok::ClsAtom::createNewCls();
    a->LoadXml(text);
    int n = a->get_NumEntries();
    for (int i = 0; i < n && i < 64; ++i) {
      varnok::ClsAtom* e = a->GetEntry((sel & 2) ? n - 1 - i : i);
      if (!e) fuzz::fail("an entry counted is not found");
      for (const char* t : {"title", "content", "summary", "updated", "link", "author"}) {
        tag.setFromUtf8(t);
        e->GetElement(tag, 0, out);
        e->GetElementDateStr(tag, 0, out);
        attr.setFromUtf8("href");
        e->GetElementAttr(tag, 0, attr, out);
        XString sub("name");
        e->GetPersonInfo(tag, 0, sub, out);
      }
      e->decRefCount();
    }
    for (const char* rel : {"self", "alternate"}) {
      XString r(rel);
      a->GetLinkHref(r, out);
    }
    if (n && (sel & 4)) {
      // An edit of markup that was kept as written: the getter then writes the tree.
      varnok::ClsAtom* e = a->GetEntry(0);
      XString t("content"), x("<div>a <b>b</b> c</div>");
      e->UpdateElementXHtml(t, 0, x);
      e->GetElement(t, 0, out);
      e->decRefCount();
    }
    a->ToXmlString(out);
    a->decRefCount();
  }
  return 0;
}
