#include "text/failure_text.hpp"

#include <array>
#include <cstring>

namespace ds {

std::string errorMessage(int code) {
  std::array<char, 128> buffer{};
  // The GNU strerror_r returns the message, which need not be in `buffer`.
  return strerror_r(code, buffer.data(), buffer.size());
}

std::string failureText(std::string_view operation, std::string_view endpoints, SysError error) {
  std::string text(operation);
  text += " udp ";
  text += endpoints;
  text += ": ";
  text += error.call;
  text += ": ";
  text += errorMessage(error.code);
  return text;
}

}  // namespace ds
