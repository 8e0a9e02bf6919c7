#pragma once
// Starting chat requests of the active conversation: a user's message, a
// request the agent wrote itself, and the agent's continuation after tool
// results. Each returns at once; the reply arrives through the slot.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai_panel/ai_panel.h"

namespace kelvra {

inline constexpr std::string_view kSentText = "请求已提交";
inline constexpr std::string_view kEmptyInputText = "输入为空";
inline constexpr std::string_view kBusyText = "正在等待上一次回复，请稍后再试";
inline constexpr std::string_view kNoImageModelText =
    "当前模型不支持图片输入：请在模型设置中勾选「多模态（图片）」，或移除已附加的图片";
inline constexpr std::string_view kContinuedText = "Agent 续跑已提交";
inline constexpr std::string_view kEmptyResultsText = "工具结果为空";
inline constexpr std::size_t kUserMessageCap = 10000;

// Ok: the success text; error: the refusal, for the status line.
using SendResult = std::expected<std::string, std::string>;

AiModelProfile copy_model_profile(const AiModelProfile& profile);

// Enter, the send button, the command dispatcher: a typed answer to the
// model's question when one is selected, otherwise the input.
SendResult submit_input(AiPanel& panel, const AiModelProfile& profile, std::optional<std::string> context,
                        ConversationMode mode);

SendResult send_chat_message(AiPanel& panel, const AiModelProfile& profile, std::string text,
                             ConversationMode mode, std::optional<std::string> context);

// A request whose texts the agent wrote; the user text is not shown.
void send_prepared_request(AiPanel& panel, const AiModelProfile& profile, std::string system, std::string user);

// Feeds tool results back to the model as a Tool message and starts the next round.
SendResult continue_agent(AiPanel& panel, const AiModelProfile& profile, std::string results,
                          ConversationMode mode, std::vector<AttachedImage> images);

std::uint32_t effective_round_limit(const AiPanel& panel);

// The content of the last Assistant message of conversation `index`.
std::optional<std::string> last_assistant_text(const AiPanel& panel, std::size_t index);
void set_last_assistant_text(AiPanel& panel, std::string text);
void push_message_to(AiPanel& panel, std::size_t index, std::string text);
// The open conversation with this id; none once its tab is closed.
std::optional<std::size_t> conversation_index(const AiPanel& panel, std::string_view id);
// The images the agent took for conversation `id`'s round, handed over once;
// those of conversations no longer open are let go as well.
std::vector<AttachedImage> take_agent_images(AiPanel& panel, const std::string& id);
// A panel notice as an Assistant message of the active conversation.
void push_assistant_message(AiPanel& panel, std::string text);
// The code of the fenced blocks of the last Assistant message.
std::optional<std::string> last_reply_code(const MessageList& messages);

}  // namespace kelvra
