// Subset canonicalisation through a prepared index gives the bytes and the
// verdict of a walk over the whole text, for every mode and for documents
// whose subsets depend on their ancestors (namespaces, xml:* attributes,
// xml:base, a DTD's defaults and entities, exclusions around the subset)
// and for those that fail (an Id carried twice, a fault after the subset).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log_base.h"
#include "docsig/xml_canon.h"

using namespace varnok;

namespace {

// One way to canonicalise; canonicalise() copies the fields into an XmlCanon. The prefixes are the
// inclusive list of the exclusive mode, where "#default" stands for the default namespace.
struct Settings {
  uint32_t mode;
  bool comments;
  bool sortByQName;
  std::vector<std::string> prefixes;
};

const Settings kSettings[] = {
    {XmlCanon::kC14N, false, false, {}},     {XmlCanon::kC14N, true, true, {}},
    {XmlCanon::kExclC14N, false, false, {}}, {XmlCanon::kExclC14N, true, false, {"p", "#default"}},
    {XmlCanon::kC14N11, false, false, {}},
};

// The cases find places in this text by pieces such as "<b Id" or "t &amp;", taking the first
// match. An edit must keep those pieces and their order.
const char* const kNested =
    "<?xml version=\"1.0\"?>\n<!-- head -->\n"
    "<r xmlns=\"urn:a\" xmlns:p=\"urn:p\" xml:lang=\"en\" xml:base=\"http://e.test/x/\">\n"
    "  <p:a Id=\"a1\" xml:space=\"preserve\"><b Id=\"b1\" p:z=\"1\" a=\"2\"><!--c-->"
    "<c Id=\"c1\"/></b></p:a>\n"
    "  <d xmlns=\"\" Id=\"d1\" xml:base=\"y/\"><e Id=\"e1\" xmlns:q=\"urn:q\">t &amp; &#x41;\r\n"
    "<q:f ID=\"f1\"><![CDATA[<raw>]]></q:f></e></d>\n"
    "  <g Id=\"g1\"><?pi data?><h Id=\"h1\">x</h></g>\n"
    "</r>\n";

// The attribute key counts as an ID only because the DTD declares it so; without reading the DTD,
// "k1" could not be found. The default for kind and the entity also have to reach a subset that
// starts after the DTD.
const char* const kDtd =
    "<!DOCTYPE r [<!ATTLIST item key ID #IMPLIED kind CDATA \"dflt\">"
    "<!ENTITY ent \"hello\">]>\n"
    "<r><item key=\"k1\">&ent;</item><item key=\"k2\"><x Id=\"x1\">&ent; again</x></item></r>";

// Exactly one of the two is set: an id to look up, or a piece of text whose position is the start.
struct Selection {
  const char* id;      // or null
  const char* before;  // the subset starts at the first "<" of this text
};

// Where allSucceed is false, the test doesn't say which selections fail, just that both ways
// agree.
struct Case {
  const char* name;
  const char* doc;
  std::vector<Selection> selections;
  std::vector<const char*> excluded;  // elements left out, by the text they start with
  bool allSucceed = false;
};

const Case kCases[] = {
    {"nested",
     kNested,
     {{"a1", nullptr},
      {"b1", nullptr},
      {"c1", nullptr},
      {"d1", nullptr},
      {"e1", nullptr},
      {"f1", nullptr},
      {"h1", nullptr},
      {nullptr, "<b Id"},
      {nullptr, "<g Id"},
      {nullptr, "t &amp;"},
      {nullptr, "<r "}},
     {},
     true},
    {"excluded around the subset",
     kNested,
     {{"b1", nullptr}, {"e1", nullptr}, {"h1", nullptr}, {nullptr, "<c Id"}},
     {"<c Id", "<d xmlns"},
     true},
    {"dtd", kDtd, {{"k1", nullptr}, {"k2", nullptr}, {"x1", nullptr}, {nullptr, "<x "}}, {}, true},
    {"id twice",
     "<r><a Id=\"z\"/><b Id=\"z\"/><c Id=\"y\"/></r>",
     {{"z", nullptr}, {"y", nullptr}},
     {}},
    {"two Id attributes",
     "<r><a Id=\"q\" id=\"q\"/><b id=\"w\"/></r>",
     {{"q", nullptr}, {"w", nullptr}},
     {}},
    {"missing id", "<r><a Id=\"a\"/></r>", {{"nope", nullptr}, {"a", nullptr}}, {}},
    {"fault after the subset",
     "<r><a Id=\"a\"><b/></a><c><d></c></r>",
     {{"a", nullptr}, {nullptr, "<b/>"}},
     {}},
    {"undeclared prefix after the subset", "<r><a Id=\"a\"/><n:b/></r>", {{"a", nullptr}}, {}},
};

struct Result {
  bool ok;
  std::string out;
  size_t apex;
};

// Runs one canonicalisation with a fresh XmlCanon. A null index means the walk over the whole
// text, which gives the reference result. apex is compared by the test only after a success.
Result canonicalise(const std::string& doc, const Settings& st, const Selection& sel,
                    const std::vector<size_t>& excluded, XmlCanonIndex* index) {
  XmlCanon c;
  c.canonMode = st.mode;
  c.withComments = st.comments;
  c.sortAttrsByQName = st.sortByQName;
  c.inclusivePrefixes = st.prefixes;
  c.excludeOffsets = excluded;
  c.index = index;
  LogNull log;
  Result r;
  size_t at = sel.before ? doc.find(sel.before) : 0;
  r.ok = c.xmlCanonicalize(doc, sel.id, at, r.out, log);
  r.apex = c.apexOffset;
  return r;
}

}  // namespace

TEST(XmlCanonIndex, SubsetsMatchTheWholeWalk) {
  for (const Case& k : kCases) {
    const std::string doc = k.doc;
    std::vector<size_t> excluded;
    for (const char* e : k.excluded) excluded.push_back(doc.find(e));
    for (const Settings& st : kSettings) {
      // A new index for each setting, so that the build at the second use is exercised under all
      // of them.
      XmlCanonIndex index;
      index.bind(doc);
      // Each selection twice: the index is built at its second use.
      for (int round = 0; round < 2; ++round) {
        for (const Selection& sel : k.selections) {
          Result plain = canonicalise(doc, st, sel, excluded, nullptr);
          Result indexed = canonicalise(doc, st, sel, excluded, &index);
          std::string what = std::string(k.name) + " / " + (sel.id ? sel.id : sel.before) +
                             " / mode " + std::to_string(st.mode);
          if (k.allSucceed) {
            EXPECT_TRUE(plain.ok) << what;
          }
          EXPECT_EQ(plain.ok, indexed.ok) << what;
          // Compared after failures too: output already written before an error must be the same
          // on both ways.
          EXPECT_EQ(plain.out, indexed.out) << what;
          if (plain.ok) {
            EXPECT_EQ(plain.apex, indexed.apex) << what;
          }
        }
      }
      // The index must not become ready for a document that is not well-formed to its end. Those
      // cases are recognised by "fault" or "undeclared" in their names, so renaming a case can
      // change what is expected. A doubled or missing id does not prevent the index.
      EXPECT_EQ(index.ready(), std::string(k.name).find("fault") == std::string::npos &&
                                   std::string(k.name).find("undeclared") == std::string::npos)
          << k.name;
    }
  }
}

// Both texts have the same length and the same Id, so offsets from the wrong text would fit and
// silently give "one". Three calls go past the second use, at which an index for the bound text
// would be built.
TEST(XmlCanonIndex, AnotherTextIsNotLookedUp) {
  std::string doc = "<r><a Id=\"a\">one</a></r>";
  std::string other = "<r><a Id=\"a\">two</a></r>";
  XmlCanonIndex index;
  index.bind(doc);
  Selection sel{"a", nullptr};
  for (int i = 0; i < 3; ++i) {
    Result r = canonicalise(other, kSettings[0], sel, {}, &index);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.out, "<a Id=\"a\">two</a>");
  }
  EXPECT_FALSE(index.ready());
}
