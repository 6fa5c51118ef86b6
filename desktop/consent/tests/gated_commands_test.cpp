#include "desktop/consent/gated_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "libs/platform/json/read.h"
#include "libs/testing/files.h"
#include "libs/testing/json.h"

namespace orvex_consent::gates::table {
namespace {

namespace fs = std::filesystem;
using orvex_desktop_permissions::provenance::Origin;
using orvex_desktop_permissions::provenance::Surface;

// The value of a JSON text the test spells out (a typo throws, failing the test).
using orvex_testing::json;

const std::optional<Origin> kNoOrigin;
const std::optional<Origin> kHost = Origin::host(Surface::Chat);
const std::optional<Origin> kWorkbench = Origin::package("notes", std::nullopt);
const std::optional<Origin> kOutside = Origin::inbox();

std::optional<Match> classify_at(std::string_view command, std::string_view args,
                                 const std::optional<Origin>& origin = kNoOrigin,
                                 const fs::path& root = "/nonexistent-workspace") {
  return classify(command, json(args), origin, root);
}

TEST(GateKinds, TheThreeGatesWithTheirTexts) {
  struct Row {
    GateKind kind;
    std::string_view id, title, covers, variant;
  };
  const Row rows[] = {
      {GateKind::PrivateData, "privateData", "Private data",
       "Reading your Gmail, what is remembered about someone else, and files outside the project.", "PrivateData"},
      {GateKind::ExternalSend, "externalSend", "Sending outside",
       "Sending mail, posting to GitHub or Linear, and messages to other agents on behalf of anyone but you.",
       "ExternalSend"},
      {GateKind::Destructive, "destructive", "Destructive changes",
       "Deleting a project or files, uninstalling an app, removing a schedule, route or server.", "Destructive"},
  };
  ASSERT_EQ(gate_kinds().size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const GateInfo& g = gate_kinds()[i];
    EXPECT_EQ(static_cast<int>(g.kind), static_cast<int>(i));
    EXPECT_EQ(g.kind, rows[i].kind);
    EXPECT_EQ(g.id, rows[i].id);
    EXPECT_EQ(g.title, rows[i].title);
    EXPECT_EQ(g.covers, rows[i].covers);
    EXPECT_EQ(g.variant, rows[i].variant);
    EXPECT_EQ(&info(g.kind), &g);
    EXPECT_EQ(gate_of_id(rows[i].id), rows[i].kind);
  }
  EXPECT_EQ(gate_of_id("PrivateData"), std::nullopt);
  EXPECT_EQ(gate_of_id(""), std::nullopt);
}

TEST(Capitalise, FirstCharacterByFullMapping) {
  EXPECT_EQ(capitalise(""), "");
  EXPECT_EQ(capitalise("read your Gmail"), "Read your Gmail");
  EXPECT_EQ(capitalise("ßeta"), "SSeta");
  EXPECT_EQ(capitalise("élan"), "Élan");
  EXPECT_EQ(capitalise("1st"), "1st");
}

TEST(MatchExactForm, BuildsTheCommonLabel) {
  const Match m = Match::exact_form(GateKind::PrivateData, "read your Gmail", "app.gmail.thread 18c2f0");
  EXPECT_EQ(m.label, "Read your Gmail (app.gmail.thread 18c2f0), this exact request");
  EXPECT_EQ(m.subject, "read your Gmail");
  EXPECT_EQ(m.scope, "app.gmail.thread 18c2f0");
  EXPECT_EQ(m.target, std::nullopt);
  EXPECT_TRUE(m.exact);
  EXPECT_EQ(m.gate, GateKind::PrivateData);
}

// Every row of the fixed table, called without arguments: gated from any origin, the scope is the
// command name alone.
TEST(FixedTable, EveryRowWithoutArguments) {
  struct Row {
    std::string_view command;
    GateKind gate;
    std::string_view subject;
    bool exact;  // rows with own target keys are not exact without a target
  };
  using enum GateKind;
  const Row rows[] = {
      {"app.gmail.threads", PrivateData, "read your Gmail", true},
      {"app.gmail.thread", PrivateData, "read your Gmail", true},
      {"app.gmail.search", PrivateData, "search your Gmail", true},
      {"app.gmail.labels", PrivateData, "read your Gmail labels", true},
      {"app.gmail.outbox", PrivateData, "read your Gmail outbox", true},
      {"app.gmail.activity", PrivateData, "read your Gmail activity", true},
      {"app.gmail.reply", ExternalSend, "send mail from your Gmail", true},
      {"app.gmail.sendDraft", ExternalSend, "send mail from your Gmail", true},
      {"app.gmail.modify", Destructive, "change or trash your Gmail", true},
      {"app.github-issues.create", ExternalSend, "post a GitHub issue", true},
      {"app.github-issues.comment", ExternalSend, "comment on GitHub", true},
      {"app.github-issues.close", ExternalSend, "close a GitHub issue", true},
      {"app.linear.create", ExternalSend, "create a Linear issue", false},
      {"app.linear.comment", ExternalSend, "comment on Linear", false},
      {"app.linear.edit", ExternalSend, "edit a Linear issue", false},
      {"workspace.delete", Destructive, "delete a project", true},
      {"fs.remove", Destructive, "delete files", true},
      {"app.uninstall", Destructive, "uninstall an app", true},
      {"schedule.remove", Destructive, "remove a schedule", true},
      {"routes.remove", Destructive, "remove a route", true},
      {"mcp.remove", Destructive, "remove an MCP server", true},
      {"memory.forget", Destructive, "forget something remembered", true},
      {"app.epidemic-sound.deletePlaylist", Destructive, "delete a playlist", true},
  };
  for (const Row& row : rows) {
    for (const auto* origin : {&kNoOrigin, &kHost, &kWorkbench}) {
      const auto m = classify_at(row.command, "{}", *origin);
      ASSERT_TRUE(m.has_value()) << row.command;
      Match expected = Match::exact_form(row.gate, std::string(row.subject), std::string(row.command));
      expected.exact = row.exact;
      EXPECT_EQ(*m, expected) << row.command;
    }
  }
}

struct Case {
  const char* why;
  std::string_view command;
  std::string_view args;
  const std::optional<Origin>* origin;
  bool gated;
  std::string_view subject;
  std::string_view scope;
  std::string_view label;  // empty: the common form of subject and scope
  std::optional<std::string_view> target;
  bool exact;
};

void check(const Case& c, const std::optional<Match>& m) {
  SCOPED_TRACE(c.why);
  ASSERT_EQ(m.has_value(), c.gated);
  if (!m) return;
  EXPECT_EQ(m->subject, c.subject);
  EXPECT_EQ(m->scope, c.scope);
  if (c.label.empty()) {
    EXPECT_EQ(m->label, capitalise(c.subject) + " (" + std::string(c.scope) + "), this exact request");
  } else {
    EXPECT_EQ(m->label, c.label);
  }
  EXPECT_EQ(m->target, c.target);
  EXPECT_EQ(m->exact, c.exact);
}

TEST(FixedTable, TargetsAndScopes) {
  const Case cases[] = {
      {"generic key names the scope", "app.gmail.thread", R"({"threadId":"18c2f0"})", &kNoOrigin, true,
       "read your Gmail", "app.gmail.thread 18c2f0", "Read your Gmail (app.gmail.thread 18c2f0), this exact request",
       std::nullopt, true},
      {"a number is skipped; the next text key decides", "app.gmail.thread", R"({"threadId":7,"query":" from:bo "})",
       &kNoOrigin, true, "read your Gmail", "app.gmail.thread from:bo", "", std::nullopt, true},
      {"no text key: the command alone", "app.gmail.thread", R"({"threadId":7,"id":null})", &kNoOrigin, true,
       "read your Gmail", "app.gmail.thread", "", std::nullopt, true},
      {"generic keys in their order: id before to", "app.gmail.reply", R"({"to":"a@b.c","id":"m1"})", &kNoOrigin,
       true, "send mail from your Gmail", "app.gmail.reply m1", "", std::nullopt, true},
      {"a blank first text key leaves the command alone", "fs.remove", R"({"id":"  ","path":"/x"})", &kNoOrigin, true,
       "delete files", "fs.remove", "", std::nullopt, true},
      {"nested keys are not read", "app.gmail.thread", R"({"filter":{"threadId":"18c2f0","id":"x"}})", &kNoOrigin,
       true, "read your Gmail", "app.gmail.thread", "", std::nullopt, true},
      {"arguments that are not an object have no keys", "app.gmail.thread", R"(["threadId","18c2f0"])", &kNoOrigin,
       true, "read your Gmail", "app.gmail.thread", "", std::nullopt, true},
      {"own key: team names the target", "app.linear.create", R"({"team":" ENG ","title":"x"})", &kNoOrigin, true,
       "create a Linear issue", "app.linear.create ENG", "Linear: create issues in ENG", "ENG", true},
      {"own key missing: not exact", "app.linear.create", R"({"title":"x","id":"ENG"})", &kNoOrigin, true,
       "create a Linear issue", "app.linear.create", "", std::nullopt, false},
      {"the blank issue decides over externalRef", "app.linear.comment", R"({"issue":"","externalRef":"ENG-9"})",
       &kNoOrigin, true, "comment on Linear", "app.linear.comment", "", std::nullopt, false},
      {"a non-text issue is skipped for externalRef", "app.linear.comment", R"({"issue":12,"externalRef":"ENG-9"})",
       &kNoOrigin, true, "comment on Linear", "app.linear.comment ENG-9", "Linear: comment on ENG-9", "ENG-9", true},
      {"edit names its issue", "app.linear.edit", R"({"issue":"ENG-12","text":"new"})", &kHost, true,
       "edit a Linear issue", "app.linear.edit ENG-12", "Linear: edit ENG-12", "ENG-12", true},
      {"a nested issue is not a target", "app.linear.edit", R"({"patch":{"issue":"ENG-12"}})", &kNoOrigin, true,
       "edit a Linear issue", "app.linear.edit", "", std::nullopt, false},
      {"another letter case is another name", "App.gmail.thread", R"({"threadId":"1"})", &kNoOrigin, false, "", "",
       "", std::nullopt, false},
      {"an unlisted name", "app.gmail.send", "{}", &kNoOrigin, false, "", "", "", std::nullopt, false},
  };
  for (const Case& c : cases) check(c, classify_at(c.command, c.args, *c.origin));
}

TEST(GroupedRules, MessagesAgentsAndMemory) {
  const Case cases[] = {
      {"agent ask from a workbench origin", "app.claude.ask", R"({"to":" reviewer ","prompt":"x"})", &kWorkbench,
       true, "send a message to reviewer", "app.claude.ask reviewer", "", std::nullopt, true},
      {"agent ask from the host is not gated", "app.claude.ask", R"({"to":"reviewer"})", &kHost, false, "", "", "",
       std::nullopt, false},
      {"no origin counts as not the host", "agents.sendMessage", R"({"agent":"@vidir"})", &kNoOrigin, true,
       "send a message to @vidir", "agents.sendMessage @vidir", "", std::nullopt, true},
      {"a non-text to is skipped for address", "app.grok.ask", R"({"to":5,"address":"g@x"})", &kOutside, true,
       "send a message to g@x", "app.grok.ask g@x", "", std::nullopt, true},
      {"blank to: the command name is the target", "app.claude.ask", R"({"to":"   "})", &kOutside, true,
       "send a message to app.claude.ask", "app.claude.ask app.claude.ask", "", std::nullopt, true},
      {"nested recipient is not read", "app.codex.ask", R"({"options":{"to":"x"}})", &kWorkbench, true,
       "send a message to app.codex.ask", "app.codex.ask app.codex.ask", "", std::nullopt, true},
      {"dev start names the package", "app.devStart", R"({"appId":"notes"})", &kWorkbench, true,
       "start a coding agent on notes", "app.devStart notes", "", std::nullopt, true},
      {"dev open without a target", "app.devOpen", "{}", &kOutside, true, "start a coding agent on a package",
       "app.devOpen a package", "", std::nullopt, true},
      {"dev start from the host", "app.devStart", R"({"id":"notes"})", &kHost, false, "", "", "", std::nullopt, false},
      {"inbox to system is not gated", "inbox.post", R"({"to":"system"})", &kWorkbench, false, "", "", "",
       std::nullopt, false},
      {"inbox to system, padded, is not gated", "inbox.post", R"({"to":"  system\t"})", &kOutside, false, "", "", "",
       std::nullopt, false},
      {"inbox to System is gated", "inbox.post", R"({"to":"System"})", &kOutside, true, "send a message to System",
       "inbox.post System", "", std::nullopt, true},
      {"inbox without to", "inbox.post", R"({"body":"hi"})", &kNoOrigin, true, "send a message to someone",
       "inbox.post someone", "", std::nullopt, true},
      {"inbox to a number", "inbox.post", R"({"to":3})", &kWorkbench, true, "send a message to someone",
       "inbox.post someone", "", std::nullopt, true},
      {"inbox from the host", "inbox.post", R"({"to":"ruza"})", &kHost, false, "", "", "", std::nullopt, false},
      {"memory node from a workbench origin", "memory.node", R"({"id":"n-4"})", &kWorkbench, true,
       "read what is remembered", "memory.node n-4", "", std::nullopt, true},
      {"memory node from the host", "memory.node", R"({"id":"n-4"})", &kHost, false, "", "", "", std::nullopt, false},
      {"memory node without an origin", "memory.node", "{}", &kNoOrigin, true, "read what is remembered",
       "memory.node everything", "", std::nullopt, true},
      {"wiki search: query before id", "wiki.search", R"({"id":"p","query":"ruza's address"})", &kOutside, true,
       "read what is remembered", "wiki.search ruza's address", "", std::nullopt, true},
      {"memory keys only at the top level", "memory.trace", R"({"filter":{"claim":"c-1"}})", &kOutside, true,
       "read what is remembered", "memory.trace everything", "", std::nullopt, true},
  };
  for (const Case& c : cases) check(c, classify_at(c.command, c.args, *c.origin));
}

// File reads against a real workspace folder beside a real outside folder.
class FileRules : public ::testing::Test {
 protected:
  FileRules() {
    root_ = fs::canonical(dir_.path()) / "project";
    outside_ = fs::canonical(dir_.path()) / "elsewhere";
    orvex_testing::write_file(root_ / "src" / "main.cpp", "int main() {}\n");
    orvex_testing::write_file(outside_ / "secret.txt", "s\n");
    fs::create_directory_symlink(outside_, root_ / "link");
  }

  std::optional<Match> run(std::string_view command, std::string_view args,
                           const std::optional<Origin>& origin = kWorkbench) {
    return classify(command, json(args), origin, root_);
  }
  static std::string arg(const fs::path& p) { return p.string(); }

  orvex_testing::TempDir dir_{"orvex-gated"};
  fs::path root_;
  fs::path outside_;
};

TEST_F(FileRules, PathsInsideTheWorkspaceAreNotGated) {
  for (std::string_view args : {R"({"path":"src/main.cpp"})", R"({"path":"src/../src/new.txt"})", R"({"path":"  "})",
                                R"({"path":5})", "{}", R"({"path":""})"}) {
    EXPECT_EQ(run("fs.read", args), std::nullopt) << args;
  }
  const std::string absolute = R"({"path":")" + arg(root_ / "src") + R"("})";
  EXPECT_EQ(run("fs.listDir", absolute), std::nullopt);
  const std::string roots = R"({"roots":["src",")" + arg(root_) + R"("]})";
  EXPECT_EQ(run("fs.find", roots), std::nullopt);
}

TEST_F(FileRules, PathsOutsideTheWorkspaceAreGatedFromAnyOrigin) {
  const std::string secret = arg(outside_ / "secret.txt");
  struct Row {
    std::string_view command;
    std::string args;
    std::string shown;  // the path in the scope
  };
  const Row rows[] = {
      {"fs.read", R"({"path":")" + secret + R"("})", secret},
      {"fs.stat", R"({"path":"  )" + secret + R"(  "})", secret},
      {"fs.exists", R"({"path":"../elsewhere/secret.txt"})", secret},
      {"fs.read", R"({"path":"link/secret.txt"})", secret},                          // through a link
      {"fs.listDir", R"({"path":"../elsewhere/new/folder"})", arg(outside_ / "new" / "folder")},
      {"fs.search", R"({"roots":[7,"src",")" + arg(outside_) + R"(","/"]})", arg(outside_)},  // the first outside
      {"fs.find", R"({"roots":["link"]})", arg(outside_)},
  };
  for (const Row& row : rows) {
    for (const auto* origin : {&kHost, &kWorkbench, &kNoOrigin}) {
      const auto m = run(row.command, row.args, *origin);
      ASSERT_TRUE(m.has_value()) << row.command << " " << row.args;
      EXPECT_EQ(*m, Match::exact_form(GateKind::PrivateData, "read files outside the project",
                                      std::string(row.command) + " " + row.shown))
          << row.args;
    }
  }
}

TEST_F(FileRules, RootsOnlyCountTextElementsOfAnArray) {
  EXPECT_EQ(run("fs.search", R"({"roots":")" + arg(outside_) + R"("})"), std::nullopt);
  EXPECT_EQ(run("fs.search", R"({"roots":[1,null,{"path":")" + arg(outside_) + R"("}]})"), std::nullopt);
  EXPECT_EQ(run("fs.search", R"({"path":")" + arg(outside_) + R"("})"), std::nullopt);
  // Roots are taken as written: padding is part of the name, so " src" is a missing folder inside.
  EXPECT_EQ(run("fs.find", R"({"roots":[" src"]})"), std::nullopt);
}

TEST_F(FileRules, AnUnresolvablePathIsComparedAsWritten) {
  // A missing part that climbs out with ".." cannot be resolved. As written it starts with the
  // root, yet it names a folder outside: it is gated, never taken as inside.
  const auto m = run("fs.read", R"({"path":"missing/../../elsewhere/secret.txt"})");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->scope, "fs.read " + arg(root_ / "missing/../../elsewhere/secret.txt"));
  // A root that does not exist is compared as written.
  const fs::path ghost = dir_.path() / "ghost-root";
  EXPECT_EQ(classify("fs.read", json(R"({"path":"a.txt"})"), kHost, ghost), std::nullopt);
  EXPECT_TRUE(classify("fs.read", json(R"({"path":")" + arg(outside_) + R"("})"), kHost, ghost).has_value());
}

}  // namespace
}  // namespace orvex_consent::gates::table
