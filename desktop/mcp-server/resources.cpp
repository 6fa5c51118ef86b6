#include "desktop/mcp-server/resources.h"

#include "libs/platform/json/quote.h"
#include "libs/platform/text/white_space.h"

namespace orvex_mcp_server::resources {

namespace {

using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;

Value template_of(std::string_view uri, std::string_view name, std::string_view title, std::string_view description,
                  std::string_view mime_type) {
  return Value(Object{{"uriTemplate", Value(std::string(uri))},
                      {"name", Value(std::string(name))},
                      {"title", Value(std::string(title))},
                      {"description", Value(std::string(description))},
                      {"mimeType", Value(std::string(mime_type))}});
}

}  // namespace

std::string uri_of(const env::DevResource& resource) {
  return std::string(resource.kit ? "orvex://kit/" : "orvex://docs/") + resource.name;
}

std::string mime(const env::DevResource& resource) {
  const std::string_view path = resource.path;
  if (!resource.kit) return path.ends_with(".md") ? "text/markdown" : "text/plain";
  const std::size_t dot = path.rfind('.');
  const std::string_view extension = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
  if (extension == "json") return "application/json";
  if (extension == "html") return "text/html";
  if (extension == "md") return "text/markdown";
  if (extension == "sh") return "text/x-shellscript";
  if (extension == "ts") return "text/x-typescript";
  return "text/plain";
}

Value list(env::McpHost& host) {
  Array entries;
  for (const env::DevResource& resource : host.dev_resources()) {
    entries.push_back(Value(Object{{"uri", Value(uri_of(resource))},
                                   {"name", Value(resource.name)},
                                   {"title", Value(resource.title)},
                                   {"description", Value(resource.description)},
                                   {"mimeType", Value(mime(resource))},
                                   {"size", Value(static_cast<std::uint64_t>(resource.text.size()))}}));
  }
  return Value(Object{{"resources", Value(std::move(entries))}});
}

Value templates() {
  return Value(Object{{"resourceTemplates",
                       Value(Array{template_of("orvex://docs/{topic}", "docs", "Orvex package docs",
                                               "A package-development docs topic; `orvex://docs/build-a-package` is "
                                               "the place to start. resources/list names every topic.",
                                               "text/markdown"),
                                   template_of("orvex://kit/{path}", "kit", "Orvex package kit",
                                               "A kit file as Orvex writes it into a package folder, e.g. "
                                               "`orvex://kit/runtime/app.d.ts`.",
                                               "text/plain")})}});
}

std::expected<Value, Error> read(env::McpHost& host, const Value& params) {
  const std::string* given = params.string_at("uri");
  const std::string uri(orvex_text::trim(given != nullptr ? std::string_view(*given) : std::string_view()));
  for (env::DevResource& resource : host.dev_resources()) {
    if (uri_of(resource) != uri) continue;
    return Value(Object{{"contents", Value(Array{Value(Object{{"uri", Value(uri)},
                                                              {"mimeType", Value(mime(resource))},
                                                              {"text", Value(std::move(resource.text))}})})}});
  }
  return std::unexpected(Error{-32002, "no resource " + orvex_json::quoted(uri) +
                                           "; resources/list names them all (orvex://docs/<topic>, orvex://kit/<path>)"});
}

}  // namespace orvex_mcp_server::resources
