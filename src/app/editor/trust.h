#pragma once
// Whether the authors of a folder's code are trusted: asked once per folder
// before it becomes a workspace (git, language servers and tools may run its
// code), Yes remembered in trusted_folders.txt in the per-user config folder.
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "platform/win/messages.h"

namespace kelvra {

// A folder the user trusts. Only the trust check makes one, so nothing can
// open a workspace without asking first.
class TrustedFolder {
 public:
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit TrustedFolder(std::filesystem::path p) : path_(std::move(p)) {}
  friend std::optional<TrustedFolder> confirm_workspace_trust(platform::win::Hwnd, const std::filesystem::path&);
  friend std::optional<TrustedFolder> already_trusted_folder(const std::filesystem::path&);
  std::filesystem::path path_;
};

// Asks the question (caption, text); true for Yes. A modal box unless a
// test put its own answer here.
using TrustQuestion = std::function<bool(platform::win::Hwnd, const std::string& text)>;
TrustQuestion& trust_question();

// The key of a folder: its canonical path, byte for byte (no case folding).
std::string trusted_folder_key(const std::filesystem::path& folder);
// The keys of trusted_folders.txt; missing, unreadable or not UTF-8: none.
std::set<std::string> read_trusted_folders();
// per-user config folder / trusted_folders.txt; none when the folder cannot be made.
std::optional<std::filesystem::path> trusted_folders_path();

// "工作区信任" question unless the folder is trusted already; Yes is written
// down (atomically; a damaged file is set aside first).
std::optional<TrustedFolder> confirm_workspace_trust(platform::win::Hwnd owner, const std::filesystem::path& folder);
// The folder when it was trusted before (in the file, or answered Yes in
// this process); never asks.
std::optional<TrustedFolder> already_trusted_folder(const std::filesystem::path& folder);
// A file or folder lies inside (or is) a trusted folder.
bool path_in_trusted_folder(const std::filesystem::path& path);

}  // namespace kelvra
