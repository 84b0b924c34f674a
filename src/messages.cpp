#include "messages.hpp"

namespace ds {

void appendFormatted(std::string& out, std::string_view format,
                     std::initializer_list<std::string_view> pieces) {
  const auto* piece = pieces.begin();
  for (std::size_t at = 0; at < format.size();) {
    const std::size_t mark = format.find("%s", at);
    out.append(format.substr(at, mark - at));
    if (mark == std::string_view::npos) {
      break;
    }
    if (piece != pieces.end()) {
      out.append(*piece++);
    }
    at = mark + 2;
  }
}

std::string formatted(std::string_view format, std::initializer_list<std::string_view> pieces) {
  std::string out;
  appendFormatted(out, format, pieces);
  return out;
}

}  // namespace ds
