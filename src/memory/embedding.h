#pragma once
// Local text embedding for the long-term memory: any text becomes exactly
// 512 floats, from the sentence-embedding model when one is loaded, from a
// hashed byte-trigram vector otherwise.
//
// The model lives in one process-wide slot guarded by a mutex. Loader
// threads (one per main window) hold that lock for a whole load, so an
// embedding asked for meanwhile waits and then uses the new model.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

#include "memory/embedding_tokenizer.h"
#include "memory/onnx_runtime.h"
#include "base/error.h"

namespace kelvra {

// Every memory store is created for vectors of this length.
inline constexpr std::size_t kEmbeddingDim = 512;
inline constexpr const char* kEmbeddingModelFolder = "bge-small-zh-v1.5";

struct EmbeddingModel {
  Tokenizer tokenizer;
  onnx::Session session;
};

// Builds a model from its two files. Errors carry the designed prefixes
// ("ONNX 会话构建失败: ", "加载 ONNX 模型失败: ", "加载 Tokenizer 失败: ").
Result<EmbeddingModel> load_embedding_model_files(const std::string& model_path,
                                                  const std::string& tokenizer_path);

// The per-user model folder: <config>/Kelvra/models/bge-small-zh-v1.5.
std::filesystem::path user_embedding_model_dir();
// The folders searched, in order: beside the program
// (resources/models/bge-small-zh-v1.5, when the program's folder is known),
// then the per-user folder.
std::vector<std::filesystem::path> embedding_model_candidates();

// Tries the candidates in order and puts the first model that loads into the
// slot, reporting on the standard error stream.
void load_embedding_model();
// The same over the given folders; `user_dir` is the folder the "not found"
// text names. Returns the folder that loaded.
std::optional<std::filesystem::path> load_embedding_model_from(std::span<const std::filesystem::path> candidates,
                                                               const std::filesystem::path& user_dir);
// Entry of a loader thread.
void run_embedding_loader();
// Starts one loader thread; window creation calls it per main window and the
// program joins it before it ends.
std::thread spawn_embedding_loader_thread();

// Exactly kEmbeddingDim floats; never fails.
std::vector<float> embed_text(std::string_view text);
// The model's L2-normalised vector (as long as the model's hidden size).
Result<std::vector<float>> embed_with_model(const EmbeddingModel& model, std::string_view text);
// The sentence vector of a run: "pooler_output", else the mean of
// "last_hidden_state" over its tokens.
Result<std::vector<float>> extract_embedding(const onnx::RunOutputs& outputs);
// The fallback: hashed byte trigrams, L2-normalised.
std::vector<float> ngram_embedding(std::string_view text);

// Empties the slot again (tests only; the program never unloads).
void clear_embedding_model_slot_for_tests();

}  // namespace kelvra
