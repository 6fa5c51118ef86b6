#include "desktop/consent/gate_grants.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "libs/platform/json/codec.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/files.h"
#include "libs/testing/programs.h"
#include "libs/testing/json.h"

namespace orvex_consent::gates::grants {
namespace {

using orvex_desktop_permissions::PermissionScope;
using orvex_desktop_permissions::provenance::Origin;
using orvex_desktop_permissions::provenance::Surface;

// The value of a JSON text the test spells out (a typo throws, failing the test).
using orvex_testing::json;

const std::optional<Origin> kNoOrigin;
const std::optional<Origin> kHost = Origin::host(Surface::Voice);
const std::optional<Origin> kWorkbench = Origin::package("notes", std::nullopt);
const std::optional<Origin> kOutside = Origin::inbox();
const std::optional<Origin> kSchedule = Origin::schedule("nightly");

// The binding of a call as the gate check makes it: classified first, then bound.
Binding bound(std::string_view command, std::string_view args, const std::optional<Origin>& origin) {
  const orvex_json::Value v = json(args);
  auto match = table::classify(command, v, origin, "/nonexistent-workspace");
  EXPECT_TRUE(match.has_value()) << command;
  return Binding::of(command, v, *match, origin);
}

// The SHA-256 of exactly these bytes, by coreutils' sha256sum over a file holding them.
std::string sha256sum(const orvex_testing::TempDir& dir, std::string_view bytes) {
  const auto file = dir.path() / "bytes";
  orvex_testing::write_file(file, bytes);
  auto out = orvex_testing::run_capture("sha256sum " + orvex_testing::shell_quoted(file.string()));
  EXPECT_TRUE(out.has_value());
  return out ? out->substr(0, 64) : std::string();
}

TEST(GateMaterial, DropsOnlyTheTopLevelReason) {
  EXPECT_EQ(orvex_json::to_string(material(json(R"({"z":1,"reason":"because","a":{"reason":"kept"},"m":[2]})"))),
            R"({"z":1,"a":{"reason":"kept"},"m":[2]})");
  for (std::string_view other : {R"(["reason"])", R"("reason")", "null", "1.0", "{}"}) {
    EXPECT_EQ(orvex_json::to_string(material(json(other))), other);
  }
  EXPECT_EQ(canonical(json(R"({"b":[1,{"d":1,"c":2}],"a":"x"})")), R"({"a":"x","b":[1,{"c":2,"d":1}]})");
}

TEST(GateBinding, KeyIsTheTargetOrTheDigestOfTheCanonicalMaterial) {
  if (!orvex_testing::find_program("sha256sum")) GTEST_SKIP() << "sha256sum is not on PATH";
  orvex_testing::TempDir dir("orvex-gate-grants");

  const Binding b =
      bound("app.gmail.reply", R"({"to":"ruza@example.com","reason":"asked","body":"ok ✓\n"})", kWorkbench);
  EXPECT_EQ(b.command, "app.gmail.reply");
  EXPECT_EQ(b.gate, GateKind::ExternalSend);
  EXPECT_EQ(b.trust, 1);
  // The digest is taken over exactly the canonical text's bytes.
  EXPECT_EQ(b.key, "args sha256:" + sha256sum(dir, R"({"body":"ok ✓\n","to":"ruza@example.com"})"));

  const Binding linear = bound("app.linear.edit", R"({"issue":" ENG-12 ","text":"x"})", kHost);
  EXPECT_EQ(linear, (Binding{"app.linear.edit", "ENG-12", GateKind::ExternalSend, 2}));
  EXPECT_EQ(bound("memory.forget", R"({"id":"m"})", kNoOrigin).trust, 0);
  EXPECT_EQ(bound("memory.forget", R"({"id":"m"})", kOutside).trust, 0);
}

TEST(GateBinding, WhatMakesTwoCallsTheSame) {
  struct Row {
    const char* why;
    std::string_view command_a, args_a;
    const std::optional<Origin>* origin_a;
    std::string_view command_b, args_b;
    const std::optional<Origin>* origin_b;
    bool same;
  };
  const Row rows[] = {
      {"key order", "app.gmail.reply", R"({"to":"a","body":"b"})", &kWorkbench, "app.gmail.reply",
       R"({"body":"b","to":"a"})", &kWorkbench, true},
      {"only the reason", "fs.remove", R"({"path":"/x","reason":"one"})", &kWorkbench, "fs.remove",
       R"({"path":"/x","reason":"two"})", &kWorkbench, true},
      {"a nested reason counts", "fs.remove", R"({"o":{"reason":"one"}})", &kWorkbench, "fs.remove",
       R"({"o":{"reason":"two"}})", &kWorkbench, false},
      {"1 and 1.0", "app.gmail.modify", R"({"id":"t","n":1})", &kWorkbench, "app.gmail.modify",
       R"({"id":"t","n":1.0})", &kWorkbench, false},
      {"workbench and host trust", "fs.remove", R"({"path":"/x"})", &kWorkbench, "fs.remove", R"({"path":"/x"})",
       &kHost, false},
      {"two workbench origins", "fs.remove", R"({"path":"/x"})", &kWorkbench, "fs.remove", R"({"path":"/x"})",
       &kSchedule, true},
      {"same target, other text", "app.linear.edit", R"({"issue":"ENG-12","text":"a"})", &kWorkbench,
       "app.linear.edit", R"({"issue":"ENG-12","text":"b"})", &kWorkbench, true},
      {"another target", "app.linear.edit", R"({"issue":"ENG-12"})", &kWorkbench, "app.linear.edit",
       R"({"issue":"ENG-13"})", &kWorkbench, false},
      {"same arguments, other command", "app.gmail.reply", R"({"to":"a"})", &kWorkbench, "app.gmail.sendDraft",
       R"({"to":"a"})", &kWorkbench, false},
  };
  for (const Row& row : rows) {
    const Binding a = bound(row.command_a, row.args_a, *row.origin_a);
    const Binding b = bound(row.command_b, row.args_b, *row.origin_b);
    EXPECT_EQ(a == b, row.same) << row.why;
  }
}

TEST(GateScopeHash, DigestOfNameMaterialAndOrigin) {
  if (!orvex_testing::find_program("sha256sum")) GTEST_SKIP() << "sha256sum is not on PATH";
  orvex_testing::TempDir dir("orvex-gate-grants");
  const orvex_json::Value args = json(R"({"to":"a","reason":"r","body":"b"})");

  using namespace std::string_literals;
  const std::string with_origin = "app.gmail.reply\0"s + R"({"body":"b","to":"a"})" + "\0"s +
                                  orvex_json::to_json(*kWorkbench);
  EXPECT_EQ(scope_hash("app.gmail.reply", args, kWorkbench), "sha256:" + sha256sum(dir, with_origin));
  const std::string without = "app.gmail.reply\0"s + R"({"body":"b","to":"a"})" + "\0null"s;
  EXPECT_EQ(scope_hash("app.gmail.reply", args, kNoOrigin), "sha256:" + sha256sum(dir, without));

  // Key order and the reason change nothing; the origin does.
  EXPECT_EQ(scope_hash("app.gmail.reply", json(R"({"body":"b","to":"a"})"), kWorkbench),
            scope_hash("app.gmail.reply", args, kWorkbench));
  for (const auto* origin : {&kHost, &kWorkbench, &kOutside}) {
    EXPECT_NE(scope_hash("app.gmail.reply", args, *origin), scope_hash("app.gmail.reply", args, kNoOrigin));
  }
  // "app.x" with 12 and "app.x1" with 2 would feed the same bytes without the zero byte between.
  EXPECT_NE(scope_hash("app.x", json("12"), kNoOrigin), scope_hash("app.x1", json("2"), kNoOrigin));
}

Binding binding(std::string key, std::uint8_t trust = 1) {
  return Binding{"app.linear.edit", std::move(key), GateKind::ExternalSend, trust};
}

TEST(GateGrantsStore, KeepsForTheSessionUntilRevoked) {
  GateGrants grants;
  EXPECT_FALSE(grants.allows(binding("ENG-12")));
  grants.keep_for_session(7, binding("ENG-12"), "Linear: edit ENG-12", "assistant");
  grants.keep_for_session(9, binding("ENG-13"), "Linear: edit ENG-13", "assistant");
  EXPECT_TRUE(grants.allows(binding("ENG-12")));
  EXPECT_FALSE(grants.allows(binding("ENG-12", 2)));
  EXPECT_FALSE(grants.allows(binding("ENG-14")));

  const auto revoked = grants.revoke(7);
  ASSERT_TRUE(revoked.has_value());
  EXPECT_EQ(revoked->first, "Linear: edit ENG-12");
  EXPECT_EQ(revoked->second, GateKind::ExternalSend);
  EXPECT_FALSE(grants.allows(binding("ENG-12")));
  EXPECT_TRUE(grants.allows(binding("ENG-13")));
  EXPECT_EQ(grants.revoke(7), std::nullopt);
  ASSERT_EQ(grants.views().size(), 1u);
  EXPECT_EQ(grants.views()[0].id, 9u);
}

TEST(GateGrantsStore, SwitchingOffAndKeepingAgain) {
  GateGrants grants;
  grants.keep_for_session(1, binding("ENG-12"), "first label", "assistant");
  EXPECT_TRUE(grants.set_enabled(1, false));
  EXPECT_FALSE(grants.allows(binding("ENG-12")));
  // Kept again while switched off: nothing changes, the new label and requester are dropped.
  grants.keep_for_session(2, binding("ENG-12"), "second label", "other");
  EXPECT_FALSE(grants.allows(binding("ENG-12")));
  auto views = grants.views();
  ASSERT_EQ(views.size(), 1u);
  EXPECT_EQ(views[0].id, 1u);
  EXPECT_EQ(views[0].subject, "first label");
  EXPECT_EQ(views[0].requester, "assistant");
  EXPECT_FALSE(views[0].enabled);

  EXPECT_TRUE(grants.set_enabled(1, true));
  EXPECT_TRUE(grants.allows(binding("ENG-12")));
  EXPECT_FALSE(grants.set_enabled(2, false));
}

TEST(GateGrantsStore, ViewsInTheOrderKept) {
  GateGrants grants;
  grants.keep_for_session(4, Binding{"fs.remove", "args sha256:00", GateKind::Destructive, 2}, "Delete files (x)",
                          "task:t-1");
  grants.keep_for_session(3, Binding{"memory.node", "args sha256:11", GateKind::PrivateData, 1}, "Read (y)",
                          "assistant");
  grants.keep_for_session(5, binding("ENG-1"), "Linear: edit ENG-1", "assistant");
  ASSERT_TRUE(grants.revoke(3).has_value());
  using ::orvex_consent::grants::GrantView;
  const std::vector<GrantView> expected = {
      GrantView{4, "gate", true, "gate.destructive", "Delete files (x)", PermissionScope::Session, std::nullopt,
                "task:t-1"},
      GrantView{5, "gate", true, "gate.externalSend", "Linear: edit ENG-1", PermissionScope::Session, std::nullopt,
                "assistant"},
  };
  EXPECT_EQ(grants.views(), expected);
}

TEST(GateGrantsStore, IdsOfOtherGrantsAreNotFoundHere) {
  ::orvex_consent::grants::GrantStore store;
  store.record_host_grant(PermissionScope::Session, "example.com", "assistant", std::nullopt);
  const auto rows = store.snapshot().grants;
  ASSERT_EQ(rows.size(), 1u);
  GateGrants grants;
  grants.keep_for_session(store.next_id(), binding("ENG-1"), "Linear: edit ENG-1", "assistant");
  EXPECT_EQ(grants.revoke(rows[0].id), std::nullopt);
  EXPECT_FALSE(grants.set_enabled(rows[0].id, false));
  EXPECT_EQ(grants.views().size(), 1u);
}

TEST(GateGrantsStore, ConcurrentApprovalsOfOneBindingKeepOne) {
  GateGrants grants;
  std::vector<std::thread> threads;
  for (std::uint64_t i = 0; i < 8; ++i) {
    threads.emplace_back([&grants, i] {
      for (int k = 0; k < 50; ++k) grants.keep_for_session(i, binding("ENG-7"), "Linear: edit ENG-7", "assistant");
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(grants.views().size(), 1u);
  EXPECT_TRUE(grants.allows(binding("ENG-7")));
}

}  // namespace
}  // namespace orvex_consent::gates::grants
