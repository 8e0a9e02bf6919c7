// Text and code blocks of the chat, each laid out piece by piece. A block
// keeps its pieces' layouts and the running sum of their heights, so a frame
// lays out and draws only the pieces in sight (and, within a budget, some
// not laid out yet), whatever the block's length; a growing reply lays out
// only its changed last piece.
#include <algorithm>
#include <chrono>
#include <fmt/format.h>

#include "ai_panel/code_highlight.h"
#include "ai_panel/panel_hits.h"
#include "ai_panel/reply_layout.h"
#include "app/editor_state.h"
#include "app/render/ai_panel_frame.h"
#include "base/hash.h"
#include "base/text.h"

namespace kelvra {

namespace {

// Out-of-sight layouts one frame may make before the rest wait.
constexpr double kOffscreenBudgetMs = 6.0;

std::shared_ptr<gfx::TextLayout> code_layout(PanelFrame& f, std::string_view text, const DisplayBlock& b,
                                             float width) {
  HighlightedCode hc = highlight_code_block(text, b.language);
  auto l = f.factory.create_text_layout(hc.text, *f.f11, width, 100000);
  if (!l) return nullptr;
  for (const CodeSpan& sp : hc.spans) {
    const gfx::TextRange r{sp.start, sp.len};
    (*l)->set_drawing_effect({sp.r, sp.g, sp.b, sp.a}, r);
    if (sp.bold) (*l)->set_font_weight(gfx::FONT_WEIGHT_BOLD, r);
    if (sp.italic) (*l)->set_font_style(gfx::FontStyle::Italic, r);
  }
  return *l;
}

bool styled_layout(PanelFrame& f, std::string_view text, float width, ChatLayoutEntry& e) {
  StyledText st = layout_reply_lines(text);
  auto l = f.factory.create_text_layout(st.text, *f.f11, width, 100000);
  if (!l) return false;
  e.layout = *l;
  const std::uint32_t n = e.layout->text_length();
  auto clamp = [n](std::uint32_t s, std::uint32_t len) {
    s = std::min(s, n);
    return gfx::TextRange{s, std::min(len, n - s)};
  };
  for (const auto& r : st.bold)
    if (auto c = clamp(r.start, r.length); c.length) e.layout->set_font_weight(gfx::FONT_WEIGHT_BOLD, c);
  for (const auto& r : st.headings) {
    auto c = clamp(r.start, r.length);
    if (!c.length) continue;
    e.layout->set_font_size(r.size, c);
    e.layout->set_font_weight(gfx::FONT_WEIGHT_BOLD, c);
  }
  Utf16Cursor at;
  for (const auto& r : st.code) {
    auto c = clamp(r.start, r.length);
    if (!c.length) continue;
    const std::size_t b0 = at.to_utf8(st.text, c.start);
    const std::size_t b1 = at.to_utf8(st.text, c.start + c.length);
    const std::string_view word = trim_white_space(std::string_view(st.text).substr(b0, b1 - b0));
    if (!is_valid_file_name(word)) continue;
    e.layout->set_underline(true, c);
    e.links.emplace_back(c, std::string(word));
  }
  return true;
}

// The boxes of each link's lines in the layout: each line a link wraps onto
// gets its own underline and record.
void measure_links(ChatLayoutEntry& e) {
  for (std::size_t i = 0; i < e.links.size(); ++i)
    for (const gfx::HitTestMetrics& m : e.layout->hit_test_text_range(e.links[i].first.start, e.links[i].first.length))
      if (m.width > 0 && m.height > 0)
        e.link_boxes.emplace_back(i, gfx::RectF{m.left, m.top, m.left + m.width, m.top + m.height});
}

float line_height(PanelFrame& f, ChatViewCache& cache) {
  if (cache.line_height <= 0) {
    auto l = f.factory.create_text_layout("Ag", *f.f11, 1000, 1000);
    cache.line_height = l ? (*l)->metrics().height : 15;
  }
  return cache.line_height;
}

float piece_height(const PieceView& p, float line) { return p.height >= 0 ? p.height : line * static_cast<float>(p.lines); }

// What a block's pieces are laid out with this frame.
struct BlockLayout {
  PanelFrame& f;
  ChatViewCache& cache;
  const DisplayBlock& b;
  const std::vector<TextPiece>& pieces;
  BlockView& v;
  const std::string& key;
  float width;
  float line;
};

// Lays out piece j; one out of sight counts against the frame's budget. A
// piece that cannot be laid out keeps its estimated height.
void lay_out_piece(BlockLayout& k, std::size_t j, bool in_sight) {
  const std::string_view text = piece_text(k.b.text, k.pieces[j]);
  const auto started = std::chrono::steady_clock::now();
  auto e = std::make_shared<ChatLayoutEntry>();
  e->key = k.key;
  e->text = std::string(text);
  if (k.b.code) e->layout = code_layout(k.f, text, k.b, k.width);
  else styled_layout(k.f, text, k.width, *e);
  if (e->layout) {
    const gfx::TextMetrics m = e->layout->metrics();
    e->height = m.height;
    e->text_width = m.width;
    measure_links(*e);
    PieceView& p = k.v.pieces[j];
    p.height = e->height;
    p.width = e->text_width;
    p.measured = true;
    p.entry = std::move(e);
    k.v.held.push_back(j);
    k.v.tops_valid = std::min(k.v.tops_valid, j);
  }
  if (!in_sight)
    k.cache.offscreen_layout_ms +=
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
}

// Brings tops[] up to date from the first piece whose height changed.
void settle_tops(BlockView& v, float line) {
  v.tops.resize(v.pieces.size() + 1);
  v.tops[0] = 0;
  for (std::size_t i = v.tops_valid; i < v.pieces.size(); ++i)
    v.tops[i + 1] = v.tops[i] + piece_height(v.pieces[i], line);
  v.tops_valid = v.pieces.size();
}

// The first piece whose bottom is at or below `edge` when the text starts at `top`.
std::size_t first_piece_below(const BlockView& v, float top, float edge) {
  const auto it = std::partition_point(v.tops.begin() + 1, v.tops.end(), [&](float t) { return top + t < edge; });
  return static_cast<std::size_t>(it - (v.tops.begin() + 1));
}

// Lays out the pieces in sight that are not yet, walking down from the first.
void lay_out_in_sight(BlockLayout& k, float top) {
  BlockView& v = k.v;
  settle_tops(v, k.line);
  for (std::size_t j = first_piece_below(v, top, k.f.T); j < v.pieces.size(); ++j) {
    if (top + v.tops[j] > k.f.MB) break;
    if (!v.pieces[j].entry) lay_out_piece(k, j, true);
    if (v.tops_valid <= j) {
      v.tops[j + 1] = v.tops[j] + piece_height(v.pieces[j], k.line);
      v.tops_valid = j + 1;
    }
  }
  settle_tops(v, k.line);
}

// Pieces not laid out yet, in order, while the frame's budget lasts.
void lay_out_more(BlockLayout& k) {
  BlockView& v = k.v;
  for (; v.next_unmade < v.pieces.size(); ++v.next_unmade) {
    if (v.pieces[v.next_unmade].measured) continue;
    if (k.cache.offscreen_layout_ms >= kOffscreenBudgetMs) {
      k.cache.unfinished = true;
      return;
    }
    lay_out_piece(k, v.next_unmade, false);
  }
}

// Layouts made for another width, kind or language are no longer the block's;
// their heights stand in until the pieces are measured again.
void retarget(BlockView& v, const std::string& key) {
  v.key = key;
  v.held.clear();
  for (std::size_t j = 0; j < v.pieces.size(); ++j) {
    PieceView& p = v.pieces[j];
    if (p.entry && p.entry->key != key) p.entry.reset();
    p.measured = p.entry != nullptr;
    if (p.entry) v.held.push_back(j);
  }
  v.next_unmade = 0;
}

// Pieces more than a screen above or below sight give their layouts up and
// keep their measures; they are laid out again when they come near.
void release_far_layouts(BlockView& v, float top, const PanelFrame& f) {
  const float span = std::max(f.MB - f.T, 0.0f);
  const std::size_t lo = first_piece_below(v, top, f.T - span);
  const std::size_t hi = static_cast<std::size_t>(
      std::partition_point(v.tops.begin(), v.tops.end() - 1, [&](float t) { return top + t <= f.MB + span; }) -
      v.tops.begin());
  std::erase_if(v.held, [&](std::size_t j) {
    if (j >= lo && j < hi) return false;
    if (j < v.pieces.size()) v.pieces[j].entry.reset();
    return true;
  });
}

void draw_links(PanelFrame& f, const ChatLayoutEntry& e, float ox, float oy) {
  for (const auto& [link, box] : e.link_boxes) {
    const float x = ox + box.left, y = oy + box.top, w = box.width(), h = box.height();
    f.fill({x, y + h - 1, x + w, y + h}, {0.45f, 0.72f, 1.0f, 1.0f});
    const std::uint64_t id = f.panel.file_link_paths.size();
    f.panel.file_link_paths.push_back(e.links[link].second);
    f.panel.file_link_hits.push_back({id, x, y, w, h});
    f.panel.hover_regions.push_back({pack_link_hover(id), x, y, w, h});
  }
}

}  // namespace

void draw_text_block(PanelFrame& f, ChatViewCache& cache, const DisplayBlock& b, const std::vector<TextPiece>& pieces,
                     BlockView& view, const ChatMessage& msg, std::size_t m, std::size_t block_index) {
  const bool user = msg.role == MessageRole::User;
  const float wt = user ? std::max(0.72f * f.CW - 12, 40.0f) : std::max(f.CW - 12, 20.0f);
  const float width = b.code ? std::max(f.CW - 20, 20.0f) : wt;
  const std::string key = fmt::format("{}|{}|{}|", b.code ? 'c' : 't', width, b.language.value_or(""));
  if (view.key != key) retarget(view, key);

  // The pieces' layouts and heights first: the block's box depends on them.
  BlockLayout k{f, cache, b, pieces, view, key, width, line_height(f, cache)};
  const float text_top = f.Y + 6;
  lay_out_in_sight(k, text_top);
  lay_out_more(k);
  // Pieces above laid out just now may have moved others into sight.
  lay_out_in_sight(k, text_top);
  const float text_h = view.tops.back();
  // Only a bubble's width needs the widest piece (a user's message does not stream).
  float text_w = 0;
  if (user)
    for (const PieceView& p : view.pieces) {
      if (!p.measured) {
        text_w = width;
        break;
      }
      text_w = std::max(text_w, p.width);
    }
  const float H = std::max(text_h, 14.0f) + 12;
  const float Y = f.Y;
  if (f.visible(Y, Y + H)) {
    float left = f.L;
    const bool pending = msg.role == MessageRole::PendingConfirmation;
    if (b.code) {
      left = f.L + 4;
      f.round_fill({left, Y, f.R, Y + H}, user ? 12 : 6, PanelColors::pale);
      if (pending) f.fill({left, Y, left + 3, Y + H}, PanelColors::amber);
    } else if (user) {
      left = f.R - std::min(text_w + 12, wt + 12);
      f.round_fill({left, Y, f.R, Y + H}, 12, PanelColors::bubble);
      // The bubble's fill is the background gradient's own colour about two
      // thirds down the window, where it would vanish without an edge.
      if (const gfx::Brush* edge = f.brush(PanelColors::outline))
        f.t.draw_rounded_rectangle({{left, Y, f.R, Y + H}, 12, 12}, *edge, 1);
    } else if (msg.role == MessageRole::Tool) {
      f.round_fill({left, Y, f.R, Y + H}, 6, PanelColors::pale);
    } else if (pending) {
      f.round_fill({left, Y, f.R, Y + H}, 6, PanelColors::amber);
      f.fill({left, Y, left + 3, Y + H}, PanelColors::amber);
    }
    const gfx::Brush* ink = &f.ink;
    if (b.code) ink = f.brush(PanelColors::dark);
    else if (pending) ink = f.brush(PanelColors::white);
    else if (msg.role == MessageRole::Tool) ink = f.brush(PanelColors::grey);
    const float ox = left + 6;
    for (std::size_t j = first_piece_below(view, text_top, f.T); j < view.pieces.size(); ++j) {
      const float oy = text_top + view.tops[j];
      if (oy > f.MB) break;
      const ChatLayoutEntry* e = view.pieces[j].entry.get();
      if (!e) continue;
      if (ink) f.t.draw_text_layout({ox, oy}, *e->layout, *ink);
      draw_links(f, *e, ox, oy);
    }
    if (b.code && !b.text.empty() && (msg.role == MessageRole::Assistant || pending)) {
      f.round_fill({f.R - 64, Y + 2, f.R - 4, Y + 20}, 3, PanelColors::accent);
      f.text("保存", *f.f10, {f.R - 64, Y + 3, f.R - 4, Y + 19}, PanelColors::white);
      f.panel.code_save_hits.push_back({pack_hit(m, block_index), f.R - 64, Y + 2, 60, 18});
    }
  }
  release_far_layouts(view, text_top, f);
  f.Y += H + 4;
}

}  // namespace kelvra
