// The Kokoro model on ONNX Runtime.
#include <array>

#include "desktop/stt-sidecar/kokoro.h"
#include "libs/platform/onnx/session.h"

namespace orvex_stt_sidecar::kokoro {
namespace {

class OnnxModel final : public Model {
 public:
  explicit OnnxModel(orvex_onnx::Session session) : session_(std::move(session)) {}

  std::expected<std::vector<float>, Error> run(std::span<const std::int64_t> input_ids, std::span<const float> style,
                                               float speed) override {
    const std::array<std::int64_t, 2> ids_shape{1, static_cast<std::int64_t>(input_ids.size())};
    const std::array<std::int64_t, 2> style_shape{1, static_cast<std::int64_t>(style.size())};
    const std::array<std::int64_t, 1> speed_shape{1};
    const std::array<float, 1> speeds{speed};
    const std::array<orvex_onnx::Input, 3> inputs{
        orvex_onnx::Input::int64s("input_ids", input_ids, ids_shape),
        orvex_onnx::Input::floats("style", style, style_shape),
        orvex_onnx::Input::floats("speed", speeds, speed_shape),
    };
    static const std::array<std::string, 1> kOutputs{"waveform"};
    auto outputs = session_.run(inputs, kOutputs);
    if (!outputs) return std::unexpected(Error{outputs.error()});
    const orvex_onnx::Output& waveform = outputs->front();
    if (waveform.type() != orvex_onnx::ElementType::float32) {
      return std::unexpected(Error{"the Kokoro model's waveform holds " +
                                   std::string(orvex_onnx::element_type_name(waveform.type())) + ", not float32"});
    }
    const std::span<const float> samples = waveform.floats();
    return std::vector<float>(samples.begin(), samples.end());
  }

 private:
  orvex_onnx::Session session_;
};

}  // namespace

ModelLoader onnx_model() {
  return [](const std::filesystem::path& file, qos::Class cls) -> std::expected<std::unique_ptr<Model>, Error> {
    auto runtime = orvex_onnx::Runtime::shared();
    if (!runtime) return std::unexpected(Error{runtime.error()});
    orvex_onnx::SessionConfig config{.runtime_thread_counts = true};
    qos::QosThreads(cls).install(config);
    auto session = orvex_onnx::Session::open(*runtime, file, config);
    if (!session) return std::unexpected(Error{session.error()});
    return std::make_unique<OnnxModel>(std::move(*session));
  };
}

}  // namespace orvex_stt_sidecar::kokoro
