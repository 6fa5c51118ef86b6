#include "desktop/settings/perf.h"

#include <gtest/gtest.h>

namespace orvex_settings::perf {
namespace {

TEST(PerfJson, WrittenAndRead) {
  EXPECT_EQ(orvex_json::to_json(PerfSettings{}), R"({"fileRecording":true,"retentionDays":7})");
  EXPECT_EQ(orvex_json::to_json(PerfSettings{false, 4294967295U}), R"({"fileRecording":false,"retentionDays":4294967295})");

  struct Case {
    std::string text;
    std::string error;
    PerfSettings read;
  } cases[] = {
      {"{}", "", {true, 7}},
      {R"({"retentionDays":90,"fileRecording":false,"sampling":1})", "", {false, 90}},
      {R"({"retentionDays":0})", "", {true, 0}},  // the command that changes it bounds it, not the reader
      {R"({"retentionDays":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 27", {}},
      {R"({"retentionDays":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 19", {}},
      {R"({"fileRecording":null})", "invalid type: null, expected a boolean at line 1 column 21", {}},
      {R"({"fileRecording":true,"fileRecording":true})", "duplicate field `fileRecording` at line 1 column 37", {}},
  };
  for (const Case& c : cases) {
    auto read = orvex_json::from_text<PerfSettings>(c.text);
    EXPECT_EQ(read ? "" : read.error().to_string(), c.error) << c.text;
    if (read) {
      EXPECT_EQ(*read, c.read) << c.text;
    }
  }
}

}  // namespace
}  // namespace orvex_settings::perf
