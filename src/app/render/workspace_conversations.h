#pragma once
// The sidebar's stored conversations per workspace, refreshed from the
// memory store at most every 30 seconds unless a listed workspace is new.
#include <memory>
#include <span>
#include <string>

#include "app/render/frame_state.h"
#include "base/clock.h"

namespace kelvra {

class MemoryStore;

// The memory store's listing (an empty query over every workspace).
std::shared_ptr<ConversationSource> memory_conversation_source(std::shared_ptr<MemoryStore> store);

// Refreshes `conversations` for the listed workspace ids: up to 500 stored
// conversations, at most 12 per workspace in the order listed, an empty list
// for a listed id without any. A failed listing keeps the old lists; without
// a source nothing changes.
void refresh_workspace_conversations(WorkspaceConversations& conversations, std::span<const std::string> ids,
                                     SteadyTime now);

}  // namespace kelvra
