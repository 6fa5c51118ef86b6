// The elements of an assistant reply in the tag protocol, in reply order, and the two readers of
// that protocol: `parse` for a whole reply, `Streaming` / `SpokenStream` for a reply as it streams.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "desktop/shared/protocol/held_text.h"
#include "desktop/shared/protocol/lexer.h"

namespace orvex_desktop_protocol::protocol {

struct Say {
  std::string text;
  std::optional<std::string> persona;  // the persona named on the tag
  friend bool operator==(const Say&, const Say&) = default;
};
struct Run {
  std::string code;
  friend bool operator==(const Run&, const Run&) = default;
};
struct Result {
  std::string text;
  friend bool operator==(const Result&, const Result&) = default;
};
struct Stop {
  friend bool operator==(const Stop&, const Stop&) = default;
};
struct Sleep {
  friend bool operator==(const Sleep&, const Sleep&) = default;
};
struct Persona {
  std::string name;
  friend bool operator==(const Persona&, const Persona&) = default;
};
struct Wait {
  std::optional<std::string> reason;  // the tag's "reason" attribute
  friend bool operator==(const Wait&, const Wait&) = default;
};
struct Task {
  std::string body;  // the brief of a task to hand off, or a message to a running one
  std::optional<std::string> id;
  std::optional<std::string> title;
  friend bool operator==(const Task&, const Task&) = default;
};
struct Cancel {
  std::string text;
  friend bool operator==(const Cancel&, const Cancel&) = default;
};
struct Load {
  std::vector<std::string> names;
  friend bool operator==(const Load&, const Load&) = default;
};
struct Progress {
  std::string text;
  friend bool operator==(const Progress&, const Progress&) = default;
};
struct Report {
  std::string text;
  friend bool operator==(const Report&, const Report&) = default;
};
// Loose text outside any tag, a tag whose name has no element of its own, or the note on a tag
// that was cut off.
struct Stray {
  std::string text;
  friend bool operator==(const Stray&, const Stray&) = default;
};

using Element = std::variant<Say, Run, Result, Stop, Sleep, Persona, Wait, Task, Cancel, Load, Progress, Report, Stray>;

// A parsed reply.
struct Reply {
  std::vector<Element> elements;

  // The text of every say, in order.
  std::vector<std::string_view> shown() const;
  // The code of every run, in order.
  std::vector<std::string_view> to_run() const;
  // The id and the body of every task, in order.
  std::vector<std::pair<std::optional<std::string_view>, std::string_view>> tasks() const;
  // The text of the first report.
  std::optional<std::string_view> report() const;
  // Whether any element is more than stray text.
  bool is_well_formed() const;
  // The stray texts joined with "\n".
  std::string stray() const;

  friend bool operator==(const Reply&, const Reply&) = default;
};

// Reads a whole reply. Text that is not in the protocol becomes `Stray` elements.
Reply parse(std::string_view text);
// The loop of `parse`: appends the elements of the text.
void scan(std::string_view text, std::vector<Element>& out);
// The element of a container tag (lower-case word) from its content and attribute text; a word
// without an element of its own gives a `Stray` with the content.
Element build(std::string_view name, std::string_view content, std::string_view attrs);

// A run's result as it is written back into a conversation: "<result>…</result>".
std::string result_element(std::string_view text);

// The text of an element whose writer put "&", "<" and ">" in it as "&amp;", "&lt;" and "&gt;"
// (the task lines of a filed reply) read back: those three entities become their characters, in
// one pass from the left, and everything else stays as written.
std::string element_text(std::string_view written);

// One item for speech: a phrase of say text to speak, or the persona that speaks from here on.
struct Text {
  std::string text;
  friend bool operator==(const Text&, const Text&) = default;
};
using Spoken = std::variant<Text, Persona>;

// Reads a reply chunk by chunk, handing out each element once it is complete. Text that is not
// followed by a tag opening and a tag still open are held back; a finished reply is read again
// with `parse`.
class Streaming {
 public:
  // Appends a chunk and returns the elements it completes, in order.
  std::vector<Element> push(std::string_view chunk);
  // The same, appended to `out`: a caller that keeps the elements takes them without a vector
  // of their own per chunk.
  void push_to(std::string_view chunk, std::vector<Element>& out) { append(chunk, out, nullptr); }
  // The text received and not yet consumed.
  std::string_view buffer() const { return std::string_view(buffer_).substr(head_); }

 private:
  friend class SpokenStream;

  void append(std::string_view chunk, std::vector<Element>& out, std::vector<std::string>* say_contents);
  void drain(std::vector<Element>& out, std::vector<std::string>* say_contents);
  // The content of a say open at the head of the buffer, less a closing tag in the making.
  std::optional<std::string_view> open_say();
  // The persona named on that say's opening.
  std::optional<std::string> open_say_persona() const;
  void compact();

  HeldText buffer_;
  std::size_t head_ = 0;  // bytes of buffer_ already consumed
  // Where the look for the next opening goes on: no opening starts between head_ and here.
  std::size_t seek_ = 0;
  // The container (or wait) opening at head_ whose closing tag has not come yet.
  std::optional<Opening> held_;
  CloseSearch close_;
  // The last "<" in the open say's content, and whether a ">" follows it, read up to tail_seen_.
  std::size_t tail_lt_ = std::string::npos;
  bool tail_gt_ = false;
  std::size_t tail_seen_ = 0;
};

// Cuts the text of the say being streamed into phrases that can be spoken before the reply ends.
// One SpokenStream serves one reply.
class SpokenStream {
 public:
  // Appends a chunk and returns what can be handed to speech now, in order.
  std::vector<Spoken> push_spoken(std::string_view chunk);

  const Streaming& stream() const { return stream_; }
  // The content of the open say as last seen.
  std::string_view said() const { return said_; }
  // Offset into said up to which phrases were handed out.
  std::size_t spoken_upto() const { return spoken_upto_; }
  // Whether any text phrase was handed out.
  bool started() const { return started_; }
  // Whether the persona of the current say was handed out (or found absent).
  bool persona_sent() const { return persona_sent_; }

 private:
  void finish_say(std::string_view content, std::vector<Spoken>& out);
  void cut_phrases(std::vector<Spoken>& out);
  void restart_walk();

  Streaming stream_;
  std::string said_;
  std::size_t spoken_upto_ = 0;
  bool started_ = false;
  bool persona_sent_ = false;
  // The walk over said_ for boundaries, kept between chunks: the next character to judge, and the
  // trimmed extent and character count of the phrase since spoken_upto_.
  std::size_t walk_ = 0;
  std::size_t phrase_begin_ = std::string::npos;
  std::size_t phrase_end_ = 0;
  std::size_t phrase_chars_ = 0;
  std::size_t white_run_ = 0;  // white-space characters after the phrase's last other character
};

}  // namespace orvex_desktop_protocol::protocol
