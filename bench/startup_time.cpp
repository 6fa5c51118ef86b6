// Start-up time of the desktop program, headless: from just before exec until its command port
// accepts a connection, by this program's clock; then its resident memory once idle and settled.
//
//   startup-time [orvex-desktop] [runs]
//
// Each run starts the program in a temporary HOME on a port chosen here, polls that port every
// 200 µs, and once it accepts reads the resident memory of the whole process tree (the program and
// every process below it; code mode's esbuild service is one of them from 1.5 s after the start,
// when the isolate pre-warm transpiles the script bootstrap with it, before any script runs) every
// 500 ms. The memory counts as settled no sooner than 5 s after the port accepted (start-up work
// such as the housekeeping goes on after it), once the tree's total has not grown for 2 s (at most
// 30 s). Then the program ends with SIGTERM.
// The program's own memory is split into anonymous, file-backed and shared memory (the status
// file's RssAnon, RssFile, RssShmem), next to its thread count and its children's memory.
//
// Those runs are first starts: the memory's boot creates the profile's first memory. Start-up alone
// is then timed for a start whose memory boot fails at once (a relative memory root), and for
// profiles whose memory was made beforehand, copied into each run's HOME: one memory of 10,000
// messages, and ten memories of 1,000 messages each (the boot's recovery opens every one).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/memory_profile.h"
#include "bench/port_probe.h"
#include "bench/process_tree.h"
#include "libs/platform/process/spawn.h"

namespace {

using Clock = std::chrono::steady_clock;

using orvex_bench::port_probe::accepts;
using orvex_bench::port_probe::free_port;

// What /proc/<pid>/status says of one process, in KiB (threads: a count); -1 when it is gone.
struct Status {
  long rss = -1;
  long anon = -1;
  long file = -1;
  long shmem = -1;
  long threads = -1;
};

Status status_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  Status status;
  std::string line;
  const auto field = [&line](const char* name, long& into) {
    const std::size_t n = std::strlen(name);
    if (line.compare(0, n, name) == 0) into = std::strtol(line.c_str() + n, nullptr, 10);
  };
  while (std::getline(in, line)) {
    field("VmRSS:", status.rss);
    field("RssAnon:", status.anon);
    field("RssFile:", status.file);
    field("RssShmem:", status.shmem);
    field("Threads:", status.threads);
  }
  return status;
}

// One reading of the tree's memory, in KiB.
struct TreeMemory {
  Status main;
  long children = 0;
  std::size_t child_count = 0;
  long total() const { return main.rss + children; }
};

TreeMemory tree_memory(pid_t pid) {
  TreeMemory memory{status_of(pid)};
  for (const pid_t child : orvex_bench::process_tree::descendants(pid)) {
    const Status status = status_of(child);
    if (status.rss < 0) continue;
    memory.children += status.rss;
    ++memory.child_count;
  }
  return memory;
}

// The tree's memory once settled: read every 500 ms, from `accepted` + 5 s on, until the total has
// not grown for the last 2 s (four readings), or 30 s after `accepted`.
TreeMemory settled_memory(pid_t pid, Clock::time_point accepted) {
  constexpr auto kEvery = std::chrono::milliseconds(500);
  constexpr std::size_t kFlat = 4;
  std::vector<TreeMemory> readings;
  for (;;) {
    readings.push_back(tree_memory(pid));
    const Clock::time_point now = Clock::now();
    if (now - accepted >= std::chrono::seconds(5) && readings.size() > kFlat) {
      const long before = readings[readings.size() - 1 - kFlat].total();
      bool grew = false;
      for (std::size_t i = readings.size() - kFlat; i < readings.size(); ++i) grew |= readings[i].total() > before;
      if (!grew) return readings.back();
    }
    if (now - accepted >= std::chrono::seconds(30)) return readings.back();
    std::this_thread::sleep_for(kEvery);
  }
}

double mb(long kib) { return kib * 1024.0 / 1e6; }

template <class T, class Key>
T median_by(std::vector<T> values, Key key) {
  std::sort(values.begin(), values.end(), [&](const T& a, const T& b) { return key(a) < key(b); });
  return values[values.size() / 2];
}

// One start of the program in `home`: the time until its port accepted, and the settled memory of
// its tree when `settle` holds; then it is ended with SIGTERM. None when it did not come up.
struct Started {
  double ms = 0;
  TreeMemory memory;
};
std::optional<Started> start_once(const std::string& program, const std::filesystem::path& home,
                                  const std::vector<std::pair<std::string, std::string>>& extra, bool settle) {
  const int port = free_port();
  orvex_process::Spawn spawn{.program = program};
  spawn.env = {{"HOME", home.string()}, {"VAVOVEZ_ER_PORT", std::to_string(port)}, {"VAVOVEZ_ER_SETTINGS", ""},
               {"ORVEX_SECRETS_FILE", (home / "secrets.json").string()}};
  spawn.env.insert(spawn.env.end(), extra.begin(), extra.end());
  const Clock::time_point started = Clock::now();
  auto pid = orvex_process::spawn(spawn);
  if (!pid) {
    std::fprintf(stderr, "startup-time: cannot start %s\n", program.c_str());
    return std::nullopt;
  }
  while (!accepts(port)) {
    if (Clock::now() - started > std::chrono::seconds(10)) {
      std::fprintf(stderr, "startup-time: the port did not accept within 10 s\n");
      ::kill(*pid, SIGKILL);
      orvex_process::wait_for(*pid);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  const Clock::time_point accepted = Clock::now();
  Started out{std::chrono::duration<double, std::milli>(accepted - started).count(), {}};
  if (settle) out.memory = settled_memory(*pid, accepted);
  ::kill(*pid, SIGTERM);
  orvex_process::wait_for(*pid);
  return out;
}

std::filesystem::path run_home(int run) {
  return std::filesystem::temp_directory_path() /
         ("orvex-startup-" + std::to_string(::getpid()) + "-" + std::to_string(run));
}

// Start-up alone over `runs` starts, each in a fresh HOME that is a copy of `prepared` (an empty
// HOME without one); its median and maximum, or none when a start failed.
std::optional<std::pair<double, double>> timed_starts(const std::string& program, int runs,
                                                      const std::optional<std::filesystem::path>& prepared,
                                                      const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<double> millis;
  for (int run = 0; run < runs; ++run) {
    const std::filesystem::path home = run_home(run);
    std::filesystem::remove_all(home);
    if (prepared) {
      std::filesystem::copy(*prepared, home, std::filesystem::copy_options::recursive);
    } else {
      std::filesystem::create_directories(home);
    }
    const std::optional<Started> started = start_once(program, home, extra, false);
    std::filesystem::remove_all(home);
    if (!started) return std::nullopt;
    millis.push_back(started->ms);
  }
  std::sort(millis.begin(), millis.end());
  return std::make_pair(millis[millis.size() / 2], millis.back());
}

// A HOME whose memory root holds `memories` memories of `messages` messages each.
std::filesystem::path prepared_home(const std::string& name, int memories, int messages) {
  const std::filesystem::path home =
      std::filesystem::temp_directory_path() / ("orvex-startup-" + std::to_string(::getpid()) + "-" + name);
  std::filesystem::remove_all(home);
  std::filesystem::create_directories(home / ".orvex-desktop");
  orvex_engine::Engine engine{2, 4};
  (void)orvex_bench::memory_profile::make(engine, home / ".orvex-desktop", memories, messages);
  return home;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string program = argc > 1 ? argv[1] : "build-bench/bin/orvex-desktop";
  const int runs = argc > 2 ? std::atoi(argv[2]) : 10;
  std::vector<double> millis;
  std::vector<TreeMemory> memory;
  for (int run = 0; run < runs; ++run) {
    const std::filesystem::path home = run_home(run);
    std::filesystem::create_directories(home);
    const std::optional<Started> started = start_once(program, home, {}, true);
    std::filesystem::remove_all(home);
    if (!started) return 1;
    millis.push_back(started->ms);
    memory.push_back(started->memory);
  }
  std::sort(millis.begin(), millis.end());
  std::printf("start-up to the port accepting, %d runs: median %.1f ms, max %.1f ms (goal < 150 ms)\n", runs,
              millis[millis.size() / 2], millis.back());
  const TreeMemory tree = median_by(memory, [](const TreeMemory& m) { return m.total(); });
  const TreeMemory main = median_by(memory, [](const TreeMemory& m) { return m.main.rss; });
  std::printf("idle resident memory, settled, whole tree: median %.1f MB (goal <= 60 MB): the program %.1f MB, "
              "%zu children %.1f MB\n",
              mb(tree.total()), mb(tree.main.rss), tree.child_count, mb(tree.children));
  std::printf("idle resident memory, settled, the program: median %.1f MB (goal <= 45 MB): anonymous %.1f MB, "
              "file-backed %.1f MB, shared %.1f MB; %ld threads\n",
              mb(main.main.rss), mb(main.main.anon), mb(main.main.file), mb(main.main.shmem), main.main.threads);

  struct Kind {
    const char* what;
    std::optional<std::filesystem::path> prepared;
    std::vector<std::pair<std::string, std::string>> env;
  };
  std::vector<Kind> kinds;
  kinds.push_back({"a memory boot that fails at once", std::nullopt, {{"ORVEX_MEMORY_ENGINE", "relative"}}});
  try {
    kinds.push_back({"one memory of 10,000 messages", prepared_home("one", 1, 10'000), {}});
    kinds.push_back({"ten memories of 1,000 messages", prepared_home("ten", 10, 1'000), {}});
  } catch (const std::exception& e) {
    std::fprintf(stderr, "startup-time: the memory profiles could not be made: %s\n", e.what());
    return 1;
  }
  int status = 0;
  for (const Kind& kind : kinds) {
    const auto timed = timed_starts(program, runs, kind.prepared, kind.env);
    if (kind.prepared) std::filesystem::remove_all(*kind.prepared);
    if (!timed) {
      status = 1;
      continue;
    }
    std::printf("start-up to the port accepting with %s, %d runs: median %.1f ms, max %.1f ms\n", kind.what, runs,
                timed->first, timed->second);
  }
  return status;
}
