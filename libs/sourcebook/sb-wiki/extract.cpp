// The extraction pass of one source: its windows, the prompt of each, the reply written to the
// store as cited topic and method pages, and the source page at the end.
#include <algorithm>
#include <deque>
#include <tuple>
#include <unordered_map>

#include "libs/platform/json/json.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/log/log.h"
#include "libs/sourcebook/sb-domain/cite.h"
#include "libs/sourcebook/sb-domain/structure.h"
#include "libs/sourcebook/sb-domain/text.h"
#include "libs/sourcebook/sb-wiki/build.h"
#include "libs/sourcebook/sb-wiki/prompts.h"

namespace sb_wiki::build {

namespace model = sb_domain::model;

namespace {

BuildError store_error(sb_store::StoreError e) { return {std::move(e)}; }

const orvex_json::Array& array_or_empty(const orvex_json::Value& value, std::string_view key) {
  static const orvex_json::Array empty;
  const orvex_json::Value* member = value.find(key);
  const orvex_json::Array* array = member != nullptr ? member->if_array() : nullptr;
  return array != nullptr ? *array : empty;
}

std::vector<model::Chunk> window_chunks(const Window& window) {
  std::vector<model::Chunk> out;
  for (const WindowPart& part : window) out.insert(out.end(), part.chunks.begin(), part.chunks.end());
  return out;
}

std::string window_text(std::span<const model::Chunk> chunks) {
  std::string text;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    if (i > 0) text += "\n\n";
    text += chunks[i].text;
  }
  return text;
}

std::string upper_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// A split is worth trying when the model answered something it could not read or a request it
// calls invalid; anything else ends the pass.
bool splittable(const BuildError& error) {
  if (std::holds_alternative<BuildError::Unreadable>(error.error)) return true;
  const auto* llm = std::get_if<sb_llm::LlmError>(&error.error);
  return llm != nullptr && llm->kind == sb_llm::LlmError::Kind::Invalid;
}

// The claims of a method's steps or notes that have text and at least one citation.
void add_items(std::vector<model::NewClaim>& out, const orvex_json::Array& items, std::string_view kind,
               std::span<const model::Chunk> chunks) {
  for (const orvex_json::Value& item : items) {
    std::string text = prompts::member_text(item, "text");
    const orvex_json::Value* cites = item.find("cites");
    std::vector<std::string> ids = cites != nullptr ? resolve_cites(chunks, *cites) : std::vector<std::string>{};
    if (text.empty() || ids.empty()) continue;
    out.push_back({std::string(kind), std::move(text), std::move(ids), ""});
  }
}

// The members of `meta` a source summary shows, in their order, as compact JSON.
std::string summary_meta(const orvex_json::Object& meta) {
  static constexpr std::string_view kShown[] = {"site", "pages", "author", "channel", "duration", "published"};
  orvex_json::Object shown;
  for (const auto& [key, value] : meta) {
    if (std::find(std::begin(kShown), std::end(kShown), key) != std::end(kShown)) shown.push_back(key, value);
  }
  return orvex_json::to_string(orvex_json::Value(std::move(shown)));
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += ' ';
    out += parts[i];
  }
  return out;
}

}  // namespace

std::vector<Window> windows(const model::Source& source, std::span<const model::Chunk> chunks, std::size_t budget) {
  std::vector<Window> out;
  std::unordered_map<std::int64_t, std::size_t> first_of_seq;  // the first chunk with each seq
  for (std::size_t i = 0; i < chunks.size(); ++i) first_of_seq.emplace(chunks[i].seq, i);
  Window current;
  std::size_t size = 0;
  auto close = [&] {
    out.push_back(std::move(current));
    current.clear();
    size = 0;
  };
  for (const auto& section : sb_domain::structure::sections(source, chunks)) {
    bool continued = false;
    std::vector<model::Chunk> part;
    for (const std::int64_t seq : section.chunks) {
      auto at = first_of_seq.find(seq);
      if (at == first_of_seq.end()) continue;
      const model::Chunk* found = &chunks[at->second];
      const std::size_t n = orvex_json::utf8_length(found->text);
      if (size + n > budget) {
        if (!part.empty()) {
          current.push_back({section.key, section.title, continued, std::move(part)});
          part.clear();
          continued = true;
          close();
        } else if (!current.empty()) {
          close();
        }
      }
      part.push_back(*found);
      size += n;
    }
    if (!part.empty()) current.push_back({section.key, section.title, continued, std::move(part)});
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

std::vector<std::string> resolve_cites(std::span<const model::Chunk> chunks, const orvex_json::Value& cites) {
  std::vector<std::string> ids;
  const orvex_json::Array* list = cites.if_array();
  if (list == nullptr) return ids;
  for (const orvex_json::Value& element : *list) {
    if (!element.is_number()) continue;
    const std::optional<std::int64_t> n = element.to_i64();
    if (!n || *n < 1 || static_cast<std::uint64_t>(*n) > chunks.size()) continue;
    const std::string& id = chunks[static_cast<std::size_t>(*n - 1)].id;
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  }
  return ids;
}

std::string Builder::extract_prompt(const model::Source& source, const Window& window, PassState& pass,
                                    std::uint64_t total, std::vector<std::pair<std::string, std::string>>& keys) const {
  const std::vector<model::Chunk> chunks = window_chunks(window);
  std::string user = "SOURCE: " + source.title + " (" + std::string(source.kind.text()) + ")\n\n";
  user += "WIKI PAGE TITLES THAT EXIST (reuse the exact title for the same subject):";
  const auto titles = titles_for(window_text(chunks), pass.made_titles);
  if (titles.empty()) user += "\n(none yet)";
  for (const std::string& title : titles) user += "\n" + title;
  user += "\n\nMAP (areas that exist, as Domain > Area):";
  for (const std::string& line : map_lines()) user += "\n" + line;
  if (!pass.methods.empty()) {
    user += "\n\nMETHODS STARTED EARLIER IN THIS SOURCE:";
    for (const auto& [title, last] : pass.methods) user += "\n- " + title + " (last step so far: " + last + ")";
  }
  user += "\n\nPART " + std::to_string(pass.done + 1) + " OF " + std::to_string(total);
  std::size_t n = 0;
  for (const WindowPart& part : window) {
    auto known = std::find_if(pass.sections.begin(), pass.sections.end(),
                              [&](const auto& entry) { return entry.first == part.key; });
    if (known == pass.sections.end()) {
      pass.sections.emplace_back(part.key, part.title);
      known = pass.sections.end() - 1;
    }
    const std::string prompt_key = "S" + std::to_string(known - pass.sections.begin() + 1);
    keys.emplace_back(prompt_key, part.key);
    user += "\n\n## " + prompt_key + " \u00b7 " + part.title + (part.continued ? " (continued)" : "");
    for (const model::Chunk& chunk : part.chunks) {
      user += "\n[" + std::to_string(++n) + "] (" + sb_domain::cite::locator_label(source, chunk) + ") " + chunk.text;
    }
  }
  return user;
}

orvex_engine::Task<Result<void>> Builder::apply(const model::Source& source, const std::vector<model::Chunk>& chunks,
                                                const std::vector<std::pair<std::string, std::string>>& keys,
                                                const orvex_json::Value& reply, PassState& pass) {
  for (const orvex_json::Value& element : array_or_empty(reply, "sections")) {
    const std::string key = upper_ascii(prompts::member_text(element, "key"));
    std::string summary = prompts::member_text(element, "summary");
    if (summary.empty()) continue;
    auto shown = std::find_if(keys.begin(), keys.end(), [&](const auto& entry) { return entry.first == key; });
    if (shown != keys.end()) pass.summaries[shown->second].push_back(std::move(summary));
  }

  // Facts grouped by their exact topic, groups in order of first appearance.
  std::vector<std::pair<std::string, std::vector<model::NewClaim>>> groups;
  for (const orvex_json::Value& element : array_or_empty(reply, "facts")) {
    std::string topic = prompts::member_text(element, "topic");
    std::string text = prompts::member_text(element, "text");
    const orvex_json::Value* cites = element.find("cites");
    std::vector<std::string> ids = cites != nullptr ? resolve_cites(chunks, *cites) : std::vector<std::string>{};
    if (topic.empty() || text.empty() || ids.empty()) continue;
    auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == topic; });
    if (group == groups.end()) {
      groups.emplace_back(std::move(topic), std::vector<model::NewClaim>{});
      group = groups.end() - 1;
    }
    group->second.push_back({"fact", std::move(text), std::move(ids), ""});
  }

  std::vector<std::pair<model::Page, std::vector<model::NewClaim>>> written;
  for (auto& [topic, claims] : groups) {
    auto page = store_->ensure_page("topic", topic, std::nullopt);
    if (!page) co_return std::unexpected(store_error(std::move(page.error())));
    written.emplace_back(std::move(*page), std::move(claims));
  }

  for (const orvex_json::Value& element : array_or_empty(reply, "methods")) {
    const std::string title = prompts::member_text(element, "title");
    const orvex_json::Array& steps = array_or_empty(element, "steps");
    std::vector<model::NewClaim> claims;
    add_items(claims, steps, "step", chunks);
    add_items(claims, array_or_empty(element, "notes"), "note", chunks);
    if (title.empty() || claims.empty()) continue;
    auto page = store_->ensure_page("method", title, std::nullopt);
    if (!page) co_return std::unexpected(store_error(std::move(page.error())));
    written.emplace_back(std::move(*page), std::move(claims));
    if (steps.empty()) continue;
    const std::string last = prompts::member_text(steps.back(), "text");
    std::string cut = last.substr(0, orvex_json::utf8_prefix_bytes(last, kLastStepChars));
    auto started = std::find_if(pass.methods.begin(), pass.methods.end(),
                                [&](const auto& entry) { return entry.first == title; });
    if (started != pass.methods.end()) {
      started->second = std::move(cut);
    } else {
      pass.methods.emplace_back(title, std::move(cut));
    }
  }

  std::vector<std::pair<std::string, std::string>> placements;
  for (const orvex_json::Value& element : array_or_empty(reply, "placements")) {
    placements.emplace_back(sb_domain::text::norm(prompts::member_text(element, "page")),
                            prompts::member_text(element, "area"));
  }

  for (auto& [page, claims] : written) {
    auto again = store_->page(page.id);
    if (!again) co_return std::unexpected(store_error(std::move(again.error())));
    if (*again && !(**again).parent) {
      const std::string key = sb_domain::text::norm(page.title);
      auto placement = std::find_if(placements.begin(), placements.end(),
                                    [&](const auto& p) { return p.first == key && !p.second.empty(); });
      if (placement != placements.end()) {
        if (auto placed = store_->place(page.id, placement->second); !placed) {
          co_return std::unexpected(store_error(std::move(placed.error())));
        }
      }
    }
    if (std::find(pass.made_titles.begin(), pass.made_titles.end(), page.title) == pass.made_titles.end()) {
      pass.made_titles.push_back(page.title);
    }
    std::vector<std::string> texts;
    texts.reserve(claims.size());
    for (const model::NewClaim& claim : claims) texts.push_back(page.title + ": " + claim.text);
    auto vectors = co_await embed(std::move(texts));
    if (auto added = store_->add_claims(page, claims, source.id, vectors); !added) {
      co_return std::unexpected(store_error(std::move(added.error())));
    }
  }
  co_return Result<void>{};
}

orvex_engine::Task<Result<void>> Builder::build(model::Source source, Tally& tally) {
  auto read = store_->chunks(source.id);
  if (!read) co_return std::unexpected(store_error(std::move(read.error())));
  const std::vector<model::Chunk> chunks = std::move(*read);
  {
    auto held = co_await write_lock_.lock();
    if (auto removed = store_->remove_origin(source.id); !removed) {
      co_return std::unexpected(store_error(std::move(removed.error())));
    }
  }
  std::deque<Window> queue;
  for (Window& window : windows(source, chunks, kWindowChars)) queue.push_back(std::move(window));
  PassState pass;

  while (!queue.empty()) {
    const std::uint64_t total = pass.done + queue.size();
    Window window = std::move(queue.front());
    queue.pop_front();
    sb_store::SourceUpdate progress;
    progress.wiki_progress = std::to_string(pass.done) + "/" + std::to_string(total);
    if (auto written = store_->update_source(source.id, progress); !written) {
      co_return std::unexpected(store_error(std::move(written.error())));
    }
    const std::vector<model::Chunk> in_window = window_chunks(window);
    std::vector<std::pair<std::string, std::string>> keys;
    std::string user = extract_prompt(source, window, pass, total, keys);
    auto answer = co_await call(std::string(prompts::kExtractInstructions), "wiki.extract", std::move(user),
                                prompts::wiki_extract(), tally);
    if (!answer) {
      if (!splittable(answer.error()) || in_window.size() < 2) co_return std::unexpected(std::move(answer.error()));
      const std::size_t chars = orvex_json::utf8_length(window_text(in_window));
      std::vector<Window> pieces = windows(source, in_window, chars / 2 + 1);
      ORVEX_LOG_WARN(kTarget, "extract failed; splitting the window error={} chunks={} chars={} into={}",
                     answer.error().to_string(), in_window.size(), chars, pieces.size());
      for (auto piece = pieces.rbegin(); piece != pieces.rend(); ++piece) queue.push_front(std::move(*piece));
      continue;
    }
    auto held = co_await write_lock_.lock();
    if (auto applied = co_await apply(source, in_window, keys, *answer, pass); !applied) co_return applied;
    held.unlock();
    ++pass.done;
  }

  if (auto page = co_await source_page(source, chunks, pass, tally); !page) co_return page;
  co_return co_await tidy(tally);
}

orvex_engine::Task<Result<void>> Builder::source_page(const model::Source& source, std::span<const model::Chunk> chunks,
                                                      const PassState& pass, Tally& tally) {
  sb_store::SourceUpdate progress;
  progress.wiki_progress = std::to_string(pass.done) + "/" + std::to_string(pass.done);
  if (auto written = store_->update_source(source.id, progress); !written) {
    co_return std::unexpected(store_error(std::move(written.error())));
  }
  // (section key, label, summaries) of every summarised section, in section-list order.
  std::vector<std::tuple<std::string, std::string, std::string>> lines;
  for (const auto& [key, label] : pass.sections) {
    auto found = pass.summaries.find(key);
    std::string text = found != pass.summaries.end() ? joined(found->second) : std::string();
    if (!text.empty()) lines.emplace_back(key, label, std::move(text));
  }
  std::string user = "SOURCE: " + source.title + " (" + std::string(source.kind.text()) + ") " +
                     summary_meta(source.meta) + "\nSECTIONS:";
  for (const auto& [key, label, text] : lines) user += "\n- " + label + ": " + text;
  user += "\n\nWIKI PAGES MADE FROM IT:";
  for (const std::string& title : pass.made_titles) user += "\n- " + title;
  auto answer = co_await call(std::string(prompts::kSourceSummaryInstructions), "wiki.source_summary",
                              std::move(user), prompts::source_summary(), tally);
  if (!answer) co_return std::unexpected(std::move(answer.error()));

  auto held = co_await write_lock_.lock();
  auto page = store_->ensure_page("source", source.title, source.id);
  if (!page) co_return std::unexpected(store_error(std::move(page.error())));
  std::unordered_map<std::int64_t, std::size_t> first_of_seq;  // the first chunk with each seq
  for (std::size_t i = 0; i < chunks.size(); ++i) first_of_seq.emplace(chunks[i].seq, i);
  std::map<std::string, std::string> first_passage;
  for (const auto& section : sb_domain::structure::sections(source, chunks)) {
    if (section.chunks.empty()) continue;
    auto chunk = first_of_seq.find(section.chunks.front());
    if (chunk != first_of_seq.end()) first_passage.emplace(section.key, chunks[chunk->second].id);
  }
  std::vector<model::NewClaim> claims;
  std::vector<std::string> texts;
  for (const auto& [key, label, text] : lines) {
    auto first = first_passage.find(key);
    if (first == first_passage.end()) continue;
    claims.push_back({"section", text, {first->second}, label});
    texts.push_back(source.title + " \u00b7 " + label + ": " + text);
  }
  if (!claims.empty()) {
    auto vectors = co_await embed(std::move(texts));
    if (auto added = store_->add_claims(*page, claims, source.id, vectors); !added) {
      co_return std::unexpected(store_error(std::move(added.error())));
    }
  }
  if (auto set = store_->set_summary(page->id, prompts::member_text(*answer, "summary")); !set) {
    co_return std::unexpected(store_error(std::move(set.error())));
  }
  co_return Result<void>{};
}

}  // namespace sb_wiki::build
