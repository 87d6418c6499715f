// The web-archive unpacker as the e-mail members drive it: cid: and
// Content-Location references rewritten to the part files, the web-page form
// with a prefix, a link path and only the body's inner HTML handed back, and
// the direct mode refusing locations that leave the unpack directory.
#include "web/mhtml_unpack.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"

namespace varnok {
namespace {

namespace fs = std::filesystem;

// Shared by the first two tests. The PNG part is referred to by its Content-ID and named by its
// Content-Type; the GIF part has only a Content-Location, whose last segment becomes its file
// name. The space in "src =" and the id img1@xy, which belongs to no part, are there on purpose to
// try the reference matching.
const char kMail[] =
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/related; boundary=\"b1\"\r\n\r\n"
    "--b1\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
    "<html><head><title>t</title></head><body><img src=\"cid:img1@x\"><img src =\"pics/b.gif\">"
    "<img src=\"cid:img1@xy\"></body></html>\r\n"
    "--b1\r\nContent-Type: image/png; name=\"a.png\"\r\nContent-ID: <img1@x>\r\n"
    "Content-Transfer-Encoding: base64\r\n\r\nQUFB\r\n"
    "--b1\r\nContent-Type: image/gif\r\nContent-Location: pics/b.gif\r\n"
    "Content-Transfer-Encoding: base64\r\n\r\nQkJC\r\n"
    "--b1--\r\n";

// A file that cannot be opened gives an empty string, so a missing part shows up as a failed
// comparison with its expected content.
std::string read(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

class MhtmlUnpackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into this array, so it must be a writable copy and not a
    // pointer to a literal. The path member copies the name before the array goes out of scope.
    char tmpl[] = "/tmp/vn_unpack_test_XXXXXX";
    dir = ::mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir); }
  bool run(MhtmlUnpack& u, const char* text, DataBuffer* out = nullptr) {
    StringBuffer sb(text);
    LogNull log;
    return u.unpackMime(sb, out, log);
  }
  fs::path dir;
};

TEST_F(MhtmlUnpackTest, RewritesReferencesToPartFiles) {
  MhtmlUnpack u;
  u.unpackDir.setFromUtf8((dir / "out").c_str());
  u.htmlFileName.setFromUtf8("mail.html");
  // partsDir says where the part files go under unpackDir, partsUrlDir what the rewritten links
  // say. They are equal here, so the links work relative to mail.html.
  u.partsDir.setFromUtf8("html_parts");
  u.partsUrlDir.setFromUtf8("html_parts");
  ASSERT_TRUE(run(u, kMail));
  EXPECT_EQ(read(dir / "out/html_parts/a.png"), "AAA");
  EXPECT_EQ(read(dir / "out/html_parts/b.gif"), "BBB");
  std::string html = read(dir / "out/mail.html");
  EXPECT_NE(html.find("src=\"html_parts/a.png\""), std::string::npos) << html;
  // The source has a space before this equals sign; the rewritten attribute has none.
  EXPECT_NE(html.find("src=\"html_parts/b.gif\""), std::string::npos) << html;
  // An id that another id begins is not replaced inside the longer one.
  EXPECT_NE(html.find("cid:img1@xy"), std::string::npos) << html;
}

TEST_F(MhtmlUnpackTest, WebPageFormKeepsBodyContent) {
  MhtmlUnpack u;
  u.unpackDir.setFromUtf8(dir.c_str());
  u.htmlFileName.setFromUtf8("p_Email.html");
  // With "." the parts land directly in unpackDir, while the links get the unrelated path /files.
  // The prefix goes on the file name in both places: a.png is stored as p_a.png and linked as
  // /files/p_a.png.
  u.partsDir.setFromUtf8(".");
  u.partsUrlDir.setFromUtf8("/files");
  u.filePrefix.setFromUtf8("p_");
  // With no HTML file written, the page comes back only through the out buffer.
  u.writeHtmlFile = false;
  u.keepWholeHtml = false;
  DataBuffer out;
  ASSERT_TRUE(run(u, kMail, &out));
  std::string html(reinterpret_cast<const char*>(out.getData()), out.getSize());
  EXPECT_EQ(html.find("<body"), std::string::npos);
  EXPECT_EQ(html.find("<title>"), std::string::npos);
  EXPECT_NE(html.find("/files/p_a.png"), std::string::npos) << html;
  EXPECT_TRUE(fs::exists(dir / "p_a.png"));
  EXPECT_FALSE(fs::exists(dir / "p_Email.html"));
}

TEST_F(MhtmlUnpackTest, DirectModeRefusesEscapes) {
  const char kHostile[] =
      "Content-Type: multipart/related; boundary=\"b\"\r\n\r\n"
      "--b\r\nContent-Type: text/html\r\n\r\n<p>x</p>\r\n"
      "--b\r\nContent-Type: image/png\r\nContent-Location: a/../../escape.png\r\n\r\nX\r\n"
      "--b\r\nContent-Type: image/png\r\nContent-Location: /abs/ok.png\r\n\r\nY\r\n"
      "--b--\r\n";
  MhtmlUnpack u;
  u.unpackDir.setFromUtf8((dir / "in").c_str());
  u.htmlFileName.setFromUtf8("i.html");
  // Parts now keep the paths from their Content-Location. From dir/in, a/../../escape.png climbs
  // to dir/escape.png, the path checked below, and is refused. The leading slash of /abs/ok.png is
  // taken as relative to the unpack directory, giving in/abs/ok.png.
  u.renameParts = false;
  EXPECT_FALSE(run(u, kHostile));
  EXPECT_FALSE(fs::exists(dir / "escape.png"));
  // A part skipped for its location fails the run; the rest is still written.
  EXPECT_EQ(read(dir / "in/abs/ok.png"), "Y");
  EXPECT_TRUE(fs::exists(dir / "in/i.html"));
}

// A message with no HTML part fails the run, and no page file appears under the requested name.
TEST_F(MhtmlUnpackTest, NoHtmlWritesNothing) {
  MhtmlUnpack u;
  u.unpackDir.setFromUtf8((dir / "n").c_str());
  u.htmlFileName.setFromUtf8("i.html");
  EXPECT_FALSE(run(u, "Content-Type: text/plain\r\n\r\nhello\r\n"));
  EXPECT_FALSE(fs::exists(dir / "n/i.html"));
}

}  // namespace
}  // namespace varnok
