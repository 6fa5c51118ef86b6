// The chat's transcript record in the long-term memory: the conversions between chat entries and
// stored messages, and the record on a real memory store (write order, resets, replay, what the
// memory has observed, flushing behind a held store, a stopped writer, failed writes, key masking).
#include "desktop/memory-engine/dag_record.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "libs/ai/memory-service/conversations.h"
#include "desktop/chat/chat.h"
#include "desktop/memory-engine/tests/gated_store.h"
#include "libs/ai/memory-service/tests/memory_fixture.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/json/json.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/eventually.h"
#include "libs/testing/files.h"

namespace orvex_memory_engine::dag_record {
namespace {

using orvex_chat::chat::stamp::Actor;
using orvex_chat::chat::stamp::Origin;
using orvex_chat::chat::stamp::Role;
using orvex_chat::chat::stamp::Trust;
using orvex_json::Value;
using record::Call;
using record::Said;
using record::Stamp;
using record::Uuid;
namespace model = rurodi_model::model;
namespace session_record = orvexcode_message::session_record;

Value json(std::string_view text) { return orvex_json::read(text).value(); }

Stamp stamp_of(std::optional<Role> role, std::optional<Actor> actor = Actor::Person, std::optional<Trust> trust = Trust::Host) {
  Stamp s;
  s.role = role;
  s.actor = actor;
  s.trust = trust;
  return s;
}

Said said(model::Message message, std::uint64_t index, std::optional<Role> role) {
  Said s;
  s.stamp = stamp_of(role);
  s.message = std::move(message);
  s.time = 1'700'000'000'000 + index;
  s.id = Uuid::new_v4();
  s.index = index;
  return s;
}
Said user(std::string text, std::uint64_t index) { return said(model::UserMessage{std::move(text)}, index, Role::User); }
Said reply(std::string text, std::uint64_t index) {
  return said(model::AssistantMessage{std::move(text), {}}, index, Role::Assistant);
}

Call call(std::string code, std::optional<record::Outcome> outcome, std::optional<std::uint64_t> at = std::nullopt) {
  Call c;
  c.at = at;
  c.name = "run-1";
  c.input = std::move(code);
  c.stamp = stamp_of(std::nullopt, Actor::Assistant, Trust::Workbench);
  c.id = Uuid::new_v4();
  c.started = 1'700'000'000'000;
  if (outcome) c.finished = record::Finished{false, 0, std::move(*outcome), 42};
  return c;
}

// ---- conversions ----

TEST(TranscriptConversions, ClipsToolTextsAndCallLines) {
  const std::string long_text(5000, 'x');
  const Value big(long_text);
  const std::string compact = orvex_json::to_string(big);
  EXPECT_EQ(text_of(model::ToolMessage{"t1", "run", big}), compact.substr(0, 4000) + "\u2026");
  EXPECT_EQ(text_of(model::ToolMessage{"t1", "run", json(R"({"a": [1, 2]})")}), R"({"a":[1,2]})");
  EXPECT_EQ(text_of(model::AssistantMessage{std::nullopt, {}}), "");
  EXPECT_EQ(text_of(model::UserMessage{"hi"}), "hi");
  // Counted in characters, not bytes.
  EXPECT_EQ(clip("\u00e9\u00e9\u00e9", 2), "\u00e9\u00e9\u2026");
  EXPECT_EQ(clip("\u00e9\u00e9", 2), "\u00e9\u00e9");

  struct Row {
    std::string name;
    Call call;
    std::string line;
  };
  const std::string c300(300, 'c');
  const std::vector<Row> rows = {
      {"ran", call("let a = 1;\r\nreturn a;", record::Outcome::value(json(R"({"v": 1})"))), "Ran `let a = 1;`: {\"v\":1}"},
      {"failed", call("boom()", record::Outcome::failed("it broke")), "Ran `boom()`: failed: it broke"},
      {"no outcome", call("wait()", record::Outcome::none()), "Ran `wait()`"},
      {"running", call("wait()", std::nullopt), "Ran `wait()`"},
      {"300 characters stay", call(c300 + "\nmore", std::nullopt), "Ran `" + c300 + "`"},
      {"301 are cut", call(c300 + "d", std::nullopt), "Ran `" + c300 + "\u2026`"},
      {"long result cut", call("x", record::Outcome::value(Value(std::string(400, 'r')))),
       "Ran `x`: \"" + std::string(299, 'r') + "\u2026"},
      {"long error cut", call("x", record::Outcome::failed(std::string(301, 'e'))),
       "Ran `x`: failed: " + std::string(300, 'e') + "\u2026"},
  };
  for (const Row& row : rows) EXPECT_EQ(call_line(row.call), row.line) << row.name;
}

TEST(TranscriptConversions, Audience) {
  const Origin public_alice = Origin::public_chat("twitch", " alice ", std::nullopt);
  const Origin public_blank = Origin::public_chat("twitch", "  ", std::nullopt);
  struct Row {
    std::string name;
    Stamp stamp;
    Audience audience;
  };
  auto with = [](std::optional<Trust> trust, std::optional<Origin> origin, std::optional<Actor> actor) {
    Stamp s;
    s.trust = trust;
    s.origin = std::move(origin);
    s.actor = actor;
    return s;
  };
  const std::vector<Row> rows = {
      {"public chat sender", with(Trust::Outside, public_alice, std::nullopt), Audience::viewer("alice")},
      {"empty sender", with(Trust::Outside, public_blank, std::nullopt), Audience::withheld()},
      {"outside, not a public chat", with(Trust::Outside, std::nullopt, Actor::Person), Audience::withheld()},
      {"workbench trust", with(Trust::Workbench, std::nullopt, Actor::Unknown), Audience::host()},
      {"host trust", with(Trust::Host, std::nullopt, std::nullopt), Audience::host()},
      {"origin's trust", with(std::nullopt, public_alice, std::nullopt), Audience::viewer("alice")},
      {"workbench actor, no trust", with(std::nullopt, std::nullopt, Actor::Workbench), Audience::withheld()},
      {"unknown actor", with(std::nullopt, std::nullopt, Actor::Unknown), Audience::withheld()},
      {"no actor", with(std::nullopt, std::nullopt, std::nullopt), Audience::withheld()},
      {"person", with(std::nullopt, std::nullopt, Actor::Person), Audience::host()},
      {"runtime", with(std::nullopt, std::nullopt, Actor::Runtime), Audience::host()},
  };
  for (const Row& row : rows) EXPECT_EQ(audience(row.stamp), row.audience) << row.name;
}

TEST(TranscriptConversions, ChatValuesAndBack) {
  Said s = user("hello", 3);
  s.id = Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e").value();
  s.calls = {Uuid::parse("7c9e6679-7425-40de-944b-e07fc1f90ae7").value()};
  s.time = 1234;
  EXPECT_EQ(orvex_json::to_string(said_json(s)),
            R"({"kind":"message","id":"0f8fad5b-d9cb-469f-a165-70867728950e","at_ms":1234,)"
            R"("stamp":{"actor":"person","trust":"host","role":"user"},"message":{"role":"user","content":"hello"},)"
            R"("claims":["7c9e6679-7425-40de-944b-e07fc1f90ae7"]})");
  auto back = said_of(said_json(s), 0);
  ASSERT_TRUE(back);
  Said expected = s;
  expected.index = 0;  // the turn is the caller's
  EXPECT_EQ(*back, expected);

  Call c = call("go()", record::Outcome::value(json("[1]")), 3);
  c.id = s.calls[0];
  c.message = s.id;
  c.started = 99;
  EXPECT_EQ(orvex_json::to_string(call_json(c)),
            R"({"id":"7c9e6679-7425-40de-944b-e07fc1f90ae7","turn":3,"message":"0f8fad5b-d9cb-469f-a165-70867728950e",)"
            R"x("code":"go()","run_id":"run-1","started_ms":99,"stamp":{"actor":"assistant","trust":"workbench"},)x"
            R"("outcome":{"ran":[1]},"ms":42})");
  EXPECT_EQ(call_of(call_json(c)), c);
  Call failed = call("f()", record::Outcome::failed("no"));
  EXPECT_NE(orvex_json::to_string(call_json(failed)).find(R"("turn":null,"message":null)"), std::string::npos);
  EXPECT_EQ(call_of(call_json(failed)), failed);
  // No outcome: "ms" is null as well.
  Call none = call("n()", record::Outcome::none());
  EXPECT_EQ(*call_json(none).find("ms"), Value(nullptr));
  EXPECT_EQ(*call_json(none).find("outcome"), Value(nullptr));

  // Broken inputs.
  Value base = said_json(s);
  for (const std::string_view key : {"id", "message", "stamp", "at_ms"}) {
    Value broken = base;
    broken.as_object().erase(key);
    EXPECT_FALSE(said_of(broken, 0)) << "without " << key;
  }
  Value bad_id = base;
  bad_id.as_object().set("id", "not-a-uuid");
  EXPECT_FALSE(said_of(bad_id, 0));
  Value bad_claims = base;
  bad_claims.as_object().set("claims", json(R"(["nope", 3, "7c9e6679-7425-40de-944b-e07fc1f90ae7"])"));
  ASSERT_TRUE(said_of(bad_claims, 0));
  EXPECT_EQ(said_of(bad_claims, 0)->calls, s.calls);
  Value no_claims = base;
  no_claims.as_object().erase("claims");
  EXPECT_TRUE(said_of(no_claims, 0)->calls.empty());

  Value call_base = call_json(c);
  for (const std::string_view key : {"id", "code", "run_id", "started_ms", "stamp"}) {
    Value broken = call_base;
    broken.as_object().erase(key);
    EXPECT_FALSE(call_of(broken)) << "without " << key;
  }
  for (const std::string_view outcome : {"null", R"({"other": 1})", R"({"failed": 3})"}) {
    Value odd = call_base;
    odd.as_object().set("outcome", json(outcome));
    auto read = call_of(odd);
    ASSERT_TRUE(read && read->finished) << outcome;
    EXPECT_TRUE(read->finished->outcome.is_none()) << outcome;
  }
}

TEST(TranscriptConversions, MetadataOnTheFirstTextPart) {
  const memory_service::memory::external::ReplyAuthor author{"orvex", "orvex", "fast-lane"};
  auto message = memory_service::memory::external::user_text("conv", author, "hi");
  EXPECT_FALSE(chat_meta(message));
  auto marked = with_meta(message, Audience::viewer("bob"), json(R"({"kind":"message"})"));
  const auto* part = std::get_if<session_record::TextPart>(&marked.parts.at(0));
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(orvex_json::to_string(*part->metadata),
            R"({"audience":{"kind":"viewer","handle":"bob"},"chat":{"kind":"message"}})");
  EXPECT_EQ(chat_meta(marked), json(R"({"kind":"message"})"));

  ChatRecord no_text = message;
  no_text.parts.clear();
  EXPECT_EQ(with_meta(no_text, Audience::host(), json("{}")), no_text);
}

// ---- on a real memory ----

struct Stored {
  bool user;
  std::string content;
  std::optional<std::string> parent;  // a reply's
  std::string id;
};

struct Transcript {
  memory_service::testing::Folder f;
  std::shared_ptr<orvex_testing::GatedStore> gate;
  std::optional<Memory> m;
  orvex_provider::Sources sources;

  explicit Transcript(std::map<std::string, std::string> saved_keys = {}) {
    memory_service::testing::background_engine();
    (void)f.created();
    gate = std::make_shared<orvex_testing::GatedStore>(f.opened());
    m = f.loaded(gate);
    sources.saved_keys = [keys = std::move(saved_keys)] { return keys; };
  }
  std::shared_ptr<DagRecord> open() {
    auto made = f.wait(DagRecord::open(*m, Memory::ContinueOrNew{}, sources));
    EXPECT_TRUE(made) << (made ? "" : made.error().to_string());
    return made ? *made : nullptr;
  }
  // The stored messages of the conversation, in ledger order.
  std::vector<Stored> stored(const std::string& conversation) const {
    return m->state().read([&](const memory_domain::state::MemoryState& s) {
      std::vector<Stored> out;
      for (const auto& message : s.messages) {
        if (message.conversation_id != conversation || !message.canonical) continue;
        const ChatRecord& body = **message.canonical;
        Stored row{std::holds_alternative<session_record::UserMessage>(body.message), message.content, {}, message.id};
        if (const auto* a = std::get_if<session_record::AssistantMessage>(&body.message)) row.parent = a->parent_id;
        if (const auto* u = std::get_if<session_record::UserMessage>(&body.message)) row.id = u->id;
        if (const auto* a = std::get_if<session_record::AssistantMessage>(&body.message)) row.id = a->id;
        out.push_back(std::move(row));
      }
      return out;
    });
  }
  std::vector<std::string> contents(const std::string& conversation) const {
    std::vector<std::string> out;
    for (const Stored& s : stored(conversation)) out.push_back(s.content);
    return out;
  }
};

void flushed(DagRecord& r) {
  auto done = r.flush();
  ASSERT_TRUE(done) << done.error();
}

TEST(TranscriptRecord, ConcurrentAppendsReachTheMemoryInAppendOrder) {
  Transcript t;
  auto r = t.open();
  ASSERT_TRUE(r);
  std::vector<std::thread> threads;
  for (int k = 0; k < 8; ++k) {
    threads.emplace_back([&, k] {
      for (int i = 0; i < 8; ++i) r->append(user("t" + std::to_string(k) + "-" + std::to_string(i), 0));
    });
  }
  for (auto& thread : threads) thread.join();
  ASSERT_TRUE(orvex_testing::eventually([&] { return r->flush().has_value(); }));
  std::vector<std::string> appended;
  for (const Said& s : r->messages(0, r->len())) appended.push_back(std::get<model::UserMessage>(s.message).content);
  ASSERT_EQ(appended.size(), 64u);
  EXPECT_EQ(t.contents(r->conversation_id()), appended);
}

TEST(TranscriptRecord, CallsAreWrittenWhenTheyFinishAndTurnsStartWithAUserMessage) {
  Transcript t;
  auto r = t.open();
  ASSERT_TRUE(r);
  const std::string first = r->conversation_id();
  Call running = call("work()", std::nullopt, 0);
  r->append(user("q1", 0));
  r->append(record::CallBegun{running});
  Call done = running;
  done.finished = record::Finished{false, 0, record::Outcome::value(Value(5)), 7};
  r->append(record::CallFinished{done});
  r->append(record::CallBegun{call("never()", std::nullopt, 0)});
  // A message without a role that is a tool message is a reply.
  r->append(said(model::ToolMessage{"t", "run", Value("ok")}, 1, std::nullopt));
  flushed(*r);
  auto rows = t.stored(first);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1].content, "Ran `work()`: 5");
  EXPECT_FALSE(rows[1].user);
  EXPECT_EQ(rows[1].parent, rows[0].id);
  EXPECT_EQ(rows[2].content, "\"ok\"");
  EXPECT_FALSE(rows[2].user);

  // After a reset the first entry starts the turn even when the assistant said it.
  r->append(record::Cleared{});
  r->append(reply("a-first", 0));
  r->append(reply("a-second", 1));
  flushed(*r);
  const std::string second = r->conversation_id();
  EXPECT_NE(second, first);
  rows = t.stored(second);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(rows[0].user);
  EXPECT_EQ(rows[0].content, "a-first");
  EXPECT_FALSE(rows[1].user);
  EXPECT_EQ(rows[1].parent, rows[0].id);
}

TEST(TranscriptRecord, ReopeningReplaysTheConversationSkippingWhatDoesNotDecode) {
  Transcript t;
  std::vector<Said> messages;
  std::vector<Call> calls;
  std::string conversation;
  {
    auto r = t.open();
    ASSERT_TRUE(r);
    conversation = r->conversation_id();
    r->append(user("first", 0));
    Call c = call("go()", std::nullopt, 1);
    r->append(record::CallBegun{c});
    Said answer = reply("second", 1);
    answer.calls = {c.id};
    r->append(answer);
    flushed(*r);
    // A stored message whose chat value says "message" but has no id.
    const memory_service::memory::external::ReplyAuthor author{"orvex", "orvex", "fast-lane"};
    auto broken = with_meta(memory_service::memory::external::user_text(conversation, author, "broken"),
                            Audience::host(), json(R"({"kind":"message","at_ms":1})"));
    ASSERT_TRUE(t.f.wait(t.m->record(conversation, {{broken, true}})));
    c.finished = record::Finished{false, 0, record::Outcome::failed("bad"), 3};
    r->append(record::CallFinished{c});
    r->append(user("third", 2));
    flushed(*r);
    messages = r->messages(0, r->len());
    calls = r->calls(0, r->len());
  }
  auto again = t.open();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->conversation_id(), conversation);
  EXPECT_EQ(again->len(), 3u);
  EXPECT_EQ(again->messages(0, 3), messages);
  EXPECT_EQ(again->calls(0, 3), calls);
  // The writer goes on from the replayed conversation: a reply joins the last user message.
  again->append(reply("fourth", 3));
  flushed(*again);
  auto rows = t.stored(conversation);
  ASSERT_FALSE(rows.empty());
  EXPECT_FALSE(rows.back().user);
  EXPECT_EQ(rows.back().content, "fourth");
  EXPECT_EQ(rows.back().parent, rows[rows.size() - 2].id);
}

// The chat itself, attached to the record, then a new chat attached to the record reopened: the
// same window, and the call with its outcome and duration.
TEST(TranscriptRecord, AChatAttachedAgainShowsTheSameConversation) {
  using orvex_chat::chat::Chat;
  Transcript t;
  auto clock =
      std::make_shared<orvex_clock::ManualClock>(orvex_clock::WallTime{} + std::chrono::seconds(1'800'000'000));
  orvex_chat::chat::Window shown;
  {
    Chat chat{clock};
    auto r = t.open();
    ASSERT_TRUE(r);
    ASSERT_FALSE(chat.attach_record(r));  // nothing to restore yet
    chat.say("running it", Stamp::on_call());
    const std::uint64_t id = chat.begin(0, "run", "wm.x()", Stamp::on_call());
    clock->advance(std::chrono::milliseconds(250));
    chat.finish_spoken_call(id, record::Outcome::value(Value(3)));
    chat.say("done", Stamp::on_call());
    flushed(*r);
    shown = chat.window();
  }
  Chat again{clock};
  ASSERT_TRUE(again.attach_record(t.open()));
  const orvex_chat::chat::Window window = again.window();
  EXPECT_EQ(window.messages, shown.messages);
  EXPECT_EQ(window.ids, shown.ids);
  EXPECT_EQ(window.stamps, shown.stamps);
  const auto calls = again.calls().open;
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].input, "wm.x()");
  EXPECT_EQ(calls[0].outcome, record::Outcome::value(Value(3)));
  ASSERT_TRUE(calls[0].finished_ms);
  EXPECT_EQ(*calls[0].finished_ms - calls[0].started_ms, 250);
}

TEST(TranscriptRecord, ObservedUptoCountsTheLeadingObservedMessages) {
  Transcript t;
  auto r = t.open();
  ASSERT_TRUE(r);
  for (std::uint64_t i = 0; i < 3; ++i) r->append(user("m" + std::to_string(i), i));
  flushed(*r);
  EXPECT_EQ(r->observed_upto(), 0u);
  std::vector<std::string> ids;
  t.m->state().read([&](const memory_domain::state::MemoryState& s) {
    for (const auto& message : s.messages) ids.push_back(message.id);
  });
  ASSERT_EQ(ids.size(), 3u);
  memory_service::testing::commit(*t.m, memory_domain::dag::payload::Observations{{ids[0], ids[2]}, {}});
  EXPECT_EQ(r->observed_upto(), 1u);  // the walk stops at the first unobserved one
  memory_service::testing::commit(*t.m, memory_domain::dag::payload::Observations{{ids[1]}, {}});
  EXPECT_EQ(r->observed_upto(), 3u);
}

TEST(TranscriptRecord, FlushAnswersWhatIsStillWaitingBehindAHeldMemory) {
  Transcript t;
  auto r = t.open();
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->flush());  // nothing pending
  t.gate->close();
  for (std::uint64_t i = 0; i < 3; ++i) r->append(user("held " + std::to_string(i), i));
  EXPECT_EQ(r->len(), 3u);  // reads never wait for the memory
  auto waiting = r->flush();
  ASSERT_FALSE(waiting);
  EXPECT_EQ(waiting.error(), "3 memory writes are still waiting");
  t.gate->open();
  flushed(*r);
  EXPECT_EQ(t.contents(r->conversation_id()), (std::vector<std::string>{"held 0", "held 1", "held 2"}));
}

TEST(TranscriptRecord, ProblemsOfFailedWritesAndOfAStoppedWriter) {
  auto& log = orvex_testing::captured_log();
  Transcript t;
  auto r = t.open();
  ASSERT_TRUE(r);
  // A write the store cannot make (a full disk) is held: it is made again, never dropped, what
  // comes after it waits behind it, and the problem says so; once the store takes writes again
  // both are written in order and the problem clears.
  log.take();
  t.gate->refuse = true;
  r->append(user("held", 0));
  r->append(user("after", 1));
  t.gate->wait_refused(2);
  const std::optional<std::string> held = r->problem();
  ASSERT_TRUE(held && held->starts_with(kHeld)) << held.value_or("(no problem)");
  const std::string error = held->substr(kHeld.size());
  EXPECT_NE(error.find(std::make_error_code(std::errc::no_space_on_device).message()), std::string::npos) << error;
  EXPECT_EQ(orvex_testing::take_warnings(),
            (std::vector<std::string>{"orvex_memory_engine::dag_record: memory: the chat record could not be written (" +
                                      error + "); it is held and written when it can be"}));
  t.gate->refuse = false;
  flushed(*r);
  EXPECT_EQ(t.contents(r->conversation_id()), (std::vector<std::string>{"held", "after"}));
  EXPECT_EQ(r->problem(), std::nullopt);
  EXPECT_EQ(r->len(), 2u);

  // A writer whose engine has gone.
  std::shared_ptr<DagRecord> orphan;
  {
    orvex_engine::Engine other(1);
    auto made = orvex_engine::block_on(other, DagRecord::open(*t.m, Memory::NewConversation{}, t.sources));
    ASSERT_TRUE(made);
    orphan = *made;
  }
  orphan->append(user("unkept", 0));
  EXPECT_EQ(orphan->problem(), std::string(kWriterStopped));
  EXPECT_EQ(orphan->len(), 1u);
  EXPECT_EQ(orphan->flush(), std::unexpected(std::string(kWriterStopped)));
}

// Entries held behind a full disk are counted as they are held, in a file beside the notes that
// was made while there was room, and the flush says they are lost if the program stops; a stop
// while they are held leaves that count, which the next open says in the log and as its problem
// until something is kept again.
TEST(TranscriptRecord, HeldEntriesAreCountedAndAStopThatLosesThemIsSaidAtTheNextOpen) {
  auto& log = orvex_testing::captured_log();
  Transcript t;
  const std::filesystem::path notes = t.f.dir.path() / "chat-notes.json";
  const std::filesystem::path counted = t.f.dir.path() / std::string(kHeldFile);
  const auto open_with_notes = [&] {
    auto made = t.f.wait(DagRecord::open(*t.m, Memory::ContinueOrNew{}, t.sources, notes));
    EXPECT_TRUE(made);
    return made ? *made : nullptr;
  };
  {
    auto r = open_with_notes();
    ASSERT_TRUE(r);
    EXPECT_EQ(std::filesystem::file_size(counted), kHeldFileBytes);
    EXPECT_EQ(r->held(), 0u);
    t.gate->refuse = true;
    r->append(user("kept at the next start? no", 0));
    r->append(user("nor this one", 1));
    t.gate->wait_refused(2);  // held, and tried again
    EXPECT_EQ(r->held(), 2u);
    EXPECT_NE(orvex_testing::read_file(counted).find("\"held\":2"), std::string::npos) << orvex_testing::read_file(counted);
    EXPECT_EQ(std::filesystem::file_size(counted), kHeldFileBytes);
    const auto flushed = r->flush();
    ASSERT_FALSE(flushed);
    EXPECT_TRUE(flushed.error().starts_with("2 entries of the conversation are held unwritten")) << flushed.error();
    log.take();
  }
  // The record went with the disk still full: what it held is lost, and the next open (of the
  // profile's next run, on a disk with room) says so.
  Transcript next;
  auto opened = next.f.wait(DagRecord::open(*next.m, Memory::ContinueOrNew{}, next.sources, notes));
  ASSERT_TRUE(opened);
  std::shared_ptr<DagRecord> again = *opened;
  ASSERT_TRUE(again);
  const std::optional<std::string> problem = again->problem();
  ASSERT_TRUE(problem) << "no problem";
  EXPECT_TRUE(problem->starts_with("Lost: 2 entries of the conversation, held unwritten when Orvex last stopped"))
      << *problem;
  bool said = false;
  for (const std::string& line : orvex_testing::take_warnings()) said = said || line.find("Lost: 2 entries") != std::string::npos;
  EXPECT_TRUE(said);
  EXPECT_NE(orvex_testing::read_file(counted).find("\"held\":0"), std::string::npos);
  again->append(user("kept", 0));
  flushed(*again);
  EXPECT_EQ(again->problem(), std::nullopt);
}

// The chat's request records and timings come back with the conversation they were made in,
// masked as the messages are; another conversation's notes, and a file that is not notes, do not.
TEST(TranscriptRecord, TheChatsNotesComeBackWithTheirConversation) {
  using orvex_chat::chat::Chat;
  using orvex_chat::chat::usage::Timing;
  const std::string key = "zq-saved-4c1d7e9a2b6f0e3a8d5c";
  Transcript t({{"custom", key}});
  const std::filesystem::path file = t.f.dir.path() / "chat-notes.json";
  const auto open = [&] {
    auto made = t.f.wait(DagRecord::open(*t.m, Memory::ContinueOrNew{}, t.sources, file));
    EXPECT_TRUE(made);
    return made ? *made : nullptr;
  };
  auto clock =
      std::make_shared<orvex_clock::ManualClock>(orvex_clock::WallTime{} + std::chrono::seconds(1'800'000'000));
  const Timing timing{.task_ms = 40, .ms = 1200, .input_tokens = 300, .output_tokens = 20};
  {
    Chat chat{clock};
    auto r = open();
    ASSERT_TRUE(r);
    (void)chat.attach_record(r);
    chat.say("what is tea", Stamp::on_call());
    chat.record_exchange(1, "request", json(R"({"system": "key )" + key + R"("})"));
    chat.record_exchange(1, "retry", json(R"({"attempt": 2})"));
    chat.say("a drink", Stamp::on_call());
    chat.record_usage(1, timing, std::nullopt);
    flushed(*r);
  }
  EXPECT_EQ(orvex_testing::read_file(file).find(key), std::string::npos);
  {
    Chat again{clock};
    ASSERT_TRUE(again.attach_record(open()));
    const auto held = again.request_at(1);
    ASSERT_TRUE(held);
    const std::string text = orvex_json::to_string(*held);
    EXPECT_EQ(text.find(key), std::string::npos) << text;
    EXPECT_EQ(text.rfind(R"({"request":{"system":"key )", 0), 0u) << text;
    EXPECT_NE(text.find(R"("retry":{"attempt":2})"), std::string::npos) << text;
    EXPECT_EQ(again.usage().timings, (std::map<std::uint64_t, Timing>{{1, timing}}));
    // A new conversation: its notes start empty, and the old conversation's are not its own.
    auto r = again.attached_record();
    again.clear();
    flushed(*std::static_pointer_cast<DagRecord>(r));
  }
  {
    Chat after{clock};
    (void)after.attach_record(open());
    EXPECT_FALSE(after.request_at(1));
    EXPECT_TRUE(after.usage().timings.empty());
  }
  orvex_testing::write_file(file, "not notes");
  Chat broken{clock};
  (void)broken.attach_record(open());
  EXPECT_TRUE(broken.usage().timings.empty());
  EXPECT_FALSE(std::filesystem::exists(file));  // kept aside, never read as notes again
}

TEST(TranscriptRecord, SavedKeysNeverReachTheLedger) {
  const std::string key = "zq-saved-7f3a9c1e5b2d8f4a6c0e";
  Transcript t({{"custom", key}});
  auto r = t.open();
  ASSERT_TRUE(r);
  r->append(user("use " + key + " please", 0));
  Call c = call("fetch('" + key + "')", record::Outcome::value(json(R"({"token": ")" + key + R"("})")), 0);
  r->append(record::CallFinished{c});
  r->append(said(model::ToolMessage{"t", "run", json(R"({"echo": ")" + key + R"("})")}, 1, Role::Tool));
  flushed(*r);
  std::ifstream in(t.f.path / "dag.jsonl");
  std::stringstream whole;
  whole << in.rdbuf();
  ASSERT_FALSE(whole.str().empty());
  EXPECT_EQ(whole.str().find(key), std::string::npos);
  EXPECT_NE(whole.str().find("use "), std::string::npos);
  // The chat's own copy keeps the text as it was said.
  EXPECT_EQ(std::get<model::UserMessage>(r->messages(0, 1).at(0).message).content, "use " + key + " please");
}

}  // namespace
}  // namespace orvex_memory_engine::dag_record
