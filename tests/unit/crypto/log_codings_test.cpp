// Log helpers that write data in a coding: hex dumps, digests and scrambled texts.
#include <gtest/gtest.h>

#include <string>

#include "core/logger.h"
#include "core/string_buffer.h"
#include "crypto/scrambled_text.h"
#include "text/content_coding.h"
#include "text/text_ops.h"

namespace varnok {
namespace {

std::string text(_vnLogger& log) {
  StringBuffer sb;
  log.getText(sb);
  return sb.getString();
}

TEST(LogCodings, HexDumpAndEmptyData) {
  _vnLogger log;
  const unsigned char bytes[] = {0x00, 0x01, 0xAB, 0xFF};
  EXPECT_TRUE(logDataHexDump(log, "d", bytes, sizeof bytes));
  logDataHexDump(log, "none", bytes, 0);
  EXPECT_EQ(text(log),
            "VarnokLog:\r\n  d: 0001 ABFF\r\n  No binary data to log\r\n--VarnokLog\r\n");
}

TEST(LogCodings, DigestInNamedEncoding) {
  // SHA-256("abc") from FIPS 180-4.
  _vnLogger log;
  logDataHash(log, "h", "sha256", "hex", "abc", 3);
  EXPECT_NE(text(log).find("h: BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"),
            std::string::npos);
}

TEST(LogCodings, ScrambledTextsAreLoggedInClear) {
  // The scrambled form is the base64 of the text, permuted.
  StringBuffer scrambled;
  encodeBase64NoCrLf("secret word", 11, scrambled);
  scramble(scrambled);
  _vnLogger log;
  logErrorScrambled(log, scrambled.getString());
  logInfoScrambled(log, scrambled.getString());
  EXPECT_EQ(text(log), "VarnokLog:\r\n  secret word\r\n  secret word\r\n--VarnokLog\r\n");
}

}  // namespace
}  // namespace varnok
