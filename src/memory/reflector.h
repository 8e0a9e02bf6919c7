#pragma once
// The reflector: after an archive, asks the chat model for reusable
// strategies in the conversation and keeps them as playbook entries. The
// model's answer is untrusted text: it is cut, bounded and checked before
// anything reaches the store.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "memory/kelvra_db_store.h"
#include "memory/memory_worker.h"

namespace kelvra {

inline constexpr std::size_t kReflectMessages = 12;
inline constexpr std::size_t kReflectCharsPerMessage = 600;
inline constexpr std::uint32_t kReflectMaxTokens = 1024;
inline constexpr float kDuplicateDistance = 0.45f;
inline constexpr std::size_t kMaxProposals = 8;
inline constexpr std::size_t kMaxProposalChars = 200;

// The sections the prompt offers; a proposal naming another is dropped.
inline constexpr std::string_view kReflectSections[] = {"tool_use", "coding_style", "pitfalls", "project_facts",
                                                         "workflow"};

// The prompt for the last messages of a conversation.
std::string build_reflection_prompt(const ArchivedConversation& conversation);

struct ReflectProposals {
  std::vector<NewBullet> kept;
  std::size_t dropped = 0;  // unknown section, bad content, or past the limit
};
// The proposals of a model answer: the text between its first "[" and last
// "]" read as an array of items; nothing when that does not parse.
ReflectProposals read_reflection_answer(std::string_view answer);

void reflect_conversation(MemoryStore& store, MemoryShared& shared, const ArchivedConversation& conversation,
                          const std::string& workspace_hash, const std::string& workspace_name);

}  // namespace kelvra
