#pragma once
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "desktop/computer-use/seat/api.h"

namespace orvex_computer_use::seat::upload {
std::expected<std::vector<std::string>, std::string> checked(api::Host& host, const api::Caller& caller,
                                                             const std::optional<std::string>& workspace,
                                                             const std::vector<std::string>& paths);
}
