#include "desktop/memory-engine/sourcebook_serve.h"

#include "desktop/wm-types/not_built.h"

namespace orvex_memory_engine::sourcebooks {

// No SourceBooks library is built into this program yet.
orvex_engine::Task<std::expected<orvex_json::Value, orvex_wm_types::error::ApiError>> serve(orvex_json::Value,
                                                                                             wires::Ctx,
                                                                                             std::string,
                                                                                             std::string name) {
  co_return std::unexpected(orvex_wm_types::error::not_built(name, "the SourceBooks"));
}

}  // namespace orvex_memory_engine::sourcebooks
