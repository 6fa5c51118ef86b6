#include "desktop/consent/gate_grants.h"

#include <algorithm>

#include "libs/platform/hash/sha256.h"
#include "libs/platform/json/canonical.h"
#include "libs/platform/json/codec.h"

namespace orvex_consent::gates::grants {

using orvex_desktop_permissions::provenance::Origin;

orvex_json::Value material(const orvex_json::Value& args) {
  orvex_json::Value out = args;
  if (orvex_json::Object* o = out.if_object()) o->erase("reason");
  return out;
}

std::string canonical(const orvex_json::Value& v) { return orvex_json::canonical_json(v); }

Binding Binding::of(std::string_view command, const orvex_json::Value& args, const table::Match& match,
                    const std::optional<Origin>& origin) {
  Binding b;
  b.command = std::string(command);
  b.key = match.target ? *match.target : "args sha256:" + orvex_hash::sha256_hex(canonical(material(args)));
  b.gate = match.gate;
  b.trust = origin ? static_cast<std::uint8_t>(origin->trust()) : 0;
  return b;
}

std::string scope_hash(std::string_view command, const orvex_json::Value& args, const std::optional<Origin>& origin) {
  std::string bytes(command);
  bytes += '\0';
  orvex_json::append_canonical_json(bytes, material(args));
  bytes += '\0';
  if (origin) {
    orvex_json::write(bytes, *origin);
  } else {
    bytes += "null";
  }
  return "sha256:" + orvex_hash::sha256_hex(bytes);
}

bool GateGrants::allows(const Binding& binding) const {
  std::lock_guard lock(mu_);
  return std::ranges::any_of(held_, [&](const Held& h) { return h.enabled && h.binding == binding; });
}

void GateGrants::keep_for_session(std::uint64_t id, Binding binding, std::string label, std::string requester) {
  std::lock_guard lock(mu_);
  if (std::ranges::any_of(held_, [&](const Held& h) { return h.binding == binding; })) return;
  held_.push_back(Held{std::move(binding), std::move(label), std::move(requester), id, true});
}

std::optional<std::pair<std::string, GateKind>> GateGrants::revoke(std::uint64_t id) {
  std::lock_guard lock(mu_);
  auto it = std::ranges::find(held_, id, &Held::id);
  if (it == held_.end()) return std::nullopt;
  std::pair<std::string, GateKind> out{std::move(it->label), it->binding.gate};
  held_.erase(it);
  return out;
}

bool GateGrants::set_enabled(std::uint64_t id, bool enabled) {
  std::lock_guard lock(mu_);
  auto it = std::ranges::find(held_, id, &Held::id);
  if (it == held_.end()) return false;
  it->enabled = enabled;
  return true;
}

std::vector<::orvex_consent::grants::GrantView> GateGrants::views() const {
  std::lock_guard lock(mu_);
  std::vector<::orvex_consent::grants::GrantView> out;
  out.reserve(held_.size());
  for (const Held& h : held_) {
    ::orvex_consent::grants::GrantView v;
    v.id = h.id;
    v.kind = "gate";
    v.enabled = h.enabled;
    v.capability = "gate." + std::string(table::info(h.binding.gate).id);
    v.subject = h.label;
    v.scope = orvex_desktop_permissions::PermissionScope::Session;
    v.workspace = std::nullopt;
    v.requester = h.requester;
    out.push_back(std::move(v));
  }
  return out;
}

}  // namespace orvex_consent::gates::grants
