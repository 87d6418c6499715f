// The registry stand-in and the registry helpers over it.
#include "platform/registry.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "core/log_base.h"
#include "core/os_helpers.h"
#include "core/string_buffer.h"

namespace varnok {
namespace {

// Test processes run in parallel (and other checkouts share the temporary
// folder), so each test writes a file of its own.
std::string uniqueRegPath() {
  // The process id separates parallel runs and the test name separates tests within one process,
  // so two tests of this suite cannot overwrite each other's file.
  return ::testing::TempDir() + "registry_test_" + std::to_string(getpid()) + "_" +
         ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".reg";
}

class RegistryTest : public ::testing::Test {
 protected:
  // Must return void, because ASSERT_TRUE leaves the function with a bare return.
  void load(const std::string& text) {
    path_ = uniqueRegPath();
    // The stream is a temporary, destroyed at the end of this statement, so the text is flushed
    // and the file closed before the loader opens it.
    std::ofstream(path_) << text;
    ASSERT_TRUE(platform::loadRegistryFile(path_.c_str()));
  }
  void TearDown() override {
    // Loaded keys are shared by the whole process, so they are dropped here or the next test would
    // start with them.
    platform::clearRegistry();
    // path_ is empty when a test loaded nothing; remove then just fails, and its result is
    // ignored.
    std::remove(path_.c_str());
  }
  std::string path_;
};

const char kInternetSettings[] =
    "Windows Registry Editor Version 5.00\n\n"
    "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings]\n"
    "\"ProxyServer\"=\"http=a:80;https=b:443\"\n"
    "\"ProxyEnable\"=dword:00000001\n"
    "\"Blob\"=hex:01,02,03,04,05\n";

TEST_F(RegistryTest, EmptyUnlessLoaded) {
  platform::clearRegistry();
  StringBuffer out;
  // Starts as true so that the check below proves the call writes false even when it finds
  // nothing.
  bool enabled = true;
  LogNull log;
  EXPECT_FALSE(getIeProxySetting("http", out, enabled, log));
  EXPECT_FALSE(enabled);
  EXPECT_EQ(openHkcuPath("/Software", true), nullptr);
}

TEST_F(RegistryTest, ProxySettingPerScheme) {
  load(kInternetSettings);
  LogNull log;
  StringBuffer out;
  bool enabled = false;
  ASSERT_TRUE(getIeProxySetting("https", out, enabled, log));
  EXPECT_STREQ(out.getString(), "b:443");
  EXPECT_TRUE(enabled);
  ASSERT_TRUE(getIeProxySetting("http", out, enabled, log));
  EXPECT_STREQ(out.getString(), "a:80");
  // A scheme without an entry still succeeds, and out, which held "a:80", is overwritten with
  // empty text.
  ASSERT_TRUE(getIeProxySetting("ftp", out, enabled, log));
  EXPECT_STREQ(out.getString(), "");
}

TEST_F(RegistryTest, SingleProxyAndDisabled) {
  load(
      "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings]\n"
      "\"ProxyServer\"=\"proxy.example:8080\"\n"
      "\"ProxyEnable\"=dword:00000000\n");
  LogNull log;
  StringBuffer out;
  bool enabled = true;
  // A ProxyServer value without scheme= parts serves https as it stands, and a ProxyEnable of 0
  // only clears the flag: the call still succeeds and returns the server.
  ASSERT_TRUE(getIeProxySetting("https", out, enabled, log));
  EXPECT_STREQ(out.getString(), "proxy.example:8080");
  EXPECT_FALSE(enabled);
}

TEST_F(RegistryTest, KeyPathsSkipEmptyPieces) {
  load("[HKEY_LOCAL_MACHINE\\Software\\Microsoft]\n\"x\"=\"1\"\n");
  platform::HKEY key = openHklmPath("//Software//Microsoft/", true);
  ASSERT_NE(key, nullptr);
  StringBuffer out;
  LogNull log;
  EXPECT_TRUE(queryRegValue(key, "x", out, log));
  EXPECT_STREQ(out.getString(), "1");
  closeRegKey(key);
  EXPECT_EQ(openHklmPath("", true), nullptr);
  EXPECT_EQ(openHklmPath("/Software/Missing", true), nullptr);
}

TEST_F(RegistryTest, ValueKinds) {
  load(kInternetSettings);
  platform::HKEY key =
      openHkcuPath("/Software/Microsoft/Windows/CurrentVersion/Internet Settings", true);
  ASSERT_NE(key, nullptr);
  LogNull log;
  StringBuffer out;
  EXPECT_TRUE(queryRegValue(key, "ProxyEnable", out, log));
  EXPECT_STREQ(out.getString(), "1");
  out.clear();
  EXPECT_TRUE(queryRegValue(key, "Blob", out, log));
  // Five bytes come out as two hex digits each, with a space after every second byte.
  EXPECT_STREQ(out.getString(), "0102 0304 05");
  out.clear();
  EXPECT_FALSE(queryRegValue(key, "Missing", out, log));
  closeRegKey(key);
}

TEST_F(RegistryTest, ProductKeysAreCreatedInMemory) {
  platform::clearRegistry();
  LogNull log;
  load("[HKEY_LOCAL_MACHINE\\Software]\n");
  StringBuffer out;
  EXPECT_FALSE(readProductValue("Company", "Product", "QueueDir", out, &log));
  platform::HKEY key = openProductKey("Company", "Product", &log);
  ASSERT_NE(key, nullptr);  // created on the way
  closeRegKey(key);
  // Reopening by path shows that the key outlives the handle closed above.
  platform::HKEY again = openHklmPath("/Software/Company/Product", true);
  EXPECT_NE(again, nullptr);
  closeRegKey(again);
}

TEST_F(RegistryTest, RefusesMalformedFiles) {
  // load() asserts success, so path_ is set by hand here; TearDown still removes the file.
  path_ = uniqueRegPath();
  std::ofstream(path_) << "[HKEY_NOWHERE\\x]\n";
  EXPECT_FALSE(platform::loadRegistryFile(path_.c_str()));
  std::ofstream(path_) << "[HKEY_CURRENT_USER\\x]\n\"v\"=dword:zz\n";
  EXPECT_FALSE(platform::loadRegistryFile(path_.c_str()));
  EXPECT_FALSE(platform::loadRegistryFile("/nonexistent/file.reg"));
}

}  // namespace
}  // namespace varnok
