// The wake state's bookkeeping and which mail belongs to a task.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "desktop/inbox/leases.h"
#include "desktop/inbox/notice.h"
#include "desktop/inbox/tests/stored_mail.h"
#include "desktop/inbox/wake.h"
#include "libs/platform/json/codec.h"

namespace orvex_inbox::testing {
namespace {

namespace provenance = orvex_desktop_permissions::provenance;
using orvex_json::Value;
using wake::notice::task_owned::Owner;

TEST(InboxWake, ThePendingCountFollowsTheAssistantsMailAndRedrawsOnlyOnChange) {
  StoredMail mail;
  wake::refresh_pending(*mail.host);
  EXPECT_EQ(mail.host->wake_state().pending(), 0u);
  EXPECT_EQ(mail.host->pushes(), 0u);

  const std::string a = mail.put(testing::mail("ws1", "console", "system")).id;
  mail.put(testing::mail("ws2", "console", "system"));
  mail.put(testing::mail("ws1", "console", "claude/fox"));
  wake::refresh_pending(*mail.host);
  EXPECT_EQ(mail.host->wake_state().pending(), 2u);  // every workspace, only the assistant's
  wake::refresh_pending(*mail.host);
  EXPECT_EQ(mail.host->pushes(), 1u);
  ASSERT_TRUE(inbox::settle(*mail.host, a, rurodi_inbox::inbox::InboxState::Done, std::nullopt));
  EXPECT_EQ(mail.host->wake_state().pending(), 1u);  // settling mail to the assistant recounts
  EXPECT_EQ(mail.host->pushes(), 2u);

  // Without a task store nothing changes.
  mail.host->set_store(nullptr);
  wake::refresh_pending(*mail.host);
  EXPECT_EQ(mail.host->wake_state().pending(), 1u);
}

TEST(InboxWake, RequestsSetTheirFlagsAndTheToldSetKeepsAtMostFiveThousand) {
  orvex_testing::FakeInboxHost host;
  wake::request(host);
  EXPECT_EQ(host.wake_state().requested.load(), 1);
  EXPECT_EQ(host.wake_state().live_owed.load(), 0);
  wake::request_live(host);
  EXPECT_EQ(host.wake_state().live_request.load(), 1);
  EXPECT_EQ(host.wake_state().live_owed.load(), 1);

  wake::WakeState& state = host.wake_state();
  std::set<std::string> batch;
  for (int i = 0; i < 4999; ++i) batch.insert("a" + std::to_string(i));
  state.remember_told(batch);
  state.remember_told({"b1"});
  EXPECT_EQ(state.with_told([](const std::set<std::string>& told) { return told.size(); }), 5000u);
  state.remember_told({"c1", "c2"});  // over the limit: cleared first
  EXPECT_EQ(state.with_told([](const std::set<std::string>& told) { return told; }),
            (std::set<std::string>{"c1", "c2"}));

  state.carry_origin(provenance::Origin::inbox());
  EXPECT_EQ(state.take_origin(), provenance::Origin::inbox());
  EXPECT_EQ(state.take_origin(), std::nullopt);
}

TEST(InboxWake, MailBelongsToTheTaskItsOriginNamesWhileThatTaskRuns) {
  orvex_testing::FakeInboxHost host;
  host.set_task_span("t1", {orvex_inbox::env::TaskSpan::Kind::Running, 0});
  // 2026-01-01T00:00:00Z in milliseconds, and one second later.
  constexpr std::uint64_t kFinished = 1767225600000;
  host.set_task_span("t2", {orvex_inbox::env::TaskSpan::Kind::Finished, kFinished});
  const auto with_origin = [](const provenance::Origin& origin, std::string created) {
    return Value(orvex_json::Object{{"id", "e"},
                                    {"createdAt", std::move(created)},
                                    {"payload", Value(orvex_json::Object{{"origin", orvex_json::to_value(origin)}})}});
  };
  const provenance::Origin base = provenance::Origin::host(provenance::Surface::Chat);
  struct Case {
    std::string name;
    Value event;
    Owner owner;
  };
  const Case cases[] = {
      {"running task", with_origin(base.hop(provenance::HopKind::Task, "t1"), "2026-01-01T00:00:00+00:00"),
       Owner::Running},
      {"the first task hop counts", with_origin(base.hop(provenance::HopKind::Mail, "x").hop(provenance::HopKind::Task, "t2").hop(provenance::HopKind::Task, "t1"), "2025-12-31T23:59:59+00:00"),
       Owner::Finished},
      {"written after the finish", with_origin(base.hop(provenance::HopKind::Task, "t2"), "2026-01-01T00:00:01+00:00"),
       Owner::None},
      {"written at the finish", with_origin(base.hop(provenance::HopKind::Task, "t2"), "2026-01-01T02:00:00+02:00"),
       Owner::Finished},
      {"unreadable time", with_origin(base.hop(provenance::HopKind::Task, "t2"), "yesterday"), Owner::None},
      {"no such task", with_origin(base.hop(provenance::HopKind::Task, "t9"), "2026-01-01T00:00:00+00:00"),
       Owner::None},
      {"no task hop", with_origin(base, "2026-01-01T00:00:00+00:00"), Owner::None},
      {"no origin", Value(orvex_json::Object{{"payload", Value(orvex_json::Object{})}}), Owner::None},
      {"an origin that does not read",
       Value(orvex_json::Object{{"payload", Value(orvex_json::Object{{"origin", "t1"}})}}), Owner::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(wake::notice::task_owned::owner(host, c.event), c.owner);
  }
}

}  // namespace
}  // namespace orvex_inbox::testing
