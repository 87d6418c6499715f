// ZipEntry.UnzipToStream into a stream whose sink file's commit fails (an
// EIO at its rename, close_fault.h) reports the failure, and the file that
// stood at the name stays.
#include <gtest/gtest.h>

#include <string>

#include "archive/cls_zip.h"
#include "archive/cls_zip_entry.h"
#include "close_fault.h"
#include "core/xstring.h"
#include "fileio/cls_stream.h"
#include "fileio/test_support.h"

using namespace varnok;

namespace {

class ZipEntryStreamCommitTest : public vtest::ScratchDir {};

TEST_F(ZipEntryStreamCommitTest, AFailedSinkCommitFailsTheUnzip) {
  for (const bool faulted : {false, true}) {
    SCOPED_TRACE(faulted ? "EIO at the rename" : "no fault");
    writeFile("out.txt", "old");
    ClsZip* zip = ClsZip::createNewCls();
    XString n("a.txt"), t("the entry"), p(path("out.txt").c_str());
    ClsZipEntry* e = zip->AppendString(n, t);
    ASSERT_NE(e, nullptr);
    ClsStream* s = ClsStream::createNewCls();
    s->put_SinkFile(p);
    if (faulted) vtest::armStepEio(vtest::Step::kRename, path("out.txt"));
    EXPECT_EQ(e->UnzipToStream(s), !faulted);
    EXPECT_EQ(vtest::closeEioFired(), faulted);
    EXPECT_EQ(readFile("out.txt"), faulted ? "old" : "the entry");
    s->decRefCount();
    e->decRefCount();
    zip->decRefCount();
  }
}

}  // namespace
