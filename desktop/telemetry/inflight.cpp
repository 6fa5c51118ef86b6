#include "desktop/telemetry/inflight.h"

#include <algorithm>
#include <utility>

namespace orvex_telemetry::perf::inflight {

InFlight::InFlight(InFlight&& other) noexcept
    : list_(std::exchange(other.list_, nullptr)), id_(std::exchange(other.id_, 0)) {}

InFlight& InFlight::operator=(InFlight&& other) noexcept {
  if (this != &other) {
    end();
    list_ = std::exchange(other.list_, nullptr);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

InFlight::~InFlight() { end(); }

void InFlight::end() noexcept {
  if (list_ != nullptr) {
    list_->leave(id_);
    list_ = nullptr;
  }
}

InFlight List::enter(std::string_view static_name) noexcept {
  const std::uint64_t id = next_.fetch_add(1, std::memory_order_relaxed);
  const auto start = std::chrono::steady_clock::now();
  const auto thread = std::this_thread::get_id();
  {
    std::lock_guard lock(mu_);
    if (count_ < kMaxOpen) {
      entries_[count_++] = Entry{static_name, id, thread, start};
      return InFlight(this, id);
    }
  }
  // Not listed: the guard keeps its id but removes nothing.
  return InFlight(nullptr, id);
}

void List::leave(std::uint64_t id) noexcept {
  std::lock_guard lock(mu_);
  for (std::size_t i = count_; i-- > 0;) {
    if (entries_[i].id == id) {
      std::move(entries_.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                entries_.begin() + static_cast<std::ptrdiff_t>(count_),
                entries_.begin() + static_cast<std::ptrdiff_t>(i));
      --count_;
      return;
    }
  }
}

std::size_t List::open() const noexcept {
  std::lock_guard lock(mu_);
  return count_;
}

orvex_json::Value List::snapshot() const { return snapshot_at(std::chrono::steady_clock::now()); }

namespace {

// Whole milliseconds from `start` to `at`, 0 when the entry started after `at`.
std::uint64_t for_ms(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point at) {
  if (at <= start) return 0;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(at - start).count();
  return static_cast<std::uint64_t>(ns) / 1'000'000u;
}

orvex_json::Value rendered(std::string_view op, std::uint64_t ms) {
  orvex_json::Object entry;
  entry.reserve(2);
  entry.push_back("op", orvex_json::Value(op));
  entry.push_back("forMs", orvex_json::Value(ms));
  return entry;
}

}  // namespace

orvex_json::Value List::snapshot_at(std::chrono::steady_clock::time_point at) const {
  // Copy the entries under the lock; build the JSON after releasing it.
  struct Row {
    std::string_view name;
    std::uint64_t ms;
    bool main;
  };
  std::array<Row, kMaxOpen> rows;
  std::size_t n = 0;
  const bool marked = main_marked_.load(std::memory_order_acquire);
  {
    std::lock_guard lock(mu_);
    for (std::size_t i = 0; i < count_; ++i) {
      const Entry& e = entries_[i];
      rows[n++] = Row{e.name, for_ms(e.start, at), marked && e.thread == main_thread_};
    }
  }
  orvex_json::Array main;
  orvex_json::Array elsewhere;
  for (std::size_t i = 0; i < n; ++i) {
    if (rows[i].main) {
      main.push_back(rendered(rows[i].name, rows[i].ms));
    } else if (elsewhere.size() < kMaxElsewhere) {
      elsewhere.push_back(rendered(rows[i].name, rows[i].ms));
    }
  }
  orvex_json::Object out;
  out.reserve(2);
  out.push_back("main", std::move(main));
  out.push_back("elsewhere", std::move(elsewhere));
  return out;
}

void List::mark_main_thread() noexcept {
  std::call_once(main_once_, [this] {
    main_thread_ = std::this_thread::get_id();
    main_marked_.store(true, std::memory_order_release);
  });
}

bool List::on_main_thread() const noexcept {
  return main_marked_.load(std::memory_order_acquire) && main_thread_ == std::this_thread::get_id();
}

List& list() noexcept {
  static List* const process_list = new List();  // lives as long as the process
  return *process_list;
}

InFlight enter(std::string_view static_name) noexcept { return list().enter(static_name); }
orvex_json::Value snapshot() { return list().snapshot(); }
void mark_main_thread() noexcept { list().mark_main_thread(); }
bool on_main_thread() noexcept { return list().on_main_thread(); }

}  // namespace orvex_telemetry::perf::inflight
