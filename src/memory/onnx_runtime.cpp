/*
 * Loads the ONNX Runtime library while the program runs and wraps its C function table in
 * move-only owners that report errors as Result. The first call that needs the library opens it
 * under the Runtime lock, and the outcome, good or bad, is kept for the life of the process.
 * SessionOptions and Session are created through process_environment, which also makes the one
 * shared Env. Data flows from an Int64Tensor laid over the caller's numbers through Session::run
 * into RunOutputs, whose read_float gives a view into the result. Each failed call's Status goes
 * through take_error, which turns it into text and frees it.
 */
#include "memory/onnx_runtime.h"

#include "platform/os/user_dirs.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

namespace kelvra::onnx {

namespace fs = std::filesystem;

// ---- the runtime's C interface, declared from its function-table ordinals ----
//
// The table is an array of function pointers that only ever grows, so an
// ordinal stays valid in every later release. Everything returning Status*
// reports success as nullptr; a non-null status is ours to release.

struct Env;
struct Status;
struct Allocator;
struct MemoryInfo;
struct TypeInfo;
struct TensorTypeAndShapeInfo;
struct SessionOptionsHandle;
struct SessionHandle;
struct ValueHandle;
struct RunOptions;

namespace {

// The table version asked of get_api. A library too old to know it returns null, which
// open_library_locked reports as a version error.
constexpr std::uint32_t kApiVersion = 17;

// Enumerations, passed as int.
constexpr int kLogVerbose = 0, kLogInfo = 1, kLogWarning = 2, kLogError = 3, kLogFatal = 4;
// Int64Tensor::over creates its tensors with the int64 code, and read_float accepts the float code
// alone.
constexpr int kElementFloat = 1, kElementInt64 = 7;
constexpr int kTypeTensor = 1;
constexpr int kDeviceAllocator = 0, kMemTypeDefault = 0;

// Laid over memory that belongs to the library, so the order and types of the members are its
// binary layout and must not change.
struct ApiBase {
  const void* (*get_api)(std::uint32_t version);
  const char* (*get_version_string)();
};

using AnyFn = void (*)();

// Unlike ApiBase, this struct is the program's own, and its fields may stand in any order because
// bind_table fills them by ordinal. Each signature must still match the library's function
// exactly, since the cast in bind removes every type check.
struct Api {
  int (*GetErrorCode)(const Status*);
  const char* (*GetErrorMessage)(const Status*);
  Status* (*CreateEnv)(int level, const char* logid, Env** out);
  Status* (*EnableTelemetryEvents)(const Env*);
  Status* (*CreateSession)(const Env*, const char* path, const SessionOptionsHandle*, SessionHandle** out);
  Status* (*Run)(SessionHandle*, const RunOptions*, const char* const* input_names,
                 const ValueHandle* const* inputs, std::size_t input_len, const char* const* output_names,
                 std::size_t output_len, ValueHandle** outputs);
  Status* (*CreateSessionOptions)(SessionOptionsHandle** out);
  Status* (*SessionGetInputCount)(const SessionHandle*, std::size_t* out);
  Status* (*SessionGetOutputCount)(const SessionHandle*, std::size_t* out);
  Status* (*SessionGetInputName)(const SessionHandle*, std::size_t index, Allocator*, char** out);
  Status* (*SessionGetOutputName)(const SessionHandle*, std::size_t index, Allocator*, char** out);
  Status* (*CreateTensorWithDataAsOrtValue)(const MemoryInfo*, void* data, std::size_t bytes,
                                            const std::int64_t* shape, std::size_t shape_len, int type,
                                            ValueHandle** out);
  Status* (*IsTensor)(const ValueHandle*, int* out);
  Status* (*GetTensorMutableData)(ValueHandle*, void** out);
  Status* (*CastTypeInfoToTensorInfo)(const TypeInfo*, const TensorTypeAndShapeInfo** out);
  Status* (*GetOnnxTypeFromTypeInfo)(const TypeInfo*, int* out);
  Status* (*GetTensorElementType)(const TensorTypeAndShapeInfo*, int* out);
  Status* (*GetDimensionsCount)(const TensorTypeAndShapeInfo*, std::size_t* out);
  Status* (*GetDimensions)(const TensorTypeAndShapeInfo*, std::int64_t* dims, std::size_t len);
  Status* (*GetTypeInfo)(const ValueHandle*, TypeInfo** out);
  Status* (*CreateMemoryInfo)(const char* name, int allocator_type, int id, int mem_type, MemoryInfo** out);
  Status* (*MemoryInfoGetName)(const MemoryInfo*, const char** out);
  Status* (*AllocatorFree)(Allocator*, void* p);
  Status* (*GetAllocatorWithDefaultOptions)(Allocator** out);
  void (*ReleaseEnv)(Env*);
  void (*ReleaseStatus)(Status*);
  void (*ReleaseMemoryInfo)(MemoryInfo*);
  void (*ReleaseSession)(SessionHandle*);
  void (*ReleaseValue)(ValueHandle*);
  void (*ReleaseTypeInfo)(TypeInfo*);
  void (*ReleaseSessionOptions)(SessionOptionsHandle*);
  Status* (*GetTensorMemoryInfo)(const ValueHandle*, const MemoryInfo** out);
};

template <class F>
void bind(F& field, const AnyFn* table, std::size_t ordinal) {
  // A wrong ordinal compiles without complaint and calls some other function through this
  // signature, so a new field needs its declaration and its ordinal checked together.
  field = reinterpret_cast<F>(table[ordinal]);
}

Api bind_table(const AnyFn* t) {
  // Value-initialised, so a field declared without a matching bind stays null instead of holding a
  // random address.
  Api a{};
  bind(a.GetErrorCode, t, 1);
  bind(a.GetErrorMessage, t, 2);
  bind(a.CreateEnv, t, 3);
  bind(a.EnableTelemetryEvents, t, 5);
  bind(a.CreateSession, t, 7);
  bind(a.Run, t, 9);
  bind(a.CreateSessionOptions, t, 10);
  bind(a.SessionGetInputCount, t, 30);
  bind(a.SessionGetOutputCount, t, 31);
  bind(a.SessionGetInputName, t, 36);
  bind(a.SessionGetOutputName, t, 37);
  bind(a.CreateTensorWithDataAsOrtValue, t, 49);
  bind(a.IsTensor, t, 50);
  bind(a.GetTensorMutableData, t, 51);
  bind(a.CastTypeInfoToTensorInfo, t, 55);
  bind(a.GetOnnxTypeFromTypeInfo, t, 56);
  bind(a.GetTensorElementType, t, 60);
  bind(a.GetDimensionsCount, t, 61);
  bind(a.GetDimensions, t, 62);
  bind(a.GetTypeInfo, t, 66);
  bind(a.CreateMemoryInfo, t, 68);
  bind(a.MemoryInfoGetName, t, 71);
  bind(a.AllocatorFree, t, 76);
  bind(a.GetAllocatorWithDefaultOptions, t, 78);
  bind(a.ReleaseEnv, t, 92);
  bind(a.ReleaseStatus, t, 93);
  bind(a.ReleaseMemoryInfo, t, 94);
  bind(a.ReleaseSession, t, 95);
  bind(a.ReleaseValue, t, 96);
  bind(a.ReleaseTypeInfo, t, 98);
  bind(a.ReleaseSessionOptions, t, 100);
  bind(a.GetTensorMemoryInfo, t, 194);
  return a;
}

// ---- library and environment, one per process ----

struct Runtime {
  std::mutex lock;  // guards everything below
  std::optional<fs::path> chosen_file;
  // Together with open_error this gives three states: false with an empty error means not tried
  // yet, true means usable, and a non-empty error means failed for good.
  bool opened = false;
  std::string open_error;  // set when opening failed
  const ApiBase* base = nullptr;
  // Filled before opened becomes true and not written again, which is why api() may read it
  // without taking the lock.
  Api api{};
  Env* env = nullptr;  // kept for the life of the process
};

Runtime& runtime() {
  // Never destroyed: detached loader threads may still use it at exit.
  static Runtime* r = new Runtime;
  return *r;
}

// Opens the library once; the result (or the reason) is kept.
void open_library_locked(Runtime& r) {
  // Either outcome ends the matter: after a failure later calls get the same open_error and the
  // disk is not searched again.
  if (r.opened || !r.open_error.empty()) return;
  void* handle = nullptr;
  std::string tried;
  std::vector<fs::path> files;
  if (r.chosen_file) {
    // A chosen file is the only one tried. If it is missing or does not load, neither the
    // candidates nor the system's search path step in.
    files.push_back(*r.chosen_file);
  } else {
    files = runtime_library_candidates();
  }
  for (const fs::path& file : files) {
    std::error_code ec;
    // A missing candidate is skipped without a note, so the bracketed part of the error lists only
    // files that were found and refused by the loader.
    if (!fs::exists(file, ec)) continue;
    // RTLD_NOW makes a library with unresolved symbols fail here, where the next candidate can
    // still be tried, rather than at some later call. RTLD_LOCAL keeps its symbols from being used
    // to resolve those of libraries loaded afterwards.
    handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle) break;
    if (const char* e = ::dlerror()) tried += std::string(tried.empty() ? "" : "; ") + e;
  }
  if (!handle && !r.chosen_file) {
    // A bare name without a slash makes dlopen search the system's usual library places.
    handle = ::dlopen(kRuntimeLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      if (const char* e = ::dlerror()) tried += std::string(tried.empty() ? "" : "; ") + e;
    }
  }
  if (!handle) {
    r.open_error = std::string("未找到可用的 ONNX Runtime 库 ") + kRuntimeLibraryName;
    if (!tried.empty()) r.open_error += "（" + tried + "）";
    return;
  }
  // The library stays loaded for the life of the process: its own static
  // state and threads must not be torn down under a running session.
  auto get_base = reinterpret_cast<const ApiBase* (*)()>(::dlsym(handle, "OrtGetApiBase"));
  if (!get_base) {
    r.open_error = std::string(kRuntimeLibraryName) + " 缺少 OrtGetApiBase";
    return;
  }
  const ApiBase* base = get_base();
  const void* table = base ? base->get_api(kApiVersion) : nullptr;
  // Covers both a null base and a refused version; the version text falls back to "?" when the
  // library cannot give one.
  if (!table) {
    r.open_error = std::string("ONNX Runtime 版本过旧: ") +
                   (base && base->get_version_string ? base->get_version_string() : "?");
    return;
  }
  r.base = base;
  r.api = bind_table(static_cast<const AnyFn*>(table));
  r.opened = true;
}

const Api* api_or_null() {
  Runtime& r = runtime();
  std::lock_guard g(r.lock);
  open_library_locked(r);
  // The pointer stays valid after the lock is released, because the Runtime is never destroyed.
  return r.opened ? &r.api : nullptr;
}

// Every object below exists only after the library opened.
const Api& api() { return runtime().api; }

// Takes over a non-null status, which must not be used afterwards. It takes no lock, so
// process_environment can call it while holding the Runtime's non-recursive mutex.
std::string take_error(Status* status) {
  const Api& a = api();
  (void)a.GetErrorCode(status);
  // Copied into a string before the release, because the message's memory belongs to the status.
  std::string text = a.GetErrorMessage(status);
  a.ReleaseStatus(status);
  return text;
}

// An unset or unknown value means errors only. The match is case-sensitive, so "Verbose" also
// gives kLogError. It is read when the Env is created, so changing the variable afterwards has no
// effect.
int log_level_from_environment() {
  const char* v = std::getenv("ORT_LOG");
  if (!v) return kLogError;
  std::string_view s(v);
  if (s == "verbose") return kLogVerbose;
  if (s == "info") return kLogInfo;
  if (s == "warning") return kLogWarning;
  if (s == "fatal") return kLogFatal;
  return kLogError;
}

// Holds the lock through the whole creation, so two threads asking at once get the same Env. A
// failure here is not stored in open_error, so a later call tries again.
Result<Env*> process_environment() {
  Runtime& r = runtime();
  std::lock_guard g(r.lock);
  open_library_locked(r);
  if (!r.opened) return fail(r.open_error);
  if (r.env) return r.env;
  Env* env = nullptr;
  if (Status* s = r.api.CreateEnv(log_level_from_environment(), "default", &env)) return fail(take_error(s));
  if (Status* s = r.api.EnableTelemetryEvents(env)) {
    std::string text = take_error(s);
    // r.env is set only after both calls succeed, so the half-prepared Env has to be released
    // here.
    r.api.ReleaseEnv(env);
    return fail(text);
  }
  r.env = env;
  return env;
}

// Names handed out by the session live in memory of the allocator they were
// asked with; that allocator is shared by the runtime and never released.
Result<std::vector<std::string>> session_names(
    const SessionHandle* session, Status* (*count_fn)(const SessionHandle*, std::size_t*),
    Status* (*name_fn)(const SessionHandle*, std::size_t, Allocator*, char**)) {
  // The caller passes the matching count and name functions, so one loop serves inputs and outputs
  // alike.
  const Api& a = api();
  Allocator* allocator = nullptr;
  if (Status* s = a.GetAllocatorWithDefaultOptions(&allocator)) return fail(take_error(s));
  std::size_t count = 0;
  if (Status* s = count_fn(session, &count)) return fail(take_error(s));
  std::vector<std::string> names;
  names.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    char* name = nullptr;
    if (Status* s = name_fn(session, i, allocator, &name)) return fail(take_error(s));
    // The name is copied before AllocatorFree gives its memory back to the allocator that supplied
    // it.
    names.emplace_back(name);
    if (Status* s = a.AllocatorFree(allocator, name)) return fail(take_error(s));
  }
  return names;
}

}  // namespace

void set_runtime_library(fs::path file) {
  Runtime& r = runtime();
  std::lock_guard g(r.lock);
  // Works only before the first attempt to open the library; after that the call is silently
  // ignored, even if the attempt failed.
  if (r.opened || !r.open_error.empty()) return;
  r.chosen_file = std::move(file);
}

std::vector<fs::path> runtime_library_candidates() {
  std::vector<fs::path> out;
  fs::path dir = platform::os::program_dir();
  // Without a known program folder the list is empty, and opening goes straight to the system's
  // search path.
  if (dir.empty()) return out;
  // For a program in /opt/app/bin this gives /opt/app/onnxruntime first, and the next line
  // /opt/app/bin/onnxruntime. lexically_normal removes the ".." as text only, without looking at
  // the disk.
  out.push_back((dir / ".." / "onnxruntime" / kRuntimeLibraryName).lexically_normal());
  out.push_back(dir / "onnxruntime" / kRuntimeLibraryName);
  return out;
}

Result<std::string> runtime_version() {
  if (!api_or_null()) {
    Runtime& r = runtime();
    // api_or_null has already released the lock, so taking it again here cannot deadlock.
    std::lock_guard g(r.lock);
    return fail(r.open_error);
  }
  return std::string(runtime().base->get_version_string());
}

// ---- SessionOptions ----

Result<SessionOptions> SessionOptions::create() {
  // Going through process_environment guarantees that the library is open, so api() is usable from
  // here on.
  auto env = process_environment();
  if (!env) return std::unexpected(env.error());
  SessionOptionsHandle* h = nullptr;
  if (Status* s = api().CreateSessionOptions(&h)) return fail(take_error(s));
  return SessionOptions(h);
}

// The source is left with a null handle, so its destructor releases nothing and the handle has one
// owner.
SessionOptions::SessionOptions(SessionOptions&& o) noexcept : handle_(std::exchange(o.handle_, nullptr)) {}
SessionOptions& SessionOptions::operator=(SessionOptions&& o) noexcept {
  // Without this test a self-assignment would release the handle and then keep the dead pointer.
  if (this != &o) {
    if (handle_) api().ReleaseSessionOptions(handle_);
    handle_ = std::exchange(o.handle_, nullptr);
  }
  return *this;
}
SessionOptions::~SessionOptions() {
  if (handle_) api().ReleaseSessionOptions(handle_);
}

// ---- Int64Tensor ----

Result<Int64Tensor> Int64Tensor::over(std::span<std::int64_t> values) {
  // Callable before any session exists, so it opens the library itself instead of relying on
  // api().
  const Api* a = api_or_null();
  if (!a) return fail("ONNX Runtime 未加载");
  MemoryInfo* info = nullptr;
  if (Status* s = a->CreateMemoryInfo("Cpu", kDeviceAllocator, 0, kMemTypeDefault, &info))
    return fail(take_error(s));
  // One row holding all the values: 128 numbers give the shape {1, 128} and 1024 bytes.
  const std::int64_t shape[2] = {1, static_cast<std::int64_t>(values.size())};
  ValueHandle* value = nullptr;
  // The tensor points at the caller's memory and copies nothing, so the values must stay alive and
  // in place until the last run that uses them.
  Status* s = a->CreateTensorWithDataAsOrtValue(info, values.data(), values.size_bytes(), shape, 2,
                                                kElementInt64, &value);
  // The tensor keeps its own copy of the memory description.
  a->ReleaseMemoryInfo(info);
  // Checked only after the memory description has been released, so that it is freed on success
  // and failure alike.
  if (s) return fail(take_error(s));
  return Int64Tensor(value);
}

Int64Tensor::Int64Tensor(Int64Tensor&& o) noexcept : handle_(std::exchange(o.handle_, nullptr)) {}
Int64Tensor& Int64Tensor::operator=(Int64Tensor&& o) noexcept {
  if (this != &o) {
    if (handle_) api().ReleaseValue(handle_);
    handle_ = std::exchange(o.handle_, nullptr);
  }
  return *this;
}
Int64Tensor::~Int64Tensor() {
  if (handle_) api().ReleaseValue(handle_);
}

// ---- RunOutputs ----

RunOutputs::RunOutputs(RunOutputs&& o) noexcept
    : names_(std::move(o.names_)), values_(std::exchange(o.values_, {})) {}
RunOutputs& RunOutputs::operator=(RunOutputs&& o) noexcept {
  if (this != &o) {
    // The old values are released before they are replaced, since the vector holds plain pointers
    // and would free none of them.
    for (ValueHandle* v : values_) api().ReleaseValue(v);
    names_ = std::move(o.names_);
    values_ = std::exchange(o.values_, {});
  }
  return *this;
}
RunOutputs::~RunOutputs() {
  for (ValueHandle* v : values_) api().ReleaseValue(v);
}

int RunOutputs::find(std::string_view name) const {
  // names_ and values_ run in parallel, so the index found fits both. A name whose value is null
  // counts as absent, and the -1 may go straight to read_float, which rejects it.
  for (std::size_t i = 0; i < names_.size(); ++i)
    if (names_[i] == name && values_[i]) return static_cast<int>(i);
  return -1;
}

// Checks type, place and shape before handing out a view. The view's floats still belong to this
// RunOutputs and are valid only while it holds the value; the dimensions are a copy.
Result<FloatTensorView> RunOutputs::read_float(int index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= values_.size() || !values_[index])
    return fail("输出不存在");
  const Api& a = api();
  ValueHandle* value = values_[index];
  int is_tensor = 0;
  if (Status* s = a.IsTensor(value, &is_tensor)) return fail(take_error(s));
  if (!is_tensor) return fail("输出不是张量");

  TypeInfo* type_info = nullptr;
  if (Status* s = a.GetTypeInfo(value, &type_info)) return fail(take_error(s));
  // The lambda gathers the early returns, so type_info is released at one point whichever check
  // fails. tensor_info is borrowed from it and must not leave the lambda.
  auto described = [&]() -> Result<FloatTensorView> {
    int onnx_type = 0;
    if (Status* s = a.GetOnnxTypeFromTypeInfo(type_info, &onnx_type)) return fail(take_error(s));
    if (onnx_type != kTypeTensor) return fail("输出不是张量");
    const TensorTypeAndShapeInfo* tensor_info = nullptr;  // borrowed from type_info
    if (Status* s = a.CastTypeInfoToTensorInfo(type_info, &tensor_info)) return fail(take_error(s));
    if (!tensor_info) return fail("输出不是张量");
    int element = 0;
    if (Status* s = a.GetTensorElementType(tensor_info, &element)) return fail(take_error(s));
    if (element != kElementFloat) return fail("输出元素类型不是 float32（类型 " + std::to_string(element) + "）");
    std::size_t rank = 0;
    if (Status* s = a.GetDimensionsCount(tensor_info, &rank)) return fail(take_error(s));
    FloatTensorView view;
    view.dims.resize(rank);
    if (Status* s = a.GetDimensions(tensor_info, view.dims.data(), rank)) return fail(take_error(s));
    return view;
  }();
  a.ReleaseTypeInfo(type_info);
  if (!described) return described;

  const MemoryInfo* memory = nullptr;  // borrowed from the value
  if (Status* s = a.GetTensorMemoryInfo(value, &memory)) return fail(take_error(s));
  const char* memory_name = nullptr;
  if (Status* s = a.MemoryInfoGetName(memory, &memory_name)) return fail(take_error(s));
  // The data is read through a plain pointer below, which is valid only for memory the CPU can
  // address, so an output kept on another device is refused.
  if (!memory_name || std::strcmp(memory_name, "Cpu") != 0)
    return fail(std::string("输出不在 CPU 内存中（") + (memory_name ? memory_name : "?") + "）");

  // The product of the dimensions: {1, 128, 384} gives 49152 floats. A scalar has no dimensions
  // and keeps the 1, and a zero dimension gives 0, the one case where a null data pointer is
  // accepted below.
  std::size_t count = 1;
  for (std::int64_t d : described->dims) {
    // A negative size would turn into a huge count in the unsigned cast.
    if (d < 0) return fail("输出形状含未知维度");
    count *= static_cast<std::size_t>(d);
  }
  void* data = nullptr;
  if (Status* s = a.GetTensorMutableData(value, &data)) return fail(take_error(s));
  if (!data && count > 0) return fail("输出没有数据");
  described->data = std::span<const float>(static_cast<const float*>(data), count);
  return described;
}

// ---- Session ----

Result<Session> Session::create(const SessionOptions& options, const std::string& model_path) {
  auto env = process_environment();
  if (!env) return std::unexpected(env.error());
  const Api& a = api();
  // Owns the handle as soon as CreateSession fills it, so the early returns below release the
  // session through its destructor.
  Session session;
  if (Status* s = a.CreateSession(*env, model_path.c_str(), options.handle_, &session.handle_))
    return fail(take_error(s));
  auto inputs = session_names(session.handle_, a.SessionGetInputCount, a.SessionGetInputName);
  if (!inputs) return std::unexpected(inputs.error());
  auto outputs = session_names(session.handle_, a.SessionGetOutputCount, a.SessionGetOutputName);
  if (!outputs) return std::unexpected(outputs.error());
  // The names are stored once here, because run needs the output names for each call.
  session.input_names_ = std::move(*inputs);
  session.output_names_ = std::move(*outputs);
  return session;
}

Session::Session(Session&& o) noexcept
    : handle_(std::exchange(o.handle_, nullptr)),
      input_names_(std::move(o.input_names_)),
      output_names_(std::move(o.output_names_)) {}
Session& Session::operator=(Session&& o) noexcept {
  if (this != &o) {
    if (handle_) api().ReleaseSession(handle_);
    handle_ = std::exchange(o.handle_, nullptr);
    input_names_ = std::move(o.input_names_);
    output_names_ = std::move(o.output_names_);
  }
  return *this;
}
Session::~Session() {
  if (handle_) api().ReleaseSession(handle_);
}

Result<RunOutputs> Session::run(std::span<const NamedInput> inputs) const {
  const Api& a = api();
  std::vector<const char*> input_names;
  std::vector<const ValueHandle*> input_values;
  for (const NamedInput& in : inputs) {
    input_names.push_back(in.name);
    // Only the handle is borrowed, so the tensors behind inputs must outlive this call.
    input_values.push_back(in.tensor->handle_);
  }
  std::vector<const char*> output_names;
  // These pointers lead into output_names_, which does not change during the call, so they stay
  // valid until Run returns.
  for (const std::string& n : output_names_) output_names.push_back(n.c_str());

  RunOutputs out;
  out.names_ = output_names_;
  // Null entries ask the runtime to allocate the outputs itself. Every output of the model is
  // requested, in the order of output_names_, which keeps names and values aligned for find.
  out.values_.assign(output_names_.size(), nullptr);
  if (Status* s = a.Run(handle_, nullptr, input_names.data(), input_values.data(), input_values.size(),
                        output_names.data(), output_names.size(), out.values_.data()))
    return fail(take_error(s));  // out releases whatever the failed run left behind
  return out;
}

}  // namespace kelvra::onnx
