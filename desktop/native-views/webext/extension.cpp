// The program's extension inside each WebKit web process. It answers two messages the program
// sends to a page (`webkit_web_view_send_message_to_page`):
//   - "orvex.eval", parameters (world name or "", script as bytes): evaluates the script in the
//     main frame, in the page's world or in the named script world, and replies with the result's
//     text, or with no parameters when the script threw or its result is not text. An evaluation
//     from here does not count as a user gesture, unlike WebKit's public evaluation call.
//   - "orvex.pid": replies with this web process's id.
//   - "orvex.world", parameter the world name: makes the named world here before the program names
//     it to WebKit (see `world_named`), and replies with no parameters.
//   - "orvex.rules", parameters (rule-list identifier, [(url-filter, action type, notification)]):
//     the page's content rules, the same rules the program compiled into the view's content filter.
//     Every request that reaches `send-request` is matched against them here and refused when they
//     block it, so what is reported and what is blocked agree. A load the compiled filter blocks
//     never reaches `send-request`; it is seen through the line WebKit writes to the page's console.
//   - "orvex.watch": from now on the page reports each blocked request and each one its rules notify
//     to the program ("orvex.rule-report": identifier, URL, blocked, notification names).
// Any other message is left unhandled, so the program gets WebKit's "unhandled message" error.
#include <jsc/jsc.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <re2/re2.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr const char* kEval = "orvex.eval";
constexpr const char* kPid = "orvex.pid";
constexpr const char* kWorld = "orvex.world";
constexpr const char* kRules = "orvex.rules";
constexpr const char* kWatch = "orvex.watch";
constexpr const char* kReport = "orvex.rule-report";

// One content rule as WebKit's content-rule-list format has it: the URL filter (matched anywhere in
// the URL, letters of either case alike, as WebKit matches it) and its action.
struct Rule {
  std::unique_ptr<RE2> filter;
  std::string type;
  std::string notification;
};

// What a page was told about its content rules; kept on the page object.
struct PageRules {
  std::string identifier;
  std::vector<Rule> rules;
  bool watched = false;
};

constexpr const char* kPageRulesKey = "orvex-page-rules";

PageRules& rules_of(WebKitWebPage* page) {
  auto* rules = static_cast<PageRules*>(g_object_get_data(G_OBJECT(page), kPageRulesKey));
  if (rules == nullptr) {
    rules = new PageRules();
    g_object_set_data_full(G_OBJECT(page), kPageRulesKey, rules,
                           [](gpointer data) { delete static_cast<PageRules*>(data); });
  }
  return *rules;
}

void take_rules(WebKitWebPage* page, GVariant* parameters) {
  if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa(sss))"))) return;
  const char* identifier = nullptr;
  GVariantIter* each = nullptr;
  g_variant_get(parameters, "(&sa(sss))", &identifier, &each);
  PageRules& page_rules = rules_of(page);
  page_rules.identifier = identifier;
  page_rules.rules.clear();
  const char* filter = nullptr;
  const char* type = nullptr;
  const char* notification = nullptr;
  RE2::Options options;
  options.set_case_sensitive(false);
  options.set_log_errors(false);
  while (g_variant_iter_loop(each, "(&s&s&s)", &filter, &type, &notification)) {
    auto compiled = std::make_unique<RE2>(filter, options);
    // A filter WebKit would not have compiled either never matches here.
    if (!compiled->ok()) continue;
    page_rules.rules.push_back(Rule{std::move(compiled), type, notification});
  }
  g_variant_iter_free(each);
}

// Applies the rules in order as WebKit does: "block" blocks, "notify" adds its notification, and
// "ignore-previous-rules" drops what the rules before it did.
gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse*, gpointer) {
  auto* page_rules = static_cast<PageRules*>(g_object_get_data(G_OBJECT(page), kPageRulesKey));
  const char* uri = webkit_uri_request_get_uri(request);
  if (page_rules == nullptr || page_rules->rules.empty() || uri == nullptr) return FALSE;
  bool blocked = false;
  std::vector<const char*> names;
  for (const Rule& rule : page_rules->rules) {
    if (!RE2::PartialMatch(uri, *rule.filter)) continue;
    if (rule.type == "block") {
      blocked = true;
    } else if (rule.type == "ignore-previous-rules") {
      blocked = false;
      names.clear();
    } else if (rule.type == "notify") {
      names.push_back(rule.notification.c_str());
    }
  }
  if (page_rules->watched && (blocked || !names.empty())) {
    names.push_back(nullptr);
    GVariant* report = g_variant_new("(ssb^as)", page_rules->identifier.c_str(), uri, blocked ? TRUE : FALSE,
                                     names.data());
    webkit_web_page_send_message_to_view(page, webkit_user_message_new(kReport, report), nullptr, nullptr, nullptr);
  }
  return blocked ? TRUE : FALSE;
}

// What WebKit writes to the page's console when its compiled content filter blocked a load: the
// filter acts before "send-request", so this line is the one trace such a load leaves here. The
// page's own scripts can write any line to the console, so only WebKit's own messages count.
constexpr std::string_view kBlockedLead = "Content blocker prevented frame displaying ";
constexpr std::string_view kBlockedUrl = " from loading a resource from ";

void on_console_message(WebKitWebPage* page, WebKitConsoleMessage* message, gpointer) {
  auto* page_rules = static_cast<PageRules*>(g_object_get_data(G_OBJECT(page), kPageRulesKey));
  const char* text = webkit_console_message_get_text(message);
  if (page_rules == nullptr || !page_rules->watched || text == nullptr) return;
  const WebKitConsoleMessageSource source = webkit_console_message_get_source(message);
  if (source == WEBKIT_CONSOLE_MESSAGE_SOURCE_JAVASCRIPT || source == WEBKIT_CONSOLE_MESSAGE_SOURCE_CONSOLE_API) return;
  const std::string_view line(text);
  if (!line.starts_with(kBlockedLead)) return;
  const std::size_t at = line.rfind(kBlockedUrl);
  if (at == std::string_view::npos) return;
  const std::string url(line.substr(at + kBlockedUrl.size()));
  const char* none[] = {nullptr};
  GVariant* report = g_variant_new("(ssb^as)", page_rules->identifier.c_str(), url.c_str(), TRUE, none);
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(kReport, report), nullptr, nullptr, nullptr);
}

// One script world per name, kept for the life of the process: the same name must always be the
// same world, so that what one evaluation leaves in it the next one finds. WebKit joins a world the
// program names (user scripts, its own evaluation in a named world) to a world of that name made
// here first, but not the other way round: so the program has the extension make each world before
// it names it, at start-up for the names it used so far, by message for the others.
WebKitScriptWorld* world_named(const std::string& name) {
  static std::map<std::string, WebKitScriptWorld*> worlds;
  auto it = worlds.find(name);
  if (it == worlds.end()) it = worlds.emplace(name, webkit_script_world_new_with_name(name.c_str())).first;
  return it->second;
}

// The script's result as text, or nothing when it threw or did not end in text.
GVariant* evaluate(WebKitWebPage* page, const std::string& world, const char* script, gsize length) {
  // WebKit 2.50 marks the main-frame getter deprecated without a replacement; it is still the one
  // way to reach the main frame's script contexts from a web-process extension.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  WebKitFrame* frame = webkit_web_page_get_main_frame(page);
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (frame == nullptr) return nullptr;
  JSCContext* context = world.empty() ? webkit_frame_get_js_context(frame)
                                      : webkit_frame_get_js_context_for_script_world(frame, world_named(world));
  if (context == nullptr) return nullptr;
  GVariant* answer = nullptr;
  JSCValue* value = jsc_context_evaluate(context, script, static_cast<gssize>(length));
  if (jsc_context_get_exception(context) != nullptr) {
    jsc_context_clear_exception(context);
  } else if (value != nullptr && jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    if (text != nullptr && g_utf8_validate(text, -1, nullptr)) answer = g_variant_new_string(text);
    g_free(text);
  }
  if (value != nullptr) g_object_unref(value);
  g_object_unref(context);
  return answer;
}

gboolean on_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  const char* name = webkit_user_message_get_name(message);
  if (g_strcmp0(name, kPid) == 0) {
    webkit_user_message_send_reply(message, webkit_user_message_new(kPid, g_variant_new_int32(getpid())));
    return TRUE;
  }
  if (g_strcmp0(name, kWorld) == 0) {
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (parameters != nullptr && g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING)) {
      world_named(g_variant_get_string(parameters, nullptr));
    }
    webkit_user_message_send_reply(message, webkit_user_message_new(kWorld, nullptr));
    return TRUE;
  }
  if (g_strcmp0(name, kRules) == 0 || g_strcmp0(name, kWatch) == 0) {
    if (g_strcmp0(name, kRules) == 0) {
      take_rules(page, webkit_user_message_get_parameters(message));
    } else {
      rules_of(page).watched = true;
    }
    webkit_user_message_send_reply(message, webkit_user_message_new(name, nullptr));
    return TRUE;
  }
  if (g_strcmp0(name, kEval) != 0) return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  GVariant* answer = nullptr;
  if (parameters != nullptr && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(say)"))) {
    const char* world = nullptr;
    GVariant* bytes = nullptr;
    g_variant_get(parameters, "(&s@ay)", &world, &bytes);
    gsize length = 0;
    const void* script = g_variant_get_fixed_array(bytes, &length, 1);
    // An empty array has no data pointer; evaluating nothing still answers (with undefined).
    answer = evaluate(page, world, script != nullptr ? static_cast<const char*>(script) : "", length);
    g_variant_unref(bytes);
  }
  webkit_user_message_send_reply(message, webkit_user_message_new(kEval, answer));
  return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_message), nullptr);
  g_signal_connect(page, "send-request", G_CALLBACK(on_send_request), nullptr);
  g_signal_connect(page, "console-message-sent", G_CALLBACK(on_console_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                                const GVariant* data) {
  // The start-up data: the names of the script worlds the program has used so far.
  auto* names = const_cast<GVariant*>(data);
  if (names != nullptr && g_variant_is_of_type(names, G_VARIANT_TYPE_STRING_ARRAY)) {
    gsize count = 0;
    const char** each = g_variant_get_strv(names, &count);
    for (gsize i = 0; i < count; ++i) world_named(each[i]);
    g_free(each);
  }
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
