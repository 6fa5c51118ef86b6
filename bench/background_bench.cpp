// A workspace background's video as the web view reads it: 1 MiB ranges of a 100 MiB file, at
// offsets drawn from a fixed seed, the same sequence for both sides and the same reader taking the
// bytes into one buffer.
//   - wmbg: the request a web view's "wmbg" load makes, minus WebKit: the native views' scheme
//     handler (`orvex_canvas::background::scheme_handler` over `serve`) asked by "host-ui" for
//     "bytes=<off>-<off+1MiB-1>", its body reader called until the end, as the GTK layer's stream
//     does, each chunk copied into the buffer.
//   - nginx: the same file served by nginx on 127.0.0.1 with sendfile on, one HTTP/1.1 GET with the
//     same Range over one kept-alive connection (no connecting in the timed part: both favour
//     nginx), the head and the Content-Length body read into the buffer with large reads.
// The two take turns going first from one iteration to the next. Goal: wmbg p95 ≤ 1.5 × nginx p95.
// Counters: p50_us and p95_us of each side and p95_ratio (wmbg over nginx).
//
// The file is real (random bytes, not sparse), in nginx's folder, and set as the global background
// of a settings file in the same temp folder; after the first rounds it is in the page cache.
#include <benchmark/benchmark.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "bench/paired.h"
#include "bench/percentile.h"
#include "desktop/canvas/background.h"
#include "desktop/settings/store.h"
#include "desktop/host/testing/fake_host.h"
#include "libs/testing/files.h"
#include "libs/testing/nginx.h"
#include "libs/testing/port_client.h"

namespace {

namespace fs = std::filesystem;
namespace background = orvex_canvas::background;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kFileSize = 100ull << 20;
constexpr std::uint64_t kRange = 1ull << 20;
constexpr int kIterations = 1500;
constexpr unsigned kSeed = 2026;

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "bench: %s\n", why.c_str());
  std::exit(1);
}

std::string range_of(std::uint64_t offset) {
  return "bytes=" + std::to_string(offset) + "-" + std::to_string(offset + kRange - 1);
}

// The "wmbg" side: a host whose global background is the file, and the views' handler over it.
class Wmbg {
 public:
  Wmbg(const fs::path& settings, const fs::path& file)
      : store_(orvex_settings::settings::SettingsStore::empty(settings)), host_(orvex_testing::FakeHost::make()) {
    host_->set_settings(store_.get());
    auto saved = store_->update([&](orvex_settings::settings::Settings& s) {
      s.background = orvex_desktop_model::Background{"video", file.string()};
    });
    if (!saved) fail("cannot save the settings");
    url_ = background::url_for(file.string());
    handler_ = background::scheme_handler(host_);
  }

  // The range at `offset` into `into`; the bytes taken.
  std::size_t read(std::uint64_t offset, std::string& into) const {
    orvex_native_views::SchemeResponse answer = handler_({url_, range_of(offset), "host-ui"});
    if (answer.status != 206 || !answer.body) fail("wmbg answered " + std::to_string(answer.status));
    std::size_t got = 0;
    for (;;) {
      auto chunk = answer.body();
      if (!chunk) fail("wmbg: " + chunk.error());
      if (chunk->empty()) break;
      if (got + chunk->size() > into.size()) fail("wmbg sent more than the range");
      std::memcpy(into.data() + got, chunk->data(), chunk->size());
      got += chunk->size();
    }
    return got;
  }

 private:
  std::shared_ptr<orvex_settings::settings::SettingsStore> store_;
  std::shared_ptr<orvex_testing::FakeHost> host_;
  std::string url_;
  orvex_native_views::SchemeHandler handler_;
};

// The nginx side: one kept-alive connection, opened again only when nginx closes it.
class NginxClient {
 public:
  NginxClient(const orvex_testing::Nginx& nginx, std::string path) : port_(nginx.port()), path_(std::move(path)) {}

  // The range at `offset` into `into` (head first, then the body moved to the front); the body's
  // bytes.
  std::size_t read(std::uint64_t offset, std::string& into) {
    if (!connection_) connection_.emplace(port_);
    const std::string request =
        "GET " + path_ + " HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: " + range_of(offset) + "\r\n\r\n";
    if (!connection_->send(request)) fail("nginx: the request could not be sent");
    std::size_t have = 0;
    std::size_t head_end = std::string::npos;
    std::size_t total = 0;
    for (;;) {
      if (have == into.size()) fail("nginx sent more than the buffer holds");
      const ssize_t n = ::recv(connection_->fd(), into.data() + have, into.size() - have, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) fail("nginx closed the connection mid-answer");
      have += static_cast<std::size_t>(n);
      if (head_end == std::string::npos) {
        const std::string_view seen(into.data(), have);
        const std::size_t at = seen.find("\r\n\r\n");
        if (at == std::string_view::npos) continue;
        head_end = at + 4;
        const std::string_view head = seen.substr(0, head_end);
        if (!head.starts_with("HTTP/1.1 206")) fail("nginx answered " + std::string(head));
        const std::size_t length_at = head.find("\r\nContent-Length: ");
        if (length_at == std::string_view::npos) fail("nginx sent no Content-Length");
        total = head_end + std::stoull(std::string(head.substr(length_at + 18)));
        closing_ = head.find("\r\nConnection: close") != std::string_view::npos;
      }
      if (have >= total) break;
    }
    if (have != total) fail("nginx sent bytes past the body");
    std::memmove(into.data(), into.data() + head_end, total - head_end);
    if (closing_) connection_.reset();
    return total - head_end;
  }

 private:
  std::uint16_t port_;
  std::string path_;
  std::optional<orvex_testing::PortConnection> connection_;
  bool closing_ = false;
};

void BM_RangeOfA100MiBFile(benchmark::State& state) {
  orvex_testing::TempDir dir("orvex-background-bench");
  // nginx at its quickest: sendfile, and the connection kept for the whole run instead of closed
  // after its default count of requests.
  orvex_testing::Nginx nginx(orvex_testing::Nginx::Options{.server_config = "keepalive_requests 1000000; sendfile on;"});
  const fs::path file = nginx.root() / "loop.mp4";
  const std::string bytes = orvex_testing::random_bytes(kFileSize, kSeed);
  orvex_testing::write_file(file, bytes);
  const Wmbg wmbg(dir.path() / "settings.json", fs::canonical(file));
  NginxClient client(nginx, "/loop.mp4");

  std::mt19937_64 random(kSeed);
  std::uniform_int_distribution<std::uint64_t> pick(0, kFileSize - kRange);
  std::vector<std::uint64_t> offsets(kIterations);
  for (auto& offset : offsets) offset = pick(random);

  // Both sides answer the right bytes before anything is timed.
  std::string buffer(kRange + 64 * 1024, '\0');
  for (std::size_t i = 0; i < 8; ++i) {
    const std::string_view want(bytes.data() + offsets[i], kRange);
    if (wmbg.read(offsets[i], buffer) != kRange || std::string_view(buffer.data(), kRange) != want) {
      fail("wmbg answered other bytes");
    }
    if (client.read(offsets[i], buffer) != kRange || std::string_view(buffer.data(), kRange) != want) {
      fail("nginx answered other bytes");
    }
  }

  std::vector<double> ours;
  std::vector<double> theirs;
  ours.reserve(offsets.size());
  theirs.reserve(offsets.size());
  std::size_t at = 0;
  const auto timed = [&](auto read, std::vector<double>& into) {
    const auto started = Clock::now();
    const std::size_t got = read(offsets[at % offsets.size()], buffer);
    into.push_back(std::chrono::duration<double, std::micro>(Clock::now() - started).count());
    if (got != kRange) fail("a short answer");
    benchmark::DoNotOptimize(buffer.data());
  };
  orvex_bench::alternating(
      state, [&] { timed([&](std::uint64_t o, std::string& b) { return wmbg.read(o, b); }, ours); },
      [&] { timed([&](std::uint64_t o, std::string& b) { return client.read(o, b); }, theirs); }, [&] { ++at; });

  const double ours_p95 = orvex_bench::percentile(ours, 95);
  const double theirs_p95 = orvex_bench::percentile(theirs, 95);
  state.counters["wmbg_p50_us"] = orvex_bench::percentile(ours, 50);
  state.counters["wmbg_p95_us"] = ours_p95;
  state.counters["nginx_p50_us"] = orvex_bench::percentile(theirs, 50);
  state.counters["nginx_p95_us"] = theirs_p95;
  state.counters["p95_ratio"] = theirs_p95 > 0 ? ours_p95 / theirs_p95 : 0;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 2 * kRange));
}
BENCHMARK(BM_RangeOfA100MiBFile)->Iterations(kIterations)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
