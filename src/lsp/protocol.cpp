#include "lsp/protocol.h"

#include <limits>
#include <ostream>
#include <streambuf>

namespace kelvra::lsp {

namespace {

// Bodies may nest arrays and objects this deep; one more level is refused
// before the parser sees it, so a hostile body cannot exhaust memory or stack.
constexpr int kMaxNesting = 128;

// nlohmann's messages start with "[json.exception.parse_error.101] ".
std::string strip_exception_prefix(std::string_view what) {
  if (!what.empty() && what.front() == '[') {
    auto close = what.find("] ");
    if (close != std::string_view::npos) what.remove_prefix(close + 2);
  }
  return std::string(what);
}

// What the parser itself would get wrong, found before it runs: nesting
// beyond the limit, and NUL bytes, which JSON never allows and at which the
// parser stops as if the text ended there (so text after one went unseen).
std::optional<std::string> prescan_error(std::string_view text) {
  int depth = 0;
  bool in_string = false, escape = false;
  std::size_t line = 1, column = 0;
  for (char c : text) {
    if (c == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
    if (c == '\0') return "NUL byte at line " + std::to_string(line) + " column " + std::to_string(column);
    if (in_string) {
      if (escape) escape = false;
      else if (c == '\\') escape = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxNesting)
        return "recursion limit exceeded at line " + std::to_string(line) + " column " + std::to_string(column);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return std::nullopt;
}

// A stream that appends to a string, so a value is written where the
// message is being built rather than into a string of its own first (a
// document's text can be megabytes).
class AppendBuffer final : public std::streambuf {
 public:
  explicit AppendBuffer(std::string& out) : out_(out) {}

 protected:
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) out_.push_back(traits_type::to_char_type(c));
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    out_.append(s, static_cast<std::size_t>(n));
    return n;
  }

 private:
  std::string& out_;
};

// Appends the value's JSON text as Json::dump() writes it.
Result<void> dump_into(std::string& out, const Json& v) {
  const std::size_t size = out.size();
  AppendBuffer buffer(out);
  std::ostream stream(&buffer);
  // A failure inside the buffer (no memory) is not swallowed by the stream.
  stream.exceptions(std::ios::badbit);
  try {
    stream << v;
    return {};
  } catch (const Json::exception& e) {
    out.resize(size);
    return lsp_fail(ErrorKind::InvalidData, "JSON serialize error: " + strip_exception_prefix(e.what()));
  }
}

// Appends `,"key":value` to the object that begins at `start` (or its first
// member, without the comma).
Result<void> member(std::string& out, std::size_t start, std::string_view key, const Json& value) {
  if (out.size() > start + 1) out += ',';
  out += '"';
  out += key;
  out += "\":";
  return dump_into(out, value);
}

Result<std::string> encode_error(const LspError& e) {
  std::string out = "{";
  if (auto r = member(out, 0, "code", e.code); !r) return std::unexpected(r.error());
  if (auto r = member(out, 0, "message", e.message); !r) return std::unexpected(r.error());
  if (e.data)
    if (auto r = member(out, 0, "data", *e.data); !r) return std::unexpected(r.error());
  out += '}';
  return out;
}

bool is_integer(const Json& v) { return v.is_number_integer(); }  // signed or unsigned, not float

std::optional<std::int32_t> as_i32(const Json& v) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return std::nullopt;
    return static_cast<std::int32_t>(u);
  }
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if (i < std::numeric_limits<std::int32_t>::min() || i > std::numeric_limits<std::int32_t>::max())
      return std::nullopt;
    return static_cast<std::int32_t>(i);
  }
  return std::nullopt;
}

const Json* find(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

std::optional<Json> optional_member(const Json& obj, const char* key) {
  const Json* v = find(obj, key);
  if (!v || v->is_null()) return std::nullopt;
  return *v;
}

}  // namespace

namespace {

// Appends the message's JSON body to `out`; `start` is where the body begins.
Result<void> encode_into(std::string& out, const LspMessage& message) {
  const std::size_t start = out.size();
  out += '{';
  Result<void> r;
  if (const auto* req = std::get_if<LspRequest>(&message)) {
    if (!(r = member(out, start, "jsonrpc", req->jsonrpc))) return std::unexpected(r.error());
    if (!(r = member(out, start, "id", req->id))) return std::unexpected(r.error());
    if (!(r = member(out, start, "method", req->method))) return std::unexpected(r.error());
    if (req->params && !(r = member(out, start, "params", *req->params))) return std::unexpected(r.error());
  } else if (const auto* res = std::get_if<LspResponse>(&message)) {
    if (!(r = member(out, start, "jsonrpc", res->jsonrpc))) return std::unexpected(r.error());
    if (!(r = member(out, start, "id", res->id))) return std::unexpected(r.error());
    if (res->result && !(r = member(out, start, "result", *res->result))) return std::unexpected(r.error());
    if (res->error) {
      auto e = encode_error(*res->error);
      if (!e) return std::unexpected(e.error());
      out += ",\"error\":";
      out += *e;
    }
  } else {
    const auto& note = std::get<LspNotification>(message);
    if (!(r = member(out, start, "jsonrpc", note.jsonrpc))) return std::unexpected(r.error());
    if (!(r = member(out, start, "method", note.method))) return std::unexpected(r.error());
    if (note.params && !(r = member(out, start, "params", *note.params))) return std::unexpected(r.error());
  }
  out += '}';
  return {};
}

}  // namespace

Result<std::string> encode_message(const LspMessage& message) {
  std::string out;
  if (auto r = encode_into(out, message); !r) return std::unexpected(r.error());
  return out;
}

Result<std::string> frame_message(const LspMessage& message) {
  // The body is written once, behind room for the longest header, which then
  // goes right before it: one buffer however large the body is.
  constexpr std::string_view kType = "\r\nContent-Type: application/vscode-jsonrpc; charset=utf-8\r\n\r\n";
  constexpr std::size_t kRoom = 16 + 20 + kType.size();  // "Content-Length: ", the digits of any size
  std::string frame(kRoom, ' ');
  if (auto r = encode_into(frame, message); !r) return std::unexpected(r.error());
  const std::string header = "Content-Length: " + std::to_string(frame.size() - kRoom) + std::string(kType);
  const std::size_t from = kRoom - header.size();
  frame.replace(from, header.size(), header);
  frame.erase(0, from);
  return frame;
}

Result<Json> parse_json(std::string_view text) {
  if (auto e = prescan_error(text)) return lsp_fail(ErrorKind::InvalidData, *e);
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::exception& e) {
    return lsp_fail(ErrorKind::InvalidData, strip_exception_prefix(e.what()));
  }
}

Result<LspMessage> decode_message(std::string_view body) {
  if (auto e = utf8_error_description(body)) return lsp_fail(ErrorKind::InvalidData, *e);
  auto parsed = parse_json(body);
  if (!parsed) return lsp_fail(ErrorKind::InvalidData, "JSON parse error: " + parsed.error().message);
  const Json& v = *parsed;
  if (v.is_object()) {
    const Json* jsonrpc = find(v, "jsonrpc");
    const Json* method = find(v, "method");
    const Json* id = find(v, "id");
    const bool rpc = jsonrpc && jsonrpc->is_string();
    // Tried in declaration order: request, response, notification.
    if (rpc && method && method->is_string() && id) {
      return LspRequest{jsonrpc->get<std::string>(), *id, method->get<std::string>(), optional_member(v, "params")};
    }
    if (rpc && id) {
      std::optional<LspError> error;
      bool fits = true;
      if (auto e = optional_member(v, "error")) {
        const Json* code = e->is_object() ? find(*e, "code") : nullptr;
        const Json* msg = e->is_object() ? find(*e, "message") : nullptr;
        auto code32 = code && is_integer(*code) ? as_i32(*code) : std::nullopt;
        if (code32 && msg && msg->is_string()) error = LspError{*code32, msg->get<std::string>(), optional_member(*e, "data")};
        else fits = false;
      }
      if (fits) return LspResponse{jsonrpc->get<std::string>(), *id, optional_member(v, "result"), std::move(error)};
    }
    if (rpc && method && method->is_string()) {
      return LspNotification{jsonrpc->get<std::string>(), method->get<std::string>(), optional_member(v, "params")};
    }
  }
  return lsp_fail(ErrorKind::InvalidData, "JSON parse error: data did not match any variant of untagged enum LspMessage");
}

std::optional<std::string> utf8_error_description(std::string_view s) {
  const auto* b = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = b[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    std::size_t good = 1;  // bytes of the sequence that are a valid prefix
    bool broken = len == 0;
    for (std::size_t k = 1; !broken && k < len; ++k) {
      if (i + k >= n)
        return "incomplete utf-8 byte sequence from index " + std::to_string(i);
      const unsigned char d = b[i + k];
      const bool ok = k == 1 ? (d >= lo && d <= hi) : (d >= 0x80 && d <= 0xBF);
      if (!ok) broken = true;
      else ++good;
    }
    if (broken)
      return "invalid utf-8 sequence of " + std::to_string(good) + " bytes from index " + std::to_string(i);
    i += len;
  }
  return std::nullopt;
}

std::string request_id_key(const Json& id) {
  if (id.is_number_unsigned()) return "n" + std::to_string(id.get<std::uint64_t>());
  if (id.is_number_integer()) return "n" + std::to_string(id.get<std::int64_t>());
  if (id.is_number_float()) return "f" + id.dump();
  if (id.is_string()) return "s" + id.get<std::string>();
  return "j" + id.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace kelvra::lsp
