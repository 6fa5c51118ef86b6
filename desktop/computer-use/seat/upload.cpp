#include "desktop/computer-use/seat/upload.h"

#include "desktop/computer-use/seams/leaves.h"

namespace orvex_computer_use::seat::upload {
std::expected<std::vector<std::string>, std::string> checked(api::Host& host, const api::Caller& caller,
                                                             const std::optional<std::string>& workspace,
                                                             const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const std::string& path : paths) {
    auto got = seams::leaves(host)->seat_file(host, caller, workspace, path);
    if (!got) return std::unexpected(got.error());
    out.push_back(*got);
  }
  return out;
}
}  // namespace orvex_computer_use::seat::upload
