// Images for the AI input, inline snippets and the sidebar's conversation
// list with its presses.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "app/editor/ai_window_hooks.h"
#include "app/editor/trust.h"
#include "app/editor/inline_snippets.h"
#include "app/editor_state.h"
#include "app/render/agent_sidebar.h"
#include "app/render/damage.h"
#include "base/hash.h"
#include "app/window/chat_hover.h"
#include "app/window/chat_images.h"
#include "app/window/chat_sidebar_press.h"
#include "app/window/later_hooks.h"
#include "platform/gfx/recording_target.h"
#include "platform/win/clipboard.h"
#include "png_bytes.h"
#include "support/test_support.h"

namespace kelvra::test {
namespace {

namespace gfx = platform::gfx;

// Exercises image attachments, inline snippets and the conversation sidebar on a bare EditorState,
// passing Hwnd::None where a window handle is wanted. The image tests send bytes and files through
// the attach functions and watch s->ai.images, which grows only on success. The sidebar tests fill
// the state, draw into a recording target, and take the rectangles which that draw left in
// s->agent_sidebar as the places to press or hover. A draw must therefore come before the first
// press, and another after a press that adds rows the test wants to reach.
class ImagesTest : public ::testing::Test {
 protected:
  ImagesTest() { s = std::make_unique<EditorState>(); }
  std::unique_ptr<EditorState> s;
  TempDir dir;
};

TEST_F(ImagesTest, BytesAreCheckedByContent) {
  const std::vector<std::uint8_t> rgba = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 255, 10, 20, 30, 0};
  const auto png = rgba_to_png(rgba, 2, 2);
  ASSERT_TRUE(png);
  // 2 x 2 pixels of 4 bytes need 16 bytes; 15 is one short, and the encoder refuses instead of
  // reading past the span.
  EXPECT_FALSE(rgba_to_png(std::span(rgba).first(15), 2, 2));
  EXPECT_EQ(attach_image_bytes(*s, "shot.jpg", *png), "shot.jpg");
  ASSERT_EQ(s->ai.images.size(), 1u);
  EXPECT_EQ(s->ai.images[0].mime, "image/png");  // the content decides
  EXPECT_EQ(attach_image_bytes(*s, "x.bmp", "BM\x00\x00\x00\x00").error(), kImageRefusedText);
  // A refused image leaves the list as it was, so the count is still that of the PNG.
  EXPECT_EQ(s->ai.images.size(), 1u);

  // Decoded back, the pixels come out as written.
  const auto decoded = platform::win::decode_image_bytes(std::span(reinterpret_cast<const std::uint8_t*>(png->data()), png->size()));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 2u);
  // Index 4 * 2 + 2 = 10 is the blue byte of the third pixel, the first of the second row. It is
  // 255 only if both the row order and the RGBA channel order survive the round trip.
  EXPECT_EQ(decoded->rgba[4 * 2 + 2], 255);
  // A declared size past the limits is refused before any pixel exists.
  const std::string huge = png_declaring(100000, 100000);
  const auto refused = platform::win::decode_image_bytes(std::span(reinterpret_cast<const std::uint8_t*>(huge.data()), huge.size()));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().too_large);
  EXPECT_EQ(refused.error().width, 100000u);
  // 16385 x 2 is only 32770 pixels, so this refusal comes from the length of one side and not from
  // the area.
  const std::string wide = png_declaring(16385, 2);
  EXPECT_TRUE(platform::win::decode_image_bytes(std::span(reinterpret_cast<const std::uint8_t*>(wide.data()), wide.size())).error().too_large);
  const std::string junk = "not an image at all";
  const auto bad = platform::win::decode_image_bytes(std::span(reinterpret_cast<const std::uint8_t*>(junk.data()), junk.size()));
  ASSERT_FALSE(bad);
  // Bytes that are no image fail too, but without too_large, so a caller can tell the two failures
  // apart.
  EXPECT_FALSE(bad.error().too_large);
}

TEST_F(ImagesTest, ImageFiles) {
  for (const char* yes : {"Photo.JPG", "shot.webp", "a.bmp"}) EXPECT_TRUE(has_image_extension(yes)) << yes;
  // Only a last extension after a real stem counts: ".png" is all stem, "archive.png.zip" ends in
  // zip, "name." has an empty extension and "dir/" has no file name.
  for (const char* no : {"notes.txt", ".png", "archive.png.zip", "name.", "dir/"}) EXPECT_FALSE(has_image_extension(no)) << no;

  const auto png = rgba_to_png(std::vector<std::uint8_t>(4, 200), 1, 1);
  const auto write = [&](const char* name, const std::string& bytes) {
    // The temporary stream is destroyed at the end of this statement, so the bytes are flushed and
    // the file closed before its path is handed to the loader.
    std::ofstream(dir.path() / name, std::ios::binary) << bytes;
    return dir.path() / name;
  };
  EXPECT_EQ(load_image_attachment(*s, write("ok.png", *png)), "ok.png");
  // The extension passes has_image_extension, yet the content is still checked and refused.
  EXPECT_EQ(load_image_attachment(*s, write("b.bmp", "BMxxxx")).error(), kImageRefusedText);
  EXPECT_TRUE(load_image_attachment(*s, dir.path() / "missing.png").error().starts_with("读取图片失败："));
  // A directory fails as a read error, like the missing file above, and not as a refused image.
  EXPECT_TRUE(load_image_attachment(*s, dir.path()).error().starts_with("读取图片失败："));
  // Over 32 MiB: refused by its size, unread.
  const auto big = dir.path() / "big.png";
  { std::ofstream(big, std::ios::binary) << *png; }
  // Growing the file keeps the valid PNG at its start, so its leading bytes give no reason to
  // refuse it; the one byte over the limit does. The stream was closed by its own block first, so
  // nothing is written after the resize.
  std::filesystem::resize_file(big, kMaxImageFileBytes + 1);
  EXPECT_EQ(load_image_attachment(*s, big).error(), kImageRefusedText);
  // Of the five loads above only ok.png was attached.
  EXPECT_EQ(s->ai.images.size(), 1u);
}

// A snippet depends on what stands before the keyword as well as on the keyword: "fn" completes
// after indentation but not in "x = fn", while "let" completes in both kinds of place where a
// statement may seem to start, as "x = let" shows. Matching is case-sensitive, so "Fn" gives
// nothing.
TEST(InlineSnippets, KeywordBeforeTheCaret) {
  struct Case {
    const char* prefix;
    std::optional<std::string> want;
  } cases[] = {
      {"    fn", " name() {\n    \n}"},
      {"x = fn", std::nullopt},
      {"x = let", " name = "},
      {"foo(  ", std::nullopt},
      {"return  ", " "},
      {"a /* b /*", "  */"},
      {"Fn", std::nullopt},
      {"", std::nullopt},
      {"    println", "!()"},
  };
  for (const auto& c : cases) EXPECT_EQ(snippet_for_prefix(c.prefix), c.want) << c.prefix;

  EditorState s;
  s.document.buffer = piece_table_from_text("    fn\nx");
  // Column 6 is just after the four spaces and "fn", so the prefix handed to the lookup is "
  // fn", the first case of the table.
  s.document.caret = {0, 6};
  propose_inline_snippet(platform::win::Hwnd::None, s);
  ASSERT_TRUE(s.document.inline_suggestion);
  EXPECT_EQ(s.document.inline_suggestion->text, " name() {\n    \n}");
  EXPECT_EQ(s.document.inline_suggestion->serial, 1u);
  s.document.caret = {1, 1};
  propose_inline_snippet(platform::win::Hwnd::None, s);
  EXPECT_EQ((TextPosition{s.document.inline_suggestion->line, s.document.inline_suggestion->column}), (TextPosition{0, 6}));  // none fits: the old one stays
}

class SidebarTest : public ::testing::Test {
 protected:
  SidebarTest() {
    // The hooks outlive a single test, so they are reset both before the state is built and in the
    // destructor; otherwise one test's hooks would reach the next.
    reset_chat_window_hooks();
    s = std::make_unique<EditorState>();
    s->render = std::move(*new_render_context());
    rec = std::make_shared<gfx::RecordingRenderTarget>();
    // The render state and the test share this one target, so the calls made while drawing can be
    // read back through rec.
    s->render.target.target = rec;
    s->ai = new_ai_panel(std::nullopt);
  }
  ~SidebarTest() override { reset_chat_window_hooks(); }
  // The column the frame gives it, shortened when asked.
  void draw(std::optional<float> height = std::nullopt) {
    col = frame_regions(*s).sidebar;
    if (height) col.height = *height;
    // Dropping the earlier calls makes drew() and the counts speak of the latest draw alone.
    rec->clear_calls();
    rec->begin_draw();
    draw_agent_sidebar(*s, *rec, col);
    rec->end_draw();
  }
  // Matches the whole string of one draw_text call; text drawn in pieces or shortened would not be
  // found.
  bool drew(std::string_view text) const {
    for (const auto& c : rec->calls())
      if (c.op == "draw_text" && c.text == text) return true;
    return false;
  }
  std::unique_ptr<EditorState> s;
  std::shared_ptr<gfx::RecordingRenderTarget> rec;
  LayoutRect col;
};

TEST_F(SidebarTest, NoWorkspaceShowsOnlyTheButtonAndLabel) {
  draw();
  EXPECT_TRUE(drew("新会话"));
  EXPECT_TRUE(drew("工作区"));
  EXPECT_EQ(s->agent_sidebar.new_button, (LayoutRect{col.x + 8, col.y + 10, col.width - 16, 34}));
  EXPECT_TRUE(s->agent_sidebar.tab_rows.empty());
  EXPECT_TRUE(s->agent_sidebar.stored.empty());
  EXPECT_EQ(workspace_badge_color(""), (gfx::ColorF{0.2f, 0.68f, 0.72f, 1}));
  EXPECT_EQ(workspace_badge_color("proj"), workspace_badge_color("proj"));
}

TEST_F(SidebarTest, OpenConversationsAreListedAndPressed) {
  s->workspace.root = std::filesystem::path("/home/u/proj");
  s->ai.tabs.push_back(new_conversation_tab("c2", ""));
  // The lists are keyed by workspace_id of the path, not by the path itself. The id "c2" is also
  // an open tab, which is what makes its stored entry a duplicate.
  s->frame.conversations.by_workspace[workspace_id("/home/u/proj")] = {{"c2", "dup"}, {"old", "旧对话"}};
  s->frame.conversations.refreshed_at = steady_now();
  draw();
  EXPECT_TRUE(drew("proj"));
  // The tab "c2" was made with an empty title, so a placeholder is drawn in its place.
  EXPECT_TRUE(drew("未命名对话"));
  EXPECT_TRUE(drew("旧对话"));
  EXPECT_FALSE(drew("dup"));  // open in a tab: listed once
  ASSERT_EQ(s->agent_sidebar.tab_rows.size(), 2u);
  ASSERT_EQ(s->agent_sidebar.stored.size(), 1u);
  // The workspace heading starts at 82 and takes 28, and each tab row takes 30, so the second tab
  // is at 82 + 28 + 30 = 140 below the column's top.
  EXPECT_EQ(s->agent_sidebar.tab_rows[1].rect, (LayoutRect{col.x + 8, col.y + 82 + 28 + 30, col.width - 40, 28}));

  auto press = [&](const LayoutRect& r) { return click_ai_panel(platform::win::Hwnd::None, *s, r.x + 2, r.y + 2); };
  // Presses go by the recorded rectangles of the drawn column.
  ASSERT_TRUE(press(s->agent_sidebar.tab_rows[1].rect));
  EXPECT_EQ(s->ai.active, 1u);
  ASSERT_TRUE(press(*s->agent_sidebar.new_button));
  EXPECT_EQ(s->ai.tabs.size(), 3u);
  EXPECT_EQ(s->ai.active, 2u);
  // The rectangles still describe two tabs; the third one's close button exists only after this
  // draw.
  draw();
  ASSERT_EQ(s->agent_sidebar.close_buttons.size(), 3u);
  ASSERT_TRUE(press(s->agent_sidebar.close_buttons[0].rect));  // left of the active one
  EXPECT_EQ(s->ai.tabs.size(), 2u);
  // Tab 2 was active. Removing tab 0 shifts the rest down by one, so the index must drop to 1 to
  // keep the same conversation active.
  EXPECT_EQ(s->ai.active, 1u);
  draw();
  // The lower row is closed first: row 0 keeps its place, so its rectangle from the same draw is
  // still right for the second press.
  ASSERT_TRUE(press(s->agent_sidebar.close_buttons[1].rect));
  ASSERT_TRUE(press(s->agent_sidebar.close_buttons[0].rect));
  ASSERT_EQ(s->ai.tabs.size(), 1u);  // closing the only tab leaves a fresh one
  EXPECT_EQ(s->ai.tabs[0].title, "新对话");
}

// The open workspace first, then the recent projects (the open one not
// again), each with its stored conversations; their rows open through trust.
TEST_F(SidebarTest, RecentProjectsFollowTheOpenWorkspace) {
  UserDirsSandbox dirs;  // the trust store
  const std::filesystem::path lib = dirs.root() / "lib";
  std::filesystem::create_directories(lib);
  s->workspace.root = std::filesystem::path("/home/u/proj");
  // The three entries cover the open workspace, which must not appear twice, a project with a
  // stored conversation, and one with no name and no conversations.
  s->workspace.recent.entries = {{"proj", "/home/u/proj", {}}, {"lib", lib, {}}, {"", "/", {}}};
  // The store lists one conversation of the recent project.
  struct Source : ConversationSource {
    std::string lib_hash;
    Result<std::vector<Conversation>> recent_conversations(std::size_t) override {
      return std::vector<Conversation>{{.id = "l1", .title = "库的对话", .workspace_hash = lib_hash}};
    }
  };
  auto source = std::make_shared<Source>();
  // The conversation is matched to its project by this hash, so it must be the same workspace_id
  // the sidebar computes for lib.
  source->lib_hash = workspace_id(lib.string());
  s->frame.conversations.source = source;
  draw();
  const float t0 = col.y + 82;
  const float t1 = t0 + 28 + 30 + 6;  // after the open workspace's one tab
  ASSERT_EQ(s->agent_sidebar.workspaces.size(), 2u);
  EXPECT_EQ(s->agent_sidebar.workspaces[0], (SidebarWorkspaceHit{lib.string(), {col.x + 8, t1, col.width - 16, 26}}));
  // The lib block takes 28 for its heading, 30 for its one conversation and 6 of gap, so the next
  // heading is 64 lower.
  EXPECT_EQ(s->agent_sidebar.workspaces[1].rect.y, t1 + 28 + 30 + 6);
  ASSERT_EQ(s->agent_sidebar.stored.size(), 1u);
  EXPECT_EQ(s->agent_sidebar.stored[0],
            (SidebarStoredHit{lib.string(), "l1", {col.x + 8, t1 + 28, col.width - 16, 28}}));
  EXPECT_TRUE(drew("lib"));
  EXPECT_TRUE(drew("库的对话"));
  int proj = 0;
  for (const auto& c : rec->calls()) proj += c.op == "draw_text" && c.text == "proj";
  EXPECT_EQ(proj, 1);
  // Every listed workspace has its entry, so the next frames do not ask again.
  EXPECT_TRUE(s->frame.conversations.by_workspace.contains(workspace_id("/")));


  // A column too short for the second workspace row records neither it nor
  // anything after it.
  draw(t1 - col.y + 26 + 7);
  // The lib heading would span 146 to 172 in a column 179 high. It is left out though 7 remain
  // below it, so a row needs more room than its own height.
  EXPECT_TRUE(s->agent_sidebar.workspaces.empty());
  EXPECT_TRUE(s->agent_sidebar.stored.empty());

  draw();
  // The trust question answered No, then Yes; Yes opens the folder.
  bool trust = false;
  int asked = 0;
  // trust_question() hands out a shared hook by reference. The old one is put back at the end
  // because the replacement captures this test's locals.
  const TrustQuestion saved_trust = trust_question();
  trust_question() = [&](platform::win::Hwnd, const std::string&) { return ++asked, trust; };
  auto press = [&](const LayoutRect& r) { return click_ai_panel(platform::win::Hwnd::None, *s, r.x + 2, r.y + 2); };
  const LayoutRect stored_row = s->agent_sidebar.stored[0].rect;
  ASSERT_TRUE(press(s->agent_sidebar.workspaces[0].rect));
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(s->status_text, "已取消打开不受信任的工作区");
  EXPECT_EQ(s->workspace.root, std::filesystem::path("/home/u/proj"));
  trust = true;
  ASSERT_TRUE(press(stored_row));
  // The No was not remembered: the same folder asks again, this time from a conversation row
  // instead of the heading.
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(s->workspace.root, lib);
  trust_question() = saved_trust;
}

// The pointer lights the row under it: an open tab's card fades in, a stored
// row gets its card, a hovered close mark turns lighter.
TEST_F(SidebarTest, HoverLightsRows) {
  s->workspace.root = std::filesystem::path("/p");
  s->ai.tabs.push_back(new_conversation_tab("t1", "second"));
  s->frame.conversations.by_workspace[workspace_id("/p")] = {{"old", "旧对话"}};
  s->frame.conversations.refreshed_at = steady_now();
  // The two cards differ only in alpha, 1 against 0.55, which is enough for count() to keep them
  // apart.
  const gfx::ColorF card{0.845f, 0.94f, 0.895f, 1}, stored_card{0.845f, 0.94f, 0.895f, 0.55f};
  const gfx::ColorF light{0.52f, 0.6f, 0.56f, 1};
  auto count = [&](std::string_view op, gfx::ColorF c, std::string_view text = {}) {
    int n = 0;
    for (const auto& call : rec->calls()) n += call.op == op && call.color == c && (text.empty() || call.text == text);
    return n;
  };
  draw();
  EXPECT_EQ(count("fill_rounded_rectangle", card), 1);  // the active tab only
  EXPECT_EQ(count("draw_text", light, "×"), 1);

  const LayoutRect row = s->agent_sidebar.tab_rows[1].rect;
  EXPECT_TRUE(hover_ai_panel(*s, row.x + 4, row.y + 4));
  // Runs the fade to its end. Colours are compared exactly, so a card caught halfway would not be
  // counted.
  while (step_ai_panel_fades(*s)) {
  }
  draw();
  EXPECT_EQ(count("fill_rounded_rectangle", card), 2);

  const LayoutRect close = s->agent_sidebar.close_buttons[1].rect;
  EXPECT_TRUE(hover_ai_panel(*s, close.x + 4, close.y + 4));
  draw();
  EXPECT_EQ(count("draw_text", light, "×"), 2);

  const LayoutRect old = s->agent_sidebar.stored[0].rect;
  EXPECT_TRUE(hover_ai_panel(*s, old.x + 4, old.y + 4));
  draw();
  EXPECT_EQ(count("fill_rounded_rectangle", stored_card), 1);
}

TEST_F(SidebarTest, ShortColumnDrawsOnlyWhatFits) {
  s->workspace.root = std::filesystem::path("/p");
  for (int i = 0; i < 5; ++i) s->ai.tabs.push_back(new_conversation_tab("t" + std::to_string(i), "t"));
  // There are six tabs, the panel's own and five added. The height is 82 + 28 + 60 + 8 = 178; the
  // second row ends at 168, while the third would span 170 to 198.
  draw(82 + 28 + 30 * 2 + 8);
  EXPECT_EQ(s->agent_sidebar.tab_rows.size(), 2u);
}

}  // namespace
}  // namespace kelvra::test
