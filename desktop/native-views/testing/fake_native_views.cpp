#include "desktop/native-views/testing/fake_native_views.h"

#include <algorithm>
#include <memory>

#include "desktop/native-views/hit_shape.h"
#include "desktop/native-views/safari_agent.h"
#include "desktop/native-views/webviews.h"

namespace orvex_testing {

namespace nv = orvex_native_views;
namespace co = orvex_native_views::cursor_overlay;

FakeNativeViews::View* FakeNativeViews::find(std::string_view label) {
  auto it = views_.find(label);
  return it == views_.end() ? nullptr : &it->second;
}

const FakeNativeViews::View* FakeNativeViews::find(std::string_view label) const {
  auto it = views_.find(label);
  return it == views_.end() ? nullptr : &it->second;
}

void FakeNativeViews::log(std::string_view operation, std::string_view what) {
  std::string line(operation);
  line += ' ';
  line += what;
  calls_.push_back(std::move(line));
}

// ---- for tests ----

std::optional<FakeNativeViews::View> FakeNativeViews::view(std::string_view label) const {
  std::lock_guard lock(mu_);
  const View* v = find(label);
  if (v == nullptr) return std::nullopt;
  return *v;
}

std::vector<std::string> FakeNativeViews::order() const {
  std::lock_guard lock(mu_);
  return order_;
}

std::optional<std::string> FakeNativeViews::focused() const {
  std::lock_guard lock(mu_);
  return focused_;
}

std::set<std::string> FakeNativeViews::private_stores() const {
  std::lock_guard lock(mu_);
  return {stores_.begin(), stores_.end()};
}

std::vector<FakeNativeViews::Event> FakeNativeViews::events() const {
  std::lock_guard lock(mu_);
  return events_;
}

std::vector<std::string> FakeNativeViews::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

void FakeNativeViews::answer(std::string label, std::string script, nv::EvalAnswer answer) {
  std::lock_guard lock(mu_);
  answers_[{std::move(label), std::move(script)}] = std::move(answer);
}

std::vector<FakeNativeViews::Evaluation> FakeNativeViews::evaluations() const {
  std::lock_guard lock(mu_);
  return evaluations_;
}

void FakeNativeViews::set_responder(Responder responder) {
  std::lock_guard lock(mu_);
  responder_ = std::move(responder);
}

void FakeNativeViews::set_default_answer(nv::EvalAnswer answer) {
  std::lock_guard lock(mu_);
  default_answer_ = std::move(answer);
}

void FakeNativeViews::fail_add_child(std::string label, std::string error) {
  std::lock_guard lock(mu_);
  add_failures_[std::move(label)] = std::move(error);
}

void FakeNativeViews::set_shell_version(std::string version) {
  std::lock_guard lock(mu_);
  shell_version_ = std::move(version);
}

FakeNativeViews::Invoked FakeNativeViews::invoke(std::string label, std::string command, std::string args_json) {
  using Answer = std::expected<std::string, std::string>;
  struct Once {
    std::mutex mu;
    bool answered = false;
    std::promise<Answer> promise;
  };
  auto once = std::make_shared<Once>();
  Invoked invoked;
  invoked.answer = once->promise.get_future().share();

  nv::InvokeHandler handler;
  {
    std::lock_guard lock(mu_);
    handler = handler_;
    log("invoke", label + " " + command);
  }
  nv::Invocation invocation{
      .command = command,
      .label = std::move(label),
      .args_json = std::move(args_json),
      .answer =
          [once](Answer a) {
            std::lock_guard lock(once->mu);
            if (once->answered) return;
            once->answered = true;
            once->promise.set_value(std::move(a));
          },
  };
  invoked.handled = handler && handler(invocation);
  if (!invoked.handled) invocation.answer(std::unexpected("unhandled command: " + command));
  return invoked;
}

// ---- web views, stores ----

std::expected<void, std::string> FakeNativeViews::add_child(const nv::ViewSpec& spec) {
  std::lock_guard lock(mu_);
  log("add_child", spec.label);
  if (auto failure = add_failures_.find(spec.label); failure != add_failures_.end()) {
    std::string error = std::move(failure->second);
    add_failures_.erase(failure);
    return std::unexpected(std::move(error));
  }
  if (spec.store_key && !stores_.contains(*spec.store_key)) {
    return std::unexpected(nv::webviews::isolation_unavailable(nv::webviews::kPrivateStoreNotOpen));
  }
  if (views_.contains(spec.label)) return std::unexpected("a web view labelled " + spec.label + " already exists");
  View v;
  v.spec = spec;
  v.frame = spec.frame;
  v.url = spec.url;
  // The isolated-world scripts go in as the real layer puts them: as user scripts of their world.
  for (const nv::WorldScript& script : spec.world_scripts) v.user_scripts.emplace_back(script.world, script.source);
  views_.emplace(spec.label, std::move(v));
  order_.push_back(spec.label);
  return {};
}

void FakeNativeViews::close(std::string_view label) {
  std::lock_guard lock(mu_);
  log("close", label);
  auto it = views_.find(label);
  if (it == views_.end()) return;
  views_.erase(it);
  std::erase(order_, label);
  if (focused_ == label) focused_.reset();
}

bool FakeNativeViews::has(std::string_view label) const {
  std::lock_guard lock(mu_);
  return find(label) != nullptr;
}

bool FakeNativeViews::open_private_store(std::string key) {
  std::lock_guard lock(mu_);
  log("open_private_store", key);
  if (fail_stores_) return false;
  stores_.insert(std::move(key));
  return true;
}

bool FakeNativeViews::proxy_private_store(std::string_view key, std::string proxy_url) {
  std::lock_guard lock(mu_);
  log("proxy_private_store", key);
  if (!stores_.contains(key)) return false;
  store_proxies_.insert_or_assign(std::string(key), std::move(proxy_url));
  return true;
}

void FakeNativeViews::set_page_health(
    std::function<std::optional<orvex_native_views::page_health::PageHealth>(std::string_view)> read) {
  std::lock_guard lock(mu_);
  health_ = std::move(read);
}

std::optional<orvex_native_views::page_health::PageHealth> FakeNativeViews::page_health(std::string_view label) const {
  std::function<std::optional<orvex_native_views::page_health::PageHealth>(std::string_view)> read;
  {
    std::lock_guard lock(mu_);
    read = health_;
  }
  return read ? read(label) : std::nullopt;
}

void FakeNativeViews::fail_private_stores(bool fail) {
  std::lock_guard lock(mu_);
  fail_stores_ = fail;
}

std::map<std::string, std::string> FakeNativeViews::store_proxies() const {
  std::lock_guard lock(mu_);
  return store_proxies_;
}

bool FakeNativeViews::close_private_store(std::string_view key) {
  std::lock_guard lock(mu_);
  log("close_private_store", key);
  auto it = stores_.find(key);
  if (it == stores_.end()) return false;
  stores_.erase(it);
  return true;
}

// ---- geometry, page, order and shape ----

void FakeNativeViews::set_frame(std::string_view label, Rect frame) {
  std::lock_guard lock(mu_);
  log("set_frame", label);
  if (View* v = find(label)) v->frame = frame;
}

void FakeNativeViews::set_hidden(std::string_view label, bool hidden) {
  std::lock_guard lock(mu_);
  log("set_hidden", label);
  if (View* v = find(label)) v->hidden = hidden;
}

void FakeNativeViews::load_url(std::string_view label, std::string url) {
  std::lock_guard lock(mu_);
  log("load_url", label);
  if (View* v = find(label)) v->url = std::move(url);
}

void FakeNativeViews::reload(std::string_view label) {
  std::lock_guard lock(mu_);
  log("reload", label);
  if (View* v = find(label)) ++v->reloads;
}

void FakeNativeViews::restack(std::vector<std::string> labels) {
  std::lock_guard lock(mu_);
  std::string listed;
  for (const std::string& label : labels) {
    if (!listed.empty()) listed += ',';
    listed += label;
  }
  log("restack", listed);
  // Each listed view is raised to the very top in list order, as the real layer does.
  for (const std::string& label : labels) {
    if (find(label) == nullptr) continue;
    std::erase(order_, label);
    order_.push_back(label);
  }
}

void FakeNativeViews::round_content(std::string_view label, double radius) {
  std::lock_guard lock(mu_);
  log("round_content", label);
  if (View* v = find(label)) v->corner_radius = radius;
}

void FakeNativeViews::translate_layer(std::string_view label, double dx, double dy) {
  std::lock_guard lock(mu_);
  log("translate_layer", label);
  if (View* v = find(label)) {
    v->translate_x = dx;
    v->translate_y = dy;
  }
}

void FakeNativeViews::clip_to_canvas(std::string_view label, std::optional<Rect> clip) {
  std::lock_guard lock(mu_);
  log("clip_to_canvas", label);
  if (View* v = find(label)) v->clip = clip;
}

void FakeNativeViews::shape_page(std::string_view label, nv::PageShape shape) {
  std::lock_guard lock(mu_);
  log("shape_page", label);
  if (View* v = find(label)) v->shape = std::move(shape);
}

void FakeNativeViews::focus(std::string_view label) {
  std::lock_guard lock(mu_);
  log("focus", label);
  if (find(label) != nullptr) focused_ = std::string(label);
}

void FakeNativeViews::gesture_only(std::string_view label) {
  std::lock_guard lock(mu_);
  log("gesture_only", label);
  if (View* v = find(label)) v->gesture_only = true;
}

void FakeNativeViews::set_draw_offset(std::string_view label, double dx, double dy) {
  std::lock_guard lock(mu_);
  log("set_draw_offset", label);
  if (View* v = find(label)) {
    v->offset_x = dx;
    v->offset_y = dy;
  }
}

void FakeNativeViews::set_hit_shape(std::string_view label, std::optional<nv::HitShape> shape) {
  std::lock_guard lock(mu_);
  log("set_hit_shape", label);
  if (View* v = find(label)) v->hit_shape = std::move(shape);
}

void FakeNativeViews::make_click_through(std::string_view label) {
  std::lock_guard lock(mu_);
  log("make_click_through", label);
  if (View* v = find(label)) v->click_through = true;
}

// ---- evaluation, processes ----

orvex_engine::Task<nv::EvalAnswer> FakeNativeViews::evaluate(std::string label, std::string script,
                                                             std::optional<std::string> world, nv::Gesture gesture) {
  nv::EvalAnswer answer;
  Responder responder;
  bool held = false;
  {
    std::lock_guard lock(mu_);
    log(gesture == nv::Gesture::With ? "evaluate" : "evaluate_without_gesture",
        world ? label + " in " + *world : label);
    if (find(label) != nullptr) {
      held = true;
      evaluations_.push_back({label, script, world});
      responder = responder_;
      auto it = answers_.find({label, script});
      answer = it != answers_.end() ? it->second : default_answer_;
    }
  }
  if (held && responder) {
    std::optional<nv::EvalAnswer> played = responder(Evaluation{label, script, world});
    if (played) answer = std::move(*played);
  }
  co_return answer;
}

nv::UserScript FakeNativeViews::add_user_script(std::string_view label, std::string_view world,
                                                std::string_view source) {
  std::lock_guard lock(mu_);
  log("add_user_script", label);
  View* v = find(label);
  if (v == nullptr) return nv::UserScript::Failed;
  for (const auto& [_, present] : v->user_scripts) {
    if (present == source) return nv::UserScript::AlreadyPresent;
  }
  v->user_scripts.emplace_back(std::string(world), std::string(source));
  return nv::UserScript::Added;
}

orvex_engine::Task<nv::ProcessEnded> FakeNativeViews::end_process(std::string label) {
  nv::ProcessEnded outcome;
  {
    std::lock_guard lock(mu_);
    log("end_process", label);
    if (View* v = find(label)) {
      ++v->ended;
      outcome = kEndedPid;
    } else {
      outcome = std::unexpected("the page would not hand over its view: no web view labelled " + label);
    }
  }
  co_return outcome;
}

// ---- probes ----

std::optional<nv::NativeView> FakeNativeViews::probe(std::string_view label) const {
  const View* v = find(label);
  if (v == nullptr) return std::nullopt;
  nv::NativeView out;
  out.label = std::string(label);
  out.hit = v->frame;
  out.drawn = co::drawn(v->frame, v->translate_x, v->translate_y);
  if (v->clip) {
    out.visible = Rect{out.drawn.x + v->clip->x, out.drawn.y + v->clip->y, v->clip->width, v->clip->height};
  }
  out.hidden = v->hidden;
  out.order = static_cast<std::uint64_t>(std::find(order_.begin(), order_.end(), label) - order_.begin());
  return out;
}

orvex_engine::Task<std::vector<nv::NativeView>> FakeNativeViews::native_views(std::vector<std::string> labels) {
  std::vector<nv::NativeView> found;
  {
    std::lock_guard lock(mu_);
    for (const std::string& label : labels) {
      if (auto probed = probe(label)) found.push_back(std::move(*probed));
    }
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const nv::NativeView& a, const nv::NativeView& b) { return a.order < b.order; });
  co_return found;
}

std::optional<std::string> FakeNativeViews::at_point(const std::vector<std::string>& labels, double x, double y) const {
  std::lock_guard lock(mu_);
  const bool any_listed =
      std::any_of(labels.begin(), labels.end(), [&](const std::string& label) { return find(label) != nullptr; });
  if (!any_listed) return std::nullopt;
  for (auto it = order_.rbegin(); it != order_.rend(); ++it) {
    const View* v = find(*it);
    if (v == nullptr || v->hidden || v->click_through) continue;
    const co::Point point = co::unshifted({x, y}, v->offset_x, v->offset_y);
    if (!co::inside(v->frame, point)) continue;
    if (v->hit_shape && !co::hits(*v->hit_shape, {point.x - v->frame.x, point.y - v->frame.y})) continue;
    if (std::find(labels.begin(), labels.end(), *it) != labels.end()) return *it;
    return std::string("<unknown>");
  }
  return std::nullopt;
}

orvex_engine::Task<std::optional<std::string>> FakeNativeViews::view_at_point(std::vector<std::string> labels,
                                                                              double x, double y) {
  std::optional<std::string> hit = at_point(labels, x, y);
  co_return hit;
}

orvex_engine::Task<std::vector<std::string>> FakeNativeViews::first_responder_labels(std::vector<std::string> labels) {
  std::vector<std::string> holding;
  {
    std::lock_guard lock(mu_);
    for (const std::string& label : labels) {
      const bool holds = responders_ ? std::find(responders_->begin(), responders_->end(), label) != responders_->end()
                                     : focused_ == label;
      if (holds && find(label) != nullptr) holding.push_back(label);
    }
  }
  co_return holding;
}

orvex_engine::Task<bool> FakeNativeViews::accepts_first_mouse(std::string label) {
  bool refuses = false;
  {
    std::lock_guard lock(mu_);
    refuses = first_mouse_refusals_.contains(label);
  }
  co_return !refuses;
}

void FakeNativeViews::set_responders(std::optional<std::vector<std::string>> labels) {
  std::lock_guard lock(mu_);
  responders_ = std::move(labels);
}

void FakeNativeViews::refuse_first_mouse(std::vector<std::string> labels) {
  std::lock_guard lock(mu_);
  first_mouse_refusals_.insert(labels.begin(), labels.end());
}

orvex_engine::Task<std::optional<nv::PixelWidth>> FakeNativeViews::pixel_width(std::string label) {
  std::lock_guard lock(mu_);
  if (auto set = pixel_widths_.find(label); set != pixel_widths_.end()) co_return set->second;
  const View* found = find(label);
  if (found == nullptr) co_return std::nullopt;
  co_return nv::PixelWidth{found->frame.width, 1};
}

// ---- pictures ----

// Answers on the calling thread, as soon as it is asked.
class FakeNativeViews::Source final : public nv::snapshot::SnapshotSource {
 public:
  explicit Source(FakeNativeViews& fake) : fake_(fake) {}
  bool has(std::string_view label) const override { return fake_.has(label); }
  std::expected<void, std::string> take(std::string label, nv::snapshot::SnapshotOptions options,
                                        std::shared_ptr<nv::snapshot::AnswerSlot> slot) override {
    Picture picture;
    {
      std::lock_guard lock(fake_.mu_);
      fake_.log("snapshot", label);
      fake_.pictures_asked_.emplace_back(label, options);
      if (auto set = fake_.pictures_.find(label); set != fake_.pictures_.end()) {
        picture = set->second;
      } else {
        picture.bytes = "picture of " + label;
      }
      if (picture.never) {
        fake_.unanswered_.push_back(std::move(slot));
        return {};
      }
    }
    if (picture.error) {
      slot->send(std::unexpected(*picture.error));
    } else {
      slot->send(nv::snapshot::Encoded{std::move(picture.bytes), picture.width, picture.height, picture.flat});
    }
    return {};
  }

 private:
  FakeNativeViews& fake_;
};

void FakeNativeViews::set_picture(std::string label, Picture picture) {
  std::lock_guard lock(mu_);
  pictures_[std::move(label)] = std::move(picture);
}

void FakeNativeViews::set_pixel_width(std::string label, std::optional<nv::PixelWidth> width) {
  std::lock_guard lock(mu_);
  pixel_widths_[std::move(label)] = width;
}

std::vector<std::pair<std::string, nv::snapshot::SnapshotOptions>> FakeNativeViews::pictures_asked() const {
  std::lock_guard lock(mu_);
  return pictures_asked_;
}

std::shared_ptr<nv::snapshot::SnapshotSource> FakeNativeViews::snapshot_source() {
  return std::make_shared<Source>(*this);
}

// ---- pages ----

void FakeNativeViews::set_invoke_handler(nv::InvokeHandler handler) {
  std::lock_guard lock(mu_);
  log("set_invoke_handler", "");
  handler_ = std::move(handler);
}

void FakeNativeViews::set_background_handler(nv::SchemeHandler handler) {
  // Not logged: the core sets it whenever it gets its views, which no test's call list is about.
  std::lock_guard lock(mu_);
  background_ = std::move(handler);
}

std::optional<nv::SchemeResponse> FakeNativeViews::request_background(const nv::SchemeRequest& request) {
  nv::SchemeHandler handler;
  {
    std::lock_guard lock(mu_);
    handler = background_;
  }
  if (!handler) return std::nullopt;
  return handler(request);
}

void FakeNativeViews::set_pdf_handler(nv::SchemeHandler handler) {
  // Not logged, as the background handler.
  std::lock_guard lock(mu_);
  pdf_ = std::move(handler);
}

std::optional<nv::SchemeResponse> FakeNativeViews::request_pdf(const nv::SchemeRequest& request) {
  nv::SchemeHandler handler;
  {
    std::lock_guard lock(mu_);
    handler = pdf_;
  }
  if (!handler) return std::nullopt;
  return handler(request);
}

bool FakeNativeViews::emit_to(std::string_view label, std::string_view event, std::string_view payload_json) {
  std::lock_guard lock(mu_);
  if (find(label) == nullptr) return false;
  events_.push_back({std::string(label), std::string(event), std::string(payload_json)});
  return true;
}

std::string FakeNativeViews::user_agent() const { return nv::safari_agent_adapter::user_agent(); }

std::string FakeNativeViews::shell_version() const {
  std::lock_guard lock(mu_);
  return shell_version_;
}

}  // namespace orvex_testing
