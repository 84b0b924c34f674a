#include "base/shared_text.hpp"

#include <mutex>
#include <unordered_set>

namespace ds {
namespace {

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const {
    return std::hash<std::string_view>{}(text);
  }
};

}  // namespace

void SharedText::assign(std::string_view text) {
  // Most records are given the text they hold already: no lookup then.
  if (view() == text) {
    return;
  }
  if (text.empty()) {
    text_ = nullptr;
    return;
  }
  // Their texts come from a few sources (interfaces, makers, networks) and last as long as the
  // program; a lock, for a record made in any thread.
  static std::mutex lock;
  static std::unordered_set<std::string, TextHash, std::equal_to<>> texts;
  const std::scoped_lock locked(lock);
  auto found = texts.find(text);
  if (found == texts.end()) {
    found = texts.emplace(text).first;
  }
  text_ = &*found;
}

}  // namespace ds
