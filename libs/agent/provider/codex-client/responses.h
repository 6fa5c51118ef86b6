// One streamed call of the Responses API: credentials and headers from the Codex client, the
// request posted as JSON, and the reply handed back as a stream of events.
//
// Native recovery (the client's transport has a recovery HTTP client) changes the call
// throughout: the credential must pass admission first, the request goes through the recovery
// client, the wait for the head and the body are watched for sleep and stalls, a send that never
// reached the server is told apart, and native tool identities are checked. Without it the body
// gets the transport's duration as its read time-out instead of the watch.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "libs/agent/provider/codex-client/client.h"
#include "libs/agent/provider/codex-client/error.h"
#include "libs/agent/provider/codex-client/requests.h"
#include "libs/agent/provider/codex-client/sse.h"
#include "libs/platform/engine/task.h"

namespace orvex_codex_client {

class ResponsesClient {
 public:
  explicit ResponsesClient(CodexClient client) : client_(std::move(client)) {}

  // Sends the request once (never again, not even after 401) and answers the stream of its
  // reply, or why there is none.
  orvex_engine::Task<std::expected<streaming::ResponseStream, error::ApiError>> stream(
      requests::ResponsesApiRequest request, requests::ResponsesOptions options) const;

 private:
  CodexClient client_;  // copies share the auth manager and the HTTP clients
};

}  // namespace orvex_codex_client
