#include <gtest/gtest.h>

#include <sstream>

#include "py_oracle.h"
#include "text/punycode_loops.h"
#include "unicode_text.h"

namespace varnok {
namespace {

using test::points;
using test::utf8;

std::string puny(const std::string& s) {
  std::string out;
  EXPECT_TRUE(punycodeEncodePoints(points(s), out));
  return out;
}

std::string unpuny(const std::string& s, bool* ok = nullptr) {
  std::vector<uint32_t> out;
  bool r = punycodeDecodePoints(points(s), out);
  if (ok) *ok = r;
  return utf8(out);
}

TEST(Punycode, Rfc3492AndDocumentedCases) {
  EXPECT_EQ(puny("b\xc3\xbc"
                 "cher"),
            "bcher-kva");
  EXPECT_EQ(unpuny("bcher-kva"),
            "b\xc3\xbc"
            "cher");
  // RFC 3492 7.1 (A) Arabic and (L) a mixed Japanese label.
  const std::string arabic =
      "\xd9\x84\xd9\x8a\xd9\x87\xd9\x85\xd8\xa7\xd8\xa8\xd8\xaa\xd9\x83\xd9\x84\xd9\x85\xd9\x88"
      "\xd8\xb4\xd8\xb9\xd8\xb1\xd8\xa8\xd9\x8a\xd8\x9f";
  EXPECT_EQ(puny(arabic), "egbpdaj6bu4bxfgehfvwxn");
  EXPECT_EQ(unpuny("egbpdaj6bu4bxfgehfvwxn"), arabic);
  EXPECT_EQ(puny("3\xe5\xb9\xb4"
                 "B\xe7\xb5\x84\xe9\x87\x91\xe5\x85\xab\xe5\x85\x88\xe7\x94\x9f"),
            "3B-ww4c5e180e575a65lsy2b");
  bool ok = true;
  EXPECT_EQ(unpuny("", &ok), "");
  EXPECT_TRUE(ok);
  unpuny("abc-k!a", &ok);
  EXPECT_FALSE(ok);
  unpuny("abc-9", &ok);  // an incomplete number
  EXPECT_FALSE(ok);
  EXPECT_EQ(unpuny("tda"), "\xc3\xbc");  // no delimiter: all digits
}

TEST(Punycode, AgreesWithPythonCodecs) {
  if (!test::havePython()) GTEST_SKIP() << "no python3";
  std::vector<std::string> labels = {"m\xc3\xbcnchen",
                                     "\xe4\xbe\x8b\xe3\x81\x88",
                                     "abc",
                                     "\xd0\xbf\xd1\x80\xd0\xb8\xd0\xbc\xd0\xb5\xd1\x80",
                                     "ma\xc3\xb1"
                                     "ana",
                                     "\xf0\x9f\x98\x80"};
  std::ostringstream prog;
  prog << "for h in [";
  for (auto& t : labels) prog << "'" << test::toHex(t) << "',";
  prog << "]:\n  s=bytes.fromhex(h).decode()\n  print(s.encode('punycode').decode())\n"
          "  print(s.encode('idna').decode())\n";
  std::istringstream out(test::runPython(prog.str()));
  for (auto& t : labels) {
    std::string py, idna;
    std::getline(out, py);
    std::getline(out, idna);
    EXPECT_EQ(puny(t), py);
    EXPECT_EQ(unpuny(py), t);
    if (idna.rfind("xn--", 0) == 0) {
      EXPECT_EQ(unpuny(idna.substr(4)), t);  // one IDN label without its prefix
    }
  }
}

}  // namespace
}  // namespace varnok
