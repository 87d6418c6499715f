// The AWS signer's canonical forms (the edge cases of its Part), the one S3
// path encoder, bucket names, the clock tests set, the signed-header rules
// and the presigned URL bounds. Signatures themselves are checked against
// botocore in the Python tests.
#include "http/aws_signer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log_base.h"

using namespace varnok;

// Parameters are sorted, a name without a value gets an empty one, and escapes are written in
// upper case. A plus sign is a literal plus here and becomes %2B, and a percent sign that starts
// no escape becomes %25. Sorting whole "name=value" strings would put "a.b=2" before "a=1",
// because the dot sorts before the equals sign.
TEST(AwsSigner, CanonicalQueryV4) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"b=2&a=1&acl", "a=1&acl=&b=2"},
      {"k=a b/c", "k=a%20b%2Fc"},
      {"x=%2f", "x=%2F"},
      {"e=\xC3\xA9", "e=%C3%A9"},
      {"q=a+b", "q=a%2Bb"},
      {"a=1&a.b=2", "a=1&a.b=2"},  // sorted by encoded name, then value
      {"a=2&a=1", "a=1&a=2"},
      {"p=100%", "p=100%25"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(_vnAwsS3::canonicalQueryV4(c.in), c.out) << c.in;
}

// This function reads the plus in a value as a blank, giving %20, where canonicalQueryV4 gives %2B
// for the same input. The caller's choice between them therefore changes the string that is
// signed.
TEST(AwsSigner, RestCanonicalQueryDecodesValuesFirst) {
  _vnAwsS3 s;
  LogNull log;
  std::string out;
  s.buildAwsCanonicalQueryParams("q=a+b", out, log);
  EXPECT_EQ(out, "q=a%20b");
  // Passing the result through the V4 canonical query again changes nothing.
  EXPECT_EQ(_vnAwsS3::canonicalQueryV4(out), out);
}

// Slashes stay, an existing escape is kept with its digits in upper case, and a percent sign
// outside an escape is itself encoded.
TEST(AwsSigner, OnePathEncoder) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"a.txt", "a.txt"},           {"dir/\xC3\xA4 x", "dir/%C3%A4%20x"},
      {"100%.txt", "100%25.txt"},   {"a+b", "a%2Bb"},
      {"a%2Fb", "a%2Fb"},           {"a%2fb", "a%2Fb"},
      {"a?b#c&d", "a%3Fb%23c%26d"}, {"a\r\nb", "a%0D%0Ab"},
      {"~x:y", "~x%3Ay"},
  };
  for (const Case& c : cases) EXPECT_EQ(awsEncodePath(c.in), c.out) << c.in;
  // Because finished escapes are kept, encoding twice equals encoding once, so a path that was
  // already encoded may be passed in again.
  EXPECT_EQ(awsEncodePath(awsEncodePath("é ?%")), awsEncodePath("é ?%"));
  // For services other than S3 the path is encoded once more, so %20 becomes %2520; dot segments
  // and doubled slashes are also resolved. Using the S3 rule there would give a different
  // signature.
  EXPECT_EQ(awsCanonicalUriNonS3("/a%20b"), "/a%2520b");
  EXPECT_EQ(awsCanonicalUriNonS3("//d/./e/../f/"), "/d/f/");
  EXPECT_EQ(awsCanonicalUriNonS3(""), "/");
}

// The bucket can become part of the host name or the path, so characters that would end or split
// either one are refused: slash, question mark, hash, at sign, colon, blank and line breaks. Empty
// names, dots at an end or doubled, and upper case fail too.
TEST(AwsSigner, BucketNames) {
  LogNull log;
  for (const char* ok : {"b", "my.bucket", "a_b-c", "x0"})
    EXPECT_TRUE(awsBucketNameOk(ok, log)) << ok;
  for (const char* bad : {"", "..", "a..b", ".a", "a.", "evil.test/", "a?b", "a#b", "a@b", "a:80",
                          "a b", "a\r\nX: y", "Upper"})
    EXPECT_FALSE(awsBucketNameOk(bad, log)) << bad;
  EXPECT_FALSE(awsBucketNameOk(std::string(256, 'a'), log));
}

// Both date forms are made from the same settable clock, so signatures can be repeated exactly.
TEST(AwsSigner, ClockAndDates) {
  awsSetTestClock(1601277330);  // 2020-09-28 07:15:30 UTC
  EXPECT_EQ(awsAmzDate(awsNow()), "20200928T071530Z");
  EXPECT_EQ(awsRfc822Date(awsNow()), "Mon, 28 Sep 2020 07:15:30 GMT");
  // Setting 0 returns to the real clock instead of meaning 1970; the next check relies on that.
  awsSetTestClock(0);
  EXPECT_GT(awsNow(), 1601277330);
}

// The clock is fixed because the date is part of the credential scope that is compared below.
TEST(AwsSigner, SignedHeadersV4) {
  awsSetTestClock(1601277330);
  _vnAwsS3 s;
  s.m_accessKey.setString("AK");
  s.m_secretKey.setString("SK");
  LogNull log;
  std::vector<HttpField> h = {{"Host", "b.s3.test"},          {"X-Amz-Meta-A", "  a   b "},
                              {"Content-Type", "text/plain"}, {"Accept", "*/*"},
                              {"x-amz-meta-b", "1"},          {"X-AMZ-META-B", "2"}};
  std::string payload, auth;
  ASSERT_TRUE(s.awsAuthHeaderV4("get", "/k", "", h, nullptr, 0, payload, auth, log));
  // An empty payload string on entry asks for the body to be hashed, and the hash comes back in
  // it. This is the SHA-256 of no bytes.
  EXPECT_EQ(payload, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // The signed names are in lower case and sorted. Accept is not among them, and
  // x-amz-content-sha256 and x-amz-date are, although the caller's list did not hold them.
  EXPECT_NE(auth.find("Credential=AK/20200928/us-east-1/s3/aws4_request,SignedHeaders="
                      "content-type;host;x-amz-content-sha256;x-amz-date;x-amz-meta-a;"
                      "x-amz-meta-b,Signature="),
            std::string::npos)
      << auth;
  std::string canon, signedHeaders;
  ASSERT_TRUE(_vnAwsS3::constructAmzHeadersV4(h, canon, signedHeaders, log));
  // Blanks around a value are removed and runs inside it shrink to one, "  a   b " giving "a b".
  // Two headers whose names differ only in case are joined as "1,2", in the order they were given.
  EXPECT_NE(canon.find("x-amz-meta-a:a b\nx-amz-meta-b:1,2\n"), std::string::npos) << canon;
  // A precomputed hash is used as given.
  std::string pre = "UNSIGNED-PAYLOAD";
  ASSERT_TRUE(s.awsAuthHeaderV4("PUT", "/k", "", h, "x", 1, pre, auth, log));
  EXPECT_EQ(pre, "UNSIGNED-PAYLOAD");
  std::vector<HttpField> noHost = {{"Accept", "*/*"}};
  // A payload that is not empty would be taken as a ready-made hash, so it is emptied first. The
  // call then fails for want of a Host header and clears what auth held from the call before.
  payload.clear();
  EXPECT_FALSE(s.awsAuthHeaderV4("GET", "/", "", noHost, nullptr, 0, payload, auth, log));
  EXPECT_TRUE(auth.empty());
  // The clock is shared by the whole process, so it must go back to real time for the tests that
  // follow.
  awsSetTestClock(0);
}

// The V2 form joins repeated names and trims values in the same way, but x-amz-date does not
// appear in its result.
TEST(AwsSigner, V2AmzHeadersAndContentMd5) {
  std::vector<HttpField> h = {
      {"X-Amz-Meta-Z", " z "}, {"x-amz-date", "D"}, {"x-amz-meta-a", "1"}, {"X-Amz-Meta-A", "2"}};
  EXPECT_EQ(_vnAwsS3::canonicalizeAmzHeadersV2(h), "x-amz-meta-a:1,2\nx-amz-meta-z:z\n");
  _vnAwsS3 s;
  LogNull log;
  std::string md5, auth;
  s.awsAuthHeaderV2("PUT", {}, "/b/k", "", 0, nullptr, nullptr, "date", md5, auth, log);
  // A request without a body gets no Content-MD5 value; the three bytes of the next call do.
  EXPECT_EQ(md5, "");
  s.awsAuthHeaderV2("PUT", {}, "/b/k", "abc", 3, nullptr, nullptr, "date", md5, auth, log);
  EXPECT_EQ(md5, "kAFQmDzST7DWlj99KOF/cg==");  // RFC 1321's MD5 of "abc", in base64
}

// A V4 lifetime runs from 1 to 604800 seconds, which is seven days, so 0, a negative value and
// 604801 are refused and leave no partial URL.
TEST(AwsSigner, PresignedBounds) {
  _vnAwsS3 s;
  s.m_accessKey.setString("AK");
  s.m_secretKey.setString("SK");
  LogNull log;
  std::string url;
  for (int secs : {0, -5, 604801}) {
    EXPECT_FALSE(s.presignV4("GET", true, "s3.test", "b", "k", secs, "s3", url, log));
    EXPECT_EQ(url, "");
  }
  // The bucket with a dot goes into the path, whereas "b" further down goes into the host name.
  // The key's leading slash is not doubled.
  EXPECT_TRUE(s.presignV4("GET", true, "s3.test", "my.b", "/k", 60, "s3", url, log));
  EXPECT_EQ(url.rfind("https://s3.test/my.b/k?X-Amz-Algorithm=AWS4-HMAC-SHA256&", 0), 0u) << url;
  // V2 takes the moment of expiry, not a lifetime: 1000 appears unchanged as Expires. Negative
  // values and those of 2^32 or more are refused.
  EXPECT_FALSE(s.presignV2("s3.test", "b", "k", -1, url, log));
  EXPECT_FALSE(s.presignV2("s3.test", "b", "k", 0x100000000LL, url, log));
  EXPECT_TRUE(s.presignV2("s3.test", "b", "a b+c", 1000, url, log));
  // In this URL a blank in the key becomes "+" and a plus becomes %2B, unlike the %20 of
  // awsEncodePath.
  EXPECT_EQ(url.rfind("https://b.s3.test/a+b%2Bc?AWSAccessKeyId=AK&Expires=1000&Signature=", 0), 0u)
      << url;
  s.m_secretKey.setString("");
  EXPECT_FALSE(s.presignV4("GET", true, "s3.test", "b", "k", 60, "s3", url, log));
}
