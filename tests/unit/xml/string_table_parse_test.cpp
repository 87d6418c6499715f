#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "../text/buffer_text.h"
#include "core/data_buffer.h"
#include "core/hash_map.h"
#include "core/log_base.h"
#include "core/parse_engine.h"
#include "core/ptr_array.h"
#include "core/string_buffer.h"
#include "core/string_table.h"
#include "core/xstring.h"

namespace varnok {
namespace {

using test::str;

std::vector<std::string> all(_vnStringTable& t) {
  std::vector<std::string> v;
  for (int i = 0; i < t.numStrings(); ++i) {
    StringBuffer sb;
    t.getStringSb(i, sb);
    v.push_back(str(sb));
  }
  return v;
}

std::string tempPath(const char* name) {
  return "/tmp/varnok_st_" + std::to_string(getpid()) + name;
}

TEST(StringTable, Splitting) {
  _vnStringTable t;
  t.splitAndAppend("a,b,,c", ',', false, false);
  EXPECT_EQ(all(t), (std::vector<std::string>{"a", "b", "", "c"}));
  t.clear();
  t.splitAndAppend("\"x,y\",z", ',', true, false);
  EXPECT_EQ(all(t), (std::vector<std::string>{"\"x,y\"", "z"}));
  t.clear();
  t.splitAndAppend("", ',', false, false);
  t.splitAndAppend("p,", ',', false, false);
  EXPECT_EQ(all(t), (std::vector<std::string>{"", "p", ""}));
  t.clear();
  t.splitAndAppend("a\\,b,c", ',', false, true);
  EXPECT_EQ(all(t), (std::vector<std::string>{"a\\,b", "c"}));
  StringBuffer sb("kept");
  EXPECT_FALSE(t.getStringSb(t.numStrings(), sb));
  EXPECT_EQ(str(sb), "kept");
  EXPECT_FALSE(t.appendSb(false, StringBuffer("")));
}

TEST(StringTable, SearchAndLines) {
  _vnStringTable t;
  t.appendLines("abc\r\n\r\nxyz\n");
  EXPECT_EQ(all(t), (std::vector<std::string>{"abc", "", "xyz"}));
  EXPECT_EQ(t.findSubstring(0, "cx", true), -1);  // never across two strings
  EXPECT_EQ(t.findSubstring(0, "XY", false), 2);
  EXPECT_EQ(t.findSubstring(1, "", true), 1);
  EXPECT_EQ(t.findSubstring(0, "", false), -1);
  StringBuffer out;
  t.appendAllCrLf(out);
  EXPECT_EQ(str(out), "abc\r\n\r\nxyz\r\n");
}

TEST(StringTable, Files) {
  LogNull log;
  std::string path = tempPath("lines.txt");
  {
    std::ofstream f(path, std::ios::binary);
    f << std::string(25, 'x') << "\r\nshort\n";
  }
  _vnStringTable t;
  XString xp(path.c_str());
  ASSERT_TRUE(t.loadFromFile(10, "utf-8", xp, log));
  auto v = all(t);
  ASSERT_EQ(v.size(), 4u);
  EXPECT_EQ(v[0].size(), 9u);
  EXPECT_EQ(v[2].size(), 7u);
  EXPECT_EQ(v[3], "short");
  EXPECT_FALSE(t.loadFromFile(10, "no-such-charset-name", xp, log));
  {
    std::ofstream f(path, std::ios::binary);
    f << "\xef\xbb\xbfone\n";
  }
  _vnStringTable bom;
  ASSERT_TRUE(bom.loadFromFile(100, "utf-8", xp, log));
  EXPECT_EQ(all(bom), (std::vector<std::string>{"one"}));
  _vnStringTable l;
  l.appendSb(true, StringBuffer("caf\xc3\xa9"));
  DataBuffer rendered;
  ASSERT_TRUE(l.renderLines("iso-8859-1", rendered, log));
  std::string bytes(reinterpret_cast<const char*>(rendered.getData()), rendered.getSize());
  EXPECT_EQ(bytes, "caf\xe9\r\n");
  EXPECT_FALSE(l.renderLines("no-such-charset-name", rendered, log));
  {
    std::ofstream f(path, std::ios::binary);
    f << bytes;
  }
  _vnStringTable back;
  ASSERT_TRUE(back.loadFromFile(100, "iso-8859-1", xp, log));
  EXPECT_EQ(all(back), (std::vector<std::string>{"caf\xc3\xa9"}));
  std::remove(path.c_str());
}

TEST(ParseEngine, Scanning) {
  ParseEngine pe;
  pe.setString("a\"b;c\";d");
  StringBuffer out;
  pe.captureToCharQuoted(';', out);
  EXPECT_EQ(str(out), "a\"b;c\"");
  EXPECT_EQ(*pe.current(), ';');
  pe.setString("x(y)z) more");
  out.clear();
  pe.nextChar();
  EXPECT_TRUE(pe.captureBalanced('(', ')', 1, out));
  EXPECT_EQ(str(out), "(y)z)");
  pe.setString("abc end xyz");
  out.clear();
  EXPECT_TRUE(pe.seekAndCopyNoCase("END", out));
  EXPECT_EQ(str(out), "abc end");
  EXPECT_EQ(*pe.current(), ' ');
  EXPECT_FALSE(pe.seekPast("nope"));
  pe.setString("  \t42x");
  pe.skipFourChars(' ', '\t', '\r', '\n');
  int v = -1;
  EXPECT_TRUE(pe.captureInt(v));
  EXPECT_EQ(v, 42);
  EXPECT_FALSE(pe.captureInt(v));
  EXPECT_EQ(v, 0);
  EXPECT_EQ(pe.nextChar(), 'x');
  EXPECT_TRUE(pe.atEnd());
  EXPECT_EQ(pe.nextChar(), 0);
  pe.setString("k=\\\"v\\\";rest");
  out.clear();
  pe.seekPast("=");
  pe.captureToCharUnescaped(';', out);
  EXPECT_EQ(str(out), "\\\"v\\\"");
  pe.setString("a,b;c");
  EXPECT_FALSE(pe.seekCharUnlessStop(';', ','));
  pe.setString("\x1b$B\"x;\x1b(B;tail");
  out.clear();
  pe.captureToCharQuotedIso2022(';', out);
  EXPECT_EQ(str(out), "\x1b$B\"x;\x1b(B");
}

TEST(HashMap, BucketsEntriesAndXml) {
  EXPECT_EQ(_vnHashMap(0).getBucketCount(), 521u);
  EXPECT_EQ(_vnHashMap(50).getBucketCount(), 101u);
  EXPECT_EQ(_vnHashMap(1000).getBucketCount(), 1000u);
  EXPECT_EQ(_vnHashMap::hashKey("\xe9", 1), 5381u * 33 + static_cast<uint32_t>(-23));
  _vnHashMap m;
  m.insertString("k", "one");
  m.insertString("k", "two");
  EXPECT_EQ(m.getNumEntries(), 1);
  StringBuffer v;
  EXPECT_TRUE(m.lookupString("k", v));
  EXPECT_EQ(str(v), "two");
  m.insertKey("set");
  EXPECT_TRUE(m.contains("set"));
  EXPECT_EQ(m.lookup("set"), nullptr);
  EXPECT_FALSE(m.lookupString("set", v));
  ExtPtrArray pairs;
  EXPECT_FALSE(m.exportPairs(pairs));  // an entry without a value
  pairs.removeAllObjects();
  EXPECT_TRUE(m.remove("set"));
  EXPECT_FALSE(m.remove("set"));
  m.insertString("a&b", "<1>");
  StringBuffer xml;
  EXPECT_TRUE(m.toXmlSb(xml));
  _vnHashMap back;
  LogNull log;
  EXPECT_TRUE(back.loadXmlSb(xml, log));
  EXPECT_EQ(back.getNumEntries(), 2);
  EXPECT_TRUE(back.lookupString("a&b", v));
  EXPECT_EQ(str(v), "<1>");
  _vnHashMap empty;
  StringBuffer ex;
  empty.toXmlSb(ex);
  EXPECT_EQ(str(ex),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<hashtable>\r\n</hashtable>\r\n");
  _vnStringTable keys;
  EXPECT_TRUE(back.appendKeysToStringTable(keys));
  EXPECT_EQ(keys.numStrings(), 2);
}

}  // namespace
}  // namespace varnok
