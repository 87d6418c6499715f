// The LastJsonData record of a public object, as the object hands out copies of it.
#include "data/last_json_data.h"

#include <gtest/gtest.h>

#include "core/cls_log.h"
#include "core/logger.h"
#include "core/string_buffer.h"
#include "data/cls_json_object.h"

namespace varnok {
namespace {

std::string emit(ClsJsonObject* json) {
  StringBuffer sb;
  LogNull log;
  json->emitToSb(sb, log);
  return sb.getString();
}

TEST(LastJsonData, EmptyRecordThenCopiesOfWhatWasRecorded) {
  ClsLog* obj = ClsLog::createNewCls();
  ASSERT_NE(obj, nullptr);

  ClsJsonObject* empty = obj->LastJsonData();
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(emit(empty), "{}");
  empty->decRefCount();

  updateLastJsonString(obj->getLog(), "a.b", "x");
  updateLastJsonInt(obj->getLog(), "n", 7);
  ClsJsonObject* copy = obj->LastJsonData();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(emit(copy), R"({"a":{"b":"x"},"n":7})");

  // The copy is the caller's own: clearing the record leaves it intact.
  obj->getLog().clearLastJsonData();
  EXPECT_EQ(emit(copy), R"({"a":{"b":"x"},"n":7})");
  copy->decRefCount();
  obj->decRefCount();
}

}  // namespace
}  // namespace varnok
