// A stand-in for the system clipboard (`orvex_native_views::clipboard::Board`): a text cell that
// answers at once, or fails, or never answers, as the test sets it.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/native-views/clipboard.h"

namespace orvex_testing {

class FakeClipboard final : public orvex_native_views::clipboard::Board {
 public:
  using Failure = orvex_native_views::clipboard::Failure;
  template <class T>
  using Outcome = orvex_native_views::clipboard::Outcome<T>;

  // How the next operations answer.
  enum class Mode : unsigned char {
    answer,     // does the operation
    fail,       // answers `failure`
    drop,       // lets `done` go uncalled (the step never reached the clipboard)
    keep,       // keeps `done` uncalled (the clipboard never answers); `answer_kept` calls them
  };

  // What the clipboard holds: text, or none (nothing, or only forms other than text).
  void set_contents(std::optional<std::string> text) {
    std::lock_guard lock(mu_);
    text_ = std::move(text);
  }
  std::optional<std::string> contents() const {
    std::lock_guard lock(mu_);
    return text_;
  }
  void set_mode(Mode mode, Failure failure = {}) {
    std::lock_guard lock(mu_);
    mode_ = mode;
    failure_ = std::move(failure);
  }
  // The operations seen, in order: "read", "write <text>", "clear".
  std::vector<std::string> seen() const {
    std::lock_guard lock(mu_);
    return seen_;
  }
  // Answers every operation kept under `Mode::keep` as `Mode::answer` would have.
  void answer_kept() {
    std::vector<std::function<void()>> kept;
    {
      std::lock_guard lock(mu_);
      kept.swap(kept_);
    }
    for (auto& step : kept) step();
  }

  void read_text(std::function<void(Outcome<std::optional<std::string>>)> done) override {
    perform("read", std::move(done), [this] { return Outcome<std::optional<std::string>>(contents()); });
  }
  void write_text(std::string text, std::function<void(Outcome<void>)> done) override {
    perform("write " + text, std::move(done), [this, text] {
      set_contents(text);
      return Outcome<void>{};
    });
  }
  void clear(std::function<void(Outcome<void>)> done) override {
    perform("clear", std::move(done), [this] {
      set_contents(std::nullopt);
      return Outcome<void>{};
    });
  }

 private:
  template <class Done, class Act>
  void perform(std::string name, Done done, Act act) {
    Mode mode;
    Failure failure;
    {
      std::lock_guard lock(mu_);
      seen_.push_back(std::move(name));
      mode = mode_;
      failure = failure_;
    }
    switch (mode) {
      case Mode::answer:
        done(act());
        return;
      case Mode::fail:
        done(std::unexpected(std::move(failure)));
        return;
      case Mode::drop:
        return;
      case Mode::keep: {
        std::lock_guard lock(mu_);
        kept_.push_back([done = std::move(done), act]() mutable { done(act()); });
        return;
      }
    }
  }

  mutable std::mutex mu_;
  std::optional<std::string> text_;
  Mode mode_ = Mode::answer;
  Failure failure_;
  std::vector<std::string> seen_;
  std::vector<std::function<void()>> kept_;
};

}  // namespace orvex_testing
