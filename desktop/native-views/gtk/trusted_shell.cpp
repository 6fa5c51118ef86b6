#include "desktop/native-views/gtk/trusted_shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "desktop/native-views/content_rules.h"
#include "desktop/native-views/gtk/eval.h"
#include "desktop/native-views/rule_reports.h"
#include "desktop/native-views/webviews.h"
#include "libs/platform/json/read.h"
#include "libs/platform/log/log.h"

namespace orvex_native_views::gtk {

namespace {

constexpr const char* kLogTarget = "orvex_native_views::gtk::content_rules";
constexpr const char* kWatchedKey = "orvex-rule-reports";

// Set at document start of every page while the media is held, and run in the page when the hold
// begins: every media element that starts playing is paused again.
constexpr const char* kHoldScript =
    "(() => { globalThis.__orvexMediaHeld = true;"
    " if (!globalThis.__orvexMediaHook) { globalThis.__orvexMediaHook = true;"
    " document.addEventListener('play', (e) => { if (globalThis.__orvexMediaHeld && e.target.pause) e.target.pause(); "
    "}, true); }"
    " for (const m of document.querySelectorAll('audio, video')) m.pause(); return ''; })()";
constexpr const char* kReleaseScript = "globalThis.__orvexMediaHeld = false; ''";

// What a fenced view's handlers consult, on the main thread.
struct Fence {
  trusted_view::NavigationCheck check;
  bool safari_agent = false;
  bool held = false;
  WebKitUserScript* hold_script = nullptr;
  ~Fence() {
    if (hold_script != nullptr) webkit_user_script_unref(hold_script);
  }
};

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// The rules as the extension takes them: (url-filter, action type, notification) in order; none
// when the text is not a rule list.
GVariant* rules_message(const std::string& identifier, const std::string& text) {
  std::expected<orvex_json::Value, orvex_json::Error> parsed = orvex_json::read(text);
  if (!parsed || !parsed->is_array()) return nullptr;
  GVariantBuilder rules;
  g_variant_builder_init(&rules, G_VARIANT_TYPE("a(sss)"));
  for (const orvex_json::Value& rule : parsed->as_array()) {
    const orvex_json::Object* object = rule.if_object();
    const orvex_json::Value* trigger = object != nullptr ? object->find("trigger") : nullptr;
    const orvex_json::Value* action = object != nullptr ? object->find("action") : nullptr;
    const orvex_json::Value* filter =
        trigger != nullptr && trigger->is_object() ? trigger->as_object().find("url-filter") : nullptr;
    const orvex_json::Value* type =
        action != nullptr && action->is_object() ? action->as_object().find("type") : nullptr;
    const orvex_json::Value* note =
        action != nullptr && action->is_object() ? action->as_object().find("notification") : nullptr;
    if (filter == nullptr || !filter->is_string() || type == nullptr || !type->is_string()) continue;
    g_variant_builder_add(&rules, "(sss)", filter->as_string().c_str(), type->as_string().c_str(),
                          note != nullptr && note->is_string() ? note->as_string().c_str() : "");
  }
  return g_variant_new("(sa(sss))", identifier.c_str(), &rules);
}

void on_told(GObject* source, GAsyncResult* result, gpointer) {
  g_autoptr(WebKitUserMessage) reply =
      webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
}

void tell_page(WebKitWebView* view, const char* name, GVariant* parameters) {
  webkit_web_view_send_message_to_page(view, webkit_user_message_new(name, parameters), nullptr, on_told, nullptr);
}

// What the extension was told about a view's page: its rule lists and whether it reports. The
// extension keeps both with the page in the web process, so a page in a new process (after a crash
// and its reload, or a navigation that changes process) is told again as its load starts and once
// it commits.
struct Told {
  std::map<std::string, std::string, std::less<>> rules;  // identifier -> rule text
  bool watched = false;
};
constexpr const char* kToldKey = "orvex-extension-told";

void tell_again(WebKitWebView* view, const Told& told) {
  for (const auto& [identifier, text] : told.rules) {
    if (GVariant* rules = rules_message(identifier, text)) tell_page(view, kRulesMessage, rules);
  }
  if (told.watched) tell_page(view, kWatchMessage, nullptr);
}

void on_load_for_told(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_COMMITTED) tell_again(view, *static_cast<Told*>(data));
}

Told& told_of(WebKitWebView* view) {
  if (auto* told = static_cast<Told*>(g_object_get_data(G_OBJECT(view), kToldKey))) return *told;
  auto* told = new Told;
  g_object_set_data_full(G_OBJECT(view), kToldKey, told, [](gpointer data) { delete static_cast<Told*>(data); });
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_for_told), told);
  return *told;
}

gboolean on_view_message(WebKitWebView*, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), kReportMessage) != 0) return FALSE;
  deliver_report(webkit_user_message_get_parameters(message));
  return TRUE;
}

struct Saving {
  WebKitWebView* view;  // a reference of its own
  std::string identifier;
  std::string text;
  content_rules::RuleStore::Answer answer;
};

void on_saved(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Saving> saving(static_cast<Saving*>(data));
  g_autoptr(GError) error = nullptr;
  WebKitUserContentFilter* filter =
      webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(source), result, &error);
  if (filter == nullptr) {
    std::optional<std::string> text = content_rules::string_of(error != nullptr ? error->message : nullptr);
    saving->answer(std::unexpected(text && !text->empty() ? *text : std::string(content_rules::kRefused)));
  } else {
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(saving->view);
    if (content == nullptr) {
      saving->answer(std::unexpected(std::string(content_rules::kNoController)));
    } else {
      webkit_user_content_manager_add_filter(content, filter);
      if (GVariant* rules = rules_message(saving->identifier, saving->text)) {
        tell_page(saving->view, kRulesMessage, rules);
        told_of(saving->view).rules[saving->identifier] = saving->text;
      }
      saving->answer(std::expected<void, std::string>{});
    }
    webkit_user_content_filter_unref(filter);
  }
  g_object_unref(saving->view);
}

}  // namespace

struct GtkTrustedShell::State {
  std::shared_ptr<GtkNativeViews> views;
  std::mutex mu;  // guards `fences`
  std::map<std::string, std::shared_ptr<Fence>, std::less<>> fences;
  WebKitUserContentFilterStore* store = nullptr;  // main thread; made on first use

  std::shared_ptr<Fence> fence_of(std::string_view label) {
    std::lock_guard lock(mu);
    auto it = fences.find(label);
    return it != fences.end() ? it->second : nullptr;
  }
};

namespace {

struct Hooked {
  std::shared_ptr<Fence> fence;
};

WebKitWebsitePolicies* policies_for(const Fence& fence) {
  return webkit_website_policies_new_with_policies("autoplay",
                                                   fence.held ? WEBKIT_AUTOPLAY_DENY : WEBKIT_AUTOPLAY_ALLOW, nullptr);
}

gboolean on_decide(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  const Fence& fence = *static_cast<Hooked*>(data)->fence;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  if (uri == nullptr || !fence.check(uri)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  WebKitWebsitePolicies* policies = policies_for(fence);
  webkit_policy_decision_use_with_policies(decision, policies);
  g_object_unref(policies);
  return TRUE;
}

// No window for the page: and no handler connected after this one may make one either.
GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction*, gpointer) {
  g_signal_stop_emission_by_name(view, "create");
  return nullptr;
}

void hook_view(GtkTrustedShell::State& state, std::string_view label, WebKitWebView* view) {
  std::shared_ptr<Fence> fence = state.fence_of(label);
  if (fence == nullptr) return;
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  // The engine's own user agent unless the surface asked for the Safari-like one.
  if (!fence->safari_agent) webkit_settings_set_user_agent(settings, nullptr);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  auto* hooked = new Hooked{std::move(fence)};
  g_signal_connect_data(
      view, "decide-policy", G_CALLBACK(on_decide), hooked,
      [](gpointer data, GClosure*) { delete static_cast<Hooked*>(data); }, GConnectFlags(0));
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
}

}  // namespace

void deliver_report(GVariant* parameters) {
  if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssbas)"))) return;
  const char* identifier = nullptr;
  const char* url = nullptr;
  gboolean blocked = FALSE;
  GVariantIter* each = nullptr;
  g_variant_get(parameters, "(&s&sbas)", &identifier, &url, &blocked, &each);
  std::vector<std::string> names;
  const char* name = nullptr;
  while (names.size() < rule_reports::kMaxNotifications && g_variant_iter_next(each, "&s", &name)) {
    if (std::optional<std::string> text = content_rules::string_of(name)) names.push_back(std::move(*text));
  }
  g_variant_iter_free(each);
  std::optional<std::string> id = content_rules::string_of(identifier);
  std::optional<std::string> where = content_rules::string_of(url);
  if (!id || !where) return;
  rule_reports::report(*id, *where, blocked != FALSE, names);
}

std::shared_ptr<GtkTrustedShell> GtkTrustedShell::create(std::shared_ptr<GtkNativeViews> views) {
  auto state = std::make_shared<State>();
  state->views = std::move(views);
  std::weak_ptr<State> weak = state;
  state->views->on_view_added([weak](std::string_view label, WebKitWebView* view) {
    if (std::shared_ptr<State> alive = weak.lock()) hook_view(*alive, label, view);
  });
  return std::shared_ptr<GtkTrustedShell>(new GtkTrustedShell(std::move(state)));
}

GtkTrustedShell::GtkTrustedShell(std::shared_ptr<State> state) : state_(std::move(state)) {}

GtkTrustedShell::~GtkTrustedShell() {
  // The store belongs to the main thread, which may be making it in a step queued before this:
  // it is looked at and let go there, after every such step.
  std::shared_ptr<State> state = state_;
  const bool posted = state_->views->post([state] {
    if (state->store != nullptr) g_object_unref(state->store);
    state->store = nullptr;
  });
  if (!posted && state_->store != nullptr) {
    ORVEX_LOG_WARN(kLogTarget, "content rules: the rule list store went after the main loop");
  }
}

NativeViews& GtkTrustedShell::views() { return *state_->views; }

void GtkTrustedShell::fence(std::string label, trusted_view::NavigationCheck check, bool safari_agent) {
  auto fence = std::make_shared<Fence>();
  fence->check = std::move(check);
  fence->safari_agent = safari_agent;
  std::lock_guard lock(state_->mu);
  state_->fences.insert_or_assign(std::move(label), std::move(fence));
}

bool GtkTrustedShell::suspend_media(std::string label, bool suspended, std::function<void(bool)> done) {
  std::weak_ptr<State> weak = state_;
  return state_->views->post([weak, label = std::move(label), suspended, done = std::move(done)] {
    std::shared_ptr<State> state = weak.lock();
    WebKitWebView* view = state != nullptr ? state->views->view_for(label) : nullptr;
    std::shared_ptr<Fence> fence = state != nullptr ? state->fence_of(label) : nullptr;
    if (view == nullptr || fence == nullptr) {
      done(false);
      return;
    }
    fence->held = suspended;
    webkit_web_view_set_is_muted(view, suspended ? TRUE : FALSE);
    // The page already there: held or released now (without the rights of a user gesture). This
    // goes first: it has the extension make the named world, which the document-start script
    // below must then share (a world WebKit made for the script first would be another one).
    const std::optional<std::string> world(kMediaWorld);
    eval::run_script(view, suspended ? kHoldScript : kReleaseScript, world, Gesture::Without,
                     [](std::optional<std::string>) {});
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
    if (suspended && fence->hold_script == nullptr) {
      fence->hold_script =
          webkit_user_script_new_for_world(kHoldScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kMediaWorld, nullptr, nullptr);
      webkit_user_content_manager_add_script(content, fence->hold_script);
    } else if (!suspended && fence->hold_script != nullptr) {
      webkit_user_content_manager_remove_script(content, fence->hold_script);
      webkit_user_script_unref(fence->hold_script);
      fence->hold_script = nullptr;
    }
    done(true);
  });
}

bool GtkTrustedShell::watch(std::string label, std::function<void(bool)> done) {
  std::weak_ptr<State> weak = state_;
  return state_->views->post([weak, label = std::move(label), done = std::move(done)] {
    std::shared_ptr<State> state = weak.lock();
    WebKitWebView* view = state != nullptr ? state->views->view_for(label) : nullptr;
    if (view == nullptr) {
      done(false);
      return;
    }
    if (g_object_get_data(G_OBJECT(view), kWatchedKey) == nullptr) {
      g_object_set_data(G_OBJECT(view), kWatchedKey, GINT_TO_POINTER(1));
      g_signal_connect(view, "user-message-received", G_CALLBACK(on_view_message), nullptr);
    }
    tell_page(view, kWatchMessage, nullptr);
    told_of(view).watched = true;
    done(true);
  });
}

bool GtkTrustedShell::compile_and_add(std::string label, std::string identifier, std::string text, Answer answer) {
  std::weak_ptr<State> weak = state_;
  return state_->views->post([weak, label = std::move(label), identifier = std::move(identifier),
                              text = std::move(text), answer = std::move(answer)]() mutable {
    std::shared_ptr<State> state = weak.lock();
    WebKitWebView* view = state != nullptr ? state->views->view_for(label) : nullptr;
    if (view == nullptr) {
      answer(std::unexpected(std::string(content_rules::kNoWebview)));
      return;
    }
    if (has_nul(identifier) || has_nul(text)) {
      answer(std::unexpected(std::string(content_rules::kNotCString)));
      return;
    }
    if (state->store == nullptr) {
      std::expected<std::filesystem::path, std::error_code> folder = process_pool::profile_store_folder();
      if (folder) state->store = webkit_user_content_filter_store_new((*folder / "content-rules").c_str());
    }
    if (state->store == nullptr) {
      answer(std::unexpected(std::string(content_rules::kNoStore)));
      return;
    }
    g_autoptr(GBytes) source = g_bytes_new(text.data(), text.size());
    auto* saving = new Saving{WEBKIT_WEB_VIEW(g_object_ref(view)), identifier, std::move(text), std::move(answer)};
    webkit_user_content_filter_store_save(state->store, identifier.c_str(), source, nullptr, on_saved, saving);
  });
}

}  // namespace orvex_native_views::gtk
