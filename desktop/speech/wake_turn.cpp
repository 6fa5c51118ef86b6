#include "desktop/speech/wake_turn.h"

#include <chrono>
#include <utility>
#include <variant>

#include "desktop/host/events.h"
#include "desktop/settings/personas.h"
#include "desktop/settings/store.h"
#include "desktop/shared/model/event.h"
#include "desktop/speech/vocabulary.h"
#include "desktop/speech/wake_log.h"
#include "desktop/speech/wake_word.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/log/log.h"
#include "libs/platform/text/ascii.h"
#include "libs/platform/text/lower_case.h"
#include "libs/platform/text/white_space.h"

namespace orvex_speech::wake_turn {
namespace {

using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;
using orvex_settings::behavior::StreamMode;
using orvex_telemetry::latency::Timeline;

constexpr std::string_view kTarget = "orvex_speech::wake_turn";
constexpr std::size_t kWords = 5;

std::uint64_t now_ms() { return health::now_ms(); }

bool word_char_at(std::string_view token, std::size_t at) {
  return orvex_settings::personas::is_word_char(orvex_json::decode_utf8_at(token, at).first);
}

// The token without the characters at its ends that are neither letters nor digits.
std::string_view trimmed(std::string_view token) {
  std::size_t begin = 0;
  while (begin < token.size() && !word_char_at(token, begin)) begin += orvex_json::decode_utf8_at(token, begin).second;
  std::size_t end = token.size();
  while (end > begin) {
    std::size_t last = end - 1;
    while (last > begin && (static_cast<unsigned char>(token[last]) & 0xC0) == 0x80) --last;
    if (word_char_at(token, last)) break;
    end = last;
  }
  return token.substr(begin, end - begin);
}

bool is_name(std::string_view word, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    if (orvex_text::ascii_iequal(word, name)) return true;
  }
  return false;
}

std::string_view outcome(const wake_word::Verdict& verdict) {
  if (std::holds_alternative<wake_word::Woke>(verdict)) return "woke";
  if (std::holds_alternative<wake_word::Slept>(verdict)) return "slept";
  return "ignored";
}

}  // namespace

std::string repair_names(std::string_view text, const orvex_settings::behavior::Behavior& behavior) {
  const std::string personas = orvex_settings::personas::repair_names(text, behavior.personas);
  const std::string legacy = orvex_settings::personas::repair_legacy(personas, behavior.legacy_names);
  return vocabulary::snap_names(legacy, behavior.all_names());
}

std::string repair(orvex_host::host::Host& host, std::string_view text) {
  const auto settings = host.settings().get();
  return vocabulary::snap_to_known(repair_names(text, settings->prompt.behavior), vocabulary::vocabulary(host));
}

Value start_json(const TurnStart& start) {
  return Value(Object{{"bargeIn", start.barge_in}, {"leadMs", start.before_ms}, {"clippedMs", start.lost_ms}});
}

Value words(std::string_view text, bool keep_words, const std::vector<std::string>& names) {
  Array out;
  for (const std::string_view token : orvex_text::words(text)) {
    if (out.size() == kWords) break;
    const std::string_view core = trimmed(token);
    if (core.empty()) continue;  // no letter or digit in it
    if (keep_words || is_name(core, names)) {
      out.emplace_back(std::string(token));
    } else {
      out.emplace_back(wake_log::hashed(orvex_text::lower(core)));
    }
  }
  return Value(std::move(out));
}

void keep(Value record, const HeardTurn& turn, std::string_view turn_id) {
  if (const std::optional<std::string> folder = wake_log::capture_dir()) {
    auto captured = wake_log::capture(*folder, turn_id, turn.audio, turn.rate, record);
    if (!captured) {
      ORVEX_LOG_WARN(kTarget, "voice: turn capture failed \u2014 {}", captured.error());
    } else if (*captured) {
      record.as_object().push_back("capture", std::move(**captured));
    }
  }
  wake_log::push(std::move(record));
}

std::optional<std::string> switch_by_name(orvex_host::host::Host& host, std::string_view name) {
  auto switched = orvex_settings::settings::switch_persona(host.settings(), name);
  if (!switched) return std::nullopt;
  ORVEX_LOG_INFO(kTarget, "persona: now {} ({})", switched->name, switched->id);
  host.bus().emit(orvex_desktop_model::events::ChatChanged{});
  return std::move(switched->name);
}

std::optional<std::string> gate(orvex_host::host::Host& host, bool muted, std::string_view text, const HeardTurn& turn,
                                const std::shared_ptr<Timeline>& timeline, health::SessionLog& log) {
  auto settings = host.settings().get();
  const bool streaming = settings->prompt.behavior.stream_mode != StreamMode::Off;
  const std::vector<std::string> names = settings->prompt.behavior.all_names();
  const wake_word::Decision decision = wake_word::check(text, muted, streaming, settings->voice.wake, names);

  const bool passed = std::holds_alternative<wake_word::Pass>(decision.verdict);
  if (passed || std::holds_alternative<wake_word::Woke>(decision.verdict)) {
    const std::optional<std::string> name = decision.name ? decision.name : wake_word::leading_name(text, names);
    if (name) (void)switch_by_name(host, *name);
  }
  timeline->fact("wake", Value(Object{{"verdict", std::string(decision.reason.code_word())},
                                      {"gate", decision.gate},
                                      {"strict", decision.strict},
                                      {"bargeIn", turn.start.barge_in},
                                      {"clippedMs", turn.start.lost_ms}}));
  log.wake(decision.reason.code, passed, turn.start.barge_in, turn.start.lost_ms, now_ms());

  // The names again: a switch above may have changed them.
  settings = host.settings().get();
  const bool keep_words = wake_log::keeps_words(settings->voice.wake.log_words);
  const std::vector<std::string> now_names = settings->prompt.behavior.all_names();
  Value record(Object{{"at", now_ms()},
                      {"turn", timeline->id()},
                      {"gate", decision.gate},
                      {"streaming", streaming},
                      {"strict", decision.strict},
                      {"start", start_json(turn.start)},
                      {"stt", turn.stt},
                      {"chars", static_cast<std::uint64_t>(orvex_json::utf8_length(text))},
                      {"words", words(text, keep_words, now_names)},
                      {"wordsHashed", !keep_words},
                      {"verdict", decision.reason.wire()},
                      {"pass", passed},
                      {"name", decision.name ? Value(*decision.name) : Value()},
                      {"nameAt", decision.name_at ? Value(static_cast<std::uint64_t>(*decision.name_at)) : Value()}});
  keep(std::move(record), turn, timeline->id());

  if (const auto* pass = std::get_if<wake_word::Pass>(&decision.verdict)) return pass->text;
  const std::string_view word = outcome(decision.verdict);
  ORVEX_LOG_INFO(kTarget, "voice: turn not passed on \u2014 {} ({}; wake gate)", word, decision.reason.code_word());
  timeline->fact("wakeGate", Value(std::string(word)));
  if (auto* latency = orvex_host::host::state<orvex_telemetry::latency::Log>(host)) latency->record(timeline);
  host.bus().emit(orvex_desktop_model::events::ChatChanged{});
  return std::nullopt;
}

void empty(orvex_host::host::Host& host, const HeardTurn& turn, const Timeline& timeline) {
  const auto settings = host.settings().get();
  Value record(Object{{"at", now_ms()},
                      {"turn", timeline.id()},
                      {"gate", wake_word::label()},
                      {"start", start_json(turn.start)},
                      {"stt", turn.stt},
                      {"chars", std::uint64_t{0}},
                      {"words", Array{}},
                      {"verdict", "empty"},
                      {"pass", false},
                      {"streaming", settings->prompt.behavior.stream_mode != StreamMode::Off}});
  keep(std::move(record), turn, timeline.id());
}

}  // namespace orvex_speech::wake_turn
