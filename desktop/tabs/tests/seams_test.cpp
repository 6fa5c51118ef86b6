// The tabs' environment as the host keeps it (or does not): the built-in defaults, the lookup that
// falls back to them, the wrappers that reach a registered environment, and the defaults that act
// on a real registry and settings store (switching workspaces, gadget rectangles, the windows
// front to back, a restored browser's identity).
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "desktop/tabs/seams.h"
#include "desktop/windows/tests/registry_host.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/write.h"
#include "desktop/host/testing/fake_host.h"
#include "desktop/tabs/testing/fake_tab_leaves.h"

namespace orvex_tabs::testing {
namespace {

using orvex_desktop_model::WindowKind;
using orvex_json::Value;
using orvex_windows::windows::ShownWindow;

std::string text_of(const seams::Result<Value>& answer) {
  return answer ? orvex_json::to_string(*answer) : answer.error().code + ": " + answer.error().message;
}

// A host that answers the tabs' lookup with an object of another type.
class MistypedHost final : public orvex_testing::BasicFakeHost<orvex_host::host::Host> {
 public:
  orvex_host::host::AnyRef state_any(std::type_index type) override {
    if (type == typeid(seams::TabSeams)) return orvex_host::host::AnyRef::of(stranger_);
    return BasicFakeHost::state_any(type);
  }

 private:
  std::shared_ptr<seams::TabLeaves> stranger_ = std::make_shared<orvex_testing::FakeTabLeaves>();
};

TEST(TabSeams, WithoutAnEnvironmentEveryOperationAnswersItsDefault) {
  orvex_engine::Engine engine{1};
  seams::TabSeams empty;  // registered, but holding no implementer
  struct Case {
    std::string what;
    std::shared_ptr<orvex_host::host::Host> host;
  };
  auto registered_empty = orvex_testing::FakeHost::make();
  registered_empty->put_state(empty);
  const Case cases[] = {
      {"nothing registered", orvex_testing::FakeHost::make()},
      {"a holder without an implementer", registered_empty},
      {"another type under the lookup", std::make_shared<MistypedHost>()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    orvex_host::host::Host& host = *c.host;
    const std::shared_ptr<seams::TabLeaves> leaves = seams::leaves(host);
    ASSERT_EQ(leaves.get(), &seams::DEFAULT_LEAVES);

    EXPECT_EQ(text_of(orvex_engine::block_on(engine, leaves->open_app(host, seams::OpenRequest{"p", {}, {}, {}, {}}))),
              "unsupported: apps.open is not wired in this workbench");
    EXPECT_EQ(text_of(orvex_engine::block_on(engine, seams::apps::open_as(host, seams::OpenRequest{}))),
              "unsupported: apps.open is not wired in this workbench");
    EXPECT_EQ(text_of(orvex_engine::block_on(engine, leaves->page_click(host, "w1", 3, 4))),
              "unsupported: input.click is not wired in this workbench");
    EXPECT_EQ(text_of(orvex_engine::block_on(engine, leaves->pointer_in_frame(host, seams::PointerInFrame{}))),
              "unsupported: input.pointer is not wired in this workbench");
    EXPECT_EQ(text_of(orvex_engine::block_on(engine, leaves->start_app(host, "p", "ws1"))), "null");
    EXPECT_EQ(orvex_engine::block_on(engine, leaves->ask_person(host, seams::PermissionRequest{})),
              (seams::PersonAnswer{.text = "no one to ask", .approved = false, .scope = std::nullopt}));

    EXPECT_FALSE(leaves->manifest_for(host, "p").has_value());
    EXPECT_FALSE(leaves->agent_window(host, "ada").has_value());
    EXPECT_EQ(seams::agents::resolve(host, "ada").value(), std::nullopt);
    EXPECT_FALSE(leaves->terminal_identity(host, "w1").has_value());
    EXPECT_FALSE(leaves->cursor(host).has_value());
    EXPECT_TRUE(leaves->former_names(host, "w1").empty());
    EXPECT_FALSE(leaves->grant_allows(host, "tabs.capture", "w1", "agent:ada", std::nullopt));
    EXPECT_FALSE(seams::grants::allows_command(host, "tabs.capture", "w1", "agent:ada", std::nullopt));
    EXPECT_FALSE(leaves->app_instance(host, "p", "w1"));
    EXPECT_FALSE(seams::apps::instance_for_window(host, "p", "w1").has_value());
    EXPECT_FALSE(leaves->input_is_hard(host, orvex_json::Value(orvex_json::Object{{"mode", Value("hard")}})));
    EXPECT_EQ(seams::input::effective_mode(host, Value()), seams::input::Mode::Light);
    EXPECT_FALSE(leaves->build_frame(host, orvex_desktop_model::WindowInfo{}));
    EXPECT_EQ(seams::input::light::frame_to_content(host, "w1", 12.5, 40), (seams::Point{12.5, 40}));
    // Without a registry the defaults that read it answer nothing and change nothing.
    EXPECT_TRUE(leaves->windows_front_to_back(host).empty());
    seams::canvas::adopt_gadget(host, "w1", orvex_desktop_chrome::WindowRect{0, 0, 10, 10});
    seams::canvas::adopt_browser_id(host, "w1", "b");

    // The payload of an "open" event, keys in this order.
    EXPECT_EQ(orvex_json::to_string(leaves->open_payload(host, "p", "w1", "restore", std::nullopt)),
              R"({"windowId":"w1","reason":"restore","params":null})");
    EXPECT_EQ(orvex_json::to_string(leaves->open_payload(host, "p", "w1", "open", Value(orvex_json::Object{
                                                                                       {"doc", Value("a")}}))),
              R"({"windowId":"w1","reason":"open","params":{"doc":"a"}})");
  }
  engine.shutdown();
}

TEST(TabSeams, TheWrappersReachTheRegisteredEnvironment) {
  auto host = orvex_testing::FakeHost::make();
  auto fake = std::make_shared<orvex_testing::FakeTabLeaves>();
  seams::TabSeams held{fake};
  host->put_state(held);
  ASSERT_EQ(seams::leaves(*host).get(), fake.get());

  fake->serve("notes", "p3");
  fake->give_agent_window("ada", "p7");
  fake->allow("tabs.capture", "p3", "agent:ada");
  EXPECT_EQ(seams::apps::instance_for_window(*host, "notes", "p3"),
            (seams::AppInstance{.package_id = "notes", .window_id = "p3", .host = host.get()}));
  EXPECT_FALSE(seams::apps::instance_for_window(*host, "notes", "p4").has_value());
  EXPECT_EQ(seams::agents::resolve(*host, "ada").value(), "p7");
  EXPECT_TRUE(seams::grants::allows_command(*host, "tabs.capture", "p3", "agent:ada", std::nullopt));
  EXPECT_FALSE(seams::grants::allows_command(*host, "tabs.capture", "p3", "agent:bob", std::nullopt));

  seams::agents::former_names::adopt(*host, "p7", {"ada-old", "ada-older"});
  seams::pty::adopt_identity(*host, "p9", "shell-2");
  seams::grants::record_denied(*host, "tabs.input", "p3", "agent:bob", std::nullopt);
  seams::canvas::set_sticky(*host, "p3");
  EXPECT_EQ(fake->calls(), (std::vector<std::string>{"adopt_former_names p7 ada-old ada-older",
                                                     "adopt_terminal_identity p9 shell-2",
                                                     "grant_denied tabs.input p3 agent:bob", "set_sticky p3"}));
  EXPECT_EQ(fake->former_names(*host, "p7"), (std::vector<std::string>{"ada-old", "ada-older"}));
  EXPECT_EQ(fake->terminal_identity(*host, "p9"), "shell-2");
}

// The defaults that act, on a real registry and settings store.
class ActingDefaults : public ::testing::Test {
 protected:
  orvex_windows::testing::RegistryHost h;
  seams::TabLeaves& leaves = seams::DEFAULT_LEAVES;

  std::optional<std::string> active() { return h.settings->get()->active_workspace; }
};

// An id naming no workspace is refused and nothing is stored: stored, it would leave the active
// workspace naming nothing.
TEST_F(ActingDefaults, SwitchingWorkspacesStoresOnlyAnIdThatNamesOne) {
  h.set_workspaces({{"ws1", std::nullopt}, {"ws2", std::nullopt}}, "ws1");
  struct Case {
    std::string id;
    std::string answer;
    std::string active_after;
  };
  const Case cases[] = {
      {"ws2", R"({"active":"ws2"})", "ws2"},
      {"nope", "not_found: no workspace nope", "ws2"},
      {"", "not_found: no workspace ", "ws2"},
      {"ws2", R"({"active":"ws2"})", "ws2"},  // the active one again
      {"ws1", R"({"active":"ws1"})", "ws1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text_of(seams::workspaces::switch_to(*h.host, c.id)), c.answer) << c.id;
    EXPECT_EQ(active(), c.active_after) << c.id;
  }
  EXPECT_EQ(seams::workspaces::get(*h.host, "ws2").value_or(orvex_desktop_model::Workspace{}).id, "ws2");
  EXPECT_FALSE(seams::workspaces::get(*h.host, "nope").has_value());
}

TEST_F(ActingDefaults, TheWindowsFrontToBackAreTheActiveWorkspacesTopLevelWindowsByZ) {
  h.set_workspaces({{"ws1", std::nullopt}, {"ws2", std::nullopt}}, "ws1");
  struct Window {
    std::string id;
    std::optional<std::string> workspace;
    std::optional<std::string> host_id;
    std::int32_t z;
  };
  const Window windows[] = {
      {"p1", "ws1", std::nullopt, 2},  {"p2", "ws1", std::nullopt, 5}, {"p3", "ws1", "p2", 9},  // a tab
      {"p4", "ws2", std::nullopt, 7},                                                           // elsewhere
      {"p5", "ws1", std::nullopt, 2},  {"p6", std::nullopt, std::nullopt, 3},                   // everywhere
  };
  for (const Window& w : windows) {
    h.add(w.id, WindowKind::Browser, w.workspace, w.host_id);
    auto state = h.registry->lock();
    state->windows.back().z = w.z;
    state->windows.back().rect = orvex_desktop_chrome::WindowRect{static_cast<double>(w.z), 0, 100, 80};
  }
  std::vector<std::string> order;
  for (const ShownWindow& shown : leaves.windows_front_to_back(*h.host)) {
    order.push_back(shown.id);
    EXPECT_EQ(shown.rect.width, 100) << shown.id;
  }
  // Equal "z" keeps the registry order: p1 before p5.
  EXPECT_EQ(order, (std::vector<std::string>{"p2", "p6", "p1", "p5"}));
}

TEST_F(ActingDefaults, AnAdoptedGadgetRectangleIsRecordedWithoutFoldingTheWindow) {
  h.add("p1", WindowKind::App);
  const orvex_desktop_chrome::WindowRect normal{40, 50, 600, 400};
  seams::canvas::adopt_gadget(*h.host, "p1", normal);
  auto state = h.registry->lock();
  EXPECT_EQ(state->gadget_normal("p1"), normal);
  EXPECT_FALSE(state->find("p1")->gadget);
}

TEST_F(ActingDefaults, OnlyABrowserWindowAdoptsABrowserId) {
  h.add("p1", WindowKind::Browser);
  h.add("p2", WindowKind::App);
  {
    auto state = h.registry->lock();
    state->find("p1")->browser_id = "fresh-1";
  }
  seams::canvas::adopt_browser_id(*h.host, "p1", "kept-1");
  seams::canvas::adopt_browser_id(*h.host, "p2", "kept-2");
  seams::canvas::adopt_browser_id(*h.host, "p9", "kept-9");
  auto state = h.registry->lock();
  EXPECT_EQ(state->find("p1")->browser_id, "kept-1");
  EXPECT_FALSE(state->find("p2")->browser_id.has_value());
  EXPECT_EQ(state->windows.size(), 2u);
}

}  // namespace
}  // namespace orvex_tabs::testing
