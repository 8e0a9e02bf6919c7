#pragma once
// A stand-in for the editor window behind the agent's file actions: it
// records what the actions asked of it.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "agent/ai_agent.h"

namespace kelvra::test {

// Host is AgentEditorHost or an interface built on it.
template <class Host>
struct FakeEditorOf : Host {
  struct Change {
    std::string path, before, after;
    bool operator==(const Change&) const = default;
  };
  std::optional<std::filesystem::path> root;
  std::vector<Change> changes;
  std::vector<std::pair<std::filesystem::path, std::string>> reloaded;
  std::vector<std::string> status;
  std::size_t active = 0;
  std::size_t tabs = 0;
  std::vector<std::size_t> activated;

  std::optional<std::filesystem::path> workspace_root() const override { return root; }
  void record_file_change(std::string_view path, std::string_view before, std::string_view after) override {
    changes.push_back({std::string(path), std::string(before), std::string(after)});
  }
  void reload_open_document(const std::filesystem::path& file, const std::string& text) override {
    reloaded.emplace_back(file, text);
  }
  void set_status_message(std::string text) override { status.push_back(std::move(text)); }
  std::size_t active_tab() const override { return active; }
  std::size_t tab_count() const override { return tabs; }
  void activate_tab(std::size_t index) override { activated.push_back(index); }
};

using FakeEditor = FakeEditorOf<AgentEditorHost>;

}  // namespace kelvra::test
