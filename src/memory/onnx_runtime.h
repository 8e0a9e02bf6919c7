#pragma once
// The small part of ONNX Runtime the embedding model needs, reached through
// its C function table. The library is opened with dlopen on first use; a
// missing library is an ordinary error value, never a crash.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"

namespace kelvra::onnx {

inline constexpr const char* kRuntimeLibraryName = "libonnxruntime.so.1";

// Use this library file instead of searching for one. Takes effect only
// before the runtime's first use in the process (tests, benchmarks).
void set_runtime_library(std::filesystem::path file);

// Where the runtime is looked for, in order: beside the program's folder
// ("../onnxruntime/"), inside it ("onnxruntime/"); after these the system's
// library search path is asked for kRuntimeLibraryName.
std::vector<std::filesystem::path> runtime_library_candidates();

// The runtime's release text ("1.30.0"), or the reason it cannot be used.
Result<std::string> runtime_version();

struct SessionOptionsHandle;
struct SessionHandle;
struct ValueHandle;

// Session options, left at the runtime's defaults. Creating them creates
// the process's one environment on first use.
class SessionOptions {
 public:
  static Result<SessionOptions> create();
  SessionOptions(SessionOptions&& o) noexcept;
  SessionOptions& operator=(SessionOptions&& o) noexcept;
  ~SessionOptions();

 private:
  friend class Session;
  explicit SessionOptions(SessionOptionsHandle* h) : handle_(h) {}
  SessionOptionsHandle* handle_ = nullptr;
};

// An input tensor of int64 values with shape [1, n] over the caller's
// buffer, which must outlive every run that uses the tensor.
class Int64Tensor {
 public:
  static Result<Int64Tensor> over(std::span<std::int64_t> values);
  Int64Tensor(Int64Tensor&& o) noexcept;
  Int64Tensor& operator=(Int64Tensor&& o) noexcept;
  ~Int64Tensor();

 private:
  friend class Session;
  explicit Int64Tensor(ValueHandle* h) : handle_(h) {}
  ValueHandle* handle_ = nullptr;
};

// A float32 tensor in CPU memory; `data` points into the output it came from.
struct FloatTensorView {
  std::vector<std::int64_t> dims;
  std::span<const float> data;
};

// The outputs of one run, by the names the session reports.
class RunOutputs {
 public:
  RunOutputs() = default;
  RunOutputs(RunOutputs&& o) noexcept;
  RunOutputs& operator=(RunOutputs&& o) noexcept;
  ~RunOutputs();

  // Index of the output with exactly this name, or -1.
  int find(std::string_view name) const;
  // The output as float32 data in CPU memory, or why it cannot be read so.
  Result<FloatTensorView> read_float(int index) const;

 private:
  friend class Session;
  std::vector<std::string> names_;
  std::vector<ValueHandle*> values_;
};

struct NamedInput {
  const char* name;
  const Int64Tensor* tensor;
};

class Session {
 public:
  // Creates the session from a model file. The error text is the runtime's.
  static Result<Session> create(const SessionOptions& options, const std::string& model_path);
  Session(Session&& o) noexcept;
  Session& operator=(Session&& o) noexcept;
  ~Session();

  const std::vector<std::string>& input_names() const { return input_names_; }
  const std::vector<std::string>& output_names() const { return output_names_; }

  // One run asking for every output of the model.
  Result<RunOutputs> run(std::span<const NamedInput> inputs) const;

 private:
  Session() = default;
  SessionHandle* handle_ = nullptr;
  std::vector<std::string> input_names_;
  std::vector<std::string> output_names_;
};

}  // namespace kelvra::onnx
