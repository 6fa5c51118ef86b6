#include "libs/execution/rurodi-db/observe.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "libs/execution/rurodi-model/diagnostics.h"

#include "libs/platform/json/utf8.h"
#include "libs/platform/text/ascii.h"
#include "libs/platform/text/white_space.h"

namespace rurodi_db::observe {

namespace {

using orvex_clock::SteadyTime;
using std::chrono::nanoseconds;

constexpr nanoseconds kReportFrom = std::chrono::milliseconds(100);
constexpr std::size_t kHeadCharacters = 120;

std::atomic<Observer> g_observer{nullptr};

// What the busy handler and the statement trace keep for the calling thread.
struct LockState {
  std::optional<SteadyTime> waiting_since;  // the busy handler is waiting for this thread's statement
  std::optional<SteadyTime> held_since;     // this thread's write transaction began
  std::optional<std::string> held_statement;  // the head of its first statement
};

LockState& lock_state() noexcept {
  thread_local LockState state;
  return state;
}

void notify(std::string_view name, nanoseconds elapsed) {
  if (Observer observer = g_observer.load(std::memory_order_acquire)) observer(name, elapsed);
}

// Whole milliseconds, the fraction dropped.
long long whole_ms(nanoseconds elapsed) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
}

bool is_ascii_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Reads the SQL keywords at the start of a statement one by one, past ASCII white space.
class Keywords {
 public:
  explicit Keywords(std::string_view sql) : rest_(sql) {}
  // The next run of letters after white space (empty when something else comes).
  std::string_view next() {
    std::size_t at = 0;
    while (at < rest_.size() && is_ascii_space(rest_[at])) ++at;
    std::size_t end = at;
    while (end < rest_.size() && is_ascii_letter(rest_[end])) ++end;
    const std::string_view word = rest_.substr(at, end - at);
    rest_.remove_prefix(end);
    return word;
  }

 private:
  std::string_view rest_;
};

enum class Effect { starts_hold, ends_hold, other };

// What a finished statement does to the thread's write transaction.
Effect effect_of(std::string_view sql) {
  Keywords keywords(sql);
  const std::string_view first = keywords.next();
  using orvex_text::ascii_iequal;
  if (ascii_iequal(first, "BEGIN")) {
    const std::string_view mode = keywords.next();
    // A deferred transaction takes the write lock only at its first write, if ever.
    return ascii_iequal(mode, "IMMEDIATE") || ascii_iequal(mode, "EXCLUSIVE") ? Effect::starts_hold : Effect::other;
  }
  if (ascii_iequal(first, "COMMIT") || ascii_iequal(first, "END")) return Effect::ends_hold;
  if (ascii_iequal(first, "ROLLBACK")) {
    std::string_view word = keywords.next();
    if (ascii_iequal(word, "TRANSACTION")) word = keywords.next();
    // ROLLBACK TO a savepoint keeps the transaction open.
    return ascii_iequal(word, "TO") ? Effect::other : Effect::ends_hold;
  }
  return Effect::other;
}

}  // namespace

bool set_db_observer(Observer observer) noexcept {
  Observer expected = nullptr;
  return g_observer.compare_exchange_strong(expected, observer, std::memory_order_acq_rel);
}

void finished_waiting(nanoseconds elapsed, std::string_view what) {
  notify("db.busy_wait", elapsed);
  if (elapsed >= kReportFrom) {
    rurodi_model::diagnostics::print_stderr_line(
        fmt::format("db: {} waited {} ms for the store's lock: {}", thread_name(), whole_ms(elapsed), what));
  }
}

void traced(std::string_view sql, Transition transaction, const orvex_clock::Clock& clock) {
  LockState& state = lock_state();
  if (state.waiting_since) {
    const nanoseconds waited = clock.steady_now() - *state.waiting_since;
    state.waiting_since.reset();
    finished_waiting(waited, head(sql));
  }
  switch (effect_of(sql)) {
    case Effect::starts_hold:
      if (!transaction.before && transaction.after) {
        state.held_since = clock.steady_now();
        state.held_statement.reset();
      }
      break;
    case Effect::ends_hold:
      if (transaction.before && !transaction.after && state.held_since) {
        const nanoseconds held = clock.steady_now() - *state.held_since;
        state.held_since.reset();
        const std::optional<std::string> statement = std::exchange(state.held_statement, std::nullopt);
        notify("db.write_hold", held);
        if (held >= kReportFrom) {
          rurodi_model::diagnostics::print_stderr_line(
              fmt::format("db: {} held the write lock {} ms: {}", thread_name(), whole_ms(held),
                          statement ? std::string_view(*statement) : std::string_view("(no statement)")));
        }
      }
      break;
    case Effect::other:
      if (state.held_since && !state.held_statement) state.held_statement = head(sql);
      break;
  }
}

std::string head(std::string_view sql) {
  std::string out;
  std::size_t characters = 0;
  for (const std::string_view word : orvex_text::words(sql)) {
    if (!out.empty()) {
      if (characters == kHeadCharacters) break;
      out.push_back(' ');
      ++characters;
    }
    std::size_t at = 0;
    for (; at < word.size() && characters < kHeadCharacters; ++characters) {
      at += orvex_json::decode_utf8_at(word, at).second;
    }
    out.append(word.substr(0, at));
  }
  return out;
}

std::string thread_name() {
  char name[64] = {};
  if (::pthread_getname_np(::pthread_self(), name, sizeof name) != 0 || name[0] == '\0') return "an unnamed thread";
  return name;
}

}  // namespace rurodi_db::observe

namespace rurodi_db::pool {

bool busy(int n, const orvex_clock::Clock& clock, std::chrono::nanoseconds limit) {
  std::optional<orvex_clock::SteadyTime>& waiting_since = observe::lock_state().waiting_since;
  const orvex_clock::SteadyTime now = clock.steady_now();
  if (n == 0 || !waiting_since) waiting_since = now;
  const std::chrono::nanoseconds waited = now - *waiting_since;
  if (waited < limit) {
    // Short sleeps, so that a lock given up is taken almost at once.
    std::this_thread::sleep_for(std::chrono::microseconds(50 + 10 * std::min(n, 15)));
    return true;
  }
  waiting_since.reset();
  observe::finished_waiting(waited, "a statement that gave up waiting");
  return false;
}

}  // namespace rurodi_db::pool
