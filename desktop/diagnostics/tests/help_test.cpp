#include "desktop/diagnostics/help.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libs/platform/json/write.h"

namespace orvex_diagnostics::help {
namespace {

using orvex_settings::settings::Binding;

// Everything in order: a model, speech, a package, a workspace, onboarding done.
Facts ready() {
  Facts facts;
  facts.model_message = "Connected.";
  facts.speech_message = "Ready.";
  facts.search_provider = "Brave";
  facts.apps = {"Notes"};
  facts.workspace = "Thesis";
  facts.workspace_count = 1;
  facts.model_ready = true;
  facts.speech_ready = true;
  facts.search_ready = true;
  return facts;
}

const Topic& topic(const std::vector<Topic>& all, std::string_view id) {
  for (const Topic& t : all) {
    if (t.id == id) return t;
  }
  throw std::runtime_error("no topic " + std::string(id));
}

TEST(HelpTopics, AllReadyBlocksNothingAndTheTopicsKeepTheirOrder) {
  const auto all = topics(ready());
  std::vector<std::string> ids;
  for (const Topic& t : all) {
    ids.push_back(t.id);
    EXPECT_EQ(t.blocked, std::nullopt) << t.id;
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"vidir", "apps", "workspaces", "voice", "permissions"}));
  const orvex_json::Value answered = report(ready());
  EXPECT_EQ(orvex_json::to_string(*answered.find("search")), R"({"ready":true,"detail":"Ready."})");
  EXPECT_EQ(*answered.find("blocked"), orvex_json::Value(false));
  EXPECT_EQ(orvex_json::to_string(answered.find("topics")->as_array().front()).substr(0, 40),
            R"({"id":"vidir","title":"Talk to Vidir","b)");
}

TEST(HelpTopics, ChordsComeFromTheFirstBindingThatRunsExactlyTheCommand) {
  const std::vector<Binding> keymap = {
      Binding::command("Ctrl+Shift+P", "almost", "palette.openRecent"),
      Binding::command("Ctrl+K", "palette", "palette.open"),
      Binding::command("Ctrl+P", "palette again", "palette.open"),
      Binding::command("Ctrl+§", "console", "system.console"),
  };
  const Chords found = chords(keymap);
  EXPECT_EQ(found.palette, "Ctrl+K");
  EXPECT_EQ(found.console, "Ctrl+§");
  EXPECT_EQ(found.launcher, std::nullopt);

  Facts facts = ready();
  facts.chords = found;
  const auto all = topics(facts);
  EXPECT_EQ(topic(all, "vidir").tries.front(), "Ctrl+§ — open the console and just type");
  EXPECT_EQ(topic(all, "apps").tries, (std::vector<std::string>{"Ctrl+K — every command, searchable",
                                                                 "the apps you have", "settings"}));
  EXPECT_EQ(topic(all, "vidir").tries[1], "\"Open a terminal here\"");
}

TEST(HelpTopics, SentenceLists) {
  const struct {
    std::vector<std::string> names;
    std::string text;
  } cases[] = {
      {{}, ""},
      {{"A"}, "A"},
      {{"A", "B"}, "A and B"},
      {{"A", "B", "C"}, "A, B and C"},
      {{"A", "B", "C", "D"}, "A, B and C, and one more"},
      {{"A", "B", "C", "D", "E", "F"}, "A, B and C, and 3 more"},
      {{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}, "1, 2 and 3, and 7 more"},
  };
  for (const auto& c : cases) EXPECT_EQ(sentence_list(c.names), c.text) << c.names.size();
}

TEST(HelpTopics, WhatStandsInTheWay) {
  struct Case {
    std::string name;
    void (*change)(Facts&);
    std::string id;
    std::string blurb;    // empty: not checked
    std::string blocked;  // empty: none
  };
  const Case cases[] = {
      {"no model, demo not looked at",
       [](Facts& f) {
         f.model_ready = false;
         f.demo = true;
         f.model_message = "No model is connected.";
       },
       "vidir", "",
       "No model is connected. Until a model is connected there is nothing behind the conversation — Settings ▸ "
       "Model, or demo mode, which needs nothing."},
      {"demo", [](Facts& f) { f.demo = true; }, "vidir", "",
       "Demo mode is on, so the replies are canned. They still show you how the app works; add a key under Settings ▸ "
       "Model when you want real answers."},
      {"no packages", [](Facts& f) { f.apps.clear(); }, "apps",
       "Everything opens as a window you can arrange, and apps are small packages that add commands and windows of "
       "their own. Nothing is installed yet.",
       "The bundled apps should install themselves on first start. If the list is empty, Settings ▸ Diagnostics says "
       "what this build shipped with."},
      {"four packages", [](Facts& f) { f.apps = {"A", "B", "C", "D"}; }, "apps",
       "Everything opens as a window you can arrange, and apps are small packages that add commands and windows of "
       "their own. You have A, B and C, and one more.",
       ""},
      {"the only workspace", [](Facts&) {}, "workspaces",
       "A workspace is a name and a folder. Windows, terminals and anything Vidir does belong to the one you are in — "
       "right now that is Thesis.",
       ""},
      {"one of three", [](Facts& f) { f.workspace_count = 3; }, "workspaces",
       "A workspace is a name and a folder, and switching puts a whole piece of work away and brings another back. You "
       "are in Thesis, of 3.",
       ""},
      {"none open", [](Facts& f) { f.workspace.reset(); }, "workspaces",
       "A workspace is a name and a folder. Windows, terminals and anything Vidir does belong to the one you are in.",
       "None is open, so there is nowhere for work to go. Pick one in the sidebar, or make one from Settings ▸ Setup."},
      {"speech not ready",
       [](Facts& f) {
         f.speech_ready = false;
         f.speech_message = "The speech model is not installed.";
       },
       "voice", "",
       "The speech model is not installed. Settings ▸ Setup has the download and the microphone permission, in that "
       "order."},
      {"setup open", [](Facts& f) { f.unfinished = {"the model", "the voice"}; }, "permissions", "",
       "Setup is not finished — the model and the voice still open. Settings ▸ Setup brings the guide back."},
      {"another name", [](Facts& f) { f.assistant = "Ruza"; }, "voice",
       "You can call Ruza instead of typing, and she answers out loud. Speech can run entirely on this computer, so no "
       "audio leaves it.",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Facts facts = ready();
    c.change(facts);
    const std::vector<Topic> all = topics(facts);
    const Topic& t = topic(all, c.id);
    if (!c.blurb.empty()) EXPECT_EQ(t.blurb, c.blurb);
    EXPECT_EQ(t.blocked.value_or(""), c.blocked);
    EXPECT_EQ(*report(facts).find("blocked"), orvex_json::Value(!c.blocked.empty()));
  }
  Facts unready = ready();
  unready.search_ready = false;
  EXPECT_EQ(report(unready).find("search")->find("detail")->as_string(), "Brave needs setting up. Settings ▸ Search.");
}

}  // namespace
}  // namespace orvex_diagnostics::help
