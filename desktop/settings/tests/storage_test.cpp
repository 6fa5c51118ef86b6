#include "desktop/settings/storage.h"

#include <gtest/gtest.h>

#include <string>

namespace orvex_settings::storage {
namespace {

TEST(StorageJson, WrittenInFixedOrder) {
  EXPECT_EQ(orvex_json::to_json(StorageSettings{}),
            R"({"warnFreeBytes":53687091200,"worktreeFreeBytes":10737418240,"buildFreeBytes":26843545600,)"
            R"("buildCommands":["bazel","bazelisk","cargo","just","rush","trunk","make"],)"
            R"("scratchRetentionDays":7,"autoClean":true})");
  const StorageSettings full{1, 2, 18446744073709551615u, {"ninja"}, 0, false};
  const std::string text =
      R"({"warnFreeBytes":1,"worktreeFreeBytes":2,"buildFreeBytes":18446744073709551615,)"
      R"("buildCommands":["ninja"],"scratchRetentionDays":0,"autoClean":false})";
  EXPECT_EQ(orvex_json::to_json(full), text);
  EXPECT_EQ(orvex_json::from_text<StorageSettings>(text).value(), full);
}

TEST(StorageJson, Reading) {
  StorageSettings only_days;
  only_days.scratch_retention_days = 30;
  StorageSettings no_builds;
  no_builds.build_commands.clear();
  struct Case {
    const char* text;
    std::optional<StorageSettings> expected;  // none: refused
  } cases[] = {
      {"{}", StorageSettings{}},
      {R"({"scratchRetentionDays":30,"later":"x"})", only_days},
      // An empty list stays empty: the default applies only when the key is missing.
      {R"({"buildCommands":[]})", no_builds},
      {R"({"warnFreeBytes":-1})", std::nullopt},
      {R"({"warnFreeBytes":1.5})", std::nullopt},
      {R"({"autoClean":null})", std::nullopt},
      {R"({"autoClean":true,"autoClean":true})", std::nullopt},
  };
  for (const Case& c : cases) {
    auto r = orvex_json::from_text<StorageSettings>(c.text);
    ASSERT_EQ(r.has_value(), c.expected.has_value()) << c.text;
    if (r) {
      EXPECT_EQ(*r, *c.expected) << c.text;
    }
  }
}

}  // namespace
}  // namespace orvex_settings::storage
