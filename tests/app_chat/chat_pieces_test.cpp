// A long reply drawn piece by piece: the pieces a block's text is cut into,
// the blocks a growing reply keeps, and the panel's drawing of a streamed
// reply against the same reply drawn whole.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <memory>
#include <random>

#include "app/editor/ai_window_hooks.h"
#include "app/editor_state.h"
#include "app/render/ai_panel_view.h"
#include "app/render/chat_pieces.h"
#include "platform/gfx/recording_target.h"

namespace kelvra {
namespace {

namespace gfx = platform::gfx;

std::vector<TextPiece> fresh_pieces(std::string_view text) {
  std::vector<TextPiece> p;
  update_text_pieces(p, 0, text);
  return p;
}

// Chunks of a text in sizes from 1 byte to a few kilobytes, as a stream brings them.
std::vector<std::string_view> chunks(std::string_view text, unsigned seed, std::size_t largest = 6000) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<std::size_t> size(1, largest);
  std::vector<std::string_view> out;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t n = std::min(size(rng), text.size() - pos);
    out.push_back(text.substr(pos, n));
    pos += n;
  }
  return out;
}

std::string lines(std::size_t bytes, std::string_view word = "line") {
  std::string s;
  for (int i = 0; s.size() < bytes; ++i) s += fmt::format("{} {} **bold** `a.txt`\n", word, i);
  return s;
}

std::string long_line(std::size_t bytes, std::string_view unit) {
  std::string s;
  while (s.size() < bytes) s += unit;
  return s;
}

TEST(ChatPieces, PiecesCoverTheTextAndGrowLikeTheWhole) {
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"short", "one\ntwo\n"},
      {"short lines", lines(100'000)},
      {"a long line with spaces", long_line(100'000, "word ")},
      {"a long line of CJK without spaces", long_line(100'000, "长行")},
      {"a long line then a line end at the hard limit", long_line(kPieceHardBytes, "x") + "\n" + lines(9000)},
      {"ends in blank lines", lines(20'000) + "\n\n\n"},
  };
  for (const auto& c : cases) {
    const std::vector<TextPiece> whole = fresh_pieces(c.text);
    ASSERT_FALSE(whole.empty()) << c.name;
    std::string joined;
    for (const TextPiece& p : whole) {
      EXPECT_LE(p.length, kPieceHardBytes) << c.name;
      joined += c.text.substr(p.start, p.length);
      const std::string_view gap = std::string_view(c.text).substr(p.start + p.length, p.next - p.start - p.length);
      EXPECT_TRUE(gap.empty() || gap == "\n") << c.name;
      joined += gap;
      // A cut inside a line lands between characters and never before a line end.
      if (p.next < c.text.size()) {
        EXPECT_NE(static_cast<unsigned char>(c.text[p.next]) & 0xC0, 0x80) << c.name;
        EXPECT_NE(c.text[p.next], '\n') << c.name;
      }
    }
    EXPECT_EQ(joined, c.text) << c.name;

    std::vector<TextPiece> streamed = fresh_pieces("");  // the reply before its first piece
    std::string so_far;
    for (std::string_view chunk : chunks(c.text, 7)) {
      const std::size_t common = so_far.size();
      so_far += chunk;
      update_text_pieces(streamed, common, so_far);
    }
    EXPECT_EQ(streamed, whole) << c.name;
  }
}

void expect_same_blocks(const std::vector<DisplayBlock>& got, const std::vector<DisplayBlock>& want,
                        std::string_view where) {
  ASSERT_EQ(got.size(), want.size()) << where;
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].kind, want[i].kind) << where << " block " << i;
    EXPECT_EQ(got[i].text, want[i].text) << where << " block " << i;
    EXPECT_EQ(got[i].fence, want[i].fence) << where << " block " << i;
    EXPECT_EQ(got[i].language, want[i].language) << where << " block " << i;
    EXPECT_EQ(got[i].code, want[i].code) << where << " block " << i;
  }
}

// At every step of a stream the kept blocks and pieces are those of the text so far built afresh.
TEST(ChatPieces, AGrowingReplyKeepsTheBlocksOfItsWholeText) {
  const std::string fenced = "\n\nIntro\n# Title\n" + lines(12'000) + "\n```python\n" + lines(9000, "x =") +
                             "```\n\n" + lines(5000, "after") + "  ``` \n" + long_line(20'000, "code ") +
                             "\n```\n\n\n";
  const std::string markers = lines(3000) + "<<<<<<< KELVRA_FILE a.txt\nold\n======= KELVRA_SEP\nnew\n" +
                              ">>>>>>> KELVRA_END_FILE\n" + lines(3000, "tail");
  std::string crlf = "\r\n\r\none\r\ntwo\r\n```c\r\nint x;\r\n```\r\n";
  for (char c : lines(20'000)) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  crlf += "lone\rcr\r\r\nend\r\n\r\n\r";
  // Short ones come a few bytes at a time, so a "\r\n" is split between two pieces.
  std::string short_crlf = "\r\na\r\nb\r\r\n\r\n```\r\nc\r\n```\r\nd\r";
  for (int i = 0; i < 40; ++i) short_crlf += "x\r\ny\r\r\nz\r";
  // Replies with cards are parsed on from their last finished card: a fence
  // runs on across cards, probes hide the text until an action comes, a file
  // being written and a hidden edit show nothing of their lines.
  std::string cards = "<<<<<<< KELVRA_READ src/a.c\n" + lines(2000) + "```c\n";
  for (int i = 0; i < 6; ++i)
    cards += lines(3000, fmt::format("part{}", i)) + (i == 2 ? "```\n" : "") +
             "<<<<<<< KELVRA_RUN\nmake test\n>>>>>>> KELVRA_END_RUN\n\n";
  cards += "intro\n<<<<<<< KELVRA_FILE big.txt\n" + lines(20'000, "content") + "======= KELVRA_SEP\n" +
           lines(3000, "new") + ">>>>>>> KELVRA_END_FILE\n" + lines(2000, "then") + "<<<<<<< KELVRA_EDIT replace\n" +
           lines(9000, "hidden") + ">>>>>>> KELVRA_END_EDIT\n" + lines(2000, "prose about KELVRA_ markers") +
           "<<<<<<< KELVRA_LIST src\n\n\n" + lines(3000, "last") + "<<<<<<< KELVRA_FILE open.txt\n" +
           lines(9000, "open");
  std::string cards_crlf;
  for (char c : cards.substr(0, 40'000)) cards_crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  for (const std::string& text :
       {fenced, markers, crlf, short_crlf, std::string("   \n\n  "), std::string("```"), cards, cards_crlf}) {
    ChatMessage m = make_message(MessageRole::Assistant, "");
    ChatBlocksEntry e;
    std::vector<std::string_view> parts = chunks(text, 11);
    if (text.size() < 1000) parts = chunks(text, 11, 3);
    for (std::string_view chunk : parts) {
      m.content += chunk;
      refresh_message_blocks(e, m, true);
      const std::string where = fmt::format("{:.20} at {}", text, m.content.size());
      expect_same_blocks(e.blocks, message_display_blocks(m, true), where);
      ASSERT_EQ(e.pieces.size(), e.blocks.size());
      for (std::size_t i = 0; i < e.blocks.size(); ++i)
        if (e.blocks[i].kind == BlockKind::Text) EXPECT_EQ(e.pieces[i], fresh_pieces(e.blocks[i].text)) << where;
    }
    // The reply ends: the same text no longer live.
    EXPECT_FALSE(refresh_message_blocks(e, m, false) && e.plain) << text.substr(0, 20);
    expect_same_blocks(e.blocks, message_display_blocks(m, false), "ended");
  }
}

class StreamedPanel {
 public:
  StreamedPanel() {
    s = std::make_unique<EditorState>();
    s->render = std::move(*new_render_context());
    rec = std::make_shared<gfx::RecordingRenderTarget>(gfx::SizeU{600, 800});
    s->render.target.target = rec;
    s->document.path = "/work/a.txt";
    s->ai.messages = std::make_shared<MessageList>();
  }
  void draw() {
    rec->clear_calls();
    rec->begin_draw();
    auto ink = rec->create_solid_color_brush({0.1f, 0.16f, 0.13f, 1.0f});
    draw_ai_panel(*s, *rec, 0, 0, 600, 800, **ink);
    EXPECT_EQ(rec->end_draw(), 0u);
  }
  // Frames until every piece is laid out; how many it took.
  int settle() {
    int frames = 0;
    do {
      draw();
      ++frames;
    } while (s->chat_view.unfinished && frames < 10'000);
    draw();
    return frames;
  }
  std::vector<std::pair<std::string, float>> texts() const {
    std::vector<std::pair<std::string, float>> out;
    for (const auto& c : rec->calls())
      if (c.op == "draw_text_layout") out.emplace_back(c.text, c.rect.top);
    return out;
  }
  std::unique_ptr<EditorState> s;
  std::shared_ptr<gfx::RecordingRenderTarget> rec;
};

TEST(ChatPieces, AStreamedReplyIsDrawnAsTheWholeReply) {
  reset_chat_window_hooks();
  const std::string reply =
      "# Report\n" + lines(40'000) + "```cpp\n" + lines(10'000, "int v") + "```\n" + lines(30'000, "end");
  StreamedPanel streamed;
  streamed.s->ai.messages->push_back(make_message(MessageRole::User, "write"));
  streamed.s->ai.messages->push_back(make_message(MessageRole::Assistant, ""));
  streamed.s->ai.busy = true;
  for (std::string_view chunk : chunks(reply, 3)) {
    streamed.s->ai.messages->back().content += chunk;
    streamed.draw();
  }
  streamed.s->ai.busy = false;
  streamed.settle();

  StreamedPanel whole;
  whole.s->ai.messages->push_back(make_message(MessageRole::User, "write"));
  whole.s->ai.messages->push_back(make_message(MessageRole::Assistant, reply));
  whole.settle();

  EXPECT_FLOAT_EQ(streamed.s->ai.max_scroll, whole.s->ai.max_scroll);
  EXPECT_FLOAT_EQ(streamed.s->ai.scroll, whole.s->ai.scroll);
  ASSERT_FALSE(whole.texts().empty());
  EXPECT_EQ(streamed.texts(), whole.texts());
  EXPECT_NE(whole.texts().back().first.find("end "), std::string::npos) << "the list follows the reply's end";
  reset_chat_window_hooks();
}

// A long message that arrives at once is laid out over several frames; what
// shows is laid out in the first, and the list's length settles on the whole.
TEST(ChatPieces, ALongMessageOutOfSightIsLaidOutOverFrames) {
  reset_chat_window_hooks();
  StreamedPanel panel;
  panel.s->ai.messages->push_back(make_message(MessageRole::Assistant, lines(300'000)));
  panel.s->ai.follow_bottom = false;
  panel.draw();
  EXPECT_TRUE(panel.s->chat_view.unfinished);
  ASSERT_FALSE(panel.texts().empty());
  EXPECT_TRUE(panel.texts().front().first.starts_with("line 0 bold a.txt"));
  EXPECT_GT(panel.settle(), 2);
  EXPECT_FALSE(panel.s->chat_view.unfinished);
  reset_chat_window_hooks();
}

}  // namespace
}  // namespace kelvra
