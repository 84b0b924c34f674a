// A text that many records hold alike, such as an interface's name or a maker's: one copy for the
// whole program, and a pointer to it in each record (8 bytes where a string takes 32, and more for
// a long text).
#pragma once

#include <compare>
#include <concepts>
#include <string>
#include <string_view>

namespace ds {

template <typename Text>
concept TextLike = std::convertible_to<const Text&, std::string_view>;

class SharedText {
 public:
  SharedText() = default;
  template <TextLike Text>
  // NOLINTNEXTLINE(google-explicit-constructor): a text where a string would be.
  SharedText(const Text& text) {
    assign(text);
  }
  template <TextLike Text>
  SharedText& operator=(const Text& text) {
    assign(text);
    return *this;
  }

  // NOLINTNEXTLINE(google-explicit-constructor): read as the text it holds.
  operator std::string_view() const { return text_ != nullptr ? *text_ : std::string_view{}; }
  [[nodiscard]] std::string_view view() const { return *this; }
  [[nodiscard]] bool empty() const { return text_ == nullptr; }
  [[nodiscard]] std::size_t size() const { return view().size(); }

  template <TextLike Text>
  friend bool operator==(const SharedText& a, const Text& b) {
    return a.view() == std::string_view(b);
  }
  template <TextLike Text>
  friend std::strong_ordering operator<=>(const SharedText& a, const Text& b) {
    return a.view() <=> std::string_view(b);
  }

 private:
  void assign(std::string_view text);

  // Never freed while the program runs; none for the empty text.
  const std::string* text_ = nullptr;
};

}  // namespace ds
