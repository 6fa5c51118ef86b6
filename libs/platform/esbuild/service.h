// esbuild in service mode: one long-lived child process (`esbuild --service=<version>`) that
// answers requests written to its standard input with responses on its standard output, in the
// packets of packet.h. Many requests may be in flight at once, from any thread; each caller blocks
// until its own response is there.
//
// The child's first packet is its version, which must be the one the service was started for: a
// binary of another version speaks another protocol. A reader thread ("orvex-esbuild") takes every
// packet after it, answers the child's own requests (it pings its host) with an empty object and
// hands each response to its caller. When the child ends, every request still waiting and every
// later one fails with "the esbuild service stopped".
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "libs/platform/esbuild/packet.h"

namespace orvex_esbuild {

class Service {
 public:
  // Starts `program` for `version` and waits for its version packet. The error says why it could
  // not be started, or which version answered.
  static std::expected<std::unique_ptr<Service>, std::string> start(const std::filesystem::path& program,
                                                                    std::string version);
  // Ends the child and waits for it. No call of `request` may be running or start.
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Sends one request and blocks until its response: the response's value, or why there is none.
  std::expected<packet::Value, std::string> request(packet::Value value);

  // Whether the child is still there to answer.
  bool running() const;

  pid_t pid() const noexcept { return pid_; }

 private:
  using Answer = std::expected<packet::Value, std::string>;

  Service(pid_t pid, int to_child, int from_child) : pid_(pid), to_child_(to_child), from_child_(from_child) {}

  // Reads the version packet; then, on the reader thread, every packet until the child ends.
  std::expected<void, std::string> handshake(const std::string& version);
  void read_loop();
  bool write(const std::string& bytes);
  void stopped();

  pid_t pid_;
  int to_child_;
  int from_child_;
  std::string buffered_;
  std::thread reader_;

  std::mutex write_lock_;
  mutable std::mutex lock_;
  bool stopped_ = false;
  std::uint32_t next_id_ = 0;
  std::unordered_map<std::uint32_t, std::promise<Answer>> waiting_;
};

}  // namespace orvex_esbuild
