// A value or the system call failure that kept it from being made.
#pragma once

#include <utility>
#include <variant>

#include "failure_text.hpp"

namespace ds {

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

}  // namespace ds
