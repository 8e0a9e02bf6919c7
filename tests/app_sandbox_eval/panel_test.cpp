// The evaluation panel on the recording target, and its presses.
#include <algorithm>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "../app_workbench/workbench_fixture.h"
#include "app/render/sandbox_eval_panel.h"
#include "app/sandbox_eval/run.h"
#include "app/window/eval_press.h"
#include "render/brush_cache.h"
#include "support/test_support.h"

namespace kelvra::test {
namespace {

// press() tests against this area whichever rect was drawn, so a frame whose buttons are to be
// pressed must be laid out inside it.
constexpr LayoutRect kPanel{100, 80, 900, 2400};

// A draw records the button and chip rects in eval(), and press() clicks into those rects. A test
// therefore has to draw before it presses, and draw again when it wants to see what a press
// changed.
class PanelTest : public WorkbenchTest {
 protected:
  // The evaluation tab is the only one this adds, and it is made the active one at index 0, so the
  // state matches a window showing the panel.
  PanelTest() {
    state->tabs.push_back(TabRecord{});
    state->tabs.back().kind = TabKind::SandboxEval;
    state->active_tab = 0;
    // Elapsed and remaining times follow this clock, which stands still unless a test moves it.
    eval().services.clock = &clock;
  }
  // The hooks live outside the fixture and tests install lambdas that capture their locals by
  // reference, so they must be gone before the next test runs.
  ~PanelTest() override { reset_eval_press_hooks(); }
  SandboxEval& eval() { return state->sandbox_eval; }
  // Earlier calls are dropped first, so text_call() finds only what this frame drew and not a
  // leftover of the previous one.
  void draw(LayoutRect panel = kPanel) {
    target->clear_calls();
    draw_sandbox_eval_panel(*state, *target, panel);
  }
  // A region the frame did not record fails the test here and gives false, instead of being
  // dereferenced. The offset of 2 puts the point just inside the top left corner.
  bool press(const std::optional<LayoutRect>& r) {
    EXPECT_TRUE(r.has_value());
    return r && click_eval_panel(*state, state->window, r->x + 2, r->y + 2, kPanel);
  }
  // All tasks come out Done and not yet scored, named 任务1 to 任务n. Tests then change the status of
  // single tasks to get a mixed list.
  static std::vector<EvalTask> ended_tasks(std::size_t n) {
    std::vector<EvalTask> tasks(n);
    for (std::size_t i = 0; i < n; ++i) {
      tasks[i].text = "任务" + std::to_string(i + 1);
      tasks[i].status = EvalTaskStatus::Done;
    }
    return tasks;
  }
  ManualClock clock;
};

// The custom count and the preset chips exclude each other on screen: with "4" typed, no agent
// chip may look selected, although a preset is still stored underneath.
TEST_F(PanelTest, IdleCardRecordsItsRegionsAndTheCustomCountOverridesTheChips) {
  eval().custom_agent_count = "4";
  eval().timed = true;
  draw();
  EXPECT_TRUE(text_call("评测配置"));
  ASSERT_EQ(eval().agent_chip_regions.size(), 4u);
  ASSERT_EQ(eval().minute_chip_regions.size(), 4u);
  EXPECT_TRUE(eval().topic_box_rect && eval().custom_count_rect && eval().start_button_rect);
  // No chip is selected (selected chips draw their label bold in accent).
  const gfx::ColorF accent{0.25f, 0.55f, 0.95f, 1};
  for (const char* label : {"1 个", "2 个", "3 个", "5 个"}) {
    auto c = text_call(label);
    ASSERT_TRUE(c) << label;
    EXPECT_FALSE(same(c->color, accent)) << label;
  }
  EXPECT_TRUE(same(text_call("30 分钟")->color, accent));
  // The custom box is highlighted without focus and shows its digit.
  EXPECT_TRUE(text_call("4"));
  // The caret is a glyph appended to the field's text, so a focused box would have drawn "4" with
  // U+258F behind it.
  EXPECT_FALSE(text_call("4\u258F"));
  // Only the start button belongs to the idle card; a stop rect here would make a press on empty
  // space act.
  EXPECT_FALSE(eval().stop_button_rect);
  EXPECT_GT(eval().content_height, 0);

  // Blanks count as no custom number, so the stored preset of 2 gets its highlight back.
  eval().custom_agent_count = "  ";
  draw();
  EXPECT_TRUE(same(text_call("2 个")->color, accent));
}

// The expected text is computed by the panel's own clipping function from the box width the frame
// recorded, so the test does not depend on a fixed layout width.
TEST_F(PanelTest, InputBoxShowsTheTailOfALongTopicAndTheCaretOnlyWhenFocused) {
  std::string topic;
  for (int i = 0; i < 500; ++i) topic += static_cast<char>('a' + i % 26);
  eval().topic = topic;
  // Field 0 is the topic and 1 the custom count; 2 stands for neither.
  eval().focused_input = 0;
  eval().caret_visible = true;
  draw();
  const LayoutRect box = *eval().topic_box_rect;
  const std::string shown = eval_input_visible_text(topic, box.width, 12.5f);
  EXPECT_TRUE(shown.starts_with("…"));
  // The ellipsis is cut off by its byte length, three in UTF-8, because substr counts bytes. What
  // remains must be the very end of the topic, where the caret is.
  EXPECT_TRUE(topic.ends_with(shown.substr(std::string_view("…").size())));
  EXPECT_TRUE(text_call(shown + "\u258F"));
  // The focus stays on the topic, so this shows that the flag alone removes the caret glyph and
  // that the visible text does not shift with it.
  eval().caret_visible = false;
  draw();
  EXPECT_TRUE(text_call(shown));
  EXPECT_EQ(eval_input_visible_text("abc", 40, 12.5f), "abc");  // at least four characters fit
  // Four characters are kept at this width and the ellipsis comes on top of them: of "abcdef" the
  // last four, "cdef", remain.
  EXPECT_EQ(eval_input_visible_text("abcdef", 40, 12.5f), "…cdef");
}

// Of 20 entries the last 14 are 7 to 20. Checking both 6 and 7 pins the limit exactly; one entry
// more or less would fail.
TEST_F(PanelTest, LogShowsTheLastFourteenEntries) {
  // The phase is set by hand, so no planner runs, and the entries carry 00:00 because no run has
  // started.
  eval().phase = EvalPhase::Planning;
  for (int i = 1; i <= 20; ++i) eval_log(eval(), EvalLogKind::Info, "entry " + std::to_string(i));
  draw();
  EXPECT_FALSE(text_call("[00:00] entry 6"));
  EXPECT_TRUE(text_call("[00:00] entry 7"));
  EXPECT_TRUE(text_call("[00:00] entry 20"));
  // Outside the idle phase the two buttons change places: stop is there and start is gone.
  EXPECT_TRUE(eval().stop_button_rect);
  EXPECT_FALSE(eval().start_button_rect);
}

// One task is done and two are being worked on, which gives 1 / 3 and 2 running. Each agent points
// at its task by index, so current_task must stay below the size of tasks.
TEST_F(PanelTest, RunningRowsShowTailsThinkingAndTheClock) {
  eval().phase = EvalPhase::Running;
  eval().tasks = ended_tasks(3);
  eval().tasks[1].status = EvalTaskStatus::Working;
  eval().tasks[2].status = EvalTaskStatus::Working;
  eval().agents.resize(2);
  eval().agents[0].current_task = 1;
  // The reply tail is split at the newline and its lines are drawn as separate texts, which is why
  // "line2" can be found on its own.
  eval().agents[0].reply_tail = "line1\nline2";
  eval().agents[1].current_task = 2;
  // This agent has no reply text yet, so its row shows the thinking label in place of a tail.
  eval().agents[1].thinking = true;
  // One second past the deadline the remaining time must read 00:00 and not turn negative. The
  // warning red is checked together with it.
  eval().deadline = clock.steady_now() - std::chrono::seconds(1);
  eval().reminder_sent = true;
  draw();
  EXPECT_TRUE(text_call("任务进度：1 / 3    正在执行：2"));
  EXPECT_TRUE(same(text_call("剩余 00:00")->color, {0.90f, 0.35f, 0.35f, 1}));
  EXPECT_TRUE(text_call("line2"));
  EXPECT_TRUE(text_call("模型思考中…"));
  // The tasks have neither files nor elapsed time, and the line is still drawn, with zeros.
  EXPECT_TRUE(text_call("0 个文件 · 0.0s"));
  EXPECT_EQ(eval_tail_line_count(96), 4u);
  // Even for an argument as small as 10 one line is left, so the tail does not vanish.
  EXPECT_EQ(eval_tail_line_count(10), 1u);
}

TEST_F(PanelTest, ScoringRowsScoresAndTheAverage) {
  eval().phase = EvalPhase::Scoring;
  eval().tasks = ended_tasks(2);
  // This task keeps its default status. It counts in the totals, giving 2/3 done and 0/3 scored,
  // but it offers no score buttons.
  eval().tasks.push_back(EvalTask{.text = "还在等"});
  // Five files are given so that the list must be cut: the third, c, is still drawn and the
  // fourth, d, is not.
  eval().tasks[0].files = {"a", "b", "c", "d", "e"};
  // 125 000 ms are 125 s, shown as 2 minutes and 05 seconds with the seconds padded to two digits.
  eval().total_elapsed_ms = 125'000;
  draw();
  // Without any score the average is a dash, not 0, which could be taken for a real result.
  EXPECT_TRUE(text_call("平均分  \u2014"));
  EXPECT_TRUE(text_call("完成 2/3 个任务 · 总耗时 2 分 05 秒 · 已打分 0/3"));
  EXPECT_TRUE(text_call("📄 workspace/c"));
  EXPECT_FALSE(text_call("📄 workspace/d"));
  // Two ended tasks with ten buttons each make 20.
  EXPECT_EQ(eval().score_button_regions.size(), 20u);  // the open task has none
  ASSERT_TRUE(eval().export_button_rect && eval().again_button_rect && eval().open_folder_button_rect);

  // Press 7 on the first task and 8 on the second.
  const auto score_rect = [&](std::uint64_t task, std::uint8_t score) {
    for (const auto& r : eval().score_button_regions)
      if (r.task == task && r.score == score) return std::optional<LayoutRect>(r.rect);
    return std::optional<LayoutRect>();
  };
  EXPECT_TRUE(press(score_rect(0, 7)));
  EXPECT_TRUE(press(score_rect(1, 8)));
  // Each press updates the mean at once: (7 + 8) / 2 = 7.5, with the unscored third task left out.
  EXPECT_EQ(state->status_text, "当前平均分 7.5 / 10");
  // Presses change only the state, so the new average is visible in a fresh frame and not in the
  // calls recorded before.
  draw();
  EXPECT_TRUE(text_call("平均分  7.5"));
  EXPECT_TRUE(text_call("7 分"));
}

TEST_F(PanelTest, PressesFocusChipsAndRefuseScoresOnOpenTasks) {
  draw();
  EXPECT_TRUE(press(eval().topic_box_rect));
  EXPECT_EQ(eval().focused_input, 0);
  // The chips are 1, 2, 3 and 5, so index 3 stands for five agents. Pressing a chip also takes the
  // focus off the topic field, hence the 2 below.
  EXPECT_TRUE(press(eval().agent_chip_regions[3].rect));
  EXPECT_EQ(eval().agent_preset, 5u);
  EXPECT_EQ(eval().focused_input, 2);
  EXPECT_TRUE(press(eval().mode_chip_regions[1].rect));
  EXPECT_TRUE(eval().timed);
  // The minute chips are pressed from a frame drawn after the timed mode was chosen.
  draw();
  EXPECT_TRUE(press(eval().minute_chip_regions[0].rect));
  EXPECT_EQ(eval().time_limit_minutes, 10u);
  // Empty topic: the start is refused into the panel.
  EXPECT_TRUE(press(eval().start_button_rect));
  EXPECT_EQ(eval().error_text, "请先输入评测主题");
  EXPECT_EQ(eval().phase, EvalPhase::Idle);
  // Outside the panel's own regions a press still belongs to it; outside the area it does not.
  EXPECT_TRUE(click_eval_panel(*state, state->window, kPanel.x + 5, kPanel.y + 5, kPanel));
  EXPECT_FALSE(click_eval_panel(*state, state->window, kPanel.x - 5, kPanel.y + 5, kPanel));

  // The region is made by hand, as if left from an older frame, for a task that is still working.
  // The point (151, 91) lies inside it, so the press is taken, but the handler has to look at the
  // task's status and leave it unscored.
  eval().tasks = {EvalTask{.text = "running", .status = EvalTaskStatus::Working}};
  eval().score_button_regions = {{0, 5, {150, 90, 30, 26}}};
  EXPECT_TRUE(click_eval_panel(*state, state->window, 151, 91, kPanel));
  EXPECT_FALSE(eval().tasks[0].scored);
}

TEST_F(PanelTest, ExportProposesANameFromTheTopicAndStoresTheOutcome) {
  // A topic of blanks is replaced by 结果, so the name never has an empty part.
  EXPECT_EQ(eval_export_file_name("  "), "沙盒评测-结果.zip");
  // The topic part is cut to 20 characters: 30 letters go in and 20 come out.
  EXPECT_EQ(eval_export_file_name(std::string(30, 'a')), "沙盒评测-" + std::string(20, 'a') + ".zip");
  std::vector<std::string> asked;
  // An empty path from the dialog stands for a cancel. The hook also notes the title and the
  // proposed name, so the test can check both.
  eval_press_hooks().save_dialog = [&](auto, const std::string& title, const std::string& name) {
    asked.push_back(title + "|" + name);
    return std::optional<std::filesystem::path>();
  };
  // The phase is set without any tasks, which is what makes the later export fail for want of
  // results.
  eval().phase = EvalPhase::Scoring;
  draw();
  EXPECT_TRUE(press(eval().export_button_rect));
  EXPECT_EQ(asked, (std::vector<std::string>{"打包导出评测结果|沙盒评测-结果.zip"}));
  EXPECT_FALSE(eval().export_status);  // cancelled: nothing changes
  eval_press_hooks().save_dialog = [](auto, auto&, auto&) { return std::optional<std::filesystem::path>("/x.zip"); };
  EXPECT_TRUE(press(eval().export_button_rect));
  // Once a path has been chosen, the failure is stored twice: in the panel's own export_status and
  // in the status line.
  EXPECT_EQ(eval().export_status, "导出失败: 没有可导出的评测结果");
  EXPECT_EQ(state->status_text, "导出失败: 没有可导出的评测结果");
  std::vector<std::filesystem::path> revealed;
  // A text returned by this hook is an error message, and the press puts it in the status line.
  eval_press_hooks().reveal_folder = [&](const std::filesystem::path& p) {
    revealed.push_back(p);
    return std::string("打开文件管理器失败: 没有会话总线");
  };
  eval().run_dir = "/tmp/run-1";
  eval().workspace_dir = "/tmp/run-1/workspace";
  // The rect comes from the frame drawn earlier, while the folder is read at the press. The
  // workspace is opened, not the run folder around it.
  EXPECT_TRUE(press(eval().open_folder_button_rect));
  EXPECT_EQ(revealed, (std::vector<std::filesystem::path>{"/tmp/run-1/workspace"}));
  EXPECT_EQ(state->status_text, "打开文件管理器失败: 没有会话总线");
  EXPECT_TRUE(press(eval().again_button_rect));
  EXPECT_EQ(eval().phase, EvalPhase::Idle);
  EXPECT_EQ(state->status_text, "已重置，可开始新一轮评测");
}

// Typed keys and pasted text share the limits of the focused field, and the return value tells the
// caller whether the key was used up.
TEST_F(PanelTest, KeysAndPasteFollowTheFocusedFieldsRules) {
  eval().focused_input = 1;
  // The letter, the newline and the blank are skipped. The digits 1 and 2 fill the two places, so
  // the 3 is dropped.
  eval_input_box_insert_text(eval(), "a1\n2 3");
  EXPECT_EQ(eval().custom_agent_count, "12");
  EXPECT_TRUE(eval_config_key(*state, platform::win::VK_BACK, false));
  EXPECT_EQ(eval().custom_agent_count, "1");
  eval().focused_input = 0;
  // A line break in pasted text is removed and leaves no blank behind, so the topic stays on one
  // line.
  eval_input_box_insert_text(eval(), "学\r\n习");
  EXPECT_EQ(eval().topic, "学习");
  // Backspace takes a whole character, here the three bytes of 习. Taking a single byte would leave
  // broken UTF-8.
  EXPECT_TRUE(eval_config_key(*state, platform::win::VK_BACK, false));
  EXPECT_EQ(eval().topic, "学");
  // Return leaves the field. With nothing focused, the next Backspace is not consumed and gives
  // false.
  EXPECT_TRUE(eval_config_key(*state, platform::win::VK_RETURN, false));
  EXPECT_EQ(eval().focused_input, 2);
  EXPECT_FALSE(eval_config_key(*state, platform::win::VK_BACK, false));

  eval().content_height = 1000;
  eval().viewport_height = 600;
  // The offset is clamped to content less viewport, 1000 - 600 = 400, so scrolling by 900 stops
  // there. The step of -60 then gives 340.
  EXPECT_TRUE(scroll_eval_panel(*state, 900));
  EXPECT_EQ(eval().scroll_offset, 400);
  scroll_eval_panel(*state, -60);
  EXPECT_EQ(eval().scroll_offset, 340);
}

// The tab in a narrow column beside the editor (inside kPanel, so presses
// reach it): 232 DIP of column, 200 of card interior.
constexpr LayoutRect kNarrow{700, 80, 280, 2400};
// The interior runs from 740 to 940: 24 of margin and 16 of card padding are taken off on each
// side of the 280.
constexpr float kInnerLeft = 700 + 24 + 16, kInnerRight = kInnerLeft + 200;

// These tests check the geometry of a narrow frame. The helpers read the calls and regions of the
// latest draw, so draw(kNarrow) has to come first.
class NarrowPanelTest : public PanelTest {
 protected:
  // Height of `text` wrapped in `width` at `size` DIP.
  float wrapped_height(std::string_view text, float width, float size, std::uint32_t weight) {
    auto& factory = *state->render.formats.factory;
    auto format = create_text_format(factory, size, weight, 0, 0);
    EXPECT_TRUE(format);
    // The height is unbounded, so only the width forces line breaks and the metrics give the full
    // height the text needs.
    auto layout = factory.create_text_layout(text, **format, width, gfx::kInfinity);
    EXPECT_TRUE(layout);
    return (*layout)->metrics().height;
  }
  // Every region and button of the frame lies inside the card interior.
  void expect_regions_inside() {
    // Regions of all kinds go into one list, so a chip that overlaps a button of another row is
    // found as well. Rects the phase did not record are skipped.
    std::vector<LayoutRect> all;
    for (const auto* list : {&eval().agent_chip_regions, &eval().mode_chip_regions, &eval().minute_chip_regions})
      for (const auto& r : *list) all.push_back(r.rect);
    for (const auto& r : eval().score_button_regions) all.push_back(r.rect);
    for (const auto* r : {&eval().topic_box_rect, &eval().custom_count_rect, &eval().start_button_rect,
                          &eval().stop_button_rect, &eval().export_button_rect, &eval().again_button_rect,
                          &eval().open_folder_button_rect})
      if (*r) all.push_back(**r);
    for (std::size_t i = 0; i < all.size(); ++i) {
      // The 0.01 absorbs float rounding when widths are added up.
      EXPECT_GE(all[i].x, kInnerLeft - 0.01f) << i;
      EXPECT_LE(all[i].x + all[i].width, kInnerRight + 0.01f) << i;
      // Starting at i + 1 compares each pair once and no rect with itself.
      for (std::size_t j = i + 1; j < all.size(); ++j)
        EXPECT_FALSE(overlap({all[i].x, all[i].y, all[i].x + all[i].width, all[i].y + all[i].height},
                             {all[j].x, all[j].y, all[j].x + all[j].width, all[j].y + all[j].height}))
            << i << " " << j;
    }
  }
  // No two texts share pixels.
  void expect_texts_apart() {
    // The boxes given to draw_text are compared, not the inked glyphs, so a box that reaches into
    // the next row fails even if its text is short.
    const auto texts = calls("draw_text");
    for (std::size_t i = 0; i < texts.size(); ++i)
      for (std::size_t j = i + 1; j < texts.size(); ++j)
        EXPECT_FALSE(overlap(texts[i].rect, texts[j].rect)) << texts[i].text << " | " << texts[j].text;
  }
  // Each text's box holds all of its wrapped lines.
  void expect_fits(std::string_view text, float size, std::uint32_t weight) {
    const auto c = text_call(text);
    // ASSERT leaves only this helper; the calling test goes on with its next check.
    ASSERT_TRUE(c) << text;
    // The text is wrapped again at the width it was drawn with. If the row was sized for fewer
    // lines than that takes, the needed height exceeds the box and the check fails.
    EXPECT_LE(wrapped_height(text, c->rect.right - c->rect.left, size, weight), c->rect.bottom - c->rect.top + 0.5f)
        << text;
  }
  // Rects that touch or intrude by up to half a DIP count as apart. With one ending at 100, a
  // neighbour starting at 99.6 passes, and one starting at 99.4 overlaps.
  static bool overlap(gfx::RectF a, gfx::RectF b) {
    constexpr float slack = 0.5f;
    return a.left < b.right - slack && b.left < a.right - slack && a.top < b.bottom - slack && b.top < a.bottom - slack;
  }
};

TEST_F(NarrowPanelTest, IdleRowsGrowWithTheirWrappedTextAndChipsWrapInsideTheCard) {
  // The timed mode adds the line about the time limit, one of the long texts checked below.
  eval().timed = true;
  eval().model_label = "deepseek-v4-flash";
  eval().error_text = "请先输入评测主题";
  draw(kNarrow);
  for (const char* line : {"智能体在专属临时沙盒中完成你设定的任务：只允许沙盒内文件操作与联网搜索，任何沙盒外命令都会被拦截。",
                           "时间限制（剩余 5 分钟时将提醒智能体抓紧收尾）",
                           "◆ 智能体只能在沙盒内创建 / 修改文件，路径越界与终端命令一律拦截",
                           "◆ 全部产物与评测报告可一键打包导出（zip）"})
    expect_fits(line, 12, 400);
  expect_texts_apart();
  expect_regions_inside();
  // The placeholder stays on one line, cut with "…".
  const auto placeholder = calls_in("draw_text", {0.45f, 0.45f, 0.48f, 1});
  ASSERT_FALSE(placeholder.empty());
  EXPECT_TRUE(placeholder[0].text.starts_with("例如") && placeholder[0].text.ends_with("…")) << placeholder[0].text;
  auto& factory = *state->render.formats.factory;
  EXPECT_LE(*measure_text_width(factory, placeholder[0].text, 12.5f, 400),
            placeholder[0].rect.right - placeholder[0].rect.left + 0.5f);
  // Each chip's label is drawn inside the region a press tests, and the press takes it.
  for (const auto& chip : eval().agent_chip_regions) {
    const auto label = text_call(fmt::format("{} 个", chip.value));
    ASSERT_TRUE(label);
    EXPECT_GE(label->rect.left, chip.rect.x);
    EXPECT_LE(label->rect.right, chip.rect.x + chip.rect.width + 0.01f);
  }
  EXPECT_TRUE(press(eval().agent_chip_regions[3].rect));
  EXPECT_EQ(eval().agent_preset, 5u);
  // The scroll height counts the grown rows: the rules card ends above it.
  const auto rules = text_call("◆ 全部产物与评测报告可一键打包导出（zip）");
  // content_height counts from the panel's top, so kNarrow.y is added before comparing. If it
  // ignored the wrapped lines, the last rule could not be scrolled into view.
  EXPECT_GT(kNarrow.y + eval().content_height, rules->rect.bottom + 24);
}

TEST_F(NarrowPanelTest, RunningAndScoringRowsKeepTitlesButtonsAndScoresInside) {
  eval().phase = EvalPhase::Running;
  eval().tasks = ended_tasks(2);
  // The title is long enough to wrap in 200 DIP and mixes Latin words with Chinese, which break at
  // different places.
  eval().tasks[0].text = "为 Rust 异步编程写一份入门教程，覆盖 async/await 与执行器";
  eval().tasks[1].status = EvalTaskStatus::Working;
  eval().agents.resize(1);
  eval().agents[0].current_task = 1;
  eval().agents[0].reply_tail = "写入 task02/a.md";
  eval().deadline = clock.steady_now() + std::chrono::minutes(3);
  eval().reminder_sent = true;
  eval_log(eval(), EvalLogKind::File, "智能体 1 写入 workspace/task01/notes.md（共 1200 字节），继续下一个文件");
  draw(kNarrow);
  expect_texts_apart();
  expect_regions_inside();
  const auto title = text_call("1. " + eval().tasks[0].text);
  ASSERT_TRUE(title);
  // The title has to keep more than half of the interior width, so it is not squeezed into a thin
  // column.
  EXPECT_GT(title->rect.right - title->rect.left, 100);
  expect_fits("1. " + eval().tasks[0].text, 13, 700);

  // The same state is moved on by hand, so the long title is laid out again, now with score
  // buttons, a summary and files around it.
  eval().phase = EvalPhase::Scoring;
  eval().tasks[1].status = EvalTaskStatus::Done;
  eval().tasks[0].summary = "写了三篇笔记";
  eval().tasks[0].files = {"task01/notes.md", "task01/examples.md"};
  eval().tasks[0].scored = true;
  eval().tasks[0].score = 7;
  eval().export_status = "已导出到 /home/user/沙盒评测-学习 Rust.zip";
  draw(kNarrow);
  expect_texts_apart();
  expect_regions_inside();
  // With all 20 buttons present the search below must find its entry, so dereferencing the
  // iterator is valid.
  ASSERT_EQ(eval().score_button_regions.size(), 20u);
  const auto ten = std::ranges::find_if(eval().score_button_regions,
                                        [](const auto& r) { return r.task == 1 && r.score == 10; });
  EXPECT_TRUE(press(ten->rect));
  EXPECT_EQ(eval().tasks[1].score, 10);
  // The first task's 7 was set beforehand and the press adds a 10: 17 / 2 = 8.5.
  EXPECT_EQ(state->status_text, "当前平均分 8.5 / 10");
}

}  // namespace
}  // namespace kelvra::test
