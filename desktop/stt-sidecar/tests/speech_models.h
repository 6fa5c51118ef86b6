// Tiny speech models made at test time with python3-onnx, carrying the real files' names, inputs
// and outputs, so that the real runners decode and speak known results:
//
// - listening (`nemo128.onnx`, `encoder-model.onnx`, `decoder_joint-model.onnx`, `vocab.txt`):
//   the preprocessor cuts the waveform into 160-sample frames and passes each frame's first sample
//   through as feature 0; the encoder pads the features to `kDepth` channels; the joint's token
//   logits are a one-hot of the id in feature 0 (rounded) and its duration logits a one-hot of the
//   duration the test chose. A waveform whose frames carry token ids thus decodes to those pieces.
// - speaking (`model_q8f16.onnx`, `vocab.json`, voice packs): the waveform is
//   id × 0.01 × speed + style[0] for each of the input ids (the two zeros around them included).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "desktop/stt-sidecar/tests/kokoro_fixture.h"
#include "libs/testing/files.h"
#include "libs/testing/programs.h"

namespace orvex_stt_sidecar::testing {

inline constexpr int kDepth = 4;
inline constexpr int kFrame = 160;
// The listening vocabulary: "▁hello" 0, "▁wor" 1, "ld" 2, "!" 3, the blank 4.
inline const std::vector<std::string> kPieces = {"\u2581hello", "\u2581wor", "ld", "!"};
inline constexpr std::int32_t kBlank = 4;
inline constexpr int kDurations = 5;  // durations 0 … 4

inline constexpr std::string_view kScript = R"PY(
import sys
import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

kind, folder = sys.argv[1], sys.argv[2]
opset = [helper.make_opsetid("", 13)]
F = TensorProto.FLOAT
I64 = TensorProto.INT64
I32 = TensorProto.INT32

def c(name, value, dtype):
    return numpy_helper.from_array(np.array(value, dtype=dtype), name)

def save(nodes, inputs, outputs, inits, file):
    graph = helper.make_graph(nodes, file, inputs, outputs, inits)
    model = helper.make_model(graph, opset_imports=opset, producer_name="orvex-tests")
    model.ir_version = 8
    onnx.checker.check_model(model)
    onnx.save(model, folder + "/" + file)

v = helper.make_tensor_value_info
if kind == "listening":
    depth, tokens, durations, duration = int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6])
    save([
        helper.make_node("Shape", ["waveforms"], ["shape"]),
        helper.make_node("Gather", ["shape", "one_s"], ["n"]),
        helper.make_node("Div", ["n", "frame_s"], ["t"]),
        helper.make_node("Unsqueeze", ["t", "axis0"], ["t1"]),
        helper.make_node("Mul", ["t1", "frame_1"], ["cut"]),
        helper.make_node("Slice", ["waveforms", "zero_1", "cut", "one_1"], ["sliced"]),
        helper.make_node("Concat", ["one_1", "t1", "frame_1"], ["shape3"], axis=0),
        helper.make_node("Reshape", ["sliced", "shape3"], ["frames"]),
        helper.make_node("Gather", ["frames", "zero_s"], ["first"], axis=2),
        helper.make_node("Unsqueeze", ["first", "one_1"], ["features"]),
        helper.make_node("Div", ["waveforms_lens", "frame_1"], ["features_lens"]),
    ], [v("waveforms", F, [1, "n"]), v("waveforms_lens", I64, [1])],
       [v("features", F, [1, 1, "t"]), v("features_lens", I64, [1])],
       [c("one_s", 1, np.int64), c("frame_s", 160, np.int64), c("axis0", [0], np.int64), c("frame_1", [160], np.int64),
        c("zero_1", [0], np.int64), c("one_1", [1], np.int64), c("zero_s", 0, np.int64)], "nemo128.onnx")
    save([
        helper.make_node("Pad", ["audio_signal", "pads"], ["outputs"], mode="constant"),
        helper.make_node("Identity", ["length"], ["encoded_lengths"]),
    ], [v("audio_signal", F, [1, 1, "t"]), v("length", I64, [1])],
       [v("outputs", F, [1, depth, "t"]), v("encoded_lengths", I64, [1])],
       [c("pads", [0, 0, 0, 0, depth - 1, 0], np.int64)], "encoder-model.onnx")
    one_hot = np.zeros((1, 1, 1, durations), dtype=np.float32)
    one_hot[0, 0, 0, duration] = 1.0
    save([
        helper.make_node("Slice", ["encoder_outputs", "zero_1", "one_1", "one_1"], ["c0"]),
        helper.make_node("Round", ["c0"], ["r"]),
        helper.make_node("Cast", ["r"], ["idx"], to=I64),
        helper.make_node("OneHot", ["idx", "depth", "values"], ["tok"], axis=-1),
        helper.make_node("Concat", ["tok", "dur"], ["joint"], axis=3),
        helper.make_node("Cast", ["targets"], ["tf"], to=F),
        helper.make_node("Mul", ["tf", "zero_f"], ["tz"]),
        helper.make_node("Add", ["joint", "tz"], ["outputs"]),
        helper.make_node("Identity", ["target_length"], ["prednet_lengths"]),
        helper.make_node("Add", ["input_states_1", "one_f"], ["output_states_1"]),
        helper.make_node("Identity", ["input_states_2"], ["output_states_2"]),
    ], [v("encoder_outputs", F, [1, depth, 1]), v("targets", I32, [1, 1]), v("target_length", I32, [1]),
        v("input_states_1", F, [2, "batch", 3]), v("input_states_2", F, [2, "batch", 3])],
       [v("outputs", F, [1, 1, 1, tokens + durations]), v("prednet_lengths", I32, [1]),
        v("output_states_1", F, [2, "batch", 3]), v("output_states_2", F, [2, "batch", 3])],
       [c("zero_1", [0], np.int64), c("one_1", [1], np.int64), c("depth", [tokens], np.int64),
        c("values", [0.0, 1.0], np.float32), numpy_helper.from_array(one_hot, "dur"), c("zero_f", [0.0], np.float32),
        c("one_f", [1.0], np.float32)], "decoder_joint-model.onnx")
else:
    save([
        helper.make_node("Cast", ["input_ids"], ["ids_f"], to=F),
        helper.make_node("Mul", ["ids_f", "hundredth"], ["scaled"]),
        helper.make_node("Mul", ["scaled", "speed"], ["paced"]),
        helper.make_node("Slice", ["style", "zero_1", "one_1", "one_1"], ["s0"]),
        helper.make_node("Add", ["paced", "s0"], ["waveform"]),
    ], [v("input_ids", I64, [1, "n"]), v("style", F, [1, 256]), v("speed", F, [1])],
       [v("waveform", F, [1, "n"])],
       [c("hundredth", [0.01], np.float32), c("zero_1", [0], np.int64), c("one_1", [1], np.int64)],
       "model_q8f16.onnx")
print("made")
)PY";

inline bool run_script(const std::vector<std::string>& args) {
  std::string command = std::string(orvex_testing::kSystemPython) + " -c " + orvex_testing::shell_quoted(kScript);
  for (const std::string& arg : args) command += " " + orvex_testing::shell_quoted(arg);
  const auto printed = orvex_testing::run_capture(command + " 2>&1");
  return printed && printed->find("made") != std::string::npos;
}

// Writes the listening model into `folder` with the duration every step of the joint gives.
inline bool make_listening_model(const std::filesystem::path& folder, int duration) {
  std::filesystem::create_directories(folder);
  std::string vocab;
  for (std::size_t id = 0; id < kPieces.size(); ++id) vocab += kPieces[id] + " " + std::to_string(id) + "\n";
  vocab += "<blk> " + std::to_string(kBlank) + "\n";
  orvex_testing::write_file(folder / "vocab.txt", vocab);
  return run_script({"listening", folder.string(), std::to_string(kDepth), std::to_string(kBlank + 1),
                     std::to_string(kDurations), std::to_string(duration)});
}

// Samples whose 160-sample frames carry the ids (each frame filled with its id).
inline std::vector<float> frames_of(const std::vector<std::int32_t>& ids) {
  std::vector<float> out;
  for (const std::int32_t id : ids) out.insert(out.end(), kFrame, static_cast<float>(id));
  return out;
}

// Writes the speaking model into `folder`: the model, a table of the lower-case letters (a = 1 …
// z = 26) and the voice "af_heart" (510 style vectors, vector k starting with k + 0.5).
inline bool make_speaking_model(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  std::string table = "{";
  for (char ch = 'a'; ch <= 'z'; ++ch) {
    table += std::string(ch == 'a' ? "" : ",") + "\"" + ch + "\":" + std::to_string(ch - 'a' + 1);
  }
  orvex_testing::write_file(folder / "vocab.json", table + "}");
  orvex_testing::write_file(folder / "voices" / "af_heart.bin", kokoro::testing::pack_bytes(510 * kokoro::kStyleWidth));
  return run_script({"speaking", folder.string()});
}

}  // namespace orvex_stt_sidecar::testing
