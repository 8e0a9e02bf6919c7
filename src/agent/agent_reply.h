#pragma once
// The display parser: a model reply, finished or still streaming, cut into
// the text runs and cards the chat panel draws.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kelvra {

namespace segment {

struct Text {
  std::string text;
  bool operator==(const Text&) const = default;
};

// What executing the block will do: 0 write the whole file, 1 replace the
// snippet by the content, 2 delete the file.
enum class FileMode : std::uint8_t { Write = 0, Replace = 1, Delete = 2 };

struct File {
  std::string path;  // trimmed, may be empty
  std::string snippet;
  std::string content;
  FileMode mode = FileMode::Write;
  bool operator==(const File&) const = default;
};

struct Run {
  std::string command;
  bool operator==(const Run&) const = default;
};

struct Read {
  std::string argument;
  bool operator==(const Read&) const = default;
};

struct List {
  std::string argument;  // "." for the workspace root
  bool operator==(const List&) const = default;
};

struct Symbol {
  std::string name;
  bool operator==(const Symbol&) const = default;
};

struct Open {
  std::string target;
  bool operator==(const Open&) const = default;
};

struct ReadPage {
  std::string url;  // "当前页面" for the page already open
  bool operator==(const ReadPage&) const = default;
};

// A file block the reply is still writing (or never closed).
struct PartialFile {
  std::string path;
  bool operator==(const PartialFile&) const = default;
};

struct Ask {
  std::string question;
  std::vector<std::string> options;  // at least one
  bool operator==(const Ask&) const = default;
};

}  // namespace segment

// The alternative's index is the segment's tag.
using ReplySegment = std::variant<segment::Text, segment::File, segment::Run, segment::Read, segment::List,
                                  segment::Symbol, segment::Open, segment::ReadPage, segment::PartialFile,
                                  segment::Ask>;

// The mode a file block gets from its snippet and content.
segment::FileMode file_block_mode(std::string_view snippet, std::string_view content);

// The reply's segments in reply order; any text gives a list. A reply that
// only probes shows only its probe cards.
std::vector<ReplySegment> parse_reply_segments(std::string_view reply);

// A reply parsed while it is still growing, before the probe rule above.
struct ReplyParse {
  std::vector<ReplySegment> segments;
  // A line start past every block the reply opened, where nothing is left
  // waiting: the segments before it stand whatever is appended, and the
  // parse of the text from it on gives the rest. 0 when there is none.
  std::size_t resume_at = 0;
  std::size_t resume_segments = 0;  // how many segments come before it
  // Lines appended without a marker would show nothing: the reply ends
  // inside a hidden block or a file it is still writing.
  bool tail_hidden = false;
};
ReplyParse parse_reply_parts(std::string_view reply);

// What kinds of cards the segments hold; probes without actions hide the text.
struct ReplyCards {
  bool probes = false;
  bool actions = false;
  ReplyCards& operator|=(const ReplyCards& o) {
    probes |= o.probes;
    actions |= o.actions;
    return *this;
  }
  bool hides_text() const { return probes && !actions; }
};
ReplyCards reply_cards(const ReplySegment* begin, const ReplySegment* end);

}  // namespace kelvra
