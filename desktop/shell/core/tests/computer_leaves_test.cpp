// The wiring record as computer use's leaves: a real core in a temporary profile, its literal
// grants and grant list, its permission cards on a manual clock (answered, refused, expired,
// withdrawn, fired and forgotten), a tab opened behind a browser window's active tab, the texts of
// what this build lacks, and a fake host for a host that is not the core.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <filesystem>

#include "libs/testing/files.h"

#include "desktop/computer-use/input/poster.h"
#include "desktop/computer-use/seams/leaves.h"
#include "desktop/consent/broker.h"
#include "desktop/consent/consent.h"
#include "desktop/shell/core/core.h"
#include "desktop/shell/core/tests/clocked_core.h"
#include "desktop/shell/core/wiring.h"
#include "desktop/windows/tabs.h"
#include "desktop/windows/windows.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/write.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/eventually.h"
#include "desktop/host/testing/fake_host.h"
#include "libs/testing/watched_clock.h"

namespace orvex_desktop::wiring {
namespace {

namespace cu = orvex_computer_use::seams;
using orvex_desktop_model::WindowInfo;
using orvex_desktop_permissions::PermissionRequest;
using orvex_desktop_permissions::PermissionScope;

class ComputerLeavesTest : public api::testing::ClockedCoreTest {
 protected:
  ComputerLeavesTest() : ClockedCoreTest("orvex-computer-leaves") {}

  cu::ComputerLeaves& leaves() { return *cu::leaves(*core_); }

  static PermissionRequest input_request(std::string subject = "w1") {
    return card("system", "input", std::move(subject), "Real mouse and keyboard");
  }
};

// Computer use finds the wiring record and the core's own real input, on the core's clock.
TEST_F(ComputerLeavesTest, TheCoreKeepsTheWiringRecordAndRealInput) {
  EXPECT_NE(dynamic_cast<Wired*>(&leaves()), nullptr);
  const auto* kept = orvex_host::host::state<orvex_computer_use::input::platform::RealInput>(*core_);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(&orvex_computer_use::input::platform::real_input(*core_), kept);
  EXPECT_EQ(&kept->clock(), clock_.get());
}

// A literal grant for one workspace covers that exact text there only; a refusal grants nothing
// and both are in the store's audit.
TEST_F(ComputerLeavesTest, ALiteralGrantCoversItsWorkspaceOnly) {
  const cu::Grants grants(*core_);
  EXPECT_FALSE(grants.allows_literal("input", "w1", std::string("ws1")));
  grants.record_literal_grant(PermissionScope::Workspace, "input", "w1", "system", std::string("ws1"));
  EXPECT_TRUE(grants.allows_literal("input", "w1", std::string("ws1")));
  EXPECT_FALSE(grants.allows_literal("input", "w1", std::string("ws2")));
  EXPECT_FALSE(grants.allows_literal("input", "w1", std::nullopt));
  EXPECT_FALSE(grants.allows_literal("input", "w2", std::string("ws1")));
  EXPECT_FALSE(grants.allows_literal("agent:windowLease", "w1", std::string("ws1")));

  grants.record_denied("input", "w2", "task:t7", std::nullopt);
  EXPECT_FALSE(grants.allows_literal("input", "w2", std::nullopt));
  const auto audit = core_->consent_state().grants.snapshot().audit;
  ASSERT_EQ(audit.size(), 2u);
  EXPECT_TRUE(audit[0].granted);
  EXPECT_EQ(audit[1].subject, "w2");
  EXPECT_FALSE(audit[1].granted);
  EXPECT_EQ(audit[1].requester, "task:t7");
  EXPECT_EQ(lines(), std::vector<std::string>{});
}

// The grant list keeps the store's order and its four fields; a revoke takes one out (a lasting
// one out of the settings too), and an unknown id changes nothing.
TEST_F(ComputerLeavesTest, GrantsAreListedAndRevoked) {
  auto& store = core_->consent_state().grants;
  store.record_literal_grant(PermissionScope::Session, "input", "w1", "system", std::nullopt);
  (void)store.record_command_grant(PermissionScope::Persistent, "agent:windowLease", "w2", "agent:ada", std::nullopt);
  const orvex_desktop_permissions::GrantedCommand kept{"agent:windowLease", "w2", "agent:ada"};
  ASSERT_TRUE(core_->settings_store()
                  .update([&](orvex_settings::settings::Settings& s) { s.granted_commands.push_back(kept); })
                  .has_value());

  const std::vector<cu::GrantView> listed = leaves().grants(*core_);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].command, "input");
  EXPECT_EQ(listed[0].subject, "w1");
  EXPECT_EQ(listed[0].scope, PermissionScope::Session);
  EXPECT_EQ(listed[1].command, "agent:windowLease");
  EXPECT_EQ(listed[1].subject, "w2");
  EXPECT_EQ(listed[1].scope, PermissionScope::Persistent);
  EXPECT_NE(listed[0].id, listed[1].id);

  leaves().grant_revoke(*core_, listed[0].id + listed[1].id + 100);  // nobody's
  EXPECT_EQ(leaves().grants(*core_), listed);
  leaves().grant_revoke(*core_, listed[1].id);
  EXPECT_EQ(leaves().grants(*core_), std::vector<cu::GrantView>{listed[0]});
  EXPECT_TRUE(core_->settings_store().get()->granted_commands.empty()) << "it would come back with the next start";
  leaves().grant_revoke(*core_, listed[0].id);
  EXPECT_TRUE(leaves().grants(*core_).empty());
  EXPECT_EQ(lines(), std::vector<std::string>{});
}

// A card answered on the broker: approved with a scope, refused, past its own time limit (never
// before it), or withdrawn. Only the approval has a scope; only expiry and withdrawal are
// unanswered.
TEST_F(ComputerLeavesTest, ARequestIsAnsweredOnTheBroker) {
  enum class Given { Approve, Deny, Withdraw, Expire };
  struct Case {
    std::string_view name;
    Given given;
    std::optional<std::chrono::milliseconds> limit;
    cu::Outcome outcome;
  };
  const Case cases[] = {
      {"approved", Given::Approve, std::nullopt, {.granted = true, .unanswered = false, .scope = PermissionScope::Session}},
      {"refused", Given::Deny, std::chrono::seconds(30), {}},
      {"withdrawn", Given::Withdraw, std::chrono::seconds(30), {.granted = false, .unanswered = true, .scope = {}}},
      {"expired", Given::Expire, std::chrono::seconds(5), {.granted = false, .unanswered = true, .scope = {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto asking = leaves().security_request(*core_, input_request(), c.limit);
    auto answered = orvex_engine::spawn(engine_, std::move(asking));
    ASSERT_TRUE(orvex_testing::eventually([&] { return broker().snapshot().size() == 1; }));
    const PermissionRequest card = cu::Security(*core_).snapshot().front();
    EXPECT_EQ(card.capability, "input");
    switch (c.given) {
      case Given::Approve: EXPECT_TRUE(broker().resolve(card.id, true, PermissionScope::Session)); break;
      case Given::Deny: EXPECT_TRUE(broker().resolve(card.id, false, std::nullopt)); break;
      case Given::Withdraw: {
        const auto none = [](const PermissionRequest&) { return false; };
        EXPECT_EQ(leaves().security_withdraw(*core_, none, "seat ended"), 0u);
        EXPECT_EQ(broker().snapshot().size(), 1u) << "a predicate that picks nothing leaves the card";
        const auto this_one = [&](const PermissionRequest& r) { return r.id == card.id; };
        EXPECT_EQ(leaves().security_withdraw(*core_, this_one, "seat ended"), 1u);
        break;
      }
      case Given::Expire:
        // The limit counts from when the card's wait began (the clock has not moved before).
        ASSERT_TRUE(clock_->wait_for_alarm(*c.limit));
        clock_->advance(*c.limit - std::chrono::milliseconds(1));
        EXPECT_EQ(broker().snapshot().size(), 1u) << "expired before its limit";
        clock_->advance(std::chrono::milliseconds(1));
        break;
    }
    EXPECT_EQ(answered.get(), c.outcome);
    EXPECT_TRUE(broker().snapshot().empty());
  }
}

// The auto-approval rules may answer a request without a limit at once (granted once, no card);
// a request with a limit always goes to the person.
TEST_F(ComputerLeavesTest, OnlyARequestWithoutALimitIsApprovedAutomatically) {
  const std::filesystem::path project = profile_.dir.path() / "work" / "project";
  std::filesystem::create_directories(project);
  std::ofstream(project / "main.cpp") << "int main() {}\n";
  ASSERT_TRUE(core_->settings_store()
                  .update([&](orvex_settings::settings::Settings& s) {
                    orvex_desktop_model::Workspace ws;
                    ws.id = "ws-1";
                    ws.sources.push_back(orvex_desktop_model::WorkspaceSource{});
                    ws.sources.back().path = project.string();
                    s.workspaces.push_back(ws);
                    s.active_workspace = "ws-1";
                    s.auto_approve.enabled = true;
                    s.auto_approve.workspaces = {"ws-1"};
                  })
                  .has_value());
  PermissionRequest read;
  read.requester = "system";
  read.capability = "fs.read";
  read.subject = (project / "main.cpp").string();
  read.title = "Read main.cpp";
  read.suggested_scopes = {PermissionScope::Once};

  EXPECT_EQ(orvex_engine::block_on(engine_, leaves().security_request(*core_, read, std::nullopt)),
            (cu::Outcome{.granted = true, .unanswered = false, .scope = PermissionScope::Once}));
  EXPECT_TRUE(broker().snapshot().empty());

  auto answered = orvex_engine::spawn(engine_, leaves().security_request(*core_, read, std::chrono::seconds(30)));
  ASSERT_TRUE(orvex_testing::eventually([&] { return broker().snapshot().size() == 1; }));
  EXPECT_TRUE(broker().resolve(broker().snapshot().front().id, false, std::nullopt));
  EXPECT_EQ(answered.get(), cu::Outcome{});
}

// Two notices in a row return at once and raise two cards with consecutive ids, which nobody
// waits for.
TEST_F(ComputerLeavesTest, NoticesRaiseCardsWithoutWaiting) {
  cu::Security(*core_).notify(input_request("w1"));
  cu::Security(*core_).notify(input_request("w2"));
  ASSERT_TRUE(orvex_testing::eventually([&] { return broker().snapshot().size() == 2; }));
  std::set<std::uint64_t> numbers;
  std::set<std::string> subjects;
  for (const PermissionRequest& card : leaves().security_snapshot(*core_)) {
    ASSERT_TRUE(card.id.starts_with("perm-")) << card.id;
    numbers.insert(std::stoull(card.id.substr(5)));
    subjects.insert(card.subject);
  }
  ASSERT_EQ(numbers.size(), 2u);
  EXPECT_EQ(*numbers.rbegin(), *numbers.begin() + 1);
  EXPECT_EQ(subjects, (std::set<std::string>{"w1", "w2"}));
  // Answering one settles it; nobody is told. The other leaves the waiting list after its two
  // minutes. A card is listed just before its task sets the time it waits until: both have set it
  // before the clock moves.
  ASSERT_TRUE(clock_->wait_for_alarms(std::chrono::seconds(120), 2));
  EXPECT_TRUE(broker().resolve("perm-" + std::to_string(*numbers.begin()), true, PermissionScope::Once));
  EXPECT_EQ(broker().snapshot().size(), 1u);
  clock_->advance(std::chrono::seconds(120));
  EXPECT_TRUE(orvex_testing::eventually([&] { return broker().snapshot().empty(); }));
}

// The reference is the surface's; uploads and terminals are refused with their own texts.
TEST_F(ComputerLeavesTest, TheReferenceUploadsAndTerminals) {
  const auto all = leaves().reference(*core_, "computer", std::nullopt);
  ASSERT_TRUE(all.has_value()) << all.error().message;
  EXPECT_NE(all->find("declarations"), nullptr);
  const auto unknown = leaves().reference(*core_, "window", std::nullopt);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().code, "unknown_command");

  EXPECT_TRUE(leaves().installed_manifests(*core_).empty());
  // A file outside the caller's package scope is refused; the scope has no workspace here.
  orvex_testing::TempDir outside;
  orvex_testing::write_file(outside.path() / "a.txt", "x");
  const std::string path = std::filesystem::canonical(outside.path() / "a.txt").string();
  const auto file = leaves().seat_file(*core_, orvex_wm_types::caller::Caller(orvex_wm_types::caller::Caller::System{}), std::nullopt, path);
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error(), path + " is outside your folders: you have no workspace folder, and the person has not approved it "
                                 "for you. A seat may upload only files inside its workspace folder or a folder the person "
                                 "approved for it. Copy the file into your workspace first.");
  const auto written = cu::Pty(*core_).write("w1", "ls\n");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), "no terminal window w1");
  EXPECT_EQ(lines(), std::vector<std::string>{});
}

// A tab opened behind a browser window joins its strip with the address and leaves the window
// showing the tab it showed.
TEST_F(ComputerLeavesTest, ATabOpensBehindTheActiveOne) {
  browser_window("p1", "https://first.test/");
  const auto opened = leaves().tab_open_behind(*core_, "p1", "https://example.test/later");
  ASSERT_TRUE(opened.has_value()) << opened.error().message;
  const std::string* tab_id = opened->string_at("tabId");
  ASSERT_NE(tab_id, nullptr);
  EXPECT_EQ(orvex_json::to_string(*opened), R"({"tabId":"p2","hostId":"p1"})");

  {
    auto state = core_->window_registry()->lock();
    const WindowInfo* host = state->find("p1");
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(orvex_windows::windows::tabs::tabs_of(*host), (std::vector<std::string>{"p1", *tab_id}));
    EXPECT_EQ(orvex_windows::windows::tabs::active_tab_of(*host), "p1");
    const WindowInfo* tab = state->find(*tab_id);
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(tab->url, "https://example.test/later");
  }
  // An unknown window refuses as the tab operations do.
  EXPECT_EQ(leaves().tab_open_behind(*core_, "p9", "https://example.test/").error().code, "not_found");
}

// A host that is not the core: one error line for each operation, and the answers of nothing
// there (a request settles at once, not granted and not unanswered, raising no card).
TEST_F(ComputerLeavesTest, AStrangerHostGetsTheNeutralAnswers) {
  auto stranger = orvex_testing::FakeHost::make();
  cu::ComputerLeaves& wired = leaves();
  lines();
  const std::string line = "orvex_desktop::wiring: " + std::string(NotCore::kText);

  auto asking = wired.security_request(*stranger, input_request(), std::nullopt);
  EXPECT_EQ(lines(), std::vector<std::string>{line});  // said when the task is made
  EXPECT_EQ(orvex_engine::block_on(engine_, std::move(asking)), cu::Outcome{});
  wired.security_notify(*stranger, input_request());
  EXPECT_EQ(lines(), std::vector<std::string>{line});
  EXPECT_TRUE(broker().snapshot().empty());

  EXPECT_FALSE(wired.grant_allows_literal(*stranger, "input", "w1", std::nullopt));
  EXPECT_EQ(lines(), std::vector<std::string>{line});
  EXPECT_TRUE(wired.grants(*stranger).empty());
  EXPECT_EQ(lines(), std::vector<std::string>{line});
  EXPECT_EQ(wired.security_withdraw(*stranger, [](const PermissionRequest&) { return true; }, "gone"), 0u);
  EXPECT_EQ(lines(), std::vector<std::string>{line});
  EXPECT_EQ(wired.pty_write(*stranger, "w1", "ls\n").error(), NotCore::kText);
  EXPECT_EQ(wired.seat_file(*stranger, orvex_wm_types::caller::Caller(orvex_wm_types::caller::Caller::System{}), std::nullopt, "/tmp/a").error(),
            NotCore::kText);
  EXPECT_EQ(lines(), (std::vector<std::string>{line, line}));
}

}  // namespace
}  // namespace orvex_desktop::wiring
