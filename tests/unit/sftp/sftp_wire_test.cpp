/*
 * Drives the SFTP encoding and decoding layer on bytes built in memory, with no session or
 * connection behind it. Attribute blocks and NAME entries are written with SshWriter and read back
 * through SshReader, while other inputs promise more than they hold and must be refused. The
 * packet splitter is fed by hand to show when it waits, delivers or gives up.
 */
#include <gtest/gtest.h>

#include <string>

#include "sftp/sftp_wire.h"

namespace varnok {
namespace {

std::string u32(uint32_t v) {
  SshWriter w;
  w.u32(v);
  return w.b;
}

TEST(SftpWire, MessageAndStatusNames) {
  EXPECT_STREQ(fxpMessageName(3), "SSH_FXP_OPEN");
  EXPECT_STREQ(fxpMessageName(20), "UNKNOWN");
  EXPECT_STREQ(fxpMessageName(201), "SSH_FXP_EXTENDED_REPLY");
  EXPECT_STREQ(fxStatusName(0), "SSH_FX_OK");
  EXPECT_STREQ(fxStatusName(31), "SSH_FX_NO_MATCHING_BYTE_RANGE_LOCK");
  // An unknown message type has a text, but an unknown status gives null, so callers must test the
  // result before printing it.
  EXPECT_EQ(fxStatusName(32), nullptr);
}

// Every version's layout reads back what it wrote, and the sizes of the
// blocks are those of the protocol texts.
TEST(SftpWire, AttributesRoundTripEveryVersion) {
  struct Case {
    int version;
    uint32_t flags;
    size_t size;
  } cases[] = {
      {3, kAttrSize | kAttrUidGid | kAttrPermissions | kAttrAcModTime, 4 + 8 + 8 + 4 + 8},
      {4, kAttrSize | kAttrOwnerGroup | kAttrPermissions | kAttrAccessTime | kAttrModifyTime,
       4 + 1 + 8 + (4 + 5 + 4 + 5) + 4 + 8 + 8},
      {5, kAttrSize | kAttrAccessTime | kAttrCreateTime | kAttrModifyTime | kAttrSubsecondTimes | kAttrBits,
       4 + 1 + 8 + 12 * 3 + 4},
      {6, kAttrSize | kAttrModifyTime | kAttrBits | kAttrCtime | kAttrLinkCount | kAttrAllocationSize,
       4 + 1 + 8 + 8 + 8 + 8 + (4 + 4) + 4},
  };
  for (const Case& c : cases) {
    SFtpFileAttr a;
    // Only the flagged fields are written, though all are filled in below. The version 3 row makes
    // 32 bytes: flags 4, size 8, uid and gid 8, permissions 4, two times 8. Version 4 adds a type
    // byte and strings with 4-byte lengths; in the version 5 row a time takes 8 bytes plus 4 of
    // nanoseconds.
    a.flags = c.flags;
    a.type = kSftpTypeDirectory;
    a.size = 0x123456789ULL;
    a.allocationSize = 4096;
    a.uid = 1000;
    a.gid = 100;
    a.owner = "alice";
    a.group = "staff";
    a.permissions = 040755;
    a.atime = 1600000000;
    a.mtime = 1600000001;
    a.createTime = 1500000000;
    a.ctime = 1600000002;
    a.mtimeNs = 7;
    a.attribBits = 0x5;
    a.attribBitsValid = 0x75;
    a.linkCount = 3;
    SshWriter w;
    a.write(w, c.version);
    EXPECT_EQ(w.b.size(), c.size) << "version " << c.version;
    SshReader r(w.b);
    SFtpFileAttr b;
    ASSERT_TRUE(b.read(r, c.version)) << c.version;
    EXPECT_TRUE(r.atEnd());
    EXPECT_EQ(b.size, a.size);
    EXPECT_EQ(b.mtime, a.mtime);
    // Version 3 has no type byte, so there the directory is known from the 040000 bit in the
    // permissions. The rows for 5 and 6 send no permissions and depend on the type byte.
    EXPECT_TRUE(b.isDirectory()) << c.version;
    if (c.version >= 5) {
      EXPECT_EQ(b.attribBits, 0x5u);
    }
    if (c.version == 6) {
      EXPECT_EQ(b.attribBitsValid, 0x75u);
    }
    if (c.version == 4) {
      EXPECT_EQ(b.owner, "alice");
    }
  }
}

TEST(SftpWire, TruncatedAttributesAndLyingCountsFail) {
  SshWriter w;
  // Claims 0x7fffffff extended pairs and supplies none, so the read must fail when the bytes run
  // out.
  w.u32(kAttrSize | kAttrExtended).u64(5).u32(0x7fffffff);
  SshReader r(w.b);
  SFtpFileAttr a;
  EXPECT_FALSE(a.read(r, 3));
  std::string shortBlock = u32(kAttrSize) + std::string(4, '\0');
  SshReader r2(shortBlock);
  EXPECT_FALSE(a.read(r2, 3));
}

TEST(SftpWire, NameCountBoundedByReply) {
  // The count does not fit a signed 32-bit integer and no entry follows it.
  std::string body = u32(0x80000000u);
  SshReader r(body);
  std::vector<SFtpName> names;
  std::string err;
  EXPECT_FALSE(parseSftpNames(r, 3, names, err));
  EXPECT_NE(err.find("count"), std::string::npos);
  SshWriter ok;
  ok.u32(2).str("a").str("-rw a").u32(0).str("b").str("-rw b").u32(kAttrSize).u64(9);
  SshReader r2(ok.b);
  ASSERT_TRUE(parseSftpNames(r2, 3, names, err));
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[1].filename, "b");
  EXPECT_EQ(names[1].attr.size, 9u);
}

TEST(SftpWire, SafeLocalNames) {
  // Backslashes and a drive prefix are refused too, although POSIX allows them in a name. "..a"
  // and "a.." pass, as only the exact names "." and ".." are special.
  for (const char* bad : {"", ".", "..", "/abs", "a/b", "..\\x", "\\x", "C:x"})
    EXPECT_FALSE(sftpSafeLocalName(bad)) << bad;
  // The explicit length keeps the NUL in the string; without it the name would be a plain "a".
  EXPECT_FALSE(sftpSafeLocalName(std::string("a\0b", 3)));
  for (const char* good : {"a", "..a", "a..", "file name.txt", ".hidden"}) EXPECT_TRUE(sftpSafeLocalName(good)) << good;
}

// Two replies in one read come out one at a time; a split length field
// waits for its remaining bytes; lengths out of bounds are refused.
TEST(SftpWire, PacketStreamSplitsAndBounds) {
  SftpPacketStream s;
  std::string two = u32(5) + std::string("\x65\0\0\0\x01", 5) + u32(6) + std::string("\x66\0\0\0\x02x", 6);
  std::string_view p;
  s.append(two.data(), 3);
  EXPECT_EQ(s.next(p), 0);
  s.append(two.data() + 3, two.size() - 3);
  ASSERT_EQ(s.next(p), 1);
  // The view includes the 4-byte length field: 4 + 5 here, 4 + 6 for the next.
  EXPECT_EQ(p.size(), 9u);
  ASSERT_EQ(s.next(p), 1);
  EXPECT_EQ(p.size(), 10u);
  EXPECT_EQ(s.next(p), 0);
  // The length alone decides, so -1 comes before any body has arrived. The maximum itself is
  // allowed and gives 0, more bytes needed.
  for (uint32_t bad : {0u, kSftpMaxPacketLen + 1, 0x80000000u}) {
    SftpPacketStream t;
    std::string b = u32(bad);
    t.append(b.data(), b.size());
    EXPECT_EQ(t.next(p), -1) << bad;
  }
  SftpPacketStream big;
  std::string b = u32(kSftpMaxPacketLen);
  big.append(b.data(), b.size());
  EXPECT_EQ(big.next(p), 0);
}

}  // namespace
}  // namespace varnok
