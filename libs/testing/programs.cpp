#include "libs/testing/programs.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "libs/testing/files.h"

namespace orvex_testing {

std::optional<std::filesystem::path> find_program(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string_view dirs(path);
  while (!dirs.empty()) {
    const std::size_t colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    dirs.remove_prefix(colon == std::string_view::npos ? dirs.size() : colon + 1);
    if (dir.empty()) continue;
    const std::filesystem::path candidate = std::filesystem::path(dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0 && std::filesystem::is_regular_file(candidate)) return candidate;
  }
  return std::nullopt;
}

std::string shell_quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

std::optional<std::string> run_capture(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  char chunk[4096];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
  const int status = ::pclose(pipe);
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

std::optional<std::vector<std::string>> script_lines(std::string_view interpreter, std::string_view script,
                                                     std::string_view input) {
  TempDir dir("orvex-script");
  const auto file = dir.path() / "input";
  write_file(file, input);
  auto printed = run_capture(std::string(interpreter) + " " + shell_quoted(script) + " " + shell_quoted(file.string()));
  if (!printed) return std::nullopt;
  std::vector<std::string> lines;
  for (std::size_t at = 0, nl; (nl = printed->find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(printed->substr(at, nl - at));
  return lines;
}

}  // namespace orvex_testing
