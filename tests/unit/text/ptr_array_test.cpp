/*
 * Exercises the pointer arrays and the classes tested along with them: string pairs, parameter
 * sets and file matching rules. The main concern is who frees an element. A plain array deletes
 * its items only when told that it owns them, and the reference-counted list takes over the
 * caller's reference and hands it back on removal or replacement. Shared counts its destructor
 * runs in g_released, so the list tests can tell that each object went away exactly once.
 */
#include "core/ptr_array.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/log_base.h"

using namespace varnok;

namespace {

// Renders the array as one string, so that order, gaps and size are checked in a single
// comparison.
std::string texts(const ExtPtrArray& a) {
  std::string out;
  for (int i = 0; i < a.getSize(); ++i) {
    const StringBuffer* sb = a.sbAt(i);
    out += sb ? sb->getString() : "<null>";
    out += ";";
  }
  return out;
}

// Shared by the tests of the counted list, so each of them sets it back to 0 first.
std::atomic<int> g_released{0};
class Shared : public RefCountedObject {
 public:
  ~Shared() override { ++g_released; }
};

}  // namespace

TEST(ExtPtrArray, GrowthSequence) {
  ExtPtrArray a;
  EXPECT_EQ(a.getSize(), 0);
  EXPECT_EQ(a.getCapacity(), 0);
  std::vector<int> capacities;
  // The first append reserves 5 slots and a full array doubles. The 81st append finds 80 slots
  // taken and brings 160; null entries take up slots like any other.
  for (int i = 0; i < 81; ++i) {
    a.appendObject(nullptr);
    if (capacities.empty() || capacities.back() != a.getCapacity())
      capacities.push_back(a.getCapacity());
  }
  EXPECT_EQ(capacities, (std::vector<int>{5, 10, 20, 40, 80, 160}));
}

TEST(ExtPtrArray, StampsIndexesAndRemoval) {
  ExtPtrArray a;
  a.setOwnsItems(true);
  EXPECT_TRUE(a.appendObject(nullptr));
  EXPECT_EQ(a.getSize(), 1);
  StringBuffer dead;
  dead.m_objMagic = 0;
  EXPECT_FALSE(a.appendObject(&dead));
  EXPECT_EQ(a.getSize(), 1);
  // The stamp is put back so that the stack object is whole again when its destructor runs.
  dead.m_objMagic = VarnokObject::kStamp;

  a.appendString("b");
  // Indexes out of range are clamped: -3 inserts at the front and 100 at the end.
  a.insertAt(-3, StringBuffer::createNewFromStr("a"));
  a.insertAt(100, StringBuffer::createNewFromStr("c"));
  EXPECT_EQ(texts(a), "a;<null>;b;c;");
  // Only nulls at the end would go. The last entry is "c", so the null at index 1 stays and the
  // size is still 4.
  a.trimTrailingNulls();
  EXPECT_EQ(a.getSize(), 4);
  VarnokObject* removed = a.removeAt(1);
  EXPECT_EQ(removed, nullptr);
  EXPECT_EQ(texts(a), "a;b;c;");
  EXPECT_TRUE(a.swap(0, 2));
  EXPECT_FALSE(a.swap(0, 3));
  EXPECT_TRUE(a.swap(1, 1));
  // A target of -1 means the end: "c;b;a;" after the swap becomes "b;a;c;".
  EXPECT_TRUE(a.moveItem(0, -1));
  EXPECT_EQ(texts(a), "b;a;c;");
  EXPECT_EQ(a.discardFirst(-1), 0);
  // discardFirst drops the slots without deleting what they point to, even in an owning array, so
  // "b" is freed by hand first. The call then returns the number of entries left, 2.
  VarnokObject::deleteObject(a.elementAt(0));
  EXPECT_EQ(a.discardFirst(1), 2);
  EXPECT_EQ(texts(a), "a;c;");
  EXPECT_TRUE(a.containsString("c"));
  EXPECT_TRUE(a.containsStringEx("C", true));
  EXPECT_FALSE(a.containsStringEx("cc", true));
  EXPECT_TRUE(a.anyContains("A", true));
  EXPECT_FALSE(a.anyContains("A", false));

  ExtPtrArray sparse;
  // Setting past the end grows the array: index 7 gives size 8, with null in the slots before it.
  EXPECT_TRUE(sparse.setAt(7, nullptr));
  EXPECT_EQ(sparse.getSize(), 8);
  EXPECT_FALSE(sparse.setAt(-1, nullptr));
}

TEST(ExtPtrArray, NeverDeleteAndTakeAll) {
  StringBuffer kept("kept");
  ExtPtrArray a;
  a.setOwnsItems(true);
  // This overrides ownership. Without it, removeAllObjects would delete kept, which lives on the
  // stack.
  a.setNeverDelete(true);
  a.appendSb(&kept);
  a.removeAllObjects();
  EXPECT_EQ(a.getSize(), 0);
  EXPECT_TRUE(kept.isValid());

  ExtPtrArray src, dst;
  // Only dst is made the owner, as the strings end up there; the null entry of src is not carried
  // over.
  dst.setOwnsItems(true);
  src.appendString("x");
  src.appendObject(nullptr);
  src.appendString("y");
  EXPECT_TRUE(dst.takeAll(src));
  EXPECT_EQ(texts(dst), "x;y;");
  EXPECT_EQ(src.getSize(), 0);

  ExtPtrArray split;
  split.setOwnsItems(true);
  // Empty pieces, between doubled separators or after the last one, are dropped.
  split.appendSplit("a::b::::c::", "::");
  EXPECT_EQ(texts(split), "a;b;c;");
  split.appendString("B");
  split.sortSbs(true);
  // The order goes by byte value, so "B" (66) comes before "a" (97).
  EXPECT_EQ(texts(split), "B;a;b;c;");
  split.sortSbs(false);
  EXPECT_EQ(texts(split), "c;b;a;B;");
}

TEST(ExtPtrArraySb, AccessAndLog) {
  ExtPtrArraySb a;
  a.setOwnsItems(true);
  a.appendString("one");
  a.appendString("two");
  StringBuffer out("junk");
  // The old content "junk" is replaced, not appended to.
  EXPECT_TRUE(a.getStringSb(1, out));
  EXPECT_STREQ(out.getString(), "two");
  EXPECT_FALSE(a.getStringSb(2, out));
  EXPECT_EQ(a.getStringAt(5), nullptr);
  struct Log : LogBase {
    std::string seen;
    bool logData(const char* n, const char* v) override {
      seen += std::string(n) + "=" + v + ";";
      return true;
    }
  } log;
  a.logAll(log, "item");
  EXPECT_EQ(log.seen, "item=one;item=two;");
}

TEST(ExtPtrArrayRc, ReferencesPassInAndOut) {
  g_released = 0;
  {
    ExtPtrArrayRc list;
    list.makeThreadSafe();
    auto* a = new Shared();
    a->incRefCount();  // the caller's reference goes to the list
    EXPECT_TRUE(list.appendObject(a));
    // The count is still 1: the list took over the reference and added none of its own.
    EXPECT_EQ(a->getRefCount(), 1);
    EXPECT_EQ(list.objectAt(0), a);
    auto* b = new Shared();
    b->incRefCount();
    EXPECT_EQ(list.replaceAt(0, b), a);  // a's reference comes back
    EXPECT_EQ(a->decRefCount(), 0);
    EXPECT_EQ(g_released, 1);
    auto* c = new Shared();
    c->incRefCount();
    // The list had one entry, so writing to index 3 stretches it to four with nulls between.
    // Nothing was replaced, hence the null result.
    EXPECT_EQ(list.replaceAt(3, c), nullptr);
    EXPECT_EQ(list.getSize(), 4);
    // The reference comes out with the object, so the decRefCount below destroys b and brings the
    // counter to 2.
    RefCountedObject* taken = list.removeAt(0);
    EXPECT_EQ(taken, b);
    taken->decRefCount();
    EXPECT_EQ(g_released, 2);
    ExtPtrArrayRc other;
    list.moveAllTo(other);
    EXPECT_EQ(list.getSize(), 0);
    EXPECT_EQ(other.getSize(), 1);  // the holder of c; empty slots are not carried
  }
  // Leaving the block destroyed both lists, and other released the last object, c.
  EXPECT_EQ(g_released, 3);
}

TEST(ExtPtrArrayRc, ConcurrentAppends) {
  g_released = 0;
  {
    ExtPtrArrayRc list;
    // Four threads append at once below; the list needs its own locking before the first of them
    // starts.
    list.makeThreadSafe();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&list] {
        for (int i = 0; i < 500; ++i) {
          auto* s = new Shared();
          s->incRefCount();
          list.appendObject(s);
        }
      });
    for (auto& t : threads) t.join();
    EXPECT_EQ(list.getSize(), 2000);
  }
  // 4 times 500 objects, each destroyed once when the list went out of scope.
  EXPECT_EQ(g_released, 2000);
}

TEST(StringPairAndParamSet, Basics) {
  StringPair* p = StringPair::createNewPair("name", "");
  ASSERT_TRUE(p);
  EXPECT_STREQ(p->getKey(), "name");
  EXPECT_FALSE(p->hasValue());
  // getValueSb gives the pair's own buffer, so the appended text is what findValue returns later.
  p->getValueSb()->append("v");
  ExtPtrArray pairs;
  pairs.setOwnsItems(true);
  pairs.appendObject(p);
  StringBuffer out;
  EXPECT_TRUE(StringPair::findValue(pairs, "name", out));
  EXPECT_STREQ(out.getString(), "v");
  EXPECT_FALSE(StringPair::findValue(pairs, "Name", out));

  _vnParamSet set;
  set.addParam("x", "1", false);
  set.addParam("y", "9", false);
  // With false, an earlier parameter of the same name gives way and the new one goes to the end:
  // the set is now y=9, x=2.
  set.addParam("x", "2", false);
  EXPECT_EQ(set.getNumParams(), 2);
  StringBuffer n, v;
  EXPECT_TRUE(set.getParamAt(1, n, v));
  EXPECT_STREQ(n.getString(), "x");
  EXPECT_STREQ(v.getString(), "2");
  // With true, equal names stay side by side, giving y, x, a, a; indexOfParam reports the first of
  // them.
  set.addParam("a", "3", true);
  set.addParam("a", "4", true);
  EXPECT_EQ(set.indexOfParam("a"), 2);
  set.sortByName(true);
  EXPECT_TRUE(set.getParamAt(0, n, v));
  EXPECT_STREQ(n.getString(), "a");
  set.sortByName(false);
  EXPECT_TRUE(set.getParamAt(0, n, v));
  EXPECT_STREQ(n.getString(), "y");
  // With false only one of the two "a" entries goes, which leaves three parameters.
  EXPECT_TRUE(set.removeParam("a", false));
  EXPECT_EQ(set.getNumParams(), 3);
  EXPECT_TRUE(set.removeParam("a", true));
  EXPECT_EQ(set.getNumParams(), 2);
  EXPECT_FALSE(set.removeParam(nullptr, true));
  EXPECT_EQ(set.indexOfParam(nullptr), -1);
  _vnParamSet copy;
  EXPECT_TRUE(copy.copyFrom(set));
  StringBuffer val;
  EXPECT_TRUE(copy.getParam("y", val));
  EXPECT_STREQ(val.getString(), "9");
  EXPECT_FALSE(copy.getParam("zz", val));
}

TEST(ParamSet, ParseQueryAndSubstitute) {
  struct Case {
    bool lower;
    std::vector<std::string> want;  // name=value, or name alone when absent
  } cases[] = {{false, {"a=1", "b", "A=A"}}, {true, {"a=1", "b", "a=A"}}};
  for (const Case& c : cases) {
    _vnParamSet set;
    // The empty part between "&&" and the nameless "=x" are skipped, while "b" is kept without a
    // value. The lower flag changes names only: "A=%41" becomes "a=A", and it stays next to the
    // earlier "a=1" instead of replacing it.
    EXPECT_TRUE(set.parseQuery("a=1&&b&=x&A=%41", c.lower));
    std::vector<std::string> got;
    StringBuffer n, v;
    for (int i = 0; i < set.getNumParams(); ++i) {
      set.getParamAt(i, n, v);
      got.push_back(v.length() ? std::string(n.getString()) + "=" + v.getString() : n.getString());
    }
    EXPECT_EQ(got, c.want);
  }
  _vnParamSet path;
  path.addParam("{id}", "42", false);
  path.addParam("{name}", "x y", false);
  StringBuffer url("/items/{id}/{name}/{id}");
  // Each occurrence is replaced, as the two "{id}" show, and values go in as they are: the blank
  // in "x y" is not escaped.
  EXPECT_TRUE(path.substituteAll(url));
  EXPECT_STREQ(url.getString(), "/items/42/x y/42");
}

TEST(FileMatchingSpec, SkipRules) {
  FileMatchingSpec spec;
  spec.rebuildLists();
  EXPECT_FALSE(spec.skipFile("anything"));
  EXPECT_FALSE(spec.skipDir("anything"));
  // A file is skipped when it matches none of these patterns, a directory when it matches one of
  // those below. Blanks around a pattern are ignored, and so is case. The patterns take effect
  // with the rebuildLists call that follows.
  spec.m_mustMatch.setFromUtf8("*.txt; *.csv");
  spec.m_mustNotMatchDir.setFromUtf8(" .git ;\"a;b\"");
  spec.rebuildLists();
  EXPECT_TRUE(spec.skipFile("a.doc"));
  EXPECT_FALSE(spec.skipFile("B.TXT"));
  EXPECT_FALSE(spec.skipFile("x.csv"));
  EXPECT_TRUE(spec.skipDir(".GIT"));
  EXPECT_FALSE(spec.skipDir("src"));
  FileMatchingSpec copy;
  copy.copyFrom(spec);
  copy.rebuildLists();
  EXPECT_TRUE(copy.skipFile("a.doc"));
}

TEST(ExtPtrArraySb, JoinAndXsItems) {
  ExtPtrArraySb a;
  a.setOwnsItems(true);
  a.appendString("a");
  a.appendString("b");
  a.appendString("c");
  XString joined;
  EXPECT_TRUE(a.join(",", joined));
  EXPECT_STREQ(joined.getUtf8(), "a,b,c");
  XString last;
  EXPECT_TRUE(a.popLastString(last));
  EXPECT_STREQ(last.getUtf8(), "c");
  EXPECT_EQ(a.getSize(), 2);

  ExtPtrArrayXs xs;
  xs.setOwnsItems(true);
  // The literal is split because "e" is a hex digit and would otherwise be read as part of the
  // \x9F escape.
  xs.appendXs(
      "Stra\xC3\x9F"
      "e");
  xs.appendXs("\xC3\x89t\xC3\xA9");
  XString probe("\xC3\xA9T\xC3\x89");
  // Ignoring case has to work beyond ASCII: the accented letters differ in case between the probe
  // and the stored text, as does the "t".
  EXPECT_TRUE(xs.containsXs(probe, true));
  EXPECT_FALSE(xs.containsXs(probe, false));
  XString exact(
      "Stra\xC3\x9F"
      "e");
  EXPECT_TRUE(xs.containsXs(exact, false));
  EXPECT_STREQ(xs.xsAt(1)->getUtf8(), "\xC3\x89t\xC3\xA9");
}
