#include "libs/execution/rurodi-task-store/context.h"

#include <cstdint>
#include <string>
#include <utility>

#include "libs/execution/rurodi-db/store.h"
#include "libs/execution/rurodi-task-store/records.h"
#include "libs/execution/rurodi-task-store/rules/rules.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"

namespace rurodi_task_store::store::context {

namespace {

using orvex_sqlite::Statement;
using rurodi_db::Error;
using rurodi_db::Result;
using rurodi_model::model::ContextAuthority;
using rurodi_model::model::ContextFact;
using rurodi_model::model::TaskNoteScope;
using rurodi_task_rules::context_rules::authority_rank;

// The facts in effect for ?1: every current fact of its root with scope run, and every current
// subtree fact owned by the task or one of its ancestors, each with the owner's distance from
// the task (run facts count as farthest of all).
constexpr std::string_view kEffectiveFacts =
    "WITH RECURSIVE ancestors(id, parent_id, depth) AS ("
    "SELECT id, parent_id, 0 FROM tasks WHERE id=?1 "
    "UNION ALL "
    "SELECT tasks.id, tasks.parent_id, ancestors.depth + 1 FROM tasks JOIN ancestors ON tasks.id=ancestors.parent_id) "
    "SELECT facts.id, facts.root_task_id, facts.owner_task_id, facts.key, facts.value_json, facts.schema_id, "
    "facts.authority, facts.scope, facts.version, facts.source, "
    "CASE WHEN facts.scope='run' THEN 2147483647 ELSE ancestors.depth END "
    "FROM context_facts AS facts LEFT JOIN ancestors ON ancestors.id=facts.owner_task_id "
    "WHERE facts.root_task_id=(SELECT id FROM ancestors WHERE parent_id IS NULL LIMIT 1) "
    "AND facts.superseded_by_id IS NULL AND (facts.scope='run' OR ancestors.id IS NOT NULL) "
    "ORDER BY facts.key";

Error higher_authority(std::string_view key, std::string_view authority) {
  return Error::text("context fact '" + std::string(key) + "' is owned by higher-authority source '" +
                     std::string(authority) + "'");
}

Result<ContextAuthority> parse_authority(std::string_view text) {
  for (ContextAuthority authority : {ContextAuthority::Agent, ContextAuthority::System, ContextAuthority::User}) {
    if (rurodi_model::model::to_text(authority) == text) return authority;
  }
  return std::unexpected(Error::text("unknown context authority '" + std::string(text) + "'"));
}

struct RankedFact {
  ContextFact fact;
  std::int64_t distance = 0;
};

// Typed reads of one row that keep the first failure, so a row is read in one go and checked once.
class Columns {
 public:
  explicit Columns(const Statement& row) : row_(row) {}
  template <class T>
  T get(int column) {
    auto value = row_.get<T>(column);
    if (!value) {
      if (!failure) failure = Error::from(std::move(value.error()));
      return T{};
    }
    return std::move(*value);
  }
  orvex_hash::Uuid id(int column) {
    auto id = orvex_hash::Uuid::parse(get<std::string>(column));
    if (!id && !failure) failure = Error::text(std::move(id.error()));
    return id.value_or(orvex_hash::Uuid{});
  }
  std::optional<Error> failure;

 private:
  const Statement& row_;
};

// One row of kEffectiveFacts; any column that does not read or parse fails the row.
Result<RankedFact> read_fact(const Statement& row) {
  Columns columns(row);
  RankedFact ranked{ContextFact{.id = columns.id(0),
                                .root_task_id = columns.id(1),
                                .owner_task_id = columns.id(2),
                                .key = columns.get<std::string>(3),
                                .value = {},
                                .schema_id = columns.get<std::string>(5),
                                .version = columns.get<std::int64_t>(8),
                                .source = columns.get<std::string>(9)},
                    columns.get<std::int64_t>(10)};
  const std::string value_json = columns.get<std::string>(4);
  const std::string authority_text = columns.get<std::string>(6);
  const std::string scope_text = columns.get<std::string>(7);
  if (columns.failure) return std::unexpected(std::move(*columns.failure));

  auto value = orvex_json::read(value_json);
  if (!value) return std::unexpected(Error::text(value.error().to_string()));
  auto authority = parse_authority(authority_text);
  if (!authority) return std::unexpected(std::move(authority.error()));
  auto scope = rurodi_model::model::parse_task_note_scope(scope_text);
  if (!scope) return std::unexpected(Error::text(std::move(scope.error())));
  ranked.fact.value = std::move(*value);
  ranked.fact.authority = *authority;
  ranked.fact.scope = *scope;
  return ranked;
}

// Whether `challenger` takes the key from `holder`: a higher authority, or at the same authority
// an owner nearer to the task. Otherwise the fact seen first stays.
bool wins_over(const RankedFact& challenger, const RankedFact& holder) {
  const auto challenger_rank = authority_rank(rurodi_model::model::to_text(challenger.fact.authority));
  const auto holder_rank = authority_rank(rurodi_model::model::to_text(holder.fact.authority));
  if (challenger_rank != holder_rank) return challenger_rank > holder_rank;
  return challenger.distance < holder.distance;
}

struct CurrentFact {
  std::string id;
  std::string authority;
};

}  // namespace

Result<std::vector<ContextFact>> load_effective_context_facts(orvex_sqlite::Connection& conn,
                                                              const orvex_hash::Uuid& task_id) {
  auto rows = conn.prepare_cached(kEffectiveFacts);
  if (!rows) return std::unexpected(Error::from(std::move(rows.error())));
  // Rows come ordered by key, so the candidates of one key arrive together and the winners end up
  // in key order.
  std::vector<RankedFact> winners;
  std::optional<Error> bad_row;
  auto walked = (*rows)->for_each(
      [&](const Statement& row) -> orvex_sqlite::Result<void> {
        auto ranked = read_fact(row);
        if (!ranked) {
          bad_row = std::move(ranked.error());
          return std::unexpected(orvex_sqlite::Error::other("unreadable context fact"));
        }
        if (!winners.empty() && winners.back().fact.key == ranked->fact.key) {
          if (wins_over(*ranked, winners.back())) winners.back() = std::move(*ranked);
        } else {
          winners.push_back(std::move(*ranked));
        }
        return {};
      },
      task_id.to_string());
  if (bad_row) return std::unexpected(std::move(*bad_row));
  if (!walked) return std::unexpected(Error::from(std::move(walked.error())));

  std::vector<ContextFact> facts;
  facts.reserve(winners.size());
  for (RankedFact& ranked : winners) facts.push_back(std::move(ranked.fact));
  return facts;
}

Result<orvex_hash::Uuid> insert_context_fact(orvex_sqlite::Connection& conn, const orvex_hash::Uuid& owner_task_id,
                                             std::string_view key, const orvex_json::Value& value,
                                             std::string_view schema_id, ContextAuthority authority,
                                             TaskNoteScope scope, std::string_view source) {
  auto root = records::root_task_id(conn, owner_task_id);
  if (!root) return std::unexpected(std::move(root.error()));
  const std::string_view authority_text = rurodi_model::model::to_text(authority);
  const auto rank = authority_rank(authority_text);

  // A fact in effect for the owner with a higher authority holds the key, even in another slot
  // (a parent's subtree fact against a new run fact).
  auto effective = load_effective_context_facts(conn, owner_task_id);
  if (!effective) return std::unexpected(std::move(effective.error()));
  for (const ContextFact& fact : *effective) {
    const std::string_view held_by = rurodi_model::model::to_text(fact.authority);
    if (fact.key == key && authority_rank(held_by) > rank) return std::unexpected(higher_authority(key, held_by));
  }

  const std::string root_text = root->to_string();
  const std::string owner_text = owner_task_id.to_string();
  const std::string_view scope_text = rurodi_model::model::to_text(scope);
  auto current = conn.row_cached(
      "SELECT id, authority, version FROM context_facts "
      "WHERE key=?2 AND superseded_by_id IS NULL AND ("
      "(?3='run' AND root_task_id=?1 AND scope='run') OR "
      "(?3='subtree' AND owner_task_id=?4 AND scope='subtree'))",
      [](const Statement& row) -> orvex_sqlite::Result<CurrentFact> {
        auto id = row.get<std::string>(0);
        if (!id) return std::unexpected(std::move(id.error()));
        auto held_by = row.get<std::string>(1);
        if (!held_by) return std::unexpected(std::move(held_by.error()));
        return CurrentFact{std::move(*id), std::move(*held_by)};
      },
      root_text, key, scope_text, owner_text);
  std::optional<CurrentFact> previous;
  if (current) {
    previous = std::move(*current);
  } else if (!current.error().is_no_row()) {
    return std::unexpected(Error::from(std::move(current.error())));
  }
  if (previous && authority_rank(previous->authority) > rank) {
    return std::unexpected(higher_authority(key, previous->authority));
  }

  const orvex_hash::Uuid id = orvex_hash::Uuid::new_v4();
  const std::string id_text = id.to_string();
  auto version = rurodi_db::lift(
      conn.row_cached("SELECT COALESCE(MAX(version), 0) + 1 FROM context_facts WHERE root_task_id=?1 AND key=?2",
                      [](const Statement& row) { return row.get<std::int64_t>(0); }, root_text, key));
  if (!version) return std::unexpected(std::move(version.error()));

  constexpr std::string_view kSupersede = "UPDATE context_facts SET superseded_by_id=?2 WHERE id=?1";
  // The slot's unique index admits one current fact, and superseded_by_id must name an existing
  // fact: the old fact first points at itself, and at its successor once that is stored.
  if (previous) {
    auto retired = rurodi_db::lift(conn.exec_cached(kSupersede, previous->id, previous->id));
    if (!retired) return std::unexpected(std::move(retired.error()));
  }
  auto inserted = rurodi_db::lift(conn.exec_cached(
      "INSERT INTO context_facts(id, root_task_id, owner_task_id, key, value_json, schema_id, authority, scope, "
      "version, source, created_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
      id_text, root_text, owner_text, key, orvex_json::to_string(value), schema_id, authority_text, scope_text,
      *version, source, rurodi_db::now()));
  if (!inserted) return std::unexpected(std::move(inserted.error()));
  if (previous) {
    auto linked = rurodi_db::lift(conn.exec_cached(kSupersede, previous->id, id_text));
    if (!linked) return std::unexpected(std::move(linked.error()));
  }
  return id;
}

}  // namespace rurodi_task_store::store::context
