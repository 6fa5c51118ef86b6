#include "desktop/delivery/mailbox.h"

#include <fmt/format.h>

#include <chrono>
#include <memory>

#include "libs/execution/rurodi/store.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/utf8.h"

namespace orvex_delivery {

namespace {

using lifecycle::MessageStage;
using orvex_json::Object;
using orvex_json::Value;
using orvex_json::to_value;

constexpr std::uint32_t kMailboxRows = 100;
constexpr std::uint32_t kPreviewChars = 280;

constexpr std::string_view kOwnInbox =
    "in its own inbox — `system` and `console` have no window to be handed to, and read their mail on their next "
    "turn";

}  // namespace

MailboxRef MailboxRef::of(env::DeliveryHost& host, const rurodi::store::MailboxAddress& address) {
  return MailboxRef{.address = address.recipient,
                    .messages = address.messages,
                    .outstanding = address.open,
                    .live = lifecycle::serving(host, address.recipient)};
}

Value MailboxRef::to_json() const {
  return Object{{"address", address}, {"messages", messages}, {"outstanding", outstanding}, {"live", live}};
}

MailboxMessage MailboxMessage::of(env::DeliveryHost& host, const rurodi::store::Store& store,
                                  rurodi_inbox::inbox::MessageRecord record, std::string_view now) {
  MailboxMessage row;
  row.record = std::move(record);
  const rurodi_inbox::inbox::MessageRecord& r = row.record;
  row.reading = lifecycle::reading(host, r, now);
  const MessageStage stage = row.reading.stage;

  auto event = store.inbox_event(r.id);
  row.freshness = event && event->has_value() ? host.inbox_freshness(to_value(**event)) : "unknown";

  if (lifecycle::is_terminal(stage)) {
    row.age_ms = lifecycle::between(r.created_at, r.replied_at ? r.replied_at : lifecycle::acceptance_of(r));
  } else {
    row.age_ms = row.reading.latency.age_ms;  // the record's age at the listing's time
  }
  row.stuck = lifecycle::is_before_acceptance(stage) && !row.reading.internal && row.reading.latency.age_ms &&
              *row.reading.latency.age_ms > lifecycle::kBusyAcceptanceCeilingMs;
  row.breaches = breach::classify(stage, row.reading.latency, row.reading.internal, row.reading.receipted,
                                  row.reading.expectation);
  return row;
}

Value MailboxMessage::to_json() const {
  const MessageStage stage = reading.stage;
  const bool terminal = lifecycle::is_terminal(stage);
  Object out;
  out.reserve(26);
  out.push_back("id", record.id);
  out.push_back("from", record.sender);
  out.push_back("to", record.recipient);
  out.push_back("subject", to_value(record.subject));
  out.push_back("preview", record.body_excerpt);
  out.push_back("bodyChars", record.body_length);
  out.push_back("bodyComplete", orvex_json::utf8_length(record.body_excerpt) >= record.body_length);
  out.push_back("whole", fmt::format("wm.inbox.get(\"{}\")", record.id));
  out.push_back("workspaceId", record.workspace_id);
  out.push_back("replyTo", to_value(record.reply_to));
  out.push_back("expectReply", to_value(record.expect_reply));
  out.push_back("wake", record.wake);
  out.push_back("freshness", freshness);
  out.push_back("status", record.state.word());
  out.push_back("stage", lifecycle::word(stage));
  out.push_back("accepted", lifecycle::is_accepted(stage));
  out.push_back("terminal", terminal);
  out.push_back("means", reading.internal && !terminal ? kOwnInbox : lifecycle::meaning(stage));
  out.push_back("recordedAt", record.created_at);
  out.push_back("ageMs", to_value(age_ms));
  out.push_back("handoffToAcceptanceMs", to_value(reading.latency.handoff_to_acceptance_ms));
  out.push_back("stuck", stuck);
  out.push_back("deliveries", record.deliveries);
  out.push_back("reason", to_value(record.reason));
  out.push_back("breaches", breach::to_json(breaches));
  out.push_back("replyExpected", reading.expectation.to_json());
  return out;
}

namespace lifecycle {

std::expected<Value, ApiError> mailbox(DeliveryHost& host, const std::optional<std::string>& address,
                                       const std::optional<std::string>& workspace_id) {
  auto store = host.task_db();
  if (!store) return std::unexpected(std::move(store.error()));
  auto addresses = (*store)->mailbox_addresses(workspace_id);
  if (!addresses) return std::unexpected(store_error(addresses.error()));

  orvex_json::Array mailboxes;
  mailboxes.reserve(addresses->size());
  for (const rurodi::store::MailboxAddress& row : *addresses) mailboxes.push_back(MailboxRef::of(host, row).to_json());

  std::optional<std::string> showing = address;
  if (!showing && !addresses->empty()) showing = addresses->front().recipient;
  std::vector<rurodi_inbox::inbox::MessageRecord> records;
  if (showing) {
    auto read = (*store)->message_records(showing, workspace_id, kMailboxRows, kPreviewChars);
    if (!read) return std::unexpected(store_error(read.error()));
    records = std::move(*read);
  }

  const std::string now = orvex_clock::utc_fraction_text(host.clock().now(), "Z");
  orvex_json::Array messages;
  messages.reserve(records.size());
  std::uint64_t outstanding = 0, stuck = 0, breached = 0;
  for (rurodi_inbox::inbox::MessageRecord& record : records) {
    const MailboxMessage row = MailboxMessage::of(host, **store, std::move(record), now);
    outstanding += !is_terminal(row.reading.stage);
    stuck += row.stuck;
    breached += !row.breaches.empty();
    messages.push_back(row.to_json());
  }

  Object out;
  out.reserve(7);
  out.push_back("mailboxes", std::move(mailboxes));
  out.push_back("showing", to_value(showing));
  out.push_back("workspaceId", to_value(workspace_id));
  out.push_back("messages", std::move(messages));
  out.push_back("outstanding", outstanding);
  out.push_back("stuck", stuck);
  out.push_back("breached", breached);
  return out;
}

}  // namespace lifecycle
}  // namespace orvex_delivery
