// A real HTTP server for the tests of the HTTP client and its users: nginx, run as a child of the
// test, serving a folder on 127.0.0.1 (or another loopback address).
//
//   orvex_testing::Nginx nginx;                       // throws std::runtime_error when it cannot start
//   write(nginx.root() / "file.bin", bytes);
//   client.send({.url = nginx.url("/file.bin")});
//
// Everything nginx writes (configuration, pid file, logs, temp files, the served folder) lives in a
// temp folder of its own, removed with the fixture. nginx honours Range requests for the files it
// serves; `Options::server_config` adds directives to the server block (for example a location with
// `max_ranges 0;`, which makes it ignore ranges there), and `Options::limit_rate` makes it slow.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/testing/files.h"

namespace orvex_testing {

class Nginx {
 public:
  struct Options {
    // Bytes per second sent on each connection; 0: as fast as it can.
    std::uint64_t limit_rate = 0;
    // Directives added to the server block, such as `location /plain/ { max_ranges 0; }`.
    std::string server_config{};
    // The loopback address nginx listens on, such as "127.0.0.2" for a second host.
    std::string address = "127.0.0.1";
    // What each line of `access_log` holds, in nginx's variables.
    std::string log_format = "$request_method $uri $status $http_range";
    // Serve HTTPS with this certificate chain and key (PEM files) instead of plain HTTP.
    struct Tls {
      std::filesystem::path certificate;
      std::filesystem::path key;
    };
    std::optional<Tls> tls{};
  };

  // Starts nginx on a free port and returns once the port answers.
  Nginx() : Nginx(Options{}) {}
  explicit Nginx(Options options);
  // Stops nginx and removes its folder.
  ~Nginx();
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;

  // Ends nginx at once (SIGTERM: open connections are cut) and waits for it. Nothing when stopped.
  void stop();
  // Starts nginx again on the same port, with these options, and returns once the port answers.
  void start(Options options);

  // The folder served at "/".
  const std::filesystem::path& root() const { return root_; }
  std::uint16_t port() const { return port_; }
  // "http://<address>:<port>" (or "https://" with `Options::tls`) followed by `path`.
  std::string url(std::string_view path) const;

  // One line per finished request, in order: method, path, status and the Range header as sent
  // ("-" without one), separated by single spaces, e.g. "GET /file.bin 206 bytes=100-"; or as
  // `Options::log_format` says.
  std::vector<std::string> access_log() const;

 private:
  void launch();

  TempDir dir_;
  std::filesystem::path root_;
  Options options_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace orvex_testing
