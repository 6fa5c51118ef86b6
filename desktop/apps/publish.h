// Publishing a package: the package service is pointed at one commit of a public git repository,
// and nothing of the folder is uploaded.
//
// `prepare` is the local half. It checks that the folder is a clean git checkout whose current
// commit is already on an `origin` branch, and describes the version: {"id", "version",
// "gitUrl", "commit", "path", "manifest"}. `path` is the folder's place in the repository, null at
// its root. Git runs read-only here: no repository's configuration can start a program of its
// own (a file-system monitor) while the checks run. `prepare` changes nothing on disk.
//
// `submit` is the network half. It posts that description with the person's publish key to the
// service's versions endpoint and turns the service's answer into the command's answer or error.
// Only the person may name another service address; the key never travels over plain http except
// to this machine. `save_key` stores (or, given an empty key, removes) the publish key among the
// provider credentials, touching no other entry. The key never appears in a log line, an answer or
// an error text.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/wm-types/error.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_apps::publish {

using orvex_wm_types::error::Result;

// The package service's own address; the versions endpoint lies under it.
inline constexpr std::string_view kServiceBase = "https://api.orvex.example";
// Every API key of the package service begins with this.
inline constexpr std::string_view kKeyPrefix = "ov_";
// The provider credentials entry that holds the publish key.
inline constexpr std::string_view kCredentialEntry = "orvex-packages";
// How long one submission may take, from connecting to the answer's last byte.
inline constexpr std::chrono::seconds kSubmitTimeout{30};
// The most of the service's answer that is read; a longer answer counts as no JSON.
inline constexpr std::size_t kAnswerBodyLimit = std::size_t{1} << 20;

// Who asked for a submission: the person (the console, or a command-port client under the
// isolated test route), who may name the service's address, or anyone else, who may not.
enum class Asker { other, person };

// The publish description of the package folder, or why it cannot be published. Runs git; blocks.
Result<orvex_json::Value> prepare(const std::string& folder);

// The https address of a git remote: scp-like "git@host:path" and "ssh://git@host/path" become
// "https://host/path"; an https address loses its user name and password; anything else has none.
std::optional<std::string> https_url(std::string_view remote);

// Stores the trimmed key, or removes the stored one when the key is empty: {"saved": bool}. A key
// that does not begin with `kKeyPrefix` is refused. Blocks on the credentials file.
Result<orvex_json::Value> save_key(std::string_view key);

// Offers the folder's current commit to the package service at `registry` (the service's own
// address when none) for review.
orvex_engine::Task<Result<orvex_json::Value>> submit(std::string folder, std::optional<std::string> registry,
                                                     Asker asker);

}  // namespace orvex_apps::publish
