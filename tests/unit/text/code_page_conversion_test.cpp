// Every served code page converts to and from UTF-8 as Python's codecs (or,
// for pages Python lacks, the C library's iconv, Perl's Encode or ICU's
// uconv) say, over its whole repertoire.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "python_runner.h"
#include "text/encoding_convert.h"

using namespace varnok;
using varnok::testing::fromHex;

namespace {

// One pair of input and wanted output for each direction. The two pairs are separate, so nothing
// here assumes that encodeIn is the same text as decodeOut.
struct Expectation {
  std::string decodeIn, decodeOut, encodeIn, encodeOut;
};

// The expectation for one code page, computed by the reference script.
bool expectationFor(int codePage, Expectation& e) {
  // The script gets the code page as its argument and prints the number and four hex fields,
  // parted by white space.
  std::istringstream in(varnok::testing::runPythonFile(
      std::string(VARNOK_SOURCE_DIR) + "/tests/unit/text/codec_expect.py",
      std::to_string(codePage)));
  int cp = 0;
  std::string a, b, c, d;
  // The number is echoed first, so output for another page or an error text is refused. An empty
  // hex field also fails, because >> skips white space and runs out of words. In these cases e
  // keeps its old value.
  if (!(in >> cp >> a >> b >> c >> d) || cp != codePage) return false;
  e = Expectation{fromHex(a), fromHex(b), fromHex(c), fromHex(d)};
  return true;
}

// Each call uses a fresh converter, so hadErrors tells about this conversion alone. The output is
// returned even when the call fails; callers that care pass ok.
std::string convert(int from, int to, const std::string& in, bool* ok = nullptr,
                    bool* hadErrors = nullptr) {
  EncodingConvert conv;
  LogNull log;
  DataBuffer out;
  bool r = conv.EncConvert(from, to, reinterpret_cast<const unsigned char*>(in.data()),
                           static_cast<uint32_t>(in.size()), out, log);
  if (ok) *ok = r;
  if (hadErrors) *hadErrors = conv.hadErrors();
  return std::string(reinterpret_cast<const char*>(out.getData()), out.getSize());
}

// The first differing position, for a readable failure.
std::string firstDifference(const std::string& got, const std::string& want) {
  // When one string is a prefix of the other, i stops at the shorter length, where substr gives an
  // empty string instead of throwing. For "abc" and "abcd" the position is 3, with nothing got and
  // 64 wanted.
  size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  std::ostringstream o;
  o << "sizes " << got.size() << " and " << want.size() << ", first difference at " << i << ": got "
    << varnok::testing::toHex(got.substr(i, 8)) << " want "
    << varnok::testing::toHex(want.substr(i, 8));
  return o.str();
}

class CodePageRepertoire : public ::testing::TestWithParam<int> {};

TEST_P(CodePageRepertoire, DecodesAndEncodesLikeTheReference) {
  if (!varnok::testing::havePython()) GTEST_SKIP() << "no /usr/bin/python3";
  int cp = GetParam();
  Expectation e;
  ASSERT_TRUE(expectationFor(cp, e)) << "no expectation for " << cp;
  // An empty repertoire would compare equal to empty output and prove nothing.
  ASSERT_FALSE(e.decodeIn.empty());

  // Both flags start with the wrong value, so a conversion that leaves them unset fails the test.
  bool ok = false, errs = true;
  std::string decoded = convert(cp, 65001, e.decodeIn, &ok, &errs);
  EXPECT_TRUE(ok);
  EXPECT_FALSE(errs);
  // Compared as a bool so that a mismatch prints the short difference and not two whole
  // repertoires.
  EXPECT_TRUE(decoded == e.decodeOut)
      << "decoding " << cp << ": " << firstDifference(decoded, e.decodeOut);

  std::string encoded = convert(65001, cp, e.encodeIn, &ok, &errs);
  EXPECT_TRUE(ok);
  EXPECT_FALSE(errs);
  EXPECT_TRUE(encoded == e.encodeOut)
      << "encoding " << cp << ": " << firstDifference(encoded, e.encodeOut);

  // through UTF-16 as well, the engine's pivot
  std::string utf16 = convert(cp, 1200, e.decodeIn, &ok);
  EXPECT_TRUE(ok);
  // Encoding goes from UTF-8 to UTF-16 to the code page in two separate calls and must give the
  // same bytes as the direct call.
  std::string viaUtf16 = convert(1200, cp, convert(65001, 1200, e.encodeIn));
  EXPECT_TRUE(viaUtf16 == e.encodeOut) << firstDifference(viaUtf16, e.encodeOut);
  std::string back = convert(1200, 65001, utf16);
  EXPECT_TRUE(back == e.decodeOut) << firstDifference(back, e.decodeOut);
}

// A page added here needs an expectation from the script, or its test stops at the first
// assertion.
const int kSingleByte[] = {
    37,    500,   870,   875,   1026,  1047,  1140,  1141,  1142,  1143,  1144,  1145,
    1146,  1147,  1148,  1149,  20273, 20277, 20278, 20280, 20284, 20285, 20290, 20297,
    20420, 20423, 20424, 20838, 20871, 20880, 20905, 21025, 437,   708,   720,   737,
    775,   850,   852,   855,   857,   858,   860,   861,   862,   863,   864,   865,
    866,   869,   874,   1250,  1251,  1252,  1253,  1254,  1255,  1256,  1257,  1258,
    10000, 10004, 10005, 10006, 10007, 10010, 10017, 10021, 10029, 10079, 10081, 10082,
    28591, 28592, 28593, 28594, 28595, 28596, 28597, 28598, 28599, 28600, 28601, 28603,
    28605, 38598, 20105, 20106, 20107, 20108, 20127, 20261, 20269, 20866, 21866};
const int kMultiByte[] = {932, 936, 51936, 52936, 949, 51949, 950, 1361, 51932, 10001};

INSTANTIATE_TEST_SUITE_P(SingleByte, CodePageRepertoire, ::testing::ValuesIn(kSingleByte));
INSTANTIATE_TEST_SUITE_P(MultiByte, CodePageRepertoire, ::testing::ValuesIn(kMultiByte));

}  // namespace
