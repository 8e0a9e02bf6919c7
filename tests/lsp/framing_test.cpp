// Message records, their JSON form and the base-protocol framing.
#include <gtest/gtest.h>

#include "lsp/protocol.h"
#include "lsp/transport.h"
#include "lsp_test_util.h"

namespace kelvra::lsp {
namespace {

using test::chunk_reader;
using test::frame;

// Exactly 30 bytes, a number the tests rely on: length headers say 30, and the NUL case in
// BodyDecoding expects column 31. Editing this text means changing those numbers too.
const std::string kNote = R"({"jsonrpc":"2.0","method":"m"})";

// One header block with the bytes that follow it. The two are joined into a single chunk, so the
// body need not have the length that the header claims.
struct HeaderCase {
  const char* name;
  std::string header;  // up to and including the blank line
  std::string body;
  std::string error;   // empty: the body is read
};

// Accepted and refused spellings of the length header. With lengths 30 and 99 the first must win:
// a reader that used 99 would run out of input after the 30-byte body and report a closed stream.
// The last case is one byte over 64 MiB (67108864 + 1) and has no body, so the refusal must come
// from the header alone.
TEST(Framing, ContentLengthHeaders) {
  const std::string body12 = R"({"id":1,"x":)";  // 12 bytes, used only where the length is refused
  std::vector<HeaderCase> cases = {
      {"plus sign", "Content-Length: +30\r\n\r\n", kNote, ""},
      {"lone LF lines", "Content-Length: 30\nX-Other: y\r\n\r\n", kNote, ""},
      {"type line first", "Content-Type: x\r\nContent-Length: 30\r\n\r\n", kNote, ""},
      {"first of two lengths", "Content-Length: 30\r\nContent-Length: 99\r\n\r\n", kNote, ""},
      {"banner before the header", "server starting...\nContent-Length: 30\r\n\r\n", kNote, ""},
      {"minus one", "Content-Length: -1\r\n\r\n", body12, "Invalid Content-Length value"},
      {"trailing space", "Content-Length: 30 \r\n\r\n", kNote, "Invalid Content-Length value"},
      {"empty value", "Content-Length: \r\n\r\n", kNote, "Invalid Content-Length value"},
      {"lone plus", "Content-Length: +\r\n\r\n", kNote, "Invalid Content-Length value"},
      {"above 64 bits", "Content-Length: 18446744073709551616\r\n\r\n", kNote, "Invalid Content-Length value"},
      {"not UTF-8", "X-Junk: \xff\r\nContent-Length: 30\r\n\r\n", kNote, "LSP header is not valid UTF-8"},
      {"too long", "Content-Length: 67108865\r\n\r\n", "", "LSP message Content-Length 67108865 exceeds 64MB limit"},
  };
  // A new reader for each case, so bytes left behind by a refused message cannot leak into the
  // next one. A failed ASSERT leaves the whole test, and the cases after it do not run.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(kNote.size(), 30u);
    auto reader = chunk_reader({c.header + c.body});
    auto m = reader.read_message();
    if (c.error.empty()) {
      ASSERT_TRUE(m) << m.error().message;
      // std::get throws if the message was decoded as another alternative, so this line also
      // checks the kind of message.
      EXPECT_EQ(std::get<LspNotification>(*m).method, "m");
    } else {
      ASSERT_FALSE(m);
      EXPECT_EQ(m.error().message, c.error);
      EXPECT_EQ(error_kind(m.error()), ErrorKind::InvalidData);
    }
  }
}

TEST(Framing, OversizedOrUnusableHeaderFailsOnceMoreThan8KiBAreBuffered) {
  // A lower-case length line is not recognised: the reader waits for more
  // and gives up after 8192 bytes; exactly 8192 still waits.
  std::string lower = "content-length: 30\r\n\r\n" + kNote;
  // The header and body take 52 bytes, so 8140 spaces bring the buffer to exactly 8192. Deriving
  // the padding from the size keeps the boundary exact if kNote changes.
  std::string pad(8192 - lower.size(), ' ');
  std::size_t reads = 0;
  auto waits = chunk_reader({lower + pad}, &reads);
  auto m = waits.read_message();
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().message, "LSP server closed stdout");  // waited for more at exactly 8192

  // One byte more, 8193 in all, turns waiting for input into a refusal. The different error text
  // is what tells the two outcomes apart.
  auto fails = chunk_reader({lower + pad + " "});
  m = fails.read_message();
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().message, "LSP header exceeds 8KB limit");

  // A 9000-byte header block fails even though its end arrives in the same read.
  std::string big = "X-Long: " + std::string(8970, 'a') + "\r\nContent-Length: 30\r\n\r\n" + kNote;
  // The length line here is spelled correctly and the block is complete, so the size of the
  // header, 9002 bytes, is the one reason to refuse it.
  auto huge = chunk_reader({big});
  m = huge.read_message();
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().message, "LSP header exceeds 8KB limit");
}

// The largest accepted body, one byte below the length refused in ContentLengthHeaders. Header and
// body come as separate chunks, so the length is known before the body arrives.
TEST(Framing, BodyOfExactly64MiBIsRead) {
  const std::size_t size = 64ull * 1024 * 1024;
  std::string body = R"({"jsonrpc":"2.0","method":"big","params":")";
  // The 2 leaves room for the closing quote and brace, which makes the body exactly 64 MiB.
  body += std::string(size - body.size() - 2, 'x');
  body += "\"}";
  ASSERT_EQ(body.size(), size);
  auto reader = chunk_reader({"Content-Length: " + std::to_string(size) + "\r\n\r\n", body});
  auto m = reader.read_message();
  ASSERT_TRUE(m) << m.error().message;
  // 42 bytes of JSON stand before the text and 2 after it, hence size - 44. get_ref looks at the
  // string in place instead of copying 64 MiB.
  EXPECT_EQ(std::get<LspNotification>(*m).params->get_ref<const std::string&>().size(), size - 44);
  // The buffer was sized for the message once, not doubled past it.
  EXPECT_LT(reader.peak_capacity(), size + size / 8);
}

TEST(Framing, StreamAssembly) {
  // Two messages in one read: the second needs no further read.
  std::size_t reads = 0;
  auto two = chunk_reader({frame(kNote) + frame(R"({"jsonrpc":"2.0","id":7,"result":null})")}, &reads);
  ASSERT_TRUE(two.read_message());
  // Taken between the two calls, because the number of reads needed for the first message is not
  // the point. Only a rise during the second call would mean that buffered bytes were lost or
  // ignored.
  const std::size_t after_first = reads;
  auto second = two.read_message();
  ASSERT_TRUE(second);
  EXPECT_EQ(reads, after_first);
  // A null result decodes to an absent one, although encoding can still write a present null, as
  // EncodingOrderAndFrame shows.
  EXPECT_FALSE(std::get<LspResponse>(*second).result.has_value());

  // A 100 KB diagnostics message over many small reads.
  Json params = {{"uri", "file:///a.c"}, {"diagnostics", Json::array()}};
  // 900 entries with 60 characters of message text each, plus their ranges, push the frame past
  // the 100000 bytes asserted below.
  for (int i = 0; i < 900; ++i)
    params["diagnostics"].push_back({{"range", {{"start", {{"line", i}, {"character", 0}}},
                                                {"end", {{"line", i}, {"character", 1}}}}},
                                     {"message", std::string(60, 'm')}});
  std::string big = frame(Json{{"jsonrpc", "2.0"}, {"method", "textDocument/publishDiagnostics"}, {"params", params}}.dump());
  ASSERT_GT(big.size(), 100000u);
  std::vector<std::string> pieces;
  // Pieces of 1000 bytes split the body at arbitrary places, also inside strings and numbers, so
  // decoding has to wait until the announced length is there. substr shortens the last piece by
  // itself.
  for (std::size_t i = 0; i < big.size(); i += 1000) pieces.push_back(big.substr(i, 1000));
  auto slow = chunk_reader(pieces);
  auto m = slow.read_message();
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_EQ(std::get<LspNotification>(*m).params->at("diagnostics").size(), 900u);

  // The stream ending mid-body.
  auto cut = chunk_reader({"Content-Length: 30\r\n\r\n" + kNote.substr(0, 10)});
  m = cut.read_message();
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().message, "LSP server closed stdout");
  EXPECT_EQ(error_kind(m.error()), ErrorKind::UnexpectedEof);
}

TEST(Framing, BodyDecoding) {
  struct Case {
    const char* name;
    std::string body;
    int kind;  // 0 request, 1 response, 2 notification, -1 error
    std::string error_prefix;
  };
  // Order of precedence matters here: a body with id, method and result is a request, and a null
  // error next to a result is still a response. The depth cases sit on both sides of the limit:
  // 127 arrays inside the outer object make 128 levels and pass, while 129 arrays fail. The
  // explicit length in the NUL case is needed because a plain C string would end at the NUL.
  std::vector<Case> cases = {
      {"id, method and result", R"({"jsonrpc":"2.0","id":3,"method":"m","result":1})", 0, ""},
      {"null id with error", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"parse"}})", 1, ""},
      {"no jsonrpc", R"({"id":1,"result":2})", -1,
       "JSON parse error: data did not match any variant of untagged enum LspMessage"},
      {"jsonrpc not a string", R"({"jsonrpc":2,"method":"m"})", -1, "JSON parse error: data did not match"},
      {"error code not an integer", R"({"jsonrpc":"2.0","id":1,"error":{"code":1.5,"message":"x"}})", -1,
       "JSON parse error: data did not match"},
      {"error code above 32 bits", R"({"jsonrpc":"2.0","id":1,"error":{"code":4294967296,"message":"x"}})", -1,
       "JSON parse error: data did not match"},
      {"null error", R"({"jsonrpc":"2.0","id":1,"error":null,"result":5})", 1, ""},
      {"trailing text", kNote + "x", -1, "JSON parse error: "},
      {"NUL after the value", kNote + std::string("\0x", 2), -1, "JSON parse error: NUL byte at line 1 column 31"},
      {"not JSON", "hello", -1, "JSON parse error: "},
      {"invalid UTF-8", "{\"jsonrpc\":\"2.0\",\"method\":\"\xc3\x28\"}", -1, "invalid utf-8 sequence of 1 bytes from index 27"},
      {"too deep", std::string(129, '[') + std::string(129, ']'), -1, "JSON parse error: recursion limit exceeded"},
      {"deep enough", R"({"jsonrpc":"2.0","method":"m","params":)" + std::string(127, '[') + std::string(127, ']') + "}",
       2, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = decode_message(c.body);
    if (c.kind < 0) {
      ASSERT_FALSE(m);
      EXPECT_TRUE(m.error().message.starts_with(c.error_prefix)) << m.error().message;
    } else {
      ASSERT_TRUE(m) << m.error().message;
      // The kind numbers are variant indexes, so reordering the alternatives of the message type
      // breaks this table.
      EXPECT_EQ(static_cast<int>(m->index()), c.kind);
    }
  }
  // A null id is kept as a present null; a null params is an absent one.
  auto r = decode_message(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"parse"}})");
  EXPECT_TRUE(std::get<LspResponse>(*r).id.is_null());
  EXPECT_EQ(std::get<LspResponse>(*r).error->code, -32700);
  auto n = decode_message(R"({"jsonrpc":"2.0","method":"m","params":null})");
  EXPECT_FALSE(std::get<LspNotification>(*n).params.has_value());
}

TEST(Framing, EncodingOrderAndFrame) {
  // Keys are given out of order on purpose: the expected text sorts them inside params at both
  // levels, while the envelope keeps jsonrpc, id, method, params.
  Json params = {{"zeta", 1}, {"alpha", {{"y", 2}, {"b", 3}}}};
  auto req = encode_message(LspRequest{"2.0", 4, "textDocument/completion", params});
  EXPECT_EQ(*req, R"({"jsonrpc":"2.0","id":4,"method":"textDocument/completion","params":{"alpha":{"b":3,"y":2},"zeta":1}})");
  EXPECT_EQ(*encode_message(LspNotification{"2.0", "exit", std::nullopt}), R"({"jsonrpc":"2.0","method":"exit"})");
  // A result holding null is written out, whereas std::nullopt drops the field, as the exit
  // notification above shows for params.
  EXPECT_EQ(*encode_message(LspResponse{"2.0", 9, Json(nullptr), std::nullopt}), R"({"jsonrpc":"2.0","id":9,"result":null})");
  EXPECT_EQ(*encode_message(LspResponse{"2.0", 9, std::nullopt, LspError{-32601, "no", Json(1.0)}}),
            R"({"jsonrpc":"2.0","id":9,"error":{"code":-32601,"message":"no","data":1.0}})");
  // The length counts bytes, not characters: é takes two in UTF-8, so this body is 31 long where
  // kNote is 30.
  EXPECT_EQ(*frame_message(LspNotification{"2.0", "é", std::nullopt}),
            "Content-Length: 31\r\nContent-Type: application/vscode-jsonrpc; charset=utf-8\r\n\r\n"
            R"({"jsonrpc":"2.0","method":"é"})");
  // A lone 0xff byte is not valid UTF-8 and cannot be serialized. The failure has to come back as
  // an error value, not as an exception.
  auto bad = encode_message(LspNotification{"2.0", "m", Json("\xff")});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message.starts_with("JSON serialize error: ")) << bad.error().message;
}

TEST(Framing, WriteMessageReachesThePipeWhole) {
  test::Pipe p;
  ServerStdin out(p.take_w());
  // Writing and then reading on one thread works because this small message fits into the pipe's
  // buffer. A message larger than the buffer would block here with nobody reading.
  ASSERT_TRUE(write_message(out, LspNotification{"2.0", "initialized", Json::object()}));
  MessageReader in(std::make_unique<FdByteSource>(p.take_r(), std::stop_token{}));
  auto m = in.read_message();
  ASSERT_TRUE(m);
  EXPECT_EQ(std::get<LspNotification>(*m).method, "initialized");

  // A reader that is gone: the write fails with the stream's error, no signal.
  test::Pipe q;
  ::close(q.take_r());
  // The read end is closed before the first write, so the write meets EPIPE, which is error 32 on
  // Linux.
  ServerStdin closed(q.take_w());
  auto w = write_message(closed, LspNotification{"2.0", "exit", std::nullopt});
  ASSERT_FALSE(w);
  EXPECT_EQ(error_kind(w.error()), ErrorKind::Io);
  EXPECT_EQ(w.error().message, "Broken pipe (os error 32)");
}

// Ids are compared through their keys. Signed and unsigned 5 share a key, but 5.0 and the string
// "5" each differ from it. The "n5" case guards against a string whose text could pass for the key
// of a number.
TEST(Framing, RequestIdsMatchOnlyTheSameJsonValue) {
  EXPECT_EQ(request_id_key(Json(5)), request_id_key(Json(5u)));
  EXPECT_EQ(request_id_key(Json(5)), request_id_key(*parse_json("5")));
  EXPECT_NE(request_id_key(Json(5)), request_id_key(*parse_json("5.0")));
  EXPECT_NE(request_id_key(Json(5)), request_id_key(Json("5")));
  EXPECT_NE(request_id_key(Json("n5")), request_id_key(Json(5)));
}

}  // namespace
}  // namespace kelvra::lsp
