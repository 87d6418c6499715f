/*
 * Checks the raw Base64 and hex loops against fixed vectors, awkward input and Python's binascii.
 * Small helpers wrap the loops: they size a string for the output, let the loop write into it and,
 * where the length can vary, cut it to the count returned. The tests then compare plain strings.
 * The comparison with Python runs one script for the whole list of inputs and reads its answer
 * line by line in the same order.
 */
#include "text/codec_loops.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "py_oracle.h"

namespace varnok {
namespace {

std::string b64(const std::string& s, bool url = false, bool pad = true) {
  std::string out(base64RawEncodedLen(s.size()), '\0');
  // Cutting to the returned count matters without padding, where "fo" gives the three characters
  // "Zm8".
  out.resize(base64EncodeRaw(reinterpret_cast<const unsigned char*>(s.data()), s.size(), out.data(),
                             url, pad));
  return out;
}

std::string unb64(const std::string& t) {
  std::string out(base64DecodeBound(t.size()), '\0');
  out.resize(base64DecodeRaw(t.data(), t.size(), reinterpret_cast<unsigned char*>(out.data())));
  return out;
}

std::string hex(const std::string& s, bool lower) {
  std::string out(2 * s.size(), '\0');
  hexEncodeRaw(reinterpret_cast<const unsigned char*>(s.data()), s.size(), out.data(), lower);
  return out;
}

std::string unhex(const std::string& t) {
  // The extra byte makes room for an odd digit: "ABC" has 3 / 2 = 1 pair but decodes to two bytes.
  std::string out(t.size() / 2 + 1, '\0');
  out.resize(hexDecodeRaw(t.data(), t.size(), reinterpret_cast<unsigned char*>(out.data())));
  return out;
}

TEST(CodecLoops, Rfc4648Base64Vectors) {
  const char* cases[][2] = {{"", ""},
                            {"f", "Zg=="},
                            {"fo", "Zm8="},
                            {"foo", "Zm9v"},
                            {"foob", "Zm9vYg=="},
                            {"fooba", "Zm9vYmE="},
                            {"foobar", "Zm9vYmFy"}};
  for (auto& c : cases) {
    EXPECT_EQ(b64(c[0]), c[1]);
    EXPECT_EQ(unb64(c[1]), c[0]);
  }
  EXPECT_EQ(b64("fo", false, false), "Zm8");
  // The bits of FB FF split into 62, 63 and 60, so both characters that differ in the URL alphabet
  // appear.
  EXPECT_EQ(b64("\xfb\xff", true), "-_8=");
}

TEST(CodecLoops, Base64DecodeIsLenient) {
  EXPECT_EQ(unb64("Zm9v\r\nYmFy"), "foobar");
  // The URL characters "-" and "_" are skipped like blanks, not decoded.
  EXPECT_EQ(unb64(" Z m 9 v .-_"), "foo");
  EXPECT_EQ(unb64("Zm9v=YmFy"), "foo");  // stops at the first "="
  EXPECT_EQ(unb64(std::string("Zm9v\0YmFy", 9)), "foo");
  EXPECT_EQ(unb64("Zm9vY"), "foo");  // a single leftover character gives nothing
  // Three leftover characters carry 18 bits, enough for two bytes, even with no "=".
  EXPECT_EQ(unb64("Zm9vYmE"), "fooba");
  // Long text with breaks every 76 characters exercises the switch between
  // the fast and the careful loop.
  std::string data;
  // Since 7 is odd, i * 7 runs through all 256 byte values.
  for (int i = 0; i < 1000; ++i) data += static_cast<char>(i * 7);
  std::string text = b64(data), broken;
  for (size_t i = 0; i < text.size(); i += 76) broken += text.substr(i, 76) + "\r\n";
  EXPECT_EQ(unb64(broken), data);
}

TEST(CodecLoops, HexEdges) {
  EXPECT_EQ(hex("\x01\xab", false), "01AB");
  EXPECT_EQ(hex("\x01\xab", true), "01ab");
  // With an odd count the first digit stands alone as a low half: 0A, then BC.
  EXPECT_EQ(unhex("ABC"), std::string("\x0a\xbc"));
  EXPECT_EQ(unhex("A"), "");
  EXPECT_EQ(unhex("01aB"), std::string("\x01\xab"));
}

TEST(CodecLoops, AgreesWithPythonBinascii) {
  if (!test::havePython()) GTEST_SKIP() << "no python3";
  // The fixed seed gives the same inputs on each run.
  std::mt19937 rng(7);
  std::vector<std::string> inputs;
  // The lengths cover each remainder modulo 3 and both sides of 8, 16 and 64.
  for (size_t len : {0, 1, 2, 3, 5, 6, 7, 8, 9, 13, 14, 15, 16, 17, 63, 64, 65, 1000, 4099}) {
    std::string s(len, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    inputs.push_back(s);
  }
  std::ostringstream prog;
  prog << "import base64, binascii\nfor h in [";
  for (auto& s : inputs) prog << "'" << test::toHex(s) << "',";
  prog << "]:\n  d = bytes.fromhex(h)\n"
          "  print(base64.b64encode(d).decode(), base64.urlsafe_b64encode(d).decode(),"
          " binascii.hexlify(d).decode(), '.')\n";
  std::istringstream out(test::runPython(prog.str()));
  for (auto& s : inputs) {
    std::string line;
    ASSERT_TRUE(std::getline(out, line));
    std::istringstream f(line);
    std::string pb, pu, ph;
    f >> pb >> pu >> ph;
    // For the empty input Python prints just blanks and the closing dot, so pb would pick up the
    // dot.
    if (s.empty()) pb = pu = ph = "";
    EXPECT_EQ(b64(s), pb == "." ? "" : pb);
    EXPECT_EQ(b64(s, true), pu == "." ? "" : pu);
    EXPECT_EQ(hex(s, true), ph == "." ? "" : ph);
    EXPECT_EQ(unb64(b64(s)), s);
    EXPECT_EQ(unhex(hex(s, false)), s);
  }
}

}  // namespace
}  // namespace varnok
