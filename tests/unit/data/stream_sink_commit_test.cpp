#include <dirent.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "../fileio/test_support.h"
#include "close_fault.h"
#include "core/data_buffer.h"
#include "core/xstring.h"
#include "fileio/cls_stream.h"

using namespace varnok;

namespace {

struct StreamRef {
  StreamRef() : s(ClsStream::createNewCls()) {}
  ~StreamRef() { s->decRefCount(); }
  ClsStream* operator->() const { return s; }
  ClsStream* s;
};

class StreamSinkCommitTest : public vtest::ScratchDir {
 protected:
  std::set<std::string> names() const {
    std::set<std::string> out;
    DIR* d = opendir(dir_.c_str());
    while (dirent* e = d ? readdir(d) : nullptr) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") out.insert(n);
    }
    if (d) closedir(d);
    return out;
  }
};

// A sink file's close reports whether its bytes reached the file: an EIO at
// each step of the commit (a replacement's fsync, close and rename; an
// append's close, whose bytes are then taken back) makes WriteClose fail
// with WriteFailReason 4, and the file that stood there stays as it was,
// nothing left beside it. Unfaulted, the same close succeeds.
TEST_F(StreamSinkCommitTest, ACommitThatFailsMakesWriteCloseFail) {
  struct Case {
    const char* what;
    bool append;
    bool faulted;
    vtest::Step step;
    const char* left;
  };
  const Case cases[] = {
      {"replace, no fault", false, false, vtest::Step::kFsync, "new"},
      {"replace, fsync", false, true, vtest::Step::kFsync, "old"},
      {"replace, close", false, true, vtest::Step::kClose, "old"},
      {"replace, rename", false, true, vtest::Step::kRename, "old"},
      {"append, no fault", true, false, vtest::Step::kClose, "oldnew"},
      {"append, close", true, true, vtest::Step::kClose, "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile("f", "old");
    StreamRef s;
    XString p(path("f").c_str());
    s->put_SinkFile(p);
    s->put_SinkFileAppend(c.append);
    DataBuffer bytes;
    bytes.append("new", 3);
    ASSERT_TRUE(s->WriteBytes(bytes));
    if (c.faulted) vtest::armStepEio(c.step, path("f"));
    const bool closed = s->WriteClose();
    EXPECT_EQ(vtest::closeEioFired(), c.faulted);
    EXPECT_EQ(closed, !c.faulted);
    EXPECT_EQ(s->get_WriteFailReason(), c.faulted ? 4 : 0);
    EXPECT_EQ(readFile("f"), c.left);
    EXPECT_EQ(names(), std::set<std::string>{"f"});
  }
}

}  // namespace
