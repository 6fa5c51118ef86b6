// Viewer notes and attempt records of an open memory: decisions the ledger refuses, the pending
// list, the scoped context, saved views and their one event per write, and interrupting what a
// previous run left unfinished.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libs/ai/memory-service/memory.h"
#include "libs/ai/memory-service/tests/crash_fixture.h"
#include "libs/ai/memory-service/tests/memory_fixture.h"

namespace memory_service::memory {
namespace {

using orvexcode_message::attempt_record::Phase;
using testing::Folder;

std::vector<std::string> ids(const std::vector<memory_domain::audience::ViewerNote>& notes) {
  std::vector<std::string> out;
  for (const auto& n : notes) out.push_back(n.id);
  return out;
}

TEST(ViewerNotes, DecisionsAndLists) {
  Folder f;
  auto m = f.created();
  auto sam = f.wait(m.suggest_viewer_note(" sam ", "likes chess", std::nullopt));
  ASSERT_TRUE(sam) << sam.error().to_string();
  EXPECT_TRUE(sam->id.starts_with("vn"));
  EXPECT_EQ(sam->handle, "sam");
  auto kim = f.wait(m.suggest_viewer_note("kim", "likes tea", std::nullopt));
  ASSERT_TRUE(kim);
  EXPECT_EQ(ids(m.viewer_notes(true)), (std::vector<std::string>{sam->id, kim->id}));

  ASSERT_TRUE(f.wait(m.decide_viewer_note(sam->id, true)));
  for (const bool approve : {true, false}) {
    auto again = f.wait(m.decide_viewer_note(sam->id, approve));
    ASSERT_FALSE(again);
    EXPECT_NE(again.error().to_string().find("This viewer note was already approved"), std::string::npos)
        << again.error().to_string();
  }
  ASSERT_TRUE(f.wait(m.decide_viewer_note(kim->id, false)));
  auto gone = f.wait(m.decide_viewer_note(kim->id, true));
  ASSERT_FALSE(gone);
  EXPECT_NE(gone.error().to_string().find("Viewer note not found"), std::string::npos);
  EXPECT_TRUE(m.viewer_notes(true).empty());
  EXPECT_EQ(ids(m.viewer_notes(false)), std::vector<std::string>{sam->id});

  // The approved note reaches a viewer's context.
  const auto context = m.context_scoped("hello", std::nullopt, {std::vector<std::string>{"sam"}, true});
  ASSERT_EQ(context.sections.size(), 1u);
  EXPECT_EQ(context.sections[0].text, "- [sam] likes chess");
}

TEST(Attempts, ViewsWritesAndInterruptions) {
  Folder f;
  auto m = f.created();
  auto receiver = m.events()->subscribe();
  // Nothing unfinished: nothing written, nothing announced.
  const auto before = f.kinds().size();
  ASSERT_TRUE(f.wait(m.interrupt_unfinished_attempts()));
  EXPECT_EQ(f.kinds().size(), before);
  EXPECT_FALSE(receiver.try_recv());

  auto missing = m.state().read([](const auto& s) { return attempts::saved_view(s, "nope"); });
  EXPECT_EQ(missing.error(), ServiceError::not_found("Attempt not found"));

  ASSERT_TRUE(crash::bind(m));  // attempt "a1", unfinished
  while (receiver.try_recv()) {
  }
  ASSERT_TRUE(f.wait(m.interrupt_unfinished_attempts()));
  auto view = m.state().read([](const auto& s) { return attempts::saved_view(s, "a1"); });
  ASSERT_TRUE(view);
  EXPECT_EQ(view->state.captured.attempt.phase, Phase::Interrupted);
  auto changed = receiver.try_recv();
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->type, "attempt.changed");
  EXPECT_EQ(orvex_json::to_string(orvex_json::Value(changed->payload)),
            R"({"memory_id":"mem1","conversation_id":")" + view->state.captured.scope.conversation_id +
                R"(","attempt_id":"a1","revision":)" + std::to_string(view->state.revision) + R"(,"node":")" +
                view->node.text + R"(","phase":"Interrupted"})");
  EXPECT_FALSE(receiver.try_recv());  // exactly one per write

  // A refused write announces nothing.
  auto refused = f.wait(m.change_attempt("a1", view->state.revision, Phase::Running));
  EXPECT_FALSE(refused);
  EXPECT_FALSE(receiver.try_recv());

  // An attempt the state holds without its node: no durable cursor.
  auto state = m.state().snapshot();
  state.node_of = {};
  auto cursorless = attempts::saved_view(state, "a1");
  EXPECT_EQ(cursorless.error(), ServiceError::internal("Attempt has no durable cursor"));
}

}  // namespace
}  // namespace memory_service::memory
