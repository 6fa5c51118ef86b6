// The small wiki most wiki tests start from: me; the person Mira Holt with a health part that has
// a clinic part of its own; a second person Mira; the org Acme under orgs/ and under companies/;
// the topic tax; and a plain page without kind. Mira Holt has three claims, two of them under the
// section Work.
#pragma once

#include <tuple>

#include "libs/ai/memory-domain/wiki.h"
#include "libs/platform/json/json.h"

namespace memory_domain::testing {

inline models::WikiPage fixture_page(std::string slug, std::string title, std::string summary, std::uint64_t turn) {
  return models::WikiPage::create(std::move(slug), std::move(title), std::move(summary), turn);
}

// An operation of the given type on one page, its other fields left empty.
inline models::WikiOp wiki_op(models::WikiOpType type, std::string slug) {
  models::WikiOp op;
  op.op = type;
  op.page_slug = std::move(slug);
  return op;
}

inline wiki::Wiki fixture_wiki() {
  using models::EntityKind;
  wiki::Wiki w;
  auto add = [&](models::WikiPage p) { w.pages.insert_or_assign(p.slug, std::move(p)); };
  auto me = fixture_page("me", "Me", "The user", 1);
  me.kind = EntityKind::Me;
  me.links = {"people/mira-holt"};
  add(me);
  auto mira_holt = fixture_page("people/mira-holt", "Mira Holt", "A friend from Berlin", 2);
  mira_holt.id = "ent_mira000001";
  mira_holt.kind = EntityKind::Person;
  mira_holt.aliases = {"MH"};
  mira_holt.relations = {{"works_at", "orgs/acme"}};
  for (auto [id, text, section] : {std::tuple{"clm_m1", "Lives in Berlin.", ""},
                                   {"clm_m2", "Works at Acme.", "Work"},
                                   {"clm_m3", "Leads the data team.", "Work"}}) {
    auto c = models::WikiClaim::create(text, {"ref_1"}, 2);
    c.id = id;
    if (*section) c.section = section;
    mira_holt.claims.push_back(std::move(c));
  }
  add(mira_holt);
  auto health = fixture_page("people/mira-holt/health", "Health", "Mira's health", 3);
  health.part_of = "people/mira-holt";
  health.sensitive = true;
  add(health);
  auto clinic = fixture_page("people/mira-holt/health/clinic", "Clinic", "Her clinic", 3);
  clinic.part_of = "people/mira-holt/health";
  add(clinic);
  auto mira = fixture_page("people/mira", "Mira", "A neighbour", 4);
  mira.kind = EntityKind::Person;
  add(mira);
  auto acme = fixture_page("orgs/acme", "Acme", "Mira's employer", 5);
  acme.kind = EntityKind::Org;
  add(acme);
  add(fixture_page("companies/acme", "Acme Inc", "A company", 5));
  auto tax = fixture_page("topics/tax", "Tax", "Tax matters", 6);
  tax.kind = EntityKind::Topic;
  tax.links = {"me"};
  add(tax);
  add(fixture_page("notes", "Notes", "Loose notes", 7));
  return w;
}

// What every accepted operation keeps: each page under its own slug, a wiki that reads back equal
// from its JSON, and redirects that reach a page or stop after 16 steps. None when all hold.
inline std::optional<std::string> wiki_invariant_broken(const wiki::Wiki& w) {
  for (const auto& [slug, p] : w.pages) {
    if (slug != p.slug) return "page key " + slug + " holds " + p.slug;
  }
  const std::string text = orvex_json::to_json(w);
  auto back = orvex_json::from_text<wiki::Wiki>(text);
  if (!back) return "the wiki does not read back: " + back.error().to_string();
  if (!(*back == w)) return "the wiki reads back different: " + text;
  for (const auto& [slug, record] : w.merged) {
    std::string at = slug;
    int steps = 0;
    while (w.merged.contains(at) && !w.pages.contains(at) && steps < 16) {
      at = w.merged.find(at)->into;
      ++steps;
    }
    if (w.redirect(slug) != at) return "redirect of " + slug + " gives " + w.redirect(slug) + ", not " + at;
  }
  return std::nullopt;
}

}  // namespace memory_domain::testing
