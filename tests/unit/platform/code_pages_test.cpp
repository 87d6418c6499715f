#include <gtest/gtest.h>

#include "platform/code_pages.h"

// CTest runs the unit tests under LC_ALL=C, a locale that names no charset.
TEST(CodePages, ProcessPagesUnderTheCLocale) {
  EXPECT_EQ(varnok::platform::ansiCodePage(), 1252u);
  EXPECT_EQ(varnok::platform::oemCodePage(), 437u);
}
