#include "desktop/wm-types/exec.h"

#include "libs/platform/json/quote.h"
#include "libs/platform/text/white_space.h"

namespace orvex_wm_types::manifest::exec {

error::Result<ExecPattern> ExecPattern::parse(std::string_view entry) {
  auto refuse = [&](std::string reason) {
    return std::unexpected(error::ApiError(error::code::invalid_args,
                                           "permissions.exec entry " + orvex_json::quoted(entry) + " " + reason));
  };
  std::vector<std::string_view> list = orvex_text::words(entry);
  ExecPattern p;
  if (!list.empty() && list.back() == "$") {
    p.exact = true;
    list.pop_back();
  }
  if (list.empty()) return refuse("names no program");
  const std::string_view first = list.front();
  if (first == "$" || first == "*" || first.starts_with('-'))
    return refuse("must start with a program name, not " + orvex_json::quoted(first));
  for (std::string_view w : list) {
    if (w == "*") {
      p.tokens.emplace_back(Any{});
    } else if (w == "$") {
      return refuse("may use \"$\" only as its last word");
    } else if (w.find('*') != std::string_view::npos) {
      return refuse("contains " + orvex_json::quoted(w) +
                    ": \"*\" stands for a whole argument on its own, never part of one");
    } else {
      p.tokens.emplace_back(Literal{std::string(w)});
    }
  }
  if (!p.exact) {
    const std::string_view last = list.back();
    if (last == "*")
      return refuse(
          "ends in \"*\", so it would permit any arguments after that one: name the word that follows "
          "(\"git -C * log\"), or end the entry with \"$\"");
    if (last.starts_with('-'))
      return refuse("ends in the option " + orvex_json::quoted(last) +
                    ", which may take a value, so it would permit any arguments after it: add \"*\" for its value "
                    "and the word that follows (\"git -C * log\"), or end the entry with \"$\"");
  }
  return p;
}

bool ExecPattern::matches(const std::vector<std::string>& argv) const {
  if (argv.size() < tokens.size() || (exact && argv.size() != tokens.size())) return false;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (const Literal* lit = std::get_if<Literal>(&tokens[i])) {
      if (argv[i] != lit->text) return false;
    } else if (!argv[i].empty() && argv[i][0] == '-') {
      return false;
    }
  }
  return true;
}

std::string ExecPattern::describe() const {
  std::vector<std::string> shown;
  for (const Token& t : tokens) {
    const Literal* lit = std::get_if<Literal>(&t);
    shown.push_back(lit ? lit->text : "<arg>");
  }
  if (!exact) shown.push_back("…");
  return orvex_text::join(shown, " ");
}

bool allowed(const std::vector<std::string>& patterns, const std::vector<std::string>& argv) {
  for (const std::string& entry : patterns) {
    auto p = ExecPattern::parse(entry);
    if (p && p->matches(argv)) return true;
  }
  return false;
}

std::vector<std::vector<std::size_t>> open_positions(const std::vector<std::string>& patterns,
                                                     const std::vector<std::string>& argv) {
  std::vector<std::vector<std::size_t>> out;
  for (const std::string& entry : patterns) {
    auto p = ExecPattern::parse(entry);
    if (!p || !p->matches(argv)) continue;
    std::vector<std::size_t> positions;
    for (std::size_t i = 0; i < p->tokens.size(); ++i) {
      if (std::holds_alternative<Any>(p->tokens[i])) positions.push_back(i);
    }
    if (!p->exact) {
      for (std::size_t i = p->tokens.size(); i < argv.size(); ++i) positions.push_back(i);
    }
    out.push_back(std::move(positions));
  }
  return out;
}

std::string consent_line(const std::vector<std::string>& patterns) {
  std::vector<std::string> shown;
  bool any = false, prefix = false;
  for (const std::string& entry : patterns) {
    auto p = ExecPattern::parse(entry);
    if (!p) {
      shown.emplace_back(orvex_text::trim(entry));
      continue;
    }
    shown.push_back(p->describe());
    for (const Token& t : p->tokens) any = any || std::holds_alternative<Any>(t);
    prefix = prefix || !p->exact;
  }
  std::string line = "Run " + orvex_text::join(shown, ", ") + ", and nothing else";
  std::vector<std::string> notes;
  if (any) notes.emplace_back("<arg> is any one argument");
  if (prefix) notes.emplace_back("… is any further arguments");
  if (!notes.empty()) line += " (" + orvex_text::join(notes, "; ") + ")";
  return line;
}

}  // namespace orvex_wm_types::manifest::exec

namespace orvex_wm_types::manifest::consent {

std::string exec_line(const std::vector<std::string>& patterns) { return exec::consent_line(patterns); }

std::string http_line(const std::vector<std::string>& hosts) { return "Reach " + orvex_text::join(hosts, ", "); }

std::string apps_line(const std::vector<std::string>& apps) { return "Use " + orvex_text::join(apps, ", "); }

std::string ai_line(const std::vector<std::string>& kinds) {
  std::vector<std::string> trimmed;
  for (const std::string& k : kinds) trimmed.emplace_back(orvex_text::trim(k));
  return "Use AI for " + orvex_text::join(trimmed, ", ") + " with the providers set up in Settings ▸ AI, on your keys";
}

std::string media_surface_line(const media_surface::MediaSurfaceSpec& spec) {
  std::string line =
      "Run a hidden media player that plays protected audio and video and reaches only " + orvex_text::join(spec.host_list(), ", ");
  const auto oauth = spec.oauth_list();
  if (!oauth.empty()) line += ", using your " + orvex_text::join(oauth, ", ") + " sign-in";
  return line;
}

std::string media_surface_key(const media_surface::MediaSurfaceSpec& spec) {
  return "mediaSurface:" + orvex_text::join(spec.host_list(), ",") + ";oauth:" + orvex_text::join(spec.oauth_list(), ",");
}

std::string oauth_line(std::string_view provider) { return "Sign in to " + std::string(provider) + " on your behalf"; }

std::string secret_line(std::string_view secret) { return "Store a " + std::string(secret) + " credential"; }

}  // namespace orvex_wm_types::manifest::consent
