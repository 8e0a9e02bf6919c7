#pragma once
// The streamed chat-completion request: the request body (the one writer of
// the chat-completion wire format), the event stream reader, and the image
// parts a user message may carry.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ai/client.h"
#include "base/channel.h"

namespace kelvra {

struct ImagePart {
  std::string mime;  // image/jpeg, image/png, image/gif or image/webp
  std::string data;  // Base64, standard alphabet, padded, no line breaks

  bool operator==(const ImagePart&) const = default;
};

struct RequestMessage {
  std::string role;  // sent unchanged
  std::string content;
  std::vector<ImagePart> images;  // honoured only for the role "user"

  bool operator==(const RequestMessage&) const = default;
};

enum class StreamEventKind : std::uint8_t {
  ContentDelta = 0,
  ReasoningDelta = 1,
  Done = 2,
  Truncated = 3,  // text: "length" or "max_tokens"
  Error = 4,
};

struct StreamEvent {
  StreamEventKind kind;
  std::string text;

  bool operator==(const StreamEvent&) const = default;
};

// Compact JSON, keys in byte order, for one streamed request.
std::string build_chat_body(const ProviderConfig& config, std::span<const RequestMessage> messages);

// Sends the request and waits for the response head. Status 200 starts the
// reader thread and returns the receiving end of its events; the channel
// closing is itself the end of the reply.
AiResult<Receiver<StreamEvent>> stream_chat_request(const AiClient& client,
                                                    std::span<const RequestMessage> messages);

// JPEG, PNG, GIF or WebP by signature, at most 32 MiB; nothing otherwise.
std::optional<ImagePart> image_to_data_part(std::string_view bytes);

struct SseReaderContext {
  std::string api_key;       // masked in every error text
  std::string content_type;  // of the response, to tell a stream from a document
};

// The reader thread's body: reads the event stream line by line through an
// 8192-byte buffer and sends its events until "[DONE]", an error or the end.
void sse_reader(BodyReader& body, const Sender<StreamEvent>& tx, const SseReaderContext& context = {});

}  // namespace kelvra
