#include "desktop/telemetry/trace.h"


#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <span>

#include "desktop/telemetry/trace_recorder.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/text/ascii.h"
#include "libs/platform/text/white_space.h"
#include "libs/platform/hash/random.h"
#include "libs/platform/hash/uuid.h"
#include "libs/platform/hash/siphash.h"

namespace orvex_telemetry::trace {

namespace {

// Span ids, and the lower halves of invocation ids inside a trace.
std::atomic<std::uint64_t> NEXT{1};

constexpr std::string_view kRedacted = "(redacted)";

// ---------------------------------------------------------------------------------------------
// Cleaning.

bool is_ascii_alnum(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The HTTP authorization scheme word; scheme names are case-insensitive.
bool begins_with_bearer(std::string_view s) noexcept {
  constexpr std::string_view bearer = "bearer";
  return s.size() >= bearer.size() && orvex_text::ascii_iequal(s.substr(0, bearer.size()), bearer);
}

// The published prefixes of OpenAI-style secret keys, Slack bot and user tokens, GitHub classic
// and fine-grained personal access tokens, and the Bearer scheme word.
bool begins_like_secret(std::string_view s) noexcept {
  static constexpr std::array<std::string_view, 5> prefixes = {"sk-", "xoxb-", "xoxp-", "ghp_", "github_pat_"};
  for (std::string_view p : prefixes) {
    if (s.starts_with(p)) return true;
  }
  return begins_with_bearer(s);
}

bool id_ok(std::string_view s) noexcept {
  if (s.empty() || s.size() > 80) return false;
  if (s.front() == '/' || s.front() == '~') return false;
  if (s.find("//") != std::string_view::npos) return false;
  if (begins_like_secret(s)) return false;
  for (char c : s) {
    if (!is_ascii_alnum(c) && c != '-' && c != '.' && c != '/' && c != ':' && c != '@' && c != '_') return false;
  }
  return true;
}

bool error_ok(std::string_view s) noexcept {
  if (s.empty() || s.size() > 40) return false;
  for (char c : s) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

// The word without the characters that are not letters or digits at either end. Only ASCII counts
// as a letter here, which can only trim more and so redact more.
std::string_view trim_to_alnum(std::string_view w) noexcept {
  while (!w.empty() && !is_ascii_alnum(w.front())) w.remove_prefix(1);
  while (!w.empty() && !is_ascii_alnum(w.back())) w.remove_suffix(1);
  return w;
}


template <class Fn>
void each_id_field(Labels& l, Fn&& fn) {
  for (auto* f : {&l.workspace, &l.window, &l.package, &l.command, &l.provider, &l.model, &l.task, &l.run,
                  &l.status, &l.request_id}) {
    fn(*f);
  }
}

void clean_in_place(Labels& l) {
  each_id_field(l, [](std::optional<std::string>& f) {
    if (f && !id_ok(*f)) f->assign(kRedacted);
  });
  if (l.error && !error_ok(*l.error)) l.error->assign("other");
  if (l.detail) *l.detail = detail_label(*l.detail);
}

// ---------------------------------------------------------------------------------------------
// Time and randomness.

struct Base {
  Instant mono;
  double wall_ms;
};

const Base& base() noexcept {
  static const Base b = [] {
    const Instant mono = std::chrono::steady_clock::now();
    const auto wall = std::chrono::system_clock::now().time_since_epoch();
    const double ms = std::chrono::duration<double, std::milli>(wall).count();
    return Base{mono, ms > 0 ? ms : 0.0};
  }();
  return b;
}

double ms_between(Instant from, Instant to) noexcept {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// A number a row can carry: NaN and the infinities, which JSON cannot hold, become 0.
double finite_or_zero(double v) noexcept { return std::isfinite(v) ? v : 0.0; }

constexpr char kHex[] = "0123456789abcdef";

void append_hex(std::string& out, const unsigned char* bytes, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0x0F];
  }
}


std::string_view prefix_word(RootPrefix p) noexcept { return p == RootPrefix::Wb ? "wb" : "pkg"; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Identifiers and vocabulary.

SpanId SpanId::next() noexcept { return SpanId{NEXT.fetch_add(1, std::memory_order_relaxed)}; }

std::string SpanId::wire() const {
  char buf[2 + 16];
  buf[0] = 's';
  buf[1] = '-';
  auto [end, ec] = std::to_chars(buf + 2, buf + sizeof buf, value, 16);
  (void)ec;
  return std::string(buf, end);
}

std::optional<TraceKind> TraceKind::parse(std::string_view word) noexcept {
  if (auto v = orvex_json::from_word<Value>(word)) return TraceKind(*v);
  return std::nullopt;
}

std::string_view TraceKind::word() const noexcept { return orvex_json::word_of(value); }

namespace detail {

const orvex_engine::TaskLocal<TraceCtx>& current_slot() noexcept {
  static const orvex_engine::TaskLocal<TraceCtx> slot;
  return slot;
}

Outcome outcome_of_code(std::string_view code) noexcept {
  if (code == orvex_wm_types::error::code::cancelled) return Outcome::Cancelled;
  if (code == orvex_wm_types::error::code::timeout) return Outcome::Timeout;
  return Outcome::Error;
}

}  // namespace detail

std::optional<TraceCtx> current() {
  if (const TraceCtx* ctx = detail::current_slot().get()) return *ctx;
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Labels and cleaners.

void Labels::merge(Labels other) {
  auto take = [](auto& mine, auto& theirs) {
    if (theirs) mine = std::move(theirs);
  };
  take(lane, other.lane);
  take(workspace, other.workspace);
  take(window, other.window);
  take(package, other.package);
  take(command, other.command);
  take(provider, other.provider);
  take(model, other.model);
  take(tokens_in, other.tokens_in);
  take(tokens_out, other.tokens_out);
  take(bytes, other.bytes);
  take(task, other.task);
  take(run, other.run);
  take(turn, other.turn);
  take(step, other.step);
  take(status, other.status);
  take(error, other.error);
  take(first_token_ms, other.first_token_ms);
  take(detail, other.detail);
  take(request_id, other.request_id);
}

Labels Labels::cleaned() const& {
  Labels copy = *this;
  clean_in_place(copy);
  return copy;
}

Labels Labels::cleaned() && {
  clean_in_place(*this);
  return std::move(*this);
}

bool Labels::empty() const noexcept {
  return !lane && !workspace && !window && !package && !command && !provider && !model && !tokens_in &&
         !tokens_out && !bytes && !task && !run && !turn && !step && !status && !error && !first_token_ms &&
         !detail && !request_id;
}

std::string id_label(std::string_view text) { return id_ok(text) ? std::string(text) : std::string(kRedacted); }

std::string error_label(std::string_view text) { return error_ok(text) ? std::string(text) : std::string("other"); }

std::string detail_label(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (line.size() < text.size() && line.ends_with('\r')) line.remove_suffix(1);
  std::string repaired;
  if (!orvex_json::valid_utf8(line)) {
    repaired = orvex_json::lossy_utf8(line);
    line = repaired;
  }

  std::string out;
  out.reserve(line.size());
  bool after_bearer = false;
  for (std::string_view word : orvex_text::words(line)) {
    const std::string_view core = trim_to_alnum(word);
    const bool secret = after_bearer || begins_like_secret(core) ||
                        word.find("://") != std::string_view::npos || word.front() == '/' || word.front() == '~';
    // The credential follows the scheme word as a word of its own.
    after_bearer = core.size() == 6 && begins_with_bearer(core);
    if (!out.empty()) out += ' ';
    out += secret ? kRedacted : word;
  }

  constexpr std::size_t kMaxChars = 200;
  if (orvex_json::utf8_length(out) > kMaxChars) {
    out.resize(orvex_json::utf8_prefix_bytes(out, kMaxChars));
    out += "\xE2\x80\xA6";  // …
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Time and ids.

double unix_ms(Instant t) noexcept {
  const Base& b = base();
  return b.wall_ms + ms_between(b.mono, t);
}

double now_ms() noexcept { return unix_ms(std::chrono::steady_clock::now()); }

double round_ms(double ms) noexcept { return std::round(ms * 1000.0) / 1000.0; }

std::string fresh_id(std::string_view prefix) {
  // The first 6 bytes of a version-4 UUID are random throughout; only they are drawn.
  std::array<std::uint8_t, 6> bytes{};
  orvex_hash::random_id_bytes(std::as_writable_bytes(std::span(bytes)));
  std::string out;
  out.reserve(prefix.size() + 13);
  out.append(prefix);
  out += '-';
  append_hex(out, bytes.data(), bytes.size());
  return out;
}

std::string invocation_id() {
  const TraceCtx* ctx = detail::current_slot().get();
  if (ctx == nullptr || ctx->trace == nullptr) return orvex_hash::Uuid::new_v4().to_string();
  std::string hashed;
  hashed.reserve(ctx->trace->size() + 1);
  hashed.append(*ctx->trace);
  hashed += '\xFF';
  const std::uint64_t hi = orvex_hash::siphash<1, 3>(0, 0, hashed);
  const std::uint64_t lo = NEXT.fetch_add(1, std::memory_order_relaxed);
  orvex_hash::Uuid::Bytes b{};
  for (int i = 0; i < 8; ++i) {
    b[i] = static_cast<std::uint8_t>(hi >> (56 - 8 * i));
    b[8 + i] = static_cast<std::uint8_t>(lo >> (56 - 8 * i));
  }
  return orvex_hash::Uuid(b).to_string();
}

// ---------------------------------------------------------------------------------------------
// Span guards.

SpanGuard::SpanGuard(SpanGuard&& other) noexcept : open_(std::move(other.open_)) { other.open_.reset(); }

SpanGuard& SpanGuard::operator=(SpanGuard&& other) noexcept {
  if (this != &other) {
    end();
    open_ = std::move(other.open_);
    other.open_.reset();
  }
  return *this;
}

SpanGuard::~SpanGuard() { end(); }

std::optional<TraceCtx> SpanGuard::ctx() const {
  if (!open_) return std::nullopt;
  return TraceCtx{open_->trace, open_->id};
}

SpanGuard SpanGuard::labels(Labels more) && {
  add_labels(std::move(more));
  return std::move(*this);
}

void SpanGuard::add_labels(Labels more) {
  if (open_) open_->labels.merge(std::move(more));
}

void SpanGuard::set_outcome(Outcome outcome) noexcept {
  if (open_) open_->outcome = outcome;
}

void SpanGuard::fail(Outcome outcome, std::string_view error) {
  if (!open_) return;
  open_->outcome = outcome;
  open_->labels.error.emplace(error);
}

void SpanGuard::end() noexcept {
  if (!open_) return;
  Open o = std::move(*open_);
  open_.reset();
  try {
    const Instant now = std::chrono::steady_clock::now();
    Span row{std::move(o.trace),
             o.id,
             o.parent,
             std::move(o.name),
             o.kind,
             round_ms(unix_ms(o.start)),
             round_ms(std::max(ms_between(o.start, now), 0.0)),
             o.outcome,
             std::move(o.labels).cleaned()};
    recorder::tracer().push(std::move(row));
  } catch (...) {
    // Tracing never fails the traced work; a span that cannot be recorded is lost.
  }
}

// ---------------------------------------------------------------------------------------------
// Roots.

Root::Root(Root&& other) noexcept : open_(std::move(other.open_)) { other.open_.reset(); }

Root& Root::operator=(Root&& other) noexcept {
  if (this != &other) {
    end();
    open_ = std::move(other.open_);
    other.open_.reset();
  }
  return *this;
}

Root::~Root() { end(); }

std::optional<TraceCtx> Root::ctx() const {
  if (!open_) return std::nullopt;
  return TraceCtx{open_->trace, open_->id};
}

void Root::add_labels(Labels more) {
  if (open_) open_->labels.merge(std::move(more));
}

void Root::set_outcome(Outcome outcome) noexcept {
  if (open_) open_->outcome = outcome;
}

void Root::set_duration_ms(double ms) noexcept {
  if (open_) open_->fixed_ms = ms;
}

void Root::link(std::string_view other, LinkWhy why) const {
  if (open_) recorder::tracer().link(*open_->trace, id_label(other), why);
}

void Root::fail(Outcome outcome, std::string_view error) {
  if (!open_) return;
  open_->outcome = outcome;
  open_->labels.error.emplace(error);
}

void Root::end() noexcept {
  if (!open_) return;
  Open o = std::move(*open_);
  open_.reset();
  try {
    const double dur =
        o.fixed_ms ? *o.fixed_ms : std::max(ms_between(o.start, std::chrono::steady_clock::now()), 0.0);
    recorder::tracer().end_root(*o.trace, o.outcome, std::move(o.labels).cleaned(), finite_or_zero(dur));
  } catch (...) {
    // As for spans: the trace is filed by the recorder's sweep instead.
  }
}

// ---------------------------------------------------------------------------------------------
// Entered and holds.

std::optional<TraceCtx> Entered::ctx() const {
  return std::visit([](const auto& held) { return held.ctx(); }, held_);
}

void Entered::set_outcome(Outcome outcome) noexcept {
  std::visit([outcome](auto& held) { held.set_outcome(outcome); }, held_);
}

void Entered::fail(Outcome outcome, std::string_view error) {
  if (auto* s = std::get_if<SpanGuard>(&held_)) {
    s->fail(outcome, error);
  } else {
    std::get<Root>(held_).fail(outcome, error);
  }
}

Hold::Hold(TraceId trace) : trace_(std::move(trace)) {
  if (trace_) recorder::tracer().hold(*trace_);
}

Hold& Hold::operator=(Hold&& other) noexcept {
  if (this != &other) {
    release();
    trace_ = std::move(other.trace_);
  }
  return *this;
}

Hold::~Hold() { release(); }

void Hold::release() noexcept {
  if (!trace_) return;
  TraceId trace = std::move(trace_);
  trace_.reset();
  try {
    recorder::tracer().release(*trace);
  } catch (...) {
  }
}

Hold hold(const std::optional<TraceCtx>& ctx) {
  if (!ctx || !ctx->trace) return Hold();
  return Hold(ctx->trace);
}

// ---------------------------------------------------------------------------------------------
// Opening and recording.

Root begin_at(TraceKind kind, Name name, std::string_view trace_id, Labels labels, Instant start) {
  const SpanId id = SpanId::next();
  TraceId trace = std::make_shared<const std::string>(id_label(trace_id));
  Root root;
  if (recorder::tracer().open(trace, id, kind, std::move(name), start)) {
    root.open_.emplace(Root::Open{id, std::move(trace), std::move(labels), std::nullopt, start, Outcome::Ok});
  }
  return root;
}

Root begin(TraceKind kind, Name name, std::string_view trace_id, Labels labels) {
  return begin_at(kind, std::move(name), trace_id, std::move(labels), std::chrono::steady_clock::now());
}

SpanGuard span(Name name) {
  const TraceCtx* ctx = detail::current_slot().get();
  if (ctx == nullptr) return SpanGuard();
  return span_in(*ctx, std::move(name));
}

SpanGuard span_in(const TraceCtx& ctx, Name name) {
  SpanGuard guard;
  if (!ctx.span || !ctx.trace) return guard;
  guard.open_.emplace(SpanGuard::Open{ctx.span, ctx.trace, Labels{}, std::move(name),
                                      std::chrono::steady_clock::now(), SpanId::next(), SpanKind::Wall,
                                      Outcome::Ok});
  return guard;
}

Entered enter_under(std::optional<TraceCtx> parent, TraceKind kind, Name name, Labels labels, RootPrefix prefix) {
  if (parent) {
    SpanGuard child = span_in(*parent, std::move(name));
    child.add_labels(std::move(labels));
    return Entered(std::move(child));
  }
  return Entered(begin_at(kind, std::move(name), fresh_id(prefix_word(prefix)), std::move(labels),
                          std::chrono::steady_clock::now()));
}

Entered enter(TraceKind kind, Name name, Labels labels, RootPrefix prefix) {
  return enter_under(current(), kind, std::move(name), std::move(labels), prefix);
}

void record(const TraceCtx& ctx, Name name, SpanKind kind, Instant start, Instant end, Labels labels) {
  if (!ctx.span || !ctx.trace) return;
  recorder::tracer().push(Span{ctx.trace, SpanId::next(), ctx.span, std::move(name), kind, round_ms(unix_ms(start)),
                               round_ms(std::max(ms_between(start, end), 0.0)), Outcome::Ok,
                               std::move(labels).cleaned()});
}

void record_at(const TraceCtx& ctx, std::optional<SpanId> parent, Name name, double start_ms, double dur_ms,
               SpanKind kind, Outcome outcome, Labels labels) {
  if (!ctx.trace) return;
  recorder::tracer().push(Span{ctx.trace, SpanId::next(), parent, std::move(name), kind,
                               round_ms(finite_or_zero(start_ms)), round_ms(std::max(finite_or_zero(dur_ms), 0.0)),
                               outcome, std::move(labels).cleaned()});
}

void link(std::string_view trace_id, std::string_view other, LinkWhy why) {
  recorder::tracer().link(trace_id, id_label(other), why);
}

// ---------------------------------------------------------------------------------------------
// Request traces.

void RequestTraces::insert(std::string request_id, TraceCtx ctx) {
  std::lock_guard lock(mu_);
  if (list_.size() < kCapacity) list_.emplace_back(std::move(request_id), std::move(ctx));
}

void RequestTraces::remove(std::string_view request_id) {
  std::lock_guard lock(mu_);
  std::erase_if(list_, [&](const auto& pair) { return pair.first == request_id; });
}

std::optional<TraceCtx> RequestTraces::sole() const {
  std::lock_guard lock(mu_);
  if (list_.size() != 1) return std::nullopt;
  return list_.front().second;
}

}  // namespace orvex_telemetry::trace
