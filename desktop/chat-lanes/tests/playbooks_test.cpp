#include "desktop/chat-lanes/playbooks.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/text/white_space.h"

namespace {

namespace playbooks = orvex_chat_lanes::playbooks;

std::vector<std::string> names_of(const std::vector<const playbooks::Playbook*>& list) {
  std::vector<std::string> out;
  for (const playbooks::Playbook* playbook : list) out.emplace_back(playbook->name);
  return out;
}

// A request and the names of the playbooks it selects, in the fixed order.
struct SelectCase {
  std::string_view label;
  std::string request;
  std::vector<std::string> names;
};

std::ostream& operator<<(std::ostream& os, const SelectCase& c) { return os << c.label; }

class NamedOutright : public testing::TestWithParam<SelectCase> {};

TEST_P(NamedOutright, GivesThePlaybooksTheRequestNames) {
  EXPECT_EQ(names_of(playbooks::named_outright(GetParam().request)), GetParam().names);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, NamedOutright,
    testing::Values(
        SelectCase{"diagnostics named", "use playbook:self-diagnostics please", {"self-diagnostics"}},
        SelectCase{"any letter case", "Follow PLAYBOOK:Steering now", {"steering"}},
        SelectCase{"trailing colons dropped", "playbook:browser-use:: then go", {"browser-use"}},
        SelectCase{"fixed order, not the request's",
                   "see playbook:package-dev, and playbook:client-work.",
                   {"client-work", "package-dev"}},
        SelectCase{"named twice gives it once", "playbook:steering playbook:steering", {"steering"}},
        SelectCase{"prefix alone", "playbook: steering", {}},
        SelectCase{"bare prefix at the end", "the playbook:", {}},
        SelectCase{"unknown name", "playbook:unknown", {}},
        SelectCase{"prefix inside a longer token", "xplaybook:steering playbooks:steering", {}},
        SelectCase{"prefix repeated", "playbook:playbook:steering", {}},
        SelectCase{"a letter beyond ASCII joins the token", "éplaybook:steering", {}},
        SelectCase{"a digit beyond ASCII joins the token", "playbook:steering\uFF12", {}},
        SelectCase{"punctuation beyond ASCII ends the token", "playbook:steering\u2026", {"steering"}},
        SelectCase{"a slash ends the token", "playbook:steering/playbook:package-dev", {"steering", "package-dev"}},
        SelectCase{"trigger words alone name nothing", "steer the agent in the browser", {}}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

class NamedBy : public testing::TestWithParam<SelectCase> {};

TEST_P(NamedBy, GivesThePlaybooksTheRequestCallsFor) {
  EXPECT_EQ(names_of(playbooks::named_by(GetParam().request)), GetParam().names);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, NamedBy,
    testing::Values(
        SelectCase{"follow-up", "send a follow-up about yesterday", {"steering"}},
        SelectCase{"follow-up in capitals", "FOLLOW-UP on the draft", {"steering"}},
        SelectCase{"follow up without the hyphen", "follow up on the draft", {}},
        SelectCase{"two triggers of one playbook", "open the website and click the button", {"browser-use"}},
        SelectCase{"longer words do not match", "repackage the packaged files from websites", {}},
        SelectCase{"a hyphen keeps the word whole", "the package-based layout", {}},
        SelectCase{"a trigger word", "build a package for me", {"package-dev"}},
        SelectCase{"an apostrophe ends the word",
                   "the client's logo on their web page",
                   {"client-work", "browser-use"}},
        SelectCase{"a colon ends the word", "agent:restart", {"steering"}},
        SelectCase{"several playbooks, fixed order",
                   "Steer the CLAUDE agent, then build a Plugin in the browser",
                   {"steering", "package-dev", "browser-use"}},
        SelectCase{"diagnostics words do not select it", "why was it slow? check the diagnostics", {}},
        SelectCase{"diagnostics named outright", "why was it slow? playbook:self-diagnostics", {"self-diagnostics"}},
        SelectCase{"named outright and triggered once", "playbook:steering to steer the agent", {"steering"}},
        SelectCase{"a letter beyond ASCII joins the word", "ébrand", {}},
        SelectCase{"white space beyond ASCII separates", "the\u00A0url\u3000please", {"browser-use"}},
        SelectCase{"empty request", "", {}}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// A `<load>` name and the playbook it stands for, empty when none.
struct FindCase {
  std::string name;
  std::string_view found;
};

std::ostream& operator<<(std::ostream& os, const FindCase& c) { return os << '"' << c.name << '"'; }

class Find : public testing::TestWithParam<FindCase> {};

TEST_P(Find, RecognisesTheName) {
  const playbooks::Playbook* playbook = playbooks::find(GetParam().name);
  if (GetParam().found.empty()) {
    EXPECT_EQ(playbook, nullptr) << playbook->name;
  } else {
    ASSERT_NE(playbook, nullptr);
    EXPECT_EQ(playbook->name, GetParam().found);
  }
}

INSTANTIATE_TEST_SUITE_P(Names, Find,
                         testing::Values(FindCase{"steering", "steering"},
                                         FindCase{"  Browser-Use \n", "browser-use"},
                                         FindCase{"playbook:package-dev", "package-dev"},
                                         FindCase{"playbook:  client-work", "client-work"},
                                         FindCase{"playbook:playbook:steering", "steering"},
                                         FindCase{"\u00A0playbook:SELF-DIAGNOSTICS\u3000", "self-diagnostics"},
                                         FindCase{"\u017Fteering", ""},  // only ASCII letters fold: the long s is no "s"
                                         FindCase{"steering-x", ""},
                                         FindCase{"steer", ""},
                                         FindCase{"wm.browser", ""},
                                         FindCase{"playbook:", ""},
                                         FindCase{"", ""}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(Playbooks, DiagnosticsIsOneOfTheFive) {
  const playbooks::Playbook* playbook = playbooks::find(playbooks::kDiagnostics);
  ASSERT_NE(playbook, nullptr);
  EXPECT_TRUE(playbook->triggers.empty());
}

// Each text: its heading line, then instructions numbered from 1, within 0.8 to 2.6 KB.
TEST(Playbooks, TextsAreAHeadingAndNumberedInstructions) {
  const std::vector<std::pair<std::string_view, std::string_view>> headings{
      {"steering", "Steering a running agent"},
      {"client-work", "Client work: brand directions in small steps"},
      {"package-dev", "Building a package with the person"},
      {"self-diagnostics", "Self-diagnostics: why was Orvex slow or odd (read-only)"},
      {"browser-use", "Browser and computer use"},
  };
  ASSERT_EQ(playbooks::all().size(), headings.size());
  for (std::size_t i = 0; i < headings.size(); ++i) {
    const playbooks::Playbook& playbook = playbooks::all()[i];
    SCOPED_TRACE(std::string(playbook.name));
    EXPECT_EQ(playbook.name, headings[i].first);
    EXPECT_GE(playbook.text.size(), 800u);
    EXPECT_LE(playbook.text.size(), 2600u);
    std::vector<std::string_view> lines;
    for (std::string_view rest = playbook.text;;) {
      const std::size_t end = rest.find('\n');
      lines.push_back(rest.substr(0, end));
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], headings[i].second);
    for (std::size_t n = 1; n < lines.size(); ++n) {
      EXPECT_TRUE(lines[n].starts_with(std::to_string(n) + ". ")) << lines[n];
      EXPECT_EQ(orvex_text::trim(lines[n]), lines[n]);
    }
  }
}

TEST(Playbooks, IndexListsEveryPlaybookOnALine) {
  EXPECT_EQ(playbooks::index(),
            "// playbook:steering — message a running agent; steer before restarting\n"
            "// playbook:client-work — brand directions for a client, one small checked step at a time\n"
            "// playbook:package-dev — build or extend a package, extension, app or plugin with the person\n"
            "// playbook:self-diagnostics — read-only: why Orvex was slow or odd, from traces, timings, jobs and "
            "logs\n"
            "// playbook:browser-use — packages first; then wm.browser / wm.computer: exact calls, tabs, grants, "
            "read-back, recovery");
}

TEST(Playbooks, RenderWrapsEachTextInItsElement) {
  EXPECT_EQ(playbooks::render({}), "");
  const playbooks::Playbook& steering = playbooks::all()[0];
  const playbooks::Playbook& browser = playbooks::all()[4];
  const std::vector<const playbooks::Playbook*> one{&browser};
  EXPECT_EQ(playbooks::render(one), "<playbook name=\"browser-use\">\n" + std::string(browser.text) + "\n</playbook>");
  const std::vector<const playbooks::Playbook*> two{&steering, &browser};
  EXPECT_EQ(playbooks::render(two), "<playbook name=\"steering\">\n" + std::string(steering.text) +
                                        "\n</playbook>\n<playbook name=\"browser-use\">\n" +
                                        std::string(browser.text) + "\n</playbook>");
}

}  // namespace
