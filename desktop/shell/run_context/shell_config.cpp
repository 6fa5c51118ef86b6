#include "desktop/shell/run_context/shell_config.h"

#include <utility>

#include "libs/platform/json/codec.h"
#include "libs/platform/json/read.h"

namespace orvex_desktop::run_context {
namespace {

using orvex_json::Failure;
using orvex_json::Object;
using orvex_json::Value;

// Moves the member `key` out of `members` and hands it to `decode`; an absent key leaves the
// record's default. What stays in `members` afterwards are the keys nobody took.
template <class Decode>
bool take(Object& members, std::string_view key, Decode&& decode) {
  Value* found = members.find(key);
  if (found == nullptr) return true;
  Value item = std::move(*found);
  members.erase(key);
  return decode(std::move(item));
}

// Decodes a member into `out` with the JSON layer's codec of its type.
template <class T>
auto into(T& out, Failure& f) {
  return [&out, &f](Value&& v) { return orvex_json::Codec<T>::decode(std::move(v), out, f); };
}

// Takes the object `v`'s members for a section; false (with the failure) when `v` is no object.
bool members_of(Value& v, std::string_view section, Object& out, Failure& f) {
  if (!v.is_object()) return orvex_json::fail_type(f, v, section);
  out = std::move(v.as_object());
  return true;
}

bool decode_updater(Value& v, UpdaterConfig& out, Failure& f) {
  return members_of(v, "struct UpdaterConfig", out.other, f) && take(out.other, "pubkey", into(out.pubkey, f)) &&
         take(out.other, "endpoints", into(out.endpoints, f));
}

bool decode_plugins(Value& v, PluginsConfig& out, Failure& f) {
  return members_of(v, "struct PluginsConfig", out.other, f) &&
         take(out.other, "updater", [&](Value&& item) {
           return item.is_null() || decode_updater(item, out.updater.emplace(), f);
         });
}

bool decode_config(Value& v, ShellConfig& out, Failure& f) {
  return members_of(v, "struct ShellConfig", out.other, f) &&
         take(out.other, "productName", into(out.product_name, f)) &&
         take(out.other, "version", into(out.version, f)) &&
         take(out.other, "identifier", into(out.identifier, f)) &&
         take(out.other, "plugins", [&](Value&& item) {
           return item.is_null() || decode_plugins(item, out.plugins, f);
         });
}

}  // namespace

std::expected<ShellConfig, orvex_json::Error> ShellConfig::parse(std::string_view text) {
  auto document = orvex_json::read(text);
  if (!document) return std::unexpected(std::move(document.error()));
  ShellConfig config;
  Failure f;
  if (!decode_config(*document, config, f)) {
    return std::unexpected(orvex_json::text_failure(text, std::move(f)));
  }
  return config;
}

}  // namespace orvex_desktop::run_context
