// The program's extension inside each WebKit web process. It answers two messages the program
// sends to a page (`webkit_web_view_send_message_to_page`):
//   - "orvex.eval", parameters (world name or "", script as bytes): evaluates the script in the
//     main frame, in the page's world or in the named script world, and replies with the result's
//     text, or with no parameters when the script threw or its result is not text. An evaluation
//     from here does not count as a user gesture, unlike WebKit's public evaluation call.
//   - "orvex.pid": replies with this web process's id.
//   - "orvex.world", parameter the world name: makes the named world here before the program names
//     it to WebKit (see `world_named`), and replies with no parameters.
// Any other message is left unhandled, so the program gets WebKit's "unhandled message" error.
#include <jsc/jsc.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <map>
#include <string>

namespace {

constexpr const char* kEval = "orvex.eval";
constexpr const char* kPid = "orvex.pid";
constexpr const char* kWorld = "orvex.world";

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
