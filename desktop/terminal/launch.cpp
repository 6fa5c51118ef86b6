#include "desktop/terminal/launch.h"

#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>

#include "libs/platform/text/utf8_check.h"

extern char** environ;

namespace orvex_terminal::pty {

namespace {

bool is_directory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool non_empty(const char* name) {
  const char* value = ::getenv(name);
  return value != nullptr && *value != '\0';
}

std::optional<std::string> login_shell() {
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
    return std::nullopt;
  if (found->pw_shell == nullptr || *found->pw_shell == '\0') return std::nullopt;
  return std::string(found->pw_shell);
}

}  // namespace

std::string default_shell() {
  if (const char* shell = ::getenv("SHELL"); shell != nullptr) {
    orvex_text::Utf8Check check;
    check.feed(shell);
    if (check.valid()) return shell;
  }
  return login_shell().value_or("/bin/bash");
}

ShellLaunch ShellLaunch::build(const std::optional<std::string>& folder, const std::optional<std::string>& command,
                               bool background, std::vector<std::pair<std::string, std::string>> extra) {
  ShellLaunch launch;
  const std::string shell = default_shell();
  launch.argv = {shell, "-l"};
  if (command) {
    launch.argv.emplace_back("-c");
    launch.argv.push_back(*command);
  }
  for (const char* name : kRemovedVariables) {
    if (::getenv(name) != nullptr) launch.remove.emplace_back(name);
  }
  launch.set = {{"SHELL", shell}, {"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}};
  if (!non_empty("LC_ALL") && !non_empty("LC_CTYPE") && !non_empty("LANG")) {
    launch.set.emplace_back("LANG", kFallbackLocale);
    launch.set.emplace_back("LC_CTYPE", kFallbackLocale);
  }
  for (auto& pair : extra) launch.set.push_back(std::move(pair));
  if (folder && is_directory(*folder)) {
    launch.folder = *folder;
  } else if (const char* home = ::getenv("HOME"); home != nullptr && is_directory(home)) {
    launch.folder = home;
  }
  launch.background = background;
  return launch;
}

std::vector<std::pair<std::string, std::string>> ShellLaunch::environment() const {
  std::vector<std::pair<std::string, std::string>> env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::size_t equals = text.find('=');
    const std::string_view name = text.substr(0, equals);
    const std::string_view value = equals == std::string_view::npos ? std::string_view() : text.substr(equals + 1);
    const bool dropped = std::ranges::find(remove, name) != remove.end() ||
                         std::ranges::any_of(set, [&](const auto& pair) { return pair.first == name; });
    if (!dropped) env.emplace_back(name, value);
  }
  env.insert(env.end(), set.begin(), set.end());
  return env;
}

std::expected<spawn::SpawnedChild, std::string> ShellLaunch::spawn(const PtyPair& pair) const {
  auto child = spawn::spawn(
      pair.slave_path(), spawn::Spawn{.env = environment(), .argv = argv, .folder = folder, .background = background});
  if (!child) return std::unexpected("spawn shell failed: " + child.error().text);
  return std::move(*child);
}

}  // namespace orvex_terminal::pty
