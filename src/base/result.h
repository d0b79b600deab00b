// Results as values: every operation that can fail returns Result<T, E>; callers write
// `if (!r) return r.error();`. A value of type T is a success and a value of type E a
// failure; where one argument could be either (Result<std::string, std::string>), a bare
// value does not compile: say which with success(v) or fail(e). Exceptions never cross
// module edges.
#pragma once

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace quarlane {

template <class E>
struct Failure {
  E error;
};

template <class T>
struct Success {
  T value;
};

template <class E>
Failure<std::decay_t<E>> fail(E&& error) {
  return Failure<std::decay_t<E>>{std::forward<E>(error)};
}

template <class T>
Success<std::decay_t<T>> success(T&& value) {
  return Success<std::decay_t<T>>{std::forward<T>(value)};
}

namespace detail {
template <class U, class T, class E>
inline constexpr bool kAsValue = (std::is_same_v<std::decay_t<U>, T> && !std::is_same_v<T, E>) ||
                                 (std::is_constructible_v<T, U&&> &&
                                  !std::is_constructible_v<E, U&&> &&
                                  !std::is_same_v<std::decay_t<U>, E>);
template <class U, class T, class E>
inline constexpr bool kAsError =
    !std::is_same_v<std::decay_t<U>, T> &&
    (std::is_same_v<std::decay_t<U>, E> ||
     (std::is_constructible_v<E, U&&> && !std::is_constructible_v<T, U&&>));
}  // namespace detail

template <class T, class E>
class [[nodiscard]] Result {
 public:
  // A default value counts as success (completion handlers need a default).
  Result() requires std::is_default_constructible_v<T> : v_(std::in_place_index<0>) {}

  // A Result is never taken here (a bool reads one through its explicit operator bool), so
  // copies and moves stay with the copy and move constructors.
  template <class U>
  requires(!std::is_same_v<std::remove_cvref_t<U>, Result> && detail::kAsValue<U, T, E>)
      Result(U&& value)  // NOLINT(bugprone-forwarding-reference-overload): never a Result
      : v_(std::in_place_index<0>, std::forward<U>(value)) {}  // NOLINT

  template <class U>
  requires(!std::is_same_v<std::remove_cvref_t<U>, Result> && detail::kAsError<U, T, E>)
      Result(U&& error)  // NOLINT(bugprone-forwarding-reference-overload): never a Result
      : v_(std::in_place_index<1>, std::forward<U>(error)) {}  // NOLINT

  template <class F>
  Result(Failure<F> f) : v_(std::in_place_index<1>, std::move(f.error)) {}  // NOLINT

  template <class S>
  Result(Success<S> s) : v_(std::in_place_index<0>, std::move(s.value)) {}  // NOLINT

  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & { return *std::get_if<0>(&checked_value()); }
  const T& value() const& { return *std::get_if<0>(&checked_value()); }
  T&& value() && { return std::move(*std::get_if<0>(&checked_value())); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & {
    assert(!has_value());
    return std::get<1>(v_);
  }
  const E& error() const& {
    assert(!has_value());
    return std::get<1>(v_);
  }
  E&& error() && {
    assert(!has_value());
    return std::move(std::get<1>(v_));
  }

 private:
  std::variant<T, E>& checked_value() {
    assert(has_value());
    return v_;
  }
  const std::variant<T, E>& checked_value() const {
    assert(has_value());
    return v_;
  }

  std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  template <class U>
  requires(!std::is_same_v<std::remove_cvref_t<U>, Result> && std::is_constructible_v<E, U&&>)
      Result(U&& error)  // NOLINT(bugprone-forwarding-reference-overload): never a Result
      : error_(std::forward<U>(error)), failed_(true) {}  // NOLINT
  template <class F>
  Result(Failure<F> f) : error_(std::move(f.error)), failed_(true) {}  // NOLINT

  bool has_value() const { return !failed_; }
  explicit operator bool() const { return !failed_; }
  void value() const { assert(!failed_); }

  E& error() & { return error_; }
  const E& error() const& { return error_; }
  E&& error() && { return std::move(error_); }

 private:
  E error_{};
  bool failed_ = false;
};

}  // namespace quarlane
