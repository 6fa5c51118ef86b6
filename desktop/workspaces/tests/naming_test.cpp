// Workspace naming: derivation, uniqueness, placeholders, the normalised form, resolution and
// its texts, and renames and adoptions on a real settings file.
#include "desktop/workspaces/naming.h"

#include <gtest/gtest.h>

#include <thread>

#include "desktop/workspaces/tests/world.h"
#include "libs/platform/json/write.h"
#include "libs/testing/json.h"

namespace {

namespace ws = orvex_workspaces::workspaces;
namespace naming = orvex_workspaces::workspaces::naming;
using orvex_desktop_model::Workspace;
using orvex_wm_types::error::ApiError;
using orvex_workspaces::testing::source;
using orvex_workspaces::testing::workspace;
using orvex_workspaces::testing::World;

// A workspace on a folder, with git facts and an active work item when given.
Workspace described(std::string id, std::string name, std::optional<std::string> folder,
                    std::optional<std::pair<std::string, std::string>> repo_branch = std::nullopt,
                    std::optional<std::pair<std::string, std::string>> ticket_title = std::nullopt) {
  Workspace w = workspace(std::move(id), std::move(name));
  if (folder) {
    auto s = source(*folder, true);
    if (repo_branch) {
      s.git.emplace();
      s.git->repo = repo_branch->first;
      s.git->branch = repo_branch->second;
    }
    w.sources.push_back(std::move(s));
  }
  if (ticket_title) {
    orvex_desktop_model::WorkItem item;
    item.id = "wt-1";
    item.title = ticket_title->second;
    if (!ticket_title->first.empty()) item.source = orvex_desktop_model::WorkSource{"tracker", "", ticket_title->first};
    w.backlog.push_back(item);
    w.active_item = "wt-1";
  }
  return w;
}

TEST(WorkspaceNaming, TheWorkedExamplesDeriveTheirNames) {
  struct Case {
    const char* name;
    Workspace workspace;
    std::string derived;
  };
  const std::vector<Case> cases = {
      {"ticket and a long title",
       described("ws-1", "", "/src/app", std::nullopt,
                 std::pair{"ABC-7",
                           "Improve the onboarding flow for new users who arrive from the marketing site (phase two)"}),
       "ABC-7 \u2014 Improve the onboarding flow for new"},
      {"the ticket of the branch wins over the repository",
       described("ws-1", "", "/src/my_service", std::pair{"/src/my_service", "team/xy-42"}), "XY-42"},
      {"repository and branch", described("ws-1", "", "/src/.dot-files", std::pair{"/src/.dot-files/", "main"}),
       "Dot files \u2014 main"},
      {"the folder", described("ws-1", "", "/Users/someone/code/"), "Code"},
      {"nothing known", described("ws-1", "", std::nullopt), "Project"},
      {"a title alone, its parenthesised tail dropped",
       described("ws-1", "", "/x", std::nullopt, std::pair{"", "Fix login (backend)"}), "Fix login"},
      {"a blank ticket reference gives way to the branch's",
       described("ws-1", "", "/x", std::pair{"/x", "feature/abc-123-login-form"}, std::pair{"  ", "Log in"}),
       "ABC-123 \u2014 Log in"},
      {"a title of separators only is no title", described("ws-1", "", "/x/y", std::nullopt, std::pair{"", " -- ; "}),
       "Y"},
      {"a folder of dots only", described("ws-1", "", "/..."), "Project"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(naming::derive(naming::facts_of(c.workspace)), c.derived);
  }
}

TEST(WorkspaceNaming, TextHelpersFollowTheirRules) {
  struct Case {
    std::string (*f)(std::string_view);
    const char* in;
    const char* out;
  };
  const std::vector<Case> cases = {
      {naming::normalise, " Fix: the Bug!! ", "fix the bug"},
      {naming::normalise, "!!!", ""},
      {naming::normalise, "\u00c4rger \u00fcber_alles", "\u00e4rger \u00fcber alles"},
      {naming::normalise, "\u0130stanbul", "i\u0307stanbul"},  // the full lower-case mapping
      {naming::normalise, "Build \u0663", "build \u0663"},     // a digit of another script
      {naming::collapse, "  a \t b\u00a0 c\n", "a b c"},
      {naming::humanise, "..dot-files_x", "Dot files x"},
      {naming::humanise, "\u00dfig", "SSig"},  // an upper case of two characters
      {naming::humanise, "--", ""},
      {naming::shorten_title, "Fix login (backend)", "Fix login"},
      {naming::shorten_title, "Ship it (now) later", "Ship it (now) later"},
      {naming::shorten_title, "Rename: \u2014", "Rename"},
      {naming::shorten_title, "Aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
       "Aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
      {naming::shorten_title,
       "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9 "
       "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9 "
       "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9 "
       "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9",
       "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9 "
       "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9 "
       "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"},  // counted in characters, not bytes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(c.f(c.in), c.out);
  }
}

TEST(WorkspaceNaming, ATicketIsReadFromTheLastSegmentOfABranch) {
  const std::vector<std::pair<const char*, std::optional<std::string>>> cases = {
      {"feature/abc-123-login-form", "ABC-123"},
      {"team/xy-42", "XY-42"},
      {"Ab-7", "AB-7"},
      {"abcde-123456", "ABCDE-123456"},
      {"abcdef-1", std::nullopt},
      {"a-1", std::nullopt},
      {"ab-1234567", std::nullopt},
      {"ab-12x", std::nullopt},
      {"ab-", std::nullopt},
      {"main", std::nullopt},
      {"xy-42/main", std::nullopt},
      {"\u00e4b-12", std::nullopt},
  };
  for (const auto& [branch, ticket] : cases) {
    SCOPED_TRACE(branch);
    EXPECT_EQ(naming::ticket_from_branch(branch), ticket);
  }
}

TEST(WorkspaceNaming, UniqueNamesTryTheHintThenNumbers) {
  struct Case {
    const char* name;
    std::optional<std::string_view> hint;
    std::vector<std::string> taken;
    std::string unique;
  };
  std::vector<std::string> all_numbers = {"Code", "Code (main)"};
  for (int n = 2; n <= 999; ++n) all_numbers.push_back("Code (" + std::to_string(n) + ")");
  const std::vector<Case> cases = {
      {"Code", "main", {"Other"}, "Code"},
      {"Code", "main", {"code"}, "Code (main)"},
      {"Code", std::nullopt, {"Code"}, "Code (2)"},
      {"Code", " ", {"Code"}, "Code (2)"},
      {"Code", std::nullopt, {"Code", "CODE (2)"}, "Code (3)"},
      {"Code", "main", {"Code", "code main"}, "Code (2)"},
      {"Api main", "main", {"api main"}, "Api main (2)"},
      {"Code", "main", all_numbers, "Code"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + std::string(" ") + std::string(c.hint.value_or("-")));
    EXPECT_EQ(naming::unique(c.name, c.hint, c.taken), c.unique);
  }
}

TEST(WorkspaceNaming, PlaceholdersAreNamesThatLookAutomatic) {
  struct Case {
    Workspace workspace;
    bool placeholder;
  };
  const std::vector<Case> cases = {
      {described("ws-1", "  ", "/x"), true},
      {described("ws-1", "Default", "/x"), true},
      {described("ws-1", "DEFAULT", "/x"), true},
      {described("ws-1", "ws-1", "/x"), true},
      {described("ws-1", "feature/login", "/x"), true},
      {described("ws-1", "Feature Login!", "/x", std::pair{"/r", "team/feature-login"}), true},
      {described("ws-1", "team feature login", "/x", std::pair{"/r", "team/feature-login"}), true},
      {described("ws-1", "Code", "/src/code/"), true},
      {described("ws-1", "fix the bug", "/x", std::nullopt, std::pair{"", "Fix: the Bug!!"}), true},
      {described("ws-1", "Defaults", "/x"), false},
      {described("ws-1", "WS-1", "/x"), false},
      {described("ws-1", "Billing", "/src/code"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.workspace.name);
    EXPECT_EQ(naming::is_placeholder(c.workspace), c.placeholder);
  }
}

// The workspaces the resolution cases run over.
std::vector<Workspace> resolvable() {
  Workspace api = described("ws-1", "API", "/src/api", std::pair{"/src/api", "feature/pay-12-checkout"});
  api.previous_names = {"Payments"};
  Workspace api2 = described("ws-2", "Api", "/src/api-two");
  Workspace billing = described("ws-3", "Billing service", "/src/billing", std::pair{"/src/billing", "main"},
                                std::pair{"BIL-9", "Invoice totals"});
  Workspace padded = described("ws-4", " ws-1 ", "/src/padded");
  return {api, api2, billing, padded};
}

TEST(WorkspaceResolution, AQueryNamesOneWorkspaceSeveralOrNone) {
  struct Case {
    const char* query;
    std::vector<std::string> ids;
  };
  const std::vector<Case> cases = {
      {"api", {"ws-1", "ws-2"}},  // names, normalised
      {" ws-1 ", {"ws-1"}},       // the id, trimmed, before any name
      {"payments", {"ws-1"}},     // an earlier name
      {"PAY-12", {"ws-1"}},       // the ticket of the branch
      {"bil 9", {"ws-3"}},        // the active item's ticket, normalised
      {"servi bill", {"ws-3"}},   // fragments, in any order
      {"invoice", {"ws-3"}},      // the active item's title
      {"checkout", {"ws-1"}},     // the branch
      {"two", {"ws-2"}},          // the folder's last segment
      {"main serv", {"ws-3"}},
      {"?!", {}},  // punctuation only
      {"", {}},
      {"zebra", {}},
  };
  const auto all = resolvable();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(naming::resolve(c.query, all), c.ids);
  }
}

TEST(WorkspaceResolution, ReferencesAnswerOneIdOrSayWhatTheyMatch) {
  World w;
  w.seed(resolvable());
  struct Case {
    const char* ref;
    std::string answer;  // the id, or "<code>: <message>"
    std::string display;
  };
  const std::vector<Case> cases = {
      {"billing", "ws-3", "Billing service (ws-3)"},
      {"api", "ambiguous: \"api\" matches API (ws-1), Api (ws-2) \u2014 say which one", "api"},
      {"no \"such\"\\thing", "not_found: no project matches \"no \\\"such\\\"\\\\thing\"", "no \"such\"\\thing"},
      {"ws-4", "ws-4", "ws-1 (ws-4)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ref);
    auto id = naming::resolve_ref(w.host(), c.ref);
    EXPECT_EQ(id ? *id : id.error().code + ": " + id.error().message, c.answer);
    EXPECT_EQ(naming::display_ref(w.host(), c.ref), c.display);
  }
}

TEST(WorkspaceResolution, TheResolveCommandListsTheMatchesWithTheirFacts) {
  World w;
  w.seed(resolvable());
  struct Case {
    const char* args;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {R"({"query":"Billing"})",
       R"({"query":"Billing","id":"ws-3","matches":[{"id":"ws-3","name":"Billing service","branch":"main","ticket":"BIL-9","folder":"/src/billing"}]})"},
      {R"({"query":"api"})",
       R"({"query":"api","id":null,"matches":[{"id":"ws-1","name":"API","branch":"feature/pay-12-checkout","ticket":null,"folder":"/src/api"},)"
       R"({"id":"ws-2","name":"Api","branch":null,"ticket":null,"folder":"/src/api-two"}]})"},
      {R"({"query":" ... "})", R"({"query":" ... ","id":null,"matches":[]})"},
      {R"({})", "invalid_args: missing field `query`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    auto answer = ws::resolve_command(w.host(), orvex_testing::json(c.args));
    EXPECT_EQ(answer ? orvex_json::to_string(*answer) : answer.error().code + ": " + answer.error().message, c.answer);
  }
}

TEST(WorkspaceRename, ARenameIsSavedMarkedCustomAndKeepsTheOldNameOnce) {
  World w;
  w.seed({workspace("ws-1", "Alpha"), workspace("ws-2", "Beta")});
  auto same_form = naming::rename(w.host(), "ws-1", "  alpha!  ");
  ASSERT_TRUE(same_form) << same_form.error();
  EXPECT_EQ(same_form->name, "alpha!");
  EXPECT_TRUE(same_form->custom_name);
  EXPECT_TRUE(same_form->previous_names.empty()) << "the same normalised name is no earlier name";
  EXPECT_EQ(w.verbs(), std::vector<std::string>{"pushState"});

  ASSERT_TRUE(naming::rename(w.host(), "ws-1", "Gamma"));
  ASSERT_TRUE(naming::rename(w.host(), "ws-1", "Delta"));
  ASSERT_TRUE(naming::rename(w.host(), "ws-1", "Gamma"));
  auto back = naming::rename(w.host(), "ws-1", "ALPHA");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->previous_names, (std::vector<std::string>{"alpha!", "Delta", "Gamma"}))
      << "an earlier name the old one repeats moves to the end";
  EXPECT_EQ(w.saved_workspaces().at(0), *back);
  EXPECT_EQ(w.saved_workspaces().at(1).name, "Beta");
}

TEST(WorkspaceRename, AfterNineRenamesTheEightMostRecentEarlierNamesAreKept) {
  World w;
  w.seed({workspace("ws-1", "n0")});
  for (int n = 1; n <= 9; ++n) ASSERT_TRUE(naming::rename(w.host(), "ws-1", "n" + std::to_string(n)));
  EXPECT_EQ(w.saved_workspaces().at(0).previous_names,
            (std::vector<std::string>{"n1", "n2", "n3", "n4", "n5", "n6", "n7", "n8"}));
  EXPECT_EQ(naming::resolve("n1", w.saved_workspaces()), std::vector<std::string>{"ws-1"});
  EXPECT_TRUE(naming::resolve("n0", w.saved_workspaces()).empty()) << "the oldest was dropped";
}

TEST(WorkspaceRename, RefusalsSaveNothing) {
  World w;
  w.seed({workspace("ws-1", "Alpha"), workspace("ws-2", "Beta")});
  const std::string before = w.file_text();
  struct Case {
    const char* id;
    const char* name;
    ApiError error;
  };
  const std::vector<Case> cases = {
      {"ws-1", " \t ", {"invalid_args", "a workspace name cannot be empty"}},
      {"ws-9", "Gamma", {"not_found", "no workspace ws-9"}},
      {"ws-1", "  BETA ", {"invalid_args", "another project is already called BETA"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto renamed = naming::rename(w.host(), c.id, c.name);
    ASSERT_FALSE(renamed);
    EXPECT_EQ(renamed.error(), c.error);
  }
  EXPECT_EQ(w.file_text(), before);
  EXPECT_EQ(w.notices(), std::vector<orvex_workspaces::testing::Notice>{});

  w.break_saves();
  auto failed = naming::rename(w.host(), "ws-1", "Gamma");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "internal");
  EXPECT_EQ(ws::get(w.host(), "ws-1")->name, "Alpha");
}

TEST(WorkspaceRename, RenamesAtOnceToOneNameLeaveOneWorkspaceOfThatName) {
  World w;
  std::vector<Workspace> many;
  for (int n = 1; n <= 8; ++n) many.push_back(workspace("ws-" + std::to_string(n), "W" + std::to_string(n)));
  w.seed(many);
  std::vector<std::thread> renamers;
  std::vector<orvex_wm_types::error::Result<Workspace>> answers(many.size());
  for (std::size_t i = 0; i < many.size(); ++i) {
    renamers.emplace_back([&, i] { answers[i] = naming::rename(w.host(), many[i].id, "Shared"); });
  }
  for (auto& t : renamers) t.join();
  std::size_t renamed = 0;
  for (const auto& answer : answers) {
    if (answer) {
      ++renamed;
    } else {
      EXPECT_EQ(answer.error(), ApiError("invalid_args", "another project is already called Shared"));
    }
  }
  EXPECT_EQ(renamed, 1u);
  std::size_t shared = 0;
  for (const auto& saved : w.saved_workspaces()) shared += saved.name == "Shared" ? 1 : 0;
  EXPECT_EQ(shared, 1u);
}

TEST(WorkspaceRename, TheCommandResolvesAnyReferenceAndAnswersTheWorkspace) {
  World w;
  w.seed({workspace("ws-1", "Alpha"), workspace("ws-2", "Beta")});
  auto renamed = ws::rename_command(w.host(), orvex_testing::json(R"({"id":"beta","name":"Billing"})"));
  ASSERT_TRUE(renamed) << renamed.error();
  EXPECT_EQ(orvex_json::to_string(*renamed),
            R"({"id":"ws-2","name":"Billing","customName":true,"previousNames":["Beta"],"sources":[]})");
  auto stale = ws::rename_command(w.host(), orvex_testing::json(R"({"id":"Beta","name":"Books"})"));
  ASSERT_TRUE(stale) << "an earlier name still resolves";
  auto unknown = ws::rename_command(w.host(), orvex_testing::json(R"({"id":"gamma","name":"G"})"));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), ApiError("not_found", "no project matches \"gamma\""));
}

TEST(WorkspaceAdoption, APlaceholderTakesItsProposalAndANamedWorkspaceNever) {
  World w;
  Workspace custom = described("ws-3", "default", "/src/code");
  custom.custom_name = true;
  Workspace full = described("ws-4", "Default", "/src/notes");
  for (int n = 1; n <= 8; ++n) full.previous_names.push_back("old" + std::to_string(n));
  w.seed({described("ws-1", "Code", "/elsewhere/x"), described("ws-2", "default", "/src/code"), custom, full,
          described("ws-5", "Billing", "/src/billing"), described("ws-6", "", "/src/empty")});
  struct Case {
    const char* id;
    std::optional<std::string> adopted;
  };
  const std::vector<Case> cases = {
      {"ws-2", "Code (2)"},  // unique against the others
      {"ws-3", std::nullopt}, {"ws-5", std::nullopt}, {"ws-9", std::nullopt}, {"ws-4", "Notes"}, {"ws-6", "Empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(naming::adopt_proposed(w.host(), c.id), c.adopted);
  }
  const auto saved = w.saved_workspaces();
  EXPECT_EQ(saved[1].name, "Code (2)");
  EXPECT_FALSE(saved[1].custom_name);
  EXPECT_EQ(saved[1].previous_names, std::vector<std::string>{"default"});
  EXPECT_EQ(saved[2].name, "default");
  EXPECT_EQ(saved[3].previous_names,
            (std::vector<std::string>{"old2", "old3", "old4", "old5", "old6", "old7", "old8", "Default"}));
  EXPECT_TRUE(saved[5].previous_names.empty()) << "a blank name is not kept";
  EXPECT_EQ(naming::adopt_proposed(w.host(), "ws-2"), std::nullopt) << "no placeholder any more";
}

TEST(WorkspaceAdoption, MigratingNamesEveryPlaceholderOnceUniquely) {
  World w;
  Workspace custom = described("ws-4", "default", "/c/code");
  custom.custom_name = true;
  w.seed({described("ws-1", "default", "/a/code"), described("ws-2", "ws-2", "/b/code", std::pair{"/b/code", "main"}),
          described("ws-3", "Kept", "/x/code"), custom});
  naming::migrate_names(w.host());
  std::vector<std::string> names;
  for (const auto& workspace : w.saved_workspaces()) names.push_back(workspace.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Code", "Code \u2014 main", "Kept", "default"}));
  const std::string after = w.file_text();
  naming::migrate_names(w.host());
  EXPECT_EQ(w.file_text(), after) << "a second run finds nothing to name";
}

}  // namespace
