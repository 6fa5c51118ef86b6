#include "libs/testing/onnx_models.h"

#include <stdlib.h>

#include <cstring>

#include "libs/testing/programs.h"

namespace orvex_testing {
namespace {

// Arguments: the output folder and the table's number of rows. The table's formula is the one of
// `tiny_table`.
constexpr std::string_view kScript = R"PY(
import sys
import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

folder, vocab = sys.argv[1], int(sys.argv[2])
width = 4
table = np.array([[((t * 7 + c * 3) % 11 - 5) / 4.0 for c in range(width)] for t in range(vocab)], dtype=np.float32)
opset = [helper.make_opsetid("", 13)]

def ids(name):
    return helper.make_tensor_value_info(name, TensorProto.INT64, ["batch", "sequence"])

def save(nodes, inputs, outputs, inits, name):
    graph = helper.make_graph(nodes, name, inputs, outputs, inits)
    model = helper.make_model(graph, opset_imports=opset, producer_name="orvex-tests")
    model.ir_version = 8
    onnx.checker.check_model(model)
    onnx.save(model, folder + "/" + name + ".onnx")

# Each token's row, times its mask.
def masked_rows(table_name, extra_nodes=()):
    return [
        helper.make_node("Gather", [table_name, "input_ids"], ["rows"]),
        helper.make_node("Cast", ["attention_mask"], ["mask_f"], to=TensorProto.FLOAT),
        helper.make_node("Unsqueeze", ["mask_f", "last_axis"], ["mask_3"]),
        *extra_nodes,
    ]

table_init = numpy_helper.from_array(table, "table")
last_axis = numpy_helper.from_array(np.array([-1], dtype=np.int64), "last_axis")
hidden = helper.make_tensor_value_info("last_hidden_state", TensorProto.FLOAT, ["batch", "sequence", width])

save(masked_rows("table") + [helper.make_node("Mul", ["rows", "mask_3"], ["last_hidden_state"])],
     [ids("input_ids"), ids("attention_mask")], [hidden], [table_init, last_axis], "embed")

# token_type_ids, when not zero, adds 100 to every column of its token.
save(masked_rows("table") + [
        helper.make_node("Cast", ["token_type_ids"], ["types_f"], to=TensorProto.FLOAT),
        helper.make_node("Unsqueeze", ["types_f", "last_axis"], ["types_3"]),
        helper.make_node("Mul", ["types_3", "hundred"], ["shift"]),
        helper.make_node("Add", ["rows", "shift"], ["shifted"]),
        helper.make_node("Mul", ["shifted", "mask_3"], ["last_hidden_state"]),
     ],
     [ids("input_ids"), ids("attention_mask"), ids("token_type_ids")], [hidden],
     [table_init, last_axis, numpy_helper.from_array(np.array([100.0], dtype=np.float32), "hundred")],
     "with_token_types")

# The first token's row as the pooled vector; the mask is read and does not change it.
save([
        helper.make_node("Gather", ["input_ids", "zero"], ["first"], axis=1),
        helper.make_node("Gather", ["table", "first"], ["first_rows"]),
        helper.make_node("ReduceMax", ["attention_mask"], ["any"], axes=[1], keepdims=1),
        helper.make_node("Cast", ["any"], ["any_f"], to=TensorProto.FLOAT),
        helper.make_node("Mul", ["first_rows", "any_f"], ["sentence_embedding"]),
     ],
     [ids("input_ids"), ids("attention_mask")],
     [helper.make_tensor_value_info("sentence_embedding", TensorProto.FLOAT, ["batch", width])],
     [table_init, numpy_helper.from_array(np.array(0, dtype=np.int64), "zero")], "pooled")

# The token output holds int64 elements.
save([
        helper.make_node("Gather", ["itable", "input_ids"], ["rows"]),
        helper.make_node("Unsqueeze", ["attention_mask", "last_axis"], ["mask_3"]),
        helper.make_node("Mul", ["rows", "mask_3"], ["last_hidden_state"]),
     ],
     [ids("input_ids"), ids("attention_mask")],
     [helper.make_tensor_value_info("last_hidden_state", TensorProto.INT64, ["batch", "sequence", width])],
     [numpy_helper.from_array(np.arange(vocab * width, dtype=np.int64).reshape(vocab, width), "itable"), last_axis],
     "wrong_output")

save([helper.make_node("Add", ["x", "one"], ["y"])],
     [helper.make_tensor_value_info("x", TensorProto.INT32, ["batch", 3])],
     [helper.make_tensor_value_info("y", TensorProto.INT32, ["batch", 3])],
     [numpy_helper.from_array(np.array([1], dtype=np.int32), "one")], "int32_add")
# An initializer no node reads, which the runtime warns about when it loads the model.
save([helper.make_node("Add", ["x", "one"], ["y"])],
     [helper.make_tensor_value_info("x", TensorProto.INT32, ["batch", 3])],
     [helper.make_tensor_value_info("y", TensorProto.INT32, ["batch", 3])],
     [numpy_helper.from_array(np.array([1], dtype=np.int32), "one"),
      numpy_helper.from_array(np.array([5.0], dtype=np.float32), "unused")], "unused_initializer")
print("made")
)PY";

}  // namespace

std::expected<TinyModels, std::string> make_tiny_models(const std::filesystem::path& folder, int vocabulary) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  const std::string command = std::string(kSystemPython) + " -c " + shell_quoted(kScript) + " " +
                              shell_quoted(folder.string()) + " " + std::to_string(vocabulary) + " 2>&1";
  const std::optional<std::string> printed = run_capture(command);
  if (!printed || printed->find("made") == std::string::npos) {
    return std::unexpected("python3 could not make the tiny ONNX models (is python3-onnx installed?)");
  }
  return TinyModels{folder / "embed.onnx", folder / "with_token_types.onnx", folder / "pooled.onnx",
                    folder / "wrong_output.onnx", folder / "int32_add.onnx", folder / "unused_initializer.onnx"};
}

RuntimeForTests runtime_for_tests() {
  // Never destroyed, as the program's own (Runtime::shared).
  static const RuntimeForTests& found = *new RuntimeForTests([] {
    RuntimeForTests out;
    const char* ci = ::getenv("CI");
    out.must_have = ci != nullptr && std::strcmp(ci, "true") == 0;
    orvex_onnx::SearchPlaces places = orvex_onnx::search_places();
    places.development_tree = true;
    auto loaded = orvex_onnx::Runtime::find(places);
    if (loaded) {
      out.runtime = *loaded;
    } else {
      out.missing = loaded.error() + " (scripts/install-deps installs it into tools/onnxruntime)";
    }
    return out;
  }());
  return found;
}

}  // namespace orvex_testing
