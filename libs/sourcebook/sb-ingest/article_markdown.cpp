#include "libs/sourcebook/sb-ingest/article_markdown.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "libs/platform/json/utf8.h"
#include "libs/platform/text/ascii.h"
#include "libs/platform/text/white_space.h"
#include "libs/sourcebook/sb-domain/text.h"
#include "libs/sourcebook/sb-ingest/article_blocks.h"
#include "libs/sourcebook/sb-ingest/article_dom.h"
#include "libs/sourcebook/sb-ingest/article_furniture.h"

namespace sb_ingest::web {
namespace {

// Writes the article's nodes as Markdown. Text of the page is escaped wherever Markdown would read
// it as its own syntax: "\", "[", "]", "`", "<" and "|" everywhere, and the marks that would begin
// a block (a heading, quote, list, rule, fence or setext line) where a line's text begins; the
// reader takes every such escape back. Code is written as it is.
class Markdown {
 private:
  struct List {
    ListNumbering numbering;
    std::size_t indent = 0;  // spaces before the marks of its items
    std::size_t width = 2;   // of the last item's mark
  };
  struct Carried {
    std::size_t rows = 0;  // rows below still spanned
    std::string text;
  };
  struct Table {
    std::vector<Carried> carried;  // by column
    std::size_t column = 0;
    std::size_t rows = 0;
    bool header_row = false;
    bool layout = false;      // its cells hold blocks, written as they stand, without rows
    std::size_t cells = 0;    // written from the page
    std::size_t covered = 0;  // written again where a merged cell covers them

    // Whether one more covered place may be written: a few for each cell of the page, so that
    // spans far beyond the table's own cells write no more than the page holds.
    bool may_cover() {
      if (covered >= 8 * cells + 64) return false;
      ++covered;
      return true;
    }
  };
  static constexpr std::size_t kMaxColumns = 1000;

 public:
  Markdown(const Scan* scan, std::optional<orvex_url::Url> base, const std::unordered_set<const GumboNode*>* skip)
      : scan_(scan), base_(std::move(base)), skip_(skip) {}

  void write(const GumboNode* top) {
    struct Step {
      const GumboNode* node;
      bool closing;
    };
    std::vector<Step> stack{{top, false}};
    while (!stack.empty()) {
      const Step step = stack.back();
      stack.pop_back();
      const GumboNode* node = step.node;
      if (step.closing) {
        close(node);
        continue;
      }
      switch (node->type) {
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_CDATA:
          text(node->v.text.text);
          continue;
        case GUMBO_NODE_WHITESPACE:
          text(node->v.text.text);
          continue;
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE:
          break;
        default:
          continue;
      }
      if (std::optional<std::string> formula = boxed_formula(node)) {
        text(*formula);
        continue;
      }
      if (node != top && (scan_ == nullptr || left_out_inside(*scan_, node))) continue;
      if (node->v.element.tag == GUMBO_TAG_INPUT) {
        field(node);
        continue;
      }
      if (skip_ != nullptr && skip_->contains(node)) continue;
      if (is_note_reference(node) || is_permalink(node)) continue;
      const GumboTag tag = node->v.element.tag;
      if (tag == GUMBO_TAG_MATH) {
        text(formula_text(node));
        continue;
      }
      if (tag == GUMBO_TAG_RUBY) {
        text(ruby_text(node));
        continue;
      }
      open(node);
      stack.push_back({node, true});
      const GumboVector* children = orvex_html::children_of(node);
      if (children == nullptr) continue;
      for (unsigned i = children->length; i > 0; --i) {
        const auto* child = static_cast<const GumboNode*>(children->data[i - 1]);
        // Of a figure, its caption and the blocks it shows.
        if (tag == GUMBO_TAG_FIGURE && !is_figure_content(child)) continue;
        stack.push_back({child, false});
      }
    }
  }

  std::string take() {
    end_block();
    return std::move(out_);
  }

  // A level-1 heading of plain text.
  void heading(std::string_view plain) {
    end_block();
    out_ += "# ";
    heading_at_ = out_.size();
    in_heading_ = true;
    space_ = false;
    text(plain);
    in_heading_ = false;
    end_block();
  }

  // A paragraph of plain text, escaped as the page's text is.
  void paragraph(std::string_view plain) {
    text(plain);
    end_block();
  }

 private:
  static int heading_level(GumboTag tag) { return heading_rank(tag); }

  static bool is_block(GumboTag tag) {
    return one_of(tag, {GUMBO_TAG_P, GUMBO_TAG_DIV, GUMBO_TAG_SECTION, GUMBO_TAG_ARTICLE, GUMBO_TAG_MAIN,
                        GUMBO_TAG_HEADER, GUMBO_TAG_ADDRESS, GUMBO_TAG_DETAILS, GUMBO_TAG_SUMMARY,
                        GUMBO_TAG_CENTER, GUMBO_TAG_HR, GUMBO_TAG_FIGURE, GUMBO_TAG_FIGCAPTION, GUMBO_TAG_BODY,
                        GUMBO_TAG_HTML, GUMBO_TAG_CAPTION, GUMBO_TAG_ASIDE});
  }

  // A block element's start or end ends the open block.
  bool at_block_edge(GumboTag tag) {
    if (!is_block(tag)) return false;
    end_block();
    return true;
  }

  // A line break: in code a line feed, in a heading or a table's cell a space.
  void line_break() {
    if (pre_ > 0) {
      out_ += '\n';
    } else if (in_heading_ || cells_ > 0) {
      space_ = true;
    } else {
      newline();
      space_ = false;
    }
  }

  void open(const GumboNode* node) {
    if (keeps_line_breaks(node)) ++lines_;
    const GumboTag tag = node->v.element.tag;
    // A heading under a heading in their box alone is a line of its own under it.
    if (is_heading_line(node)) {
      end_block();
      return;
    }
    if (const int level = heading_level(tag); level > 0) {
      end_block();
      out_.append(static_cast<std::size_t>(level), '#');
      out_ += ' ';
      heading_at_ = out_.size();
      in_heading_ = true;
      space_ = false;
      return;
    }
    // A line of verse after the stanza's first goes on a line of its own in the stanza's block.
    if (in_stanza(node) && previous_element_sibling(node) != nullptr) {
      if (!out_.empty() && out_.back() != '\n') newline();
      space_ = false;
      return;
    }
    if (at_block_edge(tag)) return;
    switch (tag) {
      case GUMBO_TAG_UL:
      case GUMBO_TAG_OL: {
        end_block();
        List list{.numbering = list_numbering(node)};
        if (!lists_.empty()) list.indent = lists_.back().indent + lists_.back().width;
        lists_.push_back(list);
        ++tight_;
        return;
      }
      case GUMBO_TAG_LI: {
        end_block();
        std::string mark = "- ";
        std::size_t indent = 0;
        if (!lists_.empty()) {
          List& list = lists_.back();
          indent = list.indent;
          if (list.numbering.ordered) mark = item_mark(node, list.numbering);
          list.width = mark.size();
        }
        out_.append(indent, ' ');
        out_ += mark;
        content_at_ = out_.size();
        space_ = false;
        ++items_;
        return;
      }
      case GUMBO_TAG_DL:
        end_block();
        return;
      case GUMBO_TAG_DT:
        // Terms that share their definitions stand on lines of one block.
        if (previous_element_is(node, GUMBO_TAG_DT)) {
          space_ = false;
          if (!out_.empty() && out_.back() != '\n') newline();
          return;
        }
        end_block();
        return;
      case GUMBO_TAG_DD:
        // A definition goes on the lines under its term, in the same block.
        ++tight_;
        end_block();
        out_ += ": ";
        content_at_ = out_.size();
        return;
      case GUMBO_TAG_BLOCKQUOTE:
        end_block();
        quotes_.push_back(out_.size());
        return;
      case GUMBO_TAG_PRE: {
        if (pre_++ > 0) return;  // a block inside a block is part of its code
        end_block();
        fence_at_ = out_.size();
        out_ += "```";
        out_ += code_language(node);
        out_ += '\n';
        code_from_ = out_.size();
        return;
      }
      case GUMBO_TAG_CODE:
        if (pre_ == 0 && code_++ == 0) {
          inline_mark("`");
          code_span_at_ = out_.size();
        }
        return;
      case GUMBO_TAG_STRONG:
      case GUMBO_TAG_B:
        open_emphasis("**");
        return;
      case GUMBO_TAG_EM:
      case GUMBO_TAG_I:
        open_emphasis("*");
        return;
      case GUMBO_TAG_SUP:
      case GUMBO_TAG_SUB:
        if (pre_ > 0) return;  // code holds its characters alone
        inline_mark("");
        scripts_.push_back(out_.size());
        return;
      case GUMBO_TAG_BR:
        line_break();
        return;
      case GUMBO_TAG_TABLE:
        end_block();
        tables_.emplace_back().layout = holds_blocks(node);
        return;
      case GUMBO_TAG_TR: {
        if (tables_.empty()) return;
        Table& table = tables_.back();
        if (table.layout) {
          end_block();
          return;
        }
        if (!out_.empty() && out_.back() != '\n') newline();
        out_ += "|";
        table.column = 0;
        table.header_row = node->parent != nullptr && node->parent->type == GUMBO_NODE_ELEMENT &&
                           node->parent->v.element.tag == GUMBO_TAG_THEAD;
        carry(table);
        return;
      }
      case GUMBO_TAG_TH:
      case GUMBO_TAG_TD:
        if (!in_rows()) {
          end_block();
          return;
        }
        if (tag == GUMBO_TAG_TH) tables_.back().header_row = true;
        out_ += ' ';
        space_ = false;
        ++cells_;
        cell_at_.push_back(out_.size());
        content_at_ = out_.size();
        return;
      case GUMBO_TAG_A:
        indent_item_line();
        if (space_ && !at_line_start()) out_ += ' ';
        space_ = false;
        if (is_anchor_link(node) || code_ > 0 || pre_ > 0) {
          // A link into the page itself, or inside code (which holds no links): its text alone.
          links_.push_back(std::string::npos);
          return;
        }
        links_.push_back(out_.size());
        out_ += '[';
        return;
      default:
        return;
    }
  }

  // Whether the element is a line of a stanza (is_stanza), judged once for each stanza.
  bool in_stanza(const GumboNode* node) {
    if (node->v.element.tag != GUMBO_TAG_DIV || node->parent == nullptr) return false;
    const auto [at, fresh] = stanzas_.try_emplace(node->parent, false);
    if (fresh) at->second = is_stanza(node->parent);
    return at->second;
  }

  // The element before the node among its siblings, or none.
  static const GumboNode* previous_element_sibling(const GumboNode* node) {
    const GumboVector* siblings = node->parent != nullptr ? orvex_html::children_of(node->parent) : nullptr;
    for (unsigned i = node->index_within_parent; siblings != nullptr && i > 0; --i) {
      const auto* before = static_cast<const GumboNode*>(siblings->data[i - 1]);
      if (before->type == GUMBO_NODE_ELEMENT) return before;
    }
    return nullptr;
  }

  // The element after the node among its siblings, or none.
  static const GumboNode* next_element(const GumboNode* node) {
    const GumboVector* siblings = node->parent != nullptr ? orvex_html::children_of(node->parent) : nullptr;
    for (unsigned i = node->index_within_parent + 1; siblings != nullptr && i < siblings->length; ++i) {
      const auto* after = static_cast<const GumboNode*>(siblings->data[i]);
      if (after->type == GUMBO_NODE_ELEMENT) return after;
    }
    return nullptr;
  }

  void close(const GumboNode* node) {
    if (keeps_line_breaks(node) && lines_ > 0) --lines_;
    if (node == toggled_) {
      space_ = true;
      toggled_ = nullptr;
    }
    const GumboTag tag = node->v.element.tag;
    if (is_heading_line(node)) {
      end_block();
      return;
    }
    if (heading_level(tag) > 0) {
      if (out_.size() == heading_at_) {
        // An empty heading: nothing of it stays.
        const std::size_t marks = out_.find_last_not_of("# ");
        out_.resize(marks == std::string::npos ? 0 : marks + 1);
      } else if (out_.back() == '#') {
        // A run of "#" that ends the text after a space would read as closing marks.
        const std::size_t before = out_.find_last_not_of('#');
        if (before + 1 == heading_at_ || out_[before] == ' ') out_.insert(before + 1, 1, '\\');
      }
      in_heading_ = false;
      end_block();
      return;
    }
    if (in_stanza(node) && next_element(node) != nullptr) return;
    if (at_block_edge(tag)) return;
    switch (tag) {
      case GUMBO_TAG_UL:
      case GUMBO_TAG_OL:
        if (!lists_.empty()) lists_.pop_back();
        if (tight_ > 0) --tight_;
        end_block();
        return;
      case GUMBO_TAG_LI:
        end_block();
        if (items_ > 0) --items_;
        return;
      case GUMBO_TAG_DL:
        end_block();
        return;
      case GUMBO_TAG_DT:
        space_ = false;  // its definitions follow on the lines under it
        return;
      case GUMBO_TAG_DD:
        end_block();
        if (tight_ > 0) --tight_;
        return;
      case GUMBO_TAG_BLOCKQUOTE:
        end_block();
        if (!quotes_.empty()) {
          quote_lines(quotes_.back());
          quotes_.pop_back();
        }
        return;
      case GUMBO_TAG_PRE:
        if (pre_ == 0 || --pre_ > 0) return;
        if (out_.back() != '\n') out_ += '\n';
        close_fence();
        end_block();
        return;
      case GUMBO_TAG_CODE:
        if (pre_ == 0 && code_ > 0 && --code_ == 0) close_code_span();
        return;
      case GUMBO_TAG_STRONG:
      case GUMBO_TAG_B:
        if (pre_ == 0) close_emphasis("**");
        return;
      case GUMBO_TAG_EM:
      case GUMBO_TAG_I:
        if (pre_ == 0) close_emphasis("*");
        return;
      case GUMBO_TAG_SUP:
      case GUMBO_TAG_SUB:
        if (pre_ == 0) close_script(tag == GUMBO_TAG_SUP ? '^' : '_');
        return;
      case GUMBO_TAG_TH:
      case GUMBO_TAG_TD:
        if (!in_rows()) {
          end_block();
          return;
        }
        close_cell(node);
        return;
      case GUMBO_TAG_TR: {
        if (tables_.empty()) return;
        Table& table = tables_.back();
        if (table.layout) {
          end_block();
          return;
        }
        // Cells that rows above still span, to the row's end.
        std::size_t last = table.column;
        for (std::size_t c = table.column; c < table.carried.size(); ++c) {
          if (table.carried[c].rows > 0) last = c + 1;
        }
        for (; table.column < last; ++table.column) {
          Carried& carried = table.carried[table.column];
          const bool spanned = carried.rows > 0;
          if (spanned) --carried.rows;
          if (table.may_cover()) out_ += spanned ? ' ' + carried.text + " |" : std::string("  |");
        }
        if (++table.rows == 1 && table.header_row) {
          newline();
          out_ += "|";
          for (std::size_t i = 0; i < table.column; ++i) out_ += " --- |";
        }
        newline();
        return;
      }
      case GUMBO_TAG_TABLE:
        if (!tables_.empty()) tables_.pop_back();
        end_block();
        return;
      case GUMBO_TAG_A:
        close_link(node);
        return;
      default:
        return;
    }
  }

  // Whether the cells met now are written as a table's rows: inside a table that lays out no
  // blocks in its cells.
  bool in_rows() const { return !tables_.empty() && !tables_.back().layout; }

  // Writes the cells that rows above span into the row at its column.
  void carry(Table& table) {
    while (table.column < table.carried.size() && table.carried[table.column].rows > 0) {
      Carried& carried = table.carried[table.column++];
      --carried.rows;
      if (table.may_cover()) out_ += ' ' + carried.text + " |";
    }
  }

  // Ends a cell; a cell that spans columns is written again in each, one that spans rows is kept
  // for the rows below.
  void close_cell(const GumboNode* node) {
    if (cells_ > 0) --cells_;
    if (cell_at_.empty()) return;
    const std::size_t at = cell_at_.back();
    cell_at_.pop_back();
    while (out_.size() > at && (out_.back() == ' ' || out_.back() == '\n')) out_.pop_back();
    const std::string text = out_.substr(std::min(at, out_.size()));
    out_ += " |";
    if (tables_.empty()) return;
    Table& table = tables_.back();
    ++table.cells;
    const std::size_t room = table.column < kMaxColumns ? kMaxColumns - table.column : 1;
    const std::size_t columns = std::min(span_of(node, "colspan", kMaxColumns), room);
    const std::size_t rows = span_of(node, "rowspan", 65534);
    for (std::size_t i = 1; i < columns; ++i) {
      if (table.may_cover()) out_ += ' ' + text + " |";
    }
    if (rows > 1 && table.column < kMaxColumns) {
      if (table.carried.size() < table.column + columns) table.carried.resize(table.column + columns);
      for (std::size_t c = table.column; c < table.column + columns; ++c) table.carried[c] = {rows - 1, text};
    }
    table.column += columns;
    carry(table);
  }

  void close_link(const GumboNode* node) {
    if (links_.empty()) return;
    const std::size_t at = links_.back();
    links_.pop_back();
    if (at == std::string::npos) return;
    const std::string_view inner = orvex_text::trim(std::string_view(out_).substr(at + 1));
    const std::string href(orvex_text::trim(attribute(node, "href")));
    if (inner.empty()) {
      out_.resize(at);  // a link without text (an icon) leaves nothing
      return;
    }
    const std::string target = resolve(href);
    if (target.empty() || inner.find('\n') != std::string_view::npos) {
      // No target, or a link around whole paragraphs (no inline link can hold them): the text alone.
      out_.erase(at, 1);
      return;
    }
    out_ += "](";
    out_ += target;
    out_ += ')';
  }

  // The link's target against the page's address, with the characters that would end it escaped;
  // empty for none or a script.
  std::string resolve(const std::string& href) const {
    if (href.empty() || orvex_text::ascii_iequal(std::string_view(href).substr(0, 11), "javascript:")) return {};
    std::string target = href;
    if (base_) {
      if (std::expected<orvex_url::Url, std::string> url = orvex_url::parse(href, *base_)) target = url->href();
    }
    std::string escaped;
    for (const char c : target) {
      if (c == '(') {
        escaped += "%28";
      } else if (c == ')') {
        escaped += "%29";
      } else if (c == ' ') {
        escaped += "%20";
      } else if (c == '\n' || c == '\r' || c == '\t') {
        continue;
      } else {
        escaped += c;
      }
    }
    return escaped;
  }

  // A checkbox or radio button as it is set: a task list's box at the start of its item ("[x] "),
  // or a filled form's field before its label. Other fields are left out.
  void field(const GumboNode* input) {
    if (is_toggle(input)) {
      // What the switch shows (a side note spliced into a sentence) stands apart by spaces.
      space_ = true;
      toggled_ = next_element(input);
      return;
    }
    const std::optional<std::string_view> mark = field_mark(input);
    if (!mark) return;
    const bool task = items_ > 0 && out_.size() == content_at_;
    text(orvex_text::trim(*mark));
    if (task) {
      out_ += ' ';
      content_at_ = out_.size();
      space_ = false;
    } else {
      space_ = true;
    }
  }

  // Opens an emphasis; inside code, none is written. A space it opens with goes before its mark,
  // where Markdown reads it as emphasis ("the **timer**", not "the** timer**").
  void open_emphasis(std::string_view mark) {
    if (pre_ > 0) return;
    inline_mark(mark);
    emphasis_.push_back({out_.size(), mark.size()});
  }

  // Ends an emphasis opened with `mark`; one around nothing (an icon, a dropped image) leaves
  // nothing.
  void close_emphasis(std::string_view mark) {
    const std::size_t at = emphasis_.empty() ? std::string::npos : emphasis_.back().at;
    if (!emphasis_.empty()) emphasis_.pop_back();
    if (at != std::string::npos && at <= out_.size() && at >= mark.size() &&
        std::string_view(out_).substr(at).find_first_not_of(" \t\n") == std::string_view::npos &&
        std::string_view(out_).substr(at - mark.size(), mark.size()) == mark) {
      out_.erase(at - mark.size(), mark.size());
      if (content_at_ >= at) content_at_ -= mark.size();
      if (heading_at_ >= at) heading_at_ -= mark.size();
      return;
    }
    out_ += mark;
  }

  // The longest run of backticks from `from` on.
  std::size_t longest_backticks(std::size_t from) const {
    std::size_t longest = 0;
    std::size_t run = 0;
    for (std::size_t i = from; i < out_.size(); ++i) {
      run = out_[i] == '`' ? run + 1 : 0;
      longest = std::max(longest, run);
    }
    return longest;
  }

  // Ends the code block opened at `fence_at_`. Its fences are longer than any run of backticks in
  // the code, so that no line of the code closes the block early.
  void close_fence() {
    const std::string fence(std::max<std::size_t>(3, longest_backticks(std::min(code_from_, out_.size())) + 1), '`');
    out_.replace(fence_at_, 3, fence);
    out_ += fence;
  }

  // Ends the code span opened at `code_span_at_`: its backticks outnumber every run in its code,
  // with a space inside each when the code begins or ends with one. An empty span leaves nothing.
  void close_code_span() {
    if (out_.size() < code_span_at_) return;
    if (out_.size() == code_span_at_) {
      out_.pop_back();
      return;
    }
    const std::size_t longest = longest_backticks(code_span_at_);
    if (longest == 0) {
      out_ += '`';
      return;
    }
    const std::string ticks(longest + 1, '`');
    const bool pad = out_[code_span_at_] == '`' || out_.back() == '`';
    out_.replace(code_span_at_ - 1, 1, pad ? ticks + ' ' : ticks);
    if (pad) out_ += ' ';
    out_ += ticks;
  }

  // Ends a superscript or subscript: "^" or "_" before it ("10^19", "H_2O"), in parentheses when
  // it is more than letters and digits ("x^(n+1)").
  void close_script(char mark) {
    if (scripts_.empty()) return;
    const std::size_t at = scripts_.back();
    scripts_.pop_back();
    if (out_.size() <= at) return;
    const bool word = is_bare_script(std::string_view(out_).substr(at));
    if (word) {
      out_.insert(at, 1, mark);
    } else {
      out_.insert(at, std::string{mark, '('});
      out_ += ')';
    }
  }

  // Marks every line written since `from` as quoted: "> " before a line, ">" for a blank one
  // inside a code block; blank lines between paragraphs stay blank.
  void quote_lines(std::size_t from) {
    if (from > out_.size()) return;
    std::string quoted;
    quoted.reserve(out_.size() - from + 64);
    std::optional<sb_domain::text::Fence> fence;
    std::size_t at = from;
    while (at < out_.size()) {
      std::size_t end = out_.find('\n', at);
      if (end == std::string::npos) end = out_.size();
      const std::string_view line = std::string_view(out_).substr(at, end - at);
      if (!fence) {
        fence = sb_domain::text::fence_of(line);
      } else if (sb_domain::text::closes_fence(*fence, line)) {
        fence.reset();
      }
      if (!line.empty()) {
        quoted += "> ";
        quoted += line;
      } else if (fence) {
        quoted += '>';
      }
      if (end < out_.size()) quoted += '\n';
      at = end + 1;
    }
    out_.resize(from);
    out_ += quoted;
    content_at_ = out_.size();
  }

  // A line of an item's text after its first goes under the item's text, as Markdown continues it.
  void indent_item_line() {
    if (items_ == 0 || lists_.empty() || out_.empty() || out_.back() != '\n') return;
    out_.append(lists_.back().indent + lists_.back().width, ' ');
    content_at_ = out_.size();
  }

  void inline_mark(std::string_view mark) {
    indent_item_line();
    if (space_ && !at_line_start()) out_ += ' ';
    space_ = false;
    out_ += mark;
  }

  // Whether the page's character `c`, written now, must be escaped.
  bool needs_escape(char c) const {
    switch (c) {
      case '\\':
      case '[':
      case ']':
      case '`':
      case '<':
      case '|':
        return true;
      case '#':
      case '>':
      case '-':
      case '+':
      case '*':
      case '=':
      case '_':
      case '~':
        return !in_heading_ && begins_line(false);
      case '.':
      case ')':
        return !in_heading_ && begins_line(true);
      default:
        return false;
    }
  }

  // Whether only the "[" of links opening here (and, with `digits`, one or more digits after them)
  // stand between the line's own marks and the end of what is written.
  bool begins_line(bool digits) const {
    if (content_at_ > out_.size()) return false;
    std::size_t at = content_at_;
    while (at < out_.size() && out_[at] == '[') ++at;
    if (!digits) return at == out_.size();
    const std::size_t first = at;
    while (at < out_.size() && out_[at] >= '0' && out_[at] <= '9') ++at;
    return at == out_.size() && at > first;
  }

  // Characters that show nothing and join what stands on either side: a soft hyphen, a zero-width
  // space, a word joiner and a zero-width no-break space. Their length in bytes, or 0.
  static std::size_t invisible_at(std::string_view text, std::size_t at) {
    for (const std::string_view invisible : {"\xC2\xAD", "\xE2\x80\x8B", "\xE2\x81\xA0", "\xEF\xBB\xBF"}) {
      if (text.substr(at, invisible.size()) == invisible) return invisible.size();
    }
    return 0;
  }

  // A space at the start of an emphasis's text goes before its mark, where Markdown reads the
  // emphasis as one.
  bool space_before_emphasis() {
    if (emphasis_.empty() || emphasis_.back().at != out_.size()) return false;
    const std::size_t mark_at = emphasis_.back().at - emphasis_.back().mark;
    if (mark_at > content_at_ && out_[mark_at - 1] != ' ' && out_[mark_at - 1] != '\n' &&
        !(in_heading_ && mark_at == heading_at_)) {
      out_.insert(mark_at, 1, ' ');
      ++emphasis_.back().at;
    }
    return true;
  }

  // A space at the start of a link's text goes before its bracket, where it parts the link from
  // the word before it.
  bool space_before_link() {
    if (links_.empty() || links_.back() == std::string::npos || links_.back() + 1 != out_.size()) return false;
    const std::size_t bracket = links_.back();
    if (bracket > content_at_ && out_[bracket - 1] != ' ' && out_[bracket - 1] != '\n') {
      out_.insert(bracket, 1, ' ');
      ++links_.back();
    }
    return true;
  }

  void text(std::string_view text) {
    if (pre_ > 0) {
      out_ += text;
      return;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      if (static_cast<unsigned char>(c) >= 0x80) {
        if (const std::size_t length = invisible_at(text, i); length > 0) {
          i += length - 1;
          continue;
        }
      }
      if (c == '\n' && lines_ > 0) {
        // Where the page keeps its line feeds, one breaks the line and a blank line the paragraph
        // (a poem's stanza).
        if (!out_.empty() && out_.back() == '\n' && out_.size() == content_at_) {
          end_block();
        } else {
          line_break();
        }
        continue;
      }
      if (is_space(c)) {
        space_ = true;
        continue;
      }
      indent_item_line();
      if (space_ && (space_before_emphasis() || space_before_link())) space_ = false;
      if (space_ && !out_.empty() && !at_line_start()) out_ += ' ';
      space_ = false;
      if (code_ > 0) {
        if (c == '|' && cells_ > 0) out_ += '\\';  // a table's pipe, in code too
      } else if (needs_escape(c)) {
        out_ += '\\';
      }
      out_ += c;
    }
  }

  bool at_line_start() const {
    if (out_.empty() || out_.back() == '\n' || out_.size() == content_at_) return true;
    if (in_heading_ && out_.size() == heading_at_) return true;
    if (!links_.empty() && links_.back() != std::string::npos && links_.back() + 1 == out_.size()) return true;
    // A space is already there.
    return out_.back() == ' ';
  }

  void newline() {
    out_ += '\n';
    content_at_ = out_.size();
  }

  // Ends the open block with a blank line; inside a list item or a definition, with a line feed.
  void end_block() {
    space_ = false;
    if (!out_.empty() && out_.size() == content_at_ && out_.back() != '\n') return;  // only a line's mark yet
    while (!out_.empty() && (out_.back() == ' ' || out_.back() == '\t')) out_.pop_back();
    content_at_ = std::min(content_at_, out_.size());
    if (out_.empty()) return;
    if (tight_ > 0) {
      if (out_.back() != '\n') newline();
      return;
    }
    if (!out_.ends_with("\n\n")) out_ += out_.back() == '\n' ? "\n" : "\n\n";
    content_at_ = out_.size();
  }

  const Scan* scan_;
  const std::optional<orvex_url::Url> base_;
  const std::unordered_set<const GumboNode*>* skip_;
  const GumboNode* toggled_ = nullptr;  // what a switch shows, which ends with a space
  std::unordered_map<const GumboNode*, bool> stanzas_;  // boxes judged as stanzas or not
  int lines_ = 0;                       // open elements whose text keeps its line feeds
  std::string out_;
  bool space_ = false;
  bool in_heading_ = false;
  std::size_t heading_at_ = 0;
  std::size_t content_at_ = 0;  // where the text of the line being written begins, after its marks
  int pre_ = 0;
  std::size_t fence_at_ = 0;   // where the outermost open code block's fence begins
  std::size_t code_from_ = 0;  // and its code
  int code_ = 0;
  std::size_t code_span_at_ = 0;
  int tight_ = 0;  // open lists and definitions
  int items_ = 0;  // open list items
  std::vector<List> lists_;
  std::vector<std::size_t> links_;  // npos for a link into the page
  std::vector<std::size_t> scripts_;
  struct Emphasis {
    std::size_t at;    // where its text begins
    std::size_t mark;  // the length of its mark
  };
  std::vector<Emphasis> emphasis_;
  std::vector<std::size_t> quotes_;
  std::vector<Table> tables_;
  std::vector<std::size_t> cell_at_;
  int cells_ = 0;
};

}  // namespace

std::string write_markdown(const Scan& scan, std::optional<orvex_url::Url> base, const std::vector<const GumboNode*>& nodes,
                           std::string_view headline, const std::unordered_set<const GumboNode*>* skip,
                           const std::vector<std::string>& subtitles) {
  Markdown markdown(&scan, std::move(base), skip);
  if (!headline.empty()) markdown.heading(headline);
  for (const std::string& subtitle : subtitles) markdown.paragraph(subtitle);
  for (const GumboNode* node : nodes) markdown.write(node);
  return markdown.take();
}

std::string plain_markdown(std::string_view text) {
  Markdown markdown(nullptr, std::nullopt, nullptr);
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    markdown.paragraph(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return markdown.take();
}

}  // namespace sb_ingest::web
