// Package annotations on the real store file: `app.annotations` as package code reaches it (the
// bootstrap's members over the real op bodies, in a real isolate), the store.json of the canvas in
// the test's HOME behind the package environment, and the change notices as running instances
// receive them.
#include "desktop/app-host/annotations.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/app-host/tests/op_runtime.h"
#include "desktop/settings/store.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/env.h"
#include "desktop/app-host/testing/fake_app_host_env.h"
#include "desktop/app-host/canvas_annotations.h"
#include "libs/testing/files.h"

namespace orvex_app_host {
namespace {

namespace fs = std::filesystem;
namespace running = orvex_apps::running;
using orvex_desktop_model::WindowInfo;
using orvex_desktop_model::WindowKind;
using orvex_json::Value;

Value json(std::string_view text) { return *orvex_json::read(text); }
std::string text(const Value& value) { return orvex_json::to_string(value); }

// "<code> <message>" of a failure, "ok <JSON>" of a value.
template <class T>
std::string shown(const annotations::Result<T>& result) {
  if (!result) return result.error().code + " " + result.error().message;
  if constexpr (std::is_same_v<T, std::string>) {
    return "ok " + *result;
  } else {
    return "ok " + text(*result);
  }
}

WindowInfo window(std::string id, WindowKind kind, std::optional<std::string> package) {
  WindowInfo info;
  info.id = std::move(id);
  info.kind = kind;
  info.app_id = std::move(package);
  return info;
}

// One core's side: its settings file in the test's HOME, its windows and its running instances.
struct Core {
  explicit Core(const fs::path& profile)
      : settings(orvex_settings::settings::SettingsStore::empty(profile / "settings.json")),
        canvas(profile / "annotations") {
    env->fake_host->set_settings(settings.get());
    env->annotation_store = &store;
    env->on_window = [this](std::string_view id) -> std::optional<WindowInfo> {
      const auto found = windows.find(std::string(id));
      if (found == windows.end()) return std::nullopt;
      return found->second;
    };
  }

  void add_window(std::string id, WindowKind kind, std::optional<std::string> package) {
    windows.insert_or_assign(id, window(id, kind, std::move(package)));
  }

  // A running instance of `package` registered under `key`; its end of the request queue.
  std::shared_ptr<running::RequestReceiver> run(const std::string& key, const std::string& package) {
    auto [sender, receiver] = running::request_queue();
    orvex_wm_types::manifest::AppManifest manifest;
    manifest.id = package;
    env->registry.insert(key, std::make_shared<running::RunningApp>(std::move(manifest), std::nullopt,
                                                                    std::move(sender),
                                                                    std::make_shared<running::Pending>(),
                                                                    std::nullopt,
                                                                    std::make_shared<orvex_clock::SystemClock>()));
    return std::make_shared<running::RequestReceiver>(std::move(receiver));
  }

  std::shared_ptr<orvex_settings::settings::SettingsStore> settings;
  orvex_canvas::annotations::Store canvas;
  orvex_app_host::canvas_annotations::CanvasStore store{[this] { return canvas; }};
  std::shared_ptr<orvex_testing::FakeAppHostEnv> env = orvex_testing::FakeAppHostEnv::make();
  std::map<std::string, WindowInfo> windows;
};

// Every request waiting in the queue, as "<kind> <payload>".
std::vector<std::string> received(running::RequestReceiver& queue) {
  std::vector<std::string> seen;
  while (std::optional<running::AppRequest> request = queue.try_recv()) {
    seen.push_back(request->kind + " " + text(request->payload));
  }
  return seen;
}

class AnnotationsTest : public ::testing::Test {
 protected:
  AnnotationsTest() {
    ::setenv("HOME", home_.path().c_str(), 1);
    core_.add_window("w1", WindowKind::App, "notes");
    core_.add_window("w2", WindowKind::App, "notes");
    core_.add_window("w3", WindowKind::App, "notes");
    core_.add_window("other-window", WindowKind::App, "notes2");
    core_.add_window("page", WindowKind::Browser, std::nullopt);
    ctx_->manifest.id = "notes";
    ctx_->env = core_.env;
    app_ext::Bodies bodies;
    annotations::add_to(bodies);
    runtime_ = std::make_unique<testing::OpRuntime>(std::move(bodies), ctx_, engine_);
  }

  // What the script expression gives: "ok <JSON>", or "threw <code> <message>" ("-" for no code).
  std::string outcome(std::string_view expression) {
    return runtime_->outcome(testing::coded_outcome("JSON.stringify(" + std::string(expression) + ")"));
  }
  // A call of the op itself, its answer parsed and its coded error decoded as the bootstrap does.
  static std::string direct(std::string_view call) {
    return "(() => { try { return JSON.parse(__ops." + std::string(call) +
           "); } catch (e) { throw __wmAppErrors.decode(e); } })()";
  }
  // The expression's JSON answer, failing the test when it threw.
  Value answered(std::string_view expression) {
    const std::string seen = outcome(expression);
    EXPECT_TRUE(seen.starts_with("ok ")) << expression << ": " << seen;
    if (!seen.starts_with("ok ")) return Value();
    return json(seen.substr(3));
  }
  // Files an annotation straight into the store, as another package or the canvas would.
  std::string file(std::string resource, std::string note) {
    orvex_canvas::annotations::records::NewAnnotation annotation;
    annotation.anchor.value = orvex_canvas::annotations::ResourceAnchor{};
    annotation.text = std::move(note);
    const std::string key(annotations::key_of(resource));
    auto added = core_.canvas.add(resource, key, std::move(annotation));
    EXPECT_TRUE(added) << added.error().message;
    return added ? added->id : std::string();
  }
  std::vector<std::string> texts_of(const Value& listed) {
    std::vector<std::string> out;
    if (!listed.is_array()) return out;
    for (const Value& record : listed.as_array()) out.push_back(*record.string_at("text"));
    return out;
  }

  orvex_testing::SavedEnv saved_{"HOME"};
  orvex_testing::TempDir home_{"orvex-annotations"};
  Core core_{home_.path() / ".orvex-desktop"};
  orvex_engine::Engine engine_{2};
  std::shared_ptr<AppCtx> ctx_ = std::make_shared<AppCtx>();
  std::unique_ptr<testing::OpRuntime> runtime_;
};

TEST(AnnotationKeys, APackageKeyBecomesItsOwnResourceKeyOrIsRefused) {
  const std::string refusal = "forbidden notes may only touch its own annotations (app:notes:\u2026), not ";
  const std::string too_long = "invalid_args a resource key is at most 512 characters, with no control characters";
  struct Case {
    std::string key;
    std::string seen;
  };
  const std::vector<Case> cases = {
      {"dashboard", "ok app:notes:dashboard"},
      {"  v2/report \n", "ok app:notes:v2/report"},
      {" ", "invalid_args a resource key must not be empty"},
      {"\u3000\t", "invalid_args a resource key must not be empty"},
      {std::string(512, 'k'), "ok app:notes:" + std::string(512, 'k')},
      {std::string(513, 'k'), too_long},
      // Bytes count, not characters: 256 two-byte letters pass, 257 do not.
      {[] { std::string s; for (int i = 0; i < 256; ++i) s += "\u00e9"; return s; }(),
       "ok app:notes:" + [] { std::string s; for (int i = 0; i < 256; ++i) s += "\u00e9"; return s; }()},
      {[] { std::string s; for (int i = 0; i < 257; ++i) s += "\u00e9"; return s; }(), too_long},
      {"a\x01z", too_long},
      {"a\x7fz", too_long},
      {"a\u0085z", too_long},
      {"app:notes:x", "ok app:notes:x"},
      {"app:notes:x:y", "ok app:notes:x:y"},
      {"app:notes2:x", refusal + "app:notes2:x"},
      {"app:note:x", refusal + "app:note:x"},
      {"app:notes:", refusal + "app:notes:"},
      {"app:notes", refusal + "app:notes"},
      {"url:https://example.com/", refusal + "url:https://example.com/"},
      {" file:/etc/passwd", refusal + "file:/etc/passwd"},
      {"urls:x", "ok app:notes:urls:x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(shown(annotations::key_for("notes", c.key)), c.seen);
  }
  EXPECT_EQ(annotations::key_of("app:notes:a:b"), "a:b");
  EXPECT_EQ(annotations::key_of("app:notes"), "");
  EXPECT_EQ(annotations::key_of("url:https://a/"), "");
}

TEST_F(AnnotationsTest, APackageSetsWhatItsOwnWindowsShowAndNothingElse) {
  EXPECT_EQ(outcome(R"(app.annotations.setResource("w1", "dashboard"))"),
            R"(ok {"windowId":"w1","resource":"app:notes:dashboard"})");
  EXPECT_EQ(annotations::window_resource(*core_.env, "w1"), "app:notes:dashboard");

  // Refusals leave the table as it was.
  EXPECT_EQ(outcome(R"(app.annotations.setResource("w1", " "))"),
            "threw invalid_args a resource key must not be empty");
  EXPECT_EQ(outcome(R"(app.annotations.setResource("w1", "url:https://a/"))"),
            "threw forbidden notes may only touch its own annotations (app:notes:\u2026), not url:https://a/");
  EXPECT_EQ(outcome(R"(app.annotations.setResource("other-window", "x"))"),
            "threw forbidden window other-window is not one of notes's windows");
  EXPECT_EQ(outcome(R"(app.annotations.setResource("page", "x"))"),
            "threw forbidden window page is not one of notes's windows");
  EXPECT_EQ(outcome(R"(app.annotations.setResource("w9", "x"))"), "threw not_found no window w9");
  EXPECT_EQ(annotations::window_resource(*core_.env, "w1"), "app:notes:dashboard");
  EXPECT_EQ(annotations::window_resource(*core_.env, "other-window"), std::nullopt);

  // Null (and undefined) clear it.
  EXPECT_EQ(outcome(R"(app.annotations.setResource("w1", null))"), R"(ok {"windowId":"w1","resource":null})");
  EXPECT_EQ(annotations::window_resource(*core_.env, "w1"), std::nullopt);
  EXPECT_EQ(outcome(R"(app.annotations.setResource("w2", "doc"))"),
            R"(ok {"windowId":"w2","resource":"app:notes:doc"})");
  EXPECT_EQ(outcome(R"(app.annotations.setResource("w2"))"), R"(ok {"windowId":"w2","resource":null})");

  // A forgotten window shows nothing any more.
  EXPECT_EQ(outcome(R"(app.annotations.setResource("w3", "doc"))"),
            R"(ok {"windowId":"w3","resource":"app:notes:doc"})");
  annotations::forget_window(*core_.env, "w3");
  EXPECT_EQ(annotations::window_resource(*core_.env, "w3"), std::nullopt);
}

TEST_F(AnnotationsTest, AChangeReachesEveryRunningInstanceOfThePackageWithTheWindowsShowingIt) {
  const auto workspace_one = core_.run("notes@ws-1", "notes");
  const auto global = core_.run("notes@global", "notes");
  const auto other = core_.run("notes2@ws-1", "notes2");
  ASSERT_TRUE(annotations::set_resource(*core_.env, "notes", "w3", "doc"));
  ASSERT_TRUE(annotations::set_resource(*core_.env, "notes", "w1", "doc"));
  ASSERT_TRUE(annotations::set_resource(*core_.env, "notes", "w2", "elsewhere"));
  ASSERT_TRUE(annotations::set_resource(*core_.env, "notes2", "other-window", "doc"));

  // A second core in the process: its windows of the same ids are its own.
  Core second(home_.path() / "second");
  second.add_window("w1", WindowKind::App, "notes");
  second.add_window("w4", WindowKind::App, "notes");
  const auto second_instance = second.run("notes@global", "notes");
  ASSERT_TRUE(annotations::set_resource(*second.env, "notes", "w1", "elsewhere"));
  ASSERT_TRUE(annotations::set_resource(*second.env, "notes", "w4", "doc"));
  EXPECT_EQ(annotations::window_resource(*core_.env, "w1"), "app:notes:doc");
  EXPECT_EQ(annotations::window_resource(*second.env, "w1"), "app:notes:elsewhere");

  annotations::changed(*core_.env, "app:notes:doc", "resolved");
  const std::string notice =
      R"(annotations {"resource":"app:notes:doc","key":"doc","reason":"resolved","windowIds":["w1","w3"]})";
  EXPECT_EQ(received(*workspace_one), std::vector<std::string>{notice});
  EXPECT_EQ(received(*global), std::vector<std::string>{notice});
  EXPECT_TRUE(received(*other).empty());
  EXPECT_TRUE(received(*second_instance).empty());

  annotations::changed(*second.env, "app:notes:doc", "page");
  EXPECT_EQ(received(*second_instance),
            std::vector<std::string>{
                R"(annotations {"resource":"app:notes:doc","key":"doc","reason":"page","windowIds":["w4"]})"});

  // A resource nobody shows still reaches the package, with no windows.
  annotations::changed(*core_.env, "app:notes:unseen:part", "cleared");
  EXPECT_EQ(received(*global),
            std::vector<std::string>{R"(annotations {"resource":"app:notes:unseen:part","key":"unseen:part",)"
                                     R"("reason":"cleared","windowIds":[]})"});
  EXPECT_TRUE(received(*workspace_one).size() == 1);

  // Resources that are no package's reach nobody.
  for (const std::string_view resource : {"url:https://example.com/", "file:/tmp/a.pdf", "app:notes", "notes:doc"}) {
    annotations::changed(*core_.env, resource, "resolved");
  }
  EXPECT_TRUE(received(*workspace_one).empty());
  EXPECT_TRUE(received(*global).empty());
  EXPECT_TRUE(received(*other).empty());
}

TEST_F(AnnotationsTest, AListingHoldsThePackagesOwnAnnotationsOnly) {
  file("app:notes2:doc", "a look-alike package's");
  file("app:notes:doc", "first on doc");
  file("url:https://example.com/", "a page's");
  const std::string resolved_id = file("app:notes:beta", "on beta");
  file("app:notes:doc", "second on doc");
  file("app:notesx:doc", "another look-alike's");
  ASSERT_TRUE(core_.store.set_status(resolved_id, true));

  // The store's order: by resource, each resource's annotations oldest first.
  const Value all = answered("app.annotations.list()");
  EXPECT_EQ(texts_of(all), (std::vector<std::string>{"on beta", "first on doc", "second on doc"}));
  ASSERT_TRUE(all.is_array() && all.as_array().size() == 3);
  EXPECT_EQ(*all.as_array()[0].string_at("key"), "beta");
  EXPECT_EQ(*all.as_array()[1].string_at("resource"), "app:notes:doc");
  EXPECT_EQ(texts_of(answered("app.annotations.list(null)")), texts_of(all));

  EXPECT_EQ(texts_of(answered(R"(app.annotations.list({status: "open"}))")),
            (std::vector<std::string>{"first on doc", "second on doc"}));
  EXPECT_EQ(texts_of(answered(R"(app.annotations.list({status: "resolved"}))")),
            std::vector<std::string>{"on beta"});
  EXPECT_EQ(texts_of(answered(R"(app.annotations.list({resource: "doc", status: null}))")),
            (std::vector<std::string>{"first on doc", "second on doc"}));
  EXPECT_EQ(texts_of(answered(R"(app.annotations.list({resource: "app:notes:beta"}))")),
            std::vector<std::string>{"on beta"});

  // By window: only once the window shows something; a resource wins over the window.
  EXPECT_EQ(outcome(R"(app.annotations.list({windowId: "w1"}))"),
            "threw invalid_args window w1 shows no resource yet: call app.annotations.setResource first");
  EXPECT_EQ(texts_of(answered(R"(app.annotations.list({resource: "beta", windowId: "w1"}))")),
            std::vector<std::string>{"on beta"});
  ASSERT_TRUE(annotations::set_resource(*core_.env, "notes", "w1", "doc"));
  EXPECT_EQ(texts_of(answered(R"(app.annotations.list({windowId: "w1"}))")),
            (std::vector<std::string>{"first on doc", "second on doc"}));
  EXPECT_EQ(outcome(R"(app.annotations.list({windowId: "other-window"}))"),
            "threw forbidden window other-window is not one of notes's windows");

  EXPECT_EQ(outcome(R"(app.annotations.list({resource: "app:notes2:doc"}))"),
            "threw forbidden notes may only touch its own annotations (app:notes:\u2026), not app:notes2:doc");
  EXPECT_EQ(outcome(R"(app.annotations.list({status: "done"}))"),
            "threw invalid_args app.annotations.list: unknown variant `done`, expected `open` or `resolved`");
  EXPECT_EQ(outcome(direct(R"(op_app_annotations_list("  "))")), outcome("app.annotations.list()"));
  EXPECT_TRUE(outcome(direct(R"(op_app_annotations_list("{"))")).starts_with("threw invalid_args not JSON: "));

  core_.env->annotation_store = nullptr;
  EXPECT_EQ(outcome("app.annotations.list()"), "threw unsupported there is no annotation store here");
}

TEST_F(AnnotationsTest, ResolvingAndReplyingReachOnlyThePackagesOwnAnnotations) {
  const std::string mine = file("app:notes:doc", "mine");
  const std::string theirs = file("app:notes2:doc", "theirs");
  const std::string call_mine = "\"" + mine + "\"";

  Value resolved = answered("app.annotations.resolve(" + call_mine + ")");
  EXPECT_EQ(*resolved.string_at("status"), "resolved");
  EXPECT_EQ(*resolved.string_at("key"), "doc");
  EXPECT_EQ(*answered("app.annotations.resolve(" + call_mine + ", {reopen: true})").string_at("status"), "open");
  // Only the boolean true reopens.
  EXPECT_EQ(*answered(direct("op_app_annotations_resolve(" + call_mine + ", 1)")).string_at("status"), "resolved");
  EXPECT_EQ(*answered("app.annotations.resolve(" + call_mine + ", {reopen: 'yes'})").string_at("status"), "resolved");

  const std::string belongs = "threw forbidden annotation " + theirs + " belongs to app:notes2:doc, not to notes";
  EXPECT_EQ(outcome("app.annotations.resolve(\"" + theirs + "\")"), belongs);
  EXPECT_EQ(outcome("app.annotations.reply(\"" + theirs + "\", {text: 'hi'})"), belongs);
  EXPECT_EQ(outcome(R"(app.annotations.resolve("nope"))"), "threw not_found no annotation nope");
  EXPECT_EQ(outcome(R"(app.annotations.reply("nope", {text: "hi"}))"), "threw not_found no annotation nope");
  auto untouched = core_.store.get(theirs);
  ASSERT_TRUE(untouched && *untouched);
  EXPECT_EQ(*(*untouched)->string_at("status"), "open");
  EXPECT_EQ((*untouched)->find("replies"), nullptr);

  // A reply keeps its given time and operation id; an exact retry is not added twice.
  const std::string given = "{text: ' thanks ', author: ' ', created: 0, operationId: 'op-1_a'}";
  Value replied = answered("app.annotations.reply(" + call_mine + ", " + given + ")");
  const Value retried = answered("app.annotations.reply(" + call_mine + ", " + given + ")");
  ASSERT_TRUE(replied.is_object());
  EXPECT_EQ(text(*replied.find("replies")),
            R"([{"operationId":"op-1_a","text":"thanks","created":"1970-01-01T00:00:00.000Z"}])");
  EXPECT_EQ(text(*retried.find("replies")), text(*replied.find("replies")));
  EXPECT_EQ(outcome("app.annotations.reply(" + call_mine + ", {text: 'other', operationId: 'op-1_a'})"),
            "threw conflict reply operationId already has a different payload");
  EXPECT_EQ(outcome("app.annotations.reply(" + call_mine + ", {text: ' '})"), "threw invalid_args a reply needs text");
  EXPECT_EQ(outcome("app.annotations.reply(" + call_mine + ")"),
            "threw invalid_args app.annotations.reply: missing field `text`");
}

TEST(AnnotationStamps, ATimeIsRfc3339TextAsGivenOrEpochMilliseconds) {
  struct Case {
    std::string created;  // JSON, or empty for none
    std::string seen;
  };
  const std::vector<Case> cases = {
      {"", "ok null"},
      {"null", "ok null"},
      {"0", R"(ok "1970-01-01T00:00:00.000Z")"},
      {"1767603600250", R"(ok "2026-01-05T09:00:00.250Z")"},
      {"1.9", R"(ok "1970-01-01T00:00:00.001Z")"},
      {"-1", R"(ok "1969-12-31T23:59:59.999Z")"},
      {"-1.9", R"(ok "1969-12-31T23:59:59.999Z")"},
      {R"("2026-01-05T09:00:00.25-05:00")", R"(ok "2026-01-05T09:00:00.25-05:00")"},
      {R"("2026-01-05t09:00:00Z")", R"(ok "2026-01-05t09:00:00Z")"},
      {R"("yesterday")", "invalid_args `created` \"yesterday\" is not RFC 3339: "},
      {R"("2026-01-05")", "invalid_args `created` \"2026-01-05\" is not RFC 3339: "},
      {R"("a\"b\n")", "invalid_args `created` \"a\\\"b\\n\" is not RFC 3339: "},
      {"1e300", "invalid_args `created` 1e300 is not a time in epoch ms"},
      {"9223372036854775807", "invalid_args `created` 9223372036854775807 is not a time in epoch ms"},
      {"true", "invalid_args `created` must be RFC 3339 or epoch ms, got true"},
      {R"({"at": 1})", R"(invalid_args `created` must be RFC 3339 or epoch ms, got {"at":1})"},
      {"[]", "invalid_args `created` must be RFC 3339 or epoch ms, got []"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.created);
    const std::optional<Value> given = c.created.empty() ? std::nullopt : std::optional(json(c.created));
    const auto stamped = annotations::stamp(given);
    std::string seen;
    if (!stamped) {
      seen = stamped.error().code + " " + stamped.error().message;
    } else {
      seen = "ok " + (*stamped ? text(Value(**stamped)) : std::string("null"));
    }
    if (c.seen.ends_with(": ")) {
      EXPECT_TRUE(seen.starts_with(c.seen)) << seen;
    } else {
      EXPECT_EQ(seen, c.seen);
    }
  }
}

TEST(AnnotationReplies, AReplyNeedsTextAndAWellFormedOperationId) {
  const orvex_clock::ManualClock clock(orvex_clock::WallTime(std::chrono::milliseconds(1767603600250)));
  const std::string refused = "invalid_args a reply operationId is 1\u2013128 letters, digits, hyphens or underscores";
  struct Case {
    std::string name;
    annotations::ReplyArgs args;
    std::string seen;
  };
  const std::vector<Case> cases = {
      {"now, whole seconds", {.text = " ok ", .operation_id = {}, .author = "Ada", .created = {}},
       "ok|2026-01-05T09:00:00Z|-|Ada"},
      {"blank author dropped", {.text = "ok", .operation_id = std::string(128, 'a'), .author = " \t", .created = {}},
       "ok|2026-01-05T09:00:00Z|" + std::string(128, 'a') + "|-"},
      {"129 characters", {.text = "ok", .operation_id = std::string(129, 'a'), .author = {}, .created = {}}, refused},
      {"a space", {.text = "ok", .operation_id = "op 1", .author = {}, .created = {}}, refused},
      {"empty", {.text = "ok", .operation_id = "", .author = {}, .created = {}}, refused},
      {"not ASCII", {.text = "ok", .operation_id = "\u00e9", .author = {}, .created = {}}, refused},
      {"blank text", {.text = "\n ", .operation_id = {}, .author = {}, .created = {}},
       "invalid_args a reply needs text"},
      {"bad time", {.text = "ok", .operation_id = {}, .author = {}, .created = Value(true)},
       "invalid_args `created` must be RFC 3339 or epoch ms, got true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto made = c.args.into_reply(clock);
    if (!made) {
      EXPECT_EQ(made.error().code + " " + made.error().message, c.seen);
      continue;
    }
    EXPECT_EQ(made->text + "|" + made->created + "|" + made->operation_id.value_or("-") + "|" +
                  made->author.value_or("-"),
              c.seen);
  }
}

TEST_F(AnnotationsTest, AddingFilesTheAnnotationOnThePackagesResource) {
  ASSERT_TRUE(annotations::set_resource(*core_.env, "notes", "w1", "board"));
  const Value added = answered(R"(app.annotations.add({windowId: "w1", text: " a note ", author: "Ada",
      created: "2026-01-05T09:00:00.25-05:00", legacyId: 42, status: "resolved", context: {lane: "x"},
      replies: [{text: "r", created: 0}]}))");
  ASSERT_TRUE(added.is_object());
  EXPECT_EQ(*added.string_at("resource"), "app:notes:board");
  EXPECT_EQ(*added.string_at("key"), "board");
  EXPECT_EQ(*added.string_at("text"), "a note");
  EXPECT_EQ(*added.string_at("author"), "Ada");
  EXPECT_EQ(*added.string_at("created"), "2026-01-05T09:00:00.25-05:00");
  EXPECT_EQ(*added.string_at("status"), "resolved");
  EXPECT_EQ(text(*added.find("legacyId")), "42");
  EXPECT_EQ(text(*added.find("anchor")), R"({"kind":"resource"})");
  EXPECT_EQ(text(*added.find("context")), R"({"lane":"x"})");
  EXPECT_EQ(*added.find("replies")->as_array().at(0).string_at("created"), "1970-01-01T00:00:00.000Z");
  auto stored = core_.store.get(*added.string_at("id"));
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ(*(*stored)->string_at("created"), "2026-01-05T09:00:00.25-05:00");

  const Value plain = answered(R"(app.annotations.add({resource: "board", text: "b", author: " ", status: null}))");
  EXPECT_EQ(plain.find("author"), nullptr);
  EXPECT_EQ(*plain.string_at("status"), "open");

  struct Case {
    std::string record;
    std::string seen;
  };
  const std::vector<Case> cases = {
      {R"({resource: "board", text: "  "})", "threw invalid_args an annotation needs text"},
      {R"({text: "t"})", "threw invalid_args name the `resource` it is on, or a `windowId` that shows one"},
      {"", "threw invalid_args app.annotations.add: missing field `text`"},
      {R"({windowId: "w2", text: "t"})",
       "threw invalid_args window w2 shows no resource yet: call app.annotations.setResource first"},
      {R"({resource: "file:/etc/hosts", text: "t"})",
       "threw forbidden notes may only touch its own annotations (app:notes:\u2026), not file:/etc/hosts"},
      {R"({resource: "board", text: "t", created: false})",
       "threw invalid_args `created` must be RFC 3339 or epoch ms, got false"},
      {R"({resource: "board", text: "t", replies: [{text: "r", operationId: "no spaces"}]})",
       "threw invalid_args a reply operationId is 1\u2013128 letters, digits, hyphens or underscores"},
      {R"({resource: "board", text: "t", legacyId: 1.5})",
       "threw invalid_args app.annotations.add: data did not match any variant of untagged enum LegacyId"},
      {R"({resource: "board", text: "t", status: "done"})",
       "threw invalid_args app.annotations.add: unknown variant `done`, expected `open` or `resolved`"},
      {R"({resource: "board", text: "t", anchor: {kind: "moon"}})", "threw invalid_args anchor: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    const std::string seen = outcome("app.annotations.add(" + c.record + ")");
    if (c.seen.ends_with(": ")) {
      EXPECT_TRUE(seen.starts_with(c.seen)) << seen;
    } else {
      EXPECT_EQ(seen, c.seen);
    }
  }
  EXPECT_TRUE(outcome(R"(app.annotations.add({resource: "board", text: "t", replies: null}))")
                  .starts_with("threw invalid_args app.annotations.add: invalid type: null"));
  EXPECT_EQ(texts_of(answered("app.annotations.list()")), (std::vector<std::string>{"a note", "b"}));
}

TEST_F(AnnotationsTest, AnImportStoresAllItsRecordsOrNone) {
  const fs::path backups = home_.path() / ".orvex-desktop" / "annotations";
  EXPECT_EQ(outcome(R"(app.annotations.import({records: [{resource: "a", text: "one", legacyId: 1},
      {resource: "b", text: "two", legacyId: "x"}, {resource: "c", legacyId: 3}]}))"),
            "threw invalid_args app.annotations.import record 2: missing field `text`");
  EXPECT_EQ(outcome(R"(app.annotations.import({records: [{resource: "a", text: "one"}, null]}))"),
            "threw invalid_args app.annotations.import record 1: missing field `text`");
  EXPECT_EQ(outcome(R"(app.annotations.import({records: [{resource: "app:notes2:a", text: "one"}]}))"),
            "threw forbidden notes may only touch its own annotations (app:notes:\u2026), not app:notes2:a");
  EXPECT_EQ(outcome(direct(R"(op_app_annotations_import(""))")),
            "threw invalid_args app.annotations.import: missing field `records`");
  EXPECT_EQ(texts_of(answered("app.annotations.list()")), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(backups)) << "nothing, not even a backup, was written";

  const std::string records =
      R"({records: [{resource: "a", text: "one", legacyId: 1}, {resource: "b", text: "two", legacyId: "x"}]})";
  const Value first = answered("app.annotations.import(" + records + ")");
  ASSERT_TRUE(first.is_object()) << text(first);
  EXPECT_EQ(texts_of(*first.find("imported")), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(*first.find("imported")->as_array().at(1).string_at("key"), "b");
  EXPECT_EQ(text(*first.find("skipped")), "0");
  ASSERT_NE(first.string_at("backup"), nullptr);
  const fs::path backup = *first.string_at("backup");
  EXPECT_TRUE(backup.filename().string().contains("app-notes")) << backup;
  EXPECT_EQ(text(json(orvex_testing::read_file(backup))),
            R"([{"resource":"a","text":"one","legacyId":1},{"resource":"b","text":"two","legacyId":"x"}])");

  const Value again = answered("app.annotations.import(" + records + ")");
  EXPECT_EQ(texts_of(*again.find("imported")), std::vector<std::string>{});
  EXPECT_EQ(text(*again.find("skipped")), "2");
  const Value with_backup =
      answered(R"(app.annotations.import({records: [{resource: "c", text: "three"}], backup: {kept: true}}))");
  EXPECT_EQ(text(json(orvex_testing::read_file(*with_backup.string_at("backup")))), R"({"kept":true})");
  EXPECT_EQ(texts_of(answered("app.annotations.list()")), (std::vector<std::string>{"one", "two", "three"}));
}

TEST_F(AnnotationsTest, APackagesOwnCallsAreNotEchoedToIt) {
  const auto instance = core_.run("notes@global", "notes");
  ASSERT_TRUE(annotations::set_resource(*core_.env, "notes", "w1", "doc"));
  const Value added = answered(R"(app.annotations.add({windowId: "w1", text: "t"}))");
  const std::string id = "\"" + *added.string_at("id") + "\"";
  (void)answered("app.annotations.resolve(" + id + ")");
  (void)answered("app.annotations.reply(" + id + ", {text: 'r'})");
  (void)answered(R"(app.annotations.import({records: [{resource: "doc", text: "i"}]}))");
  (void)answered(R"(app.annotations.setResource("w2", "doc"))");
  EXPECT_TRUE(received(*instance).empty());
}

TEST_F(AnnotationsTest, AnOpWithoutAPackageContextIsContained) {
  const orvex_v8::OpState bare;
  const auto answer = annotations::op_app_annotations_list(bare, "{}");
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().message.starts_with("\x01internal\x01the package op op_app_annotations_list crashed"))
      << answer.error().message;
}

}  // namespace
}  // namespace orvex_app_host
