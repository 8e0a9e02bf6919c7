#pragma once
// The AI chat panel's drawing: the message list with styled replies,
// coloured code, action chips, edit previews and question cards, then the
// action row, input box, attachments and toolbar. Drawing reads the panel and
// writes back only hit records, scroll limits, the input height and the
// focus-animation fields.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ai_panel/ai_panel.h"
#include "app/render/chat_pieces.h"
#include "platform/gfx/render_target.h"
#include "settings/ai_settings.h"

namespace kelvra {

struct EditorState;
namespace gfx = platform::gfx;

enum class BlockKind : std::uint8_t {
  Text, File, Run, Read, List, Symbol, Open, ReadPage, PartialFileStale, Ask, PartialFileLive,
  PartialFileSalvaged  // a stale one the salvage wrote to disk
};

struct DisplayBlock {
  BlockKind kind = BlockKind::Text;
  std::string text;  // Text: the text; chips: the argument; File, partial files: the path; Ask: the question
  std::optional<std::string> language;  // Text
  std::optional<std::string> fence;     // Text, code: its opening fence line
  bool code = false;                    // Text
  std::string snippet, content;         // File
  std::uint8_t mode = 0;                // File
  std::vector<std::string> options;     // Ask
};

// The blocks a message is drawn as; `live` marks the message a reply is
// still being written into (its unfinished file block is shown as such).
std::vector<DisplayBlock> message_display_blocks(const ChatMessage& message, bool live);
// The blocks of a reply's segments [begin, end), continuing with the fence
// state given (a fence opened in one text runs on into the next).
void add_segment_blocks(std::vector<DisplayBlock>& out, const ReplySegment* begin, const ReplySegment* end, bool live,
                        std::optional<std::string>& fence, bool& code);

struct ChipStyle {
  std::string detail;
  std::string icon;
  std::string label;
  gfx::ColorF color;
};
ChipStyle chip_style(const DisplayBlock& block);
std::string path_file_name(std::string_view path);
const FileChangeRecord* find_applied_edit(const std::vector<FileChangeRecord>& changes, std::string_view path);

struct ModelMenuItem {
  std::string id;
  std::string label;
  bool active = false;
  bool operator==(const ModelMenuItem&) const = default;
};
std::vector<ModelMenuItem> model_menu_items(const std::vector<AiModelProfile>& profiles,
                                            const std::optional<std::string>& active_model_id);
// Moves each fade 0.18 toward its target; true while any is still moving.
bool step_hover_fades(std::vector<float>& fades, bool hover, std::size_t hovered, std::size_t count);
bool has_failure_tag(const ChatMessage& message);
// One 16 ms step of the input's focus fade toward its focus state; true
// while it still moves (the animation timer keeps running).
bool step_input_focus_fade(AiPanel& panel);
// The context pill's dot: green below 0.6, amber below 0.85, else red.
gfx::ColorF context_dot_color(float ratio);
// Clamped to 0..1 and rounded to eighths.
float quantize_fade(float t);
// The 18-character cut of an attachment chip's name.
std::string attachment_chip_name(std::string_view name);
// The input box's height for `input` in a panel `panel_width` wide, as the
// panel draws it: 36 when empty or not laid out, else the text's height
// plus 16, at most 120.
float chat_input_box_height(EditorState& state, std::string_view input, float panel_width);

// The row of mode and context chips at the top of the input area, above the
// text; a narrow panel wraps them onto more rows, each this much lower.
inline constexpr float kInputChipRowHeight = 30;
inline constexpr float kInputChipRowPitch = 26;
// The chip rows' height (as many rows as the last frame laid out).
float input_chips_height(const AiPanel& panel);
// The input area's height from its top to the panel's bottom: the chip row,
// the text, the attached images and the toolbar.
float input_area_height(const AiPanel& panel);

// A piece of a text or code block laid out: its text, the kind, width and
// language it was laid out for, and what the panel reads of it.
struct ChatLayoutEntry {
  std::string key;   // kind, width and language
  std::string text;  // the piece
  std::shared_ptr<gfx::TextLayout> layout;
  float height = 0;
  float text_width = 0;
  std::vector<std::pair<gfx::TextRange, std::string>> links;  // file links of inline code
  // Where each link's lines lie in the layout, measured once: (link, box).
  std::vector<std::pair<std::size_t, gfx::RectF>> link_boxes;
};
// A piece as the panel places it: its layout while it is in or near sight,
// and its measures (the layout's, or a line per line of its text until it
// was first laid out). A piece far out of sight keeps only its measures: a
// long reply's layouts would otherwise hold many times its text's size.
struct PieceView {
  std::shared_ptr<const ChatLayoutEntry> entry;
  float height = -1;       // below 0: not laid out yet, estimated from `lines`
  float width = 0;         // widest line, once measured
  bool measured = false;   // height and width are a layout's at the view's key
  std::uint32_t lines = 1;  // line ends in the piece, plus one
};
// A text block's pieces with the running sum of their heights, so a frame
// finds the pieces in sight by search and touches only those and the ones
// it lays out, however long the block.
struct BlockView {
  std::string key;  // the layout key of this frame's width: entries of another are dropped
  std::vector<PieceView> pieces;
  std::vector<float> tops;      // tops[i]: the heights of the pieces before i; one past the last
  std::size_t tops_valid = 0;   // tops[0 .. tops_valid] hold
  std::size_t next_unmade = 0;  // every piece before it has been measured (or tried)
  std::vector<std::size_t> held;  // the pieces holding a layout
};
// A message's blocks and their pieces as last built (see chat_pieces.h).
struct ChatBlocksEntry {
  bool built = false;
  std::string content;       // the text the blocks were built from
  std::uint64_t extras = 0;  // role, images and (for replies with markers) `live`
  std::vector<DisplayBlock> blocks;
  std::vector<std::vector<TextPiece>> pieces;  // per block; empty for blocks not laid out as text
  std::vector<BlockView> views;                // per block, beside `pieces`
  // The blocks before `base` stand while the reply grows. The text from it
  // on has no marker when `plain`: it grows from the lines after its last
  // complete fence line. Otherwise it is parsed again as it grows, unless
  // `tail_hidden` says that lines without a marker would show nothing.
  ReplyBase base;
  bool plain = false;
  FenceResume resume;
  bool tail_hidden = false;
  std::size_t last_line = 0;  // where the text's last line starts
};
struct ChatViewCache {
  std::vector<ChatBlocksEntry> blocks;  // by message index
  std::string diff_conversation;  // the conversation the panel's diff cache belongs to
  std::size_t diff_message_count = 0;
  std::optional<gfx::RectF> panel_rect;  // where the panel was last drawn (window DIPs)
  // Time spent laying out pieces out of sight this frame; past a budget the
  // rest wait for later frames (with estimated heights) and `unfinished` says so.
  double offscreen_layout_ms = 0;
  bool unfinished = false;
  float line_height = 0;  // of the reply font, for pieces not laid out yet
  // Whether the last reply carries a failure tag or code (the action row's
  // buttons), and the messages' shape that was found for.
  std::uint64_t actions_key = 0;
  bool actions_known = false, reply_failed = false, reply_code = false;
  // The context pill's share and what it was counted for (message roles and sizes).
  std::optional<float> context_ratio;
  std::uint64_t context_key = 0;
};

void draw_ai_panel(EditorState& state, gfx::RenderTarget& target, float x, float y, float width, float height,
                   const gfx::Brush& text_brush);

}  // namespace kelvra
