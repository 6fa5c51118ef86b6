// The first frame of the real windowed program beside a bare GTK + WebKitGTK peer, and the
// program's idle cost once it has drawn.
//
//   bench_first_frame [--benchmark_filter=...]
//
// Needs an X server: with DISPLAY unset the bench starts Xvfb (1920x1200x24) itself; either way it
// starts openbox on it when no window manager runs there and openbox is installed.
//
// FirstFrame: each iteration starts, one after the other in alternating order, the real
// orvex-desktop (a temporary HOME, port 0, the test frontend copied to <working folder>/dist) and
// the peer (bench/first_frame_peer.cpp: the same page from the same folder at 1440 × 900). For each
// the clock starts just before exec; the bench finds the window by name ("Orvex", "Orvex peer")
// and reads the pixel at its centre with XGetImage until the page shows its colour, rgb(0, 128,
// 96), which it takes only once its two calls to the program were answered. That time is the
// program's first frame; the program's own "firstFrame" mark (ms since its start, from its log) is
// read beside it. Then both are killed with their process groups.
// Counters: ours_p50_ms / bare_p50_ms (and p95), mark_p50_ms, ratio = ours p50 over bare p50
// (goals: ours p50 <= 500 ms, ratio <= 1.3).
//
// Idle: starts the program as above, waits for the colour, lets it settle 5 s, then reads
// utime + stime of /proc/<pid>/stat across 30 s: cpu_pct is the share of one core the program's
// own process used (goal < 1 %); rss_mb its VmRSS at the end.
//
// PortAnswering: the program with windows beside itself headless, from exec to its command port
// accepting (see BM_PortAnswering).
//
// IdleTree: the program and the peer at rest, each 10 s after its colour showed: the PSS of each
// process tree, of its WebKit processes and of its main process, and the count of web processes
// (see BM_IdleTree).
#include <benchmark/benchmark.h>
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
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "bench/fail.h"
#include "bench/gtk_bench.h"
#include "bench/port_probe.h"
#include "bench/process_tree.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/process/spawn.h"
#include "libs/testing/files.h"

// Last: Xlib's macros clash with names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#ifndef ORVEX_DESKTOP_BINARY
#error "ORVEX_DESKTOP_BINARY must name the program"
#endif
#ifndef ORVEX_FIRST_FRAME_PEER
#error "ORVEX_FIRST_FRAME_PEER must name the bare peer"
#endif
#ifndef ORVEX_TEST_FRONTEND
#error "ORVEX_TEST_FRONTEND must name the test frontend folder"
#endif

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr unsigned long kPageColour = 0x008060;  // rgb(0, 128, 96)
// How long one start may take before the bench gives up on it.
constexpr std::chrono::seconds kStartLimit{60};
constexpr std::chrono::seconds kSettle{5};
constexpr std::chrono::seconds kIdleSpan{30};

// The X display the bench and its children use (":N").
std::string& display_name() {
  static std::string name;
  return name;
}

int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

// The first window below `parent` (depth first) whose name is exactly `name`.
Window find_named(Display* display, Window parent, const char* name) {
  char* own = nullptr;
  if (XFetchName(display, parent, &own) != 0 && own != nullptr) {
    const bool same = std::strcmp(own, name) == 0;
    XFree(own);
    if (same) return parent;
  }
  Window root = 0;
  Window up = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, parent, &root, &up, &children, &count) == 0) return 0;
  Window found = 0;
  for (unsigned int i = 0; i < count && found == 0; ++i) found = find_named(display, children[i], name);
  if (children != nullptr) XFree(children);
  return found;
}

// The colour at the centre of the viewable window named `name`, or none.
std::optional<unsigned long> centre_pixel(Display* display, const char* name) {
  const Window window = find_named(display, DefaultRootWindow(display), name);
  if (window == 0) return std::nullopt;
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, window, &attributes) == 0 || attributes.map_state != IsViewable) {
    return std::nullopt;
  }
  XImage* image = XGetImage(display, window, attributes.width / 2, attributes.height / 2, 1, 1, AllPlanes, ZPixmap);
  if (image == nullptr) return std::nullopt;
  const unsigned long pixel = XGetPixel(image, 0, 0) & 0xffffff;
  XDestroyImage(image);
  return pixel;
}

// Whether a window manager runs on the display (it names itself on the root window).
bool window_manager_runs(Display* display) {
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  Atom type = 0;
  int format = 0;
  unsigned long items = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  const int got = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type,
                                     &format, &items, &after, &data);
  if (data != nullptr) XFree(data);
  return got == Success && items == 1;
}

// A started program with its own process group, killed with it when it goes.
struct Started {
  pid_t pid = -1;
  Clock::time_point exec;
  Started() = default;
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;
  ~Started() {
    if (pid <= 0) return;
    ::kill(-pid, SIGKILL);
    orvex_process::wait_for(pid);
  }
};

// One start: a HOME and a working folder with the frontend as `dist` under `dir`.
struct Run {
  orvex_testing::TempDir dir{"orvex-first-frame"};
  fs::path home = dir.path() / "home";
  fs::path cwd = dir.path() / "cwd";
  fs::path log = home / ".orvex-desktop" / "orvex.log";
  Started started;
  // The command port the program is started on; 0 lets it choose.
  int port = 0;
  // Started without a display, so the program runs headless.
  bool headless = false;

  Run() {
    fs::create_directories(home);
    fs::create_directories(cwd);
    fs::copy(ORVEX_TEST_FRONTEND, cwd / "dist", fs::copy_options::recursive);
  }

  bool start(const std::string& program, std::vector<std::string> args) {
    orvex_process::Spawn spawn{.program = program};
    spawn.args = std::move(args);
    spawn.own_process_group = true;
    spawn.working_dir = cwd.string();
    spawn.env = {{"HOME", home.string()},
                 {"DISPLAY", headless ? std::string() : display_name()},
                 {"NO_AT_BRIDGE", "1"},
                 {"VAVOVEZ_ER_PORT", std::to_string(port)},
                 {"VAVOVEZ_ER_TOKEN", "bench-token-0123456789"},
                 {"VAVOVEZ_ER_SETTINGS", ""},
                 {"VAVOVEZ_ER_LOG", log.string()},
                 {"ORVEX_SECRETS_FILE", (home / "secrets.json").string()},
                 {"DOZAVUZ_IZ_ERIZE_RE", (home / "tasks.sqlite").string()}};
    started.exec = Clock::now();
    auto pid = orvex_process::spawn(spawn);
    if (!pid) return false;
    started.pid = *pid;
    return true;
  }

  // Polls the window's centre until it shows the page's colour: the seconds since exec, or none.
  std::optional<double> until_coloured(Display* display, const char* name) const {
    for (;;) {
      if (centre_pixel(display, name) == kPageColour) {
        return std::chrono::duration<double>(Clock::now() - started.exec).count();
      }
      if (Clock::now() - started.exec > kStartLimit) return std::nullopt;
      int status = 0;
      if (::waitpid(started.pid, &status, WNOHANG) == started.pid) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // Polls the command port every 200 µs until it accepts: the seconds since exec, or none.
  std::optional<double> until_port_accepts() const {
    while (!orvex_bench::port_probe::accepts(port)) {
      if (Clock::now() - started.exec > kStartLimit) return std::nullopt;
      int status = 0;
      if (::waitpid(started.pid, &status, WNOHANG) == started.pid) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return std::chrono::duration<double>(Clock::now() - started.exec).count();
  }

  // The program's "firstFrame" mark from its log ("perf: startup firstFrame at <n>ms"), waiting
  // at most 5 s for the line to be written.
  std::optional<double> first_frame_mark() const {
    static const std::regex line("perf: startup firstFrame at ([0-9]+)ms");
    const Clock::time_point until = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < until) {
      const std::string text = orvex_fs::read_file(log).value_or(std::string());
      std::smatch m;
      if (std::regex_search(text, m, line)) return std::stod(m[1]) / 1e3;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }
};

struct XConnection {
  Display* display = XOpenDisplay(display_name().c_str());
  XConnection() {
    if (display != nullptr) XSetErrorHandler(ignore_x_errors);
  }
  ~XConnection() {
    if (display != nullptr) XCloseDisplay(display);
  }
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;
};

void BM_FirstFrame(benchmark::State& state) {
  XConnection x;
  if (x.display == nullptr) {
    orvex_bench::fail(state, "no X display");
    return;
  }
  std::vector<double> ours;
  std::vector<double> bare;
  std::vector<double> marks;
  bool ours_first = true;
  int iteration = 0;
  for (auto _ : state) {
    std::optional<double> program;
    std::optional<double> mark;
    std::optional<double> peer;
    const auto run_program = [&] {
      Run run;
      if (!run.start(ORVEX_DESKTOP_BINARY, {})) return;
      program = run.until_coloured(x.display, "Orvex");
      if (program) mark = run.first_frame_mark();
    };
    const auto run_peer = [&] {
      Run run;
      if (!run.start(ORVEX_FIRST_FRAME_PEER, {(run.cwd / "dist").string()})) return;
      peer = run.until_coloured(x.display, "Orvex peer");
    };
    if (ours_first) {
      run_program();
      run_peer();
    } else {
      run_peer();
      run_program();
    }
    ours_first = !ours_first;
    if (!program || !peer) {
      orvex_bench::fail(state, !program ? "the program's page never showed its colour"
                                   : "the peer's page never showed its colour");
      return;
    }
    ours.push_back(*program);
    bare.push_back(*peer);
    if (mark) marks.push_back(*mark);
    std::fprintf(stderr, "first frame %d: program %.0f ms (its firstFrame mark %s ms), peer %.0f ms\n", ++iteration,
                 *program * 1e3, mark ? std::to_string(static_cast<long>(*mark * 1e3)).c_str() : "none",
                 *peer * 1e3);
    state.SetIterationTime(*program);
  }
  orvex_bench::gtk::report(state, "ours_", ours);
  orvex_bench::gtk::report(state, "bare_", bare);
  if (!marks.empty()) state.counters["mark_p50_ms"] = orvex_bench::gtk::percentile(marks, 0.5) * 1e3;
  if (!ours.empty()) {
    state.counters["ratio"] = orvex_bench::gtk::percentile(ours, 0.5) / orvex_bench::gtk::percentile(bare, 0.5);
  }
}
BENCHMARK(BM_FirstFrame)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

// utime + stime of the process, in clock ticks; none when it is gone.
std::optional<unsigned long long> cpu_ticks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  // After the command: state (3), then fields 4 to 13, then utime (14) and stime (15).
  unsigned long long utime = 0;
  unsigned long long stime = 0;
  if (std::sscanf(stat.c_str() + close + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime,
                  &stime) != 2) {
    return std::nullopt;
  }
  return utime + stime;
}

// VmRSS of the process in KiB, or -1.
long rss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

void BM_Idle(benchmark::State& state) {
  XConnection x;
  if (x.display == nullptr) {
    orvex_bench::fail(state, "no X display");
    return;
  }
  const double ticks_per_second = static_cast<double>(::sysconf(_SC_CLK_TCK));
  for (auto _ : state) {
    Run run;
    if (!run.start(ORVEX_DESKTOP_BINARY, {}) || !run.until_coloured(x.display, "Orvex")) {
      orvex_bench::fail(state, "the program's page never showed its colour");
      return;
    }
    std::this_thread::sleep_for(kSettle);
    const auto before = cpu_ticks(run.started.pid);
    const Clock::time_point from = Clock::now();
    std::this_thread::sleep_for(kIdleSpan);
    const auto after = cpu_ticks(run.started.pid);
    const double span = std::chrono::duration<double>(Clock::now() - from).count();
    if (!before || !after) {
      orvex_bench::fail(state, "the program ended while idle");
      return;
    }
    const double cpu = static_cast<double>(*after - *before) / ticks_per_second / span * 100.0;
    const long rss = rss_kib(run.started.pid);
    state.counters["cpu_pct"] = cpu;
    state.counters["rss_mb"] = static_cast<double>(rss) * 1024.0 / 1e6;
    std::fprintf(stderr, "idle over %.1f s: %.2f %% of a core, VmRSS %.1f MB\n", span, cpu,
                 static_cast<double>(rss) * 1024.0 / 1e6);
    state.SetIterationTime(span);
  }
}
BENCHMARK(BM_Idle)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// What a settled process tree holds: its PSS, that of WebKit's processes (web and network) and of
// the root process, in MB, and how many web processes run in it.
struct TreeCost {
  double tree_mb = 0;
  double webkit_mb = 0;
  double main_mb = 0;
  double web_processes = 0;
};

TreeCost cost_of(pid_t root) {
  namespace tree = orvex_bench::process_tree;
  TreeCost cost;
  const auto mb = [](long kib) { return static_cast<double>(kib) * 1024.0 / 1e6; };
  cost.main_mb = mb(tree::pss_kib(root));
  cost.tree_mb = cost.main_mb;
  for (const pid_t pid : tree::descendants(root)) {
    const double own = mb(tree::pss_kib(pid));
    const std::string name = tree::name_of(pid);
    cost.tree_mb += own;
    // comm keeps 15 characters: "WebKitWebProces", "WebKitNetworkPr".
    if (name.starts_with("WebKitWebProc")) ++cost.web_processes;
    if (name.starts_with("WebKit")) cost.webkit_mb += own;
  }
  return cost;
}

// Runs the benchmark's iterations, each measuring both sides one after the other, alternating
// which goes first; `measure(true)` measures the program's side. False (the iteration skipped
// with `error`) when a side could not be measured.
template <typename Measure>
bool alternate_sides(benchmark::State& state, const char* error, Measure&& measure) {
  bool program_first = true;
  for (auto _ : state) {
    const Clock::time_point from = Clock::now();
    const bool measured = program_first ? measure(true) && measure(false) : measure(false) && measure(true);
    program_first = !program_first;
    if (!measured) {
      orvex_bench::fail(state, error);
      return false;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - from).count());
  }
  return true;
}

// The counters <name>_p50, <name>_min and <name>_max of `values`.
void range_counters(benchmark::State& state, const std::string& name, const std::vector<double>& values) {
  state.counters[name + "_p50"] = orvex_bench::gtk::percentile(values, 0.5);
  state.counters[name + "_min"] = *std::min_element(values.begin(), values.end());
  state.counters[name + "_max"] = *std::max_element(values.begin(), values.end());
}

// IdleTree: each iteration starts the program and the peer as FirstFrame does (alternating which
// goes first), waits for the page's colour, lets each settle 10 s and reads its process tree.
// Counters per side ("ours_", "bare_"): tree_mb, webkit_mb, main_mb (PSS, min / p50 / max) and
// web_processes (p50); tree_ratio, webkit_ratio and main_ratio of the medians (goal: tree <= 2).
void BM_IdleTree(benchmark::State& state) {
  XConnection x;
  if (x.display == nullptr) {
    orvex_bench::fail(state, "no X display");
    return;
  }
  constexpr std::chrono::seconds kTreeSettle{10};
  std::vector<TreeCost> ours;
  std::vector<TreeCost> bare;
  const auto measure = [&](bool program) -> bool {
    Run run;
    const bool started = program ? run.start(ORVEX_DESKTOP_BINARY, {})
                                 : run.start(ORVEX_FIRST_FRAME_PEER, {(run.cwd / "dist").string()});
    if (!started || !run.until_coloured(x.display, program ? "Orvex" : "Orvex peer")) return false;
    std::this_thread::sleep_for(kTreeSettle);
    const TreeCost cost = cost_of(run.started.pid);
    std::fprintf(stderr, "%s: tree %.0f MB, WebKit %.0f MB (%.0f web processes), main %.0f MB\n",
                 program ? "program" : "peer", cost.tree_mb, cost.webkit_mb, cost.web_processes, cost.main_mb);
    (program ? ours : bare).push_back(cost);
    return true;
  };
  if (!alternate_sides(state, "a page never showed its colour", measure)) return;
  const auto side = [&state](const std::string& prefix, const std::vector<TreeCost>& costs) {
    const auto field = [&](const char* name, double TreeCost::*member, bool range) {
      std::vector<double> values;
      for (const TreeCost& cost : costs) values.push_back(cost.*member);
      if (range) {
        range_counters(state, prefix + name, values);
      } else {
        state.counters[prefix + name] = orvex_bench::gtk::percentile(values, 0.5);
      }
    };
    field("tree_mb", &TreeCost::tree_mb, true);
    field("webkit_mb", &TreeCost::webkit_mb, true);
    field("main_mb", &TreeCost::main_mb, true);
    field("web_processes", &TreeCost::web_processes, false);
  };
  side("ours_", ours);
  side("bare_", bare);
  for (const char* name : {"tree_mb", "webkit_mb", "main_mb"}) {
    const std::string measure(name);
    state.counters[measure.substr(0, measure.size() - 3) + "_ratio"] =
        state.counters["ours_" + measure + "_p50"] / state.counters["bare_" + measure + "_p50"];
  }
}
BENCHMARK(BM_IdleTree)->Iterations(5)->UseManualTime()->Unit(benchmark::kSecond);

// PortAnswering: each iteration starts the program with windows and without (DISPLAY empty), in
// alternating order, each on a port chosen here, and times exec to the port accepting.
// Counters: windowed_ms / headless_ms (min, p50, max) and ratio = windowed p50 over headless p50
// (goal <= 1.5).
void BM_PortAnswering(benchmark::State& state) {
  std::vector<double> windowed;
  std::vector<double> headless;
  const auto measure = [&](bool with_windows) -> bool {
    Run run;
    run.port = orvex_bench::port_probe::free_port();
    run.headless = !with_windows;
    if (!run.start(ORVEX_DESKTOP_BINARY, {})) return false;
    const std::optional<double> at = run.until_port_accepts();
    if (!at) return false;
    (with_windows ? windowed : headless).push_back(*at * 1e3);
    return true;
  };
  if (!alternate_sides(state, "the port never accepted", measure)) return;
  range_counters(state, "windowed_ms", windowed);
  range_counters(state, "headless_ms", headless);
  state.counters["ratio"] = state.counters["windowed_ms_p50"] / state.counters["headless_ms_p50"];
}
BENCHMARK(BM_PortAnswering)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

// An X server of the bench's own: Xvfb choosing a free display, killed at the end.
struct OwnServer {
  pid_t xvfb = -1;
  pid_t wm = -1;
  ~OwnServer() {
    for (const pid_t pid : {wm, xvfb}) {
      if (pid <= 0) continue;
      ::kill(pid, SIGTERM);
      orvex_process::wait_for(pid);
    }
  }
};

bool start_xvfb(OwnServer& own) {
  int fds[2];
  if (::pipe(fds) != 0) return false;
  orvex_process::Spawn spawn{.program = "Xvfb", .search_path = true};
  spawn.args = {"-displayfd", "1", "-screen", "0", "1920x1200x24", "-nolisten", "tcp"};
  spawn.stdout_fd = fds[1];
  auto pid = orvex_process::spawn(spawn);
  ::close(fds[1]);
  if (!pid) {
    ::close(fds[0]);
    return false;
  }
  own.xvfb = *pid;
  std::string number;
  char c = 0;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
  ::close(fds[0]);
  if (number.empty()) return false;
  display_name() = ":" + number;
  return true;
}

// Starts openbox on the display unless a window manager runs there; waits until it does.
void start_window_manager(OwnServer& own) {
  Display* display = XOpenDisplay(display_name().c_str());
  if (display == nullptr) return;
  if (!window_manager_runs(display)) {
    orvex_process::Spawn spawn{.program = "openbox", .search_path = true};
    spawn.env = {{"DISPLAY", display_name()}};
    if (auto pid = orvex_process::spawn(spawn)) {
      own.wm = *pid;
      const Clock::time_point until = Clock::now() + std::chrono::seconds(10);
      while (!window_manager_runs(display) && Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    std::fprintf(stderr, "window manager: %s\n",
                 window_manager_runs(display) ? "openbox" : "none (openbox is not installed or did not start)");
  }
  XCloseDisplay(display);
}

}  // namespace

int main(int argc, char** argv) {
  OwnServer own;
  const char* display = std::getenv("DISPLAY");
  if (display != nullptr && *display != '\0') {
    display_name() = display;
  } else if (!start_xvfb(own)) {
    std::fprintf(stderr, "bench_first_frame: no DISPLAY and Xvfb did not start\n");
    return 1;
  }
  start_window_manager(own);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
