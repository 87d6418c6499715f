// The session log's line rules: nothing unless kept, CHANNEL_DATA runs
// folded into one line, and the message-name table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ssh/ssh_client.h"

using namespace varnok;

TEST(SshSessionLog, KeptOnlyWhenOn) {
  SshSessionLog log;
  log.line("TRAN> ", "KEXINIT");
  EXPECT_EQ(log.text(), "");
  log.setKept(true);
  log.line("TRAN> ", "KEXINIT");
  EXPECT_EQ(log.text(), "TRAN> KEXINIT\r\n");
  log.clear();
  EXPECT_EQ(log.text(), "");
}

TEST(SshSessionLog, ChannelDataRunsFold) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> lines;
    std::string text;
  } cases[] = {
      {{{"TRAN< ", "CHANNEL_DATA"}}, "TRAN< CHANNEL_DATA\r\n"},
      {{{"TRAN< ", "CHANNEL_DATA"}, {"TRAN< ", "CHANNEL_DATA"}}, "TRAN< CHANNEL_DATA...\r\n"},
      {{{"TRAN< ", "CHANNEL_DATA"}, {"TRAN> ", "CHANNEL_DATA"}, {"TRAN< ", "CHANNEL_DATA"}},
       "TRAN< CHANNEL_DATA...\r\n"},
      // another message ends the run; the next data line starts a new one
      {{{"TRAN< ", "CHANNEL_DATA"},
        {"TRAN< ", "CHANNEL_DATA"},
        {"TRAN> ", "CHANNEL_EOF"},
        {"TRAN< ", "CHANNEL_DATA"}},
       "TRAN< CHANNEL_DATA...\r\nTRAN> CHANNEL_EOF\r\nTRAN< CHANNEL_DATA\r\n"},
      // the name is compared without case, on its first 12 characters
      {{{"TRAN< ", "CHANNEL_DATA"}, {"TRAN< ", "channel_data"}}, "TRAN< CHANNEL_DATA...\r\n"},
      {{{"TRAN< ", "CHANNEL_EXTENDED_DATA"}, {"TRAN< ", "CHANNEL_EXTENDED_DATA"}},
       "TRAN< CHANNEL_EXTENDED_DATA\r\nTRAN< CHANNEL_EXTENDED_DATA\r\n"},
  };
  for (const auto& c : cases) {
    SshSessionLog log;
    log.setKept(true);
    for (const auto& [prefix, text] : c.lines) log.line(prefix, text);
    EXPECT_EQ(log.text(), c.text);
  }
}

TEST(SshSessionLog, MessageNames) {
  EXPECT_EQ(sshMessageName(20), "KEXINIT");
  EXPECT_EQ(sshMessageName(31), "KEX_DH_GEX_GROUP/KEXDH_REPLY");
  EXPECT_EQ(sshMessageName(94), "CHANNEL_DATA");
  EXPECT_EQ(sshMessageName(100), "CHANNEL_FAILURE");
  EXPECT_EQ(sshMessageName(7), "7");
  EXPECT_EQ(sshMessageName(255), "255");
}
