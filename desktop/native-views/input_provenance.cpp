#include "desktop/native-views/input_provenance.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "libs/platform/log/log.h"

namespace orvex_native_views {

namespace {

// The query of a URL: everything after its first "?"; none without one.
std::optional<std::string_view> query_of(std::string_view url) {
  const std::size_t mark = url.find('?');
  if (mark == std::string_view::npos) return std::nullopt;
  return url.substr(mark + 1);
}

// Whether the query, split at every "&" and every "#", has a piece equal to `wanted`.
bool has_piece(std::string_view url, std::string_view wanted) {
  const std::optional<std::string_view> query = query_of(url);
  if (!query) return false;
  std::string_view rest = *query;
  while (true) {
    const std::size_t cut = rest.find_first_of("&#");
    if (rest.substr(0, cut) == wanted) return true;
    if (cut == std::string_view::npos) return false;
    rest.remove_prefix(cut + 1);
  }
}

}  // namespace

namespace injected_input {

std::uint64_t make_tag(std::uint64_t wall_nanos, std::uint64_t pid) {
  // splitmix64's finaliser over the two, so that neighbouring times and ids give unrelated values.
  std::uint64_t z = wall_nanos ^ (pid << 40) ^ (pid >> 24) ^ 0x9e3779b97f4a7c15ULL;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  z ^= z >> 31;
  return z != 0 ? z : 1;
}

std::uint64_t tag() {
  static const std::uint64_t made = [] {
    const auto since_epoch = orvex_clock::SystemClock().now().time_since_epoch();
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    return make_tag(static_cast<std::uint64_t>(nanos), static_cast<std::uint64_t>(::getpid()));
  }();
  return made;
}

bool carries_tag(std::uint64_t user_data, std::uint64_t marker) { return user_data != 0 && user_data == marker; }

bool is_consent_page(std::string_view url) { return has_piece(url, "mode=permission"); }

bool is_console_page(std::string_view url) { return has_piece(url, "mode=console"); }

bool is_answer_page(std::string_view url) {
  return band_presses::frame_window(url).has_value() || has_piece(url, "mode=desktop");
}

std::string drop_message(EventType type) {
  return "input: dropped a Orvex-posted event (type " + std::to_string(static_cast<int>(type)) +
         ") aimed at the permission card, the console, or a page answering a waiting ask; only the person "
         "answers or types there";
}

}  // namespace injected_input

namespace gestures {

void Ledger::expire(orvex_clock::SteadyTime now) {
  while (!entries_.empty() && now - entries_.front().at > kRecent) entries_.pop_front();
}

void Ledger::note(bool injected) {
  std::lock_guard lock(mu_);
  const orvex_clock::SteadyTime now = clock_->steady_now();
  expire(now);
  entries_.push_back(Gesture{now, injected});
  while (entries_.size() > kCapacity) entries_.pop_front();
}

GestureOrigin Ledger::origin() {
  std::lock_guard lock(mu_);
  expire(clock_->steady_now());
  if (entries_.empty()) return GestureOrigin::none;
  for (const Gesture& g : entries_) {
    if (!g.injected) return GestureOrigin::person;
  }
  return GestureOrigin::injected_only;
}

}  // namespace gestures

namespace band_presses {

std::optional<std::string> frame_window(std::string_view url) {
  std::optional<std::string_view> query = query_of(url);
  if (!query) return std::nullopt;
  std::string_view rest = query->substr(0, query->find('#'));
  bool frame = false;
  std::optional<std::string_view> window;
  while (true) {
    const std::size_t cut = rest.find('&');
    const std::string_view piece = rest.substr(0, cut);
    const std::size_t eq = piece.find('=');
    const std::string_view key = piece.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    if (key == "mode" && eq != std::string_view::npos && value == "window") frame = true;
    if (key == "window" && !value.empty()) window = value;
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  if (!frame || !window) return std::nullopt;
  return std::string(*window);
}

void Ledger::expire(orvex_clock::SteadyTime now) {
  while (!entries_.empty() && now - entries_.front().at > kRecent) entries_.pop_front();
}

void Ledger::note(std::string_view window, bool injected, double x, double y) {
  std::lock_guard lock(mu_);
  const orvex_clock::SteadyTime now = clock_->steady_now();
  expire(now);
  entries_.push_back(Press{std::string(window), now, x, y, injected});
  while (entries_.size() > kCapacity) entries_.pop_front();
}

std::optional<bool> Ledger::claim(std::string_view window, double x, double y) {
  std::lock_guard lock(mu_);
  expire(clock_->steady_now());
  const auto near = [&](const Press& p) { return std::abs(x - p.x) <= kNear && std::abs(y - p.y) <= kNear; };
  // Four passes, the first that finds a press wins: the person's press near the point, a posted
  // press near it, any press of the person, any posted press.
  const struct {
    bool injected;
    bool near;
  } passes[] = {{false, true}, {true, true}, {false, false}, {true, false}};
  auto found = entries_.end();
  for (const auto& pass : passes) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->window == window && it->injected == pass.injected && (!pass.near || near(*it))) {
        found = it;
        break;
      }
    }
    if (found != entries_.end()) break;
  }
  if (found == entries_.end()) return std::nullopt;
  const bool injected = found->injected;
  entries_.erase(found);
  if (!injected) return false;
  for (const Press& p : entries_) {
    if (p.window == window && !p.injected) return false;
  }
  return true;
}

}  // namespace band_presses

namespace person_input {

std::string_view name_of(InputKind kind) {
  switch (kind) {
    case InputKind::press:
      return "press";
    case InputKind::key:
      return "key";
    case InputKind::scroll:
      return "scroll";
  }
  return "press";
}

void Watched::watch(ViewRef view, std::string_view window) {
  if (view == nullptr) return;
  std::lock_guard lock(mu_);
  views_.insert_or_assign(view, std::string(window));
  any_.store(true, std::memory_order_release);
}

void Watched::unwatch(std::string_view window) {
  std::lock_guard lock(mu_);
  std::erase_if(views_, [&](const auto& entry) { return entry.second == window; });
  any_.store(!views_.empty(), std::memory_order_release);
}

std::optional<std::string> Watched::window_of(ViewRef view) const {
  std::lock_guard lock(mu_);
  auto it = views_.find(view);
  if (it == views_.end()) return std::nullopt;
  return it->second;
}

void Seen::note(ViewRef view, InputKind kind) {
  if (view == nullptr) return;
  const orvex_clock::SteadyTime now = clock_->steady_now();
  std::lock_guard lock(mu_);
  last_.insert_or_assign(std::pair{view, kind}, now);
}

bool Seen::recent(ViewRef view, InputKind kind) const {
  const orvex_clock::SteadyTime now = clock_->steady_now();
  std::lock_guard lock(mu_);
  auto it = last_.find(std::pair{view, kind});
  return it != last_.end() && now - it->second <= kRecent;
}

void Seen::forget(ViewRef view) {
  std::lock_guard lock(mu_);
  std::erase_if(last_, [&](const auto& entry) { return entry.first.first == view; });
}

void Acted::note(std::string_view window) {
  const orvex_clock::SteadyTime now = clock_->steady_now();
  std::lock_guard lock(mu_);
  if (auto it = last_.find(window); it != last_.end()) {
    it->second = now;
    return;
  }
  if (last_.size() >= kCapacity) {
    last_.erase(std::ranges::min_element(last_, {}, [](const auto& entry) { return entry.second; }));
  }
  last_.emplace(std::string(window), now);
}

bool Acted::within(std::string_view window, std::chrono::nanoseconds within) const {
  const orvex_clock::SteadyTime now = clock_->steady_now();
  std::lock_guard lock(mu_);
  auto it = last_.find(window);
  return it != last_.end() && now - it->second <= within;
}

}  // namespace person_input

void InputProvenance::touch(std::string_view window, person_input::InputKind kind) {
  std::shared_ptr<const person_input::Sink> sink;
  {
    std::lock_guard lock(sink_mu_);
    sink = sink_;
  }
  if (sink && *sink) (*sink)(window, kind);
}

void InputProvenance::set_view_finder(person_input::ViewFinder finder) {
  std::lock_guard lock(finder_mu_);
  finder_ = std::move(finder);
}

void InputProvenance::set_window_resolver(person_input::WindowResolver resolver) {
  auto made = std::make_shared<const person_input::WindowResolver>(std::move(resolver));
  std::lock_guard lock(finder_mu_);
  resolver_ = std::move(made);
}

void InputProvenance::note_acted(EventTarget& target) {
  std::shared_ptr<const person_input::WindowResolver> resolver;
  {
    std::lock_guard lock(finder_mu_);
    resolver = resolver_;
  }
  if (!resolver || !*resolver) return;
  std::optional<std::string> window;
  if (const std::optional<std::string_view> url = target.url()) window = band_presses::frame_window(*url);
  if (!window) {
    if (const ViewRef view = target.view()) window = (*resolver)(view);
  }
  if (window) acted_.note(*window);
}

bool InputProvenance::watch_label(std::string_view label, std::string_view window) {
  person_input::ViewFinder finder;
  {
    std::lock_guard lock(finder_mu_);
    finder = finder_;
  }
  if (!finder) return false;
  const ViewRef view = finder(label);
  if (view == nullptr) return false;
  watched_.watch(view, window);
  return true;
}

std::optional<std::string> InputProvenance::page_touch(ViewRef view, person_input::InputKind kind) {
  std::optional<std::string> window = watched_.window_of(view);
  if (!window) return std::nullopt;
  if (!seen_.recent(view, kind)) {
    ORVEX_LOG_DEBUG(injected_input::kLogTarget,
                    "input: dropped a page's report of a {} on window {}: no {} of the person reached that view "
                    "within the last second",
                    person_input::name_of(kind), *window, person_input::name_of(kind));
    return std::nullopt;
  }
  return window;
}

bool InputProvenance::set_sink(person_input::Sink sink) {
  auto made = std::make_shared<const person_input::Sink>(std::move(sink));
  std::lock_guard lock(sink_mu_);
  if (sink_) return false;
  sink_ = std::move(made);
  return true;
}

Verdict InputProvenance::on_event(injected_input::EventType type, bool injected, EventTarget& target, bool echo) {
  using injected_input::EventType;
  if (!echo) {
    if (type == EventType::left_down) {
      if (const std::optional<std::string_view> url = target.url()) {
        if (std::optional<std::string> window = band_presses::frame_window(*url)) {
          if (const auto at = target.point_in_view()) band_presses_.note(*window, injected, at->first, at->second);
        }
      }
      gestures_.note(injected);
    } else if (type == EventType::key_down) {
      gestures_.note(injected);
    }
  }

  if (injected) {
    const std::optional<std::string_view> url = target.url();
    if (!url) return Verdict::pass;
    const bool protected_page = injected_input::is_consent_page(*url) || injected_input::is_console_page(*url) ||
                                (asks_waiting() && injected_input::is_answer_page(*url));
    if (!protected_page) return Verdict::pass;
    ORVEX_LOG_WARN(injected_input::kLogTarget, "{}", injected_input::drop_message(type));
    return Verdict::drop;
  }

  if (echo) return Verdict::pass;
  switch (type) {
    case EventType::left_down:
    case EventType::right_down:
    case EventType::other_down:
    case EventType::key_down:
      note_acted(target);
      break;
    default:
      break;
  }
  if (!watched_.any()) return Verdict::pass;
  person_input::InputKind kind;
  switch (type) {
    case EventType::left_down:
    case EventType::right_down:
    case EventType::other_down:
      kind = person_input::InputKind::press;
      break;
    case EventType::key_down:
      kind = person_input::InputKind::key;
      break;
    case EventType::scroll:
      kind = person_input::InputKind::scroll;
      break;
    default:
      return Verdict::pass;
  }
  const ViewRef view = target.view();
  if (view == nullptr) return Verdict::pass;
  const std::optional<std::string> window = watched_.window_of(view);
  if (!window) return Verdict::pass;
  seen_.note(view, kind);
  touch(*window, kind);
  return Verdict::pass;
}

}  // namespace orvex_native_views
