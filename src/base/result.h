// Result<T>: the value of an operation that can fail in a way the user sees,
// holding either the value or the failure: a code callers may compare and the
// one message text.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace trovik {

// What kind of failure: callers compare this, never the message text.
enum class ErrorCode {
  failed,       // anything else; the message says what
  cancelled,    // the user declined (an elevation prompt, say)
  exists,       // the name was taken (a file made only when new)
  needs_admin,  // the system refused access: the change needs administrator rights
};

// The failure side: built with err("message") and converted into any Result.
struct Error {
  std::string message;
  ErrorCode code = ErrorCode::failed;
  int os_code = 0;  // the system's own code behind it, where a system call failed
};

inline Error err(std::string message, ErrorCode code = ErrorCode::failed) {
  return Error{std::move(message), code};
}

// The failure with `context` put before its message ("Couldn't start
// PowerShell: " + the reason); its code and os_code stay, so a caller further
// up can still tell a cancelled prompt or a refused access from the rest.
inline Error with_context(std::string_view context, Error failure) {
  failure.message.insert(0, context);
  return failure;
}

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const std::string& error() const { return std::get<1>(v_).message; }
  ErrorCode error_code() const { return std::get<1>(v_).code; }
  // The failure whole, to pass on into a Result of another type.
  const Error& failure() const { return std::get<1>(v_); }

  template <class U>
  T value_or(U&& fallback) const& {
    return ok() ? value() : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error e) : failed_(true), error_(std::move(e)) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return error_.message; }
  ErrorCode error_code() const { return error_.code; }
  const Error& failure() const { return error_; }

 private:
  bool failed_ = false;
  Error error_;
};

// The same for a failed result, to pass on into a Result of another type.
template <class T>
Error with_context(std::string_view context, const Result<T>& failed) {
  return with_context(context, failed.failure());
}

}  // namespace trovik
