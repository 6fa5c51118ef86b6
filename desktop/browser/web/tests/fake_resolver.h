// A resolver for the tests of the address rule: the addresses it was given for a name, and a failure
// for every other name, so that a name can stand for any address.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/windows/urls.h"

namespace orvex_browser::web {

class FakeResolver final : public orvex_windows::urls::Resolver {
 public:
  explicit FakeResolver(std::map<std::string, std::vector<orvex_windows::urls::IpAddress>> names)
      : names_(std::move(names)) {}
  std::expected<std::vector<orvex_windows::urls::IpAddress>, std::string> resolve(std::string_view host,
                                                                                  std::uint16_t) override {
    const auto found = names_.find(std::string(host));
    if (found == names_.end()) return std::unexpected(std::string("Name or service not known"));
    return found->second;
  }

 private:
  const std::map<std::string, std::vector<orvex_windows::urls::IpAddress>> names_;
};

}  // namespace orvex_browser::web
