// Text and code blocks of the chat, each laid out piece by piece: a piece
// is looked up by its text, language and width, so a growing reply lays out
// only its changed last piece, and pieces out of sight that are new wait
// for later frames once a frame has spent its budget on them.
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

std::string_view piece_text(const DisplayBlock& b, const TextPiece& p) {
  std::string_view t = std::string_view(b.text).substr(p.start, p.length);
  // A line end the piece was cut at drops its "\r" as in the whole text.
  if (p.next == p.start + p.length + 1 && t.ends_with('\r')) t.remove_suffix(1);
  return t;
}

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
  for (const auto& r : st.code) {
    auto c = clamp(r.start, r.length);
    if (!c.length) continue;
    const std::size_t b0 = utf16_to_utf8_index(st.text, c.start);
    const std::size_t b1 = utf16_to_utf8_index(st.text, c.start + c.length);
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
  for (std::size_t i = 0; i < e.links.size(); ++i) {
    const gfx::TextRange range = e.links[i].first;
    for (std::uint32_t pos = range.start; pos < range.start + range.length;) {
      const auto hit = e.layout->hit_test_text_position(pos, false);
      const auto end = e.layout->hit_test_text_position(range.start + range.length, false);
      float lx = hit.point_x, ly = hit.metrics.top, lh = hit.metrics.height;
      float rx = end.metrics.top == hit.metrics.top ? end.point_x : lx;
      std::uint32_t next = range.start + range.length;
      if (end.metrics.top != hit.metrics.top) {
        // Find the last position on this line.
        std::uint32_t p = pos + 1;
        while (p < next && e.layout->hit_test_text_position(p, false).metrics.top == hit.metrics.top) ++p;
        rx = e.layout->hit_test_text_position(p - 1, true).point_x;
        next = p;
      }
      if (rx - lx > 0 && lh > 0) e.link_boxes.emplace_back(i, gfx::RectF{lx, ly, rx, ly + lh});
      pos = next;
    }
  }
}

// The height a piece not laid out yet is given: a line per line of its text.
float estimated_height(PanelFrame& f, ChatViewCache& cache, std::string_view text) {
  if (cache.line_height <= 0) {
    auto l = f.factory.create_text_layout("Ag", *f.f11, 1000, 1000);
    cache.line_height = l ? (*l)->metrics().height : 15;
  }
  return cache.line_height * static_cast<float>(std::count(text.begin(), text.end(), '\n') + 1);
}

struct PieceLayout {
  const ChatLayoutEntry* entry = nullptr;
  float height = 0;  // the entry's, else the estimate
};

// The cached or new layout of one piece placed at `top`. A new one out of
// sight waits once this frame's budget is spent; a failed one is none.
PieceLayout piece_layout(PanelFrame& f, ChatViewCache& cache, const DisplayBlock& b, const TextPiece& p,
                         std::string_view key, float width, float top) {
  const std::string_view text = piece_text(b, p);
  const std::uint64_t h = fnv1a64(key, p.hash);
  const auto same = [&](const ChatLayoutEntry& e) { return e.key == key && e.text == text; };
  if (auto it = cache.current.find(h); it != cache.current.end() && same(it->second))
    return {&it->second, it->second.height};
  if (auto it = cache.previous.find(h); it != cache.previous.end() && same(it->second)) {
    auto& e = cache.current[h] = std::move(it->second);
    cache.previous.erase(it);
    return {&e, e.height};
  }
  const float guess = estimated_height(f, cache, text);
  const bool in_sight = f.visible(top, top + guess);
  if (!in_sight && cache.offscreen_layout_ms >= kOffscreenBudgetMs) {
    cache.unfinished = true;
    return {nullptr, guess};
  }
  const auto started = std::chrono::steady_clock::now();
  ChatLayoutEntry e;
  e.key = std::string(key);
  e.text = std::string(text);
  if (b.code) e.layout = code_layout(f, text, b, width);
  else styled_layout(f, text, width, e);
  if (!in_sight)
    cache.offscreen_layout_ms +=
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  if (!e.layout) return {nullptr, guess};
  const gfx::TextMetrics m = e.layout->metrics();
  e.height = m.height;
  e.text_width = m.width;
  measure_links(e);
  auto& stored = cache.current[h] = std::move(e);
  return {&stored, stored.height};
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
                     const ChatMessage& msg, std::size_t m, std::size_t block_index) {
  const bool user = msg.role == MessageRole::User;
  const float wt = user ? std::max(0.72f * f.CW - 12, 40.0f) : std::max(f.CW - 12, 20.0f);
  const float width = b.code ? std::max(f.CW - 20, 20.0f) : wt;
  const std::string key = fmt::format("{}|{}|{}|", b.code ? 'c' : 't', width, b.language.value_or(""));

  // The pieces' layouts and heights first: the block's box depends on them.
  struct Placed {
    const ChatLayoutEntry* e;
    float top, height;
  };
  std::vector<Placed> placed;
  placed.reserve(pieces.size());
  float text_h = 0, text_w = 0;
  bool whole = true;
  for (const TextPiece& p : pieces) {
    const PieceLayout l = piece_layout(f, cache, b, p, key, width, f.Y + 6 + text_h);
    whole = whole && l.entry;
    if (l.entry) text_w = std::max(text_w, l.entry->text_width);
    placed.push_back({l.entry, text_h, l.height});
    text_h += l.height;
  }
  if (!whole) text_w = width;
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
    for (const Placed& p : placed) {
      const float oy = Y + 6 + p.top;
      if (!p.e || !f.visible(oy, oy + p.height)) continue;
      if (ink) f.t.draw_text_layout({ox, oy}, *p.e->layout, *ink);
      draw_links(f, *p.e, ox, oy);
    }
    if (b.code && !b.text.empty() && (msg.role == MessageRole::Assistant || pending)) {
      f.round_fill({f.R - 64, Y + 2, f.R - 4, Y + 20}, 3, PanelColors::accent);
      f.text("保存", *f.f10, {f.R - 64, Y + 3, f.R - 4, Y + 19}, PanelColors::white);
      f.panel.code_save_hits.push_back({pack_hit(m, block_index), f.R - 64, Y + 2, 60, 18});
    }
  }
  f.Y += H + 4;
}

}  // namespace kelvra
