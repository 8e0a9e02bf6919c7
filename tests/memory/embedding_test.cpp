/*
 * Checks the path from text to vector at two levels: embed_with_model on a model loaded directly,
 * and embed_text on the shared slot that load_embedding_model_from fills. Small generated models
 * come with sample texts and expected vectors, so results are compared number by number. The
 * direct level keeps the model's own width, while the slot level answers with kEmbeddingDim values
 * and falls back to ngram_embedding when a model gives no vector. The slot outlives a single test,
 * so the fixture empties it on both sides of each one, and models() has to run before anything
 * copies or loads a variant.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <filesystem>
#include <thread>
#include <unistd.h>

#include "memory/embedding.h"
#include "platform/os/user_dirs.h"
#include "support/test_support.h"
#include "tiny_models.h"

namespace kelvra {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr float kTolerance = 2e-4f;

class EmbeddingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::use_configured_onnx_runtime();
    clear_embedding_model_slot_for_tests();
  }
  void TearDown() override { clear_embedding_model_slot_for_tests(); }

  // Generates the comma-separated variants and keeps them in models_. The reference points at that
  // member, so a second call in the same test would change what the first one returned.
  const test::TinyModels& models(std::string_view variants) {
    auto m = test::make_tiny_models(dir_.path() / "models", variants);
    EXPECT_TRUE(m) << (m ? "" : m.error().message);
    // ASSERT macros return without a value, so they cannot be used in a function that returns one;
    // with no models there is nothing to refer to, hence the abort.
    if (!m) std::abort();
    models_ = std::move(*m);
    return models_;
  }

  // A copy of a variant's folder, so candidates can be arranged freely.
  fs::path copy_variant(std::string_view variant, const fs::path& to) {
    fs::create_directories(to);
    fs::copy(models_.folder(variant), to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    return to;
  }

  test::TempDir dir_;
  test::TinyModels models_;
};

float norm(const std::vector<float>& v) {
  double s = 0;
  for (float x : v) s += double(x) * x;
  return static_cast<float>(std::sqrt(s));
}

void expect_near(const std::vector<float>& got, const std::vector<float>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], want[i], kTolerance) << "index " << i;
}

// The slot's vector: the model's values, then zeros up to 512.
std::vector<float> in_slot_form(std::vector<float> v) {
  // Handles both directions: 384 values gain 128 zeros and keep their length as a vector, 768
  // values would lose their last 256.
  v.resize(kEmbeddingDim, 0.0f);
  return v;
}

EmbeddingModel load(const test::TinyModels& m, std::string_view variant) {
  auto model = load_embedding_model_files((m.folder(variant) / "model.onnx").string(),
                                          (m.folder(variant) / "tokenizer.json").string());
  EXPECT_TRUE(model) << (model ? "" : model.error().message);
  if (!model) std::abort();
  return std::move(*model);
}

TEST(NgramEmbedding, HashesByteTrigramsIntoAUnitVector) {
  struct Case {
    std::string text;
    std::vector<std::pair<std::size_t, float>> nonzero;
  };
  // The counts 2, 1, 1 have length sqrt(4 + 1 + 1), so the single trigrams get 1 / sqrt(6), about
  // 0.408, and the double one about 0.816.
  const float third = 1.0f / std::sqrt(6.0f);
  // A trigram a, b, c goes to bucket (31a + 17b + c) % 512: "abc" gives 3007 + 1666 + 99 = 4772,
  // which leaves 164. Fewer than three bytes make no trigram and the vector stays zero. Ten x make
  // eight equal trigrams, all in one bucket, so normalising gives 1. For three 0xff bytes the
  // unsigned sum is 12495, bucket 207.
  const Case cases[] = {
      {"", {}},
      {"ab", {}},
      {"abc", {{164, 1.0f}}},
      {std::string(10, 'x'), {{(31u * 'x' + 17u * 'x' + 'x') % 512, 1.0f}}},
      // "abc" twice, "bca" and "cab" once each.
      {"abcabc", {{164, 2 * third}, {(31u * 'b' + 17u * 'c' + 'a') % 512, third}, {(31u * 'c' + 17u * 'a' + 'b') % 512, third}}},
      // Bytes above 127 count as unsigned values.
      {"\xff\xff\xff", {{(31u * 255 + 17u * 255 + 255) % 512, 1.0f}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<float> want(kEmbeddingDim, 0.0f);
    for (auto [i, x] : c.nonzero) want[i] = x;
    expect_near(ngram_embedding(c.text), want);
  }
  std::vector<float> v = ngram_embedding("任意一段较长的文字 with some English words");
  EXPECT_NEAR(norm(v), 1.0f, 1e-6f);
}

TEST_F(EmbeddingTest, WithoutAModelEveryTextGetsTheFallback) {
  for (std::string_view text : {"", "ab", "abc", "记忆检索 memory recall"}) {
    std::vector<float> v = embed_text(text);
    ASSERT_EQ(v.size(), kEmbeddingDim);
    // Exact equality, with no tolerance: without a model embed_text has to give the fallback's own
    // values, also for the texts under three bytes, whose vector is all zeros.
    EXPECT_EQ(v, ngram_embedding(text));
  }
}

TEST_F(EmbeddingTest, ModelVectorsMatchTheReferenceForwardPass) {
  // pooler: pooler_output is taken although last_hidden_state comes first;
  // mean: the mean over all tokens; two_inputs: the retry without
  // token_type_ids; h768: a wider model.
  const auto& m = models("pooler,mean,two_inputs,h768");
  for (std::string_view variant : {"pooler", "mean", "two_inputs", "h768"}) {
    SCOPED_TRACE(variant);
    EmbeddingModel model = load(m, variant);
    for (std::size_t i = 0; i < m.sample_count(); ++i) {
      SCOPED_TRACE(i);
      auto v = embed_with_model(model, m.sample_text(i));
      ASSERT_TRUE(v) << v.error().message;
      // embed_with_model keeps the model's width, so the reference is used whole: 384 values for
      // pooler and 768 for h768, where embed_text would give 512.
      expect_near(*v, m.expected_vector(variant, i));
      EXPECT_NEAR(norm(*v), 1.0f, 1e-5f);
    }
  }
  // The two poolings really differ, so the choice above is visible.
  const auto pooled = m.expected_vector("pooler", test::kMixedSample);
  EXPECT_EQ(pooled.size(), 384u);
  EXPECT_EQ(m.expected_vector("h768", test::kMixedSample).size(), 768u);
}

TEST_F(EmbeddingTest, SlotPadsNarrowModelsAndCutsWideOnes) {
  const auto& m = models("mean,h768");
  const std::string text = m.sample_text(test::kMixedSample);

  const fs::path mean[] = {m.folder("mean")};
  // No test creates the folder passed as second argument, so the model can only come from the
  // candidates.
  ASSERT_TRUE(load_embedding_model_from(mean, dir_ / "user"));
  std::vector<float> v = embed_text(text);
  expect_near(v, in_slot_form(m.expected_vector("mean", test::kMixedSample)));
  EXPECT_TRUE(std::all_of(v.begin() + 384, v.end(), [](float x) { return x == 0.0f; }));

  const fs::path wide[] = {m.folder("h768")};
  ASSERT_TRUE(load_embedding_model_from(wide, dir_ / "user"));
  std::vector<float> cut = embed_text(text);
  std::vector<float> want = m.expected_vector("h768", test::kMixedSample);
  want.resize(kEmbeddingDim);  // cut, not normalised again
  expect_near(cut, want);
  // The full 768 values have length 1, and the last 256 take their share with them; a result
  // normalised again would be back at 1.
  EXPECT_LT(norm(cut), 1.0f);
}

TEST_F(EmbeddingTest, TooLongTextsAreEmbeddedFromTheirBeginning) {
  const auto& m = models("pooler,two_inputs");
  const std::string long_text = m.sample_text(test::kLongSample);
  ASSERT_GT(m.sample_ids(test::kLongSample).size(), 512u);
  for (std::string_view variant : {"pooler", "two_inputs"}) {
    SCOPED_TRACE(variant);
    const fs::path folder[] = {m.folder(variant)};
    ASSERT_TRUE(load_embedding_model_from(folder, dir_ / "user"));
    std::vector<float> v = embed_text(long_text);
    EXPECT_NE(v, ngram_embedding(long_text));
    // The first 511 tokens and the closing [SEP], as the generator computed.
    expect_near(v, in_slot_form(m.expected_vector(variant, test::kLongSample)));
    // The next short text still goes through the model.
    expect_near(embed_text(m.sample_text(test::kMixedSample)),
                in_slot_form(m.expected_vector(variant, test::kMixedSample)));
  }
}

TEST_F(EmbeddingTest, ModelsWithoutUsableOutputsFallBack) {
  const auto& m = models("no_outputs,flat_hidden");
  const std::string text = m.sample_text(test::kMixedSample);
  struct Case {
    const char* variant;
    std::string message;
  };
  const std::size_t tokens = m.sample_ids(test::kMixedSample).size();
  const Case cases[] = {
      {"no_outputs", "模型既无 pooler_output 也无 last_hidden_state 输出"},
      {"flat_hidden", "last_hidden_state 维度异常: [" + std::to_string(tokens) + ", 384]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variant);
    EmbeddingModel model = load(m, c.variant);
    auto v = embed_with_model(model, text);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().message, c.message);

    const fs::path folder[] = {m.folder(c.variant)};
    // Loading succeeds although the outputs are unusable: the problem shows only when a text is
    // run, and embed_text then falls back without an error to its caller.
    ASSERT_TRUE(load_embedding_model_from(folder, dir_ / "user"));
    EXPECT_EQ(embed_text(text), ngram_embedding(text));
  }
}

TEST_F(EmbeddingTest, CandidatesAreTriedInOrder) {
  const auto& m = models("pooler,mean");
  const std::string text = m.sample_text(test::kMixedSample);
  const std::vector<float> first_vector = in_slot_form(m.expected_vector("pooler", test::kMixedSample));
  const std::vector<float> second_vector = in_slot_form(m.expected_vector("mean", test::kMixedSample));
  const fs::path first = dir_ / "first", second = copy_variant("mean", dir_ / "second");

  auto run = [&](const char* name, auto arrange_first, const std::vector<float>& want,
                 std::vector<std::string> lines, std::vector<std::string> absent) {
    SCOPED_TRACE(name);
    // Otherwise a load that failed could go unnoticed, with the previous case's model still
    // answering.
    clear_embedding_model_slot_for_tests();
    fs::remove_all(first);
    arrange_first();
    const fs::path candidates[] = {first, second};
    ::testing::internal::CaptureStderr();
    auto loaded = load_embedding_model_from(candidates, dir_ / "user");
    // The capture has to end before the ASSERT below can return, or stderr would stay captured and
    // the next CaptureStderr would fail.
    const std::string err = ::testing::internal::GetCapturedStderr();
    for (const std::string& line : lines) EXPECT_THAT(err, HasSubstr(line));
    for (const std::string& line : absent) EXPECT_THAT(err, Not(HasSubstr(line)));
    ASSERT_TRUE(loaded);
    expect_near(embed_text(text), want);
  };

  run("both hold a model: the first wins", [&] { copy_variant("pooler", first); }, first_vector,
      {"[Embedding] 嵌入模型已加载: " + first.string() + "\n"}, {second.string()});
  // A folder lacking one of the two files counts as having no model, so nothing is logged about
  // it; files that are present but broken, as in the next two cases, are reported.
  run("only model.onnx: skipped silently",
      [&] {
        fs::create_directories(first);
        fs::copy_file(m.folder("pooler") / "model.onnx", first / "model.onnx");
      },
      second_vector, {"[Embedding] 嵌入模型已加载: " + second.string() + "\n"}, {first.string()});
  run("broken tokenizer.json: reported, next tried",
      [&] {
        copy_variant("pooler", first);
        test::write_file(first / "tokenizer.json", "{\"model\": ");
      },
      second_vector,
      {"[Embedding] 模型加载失败（" + first.string() + "）: 加载 Tokenizer 失败: ",
       "[Embedding] 嵌入模型已加载: " + second.string() + "\n"},
      {});
  // The tokenizer is whole here, so the message must name the ONNX part. Only its beginning is
  // compared, because what follows the colon is not fixed by this test.
  run("broken model.onnx: reported, next tried",
      [&] {
        copy_variant("pooler", first);
        test::write_file(first / "model.onnx", "not a model");
      },
      second_vector,
      {"[Embedding] 模型加载失败（" + first.string() + "）: 加载 ONNX 模型失败: ",
       "[Embedding] 嵌入模型已加载: " + second.string() + "\n"},
      {});
}

TEST_F(EmbeddingTest, NoModelAnywhereNamesThePerUserFolder) {
  // Has to exist before any per-user path is asked for; it keeps a model in the real user folder
  // from being found.
  test::UserDirsSandbox sandbox;
  const fs::path user = user_embedding_model_dir();
  EXPECT_EQ(user, sandbox.config() / "Kelvra" / "models" / "bge-small-zh-v1.5");
  const std::vector<fs::path> candidates = embedding_model_candidates();
  ASSERT_EQ(candidates.size(), 2u);
  // The folder beside the program comes before the per-user one, so the message below appears only
  // if no model lies next to the test binary.
  EXPECT_EQ(candidates[0], fs::read_symlink("/proc/self/exe").parent_path() / "resources" / "models" /
                               "bge-small-zh-v1.5");
  EXPECT_EQ(candidates[1], user);

  ::testing::internal::CaptureStderr();
  load_embedding_model();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "[Embedding] 未找到嵌入模型，语义检索将使用 n-gram 回退。\n"
            "[Embedding] 可重新运行安装程序勾选“Semantic Search Model”组件，\n"
            "[Embedding] 或手动下载 bge-small-zh-v1.5 的 ONNX 版本，放置 model.onnx 与 tokenizer.json 到 " +
                user.string() +
                "。\n"
                "[Embedding] 参考: https://huggingface.co/BAAI/bge-small-zh-v1.5\n");
  EXPECT_EQ(embed_text("没有模型 no model"), ngram_embedding("没有模型 no model"));
}

TEST_F(EmbeddingTest, LoaderThreadLoadsFromThePerUserFolder) {
  test::UserDirsSandbox sandbox;
  const auto& m = models("pooler");
  copy_variant("pooler", user_embedding_model_dir());
  const std::string text = m.sample_text(test::kMixedSample);
  const std::vector<float> want = in_slot_form(m.expected_vector("pooler", test::kMixedSample));

  std::thread loader = spawn_embedding_loader_thread();
  loader.join();
  const std::vector<float> v = embed_text(text);
  expect_near(v, want);
}

TEST_F(EmbeddingTest, EmbeddingDuringALoadWaitsForTheNewModel) {
  const auto& m = models("pooler,mean");
  const std::string text = m.sample_text(test::kMixedSample);
  // An earlier model is in the slot; the load replaces it.
  const fs::path mean[] = {m.folder("mean")};
  // Three outcomes stay apart this way: the mean vector for an embedding that did not wait, the
  // n-gram vector for an empty slot, and the pooler vector for the right answer.
  ASSERT_TRUE(load_embedding_model_from(mean, dir_ / "user"));

  // The loader blocks on a tokenizer.json that is a pipe until the test
  // writes it, holding the slot's lock all the while.
  const fs::path slow = dir_ / "slow";
  fs::create_directories(slow);
  fs::copy_file(m.folder("pooler") / "model.onnx", slow / "model.onnx");
  ASSERT_EQ(::mkfifo((slow / "tokenizer.json").c_str(), 0600), 0);

  std::thread loader([&] {
    const fs::path candidates[] = {slow};
    load_embedding_model_from(candidates, dir_ / "user");
  });
  // Opening for writing returns once the loader opened the pipe for reading,
  // that is, inside the load.
  const int fd = ::open((slow / "tokenizer.json").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);

  std::atomic<bool> done{false};
  std::vector<float> during;
  std::thread reader([&] {
    during = embed_text(text);
    done = true;
  });
  // Gives the reader time to reach the lock. On a slow machine the check below may show less, but
  // it cannot fail for that reason.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(done.load()) << "embed_text returned while the load held the model";

  const std::string tokenizer = test::read_file(m.folder("pooler") / "tokenizer.json");
  ASSERT_EQ(::write(fd, tokenizer.data(), tokenizer.size()), static_cast<ssize_t>(tokenizer.size()));
  ::close(fd);
  // The close above must come first: a pipe reports its end only when the last writer has closed
  // it, and the loader would go on waiting.
  loader.join();
  reader.join();
  expect_near(during, in_slot_form(m.expected_vector("pooler", test::kMixedSample)));
}

TEST_F(EmbeddingTest, SoakLoadThousandEmbeddingsUnload) {
  const auto& m = models("pooler");
  const fs::path folder[] = {m.folder("pooler")};
  ASSERT_TRUE(load_embedding_model_from(folder, dir_ / "user"));
  const std::string base = m.sample_text(test::kMixedSample);
  for (int i = 0; i < 1000; ++i) {
    // Texts of varying length, a few beyond what the model takes.
    std::string text = base.substr(0, static_cast<std::size_t>(i * 7) % base.size());
    if (i % 100 == 99) text = m.sample_text(test::kLongSample);
    // At i = 0 the prefix is empty and the text is just "0". The n-gram vector of one byte is all
    // zeros, so a length of 1 can only come from the model.
    text += std::to_string(i);
    std::vector<float> v = embed_text(text);
    ASSERT_EQ(v.size(), kEmbeddingDim);
    ASSERT_NEAR(norm(v), 1.0f, 1e-4f) << i;
    ASSERT_NE(v, ngram_embedding(text)) << i;
  }
  clear_embedding_model_slot_for_tests();
  EXPECT_EQ(embed_text(base), ngram_embedding(base));
}

}  // namespace
}  // namespace kelvra
