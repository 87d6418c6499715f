// The transport fuzz target's seeds, run as a test: each plays a server
// through the key exchange and then its packets, and must end quickly (a
// server that allows channel packets of no data once made the client send
// empty ones for ever).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "../../fuzz/ssh_transport_fuzz.cpp"

TEST(SshTransportSeeds, EachEndsQuickly) {
  const std::filesystem::path dir = std::filesystem::path(VARNOK_SOURCE_DIR) / "tests/fuzz/corpus/ssh_transport";
  int run = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream f(entry.path(), std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const auto start = std::chrono::steady_clock::now();
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(data.data()), data.size());
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(ms, 2000) << entry.path().filename();
    ++run;
  }
  EXPECT_GE(run, 8);
}
