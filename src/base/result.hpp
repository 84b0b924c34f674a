// A value, or the failed system call that kept it from being made. Every call into the host that
// can fail returns one of these, and the caller looks at it at once.
#pragma once

#include <optional>
#include <utility>
#include <variant>

namespace ds {

// A failed system call: its name and the errno it left.
struct SysError {
  const char* call = "";
  int code = 0;
};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Result(SysError error) : state_(error) {}      // NOLINT(google-explicit-constructor)

  [[nodiscard]] bool ok() const { return std::holds_alternative<T>(state_); }
  [[nodiscard]] T& value() { return std::get<T>(state_); }
  [[nodiscard]] const T& value() const { return std::get<T>(state_); }
  [[nodiscard]] SysError error() const { return std::get<SysError>(state_); }

 private:
  std::variant<T, SysError> state_;
};

// The result of a call that makes nothing: it went, or it failed.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(SysError error) : error_(error) {}  // NOLINT(google-explicit-constructor)

  [[nodiscard]] bool ok() const { return !error_.has_value(); }
  [[nodiscard]] SysError error() const { return error_.value_or(SysError{}); }

 private:
  std::optional<SysError> error_;
};

}  // namespace ds
