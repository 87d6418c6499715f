// The JSON node model, scanner, emitter and path resolver.
#include <gtest/gtest.h>

#include <string>

#include "core/log_base.h"
#include "core/string_buffer.h"
#include "data/json_emit.h"
#include "data/json_node.h"
#include "data/json_text.h"

using namespace varnok;

namespace {

// Parses text into a _vnJsonDoc and mostly checks it by emitting the tree again and comparing the
// text. Doc owns the document, so node pointers taken from root() are valid only while the Doc
// lives and the node has not been deleted. The later tests edit members by index, hold
// reference-counted cells that outlive their nodes, and resolve or create nodes by path.
struct Doc {
  _vnJsonDoc* doc = _vnJsonDoc::createNewObject();
  LogNull log;
  ~Doc() { delete doc; }
  bool parse(const std::string& text) {
    DataBuffer db;
    db.append(text.data(), static_cast<uint32_t>(text.size()));
    return doc->parseJsonDoc(db, true, nullptr, log);
  }
  std::string emit(bool compact, bool crlf = false) {
    StringBuffer out;
    JsonEmitParams p;
    p.compact = compact;
    p.crlf = crlf;
    // EXPECT lets the helper go on after a failed emit, so the caller still gets the partial text
    // to compare.
    EXPECT_TRUE(doc->m_root->emitObject(out, p));
    return std::string(out.getString(), out.length());
  }
  _vnJsonObject* root() { return doc->m_root; }
};

std::string decoded(const std::string& stored) {
  StringBuffer out;
  jsonUnescapeAppend(stored.data(), static_cast<uint32_t>(stored.size()), out);
  return std::string(out.getString(), out.length());
}

}  // namespace

TEST(JsonText, EscapesDecode) {
  EXPECT_EQ(decoded(R"(a\"b\\c\/d\n\t)"), "a\"b\\c/d\n\t");
  EXPECT_EQ(decoded(R"(\u00e9)"), "\xC3\xA9");
  // A surrogate pair is one code point (4 bytes), a lone half U+FFFD.
  EXPECT_EQ(decoded(R"(\ud83d\ude00)"), "\xF0\x9F\x98\x80");
  // Only the lone half is replaced; the x after it is kept.
  EXPECT_EQ(decoded(R"(\ud83dx)"), "\xEF\xBF\xBDx");
  EXPECT_EQ(decoded(R"(\ude00)"), "\xEF\xBF\xBD");
  EXPECT_EQ(decoded(R"(a\qb)"), "ab");  // unknown escape: both bytes go
  EXPECT_EQ(decoded("ab\\"), "ab");     // final backslash dropped
  EXPECT_EQ(decoded(R"(\u12)"), "12");  // short \u: backslash and u go
}

TEST(JsonScan, LenientForms) {
  struct Case {
    const char* in;
    const char* compact;
  } cases[] = {
      {"", "{}"},
      {"no braces", "{}"},
      {"\xEF\xBB\xBF // log prefix {\"a\":1} trailing", "{\"a\":1}"},
      {"[{\"x\":1},{\"y\":2}]", "{\"x\":1}"},
      {"[1,2]", "{}"},
      {"{\"a\":1,,\"b\":2,}", "{\"a\":1,\"b\":2}"},
      {"{\"a\" 1 \"b\":2}", "{\"a\":2}"},  // up to the next ':'
      {"{a:1,\"b\":2}", "{\"b\":2}"},
      // what is no JSON number or literal is emitted as a string of its text
      {"{\"a\":'x'}", "{\"a\":\"'x'\"}"},
      {"{\"a\": ,\"b\":1}", "{\"a\":\"\",\"b\":1}"},
      {"{\"n\":1.50,\"e\":1e3,\"t\":True}", "{\"n\":1.50,\"e\":1e3,\"t\":\"True\"}"},
      {"{\"a\":-,\"b\":01,\"c\":-0.5e+7}", "{\"a\":\"-\",\"b\":\"01\",\"c\":-0.5e+7}"},
      // and string text is escaped where it must be
      {"{\"s\":\"a\x01\\qb\"}", "{\"s\":\"a\\u0001\\\\qb\"}"},
      {"{\"d\":1,\"d\":2}", "{\"d\":1,\"d\":2}"},
      {"{\"s\":\"\\u00e9\\/\"}", "{\"s\":\"\\u00e9\\/\"}"},
      {"{\"o\":{},\"a\":[],\"b\":[[],{}]}", "{\"o\":{},\"a\":[],\"b\":[[],{}]}"},
  };
  // Parsing succeeds for each input, even an empty one, which gives an empty root. With an array
  // at the top, its first object becomes the root, so [1,2] yields {}. A member with an unquoted
  // name is dropped along with its value, while duplicate names are both kept.
  for (const Case& c : cases) {
    Doc d;
    ASSERT_TRUE(d.parse(c.in)) << c.in;
    EXPECT_EQ(d.emit(true), c.compact) << c.in;
  }
}

TEST(JsonScan, CutOffKeepsWhatWasRead) {
  Doc d;
  ASSERT_TRUE(d.parse("{\"a\":\"x\",\"b\":\"unterminated"));
  // b counts as a member because its name was read, though its string never ended and so gave no
  // value.
  EXPECT_EQ(d.root()->getNumMembers(), 2);
  EXPECT_EQ(d.root()->getValueAt(1), nullptr);
  StringBuffer out;
  JsonEmitParams p;
  EXPECT_FALSE(d.root()->emitObject(out, p));  // a member without value
  Doc e;
  // The end of a bare value is known only from the character after it, so 12 at the very end of
  // the input is not stored.
  ASSERT_TRUE(e.parse("{\"a\":12"));  // a bare value with no terminator
  EXPECT_EQ(e.root()->getValueAt(0), nullptr);
}

TEST(JsonEmit, IndentedLayout) {
  Doc d;
  ASSERT_TRUE(d.parse("{\"n\":1,\"arr\":[true,{\"s\":\"x\"}],\"e\":{}}"));
  // An object parsed as {} stays on one line even in the indented layout; compare the emptied
  // object in the next test.
  EXPECT_EQ(d.emit(false),
            "{\n  \"n\": 1,\n  \"arr\": [\n    true,\n    {\n      \"s\": \"x\"\n    }\n  ],\n"
            "  \"e\": {}\n}\n");
  EXPECT_EQ(d.emit(false, true).substr(0, 3), "{\r\n");
}

TEST(JsonEmit, EmptiedObjectAndArray) {
  Doc d;
  ASSERT_TRUE(d.parse("{\"o\":{\"x\":1},\"a\":[]}"));
  _vnJsonObject* o = d.root()->getValueAt(0)->object();
  o->deleteMemberAt(0);
  EXPECT_EQ(d.emit(true), "{\"o\":{},\"a\":[]}");
  // An object emptied by deletion puts its closing brace on a new line, unlike one that was parsed
  // empty. An array breaks the line even when it was parsed empty.
  EXPECT_EQ(d.emit(false), "{\n  \"o\": {\n  },\n  \"a\": [\n  ]\n}\n");
}

TEST(JsonEmit, OmitEmptyDropsTrailingComma) {
  Doc d;
  ASSERT_TRUE(d.parse("{\"a\":1,\"b\":\"\",\"c\":[],\"d\":{}}"));
  for (bool compact : {true, false}) {
    StringBuffer out;
    JsonEmitParams p;
    p.compact = compact;
    p.crlf = false;
    p.omitEmpty = true;
    ASSERT_TRUE(d.root()->emitObject(out, p));
    // b, c and d are all left out, so no comma may remain after the 1.
    EXPECT_EQ(std::string(out.getString()), compact ? "{\"a\":1}" : "{\n  \"a\": 1\n}\n");
  }
}

TEST(JsonModel, TextStorageAndEdits) {
  Doc d;
  ASSERT_TRUE(d.parse("{}"));
  _vnJsonObject* r = d.root();
  EXPECT_EQ(r->getNumMembers(), 0);
  EXPECT_FALSE(r->m_hasMembers);
  StringBuffer name("k"), t15("123456789012345"), t16("1234567890123456");
  // Index -1 appends and index 0 inserts in front, so the 16-character text ends up at 0 and the
  // 15-character one at 1. Both go under the name k, as adding does not reject duplicates.
  ASSERT_TRUE(r->addTextAt(-1, name, t15, true, d.log));
  ASSERT_TRUE(r->addTextAt(0, name, t16, true, d.log));
  // 15 characters is the longest text kept inline here; one more moves it to the heap.
  EXPECT_EQ(r->getValueAt(1)->m_storage, _vnJsonValue::kInline);
  EXPECT_EQ(r->getValueAt(0)->m_storage, _vnJsonValue::kHeap);
  EXPECT_TRUE(r->swapMembers(1, 1));
  EXPECT_FALSE(r->swapMembers(0, 5));
  EXPECT_FALSE(r->swapMembers(-1, 0));
  // A target of -1 means the end, so the 16-character text moves from index 0 to 1, where it is
  // read back below.
  EXPECT_TRUE(r->moveMember(0, -1));
  StringBuffer text;
  r->getValueTextAt(1, text);
  EXPECT_STREQ(text.getString(), "1234567890123456");
  // Deleting at an index past the end reports success, whereas swapMembers fails on one.
  EXPECT_TRUE(r->deleteMemberAt(7));
  EXPECT_EQ(r->getTypeAt(7), -1);
}

TEST(JsonModel, CellsClearedWhenNodesGo) {
  Doc d;
  ASSERT_TRUE(d.parse("{\"o\":{\"a\":[1,2]}}"));
  // The cell stands between the caller and the node: lockPointer gives the node, or null once it
  // is gone, and each lock that succeeds is paired with unlockPointer.
  _vnWeakPtr* obj = d.root()->getObjectAt(0);
  ASSERT_NE(obj, nullptr);
  auto* inner = static_cast<_vnJsonObject*>(obj->lockPointer());
  ASSERT_NE(inner, nullptr);
  _vnWeakPtr* arr = inner->getArrayAt(0);
  obj->unlockPointer();
  ASSERT_NE(arr, nullptr);
  // Deleting o takes its whole subtree along, so the cell of the nested array must be cleared too.
  d.root()->deleteMemberAt(0);
  EXPECT_EQ(obj->lockPointer(), nullptr);
  EXPECT_EQ(arr->lockPointer(), nullptr);
  // The cells outlive their nodes and are given up by dropping the references obtained above.
  obj->decRefCount();
  arr->decRefCount();
}

TEST(JsonModel, DeepNestingNeedsNoStack) {
  // Scanning, emitting, searching and destroying 200,000 levels.
  const int depth = 200000;
  std::string text;
  for (int i = 0; i < depth; ++i) text += "{\"a\":[";
  text += "{\"z\":1}";
  Doc d;
  ASSERT_TRUE(d.parse(text));
  StringBuffer out;
  JsonEmitParams p;
  ASSERT_TRUE(d.root()->emitObject(out, p));
  // The input never closes its 200,000 levels, and the emitter adds the missing ]} to each:
  // 1,200,007 bytes in, 1,600,007 out. The sum holds only if the default JsonEmitParams emit
  // compact text.
  EXPECT_EQ(out.length(), text.size() + 2u * depth);
  StringBuffer z("z");
  _vnWeakPtr* hit = d.root()->findObjectWithMember(z);
  ASSERT_NE(hit, nullptr);
  hit->decRefCount();
  std::string path;
  for (int i = 0; i < 1000; ++i) path += "a[0].";
  path += "a[0].z";
  _vnJsonBase* node = d.root()->navigate(path.c_str(), '.', false, 0, 0, 0, 0, 0, d.log);
  EXPECT_EQ(node, nullptr);  // the 1001st object has no member z
}

TEST(JsonPath, ResolveAndCreate) {
  Doc d;
  ASSERT_TRUE(
      d.parse("{\"items\":[{\"name\":\"a\"},{\"name\":\"b\"},{\"name\":\"c\"}],\"x y\":1}"));
  _vnJsonObject* r = d.root();
  // i is handed to navigate as the index that [i] and [iter] stand for. A path that finds nothing
  // and a value that is empty both come back as "".
  auto text = [&](const char* path, int i = 0) {
    _vnJsonBase* n = r->navigate(path, '.', false, 0, 0, i, 0, 0, d.log);
    StringBuffer out;
    if (n && n->m_nodeKind == kJsonValue) static_cast<_vnJsonValue*>(n)->getValueText(out);
    return std::string(out.getString());
  };
  EXPECT_EQ(text("items[i].name", 2), "c");
  EXPECT_EQ(text("items[iter].name", 1), "b");
  // The leading space and dot are skipped, and the index x resolves to element 0.
  EXPECT_EQ(text(" .items[x].name"), "a");
  EXPECT_EQ(text("x y"), "1");
  EXPECT_EQ(text("items[-1].name"), "");
  EXPECT_EQ(r->navigate("items[*]", '.', false, 0, 0, 0, 0, 0, d.log), nullptr);
  // With the create flag set, missing steps are made on the way: a and b become objects and c an
  // empty string.
  ASSERT_NE(r->navigate("a.b.c", '.', true, 0, 0, 0, 0, 0, d.log), nullptr);
  // Creating list[5] makes an array with a single empty element, not six, as the emitted text
  // shows.
  ASSERT_NE(r->navigate("list[5]", '.', true, 0, 0, 0, 0, 0, d.log), nullptr);
  EXPECT_EQ(d.emit(true),
            "{\"items\":[{\"name\":\"a\"},{\"name\":\"b\"},{\"name\":\"c\"}],\"x y\":1,"
            "\"a\":{\"b\":{\"c\":\"\"}},\"list\":[\"\"]}");
  // Mode 2 removes the last member; an index step is never removed.
  EXPECT_EQ(r->navigate("a.b.c", '.', false, 0, 2, 0, 0, 0, d.log), nullptr);
  EXPECT_NE(r->navigate("list[0]", '.', false, 0, 2, 0, 0, 0, d.log), nullptr);
  // Only c has gone; its parent b stays behind as an empty object.
  EXPECT_EQ(d.emit(true),
            "{\"items\":[{\"name\":\"a\"},{\"name\":\"b\"},{\"name\":\"c\"}],\"x y\":1,"
            "\"a\":{\"b\":{}},\"list\":[\"\"]}");
}
