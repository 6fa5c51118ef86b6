// Which command lines a package may run (`permissions.exec` entries), and the consent lines that
// word each kind of package permission for the person.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "desktop/wm-types/error.h"
#include "desktop/wm-types/manifest.h"

namespace orvex_wm_types::manifest::exec {

// "*": exactly one argument that is not an option.
struct Any {
  friend bool operator==(const Any&, const Any&) = default;
};
// Exactly this argument.
struct Literal {
  std::string text;
  friend bool operator==(const Literal&, const Literal&) = default;
};
using Token = std::variant<Any, Literal>;

// One entry, e.g. "git -C * log" (a prefix: further arguments may follow) or "tee * $" (exact).
struct ExecPattern {
  std::vector<Token> tokens;  // the first is always the program name
  bool exact = false;

  static error::Result<ExecPattern> parse(std::string_view entry);
  bool matches(const std::vector<std::string>& argv) const;
  // "git -C <arg> log …", "tee <arg>".
  std::string describe() const;
};

// Whether some entry matches the whole argument vector (argv[0] is the program's bare name).
bool allowed(const std::vector<std::string>& patterns, const std::vector<std::string>& argv);
// For each matching entry, the argv positions the package chose itself: each "*", then everything
// after a prefix entry.
std::vector<std::vector<std::size_t>> open_positions(const std::vector<std::string>& patterns,
                                                     const std::vector<std::string>& argv);
// "Run git -C <arg> log …, tee <arg>, and nothing else (<arg> is any one argument; …)".
std::string consent_line(const std::vector<std::string>& patterns);

}  // namespace orvex_wm_types::manifest::exec

namespace orvex_wm_types::manifest::consent {

std::string exec_line(const std::vector<std::string>& patterns);
std::string http_line(const std::vector<std::string>& hosts);
std::string apps_line(const std::vector<std::string>& apps);
std::string ai_line(const std::vector<std::string>& kinds);
std::string media_surface_line(const media_surface::MediaSurfaceSpec& spec);
// The text the person's approval of a media surface is stored under.
std::string media_surface_key(const media_surface::MediaSurfaceSpec& spec);
std::string oauth_line(std::string_view provider);
std::string secret_line(std::string_view secret);

}  // namespace orvex_wm_types::manifest::consent
