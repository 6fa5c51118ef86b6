// An address gate for tests of readers behind one (orvex_http::AddressGate): it lets an IP address
// through as itself, a name through to the address the test gave it, and refuses any other name,
// recording every URL it was asked about. Tests of the refusals use the program's own gate.
#pragma once

#include <arpa/inet.h>

#include <expected>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "libs/platform/http/address_gate.h"
#include "libs/platform/http/client.h"

namespace orvex_testing {

class LoopbackGate final : public orvex_http::AddressGate {
 public:
  explicit LoopbackGate(std::map<std::string, std::string> names = {}) : names_(std::move(names)) {}

  orvex_engine::Task<std::expected<std::vector<std::string>, std::string>> addresses(std::string url) override {
    {
      const std::lock_guard lock(mu_);
      asked_.push_back(url);
    }
    std::expected<orvex_http::Target, std::string> target = orvex_http::target_of(url);
    if (!target) co_return std::unexpected(std::move(target.error()));
    unsigned char bytes[16];
    if (inet_pton(AF_INET, target->host.c_str(), bytes) == 1 || inet_pton(AF_INET6, target->host.c_str(), bytes) == 1) {
      co_return std::vector<std::string>{target->host};
    }
    const auto found = names_.find(target->host);
    if (found == names_.end()) co_return std::unexpected(std::string("could not connect"));
    co_return std::vector<std::string>{found->second};
  }

  // Every URL asked about, in order.
  std::vector<std::string> asked() const {
    const std::lock_guard lock(mu_);
    return asked_;
  }

 private:
  const std::map<std::string, std::string> names_;
  mutable std::mutex mu_;
  std::vector<std::string> asked_;
};

}  // namespace orvex_testing
