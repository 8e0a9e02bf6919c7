#include "app/editor/ai_panel_window.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "ai_panel/ai_panel.h"
#include "ai_panel/hot_log.h"
#include "app/editor/ai_window_hooks.h"
#include "app/editor_state.h"
#include "base/hash.h"

namespace kelvra {

void init_window_ai_panel(EditorState& s) {
  s.ai = new_ai_panel();
  std::vector<AiModelProfile> keyed = s.settings.ai_models;
  AiModelProfile legacy;
  legacy.settings = s.settings.ai;
  keyed.push_back(std::move(legacy));
  register_hot_log_secrets(s.ai, keyed);
}

bool chat_reply_busy(const EditorState& s) {
  const AiPanel& p = s.ai;
  if (p.busy) return true;
  for (std::size_t i = 0; i < p.tabs.size(); ++i)
    if (i != p.active && p.tabs[i].busy) return true;
  return false;
}

void persist_ai_open_tabs(EditorState& s, UiSettings& ui) {
  const auto root = chat_window_hooks().workspace_root(s);
  if (!root) return;
  sync_active_conversation(s.ai);
  const std::string key = workspace_id(root->string());
  AiOpenTabsSnapshot snap;
  for (std::size_t i = 0; i < s.ai.tabs.size(); ++i) {
    const ConversationTab& tab = s.ai.tabs[i];
    const bool asked = std::any_of(tab.messages->begin(), tab.messages->end(),
                                   [](const ChatMessage& m) { return m.role == MessageRole::User; });
    if (!asked) continue;
    if (i == s.ai.active) snap.active = snap.conversation_ids.size();
    snap.conversation_ids.push_back(tab.id);
  }
  if (snap.conversation_ids.empty())
    ui.ai_open_tabs.erase(key);
  else
    ui.ai_open_tabs[key] = std::move(snap);
}

void shutdown_ai_panel(EditorState& s) { AiPanel released = std::exchange(s.ai, AiPanel{}); }

}  // namespace kelvra
