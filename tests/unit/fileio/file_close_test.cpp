// FileAccess.FileClose says when the close failed (EIO, close_fault.h): a
// close is where a network file system may first report a lost write.
#include <gtest/gtest.h>

#include <string>

#include "close_fault.h"
#include "core/data_buffer.h"
#include "core/xstring.h"
#include "fileio/cls_file_access.h"
#include "test_support.h"

using namespace varnok;

namespace {

class FileCloseTest : public vtest::ScratchDir {};

TEST_F(FileCloseTest, AFailedCloseClearsLastMethodSuccess) {
  for (const bool faulted : {false, true}) {
    SCOPED_TRACE(faulted ? "EIO at the close" : "a close that succeeds");
    ClsFileAccess* fac = ClsFileAccess::createNewCls();
    XString p(path("f").c_str()), text;
    ASSERT_TRUE(fac->OpenForWrite(p));
    DataBuffer bytes;
    bytes.append("new", 3);
    ASSERT_TRUE(fac->FileWrite(bytes));
    fac->put_LastMethodSuccess(!faulted);  // what a close that says nothing would leave
    if (faulted) vtest::armCloseEio(path("f"));
    fac->FileClose();
    EXPECT_EQ(vtest::closeEioFired(), faulted);
    EXPECT_EQ(fac->get_LastMethodSuccess(), !faulted);
    fac->get_LastErrorText(text);
    EXPECT_EQ(std::string(text.getUtf8()).find("Failed to close the file") != std::string::npos,
              faulted)
        << text.getUtf8();
    fac->decRefCount();
  }
}

}  // namespace
