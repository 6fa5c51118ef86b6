// Where an input came from: the channel it entered the workbench by, who acted on that channel,
// the event that carried it, and the hops it passed through since.
//
// An origin's trust is the lowest base trust among its channel and the `from` channels of its
// hops, so it never rises as hops are added:
//
//   channel        base trust   JSON
//   Host           host         {"kind":"host","surface":"chat"}
//   PublicChat     outside      {"kind":"publicChat","platform":"..."}
//   Mail           outside      {"kind":"mail","source":"..."}
//   Agent          workbench    {"kind":"agent","address":"..."}
//   Package        workbench    {"kind":"package","id":"..."}
//   Inbox          outside      {"kind":"inbox"}
//   Schedule       workbench    {"kind":"schedule"}
//   CommandPort    workbench    {"kind":"commandPort"}
//
// Consent and the task policy judge by the trust; cards and lists show the summary.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "libs/platform/json/record.h"
#include "libs/platform/json/tagged.h"

namespace orvex_desktop_permissions::provenance {

// Where the person acted.
enum class Surface : std::uint8_t { Voice, Chat, Console, Shortcut };
inline auto json_words(std::type_identity<Surface>) {
  using enum Surface;
  return orvex_json::words<Surface>({{Voice, "voice"}, {Chat, "chat"}, {Console, "console"}, {Shortcut, "shortcut"}})
      .bare_only();
}

// Ranked lowest first, so that the usual comparisons order trust.
enum class Trust : std::uint8_t { Outside, Workbench, Host };
inline auto json_words(std::type_identity<Trust>) {
  using enum Trust;
  return orvex_json::words<Trust>({{Outside, "outside"}, {Workbench, "workbench"}, {Host, "host"}}).bare_only();
}

// How an input was passed on.
enum class HopKind : std::uint8_t { Task, Delegation, Mail, FollowUp, Input };
inline auto json_words(std::type_identity<HopKind>) {
  using enum HopKind;
  return orvex_json::words<HopKind>(
             {{Task, "task"}, {Delegation, "delegation"}, {Mail, "mail"}, {FollowUp, "followUp"}, {Input, "input"}})
      .bare_only();
}

// The way an input arrived, written as an object tagged by "kind".
class Channel {
 public:
  struct Host {
    Surface surface = Surface::Chat;
    static auto json_record() { return orvex_json::record<Host>("Host", orvex_json::field("surface", &Host::surface)); }
    friend bool operator==(const Host&, const Host&) = default;
  };
  // A viewer's message in a public live chat.
  struct PublicChat {
    std::string platform;
    static auto json_record() {
      return orvex_json::record<PublicChat>("PublicChat", orvex_json::field("platform", &PublicChat::platform));
    }
    friend bool operator==(const PublicChat&, const PublicChat&) = default;
  };
  struct Mail {
    std::string source;
    static auto json_record() { return orvex_json::record<Mail>("Mail", orvex_json::field("source", &Mail::source)); }
    friend bool operator==(const Mail&, const Mail&) = default;
  };
  struct Agent {
    std::string address;
    static auto json_record() {
      return orvex_json::record<Agent>("Agent", orvex_json::field("address", &Agent::address));
    }
    friend bool operator==(const Agent&, const Agent&) = default;
  };
  struct Package {
    std::string id;
    static auto json_record() { return orvex_json::record<Package>("Package", orvex_json::field("id", &Package::id)); }
    friend bool operator==(const Package&, const Package&) = default;
  };
  // A notice of the workbench's own inbox.
  struct Inbox {
    friend bool operator==(const Inbox&, const Inbox&) = default;
  };
  struct Schedule {
    friend bool operator==(const Schedule&, const Schedule&) = default;
  };
  // A client of the local command port.
  struct CommandPort {
    friend bool operator==(const CommandPort&, const CommandPort&) = default;
  };

  // In this order: the index is the channel's place in the per-channel tables.
  using Variant = std::variant<Host, PublicChat, Mail, Agent, Package, Inbox, Schedule, CommandPort>;

  template <class K>
  static constexpr bool is_kind = std::is_same_v<K, Host> || std::is_same_v<K, PublicChat> ||
                                  std::is_same_v<K, Mail> || std::is_same_v<K, Agent> ||
                                  std::is_same_v<K, Package> || std::is_same_v<K, Inbox> ||
                                  std::is_same_v<K, Schedule> || std::is_same_v<K, CommandPort>;

  Channel() : kind_(Host{}) {}  // a host channel on the chat surface, for decoding into
  // A channel of the given kind: `Channel c = Channel::Mail{"gmail"};`.
  template <class K>
    requires is_kind<std::remove_cvref_t<K>>
  Channel(K&& kind) : kind_(std::forward<K>(kind)) {}

  template <class K>
    requires is_kind<K>
  bool holds() const noexcept {
    return std::holds_alternative<K>(kind_);
  }
  // The data of the kind, or nullptr when the channel is of another kind.
  template <class K>
    requires is_kind<K>
  const K* get_if() const noexcept {
    return std::get_if<K>(&kind_);
  }
  const Variant& variant() const noexcept { return kind_; }
  std::size_t index() const noexcept { return kind_.index(); }

  friend bool operator==(const Channel&, const Channel&) = default;

 private:
  Variant kind_;
};

// {"kind": word} followed by the kind's one field, if it has one. Reading needs "kind" with one of
// the eight words exactly and the kind's field; other keys are skipped.
inline auto json_tagged(std::type_identity<Channel::Variant>) {
  using orvex_json::alternative;
  using C = Channel;
  return orvex_json::tagged<C::Variant>("Channel", "kind", alternative<C::Host>("host"),
                                        alternative<C::PublicChat>("publicChat"), alternative<C::Mail>("mail"),
                                        alternative<C::Agent>("agent"), alternative<C::Package>("package"),
                                        alternative<C::Inbox>("inbox"), alternative<C::Schedule>("schedule"),
                                        alternative<C::CommandPort>("commandPort"))
      .tag_expecting("a string");
}

// One step of an origin's lineage.
struct Hop {
  HopKind kind = HopKind::Task;
  std::string via;  // who the input passed through
  // Only on hops that record an input taken from another origin: the channel that stands for
  // that input's trust.
  std::optional<Channel> from;

  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<Hop>("Hop", field("kind", &Hop::kind), field("via", &Hop::via),
                                   field("from", &Hop::from));
  }
  friend bool operator==(const Hop&, const Hop&) = default;
};

// How an origin is shown on cards and in lists.
struct OriginSummary {
  std::string badge;
  std::string kind;  // the channel's word, "viewer" for a public chat
  bool trusted = false;
  std::string lineage;  // the lineage line

  static auto json_record() {
    using orvex_json::field;
    using S = OriginSummary;
    return orvex_json::record<S>("OriginSummary", field("badge", &S::badge), field("kind", &S::kind),
                                 field("trusted", &S::trusted), field("lineage", &S::lineage));
  }
  friend bool operator==(const OriginSummary&, const OriginSummary&) = default;
};

struct Origin {
  Channel channel;
  std::string actor;
  std::optional<std::string> event;  // the id of the message or event that carried the input
  std::vector<Hop> lineage;          // oldest first

  // The origin of each channel, fresh: no hops.
  static Origin host(Surface surface);
  static Origin public_chat(std::string platform, std::string actor, std::optional<std::string> event);
  static Origin mail(std::string source, std::optional<std::string> event);
  static Origin agent(std::string address, std::optional<std::string> event);
  static Origin package(std::string id, std::optional<std::string> event);
  static Origin inbox();
  static Origin schedule(std::string actor);
  static Origin command_port();

  Trust trust() const;
  bool is_host() const { return trust() == Trust::Host; }
  bool is_outside() const { return trust() == Trust::Outside; }
  // Whether a public chat is the channel or stands behind any hop.
  bool is_public_chat() const;

  // The origin with a hop of that kind and via appended; such a hop records the path and lowers
  // nothing.
  Origin hop(HopKind kind, std::string_view via) const&;
  Origin hop(HopKind kind, std::string_view via) &&;

  // The origin with one "input" hop appended that records `other`: its actor as via and, as
  // `from`, a channel that carries other's trust. The trust becomes the lower of the two.
  Origin with_input(const Origin& other) const&;
  Origin with_input(const Origin& other) &&;

  // One origin for several inputs: the first that is not host-trusted (or the first of all) with
  // every other folded in as an input, in list order. None for an empty list.
  static std::optional<Origin> from_inputs(std::vector<Origin> origins);

  std::string badge() const;
  // The hops as "task t-1 → with input from @v", empty without hops.
  std::string lineage_line() const;
  OriginSummary summary() const;

  static auto json_record() {
    using orvex_json::field;
    using S = Origin;
    return orvex_json::record<S>("Origin", field("channel", &S::channel), field("actor", &S::actor),
                                 field("event", &S::event), field("lineage", &S::lineage, orvex_json::defaulted));
  }
  friend bool operator==(const Origin&, const Origin&) = default;
};

// The text with its first character upper-cased by the full Unicode mapping (one character may
// become several); the rest is unchanged.
std::string title_case(std::string_view text);

}  // namespace orvex_desktop_permissions::provenance

namespace orvex_json {

// Written as its kind's variant.
template <>
struct Codec<orvex_desktop_permissions::provenance::Channel> {
  using Channel = orvex_desktop_permissions::provenance::Channel;
  static std::string_view expecting() { return Codec<Channel::Variant>::expecting(); }
  static bool decode(Value&& v, Channel& out, Failure& f);
  template <class Sink>
  static void encode(Sink& s, const Channel& c) {
    Codec<Channel::Variant>::encode(s, c.variant());
  }
};

}  // namespace orvex_json
