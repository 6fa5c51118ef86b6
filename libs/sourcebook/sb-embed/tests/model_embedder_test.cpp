// The on-device embedder end to end: the model's files served from a loopback hub (nginx, or a
// scripted server where a reply must be cut), fetched into a models folder, loaded into the real
// ONNX Runtime, and texts turned into the vectors the tiny model's table gives.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <functional>
#include <thread>

#include "libs/platform/engine/engine.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/hash/sha256.h"
#include "libs/sourcebook/sb-embed/embedder.h"
#include "libs/sourcebook/sb-embed/fast.h"
#include "libs/sourcebook/sb-embed/model_files.h"
#include "libs/sourcebook/sb-embed/tokenizer.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/env.h"
#include "libs/testing/eventually.h"
#include "libs/testing/files.h"
#include "libs/testing/nginx.h"
#include "libs/testing/onnx_models.h"
#include "libs/testing/tiny_hub.h"
#include "libs/testing/scripted_server.h"
#include "libs/testing/process_engine.h"

namespace sb_embed {
namespace {

namespace fs = std::filesystem;
using orvex_testing::kTinyWidth;

constexpr int kVocabulary = orvex_testing::kTinyVocabulary;
constexpr std::string_view kRepository = orvex_testing::kTinyRepository;
constexpr std::string_view kModelFile = orvex_testing::kTinyModelFile;
constexpr std::string_view kDefaultId = "fastembed:sentence-transformers/paraphrase-multilingual-MiniLM-L12-v2";
constexpr std::string_view kTokenizer = orvex_testing::kTinyTokenizer;

orvex_engine::Engine& global_engine() { return orvex_testing::process_engine(); }

// The vector the tiny model gives a text: the mean of its tokens' rows, at unit length.
Vector expected_vector(const tokenizer::Tokenizer& tokens, const std::string& text, bool first_token_only = false) {
  const std::vector<std::int64_t> ids = tokens.encode(text);
  Vector v(kTinyWidth, 0.0f);
  const std::size_t used = first_token_only ? 1 : ids.size();
  for (std::size_t i = 0; i < used; ++i) {
    for (int c = 0; c < kTinyWidth; ++c) v[c] += orvex_testing::tiny_table(static_cast<int>(ids[i]), c);
  }
  double sum = 0;
  for (float& x : v) {
    x /= static_cast<float>(used);
    sum += x * x;
  }
  for (float& x : v) x = static_cast<float>(x / std::sqrt(sum));
  return v;
}

void expect_vectors(const std::vector<Vector>& got, const std::vector<std::string>& texts, bool first_token_only = false) {
  auto tokens = tokenizer::Tokenizer::from_json(kTokenizer);
  ASSERT_TRUE(tokens) << tokens.error();
  ASSERT_EQ(got.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const Vector want = expected_vector(*tokens, texts[i], first_token_only);
    ASSERT_EQ(got[i].size(), want.size()) << i;
    for (std::size_t j = 0; j < want.size(); ++j) EXPECT_NEAR(got[i][j], want[j], 1e-5) << "text " << i << " column " << j;
  }
}

std::vector<std::string> many_texts(std::size_t n) {
  const char* words[] = {"the", "cat", "sat", "on", "a", "mat", "dog", "cats", "the hat"};
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < n; ++i) {
    std::string text;
    for (std::size_t j = 0; j <= i % 7; ++j) text += std::string(words[(i + j * 3) % 9]) + " ";
    texts.push_back(text);
  }
  return texts;
}

mode_t mode_of(const fs::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

class ModelEmbedderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    global_engine();
    auto made = orvex_testing::make_tiny_models(dir_.path() / "tiny", kVocabulary);
    ASSERT_TRUE(made) << made.error();
    models_ = *made;
    serve(models_.embed);
    ::setenv("ORVEX_SOURCEBOOKS_MODEL_HUB", nginx_.url("").c_str(), 1);
  }

  // The hub serves `model` as the file of a model of the table (the default one by default).
  void serve(const fs::path& model, std::string_view repository = kRepository, std::string_view file = kModelFile) {
    orvex_testing::serve_tiny_model(nginx_.root(), model, repository, file);
  }

  std::shared_ptr<Embedder> embedder(std::string_view id = kDefaultId) {
    auto made = make_embedder(id, models_folder());
    if (!made) throw std::runtime_error(made.error().to_string());
    return *made;
  }

  fs::path models_folder() const { return dir_.path() / "sourcebooks" / "models"; }
  fs::path model_folder() const { return model_files::folder_of(models_folder(), kRepository); }

  // nginx's lines of the requests so far, once it has written at least `at_least` (it writes each
  // after its answer has gone).
  std::vector<std::string> fetched(std::size_t at_least = 0) const {
    EXPECT_TRUE(orvex_testing::eventually([&] { return nginx_.access_log().size() >= at_least; }));
    return nginx_.access_log();
  }

  orvex_testing::SavedEnv saved_{"ORVEX_SOURCEBOOKS_MODEL_HUB"};
  orvex_testing::TempDir dir_;
  orvex_testing::Nginx nginx_;
  orvex_testing::TinyModels models_;
};

const std::string kTokenizerGet =
    "GET /Qdrant/paraphrase-multilingual-MiniLM-L12-v2-onnx-Q/resolve/main/tokenizer.json 200 -";
const std::string kModelGet =
    "GET /Qdrant/paraphrase-multilingual-MiniLM-L12-v2-onnx-Q/resolve/main/model_optimized.onnx 200 -";

TEST_F(ModelEmbedderTest, TheFirstCallFetchesBothFilesOnceAndLaterCallsNothing) {
  ORVEX_ONNX_RUNTIME_OR_SKIP(runtime);
  auto model = embedder();
  const std::vector<std::string> texts = many_texts(40);  // a batch of 32 and one of 8, ragged
  auto vectors = model->embed(texts);
  ASSERT_TRUE(vectors) << vectors.error().to_string();
  expect_vectors(*vectors, texts);
  EXPECT_EQ(fetched(2), (std::vector<std::string>{kTokenizerGet, kModelGet}));

  auto again = model->embed(std::vector<std::string>{"the cat"});
  ASSERT_TRUE(again) << again.error().to_string();
  expect_vectors(*again, {"the cat"});
  // A new embedder (a later run of the program) finds the files in place.
  auto later = embedder()->embed(std::vector<std::string>{"a dog sat"});
  ASSERT_TRUE(later) << later.error().to_string();
  EXPECT_EQ(fetched().size(), 2u);

  EXPECT_EQ(mode_of(models_folder()), 0700u);
  EXPECT_EQ(mode_of(model_folder()), 0700u);
  for (const char* name : {"model_optimized.onnx", "tokenizer.json", "files.json"}) {
    EXPECT_EQ(mode_of(model_folder() / name), 0600u) << name;
  }
  const std::string record = orvex_testing::read_file(model_folder() / "files.json");
  EXPECT_NE(record.find(orvex_hash::sha256_hex(orvex_testing::read_file(models_.embed))), std::string::npos) << record;
  EXPECT_NE(record.find(orvex_hash::sha256_hex(std::string(kTokenizer))), std::string::npos) << record;
}

TEST_F(ModelEmbedderTest, AnEmptyListAnswersAtOnceWithoutTheNetworkOrTheRuntime) {
  auto none = embedder()->embed({});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_TRUE(fetched().empty());
  EXPECT_FALSE(fs::exists(models_folder()));
  // An unknown name fails when the embedder is made, before anything is asked for.
  auto unknown = make_embedder("fastembed:paraphrase-multilingual-MiniLM-L12-v3", models_folder());
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind, EmbedError::Kind::UnknownEmbedder);
  EXPECT_TRUE(fetched().empty());
}

TEST_F(ModelEmbedderTest, WithoutTheHubTheFirstCallFailsAndTheNextOneLoads) {
  ORVEX_ONNX_RUNTIME_OR_SKIP(runtime);
  auto model = embedder();
  nginx_.stop();
  auto failed = model->embed(std::vector<std::string>{"the cat"});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().to_string().starts_with("the embedding model failed: could not reach the host for "))
      << failed.error().to_string();
  EXPECT_FALSE(fs::exists(model_folder() / kModelFile));

  nginx_.start({});
  auto loaded = model->embed(std::vector<std::string>{"the cat"});
  ASSERT_TRUE(loaded) << loaded.error().to_string();
  expect_vectors(*loaded, {"the cat"});
}

TEST_F(ModelEmbedderTest, AFileChangedOnDiskIsKeptAsideAndFetchedAgain) {
  ORVEX_ONNX_RUNTIME_OR_SKIP(runtime);
  ASSERT_TRUE(embedder()->embed(std::vector<std::string>{"the cat"}));
  const std::string original = orvex_testing::read_file(model_folder() / kModelFile);
  orvex_testing::write_file(model_folder() / kModelFile, original + "x");

  auto again = embedder()->embed(std::vector<std::string>{"the mat"});
  ASSERT_TRUE(again) << again.error().to_string();
  expect_vectors(*again, {"the mat"});
  EXPECT_EQ(fetched(3), (std::vector<std::string>{kTokenizerGet, kModelGet, kModelGet}));
  EXPECT_TRUE(orvex_testing::read_file(model_folder() / kModelFile) == original);
  std::vector<std::string> kept;
  for (const auto& entry : fs::directory_iterator(model_folder())) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("model_optimized.onnx.changed-")) kept.push_back(name);
  }
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(orvex_testing::read_file(model_folder() / kept[0]) == original + "x");
}

// A file whose stamp the record keeps is not read through at a load, so every change to it must
// give it another stamp: each change below is found, and only a change of its bytes fetches it again.
TEST_F(ModelEmbedderTest, AFileChangedAfterItsStampWasRecordedIsStillFound) {
  ORVEX_ONNX_RUNTIME_OR_SKIP(runtime);
  struct Change {
    const char* what;
    std::function<void(const fs::path&, const std::string& original)> run;
    bool fetched_again;
  };
  const std::vector<Change> changes = {
      {"one byte more", [](const fs::path& f, const std::string& o) { orvex_testing::write_file(f, o + "x"); }, true},
      {"the same size, other bytes",
       [](const fs::path& f, const std::string& o) {
         std::string other = o;
         other.back() = static_cast<char>(other.back() ^ 0x01);
         orvex_testing::write_file(f, other);
       },
       true},
      {"the same bytes in a new file put in its place",
       [](const fs::path& f, const std::string& o) {
         const fs::path copy = f.string() + ".copy";
         orvex_testing::write_file(copy, o);
         fs::rename(copy, f);
       },
       false},
  };
  const fs::path model = model_folder() / kModelFile;
  ASSERT_TRUE(embedder()->embed(std::vector<std::string>{"the cat"}));
  const std::string original = orvex_testing::read_file(model);
  std::size_t gets = 2;
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    // The stamp is kept once the files have settled and a load has read them through.
    ASSERT_TRUE(orvex_testing::eventually([&] {
      return orvex_fs::settled_stamp(model) && orvex_fs::settled_stamp(model_folder() / "tokenizer.json");
    }));
    ASSERT_TRUE(embedder()->embed(std::vector<std::string>{"the cat"}));
    ASSERT_NE(orvex_testing::read_file(model_folder() / "files.json").find("\"checked\""), std::string::npos);

    change.run(model, original);
    // Settled again, so that the load goes by the stamp rather than by a change just made.
    ASSERT_TRUE(orvex_testing::eventually([&] { return orvex_fs::settled_stamp(model).has_value(); }));
    auto again = embedder()->embed(std::vector<std::string>{"the mat"});
    ASSERT_TRUE(again) << again.error().to_string();
    expect_vectors(*again, {"the mat"});
    if (change.fetched_again) ++gets;
    EXPECT_EQ(fetched(gets).size(), gets);
    EXPECT_TRUE(orvex_testing::read_file(model) == original);
  }
}

TEST_F(ModelEmbedderTest, TwoFirstCallsAtOnceMakeOneDownloadAndOneLoad) {
  ORVEX_ONNX_RUNTIME_OR_SKIP(runtime);
  orvex_testing::CapturedLog& log = orvex_testing::captured_log();
  (void)log.take();
  auto model = embedder();
  const std::vector<std::string> texts = many_texts(5);
  std::expected<std::vector<Vector>, EmbedError> first, second;
  std::thread a([&] { first = model->embed(texts); });
  std::thread b([&] { second = model->embed(texts); });
  a.join();
  b.join();
  ASSERT_TRUE(first) << first.error().to_string();
  ASSERT_TRUE(second) << second.error().to_string();
  expect_vectors(*first, texts);
  expect_vectors(*second, texts);
  EXPECT_EQ(fetched(2), (std::vector<std::string>{kTokenizerGet, kModelGet}));
  std::size_t loads = 0;
  for (const auto& line : log.take()) loads += line.text.starts_with("loaded the embedding model ") ? 1 : 0;
  EXPECT_EQ(loads, 1u);
}

TEST_F(ModelEmbedderTest, ModelsOfOtherShapesAndTheirFolders) {
  ORVEX_ONNX_RUNTIME_OR_SKIP(runtime);
  struct Case {
    const char* what;
    fs::path model;
    bool first_token_only;
    std::optional<std::string> failure;
    std::string_view name = "sentence-transformers/paraphrase-multilingual-MiniLM-L12-v2";
  };
  const Case cases[] = {
      {"also takes token_type_ids, given as zeros", models_.with_token_types, false, std::nullopt},
      {"gives a pooled vector", models_.pooled, true, std::nullopt},
      {"gives int64 token vectors", models_.wrong_output, false,
       "the embedding model failed: the model's output \"last_hidden_state\" holds int64 of rank 3, not float32 "
       "vectors"},
      {"kept in a folder of its repository", models_.with_token_types, false, std::nullopt,
       "intfloat/multilingual-e5-small"},
  };
  const std::vector<std::string> texts = many_texts(4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(models_folder());
    const fast::ModelChoice& choice = (*fast::ModelEmbedder::create(c.name, models_folder()))->choice();
    serve(c.model, choice.repository, choice.file);
    auto vectors = embedder("fastembed:" + std::string(c.name))->embed(texts);
    EXPECT_TRUE(fs::exists(model_files::folder_of(models_folder(), choice.repository) / choice.file));
    if (c.failure) {
      ASSERT_FALSE(vectors);
      EXPECT_EQ(vectors.error().to_string(), *c.failure);
      continue;
    }
    ASSERT_TRUE(vectors) << vectors.error().to_string();
    expect_vectors(*vectors, texts, c.first_token_only);
  }
}

// A reply cut mid-body leaves the ".part" file and no model; the next call resumes from it.
TEST(ModelDownloadTest, ACutReplyResumesFromThePartFile) {
  global_engine();
  orvex_testing::SavedEnv saved{"ORVEX_SOURCEBOOKS_MODEL_HUB"};
  orvex_testing::TempDir dir;
  const std::string model = orvex_testing::random_bytes(200000, 3);
  const std::string tokenizer = "{\"tokenizer\": true}";
  orvex_testing::ScriptedServer server;
  const std::string base = "/" + std::string(kRepository) + "/resolve/main/";
  server.always("GET", base + "tokenizer.json", orvex_testing::Reply{.steps = {orvex_testing::Step::write(tokenizer)}});
  const std::size_t half = model.size() / 2;
  const orvex_testing::Gate halfway;
  server.reply("GET", base + std::string(kModelFile),
               orvex_testing::Reply{.steps = {orvex_testing::Step::write(model.substr(0, half)),
                                              orvex_testing::Step::wait(halfway), orvex_testing::Step::reset()},
                                    .content_length = model.size()});
  server.answer("GET", base + std::string(kModelFile), [&](const orvex_testing::RecordedRequest& request) {
    const std::string range(request.header("Range").value_or(""));
    if (range != "bytes=" + std::to_string(half) + "-") return orvex_testing::Reply{.status = 416, .reason = "Range Not Satisfiable"};
    return orvex_testing::Reply{
        .status = 206,
        .reason = "Partial Content",
        .headers = {{"Content-Range", "bytes " + std::to_string(half) + "-" + std::to_string(model.size() - 1) + "/" +
                                          std::to_string(model.size())}},
        .steps = {orvex_testing::Step::write(model.substr(half))}};
  });
  ::setenv("ORVEX_SOURCEBOOKS_MODEL_HUB", server.url("").c_str(), 1);

  const model_files::ModelFiles files{kRepository, {kModelFile, std::nullopt, ""}, {"tokenizer.json", std::nullopt, ""}};
  const fs::path folder = model_files::folder_of(dir.path(), kRepository);
  std::expected<model_files::InPlace, std::string> first;
  std::thread fetching([&] { first = model_files::ensure(files, dir.path(), global_engine()); });
  // Half the model has been sent: the tokenizer is in place, the model is not.
  ASSERT_TRUE(halfway.wait_reached());
  EXPECT_TRUE(fs::exists(folder / "tokenizer.json"));
  EXPECT_FALSE(fs::exists(folder / kModelFile));
  // The reset discards what the client has not read yet: it comes once all that was sent is in
  // the part file, so the resumed request asks from the half.
  const fs::path part = folder / "model_optimized.onnx.part";
  ASSERT_TRUE(orvex_testing::eventually([&] {
    std::error_code ec;
    return fs::file_size(part, ec) == half;
  }));
  halfway.open();
  fetching.join();
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().find("was interrupted") != std::string::npos) << first.error();
  EXPECT_FALSE(fs::exists(folder / kModelFile));
  EXPECT_TRUE(fs::exists(part));
  EXPECT_TRUE(fs::exists(folder / "tokenizer.json"));

  auto second = model_files::ensure(files, dir.path(), global_engine());
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE(orvex_testing::read_file(second->model) == model);
  EXPECT_FALSE(fs::exists(folder / "model_optimized.onnx.part"));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2].header("Range").value_or(""), "bytes=" + std::to_string(half) + "-");
}

// A pinned digest that the file does not have deletes it and fails with the downloader's text; a
// plain-http hub off loopback is refused before anything is asked.
TEST(ModelDownloadTest, PinsAndTheHubsAddressAreChecked) {
  global_engine();
  orvex_testing::SavedEnv saved{"ORVEX_SOURCEBOOKS_MODEL_HUB"};
  orvex_testing::TempDir dir;
  orvex_testing::Nginx nginx;
  const fs::path base = nginx.root() / kRepository / "resolve" / "main";
  orvex_testing::write_file(base / "tokenizer.json", kTokenizer);
  orvex_testing::write_file(base / kModelFile, "not the pinned model");
  ::setenv("ORVEX_SOURCEBOOKS_MODEL_HUB", nginx.url("/").c_str(), 1);

  const std::string wrong(64, 'b');
  const model_files::ModelFiles pinned{kRepository, {kModelFile, std::nullopt, wrong}, {"tokenizer.json", std::nullopt, ""}};
  auto refused = model_files::ensure(pinned, dir.path(), global_engine());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), std::string(kRepository) + "/" + std::string(kModelFile) +
                                 " failed its checksum: the file downloaded is not the one pinned (sha256 " +
                                 orvex_hash::sha256_hex(std::string("not the pinned model")) + ", expected " + wrong + ")");
  const fs::path folder = model_files::folder_of(dir.path(), kRepository);
  EXPECT_FALSE(fs::exists(folder / kModelFile));
  EXPECT_FALSE(fs::exists(folder / "model_optimized.onnx.part"));

  struct Hub {
    const char* set;
    std::optional<std::string> base;  // none: refused
  };
  const Hub hubs[] = {
      {"", std::string(model_files::kDefaultHub)},
      {"https://mirror.example.org/hub/", std::string("https://mirror.example.org/hub")},
      {"http://127.0.0.1:8080", std::string("http://127.0.0.1:8080")},
      {"http://localhost:9", std::string("http://localhost:9")},
      {"http://[::1]:9", std::string("http://[::1]:9")},
      {"http://mirror.example.org", std::nullopt},
      {"http://10.0.0.1", std::nullopt},
      {"ftp://127.0.0.1", std::nullopt},
  };
  for (const Hub& hub : hubs) {
    ::setenv("ORVEX_SOURCEBOOKS_MODEL_HUB", hub.set, 1);
    auto got = model_files::hub_base();
    if (hub.base) {
      EXPECT_EQ(got.value_or("refused: " + got.error()), *hub.base) << hub.set;
    } else {
      ASSERT_FALSE(got) << hub.set;
      EXPECT_TRUE(got.error().ends_with(" is not https (plain http is accepted only on a loopback address)")) << got.error();
    }
  }
  // Refused before any request (the two above logged first).
  ASSERT_TRUE(orvex_testing::eventually([&] { return nginx.access_log().size() >= 2; }));
  const std::size_t asked = nginx.access_log().size();
  ::setenv("ORVEX_SOURCEBOOKS_MODEL_HUB", "http://mirror.example.org", 1);
  orvex_testing::TempDir other;
  auto off_loopback = model_files::ensure(pinned, other.path(), global_engine());
  ASSERT_FALSE(off_loopback);
  EXPECT_EQ(off_loopback.error(),
            "the model hub address http://mirror.example.org is not https (plain http is accepted only on a loopback "
            "address)");
  EXPECT_EQ(nginx.access_log().size(), asked);
}

}  // namespace
}  // namespace sb_embed
