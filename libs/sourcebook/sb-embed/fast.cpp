#include "libs/sourcebook/sb-embed/fast.h"

#include <array>
#include <cmath>
#include <optional>
#include <system_error>
#include <thread>

#include "libs/platform/engine/engine.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/log/log.h"
#include "libs/platform/onnx/session.h"
#include "libs/platform/thread/thread.h"
#include "libs/sourcebook/sb-embed/model_files.h"
#include "libs/sourcebook/sb-embed/tokenizer.h"

namespace sb_embed::fast {
namespace {

constexpr std::string_view kTarget = "sb_embed::fast";

constexpr std::array<ModelChoice, 4> kModels{{
    {"paraphrase-multilingual-MiniLM-L12-v2", "Xenova/paraphrase-multilingual-MiniLM-L12-v2", "onnx/model.onnx", false},
    {"paraphrase-multilingual-MiniLM-L12-v2-q", "Qdrant/paraphrase-multilingual-MiniLM-L12-v2-onnx-Q",
     "model_optimized.onnx", true},
    {"sentence-transformers/paraphrase-multilingual-MiniLM-L12-v2", "Qdrant/paraphrase-multilingual-MiniLM-L12-v2-onnx-Q",
     "model_optimized.onnx", true},
    {"intfloat/multilingual-e5-small", "intfloat/multilingual-e5-small", "onnx/model.onnx", false},
}};

constexpr std::string_view kIds = "input_ids";
constexpr std::string_view kMask = "attention_mask";
constexpr std::string_view kTokenTypes = "token_type_ids";
constexpr std::string_view kTokenOutput = "last_hidden_state";

void scale_to_unit(Vector& v) {
  double sum = 0;
  for (float x : v) sum += static_cast<double>(x) * x;
  if (sum <= 0) return;
  const auto inverse = static_cast<float>(1.0 / std::sqrt(sum));
  for (float& x : v) x *= inverse;
}

}  // namespace

// The loaded model: its session, its tokenizer, and how its output is read.
struct ModelEmbedder::LoadedModel {
  orvex_onnx::Session session;
  tokenizer::Tokenizer tokenizer;
  std::string output;        // the output read
  bool pooled = false;       // rank 2: one vector per text already; else rank 3, mean-pooled here
  bool token_types = false;  // the model also takes token_type_ids (given as zeros)

  static std::expected<std::shared_ptr<LoadedModel>, std::string> load(const ModelChoice& choice,
                                                                      const std::filesystem::path& folder);
  std::expected<std::vector<Vector>, std::string> run(std::span<const std::string> texts) const;
};

std::expected<std::shared_ptr<ModelEmbedder::LoadedModel>, std::string> ModelEmbedder::LoadedModel::load(
    const ModelChoice& choice, const std::filesystem::path& folder) {
  if (orvex_engine::Engine::current() != nullptr) {
    return std::unexpected(std::string("the model was asked for on an engine worker, which must never wait"));
  }
  orvex_engine::Engine* engine = orvex_engine::Engine::global();
  if (engine == nullptr) return std::unexpected(std::string("there is no engine to download the model with"));
  auto runtime = orvex_onnx::Runtime::shared();
  if (!runtime) return std::unexpected(std::move(runtime.error()));

  auto in_place = model_files::ensure(model_files::files_of(choice), folder, *engine);
  if (!in_place) return std::unexpected(std::move(in_place.error()));
  // The tokenizer (a large file for the real models) is read while the session is made.
  std::optional<std::expected<tokenizer::Tokenizer, std::string>> tokens;
  auto read_tokenizer = [&tokens, &path = in_place->tokenizer] { tokens.emplace(tokenizer::Tokenizer::from_file(path)); };
  std::thread reader;
  try {
    reader = orvex_thread::start("orvex-embed-load", read_tokenizer);
  } catch (const std::system_error&) {
    read_tokenizer();  // no thread to be had: one after the other
  }
  struct Joined {
    std::thread& thread;
    ~Joined() {
      if (thread.joinable()) thread.join();
    }
  } joined{reader};
  // Embedding runs now and then, in the background: its threads sleep between runs.
  auto session = orvex_onnx::Session::open(*runtime, in_place->model,
                                           orvex_onnx::SessionConfig{.thread_name = "orvex-embed", .spin = false});
  if (reader.joinable()) reader.join();
  if (!*tokens) return std::unexpected(std::move(tokens->error()));
  if (!session) return std::unexpected(std::move(session.error()));

  for (const orvex_onnx::TensorInfo& input : session->inputs()) {
    const bool known = input.name == kIds || input.name == kMask || input.name == kTokenTypes;
    if (!known) return std::unexpected("the model takes an input " + orvex_json::quoted(input.name) + " that is not given");
    if (input.type != orvex_onnx::ElementType::int64 || input.shape.size() != 2) {
      return std::unexpected("the model's input " + orvex_json::quoted(input.name) + " is not a matrix of int64");
    }
  }
  if (session->input(kIds) == nullptr || session->input(kMask) == nullptr) {
    return std::unexpected(std::string("the model does not take input_ids and attention_mask"));
  }

  // The token output (by its usual name, else the first of rank 3), else a pooled one of rank 2.
  const orvex_onnx::TensorInfo* chosen = session->output(kTokenOutput);
  if (chosen == nullptr) {
    for (const auto& output : session->outputs()) {
      if (output.tensor && output.shape.size() == 3) {
        chosen = &output;
        break;
      }
    }
  }
  if (chosen == nullptr) {
    for (const auto& output : session->outputs()) {
      if (output.tensor && output.shape.size() == 2) {
        chosen = &output;
        break;
      }
    }
  }
  if (chosen == nullptr) return std::unexpected(std::string("the model has no output of token or sentence vectors"));
  if (chosen->type != orvex_onnx::ElementType::float32 || (chosen->shape.size() != 3 && chosen->shape.size() != 2)) {
    return std::unexpected("the model's output " + orvex_json::quoted(chosen->name) + " holds " +
                           std::string(orvex_onnx::element_type_name(chosen->type)) + " of rank " +
                           std::to_string(chosen->shape.size()) + ", not float32 vectors");
  }

  auto loaded = std::make_shared<LoadedModel>(
      LoadedModel{std::move(*session), std::move(**tokens), chosen->name, chosen->shape.size() == 2, false});
  loaded->token_types = loaded->session.input(kTokenTypes) != nullptr;
  ORVEX_LOG_INFO(kTarget, "loaded the embedding model {} ({}, output {})", choice.name,
                 in_place->model.string(), loaded->output);
  return loaded;
}

std::expected<std::vector<Vector>, std::string> ModelEmbedder::LoadedModel::run(
    std::span<const std::string> texts) const {
  std::vector<Vector> vectors;
  vectors.reserve(texts.size());
  const std::vector<std::string> outputs{output};
  for (std::size_t start = 0; start < texts.size(); start += kBatchSize) {
    const std::span<const std::string> batch = texts.subspan(start, std::min(kBatchSize, texts.size() - start));
    const tokenizer::Batch encoded = tokenizer.encode_batch(batch);
    const std::array<std::int64_t, 2> shape{encoded.rows, encoded.columns};
    std::vector<std::int64_t> zeros;
    std::vector<orvex_onnx::Input> inputs{orvex_onnx::Input::int64s(kIds, encoded.ids, shape),
                                          orvex_onnx::Input::int64s(kMask, encoded.mask, shape)};
    if (token_types) {
      zeros.assign(encoded.ids.size(), 0);
      inputs.push_back(orvex_onnx::Input::int64s(kTokenTypes, zeros, shape));
    }
    auto ran = session.run(inputs, outputs);
    if (!ran) return std::unexpected(std::move(ran.error()));
    const orvex_onnx::Output& out = (*ran)[0];
    const std::span<const float> values = out.floats();
    const std::vector<std::int64_t>& dims = out.shape();
    const auto rows = static_cast<std::size_t>(encoded.rows);
    const auto columns = static_cast<std::size_t>(encoded.columns);
    const bool fits = pooled ? dims.size() == 2 && dims[0] == encoded.rows && dims[1] > 0
                             : dims.size() == 3 && dims[0] == encoded.rows && dims[1] == encoded.columns && dims[2] > 0;
    if (!fits || values.size() != out.element_count()) {
      return std::unexpected("the model's output " + orvex_json::quoted(output) + " has a shape that does not fit the batch");
    }
    const auto width = static_cast<std::size_t>(dims.back());
    for (std::size_t row = 0; row < rows; ++row) {
      Vector v(width, 0.0f);
      if (pooled) {
        std::copy_n(values.begin() + static_cast<std::ptrdiff_t>(row * width), width, v.begin());
      } else {
        // The mean of the token vectors over the mask.
        std::size_t counted = 0;
        for (std::size_t column = 0; column < columns; ++column) {
          if (encoded.mask[row * columns + column] == 0) continue;
          ++counted;
          const float* token = values.data() + (row * columns + column) * width;
          for (std::size_t j = 0; j < width; ++j) v[j] += token[j];
        }
        if (counted > 0) {
          for (float& x : v) x /= static_cast<float>(counted);
        }
      }
      scale_to_unit(v);
      vectors.push_back(std::move(v));
    }
  }
  return vectors;
}

std::span<const ModelChoice> model_choices() { return kModels; }

ModelEmbedder::ModelEmbedder(const ModelChoice& choice, std::filesystem::path models_folder)
    : choice_(&choice), models_folder_(std::move(models_folder)) {}

std::expected<std::shared_ptr<ModelEmbedder>, EmbedError> ModelEmbedder::create(std::string_view name,
                                                                                 std::filesystem::path models_folder) {
  for (const ModelChoice& choice : kModels) {
    if (choice.name == name) return std::shared_ptr<ModelEmbedder>(new ModelEmbedder(choice, std::move(models_folder)));
  }
  return std::unexpected(EmbedError::unknown_embedder(std::string(kRunnerPrefix) + ":" + std::string(name)));
}

std::expected<std::vector<Vector>, EmbedError> ModelEmbedder::embed(std::span<const std::string> texts) const {
  if (texts.empty()) return std::vector<Vector>();
  // Held for the whole load and run; an exception through it poisons it for good.
  auto held = slot_lock_.hold();
  if (!held) return std::unexpected(EmbedError::model_failed("model lock poisoned"));
  if (!slot_) {
    auto loaded = LoadedModel::load(*choice_, models_folder_);
    if (!loaded) {
      ORVEX_LOG_WARN(kTarget, "the embedding model {} could not be loaded: {}", choice_->name, loaded.error());
      return std::unexpected(EmbedError::model_failed(std::move(loaded.error())));
    }
    slot_ = std::move(*loaded);
  }
  auto vectors = slot_->run(texts);
  if (!vectors) return std::unexpected(EmbedError::model_failed(std::move(vectors.error())));
  return std::move(*vectors);
}

}  // namespace sb_embed::fast
