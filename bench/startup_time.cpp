// Start-up time of the desktop program, headless: from just before exec until its command port
// accepts a connection, by this program's clock; then its resident memory once idle.
//
//   startup-time [orvex-desktop] [runs]
//
// Each run starts the program in a temporary HOME on a port chosen here, polls that port every
// 200 µs, waits a second after it accepts, reads VmRSS and ends the program with SIGTERM.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "libs/platform/process/spawn.h"

namespace {

using Clock = std::chrono::steady_clock;

// A port free right now, from the system.
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

bool accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

long rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string program = argc > 1 ? argv[1] : "build-bench/bin/orvex-desktop";
  const int runs = argc > 2 ? std::atoi(argv[2]) : 10;
  std::vector<double> millis;
  std::vector<long> rss;
  for (int run = 0; run < runs; ++run) {
    const std::filesystem::path home = std::filesystem::temp_directory_path() / ("orvex-startup-" + std::to_string(::getpid()) + "-" + std::to_string(run));
    std::filesystem::create_directories(home);
    const int port = free_port();
    orvex_process::Spawn spawn{.program = program};
    spawn.env = {{"HOME", home.string()}, {"VAVOVEZ_ER_PORT", std::to_string(port)}, {"VAVOVEZ_ER_SETTINGS", ""},
                 {"ORVEX_SECRETS_FILE", (home / "secrets.json").string()}};
    const Clock::time_point started = Clock::now();
    auto pid = orvex_process::spawn(spawn);
    if (!pid) {
      std::fprintf(stderr, "startup-time: cannot start %s\n", program.c_str());
      return 2;
    }
    while (!accepts(port)) {
      if (Clock::now() - started > std::chrono::seconds(10)) {
        std::fprintf(stderr, "startup-time: the port did not accept within 10 s\n");
        ::kill(*pid, SIGKILL);
        return 1;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    millis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    rss.push_back(rss_kib(*pid));
    ::kill(*pid, SIGTERM);
    orvex_process::wait_for(*pid);
    std::filesystem::remove_all(home);
  }
  std::sort(millis.begin(), millis.end());
  std::sort(rss.begin(), rss.end());
  std::printf("start-up to the port accepting, %d runs: median %.1f ms, max %.1f ms (goal < 150 ms)\n", runs,
              millis[millis.size() / 2], millis.back());
  std::printf("idle resident memory after start-up: median %.1f MiB (goal < 60 MiB)\n", rss[rss.size() / 2] / 1024.0);
  return 0;
}
