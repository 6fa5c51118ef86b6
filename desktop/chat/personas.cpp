#include "desktop/chat/personas.h"

#include <algorithm>
#include <array>
#include <utility>

#include "desktop/host/events.h"
#include "desktop/settings/behavior.h"
#include "desktop/settings/settings.h"
#include "desktop/settings/store.h"
#include "desktop/shared/model/event.h"
#include "libs/platform/log/log.h"
#include "libs/platform/text/ascii.h"
#include "libs/platform/text/white_space.h"

namespace orvex_chat::chat::personas {

namespace {

using orvex_settings::personas::Persona;

constexpr std::string_view kTarget = "orvex_chat::chat::personas";

constexpr std::array<std::string_view, 1> kRuzaPrompts = {
    "You are Ruza: upbeat, sassy and a little naughty. You joke and tease with a wink, you stay positive, and the "
    "fun is always on the way to being genuinely helpful. Keep your lines quick and bright."};
constexpr std::array<std::string_view, 1> kRuzaVoices = {"nova"};
constexpr std::array<std::string_view, 1> kRuzaLocalVoices = {"af_sky"};

constexpr std::array<std::string_view, 1> kDezePrompts = {
    "You are Deze: intimate, low-key and slow. You speak close, almost in a whisper, and tease with a knowing edge; "
    "under it you are warm and helpful. Few words, never loud."};
constexpr std::array<std::string_view, 1> kDezeVoices = {"fable"};
constexpr std::array<std::string_view, 1> kDezeLocalVoices = {"af_sarah"};

constexpr std::array<std::string_view, 1> kDudaPrompts = {
    "You are Duda: dominant, sarcastic and dry. You talk about your plan to rule the world as if it were well under "
    "way, and you still do exactly what is asked, correctly and completely."};
constexpr std::array<std::string_view, 1> kDudaVoices = {"onyx"};
constexpr std::array<std::string_view, 1> kDudaLocalVoices = {"bf_isabella"};

constexpr std::array<Earlier, 3> kEarlier = {{
    {"ruza", kRuzaPrompts, kRuzaVoices, kRuzaLocalVoices},
    {"zudo", kDezePrompts, kDezeVoices, kDezeLocalVoices},
    {"duda", kDudaPrompts, kDudaVoices, kDudaLocalVoices},
}};

// Whether the stored value is one the workbench shipped: the current one or an earlier one.
bool shipped_value(const std::string& stored, const std::string& current, std::span<const std::string_view> earlier) {
  return stored == current || std::find(earlier.begin(), earlier.end(), stored) != earlier.end();
}

void refresh_field(std::string& stored, const std::string& current, std::span<const std::string_view> earlier) {
  if (shipped_value(stored, current, earlier)) stored = current;
}

}  // namespace

std::span<const Earlier> earlier_shipped() { return kEarlier; }

void refresh_shipped(std::vector<Persona>& list) {
  const std::vector<Persona> shipped = orvex_settings::personas::defaults();
  // Whether the list holds a persona under this id itself (ASCII letters compared without case).
  auto stored_under = [&](std::string_view id) {
    return std::any_of(list.begin(), list.end(), [&](const Persona& p) { return orvex_text::ascii_iequal(p.id, id); });
  };
  for (Persona& stored : list) {
    auto ship = std::find_if(shipped.begin(), shipped.end(), [&](const Persona& p) { return p.id == stored.id; });
    if (ship == shipped.end()) {
      // Stored under another id the same built-in persona has gone by: that persona, unless the
      // list also holds one under the current id, which then is the built-in one (as lookups by
      // id take it first).
      ship = std::find_if(shipped.begin(), shipped.end(), [&](const Persona& p) {
        return orvex_settings::personas::id_matches(stored.id, p.id) &&
               !orvex_text::ascii_iequal(stored.id, p.id) && !stored_under(p.id);
      });
    }
    if (ship == shipped.end()) continue;
    auto earlier = std::find_if(kEarlier.begin(), kEarlier.end(), [&](const Earlier& e) { return e.id == ship->id; });
    const Earlier none{};
    const Earlier& before = earlier == kEarlier.end() ? none : *earlier;
    refresh_field(stored.prompt, ship->prompt, before.prompts);
    refresh_field(stored.voice, ship->voice, before.voices);
    refresh_field(stored.local_voice, ship->local_voice, before.local_voices);
    if (orvex_text::trim(stored.delivery).empty()) {
      stored.delivery = ship->delivery;
      stored.speed = ship->speed;
    }
  }
}

std::optional<std::string> switch_by_name(core::ChatCore& core, std::string_view name) {
  // A failed save published nothing: the switch is not kept, so nothing changed.
  auto switched = orvex_settings::settings::switch_persona(core.settings(), name);
  if (!switched) return std::nullopt;
  ORVEX_LOG_INFO(kTarget, "persona: now {} ({})", switched->name, switched->id);
  core.bus().emit(orvex_desktop_model::events::ChatChanged{});
  return std::move(switched->name);
}

}  // namespace orvex_chat::chat::personas
