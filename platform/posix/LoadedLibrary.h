#pragma once
// A shared library loaded at run time, its functions looked up by name
// (with the library's prefix). Used for the libraries a run needs only when
// it asks for them (the sound libraries, SDL), so that a machine without
// them still plays.

#include <dlfcn.h>

#include <string>
#include <string_view>

namespace torva {

class LoadedLibrary {
 public:
  // `missing` names a function to take as absent (for the tests: a library
  // that lacks one).
  LoadedLibrary(const char* soname, std::string_view prefix, std::string_view missing)
      : handle_(::dlopen(soname, RTLD_NOW | RTLD_LOCAL)), prefix_(prefix), missing_(missing) {}

  // Points `slot` at the function `name` (without the prefix). Once one is
  // not found the others are not looked for.
  template <typename Function>
  void resolve(std::string_view name, Function& slot) {
    if (handle_ == nullptr) return;
    if (name != missing_) {
      slot = reinterpret_cast<Function>(::dlsym(handle_, (prefix_ + std::string(name)).c_str()));
      if (slot != nullptr) return;
    }
    // Nothing of it has run yet.
    ::dlclose(handle_);
    handle_ = nullptr;
  }

  // Whether it was loaded with every function resolved. It then stays
  // loaded for the rest of the process, as a library whose threads may
  // outlive their user must.
  bool complete() const { return handle_ != nullptr; }

 private:
  void* handle_;
  std::string prefix_;
  std::string_view missing_;
};

}  // namespace torva
