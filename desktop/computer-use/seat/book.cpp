#include "desktop/computer-use/seat/book.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace orvex_computer_use::seat::lease {

std::string_view word(LeaseState state) {
  switch (state) {
    case LeaseState::queued: return "queued";
    case LeaseState::asking: return "asking";
    case LeaseState::active: return "active";
    case LeaseState::paused: return "paused";
    case LeaseState::ended: return "ended";
  }
  return "";
}

std::string_view word(PauseReason reason) {
  switch (reason) {
    case PauseReason::paused_by_person: return "paused_by_person";
    case PauseReason::handover: return "handover";
  }
  return "";
}

std::string_view word(EndReason reason) {
  switch (reason) {
    case EndReason::released: return "released";
    case EndReason::denied: return "denied";
    case EndReason::no_answer: return "no_answer";
    case EndReason::idle: return "idle";
    case EndReason::max_hold: return "max_hold";
    case EndReason::wait_timeout: return "wait_timeout";
    case EndReason::preempted_by_person: return "preempted_by_person";
    case EndReason::revoked_by_person: return "revoked_by_person";
    case EndReason::window_closed: return "window_closed";
    case EndReason::holder_gone: return "holder_gone";
    case EndReason::pause_expired: return "pause_expired";
  }
  return "";
}

std::string_view word(Mode mode) { return mode == Mode::read ? "read" : "full"; }

std::string_view word(Grant grant) {
  switch (grant) {
    case Grant::once: return "once";
    case Grant::session: return "session";
    case Grant::workspace: return "workspace";
    case Grant::owned: return "owned";
    case Grant::none: return "";
  }
  return "";
}

std::uint64_t Millis::now_ms() const {
  const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(clock_->steady_now() - epoch_).count();
  return since <= 0 ? 0 : static_cast<std::uint64_t>(since);
}

std::uint64_t Millis::wall_ms(std::uint64_t ms) const {
  const auto unix = std::chrono::duration_cast<std::chrono::milliseconds>(clock_->now().time_since_epoch()).count();
  const std::uint64_t wall = unix <= 0 ? 0 : static_cast<std::uint64_t>(unix);
  const std::uint64_t now = now_ms();
  if (ms >= now) return saturating_add(wall, ms - now);
  return wall > now - ms ? wall - (now - ms) : 0;
}

namespace {

bool holds(const Lease& lease) {
  return lease.state == LeaseState::asking || lease.state == LeaseState::active || lease.state == LeaseState::paused;
}

}  // namespace

std::vector<Lease>::iterator Book::find_live(std::string_view id) {
  return std::ranges::find(leases_, id, &Lease::id);
}

Lease* Book::live(std::string_view id) {
  const auto it = find_live(id);
  return it == leases_.end() ? nullptr : &*it;
}

Admission Book::admit(Seat seat, std::string_view window, std::optional<std::string> workspace_id, bool wait,
                      std::uint64_t wait_ms, std::uint64_t now) {
  std::size_t seat_live = 0;
  for (const Lease& lease : leases_) {
    if (lease.seat.address != seat.address) continue;
    if (lease.window_id == window) return admission::Refused{refusal::AlreadyHolding{}};
    ++seat_live;
  }
  if (seat_live >= kMostHeldPerSeat) return admission::Refused{refusal::LeaseLimit{}};

  const auto recent = std::ranges::count_if(denials_, [&](const Denial& d) {
    return d.address == seat.address && d.window_id == window && saturating_add(d.at_ms, kDenialWindowMs) > now;
  });
  if (static_cast<std::size_t>(recent) >= kDenialsThatBlock) return admission::Refused{refusal::DeniedRecently{}};

  const Lease* holder = nullptr;
  std::size_t queued = 0;
  for (const Lease& lease : leases_) {
    if (lease.window_id != window) continue;
    if (lease.state == LeaseState::queued) {
      ++queued;
    } else if (holder == nullptr && holds(lease)) {
      holder = &lease;
    }
  }

  // The number is used up here, also when the lease is then refused.
  ++next_id_;
  Lease lease;
  lease.id = "lease-" + std::to_string(next_id_);
  lease.window_id = std::string(window);
  lease.seat = std::move(seat);
  lease.workspace_id = std::move(workspace_id);
  lease.asked_at_ms = now;
  lease.last_used_ms = now;

  if (holder == nullptr && queued == 0) {
    leases_.push_back(std::move(lease));
    return admission::Asking{leases_.back().id};
  }
  if (wait && wait_ms > 0) {
    if (queued >= kMostQueued) return admission::Refused{refusal::QueueFull{}};
    lease.state = LeaseState::queued;
    lease.wait_until_ms = saturating_add(now, std::min(wait_ms, kLongestWaitMs));
    for (Lease& other : leases_) {
      if (other.window_id == window && (other.state == LeaseState::active || other.state == LeaseState::paused) &&
          !other.hold_until_ms) {
        other.hold_until_ms = saturating_add(now, kHoldWhileWaitedMs);
      }
    }
    leases_.push_back(std::move(lease));
    return admission::Queued{leases_.back().id};
  }
  return admission::Refused{refusal::Leased{holder != nullptr ? holder->seat.name : "another seat waiting for it"}};
}

Promotion Book::promote(std::string_view id) {
  const auto it = find_live(id);
  if (it == leases_.end() || it->state != LeaseState::queued) return Promotion::not_queued;
  const Lease* first_queued = nullptr;
  for (const Lease& lease : leases_) {
    if (lease.window_id != it->window_id) continue;
    if (holds(lease)) return Promotion::waiting;
    if (first_queued == nullptr && lease.state == LeaseState::queued) first_queued = &lease;
  }
  if (first_queued != &*it) return Promotion::waiting;
  it->state = LeaseState::asking;
  it->wait_until_ms.reset();
  return Promotion::promoted;
}

std::optional<Lease> Book::activate(std::string_view id, Grant grant, std::uint64_t now) {
  const auto it = find_live(id);
  if (it == leases_.end() || it->state != LeaseState::asking) return std::nullopt;
  it->state = LeaseState::active;
  it->grant = grant;
  it->active_since_ms = now;
  it->last_used_ms = now;
  const bool waited = std::ranges::any_of(leases_, [&](const Lease& lease) {
    return lease.window_id == it->window_id && lease.state == LeaseState::queued;
  });
  if (waited) it->hold_until_ms = saturating_add(now, kHoldWhileWaitedMs);
  return *it;
}

Lease Book::end_at(std::vector<Lease>::iterator at, EndReason reason, std::uint64_t now) {
  Lease ended = std::move(*at);
  leases_.erase(at);
  ended.state = LeaseState::ended;
  ended.reason = static_cast<std::uint8_t>(reason);
  ended.ended_at_ms = now;
  const bool still_waited = std::ranges::any_of(leases_, [&](const Lease& lease) {
    return lease.window_id == ended.window_id && lease.state == LeaseState::queued;
  });
  if (!still_waited) {
    for (Lease& lease : leases_) {
      if (lease.window_id == ended.window_id) lease.hold_until_ms.reset();
    }
  }
  ended_.push_back(ended);
  while (ended_.size() > kEndedKept) ended_.pop_front();
  return ended;
}

std::optional<Lease> Book::end(std::string_view id, EndReason reason, std::uint64_t now) {
  const auto it = find_live(id);
  if (it == leases_.end()) return std::nullopt;
  return end_at(it, reason, now);
}

std::optional<Lease> Book::refuse(std::string_view id, EndReason reason, std::uint64_t now) {
  const auto it = find_live(id);
  if (reason == EndReason::denied) {
    if (it != leases_.end()) denials_.push_back(Denial{it->seat.address, it->window_id, now});
    std::erase_if(denials_, [&](const Denial& d) { return saturating_add(d.at_ms, kDenialWindowMs) <= now; });
  }
  if (it == leases_.end()) return std::nullopt;
  return end_at(it, reason, now);
}

std::vector<Lease> Book::end_where(Where where, std::string_view window, EndReason reason, std::uint64_t now) {
  const auto matches = [&](const Lease& lease) {
    switch (where) {
      case Where::holder_window: return lease.seat.window == window;
      case Where::window: return lease.window_id == window;
      case Where::active_on_window: return lease.window_id == window && lease.state == LeaseState::active;
    }
    return false;
  };
  std::vector<Lease> ended;
  for (auto it = leases_.begin(); it != leases_.end();) {
    if (!matches(*it)) {
      ++it;
      continue;
    }
    const auto index = it - leases_.begin();
    ended.push_back(end_at(it, reason, now));
    it = leases_.begin() + index;
  }
  return ended;
}

void Book::set_mode(std::string_view id, Mode mode) {
  Lease* lease = live(id);
  if (lease != nullptr && (lease->state == LeaseState::queued || lease->state == LeaseState::asking)) {
    lease->mode = mode;
  }
}

std::optional<Lease> Book::pause(std::string_view id, PauseReason reason, std::uint64_t now) {
  Lease* lease = live(id);
  if (lease == nullptr) return std::nullopt;
  const bool takes = lease->state == LeaseState::active ||
                     (reason == PauseReason::handover && lease->paused_by_person());
  if (!takes) return std::nullopt;
  lease->state = LeaseState::paused;
  lease->reason = static_cast<std::uint8_t>(reason);
  lease->paused_at_ms = now;
  return *lease;
}

std::vector<Lease> Book::sweep(std::uint64_t now) {
  std::vector<Lease> ended;
  const auto pass = [&](EndReason reason, auto ran_out) {
    for (auto it = leases_.begin(); it != leases_.end();) {
      if (!ran_out(*it)) {
        ++it;
        continue;
      }
      const auto index = it - leases_.begin();
      ended.push_back(end_at(it, reason, now));
      it = leases_.begin() + index;
    }
  };
  pass(EndReason::idle, [&](const Lease& l) {
    return l.state == LeaseState::active && now >= saturating_add(l.last_used_ms, kIdleMs);
  });
  pass(EndReason::pause_expired, [&](const Lease& l) {
    return l.paused_by_person() && now >= saturating_add(l.paused_at_ms.value_or(l.last_used_ms), kPauseExpiryMs);
  });
  pass(EndReason::max_hold, [&](const Lease& l) {
    return (l.state == LeaseState::active || l.paused_by_person()) && l.hold_until_ms && now >= *l.hold_until_ms;
  });
  pass(EndReason::wait_timeout, [&](const Lease& l) {
    return l.state == LeaseState::queued && l.wait_until_ms && now >= *l.wait_until_ms;
  });
  return ended;
}

std::optional<Lease> Book::get(std::string_view id) const {
  if (const auto it = std::ranges::find(leases_, id, &Lease::id); it != leases_.end()) return *it;
  for (auto it = ended_.rbegin(); it != ended_.rend(); ++it) {
    if (it->id == id) return *it;
  }
  return std::nullopt;
}

std::size_t Book::held_by(std::string_view address) const {
  return static_cast<std::size_t>(
      std::ranges::count_if(leases_, [&](const Lease& lease) { return lease.seat.address == address; }));
}

std::optional<Lease> Book::held_on(std::string_view address, std::string_view window) const {
  for (const Lease& lease : leases_) {
    if (lease.seat.address == address && lease.window_id == window) return lease;
  }
  return std::nullopt;
}

void SharedBook::use_clock(std::shared_ptr<const orvex_clock::Clock> clock) {
  std::lock_guard lock(mu_);
  clock_ = std::move(clock);
  book_ = Book(*clock_);
}

std::shared_ptr<const orvex_clock::Clock> SharedBook::clock() {
  std::lock_guard lock(mu_);
  return clock_;
}

SharedBook& shared_book() {
  static SharedBook shared(std::make_shared<orvex_clock::SystemClock>());
  return shared;
}

SharedBook::Guard book() { return shared_book().lock(); }

std::uint64_t now_ms() { return shared_book().now_ms(); }

std::uint64_t wall_ms(std::uint64_t ms) { return shared_book().wall_ms(ms); }

}  // namespace orvex_computer_use::seat::lease
