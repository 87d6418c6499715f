// The streaming untar fed in pieces of 1 byte to 1 MB gives the same tree as
// the seeking reader, for archives in each write format.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include "archive/cls_tar.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/xstring.h"
#include "fileio/buffer_files.h"

using namespace varnok;
namespace fs = std::filesystem;

namespace {

void writeFile(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

// {relative path: contents, "/" for directories} with modification times.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string rel = fs::relative(e.path(), root).string();
    if (e.is_directory()) {
      out[rel + "/"] = "";
      continue;
    }
    std::ifstream in(e.path(), std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    struct stat sb;
    ::stat(e.path().c_str(), &sb);
    out[rel] = std::to_string(data.size()) + "#" + std::to_string(std::hash<std::string>()(data)) +
               "@" + std::to_string(sb.st_mtime);
  }
  return out;
}

class TarStream : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("vn_tar_stream_" + std::string(GetParam()) + "_" +
                                        std::to_string(::getpid()));
    fs::remove_all(root);
    std::mt19937 rng(5);
    std::string big(300000, '\0');
    for (char& c : big) c = static_cast<char>(rng());
    writeFile(root / "src/a.txt", "hello");
    writeFile(root / "src/empty", "");
    writeFile(root / "src/big.bin", big);
    writeFile(root / "src/d/e/513", std::string(513, 'x'));
    writeFile(root / "src" / std::string(99, 'c') / std::string(200, 'f'), "long path");
    fs::create_directories(root / "src/emptydir");
  }
  void TearDown() override { fs::remove_all(root); }

  fs::path root;
};

TEST_P(TarStream, PiecesOfAnySizeGiveTheSameTree) {
  std::unique_ptr<ClsTar> writer(ClsTar::createNewCls());
  XString fmt(GetParam()), dir((root / "src").c_str()), arc((root / "a.tar").c_str());
  writer->put_WriteFormat(fmt);
  ASSERT_TRUE(writer->AddDirRoot(dir));
  ASSERT_TRUE(writer->WriteTar(arc));

  std::unique_ptr<ClsTar> reader(ClsTar::createNewCls());
  XString seekOut((root / "seek").c_str());
  reader->put_UntarFromDir(seekOut);
  ASSERT_GT(reader->Untar(arc), 0);
  auto expected = snapshot(root / "seek");
  ASSERT_EQ(expected, snapshot(root / "src"));

  DataBuffer bytes;
  LogNull log;
  ASSERT_TRUE(loadFileUtf8(bytes, arc.getUtf8(), &log));
  for (uint32_t piece : {1u, 7u, 511u, 512u, 513u, 4096u, 65536u, 1u << 20}) {
    fs::path out = root / ("p" + std::to_string(piece));
    std::unique_ptr<ClsTar> tar(ClsTar::createNewCls());
    XString outText(out.c_str());
    tar->put_UntarFromDir(outText);
    tar->beginStreamingUntar(log);
    for (uint32_t off = 0; off < bytes.getSize(); off += piece) {
      uint32_t n = std::min(piece, bytes.getSize() - off);
      bool done = false;
      ASSERT_TRUE(tar->StreamingUntarNext(bytes.getData() + off, n, done, nullptr, log));
    }
    ASSERT_TRUE(tar->FinishStreamingUntar(nullptr, log));
    EXPECT_EQ(snapshot(out), expected) << "piece " << piece;
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, TarStream, ::testing::Values("gnu", "ustar", "pax"));

}  // namespace
