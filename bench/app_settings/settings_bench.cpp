// Frames of the settings tab on the cairo back buffer: the models page with
// ten cards and the memory page listing 1,000 entries (their scope list, and
// one opened scope), each against the general page, whose frame is a few
// fixed rows. The ratios say what a card or a long entry list costs a frame.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "app/editor_state.h"
#include "app/render/settings_frame.h"
#include "app/settings_pages/models_page.h"
#include "platform/gfx/cairo_target.h"
#include "support/summary_reporter.h"

namespace kelvra {
namespace {

namespace gfx = platform::gfx;

struct Page {
  std::unique_ptr<EditorState> state = std::make_unique<EditorState>();
  std::shared_ptr<gfx::CairoRenderTarget> target = std::make_shared<gfx::CairoRenderTarget>(gfx::SizeU{1280, 800}, 96);

  explicit Page(SettingsTab tab) {
    state->render = std::move(*new_render_context());
    state->render.target.target = target;
    state->tabs.push_back(TabRecord{.kind = TabKind::Settings});
    state->settings_pages.active = tab;
  }
  void frame() {
    target->begin_draw();
    draw_settings_frame(*state, *target);
    target->end_draw();
  }
};

void run(benchmark::State& bs, Page& page) {
  for (auto _ : bs) page.frame();
}

void general_page(benchmark::State& bs) {
  Page page(SettingsTab::General);
  run(bs, page);
}

void models_page_10_cards(benchmark::State& bs) {
  Page page(SettingsTab::Models);
  for (int i = 0; i < 10; ++i) {
    AiModelProfile p{.id = "p" + std::to_string(i), .display_name = "模型 " + std::to_string(i)};
    p.settings.provider = i % 2 ? "kimi" : "deepseek";
    p.settings.model = "model-" + std::to_string(i);
    page.state->settings.ai_models.push_back(p);
  }
  refill_settings_form(*page.state);
  run(bs, page);
}

Page memory_page(bool opened) {
  Page page(SettingsTab::Memory);
  auto& pages = page.state->settings_pages;
  pages.memory_reload = false;
  for (int i = 0; i < 1000; ++i) {
    PlaybookBullet b{.id = "e" + std::to_string(i), .section = i % 3 ? "pitfalls" : "workflow"};
    b.content = "在修改构建脚本之前先运行完整的测试，记录第 " + std::to_string(i) + " 条经验。";
    // The opened view shows one scope: all entries go there.
    const bool global = opened || i % 4 == 0;
    b.scope = global ? EntryScope::Global : EntryScope::Project;
    b.workspace_hash = global ? "" : "00000000000000" + std::to_string(10 + i % 20);
    b.updated_at = 1700000000 + static_cast<std::uint64_t>(i);
    pages.memory_entries.push_back(std::move(b));
  }
  if (opened) pages.opened_scope = MemoryScope{};
  return page;
}

void memory_scopes_1000(benchmark::State& bs) {
  Page page = memory_page(false);
  run(bs, page);
}

void memory_opened_1000(benchmark::State& bs) {
  Page page = memory_page(true);
  run(bs, page);
}

}  // namespace
}  // namespace kelvra

int main(int argc, char** argv) {
  using namespace kelvra;
  benchmark::RegisterBenchmark("general_page", general_page);
  benchmark::RegisterBenchmark("models_page_10_cards", models_page_10_cards);
  benchmark::RegisterBenchmark("memory_scopes_1000", memory_scopes_1000);
  benchmark::RegisterBenchmark("memory_opened_1000", memory_opened_1000);
  return bench::run_with_summary(argc, argv, [](const bench::SummaryReporter& r) {
    std::printf("\nmodels page, 10 cards / general page:      %.2f\n", r.ratio("models_page_10_cards", "general_page"));
    std::printf("memory scopes, 1,000 entries / general page: %.2f\n", r.ratio("memory_scopes_1000", "general_page"));
    std::printf("opened scope, 1,000 entries / general page:  %.2f\n", r.ratio("memory_opened_1000", "general_page"));
  });
}
