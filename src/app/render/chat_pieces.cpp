#include "app/render/chat_pieces.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <unordered_map>

#include "agent/agent_markers.h"
#include "ai_panel/code_highlight.h"
#include "app/render/ai_panel_view.h"
#include "base/hash.h"
#include "base/text.h"

namespace kelvra {

namespace {

constexpr std::size_t npos = std::string_view::npos;

bool is_fence_line(std::string_view line) { return trim_white_space_start(line).starts_with("```"); }

// The piece starting at `start`.
TextPiece cut_piece(std::string_view text, std::size_t start) {
  const std::size_t n = text.size();
  const auto last = [&] { return TextPiece{start, n - start, n, n + 1, 0}; };
  const std::size_t soft = start + kPieceBytes, hard = start + kPieceHardBytes;
  if (soft >= n) return last();
  const std::size_t nl = text.substr(0, std::min(hard + 1, n)).find('\n', soft);
  if (nl != npos) return nl + 1 < n ? TextPiece{start, nl - start, nl + 1, nl + 2, 0} : last();
  // A line longer than the hard limit: cut after its last space, else at a character.
  if (n <= hard + 1) return last();
  std::size_t cut = text.substr(0, hard).rfind(' ');
  if (cut == npos || cut < soft) {
    cut = hard;
    while (cut > soft && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  } else {
    ++cut;
  }
  return TextPiece{start, cut - start, cut, hard + 2, 0};
}

constexpr std::uint64_t kLiveBit = 1ull << 63;

std::uint64_t message_extras(const ChatMessage& m, bool live) {
  std::uint64_t h = fnv1a64(std::string_view(), 0x9E3779B97F4A7C15ull ^ static_cast<std::uint64_t>(m.role));
  for (const auto& name : m.image_names) h = fnv1a64(name, h ^ 0x51ED27);
  return (h & ~kLiveBit) | (live ? kLiveBit : 0);
}

// No marker can start a line: the reply is one text segment, its lines as
// they stand but for a "\r" before each "\n".
bool plain_from(std::string_view content, std::size_t from) { return content.find("KELVRA_", from) == npos; }

// Where a reply's text starts past its leading line ends ("\n" or "\r\n")
// and ends before its trailing ones.
std::size_t lines_start(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && (s[i] == '\n' || (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n'))) i += s[i] == '\n' ? 1 : 2;
  return i;
}
std::size_t lines_end(std::string_view s) {
  std::size_t e = s.size();
  while (e > 0 && s[e - 1] == '\n') {
    --e;
    if (e > 0 && s[e - 1] == '\r') --e;
  }
  return e;
}

// Appends `lines` with each "\r\n" as "\n".
void append_lines(std::string& out, std::string_view lines) {
  for (std::size_t pos = 0; pos < lines.size();) {
    const std::size_t cr = lines.find("\r\n", pos);
    out.append(lines.substr(pos, cr == npos ? npos : cr - pos));
    if (cr == npos) break;
    out += '\n';
    pos = cr + 2;
  }
}

// Text lines split at fence lines into blocks; with `crlf` a line followed
// by "\n" drops one "\r" at its end, as the reply's lines are read.
void add_text_lines(std::vector<DisplayBlock>& out, std::string_view text, std::optional<std::string>& fence,
                    bool& code, FenceResume* resume, bool crlf) {
  std::vector<std::string_view> gathered;
  auto flush = [&] {
    if (gathered.empty()) return;
    DisplayBlock b;
    for (std::size_t i = 0; i < gathered.size(); ++i) {
      if (i) b.text += '\n';
      b.text += gathered[i];
    }
    b.fence = fence;
    b.language = fence ? fence_language(*fence) : std::nullopt;
    b.code = code;
    out.push_back(std::move(b));
    gathered.clear();
  };
  std::size_t pos = 0;
  while (pos <= text.size()) {
    const std::size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == npos ? npos : nl - pos);
    if (crlf && nl != npos && line.ends_with('\r')) line.remove_suffix(1);
    if (is_fence_line(line)) {
      flush();
      fence = code ? std::nullopt : std::optional<std::string>(line);
      code = !code;
      // Only a fence line with its line end is final: it may still grow.
      if (resume && nl != npos) *resume = FenceResume{nl + 1, out.size(), fence, code};
    } else {
      gathered.push_back(line);
    }
    if (nl == npos) break;
    pos = nl + 1;
  }
  flush();
}

FenceResume resume_at_base(const ReplyBase& base) {
  return FenceResume{base.at, base.blocks, base.fence, base.code, base.at, base.at};
}

// The blocks of a reply's text without markers from the entry's resume
// point on (the blocks before it are in place); the text starts at the
// entry's base.
void build_plain_tail(ChatBlocksEntry& e, std::string_view content) {
  const std::size_t base = e.base.at;
  const std::string_view tail = content.substr(base);
  const std::size_t first = base + lines_start(tail);
  const std::size_t end = first == content.size() ? base : base + lines_end(tail);
  if (first == content.size() || is_blank(content.substr(first, end - first))) {
    e.blocks.resize(e.base.blocks);
    if (e.blocks.empty()) e.blocks.push_back({});
    e.resume = resume_at_base(e.base);
    return;
  }
  const std::size_t start = std::max(e.resume.at, first);
  if (start < end) {
    std::optional<std::string> fence = e.resume.fence;
    bool code = e.resume.code;
    FenceResume r{npos};
    add_text_lines(e.blocks, content.substr(start, end - start), fence, code, &r, true);
    if (r.at != npos) {
      r.at += start;
      e.resume = std::move(r);
    }
  }
  // Fences are looked for again from the start of the last line, which may still grow into one.
  const std::size_t last_line = content.substr(0, end).rfind('\n');
  e.resume.scanned = std::max(e.resume.at, last_line == npos ? 0 : last_line + 1);
  e.resume.end = end;
  if (e.blocks.empty()) e.blocks.push_back({});
}

// The reply grew by text without a fence line after the last one looked at:
// the last block takes the new lines (a "\r" it ended with leaves it when
// a "\n" follows). How many bytes of its text stand; none when that does
// not hold.
std::optional<std::size_t> extend_plain_tail(ChatBlocksEntry& e, std::string_view content) {
  const std::size_t end = lines_end(content);
  const std::size_t from = e.resume.end;
  if (e.blocks.size() != e.resume.blocks + 1 || from <= e.resume.at) return std::nullopt;
  std::string& text = e.blocks.back().text;
  const std::size_t cut = from < content.size() && content[from - 1] == '\r' && content[from] == '\n' &&
                                  text.ends_with('\r')
                              ? 1
                              : 0;
  if (end + cut < from) return std::nullopt;
  for (std::size_t pos = e.resume.scanned; pos < end;) {
    const std::size_t nl = content.find('\n', pos);
    const std::size_t stop = std::min(nl, end);
    if (is_fence_line(content.substr(pos, stop - pos))) return std::nullopt;
    if (nl == npos || nl >= end) break;
    pos = nl + 1;
  }
  text.resize(text.size() - cut);
  const std::size_t stands = text.size();
  if (end > from) append_lines(text, content.substr(from, end - from));
  const std::size_t last_line = content.substr(0, end).rfind('\n');
  e.resume.scanned = std::max(e.resume.at, last_line == npos ? 0 : last_line + 1);
  e.resume.end = end;
  return stands;
}

// How many leading pieces looked only at the first `common` bytes (a piece
// looks further than the one before it).
std::size_t pieces_kept(const std::vector<TextPiece>& pieces, std::size_t common) {
  return static_cast<std::size_t>(
      std::partition_point(pieces.begin(), pieces.end(), [&](const TextPiece& p) { return p.seen <= common; }) -
      pieces.begin());
}

using LayoutPool = std::unordered_map<std::uint64_t, std::shared_ptr<const ChatLayoutEntry>>;

// The layouts of the view's pieces from `from` on go to the pool (by their
// bytes' hash), for pieces cut again to the same text.
void release_views(BlockView& v, const std::vector<TextPiece>& pieces, std::size_t from, LayoutPool& pool) {
  for (std::size_t j = from; j < v.pieces.size() && j < pieces.size(); ++j)
    if (v.pieces[j].entry) pool.emplace(pieces[j].hash, std::move(v.pieces[j].entry));
  if (v.pieces.size() > from) v.pieces.resize(from);
  std::erase_if(v.held, [&](std::size_t j) { return j >= from; });
}

// Views for the pieces from `keep` on: a layout of the same text and key
// from the pool, else none yet.
void add_views(BlockView& v, const std::vector<TextPiece>& pieces, std::size_t keep, std::string_view text,
               const LayoutPool& pool) {
  v.pieces.resize(std::min(keep, v.pieces.size()));
  v.tops_valid = std::min(v.tops_valid, v.pieces.size());
  v.next_unmade = std::min(v.next_unmade, v.pieces.size());
  for (std::size_t j = v.pieces.size(); j < pieces.size(); ++j) {
    const std::string_view t = piece_text(text, pieces[j]);
    PieceView pv;
    pv.lines = static_cast<std::uint32_t>(std::count(t.begin(), t.end(), '\n') + 1);
    if (auto it = pool.find(pieces[j].hash);
        it != pool.end() && it->second->text == t && (v.key.empty() || it->second->key == v.key)) {
      pv.entry = it->second;
      pv.height = pv.entry->height;
      pv.width = pv.entry->text_width;
      pv.measured = true;
      v.held.push_back(j);
    }
    v.pieces.push_back(std::move(pv));
  }
}

std::size_t last_line_start(std::string_view s) {
  const std::size_t nl = s.rfind('\n');
  return nl == npos ? 0 : nl + 1;
}

// The blocks of the reply from `base` on, those before it taken from `old`;
// how many blocks stand as they were.
std::size_t build_reply_from(ChatBlocksEntry& e, std::vector<DisplayBlock>& old, ReplyBase base,
                             const ChatMessage& m, bool live) {
  const std::string_view content = e.content;
  e.tail_hidden = false;
  if (base.blocks > old.size() || base.at > content.size()) base = {};
  const auto keep_base = [&] {
    e.blocks.assign(std::make_move_iterator(old.begin()), std::make_move_iterator(old.begin() + base.blocks));
  };
  const auto plain_tail = [&] {
    e.plain = true;
    e.resume = resume_at_base(e.base);
    build_plain_tail(e, content);
  };
  if (plain_from(content, base.at) && !base.cards.hides_text()) {
    keep_base();
    e.base = base;
    plain_tail();
    return base.blocks;
  }
  const ReplyParse p = parse_reply_parts(content.substr(base.at));
  const ReplySegment* segs = p.segments.data();
  const ReplySegment* rest = segs + p.resume_segments;
  const ReplySegment* last = segs + p.segments.size();
  ReplyCards cards = base.cards;
  cards |= reply_cards(segs, last);
  if (cards.hides_text()) {
    // The rule drops the text before the base too: built whole, nothing
    // kept; until a marker comes, more lines show nothing.
    e.blocks = message_display_blocks(m, live);
    e.plain = false;
    e.base = {};
    e.tail_hidden = true;
    e.last_line = last_line_start(content);
    return 0;
  }
  keep_base();
  std::optional<std::string> fence = base.fence;
  bool code = base.code;
  add_segment_blocks(e.blocks, segs, rest, live, fence, code);
  ReplyBase next{base.at + p.resume_at, e.blocks.size(), fence, code, base.cards};
  next.cards |= reply_cards(segs, rest);
  e.base = std::move(next);
  if (std::all_of(rest, last, [](const ReplySegment& s) { return std::holds_alternative<segment::Text>(s); }) &&
      plain_from(content, e.base.at)) {
    plain_tail();
  } else {
    e.plain = false;
    add_segment_blocks(e.blocks, rest, last, live, fence, code);
    e.tail_hidden = p.tail_hidden;
    e.last_line = last_line_start(content);
    if (e.blocks.empty()) e.blocks.push_back({});
  }
  return base.blocks;
}

std::size_t common_prefix(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  return static_cast<std::size_t>(std::mismatch(a.begin(), a.begin() + n, b.begin()).first - a.begin());
}

}  // namespace

std::size_t update_text_pieces(std::vector<TextPiece>& pieces, std::size_t common, std::string_view text) {
  const std::size_t keep = pieces_kept(pieces, common);
  pieces.resize(keep);
  for (std::size_t start = keep ? pieces.back().next : 0;;) {
    TextPiece p = cut_piece(text, start);
    p.hash = fnv1a64(text.substr(p.start, p.length));
    pieces.push_back(p);
    if (p.next >= text.size()) break;
    start = p.next;
  }
  return keep;
}

std::string_view piece_text(std::string_view block_text, const TextPiece& p) {
  std::string_view t = block_text.substr(p.start, p.length);
  if (p.next == p.start + p.length + 1 && t.ends_with('\r')) t.remove_suffix(1);
  return t;
}

void add_text_blocks(std::vector<DisplayBlock>& out, std::string_view text, std::optional<std::string>& fence,
                     bool& code, FenceResume* resume) {
  add_text_lines(out, text, fence, code, resume, false);
}

bool refresh_message_blocks(ChatBlocksEntry& e, const ChatMessage& m, bool live) {
  const std::uint64_t extras = message_extras(m, live);
  // Whether a reply is still being written matters only to its file blocks.
  const bool same_extras = e.extras == extras || (e.plain && (e.extras ^ extras) == kLiveBit);
  if (e.built && same_extras && e.content == m.content) {
    e.extras = extras;
    return false;
  }
  const std::size_t had = e.content.size();
  const bool extends = e.built && same_extras && m.role == MessageRole::Assistant && m.content.size() > had &&
                       std::string_view(m.content).starts_with(e.content);
  // Lines that show nothing (a hidden block or a file being written goes on).
  if (extends && e.tail_hidden && m.content.find("KELVRA_", e.last_line) == npos) {
    e.content.append(std::string_view(m.content).substr(had));
    e.last_line = last_line_start(e.content);
    return false;
  }
  std::vector<DisplayBlock> old = std::move(e.blocks);
  std::vector<std::size_t> old_sizes(old.size());
  for (std::size_t i = 0; i < old.size(); ++i) old_sizes[i] = old[i].text.size();
  e.blocks.clear();
  std::size_t stable = 0;
  const bool grew = extends && e.plain && plain_from(m.content, had > 6 ? had - 6 : 0);
  std::optional<std::size_t> appended;  // the last block's bytes that stand when it only took lines
  if (grew) {
    e.content.append(std::string_view(m.content).substr(had));
    stable = std::min(e.resume.blocks, old.size());
    e.blocks = std::move(old);
    old.clear();
    // The last block only took lines: its text up to its old length stands.
    appended = extend_plain_tail(e, e.content);
    if (!appended) {
      e.blocks.resize(stable);
      build_plain_tail(e, e.content);
    }
  } else if (m.role == MessageRole::Assistant) {
    if (extends) e.content.append(std::string_view(m.content).substr(had));
    else e.content = m.content;
    stable = build_reply_from(e, old, extends ? e.base : ReplyBase{}, m, live);
  } else {
    e.content = m.content;
    e.plain = e.tail_hidden = false;
    e.base = {};
    e.blocks = message_display_blocks(m, live);
  }
  e.built = true;
  e.extras = extras;
  const std::size_t n = e.blocks.size();
  e.views.resize(std::max(e.views.size(), e.pieces.size()));
  LayoutPool pool;
  for (std::size_t i = n; i < e.pieces.size(); ++i) release_views(e.views[i], e.pieces[i], 0, pool);
  e.pieces.resize(n);
  e.views.resize(n);
  // First every block's cut-away layouts go to the pool, then the new pieces
  // take from it: text moves between blocks when a fence or marker comes.
  std::vector<std::size_t> commons(n, npos);  // npos: the block's pieces stand
  for (std::size_t i = stable; i < n; ++i) {
    const DisplayBlock& b = e.blocks[i];
    if (b.kind != BlockKind::Text) {
      release_views(e.views[i], e.pieces[i], 0, pool);
      e.pieces[i].clear();
      continue;
    }
    std::size_t common = 0;
    if (appended && i + 1 == n) common = std::min({*appended, old_sizes[i], b.text.size()});
    else if (grew && i < old_sizes.size()) common = 0;  // rebuilt from a fence: cut again
    else if (i < old.size() && old[i].kind == BlockKind::Text) common = common_prefix(old[i].text, b.text);
    if (i < old_sizes.size() && old_sizes[i] == b.text.size() && common == b.text.size() && !e.pieces[i].empty())
      continue;
    commons[i] = common;
    release_views(e.views[i], e.pieces[i], pieces_kept(e.pieces[i], common), pool);
  }
  for (std::size_t i = stable; i < n; ++i) {
    if (commons[i] == npos) continue;
    const std::size_t keep = update_text_pieces(e.pieces[i], commons[i], e.blocks[i].text);
    add_views(e.views[i], e.pieces[i], keep, e.blocks[i].text, pool);
  }
  return true;
}

}  // namespace kelvra
