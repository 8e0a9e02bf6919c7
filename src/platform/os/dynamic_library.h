#pragma once
// A shared library opened at run time, by its versioned name, and the
// functions looked up in it: for libraries a process should hold only once
// it uses them. The library is never closed (what it registers with other
// libraries stays for the life of the process).
#include <dlfcn.h>

#include <string>

namespace kelvra::platform::os {

class DynamicLibrary {
 public:
  explicit DynamicLibrary(const char* soname) : name_(soname), handle_(::dlopen(soname, RTLD_NOW | RTLD_LOCAL)) {
    if (handle_) return;
    const char* why = ::dlerror();
    error_ = std::string("无法加载 ") + soname + ": " + (why ? why : "");
  }

  // Looks `symbol` up into `slot`; the first one missing becomes the error.
  template <class F>
  void bind(F& slot, const char* symbol) {
    slot = handle_ ? reinterpret_cast<F>(::dlsym(handle_, symbol)) : nullptr;
    if (!slot && error_.empty()) error_ = name_ + " 缺少 " + symbol;
  }

  // True while it opened and every lookup found its symbol.
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  std::string name_;
  void* handle_ = nullptr;
  std::string error_;
};

}  // namespace kelvra::platform::os
