/*
 * Turns text into vectors of a fixed length, with an ONNX model when one is loaded and with hashed
 * byte trigrams otherwise. A loader tries the candidate folders and stores the first working model
 * in one shared slot; embed_text takes the same lock, tokenizes, runs the session, pools the
 * output and scales it to length one. A model failure for one text leads to the trigram vector
 * rather than to an error. Loading progress and failures are reported on standard error only.
 */
#include "memory/embedding.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <system_error>

#include "base/panic.h"
#include "base/text.h"
#include "platform/os/user_dirs.h"

namespace kelvra {

namespace fs = std::filesystem;

namespace {

// Longest token sequence the model's position table covers.
constexpr std::size_t kModelMaxTokens = 512;

// `lock` guards `model` for reading as well as for replacing it. An empty `model` is a normal
// state and sends embed_text to the trigram vector.
struct ModelSlot {
  std::mutex lock;
  std::optional<EmbeddingModel> model;
};

ModelSlot& embedding_model_slot() {
  // Never destroyed: detached loader threads may still hold it at exit.
  static ModelSlot* slot = new ModelSlot;
  return *slot;
}

// The line break is joined on first so that text and break go out in one write; with separate
// writes, lines of several loader threads could mix.
void write_stderr_line(const std::string& text) {
  std::string line = text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// status reports a missing file through the error code too, so absent and unreachable paths both
// give false. A folder of that name counts as existing.
bool path_exists(const fs::path& p) {
  std::error_code ec;
  (void)fs::status(p, ec);
  return !ec;
}

std::string lossy_path_text(const fs::path& p) { return utf8_lossy(p.native()); }

Result<std::string> read_whole_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(errno_text(errno) + ": " + path);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail(errno_text(errno) + ": " + path);
  return text;
}

// Scales to length one: (3, 4) has norm 5 and becomes (0.6, 0.8). An all-zero vector is left
// alone, as dividing by its norm would fill it with NaN.
void l2_normalise(std::vector<float>& v) {
  float sum = 0.0f;
  for (float x : v) sum += x * x;
  if (sum > 0.0f) {
    const float norm = std::sqrt(sum);
    for (float& x : v) x = x / norm;
  }
}

// The model's three inputs, widened from the tokenizer's values.
struct ModelInputs {
  std::vector<std::int64_t> input_ids;
  std::vector<std::int64_t> attention_mask;
  std::vector<std::int64_t> token_type_ids;
};

std::vector<std::int64_t> widen(const std::vector<std::uint32_t>& values) {
  return {values.begin(), values.end()};
}

// Error code of a failed run, as opposed to a tensor that could not be built.
constexpr int kRunFailed = 1;

// An error from here does not carry kRunFailed, so embed_with_model passes it on instead of
// retrying with a shorter input.
Result<onnx::Int64Tensor> tensor_over(std::vector<std::int64_t>& values, std::string_view name) {
  auto t = onnx::Int64Tensor::over(values);
  if (!t) return fail("构建 " + std::string(name) + " 张量失败: " + t.error().message);
  return t;
}

// Runs with all three inputs, then, when that fails, once more without
// token_type_ids (models exported without it).
Result<onnx::RunOutputs> run_model(const EmbeddingModel& model, ModelInputs& in) {
  {
    auto ids = tensor_over(in.input_ids, "input_ids");
    if (!ids) return std::unexpected(ids.error());
    auto mask = tensor_over(in.attention_mask, "attention_mask");
    if (!mask) return std::unexpected(mask.error());
    auto types = tensor_over(in.token_type_ids, "token_type_ids");
    if (!types) return std::unexpected(types.error());
    const onnx::NamedInput inputs[] = {
        {"input_ids", &*ids}, {"attention_mask", &*mask}, {"token_type_ids", &*types}};
    // The error of this first run is dropped. If the second run fails as well, its message is the
    // one reported.
    if (auto out = model.session.run(inputs)) return out;
  }
  auto ids = tensor_over(in.input_ids, "input_ids");
  if (!ids) return std::unexpected(ids.error());
  auto mask = tensor_over(in.attention_mask, "attention_mask");
  if (!mask) return std::unexpected(mask.error());
  const onnx::NamedInput inputs[] = {{"input_ids", &*ids}, {"attention_mask", &*mask}};
  auto out = model.session.run(inputs);
  if (!out) return fail("ONNX 推理失败: " + out.error().message, kRunFailed);
  return out;
}

// The first kModelMaxTokens - 1 values and the last one, which holds the
// closing special token.
void keep_model_window(std::vector<std::int64_t>& v) {
  // With 600 values, those at 0 to 510 stay and the one at 599 follows, 512 in all. The input must
  // be longer than the window: `back` needs a value, and `resize` would fill a short vector up
  // with zeros.
  std::int64_t last = v.back();
  v.resize(kModelMaxTokens - 1);
  v.push_back(last);
}

}  // namespace

// ---- loading ------------------------------------------------------------------------

Result<EmbeddingModel> load_embedding_model_files(const std::string& model_path,
                                                  const std::string& tokenizer_path) {
  auto options = onnx::SessionOptions::create();
  if (!options) return fail("ONNX 会话构建失败: " + options.error().message);
  if (!path_exists(model_path)) return fail("加载 ONNX 模型失败: File at `" + model_path + "` does not exist");
  auto session = onnx::Session::create(*options, model_path);
  if (!session) return fail("加载 ONNX 模型失败: " + session.error().message);
  auto text = read_whole_file(tokenizer_path);
  if (!text) return fail("加载 Tokenizer 失败: " + text.error().message);
  auto tokenizer = Tokenizer::from_json(*text);
  if (!tokenizer) return fail("加载 Tokenizer 失败: " + tokenizer.error().message);
  return EmbeddingModel{std::move(*tokenizer), std::move(*session)};
}

fs::path user_embedding_model_dir() {
  return platform::os::product_config_dir() / "models" / kEmbeddingModelFolder;
}

std::vector<fs::path> embedding_model_candidates() {
  std::vector<fs::path> out;
  // An empty program folder has to be skipped, since joining onto it would give a path relative to
  // the working folder.
  if (fs::path dir = platform::os::program_dir(); !dir.empty())
    out.push_back(dir / "resources" / "models" / kEmbeddingModelFolder);
  out.push_back(user_embedding_model_dir());
  return out;
}

std::optional<fs::path> load_embedding_model_from(std::span<const fs::path> candidates, const fs::path& user_dir) {
  ModelSlot& slot = embedding_model_slot();
  for (const fs::path& folder : candidates) {
    const fs::path model_file = folder / "model.onnx";
    const fs::path tokenizer_file = folder / "tokenizer.json";
    // Both files are needed; a folder with just one of them is passed over without a message.
    if (!path_exists(model_file) || !path_exists(tokenizer_file)) continue;
    const std::string model_path = lossy_path_text(model_file);
    const std::string tokenizer_path = lossy_path_text(tokenizer_file);

    // The message is carried out of the locked block so that writing to standard error does not
    // keep embeddings waiting. A failed attempt leaves the model already in the slot untouched.
    std::optional<std::string> error;
    {
      // Held for the whole attempt, so embeddings wait for its outcome.
      std::lock_guard guard(slot.lock);
      auto model = load_embedding_model_files(model_path, tokenizer_path);
      if (model)
        slot.model = std::move(*model);  // the previous model is released here, under the lock
      else
        error = model.error().message;
    }
    if (!error) {
      write_stderr_line("[Embedding] 嵌入模型已加载: " + lossy_path_text(folder));
      return folder;
    }
    write_stderr_line("[Embedding] 模型加载失败（" + lossy_path_text(folder) + "）: " + *error);
  }
  // Also reached when folders held both files but none of them loaded; their own messages stand
  // above this one.
  write_stderr_line(
      "[Embedding] 未找到嵌入模型，语义检索将使用 n-gram 回退。\n"
      "[Embedding] 可重新运行安装程序勾选“Semantic Search Model”组件，\n"
      "[Embedding] 或手动下载 bge-small-zh-v1.5 的 ONNX 版本，放置 model.onnx 与 tokenizer.json 到 " +
      lossy_path_text(user_dir) +
      "。\n"
      "[Embedding] 参考: https://huggingface.co/BAAI/bge-small-zh-v1.5");
  return std::nullopt;
}

void load_embedding_model() {
  const std::vector<fs::path> candidates = embedding_model_candidates();
  load_embedding_model_from(candidates, user_embedding_model_dir());
}

void run_embedding_loader() { load_embedding_model(); }

std::thread spawn_embedding_loader_thread() { return spawn_thread("embedding-loader", run_embedding_loader); }

void clear_embedding_model_slot_for_tests() {
  ModelSlot& slot = embedding_model_slot();
  std::lock_guard guard(slot.lock);
  slot.model.reset();
}

// ---- embedding ------------------------------------------------------------------------

Result<std::vector<float>> extract_embedding(const onnx::RunOutputs& outputs) {
  if (int pooled = outputs.find("pooler_output"); pooled >= 0) {
    // A pooled output that cannot be read as floats is not an error: control falls through to the
    // hidden states.
    if (auto view = outputs.read_float(pooled)) return std::vector<float>(view->data.begin(), view->data.end());
  }
  const int hidden = outputs.find("last_hidden_state");
  if (hidden < 0) return fail("模型既无 pooler_output 也无 last_hidden_state 输出");
  auto view = outputs.read_float(hidden);
  if (!view) return fail("提取输出失败: " + view.error().message);
  if (view->dims.size() != 3) {
    std::string shape = "[";
    for (std::size_t i = 0; i < view->dims.size(); ++i)
      shape += (i ? ", " : "") + std::to_string(view->dims[i]);
    return fail("last_hidden_state 维度异常: " + shape + "]");
  }
  // The dimensions are batch, tokens and width. Only the first batch entry is read, with value h
  // of token t at t * width + h: for width 3, value 2 of token 1 is at 5.
  const auto tokens = static_cast<std::size_t>(view->dims[1]);
  const auto width = static_cast<std::size_t>(view->dims[2]);
  // No tokens would make the mean a division by zero; the caller falls back.
  if (tokens == 0) return fail("last_hidden_state 没有任何 token");
  std::vector<float> sum(width, 0.0f);
  for (std::size_t t = 0; t < tokens; ++t)
    for (std::size_t h = 0; h < width; ++h) sum[h] += view->data[t * width + h];
  // The mean runs over all tokens, special ones included: tokens (1, 2) and (3, 4) give (2, 3).
  const float count = static_cast<float>(tokens);
  for (float& x : sum) x = x / count;
  return sum;
}

Result<std::vector<float>> embed_with_model(const EmbeddingModel& model, std::string_view text) {
  auto encoding = model.tokenizer.encode(text, true);
  if (!encoding) return fail("Tokenize 失败: " + encoding.error().message);
  ModelInputs in{widen(encoding->ids), widen(encoding->attention_mask), widen(encoding->type_ids)};

  auto outputs = run_model(model, in);
  // The full text is tried first, so a model that takes more than 512 tokens sees all of it. All
  // three inputs are then cut alike, because they must stay equally long.
  if (!outputs && outputs.error().code == kRunFailed && in.input_ids.size() > kModelMaxTokens) {
    // A text longer than the model takes gets the model's vector of its
    // beginning, so it stays comparable with the vectors of short texts.
    keep_model_window(in.input_ids);
    keep_model_window(in.attention_mask);
    keep_model_window(in.token_type_ids);
    outputs = run_model(model, in);
  }
  if (!outputs) return std::unexpected(outputs.error());

  auto vector = extract_embedding(*outputs);
  if (!vector) return vector;
  l2_normalise(*vector);
  return vector;
}

std::vector<float> embed_text(std::string_view text) {
  {
    ModelSlot& slot = embedding_model_slot();
    // Held through the whole run, so embeddings go through the model one at a time and a loader
    // cannot replace it in the middle.
    std::lock_guard guard(slot.lock);
    if (slot.model) {
      if (auto v = embed_with_model(*slot.model, text)) {
        std::vector<float> out(kEmbeddingDim, 0.0f);
        // Copies the shorter of the two lengths: a 384-wide model leaves 128 zeros at the end, and
        // a 768-wide one loses its last 256 values.
        std::copy_n(v->begin(), std::min(v->size(), kEmbeddingDim), out.begin());
        return out;
      }
      // The model's error is dropped: this text gets the fallback vector.
    }
  }
  return ngram_embedding(text);
}

// Each run of three bytes adds one to a bucket: "abc" gives 31*97 + 17*98 + 99 = 4772, which is
// bucket 164 modulo 512. Text under three bytes gives all zeros. The bytes are read as unsigned so
// that non-ASCII text cannot produce a negative index.
std::vector<float> ngram_embedding(std::string_view text) {
  std::vector<float> v(kEmbeddingDim, 0.0f);
  const auto* b = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = 2; i < text.size(); ++i)
    v[(31u * b[i - 2] + 17u * b[i - 1] + b[i]) % kEmbeddingDim] += 1.0f;
  l2_normalise(v);
  return v;
}

}  // namespace kelvra
