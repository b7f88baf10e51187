// Results that carry either a value or the reason it could not be had.
//
// The helpers of the platform layer report failures as values, never by throwing and never by
// swallowing them: a function that can fail returns kw::Result<T>, which holds a T or a
// std::error_code; one whose failures are texts for a person returns kw::Outcome. Error codes are
// errno values in std::generic_category() unless a helper documents its own category
// (kw::PathError, for instance).
#pragma once

#include <cerrno>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

namespace kw {

// The error code for the current errno.
inline std::error_code LastError() { return {errno, std::generic_category()}; }

// The error code for an errno value (std::errc or an int from a call that returns it).
inline std::error_code ErrnoError(int value) { return {value, std::generic_category()}; }
inline std::error_code ErrnoError(std::errc value) { return std::make_error_code(value); }

template <class T>
class [[nodiscard]] Result {
  static_assert(!std::is_same_v<std::decay_t<T>, std::error_code>, "a Result cannot hold an error code as its value");

 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(std::error_code error) : state_(std::in_place_index<1>, error) {}
  Result(std::errc error) : Result(std::make_error_code(error)) {}
  template <class E, std::enable_if_t<std::is_error_code_enum_v<E>, int> = 0>
  Result(E error) : Result(make_error_code(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // The value; asking for it when the result holds an error throws std::system_error, as
  // std::expected does. Test ok() first.
  T& value() & { return Checked(), std::get<0>(state_); }
  const T& value() const& { return Checked(), std::get<0>(state_); }
  T&& value() && { return Checked(), std::move(std::get<0>(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  template <class U>
  T value_or(U&& fallback) const& {
    return ok() ? std::get<0>(state_) : static_cast<T>(std::forward<U>(fallback));
  }

  // The error; an empty error_code when the result holds a value.
  std::error_code error() const { return ok() ? std::error_code{} : std::get<1>(state_); }

 private:
  void Checked() const {
    if (!ok()) throw std::system_error(std::get<1>(state_));
  }

  std::variant<T, std::error_code> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(std::error_code error) : error_(error) {}
  Result(std::errc error) : error_(std::make_error_code(error)) {}
  template <class E, std::enable_if_t<std::is_error_code_enum_v<E>, int> = 0>
  Result(E error) : error_(make_error_code(error)) {}

  bool ok() const { return !error_; }
  explicit operator bool() const { return ok(); }
  std::error_code error() const { return error_; }

 private:
  std::error_code error_;
};

// A failure told by its message, for callers that show or log the text.
struct Failure {
  std::string message;
};

// Success, or a Failure with its message.
class [[nodiscard]] Outcome {
 public:
  Outcome() = default;
  Outcome(Failure failure) : message_(std::move(failure.message)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  // The failure's message; empty on success.
  const std::string& message() const { return message_; }

 private:
  std::string message_;
  bool failed_ = false;
};

}  // namespace kw
