#include "desktop/consent/asks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "desktop/consent/tests/consent_fixture.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/read.h"
#include "libs/testing/json.h"

namespace orvex_consent::asks {
namespace {

using namespace std::chrono_literals;
using orvex_consent::testing::ConsentFixture;
using orvex_json::Value;
using orvex_testing::eventually;
using orvex_testing::FakeWorkbench;
using Settle = FakeWorkbench::Settle;
using Park = FakeWorkbench::Park;
using JoinAsk = orvex_engine::JoinHandle<AskResult>;

using orvex_testing::json;

const Value kFields = Value(orvex_json::Array());

JoinAsk ask(ConsentFixture& f, std::string title, std::optional<std::string> run = std::nullopt,
            bool floating = true, std::chrono::nanoseconds timeout = kAskTimeout) {
  orvex_engine::Task<AskResult> raising = f.asks().raise_inner("task:t1", std::move(title), kFields, std::nullopt,
                                                               timeout, floating);
  if (run) raising = in_run(*run, std::move(raising));
  return orvex_engine::spawn(f.engine, std::move(raising));
}

std::string card_ids(const std::vector<Value>& cards) {
  std::string ids;
  for (const Value& card : cards) ids += std::string(card.find("id")->as_string()) + " ";
  return ids;
}

// A card is shown, mirrored and announced while it waits; the answer reaches the asker once.
TEST(AskBroker, AnswersReachTheAskerOnce) {
  ConsentFixture f;
  f.set_active_workspace("ws-1");
  JoinAsk asker = ask(f, "Which one?");
  ASSERT_TRUE(f.cards_waiting(1));

  std::vector<Value> pending = f.asks().pending();
  EXPECT_EQ(orvex_json::to_json(pending[0]),
            R"({"id":"ask-1","from":"task:t1","title":"Which one?","fields":[],"windowId":null,"jobId":null,)"
            R"("raisedAtMs":1765000000000,"floating":true})");
  std::vector<FakeWorkbench::Post> posts = f.wb->posts();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].args.kind, "ask");
  EXPECT_EQ(posts[0].args.to, "system");
  EXPECT_EQ(posts[0].args.subject, "Which one?");
  EXPECT_EQ(posts[0].args.body, "");
  EXPECT_TRUE(posts[0].args.wake);
  EXPECT_EQ(posts[0].args.workspace_id, "ws-1");
  EXPECT_EQ(*posts[0].args.payload, pending[0]);
  EXPECT_EQ(f.events_until("ask.waiting"), (std::vector<std::string>{"ask.waiting"}));

  EXPECT_TRUE(f.asks().answer("ask-1", json(R"({"pick":"a"})")));
  EXPECT_FALSE(f.asks().answer("ask-1", json(R"({"pick":"b"})")));
  EXPECT_EQ(asker.get(), AskResult(json(R"({"pick":"a"})")));
  ASSERT_TRUE(eventually([&] { return f.wb->settles().size() == 1; }));
  EXPECT_EQ(f.wb->settles()[0], (Settle{"inbox-1", true, "answered"}));
  EXPECT_EQ(f.events_until("ask.settled"), (std::vector<std::string>{"ask.settled"}));
  EXPECT_TRUE(f.asks().pending().empty());
}

// How a wait ends without an answer, each with its error and the outcome of its inbox copy.
TEST(AskBroker, EndsWithoutAnAnswer) {
  {  // cancelled
    ConsentFixture f;
    JoinAsk asker = ask(f, "Q");
    ASSERT_TRUE(f.cards_waiting(1));
    EXPECT_TRUE(f.asks().cancel("ask-1"));
    EXPECT_FALSE(f.asks().cancel("ask-1"));
    EXPECT_EQ(asker.get(), AskResult(std::unexpect, "cancelled", "the question was cancelled"));
    EXPECT_EQ(f.wb->settles(), (std::vector<Settle>{{"inbox-1", false, "cancelled"}}));
  }
  {  // nobody answers within the time-out of the injected clock
    ConsentFixture f;
    JoinAsk asker = ask(f, "Q");
    ASSERT_TRUE(f.cards_waiting(1));
    ASSERT_TRUE(eventually([&] { return f.clock->alarms() == 1; }));
    f.clock->advance(599s);
    EXPECT_EQ(f.asks().pending().size(), 1u);
    f.clock->advance(1s);
    EXPECT_EQ(asker.get(), AskResult(std::unexpect, "timeout", "the question was not answered in time"));
    EXPECT_EQ(f.wb->settles(), (std::vector<Settle>{{"inbox-1", false, "expired (no answer)"}}));
    EXPECT_FALSE(f.asks().answer("ask-1", Value(true)));
  }
  {  // the broker goes away
    ConsentFixture f;
    JoinAsk asker = ask(f, "Q");
    ASSERT_TRUE(f.cards_waiting(1));
    f.consent.reset();
    EXPECT_EQ(asker.get(), AskResult(std::unexpect, "cancelled", "the question was cleared"));
    EXPECT_EQ(f.wb->settles(), (std::vector<Settle>{{"inbox-1", false, "expired (broker cleared)"}}));
  }
  {  // a time-out past the end of the clock waits without one
    ConsentFixture f;
    f.clock->advance(1s);
    JoinAsk asker = ask(f, "Q", std::nullopt, true, std::chrono::nanoseconds::max());
    ASSERT_TRUE(f.cards_waiting(1));
    EXPECT_EQ(f.clock->alarms(), 0u);
    EXPECT_TRUE(f.asks().answer("ask-1", Value("fine")));
    EXPECT_EQ(asker.get(), AskResult(Value("fine")));
  }
}

// An asker whose task is freed while it waits leaves nothing behind.
TEST(AskBroker, AskerThatStopsWaitingLeavesNoEntry) {
  ConsentFixture f;
  {
    orvex_engine::Engine other(1);
    auto asker = orvex_engine::spawn(
        other, in_run("job-7", f.asks().raise("task:t1", "Q", kFields, std::nullopt)));
    ASSERT_TRUE(f.cards_waiting(1));
    f.events_until("ask.waiting");
    other.shutdown();
  }
  EXPECT_TRUE(f.asks().pending().empty());
  ASSERT_TRUE(eventually([&] { return f.wb->settles().size() == 1; }));
  EXPECT_EQ(f.wb->settles()[0], (Settle{"inbox-1", false, "cancelled (nobody waits for it)"}));
  EXPECT_EQ(f.wb->resumed(), (std::vector<std::string>{"job-7"}));
  EXPECT_EQ(f.event_names(), (std::vector<std::string>{"ask.settled"}));
}

// Cards are tied to the run they were raised in: the job is parked and resumed, and cancelling a
// run cancels its own cards only, never those of a run whose id merely begins with it.
TEST(AskBroker, CardsFollowTheirRun) {
  ConsentFixture f;
  JoinAsk one = ask(f, "first", "job-1");
  ASSERT_TRUE(f.cards_waiting(1));
  JoinAsk twelve = ask(f, "second", "job-12");
  ASSERT_TRUE(f.cards_waiting(2));
  JoinAsk package = ask(f, "third", "app:notes");
  ASSERT_TRUE(f.cards_waiting(3));

  std::vector<Value> pending = f.asks().pending();
  EXPECT_EQ(pending[0].find("jobId")->as_string(), "job-1");
  EXPECT_TRUE(pending[2].find("jobId")->is_null());  // a package's run parks no job
  EXPECT_TRUE(eventually([&] { return f.wb->parked().size() == 2; }));  // parked just after each insert
  EXPECT_EQ(f.wb->parked(), (std::vector<Park>{{"job-1", "ask", "first"}, {"job-12", "ask", "second"}}));

  EXPECT_EQ(f.asks().cancel_for_run("job-1"), 1u);
  EXPECT_EQ(one.get(), AskResult(std::unexpect, "cancelled", "the question was cancelled"));
  EXPECT_EQ(card_ids(f.asks().pending()), "ask-2 ask-3 ");
  EXPECT_EQ(f.wb->resumed(), (std::vector<std::string>{"job-1"}));

  EXPECT_EQ(f.asks().cancel_for_run("job-12"), 1u);
  EXPECT_EQ(f.asks().cancel_for_run("job-12"), 0u);
  EXPECT_TRUE(f.asks().answer("ask-3", Value(1)));
  EXPECT_EQ(twelve.get().error().code, "cancelled");
  EXPECT_EQ(package.get(), AskResult(Value(1)));
  EXPECT_EQ(current_run(), std::nullopt);  // the tie never leaks out of its task
}

// A task's runs share the prefix of their ids: cancelling under it withdraws the cards of every
// one of them, and of nothing else.
TEST(AskBroker, CancellingUnderAPrefixTakesEveryRunOfATask) {
  ConsentFixture f;
  // Each card waits before the next is raised, so that the ids follow the order of the asks.
  JoinAsk first = ask(f, "first", "task-t1-r1-aa");
  ASSERT_TRUE(f.cards_waiting(1));
  JoinAsk second = ask(f, "second", "task-t1-r2-bb");
  ASSERT_TRUE(f.cards_waiting(2));
  JoinAsk other = ask(f, "third", "task-t12-r1-cc");
  ASSERT_TRUE(f.cards_waiting(3));
  EXPECT_EQ(f.asks().cancel_for_runs_under(""), 0u);
  EXPECT_EQ(f.asks().cancel_for_runs_under("task-t1-"), 2u);
  EXPECT_EQ(first.get().error().code, "cancelled");
  EXPECT_EQ(second.get().error().code, "cancelled");
  ASSERT_EQ(card_ids(f.asks().pending()), "ask-3 ");
  ASSERT_TRUE(f.asks().answer("ask-3", Value(2)));
  EXPECT_EQ(other.get(), AskResult(Value(2)));
}

TEST(AskBroker, ListsIdsAsText) {
  ConsentFixture f;
  std::vector<JoinAsk> askers;
  for (int i = 0; i < 11; ++i) {
    askers.push_back(ask(f, "Q" + std::to_string(i)));
    ASSERT_TRUE(f.cards_waiting(askers.size()));
  }
  EXPECT_EQ(card_ids(f.asks().pending()), "ask-1 ask-10 ask-11 ask-2 ask-3 ask-4 ask-5 ask-6 ask-7 ask-8 ask-9 ");
  EXPECT_EQ(f.asks().cards().size(), 11u);
  for (int i = 1; i <= 11; ++i) EXPECT_TRUE(f.asks().cancel("ask-" + std::to_string(i)));
  for (JoinAsk& asker : askers) EXPECT_FALSE(asker.get());
}

// A card that does not float waits quietly: no event, no layer, an inbox copy that does not wake.
TEST(AskBroker, CardThatDoesNotFloatWaitsQuietly) {
  ConsentFixture f;
  JoinAsk asker = ask(f, "Update?", std::nullopt, false);
  ASSERT_TRUE(f.cards_waiting(1));
  EXPECT_FALSE(f.asks().pending()[0].find("floating")->as_bool());
  EXPECT_FALSE(f.wb->posts()[0].args.wake);
  EXPECT_TRUE(f.asks().answer("ask-1", Value("later")));
  EXPECT_EQ(asker.get(), AskResult(Value("later")));
  EXPECT_TRUE(f.event_names().empty());
  EXPECT_EQ(f.wb->layer_placements(), 0u);
}

// Without a core: no copy, no job marks; the card still waits and is answered.
TEST(AskBroker, WorksWithoutACore) {
  ConsentFixture f(false);
  JoinAsk asker = ask(f, "Q", "job-1");
  ASSERT_TRUE(f.cards_waiting(1));
  EXPECT_TRUE(f.asks().answer("ask-1", Value("yes")));
  EXPECT_EQ(asker.get(), AskResult(Value("yes")));
  EXPECT_TRUE(f.wb->posts().empty());
  EXPECT_TRUE(f.wb->parked().empty());
  EXPECT_TRUE(f.wb->resumed().empty());
}

TEST(AskBroker, ReapsCopiesLeftByAnEarlierRun) {
  ConsentFixture f;
  f.wb->set_pending("ask", {"ev-9"});
  orvex_engine::block_on(f.engine, f.asks().reap_orphans(*f.wb));
  EXPECT_EQ(f.wb->settles(), (std::vector<Settle>{{"ev-9", false, "expired (restart)"}}));
}

TEST(CheckFields, AcceptsCardsAndNamesTheFirstFault) {
  struct Case {
    const char* fields;
    std::optional<std::string> error;
  } cases[] = {
      {"null", std::nullopt},
      {"[]", std::nullopt},
      {R"([{"kind":"choice","id":"x","options":[{"value":"a","label":"A"}]}])", std::nullopt},
      {R"([{"kind":"text","id":"t","label":"Name"},{"kind":"note","id":"n","label":"Hi"}])", std::nullopt},
      {R"({"kind":"text"})", "`fields` must be an array of AskField"},
      {R"([{"kind":"multi","id":"x","options":[{"value":"a","label":"A"}]}])", "fields[0]: needs a string `label`"},
      {R"([{"kind":"text","id":"t","label":"L"},{"kind":"slider","id":"s"}])",
       R"(fields[1]: `kind` must be "choice", "multi", "text" or "note")"},
      {R"([{"id":"s"}])", R"(fields[0]: `kind` must be "choice", "multi", "text" or "note")"},
      {R"([{"kind":"text","id":"","label":"L"}])", "fields[0]: needs a string `id`"},
      {R"([{"kind":"text","id":7,"label":"L"}])", "fields[0]: needs a string `id`"},
      {R"([{"kind":"choice","id":"c","options":[]}])", "fields[0]: `options` must be a non-empty list of { value, label }"},
      {R"([{"kind":"choice","id":"c","options":[{"value":"a"}]}])",
       "fields[0]: `options` must be a non-empty list of { value, label }"},
      {R"([{"kind":"multi","id":"m","label":"M","options":"a,b"}])",
       "fields[0]: `options` must be a non-empty list of { value, label }"},
      {R"([7])", R"(fields[0]: `kind` must be "choice", "multi", "text" or "note")"},
  };
  for (const Case& c : cases) EXPECT_EQ(check_fields(json(c.fields)), c.error) << c.fields;
}

TEST(AskCommands, RaiseAnswerCancelAndPending) {
  ConsentFixture f;
  const orvex_wm_types::caller::Caller caller = orvex_wm_types::caller::Caller::Console{};

  auto refused = orvex_engine::block_on(
      f.engine, commands::raise(*f.wb, caller, json(R"({"title":"T","fields":[{"kind":"multi","id":"m"}]})")));
  EXPECT_EQ(refused, orvex_wm_types::error::Result<Value>(std::unexpect, "invalid_args",
                                                          "ask.raise: fields[0]: needs a string `label`"));
  EXPECT_EQ(orvex_engine::block_on(f.engine, commands::raise(*f.wb, caller, json(R"({"fields":[]})"))).error().code,
            "invalid_args");
  EXPECT_TRUE(f.asks().pending().empty());

  auto raised = orvex_engine::spawn(f.engine, commands::raise(*f.wb, caller, json(R"({"title":"T","fields":[]})")));
  ASSERT_TRUE(f.cards_waiting(1));
  EXPECT_EQ(f.asks().pending()[0].find("from")->as_string(), "console");
  EXPECT_EQ(commands::pending(*f.wb)->find("pending")->as_array(), f.asks().pending());
  EXPECT_EQ(commands::answer(*f.wb, json(R"({"id":"ask-1","answer":{"ok":true}})")),
            orvex_wm_types::error::Result<Value>(json(R"({"answered":true})")));
  EXPECT_EQ(raised.get(), orvex_wm_types::error::Result<Value>(json(R"({"answered":true,"answer":{"ok":true}})")));
  EXPECT_EQ(f.wb->state_pushes(), 1u);
  EXPECT_EQ(commands::answer(*f.wb, json(R"({"id":"ask-1","answer":1})")),
            orvex_wm_types::error::Result<Value>(json(R"({"answered":false})")));
  EXPECT_EQ(f.wb->state_pushes(), 1u);
  EXPECT_EQ(commands::cancel(*f.wb, json(R"({"id":"ask-1"})")),
            orvex_wm_types::error::Result<Value>(json(R"({"cancelled":false})")));
  EXPECT_EQ(commands::cancel(*f.wb, json(R"({})")).error().code, "invalid_args");
}

// A question about a window marks it while the card waits and clears the mark however the wait
// ends, before the asker has its reply; a question about no window marks nothing.
TEST(AskCommands, RaiseMarksItsWindowWhileTheQuestionWaits) {
  using Attention = FakeWorkbench::Attention;
  struct Case {
    std::string_view name;
    std::function<void(ConsentFixture&)> end;
    std::string reply;  // the value, or "code: message"
  };
  const Case cases[] = {
      {"answered", [](ConsentFixture& f) { EXPECT_TRUE(f.asks().answer("ask-1", Value("yes"))); },
       R"({"answered":true,"answer":"yes"})"},
      {"cancelled", [](ConsentFixture& f) { EXPECT_TRUE(f.asks().cancel("ask-1")); },
       R"({"answered":false,"reason":"the question was cancelled"})"},
      {"timed out",
       [](ConsentFixture& f) {
         ASSERT_TRUE(eventually([&] { return f.clock->alarms() == 1; }));
         f.clock->advance(kAskTimeout);
       },
       R"({"answered":false,"reason":"the question was not answered in time"})"},
  };
  const orvex_wm_types::caller::Caller caller = orvex_wm_types::caller::Caller::Console{};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConsentFixture f;
    auto raised = orvex_engine::spawn(
        f.engine, commands::raise(*f.wb, caller, json(R"({"title":"T","fields":[],"windowId":"p2"})")));
    ASSERT_TRUE(f.cards_waiting(1));
    EXPECT_EQ(f.wb->attention(), (std::vector<Attention>{{"p2", true}}));
    c.end(f);
    const auto reply = raised.get();
    EXPECT_EQ(reply ? orvex_json::to_json(*reply) : reply.error().code + ": " + reply.error().message, c.reply);
    EXPECT_EQ(f.wb->attention(), (std::vector<Attention>{{"p2", true}, {"p2", false}}));
  }
  {  // the asker stops waiting
    ConsentFixture f;
    {
      orvex_engine::Engine other(1);
      auto raised = orvex_engine::spawn(
          other, commands::raise(*f.wb, caller, json(R"({"title":"T","fields":[],"windowId":"p2"})")));
      ASSERT_TRUE(f.cards_waiting(1));
      other.shutdown();
    }
    ASSERT_TRUE(eventually([&] { return f.wb->attention().size() == 2; }));
    EXPECT_EQ(f.wb->attention(), (std::vector<Attention>{{"p2", true}, {"p2", false}}));
  }
  {  // no window, no mark; a refused field list marks nothing either
    ConsentFixture f;
    EXPECT_FALSE(orvex_engine::block_on(f.engine, commands::raise(*f.wb, caller,
                                                                  json(R"({"title":"T","fields":[7],"windowId":"p2"})")))
                     .has_value());
    auto raised = orvex_engine::spawn(f.engine, commands::raise(*f.wb, caller, json(R"({"title":"T","fields":[]})")));
    ASSERT_TRUE(f.cards_waiting(1));
    EXPECT_TRUE(f.asks().answer("ask-1", Value(1)));
    EXPECT_TRUE(raised.get().has_value());
    EXPECT_TRUE(f.wb->attention().empty());
  }
}

// One caller's cards of every kind share one bound: questions count with permission requests,
// and a card past the bound of either kind is refused at once without a card, while another
// caller still asks.
TEST(AskCommands, QuestionsCountTowardTheBoundOfCardsWithPermissionRequests) {
  namespace security = orvex_consent::security;
  using orvex_wm_types::caller::Caller;
  struct Case {
    std::string_view name;
    std::size_t requests;   // permission requests waiting first
    std::size_t questions;  // then questions
    bool next_is_question;
  };
  constexpr std::size_t kBound = security::kWaitingPerCaller;
  const Case cases[] = {
      {"questions alone, one more question", 0, kBound, true},
      {"questions alone, then a request", 0, kBound, false},
      {"requests and questions, one more question", kBound - 3, 3, true},
      {"requests alone, then a question", kBound, 0, true},
      {"one short of the bound, a question has its card", kBound - 1, 0, true},
  };
  const Caller console = Caller::Console{};
  const auto request = [] {
    orvex_desktop_permissions::PermissionRequest asked;
    asked.requester = "console";
    asked.capability = "fs.read";
    asked.subject = "/srv/a";
    return asked;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConsentFixture f;
    std::vector<orvex_engine::JoinHandle<security::Outcome>> asked;
    std::vector<orvex_engine::JoinHandle<orvex_wm_types::error::Result<Value>>> questions;
    for (std::size_t i = 0; i < c.requests; ++i) asked.push_back(orvex_engine::spawn(f.engine, f.broker().request_from_caller(request())));
    ASSERT_TRUE(f.requests_waiting(c.requests));
    for (std::size_t i = 0; i < c.questions; ++i) {
      questions.push_back(orvex_engine::spawn(f.engine, commands::raise(*f.wb, console, json(R"({"title":"T","fields":[]})"))));
      ASSERT_TRUE(f.cards_waiting(i + 1));
    }
    const bool full = c.requests + c.questions >= kBound;
    if (c.next_is_question) {
      auto next = orvex_engine::spawn(f.engine, commands::raise(*f.wb, console, json(R"({"title":"more","fields":[]})")));
      if (full) {
        const auto refused = next.get();
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().code, "limit");
        EXPECT_EQ(refused.error().message, security::too_many_text("console"));
        EXPECT_EQ(f.asks().pending().size(), c.questions) << "no card was raised";
      } else {
        ASSERT_TRUE(f.cards_waiting(c.questions + 1));
        questions.push_back(std::move(next));
      }
    } else {
      const security::Outcome refused = orvex_engine::block_on(f.engine, f.broker().request_from_caller(request()));
      EXPECT_TRUE(refused.too_many);
      EXPECT_EQ(f.broker().pending_details().size(), c.requests) << "no card was raised";
    }
    // Another caller asks all the same (named: the spawned question reads its caller when it runs).
    const Caller external = Caller::External{};
    auto other = orvex_engine::spawn(f.engine, commands::raise(*f.wb, external, json(R"({"title":"O","fields":[]})")));
    ASSERT_TRUE(f.cards_waiting(questions.size() + 1));
    for (const Value& card : f.asks().pending()) EXPECT_TRUE(f.asks().answer(*card.string_at("id"), Value(true)));
    for (const auto& detail : f.broker().pending_details()) f.broker().resolve(detail.request.id, false, std::nullopt);
    for (auto& question : questions) EXPECT_TRUE(question.get().has_value());
    EXPECT_TRUE(other.get().has_value());
    for (auto& waiting : asked) EXPECT_FALSE(waiting.get().too_many);
  }
}

// The consent state: attached once, and its card queue mixes requests and questions in order.
TEST(ConsentState, AttachesOnceAndQueuesWaitingCards) {
  ConsentFixture f;
  EXPECT_TRUE(f.consent->waiting_cards().empty());
  auto other = std::make_shared<FakeWorkbench>();
  f.consent->attach(other);
  EXPECT_EQ(f.asks().core().get(), f.wb.get());

  // Through a shared reference the stores are the core's own.
  std::shared_ptr<workbench::Workbench> shared = f.wb;
  EXPECT_EQ(shared->security().get(), f.consent->security.get());
  EXPECT_EQ(shared->asks().get(), f.consent->asks.get());
  EXPECT_EQ(&shared->grants(), &f.consent->grants);

  JoinAsk asker = ask(f, "Q");
  ASSERT_TRUE(f.cards_waiting(1));
  f.clock->advance(1s);
  auto raiser = orvex_engine::spawn(
      f.engine, f.broker().request_from_caller(orvex_consent::testing::request_for("net.fetch", "example.org", {})));
  ASSERT_TRUE(f.requests_waiting(1));
  auto cards = f.consent->waiting_cards();
  ASSERT_EQ(cards.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<orvex_desktop_permissions::waiting::AskCard>(cards[0]));
  EXPECT_TRUE(std::holds_alternative<orvex_desktop_permissions::PermissionRequest>(cards[1]));
  EXPECT_TRUE(f.asks().cancel("ask-1"));
  EXPECT_TRUE(f.broker().resolve("perm-1", false, std::nullopt));
  asker.get();
  raiser.get();
}

}  // namespace
}  // namespace orvex_consent::asks
