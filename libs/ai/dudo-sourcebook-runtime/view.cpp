#include "libs/ai/dudo-sourcebook-runtime/view.h"

#include <string_view>

namespace dudo_sourcebook_runtime {

namespace model = sb_domain::model;

std::optional<BookView> BookView::from_info(const orvex_json::Value& info) {
  const std::string* id = info.string_at("id");
  const std::string* name = info.string_at("name");
  if (id == nullptr || name == nullptr) return std::nullopt;
  const auto count = [&](std::string_view key) -> std::uint64_t {
    const orvex_json::Value* value = info.find(key);
    if (value == nullptr) return 0;
    return value->to_u64().value_or(0);
  };
  return BookView{*id, *name, count("sources"), count("ready")};
}

}  // namespace dudo_sourcebook_runtime

namespace dudo_sourcebook_runtime::view {

namespace {

constexpr std::string_view kEllipsis = "\u2026";

std::string counted(std::uint64_t n, std::string_view noun) {
  std::string out = std::to_string(n);
  out.append(" ").append(noun);
  if (n != 1) out += 's';
  return out;
}

}  // namespace

std::string summary(const BookView& book) {
  if (book.sources == 0) return "No sources yet";
  if (book.sources == book.ready) return counted(book.sources, "source");
  return std::to_string(book.ready) + " of " + std::to_string(book.sources) + " sources ready";
}

Status status(const model::Source& source) {
  const std::string& reading = source.status;
  if (reading == model::kQueued || reading == model::kFetching || reading == model::kIndexing) {
    return {"Reading" + std::string(kEllipsis), false};
  }
  if (reading == model::kFailed) return {"Couldn\u2019t read it: " + source.error.value_or(""), true};
  const std::string& wiki = source.wiki_status;
  if (wiki == model::kQueued || wiki == model::kWikiPending) return {"Adding to the wiki" + std::string(kEllipsis), false};
  if (wiki == model::kWikiBuilding) {
    if (source.wiki_progress.empty()) return {"Adding to the wiki" + std::string(kEllipsis), false};
    return {"Adding to the wiki \u00b7 " + source.wiki_progress, false};
  }
  if (wiki == model::kFailed) return {"Wiki not built: " + source.wiki_error.value_or(""), true};
  return {counted(static_cast<std::uint64_t>(source.chunks < 0 ? 0 : source.chunks), "passage"), false};
}

bool settled(std::span<const model::Source> sources) {
  for (const model::Source& source : sources) {
    if (source.status == model::kFailed) continue;
    if (source.status == model::kReady && (source.wiki_status == model::kReady || source.wiki_status == model::kFailed)) {
      continue;
    }
    return false;
  }
  return true;
}

}  // namespace dudo_sourcebook_runtime::view
