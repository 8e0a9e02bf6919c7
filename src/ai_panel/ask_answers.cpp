/*
 * Lets the user answer the questions found in a model's reply and sends the answers back as one
 * chat message. The questions are parsed again from the message's content on each call, while the
 * answers sit in that message's ask_answers, matched to them by position. Recording an answer
 * reports whether the set is now complete; once it is, the answers are joined into one text that
 * goes out through send_chat_message. A typed answer takes this whole path in route_custom_answer.
 */
#include "ai_panel/ask_answers.h"

#include <algorithm>

#include "agent/agent_reply.h"
#include "ai_panel/hot_log.h"
#include "base/text.h"

namespace kelvra {

std::vector<AskQuestion> ask_questions_of_message(const AiPanel& panel, std::size_t message) {
  std::vector<AskQuestion> out;
  if (message >= panel.messages->size()) return out;
  for (auto& seg : parse_reply_segments((*panel.messages)[message].content))
    if (auto* ask = std::get_if<segment::Ask>(&seg)) out.push_back({ask->question, ask->options});
  return out;
}

std::optional<std::string> ask_option_text(const AiPanel& panel, std::size_t message, std::size_t question,
                                           std::size_t option) {
  auto questions = ask_questions_of_message(panel, message);
  if (question >= questions.size() || option >= questions[question].options.size()) return std::nullopt;
  return questions[question].options[option];
}

bool record_ask_answer(AiPanel& panel, std::size_t message, std::size_t question, std::string_view answer) {
  std::string_view trimmed = trim_white_space(answer);
  if (trimmed.empty()) return false;
  auto questions = ask_questions_of_message(panel, message);
  if (question >= questions.size()) return false;
  auto& answers = (*panel.messages)[message].ask_answers;
  // Grows the list but does not shrink it, so earlier answers survive. With three questions and a
  // first answer to question 1, the slots become none, answer, none, and the result is false.
  if (answers.size() < questions.size()) answers.resize(questions.size());
  answers[question] = std::string(trimmed);
  panel.input.clear();
  panel.input_cursor = 0;
  panel.custom_answer.reset();
  save_hot_log(panel);
  return std::ranges::all_of(answers, [](const auto& a) { return a.has_value(); });
}

std::optional<std::string> ask_answers_text(const AiPanel& panel, std::size_t message) {
  auto questions = ask_questions_of_message(panel, message);
  if (questions.empty()) return std::nullopt;
  // An out-of-range message index yields no questions and has returned by now, so this access is
  // in bounds.
  const auto& answers = (*panel.messages)[message].ask_answers;
  std::string text = "【用户对你提问的回答】\n";
  for (std::size_t i = 0; i < questions.size(); ++i) {
    const std::string answer = i < answers.size() && answers[i] ? *answers[i] : std::string("未回答");
    text += "Q: " + questions[i].question + "\nA: " + answer + "\n";
  }
  text += "请根据以上回答继续执行。";
  return text;
}

SendResult send_ask_answers(AiPanel& panel, const AiModelProfile& profile, std::size_t message, ConversationMode mode,
                            std::optional<std::string> context) {
  auto text = ask_answers_text(panel, message);
  if (!text) return std::unexpected(std::string(kNoAnswersText));
  // Answers count as fresh user input: the agent's automatic rounds start again from 0 and the old
  // plan is dropped.
  panel.round_count = 0;
  panel.plan.reset();
  return send_chat_message(panel, profile, std::move(*text), mode, std::move(context));
}

std::optional<SendResult> route_custom_answer(AiPanel& panel, const AiModelProfile& profile,
                                              std::optional<std::string> context, ConversationMode mode,
                                              std::size_t m, std::size_t q) {
  // None tells submit_input to send the input as an ordinary message instead.
  if (ask_questions_of_message(panel, m).empty()) return std::nullopt;
  std::string answer(trim_white_space(panel.input));
  if (answer.empty()) return SendResult(std::unexpected(std::string(kBlankCustomAnswerText)));
  if (!record_ask_answer(panel, m, q, answer)) return SendResult(std::string(kAnswerRecordedText));
  return send_ask_answers(panel, profile, m, mode, std::move(context));
}

}  // namespace kelvra
