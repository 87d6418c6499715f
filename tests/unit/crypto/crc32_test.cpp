/*
 * Checks the CRC-32 code against known values and against itself. One-call results serve as the
 * reference for streams fed in random pieces and for a CRC continued from an earlier value. A
 * stream runs from beginStream through moreData to endStream, and a new beginStream must drop what
 * came before.
 */
#include <gtest/gtest.h>

#include <random>

#include "crypto/zip_crc.h"
#include "hash_test_util.h"

using namespace hashtest;
using varnok::ZipCRC;

TEST(Crc32, CheckValueAndEmptyInput) {
  EXPECT_EQ(ZipCRC::crc32Bytes("123456789", 9), 0xcbf43926u);
  EXPECT_EQ(ZipCRC::crc32Bytes(nullptr, 0), 0u);
  EXPECT_EQ(ZipCRC::crc32("123456789", 9), 0xcbf43926u);
  ZipCRC z;
  z.beginStream();
  EXPECT_EQ(z.endStream(), 0u);
  // IEEE 802.3 check values of other well-known inputs.
  EXPECT_EQ(ZipCRC::crc32Bytes("a", 1), 0xe8b7be43u);
  EXPECT_EQ(ZipCRC::crc32Bytes("The quick brown fox jumps over the lazy dog", 43), 0x414fa339u);
}

TEST(Crc32, StreamEqualsOneCall) {
  std::mt19937 rng(31);
  for (size_t n : {1, 7, 63, 64, 127, 128, 129, 1000, 70000}) {
    const Bytes data = randomBytes(rng, n);
    // Feeds through moreData in pieces of random sizes.
    struct Feeder {
      ZipCRC z;
      // Passes the pieces that feed cuts from the data on to the stream.
      void update(const void* p, size_t k) { z.moreData(p, k); }
    } f;
    f.z.beginStream();
    feed(f, data, static_cast<unsigned>(n));
    ZipCRC& z = f.z;
    EXPECT_EQ(z.endStream(), ZipCRC::crc32Bytes(data.data(), data.size())) << n;
    // Continuing a previous value gives the CRC of the concatenation.
    const size_t half = n / 2;
    // For n = 1 half is 0, so this call covers no bytes and the next one covers them all.
    const uint32_t first = varnok::crc32Update(0, data.data(), half);
    EXPECT_EQ(varnok::crc32Update(first, data.data() + half, n - half),
              ZipCRC::crc32Bytes(data.data(), data.size()));
  }
}

TEST(Crc32, BeginStreamRestarts) {
  ZipCRC z;
  z.beginStream();
  z.moreData("garbage", 7);
  z.beginStream();
  z.moreData("123456789", 9);
  EXPECT_EQ(z.endStream(), 0xcbf43926u);
}
