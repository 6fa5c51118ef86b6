#include "desktop/shell/endpoint/command_api.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>

#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "desktop/settings/store.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/hash/random.h"
#include "libs/platform/fs/profile.h"
#include "libs/platform/log/log.h"
#include "libs/platform/json/codec.h"

namespace orvex_desktop::command_api {
namespace {

namespace fs = std::filesystem;
using orvex_json::Value;

std::string url_of(std::uint16_t port, std::string_view token, std::string_view host = "127.0.0.1") {
  return "ws://" + url_host(host) + ":" + std::to_string(port) + "/?token=" + std::string(token);
}

Value own_pid() { return Value(static_cast<std::uint32_t>(::getpid())); }

// The document published so far; every publication holds the lock across its change and write,
// so two publications are written one after the other and the second holds both.
std::mutex document_mu;
Value& document() {
  static Value published = Value(orvex_json::Object());
  return published;
}

std::expected<fs::path, std::error_code> publish_with(
    const std::function<void(orvex_json::Object&, std::uint16_t, std::string_view)>& change, std::uint16_t port,
    std::string_view token) {
  std::lock_guard lock(document_mu);
  orvex_json::Object& object = document().as_object();
  change(object, port, token);
  object.set("pid", own_pid());
  return write_private(profile_dir(), document());
}

}  // namespace

std::string url_host(std::string_view host) {
  return host.find(':') != std::string_view::npos ? "[" + std::string(host) + "]" : std::string(host);
}

fs::path profile_dir() {
  const fs::path folder = orvex_settings::settings::settings_path().parent_path();
  return folder.empty() ? fs::path(".") : folder;
}

std::expected<fs::path, std::error_code> publish(std::uint16_t port, std::string_view token) {
  return publish_with(
      [](orvex_json::Object& object, std::uint16_t p, std::string_view t) {
        object.set("url", Value(url_of(p, t)));
        object.set("port", Value(p));
        object.set("token", Value(std::string(t)));
      },
      port, token);
}

std::expected<fs::path, std::error_code> publish_remote(std::uint16_t port, std::string_view token,
                                                        std::string_view host) {
  return publish_with(
      [host](orvex_json::Object& object, std::uint16_t p, std::string_view t) {
        object.set("remote", Value(orvex_json::Object{{"url", Value(url_of(p, t, host))},
                                                      {"port", Value(p)},
                                                      {"token", Value(std::string(t))},
                                                      {"pid", own_pid()}}));
      },
      port, token);
}

std::expected<fs::path, std::error_code> write_private(const fs::path& folder, const Value& document) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(ec);
  const fs::path target = folder / kFileName;
  // A temporary that a killed run left holds that run's token.
  orvex_fs::sweep_leftovers(target);
  auto written = orvex_fs::write_file_atomic(target, orvex_json::to_json(document), 0600);
  if (!written) return std::unexpected(written.error().error);
  return target;
}

std::string random_token() {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string token;
  token.reserve(32);
  std::array<std::byte, 64> bytes{};
  while (token.size() < 32) {
    orvex_hash::random_bytes(bytes);
    for (const std::byte b : bytes) {
      const auto byte = static_cast<unsigned char>(b);
      // 248 = 4 * 62: bytes at or above it are dropped so that every character is equally likely.
      if (byte < 248 && token.size() < 32) token.push_back(kAlphabet[byte % 62]);
    }
  }
  return token;
}

std::string command_token() {
  const std::optional<std::string_view> given = orvex_fs::env_text("VAVOVEZ_ER_TOKEN");
  if (given && !given->empty()) return std::string(*given);
  if (given) {
    ORVEX_LOG_WARN("orvex_desktop::command_api",
                   "VAVOVEZ_ER_TOKEN is empty, which would let any client in; a random token is used for this run");
  }
  return random_token();
}

std::uint16_t parse_port(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return kDefaultPort;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return kDefaultPort;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 65535) return kDefaultPort;
  }
  return static_cast<std::uint16_t>(value);
}

std::uint16_t command_port() {
  const std::optional<std::string_view> given = orvex_fs::env_text("VAVOVEZ_ER_PORT");
  return given ? parse_port(*given) : kDefaultPort;
}

}  // namespace orvex_desktop::command_api
