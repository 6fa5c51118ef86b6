#include "desktop/shell/core/voice_commands.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <utility>

#include "desktop/chat/chat.h"
#include "desktop/chat/stamp.h"
#include "desktop/chat/turn.h"
#include "desktop/chat/record.h"
#include "desktop/consent/gate.h"
#include "desktop/consent/policy_slot.h"
#include "desktop/consent/task_policy.h"
#include "desktop/native-views/speakers.h"
#include "desktop/shared/protocol/repl.h"
#include "desktop/shell/core/code_commands.h"
#include "desktop/settings/store.h"
#include "desktop/shared/model/event.h"
#include "desktop/shell/core/core.h"
#include "desktop/speech/models.h"
#include "desktop/speech/pronounce.h"
#include "desktop/speech/requests.h"
#include "desktop/shared/text/speech/chars.h"
#include "desktop/speech/health.h"
#include "desktop/speech/keys.h"
#include "desktop/speech/local_stt.h"
#include "desktop/speech/voice_status.h"
#include "desktop/speech/vocabulary.h"
#include "desktop/speech/wake_log.h"
#include "desktop/speech/wake_word.h"
#include "desktop/telemetry/logging.h"
#include "desktop/settings/credentials.h"
#include "desktop/voice-call/call.h"
#include "desktop/windows/api.h"
#include "desktop/windows/pill.h"
#include "desktop/windows/windows.h"
#include "desktop/wm-types/args.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/hash/uuid.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/fs/profile.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/json/write.h"
#include "libs/platform/log/log.h"
#include "libs/platform/text/ascii.h"
#include "libs/platform/text/sorted_table.h"
#include "libs/platform/text/white_space.h"

namespace orvex_desktop::voice_commands {
namespace {

namespace pronounce = orvex_speech::pronounce;
namespace requests = orvex_speech::requests;
namespace vocabulary = orvex_speech::vocabulary;
namespace args = orvex_wm_types::args;
namespace code = orvex_wm_types::error::code;
namespace events = orvex_desktop_model::events;
using orvex_host::host::DispatchResult;
using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::caller::Caller;
using orvex_wm_types::error::ApiError;

constexpr auto kNames = std::to_array<std::string_view>({
    "audio.configure",
    "audio.status",
    "voice.audioEndpoint",
    "voice.cancelModelInstall",
    "voice.clearKey",
    "voice.configure",
    "voice.diagnose",
    "voice.end",
    "voice.event",
    "voice.forgetPronunciation",
    "voice.health",
    "voice.heard",
    "voice.installModels",
    "voice.level",
    "voice.lexicon",
    "voice.models",
    "voice.mute",
    "voice.prepareSpeaker",
    "voice.pronounce",
    "voice.pronunciation",
    "voice.removeModels",
    "voice.report",
    "voice.run",
    "voice.sample",
    "voice.saveKey",
    "voice.sleep",
    "voice.speak",
    "voice.start",
    "voice.state",
    "voice.status",
    "voice.test",
    "voice.toggle",
    "voice.trace",
    "voice.transcribe",
    "voice.transcript",
    "voice.wake",
    "voice.wakeLog",
});
static_assert(orvex_text::strictly_sorted(kNames), "the voice commands stay in byte order");

constexpr std::string_view kReady = "Voice is ready.";
constexpr std::string_view kTarget = "orvex_desktop::api";
namespace models = orvex_speech::models;

DispatchResult run_pronunciation(orvex_host::host::Host& host, const std::string& name, Value args) {
  if (name == "voice.pronounce") return pronounce::record(host, std::move(args));
  if (name == "voice.forgetPronunciation") return pronounce::forget(host, std::move(args));
  if (name == "voice.pronunciation") return pronounce::diagnose(host, std::move(args));
  return pronounce::listing(host);
}

// Whether the diagnosis is asked for a voice by name, so that it needs not look for a program.
bool names_engine(const Value& args) {
  const Value* engine = args.find("engine");
  return engine != nullptr && engine->is_string();
}

orvex_settings::voice::VoiceSettings voice_settings(api::Core& core) {
  return core.settings().read([](const orvex_settings::settings::Settings& s) { return s.voice; });
}

Value outputs(const orvex_settings::settings::AudioSettings& audio) {
  return Value(Object{{"voiceOutput", audio.voice_output}, {"mediaOutput", audio.media_output}});
}

struct AudioOutputs {
  std::optional<std::string> voice_output;
  std::optional<std::string> media_output;
  static auto json_record() {
    using orvex_json::field;
    using S = AudioOutputs;
    return orvex_json::record<S>("Args", field("voiceOutput", &S::voice_output), field("mediaOutput", &S::media_output));
  }
};

// Stores the outputs given, sends the media of every content web view to the media output, and
// tells the pages.
DispatchResult configure_audio(api::Core& core, Value raw) {
  auto decoded = orvex_wm_types::error::parse<AudioOutputs>(std::move(raw));
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  auto updated = core.settings().update([&](orvex_settings::settings::Settings& next) {
    if (decoded->voice_output) next.audio.voice_output = orvex_text::trim(*decoded->voice_output);
    if (decoded->media_output) next.audio.media_output = orvex_text::trim(*decoded->media_output);
  });
  if (!updated) return std::unexpected(std::move(updated.error()));
  const orvex_settings::settings::AudioSettings audio =
      core.settings().read([](const orvex_settings::settings::Settings& s) { return s.audio; });
  if (auto* shell = orvex_host::host::state<orvex_windows::api::NativeShell>(core)) {
    if (auto speakers = shell->speakers()) {
      speakers->route_media(orvex_windows::windows::content_webview_labels(core), audio.media_output);
    }
  }
  core.bus().emit(events::AudioOutputsChanged{.voice_output = audio.voice_output, .media_output = audio.media_output});
  return outputs(audio);
}

// A line of the call's transcript into the console's conversation.
DispatchResult transcript(api::Core& core, const Caller& caller, const Value& raw) {
  const Value* text = raw.find("text");
  const std::string_view said = text != nullptr && text->is_string() ? orvex_text::trim(text->as_string()) : "";
  if (said.empty()) return std::unexpected(ApiError(code::invalid_args, "voice.transcript needs text"));
  const Value* role = raw.find("role");
  const std::optional<std::string_view> as =
      role != nullptr && role->is_string() ? std::optional<std::string_view>(role->as_string()) : std::nullopt;
  core.conversation().say(std::string(said),
                          orvex_chat::chat::stamp::Stamp::transcript(as, orvex_chat::chat::stamp::origin_of(caller)));
  core.bus().emit(events::ChatChanged{});
  return Value(nullptr);
}

orvex_engine::Task<DispatchResult> heard(std::shared_ptr<api::Core> core, Caller caller, Value raw) {
  auto decoded = orvex_wm_types::error::parse<args::voice::HeardArgs>(std::move(raw));
  if (!decoded) co_return std::unexpected(std::move(decoded.error()));
  const std::string_view said = orvex_text::trim(decoded->text);
  if (said.empty()) co_return std::unexpected(ApiError(code::invalid_args, "nothing was heard"));
  std::shared_ptr<orvex_chat::core::ChatCore> env = core->chat_env();
  if (!env) co_return std::unexpected(ApiError(code::internal, "the core is shutting down"));
  {
    // The person was heard: the call's silence clock and carry-on count start again.
    std::lock_guard lock(core->voice_calls()->current_mu());
    if (core->voice_calls()->current() != nullptr) core->voice_calls()->current()->mark_heard();
  }
  // The same turn source as "chat.send": the chat learns only whether the console sent it.
  const auto entry = caller.holds<Caller::Console>() ? orvex_chat::chat::stamp::Entry::Person
                                                     : orvex_chat::chat::stamp::Entry::CommandPort;
  co_return co_await orvex_chat::chat::turn::send_as(std::move(env), std::string(said), entry, true);
}

orvex_engine::Task<DispatchResult> speak(std::shared_ptr<api::Core> core, Value raw) {
  auto decoded = orvex_wm_types::error::parse<args::voice::SpeakArgs>(std::move(raw));
  if (!decoded) co_return std::unexpected(std::move(decoded.error()));
  co_return co_await requests::speak(std::move(decoded->text), voice_settings(*core));
}

orvex_engine::Task<DispatchResult> test(std::shared_ptr<api::Core> core) {
  auto spoken = co_await requests::speak(std::string(kReady), voice_settings(*core));
  if (!spoken) co_return Value(Object{{"ok", false}, {"message", spoken.error().message}});
  co_return Value(Object{{"ok", true}, {"message", kReady}});
}

orvex_engine::Task<DispatchResult> transcribe(std::shared_ptr<api::Core> core, Value raw) {
  auto decoded = orvex_wm_types::error::parse<args::voice::Audio>(std::move(raw));
  if (!decoded) co_return std::unexpected(std::move(decoded.error()));
  auto text = co_await requests::transcribe(*core, std::move(*decoded));
  if (!text) co_return std::unexpected(std::move(text.error()));
  auto snap = [core, said = std::move(*text)] {
    return vocabulary::snap_to_known(said, vocabulary::vocabulary(*core));
  };
  std::string snapped = co_await orvex_engine::blocking(std::move(snap));
  co_return Value(Object{{"text", std::move(snapped)}});
}

// The limit of a spoken script's run.
constexpr std::uint64_t kSpokenRunMs = 60'000;

// {"ok": true, "result"} or {"ok": false, "error"}: a failing script is no command error.
Value spoken_answer(const orvex_host::host::DispatchResult& outcome) {
  if (!outcome) return Value(Object{{"ok", false}, {"error", outcome.error().message}});
  const Value* result = outcome->find("result");
  return Value(Object{{"ok", true}, {"result", result != nullptr ? *result : *outcome}});
}

// The code-mode request of a spoken run. The command waits for the script itself, however short
// the settings' inline wait: a spoken call is answered with what the script gave, never with a
// receipt of a job still running.
orvex_codemode_host::codemode::RunRequest spoken_request(api::Core& core, Caller caller, const std::string& source,
                                                         const std::string& call_id) {
  auto request = api::code_commands::run_request(core, std::move(caller),
                                                 orvex_desktop_protocol::repl::as_repl_source(source), call_id,
                                                 kSpokenRunMs);
  request.wait_budget_ms.reset();
  return request;
}

// TypeScript spoken for a call. The console's source runs as the chat's spoken call, under the
// chat lane's policy marked with the host-call origin. Any other caller's source runs under its
// own policy and origin, as "code.run" runs it for that caller: speaking never lifts a caller
// above itself.
orvex_engine::Task<DispatchResult> run_spoken(std::shared_ptr<api::Core> core, Caller caller, Value raw) {
  const Value* given = raw.find("source");
  const std::string source = given != nullptr && given->is_string() ? given->as_string() : std::string();
  if (orvex_text::trim(source).empty()) co_return std::unexpected(ApiError(code::invalid_args, "voice.run needs source"));
  const std::string call_id = "call-" + orvex_hash::Uuid::new_v4().to_string();
  if (!caller.holds<Caller::Console>()) {
    auto request = spoken_request(*core, std::move(caller), source, call_id);
    auto outcome = co_await core->code_mode()->run(std::move(request));
    co_return spoken_answer(outcome);
  }
  const orvex_chat::chat::stamp::Origin origin = orvex_chat::chat::stamp::host_call();
  const std::uint64_t spoken = core->conversation().begin_spoken_call(call_id, source, origin);
  core->bus().emit(events::ChatChanged{});
  const auto snapshot = core->settings_store().get();
  orvex_policy::TaskPolicy policy =
      orvex_policy::TaskPolicy::chat(core->workspace_root_folder(), snapshot->granted_paths).with_origin(origin);
  auto request = spoken_request(*core, std::move(caller), source, call_id);
  auto outcome = co_await core->code_mode()->run_scoped(std::move(policy), orvex_policy::PolicySlot::create(),
                                                        std::move(request));
  Value answer = spoken_answer(outcome);
  core->conversation().finish_spoken_call(
      spoken, outcome ? orvex_chat::chat::record::Outcome::value(*answer.find("result"))
                      : orvex_chat::chat::record::Outcome::failed(outcome.error().message));
  core->bus().emit(events::ChatChanged{});
  co_return answer;
}

Value model_list() { return orvex_json::to_value(models::status()); }

Value models_view() { return Value(Object{{"models", model_list()}, {"installing", models::installing()}}); }

orvex_engine::Task<DispatchResult> install_models(std::shared_ptr<api::Core> core, Value raw) {
  auto decoded = orvex_wm_types::error::parse<args::voice::InstallModelsArgs>(std::move(raw));
  if (!decoded) co_return std::unexpected(std::move(decoded.error()));
  // Each report goes to the pages as it comes; the sink only publishes.
  auto sink = [core](const models::Progress& p) {
    core->bus().emit(events::VoiceModelProgress{.asset = p.asset,
                                                .file = p.file,
                                                .downloaded = p.downloaded,
                                                .total = p.total,
                                                .state = p.state,
                                                .message = p.message});
  };
  auto installed = co_await models::install(models::requested(decoded->assets.value_or(std::vector<std::string>{})), std::move(sink));
  if (!installed) co_return std::unexpected(ApiError(code::internal, std::move(installed.error())));
  ORVEX_LOG_INFO(kTarget, "voice: install models — {}", *installed);
  co_return Value(Object{{"summary", std::move(*installed)}, {"models", model_list()}});
}

Value voice_status(api::Core& core) { return orvex_speech::voice_status::status(voice_settings(core)); }

constexpr std::string_view kLanguageCodes[] = {"",   "en", "da", "de", "es", "fr", "it", "nl",
                                               "nb", "pt", "sv", "pl", "fi", "ja", "zh"};
constexpr std::string_view kCloudVoices[] = {"alloy", "ash", "ballad", "coral", "echo", "sage", "shimmer", "verse"};

bool listed(std::span<const std::string_view> list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Checks the given voice settings in their order, stores them in one update, and gives the
// on-device voice its new key. The recorded pronunciations change how every later spoken line
// sounds: only the person replaces them, and each entry is checked as recording it would be.
DispatchResult configure_voice(api::Core& core, const Caller& caller, Value raw) {
  auto decoded = orvex_wm_types::error::parse<args::voice::ConfigureArgs>(std::move(raw));
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  const auto invalid = [](std::string message) { return std::unexpected(ApiError(code::invalid_args, std::move(message))); };
  std::optional<orvex_settings::voice::WakeSettings> wake;
  if (decoded->wake) {
    auto read = orvex_wm_types::error::parse<orvex_settings::voice::WakeSettings>(*decoded->wake);
    if (!read) return std::unexpected(std::move(read.error()));
    if (auto refused = orvex_speech::wake_word::validate(*read)) return invalid(std::move(*refused));
    wake = std::move(*read);
  }
  std::optional<orvex_desktop_model::VoiceAdvanced> advanced;
  if (decoded->advanced) {
    auto read = orvex_wm_types::error::parse<orvex_desktop_model::VoiceAdvanced>(*decoded->advanced);
    if (!read) return std::unexpected(std::move(read.error()));
    advanced = *read;
  }
  std::optional<std::vector<orvex_settings::voice::Pronunciation>> recorded;
  if (decoded->pronunciations) {
    auto read = orvex_wm_types::error::parse<std::vector<orvex_settings::voice::Pronunciation>>(
        Value(orvex_json::Array(decoded->pronunciations->begin(), decoded->pronunciations->end())));
    if (!read) return std::unexpected(std::move(read.error()));
    if (!orvex_policy::permissions::consent_gate::stands_for_the_person(caller)) {
      return std::unexpected(ApiError(
          orvex_policy::permissions::consent_gate::code::settings_are_the_persons,
          "voice.configure's pronunciations change how every later spoken line sounds, so only the person records "
          "them, in Settings; " + orvex_policy::permissions::consent_gate::who(caller) + " cannot."));
    }
    auto checked = pronounce::checked_list(*read);
    if (!checked) return std::unexpected(std::move(checked.error()));
    recorded = std::move(*checked);
  }
  if (decoded->local_voice) {
    const std::vector<std::string> installed = orvex_speech::local_stt::installed_voices();
    if (!installed.empty() && std::find(installed.begin(), installed.end(), *decoded->local_voice) == installed.end()) {
      return invalid("no such on-device voice: " + *decoded->local_voice);
    }
  }
  if (decoded->language && !listed(kLanguageCodes, orvex_text::trim(*decoded->language))) {
    return invalid("no such language: " + *decoded->language);
  }
  if (decoded->silence_ms && (*decoded->silence_ms < 300 || *decoded->silence_ms > 4000)) {
    return invalid("the pause that ends a turn must be between 300ms and 4s");
  }
  if (decoded->wait_seconds && !(*decoded->wait_seconds >= 1.0 && *decoded->wait_seconds <= 15.0)) {
    return invalid("the wait after an unfinished sentence must be between 1s and 15s");
  }
  if (decoded->voice && !listed(kCloudVoices, *decoded->voice)) return invalid("no such voice: " + *decoded->voice);
  auto updated = core.settings().update([&](orvex_settings::settings::Settings& next) {
    orvex_settings::voice::VoiceSettings& v = next.voice;
    if (decoded->voice) v.voice = *decoded->voice;
    if (decoded->process_microphone) v.process_microphone = *decoded->process_microphone;
    if (decoded->language) v.language = std::string(orvex_text::trim(*decoded->language));
    if (decoded->silence_ms) v.silence_ms = *decoded->silence_ms;
    if (decoded->wait_seconds) v.wait_seconds = *decoded->wait_seconds;
    if (decoded->local_stt) v.local_stt = *decoded->local_stt;
    if (decoded->local_tts) v.local_tts = *decoded->local_tts;
    if (decoded->local_voice) v.local_voice = *decoded->local_voice;
    if (advanced) v.advanced = *advanced;
    if (wake) v.wake = orvex_speech::wake_word::tidy(std::move(*wake));
    if (recorded) v.pronunciations = std::move(*recorded);
  });
  if (!updated) return std::unexpected(std::move(updated.error()));
  const auto applied = core.settings().read([](const orvex_settings::settings::Settings& s) {
    return requests::with_persona(s.voice, s.prompt.behavior);
  });
  orvex_speech::local_stt::set_local_voice(requests::local_voice_key(applied));
  return voice_status(core);
}

// Saves the trimmed voice key, or removes it, under the credentials' own lock.
DispatchResult voice_key(api::Core& core, const std::string& name, Value raw) {
  std::optional<std::string> key;
  if (name == "voice.saveKey") {
    auto decoded = orvex_wm_types::error::parse<args::voice::ProviderKeyArgs>(std::move(raw));
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    key = std::string(orvex_text::trim(decoded->key));
    if (key->empty()) return std::unexpected(ApiError(code::invalid_args, "the key is empty"));
  }
  auto saved = orvex_settings::provider::update_credentials([&](orvex_settings::provider::Credentials& c) {
    if (key) {
      c.api_keys[std::string(orvex_speech::keys::kSavedId)] = *key;
    } else {
      c.api_keys.erase(std::string(orvex_speech::keys::kSavedId));
    }
  });
  if (!saved) return std::unexpected(std::move(saved.error()));
  return voice_status(core);
}

// A sample of the voice: the stored settings with the persona, then the arguments' overrides.
orvex_engine::Task<DispatchResult> sample(std::shared_ptr<api::Core> core, Value raw) {
  auto settings = core->settings().read([](const orvex_settings::settings::Settings& s) {
    return requests::with_persona(s.voice, s.prompt.behavior);
  });
  std::optional<std::string> text;
  // Arguments that do not decode leave the settings as they are.
  if (auto decoded = orvex_json::from_value<args::voice::SampleArgs>(std::move(raw))) {
    if (decoded->voice && !orvex_text::trim(*decoded->voice).empty()) settings.voice = *decoded->voice;
    if (decoded->local_voice && !orvex_text::trim(*decoded->local_voice).empty()) settings.local_voice = *decoded->local_voice;
    if (decoded->delivery) settings.delivery = *decoded->delivery;
    if (decoded->speed && *decoded->speed >= 0.5F && *decoded->speed <= 2.0F) settings.speed = *decoded->speed;
    text = std::move(decoded->text);
  }
  if (text && orvex_desktop_text::speech::chars::count(*text) > 300) {
    co_return std::unexpected(ApiError(code::invalid_args, "a sample is one short line; send up to 300 characters"));
  }
  co_return co_await orvex_speech::voice_status::sample(std::move(text), std::move(settings));
}

DispatchResult remove_models(Value raw) {
  auto decoded = orvex_wm_types::error::parse<args::voice::RemoveModelsArgs>(std::move(raw));
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  auto removed = models::remove(models::requested(decoded->assets.value_or(std::vector<std::string>{})));
  if (!removed) return std::unexpected(ApiError(code::invalid_args, std::move(removed.error())));
  ORVEX_LOG_INFO(kTarget, "voice: remove models — {}", *removed);
  return Value(Object{{"summary", std::move(*removed)}, {"models", model_list()}});
}

// The voice health of the last calls now; with `write` true also kept as voice-health.json beside
// the process log, whose path the answer then carries.
DispatchResult voice_health(api::Core& core, const Value& raw) {
  auto decoded = orvex_json::from_value<args::voice::HealthArgs>(raw);
  const bool write = decoded && decoded->write.value_or(false);
  Value snapshot = core.voice_health()->snapshot(orvex_speech::health::now_ms(core.clock()));
  if (!write) return snapshot;
  const std::filesystem::path file = orvex_telemetry::logging::path().parent_path() / "voice-health.json";
  const auto failed = [](const std::error_code& error) {
    return std::unexpected(ApiError(code::internal, "voice health: " + error.message()));
  };
  if (!file.parent_path().empty()) {
    if (auto made = orvex_fs::ensure_private_folder(file.parent_path()); !made) return failed(made.error());
  }
  orvex_fs::sweep_leftovers(file);  // what a write cut short left beside it
  if (auto written = orvex_fs::write_file_atomic(file, orvex_json::to_pretty_string(snapshot), 0600); !written) {
    return failed(written.error().error);
  }
  snapshot.as_object().push_back("path", file.string());
  return snapshot;
}

// The newest wake decisions: 50 unless `limit` is an unsigned integer, then 1 to 200.
Value wake_log(api::Core& core, const Value& raw) {
  namespace wake_log = orvex_speech::wake_log;
  const Value* given = raw.find("limit");
  const std::optional<std::uint64_t> asked = given != nullptr ? given->to_u64() : std::nullopt;
  const std::size_t limit = !asked ? 50 : std::clamp<std::uint64_t>(*asked, 1, wake_log::kKept);
  const bool log_words = core.settings().read([](const orvex_settings::settings::Settings& s) { return s.voice.wake.log_words; });
  std::vector<Value> records = wake_log::recent(limit);
  const std::optional<std::string> capture = wake_log::capture_dir();
  return Value(Object{{"records", orvex_json::Array(std::make_move_iterator(records.begin()), std::make_move_iterator(records.end()))},
                      {"kept", wake_log::kKept},
                      {"wordsHashed", !wake_log::keeps_words(log_words)},
                      {"captureDir", capture ? Value(*capture) : Value(nullptr)},
                      {"wake", orvex_speech::wake_word::label()}});
}

// The speech engines as the settings choose them, the on-device models and program, and the
// program's self-test, run on the blocking pool.
orvex_engine::Task<DispatchResult> diagnose(std::shared_ptr<api::Core> core) {
  const orvex_settings::voice::VoiceSettings voice = voice_settings(*core);
  const std::filesystem::path stt_dir = models::stt_model_dir();
  const std::filesystem::path tts_dir = models::tts_model_dir();
  std::string probe = co_await orvex_engine::blocking([]() -> std::string {
    try {
      return orvex_speech::local_stt::sidecar_selftest();
    } catch (const std::exception& e) {
      return std::string("probe task failed: ") + e.what();
    } catch (...) {
      return "probe task failed: an unknown error";
    }
  });
  co_return Value(Object{
      {"transport", "webview"},
      {"stt", Object{{"selected", voice.local_stt ? "local" : "openai"},
                     {"sidecarInstalled", orvex_speech::local_stt::sidecar_available()},
                     {"sidecarPath", orvex_speech::local_stt::sidecar_bin_path()},
                     {"modelPresent", models::is_installed("stt")},
                     {"modelPath", stt_dir.string()}}},
      {"tts", Object{{"selected", voice.local_tts ? "local" : "openai"},
                     {"modelPresent", models::is_installed("tts")},
                     {"modelPath", tts_dir.string()}}},
      {"probe", std::move(probe)},
  });
}


// ---- the voice call and the pill ----

bool flag_is_true(const Value& raw, std::string_view key) {
  const Value* found = raw.find(key);
  return found != nullptr && found->is_bool() && found->as_bool();
}

Value asked(std::string_view what) { return Value(Object{{"asked", std::string(what)}}); }

void publish(api::Core& core, orvex_desktop_model::VoiceAction action) { core.bus().emit(events::VoiceCommand{action}); }

DispatchResult call_start(std::shared_ptr<api::Core> core, const Value& raw) {
  if (!flag_is_true(raw, "open")) {
    publish(*core, orvex_desktop_model::VoiceAction::Start);
    return asked("start");
  }
  // The call up now ends before the new one attaches its sinks to the bridge.
  auto started = core->voice_calls()->start(*core);
  if (!started) return std::unexpected(ApiError(code::internal, started.error()));
  return Value(Object{{"opened", true}});
}

DispatchResult call_end(api::Core& core) {
  core.voice_calls()->take().reset();
  publish(core, orvex_desktop_model::VoiceAction::End);
  return asked("end");
}

DispatchResult call_toggle(api::Core& core) {
  const bool idle = core.voice_calls()->display().phase == "idle";
  publish(core, idle ? orvex_desktop_model::VoiceAction::Start : orvex_desktop_model::VoiceAction::End);
  return asked(idle ? "start" : "end");
}

DispatchResult call_mute(api::Core& core, const Value& raw) {
  orvex_voice_call::Calls& calls = *core.voice_calls();
  const Value* given = raw.find("on");
  const bool on = given != nullptr && given->is_bool() ? given->as_bool() : !calls.muted();
  {
    std::lock_guard lock(calls.current_mu());
    if (calls.current() != nullptr) calls.current()->mute(on);
  }
  calls.set_muted(on);
  ORVEX_LOG_INFO("orvex_desktop::api", "voice: {}", on ? "muted" : "unmuted");
  publish(core, on ? orvex_desktop_model::VoiceAction::Mute : orvex_desktop_model::VoiceAction::Unmute);
  return asked(on ? "mute" : "unmute");
}

DispatchResult call_state(api::Core& core) {
  const orvex_voice_call::Calls::Display shown = core.voice_calls()->display();
  return Value(Object{{"phase", shown.phase}, {"muted", shown.muted}});
}

DispatchResult call_report(api::Core& core, const Value& raw) {
  const Value* phase_given = raw.find("phase");
  const Value* doing_given = raw.find("doing");
  std::string phase = phase_given != nullptr && phase_given->is_string() ? std::string(phase_given->as_string()) : "idle";
  std::string doing = doing_given != nullptr && doing_given->is_string() ? std::string(doing_given->as_string()) : "";
  const bool muted = flag_is_true(raw, "muted");
  orvex_voice_call::Calls& calls = *core.voice_calls();
  const orvex_voice_call::Calls::Display before = calls.display();
  calls.set_phase(phase);
  calls.set_muted(muted);
  const bool doing_changed = calls.set_doing(doing);
  if (doing_changed) core.bus().emit(events::ChatChanged{});
  orvex_windows::windows::voice_phase_changed(core, before.phase == "live", phase == "live");
  core.bus().emit(events::VoiceChanged{phase, muted});
  return Value(nullptr);
}

DispatchResult call_level(api::Core& core) {
  orvex_voice_call::Calls& calls = *core.voice_calls();
  const std::string doing = calls.display().doing;
  float level = 0.0F;
  {
    std::lock_guard lock(calls.current_mu());
    if (calls.current() != nullptr) level = doing == "speaking" ? calls.current()->out_level() : calls.current()->level();
  }
  const std::shared_ptr<const orvex_settings::settings::Settings> settings = core.settings().get();
  return Value(Object{{"level", static_cast<double>(level)},
                      {"doing", doing},
                      {"wake", orvex_speech::wake_word::label()},
                      {"name", std::string(settings->prompt.behavior.name())}});
}

// Whether the pill's page renders the call's audio in an audio worklet: ORVEX_VOICE_WORKLET, unless
// it says "0", "no", "off" or "false" (trimmed, ASCII case ignored); on when unset.
bool voice_worklet() {
  const std::optional<std::string_view> set = orvex_fs::env_text("ORVEX_VOICE_WORKLET");
  if (!set) return true;
  const std::string word = orvex_text::ascii_lower(orvex_text::trim(*set));
  return word != "0" && word != "no" && word != "off" && word != "false";
}

// Where the pill's page opens the call's audio socket, with the token that lets it in: the
// person's alone.
DispatchResult audio_endpoint(api::Core& core) {
  orvex_voice_call::Calls& calls = *core.voice_calls();
  {
    std::lock_guard lock(calls.current_mu());
    if (calls.current() == nullptr) return Value(Object{{"url", Value()}});
  }
  const std::optional<std::uint16_t> port = core.command_port();
  const std::optional<std::string> token = core.command_token();
  if (!port || !token) {
    return std::unexpected(orvex_wm_types::error::ApiError(orvex_wm_types::error::code::unavailable, "the command API is not listening yet"));
  }
  const std::shared_ptr<const orvex_settings::settings::Settings> settings = core.settings().get();
  return Value(Object{{"url", "ws://127.0.0.1:" + std::to_string(*port) + "/?token=" + *token + "&channel=audio"},
                      {"speaker", settings->audio.voice_output},
                      {"worklet", voice_worklet()},
                      {"echoCancellation", settings->voice.process_microphone},
                      {"noiseSuppression", settings->voice.advanced.noise_suppression},
                      {"autoGainControl", settings->voice.advanced.auto_gain_control}});
}

// The pill's moon button: the call's wake gate put to sleep or woken.
DispatchResult call_sleep(api::Core& core, bool asleep) {
  if (!orvex_speech::wake_word::set_asleep(asleep)) {
    return std::unexpected(ApiError(orvex_wm_types::error::code::invalid_args, "there is no call to put to sleep or wake"));
  }
  core.bus().emit(orvex_desktop_model::events::ChatChanged{});
  return Value(Object{{"wake", orvex_speech::wake_word::label()}});
}

// One line of text as the log may take it: control characters made spaces, at most 1,000
// characters, so that a note cannot forge lines of the captured log.
std::string one_line(std::string_view text) {
  std::string out(text.substr(0, orvex_json::utf8_prefix_bytes(text, 1000)));
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  return out;
}

// The page's realtime events, one line each on standard error, which the log captures.
DispatchResult call_event(const Value& args) {
  const std::string* type = args.string_at("type");
  const std::string* note = args.string_at("note");
  std::string line = "[orvex-desktop] realtime event: " + one_line(type != nullptr ? *type : "?");
  if (note != nullptr && !note->empty()) line += " \u2014 " + one_line(*note);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  return Value();
}

// The pill's per-frame trace of a call, appended to "call-trace.csv" beside the log: private,
// its header once, and refused past 64 MiB rather than growing without bound.
std::uint64_t trace_limit = std::uint64_t{64} << 20;

DispatchResult call_trace(const Value& args) {
  const Value* rows = args.find("rows");
  if (rows == nullptr || !rows->is_string()) {
    return std::unexpected(ApiError(orvex_wm_types::error::code::invalid_args,
                                    rows == nullptr ? "missing field `rows`" : "invalid type: expected a string for `rows`"));
  }
  const std::filesystem::path file = orvex_telemetry::logging::path().parent_path() / "call-trace.csv";
  std::error_code ec;
  const bool existed = std::filesystem::exists(file, ec);
  const std::uint64_t size = existed ? std::filesystem::file_size(file, ec) : 0;
  if (size + rows->as_string().size() > trace_limit) {
    return std::unexpected(ApiError(orvex_wm_types::error::code::invalid_args,
                                    "the call trace is full (64 MiB); delete " + file.string() + " to start a new one"));
  }
  std::filesystem::create_directories(file.parent_path(), ec);
  const int fd = orvex_fs::open_private_append(file);
  if (fd < 0) return std::unexpected(ApiError::from("trace: " + std::string(std::strerror(errno))));
  std::string text = existed ? std::string() : std::string("at_ms,mic,reference,playing,decision\n");
  text += rows->as_string();
  (void)orvex_fs::write_all(fd, text);
  ::close(fd);
  return Value(Object{{"path", file.string()}});
}

}  // namespace

void set_trace_limit_for_tests(std::uint64_t bytes) { trace_limit = bytes; }

namespace {

// The pill (or the window named) turning on its web view's speaker choice before a call: the
// features now on. A `windowId` that does not decode counts as none.
DispatchResult prepare_speaker(api::Core& core, const Value& args) {
  const std::string* window = args.string_at("windowId");
  auto* shell = orvex_host::host::state<orvex_windows::api::NativeShell>(core);
  std::shared_ptr<orvex_native_views::speakers::Speakers> speakers = shell != nullptr ? shell->speakers() : nullptr;
  if (speakers == nullptr) return Value(Object{{"enabled", orvex_json::Array{}}});
  const std::string label = window != nullptr && !orvex_text::trim(*window).empty()
                                ? orvex_windows::windows::frame_label(*window)
                                : std::string("wm-pill");
  orvex_json::Array enabled;
  for (std::string& key : speakers->enable_for(label)) enabled.emplace_back(std::move(key));
  return Value(Object{{"enabled", std::move(enabled)}, {"webview", label}});
}

}  // namespace

std::vector<std::string_view> names() { return {kNames.begin(), kNames.end()}; }

static bool serves(std::string_view name) { return orvex_text::find_sorted(kNames, name) != nullptr; }

orvex_engine::Task<std::optional<DispatchResult>> command(std::shared_ptr<api::Core> core, Caller caller,
                                                         std::string name, Value args) {
  if (!serves(name)) co_return std::nullopt;
  if (name == "voice.start") co_return co_await orvex_engine::blocking([core, args] { return call_start(core, args); });
  if (name == "voice.end") co_return co_await orvex_engine::blocking([core] { return call_end(*core); });
  if (name == "voice.toggle") co_return call_toggle(*core);
  if (name == "voice.mute") co_return call_mute(*core, args);
  if (name == "voice.state") co_return call_state(*core);
  if (name == "voice.report") co_return call_report(*core, args);
  if (name == "voice.level") co_return call_level(*core);
  if (name == "voice.audioEndpoint") co_return audio_endpoint(*core);
  if (name == "voice.sleep" || name == "voice.wake") co_return call_sleep(*core, name == "voice.sleep");
  if (name == "voice.event") co_return call_event(args);
  if (name == "voice.prepareSpeaker") co_return prepare_speaker(*core, args);
  if (name == "voice.trace") co_return co_await orvex_engine::blocking([args] { return call_trace(args); });
  if (name == "voice.speak") co_return co_await speak(std::move(core), std::move(args));
  if (name == "voice.test") co_return co_await test(std::move(core));
  if (name == "voice.transcribe") co_return co_await transcribe(std::move(core), std::move(args));
  if (name == "voice.heard") co_return co_await heard(std::move(core), std::move(caller), std::move(args));
  if (name == "voice.run") co_return co_await run_spoken(std::move(core), std::move(caller), std::move(args));
  if (name == "voice.installModels") co_return co_await install_models(std::move(core), std::move(args));
  if (name == "voice.sample") co_return co_await sample(std::move(core), std::move(args));
  if (name == "voice.cancelModelInstall") {
    models::cancel();
    co_return Value(Object{{"asked", "cancel"}});
  }
  if (name == "audio.status") {
    co_return core->settings().read([](const orvex_settings::settings::Settings& s) { return outputs(s.audio); });
  }
  // The listing, a diagnosis for a named voice and a transcript line only read or change what is in
  // memory: on this worker. The rest write the settings file or look for the speech program on
  // disk: on the blocking pool.
  if (name == "voice.transcript") co_return transcript(*core, caller, args);
  if (name == "voice.wakeLog") co_return wake_log(*core, args);
  if (name == "voice.diagnose") co_return co_await diagnose(std::move(core));
  if (name == "voice.lexicon" || (name == "voice.pronunciation" && names_engine(args))) {
    co_return run_pronunciation(*core, name, std::move(args));
  }
  auto work = [core = std::move(core), caller = std::move(caller), name = std::move(name),
               args = std::move(args)]() mutable -> DispatchResult {
    if (name == "audio.configure") return configure_audio(*core, std::move(args));
    if (name == "voice.models") return models_view();
    if (name == "voice.removeModels") return remove_models(std::move(args));
    if (name == "voice.status") return voice_status(*core);
    if (name == "voice.health") return voice_health(*core, args);
    if (name == "voice.configure") return configure_voice(*core, caller, std::move(args));
    if (name == "voice.saveKey" || name == "voice.clearKey") return voice_key(*core, name, std::move(args));
    return run_pronunciation(*core, name, std::move(args));
  };
  co_return co_await orvex_engine::blocking(std::move(work));
}

}  // namespace orvex_desktop::voice_commands
