#pragma once
// A plan the agent answered with, worked task by task on the window: a
// command task goes to the terminal, a file task gets a request of its own
// whose reply must carry the file, a reply cut off by the output limit is
// continued (at most three times), written files are checked against what
// the batch wrote and rolled back when they differ. The first task that
// fails stops the plan; a summary closes it either way.
#include <optional>
#include <string>
#include <string_view>

namespace kelvra {

struct EditorState;

// A finished reply of the active conversation in Agent mode with a plan
// block of at least one task: the plan starts (its overview replaces the
// reply) and true is returned; otherwise nothing happens.
bool start_plan(EditorState& state, std::string_view reply);

// Dispatches the next task, or finishes the plan.
void advance_plan(EditorState& state);

// A reply of the active conversation ended while the plan runs: the user's
// stop, a continuation when it was cut off, else the current file task's
// result. `reply` is that request's own reply text, none when it left none.
void plan_reply_finished(EditorState& state, const std::optional<std::string>& reply);

// The user stopped the reply: a running plan ends here, its other tasks
// are not run.
void stop_plan(EditorState& state);

// The current task's request failed (the provider's error is already in the
// conversation): the task fails and the plan stops.
void plan_request_failed(EditorState& state);

// The content of the first FILE block for `path` in `text`, complete or cut
// off; none without such an opening line followed by a separator.
std::optional<std::string> extract_file_block_content(std::string_view path, std::string_view text);

}  // namespace kelvra
