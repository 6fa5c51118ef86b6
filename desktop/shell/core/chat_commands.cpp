#include "desktop/shell/core/chat_commands.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "desktop/chat-lanes/core.h"
#include "desktop/chat/attachments.h"
#include "desktop/chat/behavior.h"
#include "desktop/chat/context.h"
#include "desktop/chat/history.h"
#include "desktop/chat/operations.h"
#include "desktop/chat/prompt.h"
#include "desktop/chat/stamp.h"
#include "desktop/chat/turn.h"
#include "desktop/chat/turn_limits.h"
#include "desktop/chat/window_commands.h"
#include "desktop/consent/gates.h"
#include "desktop/consent/public_mode.h"
#include "desktop/settings/search.h"
#include "desktop/shell/core/clipboard_commands.h"
#include "desktop/shell/core/core.h"
#include "desktop/shell/core/routing.h"
#include "desktop/telemetry/logging.h"
#include "desktop/wm-types/args.h"
#include "desktop/wm-types/error.h"
#include "desktop/wm-types/post.h"
#include "desktop/workspaces/onboarding.h"
#include "libs/platform/json/write.h"
#include "libs/platform/text/white_space.h"

namespace orvex_desktop::chat_commands {
namespace {

namespace args = orvex_wm_types::args;
namespace attachments = orvex_chat::chat::attachments;
namespace code = orvex_wm_types::error::code;
namespace events = orvex_desktop_model::events;
namespace search = orvex_settings::search;
using orvex_host::host::DispatchResult;
using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::caller::Caller;
using orvex_wm_types::error::ApiError;

constexpr auto kNames = std::to_array<std::string_view>({
    "agent.activity",     "chat.behavior",      "chat.call",           "chat.clear",          "chat.copy",
    "chat.history",       "chat.instructions",  "chat.lookAt",         "chat.mode",           "chat.recall",
    "chat.request",       "chat.send",          "chat.setBehavior",    "chat.setInstructions", "chat.setMode",
    "chat.setTurnLimits", "chat.stop",          "chat.transcript",     "chat.turnLimits",     "chat.window",
    "log.write",          "op.begin",           "op.finish",           "op.get",              "op.list",
    "op.mark",            "op.step",            "system.context",      "system.previewPrompt", "system.prompt",
    "system.promptSections", "system.publicMode", "system.searchStatus", "system.setPrompt", "system.setPublicMode",
    "system.setSearch",
});

constexpr std::string_view kEnvVar = "ORVEX_SEARCH_API_KEY";

// A text member read directly from the arguments: missing or not text counts as empty.
std::string text_member(const Value& args, std::string_view key) {
  const Value* value = args.is_object() ? args.find(key) : nullptr;
  const std::string* text = value != nullptr ? value->if_string() : nullptr;
  return text != nullptr ? *text : std::string();
}

ApiError shutting_down() { return ApiError(code::internal, "the core is shutting down"); }

// ---- the conversation ----

// The message with the attachments' blocks and notes appended; images are held for the turn.
std::string with_attachments(api::Core& core, const Caller& caller, std::string message,
                             const std::vector<std::string>& paths) {
  if (paths.empty()) return message;
  const std::unique_ptr<attachments::ReadGuard> guard = attachments::reads_for(*core.workbench(), caller);
  for (const std::string& path : paths) {
    attachments::Loaded loaded = attachments::read_attachment(path, *guard);
    if (auto* image = std::get_if<attachments::Image>(&loaded)) {
      core.conversation().attach(std::move(image->attachment), image->name, orvex_chat::chat::stamp::Stamp::typed_note());
    } else if (const auto* text = std::get_if<attachments::Text>(&loaded)) {
      message += fmt::format("\n\n[Attached file: {}]\n```\n{}\n```", text->name, text->text);
    } else if (const auto* other = std::get_if<attachments::Unreadable>(&loaded)) {
      message += fmt::format("\n\n[Attached file: {} ({}) — the model cannot read this file type]", other->name,
                             other->media_type);
    } else {
      const auto& failed = std::get<attachments::Failed>(loaded);
      message += fmt::format("\n\n[Could not attach {}: {}]", path, failed.error.message);
    }
  }
  return message;
}

orvex_engine::Task<DispatchResult> send(std::shared_ptr<api::Core> core, Caller caller, Value raw) {
  auto decoded = orvex_wm_types::error::parse<args::chat::SendArgs>(std::move(raw));
  if (!decoded) co_return std::unexpected(std::move(decoded.error()));
  std::string message = with_attachments(*core, caller, std::move(decoded->message), decoded->attachments);
  if (orvex_text::trim(message).empty()) {
    if (decoded->attachments.empty()) co_return std::unexpected(ApiError(code::invalid_args, "the message is empty"));
    message = "Please look at the attached file(s).";
  }
  std::shared_ptr<orvex_chat::core::ChatCore> env = core->chat_env();
  if (!env) co_return std::unexpected(shutting_down());
  // The chat learns only whether the console sent the message.
  const auto entry = caller.holds<Caller::Console>() ? orvex_chat::chat::stamp::Entry::Person
                                                     : orvex_chat::chat::stamp::Entry::CommandPort;
  auto turn = orvex_chat::chat::turn::send_as(std::move(env), std::move(message), entry, false);
  co_return co_await std::move(turn);
}

DispatchResult stop(api::Core& core) {
  (void)core.interrupt().stop();
  // No voice call can be up in this build: there is nothing to hush.
  core.bus().emit(events::VoiceStop{});
  core.bus().emit(events::ChatChanged{});
  return Value(Object{{"stopped", true}});
}

DispatchResult clear(api::Core& core) {
  core.conversation().clear();
  (void)core.conversation().flush();  // the conversation is cleared all the same
  core.bus().emit(events::ChatChanged{});
  return Value(Object{{"cleared", true}});
}

DispatchResult history(api::Core& core, Value raw) {
  const orvex_wm_types::activity::Activity doing = core.agent_activity();
  std::shared_ptr<orvex_chat::core::ChatCore> env = core.chat_env();
  if (!env) return std::unexpected(shutting_down());
  auto page = orvex_chat::chat::history::history(*env, std::move(raw));
  if (!page) return page;
  if (Object* object = page->if_object()) object->set("doing", Value(orvex_wm_types::activity::wire(doing)));
  return page;
}

DispatchResult request(api::Core& core, Value raw) {
  auto decoded = orvex_wm_types::error::parse<args::chat::RequestArgs>(std::move(raw));
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  std::optional<Value> held = core.conversation().request_involving(decoded->turn);
  if (!held) {
    return std::unexpected(
        ApiError(code::not_found, "no request is held for that turn — only the last twenty are kept"));
  }
  return std::move(*held);
}

// The size of what padded standard base64 holds.
std::uint64_t base64_bytes(std::string_view data) {
  std::uint64_t padding = 0;
  for (auto at = data.rbegin(); at != data.rend() && *at == '=' && padding < 2; ++at) ++padding;
  return data.size() / 4 * 3 - padding;
}

DispatchResult look_at(api::Core& core, const Caller& caller, const Value& raw) {
  const std::string path = text_member(raw, "path");
  if (orvex_text::trim(path).empty()) return std::unexpected(ApiError(code::invalid_args, "chat.lookAt needs a path"));
  const std::unique_ptr<attachments::ReadGuard> guard = attachments::reads_for(*core.workbench(), caller);
  auto image = attachments::load_image(path, *guard);
  if (!image) return std::unexpected(std::move(image.error()));
  const std::uint64_t bytes = base64_bytes(image->attachment.data);
  std::string name = image->name;
  core.conversation().attach(std::move(image->attachment), name,
                             orvex_chat::chat::stamp::Stamp::of_run(orvex_consent::gates::current()));
  core.bus().emit(events::ChatChanged{});
  return Value(Object{{"attached", std::move(name)}, {"bytes", bytes}});
}

DispatchResult activity(api::Core& core) {
  return Value(Object{{"activity", orvex_wm_types::activity::wire(core.agent_activity())}, {"onACall", false}});
}

// ---- chat settings ----

DispatchResult mode(api::Core& core) {
  return Value(Object{{"mode", std::string(core.settings_store().get()->prompt.response_mode.word())}});
}

DispatchResult set_mode(api::Core& core, const Value& raw) {
  const std::string given = text_member(raw, "mode");
  const std::optional<orvex_settings::mode::ResponseMode> parsed = orvex_settings::mode::ResponseMode::parse(given);
  if (!parsed) {
    return std::unexpected(ApiError(
        code::invalid_args, orvex_json::quoted(given) + R"( is not a mode; use "casual" or "debug")"));
  }
  auto stored = core.settings_store().update([&](orvex_settings::settings::Settings& s) { s.prompt.response_mode = *parsed; });
  if (!stored) return std::unexpected(std::move(stored.error()));
  core.bus().emit(events::ChatChanged{});
  return Value(Object{{"mode", std::string(parsed->word())}});
}

// ---- web search ----

// Whether the settings (the secret store, or a key an older document still carries) hold a key
// for the provider.
bool stored_key(const orvex_settings::settings::SearchSettings& s, search::Provider provider,
                const orvex_host::secrets::Secrets& secrets) {
  const auto filled = [](const std::optional<std::string>& key) {
    return key.has_value() && !orvex_text::trim(*key).empty();
  };
  const std::string id(provider.id());
  if (filled(secrets.get(search::kSecretNamespace, id))) return true;
  if (auto legacy = s.keys.find(id); legacy != s.keys.end() && filled(legacy->second)) return true;
  return provider == search::Provider::Brave && filled(s.api_key);
}

std::string_view source_of(const orvex_settings::settings::SearchSettings& s,
                           const orvex_host::secrets::Secrets& secrets) {
  if (s.provider.info().needs != search::Needs::Key) return "builtIn";
  if (stored_key(s, s.provider, secrets)) return "settings";
  if (s.ready(secrets)) return "environment";
  return "none";
}

DispatchResult search_status(api::Core& core) {
  const auto snapshot = core.settings_store().get();
  const orvex_settings::settings::SearchSettings& s = snapshot->search;
  const orvex_host::secrets::Secrets& secrets = core.secrets();
  orvex_json::Array providers;
  for (const search::Provider provider : search::Provider::all()) {
    orvex_settings::settings::SearchSettings as_if = s;
    as_if.provider = provider;
    const search::ProviderInfo& info = provider.info();
    providers.push_back(Value(Object{{"id", std::string(info.id)},
                                     {"name", std::string(info.name)},
                                     {"needs", orvex_json::to_value(info.needs)},
                                     {"note", std::string(info.description)},
                                     {"setupUrl", std::string(info.link)},
                                     {"ready", as_if.ready(secrets)}}));
  }
  return Value(Object{{"provider", std::string(s.provider.id())},
                      {"ready", s.ready(secrets)},
                      {"source", std::string(source_of(s, secrets))},
                      {"instanceUrl", s.instance_url ? Value(*s.instance_url) : Value()},
                      {"envVar", std::string(kEnvVar)},
                      {"providers", std::move(providers)}});
}

DispatchResult set_search(api::Core& core, Value raw) {
  namespace error = orvex_wm_types::error;
  auto decoded = error::parse<args::system::SetSearchArgs>(error::optional(std::move(raw)));
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  std::optional<search::Provider> chosen;
  if (decoded->provider) {
    auto found = search::Provider::from_id(*decoded->provider);
    if (!found) return std::unexpected(std::move(found.error()));
    chosen = *found;
  }
  std::optional<search::Provider> key_for;
  if (decoded->key_for) {
    auto found = search::Provider::from_id(*decoded->key_for);
    if (!found) return std::unexpected(std::move(found.error()));
    key_for = *found;
  }
  const search::Provider keyed = key_for ? *key_for : chosen ? *chosen : core.settings_store().get()->search.provider;
  const std::optional<std::string> key =
      decoded->key ? std::optional<std::string>(std::string(orvex_text::trim(*decoded->key))) : std::nullopt;

  // The key goes to the secret store, never into the settings document.
  if (key) {
    const std::string id(keyed.id());
    auto kept = key->empty() ? core.secrets().remove(search::kSecretNamespace, id)
                             : core.secrets().set(search::kSecretNamespace, id, *key);
    if (!kept) return std::unexpected(std::move(kept.error()));
  }
  auto stored = core.settings_store().update([&](orvex_settings::settings::Settings& s) {
    if (chosen) s.search.provider = *chosen;
    if (key && key->empty()) {
      s.search.keys.erase(std::string(keyed.id()));
      if (keyed == search::Provider::Brave) s.search.api_key.reset();
    }
    if (decoded->instance_url) {
      const std::string url(orvex_text::trim(*decoded->instance_url));
      s.search.instance_url = url.empty() ? std::nullopt : std::optional<std::string>(url);
    }
  });
  if (!stored) return std::unexpected(std::move(stored.error()));
  const auto snapshot = core.settings_store().get();
  return Value(Object{{"provider", std::string(snapshot->search.provider.id())},
                      {"ready", snapshot->search.ready(core.secrets())}});
}

// ---- log lines ----

DispatchResult log_write(Value raw) {
  auto decoded = orvex_wm_types::error::parse<args::log::WriteArgs>(std::move(raw));
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  constexpr auto kLevels = std::to_array<std::string_view>({"error", "warn", "info", "debug", "trace"});
  const bool known = std::ranges::find(kLevels, decoded->level) != kLevels.end();
  const std::string_view level = known ? std::string_view(decoded->level) : std::string_view("info");
  std::string target(orvex_text::trim(decoded->from));
  if (target.empty()) target = "webview";
  orvex_telemetry::logging::log().say(level, target, decoded->text);
  return Value(Object{{"written", true}});
}

// The commands that answer at once, with the chat's environment where they need it.
DispatchResult run_inline(api::Core& core, const Caller& caller, std::string_view name, Value raw) {
  namespace chat = orvex_chat::chat;
  namespace ops = orvex_chat::operations;
  if (name == "chat.stop") return stop(core);
  if (name == "chat.clear") return clear(core);
  if (name == "chat.history") return history(core, std::move(raw));
  if (name == "chat.request") return request(core, std::move(raw));
  if (name == "chat.transcript") return Value(Object{{"text", core.conversation().transcript()}});
  if (name == "chat.lookAt") return look_at(core, caller, raw);
  if (name == "agent.activity") return activity(core);
  if (name == "chat.mode") return mode(core);
  if (name == "chat.setMode") return set_mode(core, raw);
  if (name == "system.searchStatus") return search_status(core);
  if (name == "system.setSearch") return set_search(core, std::move(raw));
  if (name == "log.write") return log_write(std::move(raw));
  if (name == "system.publicMode") return orvex_consent::privacy::commands::public_mode(*core.workbench(), caller, std::move(raw));
  if (name == "system.setPublicMode") {
    return orvex_consent::privacy::commands::set_public_mode(*core.workbench(), caller, std::move(raw));
  }

  std::shared_ptr<orvex_chat::core::ChatCore> env = core.chat_env();
  if (!env) return std::unexpected(shutting_down());
  if (name == "chat.call") return chat::history::call(*env, std::move(raw));
  if (name == "chat.recall") return chat::window_commands::recall(*env, std::move(raw));
  if (name == "chat.window") {
    const std::shared_ptr<orvex_chat_lanes::core::LanesCore> lanes = core.lanes_env();
    if (!lanes) return std::unexpected(shutting_down());
    return chat::window_commands::window(*env, lanes->context_limit(std::nullopt));
  }
  if (name == "chat.behavior") return chat::behavior::get(*env);
  if (name == "chat.setBehavior") return chat::behavior::set(*env, std::move(raw));
  if (name == "chat.instructions") return chat::prompt::command::get_instructions(*env, raw);
  if (name == "chat.setInstructions") return chat::prompt::command::set_instructions(*env, raw);
  if (name == "chat.turnLimits") return chat::turn_limits::get(*env);
  if (name == "chat.setTurnLimits") return chat::turn_limits::set(*env, std::move(raw));
  if (name == "system.prompt") return chat::prompt::command::get_prompt(*env, raw);
  if (name == "system.setPrompt") return chat::prompt::command::set_prompt(*env, std::move(raw));
  if (name == "system.previewPrompt") return chat::prompt::command::preview_prompt(*env, std::move(raw));
  if (name == "system.promptSections") return chat::prompt::command::prompt_sections(*env, raw);
  if (name == "system.context") return orvex_chat::context::command(*env);
  if (name == "op.begin") return ops::begin(*env, caller, std::move(raw));
  if (name == "op.step") return ops::step(*env, caller, std::move(raw));
  if (name == "op.mark") return ops::mark(*env, caller, std::move(raw));
  if (name == "op.get") return ops::get(*env, caller, std::move(raw));
  if (name == "op.list") return ops::list(*env, caller, std::move(raw));
  if (name == "op.finish") return ops::finish(*env, caller, std::move(raw));
  return std::unexpected(api::routing::unknown(std::string(name)));
}

}  // namespace

std::vector<std::string_view> names() { return {kNames.begin(), kNames.end()}; }

static bool serves(std::string_view name) { return std::ranges::find(kNames, name) != kNames.end(); }

orvex_engine::Task<std::optional<DispatchResult>> command(std::shared_ptr<api::Core> core, Caller caller,
                                                         std::string name, Value args) {
  if (!serves(name)) co_return std::nullopt;
  if (name == "chat.send") {
    DispatchResult sent = co_await send(core, std::move(caller), std::move(args));
    // Whether the first question came back is worked out on the blocking pool: an answered one is
    // marked in the settings file.
    if (sent) {
      auto note = [core, answer = *sent] { orvex_workspaces::onboarding::note_first_task(*core, answer); };
      co_await orvex_engine::blocking(std::move(note));
    }
    co_return std::optional<DispatchResult>(std::move(sent));
  }
  if (name == "chat.copy") {
    // The conversation as text, onto the clipboard; the clipboard's failure is the answer.
    auto read = [core] { return core->conversation().transcript(); };
    std::string text = co_await orvex_engine::blocking(std::move(read));
    DispatchResult copied = co_await clipboard_commands::write_text(std::move(core), std::move(text), "copied");
    co_return std::optional<DispatchResult>(std::move(copied));
  }
  // Several of them read the task database or render the prompt: off the engine's threads.
  auto inline_work = [core = std::move(core), caller = std::move(caller), name = std::move(name),
                      args = std::move(args)]() mutable { return run_inline(*core, caller, name, std::move(args)); };
  DispatchResult answered = co_await orvex_engine::blocking(std::move(inline_work));
  co_return std::optional<DispatchResult>(std::move(answered));
}

}  // namespace orvex_desktop::chat_commands
