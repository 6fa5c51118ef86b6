#include "desktop/computer-use/seat/step.h"

namespace orvex_computer_use::seat::act {

orvex_engine::Task<Result<Step>> file(const Ctx&, const actions::File&) {
  co_return std::unexpected(ApiError("unsupported_target", "uploads are not wired yet"));
}

}  // namespace orvex_computer_use::seat::act
