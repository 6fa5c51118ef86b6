// A library with the runtime's entry point whose table answers no API version.
#include "libs/platform/onnx/c_api.h"

namespace {

using orvex_onnx::c_api::OrtApi;
using orvex_onnx::c_api::OrtApiBase;

const OrtApi* no_api(std::uint32_t) { return nullptr; }
const char* version() { return "0.1.0-stand-in"; }

const OrtApiBase kBase{&no_api, &version};

}  // namespace

extern "C" const OrtApiBase* OrtGetApiBase() { return &kBase; }
