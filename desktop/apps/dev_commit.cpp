#include "desktop/apps/dev_commit.h"

#include <optional>
#include <utility>
#include <vector>

#include "desktop/apps/dev_git.h"
#include "desktop/apps/lookup.h"
#include "libs/platform/text/white_space.h"

namespace orvex_apps::dev_commit {
namespace {

namespace code = orvex_wm_types::error::code;
using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::Result;

constexpr std::string_view kNotLinked = "not_linked";
constexpr std::string_view kOutsideFolder = "outside_folder";

// The trimmed text, none when it is absent or blank.
std::optional<std::string> given(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = orvex_text::trim(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

ApiError outside(std::string_view entry) {
  return ApiError(kOutsideFolder, std::string(entry) + " is outside the package folder; only files inside it are committed");
}

// What follows the folder's components at the start of `path`, none when `path` does not begin
// with them.
std::optional<std::vector<std::filesystem::path>> part_after(const std::filesystem::path& folder,
                                                             const std::filesystem::path& path) {
  auto at = path.begin();
  for (const std::filesystem::path& component : folder) {
    if (component.empty()) continue;  // a trailing separator
    if (at == path.end() || *at != component) return std::nullopt;
    ++at;
  }
  return std::vector<std::filesystem::path>(at, path.end());
}

// The package folder the arguments name.
Result<std::filesystem::path> folder_of(const orvex_wm_types::args::app::CommitArgs& args) {
  const std::optional<std::string> app_id = given(args.app_id);
  const std::optional<std::string> path = given(args.path);
  if (app_id && path) return std::unexpected(ApiError(code::invalid_args, "commit takes appId or path, not both"));
  if (!app_id && !path) {
    return std::unexpected(
        ApiError(code::invalid_args, "commit needs the package: its appId, or the absolute path of its folder"));
  }
  if (path) return dev_open::resolve(*path);
  std::optional<std::filesystem::path> source = dev::source_of(*app_id);
  if (!source) {
    return std::unexpected(ApiError(kNotLinked, *app_id +
                                                    " is not linked from a folder, so there is nothing of yours to "
                                                    "commit: link it with wm.dev.link(path) first"));
  }
  return std::move(*source);
}

// What the person's configuration gives a commit: the author (the person's name and address,
// the fallback address for a person with a name only, the fallback identity for one without a
// name) and the extra entry of their ignore file, which still applies although their global
// configuration does not.
struct PersonsCommit {
  dev_git::Identity author;
  std::vector<std::string> extra;
};

PersonsCommit persons_commit(const std::filesystem::path& folder) {
  std::vector<std::optional<std::string>> read =
      dev_git::Person::read_each(folder, {"user.name", "user.email", "core.excludesFile"});
  PersonsCommit commit{dev_git::Identity::orvex(), {}};
  if (read[0]) commit.author = dev_git::Identity{*read[0], read[1].value_or(std::string(dev_git::kOrvexEmail))};
  if (read[2]) commit.extra.push_back("core.excludesFile=" + shellexpand_tilde(*read[2]));
  return commit;
}

Result<std::string> checked_message(const std::string& message) {
  const std::string_view trimmed = orvex_text::trim(message);
  if (trimmed.empty()) return std::unexpected(ApiError(code::invalid_args, "commit needs a message saying what changed"));
  if (trimmed.size() > kMaxMessageBytes || trimmed.find('\0') != std::string_view::npos) {
    return std::unexpected(ApiError(code::invalid_args, "a commit message is plain text of at most " +
                                                            std::to_string(kMaxMessageBytes) + " bytes"));
  }
  return std::string(trimmed);
}

std::vector<std::string> with_pathspecs(std::vector<std::string> args, const std::vector<std::string>& specs) {
  args.emplace_back("--");
  args.insert(args.end(), specs.begin(), specs.end());
  return args;
}

ApiError git_failed(std::string message) { return ApiError(code::git_failed, std::move(message)); }

}  // namespace

Result<std::string> pathspec(const std::filesystem::path& folder, std::string_view entry) {
  const std::string_view trimmed = orvex_text::trim(entry);
  if (trimmed.empty()) return std::unexpected(ApiError(code::invalid_args, "paths holds an empty entry"));
  const std::filesystem::path written{std::string(trimmed)};
  std::vector<std::filesystem::path> components;
  if (written.is_absolute()) {
    std::optional<std::vector<std::filesystem::path>> rest = part_after(folder, written);
    if (!rest) {
      std::error_code ec;
      const std::filesystem::path canonical = std::filesystem::canonical(written, ec);
      if (!ec) rest = part_after(folder, canonical);
    }
    if (!rest) return std::unexpected(outside(trimmed));
    components = std::move(*rest);
  } else {
    components.assign(written.begin(), written.end());
  }

  std::vector<std::string> kept;
  for (const std::filesystem::path& component : components) {
    if (component.empty() || component == ".") continue;
    if (component == "..") {
      if (kept.empty()) return std::unexpected(outside(trimmed));
      kept.pop_back();
      continue;
    }
    if (component.has_root_name() || component.has_root_directory()) return std::unexpected(outside(trimmed));
    if (component == ".git") {
      return std::unexpected(ApiError(kOutsideFolder, std::string(trimmed) + ": Orvex never commits anything inside .git"));
    }
    kept.push_back(component.string());
  }
  if (kept.empty()) return std::string(".");
  return ":(literal)" + orvex_text::join(kept, "/");
}

Result<Value> command(const orvex_wm_types::args::app::CommitArgs& args) {
  Result<std::filesystem::path> found = folder_of(args);
  if (!found) return std::unexpected(std::move(found.error()));
  const std::filesystem::path& folder = *found;

  const PersonsCommit person = persons_commit(folder);
  const dev_git::Identity& author = person.author;
  const std::vector<std::string>& extra = person.extra;

  Result<std::string> message = checked_message(args.message);
  if (!message) return std::unexpected(std::move(message.error()));

  for (const std::filesystem::path& component : folder) {
    if (component == ".git") return std::unexpected(ApiError(kOutsideFolder, "Orvex never commits inside a .git folder"));
  }

  std::vector<std::string> specs;
  if (!args.paths) {
    specs.emplace_back(".");
  } else if (args.paths->empty()) {
    return std::unexpected(ApiError(code::invalid_args, "paths is empty: leave it out to commit the whole folder"));
  } else {
    for (const std::string& entry : *args.paths) {
      Result<std::string> spec = pathspec(folder, entry);
      if (!spec) return std::unexpected(std::move(spec.error()));
      specs.push_back(std::move(*spec));
    }
  }

  const auto run = [&](std::vector<std::string> git_args) { return dev_git::git_as(folder, author, extra, git_args); };
  dev_git::GitAnswer root = run({"rev-parse", "--show-toplevel"});
  if (!root) {
    return std::unexpected(ApiError(code::not_a_repository,
                                    folder.string() +
                                        " is not inside a git repository; wm.dev.create makes one (git: \"init\")"));
  }
  if (dev_git::GitAnswer added = run(with_pathspecs({"add", "-A"}, specs)); !added) {
    return std::unexpected(git_failed(std::move(added.error())));
  }
  dev_git::GitAnswer staged = run(with_pathspecs({"diff", "--cached", "--name-only", "--no-renames"}, specs));
  if (!staged) return std::unexpected(git_failed(std::move(staged.error())));
  Array files;
  for (std::string_view rest = *staged; !rest.empty();) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    if (!orvex_text::trim(line).empty()) files.emplace_back(std::string(line));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  if (files.empty()) {
    return Value(Object{{"committed", Value(false)},
                        {"state", Value("nothing_to_commit")},
                        {"folder", Value(folder.string())},
                        {"note", Value("no changes in the package folder since the last commit")}});
  }
  if (dev_git::GitAnswer committed = run(with_pathspecs({"commit", "-q", "--no-verify", "--no-gpg-sign", "-m", *message}, specs));
      !committed) {
    return std::unexpected(git_failed(std::move(committed.error())));
  }
  std::vector<dev_git::GitAnswer> head =
      dev_git::git_as_each(folder, author, extra, {{"rev-parse", "--short", "HEAD"}, {"rev-parse", "--abbrev-ref", "HEAD"}});
  dev_git::GitAnswer& hash = head[0];
  dev_git::GitAnswer& branch = head[1];
  if (!hash) return std::unexpected(git_failed(std::move(hash.error())));

  return Value(Object{{"committed", Value(true)},
                      {"state", Value("committed")},
                      {"commit", Value(std::move(*hash))},
                      {"branch", Value(branch ? std::move(*branch) : std::string())},
                      {"root", Value(std::move(*root))},
                      {"folder", Value(folder.string())},
                      {"files", Value(std::move(files))},
                      {"author", Value(author.name + " <" + author.email + ">")},
                      {"pushed", Value(false)}});
}

}  // namespace orvex_apps::dev_commit
