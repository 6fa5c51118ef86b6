#include "libs/sourcebook/sb-embed/tokenizer.h"

#include <re2/re2.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <optional>
#include <unordered_map>
#include <utility>
#include <variant>

#include "libs/platform/fs/file.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/text/base64.h"
#include "libs/platform/text/white_space.h"

namespace sb_embed::tokenizer {
namespace {

using orvex_json::Value;

// A character no piece covers scores this much below the lowest piece.
constexpr float kUnknownPenalty = 10.0f;

std::string unreadable(std::string what) { return "its tokenizer uses " + what + ", which this build does not read"; }

// The text with every invalid UTF-8 stretch replaced by U+FFFD.
std::string valid_text(std::string_view text) {
  if (orvex_json::valid_utf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    if (*p < 0x80) {
      out += static_cast<char>(*p++);
      continue;
    }
    const std::size_t length = orvex_json::utf8_sequence_length(p, end);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      p += orvex_json::utf8_invalid_stretch(p, end);
      continue;
    }
    out.append(reinterpret_cast<const char*>(p), length);
    p += length;
  }
  return out;
}

// The length of the character at s[at] in valid UTF-8.
std::size_t char_length(std::string_view s, std::size_t at) {
  const auto lead = static_cast<unsigned char>(s[at]);
  const std::size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  return std::min(length, s.size() - at);
}

// sentencepiece's precompiled character map: a 32-bit little-endian size of the trie in bytes,
// the trie (a double array of 32-bit units), then the replacement strings, each ended by a zero
// byte, which the trie's values point into.
class CharsMap {
 public:
  static std::expected<CharsMap, std::string> parse(std::string_view blob) {
    if (blob.size() < 4) return std::unexpected(std::string("its tokenizer's character map is cut short"));
    std::uint32_t trie_bytes = 0;
    for (int i = 3; i >= 0; --i) trie_bytes = (trie_bytes << 8) | static_cast<unsigned char>(blob[i]);
    if (trie_bytes % 4 != 0 || trie_bytes == 0 || trie_bytes > blob.size() - 4) {
      return std::unexpected(std::string("its tokenizer's character map is damaged"));
    }
    CharsMap map;
    map.units_.resize(trie_bytes / 4);
    std::memcpy(map.units_.data(), blob.data() + 4, trie_bytes);
    if constexpr (std::endian::native == std::endian::big) {
      for (std::uint32_t& unit : map.units_) unit = std::byteswap(unit);
    }
    map.strings_ = std::string(blob.substr(4 + trie_bytes));
    return map;
  }

  // Appends the text with each longest match replaced; a character without one stays.
  void apply(std::string_view text, std::string& out) const {
    std::size_t at = 0;
    while (at < text.size()) {
      const auto [replacement, consumed] = longest(text.substr(at));
      if (consumed > 0) {
        out.append(replacement);
        at += consumed;
      } else {
        const std::size_t length = char_length(text, at);
        out.append(text.substr(at, length));
        at += length;
      }
    }
  }

 private:
  static std::uint32_t offset(std::uint32_t unit) { return (unit >> 10) << ((unit & (1u << 9)) >> 6); }
  static bool has_leaf(std::uint32_t unit) { return ((unit >> 8) & 1) == 1; }
  static std::uint32_t label(std::uint32_t unit) { return unit & ((1u << 31) | 0xFF); }
  static std::uint32_t value(std::uint32_t unit) { return unit & ((1u << 31) - 1); }

  // The replacement of the longest key that starts the text, and the key's length; 0 for none.
  std::pair<std::string_view, std::size_t> longest(std::string_view key) const {
    std::size_t best_length = 0;
    std::uint32_t best_value = 0;
    std::size_t node = offset(units_[0]);
    for (std::size_t i = 0; i < key.size(); ++i) {
      const auto byte = static_cast<unsigned char>(key[i]);
      node ^= byte;
      if (node >= units_.size()) break;
      const std::uint32_t unit = units_[node];
      if (label(unit) != byte) break;
      node ^= offset(unit);
      if (has_leaf(unit)) {
        if (node >= units_.size()) break;
        best_length = i + 1;
        best_value = value(units_[node]);
      }
    }
    if (best_length == 0 || best_value >= strings_.size()) return {{}, 0};
    const char* start = strings_.data() + best_value;
    const std::size_t room = strings_.size() - best_value;
    const void* zero = std::memchr(start, '\0', room);
    const std::size_t length = zero != nullptr ? static_cast<const char*>(zero) - start : room;
    return {std::string_view(start, length), best_length};
  }

  std::vector<std::uint32_t> units_;
  std::string strings_;
};

struct Replace {
  std::optional<std::string> literal;
  std::shared_ptr<RE2> pattern;
  std::string content;
};
struct Strip {
  bool left = true;
  bool right = true;
};
using Normalizer = std::variant<CharsMap, Replace, Strip>;

struct Metaspace {
  std::string replacement = "\xE2\x96\x81";  // "▁"
  enum class Prepend : std::uint8_t { always, first, never } prepend = Prepend::always;
  bool split = true;
};
struct WhitespaceSplit {};
using PreTokenizer = std::variant<Metaspace, WhitespaceSplit>;

std::string type_of(const Value& step) {
  const std::string* type = step.string_at("type");
  return type != nullptr ? *type : std::string();
}

std::expected<void, std::string> add_normalizers(const Value& step, std::vector<Normalizer>& out) {
  if (step.is_null()) return {};
  if (!step.is_object()) return std::unexpected(std::string("its tokenizer's normalizer is not an object"));
  const std::string type = type_of(step);
  if (type == "Sequence") {
    const Value* list = step.find("normalizers");
    if (list == nullptr || !list->is_array()) return std::unexpected(std::string("its tokenizer's normalizer sequence has no list"));
    for (const Value& inner : list->as_array()) {
      if (auto added = add_normalizers(inner, out); !added) return added;
    }
    return {};
  }
  if (type == "Precompiled") {
    const std::string* map = step.string_at("precompiled_charsmap");
    if (map == nullptr) return std::unexpected(std::string("its tokenizer has no precompiled character map"));
    auto bytes = orvex_text::base64_decode(*map);
    if (!bytes) return std::unexpected("its tokenizer's character map is not base64: " + bytes.error().to_string());
    auto parsed = CharsMap::parse(*bytes);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    out.emplace_back(std::move(*parsed));
    return {};
  }
  if (type == "Replace") {
    Replace replace;
    const std::string* content = step.string_at("content");
    const Value* pattern = step.find("pattern");
    if (content == nullptr || pattern == nullptr || !pattern->is_object()) {
      return std::unexpected(std::string("its tokenizer's Replace normalizer has no pattern or content"));
    }
    replace.content = *content;
    if (const std::string* literal = pattern->string_at("String")) {
      if (literal->empty()) return std::unexpected(std::string("its tokenizer's Replace normalizer has an empty pattern"));
      replace.literal = *literal;
    } else if (const std::string* regex = pattern->string_at("Regex")) {
      RE2::Options options;
      options.set_log_errors(false);
      replace.pattern = std::make_shared<RE2>(*regex, options);
      if (!replace.pattern->ok()) return std::unexpected(unreadable("the pattern " + orvex_json::quoted(*regex)));
      // The content is put in as it stands: RE2's rewrite reads backslashes.
      std::string rewrite;
      for (char c : replace.content) {
        if (c == '\\') rewrite += '\\';
        rewrite += c;
      }
      replace.content = std::move(rewrite);
    } else {
      return std::unexpected(std::string("its tokenizer's Replace normalizer has no pattern"));
    }
    out.emplace_back(std::move(replace));
    return {};
  }
  if (type == "Strip") {
    Strip strip;
    if (const Value* left = step.find("strip_left"); left != nullptr && left->is_bool()) strip.left = left->as_bool();
    if (const Value* right = step.find("strip_right"); right != nullptr && right->is_bool()) strip.right = right->as_bool();
    out.emplace_back(strip);
    return {};
  }
  return std::unexpected(unreadable("the normalizer " + orvex_json::quoted(type)));
}

std::expected<void, std::string> add_pre_tokenizers(const Value& step, std::vector<PreTokenizer>& out) {
  if (step.is_null()) return {};
  if (!step.is_object()) return std::unexpected(std::string("its tokenizer's pre-tokenizer is not an object"));
  const std::string type = type_of(step);
  if (type == "Sequence") {
    const Value* list = step.find("pretokenizers");
    if (list == nullptr || !list->is_array()) return std::unexpected(std::string("its tokenizer's pre-tokenizer sequence has no list"));
    for (const Value& inner : list->as_array()) {
      if (auto added = add_pre_tokenizers(inner, out); !added) return added;
    }
    return {};
  }
  if (type == "WhitespaceSplit") {
    out.emplace_back(WhitespaceSplit{});
    return {};
  }
  if (type == "Metaspace") {
    Metaspace meta;
    if (const std::string* replacement = step.string_at("replacement")) {
      if (replacement->empty()) return std::unexpected(std::string("its tokenizer's Metaspace has no replacement"));
      meta.replacement = *replacement;
    }
    if (const Value* prefix = step.find("add_prefix_space"); prefix != nullptr && prefix->is_bool()) {
      meta.prepend = prefix->as_bool() ? Metaspace::Prepend::always : Metaspace::Prepend::never;
    }
    if (const std::string* scheme = step.string_at("prepend_scheme")) {
      if (*scheme == "always") {
        meta.prepend = Metaspace::Prepend::always;
      } else if (*scheme == "first") {
        meta.prepend = Metaspace::Prepend::first;
      } else if (*scheme == "never") {
        meta.prepend = Metaspace::Prepend::never;
      } else {
        return std::unexpected(unreadable("the Metaspace prepend scheme " + orvex_json::quoted(*scheme)));
      }
    }
    if (const Value* split = step.find("split"); split != nullptr && split->is_bool()) meta.split = split->as_bool();
    out.emplace_back(std::move(meta));
    return {};
  }
  return std::unexpected(unreadable("the pre-tokenizer " + orvex_json::quoted(type)));
}

// The pieces' byte strings in a trie laid out flat: each node's edges lie side by side, sorted by
// byte.
class PieceTrie {
 public:
  void build(const std::vector<std::string>& pieces, const std::vector<float>& scores) {
    std::vector<std::uint32_t> order(pieces.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return pieces[a] < pieces[b]; });
    nodes_.assign(1, Node{});
    edges_.clear();
    struct Range {
      std::size_t lo, hi, depth;
      std::uint32_t node;
    };
    std::vector<Range> pending{{0, order.size(), 0, 0}};
    while (!pending.empty()) {
      const Range range = pending.back();
      pending.pop_back();
      std::size_t lo = range.lo;
      // Sorted, a piece that ends here comes first; a repeated piece keeps its first id.
      if (lo < range.hi && pieces[order[lo]].size() == range.depth) {
        nodes_[range.node].piece = static_cast<std::int32_t>(order[lo]);
        nodes_[range.node].score = scores[order[lo]];
        while (lo < range.hi && pieces[order[lo]].size() == range.depth) ++lo;
      }
      nodes_[range.node].first_edge = static_cast<std::uint32_t>(edges_.size());
      std::size_t count = 0;
      for (std::size_t at = lo; at < range.hi;) {
        const auto byte = static_cast<unsigned char>(pieces[order[at]][range.depth]);
        std::size_t end = at;
        while (end < range.hi && static_cast<unsigned char>(pieces[order[end]][range.depth]) == byte) ++end;
        const auto child = static_cast<std::uint32_t>(nodes_.size());
        nodes_.push_back(Node{});
        edges_.push_back(Edge{byte, child});
        pending.push_back(Range{at, end, range.depth + 1, child});
        ++count;
        at = end;
      }
      nodes_[range.node].edge_count = static_cast<std::uint32_t>(count);
    }
    // A node with many edges gets a table of all 256 bytes: the root and a few below it, where
    // most of the walking starts.
    dense_.clear();
    for (Node& node : nodes_) {
      if (node.edge_count <= kDenseFrom) continue;
      node.dense = static_cast<std::int32_t>(dense_.size() / 256);
      dense_.resize(dense_.size() + 256, kNoChild);
      for (std::uint32_t e = 0; e < node.edge_count; ++e) {
        const Edge& edge = edges_[node.first_edge + e];
        dense_[static_cast<std::size_t>(node.dense) * 256 + edge.byte] = edge.child;
      }
    }
  }

  // Calls `found(piece, score, length)` for every piece that starts `text`, shortest first.
  template <class Found>
  void prefixes(std::string_view text, Found&& found) const {
    std::uint32_t node = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const Node& at = nodes_[node];
      const auto byte = static_cast<unsigned char>(text[i]);
      std::uint32_t child = kNoChild;
      if (at.dense >= 0) {
        child = dense_[static_cast<std::size_t>(at.dense) * 256 + byte];
      } else {
        const Edge* edge = edges_.data() + at.first_edge;
        for (const Edge* last = edge + at.edge_count; edge != last; ++edge) {
          if (edge->byte >= byte) {
            if (edge->byte == byte) child = edge->child;
            break;
          }
        }
      }
      if (child == kNoChild) return;
      node = child;
      const Node& reached = nodes_[node];
      if (reached.piece >= 0) found(reached.piece, reached.score, i + 1);
    }
  }

 private:
  static constexpr std::uint32_t kDenseFrom = 12;
  static constexpr std::uint32_t kNoChild = 0;  // the root is nobody's child
  struct Node {
    std::uint32_t first_edge = 0;
    std::uint32_t edge_count = 0;
    std::int32_t piece = -1;
    std::int32_t dense = -1;
    float score = 0;
  };
  struct Edge {
    unsigned char byte;
    std::uint32_t child;
  };
  std::vector<std::uint32_t> dense_;
  std::vector<Node> nodes_;
  std::vector<Edge> edges_;
};

}  // namespace

struct Tokenizer::Impl {
  std::vector<Normalizer> normalizers;
  std::vector<PreTokenizer> pre_tokenizers;
  std::vector<std::string> vocabulary;
  std::vector<float> scores;
  PieceTrie trie;
  std::int64_t unknown_id = 0;
  float unknown_score = 0;
  std::vector<std::int64_t> before;  // the specials before the text
  std::vector<std::int64_t> after;   // and after it
  std::int64_t pad_id = 0;

  std::string normalize(std::string_view raw) const {
    std::string text = valid_text(raw);
    for (const Normalizer& step : normalizers) {
      if (const auto* map = std::get_if<CharsMap>(&step)) {
        std::string out;
        out.reserve(text.size());
        map->apply(text, out);
        text = std::move(out);
      } else if (const auto* replace = std::get_if<Replace>(&step)) {
        if (replace->pattern) {
          RE2::GlobalReplace(&text, *replace->pattern, replace->content);
        } else {
          std::string out;
          std::size_t at = 0;
          for (std::size_t found; (found = text.find(*replace->literal, at)) != std::string::npos;
               at = found + replace->literal->size()) {
            out.append(text, at, found - at).append(replace->content);
          }
          out.append(text, at);
          text = std::move(out);
        }
      } else if (const auto* strip = std::get_if<Strip>(&step)) {
        std::string_view view = text;
        if (strip->left) view = orvex_text::trim_start(view);
        if (strip->right) view = orvex_text::trim_end(view);
        text = std::string(view);
      }
    }
    return text;
  }

  // The splits of the text: spans of one buffer.
  struct Splits {
    std::string text;
    std::vector<std::pair<std::size_t, std::size_t>> spans;  // offset and length
  };

  Splits pre_tokenize(std::string text) const {
    Splits splits;
    splits.spans.emplace_back(0, text.size());
    splits.text = std::move(text);
    for (const PreTokenizer& step : pre_tokenizers) {
      if (std::holds_alternative<WhitespaceSplit>(step)) {
        std::vector<std::pair<std::size_t, std::size_t>> spans;
        const std::string_view all = splits.text;
        for (const auto& [offset, length] : splits.spans) {
          const std::size_t end = offset + length;
          std::size_t start = std::string::npos;
          for (std::size_t at = offset; at < end;) {
            const auto [c, size] = orvex_json::decode_utf8_at(all.substr(0, end), at);
            if (orvex_text::is_white_space(c)) {
              if (start != std::string::npos) spans.emplace_back(start, at - start);
              start = std::string::npos;
            } else if (start == std::string::npos) {
              start = at;
            }
            at += size;
          }
          if (start != std::string::npos) spans.emplace_back(start, end - start);
        }
        splits.spans = std::move(spans);
        continue;
      }
      const auto& meta = std::get<Metaspace>(step);
      const std::string_view mark = meta.replacement;
      Splits next;
      next.text.reserve(splits.text.size() + splits.text.size() / 4 + mark.size());
      for (std::size_t k = 0; k < splits.spans.size(); ++k) {
        const std::string_view split = std::string_view(splits.text).substr(splits.spans[k].first, splits.spans[k].second);
        if (split.empty()) continue;  // nothing to mark
        const std::size_t begin = next.text.size();
        const bool prepend =
            meta.prepend == Metaspace::Prepend::always || (meta.prepend == Metaspace::Prepend::first && k == 0);
        if (prepend && !split.starts_with(' ') && !split.starts_with(mark)) next.text.append(mark);
        for (std::size_t at = 0; at < split.size();) {
          const std::size_t space = split.find(' ', at);
          const std::size_t stop = space == std::string_view::npos ? split.size() : space;
          next.text.append(split.substr(at, stop - at));
          if (space == std::string_view::npos) break;
          next.text.append(mark);
          at = space + 1;
        }
        const std::size_t end = next.text.size();
        if (!meta.split) {
          next.spans.emplace_back(begin, end - begin);
          continue;
        }
        // Cut before each mark, which stays with what follows it.
        std::size_t start = begin;
        for (std::size_t found = next.text.find(mark, begin + 1); found != std::string::npos && found < end;
             found = next.text.find(mark, found + mark.size())) {
          if (found > start) next.spans.emplace_back(start, found - start);
          start = found;
        }
        if (start < end) next.spans.emplace_back(start, end - start);
      }
      splits = std::move(next);
    }
    std::erase_if(splits.spans, [](const auto& span) { return span.second == 0; });
    return splits;
  }

  struct Best {
    float score = 0;
    std::int32_t start = -1;
    std::int32_t id = 0;  // the piece, or -1 for an unknown
  };
  // Buffers reused from split to split of one text.
  struct Scratch {
    std::vector<Best> best;
    std::vector<std::size_t> path;
  };

  // The best segmentation of one split: `sink(id, text, unknown)` for each piece in order.
  template <class Sink>
  void segment(std::string_view word, Scratch& scratch, Sink&& sink) const {
    std::vector<Best>& best = scratch.best;
    best.assign(word.size() + 1, Best{});
    best[0].start = 0;
    for (std::size_t at = 0; at < word.size();) {
      const std::size_t length = char_length(word, at);
      const float base = best[at].score;
      bool single = false;
      auto offer = [&](std::size_t end, std::int32_t id, float score) {
        const float total = base + score;
        Best& target = best[at + end];
        if (target.start < 0 || total > target.score) target = Best{total, static_cast<std::int32_t>(at), id};
      };
      trie.prefixes(word.substr(at), [&](std::int32_t piece, float score, std::size_t end) {
        if (end == length) single = true;
        offer(end, piece, score);
      });
      if (!single) offer(length, -1, unknown_score);
      at += length;
    }
    std::vector<std::size_t>& path = scratch.path;
    path.clear();
    for (std::size_t end = word.size(); end > 0; end = static_cast<std::size_t>(best[end].start)) path.push_back(end);
    for (auto end = path.rbegin(); end != path.rend(); ++end) {
      const Best& piece = best[*end];
      const auto start = static_cast<std::size_t>(piece.start);
      const bool unknown = piece.id < 0;
      sink(unknown ? unknown_id : static_cast<std::int64_t>(piece.id), word.substr(start, *end - start), unknown);
    }
  }

  // `sink(id, text, unknown)` for every piece of the text, consecutive unknowns given one by one.
  template <class Sink>
  void each_piece(std::string_view raw, Sink&& sink) const {
    const Splits splits = pre_tokenize(normalize(raw));
    Scratch scratch;
    const std::string_view all = splits.text;
    for (const auto& [offset, length] : splits.spans) segment(all.substr(offset, length), scratch, sink);
  }
};

Tokenizer::Tokenizer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Tokenizer::Tokenizer(Tokenizer&&) noexcept = default;
Tokenizer& Tokenizer::operator=(Tokenizer&&) noexcept = default;
Tokenizer::~Tokenizer() = default;

std::int64_t Tokenizer::pad_id() const noexcept { return impl_->pad_id; }
std::size_t Tokenizer::vocabulary_size() const noexcept { return impl_->vocabulary.size(); }

std::expected<Tokenizer, std::string> Tokenizer::from_file(const std::filesystem::path& file) {
  auto text = orvex_fs::read_file(file);
  if (!text) return std::unexpected("could not read " + file.string() + ": " + text.error().message());
  return from_json(*text);
}

std::expected<Tokenizer, std::string> Tokenizer::from_json(std::string_view text) {
  auto read = orvex_json::read(text);
  if (!read) return std::unexpected("its tokenizer is not valid JSON: " + read.error().to_string());
  const Value& root = *read;
  if (!root.is_object()) return std::unexpected(std::string("its tokenizer is not a JSON object"));
  auto impl = std::make_unique<Impl>();

  const Value* model = root.find("model");
  if (model == nullptr || !model->is_object()) return std::unexpected(std::string("its tokenizer has no model"));
  if (const std::string model_type = type_of(*model); model_type != "Unigram") {
    return std::unexpected(unreadable("the model " + orvex_json::quoted(model_type)));
  }
  if (const Value* fallback = model->find("byte_fallback"); fallback != nullptr && fallback->is_bool() &&
                                                             fallback->as_bool()) {
    return std::unexpected(unreadable("byte fallback"));
  }
  const Value* vocab = model->find("vocab");
  if (vocab == nullptr || !vocab->is_array() || vocab->as_array().empty()) {
    return std::unexpected(std::string("its tokenizer has no vocabulary"));
  }
  float lowest = std::numeric_limits<float>::infinity();
  for (const Value& entry : vocab->as_array()) {
    const auto* pair = entry.if_array();
    if (pair == nullptr || pair->size() != 2 || !(*pair)[0].is_string() || !(*pair)[1].to_f64()) {
      return std::unexpected(std::string("its tokenizer's vocabulary holds an entry that is not a piece and a score"));
    }
    impl->vocabulary.push_back((*pair)[0].as_string());
    const auto score = static_cast<float>(*(*pair)[1].to_f64());
    impl->scores.push_back(score);
    lowest = std::min(lowest, score);
  }
  const Value* unknown = model->find("unk_id");
  const std::optional<std::int64_t> unknown_id = unknown != nullptr ? unknown->to_i64() : std::nullopt;
  if (!unknown_id || *unknown_id < 0 || static_cast<std::size_t>(*unknown_id) >= impl->vocabulary.size()) {
    return std::unexpected(std::string("its tokenizer has no unknown piece"));
  }
  impl->unknown_id = *unknown_id;
  impl->unknown_score = lowest - kUnknownPenalty;
  if (impl->vocabulary.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    return std::unexpected(std::string("its tokenizer's vocabulary is too large"));
  }
  impl->trie.build(impl->vocabulary, impl->scores);

  if (const Value* normalizer = root.find("normalizer")) {
    if (auto added = add_normalizers(*normalizer, impl->normalizers); !added) return std::unexpected(added.error());
  }
  if (const Value* pre = root.find("pre_tokenizer")) {
    if (auto added = add_pre_tokenizers(*pre, impl->pre_tokenizers); !added) return std::unexpected(added.error());
  }

  auto id_of = [&](std::string_view piece) -> std::optional<std::int64_t> {
    for (std::size_t i = 0; i < impl->vocabulary.size(); ++i) {
      if (impl->vocabulary[i] == piece) return static_cast<std::int64_t>(i);
    }
    return std::nullopt;
  };
  if (const Value* post = root.find("post_processor"); post != nullptr && !post->is_null()) {
    const std::string post_type = type_of(*post);
    if (post_type == "TemplateProcessing") {
      const Value* single = post->find("single");
      const Value* specials = post->find("special_tokens");
      if (single == nullptr || !single->is_array()) return std::unexpected(std::string("its tokenizer's template has no single form"));
      bool seen_text = false;
      for (const Value& item : single->as_array()) {
        if (item.find("Sequence") != nullptr) {
          seen_text = true;
          continue;
        }
        const Value* special = item.find("SpecialToken");
        const std::string* name = special != nullptr ? special->string_at("id") : nullptr;
        const Value* entry = name != nullptr && specials != nullptr ? specials->find(*name) : nullptr;
        const Value* ids = entry != nullptr ? entry->find("ids") : nullptr;
        if (ids == nullptr || !ids->is_array()) {
          return std::unexpected(std::string("its tokenizer's template names a special it does not define"));
        }
        for (const Value& id : ids->as_array()) {
          const std::optional<std::int64_t> value = id.to_i64();
          if (!value) return std::unexpected(std::string("its tokenizer's template names a special it does not define"));
          (seen_text ? impl->after : impl->before).push_back(*value);
        }
      }
    } else if (post_type == "RobertaProcessing" || post_type == "BertProcessing") {
      for (const char* key : {"cls", "sep"}) {
        const Value* pair = post->find(key);
        const std::optional<std::int64_t> id =
            pair != nullptr && pair->is_array() && pair->as_array().size() == 2 ? pair->as_array()[1].to_i64()
                                                                                : std::nullopt;
        if (!id) return std::unexpected("its tokenizer's post-processor has no " + std::string(key) + " token");
        (std::strcmp(key, "cls") == 0 ? impl->before : impl->after).push_back(*id);
      }
    } else {
      return std::unexpected(unreadable("the post-processor " + orvex_json::quoted(post_type)));
    }
  }

  if (const Value* padding = root.find("padding"); padding != nullptr && padding->is_object()) {
    if (const Value* pad = padding->find("pad_id"); pad != nullptr && pad->to_i64()) impl->pad_id = *pad->to_i64();
  } else if (std::optional<std::int64_t> pad = id_of("<pad>")) {
    impl->pad_id = *pad;
  }
  return Tokenizer(std::move(impl));
}

std::vector<Piece> Tokenizer::pieces(std::string_view text) const {
  std::vector<Piece> out;
  bool previous_unknown = false;
  impl_->each_piece(text, [&](std::int64_t id, std::string_view piece, bool unknown) {
    if (unknown && previous_unknown) {
      out.back().text.append(piece);  // consecutive unknowns are one
    } else {
      out.push_back(Piece{id, std::string(piece)});
    }
    previous_unknown = unknown;
  });
  return out;
}

std::vector<std::int64_t> Tokenizer::encode(std::string_view text, std::size_t max_tokens) const {
  const std::size_t specials = impl_->before.size() + impl_->after.size();
  const std::size_t room = max_tokens > specials ? max_tokens - specials : 0;
  std::vector<std::int64_t> ids(impl_->before.begin(), impl_->before.end());
  const std::size_t limit = ids.size() + room;
  bool previous_unknown = false;
  impl_->each_piece(text, [&](std::int64_t id, std::string_view, bool unknown) {
    if (!(unknown && previous_unknown) && ids.size() < limit) ids.push_back(id);
    previous_unknown = unknown;
  });
  ids.insert(ids.end(), impl_->after.begin(), impl_->after.end());
  return ids;
}

Batch Tokenizer::encode_batch(std::span<const std::string> texts, std::size_t max_tokens) const {
  std::vector<std::vector<std::int64_t>> encoded;
  encoded.reserve(texts.size());
  std::size_t longest = 0;
  for (const std::string& text : texts) {
    encoded.push_back(encode(text, max_tokens));
    longest = std::max(longest, encoded.back().size());
  }
  Batch batch;
  batch.rows = static_cast<std::int64_t>(texts.size());
  batch.columns = static_cast<std::int64_t>(longest);
  batch.ids.reserve(texts.size() * longest);
  batch.mask.reserve(texts.size() * longest);
  for (const auto& ids : encoded) {
    batch.ids.insert(batch.ids.end(), ids.begin(), ids.end());
    batch.mask.insert(batch.mask.end(), ids.size(), 1);
    batch.ids.insert(batch.ids.end(), longest - ids.size(), impl_->pad_id);
    batch.mask.insert(batch.mask.end(), longest - ids.size(), 0);
  }
  return batch;
}

}  // namespace sb_embed::tokenizer
