// PE32 resources: named resources added and removed and an icon group
// replaced by an icotool-made icon, each written image then read by
// python3-pefile (checksum, sections, resource leaves) and wrestool; the
// refusals when other sections or appended data would move.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "archive/pe_exe_image.h"
#include "core/log_base.h"
#include "core/logger.h"
#include "core/string_buffer.h"

using namespace varnok;
namespace fs = std::filesystem;

namespace {

// Builds small executables with a Python script, edits their resources through ExeImage and has
// outside tools read the written files, so a mistake shared by the library's reader and writer
// still shows. Each test loads an image, changes it in memory and then writes it to a new path;
// the changes reach disk only at that write. The checks compare text printed by the scripts and
// tools, so they depend on its exact wording. The files made here live in a scratch directory that
// is emptied before and removed after each test.
const std::string kFixtures = std::string(VARNOK_SOURCE_DIR) + "/tests/fixtures/pe/";

// Runs the command through the shell and returns its output with stderr mixed in. A command that
// redirects stdout to a file sends stderr there too, because the 2>&1 is added after the
// redirection; a tool's warning would then end up in the extracted file.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // pclose waits for the command and gives its wait status, which is zero only after a normal exit
  // with code 0. A failure is recorded but doesn't stop the test, and the output is still
  // returned.
  int rc = pclose(p);
  EXPECT_EQ(rc, 0) << cmd << "\n" << out;
  return out;
}

// A file that can't be opened gives an empty string, so callers see the failure in their own
// comparison.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class PeResources : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side out of each other's directory;
    // tests within one process reuse the same path, hence the removal first.
    dir = fs::temp_directory_path() / ("vn_pe_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    exe = (dir / "in.exe").string();
    run("/usr/bin/python3 " + kFixtures + "make_pe.py " + exe);
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string pefile(const std::string& path) {
    return run("/usr/bin/python3 " + kFixtures + "check_pe.py " + path);
  }
  fs::path dir;
  std::string exe;
};

TEST_F(PeResources, AddFindAndRemoveNamedResource) {
  LogNull log;
  auto img = ExeImage::loadExeFile(exe.c_str(), log);
  ASSERT_TRUE(img);
  const unsigned char* data = nullptr;
  uint32_t size = 0;
  ASSERT_TRUE(img->findNamedResource("OLDDATA", data, size, nullptr));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), size), "old resource data");
  // Resource names are matched with their case: the lower-case form of a name just found must
  // miss.
  EXPECT_FALSE(img->findNamedResource("olddata", data, size, nullptr));

  // 70000 bytes plus the three of "end" give the 70003 expected below, and 7a is the code of 'z'.
  // The different tail makes a cut or shifted copy fail the byte comparison.
  std::string payload(70000, 'z');
  payload += "end";
  std::ofstream(dir / "payload.bin", std::ios::binary) << payload;
  ASSERT_TRUE(img->addNamedResource("ZIPDATA", (dir / "payload.bin").string(), log));
  std::string out = (dir / "out.exe").string();
  ASSERT_TRUE(img->writeExeFile(out.c_str(), nullptr, log));
  std::string facts = pefile(out);
  EXPECT_NE(facts.find("checksum ok"), std::string::npos) << facts;
  // The code section must keep its address, size and file offset while the resources grow.
  EXPECT_NE(facts.find("section .text 0x1000 0x200 0x200"), std::string::npos) << facts;
  EXPECT_NE(facts.find("res 10/ZIPDATA/1 70003 7a7a7a7a"), std::string::npos) << facts;
  EXPECT_NE(facts.find("res 10/OLDDATA/1033 17"), std::string::npos) << facts;
  // An icon group is a 6-byte header plus 14 bytes per icon, so 48 means three icons: the old
  // group came through untouched.
  EXPECT_NE(facts.find("res 14/1/1033 48"), std::string::npos) << facts;
  std::string listing = run("wrestool -l " + out);
  EXPECT_NE(listing.find("--name='ZIPDATA'"), std::string::npos) << listing;
  run("wrestool -x --raw --type=10 --name=ZIPDATA " + out + " > " + (dir / "x.bin").string());
  EXPECT_TRUE(readFile(dir / "x.bin") == payload);

  // Removal starts from the written file, so the library must also read back and rebuild its own
  // output.
  auto again = ExeImage::loadExeFile(out.c_str(), log);
  ASSERT_TRUE(again);
  ASSERT_TRUE(again->findNamedResource("ZIPDATA", data, size, nullptr));
  EXPECT_EQ(size, payload.size());
  again->removeNamedResource("ZIPDATA");
  std::string out2 = (dir / "out2.exe").string();
  ASSERT_TRUE(again->writeExeFile(out2.c_str(), nullptr, log));
  listing = run("wrestool -l " + out2);
  EXPECT_EQ(listing.find("ZIPDATA"), std::string::npos) << listing;
  EXPECT_NE(listing.find("OLDDATA"), std::string::npos) << listing;
  EXPECT_NE(pefile(out2).find("checksum ok"), std::string::npos);
}

TEST_F(PeResources, IcotoolIconBecomesTheFirstGroup) {
  run("/usr/bin/python3 " + kFixtures + "make_pngs.py " + dir.string() + " 16 32 48 64");
  std::string ico = (dir / "new.ico").string();
  run("icotool -c -o " + ico + " " + (dir / "i16.png").string() + " " + (dir / "i32.png").string() +
      " " + (dir / "i48.png").string() + " " + (dir / "i64.png").string());
  LogNull log;
  auto img = ExeImage::loadExeFile(exe.c_str(), log);
  ASSERT_TRUE(img);
  ASSERT_TRUE(img->replaceIconGroup(ico, 0, log));
  std::string out = (dir / "icon.exe").string();
  ASSERT_TRUE(img->writeExeFile(out.c_str(), nullptr, log));
  std::string facts = pefile(out);
  EXPECT_NE(facts.find("checksum ok"), std::string::npos) << facts;
  // One group (201, language 1033) of four entries, and icons 1 to 4 holding the PNG images.
  EXPECT_NE(facts.find("res 14/201/1033 62 0000010004001010"), std::string::npos) << facts;
  for (int i = 1; i <= 4; ++i)
    EXPECT_NE(facts.find("res 3/" + std::to_string(i) + "/1033 "), std::string::npos) << facts;
  // Numbering stops at 4, so no fifth icon follows the new ones.
  EXPECT_EQ(facts.find("res 3/5/"), std::string::npos) << facts;
  // The leading bytes are little-endian: 0x28 is a 40-byte bitmap header and 0x40 a width of 64,
  // which ties icon 4 to the largest image.
  EXPECT_NE(facts.find("res 3/4/1033 1072 2800000040000000"), std::string::npos) << facts;
  // icotool reads the group back as an icon with the four sizes.
  run("wrestool -x --type=14 " + out + " > " + (dir / "back.ico").string());
  std::string info = run("icotool -l " + (dir / "back.ico").string());
  for (const char* w : {"--width=16", "--width=32", "--width=48", "--width=64"})
    EXPECT_NE(info.find(w), std::string::npos) << info;

  // The image has a single group, so index 5 is out of range; an icon file that doesn't exist is
  // refused as well.
  EXPECT_FALSE(img->replaceIconGroup(ico, 5, log));
  EXPECT_FALSE(img->replaceIconGroup((dir / "missing.ico").string(), 0, log));
}

TEST_F(PeResources, RefusalsAndLoadErrors) {
  LogNull log;
  for (const char* flag : {"--after", "--overlay"}) {
    // Adding 2 to the flag skips its dashes, so "--after" gives rafter.exe.
    std::string path = (dir / (std::string("r") + (flag + 2) + ".exe")).string();
    run("/usr/bin/python3 " + kFixtures + "make_pe.py " + path + " " + flag);
    auto img = ExeImage::loadExeFile(path.c_str(), log);
    ASSERT_TRUE(img) << flag;
    std::ofstream(dir / "p.bin") << "payload";
    // Adding succeeds even for these layouts; the refusal comes only when the file is written.
    ASSERT_TRUE(img->addNamedResource("ZIPDATA", (dir / "p.bin").string(), log));
    // A new logger for each flag keeps the first refusal's message from satisfying the second
    // check.
    _vnLogger errors;
    EXPECT_FALSE(img->writeExeFile((dir / "refused.exe").c_str(), nullptr, errors)) << flag;
    StringBuffer text;
    errors.getText(text);
    EXPECT_NE(strstr(text.getString(), "Refusing to rebuild the resources"), nullptr) << flag;
  }
  // The two signature letters are swapped, so the load must fail on the signature.
  std::ofstream(dir / "not.exe") << "ZM not an executable at all, just text of some length.....";
  _vnLogger errors;
  EXPECT_FALSE(ExeImage::loadExeFile((dir / "not.exe").c_str(), errors));
  StringBuffer text;
  errors.getText(text);
  EXPECT_NE(strstr(text.getString(), "Failed to find DOS signature"), nullptr);
}

TEST_F(PeResources, SectionsClaimingDataFarOutsideTheFileAreRefused) {
  // A fuzzer-found image whose sections lie gigabytes past the file's end:
  // the rewrite is refused instead of allocating for them.
  std::string bytes = readFile(kFixtures + "huge_section_offset.bin");
  // The image starts at the third byte of the fixture; this check keeps size() - 2 from wrapping
  // round.
  ASSERT_GT(bytes.size(), 2u);
  LogNull log;
  auto img = ExeImage::loadExeBytes(reinterpret_cast<const unsigned char*>(bytes.data()) + 2,
                                    bytes.size() - 2, log);
  // Loading accepts the image, so the refusal under test is the writer's.
  ASSERT_TRUE(img);
  _vnLogger errors;
  EXPECT_FALSE(img->writeExeFile((dir / "never.exe").c_str(), nullptr, errors));
  StringBuffer text;
  errors.getText(text);
  EXPECT_NE(strstr(text.getString(), "Failed to calculate load addrs"), nullptr) << text.getString();
}

}  // namespace
