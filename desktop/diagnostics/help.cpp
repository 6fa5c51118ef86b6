#include "desktop/diagnostics/help.h"

#include <utility>

namespace orvex_diagnostics::help {
namespace {

using orvex_json::Object;
using orvex_json::Value;

// A try that names a chord: the chord, " — " and the text; without one the text alone.
std::string with_chord(const std::optional<std::string>& chord, std::string_view text) {
  if (!chord) return std::string(text);
  return *chord + " — " + std::string(text);
}

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

}  // namespace

Value Topic::to_json() const {
  orvex_json::Array listed;
  for (const std::string& t : tries) listed.push_back(Value(t));
  return Value(Object{{"id", Value(id)},
                      {"title", Value(title)},
                      {"blurb", Value(blurb)},
                      {"tries", Value(std::move(listed))},
                      {"blocked", blocked ? Value(*blocked) : Value()}});
}

Chords chords(const std::vector<orvex_settings::settings::Binding>& keymap) {
  Chords out;
  const std::pair<std::string_view, std::optional<std::string> Chords::*> wanted[] = {
      {"system.console", &Chords::console},   {"palette.open", &Chords::palette},
      {"system.launcher", &Chords::launcher}, {"system.settings", &Chords::settings},
      {"voice.toggle", &Chords::voice},
  };
  for (const auto& binding : keymap) {
    const auto* command = binding.action.command();
    if (command == nullptr) continue;
    for (const auto& [name, field] : wanted) {
      if (command->command == name && !(out.*field)) out.*field = binding.keys;
    }
  }
  return out;
}

std::string sentence_list(const std::vector<std::string>& names) {
  const std::size_t shown = std::min<std::size_t>(names.size(), 3);
  std::string out;
  for (std::size_t i = 0; i < shown; ++i) {
    if (i > 0) out += i + 1 == shown ? " and " : ", ";
    out += names[i];
  }
  if (names.size() == 4) out += ", and one more";
  if (names.size() > 4) out += ", and " + std::to_string(names.size() - 3) + " more";
  return out;
}

std::vector<Topic> topics(const Facts& facts) {
  const std::string& name = facts.assistant;
  std::vector<Topic> out;

  std::optional<std::string> model_blocked;
  if (!facts.model_ready) {
    model_blocked = facts.model_message +
                    " Until a model is connected there is nothing behind the conversation — Settings ▸ Model, or demo "
                    "mode, which needs nothing.";
  } else if (facts.demo) {
    model_blocked =
        "Demo mode is on, so the replies are canned. They still show you how the app works; add a key under Settings "
        "▸ Model when you want real answers.";
  }
  out.push_back({.id = "vidir",
                 .title = "Talk to " + name,
                 .blurb = "The line at the bottom of the screen. Ask in ordinary words — she can open windows, read and "
                          "write files you point her at, run commands, search the web and remember what you told her.",
                 .tries = {with_chord(facts.chords.console, "open the console and just type"),
                           quoted("Open a terminal here"), quoted("What is on my screen right now?")},
                 .blocked = std::move(model_blocked)});

  std::string apps_blurb =
      "Everything opens as a window you can arrange, and apps are small packages that add commands and windows of "
      "their own. ";
  apps_blurb += facts.apps.empty() ? "Nothing is installed yet." : "You have " + sentence_list(facts.apps) + ".";
  out.push_back({.id = "apps",
                 .title = "Windows and apps",
                 .blurb = std::move(apps_blurb),
                 .tries = {with_chord(facts.chords.palette, "every command, searchable"),
                           with_chord(facts.chords.launcher, "the apps you have"),
                           with_chord(facts.chords.settings, "settings")},
                 .blocked = facts.apps.empty()
                                ? std::optional<std::string>(
                                      "The bundled apps should install themselves on first start. If the list is "
                                      "empty, Settings ▸ Diagnostics says what this build shipped with.")
                                : std::nullopt});

  const std::string plain = "A workspace is a name and a folder. Windows, terminals and anything " + name +
                            " does belong to the one you are in";
  std::string workspace_blurb;
  if (!facts.workspace) {
    workspace_blurb = plain + ".";
  } else if (facts.workspace_count == 1) {
    workspace_blurb = plain + " — right now that is " + *facts.workspace + ".";
  } else {
    workspace_blurb =
        "A workspace is a name and a folder, and switching puts a whole piece of work away and brings another back. "
        "You are in " +
        *facts.workspace + ", of " + std::to_string(facts.workspace_count) + ".";
  }
  out.push_back({.id = "workspaces",
                 .title = "Workspaces",
                 .blurb = std::move(workspace_blurb),
                 .tries = {quoted("Make me a workspace for this folder"), "The sidebar lists them; clicking one switches."},
                 .blocked = facts.workspace ? std::nullopt
                                            : std::optional<std::string>(
                                                  "None is open, so there is nowhere for work to go. Pick one in the "
                                                  "sidebar, or make one from Settings ▸ Setup.")});

  out.push_back({.id = "voice",
                 .title = "Talking out loud",
                 .blurb = "You can call " + name +
                          " instead of typing, and she answers out loud. Speech can run entirely on this computer, so "
                          "no audio leaves it.",
                 .tries = {with_chord(facts.chords.voice, "start a call, or hang up"),
                           "The pill at the top of the screen starts one too."},
                 .blocked = facts.speech_ready
                                ? std::nullopt
                                : std::optional<std::string>(facts.speech_message +
                                                             " Settings ▸ Setup has the download and the microphone "
                                                             "permission, in that order.")});

  out.push_back({.id = "permissions",
                 .title = "What it is allowed to do",
                 .blurb = "Nothing reads a file, runs a command or reaches the network quietly. A card names exactly "
                          "what is being asked for, you choose how long, and no is a normal answer.",
                 .tries = {"Settings ▸ Policies lists everything you have allowed.",
                           "Any of it can be switched off or taken back there."},
                 .blocked = facts.unfinished.empty()
                                ? std::nullopt
                                : std::optional<std::string>("Setup is not finished — " +
                                                             sentence_list(facts.unfinished) +
                                                             " still open. Settings ▸ Setup brings the guide back.")});
  return out;
}

Value report(const Facts& facts) {
  orvex_json::Array listed;
  bool blocked = false;
  for (const Topic& topic : topics(facts)) {
    blocked |= topic.blocked.has_value();
    listed.push_back(topic.to_json());
  }
  return Value(Object{
      {"topics", Value(std::move(listed))},
      {"blocked", Value(blocked)},
      {"search", Value(Object{{"ready", Value(facts.search_ready)},
                              {"detail", Value(facts.search_ready ? std::string("Ready.")
                                                                  : facts.search_provider +
                                                                        " needs setting up. Settings ▸ Search.")}})}});
}

}  // namespace orvex_diagnostics::help
