#include "desktop/shell/core/security_commands.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <utility>
#include <vector>

#include "desktop/consent/consent.h"
#include "desktop/consent/gates.h"
#include "desktop/consent/grants.h"
#include "desktop/consent/paths.h"
#include "desktop/host/audit.h"
#include "desktop/settings/store.h"
#include "desktop/shell/core/core.h"
#include "desktop/native-views/picker.h"
#include "desktop/wm-types/args.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/text/sorted_table.h"
#include "libs/platform/text/white_space.h"

namespace orvex_desktop::answers {

orvex_wm_types::error::Result<bool> resolve(orvex_consent::security::PermissionBroker& broker, orvex_json::Value args) {
  namespace error = orvex_wm_types::error;
  using orvex_desktop_permissions::PermissionScope;
  auto read = error::parse<orvex_wm_types::args::security::ResolveArgs>(std::move(args));
  if (!read) return std::unexpected(std::move(read.error()));
  std::optional<PermissionScope> scope;
  if (read->scope && !read->scope->is_null()) {
    auto decoded = orvex_json::from_value<PermissionScope>(*read->scope);
    if (!decoded && read->scope->is_string()) {
      // A caller that sends the scope as JSON text: the text read as the scope.
      if (auto inner = orvex_json::read(read->scope->as_string())) {
        if (auto from_text = orvex_json::from_value<PermissionScope>(std::move(*inner))) decoded = *from_text;
      }
    }
    if (!decoded) return std::unexpected(error::ApiError(error::code::invalid_args, std::move(decoded.error().message)));
    scope = *decoded;
  }
  return broker.resolve(read->id, read->granted, scope);
}

}  // namespace orvex_desktop::answers

namespace orvex_desktop::security_commands {
namespace {

namespace args = orvex_wm_types::args;
namespace code = orvex_wm_types::error::code;
namespace dialog = orvex_native_views::dialog;
using orvex_consent::security::PermissionBroker;
using orvex_desktop_permissions::PermissionRequest;
using orvex_desktop_permissions::PermissionScope;
using orvex_host::host::DispatchResult;
using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;
using orvex_settings::settings::Settings;
using orvex_wm_types::caller::Caller;
using orvex_wm_types::error::ApiError;

constexpr auto kNames = std::to_array<std::string_view>({
    "audit.list",
    "security.grants",
    "security.narrow",
    "security.pending",
    "security.request",
    "security.resolve",
    "security.reviewGatesSet",
    "security.revoke",
    "security.setEnabled",
    "security.voiceAnswer",
    "system.requestAccess",
});
static_assert(orvex_text::strictly_sorted(kNames), "the names stay in byte order, each once");

constexpr std::string_view kCardOnlyWhy =
    "this one is answered on the card, so you can see exactly what it is asking for";
constexpr std::string_view kCancelled = "the person cancelled the picker";
constexpr std::string_view kReadExcludes = "reading only — changing anything here is a separate permission";
constexpr std::string_view kWriteNote = "granted; retry the write — it applies to this run too";
constexpr std::string_view kReadNote = "granted; retry the read — it applies to this run too";

// The argument record of a command; a missing value counts as an empty object.
template <class T>
orvex_wm_types::error::Result<T> decode(Value args) {
  return orvex_wm_types::error::parse<T>(orvex_wm_types::error::optional(std::move(args)));
}

// A grant id as the commands name it: the store's number in decimal. Any other text names no grant.
std::optional<std::uint64_t> grant_id(std::string_view text) {
  std::uint64_t id = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return id;
}

Value scope_or_null(const std::optional<PermissionScope>& scope) {
  return scope ? orvex_json::to_value(*scope) : Value(nullptr);
}

// Adds `item` to `list` unless it is there already.
void add_once(std::vector<std::string>& list, const std::string& item) {
  if (std::ranges::find(list, item) == list.end()) list.push_back(item);
}

// ---- asking and answering ----

// The offered scopes as decoded; once and session when none are named.
orvex_wm_types::error::Result<std::vector<PermissionScope>> offered_scopes(
    const std::optional<std::vector<std::string>>& named) {
  if (!named || named->empty()) return std::vector<PermissionScope>{PermissionScope::Once, PermissionScope::Session};
  std::vector<PermissionScope> scopes;
  for (const std::string& text : *named) {
    auto decoded = orvex_json::from_value<PermissionScope>(Value(text));
    if (!decoded) return std::unexpected(ApiError(code::invalid_args, std::move(decoded.error().message)));
    scopes.push_back(*decoded);
  }
  return scopes;
}

orvex_engine::Task<DispatchResult> request(std::shared_ptr<api::Core> core, Caller caller, Value raw) {
  auto read = decode<args::security::RequestArgs>(std::move(raw));
  if (!read) co_return std::unexpected(std::move(read.error()));
  auto scopes = offered_scopes(read->scopes);
  if (!scopes) co_return std::unexpected(std::move(scopes.error()));
  PermissionRequest asked;
  asked.requester = caller.address();
  asked.capability = std::move(read->capability);
  asked.subject = std::move(read->subject);
  asked.reason = read->reason.value_or(std::string());
  asked.suggested_scopes = std::move(*scopes);
  asked.window_id = read->window_id;
  const std::optional<std::string> window = read->window_id;
  if (window) core->set_attention(*window, true);
  const std::shared_ptr<PermissionBroker> broker = core->consent_state().security;
  const std::string counted = orvex_consent::security::counted_as(asked.requester);
  const orvex_consent::security::Outcome outcome = co_await broker->request_from_caller(std::move(asked));
  if (window) core->set_attention(*window, false);
  if (outcome.too_many) co_return std::unexpected(ApiError(code::limit, orvex_consent::security::too_many_text(counted)));
  std::optional<PermissionScope> granted_scope;
  if (outcome.granted) granted_scope = outcome.scope;
  co_return Value(Object{{"granted", Value(outcome.granted)}, {"scope", scope_or_null(granted_scope)}});
}

DispatchResult voice_answer(api::Core& core, Value raw) {
  namespace security = orvex_consent::security;
  auto read = decode<args::security::VoiceAnswerArgs>(std::move(raw));
  if (!read) return std::unexpected(std::move(read.error()));
  PermissionBroker& broker = *core.consent_state().security;
  const std::vector<PermissionRequest> waiting = broker.snapshot();
  const auto found = std::ranges::find(waiting, read->id, &PermissionRequest::id);
  if (found != waiting.end() && security::is_card_only(found->capability)) {
    return Value(Object{{"resolved", Value(false)}, {"action", Value("useCard")}, {"why", Value(kCardOnlyWhy)}});
  }
  const security::VoiceAnswer heard = security::parse_voice_answer(read->said);
  Object reply;
  switch (heard.kind) {
    case security::VoiceAnswer::Kind::Approve: {
      const bool resolved = broker.resolve(read->id, true, heard.scope);
      reply = Object{{"resolved", Value(resolved)}, {"action", Value("granted")},
                     {"scope", orvex_json::to_value(heard.scope)}};
      break;
    }
    case security::VoiceAnswer::Kind::Deny: {
      const bool resolved = broker.resolve(read->id, false, std::nullopt);
      reply = Object{{"resolved", Value(resolved)}, {"action", Value("denied")}};
      break;
    }
    case security::VoiceAnswer::Kind::Unrecognised:
      return Value(Object{{"resolved", Value(false)}, {"action", Value("useCard")}});
  }
  if (const Value* resolved = reply.find("resolved"); resolved != nullptr && *resolved == Value(true)) {
    core.workbench()->push_state();
  }
  return Value(std::move(reply));
}

DispatchResult resolve(api::Core& core, Value raw) {
  auto resolved = answers::resolve(*core.consent_state().security, std::move(raw));
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  if (*resolved) core.workbench()->push_state();
  return Value(Object{{"resolved", Value(*resolved)}});
}

// ---- stored grants ----

DispatchResult grants(api::Core& core) {
  const orvex_consent::grants::Snapshot snapshot = core.consent_state().grants.snapshot();
  Array views;
  for (const auto& view : snapshot.grants) views.push_back(orvex_json::to_value(view));
  Array audit;
  for (const auto& record : snapshot.audit) audit.push_back(orvex_json::to_value(record));
  return Value(Object{{"grants", Value(std::move(views))}, {"audit", Value(std::move(audit))}});
}

// The review gates are asked first, then the grant store; a grant kept on disk leaves the settings
// in the same step. A failing write is the answer, though the grant is gone from memory.
DispatchResult revoke(api::Core& core, Value raw) {
  auto read = decode<args::security::RevokeArgs>(std::move(raw));
  if (!read) return std::unexpected(std::move(read.error()));
  const std::optional<std::uint64_t> id = grant_id(read->id);
  if (!id) return Value(Object{{"revoked", Value(false)}});
  if (orvex_consent::gates::revoke(*core.workbench(), *id)) return Value(Object{{"revoked", Value(true)}});
  std::expected<bool, ApiError> revoked = revoke_stored_grant(core, *id);
  if (!revoked) return std::unexpected(std::move(revoked.error()));
  return Value(Object{{"revoked", Value(*revoked)}});
}

// A read-write path grant becomes read-only, in memory and in the settings in one step.
DispatchResult narrow(api::Core& core, Value raw) {
  auto read = decode<args::security::NarrowArgs>(std::move(raw));
  if (!read) return std::unexpected(std::move(read.error()));
  const std::optional<std::uint64_t> id = grant_id(read->id);
  std::optional<std::string> subject;
  if (id) subject = core.consent_state().grants.narrow_to_read(*id);
  if (!subject) return Value(Object{{"narrowed", Value(false)}});
  auto saved = core.settings_store().update([&subject](Settings& settings) {
    std::erase(settings.granted_paths, *subject);
    add_once(settings.granted_read_paths, *subject);
  });
  if (!saved) return std::unexpected(std::move(saved.error()));
  return Value(Object{{"narrowed", Value(true)}, {"subject", Value(*subject)}});
}

DispatchResult set_enabled(api::Core& core, Value raw) {
  auto read = decode<args::security::SetEnabledArgs>(std::move(raw));
  if (!read) return std::unexpected(std::move(read.error()));
  const std::optional<std::uint64_t> id = grant_id(read->id);
  orvex_consent::workbench::Consent& consent = core.consent_state();
  const bool changed =
      id && (consent.grants.set_enabled(*id, read->enabled) || consent.gate_grants.set_enabled(*id, read->enabled));
  return Value(Object{{"changed", Value(changed)}});
}

// ---- a path the person picks ----

// Whether the store holds a lasting grant of that capability for exactly that path.
bool kept_already(const orvex_consent::grants::GrantStore& store, std::string_view capability, std::string_view path) {
  const orvex_consent::grants::Snapshot snapshot = store.snapshot();
  return std::ranges::any_of(snapshot.grants, [&](const orvex_consent::grants::GrantView& g) {
    return g.kind == "path" && g.capability == capability && g.subject == path &&
           g.scope == PermissionScope::Persistent;
  });
}

// The folder that holds `path`, when it has one.
std::optional<std::string> start_folder(const std::optional<std::string>& path) {
  if (!path) return std::nullopt;
  std::string parent = std::filesystem::path(*path).parent_path().string();
  if (parent.empty()) return std::nullopt;
  return parent;
}

// A read is kept among the read-only paths and a write among the read-write ones, so that what the
// settings seed at the next start is what was granted now.
orvex_engine::Task<DispatchResult> request_access(std::shared_ptr<api::Core> core, Caller caller, Value raw) {
  auto read = decode<args::system::RequestAccessArgs>(std::move(raw));
  if (!read) co_return std::unexpected(std::move(read.error()));
  const bool write = read->access == "write";
  const std::string capability = write ? "fs.write" : "fs.read";
  const dialog::PickKind kind = dialog::parse_pick_kind(read->kind.value_or("file"));
  std::optional<std::string> start = start_folder(read->path);
  dialog::Picked picked = co_await core->pick(kind, std::move(start));
  if (!picked) co_return std::unexpected(std::move(picked.error()));
  if (!*picked) co_return Value(Object{{"granted", Value(false)}, {"reason", Value(kCancelled)}});
  const std::string chosen = std::move(**picked);

  // The settings keep the path in the form the grant store checks, so that revoking the grant
  // later removes exactly what the next start would seed again.
  auto canonical = orvex_policy::sets::canonicalize_for_check(chosen);
  const std::string kept = canonical ? orvex_json::lossy_utf8(canonical->native()) : chosen;
  auto save = [&core, write, kept] {
    return core->settings_store().update([&](Settings& settings) {
      add_once(write ? settings.granted_paths : settings.granted_read_paths, kept);
    });
  };
  auto saved = co_await orvex_engine::blocking(std::move(save));
  if (!saved) co_return std::unexpected(std::move(saved.error()));
  // A second request for a path already kept adds no second grant: one revoke ends the access.
  orvex_consent::grants::GrantStore& store = core->consent_state().grants;
  if (canonical && !kept_already(store, capability, kept)) {
    store.record_grant(PermissionScope::Persistent, capability, std::move(*canonical), caller.address(), std::nullopt);
  }
  if (read->reason && !orvex_text::trim(*read->reason).empty()) {
    core->trace_log().record(
        "policy", "requestAccess",
        Value(Object{{"path", Value(chosen)}, {"access", Value(capability)}, {"reason", Value(*read->reason)}}));
  }
  co_return Value(Object{{"granted", Value(true)},
                         {"path", Value(chosen)},
                         {"access", Value(capability)},
                         {"excludes", write ? Value(nullptr) : Value(kReadExcludes)},
                         {"note", Value(write ? kWriteNote : kReadNote)}});
}

}  // namespace

std::vector<std::string_view> names() { return {kNames.begin(), kNames.end()}; }


orvex_engine::Task<std::optional<DispatchResult>> command(std::shared_ptr<api::Core> core, Caller caller,
                                                         std::string name, Value args) {
  if (name == "security.request") co_return co_await request(std::move(core), std::move(caller), std::move(args));
  if (name == "system.requestAccess") {
    co_return co_await request_access(std::move(core), std::move(caller), std::move(args));
  }
  if (name == "security.pending") {
    Array pending;
    for (Value& listed : core->consent_state().security->pending_listed()) pending.push_back(std::move(listed));
    co_return Value(Object{{"pending", Value(std::move(pending))}});
  }
  if (name == "security.resolve") co_return resolve(*core, std::move(args));
  if (name == "security.voiceAnswer") co_return voice_answer(*core, std::move(args));
  if (name == "security.grants") co_return grants(*core);
  // Those that write the settings or read the audit files run on the blocking pool.
  if (name == "security.revoke" || name == "security.narrow" || name == "audit.list") {
    auto work = [core = std::move(core), name = std::move(name), args = std::move(args)]() mutable -> DispatchResult {
      if (name == "security.revoke") return revoke(*core, std::move(args));
      if (name == "security.narrow") return narrow(*core, std::move(args));
      return orvex_host::audit::list_command(*core, std::optional<Value>(std::move(args)));
    };
    co_return co_await orvex_engine::blocking(std::move(work));
  }
  if (name == "security.setEnabled") co_return set_enabled(*core, std::move(args));
  if (name == "security.reviewGatesSet") co_return orvex_consent::gates::set(*core->workbench(), caller, args);
  co_return std::nullopt;
}

std::expected<bool, ApiError> revoke_stored_grant(api::Core& core, std::uint64_t id) {
  const std::optional<orvex_consent::grants::RevokedGrant> revoked = core.consent_state().grants.revoke(id);
  if (!revoked) return false;
  if (!std::holds_alternative<orvex_consent::grants::revoked::Plain>(*revoked)) {
    auto saved = core.settings_store().update(
        [&revoked](Settings& settings) { orvex_consent::grants::forget_revoked(settings, *revoked); });
    if (!saved) return std::unexpected(std::move(saved.error()));
  }
  return true;
}

}  // namespace orvex_desktop::security_commands
