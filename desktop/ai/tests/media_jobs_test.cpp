// Media jobs against a scripted fal queue on 127.0.0.1, with a real settings store, blob store,
// audit log and kept result files in a temp HOME and a manual clock for polls and deadlines: the
// job id at once, its run to a blob, the live table and the ledger, the package's stop, the
// deadline, re-created blobs, and each early refusal with its audit record.
#include "desktop/ai/media.h"

#include <gtest/gtest.h>

#include "desktop/ai/media_ledger.h"
#include "desktop/ai/result_files_repository.h"
#include "desktop/ai/tests/ai_fixture.h"
#include "libs/ai/media-generation/provider.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/eventually.h"

namespace orvex_ai::media {
namespace {

using orvex_json::Value;
using orvex_testing::json_reply;
using testing::json;

const std::string kVideo("\x00\x00\x00\x18" "ftypmp42", 12);
const std::string kAudio("RIFF\x24\x00\x00\x00WAVE", 12);

class MediaJobsTest : public testing::AiCallTest {
 protected:
  MediaJobsTest() {
    orvex_testing::captured_log();
    ::setenv("FAL_KEY", "fal-test-key", 1);
    routes({{"video", "cheap", "fal", "fal-ai/veo3.1/fast"},
            {"video.edit", "cheap", "fal", "fal-ai/edit-video"},
            {"music", "cheap", "fal", "fal-ai/lyria3"}});
  }

  // fal's queue for one model path: submits answer request ids r0, r1, ...; their status is
  // `status` (gated when `gate` is given) and their result `result`.
  void queue(std::string_view model, std::string status, std::string result,
             std::optional<orvex_testing::Gate> gate = std::nullopt) {
    server_.answer("POST", "/" + std::string(model), [this](const orvex_testing::RecordedRequest&) {
      return json_reply(200, R"({"request_id":"r)" + std::to_string(submits_++) + R"("})");
    });
    const std::string app = media_generation::fal::FalClient::app_id(model);
    for (int r = 0; r < 4; ++r) {
      const std::string base = "/" + app + "/requests/r" + std::to_string(r);
      orvex_testing::Reply answer = json_reply(200, status);
      if (gate) answer.steps.insert(answer.steps.begin(), orvex_testing::Step::wait(*gate));
      server_.always("GET", base + "/status", answer);
      server_.always("GET", base, json_reply(200, result));
      server_.always("PUT", base + "/cancel", json_reply(200, R"({"status":"CANCELLATION_REQUESTED"})"));
    }
  }
  static std::string file_result(std::string_view key, std::string_view type, std::string_view bytes) {
    return R"({")" + std::string(key) + R"(":{"url":")" + media_generation::provider::data_uri(type, bytes) + R"("}})";
  }

  AiResult<std::string> start_job(Kind kind, std::string_view args, bool allowed = true, std::string package = "pkg") {
    return orvex_engine::block_on(engine_, start(package, json(args), host_, ledger_, stop_, allowed, kind, clock_));
  }
  // The job's outcome once it ended.
  Outcome ended(std::string_view id, std::string_view package = "pkg") {
    std::unique_ptr<LiveJob> live = live_job(package, id);
    EXPECT_NE(live, nullptr);
    if (live == nullptr) return std::unexpected(AiError::interrupted());
    orvex_engine::block_on(engine_, live->ended());
    return live->state().value();
  }

  std::shared_ptr<MemoryLedger> ledger_ = std::make_shared<MemoryLedger>();
  orvex_engine::CancelToken stop_ = orvex_engine::CancelToken::make();
  std::atomic<int> submits_{0};
};

TEST(MediaKindsTest, KindsIdsAndTheVideoEditName) {
  for (const std::string_view text : {"video.generate", "video.edit", "music.generate"}) {
    EXPECT_EQ(kind_name(parse_kind(text).value()), text);
  }
  for (const std::string_view text : {"Video.generate", " video.edit", "music", "music.generate ", ""}) {
    EXPECT_EQ(parse_kind(text), std::nullopt) << text;
  }
  const orvex_clock::ManualClock clock(orvex_clock::WallTime{} + std::chrono::nanoseconds(0x1234abcd));
  const std::string first = new_id(Kind::music_generate, clock);
  const std::string second = new_id(Kind::video_edit, clock);
  ASSERT_TRUE(first.starts_with("ai-music-1234abcd-")) << first;
  ASSERT_TRUE(second.starts_with("ai-video-1234abcd-")) << second;
  EXPECT_EQ(std::stoull(second.substr(18)), std::stoull(first.substr(18)) + 1);
  EXPECT_TRUE(new_id(Kind::video_generate, orvex_clock::ManualClock(orvex_clock::WallTime{} - std::chrono::seconds(5)))
                  .starts_with("ai-video-0-"));

  const AiError missing{error::AiErrorCode::not_configured, "No cheap video model is set up. Choose one in Settings.", std::nullopt};
  EXPECT_EQ(named(Kind::video_edit, missing).message, "No cheap video edit model is set up. Choose one in Settings.");
  EXPECT_EQ(named(Kind::video_generate, missing), missing);
  const AiError bad{error::AiErrorCode::invalid_input, "the cheap video model", std::nullopt};
  EXPECT_EQ(named(Kind::video_edit, bad), bad);
}

TEST(MediaOutputTest, OutputFileTakesTheKeysThenAnyValue) {
  const std::string url = "https://cdn.example/v.mp4";
  struct Case {
    std::string result;
    std::optional<std::string> file;  // JSON
  };
  const Case cases[] = {
      {R"({"video":{"url":")" + url + R"(","content_type":"video/mp4"}})", R"({"url":")" + url + R"(","content_type":"video/mp4"})"},
      {R"({"video_url":")" + url + R"("})", "\"" + url + "\""},
      {R"({"video_file":"data:video/mp4;base64,AA=="})", R"("data:video/mp4;base64,AA==")"},
      {R"({"video":"ftp://x","seed":1,"clips":[3,{"url":"a"}]})", R"({"url":"a"})"},
      {R"({"videos":[")" + url + R"("]})", std::nullopt},
      {R"({"video":{"url":7}})", std::nullopt},
      {R"([{"url":"a"}])", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<Value> file = output_file(json(c.result), "video");
    EXPECT_EQ(file ? std::optional<std::string>(orvex_json::to_string(*file)) : std::nullopt, c.file) << c.result;
  }
}

TEST_F(MediaJobsTest, AJobAnswersItsIdAtOnceThenBecomesThePackagesBlob) {
  orvex_testing::Gate gate;
  queue("fal-ai/veo3.1/fast", R"({"status":"COMPLETED"})", file_result("video", "video/mp4", kVideo), gate);
  const AiResult<std::string> id = start_job(Kind::video_generate, R"({"tier":"cheap","prompt":" a fox ","seconds":5})");
  ASSERT_TRUE(id.has_value()) << id.error().message;
  EXPECT_TRUE(id->starts_with("ai-video-"));
  const auto submit = requests("POST").at(0);
  EXPECT_EQ(submit.header("Authorization"), "Key fal-test-key");
  EXPECT_EQ(submit.body, R"({"prompt":"a fox","duration":"4s"})");

  // Running: the live table answers no outcome yet, the ledger a running record, and another
  // package finds nothing.
  ASSERT_TRUE(gate.wait_reached());
  EXPECT_FALSE(live_job("pkg", *id)->state().has_value());
  EXPECT_EQ(orvex_json::to_string(ledger_->get("pkg", *id).value()),
            R"({"id":")" + *id + R"(","state":"running","settled":false,"ok":false})");
  EXPECT_EQ(live_job("other", *id), nullptr);
  EXPECT_EQ(ledger_->get("other", *id), std::nullopt);
  EXPECT_TRUE(audits().empty()) << "a submission is audited when its job ends";

  gate.open();
  const Outcome outcome = ended(*id);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  const std::string handle = outcome->find("video")->string_at("handle") ? *outcome->find("video")->string_at("handle") : "";
  EXPECT_EQ(orvex_json::to_string(*outcome),
            R"({"video":{"handle":")" + handle + R"(","mime":"video/mp4","size":12}})");
  const auto blob = blobs_.get("app:pkg", handle).value();
  EXPECT_EQ(std::string(blob.second.begin(), blob.second.end()), kVideo);
  EXPECT_EQ(result_files_repository::read(*host_, *id, "video/mp4"), kVideo);
  EXPECT_EQ(orvex_json::to_string(delivered(*host_, "pkg", *id, *outcome).value()),
            R"({"video":{"handle":")" + handle + R"(","mime":"video/mp4","size":12},"state":"done"})");
  EXPECT_EQ(orvex_json::to_string(ledger_->get("pkg", *id).value()),
            R"({"id":")" + *id + R"(","settled":true,"ok":true,"operations":[{"command":"app.ai.video.generate","ok":true}],"state":"done","result":)" +
                orvex_json::to_string(*outcome) + "}");
  EXPECT_EQ(live_job("other", *id), nullptr);
  const auto records = audits();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].action, "video");
  EXPECT_EQ(records[0].recorder, "pkg");
  EXPECT_EQ(records[0].tier, "cheap");
  EXPECT_EQ(records[0].outcome, "ok");
}

TEST_F(MediaJobsTest, TheMediaTypeIsKeptWithinTheKindsFamilyElseItsDefault) {
  struct Case {
    Kind kind;
    std::string model;
    std::string args;
    std::string key;
    std::string sent_type;
    std::string bytes;
    std::string stored_type;
  };
  const Case cases[] = {
      {Kind::music_generate, "fal-ai/lyria3", R"({"tier":"cheap","prompt":"p"})", "audio", "audio/wav", kAudio, "audio/wav"},
      {Kind::music_generate, "fal-ai/lyria3", R"({"tier":"cheap","prompt":"p"})", "audio", "video/mp4", kAudio, "audio/mpeg"},
      {Kind::video_generate, "fal-ai/veo3.1/fast", R"({"tier":"cheap","prompt":"p"})", "video", "application/octet-stream",
       kVideo, "video/mp4"},
  };
  for (const Case& c : cases) {
    server_.answer("POST", "/" + c.model, [this](const orvex_testing::RecordedRequest&) {
      return json_reply(200, R"({"request_id":"q)" + std::to_string(submits_++) + R"("})");
    });
    const std::string base = "/" + media_generation::fal::FalClient::app_id(c.model) + "/requests/q" + std::to_string(submits_.load());
    server_.always("GET", base + "/status", json_reply(200, R"({"status":"COMPLETED"})"));
    server_.always("GET", base, json_reply(200, file_result(c.key, c.sent_type, c.bytes)));
    const AiResult<std::string> id = start_job(c.kind, c.args);
    ASSERT_TRUE(id.has_value()) << id.error().message;
    const Outcome outcome = ended(*id);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    const Value& file = *outcome->find(c.key);
    EXPECT_EQ(*file.string_at("mime"), c.stored_type) << c.sent_type;
    EXPECT_EQ(blobs_.get("app:pkg", *file.string_at("handle"))->first, c.stored_type);
    EXPECT_EQ(result_files_repository::read(*host_, *id, c.stored_type), c.bytes);
  }
}

TEST_F(MediaJobsTest, AResultWithoutAFileFailsTheJobWithTheDetailInTheLogOnly) {
  queue("fal-ai/veo3.1/fast", R"({"status":"COMPLETED"})", R"({"videos":["https://cdn.example/v.mp4"]})");
  orvex_testing::take_warnings();
  const AiResult<std::string> id = start_job(Kind::video_generate, R"({"tier":"cheap","prompt":"p"})");
  ASSERT_TRUE(id.has_value()) << id.error().message;
  const Outcome outcome = ended(*id);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), AiError::provider_failed(task::Task::Video, task::Tier::Cheap));
  bool logged = false;
  for (const std::string& line : orvex_testing::take_warnings()) logged |= line.find("no video file in the output") != std::string::npos;
  EXPECT_TRUE(logged);
  const Value record = ledger_->get("pkg", *id).value();
  EXPECT_EQ(*record.string_at("state"), "failed");
  EXPECT_EQ(*record.find("error")->string_at("code"), "provider_error");
  EXPECT_EQ(audits().at(0).outcome, "provider_error");
}

TEST_F(MediaJobsTest, ADroppedBlobComesBackFromTheKeptFileWhileItIsKept) {
  queue("fal-ai/veo3.1/fast", R"({"status":"COMPLETED"})", file_result("video", "video/mp4", kVideo));
  const AiResult<std::string> id = start_job(Kind::video_generate, R"({"tier":"cheap","prompt":"p"})");
  ASSERT_TRUE(id.has_value()) << id.error().message;
  const Outcome outcome = ended(*id);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  const std::string first = *outcome->find("video")->string_at("handle");
  blobs_.drop_owner("app:pkg");

  const AiResult<Value> again = delivered(*host_, "pkg", *id, *outcome);
  ASSERT_TRUE(again.has_value()) << again.error().message;
  const std::string second = *again->find("video")->string_at("handle");
  EXPECT_NE(second, first);
  const auto blob = blobs_.get("app:pkg", second).value();
  EXPECT_EQ(blob.first, "video/mp4");
  EXPECT_EQ(std::string(blob.second.begin(), blob.second.end()), kVideo);
  EXPECT_EQ(*again->string_at("state"), "done");

  blobs_.drop_owner("app:pkg");
  std::filesystem::remove(result_files_repository::kept_file(*host_, *id, "video/mp4").value());
  const AiResult<Value> gone = delivered(*host_, "pkg", *id, *outcome);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().code, error::AiErrorCode::provider_error);
  EXPECT_EQ(gone.error().message, "The video for job " + *id + " is no longer kept. Run it again.");
}

TEST_F(MediaJobsTest, APackageStopCancelsEachRunningJobOnce) {
  queue("fal-ai/veo3.1/fast", R"({"status":"IN_QUEUE"})", "{}");
  const AiResult<std::string> first = start_job(Kind::video_generate, R"({"tier":"cheap","prompt":"p"})");
  const AiResult<std::string> second = start_job(Kind::video_generate, R"({"tier":"cheap","prompt":"q"})");
  ASSERT_TRUE(first.has_value() && second.has_value());
  // Both have polled once and sleep until the manual clock moves, which it never does here.
  ASSERT_TRUE(orvex_testing::eventually([&] { return clock_->alarms() >= 2; }));
  stop_.cancel();
  for (const std::string& id : {*first, *second}) {
    const Outcome outcome = ended(id);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), stopped());
    const Value record = ledger_->get("pkg", id).value();
    EXPECT_EQ(*record.string_at("state"), "failed");
    EXPECT_EQ(*record.find("error")->string_at("code"), "provider_error");
    EXPECT_EQ(*record.find("error")->string_at("message"), "The job was cancelled: the package that started it stopped.");
  }
  const auto cancels = requests("PUT");
  ASSERT_EQ(cancels.size(), 2u);
  EXPECT_NE(cancels[0].target, cancels[1].target);
  for (const auto& cancel : cancels) EXPECT_EQ(cancel.header("Authorization"), "Key fal-test-key");
  EXPECT_EQ(audits().size(), 2u);
}

TEST_F(MediaJobsTest, AJobPastItsDeadlineIsCancelledWithTheReasonInTheLogOnly) {
  endpoints_.media.deadline = std::chrono::seconds(5);
  host_->put_state(endpoints_);
  queue("fal-ai/veo3.1/fast", R"({"status":"IN_PROGRESS"})", "{}");
  orvex_testing::take_warnings();
  const AiResult<std::string> id = start_job(Kind::video_generate, R"({"tier":"cheap","prompt":"p"})");
  ASSERT_TRUE(id.has_value()) << id.error().message;
  ASSERT_TRUE(orvex_testing::eventually([&] {
    if (clock_->alarms() > 0) clock_->advance(std::chrono::seconds(2));
    return !requests("PUT").empty();
  }));
  const Outcome outcome = ended(*id);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), AiError::provider_failed(task::Task::Video, task::Tier::Cheap));
  EXPECT_EQ(outcome.error().message.find("deadline"), std::string::npos);
  bool logged = false;
  for (const std::string& line : orvex_testing::take_warnings()) logged |= line.find("fal did not finish before the deadline") != std::string::npos;
  EXPECT_TRUE(logged);
  EXPECT_EQ(requests("PUT").size(), 1u);
}

TEST_F(MediaJobsTest, EarlyRefusalsAreAuditedAndSubmitNothing) {
  const std::string held = blobs_.put("app:pkg", "image/png", orvex_host::blobs::Bytes{1, 2, 3}).value();
  struct Case {
    Kind kind;
    std::string args;
    bool allowed;
    bool key;
    AiError error;
    std::optional<std::string> tier;
  };
  const Case cases[] = {
      {Kind::music_generate, R"({"tier":"cheap","prompt":"p"})", false, true, AiError::not_permitted(task::Task::Music), std::nullopt},
      {Kind::video_generate, R"({"tier":"default","prompt":"p"})", true, true,
       {error::AiErrorCode::invalid_input, R"(video.generate: tier must be cheap, medium or expensive, not "default")", std::nullopt},
       std::nullopt},
      {Kind::video_edit, R"({"tier":"medium","prompt":"p","video":"blob_x"})", true, true,
       named(Kind::video_edit, AiError::not_configured(task::Task::Video, task::Tier::Medium)), "medium"},
      {Kind::video_edit, R"({"tier":"cheap","prompt":"p","video":{"handle":"blob_x"}})", true, true,
       {error::AiErrorCode::invalid_input, R"(app.ai.video.edit: "blob_x" is not a blob this package holds)", std::nullopt},
       "cheap"},
      {Kind::video_generate, R"({"tier":"cheap","prompt":"p","image":")" + held + R"("})", true, false,
       // Without a fal key the route does not resolve at all.
       AiError::route_without_key(task::Task::Video, task::Tier::Cheap), "cheap"},
  };
  std::size_t audited = 0;
  for (const Case& c : cases) {
    if (c.key) {
      ::setenv("FAL_KEY", "fal-test-key", 1);
    } else {
      ::unsetenv("FAL_KEY");
    }
    const AiResult<std::string> refused = start_job(c.kind, c.args, c.allowed);
    ASSERT_FALSE(refused.has_value()) << c.args;
    EXPECT_EQ(refused.error(), c.error) << c.args;
    const auto records = audits();
    ASSERT_EQ(records.size(), ++audited);
    EXPECT_EQ(records.front().outcome, error::code_name(c.error.code));
    EXPECT_EQ(records.front().tier, c.tier) << c.args;
    EXPECT_EQ(records.front().action, c.kind == Kind::music_generate ? "music" : "video");
  }
  EXPECT_EQ(named(Kind::video_edit, AiError::not_configured(task::Task::Video, task::Tier::Medium)).message.find(" video edit "),
            AiError::not_configured(task::Task::Video, task::Tier::Medium).message.find(" video "));
  EXPECT_TRUE(server_.requests().empty());
}

TEST(MediaLiveTableTest, PastTheLimitFinishedJobsGoAndRunningOnesStay) {
  // The table is the process's: whatever earlier tests left in it has finished.
  for (int i = 0; live_count() < 256; ++i) {
    Cell cell;
    cell.publish(Value(i));
    remember("done-" + std::to_string(i), "pkg", cell);
  }
  ASSERT_EQ(live_count(), 256u);
  remember("next", "pkg", Cell());
  EXPECT_EQ(live_count(), 1u);
  EXPECT_EQ(live_job("pkg", "done-0"), nullptr);
  ASSERT_NE(live_job("pkg", "next"), nullptr);

  for (int i = 1; live_count() < 256; ++i) remember("running-" + std::to_string(i), "pkg", Cell());
  ASSERT_EQ(live_count(), 256u);
  remember("one-more", "pkg", Cell());
  EXPECT_EQ(live_count(), 257u);
  EXPECT_EQ(live_job("other", "one-more"), nullptr);
}

TEST(MemoryLedgerTest, AFullLedgerDropsItsOldestSettledRecordAndNeverARunningOne) {
  MemoryLedger ledger;
  ledger.started("run-0", "pkg", Kind::video_generate);
  for (std::size_t i = 1; i < MemoryLedger::kMaxRecords; ++i) {
    ledger.started("job-" + std::to_string(i), "pkg", Kind::video_generate);
    ledger.settled("job-" + std::to_string(i), Kind::video_generate, Value(1));
  }
  ledger.started("new", "pkg", Kind::music_generate);
  EXPECT_NE(ledger.get("pkg", "run-0"), std::nullopt);
  EXPECT_EQ(ledger.get("pkg", "job-1"), std::nullopt);
  EXPECT_NE(ledger.get("pkg", "job-2"), std::nullopt);
  EXPECT_NE(ledger.get("pkg", "new"), std::nullopt);
  // Settling a known job replaces its record without dropping another.
  ledger.settled("job-2", Kind::video_generate, std::unexpected(stopped()));
  EXPECT_NE(ledger.get("pkg", "job-3"), std::nullopt);
  EXPECT_EQ(*ledger.get("pkg", "job-2")->string_at("state"), "failed");
}

}  // namespace
}  // namespace orvex_ai::media
