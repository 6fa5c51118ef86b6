// Thread and process priority: keeps the program responsive when the system would rather let it
// wait.
//
// At start the process leaves background scheduling (a positive nice is taken back to 0), the
// main thread is raised, and every kind of thread is given a class when it starts: a class is a
// per-thread nice value (user-interactive -10, user-initiated -5, default 0, utility 5, background
// 10), and audio threads ask for deadline scheduling, then round-robin real-time scheduling at a low
// priority where the real-time priority limit allows it, then user-interactive, as the kernel grants. The engine's workers enter as user-initiated through the engine's start hook.
// What each thread role and child process was given is kept in small process-wide registries for
// diagnostics (`report`).
//
// Nothing here fails loudly: a refusal (no CAP_SYS_NICE, a nice limit, deadline admission) is
// logged as a warning and recorded, and the thread runs on at the class it has. Every system call
// goes through `System`, so that the decisions above it can be checked against a fake.
//
// A thread started by a thread carries its starter's nice value: threads the main thread starts
// after it was raised start user-interactive until they enter a class of their own.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "libs/platform/engine/engine.h"
#include "libs/platform/json/value.h"

namespace orvex_native_views::priority {

// The round-robin priority an audio thread asks for when deadline scheduling is refused: low among
// real-time priorities (1 to 99), so the system's own real-time threads stay ahead of it.
inline constexpr int kAudioRoundRobinPriority = 10;

// The classes, most urgent first; the order is the index.
enum class QosClass : std::uint8_t { UserInteractive, UserInitiated, Default, Utility, Background, Unspecified };

// The class's JSON name: "userInteractive", "userInitiated", "default", "utility", "background";
// "unspecified" for `Unspecified`, which has no JSON name of its own and is written as null.
std::string_view name_of(QosClass cls) noexcept;
// The nice value a thread of that class runs at; none for `Unspecified`.
std::optional<int> nice_of(QosClass cls) noexcept;
// The class nearest to a nice value (the classes sit 5 apart, so there is never a tie); below -10
// is user-interactive, above 10 background.
QosClass class_of_nice(int nice) noexcept;

// A deadline-scheduling request, in nanoseconds: every `period` the thread needs `computation` of
// CPU, done within `constraint` of the period's start.
struct Realtime {
  std::uint64_t period = 0;
  std::uint64_t computation = 0;
  std::uint64_t constraint = 0;

  // {"periodMs", "computationMs", "constraintMs"}: milliseconds with at most three decimals
  // (rounded to the nearest microsecond, halves up).
  orvex_json::Value to_json() const;

  friend bool operator==(const Realtime&, const Realtime&) = default;
};

// What an audio thread of `frames` per buffer at `rate` Hz asks for: a period of one buffer (a
// rate of 0 counts as 1), half of it as computation within [50 us, 50 ms], and a constraint of
// the larger of the two.
Realtime audio_request(std::uint32_t frames, std::uint32_t rate) noexcept;

// `ps`'s priority column as a number: white space trimmed, trailing letters dropped, an optional
// leading "+"; none for anything else, or past 32 bits.
std::optional<std::uint32_t> parse_priority(std::string_view text) noexcept;

// The scheduling calls, each on the calling thread where it says so. Errors are errno values.
class System {
 public:
  virtual ~System() = default;
  // The calling thread's nice value.
  virtual std::expected<int, int> thread_nice() = 0;
  // Sets the calling thread's nice value: 0, or the errno of the refusal.
  virtual int set_thread_nice(int nice) = 0;
  // Puts the calling thread under deadline scheduling: 0, or the errno of the refusal.
  virtual int set_thread_deadline(const Realtime& request) = 0;
  // The calling thread's deadline parameters; none when it is not under deadline scheduling or
  // they cannot be read.
  virtual std::optional<Realtime> thread_deadline() = 0;
  // The highest real-time priority this process may ask for without CAP_SYS_NICE (the soft
  // RLIMIT_RTPRIO; 0 when it cannot be read).
  virtual int realtime_priority_limit() = 0;
  // Puts the calling thread under round-robin real-time scheduling at `priority`: 0, or the errno of
  // the refusal.
  virtual int set_thread_round_robin(int priority) = 0;
  // This process's id.
  virtual std::int32_t process_id() = 0;
  // The process's nice value (its main thread's, which threads started by it carry).
  virtual std::expected<int, int> process_nice() = 0;
  virtual int set_process_nice(int nice) = 0;
  // What `/bin/ps -o pri= -p <pid>` printed; none when it could not run.
  virtual std::optional<std::string> ps_priority(std::uint32_t pid) = 0;
};

// The system's own calls (getpriority/setpriority per thread id, sched_setattr/sched_getattr,
// /bin/ps).
System& linux_system();

// How big the engine is: workers, and the floor and bound of its blocking pool.
struct EngineSize {
  std::size_t workers = 1;
  std::size_t blocking_threads = orvex_engine::Engine::kDefaultBlockingThreads;
  std::size_t max_blocking_threads = orvex_engine::Engine::kDefaultMaxBlockingThreads;
};

// The operations over one set of registries and one `System`. The process has one
// (`process_wide`, what the free functions below use); tests make their own over a fake.
class Priorities {
 public:
  explicit Priorities(System& system) : system_(system) {}
  Priorities(const Priorities&) = delete;
  Priorities& operator=(const Priorities&) = delete;

  // The calling thread's class; `Unspecified` when its nice cannot be read.
  QosClass thread_qos();
  // Sets the calling thread's class and records what it holds under `role`.
  void enter_thread(std::string_view role, QosClass cls);
  // Makes the calling thread real-time for audio buffers of `frames` at `rate` Hz: deadline
  // scheduling, else round-robin at `kAudioRoundRobinPriority` (or the limit, when lower) where the
  // limit is at least 1, else user-interactive, else as it is; records what it got.
  void enter_audio_thread(std::string_view role, std::uint32_t frames, std::uint32_t rate);
  // Deadline scheduling for the calling thread: none, or the kernel's refusal (errno).
  std::optional<int> promote_to_realtime(const Realtime& request);
  std::optional<Realtime> thread_realtime();
  // Stores `record` under `role`, with "threads" counting the entries of that role so far.
  void record(std::string_view role, orvex_json::Object record);

  // A process's priority as `ps` shows it.
  std::optional<std::uint32_t> process_priority(std::uint32_t pid);
  // Takes the process out of background scheduling: {"before", "after", "heldBackground"}, also
  // kept for `log_process_class` and `report`.
  orvex_json::Value leave_background();
  void log_process_class();
  void record_process(std::string_view name, std::int32_t pid, std::string_view cls);
  // {"process", "threads", "processes"}.
  orvex_json::Value report();

  // A new engine whose workers enter user-initiated under "orvex-engine" and whose blocking
  // threads run at the default under "orvex-blocking", or why it could not be built.
  std::expected<std::unique_ptr<orvex_engine::Engine>, std::string> engine_runtime(EngineSize size);
  // Builds the engine and keeps it for the life of this object; a second call drops the engine it
  // built and keeps the first. Answers the kept engine: null when none could be built (logged).
  orvex_engine::Engine* install_engine_runtime(EngineSize size);

 private:
  System& system_;
  std::mutex threads_mu_;
  std::map<std::string, orvex_json::Object, std::less<>> threads_;
  std::mutex processes_mu_;
  std::map<std::string, orvex_json::Object, std::less<>> processes_;
  std::mutex process_mu_;
  std::optional<orvex_json::Value> process_;
  std::mutex runtime_mu_;
  std::unique_ptr<orvex_engine::Engine> runtime_;
};

// The process's registries over the system's calls; they live as long as the process.
Priorities& process_wide();

QosClass thread_qos();
void enter_thread(std::string_view role, QosClass cls);
void enter_audio_thread(std::string_view role, std::uint32_t frames, std::uint32_t rate);
std::optional<int> promote_to_realtime(const Realtime& request);
std::optional<Realtime> thread_realtime();
void record(std::string_view role, orvex_json::Object record);
std::optional<std::uint32_t> process_priority(std::uint32_t pid);
orvex_json::Value leave_background();
void log_process_class();
void record_process(std::string_view name, std::int32_t pid, std::string_view cls);
orvex_json::Value report();
// Builds the process's engine (once) and installs it as the engine of all background tasks
// (`Engine::install`); null when it could not be built, and the caller keeps an engine of its own.
orvex_engine::Engine* install_engine_runtime(EngineSize size);

}  // namespace orvex_native_views::priority
