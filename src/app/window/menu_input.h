#pragma once
// What the keys and the mouse do to the window's menus and small modal
// fields: the menu bar's dropdowns and title drag, the four pop-up menus,
// the command palette and the clone dialog. The input slots call these.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/window/mouse/popup_menu.h"
#include "app/window_layout.h"

namespace kelvra {

struct EditorState;

// ---- keys ----
// The palette is open: Backspace, Enter, Esc, Up and Down; other keys travel on.
bool palette_key(EditorState& s, std::uint32_t vk);
void palette_insert_char(EditorState& s, char32_t c);
// The clone dialog is open: it takes every key.
bool clone_dialog_key(EditorState& s, std::uint32_t vk, bool ctrl);
void clone_dialog_insert_char(EditorState& s, char32_t c);
// Presses and hover on the clone dialog's two buttons.
bool click_clone_dialog(EditorState& s, float x, float y);
bool hover_clone_dialog(EditorState& s, float x, float y);
// An open pop-up menu takes every key; Esc closes it.
bool context_menu_key(EditorState& s, std::uint32_t vk);
// Esc in the activity bar's or the menu bar's custom-order mode leaves both.
bool exit_custom_order_mode(EditorState& s);

// ---- menu bar ----
// A press on title i: in custom-order mode the drag restarts there, else
// its dropdown opens, or closes when it was the open one.
bool press_menu_title(EditorState& s, std::size_t title);
// A press while a dropdown is open: an enabled item runs its command; the
// dropdown closes in every case.
bool click_menu_dropdown(EditorState& s, float x, float y);
// The pointer over the bar with a dropdown open: the dropdown follows the
// title under it and its hovered item the pointer; true when changed.
bool hover_menu_dropdown(EditorState& s, float x, float y);
// The open dropdown's rectangle below its title (16 of padding, 26 per item,
// 8 per separator); none while no dropdown is open.
std::optional<LayoutRect> menu_dropdown_rect(const EditorState& s);
// The title drag of the custom-order mode: the drop slot follows x.
bool drag_menu_title(EditorState& s, float x);
// Moves the dragged title; the new order as keys, none without a drag.
std::optional<std::vector<std::string>> drop_menu_title(EditorState& s);
void end_menu_custom_order(EditorState& s);

// ---- pop-up menus: 3 the tab menu, 4 the activity-bar menu ----
std::optional<PopupMenu> popup_menu_of(const EditorState& s, int menu);
void close_popup_menu(EditorState& s, int menu);
void set_popup_menu_hover(EditorState& s, int menu, std::optional<std::uint64_t> row);
bool open_activity_bar_menu_at(EditorState& s, float x, float y);

// ---- the file tree's menus: 1 the blank-area menu, 2 the item menu ----
bool tree_menu_open(const EditorState& s, int menu);
bool click_tree_menu(EditorState& s, int menu, float x, float y);
bool hover_tree_menu(EditorState& s, int menu, float x, float y);
// A right press in the tree panel (window DIPs): the item menu on a row,
// the blank-area menu elsewhere.
bool open_tree_menu_at(EditorState& s, float x, float y);

// ---- file tree focus ----
void start_tree_rename(EditorState& s);
void delete_tree_selection(EditorState& s);

}  // namespace kelvra
