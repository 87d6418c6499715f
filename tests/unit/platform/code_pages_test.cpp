#include "platform/code_pages.h"

#include <gtest/gtest.h>

TEST(CodePages, ProcessPagesAreFixed) {
  EXPECT_EQ(varnok::platform::ansiCodePage(), 1252u);
  EXPECT_EQ(varnok::platform::oemCodePage(), 437u);
}
