#include "desktop/app-host/checkpoints.h"

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "desktop/app-host/app_data_repository.h"
#include "desktop/app-host/env.h"
#include "desktop/settings/store.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/record.h"
#include "libs/platform/json/write.h"

namespace orvex_app_host::checkpoints {

namespace {

namespace code = orvex_wm_types::error::code;
namespace repository = app_data_repository;
using orvex_json::Object;
using orvex_json::Value;

constexpr std::string_view kLimitExceeded = "limit_exceeded";
constexpr std::string_view kDurabilityUncertain = "state_durability_uncertain";
constexpr std::string_view kTooLarge = "a checkpoint is at most 8 MiB";

struct ReadArgs {
  std::string key;
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<ReadArgs>("ReadArgs", field("key", &ReadArgs::key));
  }
};

struct AppendArgs {
  std::string key;
  std::uint64_t expected_revision = 0;
  Value value;
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<AppendArgs>("AppendArgs", field("key", &AppendArgs::key),
                                          field("expectedRevision", &AppendArgs::expected_revision),
                                          field("value", &AppendArgs::value));
  }
};

bool is_key_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

std::expected<void, ApiError> check_key(std::string_view key) {
  bool valid = !key.empty() && key.size() <= kMaxKeyBytes;
  for (const char c : key) valid = valid && is_key_byte(c);
  if (!valid) {
    return std::unexpected(
        ApiError(code::invalid_args, "a checkpoint key is 1\u2013128 letters, digits, hyphens or underscores"));
  }
  return {};
}

std::filesystem::path owner_folder(const Owner& owner) {
  return repository::owner_dir(owner.settings_file, owner.package_id,
                               owner.workspace_id ? std::optional<std::string_view>(*owner.workspace_id)
                                                  : std::nullopt);
}

orvex_v8::OpError coded(const ApiError& error) { return env::coded(error); }

}  // namespace

std::expected<Owner, ApiError> owner(const AppCtx& ctx) {
  std::optional<std::string> workspace_id;
  if (ctx.workspace) {
    if (!ctx.env->workspace(ctx.workspace->id)) {
      return std::unexpected(ApiError(code::not_found, "This package's workspace no longer exists."));
    }
    workspace_id = ctx.workspace->id;
  }
  return Owner{ctx.env->host().settings().path(), ctx.manifest.id, std::move(workspace_id)};
}

std::expected<Read, ApiError> read_at(const Owner& owner, std::string_view key) {
  if (auto checked = check_key(key); !checked) return std::unexpected(std::move(checked.error()));
  std::expected<repository::Latest, std::string> latest = repository::read_latest(owner_folder(owner), key);
  if (!latest) return std::unexpected(ApiError(code::internal, std::move(latest.error())));
  if (latest->revision > kMaxReportedRevision) {
    return std::unexpected(ApiError(kLimitExceeded, "checkpoint revision exceeds JavaScript integer precision"));
  }
  return Read{latest->revision, latest->record ? std::move(*latest->record) : Value()};
}

std::expected<std::uint64_t, ApiError> append_at(const Owner& owner, std::string_view key, std::uint64_t expected,
                                                 const Value& value) {
  if (auto checked = check_key(key); !checked) return std::unexpected(std::move(checked.error()));
  if (expected >= kMaxReportedRevision) {
    return std::unexpected(ApiError(kLimitExceeded, "checkpoint revision cannot advance safely"));
  }
  if (orvex_json::compact_size(value) > kMaxValueBytes) return std::unexpected(ApiError(kLimitExceeded, kTooLarge));
  const std::string key_text(key);
  return std::visit(
      [&](auto&& outcome) -> std::expected<std::uint64_t, ApiError> {
        using O = std::decay_t<decltype(outcome)>;
        if constexpr (std::is_same_v<O, repository::Appended>) {
          return outcome.revision;
        } else if constexpr (std::is_same_v<O, repository::Conflict>) {
          return std::unexpected(ApiError(code::conflict, "checkpoint " + key_text + " is at revision " +
                                                              std::to_string(outcome.current) + ", not " +
                                                              std::to_string(expected) +
                                                              ": read it again before writing"));
        } else if constexpr (std::is_same_v<O, repository::Failed>) {
          return std::unexpected(ApiError(code::internal, std::move(outcome.message)));
        } else {
          return std::unexpected(ApiError(
              kDurabilityUncertain,
              "Checkpoint was published but durability is uncertain; read before retrying: " + outcome.message));
        }
      },
      repository::append(owner_folder(owner), key, expected, value));
}

std::expected<void, ApiError> confirm_at(const Owner& owner, std::string_view key) {
  if (auto checked = check_key(key); !checked) return std::unexpected(std::move(checked.error()));
  std::expected<void, std::string> confirmed = repository::confirm(owner_folder(owner), key);
  if (!confirmed) return std::unexpected(ApiError(kDurabilityUncertain, std::move(confirmed.error())));
  return {};
}

std::expected<std::string, orvex_v8::OpError> op_app_checkpoint_read(const AppCtx& ctx, std::string_view args) {
  std::expected<ReadArgs, orvex_json::Error> decoded = orvex_json::from_text<ReadArgs>(args);
  if (!decoded) {
    return std::unexpected(coded(ApiError(code::invalid_args, "checkpoints.read: " + decoded.error().to_string())));
  }
  std::expected<Owner, ApiError> found = owner(ctx);
  if (!found) return std::unexpected(coded(found.error()));
  std::expected<Read, ApiError> read = read_at(*found, decoded->key);
  if (!read) return std::unexpected(coded(read.error()));
  Object answer;
  answer.push_back("revision", Value(read->revision));
  answer.push_back("value", std::move(read->value));
  return orvex_json::to_string(Value(std::move(answer)));
}

std::expected<std::string, orvex_v8::OpError> op_app_checkpoint_append(const AppCtx& ctx, std::string_view args) {
  if (args.size() > kMaxAppendArgsBytes) return std::unexpected(coded(ApiError(kLimitExceeded, kTooLarge)));
  std::expected<AppendArgs, orvex_json::Error> decoded = orvex_json::from_text<AppendArgs>(args);
  if (!decoded) {
    return std::unexpected(
        coded(ApiError(code::invalid_args, "checkpoints.append: " + decoded.error().to_string())));
  }
  std::expected<Owner, ApiError> found = owner(ctx);
  if (!found) return std::unexpected(coded(found.error()));
  std::expected<std::uint64_t, ApiError> appended =
      append_at(*found, decoded->key, decoded->expected_revision, decoded->value);
  if (!appended) return std::unexpected(coded(appended.error()));
  Object answer;
  answer.push_back("revision", Value(*appended));
  return orvex_json::to_string(Value(std::move(answer)));
}

void add_to(app_ext::Bodies& bodies) {
  bodies.sync("op_app_checkpoint_read", [](app_ext::Call& call) -> orvex_v8::OpResult {
    auto answered = op_app_checkpoint_read(*call.state.get<AppCtx>(), call.args.text(0));
    if (!answered) return std::unexpected(std::move(answered.error()));
    return orvex_v8::Value(std::move(*answered));
  });
  bodies.sync("op_app_checkpoint_append", [](app_ext::Call& call) -> orvex_v8::OpResult {
    auto answered = op_app_checkpoint_append(*call.state.get<AppCtx>(), call.args.text(0));
    if (!answered) return std::unexpected(std::move(answered.error()));
    return orvex_v8::Value(std::move(*answered));
  });
}

}  // namespace orvex_app_host::checkpoints
