// Libraries that only some runs need (writing into a zip, an .xlsx list, decrypting a workbook,
// a regular-expression find), opened with dlopen on first use instead of by the loader at
// start: mapping and relocating them cost every run most of its start-up time (bench/README.md),
// though most runs never call them.
//
// A library's functions are declared as OnDemandFunction objects named like the C functions they
// stand for, so that the code calling them reads as it did when they were linked. The caller
// first asks the library's require(): it opens the library and looks up every function once per
// process (thread-safe), and fails with a reason a user can read when the library or one of its
// functions is missing. Only after it succeeded may the functions be called.
//
// Each library lists its functions once, as a list macro over F(name); declaring them with
// TABLINOR_ON_DEMAND_FUNCTION and handing TABLINOR_ON_DEMAND_ADDRESS to its OnDemandLibrary
// from that one list means no function can be declared without being looked up.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>

#include "common/result.h"

namespace tablinor {

// An open shared library. Opened with RTLD_NODELETE: closing the handle leaves the code mapped,
// since function pointers taken from it and exit handlers it registered may outlive the handle.
class SharedLibrary {
 public:
  // Opens `soname` (e.g. "libzip.so.4") with every symbol bound at once, as the program's own
  // libraries are (-z now). Fails Unsupported with the loader's reason.
  static Result<SharedLibrary> open(const char* soname);

  SharedLibrary(SharedLibrary&& other) noexcept;
  SharedLibrary& operator=(SharedLibrary&&) = delete;
  SharedLibrary(const SharedLibrary&) = delete;
  ~SharedLibrary();

  // The address of the function or object `name`; fails Unsupported when the library has none
  // (a version older than the one the program was built with).
  Result<void*> symbol(const char* name) const;

 private:
  SharedLibrary(void* handle, std::string soname);
  void* handle_;
  std::string soname_;
};

// What OnDemandFunction keeps of its function, independent of its type.
class OnDemandSymbol {
 public:
  constexpr explicit OnDemandSymbol(const char* name) : name_(name) {}
  OnDemandSymbol(const OnDemandSymbol&) = delete;
  OnDemandSymbol& operator=(const OnDemandSymbol&) = delete;

 protected:
  // The function's address; a call before its library's require() succeeded ends the program.
  void* address() const {
    if (!address_) calledBeforeRequire();
    return address_;
  }

 private:
  friend class OnDemandLibrary;
  [[noreturn]] void calledBeforeRequire() const;
  const char* name_;
  // Written once, while the library is first opened; read only after a successful require()
  // in the reading thread or in one that handed it the work (a thread's start, a queue),
  // either of which orders the write before the read.
  void* address_ = nullptr;
};

template <typename Function>
class OnDemandFunction;

// A function of a library opened on demand, called as the C function of the same name would be.
template <typename R, typename... Args>
class OnDemandFunction<R(Args...)> : public OnDemandSymbol {
 public:
  using Pointer = R (*)(Args...);
  using OnDemandSymbol::OnDemandSymbol;
  R operator()(Args... args) const { return pointer()(args...); }
  // The function itself, e.g. as the deleter of a std::unique_ptr.
  operator Pointer() const { return pointer(); }

 private:
  Pointer pointer() const { return reinterpret_cast<Pointer>(address()); }
};

// The same for a C function with a variable argument list.
template <typename R, typename... Args>
class OnDemandFunction<R(Args..., ...)> : public OnDemandSymbol {
 public:
  using Pointer = R (*)(Args..., ...);
  using OnDemandSymbol::OnDemandSymbol;
  template <typename... Rest>
  R operator()(Args... args, Rest... rest) const {
    return reinterpret_cast<Pointer>(address())(args..., rest...);
  }
};

// A library opened on first use together with the functions of it that the program calls.
// Meant as a function-local static, so that its construction is the one first use (the language
// runs it once, whichever thread comes first, and makes every other wait for it).
class OnDemandLibrary {
 public:
  // Opens `soname` and looks up every one of `functions`; the outcome is kept for require().
  OnDemandLibrary(const char* soname, std::initializer_list<OnDemandSymbol*> functions);
  // Whether the library and all its functions were there when it was first used.
  Result<void> require() const;

 private:
  std::optional<SharedLibrary> library_;
  Result<void> outcome_;
};

}  // namespace tablinor

// `name` as an OnDemandFunction of the C function's own type.
// Named after `name` as the preprocessor expands it (pcre2_compile is pcre2_compile_8).
#define TABLINOR_ON_DEMAND_FUNCTION(name) \
  inline constinit ::tablinor::OnDemandFunction<decltype(::name)> name{TABLINOR_ON_DEMAND_NAME(name)};
#define TABLINOR_ON_DEMAND_NAME(name) TABLINOR_ON_DEMAND_QUOTE(name)
#define TABLINOR_ON_DEMAND_QUOTE(name) #name
// `name`'s entry in the list given to OnDemandLibrary.
#define TABLINOR_ON_DEMAND_ADDRESS(name) &name,
