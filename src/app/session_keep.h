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

}  // namespace kelvra
