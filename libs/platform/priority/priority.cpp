#include "libs/platform/priority/priority.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <exception>
#include <utility>

#include <fmt/format.h>

#include "libs/platform/json/write.h"
#include "libs/platform/log/log.h"

namespace orvex_native_views::priority {
namespace {

constexpr std::string_view kTarget = "orvex_native_views::priority";

constexpr std::string_view kNames[] = {"userInteractive", "userInitiated", "default", "utility", "background",
                                       "unspecified"};
constexpr int kNice[] = {-10, -5, 0, 5, 10};

// The class's JSON value: its name, or null for none of the five.
orvex_json::Value json_name(QosClass cls) {
  if (cls == QosClass::Unspecified) return nullptr;
  return orvex_json::Value(name_of(cls));
}

// Nanoseconds as milliseconds with at most three decimals, rounded to the nearest microsecond.
orvex_json::Value milliseconds(std::uint64_t ns) {
  const std::uint64_t micros = ns / 1000 + (ns % 1000 >= 500 ? 1 : 0);
  std::string text = std::to_string(micros / 1000);
  if (const std::uint64_t frac = micros % 1000; frac != 0) {
    std::string digits = fmt::format("{:03}", frac);
    while (digits.back() == '0') digits.pop_back();
    text += '.';
    text += digits;
  }
  return orvex_json::Value::number_unchecked(std::move(text));
}

// Nanoseconds as milliseconds in their shortest decimal form, for log lines.
double ms(std::uint64_t ns) { return static_cast<double>(ns) / 1e6; }

std::string json_text(const orvex_json::Value* value) {
  return value != nullptr ? orvex_json::to_string(*value) : std::string("null");
}

}  // namespace

std::string_view name_of(QosClass cls) noexcept {
  const auto index = static_cast<std::size_t>(cls);
  return index < std::size(kNames) ? kNames[index] : kNames[std::size(kNames) - 1];
}

std::optional<int> nice_of(QosClass cls) noexcept {
  const auto index = static_cast<std::size_t>(cls);
  if (index >= std::size(kNice)) return std::nullopt;
  return kNice[index];
}

QosClass class_of_nice(int nice) noexcept {
  const int above = nice - kNice[0];
  if (above <= 0) return QosClass::UserInteractive;
  return static_cast<QosClass>(std::min((above + 2) / 5, 4));
}

orvex_json::Value Realtime::to_json() const {
  orvex_json::Object object;
  object.push_back("periodMs", milliseconds(period));
  object.push_back("computationMs", milliseconds(computation));
  object.push_back("constraintMs", milliseconds(constraint));
  return object;
}

Realtime audio_request(std::uint32_t frames, std::uint32_t rate) noexcept {
  constexpr std::uint64_t kFloor = 50'000;       // 50 us
  constexpr std::uint64_t kCeiling = 50'000'000;  // 50 ms
  Realtime request;
  request.period = std::uint64_t{frames} * 1'000'000'000 / std::max<std::uint64_t>(rate, 1);
  request.computation = std::clamp(request.period / 2, kFloor, kCeiling);
  request.constraint = std::max(request.period, request.computation);
  return request;
}

std::optional<std::uint32_t> parse_priority(std::string_view text) noexcept {
  auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  while (!text.empty() && std::isalpha(static_cast<unsigned char>(text.back())) != 0) text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || std::isdigit(static_cast<unsigned char>(text.front())) == 0) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

QosClass Priorities::thread_qos() {
  const std::expected<int, int> nice = system_.thread_nice();
  return nice ? class_of_nice(*nice) : QosClass::Unspecified;
}

void Priorities::enter_thread(std::string_view role, QosClass cls) {
  const std::optional<int> nice = nice_of(cls);
  const int refused = nice ? system_.set_thread_nice(*nice) : EINVAL;
  orvex_json::Object entry;
  if (refused != 0) {
    ORVEX_LOG_WARN(kTarget, "priority: {} could not be set to {} ({})", role, name_of(cls), refused);
    entry.push_back("class", "default");
    entry.push_back("refused", orvex_json::Value(name_of(cls)));
  } else {
    entry.push_back("class", orvex_json::Value(name_of(cls)));
    entry.push_back("held", json_name(thread_qos()));
  }
  record(role, std::move(entry));
}

void Priorities::enter_audio_thread(std::string_view role, std::uint32_t frames, std::uint32_t rate) {
  const Realtime wanted = audio_request(frames, rate);
  orvex_json::Object entry;
  const std::optional<int> refused = promote_to_realtime(wanted);
  if (!refused) {
    ORVEX_LOG_INFO(kTarget, "priority: {} is real-time (period {} ms, computation {} ms)", role, ms(wanted.period),
                   ms(wanted.computation));
    const std::optional<Realtime> held = thread_realtime();
    entry.push_back("class", "realtime");
    entry.push_back("realtime", wanted.to_json());
    entry.push_back("held", held ? held->to_json() : orvex_json::Value());
    record(role, std::move(entry));
    return;
  }
  // Without deadline admission an rtprio limit (as desktop systems give an audio group) still
  // allows round-robin at a low priority.
  std::optional<int> round_robin_refused;
  if (const int limit = system_.realtime_priority_limit(); limit >= 1) {
    const int priority = std::min(limit, kAudioRoundRobinPriority);
    const int rr = system_.set_thread_round_robin(priority);
    if (rr == 0) {
      ORVEX_LOG_INFO(kTarget, "priority: {} is real-time round-robin at priority {} (deadline refused, kern {})", role,
                     priority, *refused);
      entry.push_back("class", "roundRobin");
      entry.push_back("priority", priority);
      entry.push_back("realtimeRefused", *refused);
      entry.push_back("wanted", wanted.to_json());
      record(role, std::move(entry));
      return;
    }
    round_robin_refused = rr;
  }
  const int fallback = system_.set_thread_nice(*nice_of(QosClass::UserInteractive));
  ORVEX_LOG_WARN(kTarget, "priority: {} could not be made real-time (kern {}); running at user-interactive instead",
                 role, *refused);
  entry.push_back("class", fallback == 0 ? "userInteractive" : "default");
  entry.push_back("realtimeRefused", *refused);
  if (round_robin_refused) entry.push_back("roundRobinRefused", *round_robin_refused);
  entry.push_back("wanted", wanted.to_json());
  record(role, std::move(entry));
}

std::optional<int> Priorities::promote_to_realtime(const Realtime& request) {
  const int refused = system_.set_thread_deadline(request);
  if (refused != 0) return refused;
  return std::nullopt;
}

std::optional<Realtime> Priorities::thread_realtime() { return system_.thread_deadline(); }

void Priorities::record(std::string_view role, orvex_json::Object entry) {
  std::lock_guard lock(threads_mu_);
  auto found = threads_.find(role);
  std::uint64_t count = 1;
  if (found != threads_.end()) {
    if (const orvex_json::Value* threads = found->second.find("threads")) {
      if (const std::optional<std::uint64_t> n = threads->to_u64()) count = *n + 1;
    }
  }
  entry.set("threads", count);
  if (found != threads_.end()) {
    found->second = std::move(entry);
  } else {
    threads_.emplace(std::string(role), std::move(entry));
  }
}

std::optional<std::uint32_t> Priorities::process_priority(std::uint32_t pid) {
  const std::optional<std::string> out = system_.ps_priority(pid);
  if (!out) return std::nullopt;
  return parse_priority(*out);
}

orvex_json::Value Priorities::leave_background() {
  const auto pid = static_cast<std::uint32_t>(system_.process_id());
  const std::optional<std::uint32_t> before = process_priority(pid);
  const std::expected<int, int> nice = system_.process_nice();
  const bool held = nice && *nice > 0;
  // Only a positive nice is taken back: a process started more urgent than default stays so. The
  // kernel may refuse (raising priority needs CAP_SYS_NICE or a nice limit); "after" shows it.
  if (held) system_.set_process_nice(0);
  const std::optional<std::uint32_t> after = process_priority(pid);
  orvex_json::Object result;
  result.push_back("before", before ? orvex_json::Value(*before) : orvex_json::Value());
  result.push_back("after", after ? orvex_json::Value(*after) : orvex_json::Value());
  result.push_back("heldBackground", held);
  orvex_json::Value value(std::move(result));
  {
    std::lock_guard lock(process_mu_);
    process_ = value;
  }
  return value;
}

void Priorities::log_process_class() {
  std::optional<orvex_json::Value> process;
  {
    std::lock_guard lock(process_mu_);
    process = process_;
  }
  if (!process) return;
  ORVEX_LOG_INFO(kTarget, "priority: process priority {} -> {} (held background: {})", json_text(process->find("before")),
                 json_text(process->find("after")), json_text(process->find("heldBackground")));
}

void Priorities::record_process(std::string_view name, std::int32_t pid, std::string_view cls) {
  orvex_json::Object entry;
  entry.push_back("pid", pid);
  entry.push_back("class", orvex_json::Value(cls));
  std::lock_guard lock(processes_mu_);
  processes_.insert_or_assign(std::string(name), std::move(entry));
}

orvex_json::Value Priorities::report() {
  std::optional<orvex_json::Value> process;
  {
    std::lock_guard lock(process_mu_);
    process = process_;
  }
  std::map<std::string, orvex_json::Object, std::less<>> threads;
  {
    std::lock_guard lock(threads_mu_);
    threads = threads_;
  }
  std::map<std::string, orvex_json::Object, std::less<>> processes;
  {
    std::lock_guard lock(processes_mu_);
    processes = processes_;
  }
  auto as_object = [](std::map<std::string, orvex_json::Object, std::less<>>& from) {
    orvex_json::Object object;
    for (auto& [name, entry] : from) object.push_back(name, std::move(entry));
    return object;
  };
  orvex_json::Object out;
  out.push_back("process", process ? std::move(*process) : orvex_json::Value());
  out.push_back("threads", as_object(threads));
  out.push_back("processes", as_object(processes));
  return out;
}

std::expected<std::unique_ptr<orvex_engine::Engine>, std::string> Priorities::engine_runtime(EngineSize size) {
  try {
    return std::make_unique<orvex_engine::Engine>(
        size.workers, size.blocking_threads, size.max_blocking_threads, orvex_engine::Engine::kDefaultBlockingIdle,
        // A thread takes the scheduling class of the thread that starts it, so blocking threads
        // started from the main thread would run user-interactive: they run at the default.
        [this](std::string_view name) {
          enter_thread(name, name == "orvex-engine" ? QosClass::UserInitiated : QosClass::Default);
        });
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

orvex_engine::Engine* Priorities::install_engine_runtime(EngineSize size) {
  auto built = engine_runtime(size);
  if (!built) {
    ORVEX_LOG_WARN(kTarget, "priority: the engine runtime could not be built: {}", built.error());
  }
  std::unique_ptr<orvex_engine::Engine> dropped;
  std::lock_guard lock(runtime_mu_);
  if (built) {
    if (runtime_ == nullptr) {
      runtime_ = std::move(*built);
    } else {
      dropped = std::move(*built);  // shut down once the lock is let go
    }
  }
  return runtime_.get();
}

Priorities& process_wide() {
  static Priorities* priorities = new Priorities(linux_system());
  return *priorities;
}

QosClass thread_qos() { return process_wide().thread_qos(); }
void enter_thread(std::string_view role, QosClass cls) { process_wide().enter_thread(role, cls); }
void enter_audio_thread(std::string_view role, std::uint32_t frames, std::uint32_t rate) {
  process_wide().enter_audio_thread(role, frames, rate);
}
std::optional<int> promote_to_realtime(const Realtime& request) { return process_wide().promote_to_realtime(request); }
std::optional<Realtime> thread_realtime() { return process_wide().thread_realtime(); }
void record(std::string_view role, orvex_json::Object entry) { process_wide().record(role, std::move(entry)); }
std::optional<std::uint32_t> process_priority(std::uint32_t pid) { return process_wide().process_priority(pid); }
orvex_json::Value leave_background() { return process_wide().leave_background(); }
void log_process_class() { process_wide().log_process_class(); }
void record_process(std::string_view name, std::int32_t pid, std::string_view cls) {
  process_wide().record_process(name, pid, cls);
}
orvex_json::Value report() { return process_wide().report(); }

orvex_engine::Engine* install_engine_runtime(EngineSize size) {
  orvex_engine::Engine* engine = process_wide().install_engine_runtime(size);
  if (engine != nullptr) orvex_engine::Engine::install(*engine);
  return engine;
}

}  // namespace orvex_native_views::priority
