// The file handling shared by the folder-trust steps of the coding-agent programs (claude_trust,
// codex_trust): where a program's configuration file is, the side files beside it, and a careful
// replace that keeps a backup and never writes over a change the program itself made meanwhile.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvex_apps::trust_file {

// The configuration file: `file_name` in the folder the environment variable `variable` names
// when it is set and not empty, else in `folder_under_home` under HOME (HOME itself when
// `folder_under_home` is empty); none when neither is there.
std::optional<std::filesystem::path> config_path(const char* variable, std::string_view folder_under_home,
                                                 std::string_view file_name);

// The sibling of `path` whose name is its name followed by `suffix`.
std::filesystem::path beside(const std::filesystem::path& path, std::string_view suffix);

// The suffix of the backup that `replace` keeps beside the file.
inline constexpr std::string_view kBackupSuffix = ".orvex-bak";

// Replaces the file at `path`, whose content was `read` when the caller read it, with `text`:
// the current file is copied to its backup (`kBackupSuffix`; a failure, a missing file too, ends
// the call before anything is written), then `text` replaces it atomically with the file's
// permissions. Just before the rename the file is read again, and when it no longer holds `read`
// (the agent program wrote it meanwhile) nothing is written and the failure says so.
// `before_check` runs just before that reading (for tests: another writer's turn). The failure
// is a text for the log: the system's error, or that the file changed.
std::expected<void, std::string> replace(const std::filesystem::path& path, std::string_view read,
                                         std::string_view text, const std::function<void()>& before_check = {});

// What recording the trust in one configuration file came to.
struct Outcome {
  enum class Kind {
    trusted,    // the folder's entry was written
    unchanged,  // the file already says the folder is trusted, or holds the person's own answer
    no_file,    // there is no configuration file: nothing is created
    failed,     // refused or failed: `message` says why, and the file is as it was
  };
  Kind kind;
  std::string message{};
};

// Logs `outcome` under `target` for the program named `program` ("claude", "codex") and the
// folder: "<program>: trusted <folder>" at information level, a failure as a warning "<program>:
// could not record trust for <folder>: <message>"; nothing for the other outcomes.
void log_outcome(std::string_view target, std::string_view program, std::string_view folder, const Outcome& outcome);

}  // namespace orvex_apps::trust_file
