#pragma once
// The blocking chat completion (one user message, one answer) and the capped
// body reader every request of the client uses.
#include <cstdint>
#include <string>
#include <string_view>

#include "ai/client.h"

namespace kelvra {

inline constexpr std::size_t kMaxResponseBody = 10'485'760;  // 10 MiB

// What a body that is not UTF-8 gives: an error, or the text with each
// ill-formed sequence as U+FFFD (pages of other sites, where one stray byte
// must not lose the rest).
enum class BodyText : std::uint8_t { Strict, Lossy };

// The whole body as UTF-8 text; more than 10 MiB is refused.
AiResult<std::string> read_body_capped(BodyReader& body, BodyText text = BodyText::Strict);

// The first choice's message content (the empty text included).
AiResult<std::string> chat_completion_blocking(const AiClient& client, std::string_view prompt,
                                               std::uint32_t max_tokens, bool thinking_off);

}  // namespace kelvra
