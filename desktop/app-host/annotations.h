// Package annotations: what a package files and reads in the workbench's one annotation store, and
// which resource each of its windows shows.
//
// A package only ever touches resources named "app:" + its id + ":" + a key of its own; its key
// texts are turned into such resource keys by `key_for`, and every annotation it names by id must
// sit on one. What a package window shows is kept in one table for the whole process (memory only,
// empty at every launch), keyed by the settings file of the core the window belongs to and the
// window id: the comment overlay of a package window files what people pin there under that
// resource, and `changed` tells the running instances of the package which of their windows show
// a resource the canvas changed. A package's own calls are never echoed back to it.
//
// Every op here is synchronous, runs inside the op containment and answers JSON text, or the coded
// error of its `ApiError`.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/app-host/app_ext.h"
#include "desktop/app-host/ctx.h"
#include "desktop/app-host/env.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/json/record.h"
#include "libs/platform/json/value.h"
#include "libs/platform/v8/op_state.h"
#include "libs/platform/v8/ops.h"

namespace orvex_app_host::annotations {

using orvex_wm_types::error::ApiError;
template <class T>
using Result = std::expected<T, ApiError>;

// The most bytes of UTF-8 a key may have.
inline constexpr std::size_t kKeyBytes = 512;

// ---- resources and windows ----

// The resource key of the package's key: "app:" + package id + ":" + the trimmed key, or the key
// itself when it already is one of the package's resource keys. "invalid_args" for a blank key, one
// longer than 512 bytes or one with a control character; "forbidden" for any other resource key
// ("app:" of another package or without a key, "url:", "file:").
Result<std::string> key_for(std::string_view package_id, std::string_view key);

// The key of a resource key: what follows the first ":" after "app:"; empty for a text that does
// not begin with "app:" or has no second colon.
std::string_view key_of(std::string_view resource);

// Nothing when the window is one of the package's own windows; "not_found" for an unknown window,
// "forbidden" for any other window.
Result<void> own_window(env::AppHostEnv& env, std::string_view package_id, std::string_view window_id);

// The resource key the window shows, or none.
std::optional<std::string> window_resource(env::AppHostEnv& env, std::string_view window_id);

// Sets (a key) or clears (none) what the package's window shows; {"windowId", "resource"} with
// the resource key or null. The table is changed only once every check passed; nobody is told.
Result<orvex_json::Value> set_resource(env::AppHostEnv& env, std::string_view package_id,
                                       std::string_view window_id, std::optional<std::string_view> key);

// Drops the window's entry (a window that is forgotten).
void forget_window(env::AppHostEnv& env, std::string_view window_id);

// Tells every running instance of the package that owns `resource` that it changed elsewhere: the
// notification "annotations" with {"resource", "key", "reason", "windowIds"}, `windowIds` the
// windows of this core that show exactly that resource, in ascending order. A resource that is not
// of the form "app:" + package id + ":" + key tells nobody. Does not wait for the packages.
void changed(env::AppHostEnv& env, std::string_view resource, std::string_view reason);

// ---- the ops' common steps ----

// The calling isolate's package: its context (held for the call), its environment and its id.
struct Package {
  std::shared_ptr<AppCtx> ctx;
  env::AppHostEnv& env() const { return *ctx->env; }
  const std::string& id() const { return ctx->manifest.id; }
};
// The package of the isolate whose op state this is; an op state without a context is a bug of
// the isolate's owner and throws (the containment answers "internal").
Package package(const orvex_v8::OpState& state);

// An op's JSON argument: null for a blank text, else the JSON it holds ("invalid_args"
// "not JSON: " + the reader's message).
Result<orvex_json::Value> parse(std::string_view text);

// The value's JSON text (at most 8 MiB, else the coded "too_large" naming `label`), or the error
// as the coded op error.
std::expected<std::string, orvex_v8::OpError> answer(std::string_view label, Result<orvex_json::Value> value);

// ---- the operations ----

// The stored record with "key" set to the key of its "resource".
orvex_json::Value view(orvex_json::Value record);

// An annotation's status as an argument member: "open" or "resolved".
struct StatusArg {
  env::Status value = env::Status::open;
};
// An older record's id as an argument member: a whole number or a text.
struct LegacyIdArg {
  env::LegacyId value;
};

// Which resource an operation is about: `resource` (a key) wins over `windowId` (the resource the
// window shows).
struct Which {
  std::optional<std::string> resource;
  std::optional<std::string> window_id;

  // The resource key; none when neither member is given.
  Result<std::optional<std::string>> key(env::AppHostEnv& env, std::string_view package_id) const;
};

struct ListArgs {
  Which which;
  std::optional<StatusArg> status;
};

// Every annotation of the package (or of the one resource named), in the store's order, with the
// requested status only when one is given.
Result<orvex_json::Value> list(env::AppHostEnv& env, std::string_view package_id, orvex_json::Value args);

// The stored record of annotation `id` when its resource is one of the package's.
Result<orvex_json::Value> owned(env::AnnotationStore& store, std::string_view package_id, std::string_view id);

// Resolves (or reopens) the package's annotation; its view.
Result<orvex_json::Value> resolve(env::AppHostEnv& env, std::string_view package_id, std::string_view id,
                                  bool reopen);

// A time stamp as a package gives it: none for none; RFC 3339 text as it is; a number as epoch
// milliseconds, written in UTC with three decimals and "Z".
Result<std::optional<std::string>> stamp(const std::optional<orvex_json::Value>& created);

struct ReplyArgs {
  std::string text;
  std::optional<std::string> operation_id;
  std::optional<std::string> author;
  std::optional<orvex_json::Value> created;

  // The reply for the store, stamped now by `clock` when no time is given.
  Result<env::Reply> into_reply(const orvex_clock::Clock& clock) const;
};

struct RecordArgs {
  Which which;
  std::string text;
  std::optional<std::string> author;
  std::optional<orvex_json::Value> anchor;
  std::optional<StatusArg> status;
  std::optional<orvex_json::Value> created;
  std::optional<LegacyIdArg> legacy_id;
  std::vector<ReplyArgs> replies;
  std::optional<orvex_json::Object> context;

  // The annotation for the store, on the package's resource.
  Result<env::NewAnnotation> into_new(env::AppHostEnv& env, std::string_view package_id,
                                      const orvex_clock::Clock& clock) &&;
};

struct ImportArgs {
  std::vector<orvex_json::Value> records;
  std::optional<orvex_json::Value> backup;
};

// Files one annotation; its view.
Result<orvex_json::Value> add(env::AppHostEnv& env, std::string_view package_id, orvex_json::Value args,
                              const orvex_clock::Clock& clock);
// Adds a reply to the package's annotation; its view.
Result<orvex_json::Value> reply(env::AppHostEnv& env, std::string_view package_id, std::string_view id,
                                orvex_json::Value args, const orvex_clock::Clock& clock);
// Imports the package's earlier records, all or none: {"imported", "skipped", "backup"}.
Result<orvex_json::Value> import(env::AppHostEnv& env, std::string_view package_id, orvex_json::Value args,
                                 const orvex_clock::Clock& clock);

// ---- the ops ----

std::expected<std::string, orvex_v8::OpError> op_app_annotations_set_resource(const orvex_v8::OpState& state,
                                                                              std::string_view window_id,
                                                                              std::string_view key);
std::expected<std::string, orvex_v8::OpError> op_app_annotations_list(const orvex_v8::OpState& state,
                                                                      std::string_view args);
std::expected<std::string, orvex_v8::OpError> op_app_annotations_resolve(const orvex_v8::OpState& state,
                                                                         std::string_view id, bool reopen);
std::expected<std::string, orvex_v8::OpError> op_app_annotations_add(const orvex_v8::OpState& state,
                                                                     std::string_view record);
std::expected<std::string, orvex_v8::OpError> op_app_annotations_reply(const orvex_v8::OpState& state,
                                                                       std::string_view id, std::string_view reply);
std::expected<std::string, orvex_v8::OpError> op_app_annotations_import(const orvex_v8::OpState& state,
                                                                        std::string_view args);

// Gives the six annotation ops their bodies.
void add_to(app_ext::Bodies& bodies);

}  // namespace orvex_app_host::annotations

namespace orvex_json {

template <>
struct Codec<orvex_app_host::annotations::StatusArg> {
  static std::string_view expecting() { return "`open` or `resolved`"; }
  static bool decode(Value&& v, orvex_app_host::annotations::StatusArg& out, Failure& f);
};
template <>
struct Codec<orvex_app_host::annotations::LegacyIdArg> {
  static std::string_view expecting() { return "a whole number or a text"; }
  static bool decode(Value&& v, orvex_app_host::annotations::LegacyIdArg& out, Failure& f);
};

}  // namespace orvex_json
