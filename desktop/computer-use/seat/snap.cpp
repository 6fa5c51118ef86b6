#include "desktop/computer-use/seat/snap.h"

#include <algorithm>
#include <cmath>

#include "libs/platform/json/quote.h"

namespace orvex_computer_use::seat::snap {

using orvex_json::Value;
using orvex_native_views::snapshot::SnapshotFormat;

std::optional<Metrics> Metrics::parse(const Value& value) {
  const Value* inner = value.find("value");
  const Value& page = inner != nullptr ? *inner : value;
  const Value* w = page.find("w");
  const Value* h = page.find("h");
  if (w == nullptr || h == nullptr || !w->is_number() || !h->is_number()) return std::nullopt;
  Metrics out;
  out.w = w->to_f64().value_or(0);
  out.h = h->to_f64().value_or(0);
  if (const Value* dpr = page.find("dpr"); dpr != nullptr && dpr->is_number()) out.dpr = dpr->to_f64().value_or(1);
  if (const std::string* url = page.string_at("url")) out.url = *url;
  if (const std::string* title = page.string_at("title")) out.title = *title;
  return out;
}

orvex_wm_types::error::Result<Format> format_of(const Value& args) {
  const Value* given = args.find("format");
  if (given == nullptr) return Format{};
  const std::string* text = given->is_string() ? &given->as_string() : nullptr;
  if (text != nullptr && *text == "jpeg") return Format{};
  if (text != nullptr && *text == "png") return Format{SnapshotFormat::Png, 0};
  std::string message = "format ";
  orvex_json::append_quoted(message, text != nullptr ? *text : std::string());
  message += " is not \"jpeg\" (the default) or \"png\"";
  return std::unexpected(orvex_wm_types::error::ApiError(orvex_wm_types::error::code::invalid_args, message));
}

double capped_scale(std::optional<double> requested, double w, double h, double dpr) {
  const double request =
      requested && std::isfinite(*requested) ? std::clamp(*requested, kSmallestScale, 1.0) : 1.0;
  const double long_edge = std::max(w, h) * std::max(dpr, 0.5);
  const double cap = std::isfinite(long_edge) && long_edge > kLongestEdge ? kLongestEdge / long_edge : 1.0;
  return std::clamp(cap * request, kSmallestScale, 1.0);
}

}  // namespace orvex_computer_use::seat::snap
