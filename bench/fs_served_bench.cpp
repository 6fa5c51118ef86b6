// "fs.find" and "fs.search" as a client sees them: HTTP POST /command calls to the real server in
// front of a real core (a temporary HOME), paging with the cursor until the command is done, each
// call on a new connection, from connecting to the whole answer read. Beside them, in the same
// iteration and on the same tree, the programs a person would run instead, as child processes with
// their output read to the end: `find -type f`, `find -printf '%s %p\n'` (which, like the command,
// looks at every entry for its size) and, in a git clone, `git ls-files -co` for the find; `grep -rF` (leaving out .git, which "fs.search" never enters) and `rg -F` for the search.
// Between them the same command called in this process without the port ("bare"), which shows
// what the port adds. The command and the programs take turns going first from one iteration to
// the next, and the bench prints each ratio of the command's time to the others' as a counter. Goals: "fs.find" ≤ 1.5 × `find -type
// f`, "fs.search" of a common literal ≤ 1.5 × `grep -rF`.
//
// The trees: a clone of this repository (`git clone` of the checkout the bench was built in)
// and a copy of /usr/include, both inside the core's HOME, which is
// the folder the commands may read without asking. Every file is in the page cache after the
// first round.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bench/fail.h"
#include "desktop/codemode/fs_find/fs_find.h"
#include "desktop/shell/core/core.h"
#include "desktop/shell/server/server.h"
#include "desktop/surface/builtin.h"
#include "desktop/surface/contract.h"
#include "bench/child_lines.h"
#include "bench/served_core.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/read.h"
#include "libs/platform/process/spawn.h"
#include "libs/testing/env.h"
#include "libs/testing/files.h"
#include "libs/testing/port_client.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kToken = "fs-served-bench-token-0123456789ab";

// The checkout this bench was built in: the nearest folder above the program that holds ".git".
fs::path checkout() {
  std::error_code ec;
  for (fs::path at = fs::read_symlink("/proc/self/exe", ec).parent_path(); !at.empty() && at != at.parent_path();
       at = at.parent_path()) {
    if (fs::exists(at / ".git", ec)) return at;
  }
  throw std::runtime_error("the bench does not lie inside a git checkout");
}

bool run_quietly(orvex_process::Spawn spawn) {
  spawn.search_path = true;
  auto pid = orvex_process::spawn(spawn);
  if (!pid) return false;
  auto status = orvex_process::wait_for(*pid);
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

// The core in a temporary HOME with the real server in front of it, and the two trees, for the
// whole run.
struct Served {
  orvex_testing::SavedEnv saved{"HOME", "VAVOVEZ_ER_SETTINGS", "ORVEX_SECRETS_FILE", "DOZAVUZ_IZ_ERIZE_RE"};
  orvex_testing::TempDir home{"orvex-fs-served-bench"};
  orvex_engine::Engine engine{4, 8};
  orvex_bench::ServedCore served_core;
  std::shared_ptr<orvex_desktop::api::Core>& core = served_core.core;
  std::optional<orvex_desktop::ws::Listener>& listener = served_core.listener;

  fs::path clone() const { return home.path() / "clone"; }
  fs::path include() const { return home.path() / "include"; }

  Served() {
    if (!run_quietly({.program = "git", .args = {"clone", "-q", "--no-hardlinks", checkout().native(), clone().native()}}))
      throw std::runtime_error("git clone of the checkout failed");
    if (!run_quietly({.program = "cp", .args = {"-a", "/usr/include", include().native()}}))
      throw std::runtime_error("copying /usr/include failed");
    served_core.start(engine, home.path(), kToken);
  }
  ~Served() {
    served_core.stop();
    engine.shutdown();
  }
};

Served& served() {
  static Served instance;
  return instance;
}

// The JSON text of the string member `key` at its last place in `body`, quotes included, as it
// goes back into the next request; none when there is none.
std::optional<std::string_view> string_member(std::string_view body, std::string_view key) {
  const std::string needle = "\"" + std::string(key) + "\":\"";
  const std::size_t at = body.rfind(needle);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t open = at + needle.size() - 1;
  for (std::size_t i = open + 1; i < body.size(); ++i) {
    if (body[i] == '\\') {
      ++i;
    } else if (body[i] == '"') {
      return body.substr(open, i + 1 - open);
    }
  }
  return std::nullopt;
}

std::size_t occurrences(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// What a whole paged command gave: the records listed (entries or matches) and the calls made.
struct Paged {
  std::size_t records = 0;
  std::size_t calls = 0;
};

// Calls the command with `args` (a JSON object's members, without braces) until it gives no
// cursor; each answer must be a success.
Paged page_through(std::uint16_t port, std::string_view command, const std::string& args) {
  Paged out;
  std::string cursor;
  for (;;) {
    std::string body = R"({"cmd":")" + std::string(command) + R"(","args":{)" + args;
    if (!cursor.empty()) body += R"(,"cursor":)" + cursor;
    body += "}}";
    const std::string request =
        orvex_testing::http_request("POST", "/command", body, "Bearer " + std::string(kToken));
    const std::string answer = orvex_testing::http_exchange(port, request);
    ++out.calls;
    const std::size_t head_end = answer.find("\r\n\r\n");
    const std::string_view reply =
        head_end == std::string::npos ? std::string_view() : std::string_view(answer).substr(head_end + 4);
    if (!reply.starts_with(R"({"ok":true,)")) {
      std::fprintf(stderr, "fs served bench: %s answered %.*s\n", std::string(command).c_str(),
                   static_cast<int>(std::min<std::size_t>(reply.size(), 400)), reply.data());
      std::exit(1);
    }
    // Every record of either command starts with its path; the error records come after them.
    const std::size_t errors = reply.rfind(R"("errors":[)");
    out.records += occurrences(reply.substr(0, errors), R"({"path":)");
    const auto next = string_member(reply, "cursor");
    if (!next) return out;
    cursor = std::string(*next);
  }
}

// The same command called in this process, without the port: what the port adds to the command.
Paged page_in_process(std::string_view command, const std::string& args) {
  Paged out;
  auto given = orvex_json::read("{" + args + "}");
  if (!given) {
    std::fprintf(stderr, "fs served bench: arguments do not read\n");
    std::exit(1);
  }
  for (;;) {
    auto reply = orvex_codemode_host::fs_find::discover(command, *given, served().core->walk_listings());
    ++out.calls;
    if (!reply) {
      std::fprintf(stderr, "fs served bench: %s failed in process: %s\n", std::string(command).c_str(),
                   reply.error().message.c_str());
      std::exit(1);
    }
    const auto* records = reply->find(command == "fs.find" ? "entries" : "matches");
    out.records += records->as_array().size();
    const auto* cursor = reply->find("cursor");
    if (cursor == nullptr) return out;
    given->as_object().set("cursor", orvex_json::Value(cursor->as_string()));
  }
}

std::string quoted(const fs::path& path) { return "\"" + path.native() + "\""; }

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// One paired round after another: the command, then each program, the order turned round every
// other iteration. Each side's mean time and the command's over each program's go into counters.
struct Peer {
  std::string name;
  orvex_process::Spawn spawn;
  std::vector<int> ok = {0};
};

void paired(benchmark::State& state, std::string_view command, const std::string& args, std::vector<Peer> peers) {
  const std::uint16_t port = served().listener->port();
  Clock::duration command_time{};
  Clock::duration bare_time{};
  std::vector<Clock::duration> peer_time(peers.size());
  std::vector<std::size_t> peer_lines(peers.size());
  Paged paged;
  std::size_t round = 0;
  for (auto _ : state) {
    auto run_command = [&] {
      const auto start = Clock::now();
      paged = page_through(port, command, args);
      command_time += Clock::now() - start;
    };
    if (round % 2 == 0) run_command();
    const auto bare_start = Clock::now();
    const Paged bare = page_in_process(command, args);
    bare_time += Clock::now() - bare_start;
    for (std::size_t p = 0; p < peers.size(); ++p) {
      const auto start = Clock::now();
      const auto lines = orvex_bench::output_lines(peers[p].spawn, peers[p].ok);
      peer_time[p] += Clock::now() - start;
      if (!lines) {
        orvex_bench::fail(state, (peers[p].name + " did not run").c_str());
        return;
      }
      peer_lines[p] = *lines;
    }
    if (round % 2 == 1) run_command();
    ++round;
    if (bare.records != paged.records || bare.calls != paged.calls) {
      orvex_bench::fail(state, "the port and the bare command gave different pages");
      return;
    }
  }
  const double rounds = static_cast<double>(state.iterations());
  state.counters["served_ms"] = ms(command_time) / rounds;
  state.counters["bare_ms"] = ms(bare_time) / rounds;
  state.counters["served_over_bare"] = ms(command_time) / ms(bare_time);
  state.counters["records"] = static_cast<double>(paged.records);
  state.counters["calls"] = static_cast<double>(paged.calls);
  for (std::size_t p = 0; p < peers.size(); ++p) {
    state.counters[peers[p].name + "_ms"] = ms(peer_time[p]) / rounds;
    state.counters[peers[p].name + "_lines"] = static_cast<double>(peer_lines[p]);
    state.counters["served_over_" + peers[p].name] = ms(command_time) / ms(peer_time[p]);
  }
}

// The whole tree as "fs.find" lists it (folders too, ignore files honoured), as deep as it goes.
std::string find_args(const fs::path& root) {
  return R"("roots":[)" + quoted(root) + R"(],"limit":2000,"maxDepth":64)";
}

// "fs.find" gives every entry's size, which takes a look at each entry; `find -type f` reads only
// the folders (their listings give the types). `find -printf '%s %p\n'` looks at every entry for
// its size as "fs.find" does: the like-for-like peer.
Peer find_sized(const fs::path& root) {
  return {"find_sized", {.program = "find", .args = {root.native(), "-printf", "%s %p\n"}}};
}

void BM_FindClone(benchmark::State& state) {
  const fs::path root = served().clone();
  paired(state, "fs.find", find_args(root),
         {{"find", {.program = "find", .args = {root.native(), "-type", "f"}}},
          find_sized(root),
          {"git_ls_files", {.program = "git", .args = {"-C", root.native(), "ls-files", "-co"}}}});
}
BENCHMARK(BM_FindClone)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

void BM_FindUsrInclude(benchmark::State& state) {
  const fs::path root = served().include();
  paired(state, "fs.find", find_args(root),
         {{"find", {.program = "find", .args = {root.native(), "-type", "f"}}}, find_sized(root)});
}
BENCHMARK(BM_FindUsrInclude)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// A case-sensitive literal search; grep and rg exit 1 when nothing matched.
void search(benchmark::State& state, const fs::path& root, std::string_view literal) {
  const std::string args = R"("roots":[)" + quoted(root) + R"(],"limit":2000,"maxDepth":64,"text":")" +
                           std::string(literal) + R"(","caseSensitive":true)";
  paired(state, "fs.search", args,
         {{"grep", {.program = "grep", .args = {"-rF", "--exclude-dir=.git", "--", std::string(literal), root.native()}}, {0, 1}},
          {"rg", {.program = "rg", .args = {"-F", "--no-config", "--", std::string(literal), root.native()}}, {0, 1}}});
}

// Common: "include" is on 14,000 lines of the clone and 137,000 of /usr/include; rare: a word
// only this bench and search_bench.cpp hold.
void BM_SearchCommonClone(benchmark::State& state) { search(state, served().clone(), "include"); }
void BM_SearchRareClone(benchmark::State& state) { search(state, served().clone(), "quasarFlume"); }
void BM_SearchCommonUsrInclude(benchmark::State& state) { search(state, served().include(), "include"); }
void BM_SearchRareUsrInclude(benchmark::State& state) { search(state, served().include(), "quasarFlume"); }
BENCHMARK(BM_SearchCommonClone)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_SearchRareClone)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_SearchCommonUsrInclude)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_SearchRareUsrInclude)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace

