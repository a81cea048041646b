#include "common/shared_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace tablinor {

Result<SharedLibrary> SharedLibrary::open(const char* soname) {
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!handle) {
    const char* why = ::dlerror();
    return makeError(ErrorCode::Unsupported,
                     std::string("cannot load ") + soname + (why ? std::string(": ") + why : std::string()));
  }
  return SharedLibrary(handle, soname);
}

SharedLibrary::SharedLibrary(void* handle, std::string soname) : handle_(handle), soname_(std::move(soname)) {}

SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), soname_(std::move(other.soname_)) {}

SharedLibrary::~SharedLibrary() {
  if (handle_) ::dlclose(handle_);
}

Result<void*> SharedLibrary::symbol(const char* name) const {
  // A symbol's value may be null in principle; dlerror tells a missing one apart.
  ::dlerror();
  void* address = ::dlsym(handle_, name);
  if (!address && ::dlerror())
    return makeError(ErrorCode::Unsupported, soname_ + " has no " + name + ": this system's version is too old");
  return address;
}

void OnDemandSymbol::calledBeforeRequire() const {
  std::fprintf(stderr, "tablinor: %s called before its library was loaded\n", name_);
  std::abort();
}

OnDemandLibrary::OnDemandLibrary(const char* soname, std::initializer_list<OnDemandSymbol*> functions) {
  auto opened = SharedLibrary::open(soname);
  if (!opened) {
    outcome_ = opened.error();
    return;
  }
  for (OnDemandSymbol* function : functions) {
    auto address = opened->symbol(function->name_);
    if (!address) {
      outcome_ = address.error();
      return;
    }
    function->address_ = *address;
  }
  library_.emplace(std::move(*opened));
}

Result<void> OnDemandLibrary::require() const { return outcome_; }

}  // namespace tablinor
