#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "memory/embedding.h"
#include "memory/onnx_runtime.h"
#include "support/test_support.h"
#include "tiny_models.h"

namespace kelvra {
namespace {

using ::testing::HasSubstr;

// Without the runtime library a model folder cannot load: it is reported,
// the "not found" text follows, and every text gets the fallback vector.
TEST(EmbeddingWithoutRuntime, FallsBackAsWithoutAModel) {
  test::TempDir dir;
  onnx::set_runtime_library(dir / "missing" / onnx::kRuntimeLibraryName);
  auto models = test::make_tiny_models(dir / "models", "h32");
  ASSERT_TRUE(models) << models.error().message;

  const std::filesystem::path candidates[] = {models->folder("h32")};
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(load_embedding_model_from(candidates, dir / "user"));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("[Embedding] 模型加载失败（" + models->folder("h32").string() +
                             "）: ONNX 会话构建失败: 未找到可用的 ONNX Runtime 库 libonnxruntime.so.1"));
  EXPECT_THAT(err, HasSubstr("[Embedding] 未找到嵌入模型，语义检索将使用 n-gram 回退。"));
  EXPECT_FALSE(onnx::runtime_version());

  const std::string text = models->sample_text(test::kMixedSample);
  EXPECT_EQ(embed_text(text), ngram_embedding(text));
}

}  // namespace
}  // namespace kelvra
