// Video and music jobs as package code reaches them: the bootstrap's `app.ai.video.*`,
// `app.ai.music.generate` and `app.ai.result` over the real op bodies in real isolates, with the
// AI services scripted in the host's state (jobs that run until the test ends them, and a live
// table the test can empty as a restart does) and the process's in-memory ledger behind them.
#include "desktop/app-host/ai_jobs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop/ai/media_ledger.h"
#include "desktop/ai/services.h"
#include "desktop/app-host/tests/op_runtime.h"
#include "desktop/app-host/tests/scripted_ai.h"
#include "desktop/codemode/hooks.h"
#include "desktop/wm-types/answer.h"
#include "desktop/wm-types/not_built.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/eventually.h"
#include "desktop/app-host/testing/fake_app_host_env.h"

namespace orvex_app_host {
namespace {

namespace media = orvex_ai::media;
using orvex_ai::AiResult;
using orvex_ai::error::AiError;
using orvex_ai::error::AiErrorCode;
using orvex_json::Object;
using orvex_json::Value;

Value json(std::string_view text) { return orvex_json::read(text).value(); }

// The media jobs behind scripted AI services: each accepted job is filed with the ledger it was
// given and runs until the test settles it; the live table can be emptied, as a restart does; a
// delivered value is marked done, as the real services do when every blob is still held.
class ScriptedJobs {
 public:
  struct Job {
    std::string owner;
    media::Kind kind = media::Kind::video_generate;
    std::shared_ptr<media::JobLedger> ledger;
    orvex_engine::CancelToken stop = orvex_engine::CancelToken::make();
    orvex_engine::CancelToken ended = orvex_engine::CancelToken::make();
    std::optional<media::Outcome> outcome;  // under mu_
    bool live = true;                       // under mu_
    std::size_t readers = 0;                // under mu_
  };

  // Serves the media jobs of `ai`, which must not outlive this.
  explicit ScriptedJobs(testing::ScriptedAi& ai) {
    ai.on_media_start = [this](std::shared_ptr<media::JobLedger> ledger, std::string_view owner, media::Kind kind,
                               const Value& request, orvex_engine::CancelToken stop) -> AiResult<std::string> {
      if (request.find("prompt") == nullptr) {
        return std::unexpected(AiError{.code = AiErrorCode::invalid_input, .message = "a prompt is needed",
                                       .retry_after = std::nullopt});
      }
      static std::atomic<int> counter{0};
      const std::string id = "ai-" + std::string(media::task_of(kind)) + "-test-" + std::to_string(++counter);
      auto job = std::make_shared<Job>();
      job->owner = owner;
      job->kind = kind;
      job->ledger = ledger;
      job->stop = std::move(stop);
      {
        const std::scoped_lock hold(mu_);
        jobs_.emplace(id, job);
      }
      ledger->started(id, owner, kind);
      return id;
    };
    ai.on_live_job = [this](std::string_view owner, std::string_view job_id) -> std::unique_ptr<media::LiveJob> {
      const std::scoped_lock hold(mu_);
      auto found = jobs_.find(job_id);
      if (found == jobs_.end() || !found->second->live || found->second->owner != owner) return nullptr;
      ++found->second->readers;
      return std::make_unique<Reader>(this, found->second);
    };
    ai.on_delivered = [](std::string_view, std::string_view, Value result) -> AiResult<Value> {
      if (result.find("gone") != nullptr) {
        return std::unexpected(AiError{.code = AiErrorCode::provider_error,
                                       .message = "The video for this job is no longer kept. Run it again.",
                                       .retry_after = std::nullopt});
      }
      result.as_object().set("state", Value("done"));
      return result;
    };
  }

  // Ends the job as the services do: settled in its ledger, then its outcome published.
  void settle(const std::string& id, media::Outcome outcome) {
    std::shared_ptr<Job> job = find(id);
    ASSERT_NE(job, nullptr) << id;
    job->ledger->settled(id, job->kind, outcome);
    {
      const std::scoped_lock hold(mu_);
      job->outcome = std::move(outcome);
    }
    job->ended.cancel();
  }
  // The live table forgets the job, as it is after the program restarted.
  void forget(const std::string& id) {
    const std::scoped_lock hold(mu_);
    if (auto found = jobs_.find(id); found != jobs_.end()) found->second->live = false;
  }
  std::shared_ptr<Job> find(const std::string& id) {
    const std::scoped_lock hold(mu_);
    auto found = jobs_.find(id);
    return found == jobs_.end() ? nullptr : found->second;
  }
  std::size_t readers(const std::string& id) {
    const std::scoped_lock hold(mu_);
    auto found = jobs_.find(id);
    return found == jobs_.end() ? 0 : found->second->readers;
  }

 private:
  class Reader final : public media::LiveJob {
   public:
    Reader(ScriptedJobs* jobs, std::shared_ptr<Job> job) : jobs_(jobs), job_(std::move(job)) {}
    ~Reader() override {
      const std::scoped_lock hold(jobs_->mu_);
      --job_->readers;
    }
    orvex_engine::Task<void> ended() override { co_await job_->ended.wait(); }
    std::optional<media::Outcome> state() override {
      const std::scoped_lock hold(jobs_->mu_);
      return job_->outcome;
    }

   private:
    ScriptedJobs* jobs_;
    std::shared_ptr<Job> job_;
  };

  std::mutex mu_;
  std::map<std::string, std::shared_ptr<Job>, std::less<>> jobs_;  // under mu_
};

class AiJobsTest : public ::testing::Test {
 protected:
  AiJobsTest() { env_->fake_host->put_state(services_); }

  // A running isolate of the package `id`, its manifest naming these AI tasks.
  std::unique_ptr<testing::OpRuntime> isolate(const std::string& id, std::vector<std::string> tasks) {
    auto ctx = std::make_shared<AppCtx>();
    ctx->manifest.id = id;
    ctx->manifest.permissions.ai = std::move(tasks);
    ctx->env = env_;
    app_ext::Bodies bodies;
    ai_jobs::add_to(bodies);
    return std::make_unique<testing::OpRuntime>(std::move(bodies), std::move(ctx), engine_);
  }

  // What awaiting the expression gives: "ok " and the JSON of its value, or "threw ", the code
  // and the message.
  static std::string outcome(testing::OpRuntime& runtime, std::string_view expression) {
    return runtime.outcome(testing::coded_outcome("(async () => JSON.stringify(await (" + std::string(expression) +
                                                  ")))()"));
  }
  // A job the package starts: its id.
  std::string start(testing::OpRuntime& runtime,
                    std::string_view call = R"(app.ai.video.generate({prompt: "a cat"}))") {
    const std::string seen = outcome(runtime, call);
    const std::string prefix = R"(ok {"jobId":")";
    EXPECT_TRUE(seen.starts_with(prefix)) << seen;
    return seen.starts_with(prefix) ? seen.substr(prefix.size(), seen.size() - prefix.size() - 2) : std::string();
  }
  static std::string result_call(const std::string& id, bool wait) {
    return "app.ai.result(" + orvex_json::to_string(Value(id)) + (wait ? ")" : ", {wait: false})");
  }

  // How many job starts reached the media services.
  std::size_t starts() const {
    std::size_t count = 0;
    for (const std::string& call : ai_->calls()) count += call.starts_with("media_start ") ? 1 : 0;
    return count;
  }

  orvex_engine::Engine engine_{2};
  std::shared_ptr<orvex_testing::FakeAppHostEnv> env_ = orvex_testing::FakeAppHostEnv::make();
  std::shared_ptr<testing::ScriptedAi> ai_ = std::make_shared<testing::ScriptedAi>();
  std::shared_ptr<orvex_ai::Services> services_ = ai_;
  ScriptedJobs jobs_{*ai_};
  std::unique_ptr<testing::OpRuntime> clips_ = isolate("clips", {"video"});
};

// ---- starting a job ----

TEST_F(AiJobsTest, AJobStartsWithTheManifestsPermissionAndAnswersItsId) {
  const std::string id = start(*clips_);
  ASSERT_FALSE(id.empty());
  const std::shared_ptr<ScriptedJobs::Job> job = jobs_.find(id);
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(job->owner, "clips");
  EXPECT_EQ(job->kind, media::Kind::video_generate);
  // Without a job store behind the host, the job is filed in the process's ledger.
  EXPECT_EQ(orvex_json::to_string(media::MemoryLedger::shared()->get("clips", id).value()),
            R"({"id":")" + id + R"(","state":"running","settled":false,"ok":false})");
  const std::string edit = start(*clips_, R"(app.ai.video.edit({prompt: "brighter"}))");
  EXPECT_EQ(jobs_.find(edit)->kind, media::Kind::video_edit);
}

TEST_F(AiJobsTest, RefusalsAreErrorAnswersTheBootstrapThrows) {
  struct Case {
    std::string call;
    std::string seen;
    std::size_t starts;  // calls that reached the media services
  };
  const std::string not_permitted = AiError::not_permitted(orvex_ai::task::Task::Music).message;
  const std::vector<Case> cases = {
      // Not a job kind: refused before anything starts.
      {R"(__ops.op_app_ai_job_start("image.generate", "{}").then(JSON.parse))",
       R"(ok {"error":{"code":"invalid_input","message":"no app.ai call \"image.generate\""}})", 0},
      {R"(__ops.op_app_ai_job_start("Video.Generate", "{}").then(JSON.parse))",
       R"(ok {"error":{"code":"invalid_input","message":"no app.ai call \"Video.Generate\""}})", 0},
      // A request that is not JSON: the reader's message.
      {R"(__ops.op_app_ai_job_start("video.generate", "{").then(JSON.parse))",
       R"(ok {"error":{"code":"invalid_input","message":")" +
           orvex_json::read("{").error().to_string() + R"("}})",
       0},
      // Only "video" is declared: the services refuse music.
      {R"(app.ai.music.generate({prompt: "jazz"}))", "threw not_permitted " + not_permitted, 1},
      // The services' own check of the request.
      {R"(app.ai.video.generate())", "threw invalid_input a prompt is needed", 1},
  };
  std::size_t before = starts();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_EQ(outcome(*clips_, c.call), c.seen);
    EXPECT_EQ(starts() - before, c.starts);
    before = starts();
  }
}

TEST_F(AiJobsTest, WithoutMediaServicesTheBuildSaysItLacksThem) {
  std::shared_ptr<orvex_ai::Services> none;
  env_->fake_host->put_state(none);
  const auto lacking = orvex_wm_types::error::not_built("app.ai.music.generate", "video and music generation");
  EXPECT_EQ(outcome(*clips_, R"(app.ai.music.generate({prompt: "jazz"}))"), "threw unavailable " + lacking.message);
  // The kind and the request are checked first.
  EXPECT_EQ(outcome(*clips_, R"(__ops.op_app_ai_job_start("image.generate", "{}").then(JSON.parse))"),
            R"(ok {"error":{"code":"invalid_input","message":"no app.ai call \"image.generate\""}})");
  // Nothing can be live: a result is looked up in the ledger.
  EXPECT_EQ(outcome(*clips_, result_call("ai-video-never", true)),
            R"(threw invalid_input result: "ai-video-never" is not a job this package started)");
}

// ---- reading a job ----

TEST_F(AiJobsTest, ALiveJobAnswersRunningAtOnceOrOnceItEndsWhenWaitedFor) {
  const std::string id = start(*clips_);
  EXPECT_EQ(outcome(*clips_, result_call(id, false)), R"(ok {"state":"running"})");
  EXPECT_EQ(jobs_.readers(id), 0U) << "the reader is counted off";

  // Waiting: the answer comes once the job has ended, while the isolate's loop waits for it.
  clips_->start(testing::coded_outcome("(async () => JSON.stringify(await (" + result_call(id, true) + ")))()"));
  std::thread ender([&] {
    EXPECT_TRUE(orvex_testing::eventually([&] { return jobs_.readers(id) == 1; }));
    jobs_.settle(id, Value(Object{{"video", json(R"({"handle":"b1","mime":"video/mp4","size":3})")}}));
  });
  EXPECT_TRUE(clips_->runtime().run_event_loop().has_value());
  ender.join();
  EXPECT_EQ(clips_->records().back(), R"(ok {"video":{"handle":"b1","mime":"video/mp4","size":3},"state":"done"})");
  EXPECT_EQ(jobs_.readers(id), 0U);

  // An ended job answers at once either way.
  EXPECT_EQ(outcome(*clips_, result_call(id, false)),
            R"(ok {"video":{"handle":"b1","mime":"video/mp4","size":3},"state":"done"})");
}

TEST_F(AiJobsTest, ALiveJobsFailureAndTheServicesDeliveryFailureAreThrown) {
  const std::string failing = start(*clips_);
  jobs_.settle(failing, std::unexpected(AiError::rate_limited(orvex_ai::task::Task::Video,
                                                                orvex_ai::task::Tier::Cheap, 30)));
  EXPECT_EQ(outcome(*clips_, "app.ai.result(" + orvex_json::to_string(Value(failing)) +
                                 ").catch((e) => ({code: e.code, retryAfter: e.retryAfter}))"),
            R"(ok {"code":"rate_limited","retryAfter":30})");

  const std::string gone = start(*clips_);
  jobs_.settle(gone, Value(Object{{"gone", Value(true)}}));
  EXPECT_EQ(outcome(*clips_, result_call(gone, true)),
            "threw provider_error The video for this job is no longer kept. Run it again.");
}

TEST_F(AiJobsTest, AResultOverEightMebibytesIsRefusedAsTooLarge) {
  const std::string id = start(*clips_);
  Value big(Object{{"video", json(R"({"handle":"b1","mime":"video/mp4","size":3})")},
                   {"frames", Value(std::string(8 * 1024 * 1024, 'x'))}});
  jobs_.settle(id, big);
  big.as_object().set("state", Value("done"));
  const std::size_t size = orvex_json::to_string(big).size();
  EXPECT_EQ(outcome(*clips_, result_call(id, true)),
            "threw too_large app.ai.result answered with " + orvex_wm_types::answer::size_label(size) +
                " of JSON, more than the 8.0 MB a package can be handed in one answer. The job's result is kept; its "
                "media are blob handles, which app.blobs.read reads in pages with { offset, length }.");
}

TEST_F(AiJobsTest, AJobOfAnotherPackageIsNotFoundLiveOrRecorded) {
  const std::string id = start(*clips_);
  std::unique_ptr<testing::OpRuntime> other = isolate("other", {"video", "music"});
  const std::string refused = R"(threw invalid_input result: ")" + id + R"(" is not a job this package started)";
  EXPECT_EQ(outcome(*other, result_call(id, false)), refused);
  jobs_.settle(id, Value(Object{{"video", json(R"({"handle":"b1","mime":"video/mp4","size":3})")}}));
  jobs_.forget(id);
  EXPECT_EQ(outcome(*other, result_call(id, true)), refused);
  // Its own package still reads it from the ledger.
  EXPECT_EQ(outcome(*clips_, result_call(id, true)),
            R"(ok {"video":{"handle":"b1","mime":"video/mp4","size":3},"state":"done"})");
  EXPECT_EQ(outcome(*clips_, result_call("ai-video-unknown", true)),
            R"(threw invalid_input result: "ai-video-unknown" is not a job this package started)");
}

TEST_F(AiJobsTest, AJobTheProcessNoLongerHoldsAnswersFromItsRecord) {
  struct Case {
    const char* name;
    std::optional<media::Outcome> outcome;  // none: still running
    std::string seen;
  };
  const std::vector<Case> cases = {
      {"running", std::nullopt, R"(ok {"state":"running"})"},
      {"done", media::Outcome(json(R"({"audio":{"handle":"a1","mime":"audio/mpeg","size":9}})")),
       R"(ok {"audio":{"handle":"a1","mime":"audio/mpeg","size":9},"state":"done"})"},
      {"failed", media::Outcome(std::unexpected(AiError::rate_limited(orvex_ai::task::Task::Music,
                                                                      orvex_ai::task::Tier::Cheap, 30))),
       "threw rate_limited " +
           AiError::rate_limited(orvex_ai::task::Task::Music, orvex_ai::task::Tier::Cheap, 30).message},
  };
  std::unique_ptr<testing::OpRuntime> band = isolate("band", {"music"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = start(*band, R"(app.ai.music.generate({prompt: "jazz"}))");
    if (c.outcome) jobs_.settle(id, *c.outcome);
    jobs_.forget(id);
    EXPECT_EQ(outcome(*band, result_call(id, true)), c.seen);
  }
  // The recorded failure kept no wait.
  const std::string id = start(*band, R"(app.ai.music.generate({prompt: "jazz"}))");
  jobs_.settle(id,
               std::unexpected(AiError::rate_limited(orvex_ai::task::Task::Music, orvex_ai::task::Tier::Cheap, 30)));
  jobs_.forget(id);
  EXPECT_EQ(outcome(*band, "app.ai.result(" + orvex_json::to_string(Value(id)) +
                               ").catch((e) => ({r: e.retryAfter ?? null}))"),
            R"(ok {"r":null})");
}

// ---- the job store behind the hooks ----

// Code-mode hooks that note the job records they are handed.
class RecordingHooks final : public orvex_codemode_host::codemode::hooks::CodeHooks {
 public:
  void job_started(orvex_host::host::Host&, std::string_view job_id, const orvex_wm_types::caller::Caller& caller,
                   std::string_view preview) override {
    const std::scoped_lock hold(mu_);
    lines_.push_back("started " + std::string(job_id) + " " + caller.address() + " " + std::string(preview));
  }
  void job_settled(orvex_host::host::Host&, std::string_view job_id,
                   const orvex_codemode_host::codemode::RunOutcome& outcome, const std::vector<std::string>& logs,
                   const Value& calls, bool cancelled) override {
    const std::string told = outcome ? orvex_json::to_string(*outcome)
                                     : outcome.error().code + ": " + outcome.error().message;
    const std::scoped_lock hold(mu_);
    lines_.push_back("settled " + std::string(job_id) + " " + told + " " + std::to_string(logs.size()) + " logs " +
                     orvex_json::to_string(calls) + (cancelled ? " cancelled" : ""));
  }
  std::vector<std::string> lines() {
    const std::scoped_lock hold(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

class AiJobStoreTest : public AiJobsTest {
 protected:
  AiJobStoreTest() {
    env_->fake_host->put_state(hooks_);
    env_->fake_host->set_dispatch([this](orvex_wm_types::caller::Caller caller, std::string command,
                                         Value args) -> orvex_engine::Task<orvex_host::host::DispatchResult> {
      {
        const std::scoped_lock hold(mu_);
        asked_.push_back(caller.address() + " " + command + " " + orvex_json::to_string(args));
      }
      co_return stored_;
    });
  }

  std::shared_ptr<RecordingHooks> recording_ = std::make_shared<RecordingHooks>();
  std::shared_ptr<orvex_codemode_host::codemode::hooks::CodeHooks> hooks_ = recording_;
  std::mutex mu_;
  std::vector<std::string> asked_;
  orvex_host::host::DispatchResult stored_ = Value();
};

TEST_F(AiJobStoreTest, JobsAreFiledThroughTheHooksUnderThePackageCaller) {
  const std::string done = start(*clips_);
  jobs_.settle(done, Value(Object{{"video", json(R"({"handle":"b1"})")}}));
  const std::string failed = start(*clips_, R"(app.ai.video.edit({prompt: "brighter"}))");
  jobs_.settle(failed, std::unexpected(AiError{.code = AiErrorCode::rate_limited, .message = "later",
                                                 .retry_after = 5}));
  EXPECT_EQ(recording_->lines(),
            (std::vector<std::string>{
                "started " + done + " clips app.ai.video.generate",
                "settled " + done + R"( {"result":{"video":{"handle":"b1"}}} 0 logs )" +
                    R"([{"command":"app.ai.video.generate","ok":true}])",
                "started " + failed + " clips app.ai.video.edit",
                "settled " + failed + R"( rate_limited: later 0 logs [{"command":"app.ai.video.edit","ok":false}])",
            }));
  EXPECT_FALSE(media::MemoryLedger::shared()->get("clips", done)) << "the in-memory ledger is not used";
}

TEST_F(AiJobStoreTest, AStoredRecordAnswersForItsOwnPackageOnly) {
  struct Case {
    std::string record;  // what "jobs.get" answers
    std::string seen;
  };
  const std::vector<Case> cases = {
      // Its "ok" follows from the state, whatever the record says.
      {R"({"owner":"clips","state":"done","settled":true,"ok":false,"result":{"video":{"handle":"b1"}}})",
       R"(ok {"video":{"handle":"b1"},"state":"done"})"},
      {R"({"owner":"clips","state":"failed","settled":true,"ok":true,"result":{}})",
       "threw provider_error The job failed."},
      {R"({"owner":"clips","state":"failed","settled":true,"error":{"message":"quota"}})",
       "threw provider_error quota"},
      {R"({"owner":"clips","state":"failed","settled":true,"error":{}})", "threw provider_error The job failed."},
      {R"({"owner":"clips","state":"failed","settled":true,"error":{"code":"not_permitted","message":"no"}})",
       "threw not_permitted no"},
      {R"({"owner":"clips","state":"timed_out","settled":true,"error":{"code":"timeout","message":"late"}})",
       "threw provider_error late"},
      {R"({"owner":"clips","state":"cancelled","settled":true,"error":{"code":7}})",
       "threw provider_error The job failed."},
      {R"({"owner":"clips","state":"awaiting_permission","settled":false})", R"(ok {"state":"awaiting_permission"})"},
      {R"({"owner":"clips","settled":false})", R"(ok {"state":"running"})"},
      // Not this package's, or no record at all.
      {R"({"owner":"other","state":"done","settled":true,"result":{}})",
       R"(threw invalid_input result: "j-1" is not a job this package started)"},
      {R"({"state":"done","settled":true,"result":{}})",
       R"(threw invalid_input result: "j-1" is not a job this package started)"},
      {"null", R"(threw invalid_input result: "j-1" is not a job this package started)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    stored_ = json(c.record);
    EXPECT_EQ(outcome(*clips_, result_call("j-1", true)), c.seen);
  }
  stored_ = std::unexpected(orvex_wm_types::error::ApiError("internal", "task store: locked"));
  EXPECT_EQ(outcome(*clips_, result_call("j-1", true)),
            R"(threw invalid_input result: "j-1" is not a job this package started)");
  const std::scoped_lock hold(mu_);
  ASSERT_FALSE(asked_.empty());
  EXPECT_EQ(asked_.back(), R"(system jobs.get {"id":"j-1"})");
}

// ---- the stop token ----

TEST_F(AiJobsTest, EndingTheIsolateFiresTheTokensOfItsJobs) {
  const std::string first = start(*clips_);
  const std::string second = start(*clips_, R"(app.ai.video.edit({prompt: "slower"}))");
  const std::unique_ptr<testing::OpRuntime> other = isolate("other", {"video"});
  const std::string others = start(*other);
  for (const std::string& id : {first, second, others}) EXPECT_FALSE(jobs_.find(id)->stop.cancelled()) << id;

  clips_->drop();
  EXPECT_TRUE(jobs_.find(first)->stop.cancelled());
  EXPECT_TRUE(jobs_.find(second)->stop.cancelled());
  EXPECT_FALSE(jobs_.find(others)->stop.cancelled()) << "another isolate's jobs run on";
}

TEST(AiJobsStopTest, EachChildFiresWithItsParentOnly) {
  orvex_engine::CancelToken kept = orvex_engine::CancelToken::make();
  {
    ai_jobs::Stop stop;
    orvex_engine::CancelToken a = stop.child();
    orvex_engine::CancelToken b = stop.child();
    a.cancel();
    EXPECT_FALSE(b.cancelled()) << "a child cancelled alone leaves its siblings";
    kept = b;
  }
  EXPECT_TRUE(kept.cancelled());
}

// ---- the in-memory ledger ----

TEST(MemoryLedgerTest, KeepsEachJobsRecordForItsOwnerOnly) {
  media::MemoryLedger ledger;
  ledger.started("j1", "clips", media::Kind::music_generate);
  EXPECT_EQ(orvex_json::to_string(ledger.get("clips", "j1").value()),
            R"({"id":"j1","state":"running","settled":false,"ok":false})");
  EXPECT_FALSE(ledger.get("other", "j1"));
  EXPECT_FALSE(ledger.get("clips", "j2"));

  ledger.settled("j1", media::Kind::music_generate, Value(json(R"({"audio":{"handle":"a"}})")));
  EXPECT_EQ(orvex_json::to_string(ledger.get("clips", "j1").value()),
            R"({"id":"j1","settled":true,"ok":true,"operations":[{"command":"app.ai.music.generate","ok":true}],)"
            R"("state":"done","result":{"audio":{"handle":"a"}}})");
  EXPECT_FALSE(ledger.get("other", "j1")) << "settling keeps the owner";

  ledger.started("j2", "clips", media::Kind::video_edit);
  ledger.settled("j2", media::Kind::video_edit,
                 std::unexpected(
                     AiError{.code = AiErrorCode::provider_error, .message = "fal failed", .retry_after = 3}));
  EXPECT_EQ(orvex_json::to_string(ledger.get("clips", "j2").value()),
            R"({"id":"j2","settled":true,"ok":false,"operations":[{"command":"app.ai.video.edit","ok":false}],)"
            R"("state":"failed","error":{"code":"provider_error","message":"fal failed"}})");

  // A job settled that was never started belongs to no package.
  ledger.settled("j3", media::Kind::video_generate, Value(Object{}));
  EXPECT_FALSE(ledger.get("clips", "j3"));
}

}  // namespace
}  // namespace orvex_app_host
