/*
 * Checks Poly1305 tags first against published vectors and then by computing the same tag in
 * different ways. Nearly all of it goes through tagHex, which takes a fresh object through init,
 * feed and final in that order. Once the vectors have confirmed that path, the one-shot call is
 * compared with it, and the vector code with the scalar code. The messages are either fixed or
 * drawn from generators with fixed seeds, so failures repeat.
 */
#include "crypto/poly1305.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "crypto/cpu_ext.h"
#include "hash_test_util.h"

using namespace hashtest;
using varnok::_vnPoly1305;

namespace {

const std::string kIetf =
    "Any submission to the IETF intended by the Contributor for publication as all or part of an "
    "IETF Internet-Draft or RFC and any statement made within the context of an IETF activity is "
    "considered an \"IETF Contribution\". Such statements include oral statements in IETF "
    "sessions, as well as written and electronic communications made at any time or place, which "
    "are addressed to";

// The seed is handed to feed, which passes the message on to the object; the tag must be the same
// for each seed. With cpuExt false the portable code is used. The key must have 32 bytes, as init
// gets only a pointer.
std::string tagHex(const Bytes& key, const Bytes& msg, unsigned seed = 0, bool cpuExt = true) {
  _vnPoly1305 p;
  p.init(key.data(), cpuExt);
  feed(p, msg, seed);
  uint8_t tag[16];
  p.final(tag);
  return toHex(tag, 16);
}

Bytes text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

}  // namespace

// RFC 8439 section 2.5.2 and appendix A.3, including the carry edge cases.
TEST(Poly1305, Rfc8439Vectors) {
  // A row gives its message as hex or as plain text; the text is used unless it is empty.
  struct Case {
    std::string key, msgHex, text, tag;
  };
  // The first key half is the multiplier, little-endian, so these stand for 1 and 2. The second
  // half is added at the end; with zero16 there the tag shows the bare result of the reduction.
  const std::string r1 = "01000000000000000000000000000000",
                    r2 = "02000000000000000000000000000000";
  const std::string zero16 = "00000000000000000000000000000000";
  const std::string ff16 = "ffffffffffffffffffffffffffffffff";
  const std::string rA10 = "01000000000000000400000000000000";
  // These are three 16-byte blocks. One row adds a fourth and another uses them alone, so the
  // carry is seen at both points.
  const std::string m10 =
      "e33594d7505e43b900000000000000003394d7505e4379cd010000000000000000000000000000000000000000"
      "000000";
  const Case cases[] = {
      {"85d6be7857556d337f4452fe42d506a80103808afb0db2fd4abff6af4149f51b", "",
       "Cryptographic Forum Research Group", "a8061dc1305136c6c22b8baf0c0127a9"},
      {zero16 + zero16, std::string(128, '0'), "", zero16},
      {zero16 + "36e5f6b5c5e06070f0efca96227a863e", "", kIetf, "36e5f6b5c5e06070f0efca96227a863e"},
      {"36e5f6b5c5e06070f0efca96227a863e" + zero16, "", kIetf, "f3477e7cd95417af89a6b8794c310cf0"},
      {"1c9240a5eb55d38af333888604f6b5f0473917c1402b80099dca5cbc207075c0", "",
       "'Twas brillig, and the slithy toves\nDid gyre and gimble in the wabe:\nAll mimsy were the "
       "borogoves,\nAnd the mome raths outgrabe.",
       "4541669a7eaaee61e708dc7cbcc5eb62"},
      {r2 + zero16, ff16, "", "03000000000000000000000000000000"},
      {r2 + ff16, "02000000000000000000000000000000", "", "03000000000000000000000000000000"},
      {r1 + zero16, ff16 + "f0ffffffffffffffffffffffffffffff11000000000000000000000000000000", "",
       "05000000000000000000000000000000"},
      {r1 + zero16, ff16 + "fbfefefefefefefefefefefefefefefe01010101010101010101010101010101", "",
       zero16},
      {r2 + zero16, "fdffffffffffffffffffffffffffffff", "", "faffffffffffffffffffffffffffffff"},
      {rA10 + zero16, m10 + "01000000000000000000000000000000", "",
       "14000000000000005500000000000000"},
      {rA10 + zero16, m10, "", "13000000000000000000000000000000"},
  };
  // Take multiplier 2, a zero second half and a block of sixteen ff bytes. With the added top bit
  // the block is 2^129 - 1, doubled 2^130 - 2, and modulo 2^130 - 5 that leaves 3, the tag in the
  // table.
  for (const auto& c : cases) {
    const Bytes msg = c.text.empty() ? fromHex(c.msgHex) : text(c.text);
    SCOPED_TRACE(c.key + " / " + std::to_string(msg.size()) + " bytes");
    EXPECT_EQ(tagHex(fromHex(c.key), msg), c.tag);
    EXPECT_EQ(tagHex(fromHex(c.key), msg, 5), c.tag);
  }
}

TEST(Poly1305, OneShotEqualsIncremental) {
  std::mt19937 rng(21);
  // The lengths lie on and beside the 16-byte block limits, because a partial last block is
  // handled differently from a full one.
  for (size_t n : {0, 1, 15, 16, 17, 31, 32, 33, 1000}) {
    const Bytes key = randomBytes(rng, 32), msg = randomBytes(rng, n);
    uint8_t tag[16];
    _vnPoly1305::computeMac(key.data(), msg.data(), msg.size(), tag);
    EXPECT_EQ(toHex(tag, 16), tagHex(key, msg, 3)) << n;
  }
}

// The four-lane vector code against the scalar code: every length around the
// four-block steps, long runs fed whole and in pieces, at odd offsets, and
// all-ones keys and messages that push every limb to its bound.
TEST(Poly1305, VectorPathEqualsPortable) {
  // Without AVX2 there would be no vector code to compare.
  if (!varnok::cpu::hasAvx2()) GTEST_SKIP() << "no AVX2 on this CPU, or VARNOK_NO_CPU_EXT set";
  std::mt19937 rng(22);
  // The size fits the largest case exactly: length 39999 starts at offset 39999 % 7 = 1 and ends
  // at byte 40000. A longer length needs larger buffers.
  const Bytes ones(40000, 0xff);
  const Bytes random = randomBytes(rng, 40000);
  const Bytes keys[] = {Bytes(32, 0xff), randomBytes(rng, 32), randomBytes(rng, 32)};
  std::vector<size_t> lengths;
  // Four blocks are 64 bytes, so 0 to 300 passes that step four times with each possible
  // remainder.
  for (size_t n = 0; n <= 300; ++n) lengths.push_back(n);
  for (size_t n : {511, 512, 513, 1023, 1024, 1040, 4096, 8191, 8192, 8207, 39999}) {
    lengths.push_back(n);
  }
  for (const auto& key : keys) {
    for (const Bytes* src : {&ones, &random}) {
      for (size_t n : lengths) {
        const size_t off = n % 7;
        const Bytes msg(src->begin() + off, src->begin() + off + n);
        // Above 1000 bytes the length itself is the seed, so the way of feeding varies from case
        // to case. The portable side keeps seed 0 as a steady reference.
        const unsigned seed = n > 1000 ? static_cast<unsigned>(n) : 0;
        ASSERT_EQ(tagHex(key, msg, seed, true), tagHex(key, msg, 0, false))
            << "length " << n << (src == &ones ? " of 0xff" : " random");
      }
    }
  }
}
