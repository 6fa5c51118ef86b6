// The memory commands: the request context's reader, the gates of every command for every kind of
// asker (with the memory closed, so a command let through answers "unavailable"), and the
// commands on a real engine opened on a temporary profile, its states made by commits.
#include "desktop/memory-engine/wires.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "desktop/memory-engine/tools.h"
#include "libs/ai/memory-domain/dag_payload.h"
#include "libs/ai/memory-service/memory.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/json.h"
#include "libs/testing/files.h"
#include "libs/testing/no_stage_models.h"

namespace orvex_memory_engine::wires {
namespace {

namespace payload = memory_domain::dag::payload;
using memory_domain::models::WikiOp;
using memory_domain::models::WikiOpType;
using orvex_json::Value;

Value json(std::string_view text) { return orvex_json::read(text).value(); }
std::string text(const Value& v) { return orvex_json::to_string(v); }

// ---- the reader ----

TEST(MemoryContext, ReaderOfTheOrigin) {
  using P = Origin;
  const Origin ann = P::public_chat("twitch", "@ann", "m1");
  const struct {
    std::string_view name;
    std::optional<Origin> origin;
    bool live_turn;
    Reader want;
  } cases[] = {
      {"no origin", std::nullopt, false, Person{}},
      {"no origin, a live turn", std::nullopt, true, Viewers{}},
      {"the console", P::host(orvex_desktop_permissions::provenance::Surface::Console), true, Person{}},
      {"a mail", P::mail("gmail", "e1"), false, Outside{}},
      {"a viewer, also a later hop's via, listed once",
       ann.with_input(P::public_chat("twitch", "@bob", "m2")).with_input(P::public_chat("twitch", "@ann", "m3")),
       false, Viewers{{"@ann", "@bob"}}},
      {"public chat and outside at once", P::mail("gmail", "e1").with_input(P::public_chat("yt", "@v", "m4")), false,
       Viewers{{"@v"}}},
  };
  for (const auto& c : cases) {
    const Ctx ctx = Ctx::create(c.origin, c.live_turn, true, false);
    EXPECT_EQ(ctx.reader, c.want) << c.name;
    EXPECT_TRUE(ctx.is_console);
    EXPECT_FALSE(ctx.public_mode);
  }
  EXPECT_EQ(tools::scope_of(ann, false).viewers, (std::vector<std::string>{"@ann"}));
  EXPECT_TRUE(tools::scope_of(ann, false).scoped);
  EXPECT_EQ(tools::scope_of(P::mail("gmail", "e1"), false).viewers, std::vector<std::string>{});
  EXPECT_FALSE(tools::scope_of(P::host(orvex_desktop_permissions::provenance::Surface::Chat), false).viewers);
  EXPECT_TRUE(tools::scope_of(P::host(orvex_desktop_permissions::provenance::Surface::Chat), true).scoped);
}

Result<Value> run(orvex_engine::Engine& engine, Ctx ctx, const Engine* memory, std::string name, Value args,
                  std::optional<std::string> conversation = std::nullopt) {
  return orvex_engine::block_on(engine,
                                dispatch_on(std::move(ctx), memory, std::move(name), std::move(args), std::move(conversation)));
}

// ---- the gates ----

TEST(MemoryGates, EveryCommandForEveryAsker) {
  orvex_engine::Engine engine(2, 2);
  const std::string_view reads[] = {"memory.catalogue", "memory.dag",   "memory.followLink", "memory.getTurns",
                                    "memory.node",      "memory.notes", "memory.related",    "memory.searchTurns",
                                    "memory.trace",     "wiki.index",   "wiki.read",         "wiki.search"};
  const std::string_view persons[] = {"memory.decide", "memory.forget", "memory.rename", "memory.restore"};
  const struct Asker {
    std::string_view name;
    Reader reader;
  } askers[] = {{"person", Person{}}, {"viewers", Viewers{{"@ann"}}}, {"outside", Outside{}}};
  const std::string unavailable = "Orvex's memory is not open; the log says why";
  for (const Asker& asker : askers) {
    for (bool console : {false, true}) {
      for (bool public_mode : {false, true}) {
        const Ctx ctx{asker.reader, console, public_mode};
        const std::string where = std::string(asker.name) + (console ? " console" : "") + (public_mode ? " public" : "");
        for (std::string_view name : reads) {
          // Arguments that cannot decode: a refusal comes before them, and so does "unavailable".
          const auto got = run(engine, ctx, nullptr, std::string(name), Value("not an object"));
          ASSERT_FALSE(got) << where << " " << name;
          if (std::holds_alternative<Viewers>(asker.reader)) {
            EXPECT_EQ(got.error(), ApiError("forbidden", std::string(name) + std::string(kViewerRead))) << where;
          } else if (public_mode && !console) {
            EXPECT_EQ(got.error(), ApiError("forbidden", "public mode is on, so " + std::string(name) +
                                                             " stays closed and personal memory stays off the stream"))
                << where;
          } else {
            EXPECT_EQ(got.error(), ApiError("unavailable", unavailable)) << where << " " << name;
          }
        }
        for (std::string_view name : persons) {
          const auto got = run(engine, ctx, nullptr, std::string(name), Value());
          ASSERT_FALSE(got);
          if (console) {
            EXPECT_EQ(got.error(), ApiError("unavailable", unavailable)) << where << " " << name;
          } else {
            EXPECT_EQ(got.error(), ApiError("forbidden", std::string(name) + " is the person's to do, in Orvex itself: ask them"))
                << where << " " << name;
          }
        }
        const auto suggested = run(engine, ctx, nullptr, "memory.suggest", json(R"({"viewer":"ann","note":"hi"})"));
        ASSERT_FALSE(suggested);
        if (std::holds_alternative<Outside>(asker.reader)) {
          EXPECT_EQ(suggested.error(), ApiError("forbidden", std::string(kOutsideWrite))) << where;
        } else {
          EXPECT_EQ(suggested.error(), ApiError("unavailable", unavailable)) << where;
        }
      }
    }
  }
  // A name that is no command: the read gate first, then "unknown_command" only with a memory.
  EXPECT_EQ(run(engine, Ctx{Viewers{}, false, false}, nullptr, "memory.recall", Value()).error().code, "forbidden");
  EXPECT_EQ(run(engine, Ctx{}, nullptr, "memory.recall", Value()).error().code, "unavailable");
  // Suggest decodes first.
  EXPECT_EQ(run(engine, Ctx{Outside{}, false, false}, nullptr, "memory.suggest", json("{}")).error().code,
            "invalid_args");
}

TEST(MemoryGates, WriteGrants) {
  const struct {
    std::string_view name;
    Reader reader;
    std::string_view viewer;
    std::optional<Grant> want;
  } cases[] = {
      {"the person", Person{}, "bob", Grant::Direct},
      {"the viewer answered", Viewers{{"@Ann"}}, "ann", Grant::Suggestion},
      {"the viewer answered, prefixed", Viewers{{"ann"}}, "viewer-ANN", Grant::Suggestion},
      {"no viewer named", Viewers{}, "bob", Grant::Suggestion},
      {"another viewer", Viewers{{"@Ann"}}, "bob", std::nullopt},
  };
  for (const auto& c : cases) {
    const Result<Grant> got = write(Ctx{c.reader, false, true}, c.viewer);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
    if (got) {
      EXPECT_EQ(*got, *c.want) << c.name;
    } else {
      EXPECT_EQ(got.error(), ApiError("forbidden", std::string(kOtherViewer))) << c.name;
    }
  }
  EXPECT_EQ(slug_of("  /people/ann.md/ "), "people/ann");
  EXPECT_EQ(slug_of("people/ann.md.md"), "people/ann.md");
}

// ---- the commands ----


WikiOp op(WikiOpType type, std::string slug) {
  WikiOp o;
  o.op = type;
  o.page_slug = std::move(slug);
  return o;
}
WikiOp create_page(std::string slug, std::string title) {
  WikiOp o = op(WikiOpType::CreatePage, std::move(slug));
  o.title = std::move(title);
  o.summary = "About " + *o.title;
  return o;
}
WikiOp add_claim(std::string slug, std::string claim) {
  WikiOp o = op(WikiOpType::AddClaim, std::move(slug));
  o.text = std::move(claim);
  return o;
}

class MemoryCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = orvex_engine::block_on(engine_, Engine::open(tmp_.path(), std::make_shared<orvex_testing::NoStageModels>()));
    ASSERT_TRUE(opened) << opened.error();
    memory_ = std::move(*opened);
    payload::Promotion edit;
    edit.ops = {create_page("me", "Me"), add_claim("me", "Lives in Tarnholm."), create_page("people/ann", "Ann"),
                add_claim("people/ann", "Sings alto in the choir.")};
    commit(std::move(edit));
  }
  void commit(payload::Payload p) {
    auto made = memory_.memory->commit(std::move(p));
    ASSERT_TRUE(made) << made.error().to_string();
  }
  Result<Value> as(Ctx ctx, std::string name, std::string_view args) {
    return run(engine_, std::move(ctx), &memory_, std::move(name), args.empty() ? Value() : json(args));
  }
  Result<Value> console(std::string name, std::string_view args = {}) { return as(Ctx{Person{}, true, false}, std::move(name), args); }
  std::string claim_on(std::string_view slug) {
    return memory_.memory->state().read([&](const auto& s) { return s.wiki.page(slug)->claims.front().id; });
  }

  orvex_testing::TempDir tmp_;
  orvex_engine::Engine engine_{2, 2};
  Engine memory_;
};

TEST_F(MemoryCommands, SuggestWaitsForTheHostUnlessThePersonAsks) {
  const Ctx live{Viewers{{"@Ann"}}, false, false};
  const auto waits = as(live, "memory.suggest", R"({"viewer":" @ann ","note":"  Likes the blue guitar. "})");
  ASSERT_TRUE(waits) << waits.error();
  EXPECT_TRUE(waits->find("awaitingHost")->as_bool());
  const Value& note = *waits->find("note");
  EXPECT_EQ(*note.string_at("handle"), "ann");
  EXPECT_EQ(*note.string_at("text"), "Likes the blue guitar.");
  EXPECT_EQ(*note.string_at("status"), "awaiting_host");
  EXPECT_EQ(as(live, "memory.suggest", R"({"viewer":"bob","note":"x"})").error(),
            ApiError("forbidden", std::string(kOtherViewer)));

  const auto approved = console("memory.suggest", R"({"viewer":"bob","note":"Plays drums."})");
  ASSERT_TRUE(approved) << approved.error();
  EXPECT_FALSE(approved->find("awaitingHost")->as_bool());
  EXPECT_EQ(*approved->find("note")->string_at("status"), "approved");
  EXPECT_FALSE(approved->find("note")->find("source"));
  // A source must be a message of this memory.
  EXPECT_EQ(console("memory.suggest", R"({"viewer":"bob","note":"x","source":"msg-1"})").error(),
            ApiError("not_found", "Viewer note source is not a message of this memory"));

  const std::string at_500(500, 'a');
  const struct {
    std::string viewer, note;
    std::optional<std::string_view> error;
  } checks[] = {
      {"@@@", "x", kNoteNeeds},
      {"ann", "   ", kNoteNeeds},
      {"ann", at_500, std::nullopt},
      {"ann", std::string(499, 'a') + "ää", "a viewer note is at most 500 characters"},
  };
  for (const auto& c : checks) {
    Value args(orvex_json::Object{{"viewer", Value(c.viewer)}, {"note", Value(c.note)}});
    const auto got = run(engine_, Ctx{Person{}, true, false}, &memory_, "memory.suggest", std::move(args));
    if (c.error) {
      ASSERT_FALSE(got) << c.viewer;
      EXPECT_EQ(got.error(), ApiError("bad_args", std::string(*c.error)));
    } else {
      EXPECT_TRUE(got) << got.error();
    }
  }

  const auto pending = console("memory.notes");
  ASSERT_TRUE(pending);
  ASSERT_EQ(pending->find("notes")->as_array().size(), 1u);
  const std::string id = *pending->find("notes")->as_array()[0].string_at("id");
  EXPECT_EQ(console("memory.notes", R"({"all":true})")->find("notes")->as_array().size(), 3u);
  EXPECT_EQ(text(*console("memory.decide", R"({"note":")" + id + R"(","approve":true})")),
            R"({"note":")" + id + R"(","approved":true})");
  EXPECT_EQ(console("memory.decide", R"({"note":")" + id + R"(","approve":true})").error(),
            ApiError("not_found", "no note \"" + id + "\" waits for the host"));
}

TEST_F(MemoryCommands, ForgetRedactsOnceAndTheTraceFollowsTheFact) {
  const std::string claim = claim_on("me");
  const auto traced = console("memory.trace", R"({"claim":")" + claim + R"("})");
  ASSERT_TRUE(traced) << traced.error();
  EXPECT_EQ(text(*traced), R"({"reflections":[],"observations":[],"messages":[]})");
  EXPECT_EQ(console("memory.trace", R"({"claim":"cl_none"})").error(), ApiError("not_found", "Fact not found"));

  EXPECT_EQ(as(Ctx{Person{}, false, false}, "memory.forget", R"({"claim":")" + claim + R"("})").error(),
            ApiError("forbidden", "memory.forget is the person's to do, in Orvex itself: ask them"));
  const auto forgotten = console("memory.forget", R"({"claim":")" + claim + R"("})");
  ASSERT_TRUE(forgotten) << forgotten.error();
  EXPECT_EQ(text(*forgotten), R"({"forgotten":")" + claim + R"("})");
  const auto page = console("wiki.read", R"({"page":"me"})");
  ASSERT_TRUE(page);
  EXPECT_EQ(*page->find("claims")->as_array()[0].string_at("text"), "[redacted at user request]");
  EXPECT_EQ(*page->find("claims")->as_array()[0].string_at("status"), "deleted");

  const auto again = console("memory.forget", R"({"claim":")" + claim + R"("})");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, "not_found");
  EXPECT_NE(again.error().message, kFactMissing);
  EXPECT_EQ(console("memory.forget", R"({"claim":"cl_none"})").error(), ApiError("not_found", std::string(kFactMissing)));

  // A ledger that cannot be written is a failure of the memory, not a missing fact.
  const std::string other = claim_on("people/ann");
  const std::filesystem::path memories = tmp_.path() / "memory_engine" / "store" / "memories";
  std::filesystem::rename(memories, tmp_.path() / "moved-away");
  const auto unwritten = console("memory.forget", R"({"claim":")" + other + R"("})");
  std::filesystem::rename(tmp_.path() / "moved-away", memories);
  ASSERT_FALSE(unwritten);
  EXPECT_EQ(unwritten.error().code, "internal") << unwritten.error();
}

TEST_F(MemoryCommands, PagesFoldersAndSearch) {
  const auto ann = console("wiki.read", R"({"slug":"people/ann.md"})");
  ASSERT_TRUE(ann) << ann.error();
  EXPECT_EQ(*ann->string_at("slug"), "people/ann");
  std::vector<std::string> keys;
  for (const auto& [key, value] : ann->as_object()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"slug", "title", "summary", "markdown", "kind", "updated_turn", "claims"}));
  EXPECT_EQ(console("wiki.read", R"({"page":"people/zed"})").error(),
            ApiError("not_found", "memory has no page \"people/zed\"; wm.wiki.search finds pages"));
  EXPECT_EQ(console("wiki.read", R"({"page":5})").error().code, "invalid_args");

  const auto root = console("wiki.index");
  ASSERT_TRUE(root) << root.error();
  EXPECT_EQ(*root->string_at("path"), "");
  EXPECT_NE(text(*root).find(R"("slug":"me")"), std::string::npos) << text(*root);
  EXPECT_EQ(console("wiki.index", R"({"path":"/nowhere/"})").error(), ApiError("not_found", "memory has no folder \"nowhere\""));

  payload::Promotion many;
  for (int i = 0; i < 30; ++i) {
    const std::string slug = "topics/t" + std::to_string(i);
    many.ops.push_back(create_page(slug, "Topic " + std::to_string(i)));
    many.ops.push_back(add_claim(slug, "Knits with the choir, number " + std::to_string(i) + "."));
  }
  commit(std::move(many));
  const struct {
    std::string_view args;
    std::size_t hits;
  } limits[] = {{R"({"query":"knits","limit":0})", 1}, {R"({"query":"knits","limit":100})", 25}, {R"({"query":"knits"})", 6}};
  for (const auto& c : limits) {
    const auto found = console("wiki.search", c.args);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->find("hits")->as_array().size(), c.hits) << c.args;
    EXPECT_EQ(*found->string_at("query"), "knits");
  }
  EXPECT_EQ(console("wiki.search", R"({"query":5})").error().code, "invalid_args");
}

TEST_F(MemoryCommands, LedgerCatalogueRenameAndTurnTools) {
  for (int i = 0; i < 110; ++i) commit(payload::Renamed{"Name " + std::to_string(i)});
  const auto dag = console("memory.dag");
  ASSERT_TRUE(dag) << dag.error();
  EXPECT_EQ(dag->find("nodes")->as_array().size(), 100u);
  EXPECT_EQ(dag->find("next")->to_u64(), 100u);
  const std::string short_id = *dag->find("nodes")->as_array()[3].string_at("short");
  const auto node = console("memory.node", R"({"id":")" + short_id + R"("})");
  ASSERT_TRUE(node) << node.error();
  EXPECT_EQ(console("memory.node", "{}").error().code, "invalid_args");
  EXPECT_EQ(console("memory.node", R"({"id":"nothing"})").error().code, "not_found");

  const auto renamed = console("memory.rename", R"({"name":"  Family  "})");
  ASSERT_TRUE(renamed) << renamed.error();
  EXPECT_EQ(text(*renamed), R"({"name":"Family"})");
  EXPECT_EQ(console("memory.rename", R"({"name":"   "})").error(),
            ApiError("bad_args", "Enter a memory name between 1 and 80 characters"));

  // Only a memory the trash holds is brought back.
  EXPECT_EQ(console("memory.restore", R"({"entry":"no-such-entry"})").error().code, "bad_args");
  EXPECT_EQ(console("memory.restore", "{}").error().code, "invalid_args");

  const auto catalogue = as(Ctx{Outside{}, false, false}, "memory.catalogue", {});
  ASSERT_TRUE(catalogue) << catalogue.error();
  std::vector<std::string> keys;
  for (const auto& [key, value] : catalogue->as_object()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"defaultId", "selectedId", "memories", "live", "setAside"}));
  EXPECT_EQ(*catalogue->find("memories")->as_array()[0].string_at("name"), "Family");
  EXPECT_EQ(*catalogue->string_at("defaultId"), memory_.memory->id());

  EXPECT_EQ(console("memory.getTurns", R"({"from":1,"to":2})").error(),
            ApiError("not_found", "there is no live conversation to read"));
  EXPECT_EQ(console("memory.related", R"({"slug":"people/zed"})").error().code, "not_found");
  const auto related = console("memory.related", R"({"slug":"people/ann"})");
  EXPECT_TRUE(related) << related.error();
  EXPECT_EQ(console("memory.recall").error(), ApiError("unknown_command", "memory.recall"));
}

TEST(TaskScope, ATextThatDoesNotReadAsAScopeClosesTheScope) {
  for (const char* text : {"{", "[]", R"({"publicMode":false})", R"({"viewers":5,"publicMode":false})",
                           R"({"viewers":["@ann",3],"publicMode":false})", R"({"viewers":null,"publicMode":"no"})"}) {
    SCOPED_TRACE(text);
    const memory_host::tools::Scope scope = tools::scope_from_text(std::string(text));
    EXPECT_EQ(scope.viewers, std::optional<std::vector<std::string>>(std::vector<std::string>{}));
    EXPECT_TRUE(scope.scoped);
    EXPECT_FALSE(memory_host::tools::is_host(scope));
  }
  EXPECT_TRUE(memory_host::tools::is_host(tools::scope_from_text(std::nullopt)));
}

TEST_F(MemoryCommands, TaskOpeningsFollowTheScopeTheirOriginAllows) {
  const auto opened_for = [&](const Origin& origin, bool public_mode) {
    // The scope passes through the task port as its text.
    const auto scope = tools::scope_from_text(tools::scope_text(tools::scope_of(origin, public_mode)));
    return tools::opening(*memory_.memory, "conv-none", scope);
  };
  const Value viewer = opened_for(Origin::public_chat("twitch", "@ann", "m1"), false);
  EXPECT_EQ(*viewer.string_at("scope"), "viewers");
  EXPECT_EQ(text(*viewer.find("tools")), "[]");
  const Value console = opened_for(Origin::host(orvex_desktop_permissions::provenance::Surface::Console), false);
  EXPECT_EQ(*console.string_at("scope"), "host");
  EXPECT_EQ(console.find("tools")->as_array().size(), 7u);
  EXPECT_EQ(*console.string_at("cite"), memory_host::tools::kCite);
  EXPECT_NE(text(*console.find("resident")).find("Tarnholm"), std::string::npos) << text(console);
  EXPECT_FALSE(console.find("sourcebooks"));
  const Value on_air = opened_for(Origin::host(orvex_desktop_permissions::provenance::Surface::Console), true);
  EXPECT_EQ(text(*on_air.find("tools")), "[]");
  EXPECT_EQ(text(*on_air.find("resident")), "[]");
  EXPECT_FALSE(tools::scope_text({}));
}

}  // namespace
}  // namespace orvex_memory_engine::wires
