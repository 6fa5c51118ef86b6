// fs.find and fs.search walk the root the policy's check resolved: a folder of it swapped for a
// link into Orvex's own folder after the check is refused where the walk starts, and nothing of the
// own folder is listed or searched; without the swap the same calls find the checked file.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "desktop/codemode/fs/tests/checked.h"
#include "desktop/codemode/fs_find/fs_find.h"
#include "libs/platform/json/write.h"

namespace orvex_codemode_host::testing {
namespace {

TEST_F(CheckedThenSwapped, WalksStartAtTheCheckedRootOrNowhere) {
  const std::string_view cases[][2] = {
      {"fs.find", R"({"roots":["{d}/ws/sub"]})"},
      {"fs.search", R"({"roots":["{d}/ws/sub"],"text":"plain"})"},
      {"fs.search", R"({"roots":["{d}/ws/sub"],"text":{"regex":"TOK.N"}})"},
  };
  for (const bool swapped : {false, true}) {
    for (const auto& [command, text] : cases) {
      make_tree();
      const orvex_json::Value args = args_of(text);
      auto checked = check(command, args);
      if (swapped) swap();
      const orvex_engine::TaskLocal<Checked>::Scoped acting(orvex_policy::sets::checked_paths_slot(), checked);
      auto answer = fs_find::discover(command, args, nullptr);
      const std::string reply = answer ? orvex_json::to_string(*answer) : answer.error().message;
      const std::string context = std::string(swapped ? "swapped: " : "plain: ") + std::string(command) + " " +
                                  orvex_json::to_string(args) + " -> " + reply;
      EXPECT_EQ(reply.find("TOKEN"), std::string::npos) << context;
      EXPECT_EQ(reply.find(".orvex-desktop"), std::string::npos) << context;
      const bool names_the_file = reply.find("command-api.json") != std::string::npos;
      const bool plain_hit = !swapped && text.find("plain") != std::string_view::npos;
      EXPECT_EQ(names_the_file, plain_hit || (!swapped && command == "fs.find")) << context;
    }
  }
}

}  // namespace
}  // namespace orvex_codemode_host::testing
