// The endpoint file of the local command port, `command-api.json` in the profile folder, through
// which programs that talk to the running workbench (coding agents, scripts, the remote-control
// client) find its port and bearer token.
//
// One process-wide document is kept: each publication changes some of its keys (a key keeps the
// place of its first insertion) and then writes the whole document, so the file always holds
// everything published so far. The file is private (0600) and replaced atomically; nothing
// deletes it when the program ends, so a reader checks that "pid" names a live process.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "libs/platform/json/value.h"

namespace orvex_desktop::command_api {

// The file's name in the profile folder.
inline constexpr std::string_view kFileName = "command-api.json";

// An IP literal as the host of a URL: a version 6 address in brackets.
std::string url_host(std::string_view host);

// The folder of the settings file; "." when that path has no folder.
std::filesystem::path profile_dir();

// Records the local command port and its token ("url", "port", "token", then "pid") and writes
// the file; answers its path.
std::expected<std::filesystem::path, std::error_code> publish(std::uint16_t port, std::string_view token);
// Records the remote-control endpoint under "remote" ("url", "port", "token", "pid"; then the
// top-level "pid") and writes the file; the URL names `host`, the address the remote control
// listens on.
std::expected<std::filesystem::path, std::error_code> publish_remote(std::uint16_t port, std::string_view token,
                                                                     std::string_view host = "127.0.0.1");

// Writes `document` as compact JSON to `folder`/command-api.json, 0600, atomically (the target
// keeps its previous content on any failure); makes the folder first.
std::expected<std::filesystem::path, std::error_code> write_private(const std::filesystem::path& folder,
                                                                   const orvex_json::Value& document);

// ---- the inputs of the command port, fixed once at start-up ----

// The port tried first when nothing else is asked.
inline constexpr std::uint16_t kDefaultPort = 17872;

// The bearer token of the command port: `VAVOVEZ_ER_TOKEN` when it is set to a non-empty valid
// text, else 32 characters drawn uniformly from the ASCII letters and digits by the system's
// random source. An empty variable would make every client's empty token valid: it is refused
// with a warning (which, like every line here, never shows a token).
std::string command_token();
// A fresh random token of 32 letters and digits.
std::string random_token();

// The port to try first: `VAVOVEZ_ER_PORT` read as an optional "+" and decimal digits only, at
// most 65535 ("0" lets the system choose); anything else is 17872.
std::uint16_t command_port();
// The same rule applied to a text.
std::uint16_t parse_port(std::string_view text);

}  // namespace orvex_desktop::command_api
