// The streaming readers. Both keep where their last look ended, so that each chunk costs in
// proportion to its own length (plus what it completes), not to the text held back before it.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "desktop/shared/protocol/angles.h"
#include "desktop/shared/protocol/protocol.h"
#include "desktop/shared/protocol/reply_detail.h"
#include "desktop/shared/protocol/utf8_walk.h"

namespace orvex_desktop_protocol::protocol {

namespace {

constexpr std::size_t kSentencePhrase = 8;  // characters a sentence phrase needs to be handed out
constexpr std::size_t kClausePhrase = 40;   // and a clause phrase

// Whether the text holds a "<" or a ">", eight bytes at a time.
bool holds_angle(std::string_view text) {
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, text.data() + i, 8);
    if (angle_bytes(w) != 0) return true;
  }
  for (; i < text.size(); ++i) {
    if ((text[i] & ~0x02) == 0x3C) return true;
  }
  return false;
}

bool ascii_prefix_of(std::string_view text, std::string_view word) {
  if (text.size() > word.size()) text = text.substr(0, word.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
    if (c != word[i]) return false;
  }
  return true;
}

}  // namespace

std::vector<Element> Streaming::push(std::string_view chunk) {
  std::vector<Element> out;
  append(chunk, out, nullptr);
  return out;
}

void Streaming::append(std::string_view chunk, std::vector<Element>& out, std::vector<std::string>* say_contents) {
  buffer_.append(chunk);
  // Every tag ends at a ">", and a new position to look at needs a "<": a chunk with neither
  // completes nothing.
  if (holds_angle(chunk)) {
    reserve_elements(out, chunk);
    drain(out, say_contents);
    compact();
  }
}

void Streaming::drain(std::vector<Element>& out, std::vector<std::string>* say_contents) {
  const std::string_view text = buffer_;
  while (true) {
    if (held_) {
      auto closing = find_closing(text, close_, held_->name);
      if (!closing) return;
      const std::size_t begin = head_ + held_->len;
      const std::string_view content = text.substr(begin, closing->start - begin);
      if (say_contents && held_->name == "say") say_contents->emplace_back(content);
      out.push_back(build(held_->name, content, held_->attrs));
      held_.reset();
      head_ = seek_ = closing->end;
      continue;
    }
    NextOpen next = next_open_from(text, seek_);
    if (!next.opening) {
      seek_ = next.resume;
      return;
    }
    Opening& opening = *next.opening;
    if (opening.start > head_) {
      push_stray(out, text.substr(head_, opening.start - head_));
      head_ = opening.start;
    }
    if (opening.name == "stop" || opening.name == "sleep") {
      if (opening.name == "stop") out.emplace_back(Stop{});
      else out.emplace_back(Sleep{});
      head_ = seek_ = head_ + opening.len;
      continue;
    }
    // A container, or a wait, which is held like one until its closing tag comes.
    close_ = CloseSearch{head_ + opening.len, 1};
    tail_lt_ = std::string::npos;
    tail_gt_ = false;
    tail_seen_ = head_ + opening.len;
    held_ = std::move(opening);
  }
}

void Streaming::compact() {
  if (head_ == 0 || (head_ < buffer_.size() && head_ * 2 < buffer_.size())) return;
  const std::size_t n = head_;
  buffer_.erase_front(n);
  head_ = 0;
  seek_ = seek_ > n ? seek_ - n : 0;
  if (held_) {
    held_->start -= n;
    close_.pos -= n;
    tail_seen_ -= n;
    if (tail_lt_ != std::string::npos) tail_lt_ -= n;
  }
}

std::optional<std::string_view> Streaming::open_say() {
  if (!held_ || held_->name != "say") return std::nullopt;
  const std::string_view text = buffer_;
  const std::size_t begin = head_ + held_->len;
  // Bring the tail's last "<" and a ">" after it up to date over the text not yet read.
  const std::size_t from = std::max(tail_seen_, begin);
  const std::size_t found = text.substr(from).rfind('<');
  if (found != std::string_view::npos) {
    const std::size_t lt = from + found;
    tail_lt_ = lt;
    tail_gt_ = text.find('>', lt) != std::string_view::npos;
  } else if (tail_lt_ != std::string::npos && !tail_gt_) {
    tail_gt_ = text.find('>', from) != std::string_view::npos;
  }
  tail_seen_ = text.size();

  std::size_t end = text.size();
  // A closing tag in the making: the tail from the last "<" is a start of "</say" or starts with
  // it, and holds no ">".
  if (tail_lt_ != std::string::npos && !tail_gt_ && ascii_prefix_of(text.substr(tail_lt_), "</say")) end = tail_lt_;
  return text.substr(begin, end - begin);
}

std::optional<std::string> Streaming::open_say_persona() const {
  if (!held_ || held_->name != "say") return std::nullopt;
  auto persona = attribute(held_->attrs, "persona");
  if (persona && trim(*persona).empty()) return std::nullopt;
  return persona;
}

std::vector<Spoken> SpokenStream::push_spoken(std::string_view chunk) {
  std::vector<Spoken> out;
  std::vector<Element> done;
  std::vector<std::string> say_contents;
  stream_.append(chunk, done, &say_contents);
  std::size_t next_content = 0;
  for (const Element& e : done) {
    if (const auto* say = std::get_if<Say>(&e)) {
      if (!persona_sent_ && say->persona) out.emplace_back(Persona{*say->persona});
      finish_say(say_contents[next_content++], out);
    } else if (const auto* persona = std::get_if<Persona>(&e)) {
      if (!trim(persona->name).empty()) out.emplace_back(Persona{persona->name});
    }
  }
  if (auto content = stream_.open_say()) {
    if (content->size() < spoken_upto_) {
      spoken_upto_ = 0;
      restart_walk();
    }
    if (!persona_sent_) {
      if (auto persona = stream_.open_say_persona()) out.emplace_back(Persona{std::move(*persona)});
      persona_sent_ = true;
    }
    // The open content only grows while the say stays open; take just what is new.
    if (content->size() >= said_.size()) {
      said_.append(content->substr(said_.size()));
    } else {
      said_.assign(*content);
      restart_walk();
    }
    cut_phrases(out);
  }
  return out;
}

void SpokenStream::finish_say(std::string_view content, std::vector<Spoken>& out) {
  // What follows the phrases already handed out, read from the say's own content: the offset into
  // said is an offset into that content, which said starts. When the say's text is cleaned of
  // model tokens, the rest is cleaned the same way.
  const std::string_view rest = content.substr(std::min(spoken_upto_, content.size()));
  std::string text;
  if (has_model_tokens(content)) {
    text = std::string(trim(without_debris(rest)));
  } else {
    text = std::string(trim(rest));
  }
  if (!text.empty()) {
    out.emplace_back(Text{std::move(text)});
    started_ = true;
  }
  said_.clear();
  spoken_upto_ = 0;
  persona_sent_ = false;
  restart_walk();
}

void SpokenStream::restart_walk() {
  walk_ = spoken_upto_;
  phrase_begin_ = std::string::npos;
  phrase_end_ = 0;
  phrase_chars_ = 0;
  white_run_ = 0;
}

void SpokenStream::cut_phrases(std::vector<Spoken>& out) {
  const std::string_view s = said_;
  while (walk_ < s.size()) {
    const Char ch = char_at(s, walk_);
    if (ch.cut) break;  // the rest of the character is still to come
    const std::size_t after = walk_ + ch.len;
    std::size_t need = 0;  // characters the phrase needs when a boundary follows ch
    const char32_t c = ch.c;
    const bool sentence_mark = c == '.' || c == '!' || c == '?';
    const bool clause_mark = !started_ && (c == ',' || c == ';' || c == ':');
    if (sentence_mark || clause_mark) {
      if (after >= s.size()) break;  // judged by the character that follows
      const Char next = char_at(s, after);
      if (next.cut) break;
      if (is_white(next.c)) need = sentence_mark ? kSentencePhrase : kClausePhrase;
    } else if (c == '\n' || c == 0x2013 || c == 0x2014 || c == 0x2026) {
      need = kSentencePhrase;
    }

    if (is_white(c)) {
      if (phrase_begin_ != std::string::npos) ++white_run_;
    } else {
      if (phrase_begin_ == std::string::npos) {
        phrase_begin_ = walk_;
        phrase_chars_ = 1;
      } else {
        phrase_chars_ += white_run_ + 1;
      }
      white_run_ = 0;
      phrase_end_ = after;
    }
    walk_ = after;

    if (need == 0 || phrase_begin_ == std::string::npos || phrase_chars_ < need) continue;
    const std::string_view phrase = s.substr(phrase_begin_, phrase_end_ - phrase_begin_);
    std::string text = has_model_tokens(phrase) ? std::string(trim(without_debris(phrase))) : std::string(phrase);
    if (!text.empty()) {
      out.emplace_back(Text{std::move(text)});
      started_ = true;
    }
    spoken_upto_ = after;
    restart_walk();
  }
}

}  // namespace orvex_desktop_protocol::protocol
