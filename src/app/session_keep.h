#pragma once
// The session ends and nobody can be asked: what the autosave may write goes
// to the documents' own files, everything else modified to recovery files.
namespace kelvra {

struct EditorState;

void keep_documents_at_session_end(EditorState& state);

// When the display goes away, every window's documents are kept as above
// without drawing or asking, the session sentinel is removed as after a
// normal end, and the process ends with code 0.
void install_display_lost_end();

// A session end that the window thread cannot serve in time (a dialog of the
// toolkit's own inside ours, or long work of a handler) still keeps the
// text: whenever a handler lets go of a window's state, the texts that need
// keeping are noted (their pieces, sharing the bytes), and when the windows
// are not gone by the give-up, the session-end thread writes what is noted
// to recovery files; the process then ends with code 0 and without its
// sentinel when every text was kept.
void note_unsaved_texts(EditorState& state);
// The window goes away: nothing of it is kept any more.
void forget_unsaved_texts(const EditorState& state);
void install_session_give_up_keep();
// What the give-up runs: writes every noted text; true when all were kept.
bool keep_noted_texts();

}  // namespace kelvra
