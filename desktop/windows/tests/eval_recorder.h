// The fake native views with every evaluation kept whole: the label, the script, the world, the
// gesture mode and the steady time it was asked at, in order. Every call goes on to the fake, which
// answers it. For tests (and benches) that read the scripts the window manager hands to pages.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/native-views/api.h"
#include "desktop/native-views/testing/fake_native_views.h"

namespace orvex_windows::testing {

class EvalRecorder final : public orvex_native_views::NativeViews {
 public:
  using Rect = orvex_native_views::Rect;

  struct Evaluation {
    std::string label;
    std::string script;
    std::optional<std::string> world;
    orvex_native_views::Gesture gesture = orvex_native_views::Gesture::With;
    std::chrono::steady_clock::time_point at;
  };

  explicit EvalRecorder(std::shared_ptr<orvex_testing::FakeNativeViews> fake) : fake_(std::move(fake)) {}

  std::vector<Evaluation> evaluations() const {
    std::lock_guard lock(mu_);
    return evaluations_;
  }
  std::size_t evaluation_count() const {
    std::lock_guard lock(mu_);
    return evaluations_.size();
  }
  orvex_testing::FakeNativeViews& fake() const noexcept { return *fake_; }
  // Answers evaluations itself wherever `answers` gives an answer (none: the fake answers), for
  // pages whose answers change from one evaluation to the next. Called with no lock held.
  using Answers = std::function<std::optional<orvex_native_views::EvalAnswer>(const Evaluation&)>;
  void answer_with(Answers answers) {
    std::lock_guard lock(mu_);
    answers_ = std::make_shared<const Answers>(std::move(answers));
  }

  orvex_engine::Task<orvex_native_views::EvalAnswer> evaluate(std::string label, std::string script,
                                                              std::optional<std::string> world,
                                                              orvex_native_views::Gesture gesture) override {
    std::shared_ptr<const Answers> answers;
    Evaluation asked{label, script, world, gesture, std::chrono::steady_clock::now()};
    {
      std::lock_guard lock(mu_);
      evaluations_.push_back(asked);
      answers = answers_;
    }
    if (answers != nullptr && *answers) {
      if (std::optional<orvex_native_views::EvalAnswer> own = (*answers)(asked)) co_return std::move(*own);
    }
    orvex_native_views::EvalAnswer answer =
        co_await fake_->evaluate(std::move(label), std::move(script), std::move(world), gesture);
    co_return answer;
  }

  std::expected<void, std::string> add_child(const orvex_native_views::ViewSpec& spec) override {
    return fake_->add_child(spec);
  }
  std::vector<orvex_native_views::Added> add_children(std::vector<orvex_native_views::ViewSpec> specs) override {
    return fake_->add_children(std::move(specs));
  }
  void close(std::string_view label) override { fake_->close(label); }
  bool has(std::string_view label) const override { return fake_->has(label); }
  bool open_private_store(std::string key) override { return fake_->open_private_store(std::move(key)); }
  bool close_private_store(std::string_view key) override { return fake_->close_private_store(key); }
  void set_frame(std::string_view label, Rect frame) override { fake_->set_frame(label, frame); }
  void set_hidden(std::string_view label, bool hidden) override { fake_->set_hidden(label, hidden); }
  void load_url(std::string_view label, std::string url) override { fake_->load_url(label, std::move(url)); }
  void reload(std::string_view label) override { fake_->reload(label); }
  void restack(std::vector<std::string> labels) override { fake_->restack(std::move(labels)); }
  void round_content(std::string_view label, double radius) override { fake_->round_content(label, radius); }
  void translate_layer(std::string_view label, double dx, double dy) override { fake_->translate_layer(label, dx, dy); }
  void clip_to_canvas(std::string_view label, std::optional<Rect> clip) override { fake_->clip_to_canvas(label, clip); }
  void shape_page(std::string_view label, orvex_native_views::PageShape shape) override {
    fake_->shape_page(label, std::move(shape));
  }
  void focus(std::string_view label) override { fake_->focus(label); }
  void gesture_only(std::string_view label) override { fake_->gesture_only(label); }
  void set_draw_offset(std::string_view label, double dx, double dy) override { fake_->set_draw_offset(label, dx, dy); }
  void set_hit_shape(std::string_view label, std::optional<orvex_native_views::HitShape> shape) override {
    fake_->set_hit_shape(label, std::move(shape));
  }
  void make_click_through(std::string_view label) override { fake_->make_click_through(label); }
  orvex_native_views::UserScript add_user_script(std::string_view label, std::string_view world,
                                                 std::string_view source) override {
    return fake_->add_user_script(label, world, source);
  }
  orvex_engine::Task<orvex_native_views::ProcessEnded> end_process(std::string label) override {
    return fake_->end_process(std::move(label));
  }
  orvex_engine::Task<std::vector<orvex_native_views::NativeView>> native_views(
      std::vector<std::string> labels) override {
    return fake_->native_views(std::move(labels));
  }
  orvex_engine::Task<std::optional<std::string>> view_at_point(std::vector<std::string> labels, double x,
                                                               double y) override {
    return fake_->view_at_point(std::move(labels), x, y);
  }
  orvex_engine::Task<std::vector<std::string>> first_responder_labels(std::vector<std::string> labels) override {
    return fake_->first_responder_labels(std::move(labels));
  }
  orvex_engine::Task<bool> accepts_first_mouse(std::string label) override {
    return fake_->accepts_first_mouse(std::move(label));
  }
  void set_invoke_handler(orvex_native_views::InvokeHandler handler) override {
    fake_->set_invoke_handler(std::move(handler));
  }
  bool emit_to(std::string_view label, std::string_view event, std::string_view payload_json) override {
    return fake_->emit_to(label, event, payload_json);
  }
  std::string user_agent() const override { return fake_->user_agent(); }
  std::string shell_version() const override { return fake_->shell_version(); }
  std::shared_ptr<orvex_native_views::snapshot::SnapshotSource> snapshot_source() override {
    return fake_->snapshot_source();
  }

 private:
  std::shared_ptr<orvex_testing::FakeNativeViews> fake_;
  mutable std::mutex mu_;
  std::vector<Evaluation> evaluations_;
  std::shared_ptr<const Answers> answers_;  // guarded by mu_
};

}  // namespace orvex_windows::testing
