// Small records for tests of the memory state: messages, observations and reflections with only
// the fields a test sets, at fixed times.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "libs/ai/memory-domain/state.h"

namespace memory_domain::testing {

inline models::Message message(std::string id, std::optional<std::string> conversation, models::Speaker role,
                               std::string content, bool observed = false) {
  models::Message m;
  m.id = std::move(id);
  m.conversation_id = std::move(conversation);
  m.role = role;
  m.content = std::move(content);
  m.observed = observed;
  return m;
}

inline models::Observation observation(std::string id, std::string text, std::vector<std::string> sources,
                                       models::ObservationStatus status = models::ObservationStatus::Open,
                                       models::ObservationKind kind = models::ObservationKind::Fact) {
  models::Observation o;
  o.id = std::move(id);
  o.text = std::move(text);
  o.source_message_ids = std::move(sources);
  o.status = status;
  o.kind = kind;
  return o;
}

inline models::Reflection reflection(std::string id, std::string text, std::vector<std::string> observations,
                                     models::ReflectionStatus status = models::ReflectionStatus::Pending) {
  models::Reflection r;
  r.id = std::move(id);
  r.text = std::move(text);
  r.observation_ids = std::move(observations);
  r.status = status;
  return r;
}

inline models::Conversation conversation(std::string id, std::string title) {
  models::Conversation c;
  c.id = std::move(id);
  c.title = std::move(title);
  c.source = "live";
  return c;
}

}  // namespace memory_domain::testing
