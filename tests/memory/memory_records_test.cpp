/*
 * Pins the exact JSON text that memory records are written as and the rules their readers apply.
 * Most of the round trips serialize a record, compare the text and parse it back; other tests feed
 * hand-written payloads to a parser and check whether it accepts them and which defaults it fills
 * in. The tests share no fixture and do not depend on one another, though the id test needs two
 * consecutive draws from a sequence that the id functions share.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>

#include "memory/memory_records.h"

using namespace kelvra;

TEST(MemoryRecords, ConversationIsCompactJsonInFieldOrder) {
  // The title mixes the escaping cases: quote, backslash, newline and tab take short escapes, byte
  // 0x01 has none and becomes a four-digit one, and the Chinese characters pass through as raw
  // UTF-8.
  Conversation c{"c1", "引号\"反斜杠\\换行\n制表\t\x01中文", "", "Ask", 1, 2, 3};
  auto json = serialize_conversation(c);
  ASSERT_TRUE(json);
  EXPECT_EQ(*json,
            "{\"id\":\"c1\",\"title\":\"引号\\\"反斜杠\\\\换行\\n制表\\t\\u0001中文\",\"workspace_hash\":\"\","
            "\"mode\":\"Ask\",\"created_at\":1,\"updated_at\":2,\"message_count\":3}");
  auto back = parse_conversation(*json);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, c);
}

TEST(MemoryRecords, StoredMessageKeepsItsEmbeddingOutOfTheJson) {
  StoredMessage m{"c:0", "c", 0, "user", "hi", std::vector<float>{1.0f, 2.0f}, 1, 99};
  auto json = serialize_stored_message(m);
  ASSERT_TRUE(json);
  EXPECT_EQ(*json,
            R"({"id":"c:0","conv_id":"c","msg_index":0,"role":"user","content":"hi","schema_ver":1,"created_at":99})");
  auto back = parse_stored_message(*json);
  ASSERT_TRUE(back);
  // The embedding set above is lost on the way: the JSON has no such key, and the reader takes a
  // missing key as no embedding, not as an error.
  EXPECT_FALSE(back->embedding);
  // A payload may carry the key, as null or as a list.
  const std::string base = R"("id":"c:0","conv_id":"c","msg_index":0,"role":"user","content":"hi","schema_ver":1,"created_at":99)";
  auto with_null = parse_stored_message("{" + base + R"(,"embedding":null})");
  ASSERT_TRUE(with_null);
  EXPECT_FALSE(with_null->embedding);
  auto with_list = parse_stored_message("{" + base + R"(,"embedding":[0.5,-1]})");
  ASSERT_TRUE(with_list);
  // Both numbers are exact in binary, so plain equality is enough. The -1 has no fraction and must
  // still be read as a float.
  EXPECT_EQ(with_list->embedding, (std::vector<float>{0.5f, -1.0f}));
}

TEST(MemoryRecords, ReaderRules) {
  struct Case {
    const char* name;
    std::string payload;
    bool ok;
  };
  // The fragments carry no braces, so a case can put further keys before or after them.
  const std::string msg_fields = R"("id":"c:0","conv_id":"c","msg_index":0,"role":"user","content":"x")";
  const std::string bullet_fields = R"("id":"b","section":"s","content":"x","helpful_count":1,"harmful_count":0)";
  // 4294967296 is 2^32, one above the largest 32-bit value, and must be refused, not wrapped to 0.
  // The array form goes by position: null in the sixth place is the embedding, and a row of five
  // values fails because schema_ver and created_at are missing.
  const std::vector<Case> messages{
      {"complete", "{" + msg_fields + R"(,"schema_ver":1,"created_at":5})", true},
      {"members in any order, unknown key skipped",
       R"({"created_at":5,"zzz":[1,{"a":2}],"schema_ver":1,)" + msg_fields + "}", true},
      {"no schema_ver", "{" + msg_fields + R"(,"created_at":5})", false},
      {"no created_at", "{" + msg_fields + R"(,"schema_ver":1})", false},
      {"key twice", "{" + msg_fields + R"(,"schema_ver":1,"created_at":5,"role":"tool"})", false},
      {"u32 too wide", "{" + msg_fields + R"(,"schema_ver":4294967296,"created_at":5})", false},
      {"array form", R"(["c:0","c",0,"user","x",null,1,5])", true},
      {"short array form", R"(["c:0","c",0,"user","x"])", false},
  };
  for (const auto& c : messages) EXPECT_EQ(parse_stored_message(c.payload).has_value(), c.ok) << c.name;

  auto minimal = parse_playbook_bullet("{" + bullet_fields + R"(,"created_at":1,"updated_at":2})");
  ASSERT_TRUE(minimal);
  // Scope and the two workspace members have defaults when absent, unlike helpful_count further
  // down, whose absence fails the parse.
  EXPECT_EQ(minimal->scope, EntryScope::Global);
  EXPECT_EQ(minimal->workspace_hash, "");
  EXPECT_EQ(minimal->workspace_name, "");
  EXPECT_FALSE(minimal->embedding);
  EXPECT_TRUE(parse_playbook_bullet(R"(["b","s","x",1,0,"project","h","n",null,1,2])"));
  EXPECT_EQ(parse_playbook_bullet(R"(["b","s","x",1,0,"project","h","n",null,1,2])")->scope, EntryScope::Project);
  EXPECT_FALSE(parse_playbook_bullet(
      R"({"id":"b","section":"s","content":"x","harmful_count":0,"created_at":1,"updated_at":2})"));
  // Scope text is case-sensitive here: "Global" is refused although "project" was accepted above.
  EXPECT_FALSE(parse_playbook_bullet("{" + bullet_fields + R"(,"scope":"Global","created_at":1,"updated_at":2})"));
  auto prune = parse_prune_log_entry(R"(["prune-1-0","b","x",1,2,"r",3])");
  ASSERT_TRUE(prune);
  EXPECT_EQ(prune->pruned_at, 3u);
}

TEST(MemoryRecords, BulletWritesItsEmbeddingOnlyWhenPresentAndFloatsRoundTrip) {
  PlaybookBullet b{"b-1-0", "tool_use", "先读文件", 0, 0, EntryScope::Project, "00ff", "proj", std::nullopt, 10, 11};
  auto json = serialize_playbook_bullet(b);
  ASSERT_TRUE(json);
  EXPECT_EQ(*json,
            R"({"id":"b-1-0","section":"tool_use","content":"先读文件","helpful_count":0,"harmful_count":0,)"
            R"("scope":"project","workspace_hash":"00ff","workspace_name":"proj","created_at":10,"updated_at":11})");

  // JSON has no infinity, so the fifth value becomes null. Whole numbers keep a trailing .0, and
  // 0.1f is printed in its short form, not as the longer decimal of its double value.
  b.embedding = std::vector<float>{1.0f, 0.1f, -2.5f, 100.0f, std::numeric_limits<float>::infinity()};
  json = serialize_playbook_bullet(b);
  ASSERT_TRUE(json);
  EXPECT_NE(json->find(R"("workspace_name":"proj","embedding":[1.0,0.1,-2.5,100.0,null],"created_at")"),
            std::string::npos)
      << *json;
  auto back = parse_playbook_bullet(*json);
  ASSERT_TRUE(back) << back.error().message;
  ASSERT_EQ(back->embedding->size(), 5u);
  EXPECT_TRUE(std::isnan((*back->embedding)[4]));  // written as null, read back as not a number

  std::mt19937 rng(1);
  // Four edge values come first: a small negative, the largest finite float, the smallest
  // subnormal and negative zero. The fixed seed makes the other 1996 the same in each run.
  std::vector<float> floats{-2.5e-8f, 3.4028235e38f, 1e-45f, -0.0f};
  floats.resize(2000);
  for (std::size_t i = 4; i < floats.size(); ++i) {
    float& f = floats[i];
    // Random bits reach the whole exponent range. Infinities and NaNs are drawn again, since a
    // value written as null cannot come back with its bits intact.
    do f = std::bit_cast<float>(static_cast<std::uint32_t>(rng()));
    while (!std::isfinite(f));
  }
  b.embedding = floats;
  back = parse_playbook_bullet(*serialize_playbook_bullet(b));
  ASSERT_TRUE(back);
  // Bits are compared because -0.0f == 0.0f holds, so a lost sign would pass an ordinary
  // comparison.
  for (std::size_t i = 0; i < floats.size(); ++i)
    ASSERT_EQ(std::bit_cast<std::uint32_t>((*back->embedding)[i]), std::bit_cast<std::uint32_t>(floats[i])) << floats[i];
}

TEST(MemoryRecords, TextThatIsNotUtf8CannotBeSerialised) {
  // 0xC3 opens a two-byte UTF-8 sequence, but a space follows instead of a continuation byte.
  auto json = serialize_conversation(Conversation{"c", "bad \xC3 text", "", "Ask", 0, 0, 0});
  ASSERT_FALSE(json);
  EXPECT_TRUE(json.error().message.starts_with("序列化失败: "));
}

TEST(MemoryRecords, NewBulletArray) {
  // The items cover scope absent, given as text and given as null; absent and null both end up as
  // nullopt.
  auto items = parse_new_bullets(R"([{"section":"pitfalls","content":"a"},{"section":"workflow","content":"b","scope":"global"},{"section":"s","content":"c","scope":null}])");
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 3u);
  EXPECT_EQ((*items)[0], (NewBullet{"pitfalls", "a", std::nullopt}));
  EXPECT_EQ((*items)[1].scope, "global");
  EXPECT_FALSE((*items)[2].scope);
  // One item without content rejects the whole array, including the good item before it. A lone
  // object is not taken as a list of one.
  EXPECT_FALSE(parse_new_bullets(R"([{"section":"pitfalls","content":"a"},{"section":"workflow"}])"));
  EXPECT_FALSE(parse_new_bullets(R"({"section":"pitfalls","content":"a"})"));
}

TEST(MemoryRecords, IdsShareOneSequence) {
  EXPECT_EQ(stored_message_id("conv-7", 12), "conv-7:12");
  // Two statements fix the order of the draws; as arguments of one call they would be evaluated in
  // unspecified order.
  const std::string prune = new_prune_log_id();
  const std::string bullet = new_playbook_bullet_id();
  auto seq = [](const std::string& id) { return std::stoull(id.substr(id.rfind('-') + 1)); };
  ASSERT_TRUE(prune.starts_with("prune-"));
  ASSERT_TRUE(bullet.starts_with("b-"));
  EXPECT_EQ(seq(bullet), seq(prune) + 1);
  // For "b-1700-5" the last dash is at 6, so four characters from position 2 give 1700, the time
  // in milliseconds. A minute of slack covers a slow run.
  const auto ms = std::stoull(bullet.substr(2, bullet.rfind('-') - 2));
  EXPECT_NEAR(static_cast<double>(ms), static_cast<double>(unix_millis_now()), 60'000.0);
}
