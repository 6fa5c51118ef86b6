#include "desktop/chat-lanes/fast_view.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "desktop/chat/context.h"
#include "desktop/chat/stamp.h"
#include "desktop/shared/model/window.h"
#include "desktop/wm-types/manifest.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/json/codec.h"
#include "desktop/chat/testing/fake_chat_core.h"
#include "libs/testing/json.h"

namespace {

namespace prompt = orvex_chat_lanes::lanes::prompt;
namespace context = orvex_chat::context;
using orvex_chat::chat::stamp::Role;
using orvex_chat::chat::stamp::Stamp;
using orvex_testing::json;
using prompt::StampedMessage;
using rurodi_model::model::AssistantMessage;
using rurodi_model::model::Message;
using rurodi_model::model::ToolCall;
using rurodi_model::model::ToolMessage;
using rurodi_model::model::UserMessage;

Stamp with_role(Role role) {
  Stamp stamp;
  stamp.role = role;
  return stamp;
}

StampedMessage user(std::string text) { return {UserMessage{std::move(text)}, with_role(Role::User)}; }
StampedMessage notice(std::string text) { return {UserMessage{std::move(text)}, with_role(Role::Notice)}; }
StampedMessage reply(std::string text) {
  return {AssistantMessage{.content = std::move(text), .tool_calls = {}}, with_role(Role::Assistant)};
}
StampedMessage tool() {
  return {ToolMessage{.tool_call_id = "c1", .name = "run", .content = "ok"}, with_role(Role::Tool)};
}

// "user: …" or "assistant: …" for each view message, so that a failure shows the texts.
std::vector<std::string> lines(const std::vector<Message>& messages) {
  std::vector<std::string> out;
  for (const Message& message : messages) {
    if (const auto* u = std::get_if<UserMessage>(&message)) {
      out.push_back("user: " + u->content);
    } else if (const auto* a = std::get_if<AssistantMessage>(&message)) {
      EXPECT_TRUE(a->tool_calls.empty());
      out.push_back("assistant: " + a->content.value_or("<none>"));
    } else {
      out.push_back("tool");
    }
  }
  return out;
}

std::vector<std::string> view_of(const std::vector<StampedMessage>& snapshot, prompt::FastMemo* memo = nullptr) {
  return lines(prompt::fast_view_stamped(snapshot, false, 0, memo).messages);
}

// ---- rendering one reply -----------------------------------------------------------------------

struct RenderCase {
  std::string_view name;
  std::string_view reply;
  std::optional<std::string_view> rendered;  // absent: the reply leaves no trace
};

TEST(FastViewTest, RepliesAreWrittenAgainInTheCanonicalProtocol) {
  const RenderCase cases[] = {
      {"say trimmed", "<say>  Hello there. \n</say>", "<say>Hello there.</say>"},
      {"say with persona", "<say persona=\" Ada \">Hi</say>", "<say persona=\"Ada\">Hi</say>"},
      // The reader already drops a persona that is only white space.
      {"persona of white space", "<say persona=\"  \">Hi</say>", "<say>Hi</say>"},
      {"empty say", "<say>  </say>", std::nullopt},
      {"loose text", "  just talking  ", "<say>just talking</say>"},
      {"stop", "<stop/>", "<stop/>"},
      {"sleep", "<sleep/>", "<sleep/>"},
      {"wait drops its reason", "<wait reason='thinking'/>", "<wait/>"},
      {"persona", "<persona> Bob </persona>", "<persona>Bob</persona>"},
      {"task with title and id", "<task id='t1' title='say \"hi\"'> Do it </task>",
       "<task title=\"say 'hi'\">Do it</task>"},
      {"task with id", "<task id='t7'>More</task>", "<task id=\"t7\">More</task>"},
      {"bare task", "<task>Brief</task>", "<task>Brief</task>"},
      {"cancel", "<cancel> t9 </cancel>", "<cancel>t9</cancel>"},
      {"run and stop", "<run>wm.windows.list()</run><stop/>", "<stop/>"},
      {"run only", "<run>wm.windows.list()</run>", std::nullopt},
      {"lane elements only", "<result>42</result><load>a, b</load><progress>half</progress><report>Done.</report>",
       std::nullopt},
      {"elements in order", "Sure. <say>On it.</say><task>Open mail</task><stop/>",
       "<say>Sure.</say>\n<say>On it.</say>\n<task>Open mail</task>\n<stop/>"},
  };
  for (const RenderCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> view = view_of({user("hi"), reply(std::string(c.reply))});
    std::vector<std::string> expected{"user: hi"};
    if (c.rendered) expected.push_back("assistant: " + std::string(*c.rendered));
    EXPECT_EQ(view, expected);
  }
}

TEST(FastViewTest, AReplyWithoutTextLeavesNoTrace) {
  const StampedMessage calls{
      AssistantMessage{.content = std::nullopt, .tool_calls = {ToolCall{.id = "c1", .name = "run", .arguments = {}}}},
      with_role(Role::Assistant)};
  EXPECT_EQ(view_of({user("hi"), calls, tool()}), (std::vector<std::string>{"user: hi"}));
}

// ---- which messages stay -----------------------------------------------------------------------

struct KeepCase {
  std::string_view name;
  std::vector<StampedMessage> snapshot;
  std::vector<std::string> view;
};

TEST(FastViewTest, OlderNoticesAndResultsStayOutButTheNewestMessageStays) {
  const KeepCase cases[] = {
      {"only a notice", {notice("Call ended.")}, {"user: Call ended."}},
      {"older notice", {notice("Call ended."), user("hi")}, {"user: hi"}},
      {"older result", {user("  <result>42</result>"), user("hi")}, {"user: hi"}},
      {"newest result", {user("hi"), user("  <result>42</result>")}, {"user: hi", "user:   <result>42</result>"}},
      {"result with an id", {user("<result id=\"j1\">42</result>"), user("hi")},
       {"user: <result id=\"j1\">42</result>", "user: hi"}},
      {"tool messages", {user("hi"), tool(), user("again")}, {"user: hi", "user: again"}},
  };
  for (const KeepCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(view_of(c.snapshot), c.view);
  }
}

// ---- consecutive replies -----------------------------------------------------------------------

TEST(FastViewTest, ConsecutiveRepliesBecomeOneMessageAtTheLaterPosition) {
  const std::vector<StampedMessage> snapshot{
      user("hi"),                                   // 0
      reply("<say>One.</say><stop/>"),              // 1
      tool(),                                       // 2
      notice("Timer fired."),                       // 3: left out, so the replies meet
      reply("<say>Two.</say>\n<stop/>  "),          // 4
      reply("<run>x()</run>"),                      // 5: renders nothing and breaks nothing
      reply("<say>Three.</say>"),                   // 6
      user("next"),                                 // 7
  };
  const prompt::FastView view = prompt::fast_view_stamped(snapshot, true, 6);
  EXPECT_EQ(lines(view.messages), (std::vector<std::string>{
                                      "user: hi",
                                      "assistant: <say>One.</say>\n<say>Two.</say>\n<say>Three.</say>",
                                      "user: next",
                                  }));
  // The merged reply sits at position 6, so only the first user message lies below it.
  EXPECT_EQ(view.observed_upto, 1u);
  EXPECT_EQ(prompt::fast_view_stamped(snapshot, true, 7).observed_upto, 2u);
}

TEST(FastViewTest, TwoRepliesEachEndingInAStopKeepOnlyTheLastStop) {
  const std::vector<StampedMessage> snapshot{user("hi"), reply("<say>A</say><stop/>"), reply("<say>B</say><stop/>")};
  EXPECT_EQ(view_of(snapshot),
            (std::vector<std::string>{"user: hi", "assistant: <say>A</say>\n<say>B</say>\n<stop/>"}));
}

// ---- the observed position ---------------------------------------------------------------------

TEST(FastViewTest, ObservedPositionCountsViewMessagesBelowIt) {
  // View entries come from positions 0, 2, 4, 6 and 7.
  const std::vector<StampedMessage> snapshot{user("a"), tool(), reply("<say>b</say>"), tool(),
                                             user("c"), notice("d"), reply("<say>e</say>"), user("f")};
  struct Case {
    bool covered;
    std::uint64_t observed;
    std::uint64_t view_index;
  };
  const Case cases[] = {{true, 5, 3}, {true, 0, 0}, {true, 4, 2}, {true, 100, 5}, {false, 5, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "covered " << c.covered << ", observed " << c.observed);
    const prompt::FastView view = prompt::fast_view_stamped(snapshot, c.covered, c.observed);
    EXPECT_EQ(view.messages.size(), 5u);
    EXPECT_EQ(view.covered, c.covered);
    EXPECT_EQ(view.observed_upto, c.view_index);
  }
}

// ---- the screen summary ------------------------------------------------------------------------

context::Block block(std::string_view key, orvex_json::Value value) {
  return context::Block{.key = key, .label = "label", .value = std::move(value), .tokens = 0};
}

TEST(FastScreenTest, SummaryKeepsTheScreenAndNamesPackagesById) {
  struct Case {
    std::string_view name;
    std::vector<context::Block> blocks;
    std::string_view summary;
  };
  const Case cases[] = {
      {"only jobs and operations", {block("jobs", json(R"({"running": []})")), block("operations", json("[]"))}, ""},
      {"no blocks", {}, ""},
      {"packages by id",
       {block("windows", json(R"([{"id": "w1"}])")), block("jobs", json("[]")),
        block("apps", json(R"([{"id": "notes", "running": true}, {"call": "x"}, "mail", {"id": "mail"}])"))},
       "<dynamic_context>\n{\n  \"windows\": [\n    {\n      \"id\": \"w1\"\n    }\n  ],\n"
       "  \"packages\": [\n    \"notes\",\n    \"mail\"\n  ]\n}\n</dynamic_context>\n\n"},
      {"apps that are not a list", {block("apps", json(R"({"id": "notes"})"))},
       "<dynamic_context>\n{\n  \"packages\": []\n}\n</dynamic_context>\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(prompt::screen_summary(context::Context{.blocks = c.blocks, .total_tokens = 0}), c.summary);
  }
}

// Views one after another reuse the renderings of earlier ones' longer replies; each must still
// be what the snapshot in hand holds, whatever came before it.
TEST(FastViewTest, EachViewRendersItsOwnSnapshotAfterEarlierOnes) {
  // Says long enough to be kept between views; a, b and c are of one length.
  const std::string a(400, 'a');
  const std::string b(400, 'b');
  const std::string c(400, 'c');
  const auto said = [](const std::string& text, std::string_view end) {
    return "<say>" + text + "</say>" + std::string(end);
  };
  struct Case {
    std::string_view name;
    std::vector<StampedMessage> snapshot;
    std::vector<std::string> view;
  };
  const Case cases[] = {
      {"two replies in a row merge",
       {user("q"), reply(said(a, "<stop/>")), reply(said(b, "<stop/>"))},
       {"user: q", "assistant: " + said(a, "\n") + said(b, "\n<stop/>")}},
      {"the first reply alone keeps its stop",
       {user("q"), reply(said(a, "<stop/>")), user("r")},
       {"user: q", "assistant: " + said(a, "\n<stop/>"), "user: r"}},
      {"the same reply twice in one view",
       {user("q"), reply(said(a, "<stop/>")), user("r"), reply(said(a, "<stop/>"))},
       {"user: q", "assistant: " + said(a, "\n<stop/>"), "user: r", "assistant: " + said(a, "\n<stop/>")}},
      {"a reply at the same place with another text of the same length",
       {user("q"), reply(said(c, "<stop/>")), user("r")},
       {"user: q", "assistant: " + said(c, "\n<stop/>"), "user: r"}},
      {"a short reply beside a long one",
       {user("q"), reply("<say>Hi</say><wait/>"), user("r"), reply(said(c, "<stop/>"))},
       {"user: q", "assistant: <say>Hi</say>\n<wait/>", "user: r", "assistant: " + said(c, "\n<stop/>")}},
      {"a cleared conversation", {user("s")}, {"user: s"}},
      {"the first text again after it left the view",
       {user("q"), reply(said(a, "<stop/>"))},
       {"user: q", "assistant: " + said(a, "\n<stop/>")}},
  };
  prompt::FastMemo memo;
  for (int round = 0; round < 2; ++round) {
    for (const Case& k : cases) {
      SCOPED_TRACE(k.name);
      EXPECT_EQ(view_of(k.snapshot, &memo), k.view) << "round " << round;
    }
  }
}

// The screen text leaves the jobs and operations out, so it is read without them; it must be what
// the whole context gives, after each change on screen.
TEST(FastScreenTest, IsTheWholeContextsSummaryAfterEachWindowChange) {
  orvex_clock::ManualClock clock;
  const auto core = orvex_testing::FakeChatCore::make(clock);
  core->set_jobs_context(json(R"({"running": [{"id": "job-1"}]})"));
  const auto window = [](std::string_view text) {
    orvex_json::Value value = json(text);
    value.as_object().set("rect", orvex_json::Object{{"x", 0}, {"y", 0}, {"width", 800}, {"height", 600}});
    auto decoded = orvex_json::from_value<orvex_desktop_model::WindowInfo>(value);
    EXPECT_TRUE(decoded) << text;
    return decoded ? std::move(*decoded) : orvex_desktop_model::WindowInfo{};
  };
  struct Step {
    std::string_view name;
    std::vector<orvex_testing::FakeChatCore::WindowRow> windows;
  };
  const Step steps[] = {
      {"no window", {}},
      {"a window opens", {{window(R"({"id": "a", "kind": "browser", "title": "Notes"})"), false}}},
      {"its title changes", {{window(R"({"id": "a", "kind": "browser", "title": "Mail"})"), false}}},
      {"a second one, folded",
       {{window(R"({"id": "a", "kind": "browser", "title": "Mail"})"), false},
        {window(R"({"id": "b", "kind": "browser", "sticky": true})"), true}}},
      {"both closed", {}},
  };
  std::string last;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    core->set_windows(step.windows);
    const std::string screen = prompt::fast_screen(*core);
    EXPECT_EQ(screen, prompt::screen_summary(context::assemble(*core)));
    EXPECT_NE(screen, last);
    last = screen;
  }
}

TEST(FastScreenTest, ReadsTheContextOfTheChatEnvironment) {
  orvex_clock::ManualClock clock;
  const auto core = orvex_testing::FakeChatCore::make(clock);
  orvex_wm_types::manifest::AppManifest notes;
  notes.id = "notes";
  core->set_installed_apps({notes});
  core->set_jobs_context(json(R"({"running": [{"id": "job-1"}]})"));
  EXPECT_EQ(prompt::fast_screen(*core),
            "<dynamic_context>\n{\n  \"workspace\": null,\n  \"memory\": {\n    \"resident\": [],\n"
            "    \"unavailable\": true\n  },\n  \"windows\": [],\n  \"packages\": [\n    \"notes\"\n  ]\n}\n"
            "</dynamic_context>\n\n");
}

}  // namespace
