#pragma once
// A large text file opens in two steps: its first lines show at once, and
// the whole file is read and indexed on a worker while the window goes on.
// Until the whole text arrives the document is a preview of those lines: it
// takes no edits and is never written over the file.
#include <cstdint>
#include <filesystem>

#include "core/lexer/language.h"
#include "platform/win/messages.h"

namespace kelvra {

struct EditorState;
struct DocumentState;

// Files of this size and more open in two steps.
inline constexpr std::uint64_t kReadInStepsFrom = std::uint64_t{16} << 20;
// What is read at once for the first screen: whole lines of it.
inline constexpr std::size_t kFirstLinesBytes = 64 * 1024;

// WM_APP+14 with this wParam carries a whole file read for a document that
// shows its first lines; with 0 it carries a file link's text.
inline constexpr platform::win::WPARAM kWholeTextRead = 1;

// While the whole text is being read: its line count and size as expected
// from the file's size and the first lines' lengths; the buffer's own
// figures otherwise.
std::uint64_t expected_line_count(const DocumentState& document);
std::uint64_t expected_text_bytes(const DocumentState& document);

// Shows the first lines of `path` (`size` bytes) in a tab and starts the
// worker that reads the whole file. False when not even those could be read.
bool open_text_in_steps(EditorState& state, const std::filesystem::path& path, LanguageId language,
                        std::uint64_t size);

// The document still waiting for the read with this number: the active one
// or a tab's; none once its tab has closed.
DocumentState* document_reading(EditorState& state, std::uint64_t read);

// Frees the record in every outcome; `state` is null when the window has no
// state any more.
platform::win::LRESULT finish_whole_text_read(EditorState* state, platform::win::Hwnd window,
                                              platform::win::LPARAM record);

}  // namespace kelvra
