#include "desktop/native-views/gtk/eval.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "desktop/native-views/gtk/gtk_views.h"
#include "desktop/native-views/webkit_eval.h"
#include "libs/platform/engine/oneshot.h"

namespace orvex_native_views::gtk {
namespace {

// The thread that prepares the web contexts is the one that runs GTK: calls from anywhere else
// are posted to it.
std::atomic<std::thread::id> gtk_thread{};

bool on_gtk_thread() { return gtk_thread.load() == std::this_thread::get_id(); }

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// The answer's one way back: taken by whichever path answers first, so only the first counts.
// Destroyed unanswered (the step dropped, the view gone), it closes the channel: no answer.
template <class T>
using Reply = orvex_engine::FirstAnswer<T>;

// A heap cell that carries a C++ callback through a GAsyncReadyCallback's user data.
template <class F>
struct Pending {
  F done;
};

std::optional<std::string> text_of(JSCValue* value) {
  if (value == nullptr || !jsc_value_is_string(value)) return std::nullopt;
  g_autofree char* text = jsc_value_to_string(value);
  if (text == nullptr || !g_utf8_validate(text, -1, nullptr)) return std::nullopt;
  return std::string(text);
}

void on_evaluated(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending<eval::TextDone>> pending(static_cast<Pending<eval::TextDone>*>(data));
  g_autoptr(GError) error = nullptr;
  g_autoptr(JSCValue) value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  // A script that threw outside the envelope (it did not compile, its value has no JSON form)
  // comes back as an error: no text.
  pending->done(error == nullptr ? text_of(value) : std::nullopt);
}

void on_eval_reply(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending<eval::TextDone>> pending(static_cast<Pending<eval::TextDone>*>(data));
  g_autoptr(GError) error = nullptr;
  g_autoptr(WebKitUserMessage) reply =
      webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, &error);
  std::optional<std::string> text;
  GVariant* parameters = reply != nullptr ? webkit_user_message_get_parameters(reply) : nullptr;
  if (parameters != nullptr && g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING)) {
    gsize length = 0;
    const char* chars = g_variant_get_string(parameters, &length);
    text.emplace(chars, length);
  }
  pending->done(std::move(text));
}

void on_pid_reply(GObject* source, GAsyncResult* result, gpointer data) {
  using Done = std::function<void(std::optional<pid_t>)>;
  std::unique_ptr<Pending<Done>> pending(static_cast<Pending<Done>*>(data));
  g_autoptr(GError) error = nullptr;
  g_autoptr(WebKitUserMessage) reply =
      webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, &error);
  std::optional<pid_t> pid;
  GVariant* parameters = reply != nullptr ? webkit_user_message_get_parameters(reply) : nullptr;
  if (parameters != nullptr && g_variant_is_of_type(parameters, G_VARIANT_TYPE_INT32)) {
    const gint32 id = g_variant_get_int32(parameters);
    if (id > 0) pid = static_cast<pid_t>(id);
  }
  pending->done(pid);
}

// The sources `add_user_script` installed, kept on the view's user content manager.
constexpr const char* kSourcesKey = "orvex-user-script-sources";
using Sources = std::set<std::string, std::less<>>;

Sources& sources_of(WebKitUserContentManager* content) {
  auto* sources = static_cast<Sources*>(g_object_get_data(G_OBJECT(content), kSourcesKey));
  if (sources == nullptr) {
    sources = new Sources();
    g_object_set_data_full(G_OBJECT(content), kSourcesKey, sources,
                           [](gpointer data) { delete static_cast<Sources*>(data); });
  }
  return *sources;
}

// The script worlds named in a web context's pages so far, kept on the context. WebKit joins a world
// the program names to one of that name the web-process extension made first, never the other way
// round, so each named world is made by the extension first: in a running web process by a message
// sent before WebKit hears the name (messages to a page keep their order), in a new one from this
// list, handed over as the extension's start-up data.
constexpr const char* kWorldsKey = "orvex-script-worlds";

Sources& worlds_of(WebKitWebContext* context) {
  auto* worlds = static_cast<Sources*>(g_object_get_data(G_OBJECT(context), kWorldsKey));
  if (worlds == nullptr) {
    worlds = new Sources();
    g_object_set_data_full(G_OBJECT(context), kWorldsKey, worlds,
                           [](gpointer data) { delete static_cast<Sources*>(data); });
  }
  return *worlds;
}

void on_world_made(GObject* source, GAsyncResult* result, gpointer) {
  // Nothing to read: an extension that did not load leaves the world to WebKit.
  g_autoptr(WebKitUserMessage) reply =
      webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
}

void name_world(WebKitWebView* view, const std::string& name) {
  worlds_of(webkit_web_view_get_context(view)).insert(name);
  WebKitUserMessage* message = webkit_user_message_new(eval::kWorldMessage, g_variant_new_string(name.c_str()));
  webkit_web_view_send_message_to_page(view, message, nullptr, on_world_made, nullptr);
}

void on_web_process_starting(WebKitWebContext* context, gpointer) {
  const Sources& worlds = worlds_of(context);
  std::vector<const char*> names;
  names.reserve(worlds.size());
  for (const std::string& name : worlds) names.push_back(name.c_str());
  webkit_web_context_set_web_extensions_initialization_user_data(
      context, g_variant_new_strv(names.data(), static_cast<gssize>(names.size())));
}

}  // namespace

namespace eval {

void run_script(WebKitWebView* view, std::string_view text, const std::optional<std::string>& world, Gesture gesture,
                TextDone done) {
  // A world name cannot hold a NUL byte: WebKit takes it as a C string.
  if (view == nullptr || (world && has_nul(*world))) {
    done(std::nullopt);
    return;
  }
  if (world) name_world(view, *world);
  auto* pending = new Pending<TextDone>{std::move(done)};
  if (gesture == Gesture::With) {
    webkit_web_view_evaluate_javascript(view, text.data(), static_cast<gssize>(text.size()),
                                        world ? world->c_str() : nullptr, nullptr, nullptr, on_evaluated, pending);
    return;
  }
  // The script goes as bytes, so a NUL byte inside it does not cut it short.
  GVariant* script = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, text.data(), text.size(), 1);
  GVariant* parameters = g_variant_new("(s@ay)", world ? world->c_str() : "", script);
  WebKitUserMessage* message = webkit_user_message_new(kEvalMessage, parameters);
  webkit_web_view_send_message_to_page(view, message, nullptr, on_eval_reply, pending);
}

orvex_engine::Task<EvalAnswer> evaluate(Post post, FindView find, const orvex_clock::Clock& clock, std::string script,
                                        std::optional<std::string> world, Gesture gesture) {
  auto [sender, receiver] = orvex_engine::one_shot<std::optional<std::string>>();
  auto reply = std::make_shared<Reply<std::optional<std::string>>>(std::move(sender));
  std::function<void()> step = [reply, find = std::move(find), text = webkit_eval::evaluation_text(script),
                                world = std::move(world), gesture] {
    WebKitWebView* view = find();
    if (view == nullptr) return;  // the reply goes with the step: no answer
    // WebKit keeps a closed view alive until its pending script answers, so the page's answer can
    // still come: a view closed meanwhile (or replaced under its label) gives none.
    TextDone done = [reply, find, view](std::optional<std::string> answer) {
      reply->send(find() == view ? std::move(answer) : std::nullopt);
    };
    run_script(view, text, world, gesture, std::move(done));
  };
  reply.reset();  // the step holds the only way back now
  if (!post(std::move(step))) co_return std::nullopt;
  const std::optional<orvex_clock::SteadyTime> deadline = orvex_clock::deadline_after(clock, kEvalLimit);
  std::expected<std::optional<std::string>, orvex_engine::OneShotEnd> got = co_await receiver.wait(clock, deadline);
  if (got) {
    if (!*got) co_return std::nullopt;
    co_return webkit_eval::parse(**got);
  }
  if (got.error() == orvex_engine::OneShotEnd::timeout) co_return std::unexpected(webkit_eval::timed_out());
  co_return std::nullopt;
}

UserScript add_user_script(WebKitWebView* view, std::string_view world, std::string_view source) {
  if (view == nullptr || has_nul(world) || has_nul(source)) return UserScript::Failed;
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  if (content == nullptr) return UserScript::Failed;
  Sources& sources = sources_of(content);
  if (sources.contains(source)) return UserScript::AlreadyPresent;
  const std::string text(source);
  const std::string name(world);
  // No world is the page's own: WebKit makes that one without a world name.
  WebKitUserScript* script =
      name.empty() ? webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr)
                   : webkit_user_script_new_for_world(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, name.c_str(),
                                                      nullptr, nullptr);
  if (script == nullptr) return UserScript::Failed;
  if (!name.empty()) name_world(view, name);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  sources.insert(text);
  return UserScript::Added;
}

void ask_process_id(WebKitWebView* view, std::function<void(std::optional<pid_t>)> done) {
  if (view == nullptr) {
    done(std::nullopt);
    return;
  }
  using Done = std::function<void(std::optional<pid_t>)>;
  auto* pending = new Pending<Done>{std::move(done)};
  WebKitUserMessage* message = webkit_user_message_new(kPidMessage, nullptr);
  webkit_web_view_send_message_to_page(view, message, nullptr, on_pid_reply, pending);
}

orvex_engine::Task<ProcessEnded> end_process(Post post, FindView find,
                                                                 const orvex_clock::Clock& clock) {
  // The step's answer: the process id (none: no process answered), or why the view was not there.
  // The id comes from the web process itself, so it is never acted on: it only says that the page
  // has a process. WebKit ends the process it started for the view.
  using Answer = std::expected<std::optional<pid_t>, std::string>;
  auto [sender, receiver] = orvex_engine::one_shot<Answer>();
  auto reply = std::make_shared<Reply<Answer>>(std::move(sender));
  std::function<void()> step = [reply, find = std::move(find)] {
    WebKitWebView* view = find();
    if (view == nullptr) {
      reply->send(std::unexpected(std::string("the page would not hand over its view: there is no such web view")));
      return;
    }
    std::function<void(std::optional<pid_t>)> done = [reply, find](std::optional<pid_t> pid) {
      if (!pid) {
        reply->send(pid);
        return;
      }
      WebKitWebView* still = find();
      if (still == nullptr) {
        reply->send(std::unexpected(std::string("the view was dropped before it answered")));
        return;
      }
      webkit_web_view_terminate_web_process(still);
      reply->send(pid);
    };
    ask_process_id(view, std::move(done));
  };
  reply.reset();
  if (!post(std::move(step))) {
    co_return std::unexpected(std::string("the page would not hand over its view: the main loop is not running"));
  }
  const std::optional<orvex_clock::SteadyTime> deadline = orvex_clock::deadline_after(clock, kProcessLimit);
  std::expected<Answer, orvex_engine::OneShotEnd> got = co_await receiver.wait(clock, deadline);
  if (!got) {
    if (got.error() == orvex_engine::OneShotEnd::timeout) {
      co_return std::unexpected(std::string("WebKit did not answer within 5s"));
    }
    co_return std::unexpected(std::string("the view was dropped before it answered"));
  }
  if (!*got) co_return std::unexpected(std::move(got->error()));
  if (!**got) co_return std::unexpected(std::string("the page has no WebContent process"));
  co_return static_cast<std::int32_t>(***got);
}

}  // namespace eval

void prepare_context(WebKitWebContext* context) {
  gtk_thread.store(std::this_thread::get_id());
  // The extension sits beside the executable: found from the running program itself, never from
  // the environment, so no outside setting can load other code into the web processes.
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return;
  // The extension has a folder of its own: WebKit loads every module in it into every web process.
  const std::string folder = (exe.parent_path() / "orvex-webext").string();
  webkit_web_context_set_web_extensions_directory(context, folder.c_str());
  g_signal_connect(context, "initialize-web-extensions", G_CALLBACK(on_web_process_starting), nullptr);
}

namespace {

// How an evaluation or a process question reaches the label's view: posting to the main thread,
// and finding the view there; neither keeps the views alive.
std::pair<eval::Post, eval::FindView> reach(std::weak_ptr<GtkNativeViews> weak, std::string label) {
  eval::Post post = [weak](std::function<void()> step) {
    std::shared_ptr<GtkNativeViews> views = weak.lock();
    return views != nullptr && views->post(std::move(step));
  };
  eval::FindView find = [weak, label = std::move(label)]() -> WebKitWebView* {
    std::shared_ptr<GtkNativeViews> views = weak.lock();
    return views != nullptr ? views->view_for(label) : nullptr;
  };
  return {std::move(post), std::move(find)};
}

}  // namespace

orvex_engine::Task<EvalAnswer> GtkNativeViews::evaluate(std::string label, std::string script,
                                                        std::optional<std::string> world, Gesture gesture) {
  // Only the clock is held while the evaluation waits: the layer itself may go meanwhile (its last
  // reference must drop on the main thread, not on the worker that resumes here).
  std::shared_ptr<const orvex_clock::Clock> clock = shared_clock();
  auto [post, find] = reach(weak_from_this(), std::move(label));
  EvalAnswer answer = co_await eval::evaluate(std::move(post), std::move(find), *clock, std::move(script),
                                              std::move(world), gesture);
  co_return answer;
}

UserScript GtkNativeViews::add_user_script(std::string_view label, std::string_view world, std::string_view source) {
  if (on_gtk_thread()) return eval::add_user_script(view_for(label), world, source);
  // Elsewhere: posted to the main thread, the caller blocked until it ran.
  auto slot = std::make_shared<std::promise<UserScript>>();
  std::future<UserScript> answer = slot->get_future();
  std::weak_ptr<GtkNativeViews> weak = weak_from_this();
  const bool posted = post([weak, slot, label = std::string(label), world = std::string(world),
                            source = std::string(source)] {
    std::shared_ptr<GtkNativeViews> views = weak.lock();
    slot->set_value(views != nullptr ? eval::add_user_script(views->view_for(label), world, source)
                                     : UserScript::Failed);
  });
  if (!posted) return UserScript::Failed;
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return UserScript::Failed;  // the step was dropped unrun
  }
}

orvex_engine::Task<ProcessEnded> GtkNativeViews::end_process(std::string label) {
  std::shared_ptr<const orvex_clock::Clock> clock = shared_clock();
  auto [post, find] = reach(weak_from_this(), std::move(label));
  ProcessEnded ended = co_await eval::end_process(std::move(post), std::move(find), *clock);
  co_return ended;
}

}  // namespace orvex_native_views::gtk
