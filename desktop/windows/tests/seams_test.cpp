// The window leaves seam: the defaults every call reaches before the wiring registers its
// implementer, the workspace default, and the shortcut hand-off to a registered implementer.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/windows/seams.h"
#include "desktop/windows/tests/registry_host.h"

namespace orvex_windows::testing {
namespace {

TEST(NoLeavesTest, AnswersTheDefaultsWithoutARegisteredImplementer) {
  RegistryHost h;
  seams::Leaves empty_holder;  // registered, but holding nothing
  for (bool with_empty_holder : {false, true}) {
    if (with_empty_holder) h.host->put_state(empty_holder);
    seams::WindowLeaves& leaves = seams::leaves(*h.host);
    EXPECT_EQ(&leaves, &seams::NO_LEAVES);
    EXPECT_EQ(seams::leaves_arc(*h.host).get(), &seams::NO_LEAVES);

    auto activated = leaves.tab_activate(*h.host, "p7");
    ASSERT_TRUE(activated.has_value());
    orvex_json::Object tab_id;
    tab_id.push_back("tabId", orvex_json::Value(std::string("p7")));
    EXPECT_EQ(*activated, orvex_json::Value(std::move(tab_id)));
    EXPECT_EQ(leaves.agent_next_name(*h.host), "agent");
    EXPECT_EQ(leaves.privacy_initial_json(*h.host), "null");
    EXPECT_FALSE(leaves.dispatch_shortcut(h.host, "cmd+k", "keymonitor"));
    EXPECT_FALSE(seams::dispatch_shortcut(h.host, "cmd+k", "global"));
    EXPECT_FALSE(leaves.browser_on_new_window(*h.host, "p1", "https://example.org/", false));
  }
}

TEST(NoLeavesTest, ActiveOrDefaultWorkspace) {
  struct Case {
    const char* name;
    std::vector<std::string> workspaces;
    std::optional<std::string> active;
    std::optional<std::string> expected;  // none: the error
  };
  const Case cases[] = {
      {"no workspace", {}, std::nullopt, std::nullopt},
      {"no workspace, an active id", {}, "ws-1", std::nullopt},
      {"the active one", {"ws-1", "ws-2", "ws-3"}, "ws-2", "ws-2"},
      {"an active id that matches none", {"ws-1", "ws-2"}, "ws-9", "ws-1"},
      {"no active id", {"ws-3", "ws-1"}, std::nullopt, "ws-3"},
  };
  for (const Case& c : cases) {
    RegistryHost h;
    std::vector<std::pair<std::string, std::optional<std::string>>> list;
    for (const std::string& id : c.workspaces) list.emplace_back(id, std::nullopt);
    h.set_workspaces(std::move(list), c.active);
    auto answer = seams::leaves(*h.host).active_or_default_workspace(*h.host);
    if (!c.expected) {
      ASSERT_FALSE(answer.has_value()) << c.name;
      EXPECT_EQ(answer.error().code, "not_found") << c.name;
      EXPECT_EQ(answer.error().message, "no workspace") << c.name;
    } else {
      ASSERT_TRUE(answer.has_value()) << c.name << ": " << answer.error();
      EXPECT_EQ(answer->id, *c.expected) << c.name;
    }
    EXPECT_EQ(seams::workspaces::active_id(*h.host), c.active) << c.name;
  }
}

// What the implementer below saw; owned by the test, so that it outlives the implementer.
struct Seen {
  std::vector<std::string> calls;
  bool alive_after_drop = false;
};

// An implementer that, inside `dispatch_shortcut`, drops the holder's reference to itself (the
// only one besides what the seam keeps for the call) and records whether it is still alive.
class Dispatcher final : public seams::WindowLeaves {
 public:
  Dispatcher(seams::Leaves& holder, Seen& seen) : holder_(holder), seen_(seen) {}
  std::weak_ptr<Dispatcher> self;

  bool dispatch_shortcut(std::shared_ptr<orvex_host::host::Host> host, std::string shortcut,
                         std::string_view source) override {
    Seen& seen = seen_;
    seen.calls.push_back(shortcut + " " + std::string(source) + (host ? " host" : " no host"));
    const std::weak_ptr<Dispatcher> me = self;
    holder_.implementer.reset();
    seen.alive_after_drop = !me.expired();
    return shortcut == "cmd+shift+m";
  }

 private:
  seams::Leaves& holder_;
  Seen& seen_;
};

TEST(SeamTest, ARegisteredImplementerIsReachedAndKeptAliveAcrossTheShortcut) {
  RegistryHost h;
  seams::Leaves holder;
  Seen seen;
  auto made = std::make_shared<Dispatcher>(holder, seen);
  made->self = made;
  const std::weak_ptr<Dispatcher> watch = made;
  const Dispatcher* dispatcher = made.get();
  holder.implementer = std::move(made);
  h.host->put_state(holder);
  EXPECT_EQ(&seams::leaves(*h.host), dispatcher);

  // The answer is the implementer's; the implementer outlives the holder's reference for the
  // whole call and is freed once the call returns.
  EXPECT_TRUE(seams::dispatch_shortcut(h.host, "cmd+shift+m", "global"));
  EXPECT_EQ(seen.calls, std::vector<std::string>{"cmd+shift+m global host"});
  EXPECT_TRUE(seen.alive_after_drop);
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(&seams::leaves(*h.host), &seams::NO_LEAVES);  // the holder is empty now
  EXPECT_FALSE(seams::dispatch_shortcut(h.host, "cmd+shift+m", "keymonitor"));
  EXPECT_EQ(seen.calls.size(), 1u);
}

}  // namespace
}  // namespace orvex_windows::testing
