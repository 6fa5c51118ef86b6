// The main window as a test double: size, place, scale and fullscreen as the test sets them, a
// pointer the test moves, a log of fullscreen requests and one of the come-forward requests. A
// request changes nothing until the test reports the window's answer with `set_fullscreen_state`,
// as a real window answers later. Thread-safe. Header only.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "desktop/native-views/main_window.h"

namespace orvex_testing {

class FakeMainWindow final : public orvex_native_views::MainWindow {
 public:
  using Point = orvex_native_views::Point;
  using Size = orvex_native_views::Size;
  using Pointer = orvex_native_views::Pointer;

  // ---- for tests ----
  void set_scale(std::optional<double> scale) { with([&] { scale_ = scale; }); }
  void set_inner_size(std::optional<Size> size) { with([&] { size_ = size; }); }
  void set_inner_position(std::optional<Point> at) { with([&] { position_ = at; }); }
  void set_fullscreen_state(std::optional<bool> on) { with([&] { fullscreen_ = on; }); }
  void set_pointer(std::optional<Pointer> pointer) { with([&] { pointer_ = pointer; }); }
  // The next fullscreen requests fail with this text (none: they succeed).
  void fail_fullscreen(std::optional<std::string> error) { with([&] { fail_ = std::move(error); }); }
  std::vector<bool> fullscreen_requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  std::size_t pointer_reads() const {
    std::lock_guard lock(mu_);
    return pointer_reads_;
  }
  // The come-forward requests that were taken, in order: "unminimize", "show", "focus".
  std::vector<std::string> forward_requests() const {
    std::lock_guard lock(mu_);
    return forward_;
  }
  // The next come-forward requests fail with this text and are not logged (none: they succeed).
  void fail_forward(std::optional<std::string> error) { with([&] { fail_forward_ = std::move(error); }); }
  // What `is_maximized` answers (none: the query fails); a maximise or restore request sets it,
  // as a window manager that obeys at once would.
  void set_maximized_state(std::optional<bool> on) { with([&] { maximized_ = on; }); }
  // The window-button requests that were taken, in order: "close", "minimize", "maximize",
  // "restore".
  std::vector<std::string> button_requests() const {
    std::lock_guard lock(mu_);
    return buttons_;
  }
  // The next window-button requests fail with this text and are not logged (none: they succeed).
  void fail_buttons(std::optional<std::string> error) { with([&] { fail_buttons_ = std::move(error); }); }

  // ---- MainWindow ----
  std::optional<double> scale_factor() override { return read([&] { return scale_; }); }
  std::optional<Size> inner_size_physical() override { return read([&] { return size_; }); }
  std::optional<Point> inner_position_physical() override { return read([&] { return position_; }); }
  std::optional<bool> is_fullscreen() override { return read([&] { return fullscreen_; }); }
  std::expected<void, std::string> set_fullscreen(bool on) override {
    std::lock_guard lock(mu_);
    if (fail_) return std::unexpected(*fail_);
    requests_.push_back(on);
    return {};
  }
  std::optional<Pointer> pointer() override {
    std::lock_guard lock(mu_);
    ++pointer_reads_;
    return pointer_;
  }
  std::expected<void, std::string> unminimize() override { return forward("unminimize"); }
  std::expected<void, std::string> show() override { return forward("show"); }
  std::expected<void, std::string> focus() override { return forward("focus"); }
  std::expected<void, std::string> close() override { return button("close"); }
  std::expected<void, std::string> minimize() override { return button("minimize"); }
  std::optional<bool> is_maximized() override { return read([&] { return maximized_; }); }
  std::expected<void, std::string> set_maximized(bool on) override {
    auto taken = button(on ? "maximize" : "restore");
    if (taken) with([&] { maximized_ = on; });
    return taken;
  }

 private:
  std::expected<void, std::string> forward(const char* request) {
    std::lock_guard lock(mu_);
    if (fail_forward_) return std::unexpected(*fail_forward_);
    forward_.emplace_back(request);
    return {};
  }

  std::expected<void, std::string> button(const char* request) {
    std::lock_guard lock(mu_);
    if (fail_buttons_) return std::unexpected(*fail_buttons_);
    buttons_.emplace_back(request);
    return {};
  }

  template <class F>
  void with(F&& f) {
    std::lock_guard lock(mu_);
    f();
  }
  template <class F>
  auto read(F&& f) const -> decltype(f()) {
    std::lock_guard lock(mu_);
    return f();
  }

  mutable std::mutex mu_;
  std::optional<double> scale_ = 1.0;
  std::optional<Size> size_ = Size{1440, 900};
  std::optional<Point> position_ = Point{0, 0};
  std::optional<bool> fullscreen_ = false;
  std::optional<Pointer> pointer_;
  std::optional<std::string> fail_;
  std::vector<bool> requests_;
  std::optional<std::string> fail_forward_;
  std::vector<std::string> forward_;
  std::optional<bool> maximized_ = false;
  std::optional<std::string> fail_buttons_;
  std::vector<std::string> buttons_;
  std::size_t pointer_reads_ = 0;
};

}  // namespace orvex_testing
