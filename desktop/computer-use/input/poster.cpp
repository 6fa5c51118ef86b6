#include "desktop/computer-use/input/poster.h"

#include <string>

#include "desktop/host/host.h"

namespace orvex_computer_use::input::platform {

ApiError not_permitted() { return ApiError("injection_not_permitted", std::string(kNotPermittedMessage)); }

namespace {

// The headless stand-in: nothing can be posted here.
class Refusing final : public Poster {
 public:
  Result injectable() override { return std::unexpected(not_permitted()); }
  Result move(ScreenPoint) override { return std::unexpected(not_permitted()); }
  Result button(std::uint8_t, bool) override { return std::unexpected(not_permitted()); }
  Result key(std::uint32_t, bool) override { return std::unexpected(not_permitted()); }
  Result type_char(char32_t) override { return std::unexpected(not_permitted()); }
  void end_text() override {}
  Result sync() override { return {}; }
  std::optional<ScreenPoint> cursor() override { return std::nullopt; }
  bool frontmost() override { return false; }
  void activate() override {}
};

class NoWindows final : public LocalPointer {
 public:
  Result post(LocalAction, std::uint8_t, int, ScreenPoint) override {
    return std::unexpected(ApiError("input_event_failed", "this workbench has no windows to post pointer events to"));
  }
};

}  // namespace

RealInput::RealInput(std::shared_ptr<const orvex_clock::Clock> clock) : clock_(std::move(clock)) {}

void RealInput::set_poster(std::shared_ptr<Poster> poster) {
  std::lock_guard lock(mu_);
  poster_ = std::move(poster);
}

void RealInput::set_local_pointer(std::shared_ptr<LocalPointer> pointer) {
  std::lock_guard lock(mu_);
  local_pointer_ = std::move(pointer);
}

std::shared_ptr<Poster> RealInput::poster() const {
  {
    std::lock_guard lock(mu_);
    if (poster_) return poster_;
  }
  static const auto refusing = std::make_shared<Refusing>();
  return refusing;
}

std::shared_ptr<LocalPointer> RealInput::local_pointer() const {
  {
    std::lock_guard lock(mu_);
    if (local_pointer_) return local_pointer_;
  }
  static const auto none = std::make_shared<NoWindows>();
  return none;
}

RealInput& real_input(orvex_host::host::Host& host) {
  if (auto* kept = orvex_host::host::state<RealInput>(host)) return *kept;
  static RealInput headless(std::make_shared<orvex_clock::SystemClock>());
  return headless;
}

}  // namespace orvex_computer_use::input::platform
