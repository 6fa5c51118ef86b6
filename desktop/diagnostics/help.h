// The help topics: what each feature is, a few things to try (with the person's own chords when
// they are bound) and, where something stands in the way, what blocks it and where to fix it. The
// caller gathers the facts; nothing here reads a file or asks another part of the program.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/settings/bindings.h"
#include "libs/platform/json/value.h"

namespace orvex_diagnostics::help {

// The key sequences, as the key map stores them, of the first binding of each command.
struct Chords {
  std::optional<std::string> console;   // "system.console"
  std::optional<std::string> palette;   // "palette.open"
  std::optional<std::string> launcher;  // "system.launcher"
  std::optional<std::string> settings;  // "system.settings"
  std::optional<std::string> voice;     // "voice.toggle"
};

struct Facts {
  std::string model_message;
  std::string speech_message;
  std::string search_provider;
  std::vector<std::string> apps;        // installed packages by name (or id)
  std::vector<std::string> unfinished;  // onboarding steps not yet done
  std::optional<std::string> workspace;  // the active workspace's name
  Chords chords;
  std::uint64_t workspace_count = 0;
  bool model_ready = false;
  bool demo = false;
  bool speech_ready = false;
  bool search_ready = false;
  // The assistant's current name, which the topics that speak of it use.
  std::string assistant = "Vidir";
};

struct Topic {
  std::string id;
  std::string title;
  std::string blurb;
  std::vector<std::string> tries;
  std::optional<std::string> blocked;

  // {"id", "title", "blurb", "tries", "blocked"}, `blocked` null when none.
  orvex_json::Value to_json() const;
};

// For each of the five commands, the keys of the first binding, in key-map order, that runs
// exactly that command.
Chords chords(const std::vector<orvex_settings::settings::Binding>& keymap);

// "A", "A and B", "A, B and C", then ", and one more" for a fourth name and ", and N more" past it.
std::string sentence_list(const std::vector<std::string>& names);

// The five topics, in their fixed order.
std::vector<Topic> topics(const Facts& facts);

// {"topics", "blocked", "search": {"ready", "detail"}}.
orvex_json::Value report(const Facts& facts);

}  // namespace orvex_diagnostics::help
