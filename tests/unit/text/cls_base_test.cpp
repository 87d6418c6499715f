// The public-class base: common members and the method frame.
#include "core/cls_base.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "core/cls_global.h"
#include "core/cls_log.h"
#include "core/crit_sec.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/xstring.h"
#include "text/text_ops.h"

namespace varnok {
namespace {

// Holds the one reference that createNewCls hands out and gives it back through decRefCount, even
// when a test returns early. An Owned must not be copied: both copies would give back the same
// reference.
class Owned {
 public:
  Owned() : obj(ClsLog::createNewCls()) {}
  ~Owned() { obj->decRefCount(); }
  ClsLog* obj;
};

// Values below 10 fall back to 100, the default, and not to the nearest limit; values above 100000
// are cut to 100000.
TEST(ClsBase, PercentDoneScaleClamps) {
  Owned o;
  EXPECT_EQ(o.obj->get_PercentDoneScale(), 100);
  const int cases[][2] = {{5, 100},         {9, 100},  {10, 10},
                          {250000, 100000}, {-1, 100}, {100000, 100000}};
  for (const auto& c : cases) {
    o.obj->put_PercentDoneScale(c[0]);
    EXPECT_EQ(o.obj->get_PercentDoneScale(), c[1]) << c[0];
  }
}

// The switch is shared between objects: text put on one changes it, and another can change it
// back. The word is found amid other text and in either spelling of its capitals, and the text
// itself is kept as given.
TEST(ClsBase, UncommonOptionsSwitchesLocking) {
  Owned o;
  XString text("foo singlethreaded bar");
  o.obj->put_UncommonOptions(text);
  EXPECT_TRUE(noLockingSwitch());
  XString out;
  o.obj->get_UncommonOptions(out);
  EXPECT_STREQ(out.getUtf8(), "foo singlethreaded bar");
  Owned other;
  XString multi("MultiThreaded");
  other.obj->put_UncommonOptions(multi);
  EXPECT_FALSE(noLockingSwitch());
  // With both words present, SingleThreaded wins.
  XString both("SingleThreaded MultiThreaded");
  other.obj->put_UncommonOptions(both);
  EXPECT_TRUE(noLockingSwitch());
  // Locking goes back on, since the switch would outlast this test and reach others in the same
  // process.
  other.obj->put_UncommonOptions(multi);
  EXPECT_FALSE(noLockingSwitch());
}

TEST(ClsBase, MethodHeader) {
  Owned o;
  o.obj->logResultInContext("LoadXml", true);
  XString t;
  o.obj->get_LastErrorText(t);
  const std::string s = t.getUtf8();
  // rfind with position 0 can match only at the start, so this is a starts-with test.
  EXPECT_EQ(s.rfind("VarnokLog:\r\n  LoadXml:\r\n    DllDate: ", 0), 0u);
  EXPECT_NE(s.find("    Architecture: Little Endian; 64-bit\r\n"), std::string::npos);
  EXPECT_NE(s.find("    Language: "), std::string::npos);
  EXPECT_NE(s.find("    VerboseLogging: 0\r\n    Success.\r\n  --LoadXml\r\n--VarnokLog\r\n"),
            std::string::npos);
  o.obj->logErrorInContext("Other", "broken");
  o.obj->get_LastErrorText(t);
  EXPECT_EQ(std::string(t.getUtf8()).find("LoadXml"), std::string::npos);
}

// Binary mode keeps the CRLF line ends as written. A file that cannot be opened reads as an empty
// string.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The log text without its elapsed times: "(12ms)", ' ms="12"' and " 12ms" before ")".
std::string withoutTimes(const std::string& s) {
  // Counts the digits from i on. The result is 0 when i is at or past the end, so callers need not
  // check i + 1 first.
  auto digitsAt = [&](size_t i) {
    size_t j = i;
    while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
    return j - i;
  };
  std::string out;
  for (size_t i = 0; i < s.size();) {
    if (s[i] == '(') {
      // For (12ms), n is 2 and n + 4 = 6 characters go: both brackets, the digits and ms. i + 1 +
      // n is at most s.size(), the last position that compare accepts without throwing.
      size_t n = digitsAt(i + 1);
      if (n && s.compare(i + 1 + n, 3, "ms)") == 0) {
        i += n + 4;
        continue;
      }
    }
    if (s.compare(i, 5, " ms=\"") == 0) {
      size_t n = digitsAt(i + 5);
      if (n && i + 5 + n < s.size() && s[i + 5 + n] == '"') {
        i += n + 6;
        continue;
      }
    }
    // Here the closing bracket stays, as it belongs to text that began earlier: c(x 30ms) becomes
    // c(x).
    if (s[i] == ' ') {
      size_t n = digitsAt(i + 1);
      if (n && s.compare(i + 1 + n, 3, "ms)") == 0) {
        i += n + 3;
        continue;
      }
    }
    out += s[i++];
  }
  return out;
}

TEST(ClsBase, ElapsedTimesAreLeftOutOfTheComparedLogs) {
  EXPECT_EQ(withoutTimes("a(12ms) b ms=\"7\" c(x 30ms) d(ms) e 5m)"), "a b c(x) d(ms) e 5m)");
}

// The object's own log takes the header by a shortcut; its tree and debug
// lines must be those of the header written into any log.
TEST(ClsBase, OwnHeaderMatchesHeaderIntoAnyLog) {
  const std::string ownPath = ::testing::TempDir() + "own_header.txt";
  const std::string otherPath = ::testing::TempDir() + "other_header.txt";
  for (bool verbose : {false, true}) {
    // Removed before each round, so that neither file holds lines from the round before.
    std::remove(ownPath.c_str());
    std::remove(otherPath.c_str());
    Owned o;
    XString p(ownPath.c_str());
    o.obj->put_DebugLogFilePath(p);
    o.obj->put_VerboseLogging(verbose);
    o.obj->logResultInContext("Method", false);
    _vnLogger other;
    other.setDebugLogFilePath(otherPath.c_str());
    other.setVerbose(verbose);
    // The same header, result and end of context, written step by step into a separate logger for
    // comparison with the single call above.
    o.obj->logMethodHeaderTo("Method", other);
    logSuccessFailureToLog(false, other);
    other.leaveContext();
    XString ownXml;
    o.obj->get_LastErrorXml(ownXml);
    StringBuffer otherXml;
    other.getXml(otherXml);
    EXPECT_EQ(withoutTimes(ownXml.getUtf8()), withoutTimes(otherXml.getString()));
    EXPECT_EQ(withoutTimes(readFile(ownPath)), withoutTimes(readFile(otherPath)));
    // Without this check, two empty or missing files would compare as equal.
    EXPECT_NE(readFile(ownPath).find(verbose ? "VerboseLogging: 1" : "VerboseLogging: 0"),
              std::string::npos);
  }
  std::remove(ownPath.c_str());
  std::remove(otherPath.c_str());
}

TEST(ClsBase, HeaderClearsAbortAndSaveLastErrorRefusesBlankPaths) {
  Owned o;
  o.obj->put_AbortCurrent(true);
  EXPECT_TRUE(o.obj->get_AbortCurrent());
  o.obj->logResultInContext("M", false);
  EXPECT_FALSE(o.obj->get_AbortCurrent());
  XString blank(" \t\r\n");
  EXPECT_FALSE(o.obj->SaveLastError(blank));
}

TEST(ClsBase, CharsetBytes) {
  LogNull log;
  XString euro("\xE2\x82\xAC");
  DataBuffer out;
  ASSERT_TRUE(stringToCharsetNameBytes("bom:UTF-8", euro, out, false, false, log));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.getData()), out.getSize()),
            "\xEF\xBB\xBF\xE2\x82\xAC");
  DataBuffer latin;
  ASSERT_TRUE(stringToCharsetNameBytes("iso-8859-1", euro, latin, false, false, log));
  ASSERT_EQ(latin.getSize(), 1u);  // written as Windows-1252, which has the euro sign
  EXPECT_EQ(latin.getData()[0], 0x80);
  DataBuffer plain;
  ASSERT_TRUE(stringToBytesByCharsetName("utf-8", euro, plain, log));
  EXPECT_EQ(plain.getSize(), 3u);
  DataBuffer marked;
  ASSERT_TRUE(stringToBytesByCharsetName("bom:utf-8", euro, marked, log));
  EXPECT_EQ(marked.getSize(), 6u);
}

TEST(ClsBase, BytesToText) {
  LogNull log;
  DataBuffer bytes;
  bytes.append("\x80\xE9", 2);
  // The x: shows that decoded text is added after what out already holds.
  XString out("x:");
  ASSERT_TRUE(bytesToStringByCharsetName("windows-1252", bytes, out, log));
  EXPECT_STREQ(out.getUtf8(), "x:\xE2\x82\xAC\xC3\xA9");
  // Hex and base64 are accepted where a charset is: the bytes are then written out as encoded
  // text, not decoded.
  XString hex;
  ASSERT_TRUE(bytesToStringByCharsetName("hex", bytes, hex, log));
  EXPECT_STREQ(hex.getUtf8(), "80E9");
  XString b64;
  ASSERT_TRUE(bytesToStringByCodePage(1, bytes, b64, log));
  EXPECT_STREQ(b64.getUtf8(), "gOk=");
  DataBuffer utf8;
  utf8.append("\xC3\xA9", 2);
  XString same;
  ASSERT_TRUE(bytesToStringByCodePage(65001, utf8, same, log));
  EXPECT_STREQ(same.getUtf8(), "\xC3\xA9");
}

// The holder takes over a reference the caller already owns and adds none. The count is 2, one
// from createNewCls and one from incRefCount, and stays 2 through the three calls; the end of the
// holder brings it to 1, which the last decRefCount gives back.
TEST(ClsBase, HolderKeepsOneReference) {
  ClsLog* obj = ClsLog::createNewCls();
  obj->incRefCount();
  EXPECT_EQ(obj->getRefCount(), 2);
  {
    _clsBaseHolder h;
    h.holdReference(obj);
    h.holdReference(obj);  // the same object again: ignored
    h.holdReference(nullptr);
    EXPECT_EQ(obj->getRefCount(), 2);
  }
  EXPECT_EQ(obj->getRefCount(), 1);
  obj->decRefCount();
}

}  // namespace
}  // namespace varnok

namespace varnok {
namespace {

// A log picks up the global setting when it is built, so both logs here are constructed after the
// call that sets it.
TEST(ClsGlobal, VerboseTlsReachesNewLogs) {
  ClsGlobal* g = ClsGlobal::createNewCls();
  g->put_VerboseTls(true);
  {
    LogNull made;
    EXPECT_TRUE(made.verboseTls());
  }
  g->put_VerboseTls(false);
  LogNull later;
  EXPECT_FALSE(later.verboseTls());
  g->decRefCount();
}

}  // namespace
}  // namespace varnok
