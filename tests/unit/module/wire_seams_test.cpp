// The library as a C++ program links it: wireSeams() gives every lower layer
// the service it calls through an interface, and a second call changes
// nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "certs/pfx_hooks.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/text_codec.h"
#include "core/xstring.h"
#include "http/sharepoint_hook.h"
#include "module/module_seams.h"
#include "net/ssh_transport.h"
#include "net/tls_hook.h"
#include "pkcs/cms_timestamp.h"

using namespace varnok;

TEST(WireSeams, TwiceReachesEveryHigherLayer) {
  wireSeams();
  wireSeams();
  // The core's texts convert through the charset engine: windows-1252 (the
  // ANSI code page under LC_ALL=C) to UTF-8 and UTF-16.
  ASSERT_NE(textCodec(), nullptr);
  XString ansi;
  ansi.setFromAnsi("caf\xE9 \x80");
  EXPECT_STREQ(ansi.getUtf8(), "caf\xC3\xA9 \xE2\x82\xAC");
  EXPECT_EQ(ansi.getUtf16()[3], 0x00E9);
  EXPECT_NE(createTlsChannel(), nullptr);
  SshTransport* t = SshTransport::createNewObject();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->getRefCount(), 1);
  t->decRefCount();
  ASSERT_NE(pfxReadHook(), nullptr);
  ASSERT_NE(pfxWriteHook(), nullptr);
  // The reader is the real one: bytes that are no PFX are refused with its reason.
  DataBuffer notPfx;
  notPfx.append("not a pfx", 9);
  std::vector<CertPtr> certs;
  LogNull log;
  EXPECT_FALSE(pfxReadHook()(notPfx, "", certs, log));
  EXPECT_TRUE(hasTsaPoster());
  EXPECT_NE(sharePointSignIn(), nullptr);
}
