// The clone and new-project dialogs: placement, recorded rectangles, and the
// new-project checks.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/editor/new_project.h"
#include "app/git/clone.h"
#include "app/render/tooltip.h"
#include "app/render/workspace_dialogs.h"
#include "platform/gfx/recording_target.h"
#include "render/render_context.h"
#include "workspace_fixture.h"

namespace kelvra::test {
namespace {

namespace fs = std::filesystem;
namespace gfx = platform::gfx;

class DialogTest : public WorkspaceTest {
 protected:
  DialogTest() {
    state.render = std::move(*new_render_context());
    state.display.client_width_dips = 1000;
    state.display.client_height_dips = 700;
    state.display.dpi_scale = 1.5f;
  }
  gfx::RecordingRenderTarget target;
};

TEST_F(DialogTest, CloneDialogIsCentredAndErrorsPushTheButtonsDown) {
  draw_clone_dialog(state, target);
  ASSERT_TRUE(state.workspace.clone.clone_rect);
  EXPECT_EQ(*state.workspace.clone.clone_rect, (LayoutRect{300 + 216, 250 + 100, 80, 28}));
  EXPECT_EQ(*state.workspace.clone.cancel_rect, (LayoutRect{300 + 304, 250 + 100, 80, 28}));
  state.workspace.clone.error = "克隆失败";
  draw_clone_dialog(state, target);
  EXPECT_EQ(state.workspace.clone.clone_rect->y, 250 + 122);
}

TEST_F(DialogTest, NewProjectBoxKeepsItsButtonsInside) {
  open_new_project_dialog(state);
  EXPECT_TRUE(state.new_project.open);
  EXPECT_EQ(state.status_text, "新建项目...");
  draw_new_project_dialog(state, target);
  // 460 × 220 units at any scale, centred.
  const float X = 270, Y = 240, R = X + 460, B = Y + 220;
  EXPECT_EQ(*state.new_project.confirm_rect, (LayoutRect{R - 184, Y + 128, 80, 28}));
  EXPECT_EQ(*state.new_project.cancel_rect, (LayoutRect{R - 96, Y + 128, 80, 28}));
  EXPECT_EQ(*state.new_project.name_rect, (LayoutRect{X + 80, Y + 78, R - 96 - X, 22}));
  state.new_project.error = "请输入项目名称";
  draw_new_project_dialog(state, target);
  const LayoutRect c = *state.new_project.cancel_rect;
  EXPECT_EQ(c.y, Y + 150);
  EXPECT_LE(c.x + c.width, R);
  EXPECT_LE(c.y + c.height, B);

  // A long name: the caret stops at R − 22.
  state.new_project.name = std::string(200, 'n');
  target.clear_calls();
  draw_new_project_dialog(state, target);
  bool caret = false;
  for (const auto& call : target.calls())
    if (call.op == "fill_rectangle" && call.rect.width() == 1 && call.rect.top == Y + 81) {
      EXPECT_FLOAT_EQ(call.rect.left, R - 22);
      caret = true;
    }
  EXPECT_TRUE(caret);
}

TEST_F(DialogTest, NewProjectChecksTheName) {
  struct Case {
    const char* name;
    const char* error;
  };
  open_new_project_dialog(state);
  state.new_project.location = tmp / "projects";
  fs::create_directories(tmp / "projects" / "taken");
  for (const Case c : {Case{"   ", "请输入项目名称"}, Case{"a:b", "项目名称包含非法字符"}, Case{"taken", "该项目已存在"}}) {
    state.new_project.name = c.name;
    create_new_project(state);
    EXPECT_EQ(state.new_project.error, c.error) << c.name;
    EXPECT_TRUE(state.new_project.open);
  }
  // A blank at the start is kept in the folder name; the missing location is made.
  state.new_project.location = tmp / "fresh" / "projects";
  state.new_project.name = " demo";
  create_new_project(state);
  EXPECT_FALSE(state.new_project.open);
  EXPECT_TRUE(fs::is_directory(tmp / "fresh" / "projects" / " demo"));
  ASSERT_TRUE(pump_until([&] { return !state.workspace.root_listing; }));
  EXPECT_EQ(state.workspace.root, tmp / "fresh" / "projects" / " demo");
  EXPECT_EQ(state.workspace.recent.entries.front().path, (tmp / "fresh" / "projects" / " demo").string());
}

TEST(TooltipBox, StaysInsideTheWindow) {
  struct Case {
    float mx, my;
    gfx::RectF want;
  };
  // 100 × 20 text: a 116 × 28 box.
  for (const Case c : {Case{10, 10, {24, 28, 140, 56}}, Case{950, 10, {820, 28, 936, 56}},
                       Case{10, 690, {24, 672, 140, 700}}, Case{100, 10, {114, 28, 230, 56}},
                       Case{110, 690, {124, 672, 240, 700}}}) {
    EXPECT_EQ(tooltip_box(100, 20, c.mx, c.my, 1000, 700), c.want) << c.mx << "," << c.my;
  }
  EXPECT_EQ(tooltip_box(100, 20, 50, 10, 120, 700).left, 0);  // flipped, but never negative
}

}  // namespace
}  // namespace kelvra::test
