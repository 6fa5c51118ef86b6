#include "desktop/telemetry/resources.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "desktop/telemetry/contention.h"
#include "desktop/telemetry/perf_recorder.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/text/white_space.h"
#include "libs/platform/process/spawn.h"
#include "libs/platform/thread/thread.h"


namespace orvex_telemetry::perf {
namespace {

constexpr const char* kPs = "/bin/ps";
constexpr std::chrono::seconds kEvery(15);
constexpr std::size_t kHeaviest = 5;
// procps prints 19 for a process at nice 0, where the summary expects its default priority
// (see resources.h).
constexpr std::int32_t kListedNormalPriority = 19;
constexpr std::int32_t kPriorityShift = contention::kDefaultPriority - kListedNormalPriority;

// The token without its one optional leading "+"; none when a sign follows it.
std::optional<std::string_view> without_plus(std::string_view token) {
  if (token.starts_with('+')) {
    token.remove_prefix(1);
    if (token.starts_with('+') || token.starts_with('-')) return std::nullopt;
  }
  return token;
}

template <class T>
std::optional<T> whole_number(std::string_view token) {
  const auto digits = without_plus(token);
  if (!digits) return std::nullopt;
  T value{};
  const char* end = digits->data() + digits->size();
  const auto [stop, error] = std::from_chars(digits->data(), end, value);
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

// A CPU share: a decimal number, finite (the listing never prints anything else).
std::optional<double> percentage(std::string_view token) {
  const auto digits = without_plus(token);
  if (!digits) return std::nullopt;
  double value = 0.0;
  const char* end = digits->data() + digits->size();
  const auto [stop, error] = std::from_chars(digits->data(), end, value);
  if (error != std::errc() || stop != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

double one_decimal(double value) { return std::round(value * 10.0) / 10.0; }
double mib(std::uint64_t kib) { return one_decimal(static_cast<double>(kib) / 1024.0); }

orvex_json::Value usage(double rss_mb, double cpu) {
  orvex_json::Object object;
  object.reserve(2);
  object.push_back("rssMb", rss_mb);
  object.push_back("cpu", cpu);
  return object;
}

struct Listing {
  std::string text;
  std::uint32_t lister = 0;  // the listing program's own process id
};

// The whole standard output of `/bin/ps -axo pid=,ppid=,rss=,pcpu=,pri=,comm=` run with LC_ALL=C,
// or none when it cannot be started or does not exit with 0.
std::optional<Listing> list_processes() {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;

  const auto pid = orvex_process::spawn(orvex_process::Spawn{
      .program = kPs,
      .arg0 = "ps",
      .args = {"-axo", "pid=,ppid=,rss=,pcpu=,pri=,comm="},
      .stdout_fd = out[1],
      .env = {{"LC_ALL", "C"}},
  });
  ::close(out[1]);
  if (!pid) {
    ::close(out[0]);
    return std::nullopt;
  }

  std::string text;
  char buffer[16384];
  bool read_all = true;
  for (;;) {
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      read_all = false;
      break;
    }
  }
  ::close(out[0]);
  const auto status = orvex_process::wait_for(*pid);
  if (!status || !read_all || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) return std::nullopt;
  return Listing{std::move(text), static_cast<std::uint32_t>(*pid)};
}

std::optional<double> load_average() {
  double loads[3];
  if (::getloadavg(loads, 3) < 1 || !std::isfinite(loads[0])) return std::nullopt;
  return std::round(loads[0] * 100.0) / 100.0;
}

}  // namespace

std::optional<Proc> parse_proc(std::string_view line) {
  const std::vector<std::string_view> words = orvex_text::words(line);
  if (words.size() < 5) return std::nullopt;
  Proc proc;
  const auto pid = whole_number<std::uint32_t>(words[0]);
  const auto ppid = whole_number<std::uint32_t>(words[1]);
  const auto rss = whole_number<std::uint64_t>(words[2]);
  const auto cpu = percentage(words[3]);
  const auto pri = whole_number<std::int32_t>(words[4]);
  if (!pid || !ppid || !rss || !cpu || !pri) return std::nullopt;
  proc.pid = *pid;
  proc.ppid = *ppid;
  proc.rss_kib = *rss;
  proc.cpu = *cpu;
  proc.pri = *pri;
  std::string command;
  for (std::size_t i = 5; i < words.size(); ++i) {
    if (i > 5) command.push_back(' ');
    command.append(words[i]);
  }
  const std::size_t slash = command.rfind('/');
  proc.name = slash == std::string::npos ? std::move(command) : command.substr(slash + 1);
  return proc;
}

std::int32_t summary_priority(std::int32_t listed) noexcept {
  return listed > std::numeric_limits<std::int32_t>::max() - kPriorityShift ? std::numeric_limits<std::int32_t>::max()
                                                                            : listed + kPriorityShift;
}

namespace {

std::vector<Proc> parse_listing(std::string_view listing) {
  std::vector<Proc> procs;
  while (!listing.empty()) {
    const std::size_t end = listing.find('\n');
    const std::string_view line = listing.substr(0, end);
    listing = end == std::string_view::npos ? std::string_view() : listing.substr(end + 1);
    if (auto proc = parse_proc(line)) procs.push_back(std::move(*proc));
  }
  return procs;
}

orvex_json::Value sample_of(const std::vector<Proc>& procs, std::uint32_t pid, std::uint64_t at_ms,
                            std::optional<double> load1, std::uint32_t cores) {
  // Children by parent, in listing order.
  std::unordered_map<std::uint32_t, std::vector<std::size_t>> children;
  children.reserve(procs.size());
  for (std::size_t i = 0; i < procs.size(); ++i) children[procs[i].ppid].push_back(i);

  const auto own = std::find_if(procs.begin(), procs.end(), [pid](const Proc& p) { return p.pid == pid; });

  // Depth first from the own pid; every pid is collected once, so a listing whose parent ids form
  // a cycle or that repeats a process still ends and counts each process once.
  std::vector<std::size_t> collected;
  std::unordered_set<std::uint32_t> seen;
  std::vector<std::uint32_t> stack{pid};
  while (!stack.empty()) {
    const std::uint32_t parent = stack.back();
    stack.pop_back();
    const auto found = children.find(parent);
    if (found == children.end()) continue;
    for (const std::size_t i : found->second) {
      const std::uint32_t child = procs[i].pid;
      if (child == pid || !seen.insert(child).second) continue;
      collected.push_back(i);
      stack.push_back(child);
    }
  }

  // Everything else on the machine. A repeated line of the own process or of a descendant is the
  // same process and is not counted as another one.
  std::vector<std::pair<double, std::int32_t>> others;
  others.reserve(procs.size() - std::min(procs.size(), collected.size()));
  for (const Proc& p : procs) {
    if (p.pid == pid || seen.contains(p.pid)) continue;
    others.emplace_back(p.cpu, summary_priority(p.pri));
  }

  std::stable_sort(collected.begin(), collected.end(),
                   [&](std::size_t a, std::size_t b) { return procs[a].rss_kib > procs[b].rss_kib; });
  std::uint64_t rss_kib = 0;
  double cpu = 0.0;
  for (const std::size_t i : collected) {
    rss_kib = saturating_add(rss_kib, procs[i].rss_kib);
    cpu += procs[i].cpu;
  }
  orvex_json::Array heaviest;
  heaviest.reserve(std::min(collected.size(), kHeaviest));
  for (std::size_t k = 0; k < collected.size() && k < kHeaviest; ++k) {
    const Proc& p = procs[collected[k]];
    orvex_json::Object entry;
    entry.reserve(3);
    entry.push_back("name", p.name);
    entry.push_back("rssMb", mib(p.rss_kib));
    entry.push_back("cpu", p.cpu);
    heaviest.push_back(std::move(entry));
  }

  orvex_json::Object all_children;
  all_children.reserve(3);
  all_children.push_back("count", collected.size());
  all_children.push_back("rssMb", mib(rss_kib));
  all_children.push_back("cpu", one_decimal(cpu));

  orvex_json::Object sample;
  sample.reserve(5);
  sample.push_back("atMs", at_ms);
  sample.push_back("core", own != procs.end() ? usage(mib(own->rss_kib), own->cpu) : usage(0.0, 0.0));
  sample.push_back("children", std::move(all_children));
  sample.push_back("heaviest", std::move(heaviest));
  sample.push_back("system", contention::summarize(others, load1, cores));
  return sample;
}

}  // namespace

orvex_json::Value sample_from_listing(std::string_view listing, std::uint32_t pid, std::uint64_t at_ms,
                                      std::optional<double> load1, std::uint32_t cores) {
  return sample_of(parse_listing(listing), pid, at_ms, load1, cores);
}

std::optional<orvex_json::Value> sample_tree(std::uint32_t pid) {
  const std::optional<Listing> listing = list_processes();
  if (!listing) return std::nullopt;
  const std::uint64_t at_ms = since_start();
  std::vector<Proc> procs = parse_listing(orvex_json::lossy_utf8(listing->text));
  // The listing program is this process's child while it runs; it is the sampler's tool, not part
  // of the tree it measures.
  std::erase_if(procs, [&](const Proc& p) { return p.pid == listing->lister; });
  return sample_of(procs, pid, at_ms, load_average(), contention::cores());
}

bool start_resource_sampler(std::chrono::milliseconds every, Recorder& into) {
  try {
    std::thread sampler = orvex_thread::start("perf-resources", [every, &into] {
      const auto own = static_cast<std::uint32_t>(::getpid());
      for (;;) {
        std::this_thread::sleep_for(every);
        try {
          if (auto sample = sample_tree(own)) into.resources(std::move(*sample));
        } catch (...) {
          // A round that fails (out of memory) leaves the ring as it was; the next one tries again.
        }
      }
    });
    sampler.detach();
    return true;
  } catch (...) {
    return false;
  }
}

void start_resource_sampler() { start_resource_sampler(kEvery, recorder()); }

std::optional<orvex_json::Value> contention_now() {
  const std::optional<orvex_json::Value> latest = recorder().latest_resources();
  if (!latest) return std::nullopt;
  const orvex_json::Value* system = latest->find("system");
  const orvex_json::Value* at = latest->find("atMs");
  if (system == nullptr || !system->is_object() || at == nullptr) return std::nullopt;
  const std::optional<std::uint64_t> at_ms = at->to_u64();
  if (!at_ms) return std::nullopt;
  const std::uint64_t now = since_start();
  orvex_json::Value now_system = *system;
  now_system.as_object().set("ageMs", now > *at_ms ? now - *at_ms : 0);
  return now_system;
}

}  // namespace orvex_telemetry::perf
