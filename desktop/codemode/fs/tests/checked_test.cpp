// The file commands act on what the policy's check resolved: a folder of the checked path swapped
// for a link into Orvex's own folder after the check makes the command fail, never reach the
// token file; without the swap the same calls work.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "desktop/codemode/fs/fs.h"
#include "desktop/codemode/fs/tests/checked.h"
#include "libs/platform/json/write.h"

namespace orvex_codemode_host::testing {
namespace {

TEST_F(CheckedThenSwapped, EveryFileCommandActsOnWhatWasCheckedOrFails) {
  struct Case {
    std::string_view command;
    std::string_view args;
  };
  const Case cases[] = {
      {"fs.read", R"({"path":"{d}/ws/sub/command-api.json"})"},
      {"fs.read", R"({"path":"{d}/ws/sub/command-api.json","offset":0,"limit":10})"},
      {"fs.write", R"({"path":"{d}/ws/sub/command-api.json","content":"stolen"})"},
      {"fs.write", R"({"path":"{d}/ws/sub/new.json","content":"planted"})"},
      {"fs.append", R"({"path":"{d}/ws/sub/command-api.json","content":"more"})"},
      {"fs.patch", R"({"path":"{d}/ws/sub/command-api.json","find":"plain","replace":"x"})"},
      {"fs.touch", R"({"path":"{d}/ws/sub/new.json"})"},
      {"fs.mkdir", R"({"path":"{d}/ws/sub/new"})"},
      {"fs.remove", R"({"path":"{d}/ws/sub/command-api.json"})"},
      {"fs.remove", R"({"path":"{d}/ws/sub/d","recursive":true})"},
      {"fs.rename", R"({"path":"{d}/ws/sub/command-api.json","to":"{d}/ws/moved.json"})"},
      {"fs.rename", R"({"path":"{d}/ws/plain.txt","to":"{d}/ws/sub/command-api.json"})"},
      {"fs.copy", R"({"path":"{d}/ws/sub/command-api.json","to":"{d}/ws/copied.json"})"},
      {"fs.copy", R"({"path":"{d}/ws/plain.txt","to":"{d}/ws/sub/command-api.json"})"},
      {"fs.listDir", R"({"path":"{d}/ws/sub"})"},
      {"fs.stat", R"({"path":"{d}/ws/sub/command-api.json"})"},
  };
  for (const bool swapped : {false, true}) {
    for (const Case& c : cases) {
      make_tree();
      const orvex_json::Value args = args_of(c.args);
      const std::string context = std::string(swapped ? "swapped: " : "plain: ") + std::string(c.command) + " " +
                                  orvex_json::to_string(args);
      auto checked = check(c.command, args);
      if (swapped) swap();
      const orvex_engine::TaskLocal<Checked>::Scoped acting(orvex_policy::sets::checked_paths_slot(), checked);
      auto answer = fs::command(c.command, args);
      ASSERT_TRUE(answer.has_value()) << context;
      if (!swapped) {
        EXPECT_TRUE(answer->has_value()) << context << ": " << answer->error();
        continue;
      }
      EXPECT_FALSE(answer->has_value()) << context << " reached " << orvex_json::to_string(**answer);
      if (!answer->has_value()) EXPECT_EQ(answer->error().code, fs::kCode) << context;
      expect_own_folder_untouched(context);
    }
  }
}

TEST_F(CheckedThenSwapped, ExistsAnswersForTheCheckedPathOnly) {
  const orvex_json::Value args = args_of(R"({"path":"{d}/ws/sub/command-api.json"})");
  auto checked = check("fs.exists", args);
  swap();
  const orvex_engine::TaskLocal<Checked>::Scoped acting(orvex_policy::sets::checked_paths_slot(), checked);
  auto answer = fs::command("fs.exists", args);
  ASSERT_TRUE(answer && answer->has_value());
  EXPECT_EQ(orvex_json::to_string(**answer), R"({"exists":false})");
}

}  // namespace
}  // namespace orvex_codemode_host::testing
