/*
 * Checks the Base32, Base58, Ascii85 and EDA coders by fixed vectors, round trips and answers
 * computed by Python at run time. Small helpers wrap the coders so that tests compare plain
 * strings: a StringSink gathers the output in a local string, and the helper itself expects
 * success. For the Base58 and Ascii85 decoders the helper instead expects the result and the error
 * text to agree, so error cases take the same path. Tests that need Python skip themselves where
 * it is not found.
 */
#include "text/base_codings.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "py_oracle.h"

namespace varnok {
namespace {

// The pointer is into s itself, so it is good only while s lives and is unchanged. Callers pass
// s.size() beside it, since the bytes may include zeros.
const unsigned char* u(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

std::string b32(const std::string& s, const char* a = kBase32Alphabet) {
  std::string o;
  StringSink k(o);
  EXPECT_TRUE(base32Encode(u(s), s.size(), a, k));
  return o;
}
std::string unb32(const std::string& t, const char* a = kBase32Alphabet) {
  std::string o;
  StringSink k(o);
  EXPECT_TRUE(base32Decode(t.data(), t.size(), a, k));
  return o;
}
std::string b58(const std::string& s) {
  std::string o;
  StringSink k(o);
  EXPECT_TRUE(base58Encode(u(s), s.size(), k, nullptr));
  return o;
}
// base58Decode gets no length, so the text ends at its first zero byte. e starts as null and must
// stay null exactly when the call succeeds; err is written only when the caller asked for it.
std::string unb58(const std::string& t, CodingError* err = nullptr) {
  std::string o;
  StringSink k(o);
  CodingError e = nullptr;
  bool ok = base58Decode(t.c_str(), k, &e);
  if (err) *err = e;
  EXPECT_EQ(ok, e == nullptr);
  return o;
}
std::string a85(const std::string& s) {
  std::string o;
  StringSink k(o);
  EXPECT_TRUE(ascii85Encode(u(s), s.size(), k));
  return o;
}
std::string una85(const std::string& t, CodingError* err = nullptr) {
  std::string o;
  StringSink k(o);
  CodingError e = nullptr;
  bool ok = ascii85Decode(t.data(), t.size(), k, &e);
  if (err) *err = e;
  EXPECT_EQ(ok, e == nullptr);
  return o;
}
std::string eda(const std::string& s) {
  std::string o;
  StringSink k(o);
  EXPECT_TRUE(edaEncode(u(s), s.size(), k));
  return o;
}
std::string uneda(const std::string& t) {
  std::string o;
  StringSink k(o);
  EXPECT_TRUE(edaDecode(t.data(), t.size(), k));
  return o;
}

TEST(BaseCodings, Rfc4648Base32Vectors) {
  const char* v[][3] = {{"", "", ""},
                        {"f", "MY======", "CO======"},
                        {"fo", "MZXQ====", "CPNG===="},
                        {"foo", "MZXW6===", "CPNMU==="},
                        {"foob", "MZXW6YQ=", "CPNMUOG="},
                        {"fooba", "MZXW6YTB", "CPNMUOJ1"},
                        {"foobar", "MZXW6YTBOI======", "CPNMUOJ1E8======"}};
  for (auto& c : v) {
    EXPECT_EQ(b32(c[0]), c[1]);
    EXPECT_EQ(unb32(c[1]), c[0]);
    EXPECT_EQ(b32(c[0], kBase32HexAlphabet), c[2]);
    EXPECT_EQ(unb32(c[2], kBase32HexAlphabet), c[0]);
  }
  EXPECT_EQ(unb32("mzxw6ytb"), "fooba");    // lower case accepted
  EXPECT_EQ(unb32("MZXW6YTBOI"), "fooba");  // a short trailing group is ignored
}

TEST(BaseCodings, Base58Vectors) {
  const char* v[][2] = {
      {"", ""},
      {"61", "2g"},
      {"626262", "a3gV"},
      {"636363", "aPEr"},
      {"73696d706c792061206c6f6e6720737472696e67", "2cFupjhnEsSn59qHXstmK2ffpLv2"},
      {"00eb15231dfceb60925886b67d065299925915aeb172c06647", "1NS17iag9jJgTHD1VXjvLCEnZuQ3rJDE9L"},
      {"516b6fcd0f", "ABnLTmg"},
      {"bf4f89001e670274dd", "3SEo3LWLoPntC"},
      {"572e4794", "3EFU7m"},
      {"ecac89cad93923c02321", "EJDM8drfXA6uyA"},
      {"10c8511e", "Rt5zm"},
      {"00000000000000000000", "1111111111"}};
  for (auto& c : v) {
    std::string bytes = test::fromHex(c[0]);
    EXPECT_EQ(b58(bytes), c[1]);
    EXPECT_EQ(test::toHex(unb58(c[1])), c[0]);
  }
  EXPECT_EQ(b58("Hello World!"), "2NEpo7TZRRrLZSi2U");
  // Each leading 1 stands for one leading zero byte, which the value of the number alone could not
  // keep.
  EXPECT_EQ(unb58("1111"), std::string(4, '\0'));
  CodingError e;
  // The number in the message tells the failures apart: 2 for an ASCII character outside the
  // alphabet, such as this space, and 1 for the bytes above 0x7F further down.
  unb58("2NEpo 7TZ", &e);
  EXPECT_STREQ(e, "base58 decode error 2");
  unb58("2NEp0", &e);  // "0" is not in the alphabet
  EXPECT_STREQ(e, "base58 decode error 2");
  unb58("2N\xc3\xa9", &e);
  EXPECT_STREQ(e, "base58 decode error 1");
}

TEST(BaseCodings, Base58AgreesWithBigIntegerArithmetic) {
  if (!test::havePython()) GTEST_SKIP() << "no python3";
  std::mt19937 rng(58);
  std::vector<std::string> in;
  for (int len : {1, 2, 5, 17, 32, 33, 64, 200}) {
    std::string s(len, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    // Random data seldom starts with zeros, so one input gets two zero bytes in front to reach the
    // rule for leading 1s.
    if (len == 33) s[0] = s[1] = 0;
    in.push_back(s);
  }
  std::ostringstream prog;
  // The reference reads the bytes as one big-endian number, takes digits by repeated division by
  // 58, and puts a 1 in front for each leading zero byte.
  prog << "A='123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz'\n"
          "def enc(d):\n  n=int.from_bytes(d,'big'); s=''\n  while n: n,r=divmod(n,58); s=A[r]+s\n"
          "  return '1'*(len(d)-len(d.lstrip(b'\\0')))+s\n"
          "for h in [";
  for (auto& s : in) prog << "'" << test::toHex(s) << "',";
  prog << "]: print(enc(bytes.fromhex(h)))\n";
  std::istringstream out(test::runPython(prog.str()));
  for (auto& s : in) {
    // Python prints one line per input in the order given, so this loop must keep step with it. If
    // nothing was printed, want is empty and the comparison fails.
    std::string want;
    std::getline(out, want);
    EXPECT_EQ(b58(s), want);
    EXPECT_EQ(unb58(want), s);
  }
}

TEST(BaseCodings, Ascii85EdgesAndErrors) {
  EXPECT_EQ(a85(std::string(4, '\0')), "z");
  EXPECT_EQ(a85(std::string(3, '\0')), "!!!!");  // a partial group is never "z"
  EXPECT_EQ(una85("<~z~>"), std::string(4, '\0'));
  EXPECT_EQ(una85("~>"), "");
  EXPECT_EQ(una85("  <~87cURD]i,\"Ebo80~>"), "Hello World!");
  CodingError e;
  una85("87cU{", &e);
  EXPECT_STREQ(e, "Invalid ascii85 input: char not in ascii85 alphabet.");
  // The first u alone is worth 84 * 85^4 = 4,384,852,500, already above 2^32 - 1.
  una85("uuuuu", &e);
  EXPECT_STREQ(e, "Invalid ascii85 input: integer overflow.");
  una85("s8W-\"", &e);  // 2^32 exactly: overflow found with the last digit
  EXPECT_STREQ(e, "Invalid ascii85 input: integer overflow..");
  // A group cut short has its own check and its own message.
  una85("uuu", &e);
  EXPECT_STREQ(e, "Invalid ascii85 input in final chunk: integer overflow.");
}

TEST(BaseCodings, Base32AndAscii85AgreeWithPython) {
  if (!test::havePython()) GTEST_SKIP() << "no python3";
  std::mt19937 rng(85);
  std::vector<std::string> in;
  for (int len : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 31, 100, 1001}) {
    std::string s(len, '\0');
    for (auto& c : s) c = static_cast<char>(rng() % 3 == 0 ? 0 : rng());
    in.push_back(s);
  }
  // Two zero groups for certain, so that the z shorthand is compared with Python's whatever the
  // random data held.
  in.push_back(std::string(8, '\0'));
  std::ostringstream prog;
  prog << "import base64\nfor h in [";
  for (auto& s : in) prog << "'" << test::toHex(s) << "',";
  prog << "]:\n  d=bytes.fromhex(h)\n  print(base64.b32encode(d).decode())\n"
          "  print(base64.b32hexencode(d).decode())\n  print(base64.a85encode(d).decode())\n";
  std::istringstream out(test::runPython(prog.str()));
  for (auto& s : in) {
    std::string w32, w32h, w85;
    std::getline(out, w32);
    std::getline(out, w32h);
    std::getline(out, w85);
    EXPECT_EQ(b32(s), w32);
    EXPECT_EQ(b32(s, kBase32HexAlphabet), w32h);
    EXPECT_EQ(a85(s), w85);
    EXPECT_EQ(unb32(w32), s);
    EXPECT_EQ(unb32(w32h, kBase32HexAlphabet), s);
    EXPECT_EQ(una85(w85), s);
  }
}

TEST(BaseCodings, EdaPacksTwoBytesInThreeCharacters) {
  EXPECT_EQ(eda("A").size(), 2u);
  EXPECT_EQ(eda("AB").size(), 3u);
  EXPECT_EQ(eda(std::string("\xff\xff", 2)), "ZJ3");  // 65535 = 35 * 1849 + 19 * 43 + 3
  EXPECT_EQ(uneda(eda("AB")), "AB");
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  // The 256 bytes make 128 groups of three characters. The extra x below makes the length odd and
  // ends the text with a group of two.
  EXPECT_EQ(uneda(eda(all)), all);
  EXPECT_EQ(uneda(eda(all + "x")), all + "x");
  EXPECT_EQ(uneda("00"), std::string(1, '\0'));
  EXPECT_EQ(uneda("0"), "");  // a single trailing character is ignored
}

}  // namespace
}  // namespace varnok
