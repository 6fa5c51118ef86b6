// `app.memory` and `app.sourcebook` in real package isolates: which commands the gates admit, from
// which requests in flight, and as whom the admitted ones run. The person's presses and keys come
// from a real input provenance on a manual clock, fed the way the input monitor feeds it.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/app-host/isolate.h"
#include "desktop/app-host/memory.h"
#include "desktop/app-host/pump.h"
#include "desktop/app-host/sourcebook.h"
#include "desktop/native-views/input_provenance.h"
#include "desktop/settings/store.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/env.h"
#include "libs/testing/eventually.h"
#include "desktop/app-host/testing/fake_app_host_env.h"
#include "libs/testing/files.h"
#include "desktop/apps/testing/packages/package.h"

namespace orvex_app_host {
namespace {

using namespace std::chrono_literals;
using orvex_apps::running::RunningApp;
using orvex_json::Object;
using orvex_json::Value;
using orvex_native_views::injected_input::EventType;
using orvex_wm_types::error::ApiError;

Value json(std::string_view text) { return orvex_json::read(text).value(); }

constexpr std::string_view kAskThem = ", from a click in the package's own window; open it and ask them";
constexpr std::string_view kCovered =
    "wiki.index, wiki.read, wiki.search, memory.trace, memory.catalogue, memory.dag, memory.node, memory.notes, "
    "memory.forget, memory.rename, memory.decide";

// ---- the decisions alone ----

struct Admission {
  std::string_view command;
  std::vector<std::string> origins;
  bool granted;
  // Empty: admitted.
  std::string code;
  std::string message;
};

void expect_admission(env::Result<void> (*admit)(bool, std::span<const std::string>, std::string_view),
                      const std::vector<Admission>& cases) {
  for (const Admission& c : cases) {
    std::string in_flight;
    for (const std::string& origin : c.origins) in_flight += " " + origin;
    SCOPED_TRACE(std::string(c.command) + (c.granted ? "" : " (not granted)") + " with" +
                 (in_flight.empty() ? " nothing" : in_flight) + " in flight");
    const env::Result<void> admitted = admit(c.granted, c.origins, c.command);
    if (c.code.empty()) {
      EXPECT_TRUE(admitted) << admitted.error().code << " " << admitted.error().message;
    } else {
      ASSERT_FALSE(admitted);
      EXPECT_EQ(admitted.error().code, c.code);
      EXPECT_EQ(admitted.error().message, c.message);
    }
  }
}

TEST(MemoryGate, OpenReadsPassAndThePersonsOnlyFromTheirOwnWindow) {
  const std::string read_only = std::string(" is read only for the person") + std::string(kAskThem);
  const std::string to_do = std::string(" is the person's to do") + std::string(kAskThem);
  expect_admission(
      memory::admit,
      {
          {"wiki.read", {}, false, "denied", "app.memory: add \"memory\": true to permissions"},
          {"memory.forget", {"ui"}, false, "denied", "app.memory: add \"memory\": true to permissions"},
          {"wiki.read", {}, true, "", ""},
          {"memory.trace", {"core", "kind:input"}, true, "", ""},
          {"memory.catalogue", {}, true, "forbidden", "memory.catalogue" + read_only},
          {"memory.notes", {"core"}, true, "forbidden", "memory.notes" + read_only},
          {"memory.node", {"ui"}, true, "", ""},
          {"memory.forget", {"ui"}, true, "", ""},
          {"memory.decide", {"ui", "ui"}, true, "", ""},
          {"memory.forget", {"ui", "kind:input"}, true, "forbidden", "memory.forget" + to_do},
          {"memory.rename", {std::string(pump::kUnconfirmedUi)}, true, "forbidden", "memory.rename" + to_do},
          {"memory.suggest", {"ui"}, true, "forbidden",
           "app.memory does not cover \"memory.suggest\" (it covers " + std::string(kCovered) + ")"},
          {"sourcebook.books", {}, true, "forbidden",
           "app.memory does not cover \"sourcebook.books\" (it covers " + std::string(kCovered) + ")"},
      });
  EXPECT_EQ(memory::run_as("wiki.search"), memory::RunAs::package);
  EXPECT_EQ(memory::run_as("memory.dag"), memory::RunAs::console);
  EXPECT_EQ(memory::run_as("memory.decide"), memory::RunAs::console);
}

TEST(SourceBookGate, BuiltInWiresPassAndRemovalsOnlyFromTheOwnWindow) {
  const std::string outside = "app.sourcebook covers the sourcebook.* wires only, not ";
  const std::string removes =
      " deletes what was read, for good: the person's to do, from a click in the package's own window; open it and "
      "ask them";
  expect_admission(
      sourcebook::admit,
      {
          {"sourcebook.add", {}, false, "denied", "app.sourcebook: add \"sourcebook\": true to permissions"},
          {"sourcebook.add", {}, true, "", ""},
          {"sourcebook.search", {"kind:input"}, true, "", ""},
          {"sourcebook.", {}, true, "forbidden", outside + "\"sourcebook.\""},
          {"sourcebook", {}, true, "forbidden", outside + "\"sourcebook\""},
          {"sourcebook.nothing", {"ui"}, true, "forbidden", outside + "\"sourcebook.nothing\""},
          {"memory.forget", {"ui"}, true, "forbidden", outside + "\"memory.forget\""},
          {"sourcebook.removeBook", {}, true, "forbidden", "sourcebook.removeBook" + removes},
          {"sourcebook.removeSource", {"ui", "core"}, true, "forbidden", "sourcebook.removeSource" + removes},
          {"sourcebook.removeSource", {"ui"}, true, "", ""},
      });
  EXPECT_EQ(sourcebook::run_as("sourcebook.add"), memory::RunAs::package);
  EXPECT_EQ(sourcebook::run_as("sourcebook.removeBook"), memory::RunAs::console);
}

TEST(RequestOrigins, AreTheCallerTheKindOrNoneForAPing) {
  struct Case {
    std::string kind;
    std::optional<Value> ctx;
    bool person_acted;
    std::optional<std::string> origin;
  };
  const std::vector<Case> cases = {
      {"ping", std::nullopt, false, std::nullopt},
      {"command", json(R"({"caller": "task:7", "windowId": "w1"})"), false, "task:7"},
      {"command", json(R"({"caller": 7})"), false, "core"},
      {"command", std::nullopt, false, "core"},
      {"command", json(R"({"caller": "ui", "windowId": "w1"})"), true, "ui"},
      {"command", json(R"({"caller": "ui", "windowId": "w1"})"), false, std::string(pump::kUnconfirmedUi)},
      {"input", json(R"({"caller": "ui"})"), true, "kind:input"},
      {"open", std::nullopt, false, "kind:open"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind + " " + (c.ctx ? orvex_json::to_string(*c.ctx) : std::string("-")));
    EXPECT_EQ(pump::origin_of(c.kind, c.ctx, c.person_acted), c.origin);
  }
  EXPECT_EQ(pump::own_window_of("command", json(R"({"caller": "ui", "windowId": "w1"})")), "w1");
  EXPECT_EQ(pump::own_window_of("command", json(R"({"caller": "ui", "windowId": null})")), std::nullopt);
  EXPECT_EQ(pump::own_window_of("command", json(R"({"caller": "core", "windowId": "w1"})")), std::nullopt);
  EXPECT_EQ(pump::own_window_of("input", json(R"({"caller": "ui", "windowId": "w1"})")), std::nullopt);

  // A ping in flight is no origin; an answered request leaves.
  pump::Callers callers;
  callers.handed("notes-1", "ping", std::nullopt);
  callers.handed("notes-2", "command", json(R"({"caller": "ui", "windowId": "w1"})"), true);
  EXPECT_EQ(callers.origins(), std::vector<std::string>{"ui"});
  callers.answered("notes-2");
  EXPECT_TRUE(callers.origins().empty());
}

// ---- in a package isolate ----

// The event's view, as the input monitor finds it; a window view's page is no frame page.
class ViewTarget final : public orvex_native_views::EventTarget {
 public:
  explicit ViewTarget(orvex_native_views::ViewRef view) : view_(view) {}
  orvex_native_views::ViewRef view() override { return view_; }
  std::optional<std::string_view> url() override { return "wmapp://notes/index.html"; }
  std::optional<std::pair<double, double>> point_in_view() override { return std::pair{10.0, 10.0}; }

 private:
  orvex_native_views::ViewRef view_;
};

// The package: `run` sends a command through `app.memory` or `app.sourcebook` and answers what
// came back ({ok} or {code, message}); `raw` calls the op with an arguments text as it is; an input
// stays in flight until `release`. What it asked at start-up, with nothing in flight,
// `early` answers.
constexpr std::string_view kEntry = R"(
let release: () => void = () => {};
const held = new Promise<null>((resolve) => { release = () => resolve(null); });
const outcome = async (call: () => Promise<unknown>) => {
  try {
    return { ok: await call() };
  } catch (e: any) {
    return { code: e.code ?? null, message: e.message };
  }
};
const run = (p: any) =>
  outcome(() => (p.via === "sourcebook" ? app.sourcebook : app.memory).call(p.command, p.args));
const early = Promise.all([
  run({ command: "wiki.read", args: { page: "home" } }),
  run({ command: "memory.catalogue" }),
]);
app.define({
  commands: {
    run,
    forget: () => outcome(() => app.memory.forget("the old address")),
    books: () => outcome(() => (app.sourcebook.books as any)({ stray: 1 })),
    raw: async (p: any) => {
      try {
        return { ok: await (globalThis as any).__ops.op_app_memory(p.command, p.text) };
      } catch (e: any) {
        return { error: String(e.message).replaceAll("\x01", "|") };
      }
    },
    early: () => early,
    release: () => { release(); return null; },
  },
  onInput: () => held,
});
)";

class PackageMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HOME", apps_.path().c_str(), 1);
    env_->fake_host->set_settings(settings_.get());
    ASSERT_TRUE(settings_->update([](orvex_settings::settings::Settings& s) {
      s.approved_permissions["notes"] = {"memory", "sourcebook"};
      s.approved_permissions["scoped"] = {"memory"};
    }));
    env_->on_dispatch = [this](std::string_view package_id, std::string_view command, Value args) {
      note_ran("package " + std::string(package_id) + " " + std::string(command) + " " + orvex_json::to_string(args));
      return answered(std::string(command));
    };
    env_->on_dispatch_console = [this](std::string command, std::optional<Value> args) {
      note_ran("console " + command + " " + (args ? orvex_json::to_string(*args) : std::string("(none)")));
      return answered(std::move(command));
    };
    env_->on_person_acted = [this](std::string_view window, std::chrono::nanoseconds within) {
      return provenance_->acted().within(window, within);
    };
    provenance_->set_window_resolver([this](orvex_native_views::ViewRef view) -> std::optional<std::string> {
      if (view == &w1_) return "w1";
      if (view == &w2_) return "w2";
      return std::nullopt;
    });
  }

  std::shared_ptr<RunningApp> start(const std::string& id, Object permissions) {
    auto written = orvex_testing::packages::write(apps_.path(), id, std::string(kEntry),
                                                  Object{{"permissions", Value(std::move(permissions))}});
    EXPECT_TRUE(written) << (written ? "" : written.error().message);
    if (!written) return nullptr;
    auto started =
        orvex_engine::block_on(engine_, spawn(env_, written->manifest, written->folder, std::nullopt, id + "@global"));
    EXPECT_TRUE(started) << (started ? "" : started.error().message);
    if (!started) return nullptr;
    // What the package asked at start-up has been answered once `early` is.
    early_ = call(**started, "early", Value());
    early_ran_ = take_ran();
    return *started;
  }

  std::shared_ptr<RunningApp> notes() {
    return start("notes", Object{{"memory", Value(true)}, {"sourcebook", Value(true)}});
  }

  // The command `name` of the package, with the caller and window "w1" a context names (none: no
  // context) as JSON text; its answer, or the error's code and message.
  std::string call(RunningApp& app, std::string name, Value payload, std::optional<std::string> caller = std::nullopt) {
    std::optional<Value> ctx;
    if (caller) ctx = Value(Object{{"windowId", Value("w1")}, {"hostId", Value("w1")}, {"caller", Value(*caller)}});
    auto answer = orvex_engine::block_on(engine_, app.send("command", std::move(name), std::move(payload), ctx));
    if (!answer) return "failed: " + answer.error().code + " " + answer.error().message;
    return orvex_json::to_string(*answer);
  }

  // What the dispatcher ran since the last call, as whom and with which arguments.
  std::vector<std::string> take_ran() {
    std::lock_guard lock(mu_);
    return std::exchange(ran_, {});
  }

  void press(orvex_native_views::ViewRef view, bool injected, EventType type = EventType::left_down) {
    ViewTarget target(view);
    provenance_->on_event(type, injected, target);
  }

  orvex_testing::SavedEnv saved_{"HOME"};
  orvex_engine::Engine engine_{2};
  orvex_testing::TempDir apps_;
  std::shared_ptr<orvex_settings::settings::SettingsStore> settings_ =
      orvex_settings::settings::SettingsStore::empty(apps_.path() / "settings.json");
  std::shared_ptr<orvex_testing::FakeAppHostEnv> env_ = orvex_testing::FakeAppHostEnv::make();
  std::shared_ptr<orvex_clock::ManualClock> clock_ = std::make_shared<orvex_clock::ManualClock>();
  std::shared_ptr<orvex_native_views::InputProvenance> provenance_ =
      std::make_shared<orvex_native_views::InputProvenance>(clock_);
  int w1_ = 0;
  int w2_ = 0;
  // The answer of `early`, and what the dispatcher ran at start-up.
  std::string early_;
  std::vector<std::string> early_ran_;

 private:
  void note_ran(std::string line) {
    std::lock_guard lock(mu_);
    ran_.push_back(std::move(line));
  }
  static orvex_engine::Task<env::Result<Value>> answered(std::string command) {
    Value answer(Object{{"ran", Value(std::move(command))}});
    co_return answer;
  }

  std::mutex mu_;
  std::vector<std::string> ran_;
};

Value refused_value(std::string_view code, std::string message) {
  return Value(Object{{"code", Value(std::string(code))}, {"message", Value(std::move(message))}});
}
Value ran_value(std::string_view command) {
  return Value(Object{{"ok", Value(Object{{"ran", Value(std::string(command))}})}});
}
// As `call` answers them.
std::string refused(std::string_view code, std::string message) {
  return orvex_json::to_string(refused_value(code, std::move(message)));
}
std::string ran(std::string_view command) { return orvex_json::to_string(ran_value(command)); }

TEST_F(PackageMemoryTest, WithNothingInFlightOnlyTheOpenReadsPass) {
  auto app = notes();
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(early_, orvex_json::to_string(Value(orvex_json::Array{
                        ran_value("wiki.read"),
                        refused_value("forbidden", "memory.catalogue is read only for the person" +
                                                       std::string(kAskThem))})));
  EXPECT_EQ(early_ran_, std::vector<std::string>{R"(package notes wiki.read {"page":"home"})"});
  app->terminate();
}

TEST_F(PackageMemoryTest, APersonsChangeNeedsTheirRecentPressInThatWindowAndNothingElseInFlight) {
  auto app = notes();
  ASSERT_NE(app, nullptr);
  const std::string forgotten = ran("memory.forget");
  const std::string not_theirs = refused("forbidden", "memory.forget is the person's to do" + std::string(kAskThem));
  struct Case {
    std::string name;
    std::optional<orvex_native_views::ViewRef> pressed;
    bool injected;
    EventType type;
    std::chrono::seconds before;
    bool input_in_flight;
    std::string caller;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"a press 3 s before", &w1_, false, EventType::left_down, 3s, false, "ui", forgotten},
      {"a key 1 s before", &w1_, false, EventType::key_down, 1s, false, "ui", forgotten},
      {"a press exactly 5 s before", &w1_, false, EventType::left_down, 5s, false, "ui", forgotten},
      {"a press 6 s before", &w1_, false, EventType::left_down, 6s, false, "ui", not_theirs},
      {"a posted (XTest) press", &w1_, true, EventType::left_down, 1s, false, "ui", not_theirs},
      {"a press with a text input in flight", &w1_, false, EventType::left_down, 1s, true, "ui", not_theirs},
      {"a press in another window", &w2_, false, EventType::left_down, 1s, false, "ui", not_theirs},
      {"a release alone", &w1_, false, EventType::left_up, 1s, false, "ui", not_theirs},
      {"no press", std::nullopt, false, EventType::left_down, 1s, false, "ui", not_theirs},
      {"a press, but the core's command", &w1_, false, EventType::left_down, 1s, false, "core", not_theirs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clock_->advance(1min);  // what earlier cases pressed is long past
    if (c.pressed) press(*c.pressed, c.injected, c.type);
    clock_->advance(c.before);
    std::optional<orvex_engine::JoinHandle<std::expected<Value, ApiError>>> input;
    if (c.input_in_flight) {
      input = orvex_engine::spawn(engine_, app->send("input", std::nullopt,
                                                     json(R"({"name": "ask", "text": "hello", "windowId": "w1"})"),
                                                     std::nullopt));
      ASSERT_TRUE(orvex_testing::eventually([&] { return app->pending_requests() == 1; }));
    }
    EXPECT_EQ(call(*app, "forget", Value(), c.caller), c.expected);
    const std::vector<std::string> expected_ran =
        c.expected == forgotten ? std::vector<std::string>{R"(console memory.forget {"claim":"the old address"})"}
                                : std::vector<std::string>{};
    EXPECT_EQ(take_ran(), expected_ran);
    if (input) {
      EXPECT_EQ(call(*app, "release", Value()), "null");
      EXPECT_TRUE(input->get().has_value());
    }
  }
  app->terminate();
}

TEST_F(PackageMemoryTest, AGrantIsTrueOrAScopeObject) {
  struct Case {
    std::string id;
    Object permissions;
    std::string expected;
  };
  const std::string denied = refused("denied", "app.memory: add \"memory\": true to permissions");
  const std::vector<Case> cases = {
      {"scoped", Object{{"memory", Value(Object{})}}, ran("wiki.search")},
      {"unscoped", Object{{"memory", Value(false)}}, denied},
      {"silent", Object{}, denied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    auto app = start(c.id, c.permissions);
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(call(*app, "run", json(R"({"command": "wiki.search", "args": {"query": "tea"}})")), c.expected);
    const std::vector<std::string> expected_ran =
        c.expected == denied ? std::vector<std::string>{}
                             : std::vector<std::string>{"package " + c.id + R"( wiki.search {"query":"tea"})"};
    EXPECT_EQ(take_ran(), expected_ran);
    app->terminate();
  }
}

TEST_F(PackageMemoryTest, SourceBooksReachOnlyTheirWiresAndRemovalsNeedThePerson) {
  auto app = notes();
  ASSERT_NE(app, nullptr);
  const std::string outside = "app.sourcebook covers the sourcebook.* wires only, not ";
  EXPECT_EQ(call(*app, "run", json(R"({"via": "sourcebook", "command": "sourcebook."})")),
            refused("forbidden", outside + "\"sourcebook.\""));
  EXPECT_EQ(call(*app, "run", json(R"({"via": "sourcebook", "command": "sourcebook.nothing"})")),
            refused("forbidden", outside + "\"sourcebook.nothing\""));
  EXPECT_EQ(call(*app, "run", json(R"({"command": "memory.suggest"})"), "ui"),
            refused("forbidden", "app.memory does not cover \"memory.suggest\" (it covers " + std::string(kCovered) +
                                     ")"));
  EXPECT_TRUE(take_ran().empty());

  EXPECT_EQ(call(*app, "run", json(R"({"via": "sourcebook", "command": "sourcebook.add", "args": {"book": "b"}})"),
                 "task:7"),
            ran("sourcebook.add"));
  EXPECT_EQ(take_ran(), std::vector<std::string>{R"(package notes sourcebook.add {"book":"b"})"});
  // The list of books takes nothing.
  EXPECT_EQ(call(*app, "books", Value()), ran("sourcebook.books"));
  EXPECT_EQ(take_ran(), std::vector<std::string>{"package notes sourcebook.books {}"});

  const Value remove = json(R"({"via": "sourcebook", "command": "sourcebook.removeBook", "args": {"book": "b"}})");
  EXPECT_EQ(call(*app, "run", remove, "ui"),
            refused("forbidden",
                    "sourcebook.removeBook deletes what was read, for good: the person's to do, from a click in the "
                    "package's own window; open it and ask them"));
  EXPECT_TRUE(take_ran().empty());
  press(&w1_, false);
  EXPECT_EQ(call(*app, "run", remove, "ui"), ran("sourcebook.removeBook"));
  EXPECT_EQ(take_ran(), std::vector<std::string>{R"(console sourcebook.removeBook {"book":"b"})"});
  app->terminate();
}

TEST_F(PackageMemoryTest, ArgumentsAreJsonTextOrNoneAndTheCommandsOwnFailureComesBack) {
  auto app = notes();
  ASSERT_NE(app, nullptr);
  press(&w1_, false);
  EXPECT_EQ(call(*app, "raw", json(R"({"command": "memory.catalogue", "text": ""})"), "ui"),
            R"({"ok":"{\"ran\":\"memory.catalogue\"}"})");
  EXPECT_EQ(call(*app, "raw", json(R"({"command": "wiki.index", "text": ""})")),
            R"({"ok":"{\"ran\":\"wiki.index\"}"})");
  EXPECT_EQ(take_ran(), (std::vector<std::string>{"console memory.catalogue (none)", "package notes wiki.index {}"}));

  const std::string parser = orvex_json::read("{").error().to_string();
  EXPECT_EQ(call(*app, "raw", json(R"({"command": "wiki.index", "text": "{"})")),
            orvex_json::to_string(Value(Object{{"error", Value("|invalid_args|args must be JSON: " + parser)}})));
  EXPECT_TRUE(take_ran().empty());

  env_->on_dispatch = [](std::string_view, std::string_view command, Value) -> orvex_engine::Task<env::Result<Value>> {
    return [](std::string name) -> orvex_engine::Task<env::Result<Value>> {
      co_return std::unexpected(ApiError("unavailable", name + " is not available: no memory host here"));
    }(std::string(command));
  };
  EXPECT_EQ(call(*app, "run", json(R"({"command": "wiki.read", "args": {"page": "p"}})")),
            refused("unavailable", "wiki.read is not available: no memory host here"));
  app->terminate();
}

}  // namespace
}  // namespace orvex_app_host
