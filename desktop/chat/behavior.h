// How the assistant talks, from the person's behaviour settings (`prompt.behavior` and
// `prompt.responseMode` of the settings document): their description for the person, the checked
// change of `chat.setBehavior`, the behaviour block appended to the assistant's system prompts,
// and the current name put into answers that still carry the old default name.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "desktop/chat/core.h"
#include "desktop/settings/behavior.h"
#include "desktop/settings/mode.h"
#include "desktop/wm-types/args.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/json/value.h"

namespace orvex_chat::chat::behavior {

using orvex_settings::behavior::Behavior;
using orvex_settings::mode::ResponseMode;
using Change = orvex_wm_types::args::chat::BehaviorChange;

inline constexpr std::size_t kMaxStyleChars = 2000;
inline constexpr std::size_t kMaxBackstoryChars = 4000;

// The answer of `chat.behavior`: the modes, names, personas, backstory, every style with its text
// and whether the person wrote it, and the block the model is given.
orvex_json::Value describe(bool debug, const Behavior& behavior);

// Applies the arguments of `chat.setBehavior`, all or nothing: on a refusal `mode` and `behavior`
// are as they were and the sentence says why.
std::expected<void, std::string> change(ResponseMode& mode, Behavior& behavior, const Change& change);

// The Markdown section telling the model who it is and how to talk.
std::string block(bool debug, const Behavior& behavior);

// The prompt with its trailing white space removed, a blank line and the block.
std::string apply(std::string prompt, bool debug, const Behavior& behavior);

// The value with every "Vidir" inside its strings (keys left alone) replaced by the current name;
// unchanged while the name is still "Vidir".
orvex_json::Value renamed(orvex_json::Value value, const Behavior& behavior);

// chat.behavior: the description of the stored mode and behaviour.
orvex_json::Value get(core::ChatCore& core);

// chat.setBehavior: decodes the arguments (null reads as {}), changes the stored mode and
// behaviour in one settings update, announces "chat.changed" and answers the new description. A
// refusal is "invalid_args" and saves and announces nothing; a failed save is the store's error.
orvex_wm_types::error::Result<orvex_json::Value> set(core::ChatCore& core, orvex_json::Value args);

}  // namespace orvex_chat::chat::behavior
