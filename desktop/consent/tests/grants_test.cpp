#include "desktop/consent/grants.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "desktop/consent/paths.h"
#include "desktop/settings/store.h"
#include "libs/platform/json/codec.h"
#include "libs/testing/env.h"
#include "desktop/consent/testing/fake_workbench.h"
#include "libs/testing/files.h"

namespace orvex_consent::grants {
namespace {

namespace fs = std::filesystem;
using enum PermissionScope;
using Ws = std::optional<std::string>;

// ---- paths ----

TEST(PathCovers, MatchesWholeComponentsOfPlainAbsolutePathsOnly) {
  struct Case {
    const char* granted;
    const char* asked;
    bool covers;
  };
  const Case cases[] = {
      {"/a/b", "/a/b", true},        {"/a/b", "/a/b/c", true},   {"/a/b", "/a/b/c/d", true},
      {"/a/b", "/a/bc", false},      {"/a/b", "/a", false},      {"/a/b/", "/a/b/c", true},
      {"/a/b", "/a/b/", true},       {"/", "/x/y", true},        {"/a/b", "/A/b", false},
      {"", "/a", false},             {"a/b", "a/b/c", false},    {"/a/b", "/a/b/../../etc", false},
      {"/a/b", "/a/b/./c", false},   {"/a/b", "/a/b//c", false}, {"/a/b", "a/b/c", false},
      {"/a/b", "/a/b/..", false},    {"/a/b", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(path_covers(c.granted, c.asked), c.covers) << c.granted << " over " << c.asked;
    // Where both are plain, the answer is the one the folder checks of the policy give.
    if (c.covers) {
      EXPECT_TRUE(orvex_policy::sets::is_within(c.asked, c.granted)) << c.granted << " " << c.asked;
    }
  }
}

// Folders with links, as a file command would name them; the grant is on the resolved folder.
class PathGrants : public ::testing::Test {
 protected:
  PathGrants() {
    fs::create_directories(root() / "a" / "b" / "c");
    fs::create_directories(root() / "a" / "bc");
    fs::create_directories(root() / "outside");
    orvex_testing::write_file(root() / "a" / "b" / "c" / "f.txt", "x");
    orvex_testing::write_file(root() / "outside" / "secret.txt", "x");
    fs::create_symlink(root() / "outside", root() / "a" / "b" / "out");  // leads out of the grant
    fs::create_symlink(root() / "a" / "b", root() / "via");               // leads into it
  }
  fs::path root() const { return fs::canonical(dir_.path()); }

  // What a file command on that path would be allowed, through the one resolution of checks.
  bool command_allowed(const char* command, const fs::path& path) {
    const auto ask = fs_path_ask(command, orvex_json::Object{{"path", path.string()}});
    if (!ask) return false;
    return store_.allows(ask->first, ask->second, std::nullopt);
  }

  orvex_testing::TempDir dir_;
  GrantStore store_;
};

TEST_F(PathGrants, AGrantOnAFolderCoversWhatResolvesInsideIt) {
  store_.record_grant(Session, "fs.write", root() / "a" / "b", "pkg", std::nullopt);
  struct Case {
    const char* command;
    fs::path path;
    bool allowed;
  };
  const Case cases[] = {
      {"fs.read", root() / "a" / "b", true},
      {"fs.read", root() / "a" / "b" / "c" / "f.txt", true},
      {"fs.write", root() / "a" / "b" / "c" / "new.txt", true},  // missing files resolve too
      {"fs.read", root() / "via" / "c" / "f.txt", true},         // a link into the folder
      {"fs.read", root() / "a" / "bc", false},                   // a sibling sharing the prefix
      {"fs.read", root() / "a" / "b" / "out" / "secret.txt", false},  // a link out of it
      {"fs.write", root() / "a" / "b" / ".." / "bc" / "x", false},
      {"fs.read", root() / "a", false},
  };
  for (const Case& c : cases) EXPECT_EQ(command_allowed(c.command, c.path), c.allowed) << c.command << " " << c.path;
  // Asked as written, a path that climbs out is refused rather than matched by its text.
  EXPECT_FALSE(store_.allows("fs.read", root() / "a" / "b" / ".." / "bc", std::nullopt));
  EXPECT_FALSE(store_.allows("fs.read", "a/b", std::nullopt));
}

TEST(PathCapabilities, FsCoversAllFsWriteCoversReadOnly) {
  struct Case {
    const char* granted;
    const char* asked;
    bool allowed;
  };
  const Case cases[] = {
      {"fs", "fs.read", true},          {"fs", "fs.write", true},       {"fs.write", "fs.write", true},
      {"fs.write", "fs.read", true},    {"fs.read", "fs.read", true},   {"fs.read", "fs.write", false},
      {"fs.read", "fs", false},         {"fs.write", "fs", false},      {"fs.read", "FS.READ", false},
  };
  for (const Case& c : cases) {
    GrantStore store;
    store.record_grant(Session, c.granted, "/data", "anyone", std::nullopt);
    EXPECT_EQ(store.allows(c.asked, "/data/x", std::nullopt), c.allowed) << c.granted << " asked " << c.asked;
  }
}

// ---- the scope test, the same for every kind ----

struct Kind {
  const char* name;
  std::function<void(GrantStore&, PermissionScope, Ws)> record;
  std::function<bool(const GrantStore&, Ws)> allows;
};

std::vector<Kind> kinds() {
  return {
      {"path", [](GrantStore& s, PermissionScope sc, Ws ws) { s.record_grant(sc, "fs", "/w", "r", ws); },
       [](const GrantStore& s, Ws ws) { return s.allows("fs.read", "/w/f", ws); }},
      {"host", [](GrantStore& s, PermissionScope sc, Ws ws) { s.record_host_grant(sc, "h.test", "r", ws); },
       [](const GrantStore& s, Ws ws) { return s.allows_host("h.test", ws); }},
      {"literal", [](GrantStore& s, PermissionScope sc, Ws ws) { s.record_literal_grant(sc, "input.type", "hi", "r", ws); },
       [](const GrantStore& s, Ws ws) { return s.allows_literal("input.type", "hi", ws); }},
      {"command",
       [](GrantStore& s, PermissionScope sc, Ws ws) { s.record_command_grant(sc, "cmd:tabs.open", "x", "r", ws); },
       [](const GrantStore& s, Ws ws) { return s.allows_command("cmd:tabs.open", "x", "r", ws); }},
  };
}

TEST(GrantScopes, EveryKindAppliesTheSameScopeTest) {
  struct Case {
    PermissionScope scope;
    Ws granted;
    Ws asked;
    bool allowed;
  };
  const Case cases[] = {
      {Once, std::nullopt, std::nullopt, false},
      {Session, std::nullopt, std::nullopt, true},
      {Session, "w1", "w2", true},  // only workspace grants keep a workspace
      {Persistent, std::nullopt, "w1", true},
      {Workspace, "w1", "w1", true},
      {Workspace, "w1", std::nullopt, false},
      {Workspace, "w1", "w2", false},
      {Workspace, std::nullopt, std::nullopt, false},  // recorded without a workspace
      {Workspace, std::nullopt, "w1", false},
  };
  for (const Kind& kind : kinds()) {
    for (const Case& c : cases) {
      GrantStore store;
      kind.record(store, c.scope, c.granted);
      EXPECT_EQ(kind.allows(store, c.asked), c.allowed)
          << kind.name << " scope " << static_cast<int>(c.scope) << " " << c.granted.value_or("-") << "/"
          << c.asked.value_or("-");
    }
  }
}

TEST(GrantScopes, ASwitchedOffGrantAllowsNothingYetIsListedAndRevocable) {
  for (const Kind& kind : kinds()) {
    GrantStore store;
    kind.record(store, Session, std::nullopt);
    const std::uint64_t id = store.snapshot().grants.at(0).id;
    ASSERT_TRUE(store.set_enabled(id, false)) << kind.name;
    EXPECT_FALSE(kind.allows(store, std::nullopt)) << kind.name;
    EXPECT_FALSE(store.snapshot().grants.at(0).enabled) << kind.name;
    ASSERT_TRUE(store.set_enabled(id, true));
    EXPECT_TRUE(kind.allows(store, std::nullopt)) << kind.name;
    store.set_enabled(id, false);
    EXPECT_EQ(store.revoke(id), RevokedGrant(revoked::Plain{})) << kind.name;
    EXPECT_TRUE(store.snapshot().grants.empty());
  }
  GrantStore store;
  EXPECT_FALSE(store.set_enabled(7, false));
}

TEST(GrantScopes, AOnceGrantIsAuditedButNotStored) {
  GrantStore store;
  EXPECT_FALSE(store.record_grant(Once, "fs", "/x", "r", std::nullopt));
  EXPECT_FALSE(store.record_host_grant(Once, "h", "r", std::nullopt));
  store.record_literal_grant(Once, "c", "l", "r", std::nullopt);
  EXPECT_FALSE(store.record_command_grant(Once, "c", "s", "r", std::nullopt));
  const Snapshot snap = store.snapshot();
  EXPECT_TRUE(snap.grants.empty());
  ASSERT_EQ(snap.audit.size(), 4u);
  for (const AuditRecord& a : snap.audit) {
    EXPECT_TRUE(a.granted);
    EXPECT_EQ(a.scope, Once);
  }
  EXPECT_EQ(snap.audit[1].capability, "net.fetch");
}

// ---- hosts, literals, commands ----

TEST(HostGrants, CoverTheHostAndNamesUnderItExactly) {
  GrantStore store;
  store.record_host_grant(Session, "example.com", "pkg", std::nullopt);
  struct Case {
    const char* host;
    bool allowed;
  };
  const Case cases[] = {
      {"example.com", true},  {"api.example.com", true}, {"a.b.example.com", true}, {"xexample.com", false},
      {"Example.com", false}, {"example.com.", false},   {"com", false},            {"example.co", false},
      {".example.com", true},  // ends with "." and the host, as the rule says
      {"", false},
      // A dot just where the granted name would begin, or a name of the same length, is not yet
      // the name.
      {"api.exampie.com", false}, {"api.example.cop", false}, {"exbmple.com", false}, {"example.con", false},
  };
  for (const Case& c : cases) EXPECT_EQ(store.allows_host(c.host, std::nullopt), c.allowed) << c.host;

  GrantStore empty_host;
  empty_host.record_host_grant(Session, "", "pkg", std::nullopt);
  EXPECT_FALSE(empty_host.allows_host("evil.", std::nullopt));
  EXPECT_FALSE(empty_host.allows_host("", std::nullopt));
}

TEST(LiteralAndCommandGrants, CompareExactlyAndOnlyCommandsCompareTheRequester) {
  GrantStore store;
  store.record_literal_grant(Session, "input.type", "hello", "pkg.a", std::nullopt);
  EXPECT_TRUE(store.allows_literal("input.type", "hello", std::nullopt));
  EXPECT_FALSE(store.allows_literal("input.type", "hello ", std::nullopt));
  EXPECT_FALSE(store.allows_literal("input.type", "Hello", std::nullopt));
  EXPECT_FALSE(store.allows_literal("input.key", "hello", std::nullopt));

  store.record_command_grant(Session, "cmd:tabs.open", "https://a.test", "pkg.a", std::nullopt);
  EXPECT_TRUE(store.allows_command("cmd:tabs.open", "https://a.test", "pkg.a", std::nullopt));
  EXPECT_FALSE(store.allows_command("cmd:tabs.open", "https://a.test", "pkg.b", std::nullopt));
  EXPECT_FALSE(store.allows_command("cmd:tabs.open", "https://a.test/", "pkg.a", std::nullopt));
  EXPECT_FALSE(store.allows_command("cmd:tabs.close", "https://a.test", "pkg.a", std::nullopt));
}

TEST(LiteralAndCommandGrants, TheSameGrantTwiceIsTwoGrants) {
  GrantStore store;
  EXPECT_TRUE(store.record_command_grant(Persistent, "c", "s", "r", std::nullopt));
  EXPECT_TRUE(store.record_command_grant(Persistent, "c", "s", "r", std::nullopt));
  const Snapshot snap = store.snapshot();
  ASSERT_EQ(snap.grants.size(), 2u);
  EXPECT_NE(snap.grants[0].id, snap.grants[1].id);
  EXPECT_EQ(store.revoke(snap.grants[0].id), RevokedGrant(revoked::Command{{"c", "s", "r"}}));
  EXPECT_TRUE(store.allows_command("c", "s", "r", std::nullopt));
}

// ---- audit ----

TEST(Audit, KeepsTheNewest500WithSequenceNumbersFromTheSharedCounter) {
  GrantStore store;
  store.record_grant(Session, "fs", "/a", "r", std::nullopt);  // audit 0, grant id 1
  store.record_denied("fs.read", "/b", "r", "w1");              // audit 2
  Snapshot snap = store.snapshot();
  ASSERT_EQ(snap.audit.size(), 2u);
  EXPECT_EQ(snap.audit[0].seq, 0u);
  EXPECT_EQ(snap.grants.at(0).id, 1u);
  EXPECT_EQ(snap.audit[1].seq, 2u);
  EXPECT_FALSE(snap.audit[1].granted);
  EXPECT_EQ(snap.audit[1].scope, std::nullopt);
  EXPECT_EQ(snap.audit[1].workspace, Ws("w1"));

  for (int i = 0; i < 499; ++i) store.record_denied("c", std::to_string(i), "r", std::nullopt);
  snap = store.snapshot();
  ASSERT_EQ(snap.audit.size(), 500u);
  EXPECT_EQ(snap.audit.front().seq, 2u);  // the first record went
  EXPECT_EQ(snap.audit.back().subject, "498");
}

TEST(Audit, RecordsHoldWhatWasAskedAndWriteTheirKeysInOrder) {
  GrantStore store;
  store.record_grant(Workspace, "fs", fs::path(std::string("/a/\xff")), "pkg", "w1");
  store.record_host_grant(Session, "h.test", "pkg", "w1");
  const Snapshot snap = store.snapshot();
  EXPECT_EQ(orvex_json::to_json(snap.audit[0]),
            "{\"seq\":0,\"capability\":\"fs\",\"subject\":\"/a/\xEF\xBF\xBD\",\"granted\":true,"
            "\"scope\":\"workspace\",\"requester\":\"pkg\",\"workspace\":\"w1\"}");
  EXPECT_EQ(snap.audit[0].subject, "/a/\xEF\xBF\xBD");
  EXPECT_EQ(snap.audit[1].workspace, Ws("w1"));  // the audit keeps what was asked
  ASSERT_EQ(snap.grants.size(), 2u);
  EXPECT_EQ(snap.grants[1].workspace, std::nullopt);  // a session grant keeps none
  EXPECT_EQ(orvex_json::to_json(snap.grants[1]),
            R"({"id":3,"kind":"host","enabled":true,"capability":"net.fetch","subject":"h.test","scope":"session","requester":"pkg"})");
  EXPECT_EQ(orvex_json::to_json(snap.grants[0]),
            "{\"id\":1,\"kind\":\"path\",\"enabled\":true,\"capability\":\"fs\",\"subject\":\"/a/\xEF\xBF\xBD\","
            "\"scope\":\"workspace\",\"workspace\":\"w1\",\"requester\":\"pkg\"}");
  store.record_denied("fs.read", "/x", "pkg", std::nullopt);
  EXPECT_EQ(orvex_json::to_json(store.snapshot().audit[2]),
            R"({"seq":4,"capability":"fs.read","subject":"/x","granted":false,"requester":"pkg"})");
}

// ---- narrowing and revoking ----

TEST(Revoke, TellsWhatMustLeaveTheSettings) {
  GrantStore store;
  store.record_grant(Persistent, "fs", "/p", "r", std::nullopt);
  store.record_grant(Session, "fs", "/s", "r", std::nullopt);
  store.record_host_grant(Persistent, "h.test", "r", std::nullopt);
  store.record_host_grant(Workspace, "w.test", "r", "w");
  store.record_literal_grant(Persistent, "c", "l", "r", std::nullopt);
  store.record_command_grant(Persistent, "c", "s", "r", std::nullopt);
  store.record_command_grant(Session, "c", "s2", "r", std::nullopt);
  const Snapshot snap = store.snapshot();
  ASSERT_EQ(snap.grants.size(), 7u);
  const std::optional<RevokedGrant> expected[] = {
      revoked::Path{"/p"}, revoked::Plain{}, revoked::Host{"h.test"}, revoked::Plain{},
      revoked::Plain{},    revoked::Command{{"c", "s", "r"}},          revoked::Plain{},
  };
  for (std::size_t i = 0; i < snap.grants.size(); ++i) {
    EXPECT_EQ(store.revoke(snap.grants[i].id), expected[i]) << snap.grants[i].kind << " " << snap.grants[i].subject;
    EXPECT_EQ(store.revoke(snap.grants[i].id), std::nullopt);  // gone
  }
  EXPECT_FALSE(store.allows("fs", "/p", std::nullopt));
  EXPECT_FALSE(store.allows_host("h.test", std::nullopt));
}

TEST(Narrow, OnlyAnFsGrantBecomesReadOnly) {
  GrantStore store;
  store.record_grant(Persistent, "fs", "/all", "r", std::nullopt);
  store.record_grant(Persistent, "fs.read", "/read", "r", std::nullopt);
  store.record_grant(Persistent, "fs.write", "/write", "r", std::nullopt);
  store.record_host_grant(Persistent, "h", "r", std::nullopt);
  const Snapshot before = store.snapshot();
  EXPECT_EQ(store.narrow_to_read(before.grants[1].id), std::nullopt);
  EXPECT_EQ(store.narrow_to_read(before.grants[2].id), std::nullopt);
  EXPECT_EQ(store.narrow_to_read(before.grants[3].id), std::nullopt);
  EXPECT_EQ(store.snapshot().grants, before.grants);

  EXPECT_EQ(store.narrow_to_read(before.grants[0].id), "/all");
  const GrantView narrowed = store.snapshot().grants[0];
  EXPECT_EQ(narrowed.capability, "fs.read");
  EXPECT_EQ(narrowed.id, before.grants[0].id);
  EXPECT_EQ(narrowed.scope, Persistent);
  EXPECT_TRUE(store.allows("fs.read", "/all/x", std::nullopt));
  EXPECT_FALSE(store.allows("fs.write", "/all/x", std::nullopt));
}

// ---- terminal grants ----

TEST(TerminalGrants, OnlySessionGrantsAreKeptAndOnlyOnce) {
  GrantStore store;
  for (PermissionScope scope : {Once, Workspace, Persistent}) {
    store.record_terminal_grant(scope, "task:t1", "zsh-1", "win-1", "ls", "w");
  }
  EXPECT_FALSE(store.terminal_grants().allows("task:t1", "zsh-1", "ls"));
  store.record_terminal_grant(Session, "task:t1", "zsh-1", "win-1", "ls", std::nullopt);
  store.record_terminal_grant(Session, "task:t1", "zsh-1", "win-2", "ls", std::nullopt);
  const Snapshot snap = store.snapshot();
  ASSERT_EQ(snap.audit.size(), 5u);
  EXPECT_EQ(snap.audit[0].capability, "cmd:terminal.exec");
  EXPECT_EQ(snap.audit[0].subject, "ls");
  EXPECT_EQ(snap.audit[0].requester, "task:t1");
  EXPECT_TRUE(snap.grants.empty());  // terminal grants are reported by rows

  EXPECT_TRUE(store.terminal_grants().allows("task:t1", "zsh-1", "ls"));
  EXPECT_FALSE(store.terminal_grants().allows("task:t1", "zsh-1", "ls "));
  EXPECT_FALSE(store.terminal_grants().allows("task:t2", "zsh-1", "ls"));
  EXPECT_FALSE(store.terminal_grants().allows("task:t1", "zsh-2", "ls"));

  orvex_testing::FakeWorkbench wb;
  wb.add_terminal("win-9", "zsh-1");
  store.record_terminal_grant(Session, "system", "bash-2", "win-3", "make", std::nullopt);
  const auto rows = store.terminal_grants().rows(wb);
  ASSERT_EQ(rows.size(), 2u);
  // ids: audits 0-3 drew 0-3, the kept grant 4, the repeat's audit 5 (and an id 6 it did not keep)
  EXPECT_EQ(orvex_json::to_json(rows[0]),
            R"({"id":4,"recipient":"task:t1","recipientName":"task t1","terminal":"zsh-1","window":"win-9","grantedIn":"win-1","command":"ls","scope":"session"})");
  EXPECT_EQ(orvex_json::to_json(rows[1]),
            R"({"id":8,"recipient":"system","recipientName":"the assistant","terminal":"bash-2","window":null,"grantedIn":"win-3","command":"make","scope":"session"})");

  const std::uint64_t id = rows[0].find("id")->to_u64().value();
  EXPECT_EQ(store.revoke(id), RevokedGrant(revoked::Plain{}));
  EXPECT_FALSE(store.terminal_grants().allows("task:t1", "zsh-1", "ls"));
}

TEST(TerminalGrants, RecipientLabels) {
  struct Case {
    const char* recipient;
    const char* label;
  };
  const Case cases[] = {{"task:t7", "task t7"}, {"task:", "task "},     {"system", "the assistant"},
                        {"System", "System"},   {"", ""},               {"console", "console"},
                        {"task:a:b", "task a:b"}, {"xtask:t", "xtask:t"}};
  for (const Case& c : cases) EXPECT_EQ(terminal::recipient_label(c.recipient), c.label) << c.recipient;
}

// ---- ids ----

TEST(Counter, IdsAreUniqueAcrossThreadsAndKinds) {
  GrantStore store;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&store, t] {
      for (int i = 0; i < 200; ++i) {
        store.record_command_grant(Session, "c", std::to_string(t), "r", std::nullopt);
        store.record_host_grant(Session, "h", "r", std::nullopt);
      }
    });
  }
  for (auto& t : threads) t.join();
  const Snapshot snap = store.snapshot();
  std::set<std::uint64_t> ids;
  for (const GrantView& g : snap.grants) ids.insert(g.id);
  for (const AuditRecord& a : snap.audit) ids.insert(a.seq);
  EXPECT_EQ(snap.grants.size(), 1600u);
  EXPECT_EQ(ids.size(), 1600u + snap.audit.size());
}

// ---- what a call would ask ----

TEST(Asks, FileCommandsNameTheirCapabilityAndResolvedPath) {
  orvex_testing::TempDir dir;
  const fs::path root = fs::canonical(dir.path());
  fs::create_directories(root / "real");
  fs::create_symlink(root / "real", root / "link");
  const std::string linked = (root / "link" / "f").string();
  const fs::path resolved = root / "real" / "f";
  using orvex_json::Array;
  using orvex_json::Object;
  struct Case {
    const char* command;
    orvex_json::Value args;
    std::optional<std::pair<std::string, fs::path>> ask;
  };
  const Case cases[] = {
      {"fs.read", Object{{"path", linked}}, std::pair{std::string("fs.read"), resolved}},
      {"fs.stat", Object{{"path", linked}}, std::pair{std::string("fs.read"), resolved}},
      {"fs.exists", Object{{"path", linked}}, std::pair{std::string("fs.read"), resolved}},
      {"fs.listDir", Object{{"path", linked}}, std::pair{std::string("fs.read"), resolved}},
      {"fs.find", Object{{"roots", Array{linked}}}, std::pair{std::string("fs.read"), resolved}},
      {"fs.search", Object{{"roots", Array{linked}}}, std::pair{std::string("fs.read"), resolved}},
      {"fs.write", Object{{"path", linked}}, std::pair{std::string("fs.write"), resolved}},
      {"fs.patch", Object{{"path", linked}}, std::pair{std::string("fs.write"), resolved}},
      {"fs.touch", Object{{"path", linked}}, std::pair{std::string("fs.write"), resolved}},
      {"fs.mkdir", Object{{"path", linked}}, std::pair{std::string("fs.write"), resolved}},
      {"fs.append", Object{{"path", linked}}, std::pair{std::string("fs.write"), resolved}},
      {"fs.remove", Object{{"path", linked}}, std::pair{std::string("fs.write"), resolved}},
      {"fs.search", Object{{"roots", Array{linked, linked}}}, std::nullopt},
      {"fs.search", Object{{"roots", Array{}}}, std::nullopt},
      {"fs.find", Object{{"path", linked}}, std::nullopt},
      {"fs.read", Object{{"path", 3}}, std::nullopt},
      {"fs.read", Object{{"path", ""}}, std::nullopt},
      {"fs.read", Object{}, std::nullopt},
      {"fs.read", Object{{"path", (root / "real" / "missing" / "..").string()}}, std::nullopt},
      {"fs.copy", Object{{"path", linked}}, std::nullopt},
      {"FS.READ", Object{{"path", linked}}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(fs_path_ask(c.command, c.args), c.ask) << c.command << " " << orvex_json::to_json(c.args);
}

// Nothing in Orvex's own folder is ever put to the person, since no answer opens it to a script;
// the home's keys are, like any other file.
TEST(Asks, OrvexsOwnFolderIsNeverAskedForButKeysAre) {
  orvex_testing::SavedEnv env{"HOME", "VAVOVEZ_ER_SETTINGS", "VAVOVEZ_ER_CREDENTIALS"};
  orvex_testing::TempDir dir;
  const fs::path home = fs::canonical(dir.path());
  ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("VAVOVEZ_ER_SETTINGS");
  ::unsetenv("VAVOVEZ_ER_CREDENTIALS");
  using orvex_json::Array;
  using orvex_json::Object;
  const std::string own = (home / ".orvex-desktop" / "command-api.json").string();
  const fs::path key = home / ".ssh" / "id_ed25519";
  EXPECT_EQ(fs_path_ask("fs.read", Object{{"path", own}}), std::nullopt);
  EXPECT_EQ(fs_path_ask("fs.write", Object{{"path", own}}), std::nullopt);
  EXPECT_EQ(fs_path_ask("fs.search", Object{{"roots", Array{(home / ".orvex-desktop").string()}}}), std::nullopt);
  EXPECT_EQ(fs_path_ask("fs.read", Object{{"path", key.string()}}), (std::pair{std::string("fs.read"), key}));
}

TEST(Asks, WebFetchNamesTheHostOfItsUrl) {
  struct Case {
    const char* command;
    orvex_json::Value args;
    std::optional<std::string> host;
  };
  const Case cases[] = {
      {"web.fetch", orvex_json::Object{{"url", "https://API.Example.com:8443/x?y"}}, "api.example.com"},
      {"web.fetch", orvex_json::Object{{"url", "http://127.0.0.1/"}}, "127.0.0.1"},
      {"web.fetch", orvex_json::Object{{"url", "not a url"}}, std::nullopt},
      {"web.fetch", orvex_json::Object{{"url", "file:///etc/passwd"}}, std::nullopt},
      {"web.fetch", orvex_json::Object{{"url", 1}}, std::nullopt},
      {"web.fetch", orvex_json::Object{}, std::nullopt},
      {"web.search", orvex_json::Object{{"url", "https://a.test/"}}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(web_fetch_host(c.command, c.args), c.host) << orvex_json::to_json(c.args);
}

// ---- seeding and the settings document ----

// One environment variable set (or unset, for a null value) while this lives.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : saved_{name} {
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }

 private:
  orvex_testing::SavedEnv saved_;
};

// A home of the test's own, where the settings store keeps its file.
class SettingsGrants : public ::testing::Test {
 protected:
  using Settings = orvex_settings::settings::Settings;
  using SettingsStore = orvex_settings::settings::SettingsStore;

  // A fresh load of the file, as at the next start.
  std::shared_ptr<SettingsStore> loaded() {
    auto store = SettingsStore::load();
    EXPECT_TRUE(store) << store.error().message;
    return store ? *store : nullptr;
  }

  orvex_testing::TempDir dir_;
  EnvVar home_{"HOME", dir_.path().c_str()};
  EnvVar settings_file_{"VAVOVEZ_ER_SETTINGS", nullptr};
  EnvVar secrets_{"VAVOVEZ_ER_SECRETS", nullptr};
  EnvVar secrets_file_{"ORVEX_SECRETS_FILE", "1"};
};

TEST_F(SettingsGrants, SeedsTheFourKeysInOrderAsPersistentConsoleGrants) {
  auto settings = loaded();
  ASSERT_TRUE(settings);
  ASSERT_TRUE(settings->update([](Settings& s) {
    s.granted_paths = {"/both", "/rw"};
    s.granted_hosts = {"h.test"};
    s.granted_commands = {{"cmd:tabs.open", "x", "pkg.a"}};
    s.granted_read_paths = {"/both"};
  }));
  GrantStore store;
  seed_from_settings(store, *loaded());
  const Snapshot snap = store.snapshot();
  EXPECT_TRUE(snap.audit.empty());
  struct Row {
    std::uint64_t id;
    const char* kind;
    const char* capability;
    const char* subject;
    const char* requester;
  };
  // ids follow the order of the keys; the snapshot lists paths, hosts, literals, commands
  const Row rows[] = {{0, "path", "fs", "/both", "console"},     {1, "path", "fs", "/rw", "console"},
                      {4, "path", "fs.read", "/both", "console"}, {2, "host", "net.fetch", "h.test", "console"},
                      {3, "command", "cmd:tabs.open", "x", "pkg.a"}};
  ASSERT_EQ(snap.grants.size(), std::size(rows));
  for (std::size_t i = 0; i < snap.grants.size(); ++i) {
    const GrantView& g = snap.grants[i];
    EXPECT_EQ(g.id, rows[i].id) << i;
    EXPECT_EQ(g.kind, rows[i].kind) << i;
    EXPECT_EQ(g.capability, rows[i].capability) << i;
    EXPECT_EQ(g.subject, rows[i].subject) << i;
    EXPECT_EQ(g.requester, rows[i].requester) << i;
    EXPECT_EQ(g.scope, Persistent) << i;
    EXPECT_EQ(g.workspace, std::nullopt) << i;
  }
  EXPECT_TRUE(store.allows("fs.write", "/rw/a", std::nullopt));
  EXPECT_TRUE(store.allows("fs.read", "/rw/a", std::nullopt));
  EXPECT_EQ(store.next_id(), 5u);  // the counter moved past every seed
}

TEST_F(SettingsGrants, PersistentGrantsComeBackAfterARestartUntilRevoked) {
  auto settings = loaded();
  ASSERT_TRUE(settings);
  {
    GrantStore store;
    // The caller writes what the store reports as persistent.
    ASSERT_TRUE(store.record_grant(Persistent, "fs", "/proj", "console", std::nullopt));
    ASSERT_TRUE(settings->update([](Settings& s) { s.granted_paths.push_back("/proj"); }));
    ASSERT_TRUE(store.record_host_grant(Persistent, "api.test", "console", std::nullopt));
    ASSERT_TRUE(settings->update([](Settings& s) { s.granted_hosts.push_back("api.test"); }));
    EXPECT_FALSE(store.record_command_grant(Session, "c", "s", "r", std::nullopt));
  }
  GrantStore restarted;
  seed_from_settings(restarted, *loaded());
  EXPECT_TRUE(restarted.allows("fs.write", "/proj/src", std::nullopt));
  EXPECT_TRUE(restarted.allows_host("v1.api.test", std::nullopt));
  EXPECT_FALSE(restarted.allows_command("c", "s", "r", std::nullopt));

  // Narrowed on disk too, then revoked: the path leaves both keys.
  ASSERT_TRUE(settings->update([](Settings& s) { s.granted_read_paths.push_back("/proj"); }));
  const std::uint64_t id = restarted.snapshot().grants.at(0).id;
  const auto gone = restarted.revoke(id);
  ASSERT_EQ(gone, RevokedGrant(revoked::Path{"/proj"}));
  auto removed = settings->update([&](Settings& s) { return forget_revoked(s, *gone); });
  ASSERT_TRUE(removed);
  EXPECT_TRUE(*removed);
  const auto host_id = restarted.snapshot().grants.at(0).id;
  ASSERT_TRUE(settings->update([&](Settings& s) { return forget_revoked(s, *restarted.revoke(host_id)); }));

  auto reread = loaded();
  EXPECT_TRUE(reread->get()->granted_paths.empty());
  EXPECT_TRUE(reread->get()->granted_read_paths.empty());
  EXPECT_TRUE(reread->get()->granted_hosts.empty());
  GrantStore again;
  seed_from_settings(again, *reread);
  EXPECT_FALSE(again.allows("fs.read", "/proj/src", std::nullopt));
  EXPECT_TRUE(again.snapshot().grants.empty());
}

TEST(ForgetRevoked, RemovesOnlyTheMatchingEntries) {
  orvex_settings::settings::Settings s;
  s.granted_paths = {"/a", "/b"};
  s.granted_read_paths = {"/a"};
  s.granted_hosts = {"h", "g"};
  s.granted_commands = {{"c", "s", "r"}, {"c", "s", "other"}};
  EXPECT_FALSE(forget_revoked(s, revoked::Plain{}));
  EXPECT_TRUE(forget_revoked(s, revoked::Path{"/a"}));
  EXPECT_TRUE(forget_revoked(s, revoked::Host{"h"}));
  EXPECT_TRUE(forget_revoked(s, revoked::Command{{"c", "s", "r"}}));
  EXPECT_FALSE(forget_revoked(s, revoked::Command{{"c", "s", "nobody"}}));
  EXPECT_EQ(s.granted_paths, std::vector<std::string>{"/b"});
  EXPECT_TRUE(s.granted_read_paths.empty());
  EXPECT_EQ(s.granted_hosts, std::vector<std::string>{"g"});
  EXPECT_EQ(s.granted_commands, (std::vector<GrantedCommand>{{"c", "s", "other"}}));
}

}  // namespace
}  // namespace orvex_consent::grants
