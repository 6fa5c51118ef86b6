// Package checkpoints: small durable JSON documents under keys, each write a new revision that
// names the revision it built on, so that two instances racing for one key cannot silently lose
// each other's work (one wins, the other hears "conflict" and reads again). The revisions are kept
// by the app-data repository in the owner folder of the package and the workspace its instance
// runs in (or the package alone for an instance bound to none).
//
// `read_at`, `append_at` and `confirm_at` are also the storage of the package assets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "desktop/app-host/app_ext.h"
#include "desktop/app-host/ctx.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/json/value.h"
#include "libs/platform/v8/ops.h"

namespace orvex_app_host::checkpoints {

using orvex_wm_types::error::ApiError;

// The longest key, in bytes (ASCII letters, digits, "-" and "_").
inline constexpr std::size_t kMaxKeyBytes = 128;
// The largest value, as compact JSON text (8 MiB).
inline constexpr std::size_t kMaxValueBytes = 8'388'608;
// The longest append argument text (8 MiB and 4 KiB).
inline constexpr std::size_t kMaxAppendArgsBytes = 8'392'704;
// The largest revision a script number holds exactly (2^53 - 1).
inline constexpr std::uint64_t kMaxReportedRevision = 9'007'199'254'740'991;

// Whose checkpoints: the settings file (its folder holds "app-data"), the package id and the
// workspace of the instance (none for an instance bound to no workspace).
struct Owner {
  std::filesystem::path settings_file;
  std::string package_id;
  std::optional<std::string> workspace_id;
};

// The owner of the calling instance's checkpoints: "not_found" when its workspace was deleted.
std::expected<Owner, ApiError> owner(const AppCtx& ctx);

struct Read {
  std::uint64_t revision = 0;  // 0: never written
  orvex_json::Value value;     // null when never written
};

// The latest revision of `key` and its value. Errors: "invalid_args" for a bad key, "internal"
// for an unreadable history, "limit_exceeded" for a revision a script cannot hold.
std::expected<Read, ApiError> read_at(const Owner& owner, std::string_view key);
// Writes `value` as the revision after `expected`; answers the new revision. Errors as `read_at`,
// and "conflict" when `expected` is no longer the latest, "limit_exceeded" for a value over
// 8 MiB or an expected revision that cannot advance, "state_durability_uncertain" when the
// revision was published but may not be on the disk.
std::expected<std::uint64_t, ApiError> append_at(const Owner& owner, std::string_view key, std::uint64_t expected,
                                                 const orvex_json::Value& value);
// Makes sure the key's latest state is on the disk: "state_durability_uncertain" when it cannot.
std::expected<void, ApiError> confirm_at(const Owner& owner, std::string_view key);

// The ops' bodies over their JSON argument texts: the answer's JSON text or the coded op error.
std::expected<std::string, orvex_v8::OpError> op_app_checkpoint_read(const AppCtx& ctx, std::string_view args);
std::expected<std::string, orvex_v8::OpError> op_app_checkpoint_append(const AppCtx& ctx, std::string_view args);

// Gives `op_app_checkpoint_read` and `op_app_checkpoint_append` their bodies.
void add_to(app_ext::Bodies& bodies);

}  // namespace orvex_app_host::checkpoints
