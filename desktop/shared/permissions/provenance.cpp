#include "desktop/shared/permissions/provenance.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>

#include "libs/platform/json/utf8.h"

namespace orvex_desktop_permissions::provenance {
namespace {

// The base trust of each channel, by the channel's index.
constexpr std::array<Trust, 8> kBaseTrust = {Trust::Host,    Trust::Outside,   Trust::Outside,  Trust::Workbench,
                                             Trust::Workbench, Trust::Outside, Trust::Workbench, Trust::Workbench};
static_assert(std::variant_size_v<Channel::Variant> == kBaseTrust.size());

Trust base_trust(const Channel& c) { return kBaseTrust[c.index()]; }

// The channels whose own standing is the workbench's: the only ones that lower a host channel to
// workbench trust.
bool is_workbench_channel(const Channel& c) { return base_trust(c) == Trust::Workbench; }

// The words of the summary's "kind", by the channel's index.
constexpr std::array<std::string_view, 8> kSummaryKind = {"host",    "viewer", "mail",     "agent",
                                                          "package", "inbox",  "schedule", "commandPort"};

std::string_view hop_prefix(HopKind k) {
  switch (k) {
    case HopKind::Task: return "task ";
    case HopKind::Delegation: return "delegated to ";
    case HopKind::Mail: return "mail ";
    case HopKind::FollowUp: return "follow-up from ";
    case HopKind::Input: return "with input from ";
  }
  return "";
}

Origin fresh(Channel channel, std::string actor, std::optional<std::string> event) {
  return Origin{std::move(channel), std::move(actor), std::move(event), {}};
}

}  // namespace

Origin Origin::host(Surface surface) { return fresh(Channel::Host{surface}, "host", std::nullopt); }

Origin Origin::public_chat(std::string platform, std::string actor, std::optional<std::string> event) {
  return fresh(Channel::PublicChat{std::move(platform)}, std::move(actor), std::move(event));
}

Origin Origin::mail(std::string source, std::optional<std::string> event) {
  std::string actor = source;
  return fresh(Channel::Mail{std::move(source)}, std::move(actor), std::move(event));
}

Origin Origin::agent(std::string address, std::optional<std::string> event) {
  std::string actor = address;
  return fresh(Channel::Agent{std::move(address)}, std::move(actor), std::move(event));
}

Origin Origin::package(std::string id, std::optional<std::string> event) {
  std::string actor = id;
  return fresh(Channel::Package{std::move(id)}, std::move(actor), std::move(event));
}

Origin Origin::inbox() { return fresh(Channel::Inbox{}, "workbench notice", std::nullopt); }

Origin Origin::schedule(std::string actor) { return fresh(Channel::Schedule{}, std::move(actor), std::nullopt); }

Origin Origin::command_port() { return fresh(Channel::CommandPort{}, "external", std::nullopt); }

Trust Origin::trust() const {
  Trust t = base_trust(channel);
  for (const Hop& h : lineage) {
    if (h.from) t = std::min(t, base_trust(*h.from));
  }
  return t;
}

bool Origin::is_public_chat() const {
  if (channel.holds<Channel::PublicChat>()) return true;
  return std::ranges::any_of(lineage, [](const Hop& h) { return h.from && h.from->holds<Channel::PublicChat>(); });
}

Origin Origin::hop(HopKind kind, std::string_view via) const& {
  Origin copy = *this;
  return std::move(copy).hop(kind, via);
}

Origin Origin::hop(HopKind kind, std::string_view via) && {
  lineage.push_back(Hop{kind, std::string(via), std::nullopt});
  return std::move(*this);
}

Origin Origin::with_input(const Origin& other) const& {
  Origin copy = *this;
  return std::move(copy).with_input(other);
}

Origin Origin::with_input(const Origin& other) && {
  const Trust t = other.trust();
  const Trust b = base_trust(other.channel);
  Channel from = Channel::Inbox{};
  if (t == b) {
    from = other.channel;
  } else if (t == Trust::Workbench) {
    // A host channel lowered to workbench: by a hop whose channel is a workbench one, which
    // stands for the input's trust. Such a hop is always there; the inbox is only a safe floor.
    auto it = std::ranges::find_if(other.lineage, [](const Hop& h) { return h.from && is_workbench_channel(*h.from); });
    if (it != other.lineage.end()) from = *it->from;
  }
  lineage.push_back(Hop{HopKind::Input, other.actor, std::move(from)});
  return std::move(*this);
}

std::optional<Origin> Origin::from_inputs(std::vector<Origin> origins) {
  if (origins.empty()) return std::nullopt;
  auto base_it = std::ranges::find_if(origins, [](const Origin& o) { return o.trust() < Trust::Host; });
  if (base_it == origins.end()) base_it = origins.begin();
  const auto base_at = static_cast<std::size_t>(base_it - origins.begin());
  Origin base = std::move(*base_it);
  for (std::size_t i = 0; i < origins.size(); ++i) {
    if (i != base_at) base = std::move(base).with_input(origins[i]);
  }
  return base;
}

std::string Origin::badge() const {
  struct Badge {
    const Origin& o;
    std::string operator()(const Channel::Host&) const {
      switch (o.trust()) {
        case Trust::Outside: return "You, with outside input";
        case Trust::Workbench: return "You, with workbench input";
        case Trust::Host: break;
      }
      return "You";
    }
    std::string operator()(const Channel::PublicChat& c) const {
      std::string handle = o.actor.starts_with('@') ? o.actor : "@" + o.actor;
      return "Viewer " + handle + " (" + title_case(c.platform) + ")";
    }
    std::string operator()(const Channel::Mail& c) const { return title_case(c.source) + " message"; }
    std::string operator()(const Channel::Agent& c) const {
      const auto slash = c.address.rfind('/');
      return "Agent " + (slash == std::string::npos ? c.address : c.address.substr(slash + 1));
    }
    std::string operator()(const Channel::Package& c) const { return "App " + title_case(c.id); }
    std::string operator()(const Channel::Inbox&) const { return "Workbench notice"; }
    std::string operator()(const Channel::Schedule&) const { return "Schedule"; }
    std::string operator()(const Channel::CommandPort&) const { return "Command port"; }
  };
  return std::visit(Badge{*this}, channel.variant());
}

std::string Origin::lineage_line() const {
  std::string line;
  bool first = true;
  for (const Hop& h : lineage) {
    if (!first) line += " \u2192 ";
    first = false;
    line += hop_prefix(h.kind);
    line += h.via;
  }
  return line;
}

OriginSummary Origin::summary() const {
  return OriginSummary{badge(), std::string(kSummaryKind[channel.index()]), trust() == Trust::Host, lineage_line()};
}

std::string title_case(std::string_view text) {
  if (text.empty()) return {};
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t len = *p < 0x80 ? 1 : orvex_json::utf8_sequence_length(p, p + text.size());
  if (len == 0) return std::string(text);  // not a character: nothing to upper-case
  const char32_t c = orvex_json::decode_utf8_at(text, 0).first;

  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  } else {
    // The full mapping, which plain per-character functions lack ("ß" gives "SS").
    UChar src[2];
    int32_t src_len = 0;
    U16_APPEND_UNSAFE(src, src_len, static_cast<UChar32>(c));
    UChar upper[8];
    UErrorCode err = U_ZERO_ERROR;
    const int32_t n = u_strToUpper(upper, 8, src, src_len, "", &err);
    if (U_FAILURE(err)) return std::string(text);
    for (int32_t i = 0; i < n;) {
      UChar32 u;
      U16_NEXT(upper, i, n, u);
      orvex_json::append_utf8(out, static_cast<char32_t>(u));
    }
  }
  out.append(text.substr(len));
  return out;
}

}  // namespace orvex_desktop_permissions::provenance

namespace orvex_json {

bool Codec<orvex_desktop_permissions::provenance::Channel>::decode(Value&& v, Channel& out, Failure& f) {
  Channel::Variant kind{Channel::Inbox{}};  // the variant itself has no default
  if (!Codec<Channel::Variant>::decode(std::move(v), kind, f)) return false;
  out = std::visit([](auto&& k) { return Channel(std::move(k)); }, std::move(kind));
  return true;
}

}  // namespace orvex_json
