#include "desktop/consent/package_subjects.h"

#include "desktop/consent/paths.h"
#include "desktop/wm-types/manifest.h"
#include "libs/platform/fs/inside.h"
#include "libs/platform/fs/profile.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/text/white_space.h"

namespace orvex_policy::registry::packages {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxIdLength = 64;

// The address forms a git source may take; compared exactly, case included.
constexpr std::string_view kGitPrefixes[] = {"https://", "http://", "ssh://", "git://", "file://", "git@"};

// The coding agents "app.devStart" may open, with what the subject says of each.
struct AgentWord {
  std::string_view word;
  std::string_view part;
};
constexpr AgentWord kAgents[] = {
    {"none", ""},
    {"codex", " · Codex opens it"},
    {"claude", " · Claude opens it"},
};

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Whether a text holds no white space and no control character.
bool plain_word(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const auto [c, len] = orvex_json::decode_utf8_at(text, at);
    if (orvex_text::is_white_space(c) || is_control(c)) return false;
    at += len;
  }
  return true;
}

std::string display(const fs::path& path) { return orvex_json::lossy_utf8(path.native()); }

// An argument that is text and not empty once trimmed, trimmed.
std::optional<std::string_view> present(const orvex_json::Value& args, std::string_view key) {
  const orvex_json::Value* value = args.find(key);
  const std::string* text = value ? value->if_string() : nullptr;
  if (!text) return std::nullopt;
  const std::string_view trimmed = orvex_text::trim(*text);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

bool is_true(const orvex_json::Value& args, std::string_view key) {
  const orvex_json::Value* value = args.find(key);
  return value && value->is_bool() && value->as_bool();
}

std::optional<std::string_view> valid_present_id(const orvex_json::Value& args, std::string_view key) {
  auto id = present(args, key);
  if (!id || !valid_id(*id)) return std::nullopt;
  return id;
}

// "<id> in <folder>/<id> · <git><rest>", the form of the subjects that make a new package folder.
std::string new_package(std::string_view id, const fs::path& parent, std::string_view git, std::string_view rest) {
  std::string out(id);
  out += " in ";
  out += display(parent / fs::path(std::string(id)));
  out += " · ";
  out += git;
  out += rest;
  return out;
}

std::optional<std::string> create_subject(const orvex_json::Value& args) {
  const auto id = valid_present_id(args, "appId");
  const auto parent_text = present(args, "parent");
  if (!id || !parent_text) return std::nullopt;
  const auto parent = canonical(*parent_text);
  if (!parent) return std::nullopt;
  std::optional<std::string> git;
  const orvex_json::Value* choice = args.find("git");
  const std::string* word = choice ? choice->if_string() : nullptr;
  const std::string_view trimmed = word ? orvex_text::trim(*word) : std::string_view();
  if (!choice || choice->is_null() || (word && trimmed == "init")) {
    git = git_mode(*parent, std::nullopt);
  } else if ((word && trimmed == "none") || (choice->is_bool() && !choice->as_bool())) {
    git = "no git";
  } else if (choice->is_object()) {
    const orvex_json::Value* remote = choice->find("remote");
    const std::string* remote_text = remote ? remote->if_string() : nullptr;
    if (!remote_text) return std::nullopt;
    git = git_mode(*parent, orvex_text::trim(*remote_text));
  }
  if (!git) return std::nullopt;
  return new_package(*id, *parent, *git, is_true(args, "link") ? " · linked" : "");
}

std::optional<std::string> open_subject(const orvex_json::Value& args) {
  const auto source = present(args, "source");
  if (!source) return std::nullopt;
  auto out = git_subject(*source, std::nullopt);
  if (!out) out = folder_subject(*source);
  if (!out) return std::nullopt;
  if (const auto path = present(args, "path")) {
    if (!plain_word(*path)) return std::nullopt;
    *out += " · package ";
    *out += *path;
  }
  if (const auto into_text = present(args, "into")) {
    const auto into = canonical(*into_text);
    if (!into) return std::nullopt;
    *out += " · into ";
    *out += display(*into);
  }
  if (is_true(args, "fork")) *out += " · as a fork";
  return out;
}

std::optional<std::string> start_subject(const orvex_json::Value& args) {
  auto id = present(args, "id");
  if (!id) id = present(args, "appId");
  const auto parent_text = present(args, "parent");
  if (!id || !valid_id(*id) || !parent_text) return std::nullopt;
  const auto parent = canonical(*parent_text);
  if (!parent) return std::nullopt;
  const auto git = git_mode(*parent, present(args, "remote"));
  if (!git) return std::nullopt;
  const std::string_view agent = present(args, "agent").value_or("claude");
  for (const AgentWord& known : kAgents) {
    if (known.word == agent) return new_package(*id, *parent, *git, known.part);
  }
  return std::nullopt;
}

std::optional<std::string> fork_subject(const orvex_json::Value& args) {
  const auto path = present(args, "path");
  if (!path) return std::nullopt;
  auto out = folder_subject(*path);
  if (!out) return std::nullopt;
  auto new_id = present(args, "newId");
  if (!new_id) new_id = present(args, "id");
  if (!new_id) return out;
  if (!valid_id(*new_id)) return std::nullopt;
  *out += " → ";
  *out += *new_id;
  return out;
}

}  // namespace

bool valid_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxIdLength) return false;
  for (const char c : id) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

std::optional<fs::path> canonical(std::string_view path) {
  std::string text(path);
  if (path == "~" || path.starts_with("~/")) {
    const auto home = orvex_fs::env_text("HOME");
    if (!home) return std::nullopt;
    std::string_view rest = path.substr(1);
    while (rest.starts_with('/')) rest.remove_prefix(1);
    text = rest.empty() ? std::string(*home) : (fs::path(std::string(*home)) / std::string(rest)).string();
  }
  const fs::path given(text);
  if (!given.is_absolute()) return std::nullopt;
  auto resolved = orvex_policy::sets::canonicalize_for_check(given);
  if (!resolved) return std::nullopt;
  return *resolved;
}

std::optional<std::string> folder_subject(std::string_view folder) {
  const auto resolved = canonical(folder);
  if (!resolved) return std::nullopt;
  // Read inside the resolved folder only: a manifest that is a link out of it, a pipe or an
  // oversized file names no package.
  const auto text = orvex_fs::read_inside(*resolved, "manifest.json", orvex_wm_types::manifest::kMaxManifestBytes);
  if (text) {
    const auto manifest = orvex_json::read(*text);
    const orvex_json::Value* id = manifest ? manifest->find("id") : nullptr;
    const std::string* id_text = id ? id->if_string() : nullptr;
    if (id_text && valid_id(*id_text)) return *id_text + " in " + display(*resolved);
  }
  return display(*resolved);
}

std::optional<std::string> git_subject(std::string_view address, std::optional<std::string_view> ref) {
  bool known = false;
  for (const std::string_view prefix : kGitPrefixes) known = known || address.starts_with(prefix);
  if (!known || !plain_word(address)) return std::nullopt;
  if (!ref) return std::string(address);
  if (!plain_word(*ref)) return std::nullopt;
  return std::string(address) + " at " + std::string(*ref);
}

std::optional<std::string> source_subject(std::string_view source) {
  if (auto git = git_subject(orvex_text::trim(source), std::nullopt)) return git;
  return folder_subject(source);
}

std::optional<std::string> git_mode(const fs::path& folder, std::optional<std::string_view> origin) {
  if (origin) {
    const auto address = git_subject(*origin, std::nullopt);
    if (!address) return std::nullopt;
    return "new git repo, origin " + *address;
  }
  for (fs::path at = folder;; at = at.parent_path()) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(at / ".git", ec))) return "inside the git repo " + display(at);
    if (at == at.parent_path() || at.empty()) break;
  }
  return "new git repo";
}

std::optional<std::string> package_of(std::string_view subject) {
  const std::string_view head = subject.substr(0, subject.find(" in "));
  if (!valid_id(head)) return std::nullopt;
  return std::string(head);
}

std::optional<std::string> subject(PackageKind kind, const orvex_json::Value& args) {
  switch (kind) {
    case PackageKind::PackageCreate:
      return create_subject(args);
    case PackageKind::PackageFolder: {
      const auto path = present(args, "path");
      return path ? folder_subject(*path) : std::nullopt;
    }
    case PackageKind::PackageOpen:
      return open_subject(args);
    case PackageKind::PackageFolderOrId: {
      if (const auto path = present(args, "path")) return folder_subject(*path);
      const auto id = valid_present_id(args, "appId");
      return id ? std::optional<std::string>(*id) : std::nullopt;
    }
    case PackageKind::PackageStart:
      return start_subject(args);
    case PackageKind::PackageFork:
      return fork_subject(args);
    case PackageKind::PackageFromGit: {
      const auto url = present(args, "url");
      return url ? git_subject(*url, present(args, "gitRef")) : std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace orvex_policy::registry::packages
