// Failures as values: every operation that can fail at a boundary (a file, a format, a path)
// returns a Result holding either its value or an Error with a reason a user can read.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace tablinor {

enum class ErrorCode {
  NotFound,     // a file, sheet or name that does not exist
  Io,           // the operating system refused (permission, full disk, ...)
  Unsupported,  // a format or feature we do not read or write
  Damaged,      // the file breaks its format's rules
  Encrypted,    // a password-protected file
  TooLarge,     // a size above our ceilings
  BadAddress,   // a cell address we do not accept
  Refused,      // a write that would break the workbook, or a file held open elsewhere
  Busy,         // the operation would break an invariant of the caller (one workbook at a time)
};

struct Error {
  ErrorCode code;
  std::string reason;
};

inline Error makeError(ErrorCode code, std::string reason) { return Error{code, std::move(reason)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::move(value)) {}
  Result(Error error) : state_(std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }

  const Error& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), ok_(false) {}

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const Error& error() const { return error_; }

 private:
  Error error_{ErrorCode::Io, {}};
  bool ok_ = true;
};

}  // namespace tablinor
