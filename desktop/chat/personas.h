// The assistant's personas as the chat keeps them: the built-in personas' texts and voices
// follow the current release wherever the person left them as shipped, and the persona at the
// front switches when the assistant is called by another side's name.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/chat/core.h"
#include "desktop/settings/personas.h"

namespace orvex_chat::chat::personas {

// What earlier releases shipped for one built-in persona, besides its current values
// (`orvex_settings::personas::defaults`): a stored value equal to one of these was never touched
// by the person.
struct Earlier {
  std::string_view id;
  std::span<const std::string_view> prompts;
  std::span<const std::string_view> voices;
  std::span<const std::string_view> local_voices;
};

// One entry per built-in persona that has earlier values, by id.
std::span<const Earlier> earlier_shipped();

// Refreshes the built-in personas of a stored list in place: a personality text, voice or
// on-device voice that is one the workbench shipped for that persona becomes the current one, and
// a blank delivery takes the shipped delivery and speed. A built-in persona is matched by its
// exact id, or by an older id it has gone by ("deze" for "zudo") when no persona of the list has
// the exact one; the older id is kept, as stored. Everything the person wrote, names, ids,
// misheard spellings and personas of their own stay as they are.
void refresh_shipped(std::vector<orvex_settings::personas::Persona>& list);

// Brings the persona called `name` to the front and saves the settings, in one settings update
// (saved even when nothing changed). Answers the new current name, logged and announced with
// "chat.changed"; none when the persona is locked, no persona has that name, it is already at
// the front, or the save failed (the switch is then not kept either).
std::optional<std::string> switch_by_name(core::ChatCore& core, std::string_view name);

}  // namespace orvex_chat::chat::personas
