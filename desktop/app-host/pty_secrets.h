// What a package hands a terminal besides its command line: `files`, written to private files that
// live as long as the terminal and whose paths reach the shell as "ORVEX_PTY_FILE_<NAME>"
// variables, and `env`, the package's own "ORVEX_*" variables. A secret never goes on a command
// line, where every process of the machine can read it.
#pragma once

#include <cstddef>
#include <expected>
#include <map>
#include <string>
#include <string_view>

namespace orvex_app_host::pty_secrets {

// A name-to-text map, ordered by the names' bytes.
using Map = std::map<std::string, std::string>;

inline constexpr std::size_t kMaxFiles = 8;
inline constexpr std::size_t kMaxFileName = 32;
inline constexpr std::size_t kMaxFileBytes = 262'144;
inline constexpr std::size_t kMaxEnv = 16;
inline constexpr std::size_t kMaxEnvName = 64;
inline constexpr std::size_t kMinEnvName = 7;
inline constexpr std::size_t kMaxEnvValue = 8'192;
inline constexpr std::string_view kEnvPrefix = "ORVEX_";
inline constexpr std::string_view kFileVarPrefix = "ORVEX_PTY_FILE_";

// The JSON text of one map: trimmed, the empty text and "null" are the empty map; anything else
// must be an object whose values are all strings, else the decoder's message.
std::expected<Map, std::string> map_of(std::string_view text);

struct PtySecrets {
  Map files;  // file name -> contents
  Map env;    // variable name -> value

  bool empty() const noexcept { return files.empty() && env.empty(); }

  // "ORVEX_PTY_FILE_" and the file name with a-z upper-cased.
  static std::string file_var(std::string_view file_name);

  // The limits on both maps, checked files first and each map in name order: nothing when they
  // hold, else the message of the first one broken (without the op's "app.pty.open: " prefix).
  std::expected<void, std::string> check() const;
};

}  // namespace orvex_app_host::pty_secrets
