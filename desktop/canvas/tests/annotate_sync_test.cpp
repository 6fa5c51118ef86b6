// The page sync on a real registry and a real store folder, against played pages (comment_page.h):
// a page's comment layer answering the status, page-list and restore calls. The
// step's cases as one table; which windows the poll visits, the seen memory dropping windows the
// registry forgets, the comment flags, a navigation's task, the world evaluations run in, and the
// poll ending with its host.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/canvas/annotate.h"
#include "desktop/canvas/annotation_store.h"
#include "desktop/canvas/tests/comment_page.h"
#include "desktop/windows/api.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/eventually.h"
#include "desktop/host/testing/fake_host.h"
#include "libs/testing/json.h"

namespace orvex_canvas::windows::annotate {
namespace {

namespace an = orvex_canvas::annotations;
using orvex_desktop_model::WindowInfo;
using orvex_desktop_model::WindowKind;
using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;
using orvex_testing::json;
using Strings = std::vector<std::string>;

constexpr const char* kOld = "2020-01-01T00:00:00Z";
// The comment world with the host's clock (the registry's manual one) as typed state.
struct SyncFixture {
  testing::CommentWorld f;
  std::shared_ptr<const orvex_clock::Clock> host_clock = f.clock;

  SyncFixture() { f.host->put_state(host_clock); }

  // A window of that kind and URL with a content view played by a comment page.
  std::shared_ptr<testing::CommentPage> window(std::string id, WindowKind kind, std::optional<std::string> url,
                                               std::optional<std::string> browser_id = std::nullopt) {
    std::shared_ptr<testing::CommentPage> page = f.window(id, kind, std::move(url));
    if (browser_id) f.edit(id, [&](WindowInfo& record) { record.browser_id = std::move(browser_id); });
    return page;
  }

  an::Store store() { return an::Store::of(*f.host); }

  // Adds stored annotations (created long ago) under the key; their ids in order.
  Strings stored(const std::string& key, const Strings& texts, bool resolved_first = false) {
    Strings ids;
    for (const std::string& text : texts) {
      an::records::NewAnnotation n;
      n.anchor = an::Anchor{an::ElementAnchor{"#" + text, text, std::nullopt}};
      n.text = text;
      n.created = kOld;
      if (resolved_first && ids.empty()) n.status = an::Status::resolved;
      auto added = store().add(key, "", n);
      if (!added) throw std::runtime_error(added.error().message);
      ids.push_back(added->id);
    }
    return ids;
  }

  // Each annotation of the key as "<text> <status>[ touched][ @page,xf,yf]".
  Strings summary(const std::string& key) {
    Strings out;
    auto list = store().annotations(key);
    if (!list) return {"unreadable: " + list.error().message};
    for (const an::Annotation& a : *list) {
      std::string line = a.text + " " + std::string(an::status_name(a.status));
      if (a.created == kOld && a.updated != kOld) line += " touched";
      if (const auto* r = std::get_if<an::RegionAnchor>(&a.anchor.value)) {
        line += " @" + std::to_string(r->page) + "," + orvex_json::to_string(Value(r->xf)) + "," +
                orvex_json::to_string(Value(r->yf));
      }
      out.push_back(line);
    }
    return out;
  }

  Outcome step(const std::string& id) {
    auto view = get_content_webview(*f.host, id);
    if (!view) throw std::runtime_error(view.error().message);
    return orvex_engine::block_on(f.engine, sync(f.host, id, *view));
  }

  std::uint32_t open_of(std::string_view id) { return f.registry->lock()->find(id)->comments.open; }
};

// "text" of each restore item, with "+uid" when it carries one and "(resolved)" when resolved.
Strings restored_texts(const Array& items) {
  Strings out;
  for (const Value& item : items) {
    std::string line = *item.string_at("text");
    if (item.string_at("uid") != nullptr && !item.string_at("uid")->empty()) line += " +uid";
    if (item.find("resolved")->as_bool()) line += " (resolved)";
    out.push_back(line);
  }
  return out;
}

Value item(std::string text, std::optional<std::string> uid = std::nullopt, bool resolved = false) {
  Object o{{"id", Value(1)}, {"text", Value(std::move(text))}, {"selector", Value("#s")}, {"label", Value("S")},
           {"resolved", Value(resolved)}, {"href", Value("https://a.test/page")}};
  if (uid) o.push_back("uid", Value(*uid));
  return Value(std::move(o));
}

TEST(AnnotateSync, StepCases) {
  const std::string key = "url:https://a.test/page";
  enum class PageKey : std::uint8_t { None, Target, Other };
  struct Case {
    const char* name;
    Strings stored;                 // texts stored under the key before the step
    bool first_resolved = false;    // the first stored one is resolved
    PageKey page_key;
    std::uint64_t rev;
    // The page's items and removed uids, from the stored ids.
    std::function<Array(const Strings&)> items;
    std::function<Strings(const Strings&)> removed;
    bool seen_in_step = false;      // SEEN holds this rev and the store's fingerprint
    bool resolve_first_after = false;  // a command resolves the first one after SEEN was set
    bool window_enabled = false;
    Strings calls;                  // what the page was asked, in order
    Strings after;                  // the store afterwards
    std::optional<Strings> restored;  // what a restore handed the page
    Outcome outcome;
  };
  const auto none = [](const Strings&) { return Array{}; };
  const auto no_removals = [](const Strings&) { return Strings{}; };
  const Case cases[] = {
      {"a fresh page of rev 0 and an empty store is restored an empty set, nothing filed", {}, false, PageKey::None, 0,
       none, no_removals, false, false, false, {"status", "restore"}, {}, Strings{}, Outcome::Restored},
      {"a fresh page that counted changes files them first, then gets all three back", {"kept"}, false, PageKey::None, 3,
       [](const Strings&) { return Array{item("new one"), item("new two")}; }, no_removals, false, false, false,
       {"status", "list", "restore"}, {"kept open", "new one open", "new two open"},
       Strings{"kept +uid", "new one +uid", "new two +uid"}, Outcome::Restored},
      {"a fresh page files without its removals", {"a", "b"}, false, PageKey::None, 2, none,
       [](const Strings& ids) { return Strings{ids[0]}; }, false, false, false, {"status", "list", "restore"},
       {"a open", "b open"}, Strings{"a +uid", "b +uid"}, Outcome::Restored},
      {"same key, same rev, same fingerprint: only the status is asked", {"a"}, false, PageKey::Target, 5,
       [](const Strings& ids) { return Array{item("a", ids[0])}; }, no_removals, true, false, false, {"status"}, {"a open"},
       std::nullopt, Outcome::Nothing},
      {"same key, same rev, resolved by a command: the page is restored", {"a", "b"}, false, PageKey::Target, 5,
       [](const Strings& ids) { return Array{item("a", ids[0]), item("b", ids[1])}; }, no_removals, true, true, false,
       {"status", "restore"}, {"a resolved touched", "b open"}, Strings{"a +uid (resolved)", "b +uid"},
       Outcome::Restored},
      {"a new rev in step is filed and remembered without a restore", {"a"}, false, PageKey::Target, 6,
       [](const Strings& ids) { return Array{item("a", ids[0])}; }, no_removals, false, false, false, {"status", "list"},
       {"a open"}, std::nullopt, Outcome::Filed},
      {"an unknown uid is ignored, so the page is restored without it", {"a"}, false, PageKey::Target, 6,
       [](const Strings& ids) { return Array{item("a", ids[0]), item("ghost", "no-such-uid")}; }, no_removals, false,
       false, false, {"status", "list", "restore"}, {"a open"}, Strings{"a +uid"}, Outcome::Restored},
      {"resolved in the page resolves; open in the page never reopens", {"was resolved", "open"}, true, PageKey::Target,
       7, [](const Strings& ids) { return Array{item("was resolved", ids[0], false), item("open", ids[1], true)}; },
       no_removals, false, false, false, {"status", "list", "restore"}, {"was resolved resolved", "open resolved touched"},
       Strings{"was resolved +uid (resolved)", "open +uid (resolved)"}, Outcome::Restored},
      {"removed names two stored uids: both go before the merge", {"a", "b", "c"}, false, PageKey::Target, 8,
       [](const Strings& ids) { return Array{item("b", ids[1])}; },
       [](const Strings& ids) { return Strings{ids[0], ids[2]}; }, false, false, false, {"status", "list"}, {"b open"},
       std::nullopt, Outcome::Filed},
      {"x and y with a page make a region; a page without xf is at 0.5", {}, false, PageKey::Target, 1,
       [](const Strings&) {
         return Array{json(R"({"text": "r1", "page": 2, "x": 0.25, "y": 0.75})"),
                      json(R"({"text": "r2", "page": 3, "yf": 0.1})")};
       },
       no_removals, false, false, false, {"status", "list", "restore"}, {"r1 open @2,0.25,0.75", "r2 open @3,0.5,0.1"},
       Strings{"r1 +uid", "r2 +uid"}, Outcome::Restored},
      {"a page showing another key files there, then gets this key's set", {"here"}, false, PageKey::Other, 4,
       [](const Strings&) { return Array{item("on the old page")}; }, no_removals, false, false, false,
       {"status", "list", "restore"}, {"here open"}, Strings{"here +uid"}, Outcome::Restored},
      {"mode on in the window, off in the reloaded page: switched on", {"a"}, false, PageKey::Target, 5,
       [](const Strings& ids) { return Array{item("a", ids[0])}; }, no_removals, true, false, true, {"status", "on"},
       {"a open"}, std::nullopt, Outcome::Nothing},
  };
  for (const Case& c : cases) {
    SyncFixture s;
    auto page = s.window("p1", WindowKind::Browser, "https://a.test/page", "b-1");
    s.f.registry->lock()->find("p1")->comments.enabled = c.window_enabled;
    s.f.registry->lock()->find("p1")->title = "The new page";
    const Strings ids = c.stored.empty() ? Strings{} : s.stored(key, c.stored, c.first_resolved);
    page->set_rev(c.rev);
    page->set_key(c.page_key == PageKey::None     ? std::nullopt
                  : c.page_key == PageKey::Target ? std::optional<std::string>(key)
                                                  : std::optional<std::string>("url:https://old.test/"));
    page->set_items(c.items(ids));
    page->set_removed(c.removed(ids));
    if (c.seen_in_step) set_seen("b-1", Seen{c.rev, an::page::fingerprint(*s.store().annotations(key))});
    if (c.resolve_first_after) ASSERT_TRUE(s.store().set_status(ids[0], an::Status::resolved)) << c.name;

    EXPECT_EQ(s.step("p1"), c.outcome) << c.name;
    if (c.window_enabled) {
      EXPECT_TRUE(orvex_testing::eventually([&] { return page->taken().size() >= c.calls.size(); })) << c.name;
    }
    EXPECT_EQ(page->taken(), c.calls) << c.name;
    EXPECT_EQ(s.summary(key), c.after) << c.name;
    const std::vector<Array> restores = page->restores();
    if (c.restored) {
      ASSERT_EQ(restores.size(), 1u) << c.name;
      EXPECT_EQ(restored_texts(restores[0]), *c.restored) << c.name;
      EXPECT_EQ(page->key(), key) << c.name;
      // The window shows the restored set's open count.
      std::uint32_t open = 0;
      for (const std::string& line : c.after) open += line.find(" open") != std::string::npos;
      EXPECT_EQ(s.open_of("p1"), open) << c.name;
    } else {
      EXPECT_TRUE(restores.empty()) << c.name;
    }
    if (c.page_key == PageKey::Other) {
      EXPECT_EQ(s.summary("url:https://old.test/"), Strings{"on the old page open"}) << c.name;
      // Filed under the page's own key without the new page's location and title.
      auto old = s.store().resource("url:https://old.test/");
      ASSERT_TRUE(old && *old) << c.name;
      EXPECT_EQ((*old)->location, "") << c.name;
      EXPECT_EQ((*old)->title, std::nullopt) << c.name;
    }
    if (c.outcome != Outcome::Nothing) {
      // Whatever the step did, the page is now in step: the next step asks the status and, at
      // most, reads the list once for the rev the restore moved.
      page->clear_log();
      (void)s.step("p1");
      (void)s.step("p1");
      EXPECT_EQ(page->taken().back(), "status") << c.name;
      EXPECT_TRUE(page->restores().empty()) << c.name;
    }
  }
}

// The page's own copy of a restored set is older than a change the store made after the restore:
// the next step hands the change over instead of filing the page's copy back over it.
TEST(AnnotateSync, AReopenAfterARestoreStaysOpen) {
  SyncFixture s;
  const std::string key = "url:https://a.test/page";
  const Strings ids = s.stored(key, {"done"}, true);
  auto page = s.window("p1", WindowKind::Browser, "https://a.test/page");
  EXPECT_EQ(s.step("p1"), Outcome::Restored);
  ASSERT_TRUE(s.store().set_status(ids[0], an::Status::open));
  EXPECT_EQ(s.step("p1"), Outcome::Restored);
  EXPECT_EQ(s.summary(key), Strings{"done open touched"});
  ASSERT_EQ(page->restores().size(), 2u);
  EXPECT_EQ(restored_texts(page->restores()[1]), Strings{"done +uid"});
  EXPECT_EQ(page->taken(), (Strings{"status", "restore", "status", "restore"}));
}

// Two steps of one window at once (a command's beside the poll's): the second waits for the
// first, so a comment the fresh page made is filed once, not by both. The page holds its list back
// a while for a second step to come and read it too; none comes.
TEST(AnnotateSync, TwoStepsOfOneWindowFileItsNewCommentOnce) {
  SyncFixture s;
  const std::string key = "url:https://a.test/page";
  auto page = s.window("p1", WindowKind::Browser, "https://a.test/page");
  ASSERT_TRUE(page->answer(scripts::add("#intro", "once")).has_value());
  std::mutex mutex;
  std::condition_variable arrived;
  int lists = 0;
  s.f.fake_views->set_responder([&](const orvex_testing::FakeNativeViews::Evaluation& e) {
    if (e.script == scripts::kPageList) {
      std::unique_lock lock(mutex);
      ++lists;
      arrived.notify_all();
      arrived.wait_for(lock, std::chrono::milliseconds(300), [&] { return lists > 1; });
    }
    return page->answer(e.script);
  });
  auto view = get_content_webview(*s.f.host, "p1");
  ASSERT_TRUE(view.has_value());
  orvex_engine::JoinHandle<Outcome> first = orvex_engine::spawn(s.f.engine, sync(s.f.host, "p1", *view));
  orvex_engine::JoinHandle<Outcome> second = orvex_engine::spawn(s.f.engine, sync(s.f.host, "p1", *view));
  (void)first.get();
  (void)second.get();
  s.f.fake_views->set_responder(nullptr);
  EXPECT_EQ(s.summary(key), Strings{"once open"});
}

TEST(AnnotateSync, PagesWithoutARevAreCountedNeverFiled) {
  SyncFixture s;
  auto page = s.window("p1", WindowKind::Browser, "https://a.test/page");
  page->without_status();
  page->set_enabled(true);
  page->set_items(Array{item("one"), item("two", std::nullopt, true)});
  EXPECT_EQ(s.step("p1"), Outcome::Nothing);
  EXPECT_EQ(s.open_of("p1"), 1u);
  EXPECT_TRUE(orvex_testing::eventually([&] { return page->taken().size() == 2; }));
  EXPECT_EQ(page->taken(), (Strings{"status", "off"})) << "the window's mode is off, so the page follows";
  EXPECT_EQ(s.summary("url:https://a.test/page"), Strings{});

  page->set_answers(false);
  EXPECT_EQ(s.step("p1"), Outcome::Nothing) << "a page that answers nothing ends the step";
}

TEST(AnnotateSync, CommentLayerWorldByWindowKind) {
  SyncFixture s;
  auto browser = s.window("p1", WindowKind::Browser, "https://a.test/page");
  auto pdf = s.window("p2", WindowKind::Pdf, "https://a.test/doc.pdf");
  (void)s.step("p1");
  (void)s.step("p2");
  std::vector<std::pair<std::string, std::string>> worlds;
  for (const auto& e : s.f.fake_views->evaluations()) {
    worlds.emplace_back(e.label, e.world.value_or("page"));
  }
  ASSERT_FALSE(worlds.empty());
  for (const auto& [label, world] : worlds) {
    EXPECT_EQ(world, label == "wm-content-p1" ? "orvex-comments" : "page") << label;
  }
  EXPECT_EQ(browser->taken(), (Strings{"status", "restore"}));
  EXPECT_EQ(pdf->taken(), (Strings{"status", "restore"}));
  EXPECT_EQ(pdf->key(), an::resource::pdf("https://a.test/doc.pdf", orvex_windows::api::workspace_root(*s.f.host)));
}

TEST(AnnotateSync, ScriptsCarryTextOnlyAsJson) {
  EXPECT_EQ(scripts::add("#a\"", "b</script>\n\xE2\x80\xA8\xE2\x80\xA9z"),
            R"(window.__wmComment.add("#a\"", "b</script>\n\u2028\u2029z"))");
  EXPECT_EQ(scripts::restore(json(R"js([{"text": "\u2029"}])js"), "url:x\")"),
            R"js(return window.__wmComment.restore([{"text":"\u2029"}], "url:x\")"))js");
  EXPECT_EQ(scripts::resolve(12), "window.__wmComment && window.__wmComment.resolve(12);");
}

TEST(AnnotateSync, StatusDecoding) {
  struct Case {
    const char* name;
    std::optional<std::string> value;
    std::optional<std::string> decoded;  // "enabled open rev key href", "-" for absent
  };
  const Case cases[] = {
      {"no value", std::nullopt, std::nullopt},
      {"null", "null", std::nullopt},
      {"all keys", R"({"enabled": true, "open": 2, "rev": 9, "key": "url:k", "href": "h", "x": 1})", "1 2 9 url:k h"},
      {"defaults", "{}", "0 0 - - -"},
      {"null key before a restore", R"({"rev": 0, "key": null})", "0 0 0 - -"},
      {"as an array", R"([true, 1, 4, "url:k"])", "1 1 4 url:k -"},
      {"open beyond 32 bits", R"({"open": 4294967296})", std::nullopt},
      {"a text for enabled", R"({"enabled": "yes"})", std::nullopt},
      {"a negative rev", R"({"rev": -1})", std::nullopt},
      {"a number", "3", std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<Value> value;
    if (c.value) value = json(*c.value);
    const std::optional<PageStatus> s = parse_status(value);
    std::optional<std::string> got;
    if (s) {
      got = std::string(s->enabled ? "1" : "0") + " " + std::to_string(s->open) + " " +
            (s->rev ? std::to_string(*s->rev) : "-") + " " + s->key.value_or("-") + " " + s->href.value_or("-");
    }
    EXPECT_EQ(got, c.decoded) << c.name;
  }
}

TEST(AnnotateSync, PlanByKeyRevAndFingerprint) {
  struct Case {
    const char* name;
    std::optional<std::uint64_t> rev;
    std::optional<std::string> key;
    std::optional<Seen> seen;
    Plan plan;
  };
  const Case cases[] = {
      {"no rev", std::nullopt, "k", std::nullopt, Plan::Nothing},
      {"no key, rev 0", 0, std::nullopt, Seen{0, 1}, Plan::Restore},
      {"no key, changes counted", 2, std::nullopt, Seen{2, 1}, Plan::FileNoRemovalsThenRestore},
      {"target key, never seen", 2, "k", std::nullopt, Plan::File},
      {"target key, new rev", 3, "k", Seen{2, 1}, Plan::File},
      {"target key, store moved", 2, "k", Seen{2, 9}, Plan::Restore},
      {"target key, nothing moved", 2, "k", Seen{2, 1}, Plan::Nothing},
      {"other key, new rev", 3, "old", Seen{2, 1}, Plan::FileOwnKeyThenRestore},
      {"other key, same rev", 2, "old", Seen{2, 1}, Plan::Restore},
  };
  for (const Case& c : cases) {
    PageStatus status;
    status.rev = c.rev;
    status.key = c.key;
    EXPECT_EQ(plan(status, "k", c.seen, 1), c.plan) << c.name;
  }
}

TEST(AnnotateSync, WhichWindowsThePollVisits) {
  SyncFixture s;
  const std::string stored_url = "https://stored.test/";
  s.stored(an::resource::page(stored_url), {"x"});
  s.stored("app:pkg:doc-1", {"y"});
  s.f.canvas->give_resource("p7", "app:pkg:doc-1");
  s.window("p1", WindowKind::Browser, "https://plain.test/");
  s.window("p2", WindowKind::Browser, "https://plain.test/");
  s.f.registry->lock()->find("p2")->comments.enabled = true;
  s.window("p3", WindowKind::Terminal, std::nullopt);
  s.f.registry->lock()->find("p3")->comments.enabled = true;
  s.window("p4", WindowKind::Browser, stored_url);
  s.window("p5", WindowKind::Browser, std::nullopt);
  s.f.registry->lock()->find("p5")->comments.open = 2;
  s.window("p6", WindowKind::App, std::nullopt);  // a package window that did not declare annotations
  s.f.canvas->give_resource("p6", "app:pkg:doc-1");
  s.window("p7", WindowKind::App, std::nullopt);
  s.f.registry->lock()->find("p7")->comments.annotatable = true;
  EXPECT_EQ(to_poll(*s.f.host), (Strings{"p2", "p4", "p5", "p7"}));

  // An unreadable store: nothing is visited, and it is said.
  orvex_testing::write_file(s.store().store_path(), "{ not json");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(to_poll(*s.f.host), Strings{});
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("[orvex-desktop] annotation sync skipped: Cannot read annotation history"),
            std::string::npos);
}

TEST(AnnotateSync, NoAnnotatableWindowReadsNoStore) {
  SyncFixture s;
  s.window("p1", WindowKind::Terminal, std::nullopt);
  std::filesystem::create_directories(s.store().folder());
  orvex_testing::write_file(s.store().store_path(), "{ not json");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(to_poll(*s.f.host), Strings{});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(AnnotateSync, SeenForgetsWindowsTheRegistryNoLongerHolds) {
  SyncFixture s;
  s.window("p1", WindowKind::Browser, "https://a.test/", "b-1");
  s.window("p2", WindowKind::Terminal, std::nullopt);
  set_seen("b-1", Seen{1, 2});
  set_seen("p2", Seen{3, 4});
  set_seen("b-closed", Seen{5, 6});
  (void)to_poll(*s.f.host);
  EXPECT_EQ(seen("b-1"), (Seen{1, 2}));
  EXPECT_EQ(seen("p2"), (Seen{3, 4}));
  EXPECT_EQ(seen("b-closed"), std::nullopt);
}

TEST(AnnotateSync, CommentFlagsAndNudges) {
  struct Case {
    const char* name;
    WindowKind kind;
    bool annotatable;
    bool window_enabled;
    bool page_enabled;
    std::uint32_t page_open;
    Nudge nudge;
    std::uint32_t open_after;
    std::size_t pushes;
  };
  const Case cases[] = {
      {"both on", WindowKind::Browser, false, true, true, 0, Nudge::None, 0, 0},
      {"window on, page off", WindowKind::Browser, false, true, false, 3, Nudge::SwitchOn, 3, 1},
      {"window off, page on", WindowKind::Pdf, false, false, true, 0, Nudge::SwitchOff, 0, 0},
      {"annotatable package", WindowKind::App, true, true, false, 1, Nudge::SwitchOn, 1, 1},
      {"package that is not", WindowKind::App, false, true, false, 1, Nudge::None, 0, 0},
      {"terminal", WindowKind::Terminal, false, true, false, 1, Nudge::None, 0, 0},
  };
  for (const Case& c : cases) {
    SyncFixture s;
    WindowInfo& record = s.f.add("p1", c.kind, {0, 0, 10, 10});
    record.comments.annotatable = c.annotatable;
    record.comments.enabled = c.window_enabled;
    EXPECT_EQ(observe(*s.f.host, "p1", c.page_open, c.page_enabled), c.nudge) << c.name;
    EXPECT_EQ(s.open_of("p1"), c.open_after) << c.name;
    EXPECT_EQ(s.f.pushes(), c.pushes) << c.name;
  }
  SyncFixture s;
  s.f.add("p1", WindowKind::Browser, {0, 0, 10, 10});
  EXPECT_EQ(observe(*s.f.host, "nope", 1, true), Nudge::None);
  set_enabled(*s.f.host, "p1", true);
  set_enabled(*s.f.host, "p1", true);
  set_open(*s.f.host, "p1", 4);
  set_open(*s.f.host, "p1", 4);
  EXPECT_TRUE(s.f.registry->lock()->find("p1")->comments.enabled);
  EXPECT_EQ(s.open_of("p1"), 4u);
  EXPECT_EQ(s.f.pushes(), 2u) << "one push for each change, none when nothing changed";
}

TEST(AnnotateSync, TargetsOfEachKind) {
  SyncFixture s;
  s.window("p1", WindowKind::Browser, "https://a.test/x?b=1#f", "b-9");
  s.f.registry->lock()->find("p1")->title = "Page";
  s.window("p2", WindowKind::App, std::nullopt);
  s.f.canvas->give_resource("p2", "app:pkg:doc:1");
  s.window("p3", WindowKind::App, std::nullopt);
  s.f.canvas->give_resource("p3", "app:nocolon");
  s.window("p4", WindowKind::Terminal, std::nullopt);

  auto browser = target_of(*s.f.host, "p1", std::nullopt);
  ASSERT_TRUE(browser);
  EXPECT_EQ(browser->sync_key, "b-9");
  EXPECT_EQ(browser->target.key, an::resource::page("https://a.test/x?b=1#f"));
  EXPECT_EQ(browser->target.location, "https://a.test/x?b=1#f");
  EXPECT_EQ(browser->target.title, "Page");
  EXPECT_EQ(browser->target.window, "b-9");
  EXPECT_EQ(browser->target.kind, an::ResourceKind::Page);
  auto moved = target_of(*s.f.host, "p1", "https://a.test/other");
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->target.key, an::resource::page("https://a.test/other"));
  EXPECT_EQ(moved->target.location, "https://a.test/other");

  auto app = target_of(*s.f.host, "p2", std::nullopt);
  ASSERT_TRUE(app);
  EXPECT_EQ(app->sync_key, "p2");
  EXPECT_EQ(app->target.location, "doc:1");
  EXPECT_EQ(app->target.kind, an::ResourceKind::App);
  auto unsplit = target_of(*s.f.host, "p3", std::nullopt);
  ASSERT_TRUE(unsplit);
  EXPECT_EQ(unsplit->target.location, "");
  EXPECT_EQ(target_of(*s.f.host, "p4", std::nullopt), std::nullopt);
  EXPECT_EQ(target_of(*s.f.host, "p9", std::nullopt), std::nullopt);

  using seams::apps::host::annotations::split_key;
  EXPECT_EQ(split_key("app:pkg:a:b"), (std::pair<std::string, std::string>{"pkg", "a:b"}));
  EXPECT_EQ(split_key("app:pkg"), std::nullopt);
  EXPECT_EQ(split_key("url:x"), std::nullopt);
}

TEST(AnnotateSync, FilingTellsThePackageAndSaysWhatWasNotSaved) {
  SyncFixture s;
  s.window("p1", WindowKind::App, std::nullopt);
  s.f.registry->lock()->find("p1")->comments.annotatable = true;
  s.f.canvas->give_resource("p1", "app:pkg:doc");
  auto target = target_of(*s.f.host, "p1", std::nullopt);
  ASSERT_TRUE(target);
  an::page::PageItem one;
  one.text = "hello";
  EXPECT_TRUE(file_list(*s.f.host, target->target, {one}, {}));
  EXPECT_EQ(s.f.canvas->calls_starting("app_annotations_changed"), Strings{"app_annotations_changed app:pkg:doc page"});
  EXPECT_FALSE(file_list(*s.f.host, target->target, {}, {})) << "no change, nothing told";
  EXPECT_EQ(s.f.canvas->calls_starting("app_annotations_changed").size(), 1u);

  orvex_testing::write_file(s.store().store_path(), "[]");
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(file_list(*s.f.host, target->target, {one}, {}));
  EXPECT_TRUE(::testing::internal::GetCapturedStderr().starts_with("[orvex-desktop] annotations not saved: "));
}

TEST(AnnotateSync, AListOfMoreThanAThousandIsNotFiled) {
  SyncFixture s;
  auto page = s.window("p1", WindowKind::Browser, "https://a.test/page");
  page->set_key("url:https://a.test/page");
  page->set_rev(1);
  page->set_items(Array(1001, item("c")));
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(s.step("p1"), Outcome::Nothing);
  EXPECT_EQ(s.step("p1"), Outcome::Nothing);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[orvex-desktop] annotations not saved: the page listed more than 1000 comments\n")
      << "said once while the page keeps listing too many";
  EXPECT_EQ(s.summary("url:https://a.test/page"), Strings{});
}

// Moves the host's clock on by `step` whenever a task waits on it, until `done` or `rounds` moves.
bool advance_until(SyncFixture& s, std::chrono::milliseconds step, int rounds, const std::function<bool()>& done) {
  for (int i = 0; i < rounds; ++i) {
    if (done()) return true;
    if (!orvex_testing::eventually([&] { return done() || s.f.clock->alarms() > 0; })) return false;
    if (done()) return true;
    s.f.clock->advance(step);
  }
  return orvex_testing::eventually(done);
}

TEST(AnnotateSync, NavigationToAnUnstoredPageStartsNoTask) {
  SyncFixture s;
  auto page = s.window("p1", WindowKind::Browser, "https://a.test/");
  url_changed(*s.f.host, "p1", "https://nothing-stored.test/");
  EXPECT_EQ(s.f.clock->alarms(), 0u);
  EXPECT_TRUE(page->taken().empty());
}

TEST(AnnotateSync, NavigationToAStoredPageRestoresWithinTheAttempts) {
  SyncFixture s;
  const std::string url = "https://a.test/next";
  s.stored(an::resource::page(url), {"kept"});
  auto page = s.window("p1", WindowKind::Browser, "https://a.test/");
  s.window("p2", WindowKind::Terminal, std::nullopt);
  url_changed(*s.f.host, "p2", url);
  EXPECT_EQ(s.f.clock->alarms(), 0u) << "only browser windows follow navigations";

  // The new page is not there yet: the first attempts find no answer.
  page->set_answers(false);
  page->set_href(url);
  url_changed(*s.f.host, "p1", url);
  int moves = 0;
  ASSERT_TRUE(advance_until(s, kUrlAttemptEvery, 5, [&] { return ++moves > 3; }));
  EXPECT_TRUE(page->restores().empty());
  page->set_answers(true);
  ASSERT_TRUE(advance_until(s, kUrlAttemptEvery, kUrlAttempts, [&] { return !page->restores().empty(); }));
  EXPECT_EQ(restored_texts(page->restores()[0]), Strings{"kept +uid"});
  EXPECT_EQ(page->key(), an::resource::page(url));
  // The task ended with its restore: nothing waits on the clock any more.
  EXPECT_TRUE(orvex_testing::eventually([&] { return s.f.clock->alarms() == 0; }));
}

TEST(AnnotateSync, ThePollPassesEveryIntervalUntilItsHostIsGone) {
  SyncFixture s;
  auto page = s.window("p1", WindowKind::Browser, "https://a.test/");
  s.f.registry->lock()->find("p1")->comments.enabled = true;
  page->set_enabled(true);
  spawn_poll(s.f.host);
  const auto statuses = [&] {
    std::size_t n = 0;
    for (const std::string& call : page->taken()) n += call == "status";
    return n;
  };
  ASSERT_TRUE(advance_until(s, kPollEvery, 4, [&] { return statuses() >= 3; }));
  // The host goes: the poll's next wake finds it gone and ends.
  std::weak_ptr<orvex_testing::FakeHost> weak = s.f.host;
  ASSERT_TRUE(orvex_testing::eventually([&] { return s.f.clock->alarms() > 0; }));
  s.f.host.reset();
  const std::size_t before = statuses();
  s.f.clock->advance(kPollEvery);
  EXPECT_TRUE(orvex_testing::eventually([&] { return s.f.clock->alarms() == 0; }));
  EXPECT_EQ(statuses(), before);
}

}  // namespace
}  // namespace orvex_canvas::windows::annotate
