// A recording stand-in for the poster under real input (desktop/computer-use/input/poster.h) and
// for the local pointer: every call becomes an event in one ordered list, stamped with the time of
// a clock when one is given, so that tests check what was posted, in which order and with which
// pauses. Scriptable: whether posting is permitted, whether the program is front-most (also: from
// the k-th `activate` on), and a failure of the n-th post.
//
// Needs the component orvex_computer_use (for the interfaces); any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <initializer_list>
#include <vector>

#include "desktop/computer-use/input/poster.h"
#include "libs/platform/clock/clock.h"

namespace orvex_testing {

struct PostedEvent {
  enum class Kind : std::uint8_t { move, button, key, character, end_text, sync, local };
  Kind kind = Kind::sync;
  double x = 0;            // move, local
  double y = 0;            // move, local
  std::uint32_t code = 0;  // button: the X button; key: the keysym; character: the code point
  bool down = false;       // button, key
  // local: the action (0 move, 1 down, 2 up, 3 click) and the count.
  int action = 0;
  int count = 0;
  std::chrono::nanoseconds at{};  // since the poster was made, on its clock (zero without one)

  static PostedEvent move(double x, double y) { return {.kind = Kind::move, .x = x, .y = y}; }
  static PostedEvent button(std::uint32_t n, bool down) { return {.kind = Kind::button, .code = n, .down = down}; }
  static PostedEvent key(std::uint32_t keysym, bool down) { return {.kind = Kind::key, .code = keysym, .down = down}; }
  static PostedEvent character(char32_t c) { return {.kind = Kind::character, .code = static_cast<std::uint32_t>(c)}; }
  static PostedEvent end_text() { return {.kind = Kind::end_text}; }
  static PostedEvent sync() { return {.kind = Kind::sync}; }
  static PostedEvent local(orvex_computer_use::input::platform::LocalAction action, std::uint32_t button, int count,
                           double x, double y) {
    return {.kind = Kind::local, .x = x, .y = y, .code = button, .action = static_cast<int>(action), .count = count};
  }

  // Equal in what was posted; the stamp is compared apart.
  friend bool operator==(const PostedEvent& a, const PostedEvent& b) {
    return a.kind == b.kind && a.x == b.x && a.y == b.y && a.code == b.code && a.down == b.down &&
           a.action == b.action && a.count == b.count;
  }
};

// `n` presses and releases of the X button, in order.
inline std::vector<PostedEvent> button_pairs(std::uint32_t button, int n) {
  std::vector<PostedEvent> out;
  for (int i = 0; i < n; ++i) {
    out.push_back(PostedEvent::button(button, true));
    out.push_back(PostedEvent::button(button, false));
  }
  return out;
}

// The parts one after the other.
inline std::vector<PostedEvent> joined(std::initializer_list<std::vector<PostedEvent>> parts) {
  std::vector<PostedEvent> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

inline std::ostream& operator<<(std::ostream& out, const PostedEvent& e) {
  using Kind = PostedEvent::Kind;
  switch (e.kind) {
    case Kind::move:
      return out << "move " << e.x << "," << e.y;
    case Kind::button:
      return out << "button " << e.code << (e.down ? " down" : " up");
    case Kind::key:
      return out << "key 0x" << std::hex << e.code << std::dec << (e.down ? " down" : " up");
    case Kind::character:
      return out << "char U+" << std::hex << e.code << std::dec;
    case Kind::end_text:
      return out << "end_text";
    case Kind::sync:
      return out << "sync";
    case Kind::local:
      return out << "local action " << e.action << " button " << e.code << " count " << e.count << " at " << e.x << ","
                 << e.y;
  }
  return out;
}

class RecordingPoster final : public orvex_computer_use::input::platform::Poster,
                              public orvex_computer_use::input::platform::LocalPointer {
 public:
  using Result = orvex_computer_use::input::platform::Result;
  using ScreenPoint = orvex_computer_use::input::platform::ScreenPoint;

  explicit RecordingPoster(const orvex_clock::Clock* clock = nullptr)
      : clock_(clock), start_(clock ? clock->steady_now() : orvex_clock::SteadyTime{}) {}

  // ---- the script ----
  // What `injectable` answers (and every post, while it is refused).
  void set_injectable(Result answer) {
    std::lock_guard lock(mu_);
    injectable_ = std::move(answer);
  }
  void set_frontmost(bool front) {
    std::lock_guard lock(mu_);
    frontmost_ = front;
  }
  // Front-most from the k-th call of `activate` on (1: the first).
  void frontmost_after_activate(int k) {
    std::lock_guard lock(mu_);
    front_after_ = k;
  }
  // The n-th post (1: the first; moves, buttons, keys and characters count) fails with `error`,
  // and is not recorded.
  void fail_post(int n, orvex_computer_use::input::platform::ApiError error) {
    std::lock_guard lock(mu_);
    fail_at_ = n;
    fail_with_ = std::move(error);
  }
  // Once the n-th post (counted as for `fail_post`) is recorded, `then` runs, outside the
  // poster's lock: what a test changes on the screen between two posts of one operation.
  void after_post(int n, std::function<void()> then) {
    std::lock_guard lock(mu_);
    after_at_ = n;
    after_ = std::move(then);
  }
  // What `pause_before(c)` answers for the character (zero for every other).
  void pause_before_char(char32_t c, std::chrono::nanoseconds wait) {
    std::lock_guard lock(mu_);
    pauses_[c] = wait;
  }
  void set_cursor(std::optional<ScreenPoint> at) {
    std::lock_guard lock(mu_);
    cursor_ = at;
  }

  // ---- what was seen ----
  std::vector<PostedEvent> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  int activations() const {
    std::lock_guard lock(mu_);
    return activations_;
  }
  int injectable_calls() const {
    std::lock_guard lock(mu_);
    return injectable_calls_;
  }

  // ---- Poster ----
  Result injectable() override {
    std::lock_guard lock(mu_);
    ++injectable_calls_;
    return injectable_;
  }
  Result move(ScreenPoint at) override { return posted(PostedEvent::move(at.x, at.y)); }
  Result button(std::uint8_t x_button, bool down) override { return posted(PostedEvent::button(x_button, down)); }
  Result key(std::uint32_t keysym, bool down) override { return posted(PostedEvent::key(keysym, down)); }
  Result type_char(char32_t c) override { return posted(PostedEvent::character(c)); }
  std::chrono::nanoseconds pause_before(char32_t c) override {
    std::lock_guard lock(mu_);
    const auto it = pauses_.find(c);
    return it != pauses_.end() ? it->second : std::chrono::nanoseconds::zero();
  }
  void end_text() override { record(PostedEvent::end_text()); }
  Result sync() override {
    record(PostedEvent::sync());
    return {};
  }
  std::optional<ScreenPoint> cursor() override {
    std::lock_guard lock(mu_);
    return cursor_;
  }
  bool frontmost() override {
    std::lock_guard lock(mu_);
    return frontmost_ || (front_after_ > 0 && activations_ >= front_after_);
  }
  void activate() override {
    std::lock_guard lock(mu_);
    ++activations_;
  }

  // ---- LocalPointer (needs no permission) ----
  Result post(orvex_computer_use::input::platform::LocalAction action, std::uint8_t x_button, int count,
              ScreenPoint at) override {
    return posted(PostedEvent::local(action, x_button, count, at.x, at.y), false);
  }

 private:
  Result posted(PostedEvent event, bool needs_permission = true) {
    std::function<void()> then;
    {
      std::lock_guard lock(mu_);
      if (needs_permission && !injectable_) return injectable_;
      if (++posts_ == fail_at_) return std::unexpected(fail_with_);
      stamp(event);
      events_.push_back(event);
      if (posts_ == after_at_) then = std::exchange(after_, nullptr);
    }
    if (then) then();
    return {};
  }
  void record(PostedEvent event) {
    std::lock_guard lock(mu_);
    stamp(event);
    events_.push_back(event);
  }
  void stamp(PostedEvent& event) const {
    if (clock_ != nullptr) event.at = clock_->steady_now() - start_;
  }

  const orvex_clock::Clock* clock_;
  orvex_clock::SteadyTime start_;
  mutable std::mutex mu_;
  Result injectable_;
  int after_at_ = 0;
  std::function<void()> after_;
  bool frontmost_ = true;
  int front_after_ = 0;
  int activations_ = 0;
  int injectable_calls_ = 0;
  int posts_ = 0;
  int fail_at_ = 0;
  std::map<char32_t, std::chrono::nanoseconds> pauses_;
  orvex_computer_use::input::platform::ApiError fail_with_;
  std::optional<ScreenPoint> cursor_;
  std::vector<PostedEvent> events_;
};

}  // namespace orvex_testing
