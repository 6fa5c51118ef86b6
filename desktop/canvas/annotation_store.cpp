#include "desktop/canvas/annotation_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <fmt/core.h>
#include <fmt/format.h>

#include "desktop/canvas/annotate_page.h"
#include "desktop/canvas/annotation_legacy.h"
#include "desktop/host/host.h"
#include "desktop/settings/store.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/fs/fd.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/fs/inside.h"
#include "libs/platform/fs/os_error.h"
#include "libs/platform/hash/uuid.h"
#include "libs/platform/json/number.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/platform/text/white_space.h"

namespace orvex_canvas::annotations {

std::mutex WRITE;

namespace {

namespace code = orvex_wm_types::error::code;
using orvex_json::Array;
using orvex_json::Kind;
using orvex_json::Object;
using orvex_json::Value;

// What the annotation history and each file of it is read to: strokes, notes and the images
// attached to them fit many times over; a larger file is not read, and reads as unreadable.
constexpr std::size_t kStoreBytes = std::size_t{256} << 20;

constexpr std::size_t kInlineLimit = 8192;

ApiError internal(std::string message) { return ApiError(code::internal, std::move(message)); }

std::string missing(std::string_view field) { return fmt::format("missing field `{}`", field); }

// Readers of one member each: a missing member gives none, a member of another type the error.
// Texts are moved out of the value being decoded: the decoders below own the value they read
// (the store file's parse), so its strings need not be copied.
std::expected<std::optional<std::string>, std::string> text_of(const Value& v, std::string_view key) {
  const Value* m = v.find(key);
  if (m == nullptr || m->is_null()) return std::nullopt;
  if (!m->is_string()) return std::unexpected(fmt::format("invalid type for `{}`, expected a string", key));
  return std::move(const_cast<Value*>(m)->as_string());
}

std::expected<std::optional<double>, std::string> double_of(const Value& v, std::string_view key) {
  const Value* m = v.find(key);
  if (m == nullptr || m->is_null()) return std::nullopt;
  if (!m->is_number()) return std::unexpected(fmt::format("invalid type for `{}`, expected a number", key));
  return m->to_f64();
}

std::expected<std::optional<std::uint32_t>, std::string> u32_of(const Value& v, std::string_view key) {
  const Value* m = v.find(key);
  if (m == nullptr || m->is_null()) return std::nullopt;
  const auto n = m->is_number() ? m->to_u64() : std::nullopt;
  if (!n || *n > 0xFFFFFFFFu) return std::unexpected(fmt::format("invalid value for `{}`, expected u32", key));
  return static_cast<std::uint32_t>(*n);
}

#define TRY_SET(target, expr)                                  \
  do {                                                         \
    auto got_ = (expr);                                        \
    if (!got_) return std::unexpected(std::move(got_.error())); \
    target = std::move(*got_);                                 \
  } while (false)

std::expected<std::string, std::string> required_text(const Value& v, std::string_view key) {
  std::optional<std::string> t;
  TRY_SET(t, text_of(v, key));
  if (!t) return std::unexpected(missing(key));
  return std::move(*t);
}

std::expected<std::optional<Viewport>, std::string> viewport_of(const Value& v) {
  const Value* m = v.find("viewport");
  if (m == nullptr || m->is_null()) return std::nullopt;
  if (!m->is_object()) return std::unexpected(std::string("invalid type for `viewport`, expected an object"));
  Viewport vp;
  std::optional<double> w, h;
  TRY_SET(w, double_of(*m, "width"));
  TRY_SET(h, double_of(*m, "height"));
  if (!w) return std::unexpected(missing("width"));
  if (!h) return std::unexpected(missing("height"));
  vp.width = *w;
  vp.height = *h;
  TRY_SET(vp.scroll_x, double_of(*m, "scrollX"));
  TRY_SET(vp.scroll_y, double_of(*m, "scrollY"));
  TRY_SET(vp.zoom, double_of(*m, "zoom"));
  return vp;
}

Value viewport_json(const Viewport& vp) {
  Object o;
  o.push_back("width", Value(vp.width));
  o.push_back("height", Value(vp.height));
  if (vp.scroll_x) o.push_back("scrollX", Value(*vp.scroll_x));
  if (vp.scroll_y) o.push_back("scrollY", Value(*vp.scroll_y));
  if (vp.zoom) o.push_back("zoom", Value(*vp.zoom));
  return Value(std::move(o));
}

std::expected<Anchor, std::string> anchor_from_json(const Value& v) {
  if (!v.is_object()) return std::unexpected(std::string("invalid type for `anchor`, expected an object"));
  std::string kind;
  TRY_SET(kind, required_text(v, "kind"));
  if (kind == "element") {
    ElementAnchor a;
    TRY_SET(a.selector, required_text(v, "selector"));
    std::optional<std::string> label;
    TRY_SET(label, text_of(v, "label"));
    a.label = label.value_or("");
    TRY_SET(a.viewport, viewport_of(v));
    return Anchor{a};
  }
  if (kind == "region") {
    RegionAnchor a;
    std::optional<std::uint32_t> page;
    std::optional<double> xf, yf;
    TRY_SET(page, u32_of(v, "page"));
    TRY_SET(xf, double_of(v, "xf"));
    TRY_SET(yf, double_of(v, "yf"));
    if (!page) return std::unexpected(missing("page"));
    if (!xf) return std::unexpected(missing("xf"));
    if (!yf) return std::unexpected(missing("yf"));
    a.page = *page;
    a.xf = *xf;
    a.yf = *yf;
    TRY_SET(a.wf, double_of(v, "wf"));
    TRY_SET(a.hf, double_of(v, "hf"));
    TRY_SET(a.viewport, viewport_of(v));
    return Anchor{a};
  }
  if (kind == "resource") {
    ResourceAnchor a;
    TRY_SET(a.viewport, viewport_of(v));
    return Anchor{a};
  }
  return std::unexpected(
      fmt::format("unknown variant `{}`, expected one of `element`, `region`, `resource`", kind));
}

std::expected<Reply, std::string> reply_from_json(const Value& v) {
  if (!v.is_object()) return std::unexpected(std::string("invalid type for a reply, expected an object"));
  Reply r;
  TRY_SET(r.operation_id, text_of(v, "operationId"));
  TRY_SET(r.text, required_text(v, "text"));
  TRY_SET(r.author, text_of(v, "author"));
  TRY_SET(r.created, required_text(v, "created"));
  return r;
}

Value reply_json(const Reply& r) {
  Object o;
  if (r.operation_id) o.push_back("operationId", Value(*r.operation_id));
  o.push_back("text", Value(r.text));
  if (r.author) o.push_back("author", Value(*r.author));
  o.push_back("created", Value(r.created));
  return Value(std::move(o));
}

Value legacy_json(const LegacyId& id) {
  if (const auto* n = std::get_if<std::uint64_t>(&id)) return Value(*n);
  return Value(std::get<std::string>(id));
}

std::expected<std::optional<LegacyId>, std::string> legacy_of(const Value& v) {
  const Value* m = v.find("legacyId");
  if (m == nullptr || m->is_null()) return std::nullopt;
  if (m->is_string()) return LegacyId{std::move(const_cast<Value*>(m)->as_string())};
  return records::legacy_id_from_json(*m);
}

// The system's text for an errno, as the store's messages carry it.
std::string sys(int e) { return orvex_fs::os_error_text(e); }

std::string replace_text(const orvex_fs::ReplaceError& e) { return orvex_fs::os_error_text(e.error); }

// The folder itself, open for the *at calls, made private (0700) with its missing parents.
std::expected<orvex_fs::Fd, ApiError> open_folder(const std::filesystem::path& folder) {
  if (auto made = orvex_fs::ensure_private_folder(folder); !made) {
    return std::unexpected(internal(fmt::format("mkdir {}: {}", folder.string(), orvex_fs::os_error_text(made.error()))));
  }
  const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(internal(fmt::format("mkdir {}: {}", folder.string(), sys(errno))));
  return orvex_fs::Fd(fd);
}

// The "attachments" folder, made when `create`; never a link in its place.
std::expected<orvex_fs::Fd, int> attachments_folder(const std::filesystem::path& folder, bool create) {
  const int base = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (base < 0) return std::unexpected(errno);
  orvex_fs::Fd base_fd(base);
  const std::filesystem::path parts[] = {"attachments"};
  return orvex_fs::open_folder_at(base_fd.get(), parts,
                                  create ? orvex_fs::MissingFolders::create : orvex_fs::MissingFolders::refuse, 0700);
}

// The whole regular file `name` of the open folder `dir`, never through a link; none when it
// cannot be read.
std::optional<std::string> read_entry(int dir, const std::string& name) {
  const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  orvex_fs::Fd file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  auto text = orvex_fs::read_to_end(fd, kStoreBytes);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// The name of an attachment of a context value when it is a valid attachment reference.
const std::string* attachment_ref(const Value& v) {
  const Object* o = v.if_object();
  if (o == nullptr || o->size() != 1) return nullptr;
  const Value* name = o->find("$attachment");
  if (name == nullptr || !name->is_string() || !records::valid_attachment_name(name->as_string())) return nullptr;
  return &name->as_string();
}

// The first annotation with `id`, resources in key order.
std::pair<Resource*, std::size_t> find_first(StoreFile& file, std::string_view id) {
  for (auto& [key, resource] : file.resources) {
    for (std::size_t i = 0; i < resource.annotations.size(); ++i) {
      if (resource.annotations[i].id == id) return {&resource, i};
    }
  }
  return {nullptr, 0};
}

bool valid_operation_id(std::string_view id) {
  if (id.empty() || id.size() > 128) return false;
  for (const char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// The file part of an import backup's name: every character that is not an ASCII letter or digit
// becomes "-" (a character of several bytes gives one "-").
std::string backup_stem(std::string_view source) {
  std::string out;
  for (std::size_t i = 0; i < source.size(); ++i) {
    const auto c = static_cast<unsigned char>(source[i]);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      out.push_back(static_cast<char>(c));
    } else if ((c & 0xC0) != 0x80) {
      out.push_back('-');
    }
  }
  return out;
}

// "%Y%m%dT%H%M%S%.3fZ" of now.
std::string backup_stamp() {
  std::string t = orvex_clock::utc_millis_text(std::chrono::system_clock::now());
  std::string out;
  for (const char c : t) {
    if (c != '-' && c != ':') out.push_back(c);
  }
  return out;
}

}  // namespace

std::string_view kind_name(ResourceKind kind) { return orvex_json::word_of(kind); }

std::string_view status_name(Status status) { return status == Status::resolved ? "resolved" : "open"; }

std::string Anchor::label() const {
  if (const auto* e = std::get_if<ElementAnchor>(&value)) return e->label;
  if (const auto* r = std::get_if<RegionAnchor>(&value)) return fmt::format("page {}", r->page);
  return "the whole";
}

namespace records {

Resource fresh(std::string key, std::string location) {
  Resource r;
  r.kind = resource::kind_of(key);
  r.key = std::move(key);
  r.location = std::move(location);
  return r;
}

Value to_json(const Anchor& anchor) {
  Object o;
  std::visit(
      [&](const auto& a) {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, ElementAnchor>) {
          o.push_back("kind", Value("element"));
          o.push_back("selector", Value(a.selector));
          o.push_back("label", Value(a.label));
        } else if constexpr (std::is_same_v<A, RegionAnchor>) {
          o.push_back("kind", Value("region"));
          o.push_back("page", Value(a.page));
          o.push_back("xf", Value(a.xf));
          o.push_back("yf", Value(a.yf));
          if (a.wf) o.push_back("wf", Value(*a.wf));
          if (a.hf) o.push_back("hf", Value(*a.hf));
        } else {
          o.push_back("kind", Value("resource"));
        }
        if (a.viewport) o.push_back("viewport", viewport_json(*a.viewport));
      },
      anchor.value);
  return Value(std::move(o));
}

Value to_json(const Annotation& a) {
  Object o;
  o.reserve(13);
  o.push_back("id", Value(a.id));
  if (a.legacy_id) o.push_back("legacyId", legacy_json(*a.legacy_id));
  o.push_back("resource", Value(a.resource));
  o.push_back("text", Value(a.text));
  o.push_back("status", Value(status_name(a.status)));
  o.push_back("created", Value(a.created));
  o.push_back("updated", Value(a.updated));
  if (a.author) o.push_back("author", Value(*a.author));
  o.push_back("anchor", to_json(a.anchor));
  if (a.unanchored) o.push_back("unanchored", Value(true));
  if (a.window) o.push_back("window", Value(*a.window));
  if (!a.replies.empty()) {
    Array replies;
    replies.reserve(a.replies.size());
    for (const Reply& r : a.replies) replies.push_back(reply_json(r));
    o.push_back("replies", Value(std::move(replies)));
  }
  if (a.context) o.push_back("context", Value(*a.context));
  return Value(std::move(o));
}

Value to_json(const Resource& r) {
  Object o;
  o.push_back("key", Value(r.key));
  o.push_back("kind", Value(kind_name(r.kind)));
  o.push_back("location", Value(r.location));
  if (r.title) o.push_back("title", Value(*r.title));
  Array list;
  list.reserve(r.annotations.size());
  for (const Annotation& a : r.annotations) list.push_back(to_json(a));
  o.push_back("annotations", Value(std::move(list)));
  return Value(std::move(o));
}

Value to_json(const StoreFile& f) {
  Object resources;
  for (const auto& [key, r] : f.resources) {
    if (!r.annotations.empty()) resources.push_back(key, to_json(r));
  }
  Object o;
  o.push_back("version", Value(1));
  o.push_back("resources", Value(std::move(resources)));
  return Value(std::move(o));
}

std::expected<Annotation, std::string> annotation_from_json(Value&& v) {
  if (!v.is_object()) return std::unexpected(std::string("invalid type for an annotation, expected an object"));
  Annotation a;
  TRY_SET(a.id, required_text(v, "id"));
  TRY_SET(a.legacy_id, legacy_of(v));
  TRY_SET(a.resource, required_text(v, "resource"));
  std::optional<std::string> text, status;
  TRY_SET(text, text_of(v, "text"));
  a.text = text.value_or("");
  TRY_SET(status, text_of(v, "status"));
  if (status) {
    TRY_SET(a.status, records::status_of(*status));
  }
  TRY_SET(a.created, required_text(v, "created"));
  TRY_SET(a.updated, required_text(v, "updated"));
  TRY_SET(a.author, text_of(v, "author"));
  const Value* anchor = v.find("anchor");
  if (anchor == nullptr) return std::unexpected(missing("anchor"));
  TRY_SET(a.anchor, anchor_from_json(*anchor));
  if (const Value* u = v.find("unanchored"); u != nullptr && !u->is_null()) {
    if (!u->is_bool()) return std::unexpected(std::string("invalid type for `unanchored`, expected a boolean"));
    a.unanchored = u->as_bool();
  }
  TRY_SET(a.window, text_of(v, "window"));
  if (const Value* rs = v.find("replies"); rs != nullptr && !rs->is_null()) {
    if (!rs->is_array()) return std::unexpected(std::string("invalid type for `replies`, expected an array"));
    for (const Value& r : rs->as_array()) {
      Reply reply;
      TRY_SET(reply, reply_from_json(r));
      a.replies.push_back(std::move(reply));
    }
  }
  if (const Value* c = v.find("context"); c != nullptr && !c->is_null()) {
    if (!c->is_object()) return std::unexpected(std::string("invalid type for `context`, expected an object"));
    a.context = std::move(const_cast<Value*>(c)->as_object());
  }
  return a;
}

std::expected<StoreFile, std::string> store_from_json(Value&& v) {
  if (!v.is_object()) return std::unexpected(std::string("invalid type: expected a store object"));
  StoreFile f;
  if (const Value* version = v.find("version"); version != nullptr) {
    const auto n = version->is_number() ? version->to_u64() : std::nullopt;
    if (!n || *n > 0xFFFFFFFFu) return std::unexpected(std::string("invalid value for `version`, expected u32"));
    f.version = static_cast<std::uint32_t>(*n);
  }
  if (const Value* rs = v.find("resources"); rs != nullptr && !rs->is_null()) {
    if (!rs->is_object()) return std::unexpected(std::string("invalid type for `resources`, expected an object"));
    for (const auto& [key, rv] : rs->as_object()) {
      if (!rv.is_object()) return std::unexpected(std::string("invalid type for a resource, expected an object"));
      Resource r;
      TRY_SET(r.key, required_text(rv, "key"));
      std::optional<std::string> kind, location;
      TRY_SET(kind, text_of(rv, "kind"));
      const std::optional<ResourceKind> named = kind ? orvex_json::from_word<ResourceKind>(*kind) : ResourceKind::Page;
      if (!named) {
        return std::unexpected(fmt::format("unknown variant `{}`, expected one of `page`, `file`, `app`", *kind));
      }
      r.kind = *named;
      TRY_SET(location, text_of(rv, "location"));
      r.location = location.value_or("");
      TRY_SET(r.title, text_of(rv, "title"));
      if (const Value* list = rv.find("annotations"); list != nullptr && !list->is_null()) {
        if (!list->is_array()) return std::unexpected(std::string("invalid type for `annotations`, expected an array"));
        r.annotations.reserve(list->as_array().size());
        for (const Value& av : list->as_array()) {
          Annotation a;
          TRY_SET(a, annotation_from_json(std::move(const_cast<Value&>(av))));
          r.annotations.push_back(std::move(a));
        }
      }
      f.resources.insert_or_assign(key, std::move(r));
    }
  }
  return f;
}

namespace {

// The store's pretty text written straight from the records, without a JSON value tree in
// between (every change rewrites the whole file): the same form as `to_pretty_string` of
// `to_json`, two spaces of indent per level.
class PrettyWriter {
 public:
  explicit PrettyWriter(std::string& out) : out_(out) {}

  void open(char bracket) {
    out_ += bracket;
    ++level_;
    first_ = true;
  }
  void close(char bracket) {
    --level_;
    if (!first_) line();
    out_ += bracket;
    first_ = false;
  }
  // Starts the next item of an array.
  void item() {
    if (!first_) out_ += ',';
    first_ = false;
    line();
  }
  // Starts the next member of an object.
  void next(std::string_view key) {
    item();
    orvex_json::write_string(out_, key);
    out_ += ": ";
  }
  void text(std::string_view key, std::string_view value) {
    next(key);
    orvex_json::write_string(out_, value);
  }
  void number(std::string_view key, double value) {
    next(key);
    orvex_json::write_double(out_, value);
  }
  void whole(std::string_view key, std::uint64_t value) {
    next(key);
    out_ += fmt::format_int(value).c_str();
  }
  void literal(std::string_view key, std::string_view value) {
    next(key);
    out_ += value;
  }
  // An object of any JSON values, at the current depth.
  void object(std::string_view key, const Object& o) {
    next(key);
    any_object(o);
  }

 private:
  void line() {
    out_ += '\n';
    out_.append(static_cast<std::size_t>(level_) * 2, ' ');
  }
  void any_object(const Object& o) {
    if (o.empty()) {
      out_ += "{}";
      first_ = false;
      return;
    }
    open('{');
    for (const auto& [k, v] : o) {
      next(k);
      any(v);
    }
    close('}');
  }
  void any(const Value& v) {
    if (const Object* o = v.if_object()) {
      any_object(*o);
    } else if (const Array* a = v.if_array()) {
      if (a->empty()) {
        out_ += "[]";
        first_ = false;
        return;
      }
      open('[');
      for (const Value& v2 : *a) {
        item();
        any(v2);
      }
      close(']');
    } else {
      orvex_json::write_value(out_, v);
      first_ = false;
    }
  }

  std::string& out_;
  int level_ = 0;
  bool first_ = true;
};

void write_viewport(PrettyWriter& w, const std::optional<Viewport>& vp) {
  if (!vp) return;
  w.next("viewport");
  w.open('{');
  w.number("width", vp->width);
  w.number("height", vp->height);
  if (vp->scroll_x) w.number("scrollX", *vp->scroll_x);
  if (vp->scroll_y) w.number("scrollY", *vp->scroll_y);
  if (vp->zoom) w.number("zoom", *vp->zoom);
  w.close('}');
}

void write_annotation(PrettyWriter& w, const Annotation& a) {
  w.open('{');
  w.text("id", a.id);
  if (a.legacy_id) {
    if (const auto* n = std::get_if<std::uint64_t>(&*a.legacy_id)) {
      w.whole("legacyId", *n);
    } else {
      w.text("legacyId", std::get<std::string>(*a.legacy_id));
    }
  }
  w.text("resource", a.resource);
  w.text("text", a.text);
  w.text("status", status_name(a.status));
  w.text("created", a.created);
  w.text("updated", a.updated);
  if (a.author) w.text("author", *a.author);
  w.next("anchor");
  w.open('{');
  std::visit(
      [&](const auto& an) {
        using A = std::decay_t<decltype(an)>;
        if constexpr (std::is_same_v<A, ElementAnchor>) {
          w.text("kind", "element");
          w.text("selector", an.selector);
          w.text("label", an.label);
        } else if constexpr (std::is_same_v<A, RegionAnchor>) {
          w.text("kind", "region");
          w.whole("page", an.page);
          w.number("xf", an.xf);
          w.number("yf", an.yf);
          if (an.wf) w.number("wf", *an.wf);
          if (an.hf) w.number("hf", *an.hf);
        } else {
          w.text("kind", "resource");
        }
        write_viewport(w, an.viewport);
      },
      a.anchor.value);
  w.close('}');
  if (a.unanchored) w.literal("unanchored", "true");
  if (a.window) w.text("window", *a.window);
  if (!a.replies.empty()) {
    w.next("replies");
    w.open('[');
    for (const Reply& r : a.replies) {
      w.item();
      w.open('{');
      if (r.operation_id) w.text("operationId", *r.operation_id);
      w.text("text", r.text);
      if (r.author) w.text("author", *r.author);
      w.text("created", r.created);
      w.close('}');
    }
    w.close(']');
  }
  if (a.context) w.object("context", *a.context);
  w.close('}');
}

}  // namespace

std::string serialize(const StoreFile& f) {
  std::string out;
  out.reserve(1024);
  PrettyWriter w(out);
  w.open('{');
  w.whole("version", 1);
  w.next("resources");
  w.open('{');
  for (const auto& [key, r] : f.resources) {
    if (r.annotations.empty()) continue;
    w.next(key);
    w.open('{');
    w.text("key", r.key);
    w.text("kind", kind_name(r.kind));
    w.text("location", r.location);
    if (r.title) w.text("title", *r.title);
    w.next("annotations");
    w.open('[');
    for (const Annotation& a : r.annotations) {
      w.item();
      write_annotation(w, a);
    }
    w.close(']');
    w.close('}');
  }
  w.close('}');
  w.close('}');
  return out;
}

std::expected<Anchor, std::string> anchor_from_json(const Value& v) { return annotations::anchor_from_json(v); }

std::expected<LegacyId, std::string> legacy_id_from_json(const Value& v) {
  if (v.is_string()) return LegacyId{v.as_string()};
  if (v.is_number()) {
    // A whole number written without a fraction or exponent, within 64 bits.
    const std::string& t = v.number_text();
    if (t.find_first_of(".eE-") == std::string::npos) {
      if (auto n = v.to_u64()) return LegacyId{*n};
    }
  }
  return std::unexpected(std::string("data did not match any variant of untagged enum LegacyId"));
}

std::expected<Status, std::string> status_of(std::string_view text) {
  if (text == "open") return Status::open;
  if (text == "resolved") return Status::resolved;
  return std::unexpected(fmt::format("unknown variant `{}`, expected `open` or `resolved`", text));
}

std::string now_text() { return orvex_clock::utc_seconds_text(std::chrono::system_clock::now()); }

bool valid_attachment_name(std::string_view name) {
  if (name.empty() || name.size() > 128 || name.front() == '.') return false;
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace records

Store Store::of(orvex_host::host::Host& host, CanonicalUrl canonical_url) {
  return Store(host.settings().path().parent_path() / "annotations", canonical_url);
}

namespace {

// A store file's identity as `stat` gives it; `absent` while there is no file.
struct Identity {
  bool absent = true;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modified_ns = 0;
  friend bool operator==(const Identity&, const Identity&) = default;
};

Identity identity_of(const struct stat& st) {
  return Identity{false, st.st_dev, st.st_ino, st.st_size,
                  static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// The snapshots this process read or wrote last, by store path, the newest last. A few only: a
// process that opens many folders (a test run) keeps the latest, not every one.
struct Kept {
  std::string path;
  Identity identity;
  std::shared_ptr<const Snapshot> snapshot;
};
constexpr std::size_t kKeptFiles = 4;
std::mutex KEPT_LOCK;
std::vector<Kept> KEPT;

std::shared_ptr<const Snapshot> kept(const std::string& path, const Identity& identity) {
  std::lock_guard guard(KEPT_LOCK);
  for (const Kept& k : KEPT) {
    if (k.path == path) return k.identity == identity ? k.snapshot : nullptr;
  }
  return nullptr;
}

void keep(std::string path, std::optional<Identity> identity, std::shared_ptr<const Snapshot> snapshot) {
  std::lock_guard guard(KEPT_LOCK);
  std::erase_if(KEPT, [&](const Kept& k) { return k.path == path; });
  // A file whose identity could not be read is read again at the next call.
  if (!identity) return;
  if (KEPT.size() == kKeptFiles) KEPT.erase(KEPT.begin());
  KEPT.push_back(Kept{std::move(path), *identity, std::move(snapshot)});
}

// The store file read and parsed; `seen`, when given, gets the identity of what was read.
std::expected<StoreFile, ApiError> read_store(const std::filesystem::path& folder, Identity* seen) {
  const std::filesystem::path path = folder / "store.json";
  // The store file is opened without following a link: a link standing in its place is refused,
  // so nothing is ever read (or later written) through it.
  // Without blocking either: a FIFO in its place opens at once, and is refused below.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  const auto cannot = [&](int e) {
    return internal(fmt::format("Cannot read annotations {}: {}. Existing history was not changed.", path.string(), sys(e)));
  };
  if (fd < 0) {
    const int e = errno;
    struct stat st {};
    if (e == ENOENT && ::lstat(path.c_str(), &st) != 0 && errno == ENOENT) {
      if (seen != nullptr) *seen = Identity{};
      return StoreFile{};
    }
    return std::unexpected(cannot(e));
  }
  orvex_fs::Fd file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(cannot(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(cannot(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
  if (seen != nullptr) *seen = identity_of(st);
  auto read = orvex_fs::read_to_end(fd, kStoreBytes);
  if (!read) return std::unexpected(cannot(read.error().value()));
  std::string text = std::move(*read);
  const auto unreadable = [&](const std::string& why) {
    const std::filesystem::path copy = folder / "store.json.unreadable";
    struct stat st {};
    if (::lstat(copy.c_str(), &st) != 0 && errno == ENOENT) {
      // Written whole or not at all, never over an existing copy.
      const int out = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (out >= 0) {
        orvex_fs::Fd out_fd(out);
        (void)orvex_fs::write_all(out, text);
      }
    }
    return internal(fmt::format(
        "Cannot read annotation history: {}. Existing history was not changed; restore a valid store before retrying.",
        why));
  };
  auto value = orvex_json::read(text);
  if (!value) return std::unexpected(unreadable(value.error().to_string()));
  auto parsed = records::store_from_json(std::move(*value));
  if (!parsed) return std::unexpected(unreadable(parsed.error()));
  if (parsed->version != 1) {
    return std::unexpected(internal(
        fmt::format("Unsupported annotation store version {}. Existing history was not changed.", parsed->version)));
  }
  return std::move(*parsed);
}

}  // namespace

Snapshot::Snapshot(StoreFile held) : file(std::move(held)) {
  for (const auto& [key, resource] : file.resources) {
    for (std::size_t i = 0; i < resource.annotations.size(); ++i) {
      by_id.try_emplace(resource.annotations[i].id, &resource, i);
    }
  }
}

const Annotation* Snapshot::find(std::string_view id) const {
  const auto it = by_id.find(id);
  return it == by_id.end() ? nullptr : &it->second.first->annotations[it->second.second];
}

std::expected<StoreFile, ApiError> Store::read() const {
  auto file = read_store(folder_, nullptr);
  if (!file) return std::unexpected(std::move(file.error()));
  return std::move(*file);
}

std::expected<std::shared_ptr<const Snapshot>, ApiError> Store::current() const {
  const std::string path = store_path().string();
  struct stat st {};
  const bool seen = ::lstat(path.c_str(), &st) == 0;
  if (seen || errno == ENOENT) {
    if (auto held = kept(path, seen ? identity_of(st) : Identity{})) return held;
  }
  Identity identity;
  auto file = read_store(folder_, &identity);
  if (!file) return std::unexpected(std::move(file.error()));
  auto made = std::make_shared<const Snapshot>(std::move(*file));
  keep(path, identity, made);
  return made;
}

std::expected<void, ApiError> Store::write(StoreFile& file) const {
  std::erase_if(file.resources, [](const auto& entry) { return entry.second.annotations.empty(); });
  auto folder = open_folder(folder_);
  if (!folder) return std::unexpected(folder.error());
  const std::string text = records::serialize(file);
  auto written = orvex_fs::write_file_atomic_at(folder->get(), "store.json", text, 0600);
  if (!written) {
    const auto& e = written.error();
    if (e.step == orvex_fs::ReplaceStep::rename) {
      return std::unexpected(internal(fmt::format("rename into {}: {}", store_path().string(), replace_text(e))));
    }
    const std::filesystem::path temporary = e.temporary.empty() ? folder_ / "store.json.tmp" : folder_ / e.temporary;
    return std::unexpected(internal(fmt::format("write {}: {}", temporary.string(), replace_text(e))));
  }
  // What was written is what the next reader gets, without reading it back; the folder's file lock
  // (held by every writer) keeps another process from replacing it before its identity is taken.
  struct stat st {};
  std::optional<Identity> identity;
  if (::fstatat(folder->get(), "store.json", &st, AT_SYMLINK_NOFOLLOW) == 0) identity = identity_of(st);
  keep(store_path().string(), identity, identity ? std::make_shared<const Snapshot>(StoreFile(file)) : nullptr);
  return {};
}

std::expected<void, ApiError> Store::migrate_locked(StoreFile& file) const {
  const auto found = migrate::fold(folder_, file, canonical_url_);
  if (found.empty()) return {};
  if (auto written = write(file); !written) return written;
  migrate::retire(folder_, found);
  return {};
}

// Runs `body(file)` under WRITE and the folder's file lock, on the file read afresh and migrated.
template <typename Change>
auto Store::change(Change&& body) const {
  using Result = decltype(body(std::declval<StoreFile&>()));
  std::lock_guard guard(WRITE);
  if (auto made = orvex_fs::ensure_private_folder(folder_); !made) {
    return Result(std::unexpected(
        internal(fmt::format("mkdir {}: {}", folder_.string(), orvex_fs::os_error_text(made.error())))));
  }
  auto lock = orvex_fs::FileLock::acquire(store_path());
  if (!lock) {
    return Result(std::unexpected(
        internal(fmt::format("lock {}: {}", store_path().string(), orvex_fs::os_error_text(lock.error())))));
  }
  // A temporary left by a writer that died holds a copy that may have lost its removals since.
  orvex_fs::sweep_leftovers(store_path());
  auto held = current();
  if (!held) return Result(std::unexpected(held.error()));
  StoreFile file = (*held)->file;
  if (auto migrated = migrate_locked(file); !migrated) return Result(std::unexpected(migrated.error()));
  return body(file);
}

std::expected<std::shared_ptr<const Snapshot>, ApiError> Store::snapshot() const {
  orvex_fs::sweep_leftovers(store_path());
  if (!migrate::legacy_files(folder_).empty()) {
    auto folded = change([](StoreFile&) -> std::expected<void, ApiError> { return {}; });
    if (!folded) return std::unexpected(folded.error());
  }
  return current();
}

std::expected<StoreFile, ApiError> Store::load() const {
  auto held = snapshot();
  if (!held) return std::unexpected(held.error());
  return (*held)->file;
}

std::expected<std::optional<Resource>, ApiError> Store::resource(std::string_view key) const {
  auto held = snapshot();
  if (!held) return std::unexpected(held.error());
  const auto it = (*held)->file.resources.find(std::string(key));
  if (it == (*held)->file.resources.end()) return std::optional<Resource>{};
  return std::optional<Resource>(it->second);
}

std::expected<std::vector<Annotation>, ApiError> Store::annotations(std::string_view key) const {
  auto r = resource(key);
  if (!r) return std::unexpected(r.error());
  if (!*r) return std::vector<Annotation>{};
  return std::move((*r)->annotations);
}

std::expected<std::optional<Annotation>, ApiError> Store::get(std::string_view id) const {
  auto held = snapshot();
  if (!held) return std::unexpected(held.error());
  const Annotation* found = (*held)->find(id);
  if (found == nullptr) return std::optional<Annotation>{};
  return std::optional<Annotation>(*found);
}

std::expected<std::vector<Resource>, ApiError> Store::all() const {
  auto held = snapshot();
  if (!held) return std::unexpected(held.error());
  std::vector<Resource> out;
  out.reserve((*held)->file.resources.size());
  for (const auto& [key, r] : (*held)->file.resources) out.push_back(r);
  return out;
}

std::expected<Annotation, ApiError> Store::record(const std::string& key, records::NewAnnotation n) const {
  Annotation a;
  a.id = orvex_hash::Uuid::new_v4().to_string();
  const std::string now = records::now_text();
  if (n.context) {
    for (auto& [name, value] : n.context->members()) {
      if (!value.is_string() || value.as_string().size() <= kInlineLimit) continue;
      const std::string file_name = a.id + "." + name;
      if (!records::valid_attachment_name(file_name)) continue;
      const std::filesystem::path attachments = folder_ / "attachments";
      if (auto made = orvex_fs::ensure_private_folder(folder_); !made) {
        return std::unexpected(
            internal(fmt::format("mkdir {}: {}", attachments.string(), orvex_fs::os_error_text(made.error()))));
      }
      auto dir = attachments_folder(folder_, true);
      if (!dir) return std::unexpected(internal(fmt::format("mkdir {}: {}", attachments.string(), sys(dir.error()))));
      auto written = orvex_fs::write_file_atomic_at(dir->get(), file_name, value.as_string(), 0600);
      if (!written) {
        return std::unexpected(internal(
            fmt::format("write {}: {}", (attachments / file_name).string(), replace_text(written.error()))));
      }
      Object ref;
      ref.push_back("$attachment", Value(file_name));
      value = Value(std::move(ref));
    }
  }
  a.created = n.created.value_or(now);
  a.updated = a.created;
  a.anchor = std::move(n.anchor);
  a.text = std::move(n.text);
  a.status = n.status;
  a.author = std::move(n.author);
  a.replies = std::move(n.replies);
  a.context = std::move(n.context);
  a.legacy_id = std::move(n.legacy_id);
  a.resource = key;
  return a;
}

std::expected<Annotation, ApiError> Store::add(const std::string& key, const std::string& location,
                                               records::NewAnnotation n) const {
  auto made = record(key, std::move(n));
  if (!made) return std::unexpected(made.error());
  return change([&](StoreFile& file) -> std::expected<Annotation, ApiError> {
    auto it = file.resources.find(key);
    if (it == file.resources.end()) it = file.resources.emplace(key, records::fresh(key, location)).first;
    it->second.annotations.push_back(*made);
    if (auto written = write(file); !written) return std::unexpected(written.error());
    return std::move(*made);
  });
}

std::expected<std::optional<Annotation>, ApiError> Store::reply(std::string_view id, Reply r) const {
  if (r.operation_id) {
    if (!valid_operation_id(*r.operation_id)) {
      return std::unexpected(
          ApiError(code::invalid_args, "a reply operationId is 1–128 letters, digits, hyphens or underscores"));
    }
    r.text = std::string(orvex_text::trim(r.text));
    if (r.author && orvex_text::trim(*r.author).empty()) r.author.reset();
    if (r.text.empty()) return std::unexpected(ApiError(code::invalid_args, "a reply needs text"));
  }
  return change([&](StoreFile& file) -> std::expected<std::optional<Annotation>, ApiError> {
    auto [resource, at] = find_first(file, id);
    if (resource == nullptr) return std::optional<Annotation>{};
    Annotation& a = resource->annotations[at];
    if (r.operation_id) {
      for (const Reply& earlier : a.replies) {
        if (earlier.operation_id != r.operation_id) continue;
        if (earlier.text == r.text && earlier.author == r.author) return std::optional<Annotation>(a);
        return std::unexpected(ApiError(code::conflict, "reply operationId already has a different payload"));
      }
    }
    a.updated = records::now_text();
    a.replies.push_back(std::move(r));
    Annotation copy = a;
    if (auto written = write(file); !written) return std::unexpected(written.error());
    return std::optional<Annotation>(std::move(copy));
  });
}

std::expected<std::optional<Annotation>, ApiError> Store::set_status(std::string_view id, Status status) const {
  return change([&](StoreFile& file) -> std::expected<std::optional<Annotation>, ApiError> {
    auto [resource, at] = find_first(file, id);
    if (resource == nullptr) return std::optional<Annotation>{};
    Annotation& a = resource->annotations[at];
    if (a.status == status) return std::optional<Annotation>(a);
    a.status = status;
    a.updated = records::now_text();
    Annotation copy = a;
    if (auto written = write(file); !written) return std::unexpected(written.error());
    return std::optional<Annotation>(std::move(copy));
  });
}

std::expected<std::optional<Annotation>, ApiError> Store::remove(std::string_view id) const {
  auto removed = change([&](StoreFile& file) -> std::expected<std::optional<Annotation>, ApiError> {
    auto [resource, at] = find_first(file, id);
    if (resource == nullptr) return std::optional<Annotation>{};
    Annotation gone = std::move(resource->annotations[at]);
    resource->annotations.erase(resource->annotations.begin() + static_cast<std::ptrdiff_t>(at));
    if (auto written = write(file); !written) return std::unexpected(written.error());
    return std::optional<Annotation>(std::move(gone));
  });
  if (removed && *removed) drop_attachments({**removed});
  return removed;
}

// After a change that took `gone` out of `file`: the file written when anything went, and how many
// went; on a failed write nothing went (no attachment is dropped).
std::expected<std::size_t, ApiError> Store::write_removed(StoreFile& file, std::vector<Annotation>& gone) const {
  if (!gone.empty()) {
    if (auto written = write(file); !written) {
      gone.clear();
      return std::unexpected(written.error());
    }
  }
  return gone.size();
}

std::expected<std::size_t, ApiError> Store::clear_resource(std::string_view key) const {
  std::vector<Annotation> gone;
  auto cleared = change([&](StoreFile& file) -> std::expected<std::size_t, ApiError> {
    auto it = file.resources.find(std::string(key));
    if (it == file.resources.end()) return std::size_t{0};
    gone = std::move(it->second.annotations);
    file.resources.erase(it);
    return write_removed(file, gone);
  });
  drop_attachments(gone);
  return cleared;
}

std::expected<std::size_t, ApiError> Store::clear_window(std::string_view window) const {
  std::vector<Annotation> gone;
  auto cleared = change([&](StoreFile& file) -> std::expected<std::size_t, ApiError> {
    for (auto& [key, r] : file.resources) {
      std::vector<Annotation> kept;
      for (Annotation& a : r.annotations) {
        if (a.window && *a.window == window) {
          gone.push_back(std::move(a));
        } else {
          kept.push_back(std::move(a));
        }
      }
      r.annotations = std::move(kept);
    }
    return write_removed(file, gone);
  });
  drop_attachments(gone);
  return cleared;
}

std::expected<bool, ApiError> Store::apply_page(const Target& target, const std::vector<page::PageItem>& items,
                                                const std::vector<std::string>& removed) const {
  std::vector<Annotation> gone;
  auto applied = change([&](StoreFile& file) -> std::expected<bool, ApiError> {
    auto it = file.resources.find(target.key);
    if (it == file.resources.end()) {
      Resource fresh;
      fresh.key = target.key;
      fresh.kind = target.kind;
      it = file.resources.emplace(target.key, std::move(fresh)).first;
    }
    Resource& resource = it->second;
    for (const Annotation& a : resource.annotations) {
      if (std::find(removed.begin(), removed.end(), a.id) != removed.end()) gone.push_back(a);
    }
    const bool changed = page::apply(resource, items, removed, target.window);
    bool described = false;
    if (!target.location.empty() && target.location != resource.location) {
      resource.location = target.location;
      described = true;
    }
    if (target.title && resource.title != target.title) {
      resource.title = target.title;
      described = true;
    }
    if (!changed && !(described && !resource.annotations.empty())) {
      gone.clear();
      return false;
    }
    if (auto written = write(file); !written) {
      gone.clear();
      return std::unexpected(written.error());
    }
    return true;
  });
  drop_attachments(gone);
  return applied;
}

std::expected<Imported, ApiError> Store::import(std::string_view source, const Value& payload,
                                                std::vector<ImportRecord> list) const {
  Imported out;
  if (!list.empty()) {
    const std::filesystem::path legacy = folder_ / "legacy";
    if (auto made = orvex_fs::ensure_private_folder(legacy); !made) {
      return std::unexpected(internal(fmt::format("mkdir {}: {}", legacy.string(), orvex_fs::os_error_text(made.error()))));
    }
    const std::string text = orvex_json::to_pretty_string(payload);
    const std::string stem = backup_stem(source) + "-" + backup_stamp();
    // Two imports within one millisecond would share the name; the later one takes the next free
    // "-2", "-3", ... so that no backup replaces another.
    for (int n = 1;; ++n) {
      const std::filesystem::path path = legacy / (n == 1 ? stem + ".json" : fmt::format("{}-{}.json", stem, n));
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd < 0 && errno == EEXIST) continue;
      if (fd < 0) return std::unexpected(internal(fmt::format("write {}: {}", path.string(), sys(errno))));
      orvex_fs::Fd file(fd);
      if (!orvex_fs::write_all(fd, text)) {
        const int e = errno;
        ::unlink(path.c_str());
        return std::unexpected(internal(fmt::format("write {}: {}", path.string(), sys(e))));
      }
      out.backup = path;
      break;
    }
  }
  std::vector<std::pair<const ImportRecord*, Annotation>> built;
  built.reserve(list.size());
  for (ImportRecord& r : list) {
    auto a = record(r.key, std::move(r.annotation));
    if (!a) return std::unexpected(a.error());
    built.emplace_back(&r, std::move(*a));
  }
  std::vector<Annotation> skipped;
  auto done = change([&](StoreFile& file) -> std::expected<void, ApiError> {
    for (auto& [r, a] : built) {
      auto it = file.resources.find(r->key);
      if (it == file.resources.end()) it = file.resources.emplace(r->key, records::fresh(r->key, r->location)).first;
      auto& held = it->second.annotations;
      const bool duplicate =
          a.legacy_id && std::any_of(held.begin(), held.end(), [&](const Annotation& h) { return h.legacy_id == a.legacy_id; });
      if (duplicate) {
        skipped.push_back(std::move(a));
        continue;
      }
      held.push_back(a);
      out.annotations.push_back(std::move(a));
    }
    if (!out.annotations.empty()) {
      if (auto written = write(file); !written) return std::unexpected(written.error());
    }
    return {};
  });
  if (!done) return std::unexpected(done.error());
  out.skipped = skipped.size();
  drop_attachments(skipped);
  return out;
}

Object Store::unstash(const Object& context) const {
  std::optional<std::expected<orvex_fs::Fd, int>> dir;  // opened at the first reference
  Object out;
  out.reserve(context.size());
  for (const auto& [key, value] : context) {
    const std::string* name = attachment_ref(value);
    if (name == nullptr) {
      out.push_back(key, value);
      continue;
    }
    if (!dir) dir = attachments_folder(folder_, false);
    auto text = *dir ? read_entry(dir->value().get(), *name) : std::nullopt;
    out.push_back(key, text ? Value(std::move(*text)) : Value());
  }
  return out;
}

void Store::drop_attachments(const std::vector<Annotation>& list) const {
  std::optional<orvex_fs::Fd> dir;
  for (const Annotation& a : list) {
    if (!a.context) continue;
    for (const auto& [key, value] : *a.context) {
      const Object* o = value.if_object();
      const Value* name = o != nullptr ? o->find("$attachment") : nullptr;
      if (name == nullptr || !name->is_string() || !records::valid_attachment_name(name->as_string())) continue;
      if (!dir) {
        auto opened = attachments_folder(folder_, false);
        if (!opened) return;
        dir = std::move(*opened);
      }
      (void)::unlinkat(dir->get(), name->as_string().c_str(), 0);
    }
  }
}

}  // namespace orvex_canvas::annotations
