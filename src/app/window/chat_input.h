#pragma once
// Presses in the AI panel's chat area and input: reasoning toggles, answers
// to the model's questions, file links, the action row, the model picker, the
// input box, the send and stop buttons and the attached images.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/window_layout.h"
#include "platform/win/messages.h"

namespace kelvra {

struct EditorState;

// The chat input's text box in window DIPs (the input area's top, as high as
// its text plus the margins); none before the chat was drawn.
std::optional<LayoutRect> ai_input_box_rect(const EditorState& state);

// Typing or a caret move in the chat input: damages the input area as it
// was drawn, or the whole chat when the text's new height moves the area
// (the message list above it ends at its top), and asks for a frame.
void repaint_chat_input(EditorState& state);

// True when the press fell in the panel (every such press is taken and repainted).
bool click_ai_input(platform::win::Hwnd window, EditorState& state, float x, float y);

// The last reply's code replaces the active document's selection, or goes in
// at the caret, as a paste does.
void apply_reply_code(EditorState& state);

// Enter in the chat input or its send button: the input goes out as the next
// message (status "AI 请求已发送", or the reason it could not).
void submit_ai_input(EditorState& state);
// The input toolbar: mode chips, context chips and the open-workspace button;
// true when taken.
bool click_ai_input_toolbar(platform::win::Hwnd window, EditorState& state, float x, float y);

// An outside driver's message goes out as if typed and sent: the send
// path's refusal text on failure. What the user was typing stays in the box.
std::expected<void, std::string> send_scripted_ai_message(EditorState& state, std::string_view text);

// The input goes out in agent mode with the active document and its
// diagnostics as context, whatever the conversation has attached.
void send_diagnostics_fix_request(EditorState& state);
// Whether the model requests go to takes images; when it does not, the
// status line says so and where to turn them on.
bool model_takes_images(EditorState& state);

}  // namespace kelvra
