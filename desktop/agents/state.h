// The agents' in-memory state: one per process, owned by the core and handed out by the host's
// `agent_state`. Nothing of it is saved here.
//
// Each member is built on its first use and has its own lock inside it, so holding one never
// blocks another. The members' types belong to the parts of the agents that use them; this header
// only names them.
//
//   orvex_agents::awaiting::Awaiting& awaited = host.agent_state().awaiting.get();
#pragma once

#include <memory>
#include <mutex>

namespace orvex_agents {

namespace names {
class Former;
}
namespace awaiting {
class Awaiting;
}
namespace health {
class Watch;
}
namespace alerts {
class Alerts;
}
namespace card {
class Cards;
}

// One member of the state: default-built on the first `get`, then the same object for the life of
// the state. `T` needs to be complete only where `get` is called.
template <class T>
class Held {
 public:
  T& get() {
    std::call_once(once_, [this] { value_ = std::make_shared<T>(); });
    return *value_;
  }

 private:
  std::once_flag once_;
  std::shared_ptr<T> value_;
};

struct AgentsState {
  Held<names::Former> former;        // former names of open windows
  Held<awaiting::Awaiting> awaiting;  // replies the agents are expected to give
  Held<health::Watch> health;         // the health watch of the agent windows
  Held<alerts::Alerts> alerts;        // alert episodes
  Held<card::Cards> cards;            // status cards

  AgentsState() = default;
  AgentsState(const AgentsState&) = delete;
  AgentsState& operator=(const AgentsState&) = delete;
};

}  // namespace orvex_agents
