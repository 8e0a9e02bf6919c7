/*
 * Sends a chat request and turns the answer, a server-sent event stream, into StreamEvents on a
 * channel. stream_chat_request works on the caller's thread up to the response status and returns
 * failures directly. After a 200 it hands the response to a detached thread, where sse_reader cuts
 * the bytes into lines and SseParser gathers data lines into events and sends deltas, errors and
 * the end mark. From then on failures arrive as events too, and the closing of the channel is the
 * last signal.
 */
#include "ai/stream.h"

#include <sodium.h>

#include <cmath>
#include <map>
#include <system_error>

#include "ai/blocking.h"
#include "ai/json_util.h"
#include "ai/redact.h"
#include "ai/request_common.h"
#include "base/json.h"
#include "base/log.h"
#include "base/panic.h"
#include "base/text.h"

namespace kelvra {

using ai_detail::string_at;

// ---- request body ----------------------------------------------------------------

namespace {

std::string json_text(std::string_view s) {
  std::string out;
  json::write_string(out, s);
  return out;
}

// A 32-bit setting widened to double and written in the shortest form that
// reads back to that double (0.7f goes out as 0.699999988079071).
std::string json_number(float f) {
  double d = f;
  // JSON has no infinity or NaN, so such a setting goes out as null.
  return std::isfinite(d) ? json::format_f64(d) : "null";
}

// Keys are written by hand in ascending order, matching the map used for the outer object. Images
// count only for the "user" role, where the content becomes an array with the text part first; for
// another role the content stays a plain string and images are not sent.
std::string message_json(const RequestMessage& m) {
  std::string out = "{\"content\":";
  if (m.role == "user" && !m.images.empty()) {
    out += "[{\"text\":" + json_text(m.content) + ",\"type\":\"text\"}";
    for (const auto& img : m.images) {
      out += ",{\"image_url\":{\"url\":";
      json::write_string(out, "data:" + img.mime + ";base64," + img.data);
      out += "},\"type\":\"image_url\"}";
    }
    out += ']';
  } else {
    out += json_text(m.content);
  }
  out += ",\"role\":" + json_text(m.role) + "}";
  return out;
}

}  // namespace

std::string build_chat_body(const ProviderConfig& c, std::span<const RequestMessage> messages) {
  // Keys in ascending byte order, as the map keeps them.
  std::map<std::string, std::string> body;
  // The map's values are finished JSON text, so a plain string has to pass through json_text
  // before it is stored.
  body["model"] = json_text(c.model);
  std::string list = "[";
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (i) list += ',';
    list += message_json(messages[i]);
  }
  body["messages"] = list + "]";
  body["stream"] = "true";

  bool thinking = thinking_mode(c);
  if (auto member = thinking_member(c.kind, c.thinking)) body["thinking"] = *member;
  // An absent effort equals neither word, so the dereference below always has a value. Other
  // efforts are left out of the request.
  if (thinking && (c.reasoning_effort == "high" || c.reasoning_effort == "max"))
    body["reasoning_effort"] = json_text(*c.reasoning_effort);
  if (!thinking) {
    // Thinking mode fixes its own sampling; the numbers are left out then.
    if (c.temperature) body["temperature"] = json_number(*c.temperature);
    if (c.top_p) body["top_p"] = json_number(*c.top_p);
    if (c.frequency_penalty) body["frequency_penalty"] = json_number(*c.frequency_penalty);
    if (c.presence_penalty) body["presence_penalty"] = json_number(*c.presence_penalty);
  }
  if (c.max_tokens) body["max_tokens"] = std::to_string(*c.max_tokens);
  if (c.stop && !c.stop->empty()) {
    std::string stop = "[";
    // Only the first 16 stop strings are sent; later ones are dropped.
    for (std::size_t i = 0; i < c.stop->size() && i < 16; ++i) {
      if (i) stop += ',';
      stop += json_text((*c.stop)[i]);
    }
    body["stop"] = stop + "]";
  }
  if (c.response_format == "json_object") body["response_format"] = R"({"type":"json_object"})";
  if (c.user_id && !c.user_id->empty()) body["user_id"] = json_text(*c.user_id);

  std::string out = "{";
  for (const auto& [key, value] : body) {
    // A size above one means a member already follows the opening brace, so a comma is due.
    if (out.size() > 1) out += ',';
    out += json_text(key) + ":" + value;
  }
  return out + "}";
}

// ---- image parts -------------------------------------------------------------------

std::optional<ImagePart> image_to_data_part(std::string_view b) {
  if (b.size() < 3) return std::nullopt;
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(b[i]); };
  std::string mime;
  if (at(0) == 0xFF && at(1) == 0xD8 && at(2) == 0xFF) mime = "image/jpeg";
  else if (b.size() >= 8 && b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) mime = "image/png";
  else if (b.size() >= 6 && (b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a")) mime = "image/gif";
  else if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") mime = "image/webp";
  else return std::nullopt;
  // The limit is 32 MiB of raw bytes, and exactly that much still passes; base64 then adds about a
  // third.
  if (b.size() > 33'554'432) return std::nullopt;
  // The encoded length counts a closing NUL: 3 bytes need 5 here, and the resize below leaves the
  // 4 characters.
  std::string data(sodium_base64_encoded_len(b.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(data.data(), data.size(), reinterpret_cast<const unsigned char*>(b.data()), b.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  data.resize(data.size() - 1);  // the closing NUL
  return ImagePart{std::move(mime), std::move(data)};
}

// ---- the event stream reader ---------------------------------------------------------

namespace {

constexpr std::size_t kReadBuffer = 8192;
// A single line or event larger than a whole response may be is not a reply.
constexpr std::size_t kMaxEvent = kMaxResponseBody;
// Enough of a body that never carried a data line to explain it to the user.
constexpr std::size_t kKeepForReport = 64 * 1024;

// Lower case for the words compared here; the Kelvin sign is the one
// non-ASCII letter whose lower case is ASCII ("k").
std::string lower_reason(std::string_view s) {
  std::string out = ascii_to_lower(s);
  for (std::size_t at; (at = out.find("\xE2\x84\xAA")) != std::string::npos;) out.replace(at, 3, "k");
  return out;
}

// Parameters are cut off first, so "Text/Event-Stream; charset=utf-8" matches.
bool is_event_stream(std::string_view content_type) {
  auto media = trim_white_space(content_type.substr(0, content_type.find(';')));
  return lower_reason(media) == "text/event-stream";
}

// Collects the data of the open event in data_ until a blank line closes it. kept_ holds the start
// of the body for the report in end_of_body, and saw_data_ stays true from the first data line on.
// When line() returns false, a Done or Error event has already been sent and no further line may
// be fed in.
class SseParser {
 public:
  SseParser(const Sender<StreamEvent>& tx, const SseReaderContext& ctx) : tx_(tx), ctx_(ctx) {}

  // False once the reader is to end.
  bool line(std::string_view raw) {
    if (!saw_data_ && kept_.size() < kKeepForReport)
      kept_.append(raw.substr(0, kKeepForReport - kept_.size()));
    // The check needs a whole line: a character split between two reads has been joined again by
    // now.
    if (!utf8_valid(raw)) return error("读取流失败: stream did not contain valid UTF-8");
    std::string_view t = trim_white_space_end(raw);
    if (t.empty()) {
      // Blank lines with no data before them, such as repeated ones, close nothing.
      if (data_.empty()) return true;
      // The end mark is not JSON, so it must be caught before event() tries to parse it.
      if (trim_white_space(data_) == "[DONE]") {
        send(StreamEventKind::Done, {});
        return false;
      }
      bool go_on = event(data_);
      // Cleared even when the event failed to parse, so the next one starts empty.
      data_.clear();
      return go_on;
    }
    // Other lines, such as "event:", "id:" or comments, are passed over.
    if (t.starts_with("data:")) {
      std::string_view rest = trim_white_space_start(t.substr(5));
      // sse_reader limits one line; this limits an event made of many lines, and tests before
      // appending so that data_ never passes the limit.
      if (data_.size() + rest.size() > kMaxEvent) return too_long();
      data_.append(rest);
      saw_data_ = true;
    }
    return true;
  }

  // The body ended. Data not closed by a blank line is dropped; a body that
  // never carried a data line is reported unless it was an event stream.
  void end_of_body() {
    if (saw_data_) return;
    std::string_view text = trim_white_space(kept_);
    // A 200 answer can be a plain JSON document, whose "error" member tells the user more than the
    // general report. The content type excuses only a body that does not parse as JSON.
    if (auto doc = json::parse(text)) {
      if (doc->type == json::Type::Object)
        if (const json::Value* err = ai_detail::member(*doc, "error")) {
          error("API error: " + ai_detail::compact_json(*err));
          return;
        }
    } else if (is_event_stream(ctx_.content_type)) {
      return;
    }
    error("响应不是事件流: " + (text.empty() ? std::string("(空响应)") : truncate_error_body(text)));
  }

  bool too_long() { return error("读取流失败: stream line exceeded the 10 MiB limit"); }

  // Returns false so that a caller can send the error and end the reading in one statement.
  bool error(std::string text) {
    send(StreamEventKind::Error, mask_secret(text, ctx_.api_key));
    return false;
  }

 private:
  bool event(const std::string& data) {
    auto v = json::parse(data);
    // One unreadable event is reported but does not end the stream; an "error" member below does.
    if (!v) {
      send(StreamEventKind::Error, mask_secret("解析 SSE JSON 失败: " + v.error().message, ctx_.api_key));
      return true;
    }
    if (v->type == json::Type::Object)
      if (const json::Value* err = ai_detail::member(*v, "error"))
        return error("API error: " + ai_detail::compact_json(*err));

    // Two layouts are understood: "choices" first, then a top-level "delta". The second is tried
    // only when the first path holds no string, so an empty string there also ends the search. One
    // event may yield reasoning, content and a truncation mark, sent in that order.
    const std::string* reasoning = string_at(*v, "/choices/0/delta/reasoning_content");
    if (!reasoning) {
      const std::string* type = string_at(*v, "/delta/type");
      if (type && *type == "thinking_delta") reasoning = string_at(*v, "/delta/thinking");
    }
    if (reasoning && !reasoning->empty()) send(StreamEventKind::ReasoningDelta, *reasoning);

    const std::string* content = string_at(*v, "/choices/0/delta/content");
    if (!content) content = string_at(*v, "/delta/text");
    if (content && !content->empty()) send(StreamEventKind::ContentDelta, *content);

    // A null finish_reason is not a string and is passed over. Reasons such as "stop" send
    // nothing, and a truncation mark does not end the reading.
    if (const std::string* reason = string_at(*v, "/choices/0/finish_reason")) {
      std::string lower = lower_reason(*reason);
      if (lower == "length" || lower == "max_tokens") send(StreamEventKind::Truncated, std::move(lower));
    }
    return true;
  }

  // Never blocks; with the receiver gone the event is dropped and reading goes on.
  void send(StreamEventKind kind, std::string text) { tx_.send(StreamEvent{kind, std::move(text)}); }

  // Both are borrowed from sse_reader's arguments, so the parser must not outlive that call.
  const Sender<StreamEvent>& tx_;
  const SseReaderContext& ctx_;
  std::string data_;
  std::string kept_;
  bool saw_data_ = false;
};

}  // namespace

// Feeds the parser whole lines with their newline, however the reads fall: after "da" and then
// "ta: x\n", `line` holds "da" until the second read completes it to "data: x\n".
void sse_reader(BodyReader& body, const Sender<StreamEvent>& tx, const SseReaderContext& context) {
  SseParser parser(tx, context);
  char buf[kReadBuffer];
  std::string line;  // a line cut by the buffer's end
  while (true) {
    auto n = body.read(buf, sizeof buf);
    if (!n) {
      parser.error("读取流失败: " + n.error());
      return;
    }
    if (*n == 0) {
      // A last line without a newline still counts as a line.
      if (!line.empty() && !parser.line(line)) return;
      parser.end_of_body();
      return;
    }
    std::string_view chunk(buf, *n);
    while (!chunk.empty()) {
      std::size_t nl = chunk.find('\n');
      if (nl == std::string_view::npos) {
        // Tested before appending, so a body that never sends a newline cannot grow the buffer
        // without bound.
        if (line.size() + chunk.size() > kMaxEvent) {
          parser.too_long();
          return;
        }
        line.append(chunk);
        break;
      }
      std::string_view whole = chunk.substr(0, nl + 1);
      // A line that lies within one read is used straight from buf, without a copy and without a
      // size test, since it cannot exceed the buffer.
      if (!line.empty()) {
        if (line.size() + whole.size() > kMaxEvent) {
          parser.too_long();
          return;
        }
        line.append(whole);
        whole = line;
      }
      bool go_on = parser.line(whole);
      // `whole` may be a view into `line`, so this must wait until the parser has returned.
      line.clear();
      if (!go_on) return;
      chunk.remove_prefix(nl + 1);
    }
  }
}

// ---- the request -----------------------------------------------------------------------

AiResult<Receiver<StreamEvent>> stream_chat_request(const AiClient& client,
                                                    std::span<const RequestMessage> messages) {
  const std::string& key = client.config.api_key;
  auto failed = [&](AiError e) { return ai_fail(ai_detail::without_key(std::move(e), key)); };

  std::string base = request_base_url(client.config);
  auto approved = ai_detail::admit_request(client, base, ai_detail::KeyCheck::AfterGuard);
  if (!approved) return failed(approved.error());
  auto response = ai_detail::open_request(client, *approved, base + "/chat/completions", true,
                                          build_chat_body(client.config, messages));
  if (!response) return failed(response.error());
  // Tested before the thread starts, so a refused request comes back as a returned error and not
  // as an event.
  if ((*response)->status() != 200) {
    auto text = read_body_capped(**response);
    if (!text) return failed(text.error());
    return failed(AiError::api((*response)->status(), std::move(*text)));
  }

  auto [tx, rx] = make_channel<StreamEvent>();
  // Shared ownership lets the response outlive this call. The copies of body and tx held here end
  // on return, leaving the thread's copies to release the connection and close the channel.
  auto body = std::shared_ptr<HttpResponse>(std::move(*response));
  SseReaderContext context{key, body->content_type()};
  try {
    spawn_thread("kelvra-ai-sse", [body, tx, context]() mutable {
      sse_reader(*body, tx, context);
      // Release the connection first, then close the channel: the end of the reply.
      body.reset();
      tx = Sender<StreamEvent>();
    }).detach();
  } catch (const std::system_error& e) {
    // A thread that cannot be started becomes an ordinary error result instead of an exception.
    return failed(AiError::http(std::string("could not start the stream reader thread: ") + e.what()));
  }
  // rx is a structured binding, which a return statement does not move from by itself.
  return std::move(rx);
}

}  // namespace kelvra
