/*
 * Cuts a model reply into text runs and cards in one forward pass over its lines. Plain lines
 * collect in a pending list; a complete marker or block first turns that list into a Text segment
 * and then adds its own cards, which keeps reply order. What is still pending at the end decides
 * whether a partial file card appears. Along the way the pass notes the latest point from which a
 * growing reply can be parsed again.
 */
#include "agent/agent_reply.h"

#include <optional>

#include "agent/agent_markers.h"
#include "core/unicode_text.h"

namespace kelvra {

namespace {

using Lines = std::vector<std::string_view>;

// Lines before the first bullet form the question; plain lines after it are dropped. Without a
// question or without options the result is nullopt, and the caller then goes through the block
// line by line like the rest of the reply.
std::optional<segment::Ask> parse_question(const Lines& lines, std::size_t begin, std::size_t end) {
  segment::Ask ask;
  std::vector<std::string_view> question;
  bool seen_option = false;
  for (std::size_t i = begin; i < end; ++i) {
    const std::string_view t = trim_white_space(lines[i]);
    if (t.starts_with("- ") || t.starts_with("* ")) {
      seen_option = true;
      const std::string_view option = trim_white_space(t.substr(2));
      if (!option.empty()) ask.options.emplace_back(option);
    } else if (!seen_option && !t.empty()) {
      question.push_back(lines[i]);
    }
  }
  ask.question = std::string(trim_white_space(join_lines(question, 0, question.size())));
  if (ask.question.empty() || ask.options.empty()) return std::nullopt;
  return ask;
}

class SegmentBuilder {
 public:
  std::vector<ReplySegment> out;
  Lines pending;

  void flush() { flush_range(0, pending.size()); }

  // Strips only newlines from the ends, so the first line keeps its indentation, and emits nothing
  // for blank text. Pending is cleared only when the range covers all of it, because the end of
  // the parse flushes parts by index and still needs the rest.
  void flush_range(std::size_t begin, std::size_t end) {
    const std::string joined = join_lines(pending, begin, end);
    const std::size_t first = joined.find_first_not_of('\n');
    if (first != std::string::npos) {
      const std::size_t last = joined.find_last_not_of('\n');
      std::string text = joined.substr(first, last - first + 1);
      if (!is_blank(text)) out.emplace_back(segment::Text{std::move(text)});
    }
    if (begin == 0 && end == pending.size()) pending.clear();
  }

  void push(ReplySegment s) {
    flush();
    out.push_back(std::move(s));
  }
};

}  // namespace

// The snippet is tested first, so a block with both parts blank is Write, not Delete. A snippet
// "a" with blank content gives Delete, and with content "b" gives Replace.
segment::FileMode file_block_mode(std::string_view snippet, std::string_view content) {
  if (is_blank(snippet)) return segment::FileMode::Write;
  return is_blank(content) ? segment::FileMode::Delete : segment::FileMode::Replace;
}

// Open, Ask and Text count as neither kind, so a reply with a Read and an Ask still loses its
// text.
ReplyCards reply_cards(const ReplySegment* begin, const ReplySegment* end) {
  ReplyCards c;
  for (const ReplySegment* s = begin; s != end; ++s) {
    c.probes |= std::holds_alternative<segment::Read>(*s) || std::holds_alternative<segment::List>(*s) ||
                std::holds_alternative<segment::Symbol>(*s) || std::holds_alternative<segment::ReadPage>(*s);
    c.actions |= std::holds_alternative<segment::File>(*s) || std::holds_alternative<segment::Run>(*s) ||
                 std::holds_alternative<segment::PartialFile>(*s);
  }
  return c;
}

std::vector<ReplySegment> parse_reply_segments(std::string_view reply) {
  ReplyParse p = parse_reply_parts(reply);
  const ReplySegment* first = p.segments.data();
  if (reply_cards(first, first + p.segments.size()).hides_text())
    std::erase_if(p.segments, [](const ReplySegment& s) { return std::holds_alternative<segment::Text>(s); });
  return std::move(p.segments);
}

ReplyParse parse_reply_parts(std::string_view reply) {
  const Lines lines = split_reply_lines(reply);
  const std::size_t n = lines.size();
  const MarkerIndex index(lines);

  SegmentBuilder b;
  ReplyParse parse;
  // A block opened without its closing line may still close: nothing after
  // its opening line stands yet.
  bool open_block = false;
  // The offset is a pointer difference, so the lines must be views into the reply itself. Once a
  // block is left open no later line moves the resume point, since appended text could still close
  // that block and swallow those lines.
  const auto mark_resume = [&](std::size_t at) {
    if (open_block || !b.pending.empty()) return;
    parse.resume_at = at;
    parse.resume_segments = b.out.size();
  };
  std::size_t i = 0;
  while (i < n) {
    const std::string_view line = lines[i];
    if (i > 0) mark_resume(static_cast<std::size_t>(line.data() - reply.data()));
    if (const auto path = marker_argument(line, kMarkerFile)) {
      const std::size_t sep = index.file_separator(i);
      const std::size_t end = index.file_end(i);
      open_block |= end >= n;
      if (end < n) {
        segment::File file{std::string(*path), join_lines(lines, i + 1, sep), join_lines(lines, sep + 1, end)};
        file.mode = file_block_mode(file.snippet, file.content);
        b.push(std::move(file));
        i = end + 1;
        continue;
      }
    }
    if (is_fixed_marker(line, kMarkerRun)) {
      const std::size_t end = index.closing_after(i, kMarkerEndRun);
      open_block |= end >= n;
      if (end < n) {
        // Each nonblank line becomes its own card: three commands in one block give three Run
        // segments. The flush happens even for an empty block, so text before and after it stays
        // in two runs.
        b.flush();
        for (std::size_t k = i + 1; k < end; ++k) {
          const std::string_view command = trim_white_space(lines[k]);
          if (!command.empty()) b.out.emplace_back(segment::Run{std::string(command)});
        }
        i = end + 1;
        continue;
      }
    }
    if (const auto a = marker_argument(line, kMarkerRead); a && !a->empty()) {
      b.push(segment::Read{std::string(*a)});
      ++i;
      continue;
    }
    if (const auto a = marker_argument(line, kMarkerList)) {
      b.push(segment::List{a->empty() ? std::string(".") : std::string(*a)});
      ++i;
      continue;
    }
    if (const auto a = marker_argument(line, kMarkerSymbol)) {
      if (!a->empty()) b.push(segment::Symbol{std::string(*a)});
      ++i;
      continue;
    }
    if (const auto a = marker_argument(line, kMarkerReadPage)) {
      b.push(segment::ReadPage{a->empty() ? std::string("当前页面") : std::string(*a)});
      ++i;
      continue;
    }
    if (const auto a = marker_argument(line, kMarkerOpen)) {
      if (!a->empty()) b.push(segment::Open{std::string(*a)});
      ++i;
      continue;
    }
    if (is_fixed_marker(line, kMarkerAsk)) {
      const std::size_t end = index.closing_after(i, kMarkerEndAsk);
      open_block |= end >= n;
      if (end < n) {
        if (auto ask = parse_question(lines, i + 1, end)) {
          b.push(std::move(*ask));
          i = end + 1;
          continue;
        }
      }
    }
    // Precise edits and plans are the executor's; the chat hides them whole,
    // and the text around them joins up.
    if (line.starts_with(kMarkerEdit) || line.starts_with(kMarkerPlan)) {
      const std::size_t end = index.closing_after(i, line.starts_with(kMarkerEdit) ? kMarkerEndEdit : kMarkerEndPlan);
      if (end >= n) {
        // The rest of the reply belongs to the hidden block, so the scan stops; text already
        // pending is still flushed below.
        open_block = parse.tail_hidden = true;
        break;
      }
      i = end + 1;
      continue;
    }
    if (line.starts_with(kMarkerLocate)) {
      ++i;
      continue;
    }
    if (line.starts_with(kMarkerOpenPrefix) || line.starts_with(kMarkerClosePrefix) ||
        line.starts_with(kMarkerSepPrefix)) {
      // An unfinished file block stays pending: at the end it may be the
      // file still being written.
      if (marker_argument(line, kMarkerFile)) b.pending.push_back(line);
      ++i;
      continue;
    }
    b.pending.push_back(line);
    ++i;
  }

  // Every line is complete: the end is a place to go on from.
  if (n > 0 && reply.ends_with('\n')) mark_resume(reply.size());

  // Searches backwards, so the last unfinished file line wins. Text before it is shown, while the
  // lines after it are represented by the PartialFile card alone.
  std::optional<std::size_t> open_file;
  for (std::size_t k = b.pending.size(); k-- > 0;) {
    if (marker_argument(b.pending[k], kMarkerFile)) {
      open_file = k;
      break;
    }
  }
  if (!open_file) {
    b.flush();
  } else if (const std::string_view path = *marker_argument(b.pending[*open_file], kMarkerFile); !path.empty()) {
    b.flush_range(0, *open_file);
    b.out.emplace_back(segment::PartialFile{std::string(path)});
    parse.tail_hidden = true;
  } else {
    // Without a path there is no card to draw, so the lines stay text, split into two runs at the
    // marker line.
    b.flush_range(0, *open_file);
    b.flush_range(*open_file, b.pending.size());
  }

  parse.segments = std::move(b.out);
  return parse;
}

}  // namespace kelvra
