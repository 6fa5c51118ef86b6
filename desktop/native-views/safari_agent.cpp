#include "desktop/native-views/safari_agent.h"

#include <charconv>
#include <cstdint>
#include <filesystem>

#include "libs/platform/fs/file.h"
#include "libs/platform/text/white_space.h"

namespace orvex_native_views::safari_agent_adapter {
namespace {

// The text after the first `marker`, or none when it does not occur.
std::optional<std::string_view> after(std::string_view text, std::string_view marker) {
  const std::size_t at = text.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  return text.substr(at + marker.size());
}

// An unsigned 32-bit decimal, optionally with a leading "+", and nothing else.
std::optional<std::uint32_t> read_u32(std::string_view digits) {
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::string> os_to_safari(std::string_view plist) {
  const auto key = after(plist, "<key>ProductVersion</key>");
  if (!key) return std::nullopt;
  const auto value = after(*key, "<string>");
  if (!value) return std::nullopt;
  const std::size_t close = value->find("</string>");
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view version = orvex_text::trim(value->substr(0, close));

  const std::size_t dot = version.find('.');
  const auto major = read_u32(version.substr(0, dot));
  if (!major || *major <= 25) return std::nullopt;
  std::uint32_t minor = 0;
  if (dot != std::string_view::npos) {
    const std::string_view rest = version.substr(dot + 1);
    minor = read_u32(rest.substr(0, rest.find('.'))).value_or(0);
  }
  return std::to_string(*major) + "." + std::to_string(minor);
}

std::string safari_version_of(std::string_view plist) {
  return os_to_safari(plist).value_or(std::string(kDefaultVersion));
}

std::string user_agent_for(std::string_view version) {
  std::string agent = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/";
  agent += version;
  agent += " Safari/605.1.15";
  return agent;
}

const std::string& safari_version() {
  static const std::string version = [] {
    auto text = orvex_fs::read_file(std::filesystem::path(kSystemVersionFile));
    return safari_version_of(text ? std::string_view(*text) : std::string_view());
  }();
  return version;
}

const std::string& user_agent() {
  static const std::string agent = user_agent_for(safari_version());
  return agent;
}

}  // namespace orvex_native_views::safari_agent_adapter
