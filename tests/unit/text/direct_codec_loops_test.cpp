// The flat-table loops give exactly what the conversion engine gives (whose
// own results are checked against Python's codecs over every page's
// repertoire): every byte and byte pair, every character of the Basic
// Multilingual Plane, and long mixed buffers that cross the 16-byte blocks,
// on every served code page that has a flat table.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "platform/code_pages.h"
#include "text/code_page_tables.h"
#include "text/direct_codec_loops.h"
#include "text/encoding_convert.h"

using namespace varnok;

namespace {

// The served pages that have a flat table for decoding (or encoding).
std::vector<int> pagesWithTables(bool decoding) {
  std::vector<int> pages;
  for (int cp = 1; cp < 65536; ++cp) {
    if (servedCodePageIndex(cp) < 0) continue;
    if (decoding ? directDecodeTable(cp) != nullptr : directEncodeTable(cp) != nullptr)
      pages.push_back(cp);
  }
  return pages;
}

// The engine's conversion with the default error action.
std::string engine(int from, int to, const void* data, size_t n, bool* ok = nullptr) {
  EncodingConvert conv;
  LogNull log;
  DataBuffer out;
  bool r = conv.EncConvert(from, to, static_cast<const unsigned char*>(data),
                           static_cast<uint32_t>(n), out, log);
  if (ok) *ok = r;
  return std::string(reinterpret_cast<const char*>(out.getData()), out.getSize());
}

std::string unitsAsBytes(const std::vector<uint16_t>& u) {
  return std::string(reinterpret_cast<const char*>(u.data()), 2 * u.size());
}

// The loops' decoding of bytes, as UTF-16LE, with the unit bits checked.
std::string direct(const DirectDecodeTable& t, const std::string& in) {
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  std::vector<uint16_t> out(in.size() + 1);
  uint32_t bits = 0;
  size_t count = 0;
  if (t.multiByte) {
    count = decodeMultiByte(t, p, in.size(), out.data(), bits);
  } else {
    SingleByteScan scan = scanSingleByte(t, p, in.size());
    decodeSingleByte16(t, p, in.size(), out.data(), scan);
    count = in.size() - scan.dropped;
    bits = scan.unitBits;
    // the one-byte form agrees where the units fit it
    if (bits < 0x100) {
      std::vector<uint8_t> narrow(in.size() + 1);
      decodeSingleByte8(t, p, in.size(), narrow.data(), scan);
      for (size_t i = 0; i < count; ++i) EXPECT_EQ(narrow[i], out[i]) << i;
    }
  }
  out.resize(count);
  uint32_t want = 0;
  for (uint16_t u : out)
    if (u >= 0x80) want |= u;
  EXPECT_EQ(bits, want);
  return unitsAsBytes(out);
}

template <class C>
std::string directEncode(const DirectEncodeTable& t, const std::vector<C>& in, bool& dropped) {
  std::string out(2 * in.size() + 1, '\0');
  DirectEncoded r = encodeDirect(t, in.data(), in.size(), reinterpret_cast<unsigned char*>(&out[0]));
  EXPECT_FALSE(r.refused);
  dropped = r.dropped;
  out.resize(r.written);
  return out;
}

// The first differing position, for a readable failure.
::testing::AssertionResult sameBytes(const std::string& got, const std::string& want) {
  if (got == want) return ::testing::AssertionSuccess();
  size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  auto hex = [](const std::string& s, size_t at) {
    std::string h;
    static const char* d = "0123456789abcdef";
    for (size_t k = at; k < s.size() && k < at + 8; ++k) {
      h += d[static_cast<unsigned char>(s[k]) >> 4];
      h += d[s[k] & 15];
    }
    return h;
  };
  return ::testing::AssertionFailure() << "sizes " << got.size() << " and " << want.size()
                                       << ", first difference at " << i << ": got " << hex(got, i)
                                       << " want " << hex(want, i);
}

bool isSurrogate(uint32_t u) {
  return u >= 0xD800 && u <= 0xDFFF;
}

class DirectDecoding : public ::testing::TestWithParam<int> {};
class DirectEncoding : public ::testing::TestWithParam<int> {};

TEST_P(DirectDecoding, EveryByteAndPairAsTheEngine) {
  const int cp = GetParam();
  const DirectDecodeTable* t = directDecodeTable(cp);
  ASSERT_NE(t, nullptr);
  for (int b = 0; b < 256; ++b) {
    std::string one(1, static_cast<char>(b));
    ASSERT_TRUE(sameBytes(direct(*t, one), engine(cp, kCodePageUtf16Le, one.data(), 1)))
        << cp << " byte " << b;
  }
  if (!t->multiByte) return;
  for (int lead = 0x80; lead < 0x100; ++lead)
    for (int next = 0; next < 0x100; ++next) {
      std::string two{static_cast<char>(lead), static_cast<char>(next)};
      ASSERT_TRUE(sameBytes(direct(*t, two), engine(cp, kCodePageUtf16Le, two.data(), 2)))
          << cp << " pair " << lead << " " << next;
    }
}

TEST_P(DirectDecoding, LongMixedBuffersAsTheEngine) {
  const int cp = GetParam();
  const DirectDecodeTable* t = directDecodeTable(cp);
  ASSERT_NE(t, nullptr);
  std::mt19937 rng(static_cast<unsigned>(cp));
  // Mostly ASCII with runs of other bytes, so that blocks are mixed; the
  // lengths leave every remainder of a block.
  for (size_t len : {15u, 16u, 17u, 33u, 100u, 4095u, 4097u, 20011u}) {
    std::string in(len, '\0');
    for (auto& c : in) c = static_cast<char>(rng() % 4 ? rng() % 0x80 : 0x80 + rng() % 0x80);
    ASSERT_TRUE(sameBytes(direct(*t, in), engine(cp, kCodePageUtf16Le, in.data(), in.size())))
        << cp << " " << len;
  }
}

TEST_P(DirectEncoding, EveryCharacterAsTheEngine) {
  const int cp = GetParam();
  const DirectEncodeTable* t = directEncodeTable(cp);
  ASSERT_NE(t, nullptr);
  std::vector<uint16_t> all;
  for (uint32_t u = 1; u < 0x10000; ++u) {
    if (isSurrogate(u)) continue;
    all.push_back(static_cast<uint16_t>(u));
    bool ok = false, dropped = false;
    std::string want = engine(kCodePageUtf16Le, cp, &all.back(), 2, &ok);
    if (u == 0xFEFF || u == 0xFFFE) continue;  // read as a byte-order mark when alone
    ASSERT_TRUE(sameBytes(directEncode(*t, std::vector<uint16_t>{all.back()}, dropped), want))
        << cp << " " << u;
    ASSERT_EQ(dropped, !ok) << cp << " " << u;
  }
  // All of them in one text, then from the 1- and 4-byte forms of texts.
  bool ok = false, dropped = false;
  std::string want = engine(kCodePageUtf16Le, cp, all.data(), 2 * all.size(), &ok);
  EXPECT_TRUE(sameBytes(directEncode(*t, all, dropped), want)) << cp;
  EXPECT_EQ(dropped, !ok);
  std::vector<uint8_t> latin(all.begin(), all.begin() + 0xFF);
  std::vector<uint16_t> latin16(all.begin(), all.begin() + 0xFF);
  EXPECT_TRUE(
      sameBytes(directEncode(*t, latin, dropped), engine(kCodePageUtf16Le, cp, latin16.data(), 0x1FE)));
  std::vector<uint32_t> wide(all.begin(), all.end());
  wide.push_back(0x1F600);  // beyond the plane: dropped as one character
  wide.push_back('a');
  EXPECT_TRUE(sameBytes(directEncode(*t, wide, dropped), want + "a"));
  EXPECT_TRUE(dropped);
}

INSTANTIATE_TEST_SUITE_P(PagesWithTables, DirectDecoding, ::testing::ValuesIn(pagesWithTables(true)));
INSTANTIATE_TEST_SUITE_P(PagesWithTables, DirectEncoding, ::testing::ValuesIn(pagesWithTables(false)));

TEST(DirectTables, CoverTheCommonPagesAndNotTheSpecialOnes) {
  for (int cp : {1252, 1251, 28591, 20127, 437, 932, 936, 949, 950}) {
    EXPECT_NE(directDecodeTable(cp), nullptr) << cp;
    EXPECT_NE(directEncodeTable(cp), nullptr) << cp;
  }
  EXPECT_EQ(directDecodeTable(10004), nullptr);  // reordered before decoding
  EXPECT_EQ(directEncodeTable(1256), nullptr);   // digits folded before encoding
  EXPECT_EQ(directDecodeTable(54936), nullptr);
  EXPECT_EQ(directDecodeTable(kCodePageUtf8), nullptr);
}

TEST(DirectEncode, RefusesNulAndSurrogates) {
  const DirectEncodeTable* t = directEncodeTable(932);
  ASSERT_NE(t, nullptr);
  unsigned char out[64];
  for (std::vector<uint16_t> text : {std::vector<uint16_t>{'a', 0, 'b'},
                                     std::vector<uint16_t>{'a', 0xD800, 'b'},
                                     std::vector<uint16_t>(20, 'x')}) {
    bool refuse = text.size() == 3;
    EXPECT_EQ(encodeDirect(*t, text.data(), text.size(), out).refused, refuse);
  }
  std::vector<uint8_t> nul(40, 'x');
  nul[37] = 0;
  EXPECT_TRUE(encodeDirect(*t, nul.data(), nul.size(), out).refused);
  std::vector<uint32_t> lone{'a', 0xDC00};
  EXPECT_TRUE(encodeDirect(*t, lone.data(), lone.size(), out).refused);
}

}  // namespace
