#pragma once
// The model's questions to the user: which questions a reply asks, the
// answers kept on the asking message, and the answer message sent back once
// every question has one.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "ai_panel/ai_panel.h"
#include "ai_panel/chat_send.h"

namespace kelvra {

struct AskQuestion {
  std::string question;
  std::vector<std::string> options;
  bool operator==(const AskQuestion&) const = default;
};

inline constexpr std::string_view kNoAnswersText = "未找到可发送的回答";
inline constexpr std::string_view kBlankCustomAnswerText = "请先输入自定义回答再发送";
inline constexpr std::string_view kAnswerRecordedText = "已记录回答，请继续回答其余问题";

std::vector<AskQuestion> ask_questions_of_message(const AiPanel& panel, std::size_t message);
std::optional<std::string> ask_option_text(const AiPanel& panel, std::size_t message, std::size_t question,
                                           std::size_t option);
// Stores the trimmed answer (a blank one is ignored); true when every
// question of the message now has an answer.
bool record_ask_answer(AiPanel& panel, std::size_t message, std::size_t question, std::string_view answer);
// The answer message's text for message `message`, or none when it asks nothing.
std::optional<std::string> ask_answers_text(const AiPanel& panel, std::size_t message);
SendResult send_ask_answers(AiPanel& panel, const AiModelProfile& profile, std::size_t message, ConversationMode mode,
                            std::optional<std::string> context);
// A typed answer to question q of message m; none when that message asks nothing.
std::optional<SendResult> route_custom_answer(AiPanel& panel, const AiModelProfile& profile,
                                              std::optional<std::string> context, ConversationMode mode,
                                              std::size_t m, std::size_t q);

}  // namespace kelvra
