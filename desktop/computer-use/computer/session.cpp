#include "desktop/computer-use/computer/session.h"

#include <cmath>
#include <compare>

namespace orvex_computer_use::computer::session {

namespace {

using elements::Element;

orvex_json::Value texts(const std::set<std::string, std::less<>>& set) {
  orvex_json::Array out;
  out.reserve(set.size());
  for (const std::string& text : set) out.emplace_back(text);
  return orvex_json::Value(std::move(out));
}

bool contains_point(const Element& e, double x, double y) {
  return std::abs(x - e.x) <= e.width / 2 && std::abs(y - e.y) <= e.height / 2;
}

std::optional<Element> element_under(std::span<const Element> list, double x, double y) {
  const Element* best = nullptr;
  double best_area = 0;
  for (const Element& e : list) {
    if (!contains_point(e, x, y)) continue;
    const double area = e.width * e.height;
    if (best == nullptr || std::strong_order(area, best_area) < 0) {
      best = &e;
      best_area = area;
    }
  }
  if (best == nullptr) return std::nullopt;
  return *best;
}

}  // namespace

void Flags::add(const Flags& other) {
  clipboard_read = clipboard_read || other.clipboard_read;
  clipboard_write = clipboard_write || other.clipboard_write;
  system_key_combos = system_key_combos || other.system_key_combos;
}

orvex_json::Value Flags::to_json() const {
  orvex_json::Object o;
  o.push_back("clipboardRead", clipboard_read);
  o.push_back("clipboardWrite", clipboard_write);
  o.push_back("systemKeyCombos", system_key_combos);
  return orvex_json::Value(std::move(o));
}

void Session::release_all_apps() {
  locks.clear();
  captures.clear();
  pointer_at.clear();
  app_windows.clear();
  last_landing.reset();
}

bool Session::idle() const { return locks.empty() && !full_control && !button_down; }

// ---- the table ----

Session& Table::find_or_make(std::string_view key) {
  if (auto found = sessions_.find(key); found != sessions_.end()) {
    recent_.splice(recent_.begin(), recent_, found->second.recent);
    return found->second.session;
  }
  auto made = sessions_.try_emplace(std::string(key)).first;
  try {
    recent_.emplace_front(key);
  } catch (...) {
    sessions_.erase(made);
    throw;
  }
  made->second.recent = recent_.begin();
  if (sessions_.size() > capacity_) drop_one_idle(key);
  return made->second.session;
}

void Table::drop_one_idle(std::string_view keep) {
  for (auto it = recent_.end(); it != recent_.begin();) {
    --it;
    if (*it == keep) continue;
    auto found = sessions_.find(*it);
    if (found == sessions_.end() || !found->second.session.idle()) continue;
    sessions_.erase(found);
    recent_.erase(it);
    return;
  }
  // Every other session is busy: the table grows until one of them is idle again.
}

void Table::forget(std::string_view key) {
  std::lock_guard lock(mu_);
  auto found = sessions_.find(key);
  if (found == sessions_.end()) return;
  recent_.erase(found->second.recent);
  sessions_.erase(found);
}

std::size_t Table::size() const {
  std::lock_guard lock(mu_);
  return sessions_.size();
}

bool Table::contains(std::string_view key) const {
  std::lock_guard lock(mu_);
  return sessions_.find(key) != sessions_.end();
}

Table& table() {
  static Table* const kTable = new Table();  // never freed: tasks may still run at exit
  return *kTable;
}

void forget(std::string_view key) { table().forget(key); }

// ---- the operations ----

bool is_granted(std::string_view key, std::string_view app) {
  return with(key, [&](Session& s) { return s.granted.contains("orvex") || s.granted.contains(app); });
}

Granted grant(std::string_view key, std::span<const std::string> apps, const Flags& flags) {
  return with(key, [&](Session& s) {
    for (const std::string& app : apps) s.granted.insert(app);
    s.granted_flags.add(flags);
    return Granted{.apps = std::vector<std::string>(s.granted.begin(), s.granted.end()), .flags = s.granted_flags};
  });
}

void declare_flags(std::string_view key, const Flags& flags) {
  with(key, [&](Session& s) { s.declared_flags.add(flags); });
}

std::vector<std::string> unresolved_flags(std::string_view key, const Flags& requested) {
  return with(key, [&](Session& s) {
    std::vector<std::string> out;
    if (requested.clipboard_read && !s.declared_flags.clipboard_read) out.emplace_back("clipboardRead");
    if (requested.clipboard_write && !s.declared_flags.clipboard_write) out.emplace_back("clipboardWrite");
    if (requested.system_key_combos && !s.declared_flags.system_key_combos) out.emplace_back("systemKeyCombos");
    return out;
  });
}

orvex_json::Value granted_summary(std::string_view key) {
  return with(key, [&](Session& s) {
    orvex_json::Object o;
    o.push_back("apps", texts(s.granted));
    o.push_back("flags", s.granted_flags.to_json());
    o.push_back("mode", s.full_control ? "full_control" : "background");
    o.push_back("fullControl", s.full_control);
    o.push_back("locks", texts(s.locks));
    o.push_back("coordinateMode", kCoordinateMode);
    return orvex_json::Value(std::move(o));
  });
}

Flags clipboard_flags(std::string_view key) {
  return with(key, [](Session& s) { return s.granted_flags; });
}

bool combos_granted(std::string_view key) {
  return with(key, [](Session& s) { return s.granted_flags.system_key_combos; });
}

ModeSummary mode_summary(std::string_view key) {
  return with(key, [](Session& s) {
    return ModeSummary{.locks = s.locks.size(), .full_control = s.full_control, .granted = s.granted.size()};
  });
}

void lock_window(std::string_view key, std::string_view window_id, std::string_view app) {
  with(key, [&](Session& s) {
    s.locks.emplace(window_id);
    s.app_windows.insert_or_assign(std::string(app), std::string(window_id));
  });
}

std::optional<std::string> window_for_app(std::string_view key, std::string_view app) {
  return with(key, [&](Session& s) -> std::optional<std::string> {
    auto found = s.app_windows.find(app);
    if (found == s.app_windows.end()) return std::nullopt;
    return found->second;
  });
}

std::uint64_t release_windows(std::string_view key, std::span<const std::string> window_ids) {
  return with(key, [&](Session& s) {
    std::uint64_t held = 0;
    for (const std::string& id : window_ids) {
      if (s.locks.contains(id)) ++held;
    }
    const std::set<std::string, std::less<>> ids(window_ids.begin(), window_ids.end());
    for (const std::string& id : ids) {
      s.locks.erase(id);
      s.captures.erase(id);
      s.pointer_at.erase(id);
    }
    std::erase_if(s.app_windows, [&](const auto& entry) { return ids.contains(entry.second); });
    if (s.last_landing && ids.contains(s.last_landing->window_id)) s.last_landing.reset();
    return held;
  });
}

std::uint64_t release_all(std::string_view key) {
  return with(key, [](Session& s) {
    const std::uint64_t held = s.locks.size();
    s.release_all_apps();
    return held;
  });
}

std::optional<WindowCapture> capture_of(std::string_view key, std::string_view window_id) {
  return with(key, [&](Session& s) -> std::optional<WindowCapture> {
    auto found = s.captures.find(window_id);
    if (found == s.captures.end()) return std::nullopt;
    return found->second;
  });
}

void store_capture(std::string_view key, std::string_view window_id, WindowCapture capture) {
  with(key, [&](Session& s) { s.captures.insert_or_assign(std::string(window_id), std::move(capture)); });
}

std::optional<Element> element_at(std::string_view key, std::string_view window_id, double x, double y) {
  return with(key, [&](Session& s) -> std::optional<Element> {
    auto found = s.captures.find(window_id);
    if (found == s.captures.end()) return std::nullopt;
    return element_under(found->second.elements, x, y);
  });
}

std::optional<Point> pointer_in(std::string_view key, std::string_view window_id) {
  return with(key, [&](Session& s) -> std::optional<Point> {
    auto found = s.pointer_at.find(window_id);
    if (found == s.pointer_at.end()) return std::nullopt;
    return found->second;
  });
}

void landed(std::string_view key, std::string_view window_id, double x, double y) {
  with(key, [&](Session& s) {
    s.pointer_at.insert_or_assign(std::string(window_id), Point{x, y});
    s.last_landing = Landing{.window_id = std::string(window_id), .x = x, .y = y};
  });
}

LandingState landing(std::string_view key) {
  return with(key, [](Session& s) { return LandingState{.full_control = s.full_control, .last = s.last_landing}; });
}

void set_full_frame(std::string_view key, std::pair<double, double> frame) {
  with(key, [&](Session& s) { s.full_frame = frame; });
}

std::optional<std::pair<double, double>> full_frame_of(std::string_view key) {
  return with(key, [](Session& s) { return s.full_frame; });
}

bool button_held(std::string_view key) {
  return with(key, [](Session& s) { return s.button_down; });
}

void set_button_held(std::string_view key, bool held) {
  with(key, [&](Session& s) { s.button_down = held; });
}

}  // namespace orvex_computer_use::computer::session
