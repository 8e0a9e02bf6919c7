#pragma once
// How the chat keeps a long message cheap to draw while it grows: a reply
// is parsed on from the last place where its blocks before stand (past its
// last finished card), text without agent markers is split into display
// blocks from where the last complete fence line left off, and each text
// block is laid out in pieces of a few kilobytes cut at line ends, so a
// streamed piece costs layouts of what changed and never of the whole
// message.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/agent_reply.h"
#include "ai_panel/ai_panel.h"

namespace kelvra {

struct DisplayBlock;
struct ChatBlocksEntry;

// Bytes [start, start + length) of a block's text, laid out on its own; the
// line end it was cut at belongs to neither side.
struct TextPiece {
  std::size_t start = 0;
  std::size_t length = 0;
  std::size_t next = 0;  // where the following piece starts
  std::size_t seen = 0;  // the cut depends on the text's bytes before this
  std::uint64_t hash = 0;
  bool operator==(const TextPiece&) const = default;
};

// A piece ends at the first line end past this many bytes; a line longer
// than the hard limit is cut inside (after its last space before the limit).
inline constexpr std::size_t kPieceBytes = 4096;
inline constexpr std::size_t kPieceHardBytes = 16384;

// The pieces of `text`, keeping those of `pieces` (cut from an earlier text)
// whose every byte looked at lies in the first `common` bytes, which the
// two texts share; how many were kept.
std::size_t update_text_pieces(std::vector<TextPiece>& pieces, std::size_t common, std::string_view text);

// The text a piece is laid out as (a line end it was cut at drops its "\r").
std::string_view piece_text(std::string_view block_text, const TextPiece& p);

// Text lines split at fence lines into blocks, continuing with the fence
// state given. When a complete fence line was passed, `resume` is where
// the lines after the last one start (in `text`), the blocks before them,
// and the fence state there.
struct FenceResume {
  std::size_t at = 0;
  std::size_t blocks = 0;
  std::optional<std::string> fence;
  bool code = false;
  std::size_t scanned = 0;  // plain replies: the start of the last line looked at for fences
  std::size_t end = 0;      // plain replies: where the text ended (before trailing line ends)
};
// Where a reply's blocks stand while it grows: the text before `at` gave
// the first `blocks` blocks, ending in the fence state given, with these
// kinds of cards.
struct ReplyBase {
  std::size_t at = 0;
  std::size_t blocks = 0;
  std::optional<std::string> fence;
  bool code = false;
  ReplyCards cards;
};

void add_text_blocks(std::vector<DisplayBlock>& out, std::string_view text, std::optional<std::string>& fence,
                     bool& code, FenceResume* resume = nullptr);

// Brings the entry up to the message; true when its blocks changed.
bool refresh_message_blocks(ChatBlocksEntry& entry, const ChatMessage& message, bool live);

}  // namespace kelvra
