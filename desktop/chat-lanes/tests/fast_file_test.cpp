// Reading the fast model's reply into what it does.
#include "desktop/chat-lanes/fast_file.h"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "libs/testing/captured_log.h"

namespace orvex_chat_lanes::lanes::fast {
namespace {

namespace protocol = orvex_desktop_protocol::protocol;

Decided read(std::string_view reply) { return decide(protocol::parse(reply).elements); }

TEST(FastDecide, ReadsEachElementIntoItsLine) {
  struct Case {
    std::string_view name;
    std::string_view reply;
    Decided want;
  };
  const Case cases[] = {
      {"says with a persona attribute bring it forward",
       R"(<say persona=" Ana ">  Hello. </say><say>Again.</say><stop/>)",
       {.lines = {Persona{"Ana"}, Say{"Hello."}, Say{"Again."}}, .persona = "Ana"}},
      {"blank says are skipped with their attribute",
       R"(<say persona="Ana">   </say><say>Hi.</say><stop/>)", {.lines = {Say{"Hi."}}}},
      {"a say after a hand-off is dropped",
       R"(<say>On it.</say><task title="Notes">Read the notes.</task><say>Done soon.</say><stop/>)",
       {.lines = {Say{"On it."}, TaskLine{"Read the notes.", std::nullopt, "Notes"}}, .dropped = 1}},
      {"a run is a hand-off too, a blank one is not",
       R"(<run>  </run><say>First.</say><run> wm.apps.confetti.trigger() </run><say>Late.</say><stop/>)",
       {.lines = {Say{"First."}, fast::Run{"wm.apps.confetti.trigger()"}}, .dropped = 1}},
      {"a task's blank id is not kept; a blank cancel still is",
       R"(<task id=" ">Look again.</task><task id="t3">Use the blue one.</task><cancel> t4 </cancel><cancel></cancel><stop/>)",
       {.lines = {TaskLine{"Look again.", std::nullopt, std::nullopt}, TaskLine{"Use the blue one.", "t3", std::nullopt},
                  Cancel{"t4"}, Cancel{""}}}},
      {"persona and sleep", R"(<persona> Vidir </persona><sleep/><say>Night.</say><stop/>)",
       {.lines = {Persona{"Vidir"}, Say{"Night."}}, .persona = "Vidir", .sleep = true}},
      {"nothing after a stop counts", R"(<say>Yes.</say><stop/><task>Ignored.</task>)", {.lines = {Say{"Yes."}}}},
      {"a wait ends the reading", R"(<say>Which one?</say><wait/><say>Ignored.</say>)",
       {.lines = {Say{"Which one?"}}, .wait = true}},
      {"results, progress, reports and loose text are not the reply's doing",
       R"(loose <result>r</result><progress>p</progress><report>{}</report><say>Ok.</say><stop/>)",
       {.lines = {Say{"Ok."}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read(c.reply), c.want);
  }
}

TEST(FastDecide, DroppedSaysAreLogged) {
  orvex_testing::captured_log().take();
  read("<task>Read the notes.</task><say>One.</say><say>Two.</say><stop/>");
  std::vector<std::string> warned;
  for (const auto& line : orvex_testing::captured_log().take()) {
    if (line.target == "orvex_chat_lanes::lanes::fast" && line.level == orvex_log::Level::warn) warned.push_back(line.text);
  }
  EXPECT_EQ(warned, std::vector<std::string>{"lanes: dropped 2 sentence(s) written after a hand-off"});
}

}  // namespace
}  // namespace orvex_chat_lanes::lanes::fast
