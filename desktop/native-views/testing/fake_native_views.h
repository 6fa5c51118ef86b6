// The native view layer as a test double: keeps every view's state by label, the stacking order,
// the private stores and a log of calls, answers evaluations from a scripted table and probes
// from what it keeps (the same hit-shape math as the real layer), and lets a test act as a page
// through the invoke handler. Thread-safe; the handler is called with no lock held.
#pragma once

#include <cstddef>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/native-views/api.h"
#include "desktop/native-views/snapshot.h"
#include "libs/platform/engine/notify.h"

namespace orvex_testing {

class FakeNativeViews final : public orvex_native_views::NativeViews {
 public:
  using Rect = orvex_native_views::Rect;

  // One view as the fake keeps it.
  struct View {
    orvex_native_views::ViewSpec spec;  // as added
    Rect frame;
    std::string url;
    bool hidden = false;
    std::optional<orvex_native_views::PageShape> shape;
    std::optional<Rect> clip;
    std::optional<double> corner_radius;
    double translate_x = 0, translate_y = 0;  // layer translation (y upwards)
    double offset_x = 0, offset_y = 0;        // draw offset for hit testing (y upwards)
    std::optional<orvex_native_views::HitShape> hit_shape;
    bool click_through = false;
    bool gesture_only = false;
    std::size_t reloads = 0;
    std::size_t ended = 0;  // end_process calls
    // (world, source): the view's `world_scripts` as it was added, then those of `add_user_script`.
    std::vector<std::pair<std::string, std::string>> user_scripts;
  };

  struct Event {
    std::string label;
    std::string event;
    std::string payload_json;
    friend bool operator==(const Event&, const Event&) = default;
  };

  // What a page's invocation came to: whether the handler took it, and its one answer (an error
  // text "unhandled command: <command>" when no handler took it).
  struct Invoked {
    bool handled = false;
    std::shared_future<std::expected<std::string, std::string>> answer;
  };

  // The process id `end_process` answers for a view the fake holds.
  static constexpr std::int32_t kEndedPid = 4242;

  // ---- for tests ----
  std::optional<View> view(std::string_view label) const;
  // Labels bottom first.
  std::vector<std::string> order() const;
  std::optional<std::string> focused() const;
  std::set<std::string> private_stores() const;
  std::vector<Event> events() const;
  // Every call, as "<operation> <label or key>" (restack: "restack a,b,c"), oldest first.
  std::vector<std::string> calls() const;

  // The answer of `evaluate` for this label and script; others get the default (at first: no answer).
  void answer(std::string label, std::string script, orvex_native_views::EvalAnswer answer);
  void set_default_answer(orvex_native_views::EvalAnswer answer);
  // One evaluation as it was asked for: the label, the script and its world (none: the page's).
  struct Evaluation {
    std::string label;
    std::string script;
    std::optional<std::string> world;
  };
  // Every evaluation of a view the fake holds, oldest first.
  std::vector<Evaluation> evaluations() const;
  // Asked first for each evaluation of a view the fake holds (with no lock held): its answer, or
  // none to fall back on the table. A test plays a page with it.
  using Responder = std::function<std::optional<orvex_native_views::EvalAnswer>(const Evaluation&)>;
  void set_responder(Responder responder);
  // The next `add_child` of the label fails with `error`.
  void fail_add_child(std::string label, std::string error);
  void set_shell_version(std::string version);
  // The labels `first_responder_labels` finds holding the keyboard, in place of the one focused
  // view (several may claim it, as a page that focuses itself does); none: the focused view again.
  void set_responders(std::optional<std::vector<std::string>> labels);
  // `accepts_first_mouse` answers false for these labels.
  void refuse_first_mouse(std::vector<std::string> labels);
  // What `page_health` answers for each label (none: no record).
  void set_page_health(std::function<std::optional<orvex_native_views::page_health::PageHealth>(std::string_view)> read);
  // A page load of one of the views finished: wakes what waits on `page_loads`.
  void finish_load() { loads_.notify_all(); }
  // Every later `open_private_store` fails (WebKit gives no store), until set back.
  void fail_private_stores(bool fail);
  // The proxy each private store was routed through.
  std::map<std::string, std::string> store_proxies() const;
  // Acts as the page of `label`: passes an invocation through the handler.
  Invoked invoke(std::string label, std::string command, std::string args_json);
  // Acts as a web view asking for a "wmbg" address: the background handler's answer, none when
  // no handler is set.
  std::optional<orvex_native_views::SchemeResponse> request_background(const orvex_native_views::SchemeRequest& request);
  // Likewise for a "wmpdf" address and the PDF viewer's handler.
  std::optional<orvex_native_views::SchemeResponse> request_pdf(const orvex_native_views::SchemeRequest& request);

  // How pictures of a label come back: a picture of `width` × `height` whose bytes are `bytes`, the
  // error `error`, or (with `never`) no answer at all, the way back kept open until the fake goes;
  // `flat` answers it as one flat colour.
  // A label with no picture set answers a 1 × 1 picture whose bytes are "picture of <label>".
  struct Picture {
    std::string bytes;
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    std::optional<std::string> error;
    bool never = false;
    bool flat = false;  // answered as one flat colour
  };
  void set_picture(std::string label, Picture picture);
  // What `pixel_width` answers for the label (none: missing). Unset, a view answers its frame's
  // width at scale 1 and a label without a view answers none.
  void set_pixel_width(std::string label, std::optional<orvex_native_views::PixelWidth> width);
  // Every picture asked for: the label and its options, oldest first.
  std::vector<std::pair<std::string, orvex_native_views::snapshot::SnapshotOptions>> pictures_asked() const;

  // ---- NativeViews ----
  std::expected<void, std::string> add_child(const orvex_native_views::ViewSpec& spec) override;
  void close(std::string_view label) override;
  bool has(std::string_view label) const override;
  bool open_private_store(std::string key) override;
  bool close_private_store(std::string_view key) override;
  bool proxy_private_store(std::string_view key, std::string proxy_url) override;
  std::optional<orvex_native_views::page_health::PageHealth> page_health(std::string_view label) const override;
  const orvex_engine::Notify* page_loads() const override { return &loads_; }
  void set_frame(std::string_view label, Rect frame) override;
  void set_hidden(std::string_view label, bool hidden) override;
  void load_url(std::string_view label, std::string url) override;
  void reload(std::string_view label) override;
  void restack(std::vector<std::string> labels) override;
  void round_content(std::string_view label, double radius) override;
  void translate_layer(std::string_view label, double dx, double dy) override;
  void clip_to_canvas(std::string_view label, std::optional<Rect> clip) override;
  void shape_page(std::string_view label, orvex_native_views::PageShape shape) override;
  void focus(std::string_view label) override;
  void gesture_only(std::string_view label) override;
  void set_draw_offset(std::string_view label, double dx, double dy) override;
  void set_hit_shape(std::string_view label, std::optional<orvex_native_views::HitShape> shape) override;
  void make_click_through(std::string_view label) override;
  orvex_engine::Task<orvex_native_views::EvalAnswer> evaluate(std::string label, std::string script,
                                                              std::optional<std::string> world,
                                                              orvex_native_views::Gesture gesture) override;
  orvex_native_views::UserScript add_user_script(std::string_view label, std::string_view world,
                                                 std::string_view source) override;
  orvex_engine::Task<orvex_native_views::ProcessEnded> end_process(std::string label) override;
  orvex_engine::Task<std::vector<orvex_native_views::NativeView>> native_views(std::vector<std::string> labels) override;
  orvex_engine::Task<std::optional<std::string>> view_at_point(std::vector<std::string> labels, double x,
                                                               double y) override;
  orvex_engine::Task<std::vector<std::string>> first_responder_labels(std::vector<std::string> labels) override;
  orvex_engine::Task<bool> accepts_first_mouse(std::string label) override;
  orvex_engine::Task<std::optional<orvex_native_views::PixelWidth>> pixel_width(std::string label) override;
  std::shared_ptr<orvex_native_views::snapshot::SnapshotSource> snapshot_source() override;
  void set_invoke_handler(orvex_native_views::InvokeHandler handler) override;
  void set_background_handler(orvex_native_views::SchemeHandler handler) override;
  void set_pdf_handler(orvex_native_views::SchemeHandler handler) override;
  bool emit_to(std::string_view label, std::string_view event, std::string_view payload_json) override;
  std::string user_agent() const override;
  std::string shell_version() const override;

 private:
  // The view of a label, or null; mu_ held.
  View* find(std::string_view label);
  const View* find(std::string_view label) const;
  void log(std::string_view operation, std::string_view what);  // mu_ held
  std::optional<orvex_native_views::NativeView> probe(std::string_view label) const;  // mu_ held
  std::optional<std::string> at_point(const std::vector<std::string>& labels, double x, double y) const;

  mutable std::mutex mu_;
  std::map<std::string, View, std::less<>> views_;
  std::vector<std::string> order_;  // bottom first
  std::optional<std::string> focused_;
  std::optional<std::vector<std::string>> responders_;
  std::set<std::string, std::less<>> first_mouse_refusals_;
  std::set<std::string, std::less<>> stores_;
  bool fail_stores_ = false;
  std::function<std::optional<orvex_native_views::page_health::PageHealth>(std::string_view)> health_;
  std::map<std::string, std::string> store_proxies_;
  orvex_engine::Notify loads_;
  std::vector<Event> events_;
  std::vector<std::string> calls_;
  std::map<std::pair<std::string, std::string>, orvex_native_views::EvalAnswer> answers_;
  orvex_native_views::EvalAnswer default_answer_;
  std::vector<Evaluation> evaluations_;
  Responder responder_;
  std::map<std::string, std::string, std::less<>> add_failures_;
  std::string shell_version_ = "FakeNativeViews";
  orvex_native_views::InvokeHandler handler_;
  orvex_native_views::SchemeHandler background_;
  orvex_native_views::SchemeHandler pdf_;
  class Source;
  std::map<std::string, Picture, std::less<>> pictures_;
  std::map<std::string, std::optional<orvex_native_views::PixelWidth>, std::less<>> pixel_widths_;
  std::vector<std::pair<std::string, orvex_native_views::snapshot::SnapshotOptions>> pictures_asked_;
  std::vector<std::shared_ptr<orvex_native_views::snapshot::AnswerSlot>> unanswered_;
};

}  // namespace orvex_testing
