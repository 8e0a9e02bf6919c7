/*
 * Draws the AI chat panel for one frame and records where its controls lie. Messages become
 * display blocks, held in ChatViewCache by message index, and the list is walked from top to
 * bottom with one PanelFrame whose Y cursor carries the height used so far. draw_ai_panel first
 * settles the input area's height, since that fixes where the list ends, then draws the list, and
 * draws it again if the panel follows the end and the end has moved. Only after the last pass are
 * hit records clipped and scroll limits stored for the next frame. The input area comes last,
 * outside the list's clip.
 */
#include "app/render/ai_panel_view.h"

#include <algorithm>
#include <fmt/format.h>

#include "agent/agent_reply.h"
#include "ai_panel/code_highlight.h"
#include "ai_panel/panel_hits.h"
#include "ai_panel/panel_input.h"
#include "ai_panel/reply_layout.h"
#include "app/editor/ai_window_hooks.h"
#include "app/editor/reply_salvage.h"
#include "app/editor_state.h"
#include "app/render/ai_panel_frame.h"
#include "base/hash.h"
#include "base/text.h"
#include "render/gradient.h"
#include "render/icons.h"

namespace kelvra {

// ------------------------------------------------------------ frame helpers

const gfx::Brush* PanelFrame::brush(gfx::ColorF c) const {
  // Null means no brush could be had for this colour. The drawing helpers below then skip their
  // shape, so one failed brush does not stop the rest of the frame.
  auto b = get_brush(s.render.brushes, t, c);
  return b ? b->get() : nullptr;
}

void PanelFrame::text(std::string_view str, const gfx::TextFormat& fmt, gfx::RectF r, gfx::ColorF c,
                      bool clip) const {
  if (const gfx::Brush* b = brush(c))
    t.draw_text(str, fmt, r, *b, clip ? gfx::DrawTextOptions::Clip : gfx::DrawTextOptions::None);
}

void PanelFrame::round_fill(gfx::RectF r, float radius, gfx::ColorF c) const {
  if (const gfx::Brush* b = brush(c)) t.fill_rounded_rectangle({r, radius, radius}, *b);
}

void PanelFrame::fill(gfx::RectF r, gfx::ColorF c) const {
  if (const gfx::Brush* b = brush(c)) t.fill_rectangle(r, *b);
}

// The layout box is 100000 high so that the box does not limit the text, and the result is what
// the text needs at this width. No value means the layout failed, which leaves the fallback height
// to the caller.
std::optional<float> PanelFrame::f10_height(std::string_view str, float width) const {
  auto l = factory.create_text_layout(str, *f10, width, 100000);
  if (!l) return std::nullopt;
  return (*l)->metrics().height;
}

std::optional<float> PanelFrame::f10_width(std::string_view str, float box_width, float box_height) const {
  auto l = factory.create_text_layout(str, *f10, box_width, box_height);
  if (!l) return std::nullopt;
  return (*l)->metrics().width;
}

// ------------------------------------------------------------ display blocks

void add_segment_blocks(std::vector<DisplayBlock>& out, const ReplySegment* begin, const ReplySegment* end, bool live,
                        std::optional<std::string>& fence, bool& code) {
  for (const ReplySegment* seg = begin; seg != end; ++seg) {
    std::visit(
        [&](const auto& v) {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, segment::Text>) {
            // Only text reads or changes the fence state. File, command and question segments
            // leave it alone, so code opened before one of them goes on after it.
            add_text_blocks(out, v.text, fence, code);
          } else if constexpr (std::is_same_v<V, segment::File>) {
            out.push_back({.kind = BlockKind::File, .text = v.path, .snippet = v.snippet, .content = v.content,
                           .mode = static_cast<std::uint8_t>(v.mode)});
          } else if constexpr (std::is_same_v<V, segment::Run>) {
            out.push_back({.kind = BlockKind::Run, .text = v.command});
          } else if constexpr (std::is_same_v<V, segment::Read>) {
            out.push_back({.kind = BlockKind::Read, .text = v.argument});
          } else if constexpr (std::is_same_v<V, segment::List>) {
            out.push_back({.kind = BlockKind::List, .text = v.argument});
          } else if constexpr (std::is_same_v<V, segment::Symbol>) {
            out.push_back({.kind = BlockKind::Symbol, .text = v.name});
          } else if constexpr (std::is_same_v<V, segment::Open>) {
            out.push_back({.kind = BlockKind::Open, .text = v.target});
          } else if constexpr (std::is_same_v<V, segment::ReadPage>) {
            out.push_back({.kind = BlockKind::ReadPage, .text = v.url});
          } else if constexpr (std::is_same_v<V, segment::PartialFile>) {
            // The same segment gives two kinds: while the reply is still being written the file
            // may yet be completed, afterwards it is broken off. Only the stale kind is later
            // checked against the salvage's report.
            out.push_back({.kind = live ? BlockKind::PartialFileLive : BlockKind::PartialFileStale, .text = v.path});
          } else if constexpr (std::is_same_v<V, segment::Ask>) {
            out.push_back({.kind = BlockKind::Ask, .text = v.question, .options = v.options});
          }
        },
        *seg);
  }
}

std::vector<DisplayBlock> message_display_blocks(const ChatMessage& message, bool live) {
  std::vector<DisplayBlock> out;
  // A user's message is never parsed for segments and gives exactly one text block. With images
  // a.png and b.png and the content "hi", its text is "🖼 图片：a.png、b.png", a line break, then "hi".
  if (message.role == MessageRole::User) {
    DisplayBlock b;
    if (!message.image_names.empty()) {
      b.text = "🖼 图片：";
      for (std::size_t i = 0; i < message.image_names.size(); ++i) {
        if (i) b.text += "、";
        b.text += message.image_names[i];
      }
      b.text += "\n";
    }
    b.text += message.content;
    out.push_back(std::move(b));
    return out;
  }
  // Other roles are shown word for word too, so text in them that looks like a reply's marker does
  // not turn into a chip.
  if (message.role != MessageRole::Assistant) {
    out.push_back({.text = message.content});
    return out;
  }
  const std::vector<ReplySegment> segments = parse_reply_segments(message.content);
  std::optional<std::string> fence;
  bool code = false;
  add_segment_blocks(out, segments.data(), segments.data() + segments.size(), live, fence, code);
  // A reply that yields no blocks still gets one empty text block, so the result has at least one
  // block on every path.
  if (out.empty()) out.push_back({});
  return out;
}

// ------------------------------------------------------------ the list

namespace {

bool blank(std::string_view s) { return trim_white_space(s).empty(); }

// Draws a message's reasoning at f.Y and moves f.Y past it: by 20 when collapsed, by 20 + H + 4
// when open. The move is the same whether or not the rows are in sight, because the scroll length
// is taken from where f.Y ends.
void draw_reasoning(PanelFrame& f, const ChatMessage& msg, std::size_t index, std::vector<HitRect>& toggles) {
  if (msg.role == MessageRole::User || msg.role == MessageRole::System) return;
  if (!msg.reasoning || blank(*msg.reasoning)) return;
  const char* arrow = msg.reasoning_collapsed ? "▶" : "▼";
  std::string header;
  // A stored duration wins over a running one. With neither, the header carries no time.
  if (msg.reasoning_ms) {
    header = fmt::format("{}  深度思考 · {}", arrow, format_duration_ms(*msg.reasoning_ms));
  } else if (msg.reasoning_started_ms) {
    // The clock may be set back while the reasoning runs. Without the comparison below, the
    // unsigned difference would then wrap round to a huge duration; it shows zero instead.
    const std::uint64_t now = now_unix_ms();
    header = fmt::format("{}  深度思考中… · {}", arrow,
                         format_duration_ms(now > *msg.reasoning_started_ms ? now - *msg.reasoning_started_ms : 0));
  } else {
    header = fmt::format("{}  深度思考", arrow);
  }
  if (f.visible(f.Y, f.Y + 20)) f.text(header, *f.f10, {f.L + 4, f.Y, f.R, f.Y + 20}, PanelColors::violet);
  // Recorded even when the header is out of sight; clip_list_hits drops or trims it after the list
  // is done.
  toggles.push_back({index, f.L, f.Y, f.CW, 20});
  if (msg.reasoning_collapsed) {
    f.Y += 20;
    return;
  }
  // The text starts 14 right of L and is CW - 22 wide, which leaves 8 free before R. The minimum
  // of 20 keeps the layout width positive in a very narrow panel.
  auto l = f.factory.create_text_layout(*msg.reasoning, *f.f10, std::max(f.CW - 22, 20.0f), 100000);
  // The 12 extra are 6 above and 6 below the text. A text 30 high gives a box of 42 and moves f.Y
  // by 66; a failed layout still takes a box of 24.
  const float H = l ? std::max((*l)->metrics().height, 12.0f) + 12 : 24;
  const float top = f.Y + 20;
  if (f.visible(top, top + H)) {
    f.round_fill({f.L + 6, top, f.R, top + H}, 4, PanelColors::mint);
    f.fill({f.L + 6, top, f.L + 9, top + H}, {0.55f, 0.48f, 0.8f, 1.0f});
    if (const gfx::Brush* g = f.brush(PanelColors::grey); g && l) f.t.draw_text_layout({f.L + 14, f.Y + 26}, **l, *g);
  }
  f.Y += 20 + H + 4;
}

// Leading questions with a stored answer; entries past the list count as absent.
std::size_t answered_lead(const ChatMessage& msg, std::size_t ask_count) {
  // Counting stops at the first gap: with answers for questions 0, 1 and 3 of four, the result is
  // 2.
  std::size_t i = 0;
  while (i < msg.ask_answers.size() && i < ask_count && msg.ask_answers[i]) ++i;
  return i;
}

ChatBlocksEntry& cached_blocks(ChatViewCache& cache, AiPanel& panel, const ChatMessage& m, std::size_t index, bool live) {
  // Growing the vector can move its entries, so a reference returned earlier must not be used
  // after a call with a higher index. The list uses each one only within its own turn of the loop.
  if (cache.blocks.size() <= index) cache.blocks.resize(index + 1);
  ChatBlocksEntry& e = cache.blocks[index];
  // Read before the refresh can change it. Diffs of this message are dropped only when an entry
  // that was already built has changed, not on its first build.
  const bool was_built = e.built;
  // A diff cached for what was here before is not this message's.
  if (refresh_message_blocks(e, m, live) && was_built)
    std::erase_if(panel.diff_cache, [&](const auto& kv) { return kv.first.first == index; });
  return e;
}

void reset_caches_on_switch(ChatViewCache& cache, AiPanel& panel) {
  // An active index past the tabs gives an empty id, which is compared like any other.
  const std::string id = panel.active < panel.tabs.size() ? panel.tabs[panel.active].id : std::string();
  const std::size_t count = panel.messages ? panel.messages->size() : 0;
  // Cut or replaced messages shift indices: a cached diff would be another message's.
  if (id != cache.diff_conversation || count < cache.diff_message_count) {
    panel.diff_cache.clear();
    cache.blocks.clear();
  }
  if (cache.blocks.size() > count) cache.blocks.resize(count);
  cache.diff_conversation = id;
  cache.diff_message_count = count;
}

// A reply's broken-off file: the salvage's report after it says whether the
// part that came was written.
void draw_partial_file_chip(PanelFrame& f, const DisplayBlock& b, const MessageList& messages, std::size_t m) {
  if (!salvage_wrote_partial(messages, m, b.text)) return draw_chip(f, b);
  // The block belongs to the cache and is const, so the new kind goes on a copy. The salvage's
  // report is another message and can arrive without this one changing, which is why it is looked
  // up at each draw.
  DisplayBlock salvaged = b;
  salvaged.kind = BlockKind::PartialFileSalvaged;
  draw_chip(f, salvaged);
}

// The messages from f.T - scroll down; f.Y ends below the last one.
void draw_message_list(PanelFrame& f, ChatViewCache& cache, const MessageList& messages,
                       std::vector<HitRect>& toggles) {
  AiPanel& panel = f.panel;
  // With T at 40 and a scroll of 100 the first message starts at -60, above the visible area.
  f.Y = f.T - panel.scroll;
  for (std::size_t m = 0; m < messages.size(); ++m) {
    const ChatMessage& msg = messages[m];
    // System messages take no space, but m still counts them, so the indices in hit records and
    // caches remain positions in the full message list.
    if (msg.role == MessageRole::System) continue;
    draw_reasoning(f, msg, m, toggles);
    const bool live = panel.busy && m + 1 == messages.size();
    ChatBlocksEntry& entry = cached_blocks(cache, panel, msg, m, live);
    const std::vector<DisplayBlock>& blocks = entry.blocks;
    // Counted before the loop because each question card, even the first, is given the total and
    // the number of leading answers.
    const std::size_t asks = static_cast<std::size_t>(
        std::count_if(blocks.begin(), blocks.end(), [](const DisplayBlock& b) { return b.kind == BlockKind::Ask; }));
    const std::size_t lead = answered_lead(msg, asks);
    // These number the file previews and the questions within the message, apart from the block
    // index: a question that is block 5 may still be question 0.
    std::size_t preview = 0, question = 0;
    for (std::size_t bi = 0; bi < blocks.size(); ++bi) {
      const DisplayBlock& b = blocks[bi];
      switch (b.kind) {
        case BlockKind::Text: draw_text_block(f, cache, b, entry.pieces[bi], entry.views[bi], msg, m, bi); break;
        case BlockKind::File: draw_edit_preview(f, b, m, preview++); break;
        case BlockKind::Ask: draw_question_card(f, b, msg, m, question++, asks, lead); break;
        case BlockKind::PartialFileStale: draw_partial_file_chip(f, b, messages, m); break;
        default: draw_chip(f, b); break;
      }
    }
    f.Y += 12;
  }
}

// How far the list drawn last can scroll: its length past the visible height.
float list_max_scroll(const PanelFrame& f) {
  // Needs the scroll the list was drawn with, as the start is worked back from it. With T 40, MB
  // 440, scroll 100 and f.Y ending at 740, the list began at -60 and is 800 long; 400 are visible,
  // so it can scroll by 400.
  const float V = std::max(f.MB - f.T, 1.0f);
  const float C = std::max(f.Y - (f.T - f.panel.scroll), 0.0f);
  return std::max(C - V, 0.0f);
}

// The panel's background: a gradient over the whole window height, so any
// part of it can be filled again and match.
void fill_panel_background(const EditorState& s, gfx::RenderTarget& t, const gfx::RectF& r) {
  fill_linear_gradient(t, r, 0, std::max<float>(static_cast<float>(s.display.client_height_dips), 1),
                       PanelColors::mint, {0.82f, 0.94f, 0.88f, 1.0f});
}

// The records the message list writes; the controls outside it keep theirs.
void clear_list_hits(AiPanel& panel) {
  // Reasoning toggles are not among these. They gather in the caller's own vector, which has to be
  // cleared alongside before the list is drawn again.
  for (auto* list : {&panel.preview_toggle_hits, &panel.file_link_hits, &panel.hover_regions, &panel.option_hits,
                     &panel.custom_answer_hits, &panel.code_save_hits})
    list->clear();
  panel.file_link_paths.clear();
}

// Only what shows inside the list takes presses: a control scrolled out of
// it keeps no record, one cut by an edge keeps its visible part. (A hidden
// question's options would otherwise lie over the input box and Send.)
void clip_list_hits(AiPanel& panel, std::vector<HitRect>& toggles, float top, float bottom) {
  // With top at 100, a record at 90 that is 30 high becomes 100 and 20 high. One at 70 that is 30
  // high ends exactly at the edge and is dropped.
  const auto clip = [&](std::vector<HitRect>& list) {
    std::erase_if(list, [&](HitRect& r) {
      const float t = std::max(r.y, top), b = std::min(r.y + r.height, bottom);
      if (b <= t) return true;
      r.y = t;
      r.height = b - t;
      return false;
    });
  };
  // hover_regions is not clipped: panel.hovered_region is an index into it, and erasing entries
  // would make that index point at another region. Its visibility is tested when the outline is
  // drawn.
  for (auto* list : {&panel.preview_toggle_hits, &panel.file_link_hits, &panel.option_hits,
                     &panel.custom_answer_hits, &panel.code_save_hits, &toggles})
    clip(*list);
}

}  // namespace

void draw_ai_panel(EditorState& s, gfx::RenderTarget& t, float x, float y, float w, float h,
                   const gfx::Brush& text_brush) {
  if (w < 20 || h < 20) return;
  AiPanel& panel = s.ai;
  fill_panel_background(s, t, {x, y, x + w, y + h});
  build_svg_icon(s.frame.icons);
  auto f11 = get_text_format(s.render.formats, 11, 400, 0, 0);
  auto f10 = get_text_format(s.render.formats, 10, 400, 0, 0);
  auto f10r = get_text_format(s.render.formats, 10, 400, 1, 0);
  // Done ahead of the early returns below, so a frame that gives up for want of a font or brush
  // does not keep hit regions from the frame before.
  clear_panel_hit_regions(panel);
  if (!f11 || !f10 || !f10r || !s.render.formats.factory) return;
  // Tries the main colours up front. If one cannot be had, the frame ends with only the background
  // painted, not with a panel half drawn.
  for (const gfx::ColorF& c : {PanelColors::dark, PanelColors::grey, PanelColors::bubble, PanelColors::white,
                               PanelColors::pale, PanelColors::divider, PanelColors::accent, PanelColors::amber})
    if (!get_brush(s.render.brushes, t, c)) return;

  PanelFrame f{s, panel, t, text_brush, *s.render.formats.factory, *f11, *f10, *f10r};
  f.x = x, f.y = y, f.w = w, f.h = h;
  f.B = y + h;
  // The margins take 20 in all, the least width let through above, so CW is not negative: a panel
  // 300 wide has 280 for content.
  f.L = x + 10;
  f.R = x + w - 10;
  f.CW = f.R - f.L;
  ChatViewCache& cache = s.chat_view;
  cache.panel_rect = gfx::RectF{x, y, x + w, y + h};
  cache.offscreen_layout_ms = 0;
  cache.unfinished = false;
  // Has to run before the list is drawn, because cached_blocks looks entries up by message index
  // alone.
  reset_caches_on_switch(cache, panel);

  // An unset hook counts as having no workspace. The notice appears only when the open document
  // has no path either.
  const bool notice = !(chat_window_hooks().workspace_root && chat_window_hooks().workspace_root(s)) &&
                      !s.document.path.has_value();
  f.T = y + 6;
  if (notice) {
    f.round_fill({x + 10, y + 6, x + w - 10, y + 76}, 6, PanelColors::mint);
    f.text("当前工作区为空，请打开一个文件夹以继续。", *f.f11, {x + 18, y + 16, x + w - 18, y + 34}, PanelColors::grey);
    f.round_fill({x + 18, y + 38, x + 138, y + 66}, 5, PanelColors::accent);
    // Centred in the button: laid out from its left edge the label's first
    // strokes sat on the rounded edge and showed cut off.
    if (auto centred = get_text_format(s.render.formats, 10, 400, 2, 2))
      f.text("浏览并选择文件夹", **centred, {x + 18, y + 38, x + 138, y + 66}, PanelColors::white);
    // The same rectangle as the button painted above, given as position and size: 18 to 138 across
    // is 120, 38 to 66 down is 28. Change both together.
    panel.browse_folder_button = HitRect{0, x + 18, y + 38, 120, 28};
    f.fill({x, y + 86, x + w, y + 87}, PanelColors::divider);
    f.T = y + 96;
  }
  // The list ends above this frame's input area: one measured after it would
  // leave the list drawn under a grown input (or short of a shrunk one).
  panel.input_height = input_box_height(f);
  panel.input_chip_rows = input_chip_rows(f);
  // input_area_height works from the panel's fields, so the height and chip rows must be set
  // first. With B at 800 and an input area of 120, the list ends at 672, or at 638 when the action
  // row is shown.
  f.MB = f.B - input_area_height(panel) - 8 - (action_row_shown(cache, panel) ? 34 : 0);

  if (panel.follow_bottom) panel.scroll = panel.max_scroll;
  // In a low panel MB can lie above T; the maximum then gives an empty clip and not an inverted
  // one. The clip holds until the pop below, so a return added in between would leave it on the
  // target.
  t.push_axis_aligned_clip({x, f.T, x + w, std::max(f.MB, f.T)}, gfx::AntialiasMode::Aliased);
  std::vector<HitRect> toggles;
  // Stands in for a missing message list, so the same path runs and yields a length of zero.
  const MessageList empty;
  const MessageList& messages = panel.messages ? *panel.messages : empty;
  draw_message_list(f, cache, messages, toggles);
  // Following the end, the list was placed by the last frame's length: when
  // messages came or grew since, draw it again at this frame's end, or the
  // window keeps showing the old place until something else repaints it.
  if (const float end = list_max_scroll(f); panel.follow_bottom && end != panel.scroll) {
    // The first pass left both pixels and hit records at the old place, so the records are emptied
    // and the background is repainted before the second. That pass can measure pieces that were
    // only estimated, so the length is taken again below.
    panel.scroll = end;
    clear_list_hits(panel);
    toggles.clear();
    fill_panel_background(s, t, {x, f.T, x + w, std::max(f.MB, f.T)});
    draw_message_list(f, cache, messages, toggles);
  }
  clip_list_hits(panel, toggles, f.T, std::max(f.MB, f.T));
  panel.reasoning_toggle_hits = std::move(toggles);

  // The index was set from an earlier frame's regions, and this frame may have recorded fewer,
  // hence the bounds check.
  if (panel.hovered_region && *panel.hovered_region < panel.hover_regions.size()) {
    const HitRect& r = panel.hover_regions[*panel.hovered_region];
    if (f.visible(r.y, r.y + r.height))
      if (const gfx::Brush* b = f.brush({0.6f, 0.83f, 0.72f, 1.0f}))
        t.draw_rectangle({r.x - 1, r.y - 1, r.x + r.width + 1, r.y + r.height + 1}, *b, 1.5f);
  }
  const float V = std::max(f.MB - f.T, 1.0f);
  const float C = std::max(f.Y - (f.T - panel.scroll), 0.0f);
  const float M = list_max_scroll(f);
  // Kept for the next frame, which starts from it when following the end.
  panel.max_scroll = M;
  if (panel.follow_bottom) panel.scroll = M;
  if (M > 0) {
    // The thumb's share of the track is the visible share of the list. With V 400 and C 1600 it is
    // 100 high; at scroll 600 of 1200 it sits halfway along the free 300, at T + 150. Very long
    // lists stop shrinking it at 24.
    const float TH = std::max(V * V / std::max(C, V), 24.0f);
    const float top = f.T + (V - TH) * std::clamp(panel.scroll / std::max(M, 1.0f), 0.0f, 1.0f);
    f.round_fill({x + w - 6, top, x + w - 2, top + TH}, 2, {0.72f, 0.84f, 0.79f, 1.0f});
  }
  if (panel.busy && f.visible(f.Y, f.Y + 16)) {
    // The dots follow the number of messages, not time: four messages give two dots, five give
    // three.
    const std::size_t dots = messages.size() % 3 + 1;
    f.text("AI 正在思考" + std::string(dots, '.'), *f.f10, {f.L + 4, f.Y, f.R, f.Y + 16}, PanelColors::amber);
  }
  // The input area lies below the list's clip, so the clip has to go first or the input area would
  // be cut away.
  t.pop_axis_aligned_clip();
  draw_input_area(f);
}

}  // namespace kelvra
