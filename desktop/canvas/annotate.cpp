#include "desktop/canvas/annotate.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <map>
#include <unordered_set>

#include "desktop/canvas/seams.h"
#include "desktop/host/host.h"
#include "desktop/shared/model/window.h"
#include "desktop/windows/api.h"
#include "desktop/windows/script_eval.h"
#include "desktop/windows/state_push.h"
#include "desktop/windows/windows.h"
#include "desktop/workspaces/clock.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/clock_sleep.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/notify.h"
#include "libs/platform/json/write.h"

namespace orvex_canvas::windows::annotate {

namespace {

namespace w = orvex_windows::windows;
namespace page = annotations::page;
using annotations::Annotation;
using annotations::Store;
using orvex_desktop_model::WindowInfo;
using orvex_desktop_model::WindowKind;
using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::error::ApiError;

void say(std::string_view line) {
  std::string text = "[orvex-desktop] ";
  text.append(line);
  text.push_back('\n');
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// The window's sync key: its browser id, else its id.
std::string sync_key_of(const WindowInfo& record) { return record.browser_id.value_or(record.id); }

// A copy of the window's record, or none (no registry, unknown window).
std::optional<WindowInfo> record_of(Host& host, std::string_view id) {
  auto state = orvex_windows::api::win_state(host);
  if (!state) return std::nullopt;
  const WindowInfo* record = state->find(id);
  if (record == nullptr) return std::nullopt;
  return *record;
}

// Edits the `comments` record of an annotatable window under the registry lock; `edit` answers
// whether it changed anything. Answers that, or none for an unknown or non-annotatable window.
template <class Edit>
std::optional<bool> edit_comments(Host& host, std::string_view id, Edit&& edit) {
  auto state = orvex_windows::api::win_state(host);
  if (!state) return std::nullopt;
  WindowInfo* record = state->find(id);
  if (record == nullptr || !is_annotatable(*record)) return std::nullopt;
  return edit(record->comments);
}

// Nobody waits for the page.
orvex_engine::Task<void> fired(std::shared_ptr<orvex_native_views::NativeViews> views, std::string label,
                               std::string script, std::optional<std::string> world) {
  (void)co_await views->evaluate(std::move(label), std::move(script), std::move(world),
                                 orvex_native_views::Gesture::With);
}

Store store_of(Host& host) { return Store::of(host); }

// Refused page lists are said once for each view until that view's list is read again: a page
// that keeps listing too much would otherwise fill the log every pass.
struct Refusals {
  std::mutex mutex;
  std::map<std::string, std::string, std::less<>> last;  // by view label
};
Refusals& refusals() {
  static Refusals* r = new Refusals;
  return *r;
}

void say_refused(const std::string& label, const std::string& why) {
  Refusals& r = refusals();
  {
    std::lock_guard lock(r.mutex);
    auto [at, added] = r.last.try_emplace(label, why);
    if (!added && at->second == why) return;
    at->second = why;
  }
  say("annotations not saved: " + why);
}

void forget_refused(const std::string& label) {
  Refusals& r = refusals();
  std::lock_guard lock(r.mutex);
  r.last.erase(label);
}

std::optional<std::uint32_t> u32_of(const Value& v) {
  const std::optional<std::uint64_t> n = v.is_number() ? v.to_u64() : std::nullopt;
  if (!n || *n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*n);
}

// One field of the status: absent and null keep the default; a value of another type fails.
template <class T, class Read>
bool status_field(const Value* v, T& out, Read&& read) {
  if (v == nullptr || v->is_null()) return true;
  auto got = read(*v);
  if (!got) return false;
  out = std::move(*got);
  return true;
}

std::optional<bool> bool_of(const Value& v) { return v.is_bool() ? std::optional<bool>(v.as_bool()) : std::nullopt; }
std::optional<std::uint64_t> u64_of(const Value& v) { return v.is_number() ? v.to_u64() : std::nullopt; }
std::optional<std::string> text_of(const Value& v) {
  return v.is_string() ? std::optional<std::string>(v.as_string()) : std::nullopt;
}

// The url task: up to `kUrlAttempts` steps at the new page, until one files or restores.
orvex_engine::Task<void> follow_url(std::weak_ptr<Host> weak, std::string window_id, std::string url) {
  for (int attempt = 0; attempt < kUrlAttempts; ++attempt) {
    std::shared_ptr<const orvex_clock::Clock> clock;
    {
      std::shared_ptr<Host> host = weak.lock();
      if (!host) co_return;
      clock = orvex_workspaces::workspaces::clock_handle(*host);
    }
    const orvex_clock::SteadyTime deadline =
        orvex_clock::deadline_after(*clock, kUrlAttemptEvery).value_or(orvex_clock::SteadyTime::max());
    co_await orvex_engine::sleep_until(*clock, deadline);
    std::shared_ptr<Host> host = weak.lock();
    if (!host) co_return;
    auto view = get_content_webview(*host, window_id);
    if (!view) continue;
    auto status_task = eval_value(*view, std::string(scripts::kStatus));
    Result<Value> answer = co_await std::move(status_task);
    if (!answer || !parse_status(std::optional<Value>(std::move(*answer)))) continue;
    auto step = sync(host, window_id, *view, url);
    const Outcome outcome = co_await std::move(step);
    if (outcome != Outcome::Nothing) co_return;
  }
}

orvex_engine::Task<void> poll_loop(std::weak_ptr<Host> weak) {
  for (;;) {
    std::shared_ptr<const orvex_clock::Clock> clock;
    {
      std::shared_ptr<Host> host = weak.lock();
      if (!host) co_return;
      clock = orvex_workspaces::workspaces::clock_handle(*host);
      auto pass = poll_once(host);
      co_await std::move(pass);
    }
    const orvex_clock::SteadyTime deadline =
        orvex_clock::deadline_after(*clock, kPollEvery).value_or(orvex_clock::SteadyTime::max());
    co_await orvex_engine::sleep_until(*clock, deadline);
  }
}

}  // namespace

// ---- the page protocol ----

namespace scripts {
const std::string_view kStatus =
    "var c = window.__wmComment; if (!c || typeof c.list !== 'function') return null; if (typeof c.status === "
    "'function') return c.status(); return { enabled: !!(c.enabled && c.enabled()), open: c.list().filter(function "
    "(x) { return !x.resolved; }).length };";
const std::string_view kPageList =
    "var c = window.__wmComment; return { href: location.href, list: c && typeof c.list === 'function' ? c.list() : "
    "[], removed: c && typeof c.removed === 'function' ? c.removed() : [] };";
const std::string_view kList = "window.__wmComment.list()";
const std::string_view kOn = "window.__wmComment && window.__wmComment.enable();";
const std::string_view kOff = "window.__wmComment && window.__wmComment.disable();";
const std::string_view kClear = "window.__wmComment && window.__wmComment.clear();";

std::string restore(const Value& items, std::string_view key) {
  std::string out = "return window.__wmComment.restore(";
  out += orvex_json::to_script_text(items);
  out += ", ";
  out += orvex_json::to_script_text(Value(key));
  out += ')';
  return out;
}

std::string add(std::string_view selector, std::string_view text) {
  std::string out = "window.__wmComment.add(";
  out += orvex_json::to_script_text(Value(selector));
  out += ", ";
  out += orvex_json::to_script_text(Value(text));
  out += ')';
  return out;
}

std::string resolve(std::uint64_t pin) {
  return "window.__wmComment && window.__wmComment.resolve(" + std::to_string(pin) + ");";
}
}  // namespace scripts

orvex_engine::Task<Result<Value>> eval_value(ContentWebview view, std::string script) {
  if (view.views == nullptr) co_return std::unexpected(ApiError("browser_error", "eval callback dropped"));
  auto task = orvex_windows::windows::eval_js_value(std::move(view.views), std::move(view.label), std::move(script),
                                                    std::move(view.comment_world));
  co_return co_await std::move(task);
}

orvex_engine::Task<Result<void>> fire_accepted(ContentWebview view, std::string script) {
  if (view.views == nullptr) co_return std::unexpected(ApiError("browser_error", "eval callback dropped"));
  auto task = view.views->evaluate(std::move(view.label), std::move(script), std::move(view.comment_world),
                                   orvex_native_views::Gesture::With);
  orvex_native_views::EvalAnswer answer = co_await std::move(task);
  if (!answer) co_return std::unexpected(ApiError("browser_error", "eval callback dropped"));
  if (!*answer) co_return std::unexpected(std::move(answer->error()));
  co_return Result<void>{};
}

void fire(const ContentWebview& view, std::string script) {
  orvex_engine::Engine* engine = orvex_engine::Engine::current_or_global();
  if (view.views == nullptr || engine == nullptr) return;
  orvex_engine::Task<void> task = fired(view.views, view.label, std::move(script), view.comment_world);
  (void)orvex_engine::spawn(*engine, std::move(task));
}

// ---- what a page reports ----

std::optional<PageStatus> parse_status(const std::optional<Value>& value) {
  if (!value || value->is_null()) return std::nullopt;
  const Value* fields[5] = {};
  if (const Object* o = value->if_object()) {
    fields[0] = o->find("enabled");
    fields[1] = o->find("open");
    fields[2] = o->find("rev");
    fields[3] = o->find("key");
    fields[4] = o->find("href");
  } else if (const Array* a = value->if_array()) {
    for (std::size_t i = 0; i < 5 && i < a->size(); ++i) fields[i] = &(*a)[i];
  } else {
    return std::nullopt;
  }
  PageStatus status;
  const auto opt_u64 = [](const Value& v) -> std::optional<std::optional<std::uint64_t>> {
    auto n = u64_of(v);
    if (!n) return std::nullopt;
    return std::optional<std::uint64_t>(*n);
  };
  const auto opt_text = [](const Value& v) -> std::optional<std::optional<std::string>> {
    auto t = text_of(v);
    if (!t) return std::nullopt;
    return std::optional<std::string>(std::move(*t));
  };
  const bool ok = status_field(fields[0], status.enabled, bool_of) && status_field(fields[1], status.open, u32_of) &&
                  status_field(fields[2], status.rev, opt_u64) && status_field(fields[3], status.key, opt_text) &&
                  status_field(fields[4], status.href, opt_text);
  if (!ok) return std::nullopt;
  return status;
}

// ---- the seen memory ----

SeenMemory SEEN;

std::optional<Seen> seen(std::string_view sync_key) {
  std::lock_guard lock(SEEN.mutex);
  auto found = SEEN.entries.find(std::string(sync_key));
  if (found == SEEN.entries.end()) return std::nullopt;
  return found->second;
}

void set_seen(std::string_view sync_key, Seen pair) {
  std::lock_guard lock(SEEN.mutex);
  SEEN.entries.insert_or_assign(std::string(sync_key), pair);
}

void forget_seen_except(const std::vector<std::string>& live) {
  const std::unordered_set<std::string_view> keep(live.begin(), live.end());
  std::lock_guard lock(SEEN.mutex);
  std::erase_if(SEEN.entries, [&](const auto& entry) { return !keep.contains(entry.first); });
}

// ---- the window's comment flags ----

void set_enabled(Host& host, std::string_view window_id, bool on) {
  const std::optional<bool> changed = edit_comments(host, window_id, [&](orvex_desktop_model::PageComments& c) {
    if (c.enabled == on) return false;
    c.enabled = on;
    return true;
  });
  if (changed.value_or(false)) w::push_state(host);
}

void set_open(Host& host, std::string_view window_id, std::uint32_t count) {
  const std::optional<bool> changed = edit_comments(host, window_id, [&](orvex_desktop_model::PageComments& c) {
    if (c.open == count) return false;
    c.open = count;
    return true;
  });
  if (changed.value_or(false)) w::push_state(host);
}

Nudge observe(Host& host, std::string_view window_id, std::uint32_t page_open, bool page_enabled) {
  Nudge nudge = Nudge::None;
  const std::optional<bool> changed = edit_comments(host, window_id, [&](orvex_desktop_model::PageComments& c) {
    if (c.enabled && !page_enabled) nudge = Nudge::SwitchOn;
    if (!c.enabled && page_enabled) nudge = Nudge::SwitchOff;
    if (c.open == page_open) return false;
    c.open = page_open;
    return true;
  });
  if (changed.value_or(false)) w::push_state(host);
  return nudge;
}

// ---- which resource a window shows ----

bool is_annotatable(const WindowInfo& record) {
  return record.kind == WindowKind::Browser || record.kind == WindowKind::Pdf ||
         (record.kind == WindowKind::App && record.comments.annotatable);
}

std::optional<std::string> window_key(Host& host, const WindowInfo& record, std::optional<std::string_view> url) {
  switch (record.kind) {
    case WindowKind::Browser: {
      if (url) return annotations::resource::page(*url);
      if (record.url) return annotations::resource::page(*record.url);
      return std::nullopt;
    }
    case WindowKind::Pdf: {
      if (!record.url) return std::nullopt;
      return annotations::resource::pdf(*record.url, orvex_windows::api::workspace_root(host));
    }
    case WindowKind::App:
      return seams::leaves(host)->app_window_resource(host, record.id);
    default:
      return std::nullopt;
  }
}

std::optional<SyncTarget> target_of(Host& host, std::string_view window_id, std::optional<std::string_view> url) {
  std::optional<WindowInfo> record = record_of(host, window_id);
  if (!record) return std::nullopt;
  std::optional<std::string> key = window_key(host, *record, url);
  if (!key) return std::nullopt;
  SyncTarget out;
  out.sync_key = sync_key_of(*record);
  annotations::Target& t = out.target;
  if (record->kind == WindowKind::Pdf) {
    t.location = annotations::resource::file_path(*key).value_or(record->url.value_or(std::string()));
  } else if (record->kind == WindowKind::App) {
    auto split = seams::apps::host::annotations::split_key(*key);
    if (split) t.location = std::move(split->second);
  } else {
    t.location = url ? std::string(*url) : record->url.value_or(std::string());
  }
  t.title = record->title;
  t.window = record->browser_id;
  if (key->starts_with("app:")) {
    t.kind = annotations::ResourceKind::App;
  } else if (annotations::resource::is_file_key(*key)) {
    t.kind = annotations::ResourceKind::File;
  } else {
    t.kind = annotations::ResourceKind::Page;
  }
  t.key = std::move(*key);
  return out;
}

std::uint32_t open_count(const std::vector<Annotation>& stored) {
  const auto n = std::count_if(stored.begin(), stored.end(),
                               [](const Annotation& a) { return a.status != annotations::Status::resolved; });
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(n),
                                                            std::numeric_limits<std::uint32_t>::max()));
}

std::optional<std::uint32_t> open_in_list(const Value& list) {
  const Array* items = list.if_array();
  if (items == nullptr) return std::nullopt;
  std::uint64_t n = 0;
  for (const Value& item : *items) {
    const Value* resolved = item.find("resolved");
    if (resolved == nullptr || !resolved->is_bool() || !resolved->as_bool()) ++n;
  }
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(n, std::numeric_limits<std::uint32_t>::max()));
}

// ---- one step ----

Plan plan(const PageStatus& status, std::string_view target_key, std::optional<Seen> seen_pair,
          std::uint64_t fingerprint) {
  if (!status.rev) return Plan::Nothing;
  const bool new_rev = !seen_pair || seen_pair->rev != *status.rev;
  if (!status.key) return *status.rev != 0 ? Plan::FileNoRemovalsThenRestore : Plan::Restore;
  if (*status.key == target_key) {
    if (new_rev) return Plan::File;
    return seen_pair->fingerprint != fingerprint ? Plan::Restore : Plan::Nothing;
  }
  return new_rev ? Plan::FileOwnKeyThenRestore : Plan::Restore;
}

bool file_list(Host& host, const annotations::Target& target, const std::vector<page::PageItem>& items,
               const std::vector<std::string>& removed) {
  std::expected<bool, ApiError> applied = store_of(host).apply_page(target, items, removed);
  if (!applied) {
    say("annotations not saved: " + applied.error().message);
    return false;
  }
  if (!*applied) return false;
  seams::apps::host::annotations::changed(host, target.key, "page");
  return true;
}

std::optional<std::vector<Annotation>> read_for_poll(std::expected<std::vector<Annotation>, ApiError> read) {
  if (!read) {
    say("annotation sync skipped: " + read.error().message);
    return std::nullopt;
  }
  return std::move(*read);
}

orvex_engine::Task<std::optional<PageList>> page_list(ContentWebview view) {
  const std::string label = view.label;
  auto task = eval_value(std::move(view), std::string(scripts::kPageList));
  Result<Value> answer = co_await std::move(task);
  if (!answer || answer->is_null()) co_return std::nullopt;
  const Value* list = answer->find("list");
  if (list == nullptr) co_return std::nullopt;
  auto items = page::items_from_json(*list);
  if (!items) {
    say_refused(label, items.error());
    co_return std::nullopt;
  }
  forget_refused(label);
  PageList out;
  out.items = std::move(*items);
  if (const Value* removed = answer->find("removed"); removed != nullptr && removed->is_array()) {
    const Array& uids = removed->as_array();
    const bool texts = std::all_of(uids.begin(), uids.end(), [](const Value& v) { return v.is_string(); });
    if (texts) {
      out.removed.reserve(uids.size());
      for (const Value& uid : uids) out.removed.push_back(uid.as_string());
    }
  }
  co_return out;
}

orvex_engine::Task<bool> restore(std::shared_ptr<Host> host, std::string window_id, std::string sync_key,
                                 std::uint64_t rev, std::string key, std::vector<Annotation> stored,
                                 ContentWebview view) {
  std::string script = scripts::restore(page::restore_items(stored), key);
  auto task = eval_value(std::move(view), std::move(script));
  Result<Value> answer = co_await std::move(task);
  if (!answer) co_return false;
  // The page's restore bumps its rev once. Remembering the bumped rev keeps the next step from
  // filing the list just handed over: a change the store made meanwhile (a command reopening an
  // annotation) would otherwise be undone by the page's older copy.
  set_seen(sync_key, Seen{rev + 1, page::fingerprint(stored)});
  set_open(*host, window_id, open_count(stored));
  co_return true;
}

namespace {

// One step at a time per window. Two steps of one window that overlapped would both read the
// page's list before either filed it, and file its new comments twice (a command's step beside
// the poll's, say); a step waits here for the one running to end.
struct StepGate {
  std::mutex mutex;
  std::unordered_set<std::string> busy;  // window ids with a step running
  orvex_engine::Notify freed;
};
StepGate& step_gate() {
  static StepGate* gate = new StepGate();  // never freed: steps may run while the process ends
  return *gate;
}

// The window's turn, held until it goes.
class StepTurn {
 public:
  explicit StepTurn(std::string window_id) : window_id_(std::move(window_id)) {}
  StepTurn(StepTurn&& other) noexcept : window_id_(std::exchange(other.window_id_, std::nullopt)) {}
  StepTurn(const StepTurn&) = delete;
  StepTurn& operator=(const StepTurn&) = delete;
  StepTurn& operator=(StepTurn&&) = delete;
  ~StepTurn() {
    if (!window_id_) return;
    StepGate& gate = step_gate();
    {
      std::lock_guard lock(gate.mutex);
      gate.busy.erase(*window_id_);
    }
    gate.freed.notify_all();
  }

 private:
  std::optional<std::string> window_id_;
};

orvex_engine::Task<StepTurn> turn_of(std::string window_id) {
  StepGate& gate = step_gate();
  for (;;) {
    auto freed = gate.freed.notified();
    {
      std::lock_guard lock(gate.mutex);
      if (gate.busy.insert(window_id).second) co_return StepTurn(std::move(window_id));
    }
    co_await freed;
  }
}

// The step; `snapshot`, when given, is the store as the poll read it at the start of its pass and
// stands in for the step's first read (every read after a filing, and before a restore, is fresh).
orvex_engine::Task<Outcome> sync_step(std::shared_ptr<Host> host, std::string window_id, ContentWebview view,
                                      std::optional<std::string> url,
                                      std::shared_ptr<const annotations::StoreFile> snapshot) {
  auto turn_task = turn_of(window_id);
  const StepTurn turn = co_await std::move(turn_task);
  auto status_task = eval_value(view, std::string(scripts::kStatus));
  Result<Value> answer = co_await std::move(status_task);
  if (!answer || answer->is_null()) co_return Outcome::Nothing;
  const std::optional<PageStatus> status = parse_status(std::optional<Value>(std::move(*answer)));
  if (!status) co_return Outcome::Nothing;

  const Nudge nudge = observe(*host, window_id, status->open, status->enabled);
  if (nudge == Nudge::SwitchOn) fire(view, std::string(scripts::kOn));
  if (nudge == Nudge::SwitchOff) fire(view, std::string(scripts::kOff));
  if (!status->rev) co_return Outcome::Nothing;
  const std::uint64_t rev = *status->rev;

  const std::optional<std::string>& href = url ? url : status->href;
  const std::optional<std::string_view> target_url =
      href ? std::optional<std::string_view>(*href) : std::nullopt;
  std::optional<SyncTarget> target = target_of(*host, window_id, target_url);
  if (!target) co_return Outcome::Nothing;
  const Store store = store_of(*host);
  std::optional<std::vector<Annotation>> stored;
  if (snapshot) {
    auto held = snapshot->resources.find(target->target.key);
    stored.emplace(held != snapshot->resources.end() ? held->second.annotations : std::vector<Annotation>{});
  } else {
    stored = co_await orvex_engine::blocking([store, key = target->target.key] {
      return read_for_poll(store.annotations(key));
    });
  }
  if (!stored) co_return Outcome::Nothing;

  const Plan chosen = plan(*status, target->target.key, seen(target->sync_key), page::fingerprint(*stored));
  if (chosen == Plan::Nothing) co_return Outcome::Nothing;
  if (chosen != Plan::Restore) {
    auto list_task = page_list(view);
    std::optional<PageList> listed = co_await std::move(list_task);
    if (!listed) co_return Outcome::Nothing;
    if (chosen == Plan::FileOwnKeyThenRestore) {
      // The list belongs to the page the layer was restored for, not to the URL it shows now: the
      // new page's location and title are not that resource's.
      annotations::Target own = target->target;
      own.key = *status->key;
      own.location.clear();
      own.title.reset();
      (void)co_await orvex_engine::blocking(
          [host, own, listed] { return file_list(*host, own, listed->items, listed->removed); });
    } else if (chosen == Plan::FileNoRemovalsThenRestore) {
      (void)co_await orvex_engine::blocking(
          [host, filed = target->target, listed] { return file_list(*host, filed, listed->items, {}); });
    } else {
      std::optional<std::vector<Annotation>> again = co_await orvex_engine::blocking(
          [host, store, filed = target->target, listed] {
            (void)file_list(*host, filed, listed->items, listed->removed);
            return read_for_poll(store.annotations(filed.key));
          });
      if (!again) co_return Outcome::Filed;
      if (page::in_step(*again, listed->items)) {
        set_seen(target->sync_key, Seen{rev, page::fingerprint(*again)});
        co_return Outcome::Filed;
      }
    }
  }
  std::optional<std::vector<Annotation>> fresh = co_await orvex_engine::blocking([store, key = target->target.key] {
    return read_for_poll(store.annotations(key));
  });
  if (!fresh) co_return Outcome::Nothing;
  auto restore_task = restore(host, window_id, target->sync_key, rev, target->target.key, std::move(*fresh), view);
  const bool restored = co_await std::move(restore_task);
  co_return restored ? Outcome::Restored : Outcome::Nothing;
}

// The poll's windows and the store as it read it to choose them (none when it chose none).
struct PollPlan {
  std::vector<std::string> ids;
  std::shared_ptr<const annotations::StoreFile> store;
};

PollPlan plan_poll(Host& host) {
  struct Candidate {
    WindowInfo record;
    bool flagged = false;
  };
  std::vector<Candidate> candidates;
  std::vector<std::string> live;
  {
    auto state = orvex_windows::api::win_state(host);
    if (!state) return {};
    live.reserve(state->windows.size());
    for (const WindowInfo& record : state->windows) {
      live.push_back(sync_key_of(record));
      if (!is_annotatable(record)) continue;
      candidates.push_back({record, record.comments.open != 0 || record.comments.enabled});
    }
  }
  // The memory of windows the registry no longer holds would otherwise grow for the process's life.
  forget_seen_except(live);
  if (candidates.empty()) return {};
  auto held = store_of(host).snapshot();
  if (!held) {
    say("annotation sync skipped: " + held.error().message);
    return {};
  }
  PollPlan out;
  for (Candidate& c : candidates) {
    bool visit = c.flagged;
    if (!visit) {
      const std::optional<std::string> key = window_key(host, c.record, std::nullopt);
      visit = key && (*held)->file.resources.contains(*key);
    }
    if (visit) out.ids.push_back(std::move(c.record.id));
  }
  // The shared snapshot itself, not a copy: it never changes once made.
  out.store = std::shared_ptr<const annotations::StoreFile>(*held, &(*held)->file);
  return out;
}

}  // namespace

orvex_engine::Task<Outcome> sync(std::shared_ptr<Host> host, std::string window_id, ContentWebview view,
                                 std::optional<std::string> url) {
  return sync_step(std::move(host), std::move(window_id), std::move(view), std::move(url), nullptr);
}

orvex_engine::Task<void> refresh(std::shared_ptr<Host> host, std::string window_id, ContentWebview view) {
  auto step = sync(std::move(host), std::move(window_id), std::move(view));
  (void)co_await std::move(step);
}

// ---- the poll and navigations ----

std::vector<std::string> to_poll(Host& host) { return plan_poll(host).ids; }

orvex_engine::Task<void> poll_once(std::shared_ptr<Host> host) {
  // The registry and the store are read on the blocking pool: the store is a file.
  const PollPlan pass = co_await orvex_engine::blocking([host] { return plan_poll(*host); });
  for (const std::string& id : pass.ids) {
    auto view = get_content_webview(*host, id);
    if (!view) continue;
    auto step = sync_step(host, id, std::move(*view), std::nullopt, pass.store);
    (void)co_await std::move(step);
  }
}

void spawn_poll(std::shared_ptr<Host> host) {
  orvex_engine::Engine* engine = orvex_engine::Engine::current_or_global();
  if (engine == nullptr || host == nullptr) {
    say("annotation sync: no engine to run on; page comments will not be kept in step");
    return;
  }
  std::weak_ptr<Host> weak = host;
  host.reset();
  orvex_engine::Task<void> task = poll_loop(std::move(weak));
  (void)orvex_engine::spawn(*engine, std::move(task));
}

void url_changed(Host& host, std::string_view window_id, std::string_view url) {
  std::optional<WindowInfo> record = record_of(host, window_id);
  if (!record || record->kind != WindowKind::Browser) return;
  const std::string key = annotations::resource::page(url);
  auto resource = store_of(host).resource(key);
  if (!resource) {
    say("annotation sync skipped: " + resource.error().message);
    return;
  }
  if (!*resource) return;
  orvex_engine::Engine* engine = orvex_engine::Engine::current_or_global();
  if (engine == nullptr) return;
  orvex_engine::Task<void> task = follow_url(host.arc(), std::string(window_id), std::string(url));
  (void)orvex_engine::spawn(*engine, std::move(task));
}

}  // namespace orvex_canvas::windows::annotate

namespace orvex_canvas::seams::apps::host::annotations {

std::optional<std::pair<std::string, std::string>> split_key(std::string_view key) {
  constexpr std::string_view kPrefix = "app:";
  if (!key.starts_with(kPrefix)) return std::nullopt;
  const std::string_view rest = key.substr(kPrefix.size());
  const std::size_t colon = rest.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return std::pair{std::string(rest.substr(0, colon)), std::string(rest.substr(colon + 1))};
}

void changed(orvex_host::host::Host& host, std::string_view key, std::string_view reason) {
  seams::leaves(host)->app_annotations_changed(host, key, reason);
}

}  // namespace orvex_canvas::seams::apps::host::annotations
