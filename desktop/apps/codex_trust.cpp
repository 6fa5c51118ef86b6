#include "desktop/apps/codex_trust.h"

#include <toml++/toml.h>

#include <cstdio>
#include <string>
#include <system_error>
#include <utility>

#include "libs/platform/fs/file.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/log/log.h"

namespace orvex_apps::codex_trust {
namespace {

constexpr std::string_view kLogTarget = "orvex_apps::codex_trust";
constexpr std::string_view kTrusted = "trusted";
using trust_file::Outcome;

Outcome failed(std::string message) { return Outcome{Outcome::Kind::failed, std::move(message)}; }

// The document, or the parser's message with where it stopped.
std::expected<toml::table, std::string> parsed(std::string_view text) {
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& error) {
    const toml::source_position at = error.source().begin;
    return std::unexpected(std::string(error.description()) + " at line " + std::to_string(at.line) + " column " +
                           std::to_string(at.column));
  }
}

}  // namespace

std::string toml_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += escaped;
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return out;
}

Outcome record(const std::filesystem::path& config, std::string_view folder, std::string* resolved,
               const std::function<void()>& before_check) {
  std::error_code ec;
  const std::filesystem::path canonical = std::filesystem::canonical(std::filesystem::path(std::string(folder)), ec);
  if (ec || !orvex_json::valid_utf8(canonical.native())) return Outcome{Outcome::Kind::unchanged};
  const std::string& path = canonical.native();
  if (resolved != nullptr) *resolved = path;

  const auto read = orvex_fs::read_file(config);
  if (!read) {
    if (read.error() == std::errc::no_such_file_or_directory) return Outcome{Outcome::Kind::no_file};
    return failed(read.error().message());
  }
  auto document = parsed(*read);
  if (!document) return failed(std::move(document.error()));
  if (const toml::node* projects = document->get("projects")) {
    const toml::table* table = projects->as_table();
    if (table == nullptr) return failed("`projects` in the Codex config is not a table");
    if (const toml::node* entry = table->get(path)) {
      const toml::table* own = entry->as_table();
      if (own == nullptr) return failed("this folder's entry in the Codex config is not a table");
      const toml::node* level = own->get("trust_level");
      if (level == nullptr) return failed("this folder has an entry in the Codex config without a trust_level");
      const toml::value<std::string>* answer = level->as_string();
      if (answer != nullptr && answer->get() == kTrusted) return Outcome{Outcome::Kind::unchanged};
      ORVEX_LOG_INFO(kLogTarget, "codex: {} has a trust answer of the person's own; left as it is", path);
      return Outcome{Outcome::Kind::unchanged};
    }
  }

  // The entry is appended as text: what is there stays byte for byte.
  std::string text = *read;
  if (!text.empty() && !text.ends_with('\n')) text.push_back('\n');
  text += "\n[projects.";
  text += toml_string(path);
  text += "]\ntrust_level = ";
  text += toml_string(kTrusted);
  text += "\n";
  auto reread = parsed(text);
  if (!reread) return failed(std::move(reread.error()));
  toml::table expected = *document;
  if (!expected.contains("projects")) expected.insert("projects", toml::table{});
  expected.get("projects")->as_table()->insert_or_assign(path, toml::table{{"trust_level", std::string(kTrusted)}});
  if (*reread != expected) return failed("adding the folder to the Codex config would change more than that folder");

  if (auto replaced = trust_file::replace(config, *read, text, before_check); !replaced) {
    return failed(std::move(replaced.error()));
  }
  return Outcome{Outcome::Kind::trusted};
}

void before_launch(std::string_view package_id, std::optional<std::string_view> folder, bool trusted) {
  if (package_id != "codex" || !trusted || !folder) return;
  const auto config = trust_file::config_path("CODEX_HOME", ".codex", "config.toml");
  if (!config) return;
  std::string resolved(*folder);
  const Outcome outcome = record(*config, *folder, &resolved);
  trust_file::log_outcome(kLogTarget, "codex", resolved, outcome);
}

}  // namespace orvex_apps::codex_trust
