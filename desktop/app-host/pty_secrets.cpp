#include "desktop/app-host/pty_secrets.h"

#include <string>

#include "libs/platform/json/codec.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/text/white_space.h"

namespace orvex_app_host::pty_secrets {

namespace {

bool file_name_ok(std::string_view name) {
  if (name.empty() || name.size() > kMaxFileName) return false;
  for (const char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

bool env_name_ok(std::string_view name) {
  if (name.size() > kMaxEnvName || name.size() < kMinEnvName || !name.starts_with(kEnvPrefix)) return false;
  for (const char c : name) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

}  // namespace

std::expected<Map, std::string> map_of(std::string_view text) {
  const std::string_view trimmed = orvex_text::trim(text);
  if (trimmed.empty() || trimmed == "null") return Map{};
  std::expected<Map, orvex_json::Error> read = orvex_json::from_text<Map>(trimmed);
  if (!read) return std::unexpected(read.error().to_string());
  return std::move(*read);
}

std::string PtySecrets::file_var(std::string_view file_name) {
  std::string name(kFileVarPrefix);
  for (const char c : file_name) name.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  return name;
}

std::expected<void, std::string> PtySecrets::check() const {
  if (files.size() > kMaxFiles) return std::unexpected("at most " + std::to_string(kMaxFiles) + " files");
  for (const auto& [name, contents] : files) {
    if (!file_name_ok(name)) {
      return std::unexpected("file name " + orvex_json::quoted(name) + " must be 1-32 of a-z, 0-9 and _");
    }
    if (contents.size() > kMaxFileBytes) {
      return std::unexpected("file " + name + " is over " + std::to_string(kMaxFileBytes) + " bytes");
    }
  }
  if (env.size() > kMaxEnv) return std::unexpected("at most " + std::to_string(kMaxEnv) + " env variables");
  for (const auto& [name, value] : env) {
    if (!env_name_ok(name)) {
      return std::unexpected("env name " + orvex_json::quoted(name) + " must be ORVEX_ followed by A-Z, 0-9 and _");
    }
    if (name.starts_with(kFileVarPrefix)) return std::unexpected(std::string(kFileVarPrefix) + "* names belong to files");
    if (value.size() > kMaxEnvValue || value.find('\0') != std::string::npos) {
      return std::unexpected("env " + name + " is too long or holds a NUL");
    }
  }
  return {};
}

}  // namespace orvex_app_host::pty_secrets
