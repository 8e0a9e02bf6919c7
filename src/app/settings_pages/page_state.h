#pragma once
// The settings tab's state beside the model form's texts: the page shown, the
// regions the last frame recorded, hover, scrolling, the connection test and
// model-list jobs, and the memory page. One per window, window thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ai/http_agent.h"
#include "ai/models.h"
#include "ai_panel/ai_panel.h"
#include "app/window/mouse/regions.h"
#include "app/window_layout.h"
#include "memory/memory_records.h"
#include "settings/model_form.h"

namespace kelvra {

// Page ids. `Ai` has no navigation entry and nothing selects it; it stays so
// the ids keep their meaning.
enum class SettingsTab : std::uint8_t { General = 0, Ai = 1, Appearance = 2, Models = 3, Memory = 4, Update = 5 };

// Ids of `button_regions`.
inline constexpr std::uint64_t kSaveButton = 0;
inline constexpr std::uint64_t kTestButton = 1;
inline constexpr std::uint64_t kBackToModelsButton = 2;
inline constexpr std::uint64_t kCheckUpdateButton = 3;

// Drop-down ids; `kNoDropdown` when none is open.
inline constexpr std::uint8_t kProviderDropdown = 0;
inline constexpr std::uint8_t kModelDropdown = 1;
inline constexpr std::uint8_t kNoDropdown = 2;

// Model card buttons.
enum class ModelCardButton : std::uint8_t { Add = 0, Edit = 1, Delete = 2, Toggle = 3, Evaluate = 4, None = 255 };

struct DropdownItemRect {
  std::size_t index = 0;
  LayoutRect rect;
  std::uint8_t dropdown = kNoDropdown;
};

struct ChipRect {
  std::string value;
  LayoutRect rect;
};

struct CardRegion {
  std::string profile_id;
  LayoutRect rect;
};

// A memory scope: no key is the global memory.
struct MemoryScope {
  std::optional<std::string> key;
  std::string name;
  bool operator==(const MemoryScope&) const = default;
};

struct MemoryPageAction {
  enum class Kind : std::uint8_t { ToggleGlobal = 0, ToggleProject = 1, Open = 2, Clear = 3, Back = 4, Delete = 5,
                                   ClearScope = 6 };
  Kind kind = Kind::Back;
  std::optional<MemoryScope> scope;  // Open, Clear, ClearScope
  std::string entry_id;              // Delete
  bool operator==(const MemoryPageAction&) const = default;
};
inline bool memory_page_action_eq(const MemoryPageAction& a, const MemoryPageAction& b) { return a == b; }

struct MemoryRegion {
  MemoryPageAction action;
  LayoutRect rect;
};

// Starts a detached job; false when the thread could not be made.
using JobStarter = std::function<bool(std::function<void()>)>;
bool start_detached_job(std::function<void()> job);

struct SettingsPages {
  SettingsPageState form;  // texts, switches, the working profile list and the binding

  // Frame and navigation.
  SettingsTab active = SettingsTab::Models;
  float nav_width = 120;
  std::optional<LayoutRect> page_rect;  // where the last frame drew the page
  std::optional<LayoutRect> back_button_rect;  // "回到应用窗口" above the page
  std::vector<HitRect> nav_regions;
  std::vector<HitRect> button_regions;
  std::vector<HitRect> field_regions;

  // The model editor's controls and their recorded regions.
  bool caret_visible = false;
  std::uint8_t open_dropdown = kNoDropdown;
  bool show_api_key = false;
  bool dragging_temperature = false;
  bool dragging_top_p = false;
  bool dragging_frequency_penalty = false;
  bool dragging_presence_penalty = false;
  bool api_key_toggle_hovered = false;
  std::optional<std::string> hovered_effort_chip;
  std::optional<std::string> hovered_format_chip;
  std::vector<HitRect> dropdown_regions;
  std::vector<DropdownItemRect> dropdown_item_regions;
  std::vector<ChipRect> effort_chip_regions;
  std::vector<ChipRect> format_chip_regions;
  std::optional<LayoutRect> api_key_toggle_rect;
  std::optional<LayoutRect> thinking_toggle_rect;
  std::optional<LayoutRect> multimodal_toggle_rect;
  std::optional<LayoutRect> dev_params_header_rect;
  std::optional<LayoutRect> temperature_slider_rect;
  std::optional<LayoutRect> top_p_slider_rect;
  std::optional<LayoutRect> frequency_penalty_slider_rect;
  std::optional<LayoutRect> presence_penalty_slider_rect;

  // Connection test and model list.
  std::shared_ptr<ConnectionTestSlot> test_slot = std::make_shared<ConnectionTestSlot>();
  std::shared_ptr<ModelListSlot> model_list_slot = std::make_shared<ModelListSlot>();
  bool test_running = false;
  bool save_pending = false;
  bool fetch_running = false;
  std::string fetch_status;
  std::vector<std::string> fetched_models;
  std::string fetched_for;
  std::optional<AiSettings> tested_config;  // what the running test sends
  ClientTestSettings http;                    // the connection's CA and address map (tests)
  JobStarter start_job = start_detached_job;  // tests replace it

  // Models page.
  bool editing_model = false;
  std::optional<std::string> hovered_card;
  std::optional<std::string> hovered_button_card;
  ModelCardButton hovered_button = ModelCardButton::None;
  std::vector<CardRegion> card_regions;
  std::vector<HitRect> card_button_regions;  // id = ModelCardButton

  // Memory page.
  std::optional<MemoryPageAction> hovered_memory_action;
  std::optional<MemoryScope> opened_scope;
  std::optional<MemoryPageAction> pending_clear;
  std::optional<std::string> pending_delete;
  bool memory_reload = true;
  std::vector<MemoryRegion> memory_regions;
  std::vector<PlaybookBullet> memory_entries;  // most recently updated first

  // Scrolling of the memory page and the model editor.
  float form_scroll = 0;
  float form_max_scroll = 0;

  // Appearance page.
  std::optional<LayoutRect> taskbar_toggle_rect;
};

// The id of the first rectangle containing the point; 255 when none.
std::uint64_t hit_test_labelled_rects(float x, float y, const std::vector<HitRect>& rects);

}  // namespace kelvra
