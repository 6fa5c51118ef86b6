#include "libs/sourcebook/sb-wiki/build.h"

#include <algorithm>
#include <chrono>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "libs/platform/engine/clock_sleep.h"
#include "libs/platform/engine/thread_runtime.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/log/log.h"
#include "libs/platform/span/span.h"
#include "libs/platform/text/lower_case.h"
#include "libs/sourcebook/sb-domain/text.h"
#include "libs/sourcebook/sb-wiki/prompts.h"

namespace sb_wiki::build {

namespace {

constexpr auto kRetryWait = std::chrono::seconds(2);
constexpr std::size_t kTitleSearchAbove = 250;
constexpr std::size_t kTitleSearchChars = 3000;
constexpr std::size_t kTitleSearchLimit = 80;

BuildError store_error(sb_store::StoreError e) { return {std::move(e)}; }

bool blank(std::string_view text) { return text.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos; }

sb_llm::Request request_of(std::string system, const std::string& purpose, const std::string& user,
                           std::optional<sb_llm::Schema> schema) {
  sb_llm::Request request;
  request.system = std::move(system);
  request.messages.push_back({sb_llm::Role::User, user, {}, std::nullopt});
  request.schema = std::move(schema);
  request.purpose = purpose;
  return request;
}

const orvex_json::Array* array_at(const orvex_json::Value& value, std::string_view key) {
  const orvex_json::Value* member = value.find(key);
  return member != nullptr ? member->if_array() : nullptr;
}

std::string placement_line(const sb_domain::model::Page& page) {
  std::string line = "- " + page.id + ": " + page.title + " (" + page.kind + ")";
  if (!page.summary.empty()) line += " \u2014 " + page.summary;
  return line;
}

}  // namespace

std::string BuildError::to_string() const {
  if (const auto* llm = std::get_if<sb_llm::LlmError>(&error)) return llm->to_string();
  if (const auto* store = std::get_if<sb_store::StoreError>(&error)) return store->to_string();
  return "the model's answer could not be read (" + std::get<Unreadable>(error).detail + ")";
}

std::shared_ptr<Builder> Builder::create(std::shared_ptr<sb_store::Store> store,
                                         std::shared_ptr<const sb_embed::Embedder> embedder,
                                         std::shared_ptr<sb_llm::LlmProvider> llm, std::size_t jobs,
                                         std::shared_ptr<const orvex_clock::Clock> clock) {
  std::shared_ptr<Builder> builder(new Builder());
  builder->me_ = builder;
  builder->store_ = store;
  builder->embedder_ = embedder;
  builder->llm_ = std::move(llm);
  builder->searcher_.emplace(std::move(store), std::move(embedder));
  builder->permits_ = std::make_unique<orvex_engine::Semaphore>(std::max<std::size_t>(jobs, 1));
  builder->clock_ = clock ? std::move(clock) : std::make_shared<const orvex_clock::SystemClock>();
  return builder;
}

orvex_engine::Task<sb_llm::Result<sb_llm::Reply>> Builder::complete(sb_llm::Request request) {
  auto first = co_await llm_->complete(request, nullptr);
  if (first || first.error().kind != sb_llm::LlmError::Kind::Unavailable) co_return first;
  ORVEX_LOG_WARN(kTarget, "model call unavailable; retrying once purpose={} error={}", request.purpose,
                 first.error().to_string());
  co_await orvex_engine::sleep_until(*clock_, clock_->steady_now() + kRetryWait);
  co_return co_await llm_->complete(std::move(request), nullptr);
}

orvex_engine::Task<Result<orvex_json::Value>> Builder::call(std::string system, std::string purpose,
                                                            std::string user, sb_llm::Schema schema,
                                                            Tally& tally) {
  std::string path = "schema";
  auto answer = co_await complete(request_of(system, purpose, user, std::move(schema)));
  std::optional<std::string> plain_as;
  if (!answer) {
    const sb_llm::LlmError& error = answer.error();
    if (error.kind == sb_llm::LlmError::Kind::Refused && error.status == 400) {
      ORVEX_LOG_WARN(kTarget, "structured output refused; retrying as plain JSON purpose={} detail={}", purpose,
                     error.message);
      plain_as = "plain";
    } else {
      ORVEX_LOG_WARN(kTarget, "model call failed purpose={} error={}", purpose, error.to_string());
      co_return std::unexpected(BuildError{error});
    }
  } else if (blank(answer->text) && answer->tool_calls.empty()) {
    ORVEX_LOG_WARN(kTarget, "structured reply was empty; retrying as plain JSON purpose={} output_tokens={}",
                   purpose, answer->output_tokens);
    plain_as = "plain after empty";
  }
  if (plain_as) {
    path = *plain_as;
    answer = co_await complete(request_of(system + std::string(prompts::kPlainReminder), purpose, user, std::nullopt));
    if (!answer) co_return std::unexpected(BuildError{answer.error()});
  }
  const sb_llm::Reply& reply = *answer;
  tally.input += reply.input_tokens;
  tally.output += reply.output_tokens;
  ORVEX_LOG_DEBUG(kTarget, "model replied purpose={} path={} chars={} input={} output={}", purpose, path,
                  orvex_json::utf8_length(reply.text), reply.input_tokens, reply.output_tokens);
  if (auto value = prompts::parse_json(reply.text)) co_return std::move(*value);
  std::string detail = prompts::unreadable(reply.text, purpose, path);
  ORVEX_LOG_WARN(kTarget, "model reply is not JSON purpose={} path={} why={}", purpose, path, detail);
  co_return std::unexpected(BuildError{BuildError::Unreadable{std::move(detail)}});
}

orvex_engine::Task<std::optional<std::vector<sb_embed::Vector>>> Builder::embed(std::vector<std::string> texts) {
  std::shared_ptr<const sb_embed::Embedder> embedder = embedder_;
  if (!embedder) co_return std::nullopt;
  try {
    auto vectors = co_await orvex_engine::blocking(
        [embedder, texts = std::move(texts)] { return embedder->embed(texts); });
    if (!vectors) co_return std::nullopt;
    co_return std::move(*vectors);
  } catch (...) {
    co_return std::nullopt;
  }
}

orvex_engine::Task<Result<void>> Builder::tidy(Tally& tally) {
  if (auto placed = co_await place_unplaced(tally); !placed) co_return placed;
  co_return co_await refresh_summaries(tally);
}

orvex_engine::Task<Result<void>> Builder::place_unplaced(Tally& tally) {
  auto held = co_await place_lock_.lock();
  auto unplaced = store_->unplaced();
  if (!unplaced) co_return std::unexpected(store_error(std::move(unplaced.error())));
  const auto& pages = *unplaced;
  for (std::size_t start = 0; start < pages.size(); start += kPlaceBatch) {
    const std::size_t end = std::min(pages.size(), start + kPlaceBatch);
    std::string user = "MAP (areas that exist, as Domain > Area):";
    for (const std::string& line : map_lines()) user += "\n" + line;
    user += "\n\nPAGES TO PLACE:";
    for (std::size_t i = start; i < end; ++i) user += "\n" + placement_line(pages[i]);
    auto answer = co_await call(std::string(prompts::kPlaceInstructions), "wiki.place", std::move(user),
                                prompts::wiki_placements(), tally);
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    const orvex_json::Array* placements = array_at(*answer, "placements");
    if (placements == nullptr) continue;
    for (const orvex_json::Value& element : *placements) {
      const std::string page = prompts::member_text(element, "page");
      const std::string area = prompts::member_text(element, "area");
      if (area.empty()) continue;
      const bool in_batch = std::any_of(pages.begin() + static_cast<std::ptrdiff_t>(start),
                                        pages.begin() + static_cast<std::ptrdiff_t>(end),
                                        [&](const sb_domain::model::Page& p) { return p.id == page; });
      if (!in_batch) continue;
      if (auto placed = store_->place(page, area); !placed) co_return std::unexpected(store_error(placed.error()));
    }
  }
  co_return Result<void>{};
}

orvex_engine::Task<Result<void>> Builder::refresh_summaries(Tally& tally) {
  auto held = co_await summary_lock_.lock();
  const std::vector<std::vector<std::string>> groups = {{"topic", "method"}, {"area"}, {"domain"}};
  for (const auto& group : groups) {
    if (auto done = co_await refresh(group, tally); !done) co_return done;
  }
  co_return Result<void>{};
}

orvex_engine::Task<Result<void>> Builder::refresh(std::vector<std::string> kinds, Tally& tally) {
  auto ids = store_->dirty_pages(kinds);
  if (!ids) co_return std::unexpected(store_error(std::move(ids.error())));
  auto sources = store_->sources();
  if (!sources) co_return std::unexpected(store_error(std::move(sources.error())));
  std::unordered_map<std::string, std::string> source_titles;
  for (const auto& source : *sources) source_titles.emplace(source.id, source.title);

  SummaryBatch batch;
  std::size_t total = 0;
  for (const std::string& id : *ids) {
    auto page = store_->page(id);
    if (!page) co_return std::unexpected(store_error(std::move(page.error())));
    if (!*page) continue;
    const auto& p = **page;
    std::string block = "PAGE " + p.id + ": " + p.title + " (" + p.kind + ")\n";
    std::vector<std::string> lines;
    if (p.kind == "area" || p.kind == "domain") {
      auto children = store_->children(p.id);
      if (!children) co_return std::unexpected(store_error(std::move(children.error())));
      for (std::size_t i = 0; i < children->size() && i < kBlockChildren; ++i) {
        lines.push_back("- " + (*children)[i].title + ": " + (*children)[i].summary);
      }
    } else {
      auto claims = store_->claims(p.id);
      if (!claims) co_return std::unexpected(store_error(std::move(claims.error())));
      for (std::size_t i = 0; i < claims->size() && i < kBlockClaims; ++i) {
        const auto& claim = (*claims)[i];
        auto title = source_titles.find(claim.origin);
        lines.push_back("- " + claim.text + " (from " +
                        (title != source_titles.end() ? title->second : std::string("a saved answer")) + ")");
      }
    }
    for (std::size_t i = 0; i < lines.size(); ++i) block += (i == 0 ? "" : "\n") + lines[i];
    if (total + block.size() > kSummaryBytes && !batch.empty()) {
      if (auto done = co_await summarise(std::exchange(batch, {}), tally); !done) co_return done;
      total = 0;
    }
    total += block.size();
    batch.emplace_back(p.id, std::move(block));
  }
  if (!batch.empty()) co_return co_await summarise(std::move(batch), tally);
  co_return Result<void>{};
}

orvex_engine::Task<Result<void>> Builder::summarise(SummaryBatch batch, Tally& tally) {
  std::string user;
  for (std::size_t i = 0; i < batch.size(); ++i) user += (i == 0 ? "" : "\n\n") + batch[i].second;
  auto answer = co_await call(std::string(prompts::kSummaryInstructions), "wiki.summaries", std::move(user),
                              prompts::page_summaries(), tally);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  const orvex_json::Array* pages = array_at(*answer, "pages");
  if (pages == nullptr) co_return Result<void>{};
  for (const orvex_json::Value& element : *pages) {
    const std::string id = prompts::member_text(element, "id");
    const std::string summary = prompts::member_text(element, "summary");
    if (summary.empty()) continue;
    if (std::none_of(batch.begin(), batch.end(), [&](const auto& entry) { return entry.first == id; })) continue;
    if (auto set = store_->set_summary(id, summary); !set) co_return std::unexpected(store_error(set.error()));
  }
  co_return Result<void>{};
}

namespace {

orvex_engine::Task<void> refresh_task(std::shared_ptr<Builder> builder) {
  Tally tally;
  auto done = co_await builder->tidy(tally);
  if (!done) ORVEX_LOG_WARN(kTarget, "could not refresh page summaries error={}", done.error().to_string());
}

}  // namespace

void Builder::refresh_later() {
  std::shared_ptr<Builder> self = me_.lock();
  if (!self) return;
  orvex_engine::Engine* engine = orvex_engine::runtime_of_thread();
  if (engine == nullptr) return;
  auto span = std::make_shared<orvex_span::Span>(
      orvex_span::Span::open(orvex_log::Level::info, kTarget, "wiki.refresh", {}));
  auto task = [](std::shared_ptr<orvex_span::Span> span, std::shared_ptr<Builder> builder) -> orvex_engine::Task<void> {
    co_await span->enter(refresh_task(std::move(builder)));
  }(std::move(span), std::move(self));
  auto life = orvex_engine::detail::spawn_cancellable(*engine, std::move(task));
  record_task("refresh:" + sb_domain::random_hex(6), std::move(life));
}

bool Builder::busy() const {
  std::lock_guard lock(tasks_mutex_);
  return std::any_of(tasks_.begin(), tasks_.end(), [](const auto& entry) {
    std::lock_guard held(entry.second->mu);
    return entry.second->root != nullptr;
  });
}

void Builder::record_task(std::string key, std::shared_ptr<orvex_engine::detail::TaskLife> life, bool prune) {
  std::lock_guard lock(tasks_mutex_);
  if (prune) {
    std::erase_if(tasks_, [](const auto& entry) {
      std::lock_guard held(entry.second->mu);
      return !entry.second->root;  // its frame is gone: the task ended or was freed
    });
  }
  tasks_[std::move(key)] = std::move(life);
}

void Builder::schedule(std::string source_id) {
  cancel(source_id);
  sb_store::SourceUpdate queued;
  queued.wiki_status = "queued";
  queued.wiki_progress = "";
  queued.wiki_error = std::optional<std::string>();
  (void)store_->update_source(source_id, queued);
  std::shared_ptr<Builder> self = me_.lock();
  if (!self) return;
  orvex_engine::Engine* engine = orvex_engine::runtime_of_thread();
  if (engine == nullptr) engine = orvex_engine::Engine::current_or_global();
  if (engine == nullptr) return;
  auto span = std::make_shared<orvex_span::Span>(
      orvex_span::Span::open(orvex_log::Level::info, kTarget, "wiki.build_source", {"source"}));
  span->record("source", source_id);
  auto task = [](std::shared_ptr<orvex_span::Span> span, std::shared_ptr<Builder> builder,
                 std::string id) -> orvex_engine::Task<void> {
    co_await span->enter(run(std::move(builder), std::move(id)));
  }(std::move(span), std::move(self), source_id);
  auto life = orvex_engine::detail::spawn_cancellable(*engine, std::move(task));
  record_task(std::move(source_id), std::move(life), true);
}

orvex_engine::Task<void> Builder::run(std::shared_ptr<Builder> self, std::string source_id) {
  auto permit = co_await self->permits_->acquire();
  auto read = self->store_->source(source_id);
  if (!read || !*read) co_return;
  const sb_domain::model::Source source = std::move(**read);
  if (source.status != sb_domain::model::kReady) co_return;
  Tally tally;
  sb_store::SourceUpdate building;
  building.wiki_status = std::string(sb_domain::model::kWikiBuilding);
  building.wiki_progress = "";
  (void)self->store_->update_source(source_id, building);
  auto built = co_await self->build(source, tally);
  if (built) {
    orvex_json::Object meta = source.meta;
    if (auto again = self->store_->source(source_id); again && *again) meta = (**again).meta;
    orvex_json::Object tokens;
    tokens.push_back("input", tally.input);
    tokens.push_back("output", tally.output);
    meta.set("wiki_tokens", std::move(tokens));
    sb_store::SourceUpdate ready;
    ready.wiki_status = std::string(sb_domain::model::kReady);
    ready.wiki_progress = "";
    ready.meta = std::move(meta);
    (void)self->store_->update_source(source_id, ready);
    ORVEX_LOG_INFO(kTarget, "wiki built title={} input={} output={}", source.title, tally.input, tally.output);
    co_return;
  }
  const std::string error = built.error().to_string();
  ORVEX_LOG_WARN(kTarget, "wiki build failed title={} error={}", source.title, error);
  {
    auto held = co_await self->write_lock_.lock();
    (void)self->store_->remove_origin(source_id);
  }
  sb_store::SourceUpdate failed;
  failed.wiki_status = std::string(sb_domain::model::kFailed);
  failed.wiki_progress = "";
  failed.wiki_error = error;
  (void)self->store_->update_source(source_id, failed);
}

void Builder::cancel(std::string_view source_id) {
  std::shared_ptr<orvex_engine::detail::TaskLife> life;
  {
    std::lock_guard lock(tasks_mutex_);
    auto found = tasks_.find(std::string(source_id));
    if (found == tasks_.end()) return;
    life = std::move(found->second);
    tasks_.erase(found);
  }
  orvex_engine::detail::cancel_task(*life);
}

void Builder::stop() {
  std::lock_guard lock(tasks_mutex_);
  for (auto& [key, life] : tasks_) orvex_engine::detail::cancel_task(*life);
  tasks_.clear();
}

std::size_t Builder::resume() {
  auto sources = store_->sources();
  if (!sources) return 0;
  std::vector<std::string> ids;
  for (const auto& source : *sources) {
    if (source.status != sb_domain::model::kReady) continue;
    if (source.wiki_status == sb_domain::model::kQueued || source.wiki_status == sb_domain::model::kWikiBuilding ||
        source.wiki_status == sb_domain::model::kWikiPending) {
      ids.push_back(source.id);
    }
  }
  for (std::string& id : ids) schedule(std::move(id));
  return ids.size();
}

std::vector<std::string> Builder::task_keys() const {
  std::lock_guard lock(tasks_mutex_);
  std::vector<std::string> keys;
  for (const auto& [key, life] : tasks_) keys.push_back(key);
  return keys;
}

std::vector<std::string> Builder::titles_for(std::string_view text, std::span<const std::string> extra) const {
  static const std::vector<std::string> kSubjects{"topic", "method"};
  // Above the bound the titles are those of the subjects a search of the text finds, in the order
  // the page list has them: by kind, lower-cased title and id. The pages are counted, not read.
  std::vector<sb_domain::model::Page> kept;
  if (auto counted = store_->count_pages(kSubjects); counted && *counted > kTitleSearchAbove) {
    auto hits = searcher_->pages(std::string(text.substr(0, orvex_json::utf8_prefix_bytes(text, kTitleSearchChars))),
                                 kTitleSearchLimit, kSubjects);
    std::vector<std::pair<std::string, sb_domain::model::Page>> listed;
    listed.reserve(hits.size());
    for (search::PageHit& hit : hits) {
      std::string lowered = orvex_text::lower(hit.page.title);
      listed.emplace_back(std::move(lowered), std::move(hit.page));
    }
    std::sort(listed.begin(), listed.end(), [](const auto& a, const auto& b) {
      return std::tie(a.second.kind, a.first, a.second.id) < std::tie(b.second.kind, b.first, b.second.id);
    });
    for (auto& [lowered, page] : listed) kept.push_back(std::move(page));
  } else if (counted) {
    if (auto pages = store_->pages_of_kinds(kSubjects)) kept = std::move(*pages);
  }
  std::vector<std::string> titles;
  titles.reserve(kept.size() + extra.size());
  std::unordered_set<std::string_view> listed;
  listed.reserve(kept.size());
  for (const auto& page : kept) {
    titles.push_back(page.title);
    listed.insert(page.title);
  }
  for (const std::string& title : extra) {
    if (!listed.contains(title)) titles.push_back(title);
  }
  return titles;
}

std::vector<std::string> Builder::map_lines() const {
  auto paths = store_->area_paths();
  if (!paths || paths->empty()) return {"(empty)"};
  std::vector<std::string> lines;
  lines.reserve(paths->size());
  for (const auto& [id, path] : *paths) lines.push_back("- " + path);
  return lines;
}

}  // namespace sb_wiki::build
