#include "desktop/shell/core/blocking_group.h"

#include <utility>

#include "desktop/shell/core/core.h"
#include "libs/platform/engine/engine.h"

namespace orvex_desktop::blocking_group {

orvex_engine::Task<std::optional<orvex_host::host::DispatchResult>> run(std::shared_ptr<api::Core> core,
                                                                       orvex_wm_types::caller::Caller caller,
                                                                       std::string name, orvex_json::Value args,
                                                                       Body body) {
  auto work = [core = std::move(core), caller = std::move(caller), name = std::move(name), args = std::move(args),
               body]() mutable { return body(*core, caller, name, std::move(args)); };
  co_return co_await orvex_engine::blocking(std::move(work));
}

}  // namespace orvex_desktop::blocking_group
