#pragma once
// The completion popup under the pointer: a press on a row accepts that
// item, a press elsewhere closes the list, the wheel over it moves through it.
namespace kelvra {

struct EditorState;

// Closes the popup and forgets its items.
void close_completion_popup(EditorState& state);
// True when the press landed on the popup and is used up; a press outside
// an open popup closes it and is not.
bool press_completion_popup(EditorState& state, float x, float y);
// True when the wheel turned over the popup (one notch moves the selection,
// and the rows with it, three items).
bool wheel_completion_popup(EditorState& state, float x, float y, float delta);

}  // namespace kelvra
