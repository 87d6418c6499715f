/*
 * Checks HMAC against published vectors, in a table here and in Wycheproof JSON files read at run
 * time, and checks the rules around it: long keys, reuse of a state, wiping on destruction and
 * refused ids. Most vector checks go through one helper that sizes the output from the id table
 * and calls the one-shot function. A small text scanner, not a JSON parser, reads the files, so it
 * depends on their layout and field order.
 */
#include "crypto/hmac.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "crypto/hash_ids.h"
#include "hash_test_util.h"

using namespace hashtest;
using namespace varnok;

namespace {

struct HmacCase {
  int hashId;
  std::string keyHex;  // "aa*131" style: byte value repeated
  std::string data;    // "dd*50" style, or plain text
  std::string macHex;  // may be a truncated prefix
};

// "0b*20" expands to twenty 0x0b bytes; "0102..19" is the run 0x01 to 0x19;
// anything else is text.
Bytes expand(const std::string& s) {
  if (s == "0102..19") {
    Bytes b;
    // The run ends at hexadecimal 19, so it is 25 bytes long.
    for (int i = 1; i <= 0x19; ++i) b.push_back(static_cast<uint8_t>(i));
    return b;
  }
  const size_t star = s.find('*');
  // Only two characters, a star and a digit count as a repetition: "aa*131" becomes 131 bytes of
  // 0xaa. In "Jefe" find returns npos, so the text is taken as it stands.
  if (star == 2 && s.size() > 3 && std::isdigit(static_cast<unsigned char>(s[3]))) {
    // The parentheses select the constructor taking a count and a value; braces would make a
    // two-element list.
    return Bytes(std::stoul(s.substr(3)),
                 static_cast<uint8_t>(std::stoul(s.substr(0, 2), nullptr, 16)));
  }
  return Bytes(s.begin(), s.end());
}

// The argument order of hmacById is message, key, id. A failed call is recorded by EXPECT_TRUE but
// does not stop the test, and the zero-filled buffer is still returned.
Bytes mac(int id, const Bytes& key, const Bytes& msg) {
  Bytes out(hashOutputLen(id));
  EXPECT_TRUE(Hmac::hmacById(msg.data(), msg.size(), key.data(), key.size(), id, out.data()));
  return out;
}

// Texts for keys longer than the block. The keys are 80 bytes for ids 5 and 1 with their 64-byte
// blocks, and 131 bytes for the others, which exceeds even a 128-byte block.
const std::string kBig1 = "Test Using Larger Than Block-Size Key - Hash Key First";
const std::string kBig2 =
    "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data";
const std::string kBig3 =
    "This is a test using a larger than block-size key and a larger than block-size data. The "
    "key needs to be hashed before being used by the HMAC algorithm.";

}  // namespace

// RFC 2202 (HMAC-MD5, HMAC-SHA-1) and RFC 4231 (HMAC-SHA-256, -384, -512).
TEST(Hmac, RfcVectors) {
  // Adjacent string literals join into one, so a MAC spread over several lines is a single value.
  // The truncation rows of ids 7, 2 and 3 give only 32 hex digits, the first 16 bytes.
  const HmacCase cases[] = {
      {5, "0b*16", "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
      {5, "Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
      {5, "aa*16", "dd*50", "56be34521d144c88dbb8c733f0e8b3f6"},
      {5, "0102..19", "cd*50", "697eaf0aca3a3aea3a75164746ffaa79"},
      {5, "0c*16", "Test With Truncation", "56461ef2342edc00f9bab995690efd4c"},
      {5, "aa*80", kBig1, "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
      {5, "aa*80", kBig2, "6f630fad67cda0ee1fb1f562db3aa53e"},
      {1, "0b*20", "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
      {1, "Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {1, "aa*20", "dd*50", "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
      {1, "0102..19", "cd*50", "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
      {1, "0c*20", "Test With Truncation", "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
      {1, "aa*80", kBig1, "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {1, "aa*80", kBig2, "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
      {7, "0b*20", "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {7, "Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {7, "aa*20", "dd*50", "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {7, "0102..19", "cd*50", "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {7, "0c*20", "Test With Truncation", "a3b6167473100ee06e0c796c2955552b"},
      {7, "aa*131", kBig1, "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {7, "aa*131", kBig3, "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
      {2, "0b*20", "Hi There",
       "afd03944d84895626b0825f4ab46907f15f9dadbe4101ec682aa034c7cebc59cfaea9ea9076ede7f4af152e8b2f"
       "a9"
       "cb6"},
      {2, "Jefe", "what do ya want for nothing?",
       "af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e8e2240ca5e69e2c78b3239ecfab"
       "21"
       "649"},
      {2, "0c*20", "Test With Truncation", "3abf34c3503b2a23a46efc619baef897"},
      {2, "aa*131", kBig1,
       "4ece084485813e9088d2c63a041bc5b44f9ef1012a2b588f3cd11f05033ac4c60c2ef6ab4030fe8296248df163f"
       "44"
       "952"},
      {2, "aa*131", kBig3,
       "6617178e941f020d351e2f254e8fd32c602420feb0b8fb9adccebb82461e99c5a678cc31e799176d3860e6110c4"
       "65"
       "23e"},
      {3, "0b*20", "Hi There",
       "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea"
       "3f"
       "4e4be9d914eeb61f1702e696c203a126854"},
      {3, "Jefe", "what do ya want for nothing?",
       "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f"
       "0e"
       "6fdcaeab1a34d4a6b4b636e070a38bce737"},
      {3, "aa*20", "dd*50",
       "fa73b0089d56a284efb0f0756c890be9b1b5dbdd8ee81a3655f83e33b2279d39bf3e848279a722c806b485a47e6"
       "7c"
       "807b946a337bee8942674278859e13292fb"},
      {3, "0c*20", "Test With Truncation", "415fad6271580a531d4179bc891d87a6"},
      {3, "aa*131", kBig1,
       "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6"
       "a1"
       "e5295e64f73f63f0aec8b915a985d786598"},
      {3, "aa*131", kBig3,
       "e37b6a775dc87dbaa4dfa9f96e5e3ffddebd71f8867289865df5a32d20cdc944b6022cac3c4982b10d5eeb55c3e"
       "4d"
       "e15134676fb6de0446065c97440fa8c6a58"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.hashId) + " key " + c.keyHex + " data " + c.data);
    const std::string got = toHex(mac(c.hashId, expand(c.keyHex), expand(c.data)));
    // Only as many digits as the table gives are compared, which lets full and truncated MACs
    // share one check.
    EXPECT_EQ(got.substr(0, c.macHex.size()), c.macHex);
  }
}

TEST(Hmac, FixedFormsTakeTheKeyFirst) {
  const std::string key = "Jefe", msg = "what do ya want for nothing?";
  uint8_t out[64];
  // These forms take the key before the message, while hmacById takes the message first. Both are
  // a pointer and a length, so swapped arguments would compile and give a wrong MAC.
  ASSERT_TRUE(Hmac::hmacSha256(key.data(), key.size(), msg.data(), msg.size(), out));
  EXPECT_EQ(toHex(out, 32), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  ASSERT_TRUE(Hmac::hmacSha1(key.data(), key.size(), msg.data(), msg.size(), out));
  EXPECT_EQ(toHex(out, 20), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
  ASSERT_TRUE(Hmac::hmacMd5(key.data(), key.size(), msg.data(), msg.size(), out));
  EXPECT_EQ(toHex(out, 16), "750c783e6ab0b503eaa86e310a5db738");
  ASSERT_TRUE(Hmac::hmacSha384(key.data(), key.size(), msg.data(), msg.size(), out));
  // The first 8 bytes are enough to show that the arguments and the hash are right; the full
  // values are in the table above.
  EXPECT_EQ(toHex(out, 8), "af45d2e376484031");
  ASSERT_TRUE(Hmac::hmacSha512(key.data(), key.size(), msg.data(), msg.size(), out));
  EXPECT_EQ(toHex(out, 8), "164b7a7bfcf819e2");
}

TEST(Hmac, KeyAtTheBlockBoundaryIsUsedAsGiven) {
  // A key of exactly the block size is not hashed; one byte more is.
  for (int id : {1, 3, 20}) {
    // The block lengths are 64, 128 and 136 bytes for ids 1, 3 and 20.
    const size_t block = hashHmacBlockLen(id);
    const Bytes atBlock(block, 0x41), over(block + 1, 0x41);
    Bytes hashedOver(hashOutputLen(id));
    ASSERT_TRUE(hashBytesToRaw(over.data(), over.size(), id, hashedOver.data()));
    // A key one byte over the block must act exactly like its own digest used as the key.
    EXPECT_EQ(mac(id, over, expand("dd*3")), mac(id, hashedOver, expand("dd*3")));
    EXPECT_NE(mac(id, atBlock, expand("dd*3")), mac(id, atBlock, expand("dd*4")));
  }
}

TEST(Hmac, StateIsReusableAndSplitFeedingMatches) {
  HmacState h;
  // The key is set only once. final must bring the state back to its keyed start, or the second
  // message would give a different MAC.
  ASSERT_TRUE(h.init(7, "key", 3));
  const Bytes msg = expand("61*1000");
  uint8_t a[32], b[32];
  feed(h, msg, 0);
  ASSERT_TRUE(h.final(a));
  // The same 1000 bytes go in again, now in random pieces.
  feed(h, msg, 99);
  ASSERT_TRUE(h.final(b));
  EXPECT_EQ(toHex(a, 32), toHex(b, 32));
  EXPECT_EQ(toHex(a, 32), toHex(mac(7, expand("key"), msg)));
}

// The keyed inner and outer states stand in for the key: destroying an HMAC
// (here in storage of our own, so the bytes can be looked at afterwards)
// leaves none of them behind, only a few bytes of bookkeeping.
TEST(Hmac, DestroyedStateKeepsNoKeyedPads) {
  auto nonZero = [](const unsigned char* p, size_t n) {
    size_t count = 0;
    // The volatile read makes the compiler load each byte, even though the object that lived there
    // has been destroyed.
    for (size_t i = 0; i < n; ++i) count += static_cast<const volatile unsigned char*>(p)[i] != 0;
    return count;
  };
  const Bytes key = expand("5a*40");
  for (int id : {1, 7, 3, 5, 10, 20}) {  // SHA-1, SHA-256, SHA-512, MD5, RIPEMD-160, SHA3-256
    // Zeroed storage means that bytes the object does not write are not counted, and alignas gives
    // the raw array the alignment placement new requires.
    alignas(HmacState) unsigned char raw[sizeof(HmacState)] = {};
    auto* h = new (raw) HmacState;
    ASSERT_TRUE(h->init(id, key.data(), key.size())) << id;
    h->update("message", 7);
    uint8_t out[64];
    ASSERT_TRUE(h->final(out));
    h->update("half", 4);  // a partial block in the running state
    // Shows that there is something to wipe, so that the check after destruction means something.
    // For SHA-1, with a 20-byte MAC, more than 60 bytes must be non-zero.
    EXPECT_GT(nonZero(raw, sizeof raw), 3 * h->macLen()) << id;
    // Placement new does not own the storage, so the destructor is called directly and the bytes
    // remain readable in the array.
    h->~HmacState();
    EXPECT_LE(nonZero(raw, sizeof raw), 48u) << id;
  }
}

TEST(Hmac, IdsWithoutHmacFail) {
  uint8_t out[64];
  // Besides unknown ids, these include 6, 13, 16, 17 and 18, which are in the id table with an
  // HMAC block length of 0.
  for (int id : {0, 6, 13, 14, 16, 17, 18, 24, -1}) {
    EXPECT_FALSE(Hmac::hmacById("m", 1, "k", 1, id, out)) << id;
  }
  // A valid id with a null output pointer must also fail.
  EXPECT_FALSE(Hmac::hmacById("m", 1, "k", 1, 1, nullptr));
}

namespace {

// Reads the MacTest groups of a Wycheproof file: key, msg, tag, result and
// the group's tagSize, in file order.
struct MacVector {
  Bytes key, msg, tag;
  // The expected outcome of the comparison. It starts from the file's result field, and
  // readMacTests clears it when the tag's length does not fit the group.
  bool valid;
  int tcId;
};

// Finds the next quoted name followed by a colon and one space, starting at pos, and returns the
// raw value. A quoted value ends at the next quote, a bare one at a comma, newline or closing
// brace: for "tcId": 12, it returns 12 and leaves pos at the comma. If the name is not found, it
// returns an empty string and pos stays put.
std::string field(const std::string& text, const std::string& name, size_t& pos) {
  const std::string tag = "\"" + name + "\": ";
  const size_t at = text.find(tag, pos);
  if (at == std::string::npos) return {};
  size_t start = at + tag.size();
  size_t end;
  if (text[start] == '"') {
    ++start;
    end = text.find('"', start);
  } else {
    end = text.find_first_of(",\n}", start);
  }
  pos = end;
  return text.substr(start, end - start);
}

std::vector<MacVector> readMacTests(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();
  std::vector<MacVector> out;
  size_t pos = 0;
  // The next group's tagSize is tracked apart from the test position, because it stands ahead of
  // the tests it applies to.
  size_t nextGroup = text.find("\"tagSize\"", pos);
  int tagBits = 0;
  for (;;) {
    const size_t test = text.find("\"tcId\"", pos);
    if (test == std::string::npos) break;
    // Moves on to the last tagSize that precedes this test. The copy p takes the position update,
    // so pos is not disturbed.
    while (nextGroup != std::string::npos && nextGroup < test) {
      size_t p = nextGroup;
      tagBits = std::stoi(field(text, "tagSize", p));
      nextGroup = text.find("\"tagSize\"", nextGroup + 1);
    }
    // Each field is searched from the end of the one before, so these calls must follow the order
    // in the file: tcId, key, msg, tag, result. Reading them in another order would pick up values
    // of a later test.
    pos = test;
    MacVector v;
    v.tcId = std::stoi(field(text, "tcId", pos));
    v.key = fromHex(field(text, "key", pos));
    v.msg = fromHex(field(text, "msg", pos));
    v.tag = fromHex(field(text, "tag", pos));
    v.valid = field(text, "result", pos) == "valid";
    // tagSize is in bits: in a 256-bit group, a 16-byte tag is only 128 bits and so counts as
    // invalid.
    if (static_cast<int>(v.tag.size()) * 8 != tagBits) v.valid = false;
    out.push_back(std::move(v));
  }
  return out;
}

}  // namespace

// Wycheproof: "valid" cases must match over the tag's (possibly truncated)
// length, "invalid" ones must not.
TEST(Hmac, WycheproofVectors) {
  // VARNOK_VECTORS_DIR must be defined as a string literal when this is compiled.
  const std::string dir = std::string(VARNOK_VECTORS_DIR) + "/wycheproof/";
  const std::pair<const char*, int> files[] = {
      {"hmac_sha1_test.json", 1},      {"hmac_sha256_test.json", 7},
      {"hmac_sha384_test.json", 2},    {"hmac_sha512_test.json", 3},
      {"hmac_sha3_224_test.json", 19}, {"hmac_sha3_256_test.json", 20},
      {"hmac_sha3_384_test.json", 21}, {"hmac_sha3_512_test.json", 22}};
  for (const auto& [file, id] : files) {
    // Without this check a missing file would read as an empty list, and the loop below would pass
    // without comparing anything.
    ASSERT_TRUE(std::ifstream(dir + file)) << "missing " << dir << file;
    for (const auto& v : readMacTests(dir + file)) {
      const Bytes got = mac(id, v.key, v.msg);
      // The length is compared first because std::equal reads as many bytes from got as the tag
      // has. A tag longer than the MAC therefore counts as a mismatch.
      const bool same =
          v.tag.size() <= got.size() && std::equal(v.tag.begin(), v.tag.end(), got.begin());
      // Comparing the two flags checks both directions: a valid tag that differs fails, and so
      // does an invalid one that matches.
      EXPECT_EQ(same, v.valid) << file << " tcId " << v.tcId;
    }
  }
}
