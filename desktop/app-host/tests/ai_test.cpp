// A package's AI calls as its code reaches them: the bootstrap's `app.ai` and the raw ops over the
// real op bodies in real isolates, with scripted AI services in the host's state (or none, as in
// this build) and the router reading a real settings file.
#include "desktop/app-host/ai.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/app-host/ai_embed.h"
#include "desktop/app-host/ai_image.h"
#include "desktop/app-host/tests/op_runtime.h"
#include "desktop/app-host/tests/scripted_ai.h"
#include "desktop/settings/settings.h"
#include "desktop/settings/store.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"
#include "libs/testing/env.h"
#include "libs/testing/eventually.h"
#include "desktop/app-host/testing/fake_app_host_env.h"
#include "libs/testing/files.h"

namespace orvex_app_host {
namespace {

using orvex_ai::AiError;
using orvex_ai::AiResult;
using orvex_ai::chat::ChatEvent;
using orvex_ai::chat::ChatResult;
using orvex_ai::task::Task;
using orvex_ai::task::Tier;
using testing::ScriptedAi;

// A chat request the services accept, as the JSON text a script hands the op.
constexpr std::string_view kRequest = R"({"tier":"cheap","messages":[{"role":"user","content":"hi"}]})";

// A turn's result that ended normally.
ChatResult stopped(std::string text) {
  return ChatResult{.text = std::move(text), .finish_reason = "stop", .usage = std::nullopt};
}

// A script string literal of the text.
std::string js(std::string_view text) { return orvex_json::to_string(orvex_json::Value(text)); }

// The error answer as the op's text.
std::string error_answer(std::string_view code, std::string_view message) {
  return orvex_json::to_string(orvex_json::Value(orvex_json::Object{
      {"error", orvex_json::Value(orvex_json::Object{{"code", orvex_json::Value(code)},
                                                     {"message", orvex_json::Value(message)}})}}));
}

class AiTest : public ::testing::Test {
 protected:
  AiTest() {
    env_->fake_host->set_settings(settings_.get());
    env_->fake_host->put_state(installed_);
  }

  // An isolate of the package `id` whose manifest names the AI tasks `tasks`.
  std::unique_ptr<testing::OpRuntime> isolate(std::string id, std::vector<std::string> tasks,
                                              std::optional<orvex_desktop_model::Workspace> workspace = std::nullopt) {
    auto ctx = std::make_shared<AppCtx>();
    ctx->manifest.id = std::move(id);
    ctx->manifest.permissions.ai = std::move(tasks);
    ctx->workspace = std::move(workspace);
    ctx->env = env_;
    app_ext::Bodies bodies;
    ai::add_to(bodies);
    ai_embed::add_to(bodies);
    ai_image::add_to(bodies);
    return std::make_unique<testing::OpRuntime>(std::move(bodies), std::move(ctx), engine_);
  }

  orvex_engine::Engine engine_{2};
  orvex_testing::TempDir dir_;
  std::shared_ptr<orvex_settings::settings::SettingsStore> settings_ =
      orvex_settings::settings::SettingsStore::empty(dir_.path() / "settings.json");
  std::shared_ptr<orvex_testing::FakeAppHostEnv> env_ = orvex_testing::FakeAppHostEnv::make();
  std::shared_ptr<ScriptedAi> ai_ = std::make_shared<ScriptedAi>();
  // What the host's state holds; null is a build without the AI services.
  std::shared_ptr<orvex_ai::Services> installed_ = ai_;
};

// Starts a turn through the op and answers the id or the error answer.
std::string started(testing::OpRuntime& runtime) {
  return runtime.outcome("__ops.op_app_ai_chat_start(" + js(kRequest) + ")");
}

TEST_F(AiTest, TurnIdsCountFromAi1InEachIsolate) {
  for (int i = 0; i < 3; ++i) ai_->script_chat({stopped("")});
  const auto docs = isolate("docs", {"chat"});
  const auto notes = isolate("notes", {"chat"});
  EXPECT_EQ(started(*docs), R"(ok {"id":"ai1"})");
  EXPECT_EQ(started(*docs), R"(ok {"id":"ai2"})");
  EXPECT_EQ(started(*notes), R"(ok {"id":"ai1"})");
  // A refused start takes no number.
  ai_->script_chat_error(AiError::rate_limited(Task::Chat, Tier::Cheap, std::nullopt));
  ai_->script_chat({});
  EXPECT_EQ(started(*docs),
            "ok " + error_answer("rate_limited", "The provider for cheap chat is rate limiting requests. Try again shortly."));
  EXPECT_EQ(started(*docs), R"(ok {"id":"ai3"})");
}

TEST_F(AiTest, AStreamArrivesInBatchesOfAtMost256Chunks) {
  std::vector<ChatEvent> events;
  std::string whole;
  for (int i = 0; i < 600; ++i) {
    events.emplace_back("p" + std::to_string(i) + " ");
    whole += "p" + std::to_string(i) + " ";
  }
  events.emplace_back(ChatResult{.text = whole, .finish_reason = "length", .usage = orvex_ai::chat::Usage{3, 600}});
  ai_->script_chat(events);
  ai_->script_chat(events);
  const auto docs = isolate("docs", {"chat"});

  // The raw batches: each takes what is ready, at most 256 chunks; the last one carries the end.
  EXPECT_EQ(docs->outcome(R"JS((async () => {
  const id = JSON.parse(await __ops.op_app_ai_chat_start()JS" + js(kRequest) + R"JS()).id;
  const sizes = [];
  let text = '';
  for (;;) {
    const step = JSON.parse(await __ops.op_app_ai_chat_next(id));
    text += step.chunks.join('');
    sizes.push(step.chunks.length + Object.keys(step).filter((k) => k !== 'chunks').map((k) => ' ' + k).join(''));
    if (step.done || step.error) {
      sizes.push(step.done.text === text ? 'whole' : 'torn');
      sizes.push(JSON.stringify(step.done.usage) + ' ' + step.done.finishReason);
      break;
    }
  }
  sizes.push(await __ops.op_app_ai_chat_next(id));
  return sizes.join(' | ');
})())JS"),
            R"(ok 256 | 256 | 88 done | whole | {"inputTokens":3,"outputTokens":600} length | )" +
                error_answer("invalid_input", R"(chat: "ai1" is not a turn this package started)"));

  // Through the package's member: the chunks in order, and the result's text.
  EXPECT_EQ(docs->outcome(R"JS((async () => {
  const reply = app.ai.chat()JS" + std::string(kRequest) + R"JS();
  let streamed = '';
  for await (const chunk of reply) streamed += chunk.text;
  return streamed === await reply.text() ? 'same ' + streamed.length : 'differs';
})())JS"),
            "ok same " + std::to_string(whole.size()));
}

TEST_F(AiTest, HowATurnEndsReachesThePackage) {
  struct Case {
    std::string name;
    std::vector<ChatEvent> events;
    std::string seen;
  };
  const std::vector<Case> cases = {
      {"a stream that ends without its result", {std::string("half")},
       R"(ok chunks half; provider_error The chat turn stopped without an answer. Try again. -)"},
      {"a stream that ends at once",
       {},
       R"(ok chunks ; provider_error The chat turn stopped without an answer. Try again. -)"},
      {"an error after a piece",
       {std::string("so"), AiError::rate_limited(Task::Chat, Tier::Cheap, 12)},
       "ok chunks so; rate_limited The provider for cheap chat is rate limiting requests. Try again in 12 s. 12"},
      {"a result", {std::string("a"), std::string("b"), stopped("ab")},
       "ok chunks a,b; text ab"},
  };
  const auto docs = isolate("docs", {"chat"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ai_->script_chat(c.events);
    EXPECT_EQ(docs->outcome(R"JS((async () => {
  const reply = app.ai.chat()JS" + std::string(kRequest) + R"JS();
  const chunks = [];
  try {
    for await (const chunk of reply) chunks.push(chunk.text);
    return 'chunks ' + chunks.join() + '; text ' + await reply.text();
  } catch (e) {
    return 'chunks ' + chunks.join() + '; ' + e.code + ' ' + e.message + ' ' + (e.retryAfter ?? '-');
  }
})())JS"),
              c.seen);
  }
}

TEST_F(AiTest, RefusedRequestsAreErrorAnswersThatThrowWithTheirCode) {
  const std::string bad_json = orvex_json::read("{").error().to_string();
  struct Case {
    std::string call;
    std::string seen;
  };
  const std::vector<Case> cases = {
      // The services' own check: a member the request does not declare.
      {R"(app.ai.chat({ tier: 'cheap', messages: [{ role: 'user', content: 'hi' }], model: 'gpt' }).text())",
       "threw invalid_input chat: unknown field `model`, expected one of `tier`, `messages`, `system`, `temperature`, "
       "`stream`"},
      // The manifest does not name the task.
      {R"(app.ai.image.generate({ prompt: 'cat' }))",
       "threw not_permitted This package may not use AI for image: add \"image\" to permissions.ai in its manifest "
       "and have the person approve it."},
  };
  const auto docs = isolate("docs", {"chat", "embed"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_EQ(docs->outcome(testing::coded_outcome(c.call)), c.seen);
  }
  EXPECT_EQ(ai_->turns_started(), 0u) << "no turn started for a refused request";

  // Text that is not JSON is refused before any service is asked, also in a build without them.
  const std::size_t asked = ai_->calls().size();
  for (const bool with_services : {true, false}) {
    installed_ = with_services ? ai_ : nullptr;
    SCOPED_TRACE(with_services);
    EXPECT_EQ(docs->outcome("__ops.op_app_ai_chat_start('{')"),
              "ok " + error_answer("invalid_input", "chat: " + bad_json));
    EXPECT_EQ(docs->outcome("__ops.op_app_ai_embed('{')"), "ok " + error_answer("invalid_input", "embed: " + bad_json));
    EXPECT_EQ(docs->outcome("__ops.op_app_ai_image('generate', '{')"),
              "ok " + error_answer("invalid_input", "image: " + bad_json));
    EXPECT_EQ(docs->outcome("__ops.op_app_ai_image('crop', '{}')"),
              "ok " + error_answer("invalid_input", R"(image: no "crop" call)"));
  }
  EXPECT_EQ(ai_->calls().size(), asked);
}

TEST_F(AiTest, EmbeddingsAndImagesAnswerWhatTheServicesGive) {
  orvex_testing::TempDir folder;
  orvex_desktop_model::Workspace workspace;
  workspace.id = "ws-1";
  workspace.sources.push_back(
      orvex_desktop_model::WorkspaceSource{.path = folder.path().string(), .primary = true, .git = std::nullopt});
  std::vector<std::string> saved_in;
  ai_->on_image_generate = [](std::string_view owner, const orvex_json::Value&) -> AiResult<std::vector<std::string>> {
    return std::vector<std::string>{std::string(owner) + "-blob-1", std::string(owner) + "-blob-2"};
  };
  ai_->on_image_edit = [](std::string_view, const orvex_json::Value&) -> AiResult<std::vector<std::string>> {
    return std::unexpected(AiError::rate_limited(Task::Image, Tier::Cheap, 30));
  };
  ai_->on_image_save = [&](std::string_view, const std::optional<std::filesystem::path>& where,
                           const orvex_json::Value&) -> AiResult<orvex_json::Value> {
    saved_in.push_back(where ? where->string() : "none");
    return orvex_json::Value(orvex_json::Object{{"path", orvex_json::Value("cat.png")}});
  };
  const auto docs = isolate("docs", {"embed", "image"}, workspace);
  const auto global = isolate("clock", {"image"});
  struct Case {
    testing::OpRuntime* in;
    std::string call;
    std::string seen;
  };
  const std::vector<Case> cases = {
      {docs.get(), "app.ai.embed({ tier: 'cheap', texts: ['abc', 'de'] })", R"(ok {"vectors":[[3,1],[2,1]],"dims":2})"},
      {docs.get(), "app.ai.embed({ tier: 'cheap', texts: [], model: 'x' })",
       "threw invalid_input embed: unknown field `model`, expected `tier` or `texts`"},
      {docs.get(), "app.ai.image.generate({ prompt: 'cat' })", R"(ok {"images":["docs-blob-1","docs-blob-2"]})"},
      {docs.get(), "app.ai.image.save({ handle: 'docs-blob-1' })", R"(ok {"path":"cat.png"})"},
      {global.get(), "app.ai.image.save({ handle: 'clock-blob-1' })", R"(ok {"path":"cat.png"})"},
      {global.get(), "app.ai.embed({ tier: 'cheap', texts: ['a'] })",
       "threw not_permitted This package may not use AI for embed: add \"embed\" to permissions.ai in its manifest "
       "and have the person approve it."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_EQ(c.in->outcome(testing::coded_outcome("JSON.stringify(await " + c.call + ")")), c.seen);
  }
  EXPECT_EQ(saved_in, (std::vector<std::string>{folder.path().string(), "none"}));
  // The wait the provider asked for reaches the package.
  EXPECT_EQ(docs->outcome("app.ai.image.edit({ image: 'docs-blob-1' }).catch((e) => JSON.stringify({ code: e.code, "
                          "retryAfter: e.retryAfter }))"),
            R"(ok {"code":"rate_limited","retryAfter":30})");
}

TEST_F(AiTest, ABuildWithoutTheAiServicesSaysSo) {
  installed_ = nullptr;
  const auto docs = isolate("docs", {"chat", "embed", "image"});
  struct Case {
    std::string call;
    std::string seen;
  };
  const std::vector<Case> cases = {
      {"app.ai.chat({ tier: 'cheap', messages: [] }).text()",
       "threw unavailable app.ai.chat is not available: this build does not have chat calls yet"},
      {"app.ai.embed({})", "threw unavailable app.ai.embed is not available: this build does not have embeddings yet"},
      {"app.ai.image.generate({})",
       "threw unavailable app.ai.image is not available: this build does not have image generation yet"},
      {"app.ai.image.edit({})",
       "threw unavailable app.ai.image is not available: this build does not have image generation yet"},
      {"app.ai.image.save({})",
       "threw unavailable app.ai.image is not available: this build does not have image generation yet"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_EQ(docs->outcome(testing::coded_outcome(c.call)), c.seen);
  }
}

TEST_F(AiTest, CapabilitiesListOnlyTheTasksTheManifestNames) {
  orvex_testing::SavedEnv saved({"HOME", "OPENAI_API_KEY", "FAL_KEY"});
  ::setenv("HOME", dir_.path().c_str(), 1);
  ::setenv("OPENAI_API_KEY", "sk-test-openai-0123456789abcdef", 1);
  ::setenv("FAL_KEY", "fal-test-key", 1);
  ASSERT_TRUE(settings_->update([](orvex_settings::settings::Settings& next) {
    next.ai.routes = {{"embed", "cheap", "openai", "text-embedding-3-small"},
                      {"image", "cheap", "fal", "flux"},
                      {"video", "expensive", "fal", "veo"}};
  }));
  const std::string embed_missing =
      R"("embed":{"expensive":{"code":"not_configured","message":"No expensive embed model is set up. Choose one in Settings ▸ AI."},)"
      R"("medium":{"code":"not_configured","message":"No medium embed model is set up. Choose one in Settings ▸ AI."}})";
  struct Case {
    std::vector<std::string> tasks;
    std::string capabilities;
    std::string unavailable;
  };
  const std::vector<Case> cases = {
      {{"embed"}, R"(ok {"embed":["cheap"]})", "ok {" + embed_missing + "}"},
      {{"image", "embed"}, R"(ok {"embed":["cheap"],"image":["cheap"]})",
       "ok {" + embed_missing +
           R"(,"image":{"expensive":{"code":"not_configured","message":"No expensive image model is set up. Choose one in Settings ▸ AI."},)"
           R"("medium":{"code":"not_configured","message":"No medium image model is set up. Choose one in Settings ▸ AI."}}})"},
      {{}, "ok {}", "ok {}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capabilities);
    const auto package = isolate("docs", c.tasks);
    EXPECT_EQ(package->outcome("app.ai.capabilities().then(JSON.stringify)"), c.capabilities);
    EXPECT_EQ(package->outcome("app.ai.unavailable().then(JSON.stringify)"), c.unavailable);
  }
  // The router alone answers: a build without the AI services still reports.
  installed_ = nullptr;
  EXPECT_EQ(isolate("docs", {"embed"})->outcome("app.ai.capabilities().then(JSON.stringify)"),
            R"(ok {"embed":["cheap"]})");
}

TEST_F(AiTest, CancellingFiresTheTurnsCancellerAndNothingElse) {
  const auto docs = isolate("docs", {"chat"});
  // Ids that name no turn: never started, and one that already finished.
  ai_->script_chat({stopped("")});
  EXPECT_EQ(docs->outcome(R"JS((async () => {
  __ops.op_app_ai_chat_cancel('ai7');
  const id = JSON.parse(await __ops.op_app_ai_chat_start()JS" + js(kRequest) + R"JS()).id;
  const step = await __ops.op_app_ai_chat_next(id);
  __ops.op_app_ai_chat_cancel(id);
  __ops.op_app_ai_chat_cancel(42);
  return step;
})())JS"),
            R"(ok {"chunks":[],"done":{"text":"","finishReason":"stop"}})");

  // Mid-stream: the turn stays until the cancelled stream's end is read.
  const std::shared_ptr<testing::ScriptedTurn> turn = ai_->script_chat({std::string("a"), std::string("b")}, true);
  EXPECT_EQ(docs->outcome(R"JS((async () => {
  const reply = app.ai.chat()JS" + std::string(kRequest) + R"JS();
  const chunks = [];
  for await (const chunk of reply) {
    chunks.push(chunk.text);
    if (chunks.length === 1) reply.cancel();
  }
  const result = await reply.result();
  return chunks.join() + ' ' + result.finishReason + ' ' + result.text;
})())JS"),
            "ok a,b cancelled ab");
  EXPECT_TRUE(turn->token.cancelled());
  EXPECT_TRUE(orvex_testing::eventually([&] { return turn->dropped.load(); })) << "the ended turn left the table";
}

TEST_F(AiTest, TheEndOfTheIsolateCancelsItsTurns) {
  const std::shared_ptr<testing::ScriptedTurn> unread = ai_->script_chat({std::string("a")}, true);
  const std::shared_ptr<testing::ScriptedTurn> waited = ai_->script_chat({}, true);
  auto docs = isolate("docs", {"chat"});
  EXPECT_EQ(started(*docs), R"(ok {"id":"ai1"})");
  EXPECT_EQ(started(*docs), R"(ok {"id":"ai2"})");
  // One chat-next waits on the second turn when the isolate goes.
  docs->start("__ops.op_app_ai_chat_next('ai2')");
  EXPECT_FALSE(unread->token.cancelled());
  docs->drop();
  EXPECT_TRUE(orvex_testing::eventually([&] { return unread->dropped.load() && waited->dropped.load(); }));
  EXPECT_TRUE(unread->token.cancelled());
  EXPECT_TRUE(waited->token.cancelled());
}

}  // namespace
}  // namespace orvex_app_host
