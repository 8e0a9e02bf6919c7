#pragma once
// Where the editing commands hand a changed document to the language servers.
// The language-server client's editor side implements it; a window without
// one tells nobody about its edits.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/buffer/piece_table.h"

namespace kelvra {

struct EditorState;

class LspChangeSink {
 public:
  virtual ~LspChangeSink() = default;
  // Language services are frozen (the window's idle state).
  virtual bool frozen() const = 0;
  // Brings frozen services back; the active document is announced afresh.
  virtual void thaw(EditorState& state) = 0;
  // The document URI of a path; none when the path cannot be written as one.
  virtual std::optional<std::string> file_uri(const std::filesystem::path& path) const = 0;
  // The document's new text for the server of `language` ("c", "rust",
  // "python", "javascript" or "typescript"), as a snapshot of its table:
  // taking it copies no text. Returns at once: the text is assembled and sent
  // elsewhere, never touching the editor state.
  virtual void did_change(std::string_view language, std::string uri, PieceTableSnapshot text) = 0;
};

}  // namespace kelvra
