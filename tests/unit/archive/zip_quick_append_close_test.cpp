// QuickAppend when the archive's close fails (EIO, close_fault.h): what the
// append wrote is put back through the handle held across the close, in the
// archive appended to, even when another archive is renamed over its name at
// that moment; that archive is left as it was.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "archive/cls_zip.h"
#include "archive/cls_zip_entry.h"
#include "close_fault.h"
#include "core/data_buffer.h"
#include "core/xstring.h"
#include "fileio/test_support.h"

using namespace varnok;

namespace {

std::string archiveOf(const std::vector<std::pair<std::string, std::string>>& entries) {
  ClsZip* zip = ClsZip::createNewCls();
  for (const auto& [name, text] : entries) {
    XString n(name.c_str()), t(text.c_str());
    ClsZipEntry* e = zip->AppendString(n, t);
    if (e) e->decRefCount();
  }
  DataBuffer out;
  const bool ok = zip->WriteToMemory(out);
  zip->decRefCount();
  return ok ? std::string(reinterpret_cast<const char*>(out.getData()), out.getSize()) : "";
}

bool quickAppend(const std::string& path, std::string& log) {
  ClsZip* zip = ClsZip::createNewCls();
  XString n("new.txt"), t("appended"), p(path.c_str()), text;
  ClsZipEntry* e = zip->AppendString(n, t);
  if (e) e->decRefCount();
  const bool ok = zip->QuickAppend(p);
  zip->get_LastErrorText(text);
  log = text.getUtf8();
  zip->decRefCount();
  return ok;
}

class QuickAppendCloseTest : public vtest::ScratchDir {};

TEST_F(QuickAppendCloseTest, AFailedClosePutsBackThroughTheHeldHandle) {
  const std::string before = archiveOf({{"a.txt", "alpha"}, {"b.txt", "beta"}});
  const std::string other = archiveOf(
      {{"o1.txt", "one"}, {"o2.txt", "two"}, {"o3.txt", "three"}, {"o4", "4"}, {"o5", "5"}});
  ASSERT_FALSE(before.empty());
  ASSERT_FALSE(other.empty());
  for (const bool renamedOver : {false, true}) {
    SCOPED_TRACE(renamedOver ? "another archive renamed over it" : "alone");
    unlink(path("first.zip").c_str());
    writeFile("old.zip", before);
    ASSERT_EQ(link(path("old.zip").c_str(), path("first.zip").c_str()), 0);  // the appended one
    writeFile("other.zip", other);
    vtest::armCloseEio(path("old.zip"), renamedOver ? path("other.zip") : "");
    std::string log;
    EXPECT_FALSE(quickAppend(path("old.zip"), log));
    EXPECT_TRUE(vtest::closeEioFired());
    EXPECT_NE(log.find("EIO"), std::string::npos) << log;
    EXPECT_NE(log.find("The archive is put back as it was before the append."), std::string::npos)
        << log;
    EXPECT_EQ(readFile("first.zip"), before);
    EXPECT_EQ(readFile("old.zip"), renamedOver ? other : before);
  }
}

// The archive moves away between QuickAppend's look at it and its open for
// the update: the open finds no file and makes none (no empty archive is
// left at the name), and the archive that moved is as it was.
TEST_F(QuickAppendCloseTest, AnArchiveGoneBeforeTheOpenIsNotMadeAnew) {
  const std::string before = archiveOf({{"a.txt", "alpha"}});
  ASSERT_FALSE(before.empty());
  writeFile("old.zip", before);
  vtest::armMoveBeforeOpen(path("old.zip"), path("moved.zip"));
  std::string log;
  EXPECT_FALSE(quickAppend(path("old.zip"), log));
  EXPECT_TRUE(vtest::closeEioFired());
  EXPECT_FALSE(exists("old.zip")) << log;
  EXPECT_EQ(readFile("moved.zip"), before);
}

}  // namespace
