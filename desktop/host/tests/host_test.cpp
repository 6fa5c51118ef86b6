#include "desktop/host/host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "desktop/host/hooks.h"
#include "desktop/host/ports.h"
#include "libs/platform/engine/engine.h"
#include "desktop/host/testing/fake_host.h"

namespace orvex_host {
namespace {

using orvex_wm_types::caller::Caller;

// ---- ports ----

TEST(PortOwnsTest, TheNamespaceRule) {
  struct Case {
    std::string_view word;
    std::string_view command;
    bool owned;
  };
  const Case cases[] = {
      {"chat", "chat.send", true},
      {"chat", "wm.chat.send", true},
      {"chat", "chat.", true},
      {"chat", "wm.chat.", true},
      {"chat", "chat.a.b", true},
      {"chat", "chat", false},
      {"chat", "wm.chat", false},
      {"chat", "wm.", false},
      {"chat", "wm", false},
      {"chat", "", false},
      {"chat", "chats.send", false},
      {"chat", "chatx", false},
      {"chat", "Chat.send", false},
      {"chat", "wm.wm.chat.send", false},  // the prefix is dropped once
      {"chat", " chat.send", false},
      {"windows", "window.list", false},
      {"windows", "windows.list", true},
      {"windows", "wm.windows.sticky.rehome", true},
      {"windows", "windowsx.list", false},
  };
  for (const Case& c : cases) {
    orvex_testing::FakePort port{std::string(c.word)};
    EXPECT_EQ(port.owns(c.command), c.owned) << c.word << " / \"" << c.command << "\"";
  }
  // The typed ports own their own word.
  EXPECT_TRUE(orvex_testing::FakeSpeechPort().owns("wm.speech.say"));
  EXPECT_FALSE(orvex_testing::FakeSpeechPort().owns("chat.send"));
}

// ---- window hooks ----

// Records what it is told; refuses navigation when told to.
struct Recorder final : hooks::WindowHooks {
  explicit Recorder(std::vector<std::string>& log, std::string name, bool allows = true)
      : log(log), name(std::move(name)), allows(allows) {}
  void opened(std::string_view id) override { note("opened", id); }
  void closed(std::string_view id) override { note("closed", id); }
  void navigated(std::string_view id, std::string_view url) override { note("navigated", id, url); }
  void focused(std::string_view id) override { note("focused", id); }
  bool allows_navigation(std::string_view id, std::string_view url, bool in_popup) override {
    note(in_popup ? "asked-popup" : "asked", id, url);
    return allows;
  }
  void note(std::string_view what, std::string_view id, std::string_view url = {}) {
    std::string line = name;
    line.append(" ").append(what).append(" ").append(id);
    if (!url.empty()) line.append(" ").append(url);
    log.push_back(std::move(line));
  }
  std::vector<std::string>& log;
  std::string name;
  bool allows;
};

// Only `navigated` is required; the others keep their default bodies.
struct NavigatedOnly final : hooks::WindowHooks {
  void navigated(std::string_view, std::string_view) override {}
};

TEST(WindowHookSetTest, EveryObserverInRegistrationOrder) {
  std::vector<std::string> log;
  hooks::WindowHookSet set;
  set.register_observer(std::make_shared<Recorder>(log, "a"));
  set.register_observer(std::make_shared<NavigatedOnly>());
  set.register_observer(std::make_shared<Recorder>(log, "b"));
  set.opened("w1");
  set.navigated("w1", "https://example.com/");
  set.focused("w1");
  set.closed("w1");
  EXPECT_TRUE(set.allows_navigation("w1", "https://x/", true));
  EXPECT_EQ(log, (std::vector<std::string>{"a opened w1", "b opened w1", "a navigated w1 https://example.com/",
                                           "b navigated w1 https://example.com/", "a focused w1", "b focused w1",
                                           "a closed w1", "b closed w1", "a asked-popup w1 https://x/",
                                           "b asked-popup w1 https://x/"}));
  EXPECT_EQ(set.snapshot().size(), 3u);
}

TEST(WindowHookSetTest, FirstRefusalDecides) {
  std::vector<std::string> log;
  hooks::WindowHookSet empty;
  EXPECT_TRUE(empty.allows_navigation("w1", "https://x/", false));

  hooks::WindowHookSet set;
  set.register_observer(std::make_shared<Recorder>(log, "a"));
  set.register_observer(std::make_shared<Recorder>(log, "b", false));
  set.register_observer(std::make_shared<Recorder>(log, "c"));
  EXPECT_FALSE(set.allows_navigation("w1", "https://x/", false));
  EXPECT_EQ(log, (std::vector<std::string>{"a asked w1 https://x/", "b asked w1 https://x/"}));
}

// An observer may register another and call back into the set while it is called: no deadlock,
// and the new observer is first called for the next event.
TEST(WindowHookSetTest, ObserverRegisteringDuringACall) {
  std::vector<std::string> log;
  hooks::WindowHookSet set;
  struct Registrar final : hooks::WindowHooks {
    Registrar(hooks::WindowHookSet& set, std::vector<std::string>& log) : set(set), log(log) {}
    void opened(std::string_view id) override {
      if (registered) return;
      registered = true;
      set.register_observer(std::make_shared<Recorder>(log, "late"));
      log.push_back(set.allows_navigation(id, "back-in", false) ? "allowed" : "refused");
    }
    void navigated(std::string_view, std::string_view) override {}
    hooks::WindowHookSet& set;
    std::vector<std::string>& log;
    bool registered = false;
  };
  set.register_observer(std::make_shared<Registrar>(set, log));
  set.register_observer(std::make_shared<Recorder>(log, "b"));

  set.opened("w1");
  EXPECT_EQ(log, (std::vector<std::string>{"b asked w1 back-in", "late asked w1 back-in", "allowed", "b opened w1"}));
  log.clear();
  set.opened("w2");
  EXPECT_EQ(log, (std::vector<std::string>{"b opened w2", "late opened w2"}));
}

// Registering on some threads while others fan out: every call sees a whole list.
TEST(WindowHookSetTest, RegisteringWhileOtherThreadsFanOut) {
  struct Counter final : hooks::WindowHooks {
    void navigated(std::string_view, std::string_view) override { ++calls; }
    std::atomic<int> calls{0};
  };
  hooks::WindowHookSet set;
  auto counter = std::make_shared<Counter>();
  set.register_observer(counter);
  std::atomic<bool> stop{false};
  std::vector<std::thread> callers;
  for (int t = 0; t < 3; ++t) {
    callers.emplace_back([&] {
      while (!stop) set.navigated("w", "u");
    });
  }
  for (int i = 0; i < 500; ++i) set.register_observer(std::make_shared<NavigatedOnly>());
  stop = true;
  for (auto& t : callers) t.join();
  EXPECT_EQ(set.snapshot().size(), 501u);
  const int before = counter->calls;
  set.navigated("w", "u");
  EXPECT_EQ(counter->calls, before + 1);
}

// ---- typed state ----

struct Registry {
  int windows = 3;
};
struct Base {
  virtual ~Base() = default;
};
struct Derived final : Base {};

TEST(HostStateTest, AnswersOnlyTheExactTypeKept) {
  auto host = orvex_testing::FakeHost::make();
  EXPECT_EQ(host::state<Registry>(*host), nullptr);

  Registry registry;
  Derived derived;
  host->put_state(registry);
  host->put_state(derived);
  EXPECT_EQ(host::state<Registry>(*host), &registry);
  EXPECT_EQ(host::state<Derived>(*host), &derived);
  EXPECT_EQ(host::state<Base>(*host), nullptr);  // kept as Derived only
  EXPECT_EQ(host::state<int>(*host), nullptr);

  // A host that answers the wrong object for a type is caught by the identity check.
  host::AnyRef wrong = host::AnyRef::of(registry);
  EXPECT_EQ(wrong.get<Derived>(), nullptr);
  EXPECT_EQ(wrong.type(), std::type_index(typeid(Registry)));
  EXPECT_EQ(host::AnyRef().type(), std::type_index(typeid(void)));

  EXPECT_EQ(host->tasks().as_any().get<orvex_testing::FakeTaskStore>(), &host->task_store());
  EXPECT_EQ(host->arc().get(), host.get());
}

// The fake host answers none for every port until a test installs one, and runs commands through
// the handler a test sets.
TEST(FakeHostTest, PortsAndDispatch) {
  auto host = orvex_testing::FakeHost::make();
  EXPECT_EQ(host->windows(), nullptr);
  EXPECT_EQ(host->surface(), nullptr);
  EXPECT_EQ(host->app(), nullptr);
  EXPECT_THROW(host->settings(), std::logic_error);

  auto code = std::make_shared<orvex_testing::FakeCodePort>();
  code->set({true, false, true});
  host->set_code(code);
  ASSERT_EQ(host->code(), code.get());
  EXPECT_EQ(host->code()->jobs_active(), (ports::CodeJobs{true, false, true}));

  orvex_engine::Engine engine(1);
  auto run = [&](std::string name) {
    return orvex_engine::block_on(engine, host->dispatch_as(Caller::Console{}, std::move(name), orvex_json::Value()));
  };
  auto unhandled = run("windows.list");
  ASSERT_FALSE(unhandled);
  EXPECT_EQ(unhandled.error().code, "unknown_command");

  host->set_dispatch([](Caller caller, std::string name, orvex_json::Value) -> orvex_engine::Task<host::DispatchResult> {
    co_return orvex_json::Value(name + " by " + caller.address());
  });
  auto answered = run("windows.list");
  ASSERT_TRUE(answered);
  EXPECT_EQ(*answered, orvex_json::Value("windows.list by console"));
}

}  // namespace
}  // namespace orvex_host
