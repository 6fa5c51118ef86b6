#include <array>
#include <string>
#include <utility>

#include "desktop/codemode/fs/fs.h"
#include "desktop/codemode/fs/target.h"
#include "desktop/consent/paths.h"

namespace orvex_codemode_host::fs {

namespace {

namespace sets = orvex_policy::sets;
using Form = sets::CheckedPaths::Form;

// The path arguments of each file command and how the command resolves them: removing and moving
// act on the entry itself, everything else on where the path leads.
struct Named {
  std::string_view command;
  std::string_view key;
  Form form;
};
constexpr auto kNamed = std::to_array<Named>({
    {"fs.append", "path", Form::path},   {"fs.copy", "path", Form::path},     {"fs.copy", "to", Form::path},
    {"fs.exists", "path", Form::path},   {"fs.find", "roots", Form::path},    {"fs.listDir", "path", Form::path},
    {"fs.mkdir", "path", Form::path},    {"fs.patch", "path", Form::path},    {"fs.read", "path", Form::path},
    {"fs.remove", "path", Form::entry},  {"fs.rename", "path", Form::entry},  {"fs.rename", "to", Form::entry},
    {"fs.search", "roots", Form::path},  {"fs.stat", "path", Form::path},     {"fs.touch", "path", Form::path},
    {"fs.write", "path", Form::path},
});

// One path as the command will take it; none when it names nothing the command could reach (the
// command then answers its own error).
std::optional<ApiError> judge(const std::string& text, Form form, sets::CheckedPaths& checked) {
  if (text.empty()) return std::nullopt;
  Result<Target> target = form == Form::entry ? resolve_entry(text) : resolve(text);
  if (!target) return std::nullopt;
  checked.add(text, form, target->path);
  std::optional<std::string> refused = sets::own_place_refused(text, target->path);
  if (!refused) return std::nullopt;
  return ApiError(orvex_wm_types::error::code::forbidden, std::move(*refused));
}

}  // namespace

std::optional<ApiError> refuse_own_places(std::string_view name, const orvex_json::Value& args,
                                          sets::CheckedPaths& checked) {
  for (const Named& named : kNamed) {
    if (named.command != name) continue;
    const orvex_json::Value* value = args.find(named.key);
    if (value == nullptr) continue;
    if (const std::string* text = value->if_string()) {
      if (auto refused = judge(*text, named.form, checked)) return refused;
    } else if (const orvex_json::Array* list = value->if_array()) {
      for (const orvex_json::Value& element : *list) {
        const std::string* text = element.if_string();
        if (text == nullptr) continue;
        if (auto refused = judge(*text, named.form, checked)) return refused;
      }
    }
  }
  return std::nullopt;
}

}  // namespace orvex_codemode_host::fs
