#include "desktop/shell/endpoint/command_api.h"

#include <unistd.h>

#include <mutex>
#include <string>
#include <utility>

#include "desktop/settings/store.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/json/codec.h"

namespace orvex_desktop::command_api {
namespace {

namespace fs = std::filesystem;
using orvex_json::Value;

std::string url_of(std::uint16_t port, std::string_view token) {
  return "ws://127.0.0.1:" + std::to_string(port) + "/?token=" + std::string(token);
}

// The document published so far; every publication holds the lock across its change and write,
// so two publications are written one after the other and the second holds both.
std::mutex document_mu;
Value& document() {
  static Value published = Value(orvex_json::Object());
  return published;
}

std::expected<fs::path, std::error_code> publish_with(void (*change)(orvex_json::Object&, std::uint16_t, std::string_view),
                                                      std::uint16_t port, std::string_view token) {
  std::lock_guard lock(document_mu);
  orvex_json::Object& object = document().as_object();
  change(object, port, token);
  object.set("pid", Value(static_cast<std::uint32_t>(::getpid())));
  return write_private(profile_dir(), document());
}

}  // namespace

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

std::expected<fs::path, std::error_code> publish_remote(std::uint16_t port, std::string_view token) {
  return publish_with(
      [](orvex_json::Object& object, std::uint16_t p, std::string_view t) {
        object.set("remote", Value(orvex_json::Object{{"url", Value(url_of(p, t))},
                                                      {"port", Value(p)},
                                                      {"token", Value(std::string(t))}}));
      },
      port, token);
}

std::expected<fs::path, std::error_code> write_private(const fs::path& folder, const Value& document) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(ec);
  const fs::path target = folder / kFileName;
  auto written = orvex_fs::write_file_atomic(target, orvex_json::to_json(document), 0600);
  if (!written) return std::unexpected(written.error().error);
  return target;
}

}  // namespace orvex_desktop::command_api
