#include "desktop/computer-use/seat/read.h"

#include <cmath>
#include <utility>

#include "desktop/computer-use/seat/act.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/write.h"
#include "libs/platform/text/white_space.h"

namespace orvex_computer_use::seat::read {

namespace {

using orvex_json::Object;
using orvex_json::Value;
namespace err = orvex_wm_types::error::code;

ApiError invalid(std::string message) { return ApiError(err::invalid_args, std::move(message)); }

// The value as a quoted string with escapes; a value that is not text shows as "".
std::string quoted_text(const Value* value) {
  std::string out;
  orvex_json::append_quoted(out, value != nullptr && value->is_string() ? value->as_string() : std::string());
  return out;
}

// A text that is not blank after trimming, trimmed.
std::optional<std::string> trimmed_text(const Value& args, std::string_view key) {
  const std::string* text = args.string_at(key);
  if (text == nullptr) return std::nullopt;
  const std::string_view trimmed = orvex_text::trim(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

Result<std::uint64_t> max_chars(const Value& args, std::uint64_t fallback) {
  const Value* given = args.find("maxChars");
  if (given == nullptr) return fallback;
  const std::optional<double> n = given->is_number() ? given->to_f64() : std::nullopt;
  if (!n || !std::isfinite(*n) || *n < 1) {
    return std::unexpected(invalid("maxChars is a positive number of characters (at most " +
                                   std::to_string(kMostChars) + ")"));
  }
  return *n >= static_cast<double>(kMostChars) ? kMostChars : static_cast<std::uint64_t>(*n);
}

Result<Spec> text_spec(const Value& args, bool markdown) {
  Result<std::uint64_t> chars = max_chars(args, kTextChars);
  if (!chars) return std::unexpected(std::move(chars.error()));
  return Spec{Text{*chars, 0, markdown}};
}

Result<Spec> tree_spec(const Value& args, std::optional<std::string> filter) {
  Result<std::uint64_t> chars = max_chars(args, kTreeChars);
  if (!chars) return std::unexpected(std::move(chars.error()));
  return Spec{Tree{*chars, std::move(filter), std::nullopt, std::nullopt}};
}

const Value& or_default(const Value& answer, std::string_view key, const Value& fallback) {
  const Value* given = answer.find(key);
  return given != nullptr ? *given : fallback;
}

}  // namespace

Result<Spec> Spec::parse(const Value& args) {
  const Value* mode = args.find("mode");
  const bool text_mode = mode != nullptr && mode->is_string() &&
                         (mode->as_string() == "text" || mode->as_string() == "markdown");
  if (args.find("offset") != nullptr && !text_mode) {
    return std::unexpected(invalid("offset pages a text or markdown read: pass mode \"text\" or \"markdown\""));
  }
  if (mode == nullptr || (mode->is_string() && mode->as_string() == "tree")) {
    if (std::optional<std::string> query = trimmed_text(args, "query")) return Spec{Find{std::move(*query)}};
    Result<std::uint64_t> chars = max_chars(args, kTreeChars);
    if (!chars) return std::unexpected(std::move(chars.error()));
    Tree tree{*chars, trimmed_text(args, "filter"), trimmed_text(args, "refId"), std::nullopt};
    if (const Value* depth = args.find("depth"); depth != nullptr && depth->is_number()) tree.depth = depth->to_f64();
    return Spec{std::move(tree)};
  }
  if (!text_mode) {
    return std::unexpected(invalid("mode " + quoted_text(mode) + " is not \"text\", \"markdown\" or \"tree\""));
  }
  for (const char* key : {"query", "refId", "filter"}) {
    if (args.find(key) != nullptr) {
      return std::unexpected(invalid("mode " + quoted_text(mode) + " reads the page's main content and takes no `" +
                                     key + "`; leave mode out to read the tree or find elements"));
    }
  }
  Result<Spec> spec = text_spec(args, mode->as_string() == "markdown");
  if (!spec) return spec;
  if (const Value* offset = args.find("offset"); offset != nullptr && !offset->is_null()) {
    const std::optional<double> n = offset->is_number() ? offset->to_f64() : std::nullopt;
    if (!n || !std::isfinite(*n) || *n < 0) {
      return std::unexpected(invalid("offset is a number of characters from the start, as nextOffset gave it"));
    }
    std::get<Text>(spec->form).offset = static_cast<std::uint64_t>(*n);
  }
  return spec;
}

Result<std::optional<Spec>> Spec::then(const Value& args) {
  const Value* then = args.find("then");
  if (then == nullptr) return std::optional<Spec>();
  const std::string* word = then->is_string() ? &then->as_string() : nullptr;
  Result<Spec> spec = std::unexpected(
      invalid("then " + quoted_text(then) +
              " is not \"text\" (the page's main content), \"markdown\" (the same with link refs) or \"read\" (its "
              "tree with refs)"));
  if (word != nullptr && (*word == "text" || *word == "markdown")) spec = text_spec(args, *word == "markdown");
  if (word != nullptr && *word == "read") spec = tree_spec(args, std::nullopt);
  if (!spec) return std::unexpected(std::move(spec.error()));
  return std::optional<Spec>(std::move(*spec));
}

Result<std::optional<Spec>> Spec::opened(const Value& args) {
  const Value* read = args.find("read");
  if (read == nullptr) return std::optional<Spec>();
  const std::string* word = read->is_string() ? &read->as_string() : nullptr;
  Result<Spec> spec = std::unexpected(
      invalid("read " + quoted_text(read) +
              " is not \"text\" (the page's main content), \"markdown\" (the same with link refs) or "
              "\"interactive\" (its controls with refs)"));
  if (word != nullptr && (*word == "text" || *word == "markdown")) spec = text_spec(args, *word == "markdown");
  if (word != nullptr && *word == "interactive") spec = tree_spec(args, std::string("interactive"));
  if (!spec) return std::unexpected(std::move(spec.error()));
  return std::optional<Spec>(std::move(*spec));
}

std::string script(const Spec& spec) {
  Object call;
  std::string name;
  if (const auto* tree = std::get_if<Tree>(&spec.form)) {
    name = "readPage";
    call.push_back("maxChars", Value(tree->max_chars));
    if (tree->filter) call.push_back("filter", Value(*tree->filter));
    if (tree->ref_id) call.push_back("refId", Value(*tree->ref_id));
    if (tree->depth) {
      // A whole depth is written as the page reads it: 3, not 3.0.
      const double d = *tree->depth;
      const bool whole = std::isfinite(d) && std::floor(d) == d && std::fabs(d) < 9007199254740992.0;
      call.push_back("depth", whole ? Value(static_cast<std::int64_t>(d)) : Value(d));
    }
  } else if (const auto* text = std::get_if<Text>(&spec.form)) {
    name = text->markdown ? "pageMarkdown" : "pageText";
    call.push_back("maxChars", Value(text->max_chars));
    if (text->offset != 0) call.push_back("offset", Value(text->offset));
  } else {
    name = "find";
    call.push_back("query", Value(std::get<Find>(spec.form).query));
  }
  constexpr std::string_view parity = "window.__wmParity";
  return "return " + std::string(parity) + " ? " + std::string(parity) + "." + name + "(" +
         orvex_json::to_string(Value(std::move(call))) +
         ") : { refused: \"page_changed\", why: \"the page changed while it was read; read again\" };";
}

Result<Value> envelope(const act::Look& look, const Spec& spec, const Value& answer) {
  if (const std::string* refused = answer.string_at("refused")) {
    const std::string* why = answer.string_at("why");
    return std::unexpected(ApiError(*refused, why != nullptr ? *why : std::string("the page refused it")));
  }
  if (const std::string* error = answer.string_at("error")) {
    if (const std::string* message = answer.string_at("message")) return std::unexpected(ApiError(*error, *message));
    const Value* ref = answer.find("ref");
    return std::unexpected(ApiError(*error, (ref != nullptr ? orvex_json::to_string(*ref) : std::string("null")) +
                                                " is not on this page; read it again"));
  }
  const Value empty_text{std::string()};
  const Value zero{0};
  const Value no{false};
  const Value null;
  Object out;
  out.push_back("source", Value("page"));
  out.push_back("untrusted", Value(true));
  out.push_back("origin", Value(look.origin));
  out.push_back("url", Value(look.url));
  out.push_back("title", Value(look.title));
  if (const auto* text = std::get_if<Text>(&spec.form)) {
    const std::string_view mode = text->markdown ? "markdown" : "text";
    out.push_back("mode", Value(std::string(mode)));
    const Value& body = or_default(answer, "text", empty_text);
    out.push_back("text", body);
    out.push_back("chars", or_default(answer, "chars", zero));
    out.push_back("truncated", or_default(answer, "truncated", no));
    out.push_back("offset", Value(text->offset));
    const Value& next = or_default(answer, "nextOffset", null);
    out.push_back("nextOffset", next);
    if (const Value* from = answer.find("source"); from != nullptr && !from->is_null()) out.push_back("from", *from);
    if (const Value* fallback = answer.find("fallback"); fallback != nullptr && !fallback->is_null()) {
      out.push_back("fallback", *fallback);
    }
    std::optional<std::string> hint;
    if (!body.is_string() || orvex_text::trim(body.as_string()).empty()) {
      hint = text->offset > 0 ? "past the end of the page's text: nothing more to read"
                              : "the page shows no readable text; read its controls with browser_read { filter: "
                                "\"interactive\" }";
    } else if (next.is_number() && next.to_f64() && *next.to_f64() >= 0 &&
               std::floor(*next.to_f64()) == *next.to_f64()) {
      hint = "more follows: browser_read { mode: \"" + std::string(mode) +
             "\", offset: " + orvex_json::to_string(next) + " } reads the next part, or find one part with "
             "browser_read { query }";
    }
    if (hint) out.push_back("hint", Value(std::move(*hint)));
  } else if (std::holds_alternative<Tree>(spec.form)) {
    out.push_back("mode", Value("tree"));
    out.push_back("chars", or_default(answer, "chars", zero));
    out.push_back("truncated", or_default(answer, "truncated", no));
    out.push_back("tree", or_default(answer, "tree", empty_text));
  } else {
    out.push_back("mode", Value("find"));
    out.push_back("matches", or_default(answer, "matches", Value(orvex_json::Array{})));
    if (const Value* total = answer.find("total")) out.push_back("total", *total);
  }
  return Value(std::move(out));
}

orvex_engine::Task<Result<Value>> read_page(world::Page page, act::Look look, Spec spec) {
  Result<world::Ran> ran = co_await world::eval(std::move(page), script(spec));
  if (!ran) co_return std::unexpected(std::move(ran.error()));
  if (const auto* dialog = std::get_if<orvex_native_views::seat_page::Dialog>(&*ran)) {
    co_return std::unexpected(act::dialog_refusal(*dialog));
  }
  co_return envelope(look, spec, std::get<Value>(*ran));
}

std::optional<ApiError> paging_refusal(const Spec& spec, std::optional<std::uint64_t> page_epoch,
                                       record::PageSeen same, const act::Look& look, std::string_view window) {
  const auto* text = std::get_if<Text>(&spec.form);
  if (text == nullptr || text->offset == 0) return std::nullopt;
  const bool changed = page_epoch ? *page_epoch != look.epoch : same != record::PageSeen::same;
  if (!changed) return std::nullopt;
  return act::page_changed(window, look);
}

}  // namespace orvex_computer_use::seat::read
