// Running the file probe as the user "nobody" (through setpriv), for files that user cannot read:
// the tests run as root, who reads everything.
#pragma once

#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "libs/testing/programs.h"

namespace orvex_canvas::testing {

struct Nobody {
  uid_t uid = 0;
  gid_t gid = 0;
};

inline std::optional<Nobody> nobody() {
  const passwd* entry = ::getpwnam("nobody");
  if (entry == nullptr) return std::nullopt;
  return Nobody{entry->pw_uid, entry->pw_gid};
}

// The folder (a test's temp folder, 0700) opened to others, so that the probe reaches its files.
inline void open_to_others(const std::filesystem::path& folder) {
  std::filesystem::permissions(folder, std::filesystem::perms::others_exec | std::filesystem::perms::others_read,
                               std::filesystem::perm_options::add);
}

// The probe's lines for its steps ("key <path>", "check <path>", "lock <path>"), run as nobody;
// none when it could not run.
inline std::optional<std::vector<std::string>> probe_as_nobody(const Nobody& user, const std::vector<std::string>& steps) {
  std::string command = "/usr/bin/setpriv --reuid=" + std::to_string(user.uid) + " --regid=" + std::to_string(user.gid) +
                        " --clear-groups " + orvex_testing::shell_quoted(ORVEX_CANVAS_FILE_PROBE);
  for (const std::string& step : steps) command += " " + orvex_testing::shell_quoted(step);
  std::optional<std::string> out = orvex_testing::run_capture(command);
  if (!out) return std::nullopt;
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < out->size()) {
    const std::size_t end = out->find('\n', at);
    lines.push_back(out->substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return lines;
}

}  // namespace orvex_canvas::testing
