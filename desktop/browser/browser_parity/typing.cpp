#include "desktop/browser/browser_parity/typing.h"

#include <string_view>
#include <utility>

#include "desktop/browser/browser_parity/computer.h"
#include "desktop/browser/browser_parity/errors.h"
#include "desktop/browser/browser_parity/forms.h"
#include "desktop/browser/browser_parity/page.h"
#include "desktop/browser/input.h"
#include "libs/platform/json/utf8.h"

namespace orvex_browser::browser_parity::computer {

namespace {

namespace code = orvex_wm_types::error::code;
using orvex_json::Array;
using orvex_json::Value;
using orvex_wm_types::error::ApiError;

// The key's script run in the page, its value answered.
orvex_engine::Task<Result<Value>> key_in_page(Host& host, std::string tab_id, const keys::Chord& chord) {
  co_return co_await page::eval(host, std::move(tab_id), "return " + input::edit::key_js(chord.key, chord.modifiers));
}

}  // namespace

orvex_engine::Task<Result<Value>> press(Host& host, std::string tab_id, std::vector<keys::Chord> chords,
                                        std::optional<std::uint32_t> repeat) {
  const std::uint32_t times = repeat.value_or(1);
  if (times < 1 || times > kMaxRepeat) co_return std::unexpected(ApiError(code::invalid_args, "repeat is 1 to 100"));
  Value did;
  for (std::uint32_t round = 0; round < times; ++round) {
    for (const keys::Chord& chord : chords) {
      Result<Value> answer = co_await key_in_page(host, tab_id, chord);
      if (!answer) co_return std::unexpected(std::move(answer).error());
      did = std::move(*answer);
      if (std::optional<ApiError> refused = input::edit::clipboard_refusal(did)) {
        co_return std::unexpected(std::move(*refused));
      }
    }
  }
  co_return Value(orvex_json::Object{{"pressed", Value(static_cast<std::uint64_t>(chords.size()) * times)},
                                     {"did", std::move(did)}});
}

orvex_engine::Task<Result<void>> enter(Host& host, std::string tab_id) {
  Result<Value> pressed = co_await key_in_page(host, std::move(tab_id), keys::Chord{.key = "Enter", .modifiers = {}});
  if (!pressed) co_return std::unexpected(std::move(pressed).error());
  co_return Result<void>{};
}

orvex_engine::Task<Result<Value>> type_text(Host& host, std::string tab_id, std::optional<std::string> text) {
  if (!text || text->empty()) co_return std::unexpected(errors::missing("text", "type"));
  const bool allow_password = forms::on_local_site(host, tab_id);
  std::uint64_t typed = 0;
  std::string_view rest = *text;
  for (bool first = true;; first = false) {
    const std::size_t cut = rest.find('\n');
    const std::string_view line = rest.substr(0, cut);
    if (!first) {
      Result<void> entered = co_await enter(host, tab_id);
      if (!entered) co_return std::unexpected(std::move(entered).error());
    }
    if (!line.empty()) {
      Result<Value> answer =
          co_await page::call(host, tab_id, "typeText", Array{Value(std::string(line)), Value(allow_password)});
      if (!answer) co_return std::unexpected(std::move(answer).error());
      if (page::is_true(*answer, "ok")) {
        typed += orvex_json::utf8_length(line);
      } else {
        const std::string* given = answer->string_at("reason");
        const std::string reason = given != nullptr ? *given : std::string();
        if (reason == "password") co_return std::unexpected(password_refused());
        if (reason == "no_focus") {
          co_return std::unexpected(ApiError(
              "no_focus",
              "nothing has focus to type into; click the field first (left_click with its ref), or set it with formInput"));
        }
        const std::string* tag = answer->string_at("tag");
        co_return std::unexpected(ApiError(
            "not_editable", "the focused element (" + (tag != nullptr ? *tag : std::string("?")) +
                                ") does not take text; click a field first"));
      }
    }
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  co_return Value(orvex_json::Object{{"typed", Value(typed)}});
}

}  // namespace orvex_browser::browser_parity::computer
