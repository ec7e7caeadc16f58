#pragma once
// Errors are values: every fallible operation returns Result<T>, a value or an
// error text. Commands turn the text into their error answer at the boundary.

#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace ostrel {

// The error side of a Result; converts to any Result<T>.
struct Failure {
  std::string message;
};

inline Failure fail(std::string message) { return Failure{std::move(message)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  using value_type = T;

  Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Failure failure) : data_(std::in_place_index<1>, std::move(failure)) {}  // NOLINT
  template <class U>
    requires(std::is_constructible_v<T, U &&> && !std::is_same_v<std::decay_t<U>, T> &&
             !std::is_same_v<std::decay_t<U>, Failure> && !std::is_same_v<std::decay_t<U>, Result>)
  Result(U &&value) : data_(std::in_place_index<0>, T(std::forward<U>(value))) {}  // NOLINT

  bool ok() const noexcept { return data_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  T &value() & { return check(), std::get<0>(data_); }
  const T &value() const & { return check(), std::get<0>(data_); }
  T &&value() && { return check(), std::get<0>(std::move(data_)); }
  T &operator*() & { return value(); }
  const T &operator*() const & { return value(); }
  T &&operator*() && { return std::move(*this).value(); }
  T *operator->() { return &value(); }
  const T *operator->() const { return &value(); }

  template <class U>
  T value_or(U &&fallback) const & {
    return ok() ? std::get<0>(data_) : T(std::forward<U>(fallback));
  }

  // The error text; empty for a success.
  const std::string &error() const & {
    static const std::string none;
    return ok() ? none : std::get<1>(data_).message;
  }
  std::string error() && { return ok() ? std::string() : std::move(std::get<1>(data_).message); }

  // "<prefix>: <error>", the shape of every wrapped error.
  Result with_context(std::string_view prefix) && {
    if (ok()) return std::move(*this);
    return Failure{std::string(prefix) + ": " + std::get<1>(data_).message};
  }

 private:
  void check() const {
    if (!ok()) std::abort();  // reading the value of an error is a bug
  }
  std::variant<T, Failure> data_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Failure failure) : error_(std::move(failure.message)), failed_(true) {}  // NOLINT

  bool ok() const noexcept { return !failed_; }
  explicit operator bool() const noexcept { return ok(); }
  void value() const {
    if (failed_) std::abort();
  }
  const std::string &error() const & { return error_; }
  std::string error() && { return std::move(error_); }
  Result with_context(std::string_view prefix) && {
    if (ok()) return {};
    return Failure{std::string(prefix) + ": " + error_};
  }

 private:
  std::string error_;
  bool failed_ = false;
};

using Status = Result<void>;

inline Status ok() { return {}; }

}  // namespace ostrel

// Propagates an error to the caller; evaluates to the value otherwise.
// (A GNU statement expression: g++ and clang both accept it.)
#define OSTREL_TRY(expr) OSTREL_TRY_WITH(return, expr)

// OSTREL_TRY for a coroutine: co_returns the error. The expression may not
// itself co_await (g++ 12 cannot compile that inside a statement expression):
// await into a variable first, then try the variable.
#define OSTREL_CO_TRY(expr) OSTREL_TRY_WITH(co_return, expr)

#define OSTREL_TRY_WITH(leave, expr)                                                              \
  ({                                                                                              \
    auto ostrel_try_result_ = (expr);                                                             \
    if (!ostrel_try_result_.ok()) leave ::ostrel::Failure{std::move(ostrel_try_result_).error()}; \
    std::move(ostrel_try_result_).value();                                                        \
  })
