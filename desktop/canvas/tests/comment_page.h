// Pages with a comment layer (`window.__wmComment`), played for the fake native views: each page
// keeps what the layer keeps (mode, its items as it lists them, the key last restored, `rev`, the
// uids its clear dropped) and answers the protocol's scripts from it, logging each call by kind.
// A test may set any of that directly, give a layer without `status()`, a page that answers
// nothing, or a page without the layer (a page where it did not load: the status call answers
// null, the guarded fire calls do nothing, the unguarded value calls fail as the page would).
// Any thread.
//
// `CommentWorld`: the canvas fixture with such pages behind the content views it adds, a store
// seeded with records the test writes, and an engine to run the commands on.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/canvas/annotate.h"
#include "desktop/canvas/annotation_store.h"
#include "desktop/canvas/tests/fake_canvas_leaves.h"
#include "desktop/windows/tests/fixture.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/value.h"
#include "desktop/native-views/testing/fake_native_views.h"

namespace orvex_canvas::testing {

class CommentPage {
 public:
  // One pin as the page lists it, read back from its item.
  struct Pin {
    std::uint64_t id = 0;
    std::optional<std::string> uid;
    std::string selector;
    std::string text;
    bool resolved = false;
  };

  explicit CommentPage(std::string href = "https://a.test/page", bool layer = true)
      : href_(std::move(href)), layer_(layer) {}

  // ---- what a test sets ----
  void set_enabled(bool on) { locked([&] { enabled_ = on; }); }
  void set_rev(std::uint64_t rev) { locked([&] { rev_ = rev; }); }
  void set_key(std::optional<std::string> key) { locked([&] { key_ = std::move(key); }); }
  void set_href(std::string href) { locked([&] { href_ = std::move(href); }); }
  // The page's items as it lists them, objects with any keys (`id`, `uid`, `text`, `resolved`, …).
  void set_items(orvex_json::Array items) { locked([&] { items_ = std::move(items); }); }
  // The uids the page's clear dropped since its last restore.
  void set_removed(std::vector<std::string> uids) { locked([&] { removed_ = std::move(uids); }); }
  // A layer without `status()`: the status call answers `enabled` and `open` only (no rev).
  void without_status() { locked([&] { has_status_ = false; }); }
  // false: the page answers nothing at all (it is not there, or not yet).
  void set_answers(bool answers) { locked([&] { answers_ = answers; }); }
  // Only these selectors find an element (every selector does while none is set): `add` refuses
  // the others and `restore` places their items nowhere (not anchored, counted missing).
  void set_elements(std::set<std::string> selectors) { locked([&] { elements_ = std::move(selectors); }); }

  // ---- what a test reads ----
  bool enabled() const { return locked([&] { return enabled_; }); }
  std::uint64_t rev() const { return locked([&] { return rev_; }); }
  std::optional<std::string> key() const { return locked([&] { return key_; }); }
  orvex_json::Array items() const { return locked([&] { return items_; }); }
  std::vector<Pin> pins() const {
    return locked([&] {
      std::vector<Pin> out;
      for (const orvex_json::Value& item : items_) {
        Pin pin;
        if (const orvex_json::Value* id = item.find("id")) pin.id = id->to_u64().value_or(0);
        if (const std::string* uid = item.string_at("uid")) pin.uid = *uid;
        if (const std::string* selector = item.string_at("selector")) pin.selector = *selector;
        if (const std::string* text = item.string_at("text")) pin.text = *text;
        pin.resolved = resolved(item);
        out.push_back(std::move(pin));
      }
      return out;
    });
  }
  // Every call the page took, by kind: "status", "list" (the page list), "pins" (`list()`), "on",
  // "off", "restore", "add", "resolve", "clear", or "other " and the script.
  std::vector<std::string> taken() const { return locked([&] { return calls_; }); }
  // The items of each restore, as they were handed over.
  std::vector<orvex_json::Array> restores() const { return locked([&] { return restored_; }); }
  void clear_log() {
    locked([&] {
      calls_.clear();
      restored_.clear();
    });
  }

  // The answer to one evaluation in this page, as the layer would give it.
  std::optional<orvex_native_views::EvalAnswer> answer(std::string_view script) {
    namespace scripts = orvex_canvas::windows::annotate::scripts;
    using orvex_json::Value;
    std::lock_guard lock(mu_);
    if (!answers_) return orvex_native_views::EvalAnswer{};
    if (script == scripts::kStatus) {
      calls_.emplace_back("status");
      return value(layer_ ? status() : Value());
    }
    if (script == scripts::kPageList) {
      calls_.emplace_back("list");
      return value(page_list());
    }
    if (script == scripts::kOn || script == scripts::kOff) {
      calls_.emplace_back(script == scripts::kOn ? "on" : "off");
      if (layer_) enabled_ = script == scripts::kOn;
      return value(Value());
    }
    if (script == scripts::kClear) {
      calls_.emplace_back("clear");
      if (!layer_) return value(Value());
      for (const Value& item : items_) {
        if (const std::string* uid = item.string_at("uid")) removed_.push_back(*uid);
      }
      items_.clear();
      ++rev_;
      return value(Value());
    }
    if (const auto args = call_args(script, "window.__wmComment && window.__wmComment.resolve(")) {
      calls_.emplace_back("resolve");
      if (layer_) resolve(args->as_array().empty() ? std::nullopt : args->as_array()[0].to_u64());
      return value(Value());
    }
    // The calls below are not guarded: without a layer they fail as the page would.
    const bool pins = script == scripts::kList;
    const auto restoring = call_args(script, "return window.__wmComment.restore(");
    const auto adding = call_args(script, "window.__wmComment.add(");
    if (!pins && !restoring && !adding) {
      calls_.push_back("other " + std::string(script));
      return value(Value());
    }
    calls_.emplace_back(pins ? "pins" : restoring ? "restore" : "add");
    if (!layer_) return failed("TypeError: undefined is not an object (evaluating 'window.__wmComment')");
    if (pins) return value(Value(items_));
    if (restoring) return value(restore(*restoring));
    return value(add(*adding));
  }

 private:
  template <class F>
  auto locked(F f) const -> decltype(f()) {
    std::lock_guard lock(mu_);
    return f();
  }
  static orvex_native_views::EvalAnswer value(orvex_json::Value v) { return orvex_native_views::EvalAnswer(std::move(v)); }
  static orvex_native_views::EvalAnswer failed(std::string message) {
    return orvex_native_views::EvalAnswer(
        std::unexpected(orvex_wm_types::error::ApiError("script_error", std::move(message))));
  }
  static bool resolved(const orvex_json::Value& item) {
    const orvex_json::Value* r = item.find("resolved");
    return r != nullptr && r->is_bool() && r->as_bool();
  }

  // The arguments of a call "<prefix>a, b)" (or ");") as a JSON array; none for another script.
  static std::optional<orvex_json::Value> call_args(std::string_view script, std::string_view prefix) {
    if (!script.starts_with(prefix)) return std::nullopt;
    std::string_view rest = script.substr(prefix.size());
    if (rest.ends_with(";")) rest.remove_suffix(1);
    if (!rest.ends_with(")")) return std::nullopt;
    rest.remove_suffix(1);
    auto read = orvex_json::read("[" + std::string(rest) + "]");
    if (!read) return std::nullopt;
    return std::move(*read);
  }

  bool found(const std::string& selector) const { return elements_.empty() || elements_.contains(selector); }

  orvex_json::Value status() const {
    std::uint64_t open = 0;
    for (const orvex_json::Value& item : items_) open += resolved(item) ? 0 : 1;
    orvex_json::Object o{{"enabled", enabled_}, {"open", orvex_json::Value(open)}};
    if (!has_status_) return orvex_json::Value(std::move(o));
    o.push_back("rev", orvex_json::Value(rev_));
    o.push_back("key", key_ ? orvex_json::Value(*key_) : orvex_json::Value());
    o.push_back("href", orvex_json::Value(href_));
    return orvex_json::Value(std::move(o));
  }
  orvex_json::Value page_list() const {
    orvex_json::Array removed;
    for (const std::string& uid : removed_) removed.emplace_back(uid);
    return orvex_json::Value(orvex_json::Object{{"href", href_},
                                                {"list", layer_ ? orvex_json::Value(items_) : orvex_json::Value(orvex_json::Array{})},
                                                {"removed", orvex_json::Value(std::move(removed))}});
  }
  // Replaces every pin with the items, each placed on its element when the page has it.
  orvex_json::Value restore(const orvex_json::Value& args) {
    const orvex_json::Array& both = args.as_array();
    restored_.push_back(both[0].as_array());
    items_.clear();
    std::uint64_t anchored = 0, missing = 0;
    for (orvex_json::Value item : both[0].as_array()) {
      const std::uint64_t id = item.find("id") != nullptr ? item.find("id")->to_u64().value_or(0) : 0;
      const std::string* selector = item.string_at("selector");
      const bool placed = selector == nullptr || found(*selector);
      (placed ? anchored : missing) += 1;
      item.as_object().set("anchored", orvex_json::Value(placed));
      item.as_object().set("rect", orvex_json::Value(orvex_json::Object{{"x", orvex_json::Value(10 * id)}}));
      next_pin_ = std::max(next_pin_, id + 1);
      items_.push_back(std::move(item));
    }
    key_ = both[1].as_string();
    removed_.clear();
    ++rev_;
    return orvex_json::Value(
        orvex_json::Object{{"anchored", orvex_json::Value(anchored)}, {"missing", orvex_json::Value(missing)}});
  }
  orvex_json::Value add(const orvex_json::Value& args) {
    const std::string& selector = args.as_array()[0].as_string();
    if (!found(selector)) {
      return orvex_json::Value(orvex_json::Object{{"ok", false}, {"error", "selector not found: " + selector}});
    }
    const std::uint64_t id = next_pin_++;
    items_.push_back(orvex_json::Value(orvex_json::Object{{"id", orvex_json::Value(id)},
                                                          {"selector", selector},
                                                          {"label", "the element " + selector},
                                                          {"text", args.as_array()[1].as_string()},
                                                          {"resolved", false},
                                                          {"anchored", true},
                                                          {"href", href_}}));
    ++rev_;
    return orvex_json::Value(orvex_json::Object{{"ok", true}, {"id", orvex_json::Value(id)}});
  }
  void resolve(std::optional<std::uint64_t> pin) {
    for (orvex_json::Value& item : items_) {
      const orvex_json::Value* id = item.find("id");
      if (!pin || id == nullptr || id->to_u64() != pin || resolved(item)) continue;
      item.as_object().set("resolved", orvex_json::Value(true));
      ++rev_;
    }
  }

  mutable std::mutex mu_;
  std::string href_;
  bool layer_ = true;
  bool has_status_ = true;
  bool answers_ = true;
  bool enabled_ = false;
  std::uint64_t rev_ = 0;
  std::uint64_t next_pin_ = 1;
  std::optional<std::string> key_;
  orvex_json::Array items_;
  std::vector<std::string> removed_;
  std::set<std::string> elements_;
  std::vector<std::string> calls_;
  std::vector<orvex_json::Array> restored_;
};

// The pages of a fake native layer by label: plays each through the fake's responder.
class CommentPages {
 public:
  explicit CommentPages(std::shared_ptr<orvex_testing::FakeNativeViews> views) : views_(std::move(views)) {
    views_->set_responder(
        [this](const orvex_testing::FakeNativeViews::Evaluation& e) -> std::optional<orvex_native_views::EvalAnswer> {
          std::shared_ptr<CommentPage> page = find(e.label);
          return page != nullptr ? page->answer(e.script) : std::nullopt;
        });
  }
  ~CommentPages() { views_->set_responder(nullptr); }
  CommentPages(const CommentPages&) = delete;
  CommentPages& operator=(const CommentPages&) = delete;

  std::shared_ptr<CommentPage> open(std::string label, std::string href, bool layer = true) {
    auto page = std::make_shared<CommentPage>(std::move(href), layer);
    std::lock_guard lock(mu_);
    pages_.insert_or_assign(std::move(label), page);
    return page;
  }

 private:
  std::shared_ptr<CommentPage> find(const std::string& label) const {
    std::lock_guard lock(mu_);
    auto found = pages_.find(label);
    return found != pages_.end() ? found->second : nullptr;
  }

  std::shared_ptr<orvex_testing::FakeNativeViews> views_;
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<CommentPage>> pages_;
};

// The canvas fixture as the windowed program has it (an application handle, an engine of its
// own), with pages played for the content views it adds, a store seeded whole with the records a
// test writes, and the page sync's memory emptied.
struct CommentWorld : CanvasFixture {
  orvex_engine::Engine engine{2};
  CommentPages pages{fake_views};

  CommentWorld() {
    orvex_engine::Engine::install(engine);
    host->set_app(std::make_shared<orvex_testing::RecordingApp>());
    std::lock_guard lock(windows::annotate::SEEN.mutex);
    windows::annotate::SEEN.entries.clear();
  }
  ~CommentWorld() {
    engine.shutdown();
    orvex_engine::Engine::install(orvex_windows::testing::parked_engine());
    main_queue.run_pending();
  }
  CommentWorld(const CommentWorld&) = delete;
  CommentWorld& operator=(const CommentWorld&) = delete;

  // A window of `kind` with a content view at `url` (none: no address) and a page there, unless
  // `layer` is none: then no page is played and every evaluation goes unanswered.
  std::shared_ptr<CommentPage> window(std::string id, orvex_desktop_model::WindowKind kind,
                                      std::optional<std::string> url, std::optional<bool> layer = true) {
    orvex_native_views::ViewSpec spec;
    spec.label = "wm-content-" + id;
    if (!fake_views->add_child(spec)) throw std::runtime_error("the fake views refused " + spec.label);
    {
      auto state = registry->lock();
      orvex_desktop_model::WindowInfo w;
      w.id = id;
      w.kind = kind;
      w.rect = {100, 100, 640, 480};
      w.url = url;
      state->windows.push_back(std::move(w));
    }
    if (!layer) return nullptr;
    return pages.open(spec.label, url.value_or("about:blank"), *layer);
  }
  std::shared_ptr<CommentPage> browser(std::string id, std::optional<std::string> url, bool layer = true) {
    return window(std::move(id), orvex_desktop_model::WindowKind::Browser, std::move(url), layer);
  }
  // Changes one record of the registry.
  void edit(std::string_view id, const std::function<void(orvex_desktop_model::WindowInfo&)>& change) {
    auto state = registry->lock();
    orvex_desktop_model::WindowInfo* record = state->find(id);
    if (record == nullptr) throw std::runtime_error("no window " + std::string(id));
    change(*record);
  }
  orvex_desktop_model::WindowInfo record(std::string_view id) {
    auto state = registry->lock();
    return *state->find(id);
  }

  annotations::Store store() { return annotations::Store::of(*host); }
  // Writes the store file with exactly these resources.
  void seed(std::vector<annotations::Resource> resources) {
    annotations::StoreFile file;
    for (annotations::Resource& r : resources) {
      std::string key = r.key;
      file.resources.insert_or_assign(std::move(key), std::move(r));
    }
    std::lock_guard lock(annotations::WRITE);
    if (auto written = store().write(file); !written) throw std::runtime_error(written.error().message);
  }
  std::vector<annotations::Annotation> stored(std::string_view key) {
    auto read = store().annotations(key);
    if (!read) throw std::runtime_error(read.error().message);
    return *read;
  }

  template <class T>
  T run(orvex_engine::Task<T> task) {
    return orvex_engine::block_on(engine, std::move(task));
  }
  // The script evaluations of a label so far.
  std::vector<std::string> scripts_of(std::string_view label) const {
    std::vector<std::string> out;
    for (const auto& e : fake_views->evaluations()) {
      if (e.label == label) out.push_back(e.script);
    }
    return out;
  }
  // What the canvas environment was told of annotation changes, each "<key> <reason>".
  std::vector<std::string> told() const {
    std::vector<std::string> out;
    for (const std::string& call : canvas->calls_starting("app_annotations_changed ")) {
      out.push_back(call.substr(std::string_view("app_annotations_changed ").size()));
    }
    return out;
  }
};

// An annotation on an element, made and changed at one fixed time.
inline annotations::Annotation note(std::string id, std::string key, std::string selector, std::string text,
                                    annotations::Status status = annotations::Status::open,
                                    std::optional<std::string> window = std::nullopt) {
  annotations::Annotation a;
  a.id = std::move(id);
  a.resource = std::move(key);
  a.text = std::move(text);
  a.status = status;
  a.created = "2026-01-02T03:04:05Z";
  a.updated = "2026-01-02T03:04:05Z";
  a.anchor.value = annotations::ElementAnchor{selector, "the element " + selector, std::nullopt};
  a.window = std::move(window);
  return a;
}

// A stored web page with these annotations.
inline annotations::Resource stored_page(std::string url, std::vector<annotations::Annotation> notes) {
  annotations::Resource r;
  r.key = annotations::resource::page(url);
  r.kind = annotations::ResourceKind::Page;
  r.location = std::move(url);
  for (annotations::Annotation& a : notes) a.resource = r.key;
  r.annotations = std::move(notes);
  return r;
}

}  // namespace orvex_canvas::testing
