#include "desktop/app-host/annotations.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <utility>

#include "desktop/app-host/contain.h"
#include "desktop/canvas/annotation_store.h"
#include "desktop/settings/store.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/platform/text/ascii.h"
#include "libs/platform/text/white_space.h"

namespace orvex_app_host::annotations {

namespace {

namespace code = orvex_wm_types::error::code;
using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;
using orvex_v8::OpError;

constexpr std::string_view kApp = "app:";

// The windows' shown resources of every core in the process, by (settings file path, window id);
// for one settings file, ascending by window id.
struct Shown {
  std::mutex mu;
  std::map<std::pair<std::string, std::string>, std::string, std::less<>> entries;  // guarded by mu
};

Shown& shown() {
  static Shown table;
  return table;
}

std::string settings_path(env::AppHostEnv& env) { return env.settings().path().string(); }

// A resource key split into its package id and its key; none when it is not of that form.
struct Split {
  std::string_view package_id;
  std::string_view key;
};
std::optional<Split> split(std::string_view resource) {
  if (!resource.starts_with(kApp)) return std::nullopt;
  const std::string_view rest = resource.substr(kApp.size());
  const std::size_t colon = rest.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return Split{.package_id = rest.substr(0, colon), .key = rest.substr(colon + 1)};
}

// Unicode category Cc: U+0000 to U+001F and U+007F to U+009F (in UTF-8, C2 80 to C2 9F).
bool has_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7f) return true;
    if (byte == 0xc2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9f) return true;
    }
  }
  return false;
}

bool blank(std::string_view text) { return orvex_text::trim(text).empty(); }

ApiError invalid(std::string message) { return ApiError(code::invalid_args, std::move(message)); }

std::string prefix_of(std::string_view package_id) {
  std::string prefix(kApp);
  prefix.append(package_id).push_back(':');
  return prefix;
}

std::string_view resource_of(const Value& record) {
  const std::string* resource = record.string_at("resource");
  return resource != nullptr ? std::string_view(*resource) : std::string_view();
}

Result<env::AnnotationStore*> store_of(env::AppHostEnv& env) {
  env::AnnotationStore* store = env.annotations();
  if (store == nullptr) return std::unexpected(ApiError(code::unsupported, "there is no annotation store here"));
  return store;
}

ApiError no_annotation(std::string_view id) { return ApiError(code::not_found, "no annotation " + std::string(id)); }

// The argument record from its JSON, null read as {}; "invalid_args" `label` + ": " + the
// decoder's message.
template <class T>
Result<T> decode(Value value, std::string_view label) {
  if (value.is_null()) value = Value(Object{});
  auto decoded = orvex_json::from_value<T>(std::move(value));
  if (!decoded) return std::unexpected(invalid(std::string(label) + ": " + decoded.error().to_string()));
  return std::move(*decoded);
}

Result<Value> view_of(Result<std::optional<Value>> stored, std::string_view id) {
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (!*stored) return std::unexpected(no_annotation(id));
  return view(std::move(**stored));
}

std::optional<std::string> kept_author(const std::optional<std::string>& author) {
  if (!author || blank(*author)) return std::nullopt;
  return author;
}

// 1 to 128 ASCII letters, digits, "_" and "-" (checked here for the package's own message; the
// store keeps its own check).
bool operation_id_ok(std::string_view id) {
  const auto word = [](char c) {
    const char letter = orvex_text::ascii_lower(c);
    return (letter >= 'a' && letter <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  };
  return !id.empty() && id.size() <= 128 && std::ranges::all_of(id, word);
}

// Epoch milliseconds as a time the wall clock can hold.
std::optional<orvex_clock::WallTime> epoch_ms(const Value& number) {
  constexpr std::int64_t kLimit = std::numeric_limits<orvex_clock::WallTime::rep>::max() /
                                  std::chrono::duration_cast<orvex_clock::WallTime::duration>(
                                      std::chrono::milliseconds(1))
                                      .count();
  std::int64_t ms = 0;
  if (const std::optional<std::int64_t> whole = number.to_i64()) {
    ms = *whole;
  } else {
    const std::optional<double> real = number.to_f64();
    if (!real || !std::isfinite(*real)) return std::nullopt;
    const double cut = std::trunc(*real);
    if (cut > static_cast<double>(kLimit) || cut < -static_cast<double>(kLimit)) return std::nullopt;
    ms = static_cast<std::int64_t>(cut);
  }
  if (ms > kLimit || ms < -kLimit) return std::nullopt;
  return orvex_clock::WallTime(std::chrono::milliseconds(ms));
}

const orvex_clock::Clock& wall_clock() {
  static const orvex_clock::SystemClock clock;
  return clock;
}

// The op's body inside the containment, its result answered as JSON text.
template <class Body>
std::expected<std::string, OpError> contained(std::string_view op, std::string_view label, Body&& body) {
  return contain::value(op, [&]() -> std::expected<std::string, OpError> { return answer(label, body()); });
}

// The argument text parsed, then handed to `next`.
template <class Next>
Result<Value> parsed(std::string_view text, Next&& next) {
  Result<Value> value = parse(text);
  if (!value) return value;
  return next(std::move(*value));
}

orvex_v8::OpResult text_answer(std::expected<std::string, OpError> answered) {
  if (!answered) return std::unexpected(std::move(answered.error()));
  return orvex_v8::Value(std::move(*answered));
}

}  // namespace

// ---- argument records ----

auto json_record(std::type_identity<Which>) {
  using orvex_json::field;
  return orvex_json::record<Which>("Which", field("resource", &Which::resource),
                                   field("windowId", &Which::window_id));
}

auto json_record(std::type_identity<ListArgs>) {
  using orvex_json::field;
  return orvex_json::record<ListArgs>("ListArgs", orvex_json::flatten(&ListArgs::which),
                                      field("status", &ListArgs::status));
}

auto json_record(std::type_identity<ReplyArgs>) {
  using orvex_json::field;
  using R = ReplyArgs;
  return orvex_json::record<R>("ReplyArgs", field("text", &R::text), field("operationId", &R::operation_id),
                               field("author", &R::author), field("created", &R::created));
}

auto json_record(std::type_identity<RecordArgs>) {
  using orvex_json::field;
  using R = RecordArgs;
  return orvex_json::record<R>(
      "RecordArgs", orvex_json::flatten(&R::which), field("text", &R::text), field("author", &R::author),
      field("anchor", &R::anchor), field("status", &R::status), field("created", &R::created),
      field("legacyId", &R::legacy_id), field("replies", &R::replies, orvex_json::defaulted),
      field("context", &R::context));
}

auto json_record(std::type_identity<ImportArgs>) {
  using orvex_json::field;
  return orvex_json::record<ImportArgs>("Args", field("records", &ImportArgs::records),
                                        field("backup", &ImportArgs::backup));
}

// ---- resources and windows ----

Result<std::string> key_for(std::string_view package_id, std::string_view key) {
  const std::string_view trimmed = orvex_text::trim(key);
  if (trimmed.empty()) return std::unexpected(invalid("a resource key must not be empty"));
  if (trimmed.size() > kKeyBytes || has_control(trimmed)) {
    return std::unexpected(invalid("a resource key is at most " + std::to_string(kKeyBytes) +
                                   " characters, with no control characters"));
  }
  const auto refused = [&] {
    std::string message(package_id);
    message.append(" may only touch its own annotations (app:").append(package_id).append(":\u2026), not ");
    message.append(trimmed);
    return std::unexpected(ApiError(code::forbidden, std::move(message)));
  };
  if (trimmed.starts_with(kApp)) {
    const std::optional<Split> parts = split(trimmed);
    if (parts && parts->package_id == package_id && !parts->key.empty()) return std::string(trimmed);
    return refused();
  }
  if (trimmed.starts_with("url:") || trimmed.starts_with("file:")) return refused();
  return prefix_of(package_id).append(trimmed);
}

std::string_view key_of(std::string_view resource) {
  const std::optional<Split> parts = split(resource);
  return parts ? parts->key : std::string_view();
}

Result<void> own_window(env::AppHostEnv& env, std::string_view package_id, std::string_view window_id) {
  const std::optional<orvex_desktop_model::WindowInfo> window = env.window(window_id);
  if (!window) return std::unexpected(ApiError(code::not_found, "no window " + std::string(window_id)));
  if (window->kind != orvex_desktop_model::WindowKind::App || window->app_id != package_id) {
    return std::unexpected(ApiError(code::forbidden, "window " + std::string(window_id) + " is not one of " +
                                                         std::string(package_id) + "'s windows"));
  }
  return {};
}

std::optional<std::string> window_resource(env::AppHostEnv& env, std::string_view window_id) {
  std::pair<std::string, std::string> at{settings_path(env), std::string(window_id)};
  Shown& table = shown();
  const std::scoped_lock hold(table.mu);
  const auto found = table.entries.find(at);
  if (found == table.entries.end()) return std::nullopt;
  return found->second;
}

Result<Value> set_resource(env::AppHostEnv& env, std::string_view package_id, std::string_view window_id,
                           std::optional<std::string_view> key) {
  if (Result<void> own = own_window(env, package_id, window_id); !own) return std::unexpected(std::move(own.error()));
  std::optional<std::string> resource;
  if (key) {
    Result<std::string> made = key_for(package_id, *key);
    if (!made) return std::unexpected(std::move(made.error()));
    resource = std::move(*made);
  }
  std::pair<std::string, std::string> at{settings_path(env), std::string(window_id)};
  {
    Shown& table = shown();
    const std::scoped_lock hold(table.mu);
    if (resource) {
      table.entries.insert_or_assign(std::move(at), *resource);
    } else {
      table.entries.erase(at);
    }
  }
  return Value(Object{{"windowId", Value(window_id)}, {"resource", resource ? Value(std::move(*resource)) : Value()}});
}

void forget_window(env::AppHostEnv& env, std::string_view window_id) {
  const std::pair<std::string, std::string> at{settings_path(env), std::string(window_id)};
  Shown& table = shown();
  const std::scoped_lock hold(table.mu);
  table.entries.erase(at);
}

void changed(env::AppHostEnv& env, std::string_view resource, std::string_view reason) {
  const std::optional<Split> parts = split(resource);
  if (!parts) return;
  const std::string path = settings_path(env);
  Array windows;
  {
    Shown& table = shown();
    const std::scoped_lock hold(table.mu);
    for (auto at = table.entries.lower_bound(std::pair<std::string, std::string>{path, std::string()});
         at != table.entries.end() && at->first.first == path; ++at) {
      if (at->second == resource) windows.emplace_back(at->first.second);
    }
  }
  const Value payload(Object{{"resource", Value(resource)},
                             {"key", Value(parts->key)},
                             {"reason", Value(reason)},
                             {"windowIds", Value(std::move(windows))}});
  for (const orvex_apps::AppRegistry::Handle& instance : env.apps().running()) {
    if (instance->manifest().id == parts->package_id) (void)instance->notify("annotations", payload);
  }
}

// ---- the ops' common steps ----

Package package(const orvex_v8::OpState& state) { return Package{.ctx = state.get<AppCtx>()}; }

Result<Value> parse(std::string_view text) {
  if (blank(text)) return Value();
  auto read = orvex_json::read(text);
  if (!read) return std::unexpected(invalid("not JSON: " + read.error().to_string()));
  return std::move(*read);
}

std::expected<std::string, OpError> answer(std::string_view label, Result<Value> value) {
  if (!value) return std::unexpected(env::coded(value.error()));
  return env::answer(label, *value);
}

// ---- the operations ----

Value view(Value record) {
  Object* fields = record.if_object();
  if (fields == nullptr) return record;
  std::string key(key_of(resource_of(record)));
  fields->set("key", Value(std::move(key)));
  return record;
}

Result<std::optional<std::string>> Which::key(env::AppHostEnv& env, std::string_view package_id) const {
  if (resource) {
    Result<std::string> made = key_for(package_id, *resource);
    if (!made) return std::unexpected(std::move(made.error()));
    return std::optional<std::string>(std::move(*made));
  }
  if (!window_id) return std::optional<std::string>();
  if (Result<void> own = own_window(env, package_id, *window_id); !own) {
    return std::unexpected(std::move(own.error()));
  }
  std::optional<std::string> shown_there = window_resource(env, *window_id);
  if (!shown_there) {
    return std::unexpected(
        invalid("window " + *window_id + " shows no resource yet: call app.annotations.setResource first"));
  }
  return shown_there;
}

Result<Value> list(env::AppHostEnv& env, std::string_view package_id, Value args) {
  Result<ListArgs> given = decode<ListArgs>(std::move(args), "app.annotations.list");
  if (!given) return std::unexpected(std::move(given.error()));
  Result<std::optional<std::string>> chosen = given->which.key(env, package_id);
  if (!chosen) return std::unexpected(std::move(chosen.error()));
  Result<env::AnnotationStore*> store = store_of(env);
  if (!store) return std::unexpected(std::move(store.error()));
  Result<std::vector<Value>> all = (*store)->all();
  if (!all) return std::unexpected(std::move(all.error()));

  const std::string prefix = prefix_of(package_id);
  const std::optional<std::string_view> status =
      given->status ? std::optional(orvex_canvas::annotations::status_name(given->status->value)) : std::nullopt;
  Array kept;
  for (Value& record : *all) {
    const std::string_view resource = resource_of(record);
    if (*chosen ? resource != **chosen : !resource.starts_with(prefix)) continue;
    if (status) {
      const std::string* has = record.string_at("status");
      if (has == nullptr || *has != *status) continue;
    }
    kept.push_back(view(std::move(record)));
  }
  return Value(std::move(kept));
}

Result<Value> owned(env::AnnotationStore& store, std::string_view package_id, std::string_view id) {
  Result<std::optional<Value>> found = store.get(id);
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found) return std::unexpected(no_annotation(id));
  const std::string_view resource = resource_of(**found);
  if (!resource.starts_with(prefix_of(package_id))) {
    return std::unexpected(ApiError(code::forbidden, "annotation " + std::string(id) + " belongs to " +
                                                         std::string(resource) + ", not to " +
                                                         std::string(package_id)));
  }
  return std::move(**found);
}

Result<Value> resolve(env::AppHostEnv& env, std::string_view package_id, std::string_view id, bool reopen) {
  Result<env::AnnotationStore*> store = store_of(env);
  if (!store) return std::unexpected(std::move(store.error()));
  if (Result<Value> mine = owned(**store, package_id, id); !mine) return mine;
  return view_of((*store)->set_status(id, !reopen), id);
}

Result<std::optional<std::string>> stamp(const std::optional<Value>& created) {
  if (!created || created->is_null()) return std::optional<std::string>();
  if (const std::string* text = created->if_string()) {
    if (orvex_clock::parse_rfc3339(*text)) return std::optional<std::string>(*text);
    return std::unexpected(invalid("`created` " + orvex_json::quoted(*text) +
                                   " is not RFC 3339: expected a date, \"T\", a time and \"Z\" or an offset, "
                                   "as in 2026-01-05T09:00:00Z"));
  }
  if (created->is_number()) {
    if (const std::optional<orvex_clock::WallTime> at = epoch_ms(*created)) {
      return std::optional<std::string>(orvex_clock::utc_millis_text(*at));
    }
    return std::unexpected(invalid("`created` " + created->number_text() + " is not a time in epoch ms"));
  }
  return std::unexpected(invalid("`created` must be RFC 3339 or epoch ms, got " + orvex_json::to_string(*created)));
}

Result<env::Reply> ReplyArgs::into_reply(const orvex_clock::Clock& clock) const {
  const std::string_view trimmed = orvex_text::trim(text);
  if (trimmed.empty()) return std::unexpected(invalid("a reply needs text"));
  if (operation_id && !operation_id_ok(*operation_id)) {
    return std::unexpected(invalid("a reply operationId is 1\u2013128 letters, digits, hyphens or underscores"));
  }
  Result<std::optional<std::string>> when = stamp(created);
  if (!when) return std::unexpected(std::move(when.error()));
  return env::Reply{.text = std::string(trimmed),
                    .created = when->value_or(orvex_clock::utc_seconds_text(clock.now())),
                    .operation_id = operation_id,
                    .author = kept_author(author)};
}

Result<env::NewAnnotation> RecordArgs::into_new(env::AppHostEnv& env, std::string_view package_id,
                                                const orvex_clock::Clock& clock) && {
  Result<std::optional<std::string>> resource = which.key(env, package_id);
  if (!resource) return std::unexpected(std::move(resource.error()));
  if (!*resource) return std::unexpected(invalid("name the `resource` it is on, or a `windowId` that shows one"));
  const std::string_view trimmed = orvex_text::trim(text);
  if (trimmed.empty()) return std::unexpected(invalid("an annotation needs text"));
  std::string key(key_of(**resource));
  std::vector<env::Reply> converted;
  converted.reserve(replies.size());
  for (const ReplyArgs& given : replies) {
    Result<env::Reply> made = given.into_reply(clock);
    if (!made) return std::unexpected(std::move(made.error()));
    converted.push_back(std::move(*made));
  }
  Result<std::optional<std::string>> when = stamp(created);
  if (!when) return std::unexpected(std::move(when.error()));
  return env::NewAnnotation{
      .resource = std::move(**resource),
      .location = std::move(key),
      .text = std::string(trimmed),
      .author = kept_author(author),
      .anchor = anchor ? std::move(*anchor) : Value(Object{{"kind", Value("resource")}}),
      .status = status ? status->value : env::Status::open,
      .created = std::move(*when),
      .legacy_id = legacy_id ? std::optional<env::LegacyId>(std::move(legacy_id->value)) : std::nullopt,
      .replies = std::move(converted),
      .context = std::move(context),
  };
}

Result<Value> add(env::AppHostEnv& env, std::string_view package_id, Value args, const orvex_clock::Clock& clock) {
  Result<RecordArgs> given = decode<RecordArgs>(std::move(args), "app.annotations.add");
  if (!given) return std::unexpected(std::move(given.error()));
  Result<env::NewAnnotation> made = std::move(*given).into_new(env, package_id, clock);
  if (!made) return std::unexpected(std::move(made.error()));
  Result<env::AnnotationStore*> store = store_of(env);
  if (!store) return std::unexpected(std::move(store.error()));
  Result<Value> stored = (*store)->add(std::move(*made));
  if (!stored) return stored;
  return view(std::move(*stored));
}

Result<Value> reply(env::AppHostEnv& env, std::string_view package_id, std::string_view id, Value args,
                    const orvex_clock::Clock& clock) {
  Result<env::AnnotationStore*> store = store_of(env);
  if (!store) return std::unexpected(std::move(store.error()));
  if (Result<Value> mine = owned(**store, package_id, id); !mine) return mine;
  Result<ReplyArgs> given = decode<ReplyArgs>(std::move(args), "app.annotations.reply");
  if (!given) return std::unexpected(std::move(given.error()));
  Result<env::Reply> made = given->into_reply(clock);
  if (!made) return std::unexpected(std::move(made.error()));
  return view_of((*store)->reply(id, std::move(*made)), id);
}

Result<Value> import(env::AppHostEnv& env, std::string_view package_id, Value args, const orvex_clock::Clock& clock) {
  Result<ImportArgs> given = decode<ImportArgs>(std::move(args), "app.annotations.import");
  if (!given) return std::unexpected(std::move(given.error()));
  std::vector<env::NewAnnotation> incoming;
  incoming.reserve(given->records.size());
  for (std::size_t index = 0; index < given->records.size(); ++index) {
    Result<RecordArgs> record =
        decode<RecordArgs>(given->records[index], "app.annotations.import record " + std::to_string(index));
    if (!record) return std::unexpected(std::move(record.error()));
    Result<env::NewAnnotation> made = std::move(*record).into_new(env, package_id, clock);
    if (!made) return std::unexpected(std::move(made.error()));
    incoming.push_back(std::move(*made));
  }
  const Value backup =
      given->backup && !given->backup->is_null() ? std::move(*given->backup) : Value(std::move(given->records));
  Result<env::AnnotationStore*> store = store_of(env);
  if (!store) return std::unexpected(std::move(store.error()));
  Result<env::Imported> imported = (*store)->import("app-" + std::string(package_id), backup, std::move(incoming));
  if (!imported) return std::unexpected(std::move(imported.error()));
  Array views;
  views.reserve(imported->annotations.size());
  for (Value& record : imported->annotations) views.push_back(view(std::move(record)));
  return Value(Object{{"imported", Value(std::move(views))},
                      {"skipped", Value(static_cast<std::uint64_t>(imported->skipped))},
                      {"backup", imported->backup ? Value(std::move(*imported->backup)) : Value()}});
}

// ---- the ops ----

std::expected<std::string, OpError> op_app_annotations_set_resource(const orvex_v8::OpState& state,
                                                                    std::string_view window_id,
                                                                    std::string_view key) {
  return contained("op_app_annotations_set_resource", "app.annotations.setResource", [&] {
    const Package caller = package(state);
    const std::optional<std::string_view> given = key.empty() ? std::nullopt : std::optional(key);
    return set_resource(caller.env(), caller.id(), window_id, given);
  });
}

std::expected<std::string, OpError> op_app_annotations_list(const orvex_v8::OpState& state, std::string_view args) {
  return contained("op_app_annotations_list", "app.annotations.list", [&] {
    const Package caller = package(state);
    return parsed(args, [&](Value value) { return list(caller.env(), caller.id(), std::move(value)); });
  });
}

std::expected<std::string, OpError> op_app_annotations_resolve(const orvex_v8::OpState& state, std::string_view id,
                                                               bool reopen) {
  return contained("op_app_annotations_resolve", "app.annotations.resolve", [&] {
    const Package caller = package(state);
    return resolve(caller.env(), caller.id(), id, reopen);
  });
}

std::expected<std::string, OpError> op_app_annotations_add(const orvex_v8::OpState& state, std::string_view record) {
  return contained("op_app_annotations_add", "app.annotations.add", [&] {
    const Package caller = package(state);
    return parsed(record, [&](Value value) { return add(caller.env(), caller.id(), std::move(value), wall_clock()); });
  });
}

std::expected<std::string, OpError> op_app_annotations_reply(const orvex_v8::OpState& state, std::string_view id,
                                                             std::string_view reply_text) {
  return contained("op_app_annotations_reply", "app.annotations.reply", [&] {
    const Package caller = package(state);
    return parsed(reply_text,
                  [&](Value value) { return reply(caller.env(), caller.id(), id, std::move(value), wall_clock()); });
  });
}

std::expected<std::string, OpError> op_app_annotations_import(const orvex_v8::OpState& state, std::string_view args) {
  return contained("op_app_annotations_import", "app.annotations.import", [&] {
    const Package caller = package(state);
    return parsed(args,
                  [&](Value value) { return import(caller.env(), caller.id(), std::move(value), wall_clock()); });
  });
}

void add_to(app_ext::Bodies& bodies) {
  bodies.sync("op_app_annotations_set_resource", [](app_ext::Call& call) -> orvex_v8::OpResult {
    return text_answer(op_app_annotations_set_resource(call.state, call.args.text(0), call.args.text(1)));
  });
  bodies.sync("op_app_annotations_list", [](app_ext::Call& call) -> orvex_v8::OpResult {
    return text_answer(op_app_annotations_list(call.state, call.args.text(0)));
  });
  bodies.sync("op_app_annotations_resolve", [](app_ext::Call& call) -> orvex_v8::OpResult {
    return text_answer(op_app_annotations_resolve(call.state, call.args.text(0), call.args.boolean(1)));
  });
  bodies.sync("op_app_annotations_add", [](app_ext::Call& call) -> orvex_v8::OpResult {
    return text_answer(op_app_annotations_add(call.state, call.args.text(0)));
  });
  bodies.sync("op_app_annotations_reply", [](app_ext::Call& call) -> orvex_v8::OpResult {
    return text_answer(op_app_annotations_reply(call.state, call.args.text(0), call.args.text(1)));
  });
  bodies.sync("op_app_annotations_import", [](app_ext::Call& call) -> orvex_v8::OpResult {
    return text_answer(op_app_annotations_import(call.state, call.args.text(0)));
  });
}

}  // namespace orvex_app_host::annotations

namespace orvex_json {

bool Codec<orvex_app_host::annotations::StatusArg>::decode(Value&& v, orvex_app_host::annotations::StatusArg& out,
                                                           Failure& f) {
  auto status = orvex_app_host::env::status_from_json(v);
  if (!status) return f.at(v, Anchor::Start, std::move(status.error()));
  out.value = *status;
  return true;
}

bool Codec<orvex_app_host::annotations::LegacyIdArg>::decode(Value&& v,
                                                             orvex_app_host::annotations::LegacyIdArg& out,
                                                             Failure& f) {
  auto id = orvex_app_host::env::legacy_id_from_json(v);
  if (!id) return f.at(v, Anchor::Start, std::move(id.error()));
  out.value = std::move(*id);
  return true;
}

}  // namespace orvex_json
