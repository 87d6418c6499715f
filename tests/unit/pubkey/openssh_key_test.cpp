// OpenSSH keys against ssh-keygen: keys it makes (every kind, plain and
// encrypted) load and give its public line and fingerprints; keys we write
// are read back by ssh-keygen -y; the openssh-key-v1 reader's errors; the
// one-line and RFC 4716 public-key texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/data_buffer.h"
#include "core/string_buffer.h"
#include "core/xstring.h"
#include "crypto/hash_ids.h"
#include "pubkey/ed25519_key.h"
#include "pubkey/public_key.h"
#include "pubkey/ssh_wire.h"
#include "pubkey_test_util.h"
#include "text/text_ops.h"

using namespace varnok;
using namespace pubkeytest;

namespace {

struct KeyKind {
  const char* name;
  const char* keygenArgs;
};

// ssh-keygen's kinds; DSA only where the installed ssh-keygen still makes it.
const KeyKind kKinds[] = {
    {"rsa", "-t rsa -b 2048"},
    {"ed25519", "-t ed25519"},
    {"dsa", "-t dsa"},
    {"ecdsa256", "-t ecdsa -b 256"},
    {"ecdsa384", "-t ecdsa -b 384"},
    {"ecdsa521", "-t ecdsa -b 521"},
};

std::string b64(const DataBuffer& d) {
  StringBuffer s;
  encodeDB(d, "base64", s);
  return s.getString();
}

std::string trimNl(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// The base64 body of an OPENSSH PRIVATE KEY PEM file, decoded.
bool pemBody(const std::string& pem, DataBuffer& out) {
  std::string b;
  size_t a = pem.find("-----\n");
  size_t e = pem.find("-----END");
  if (a == std::string::npos || e == std::string::npos) return false;
  for (size_t i = a + 6; i < e; ++i)
    if (pem[i] != '\n' && pem[i] != '\r') b += pem[i];
  return appendEncoded(out, b.c_str(), "base64");
}

std::string pemWrap(const DataBuffer& der) {
  std::string body = b64(der), out = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
  for (size_t i = 0; i < body.size(); i += 70) out += body.substr(i, 70) + "\n";
  return out + "-----END OPENSSH PRIVATE KEY-----\n";
}

class SshKeygen : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { dir = makeTempDir(); }
  static std::string dir;

  // Makes a key with ssh-keygen; false when this ssh-keygen refuses the kind.
  static bool make(const KeyKind& k, const std::string& pass, const std::string& file) {
    std::string cmd = "ssh-keygen -q " + std::string(k.keygenArgs) + " -a 16 -C comment-" + k.name +
                      " -N '" + pass + "' -f " + dir + "/" + file +
                      " </dev/null >/dev/null 2>&1 && echo ok";
    return runCommand(cmd).find("ok") != std::string::npos;
  }
};
std::string SshKeygen::dir;

TEST_F(SshKeygen, KeysOfEveryKindLoadWithPublicLineAndFingerprints) {
  for (const KeyKind& k : kKinds) {
    for (std::string pass : {"", "s3cret pass"}) {
      SCOPED_TRACE(std::string(k.name) + (pass.empty() ? " plain" : " encrypted"));
      std::string file = std::string(k.name) + (pass.empty() ? "_plain" : "_enc");
      if (!make(k, pass, file)) {
        ASSERT_STREQ(k.name, "dsa") << "ssh-keygen failed";
        continue;
      }
      std::string path = dir + "/" + file;
      DataBuffer data;
      ASSERT_TRUE(pemBody(readFile(path), data));
      _vnPublicKey key;
      XString pw(pass.c_str());
      TextLog log;
      ASSERT_TRUE(key.loadOpenSshKeyV1(data, pw, log)) << log.text;
      EXPECT_TRUE(key.isPrivateKey());
      EXPECT_EQ(std::string(key.m_comment.getString()), std::string("comment-") + k.name);

      // ssh-keygen -y: "<type> <base64 blob>" (the comment follows).
      std::string line = trimNl(runCommand("ssh-keygen -y -P '" + pass + "' -f " + path));
      DataBuffer blob;
      ASSERT_TRUE(keyToPublicKeyBlob(key, blob, log));
      std::string type = line.substr(0, line.find(' '));
      EXPECT_EQ(line.substr(0, type.size() + 1 + b64(blob).size()), type + " " + b64(blob));

      // ssh-keygen -l: "<bits> <hash> comment (TYPE)".
      std::string md5 = runCommand("ssh-keygen -l -E md5 -f " + path + ".pub");
      std::string sha256 = runCommand("ssh-keygen -l -E sha256 -f " + path + ".pub");
      StringBuffer fp;
      ASSERT_TRUE(key.getFingerprint(fp, log));
      std::string ours = fp.getString();
      std::string hex = ours.substr(ours.rfind(' ') + 1);
      EXPECT_NE(md5.find("MD5:" + hex), std::string::npos) << md5 << " / " << ours;
      std::string bits = md5.substr(0, md5.find(' '));
      EXPECT_EQ(ours.substr(ours.find(' ') + 1, bits.size()), bits);
      DataBuffer d;
      std::string h = sha(str(blob), kHashSha256);
      d.append(h.data(), static_cast<uint32_t>(h.size()));
      std::string digest = b64(d);
      while (!digest.empty() && digest.back() == '=') digest.pop_back();
      EXPECT_NE(sha256.find("SHA256:" + digest), std::string::npos) << sha256;
    }
  }
}

TEST_F(SshKeygen, WrongPasswordFailsAtTheCheckWords) {
  ASSERT_TRUE(make(kKinds[1], "right", "ed_wrong"));
  DataBuffer data;
  ASSERT_TRUE(pemBody(readFile(dir + "/ed_wrong"), data));
  _vnPublicKey key;
  XString pw("wrong");
  TextLog log;
  EXPECT_FALSE(key.loadOpenSshKeyV1(data, pw, log));
  EXPECT_TRUE(log.has("checkint's are not equal.")) << log.text;
}

TEST_F(SshKeygen, KeysWeWriteAreReadBySshKeygen) {
  // Loaded from ssh-keygen's files, written by us, read by ssh-keygen -y.
  const char* ciphers[] = {"none",
                           "aes256-ctr",
                           "aes128-ctr",
                           "aes256-cbc",
                           " AES192-CBC ",
                           "3des-cbc",
                           "aes256-gcm@openssh.com",
                           "chacha20-poly1305@openssh.com"};
  for (const KeyKind& k : kKinds) {
    std::string src = dir + "/" + k.name + "_src";
    if (!make(k, "", std::string(k.name) + "_src")) continue;
    DataBuffer data;
    ASSERT_TRUE(pemBody(readFile(src), data));
    _vnPublicKey key;
    XString none;
    TextLog log;
    ASSERT_TRUE(key.loadOpenSshKeyV1(data, none, log)) << k.name << log.text;
    std::string expected = trimNl(readFile(src + ".pub"));
    // Every cipher for one kind; the others under the two that ssh-keygen itself writes.
    for (const char* cipher : ciphers) {
      bool common = std::string(cipher) == "none" || std::string(cipher) == "aes256-ctr";
      if (!common && std::string(k.name) != "ed25519") continue;
      SCOPED_TRACE(std::string(k.name) + " " + cipher);
      StringBuffer name;
      name.setString(cipher);
      XString pw(std::string(cipher) == "none" ? "" : "pw 123");
      DataBuffer out;
      ASSERT_TRUE(key.toOpenSshKeyV1(out, name, pw, log)) << log.text;
      std::string path = dir + "/" + k.name + "_ours";
      std::string pem = pemWrap(out);
      ASSERT_TRUE(writeFile(path, pem.data(), pem.size()));
      runCommand("chmod 600 " + path);
      std::string line = trimNl(
          runCommand("ssh-keygen -y -P '" + std::string(pw.getUtf8()) + "' -f " + path + " 2>&1"));
      EXPECT_EQ(line, expected);
      // And back through our reader.
      _vnPublicKey again;
      ASSERT_TRUE(again.loadOpenSshKeyV1(out, pw, log)) << log.text;
      StringBuffer a, b;
      key.getFingerprint(a, log);
      again.getFingerprint(b, log);
      EXPECT_TRUE(a.equalsSb(b));
    }
  }
}

TEST_F(SshKeygen, KeysUnderTheAeadCiphersLoad) {
  for (const char* cipher :
       {"aes256-gcm@openssh.com", "aes128-gcm@openssh.com", "chacha20-poly1305@openssh.com"}) {
    SCOPED_TRACE(cipher);
    std::string path = dir + "/aead";
    runCommand("rm -f " + path + " " + path + ".pub");
    ASSERT_NE(runCommand("ssh-keygen -q -t ed25519 -a 2 -Z " + std::string(cipher) +
                         " -N 'pw x' -f " + path + " </dev/null && echo ok")
                  .find("ok"),
              std::string::npos);
    DataBuffer data;
    ASSERT_TRUE(pemBody(readFile(path), data));
    TextLog log;
    for (const char* pw : {"pw x", "wrong"}) {
      _vnPublicKey key;
      XString p(pw);
      bool right = std::string(pw) == "pw x";
      EXPECT_EQ(key.loadOpenSshKeyV1(data, p, log), right) << log.text;
      if (!right) continue;
      DataBuffer blob;
      ASSERT_TRUE(keyToPublicKeyBlob(key, blob, log));
      std::string line = readFile(path + ".pub");
      EXPECT_NE(line.find(b64(blob)), std::string::npos);
    }
    // A damaged tag is refused.
    data.getData()[data.getSize() - 1] ^= 1;
    _vnPublicKey key;
    XString p("pw x");
    EXPECT_FALSE(key.loadOpenSshKeyV1(data, p, log));
  }
}

TEST(OpenSshKeyV1, CipherNamesAreNormalisedOrReplaced) {
  _vnPublicKey key;
  unsigned char seed[32] = {1, 2, 3};
  LogNull nolog;
  ASSERT_TRUE(key.newKeyOfType(kKeyEd25519, nolog));
  ASSERT_TRUE(key.ed25519()->setSeed(seed));
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"  AES128-CTR ", "aes128-ctr"},
               {"aes128-gcm@openssh.com", "aes256-ctr"},
               {"blowfish", "aes256-ctr"},
               {"NONE", "none"}};
  for (const Case& c : cases) {
    StringBuffer name;
    name.setString(c.in);
    XString pw("x");
    DataBuffer out;
    LogNull log;
    ASSERT_TRUE(key.toOpenSshKeyV1(out, name, pw, log));
    EXPECT_STREQ(name.getString(), c.out);
    // The cipher name is the first string after the magic and its zero byte.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.getData()) + 19, strlen(c.out)), c.out);
  }
}

TEST(OpenSshKeyV1, ReaderRefusesDamagedInput) {
  TextLog log;
  _vnPublicKey key;
  XString pw;
  DataBuffer bad;
  bad.append("openssh-key-v2", 14);
  bad.appendCharN(0, 8);
  EXPECT_FALSE(key.loadOpenSshKeyV1(bad, pw, log));
  EXPECT_TRUE(log.has("Key must begin with 'openssh-key-v1'"));
  DataBuffer trunc;
  trunc.append("openssh-key-v1", 15);
  trunc.appendUint32Be(1000);
  EXPECT_FALSE(key.loadOpenSshKeyV1(trunc, pw, log));
  EXPECT_TRUE(log.has("no cipher name"));
  EXPECT_TRUE(key.isEmpty());
}

TEST(OpenSshPublicKey, LinesAndRfc4716Texts) {
  // An Ed25519 public key from its seed; the blob gives both texts.
  _vnPublicKey src;
  LogNull log;
  unsigned char seed[32] = {9};
  ASSERT_TRUE(src.newKeyOfType(kKeyEd25519, log) && src.ed25519()->setSeed(seed));
  DataBuffer blob;
  ASSERT_TRUE(keyToPublicKeyBlob(src, blob, log));
  std::string body = b64(blob);
  struct Case {
    std::string text;
    std::string comment;
  } cases[] = {
      {"ssh-ed25519 " + body + " alice@host", "alice@host"},
      {"ssh-ed25519\t" + body + " two words", "two"},
      {"from=\"10.0.0.1\" ssh-ed25519 " + body, ""},
      {"---- BEGIN SSH2 PUBLIC KEY ----\nComment: \"quoted value\"\n" + body +
           "\n---- END SSH2 PUBLIC KEY ----\n",
       "quoted value"},
      {"---- BEGIN SSH2 PUBLIC KEY ----\r\ncomment: first \\\r\nsecond\r\nx-other: y\r\n" +
           body.substr(0, 20) + "\r\n" + body.substr(20) + "\r\n---- END SSH2 PUBLIC KEY ----\r\n",
       "first second"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    _vnPublicKey key;
    XString text(c.text.c_str()), comment;
    TextLog tl;
    bool ok = c.text.find("BEGIN SSH2") != std::string::npos
                  ? key.loadRfc4716PublicKey(text, comment, tl)
                  : key.loadOpenSshPublicKey(text, comment, tl);
    ASSERT_TRUE(ok) << tl.text;
    EXPECT_STREQ(comment.getUtf8(), c.comment.c_str());
    ASSERT_TRUE(key.isEd25519());
    EXPECT_TRUE(key.ed25519()->publicKey.equals(src.ed25519()->publicKey));
  }
  _vnPublicKey key;
  XString empty("---- BEGIN SSH2 PUBLIC KEY ----\n---- END SSH2 PUBLIC KEY ----\n"), comment;
  TextLog tl;
  EXPECT_FALSE(key.loadRfc4716PublicKey(empty, comment, tl));
  EXPECT_TRUE(tl.has("No Base64 key content found."));
}

}  // namespace
