#include "libs/testing/nginx.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "libs/testing/programs.h"
#include "libs/testing/sockets.h"

extern char** environ;

namespace orvex_testing {

namespace {

using namespace std::chrono_literals;

std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

sockaddr_in loopback(const std::string& address, std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) {
    throw std::runtime_error("nginx fixture: not an IPv4 address: " + address);
  }
  return addr;
}

// A port nobody listens on right now.
std::uint16_t free_port() { return LoopbackSocket().port(); }

bool port_answers(const std::string& address, std::uint16_t port) {
  sockaddr_in addr = loopback(address, port);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

std::filesystem::path nginx_program() {
  if (auto found = find_program("nginx")) return *found;
  for (const char* candidate : {"/usr/sbin/nginx", "/usr/local/sbin/nginx"}) {
    if (::access(candidate, X_OK) == 0) return candidate;
  }
  throw std::runtime_error("nginx fixture: nginx is not installed (scripts/install-deps installs it)");
}

}  // namespace

Nginx::Nginx(Options options) : dir_("orvex-nginx"), root_(dir_.path() / "www"), options_(std::move(options)) {
  std::filesystem::create_directories(root_);
  std::filesystem::create_directories(dir_.path() / "temp");
  launch();
}

Nginx::~Nginx() { stop(); }

void Nginx::start(Options options) {
  stop();
  options_ = std::move(options);
  launch();
}

void Nginx::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  int status = 0;
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(1ms);
  }
  pid_ = -1;
}

std::string Nginx::url(std::string_view path) const {
  std::string out = (options_.tls ? "https://" : "http://") + options_.address + ":";
  out.append(std::to_string(port_));
  out.append(path);
  return out;
}

std::vector<std::string> Nginx::access_log() const {
  std::vector<std::string> lines;
  std::istringstream in(read_text(dir_.path() / "access.log"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void Nginx::launch() {
  const std::filesystem::path program = nginx_program();
  const std::filesystem::path& dir = dir_.path();
  const bool fixed_port = port_ != 0;  // a restart keeps its port
  for (int attempt = 0;; ++attempt) {
    if (!fixed_port) port_ = free_port();
    const std::string d = dir.string();
    std::string conf;
    conf.append("daemon off;\nmaster_process off;\nworker_processes 1;\n");
    conf.append("pid \"").append(d).append("/nginx.pid\";\n");
    conf.append("error_log \"").append(d).append("/error.log\" warn;\n");
    conf.append("events { worker_connections 256; }\n");
    conf.append("http {\n");
    conf.append("  log_format orvex '").append(options_.log_format).append("';\n");
    conf.append("  access_log \"").append(d).append("/access.log\" orvex;\n");
    for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
      conf.append("  ").append(kind).append("_temp_path \"").append(d).append("/temp/").append(kind).append("\";\n");
    }
    conf.append("  default_type application/octet-stream;\n");
    conf.append("  server {\n");
    conf.append("    listen ").append(options_.address).append(":").append(std::to_string(port_));
    conf.append(options_.tls ? " ssl;\n" : ";\n");
    if (options_.tls) {
      conf.append("    ssl_certificate \"").append(options_.tls->certificate.string()).append("\";\n");
      conf.append("    ssl_certificate_key \"").append(options_.tls->key.string()).append("\";\n");
    }
    conf.append("    root \"").append(root_.string()).append("\";\n");
    if (options_.limit_rate > 0) conf.append("    limit_rate ").append(std::to_string(options_.limit_rate)).append(";\n");
    conf.append("    ").append(options_.server_config).append("\n");
    conf.append("  }\n}\n");
    {
      std::ofstream out(dir / "nginx.conf", std::ios::binary | std::ios::trunc);
      out << conf;
      if (!out) throw std::runtime_error("nginx fixture: could not write the configuration");
    }

    const std::string prefix = d + "/";
    const std::string conf_path = d + "/nginx.conf";
    const std::string error_path = d + "/error.log";
    const std::string out_path = d + "/nginx.out";
    const std::string program_path = program.string();
    std::vector<char*> argv = {const_cast<char*>(program_path.c_str()),
                               const_cast<char*>("-p"),
                               const_cast<char*>(prefix.c_str()),
                               const_cast<char*>("-c"),
                               const_cast<char*>(conf_path.c_str()),
                               const_cast<char*>("-e"),
                               const_cast<char*>(error_path.c_str()),
                               nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // nginx writes its pid file only once its sockets listen; a stale one from a restart would
    // say so too early.
    const std::filesystem::path pid_file = dir / "nginx.pid";
    std::filesystem::remove(pid_file);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, program_path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      std::string message = "nginx fixture: could not run nginx: ";
      message.append(std::strerror(rc));
      throw std::runtime_error(message);
    }
    pid_ = pid;

    const auto deadline = std::chrono::steady_clock::now() + 20s;
    bool exited = false;
    // The port answering is not enough: another listener (or a connection of this machine's own
    // that happens to use the port) can answer while nginx failed to bind it, and a test would then
    // talk to a stranger. nginx is up once it wrote its pid file and the port answers.
    const auto listening = [&] {
      return read_text(pid_file) == std::to_string(pid_) + "\n" && port_answers(options_.address, port_);
    };
    while (!listening()) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited = true;
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(2ms);
    }
    if (!exited && listening()) return;
    if (exited) {
      pid_ = -1;
    } else {
      stop();
    }
    std::string why = read_text(error_path);
    why.append(read_text(out_path));
    // Someone took the port between our probe and nginx's bind: try another one.
    if (!fixed_port && attempt < 5 && why.find("Address already in use") != std::string::npos) continue;
    std::string message = "nginx fixture: nginx did not start: ";
    message.append(why);
    throw std::runtime_error(message);
  }
}

}  // namespace orvex_testing
