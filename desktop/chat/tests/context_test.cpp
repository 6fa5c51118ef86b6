#include "desktop/chat/context.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/settings/settings.h"
#include "desktop/settings/store.h"
#include "desktop/shared/model/window.h"
#include "desktop/shared/model/workspace.h"
#include "desktop/wm-types/manifest.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "desktop/chat/testing/fake_chat_core.h"
#include "libs/testing/files.h"
#include "libs/testing/json.h"
#include "libs/testing/programs.h"

namespace orvex_chat::context {
namespace {

using orvex_json::Object;
using orvex_json::Value;
using orvex_testing::json;

template <class T>
T decoded(std::string_view text) {
  auto value = orvex_json::from_value<T>(json(text));
  if (!value) throw std::invalid_argument(value.error().message + " in " + std::string(text));
  return std::move(*value);
}

std::string compact(const Value& v) { return orvex_json::to_string(v); }

// Three workspaces: one with a git checkout as its second (primary) source and a backlog of every
// status; one without sources or backlog; one whose active item is not in its backlog.
constexpr std::string_view kWorkspaces = R"([
  {"id": "ws-1", "name": "Alpha", "customName": true,
   "sources": [{"path": "/src/docs"},
               {"path": "/src/app", "primary": true, "git": {"repo": "/src/app", "branch": "main", "dirty": 3}}],
   "backlog": [
     {"id": "wt-1", "title": "Write notes", "status": "todo"},
     {"id": "wt-2", "title": "Fix login", "description": "Sessions expire early", "status": "active",
      "priority": "high", "labels": ["auth", "bug"], "assignee": "sam",
      "checklist": [{"text": "reproduce", "done": true}, {"text": "patch", "phase": "fix"}],
      "url": "https://tracker.example/T-7", "source": {"extension": "tracker", "externalRef": "T-7"},
      "order": 4, "createdAt": "2026-12-01T09:00:00Z"},
     {"id": "wt-3", "title": "Ship beta", "status": "done"},
     {"id": "wt-4", "title": "Old idea", "status": "cancelled"}],
   "activeItem": "wt-2"},
  {"id": "ws-2", "name": "Beta"},
  {"id": "ws-3", "name": "Gamma", "sources": [{"path": "/src/gamma"}],
   "backlog": [{"id": "wt-5", "title": "Review", "status": "in-review"},
               {"id": "wt-6", "title": "Wait", "status": "blocked"}],
   "activeItem": "wt-9"}
])";

struct Row {
  std::string_view window;
  bool folded = false;
};

// Windows of several workspaces: "w5" is a tab hosted in "w1", "w4" is sticky and belongs to
// ws-2, "w6" names a workspace that does not exist.
const Row kWindows[] = {
    {R"({"id": "w1", "kind": "browser", "title": "Docs", "url": "https://docs.example/", "workspaceId": "ws-1"})"},
    {R"({"id": "w2", "kind": "terminal", "title": "zsh", "workspaceId": "ws-2"})"},
    {R"({"id": "w3", "kind": "app", "appId": "notes"})"},
    {R"({"id": "w4", "kind": "editor", "sticky": true, "workspaceId": "ws-2"})"},
    {R"({"id": "w5", "kind": "browser", "hostId": "w1", "workspaceId": "ws-1"})"},
    {R"({"id": "w6", "kind": "pdf", "workspaceId": "ws-9"})"},
    {R"({"id": "w7", "kind": "app", "appId": "mail", "workspaceId": "ws-1", "gadget": true, "tabs": ["t1", "t2"],
         "activeTab": "t2"})",
     true},
};

orvex_desktop_model::WindowInfo window_of(std::string_view text) {
  Value v = json(text);
  v.as_object().set("rect", Object{{"x", 0}, {"y", 0}, {"width", 800}, {"height", 600}});
  return decoded<orvex_desktop_model::WindowInfo>(orvex_json::to_string(v));
}

class ContextTest : public ::testing::Test {
 protected:
  ContextTest() : core_(orvex_testing::FakeChatCore::make(clock_, home_.path())) {}

  void settle(std::optional<std::string> active, std::string_view workspaces = kWorkspaces) {
    auto list = decoded<std::vector<orvex_desktop_model::Workspace>>(workspaces);
    auto saved = core_->settings().update([&](orvex_settings::settings::Settings& s) {
      s.workspaces = list;
      s.active_workspace = active;
    });
    ASSERT_TRUE(saved.has_value());
  }

  void show_windows() {
    std::vector<orvex_testing::FakeChatCore::WindowRow> rows;
    for (const Row& row : kWindows) rows.emplace_back(window_of(row.window), row.folded);
    core_->set_windows(std::move(rows));
  }

  static const Block* find(const Context& c, std::string_view key) {
    for (const Block& b : c.blocks) {
      if (b.key == key) return &b;
    }
    return nullptr;
  }

  static std::string keys(const Context& c) {
    std::string out;
    for (const Block& b : c.blocks) out += (out.empty() ? "" : ",") + std::string(b.key);
    return out;
  }

  static std::string window_ids(const Context& c) {
    std::string out;
    const Block* windows = find(c, "windows");
    if (windows == nullptr) return "no windows block";
    for (const Value& w : windows->value.as_array()) out += (out.empty() ? "" : ",") + w.find("id")->as_string();
    return out;
  }

  orvex_testing::TempDir home_;
  orvex_clock::ManualClock clock_;
  std::shared_ptr<orvex_testing::FakeChatCore> core_;
};

constexpr std::string_view kSixBlocks = "workspace,memory,windows,apps,jobs,operations";
constexpr std::string_view kSevenBlocks = "workspace,work,memory,windows,apps,jobs,operations";

TEST_F(ContextTest, WorkspaceWorkAndWindowsFollowTheActiveWorkspace) {
  struct Case {
    std::string_view name;
    std::optional<std::string> active;
    std::string_view keys;
    std::string_view workspace;
    std::string_view work;  // empty when there is no work block
    std::string_view windows;
  };
  const Case cases[] = {
      {"no active workspace: every top-level window", std::nullopt, kSixBlocks, "null", "", "w1,w2,w3,w4,w6,w7"},
      {"an id naming no workspace still filters the windows", "ws-9", kSixBlocks, "null", "", "w3,w4,w6"},
      {"primary source with git, active item, finished items among the others", "ws-1", kSevenBlocks,
       R"({"id":"ws-1","name":"Alpha","folder":"/src/app","git":{"repo":"/src/app","branch":"main"}})",
       R"({"active":{"id":"wt-2","title":"Fix login","status":"active","brief":"Sessions expire early",)"
       R"("priority":"high","labels":["auth","bug"],"assignee":"sam",)"
       R"("checklist":[{"text":"reproduce","done":true},{"text":"patch","done":false,"phase":"fix"}],)"
       R"("url":"https://tracker.example/T-7","source":{"extension":"tracker","subsystem":"","externalRef":"T-7"}},)"
       R"("backlogCount":4,"others":["wt-1 · Write notes [todo]","wt-3 · Ship beta [done]",)"
       R"("wt-4 · Old idea [cancelled]"]})",
       "w1,w3,w4,w7"},
      {"no sources and an empty backlog", "ws-2", kSixBlocks,
       R"({"id":"ws-2","name":"Beta","folder":null,"git":null})", "", "w2,w3,w4"},
      {"primary source without git, active item not in the backlog", "ws-3", kSevenBlocks,
       R"({"id":"ws-3","name":"Gamma","folder":"/src/gamma","git":null})",
       R"({"active":null,"backlogCount":2,"others":["wt-5 · Review [in-review]","wt-6 · Wait [blocked]"]})",
       "w3,w4"},
  };
  show_windows();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settle(c.active);
    const Context context = assemble(*core_);
    EXPECT_EQ(keys(context), c.keys);
    ASSERT_NE(find(context, "workspace"), nullptr);
    EXPECT_EQ(compact(find(context, "workspace")->value), c.workspace);
    const Block* work = find(context, "work");
    EXPECT_EQ(work != nullptr ? compact(work->value) : "", c.work);
    EXPECT_EQ(window_ids(context), c.windows);
  }
}

TEST_F(ContextTest, WindowObjectsCarryOnlyWhatIsSet) {
  show_windows();
  const Context context = assemble(*core_);
  const Block* windows = find(context, "windows");
  ASSERT_NE(windows, nullptr);
  EXPECT_EQ(compact(windows->value),
            R"([{"id":"w1","kind":"browser","title":"Docs","url":"https://docs.example/","appId":null},)"
            R"({"id":"w2","kind":"terminal","title":"zsh","url":null,"appId":null},)"
            R"({"id":"w3","kind":"app","title":null,"url":null,"appId":"notes"},)"
            R"({"id":"w4","kind":"editor","title":null,"url":null,"appId":null,"sticky":true,"workspaceId":"ws-2"},)"
            R"({"id":"w6","kind":"pdf","title":null,"url":null,"appId":null},)"
            R"({"id":"w7","kind":"app","title":null,"url":null,"appId":"mail","gadget":true,)"
            R"("tabs":["t1","t2"],"activeTab":"t2"}])");
}

TEST_F(ContextTest, GadgetFollowsTheFoldedFlagNotTheRecord) {
  core_->set_windows({{window_of(R"({"id": "a", "kind": "browser", "gadget": true})"), false},
                      {window_of(R"({"id": "b", "kind": "browser", "sticky": true})"), true}});
  const Context context = assemble(*core_);
  EXPECT_EQ(compact(find(context, "windows")->value),
            R"([{"id":"a","kind":"browser","title":null,"url":null,"appId":null},)"
            R"({"id":"b","kind":"browser","title":null,"url":null,"appId":null,"gadget":true,"sticky":true,)"
            R"("workspaceId":null}])");
}

TEST_F(ContextTest, PackagesListTheirCommandsInNameOrder) {
  core_->set_installed_apps({
      decoded<orvex_wm_types::manifest::AppManifest>(R"({"id": "notes", "commands": {
          "search": {"help": "Find notes", "args": {"query": "string", "limit": "number"}},
          "append": {"args": {}},
          "list": {"args": ["ignored"]},
          "open": {"help": "Open one"}}})"),
      decoded<orvex_wm_types::manifest::AppManifest>(R"({"id": "empty"})"),
      decoded<orvex_wm_types::manifest::AppManifest>(R"({"id": "mail", "tabs": {"max": 4},
          "commands": {"send": {"args": {"to": "string"}}}})"),
  });
  core_->set_running_app_ids({"mail", "other"});
  const Context context = assemble(*core_);
  EXPECT_EQ(compact(find(context, "apps")->value),
            R"j([{"id":"notes","call":"wm.apps.notes.<command>(args)","running":false,"commands":[)j"
            R"j({"name":"append"},{"name":"list"},{"name":"open","help":"Open one"},)j"
            R"j({"name":"search","help":"Find notes","args":["query","limit"]}]},)j"
            R"j({"id":"empty","call":"wm.apps.empty.<command>(args)","running":false,"commands":[]},)j"
            R"j({"id":"mail","call":"wm.apps.mail.<command>(args)","running":true,)j"
            R"j("commands":[{"name":"send","args":["to"]}],"everyCommandTakes":"tabId?: omit for the active tab"}])j");
}

TEST_F(ContextTest, BlocksCarryTheCoreAnswersWithTheirEstimates) {
  settle("ws-1");
  core_->set_jobs_context(json(R"({"running": [{"id": "job-1", "elapsedMs": 1200}]})"));
  core_->set_memory_context(json(R"({"resident": [{"page": "home", "text": "The person likes tea"}]})"));
  const Context context = assemble(*core_);
  ASSERT_EQ(keys(context), kSevenBlocks);
  const std::string_view labels[] = {"Workspace",         "Work",           "What is remembered",
                                     "Windows on screen", "Installed packages and their commands",
                                     "Jobs in flight",    "Operations not finished"};
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < context.blocks.size(); ++i) {
    const Block& b = context.blocks[i];
    EXPECT_EQ(b.label, labels[i]) << b.key;
    EXPECT_EQ(b.tokens, (orvex_json::compact_size(b.value) + 3) / 4) << b.key;
    sum += b.tokens;
  }
  EXPECT_EQ(context.total_tokens, sum);
  EXPECT_EQ(compact(find(context, "jobs")->value), R"({"running":[{"id":"job-1","elapsedMs":1200}]})");
  EXPECT_EQ(compact(find(context, "memory")->value), R"({"resident":[{"page":"home","text":"The person likes tea"}]})");
  EXPECT_EQ(compact(find(context, "operations")->value), "[]");
  EXPECT_EQ(compact(find(context, "windows")->value), "[]");
}

TEST(EstimateTokens, CountsTextBytesOrCompactJson) {
  struct Case {
    std::string_view name;
    Value value;
    std::uint64_t tokens;
  };
  const Case cases[] = {
      {"three letters", Value("abc"), 1},
      {"empty text", Value(""), 0},
      {"five letters round up", Value("abcde"), 2},
      {"a text counts its own bytes, not its quoted form", Value("a\"b\\"), 1},
      {"multi-byte text counts bytes", Value("\u00e9\u00e9\u00e9"), 2},
      {"null", Value(), 1},
      {"empty object", Value(Object{}), 1},
      {"compact, without blanks", json(R"({ "a" : [ 1 , 2 ] })"), 3},
      {"a number's own text", json("1.50"), 1},
  };
  for (const Case& c : cases) EXPECT_EQ(estimate_tokens(c.value), c.tokens) << c.name;
}

TEST_F(ContextTest, WithMemoryReplacesOnlyTheMemoryBlock) {
  settle("ws-1");
  const Context before = assemble(*core_);
  const Value memory = json(R"({"resident": [], "note": "a value of a task agent's own, longer than before"})");
  const Context after = before.with_memory(memory);
  ASSERT_EQ(after.blocks.size(), before.blocks.size());
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < after.blocks.size(); ++i) {
    const Block& b = after.blocks[i];
    EXPECT_EQ(b.key, before.blocks[i].key);
    EXPECT_EQ(b.label, before.blocks[i].label);
    if (b.key == "memory") {
      EXPECT_EQ(b.value, memory);
      EXPECT_EQ(b.tokens, estimate_tokens(memory));
    } else {
      EXPECT_EQ(b.value, before.blocks[i].value) << b.key;
      EXPECT_EQ(b.tokens, before.blocks[i].tokens) << b.key;
    }
    sum += b.tokens;
  }
  EXPECT_EQ(after.total_tokens, sum);
  EXPECT_NE(after.total_tokens, before.total_tokens);
}

TEST(WithMemory, WithoutAMemoryBlockChangesNoBlock) {
  Context context;
  context.blocks.push_back(Block{"workspace", "Workspace", Value(), 1});
  context.blocks.push_back(Block{"jobs", "Jobs in flight", json(R"({"running": []})"), 4});
  context.total_tokens = 99;  // stale: recomputed from the blocks
  const Context after = context.with_memory(json(R"({"resident": ["x"]})"));
  ASSERT_EQ(after.blocks.size(), 2u);
  EXPECT_EQ(after.blocks[0].value, Value());
  EXPECT_EQ(compact(after.blocks[1].value), R"({"running":[]})");
  EXPECT_EQ(after.total_tokens, 5u);
}

TEST_F(ContextTest, JsonFormIsBlocksThenTotal) {
  settle("ws-2");
  const Context context = assemble(*core_);
  const Value form = context.to_json();
  EXPECT_EQ(form, command(*core_));
  const auto& members = form.as_object().members();
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[0].first, "blocks");
  EXPECT_EQ(members[1].first, "totalTokens");
  EXPECT_EQ(compact(members[1].second), std::to_string(context.total_tokens));
  EXPECT_EQ(compact(members[0].second.as_array()[0]),
            R"({"key":"workspace","label":"Workspace","value":{"id":"ws-2","name":"Beta","folder":null,"git":null},)"
            R"("tokens":)" +
                std::to_string(context.blocks[0].tokens) + "}");
}

TEST_F(ContextTest, TextFormShowsEmptyWindowsAsAnEmptyArray) {
  const std::string text = assemble(*core_).to_text();
  EXPECT_NE(text.find("      \"key\": \"windows\",\n"
                      "      \"label\": \"Windows on screen\",\n"
                      "      \"value\": [],\n"),
            std::string::npos)
      << text;
}

// The text form equals what Python's json module writes for the same value with two-space indent.
TEST_F(ContextTest, TextFormMatchesPythonPrettyJson) {
  if (!std::filesystem::exists(orvex_testing::kSystemPython)) GTEST_SKIP() << "no " << orvex_testing::kSystemPython;
  // Titles with escapes, control characters and text outside ASCII.
  core_->set_windows({{window_of(R"({"id": "q", "kind": "browser", "title": "say \"hi\"\t\u0001 caf\u00e9 \u2028 /",
                                      "tabs": ["t"], "activeTab": null})"),
                       true}});
  core_->set_installed_apps({decoded<orvex_wm_types::manifest::AppManifest>(
      R"({"id": "notes", "commands": {"a": {}, "b": {"help": "\u65e5\u672c", "args": {"x": 1}}}})")});
  std::vector<std::string> names;
  std::vector<std::string> ours;
  std::string lines;
  auto take = [&](std::string name) {
    const Context context = assemble(*core_);
    names.push_back(std::move(name));
    ours.push_back(context.to_text());
    lines += compact(context.to_json()) + "\n";
  };
  for (const char* active : {"ws-1", "ws-3", "ws-9"}) {
    settle(active);
    take(active);
  }
  settle(std::nullopt, "[]");
  core_->set_windows({});
  core_->set_installed_apps({});
  take("empty workbench");

  constexpr std::string_view kPretty =
      "import json, sys\n"
      "for line in open(sys.argv[1], encoding='utf-8'):\n"
      "    print(json.dumps(json.dumps(json.loads(line), indent=2, ensure_ascii=False)))\n";
  const auto python = orvex_testing::script_lines(std::string(orvex_testing::kSystemPython) + " -c", kPretty, lines);
  ASSERT_TRUE(python.has_value());
  ASSERT_EQ(python->size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    const Value expected = json((*python)[i]);
    ASSERT_TRUE(expected.is_string()) << names[i];
    EXPECT_EQ(ours[i], expected.as_string()) << names[i];
  }
}

}  // namespace
}  // namespace orvex_chat::context
