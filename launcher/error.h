#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

// An error value: a message and, for a wrapping error, the inner error it was
// made from. A default-constructed Error means "no error". Never dropped
// silently: a caller that ignores one says so, with its reason.
class [[nodiscard]] Error {
 public:
  Error() = default;
  explicit Error(std::string message);

  // A wrapping error: `format` with its "%w" replaced by inner's message. The
  // inner error stays reachable through cause(). An empty inner gives no error.
  static Error wrap(std::string_view format, const Error& inner);

  explicit operator bool() const { return impl_ != nullptr; }
  bool ok() const { return impl_ == nullptr; }

  // The message; empty for no error.
  const std::string& message() const;
  // The wrapped error, or nullptr.
  const Error* cause() const;

 private:
  struct Impl;
  std::shared_ptr<const Impl> impl_;
};

// A value or an error.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}      // NOLINT: implicit by design
  Result(Error error) : error_(std::move(error)) {}  // NOLINT: implicit by design

  bool ok() const { return !error_; }
  const Error& error() const { return error_; }
  T& value() { return *value_; }
  const T& value() const { return *value_; }
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }

 private:
  std::optional<T> value_;
  Error error_;
};
