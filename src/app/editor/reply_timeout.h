#pragma once
// The notice for a chat request whose provider sends nothing at all: checked
// once per frame, it stops the request and tells the user what to look at.
#include <cstdint>
#include <string>

namespace kelvra {

class AiPanel;
struct EditorState;

// The notice text for a request that waited `waited_s` seconds against a
// limit of `threshold_s` seconds.
std::string build_timeout_diagnosis(std::uint64_t waited_s, std::uint64_t threshold_s, bool thinking);

// When the active request has timed out: stops it, appends the notice as an
// Assistant message and saves the hot log. True when the notice was added.
bool reply_timeout_notice(AiPanel& panel);

// The window's check: the notice above, and a plan whose request it ended
// loses that request's task, as with any other failed request.
bool window_reply_timeout(EditorState& state);

}  // namespace kelvra
