// "seat.open" on a real main window under the test's X server: a coding agent opens private
// browser windows of its own on pages nginx serves on 127.0.0.1, built through the window registry
// on the real GTK layer and read in the seat's script world. The lease is the seat's at once, the
// person is told once, a fourth window is refused before it opens, and addresses the seat may not
// open are refused and audited without a window.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/computer-use/gtk/tests/seat_stage.h"
#include "desktop/host/audit.h"
#include "desktop/host/loopback.h"
#include "desktop/windows/private_store.h"
#include "desktop/windows/urls.h"

namespace orvex_computer_use::gtk {
namespace {

using namespace testing_support;
namespace urls = orvex_windows::urls;

std::vector<std::string> keys_of(const Value& object) {
  std::vector<std::string> keys;
  if (const auto* o = object.if_object()) {
    for (const auto& [key, value] : *o) keys.push_back(key);
  }
  return keys;
}

// The system's resolver, except for one intranet name that answers a private address.
class IntranetResolver final : public urls::Resolver {
 public:
  std::expected<std::vector<urls::IpAddress>, std::string> resolve(std::string_view host,
                                                                    std::uint16_t port) override {
    if (host == "intranet.example") return std::vector<urls::IpAddress>{urls::IpAddress::v4(10, 1, 2, 3)};
    return system_.resolve(host, port);
  }

 private:
  urls::SystemResolver system_;
};

// A port the program itself listens on, as far as the URL policy knows: with the own ports known,
// a loopback page on any other port (nginx's) may be opened.
constexpr std::uint16_t kOwnPort = 1;

constexpr std::string_view kImporterNotes =
    "<!doctype html><html><head><title>Release notes</title></head><body><main><p>Version 4 fixes the "
    "importer.</p></main></body></html>";

class SeatOpenTest : public SeatStage {
 protected:
  void SetUp() override {
    SeatStage::SetUp();
    if (HasFatalFailure()) return;
    orvex_host::loopback::note_own_port(kOwnPort);
    orvex_testing::write_file(nginx_.root() / "notes.html", std::string(kImporterNotes));
    host_->put_state(resolver_);
    // The agent's own window: a package window of the agent in the workspace.
    add_record("p80", WindowKind::App, "pkg", agent_name_);
  }

  std::vector<std::string> window_ids() {
    std::vector<std::string> ids;
    auto state = registry_->lock();
    for (const WindowInfo& w : state->windows) ids.push_back(w.id);
    return ids;
  }
  // The seat's audit records of the action, oldest first, as "<subject>|<outcome>|<note>".
  std::vector<std::string> audited(std::string_view action) {
    std::vector<std::string> out;
    for (const auto& r : orvex_host::audit::list(*host_, "seat", 100)) {
      if (r.action == action) {
        out.insert(out.begin(), r.subject.value_or("") + "|" + r.outcome.value_or("") + "|" + r.note.value_or(""));
      }
    }
    return out;
  }

  // Each test (and each repetition of it) is an agent of its own: the person is told once per
  // agent and run.
  static std::string fresh_agent() {
    static int made = 0;
    return std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
           std::to_string(++made);
  }
  const std::string agent_name_ = fresh_agent();
  const Caller agent_ = Caller::Agent{"pkg", agent_name_};
  std::shared_ptr<urls::Resolver> resolver_ = std::make_shared<IntranetResolver>();
};

// The agent's window opens private, with a store of its own, leased at once without a card; the
// answer waits for the page and carries it read. The person hears of the first window only, and a
// fourth window is refused before anything opens.
TEST_F(SeatOpenTest, AnAgentOpensPrivateWindowsOfItsOwnLeasedAtOnceAndAtMostThree) {
  const std::string url = nginx_.url("/notes.html");
  const Answer opened =
      seat(agent_, "seat.open", R"({"url":")" + url + R"(","reason":"read the notes","read":"text"})");
  ASSERT_TRUE(opened) << text_of(opened);
  EXPECT_EQ(keys_of(*opened), (std::vector<std::string>{"leaseId", "windowId", "tabId", "private", "mode", "url",
                                                         "title", "pageEpoch", "settled", "page"}))
      << text_of(opened);
  const std::string window = *opened->string_at("windowId");
  EXPECT_EQ(*opened->string_at("tabId"), window);
  EXPECT_EQ(orvex_json::to_string(*opened->find("private")), "true");
  EXPECT_EQ(*opened->string_at("mode"), "full");
  EXPECT_EQ(*opened->string_at("url"), url);
  EXPECT_EQ(*opened->string_at("title"), "Release notes");
  EXPECT_EQ(orvex_json::to_string(*opened->find("settled")), "true") << text_of(opened);
  // The epoch counts the addresses the window was seen at: its page, perhaps its blank start.
  const Value* epoch = opened->find("pageEpoch");
  ASSERT_TRUE(epoch != nullptr && epoch->is_number()) << text_of(opened);
  EXPECT_GE(*epoch->to_f64(), 1.0);
  const std::string page = orvex_json::to_string(*opened->find("page"));
  EXPECT_NE(page.find("Version 4 fixes the importer."), std::string::npos) << page;
  EXPECT_NE(page.find(R"("untrusted":true)"), std::string::npos) << page;

  // Private, with a store no other window shares, and the agent's.
  std::optional<std::string> store;
  {
    auto state = registry_->lock();
    const WindowInfo* record = state->find(window);
    ASSERT_NE(record, nullptr);
    EXPECT_TRUE(record->is_private);
    EXPECT_EQ(record->workspace_id, std::optional<std::string>("ws-1"));
    store = orvex_windows::windows::private_store::key_of(*state, window);
  }
  ASSERT_TRUE(store.has_value()) << window << " has no store of its own";
  EXPECT_EQ(orvex_windows::opening::owner_of(*host_, window), std::optional<std::string>("agent:" + agent_name_));

  // The lease is active, granted as the seat's own, and no card was asked.
  const std::optional<seat::lease::Lease> lease = seat::lease::book()->get(*opened->string_at("leaseId"));
  ASSERT_TRUE(lease.has_value());
  EXPECT_EQ(lease->state, seat::lease::LeaseState::active);
  EXPECT_EQ(lease->grant, seat::lease::Grant::owned);
  EXPECT_EQ(lease->window_id, window);
  EXPECT_TRUE(leaves_->calls_starting("security_request").empty());
  ASSERT_EQ(leaves_->notices().size(), 1u);
  EXPECT_EQ(leaves_->notices()[0].capability, "notice.agentBrowser");
  EXPECT_EQ(leaves_->notices()[0].subject, "browser window " + window);
  EXPECT_EQ(audited("open"), std::vector<std::string>{window + "|opened|" + url});

  // The second window, for reading: no second notice, no read asked, a store of its own.
  const Answer second = seat(agent_, "seat.open", R"({"url":")" + url + R"(","mode":"read"})");
  ASSERT_TRUE(second) << text_of(second);
  EXPECT_EQ(*second->string_at("mode"), "read");
  EXPECT_EQ(second->find("page"), nullptr) << text_of(second);
  EXPECT_EQ(leaves_->notices().size(), 1u) << "the person was told twice";
  {
    auto state = registry_->lock();
    EXPECT_NE(orvex_windows::windows::private_store::key_of(*state, *second->string_at("windowId")), store);
  }
  const Answer third = seat(agent_, "seat.open", R"({"url":"about:blank"})");
  ASSERT_TRUE(third) << text_of(third);
  EXPECT_EQ(orvex_json::to_string(*third->find("settled")), "true") << text_of(third);

  const std::vector<std::string> before = window_ids();
  const Answer fourth = seat(agent_, "seat.open", R"({"url":")" + url + R"("})");
  ASSERT_FALSE(fourth);
  EXPECT_EQ(fourth.error().code, "owned_window_limit") << fourth.error().message;
  EXPECT_EQ(window_ids(), before) << "a window opened before the refusal";
}

// Opens of the seat all started at once, each on a task of its own, with their answers.
orvex_engine::Task<std::vector<Answer>> opens_at_once(orvex_engine::Engine& engine,
                                                      std::shared_ptr<orvex_host::host::Host> host,
                                                      Caller caller, std::string args, int count) {
  std::vector<orvex_engine::JoinHandle<Answer>> running;
  for (int i = 0; i < count; ++i) {
    orvex_engine::Task<Answer> open = seat::dispatch(*host, caller, "seat.open", orvex_testing::json(args));
    running.push_back(orvex_engine::spawn(engine, std::move(open)));
  }
  std::vector<Answer> answers;
  for (auto& one : running) answers.push_back(co_await std::move(one));
  co_return answers;
}

// Six opens of one seat at the same moment keep to its limits: three windows open, each leased
// as the seat's own, and the other three are refused with the limit's text, with no window.
TEST_F(SeatOpenTest, OpensOfOneSeatAtOnceKeepToItsLimits) {
  const std::vector<std::string> before = window_ids();
  const std::vector<Answer> answers =
      run(opens_at_once(engine_, host_, agent_, R"({"url":")" + nginx_.url("/notes.html") + R"(","mode":"read"})", 6));
  std::vector<std::string> opened;
  std::vector<std::string> refused;
  for (const Answer& answer : answers) {
    if (answer) {
      opened.push_back(*answer->string_at("windowId"));
      continue;
    }
    refused.push_back(answer.error().code);
    EXPECT_NE(answer.error().message.find("an agent keeps at most 3"), std::string::npos) << answer.error().message;
  }
  EXPECT_EQ(opened.size(), 3u);
  EXPECT_EQ(refused, std::vector<std::string>(3, "owned_window_limit"));
  EXPECT_EQ(window_ids().size(), before.size() + 3);
  EXPECT_EQ(orvex_windows::opening::owned_by(*host_, "agent:" + agent_name_).size(), 3u);
  EXPECT_EQ(seat::lease::book()->held_by(agent_name_), 3u);
}

// Addresses a seat's window never opens are refused before a window opens, each audited with no
// window: this machine's own listener, a private network, and a public name that resolves to one.
TEST_F(SeatOpenTest, AddressesOffLimitsAreRefusedAndAuditedWithoutAWindow) {
  struct Case {
    std::string url;
    std::string code;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:" + std::to_string(kOwnPort) + "/", "host_refused"},
      {"http://10.0.0.7/", "host_refused"},
      {"http://intranet.example/", "host_refused"},
  };
  const std::vector<std::string> before = window_ids();
  for (const Case& c : cases) {
    const Answer refused = seat(agent_, "seat.open", R"({"url":")" + c.url + R"("})");
    ASSERT_FALSE(refused) << c.url << ": " << text_of(refused);
    EXPECT_EQ(refused.error().code, c.code) << c.url << ": " << refused.error().message;
    EXPECT_EQ(audited("open").back(), "|" + c.code + "|" + c.url) << c.url;
  }
  EXPECT_EQ(window_ids(), before);
  EXPECT_TRUE(leaves_->notices().empty());
  EXPECT_TRUE(seat::lease::book()->held_by(agent_name_) == 0);

  // The assistant has no seat of its own to open windows with.
  const Answer ruza = seat(Caller::Task{"t-1"}, "seat.open", R"({"url":")" + nginx_.url("/notes.html") + R"("})");
  ASSERT_FALSE(ruza);
  EXPECT_EQ(ruza.error().code, "no_seat");
}

}  // namespace
}  // namespace orvex_computer_use::gtk
