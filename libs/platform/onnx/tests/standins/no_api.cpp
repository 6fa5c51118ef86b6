// A library with the runtime's entry point whose table answers no API version.
#include <cstdint>

namespace {

struct ApiBase {
  const void* (*get_api)(std::uint32_t version);
  const char* (*get_version_string)();
};

const void* no_api(std::uint32_t) { return nullptr; }
const char* version() { return "0.1.0-stand-in"; }

const ApiBase kBase{&no_api, &version};

}  // namespace

extern "C" const ApiBase* OrtGetApiBase() { return &kBase; }
