// The chat-completion request body and the image parts of user messages.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ai/stream.h"

namespace kelvra {
using namespace std::string_view_literals;
namespace {

// Going through provider_config_from_profile lets a test pass a provider name as a profile spells
// it, such as "DeepSeek" or "kimi". Leaving thinking out is not the same as false: for deepseek,
// unset writes no thinking key, while false writes "disabled".
ProviderConfig config(std::string provider, std::optional<bool> thinking = std::nullopt) {
  AiSettings s;
  s.provider = std::move(provider);
  s.model = "m";
  s.thinking = thinking;
  return provider_config_from_profile(s);
}

// The empty third member means no images, so content is expected as a plain string and not as an
// array of parts.
const std::vector<RequestMessage> kHello{{"user", "hi", {}}};

TEST(ChatBody, SamplingAndThinkingByProviderKind) {
  struct Case {
    std::string name;
    ProviderConfig c;
    std::string body;
  };
  // Takes the config by value and returns the edited copy, so each table row can set its fields
  // inside the initializer without touching another row.
  auto with = [](ProviderConfig c, auto f) {
    f(c);
    return c;
  };
  // Bodies are compared as exact text with keys in alphabetical order, so this fragment sits after
  // frequency_penalty and max_tokens and before presence_penalty, stop and stream.
  const std::string msgs = R"("messages":[{"content":"hi","role":"user"}],"model":"m")";
  Case cases[] = {
      {"deepseek, thinking unset: no thinking key, no sampling, effort only when high or max",
       with(config("deepseek"), [](auto& c) { c.temperature = 0.7f; c.reasoning_effort = "medium"; }),
       "{" + msgs + R"(,"stream":true})"},
      {"deepseek, thinking unset, effort high",
       with(config("DeepSeek"), [](auto& c) { c.reasoning_effort = "high"; }),
       "{" + msgs + R"(,"reasoning_effort":"high","stream":true})"},
      {"deepseek, thinking on: enabled, still no sampling",
       with(config("deepseek", true), [](auto& c) { c.temperature = 0.7f; c.reasoning_effort = "max"; }),
       "{" + msgs + R"(,"reasoning_effort":"max","stream":true,"thinking":{"type":"enabled"}})"},
      {"deepseek, thinking off: sampling numbers as doubles",
       with(config("deepseek", false), [](auto& c) {
         // Floats are widened to double before printing: 0.7f becomes 0.699999988079071, while
         // 0.5f is exact and 1.0f keeps its ".0".
         c.temperature = 0.7f; c.top_p = 1.0f; c.frequency_penalty = 0.5f;
         // JSON has no NaN, so the key stays with the value null. The effort "max" must vanish
         // here because thinking is off.
         c.presence_penalty = std::numeric_limits<float>::quiet_NaN(); c.max_tokens = 4096; c.reasoning_effort = "max";
       }),
       R"({"frequency_penalty":0.5,"max_tokens":4096,)" + msgs +
           R"(,"presence_penalty":null,"stream":true,"temperature":0.699999988079071,"thinking":{"type":"disabled"},"top_p":1.0})"},
      {"custom with thinking on: no thinking key, sampling present",
       with(config("custom", true), [](auto& c) { c.temperature = 1.0f; c.reasoning_effort = "high"; }),
       "{" + msgs + R"(,"stream":true,"temperature":1.0})"},
      {"moonshot: options cut and filtered",
       with(config("kimi"), [](auto& c) {
         c.stop = std::vector<std::string>();
         // Makes s0 to s19; only the first 16, up to s15, may reach the body.
         for (int i = 0; i < 20; ++i) c.stop->push_back("s" + std::to_string(i));
         c.response_format = "json_object"; c.user_id = "u\n1";
       }),
       "{" + msgs + R"(,"response_format":{"type":"json_object"},"stop":["s0","s1","s2","s3","s4","s5","s6","s7","s8","s9","s10","s11","s12","s13","s14","s15"],"stream":true,"user_id":"u\n1"})"},
      {"empty stop list, other response format, empty user id",
       with(config("x"), [](auto& c) { c.stop = std::vector<std::string>{}; c.response_format = "text"; c.user_id = ""; }),
       "{" + msgs + R"(,"stream":true})"},
  };
  // EXPECT, not ASSERT, so one failing row does not hide the rows after it.
  for (const auto& c : cases) EXPECT_EQ(build_chat_body(c.c, kHello), c.body) << c.name;
}

TEST(ChatBody, MessagesAndImages) {
  ImagePart png{"image/png", "iVBORw=="};
  // The role match is case-sensitive, so "User" loses its image. An empty text still gets its own
  // text part ahead of the images.
  std::vector<RequestMessage> msgs{
      {"system", "be \"brief\"\t\x01", {png}},  // images only travel with role "user"
      {"User", "caps", {png}},
      {"user", "", {png, {"image/gif", "R0lG"}}},
      {"assistant", "汉字", {}},
  };
  EXPECT_EQ(build_chat_body(config("custom"), msgs),
            R"({"messages":[{"content":"be \"brief\"\t\u0001","role":"system"},{"content":"caps","role":"User"},)"
            R"({"content":[{"text":"","type":"text"},{"image_url":{"url":"data:image/png;base64,iVBORw=="},"type":"image_url"},)"
            R"({"image_url":{"url":"data:image/gif;base64,R0lG"},"type":"image_url"}],"role":"user"},)"
            R"({"content":"汉字","role":"assistant"}],"model":"m","stream":true})");
}

TEST(ChatBody, SamplingNumbersUseTheShortestText) {
  ProviderConfig c = config("custom", false);
  // 1e8f is exact and prints in plain form, whereas 1e-4f widens to just under 0.0001 and prints
  // with an exponent, written e-5 without a padding zero.
  c.temperature = 1e8f;
  c.top_p = 1e-7f;
  c.frequency_penalty = 2.5e-5f;
  c.presence_penalty = 1e-4f;
  EXPECT_EQ(build_chat_body(c, kHello),
            R"({"frequency_penalty":2.499999936844688e-5,"messages":[{"content":"hi","role":"user"}],"model":"m",)"
            R"("presence_penalty":9.999999747378752e-5,"stream":true,"temperature":100000000.0,)"
            R"("top_p":1.0000000116860974e-7})");
}

TEST(ImageParts, SignaturesAndSize) {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  EXPECT_EQ(image_to_data_part("\xFF\xD8\xFF")->mime, "image/jpeg");
  EXPECT_EQ(image_to_data_part(png)->mime, "image/png");
  EXPECT_EQ(image_to_data_part("GIF89a")->mime, "image/gif");
  EXPECT_EQ(image_to_data_part("GIF87a..")->mime, "image/gif");
  // The sv suffix keeps the four zero bytes; a plain literal would be cut at the first one,
  // leaving only "RIFF".
  EXPECT_EQ(image_to_data_part("RIFF\0\0\0\0WEBPVP8"sv)->mime, "image/webp");
  EXPECT_FALSE(image_to_data_part("\xFF\xD8"));
  EXPECT_FALSE(image_to_data_part("GIF88a"));
  // The RIFF container alone is not enough: the tag at offset 8 must be WEBP.
  EXPECT_FALSE(image_to_data_part("RIFF\0\0\0\0WAVE"sv));
  EXPECT_FALSE(image_to_data_part(png.substr(0, 7)));

  // The first three bytes encode to "/9j/" and the lone E0 to "4A==".
  EXPECT_EQ(image_to_data_part("\xFF\xD8\xFF\xE0")->data, "/9j/4A==");
  // Exactly 32 MiB including the signature, the largest size still accepted.
  std::string big = png + std::string(33'554'432 - png.size(), 'x');
  auto at_limit = image_to_data_part(big);
  ASSERT_TRUE(at_limit);
  // Base64 writes four characters for each started group of three bytes: 33554432 bytes make
  // 11184811 groups, so 44739244 characters.
  EXPECT_EQ(at_limit->data.size(), 4 * ((big.size() + 2) / 3));
  EXPECT_EQ(at_limit->data.find('\n'), std::string::npos);
  big += 'x';
  EXPECT_FALSE(image_to_data_part(big));
}

}  // namespace
}  // namespace kelvra
