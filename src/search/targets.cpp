#include "search/targets.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <tuple>

#include "text/endpoint_text.hpp"

namespace ds {
namespace {

// A single address is reported with its neighbours: the usual size of one LAN.
constexpr unsigned ipv4ReportPrefix = 24;
constexpr unsigned ipv6ReportPrefix = 64;
constexpr std::size_t longestName = 253;
constexpr std::size_t longestLabel = 63;
// Ranges are merged as they are added once this many are held and the vector is full.
constexpr std::size_t mergedFrom = 65536;

ParsedTarget failed(std::string error) { return {Target{}, std::move(error)}; }

bool onlyDigitsAndDots(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A number as the C library's older address parser reads one: decimal, octal after a 0, or hex
// after 0x (which may have no digits at all).
bool numberPart(std::string_view part) {
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    return std::ranges::all_of(part.substr(2), isHexDigit);
  }
  return !part.empty() && std::ranges::all_of(part, isDigit);
}

// The other ways an IPv4 address can be written, which the host's resolver takes as an address
// rather than look up as a name: 0x7f000001, 0x7f.1, 0177.0.0.1, each part a number in any base,
// a final dot or not. Such a text is refused as an address, never resolved.
bool numericForm(std::string_view text) {
  if (text.ends_with('.')) {
    text.remove_suffix(1);
  }
  for (;;) {
    const std::size_t dot = text.find('.');
    if (!numberPart(text.substr(0, dot))) {
      return false;
    }
    if (dot == std::string_view::npos) {
      return true;
    }
    text.remove_prefix(dot + 1);
  }
}

// Labels of letters, digits, '-' and '_', none empty or starting with '-'; a final dot allowed.
bool hostName(std::string_view text) {
  if (text.ends_with('.')) {
    text.remove_suffix(1);
  }
  if (text.empty() || text.size() > longestName) {
    return false;
  }
  std::size_t label = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '.') {
      if (label == 0 || label > longestLabel) {
        return false;
      }
      label = 0;
      continue;
    }
    const char c = text[i];
    const bool letterOrDigit =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!letterOrDigit && c != '_' && (c != '-' || label == 0)) {
      return false;
    }
    ++label;
  }
  return true;
}

bool parsePrefix(std::string_view text, unsigned most, unsigned& prefix) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), prefix);
  return !text.empty() && error == std::errc{} && end == text.data() + text.size() &&
         prefix <= most;
}

std::uint32_t bigEndian32(const std::uint8_t* bytes) {
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
         (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

void putBigEndian32(std::uint8_t* bytes, std::uint32_t value) {
  for (int i = 3; i >= 0; --i) {
    bytes[i] = static_cast<std::uint8_t>(value & 0xFFU);
    value >>= 8;
  }
}

ParsedTarget parseIpv4(std::string_view address, bool isNetwork, std::string_view prefixText) {
  const std::string terminated(address);
  in_addr v4{};
  if (inet_pton(AF_INET, terminated.c_str(), &v4) != 1) {
    return failed("not an IPv4 address");
  }
  Target target;
  target.family = AF_INET;
  std::memcpy(target.bytes.data(), &v4, sizeof v4);
  if (!isNetwork) {
    if (v4.s_addr == htonl(INADDR_ANY)) {
      return failed("the unspecified address is no device");
    }
    if (IN_MULTICAST(ntohl(v4.s_addr))) {
      return failed("a multicast address is no device");
    }
    return {target, {}};
  }
  if (!parsePrefix(prefixText, 32, target.prefix)) {
    return failed("an IPv4 prefix length is 0 to 32");
  }
  if (IN_MULTICAST(ntohl(v4.s_addr)) && target.prefix >= 4) {
    return failed("a multicast network is no device");
  }
  target.kind = Target::Kind::network;
  return {target, {}};
}

ParsedTarget parseIpv6(std::string_view address, bool isNetwork, std::string_view prefixText) {
  const std::size_t percent = address.find('%');
  const std::string terminated(address.substr(0, percent));
  in6_addr v6{};
  if (inet_pton(AF_INET6, terminated.c_str(), &v6) != 1) {
    return failed("not an IPv6 address");
  }
  Target target;
  target.family = AF_INET6;
  std::memcpy(target.bytes.data(), &v6, sizeof v6);
  const bool linkLocal = IN6_IS_ADDR_LINKLOCAL(&v6);
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    if (isNetwork || percent != std::string_view::npos) {
      return failed("write an IPv4-mapped address in IPv4 form");
    }
    // Probed as the IPv4 address it stands for, from the IPv4 socket.
    target.family = AF_INET;
    std::memmove(target.bytes.data(), target.bytes.data() + 12, 4);
    std::fill(target.bytes.begin() + 4, target.bytes.end(), 0);
    return {target, {}};
  }
  if (IN6_IS_ADDR_MULTICAST(&v6)) {
    return failed("a multicast address is no device");
  }
  if (percent != std::string_view::npos) {
    if (isNetwork) {
      return failed("a network takes no %zone");
    }
    if (!linkLocal) {
      return failed("only a link-local IPv6 address takes a %zone");
    }
    target.zone = std::string(address.substr(percent + 1));
    if (target.zone.empty()) {
      return failed("an empty %zone");
    }
    return {target, {}};
  }
  if (!isNetwork) {
    if (IN6_IS_ADDR_UNSPECIFIED(&v6)) {
      return failed("the unspecified address is no device");
    }
    if (linkLocal) {
      return failed("a link-local address needs its interface, as in fe80::1%eth0");
    }
    return {target, {}};
  }
  if (!parsePrefix(prefixText, 128, target.prefix)) {
    return failed("an IPv6 prefix length is 0 to 128");
  }
  if (target.prefix < widestIpv6Prefix) {
    return failed("an IPv6 network may be /112 (65,536 addresses) at most");
  }
  if (linkLocal) {
    return failed("a link-local network can't be probed: give its addresses with their %zone");
  }
  target.kind = Target::Kind::network;
  return {target, {}};
}

// The address of `address` as a range key: family, high bytes and the last 32 bits.
struct Place {
  int family = 0;
  unsigned scope = 0;
  std::array<std::uint8_t, 12> high{};
  std::uint64_t low = 0;
};

Place placeOf(const Address& address) {
  Place place;
  place.family = address.family();
  if (place.family == AF_INET && address.size >= sizeof(sockaddr_in)) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address.storage);
    place.low = ntohl(v4->sin_addr.s_addr);
  } else if (place.family == AF_INET6 && address.size >= sizeof(sockaddr_in6)) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address.storage);
    std::memcpy(place.high.data(), &v6->sin6_addr, place.high.size());
    place.low = bigEndian32(v6->sin6_addr.s6_addr + 12);
    place.scope = v6->sin6_scope_id;
  }
  return place;
}

auto keyOf(const TargetRange& range) {
  return std::tie(range.family, range.scope, range.high, range.first);
}

}  // namespace

ParsedTarget parseTarget(std::string_view text) {
  if (text.empty()) {
    return failed("an empty target");
  }
  const std::size_t slash = text.find('/');
  const bool isNetwork = slash != std::string_view::npos;
  const std::string_view address = text.substr(0, slash);
  const std::string_view prefix = isNetwork ? text.substr(slash + 1) : std::string_view{};
  if (address.find(':') != std::string_view::npos) {
    return parseIpv6(address, isNetwork, prefix);
  }
  if (onlyDigitsAndDots(address) || numericForm(address)) {
    return parseIpv4(address, isNetwork, prefix);
  }
  if (isNetwork || !hostName(text)) {
    return failed("not an address, a network or a host name");
  }
  Target target;
  target.kind = Target::Kind::name;
  target.name = std::string(text);
  return {target, {}};
}

Address TargetRange::at(std::uint64_t offset, std::uint16_t port) const {
  const auto low = static_cast<std::uint32_t>(first + offset);
  if (family == AF_INET) {
    return Address::ipv4(low, port);
  }
  std::array<std::uint8_t, 16> bytes{};
  std::ranges::copy(high, bytes.begin());
  putBigEndian32(bytes.data() + 12, low);
  return Address::ipv6(bytes, port, scope);
}

void TargetSet::add(const Target& target, unsigned scope) {
  TargetRange range;
  range.family = target.family;
  const bool v4 = target.family == AF_INET;
  const unsigned width = v4 ? 32 : 128;
  const std::uint8_t* low = target.bytes.data() + (v4 ? 0 : 12);
  if (!v4) {
    std::copy_n(target.bytes.begin(), range.high.size(), range.high.begin());
    range.scope = scope;
  }
  range.first = bigEndian32(low);
  if (target.kind != Target::Kind::network) {
    range.end = range.first + 1;
    range.reportPrefix = v4 ? ipv4ReportPrefix : ipv6ReportPrefix;
    push(range);
    return;
  }
  // The bits a network leaves free; an IPv6 one leaves at most 16 of them.
  const unsigned free = width - target.prefix;
  const std::uint64_t size = std::uint64_t{1} << free;
  range.first &= ~(size - 1);
  range.end = range.first + size;
  // Its network and broadcast addresses are no hosts, where it has hosts besides.
  if (v4 && free >= 2) {
    ++range.first;
    --range.end;
  }
  range.reportPrefix = target.prefix;
  push(range);
}

void TargetSet::add(const Address& address) {
  const Place place = placeOf(address);
  TargetRange range;
  range.family = place.family;
  range.scope = place.scope;
  range.high = place.high;
  range.first = place.low;
  range.end = place.low + 1;
  range.reportPrefix = place.family == AF_INET ? ipv4ReportPrefix : ipv6ReportPrefix;
  push(range);
}

void TargetSet::push(const TargetRange& range) {
  if (ranges_.size() == ranges_.capacity() && ranges_.size() >= mergedFrom) {
    merge();
    // Room for at least a quarter more before the next merge, so that merges stay rare.
    if (ranges_.size() > ranges_.capacity() / 4 * 3) {
      ranges_.reserve(ranges_.capacity() * 2);
    }
  }
  ranges_.push_back(range);
}

void TargetSet::merge() {
  // The wider of two ranges that start together comes first and takes in the other.
  std::ranges::sort(ranges_, [](const TargetRange& a, const TargetRange& b) {
    return std::tuple_cat(keyOf(a), std::tuple(b.end)) <
           std::tuple_cat(keyOf(b), std::tuple(a.end));
  });
  // In place: the list may be most of the memory the run takes.
  std::size_t kept = 0;
  for (const TargetRange& range : ranges_) {
    if (kept > 0) {
      TargetRange& last = ranges_[kept - 1];
      // Ranges that adjoin are one where their failures are reported for networks of one size.
      const bool joins = range.first < last.end ||
                         (range.first == last.end && range.reportPrefix == last.reportPrefix);
      if (last.family == range.family && last.scope == range.scope && last.high == range.high &&
          joins) {
        last.end = std::max(last.end, range.end);
        last.reportPrefix = std::min(last.reportPrefix, range.reportPrefix);
        continue;
      }
    }
    ranges_[kept++] = range;
  }
  ranges_.resize(kept);
  counted_ = size();
}

std::uint64_t TargetSet::size() const {
  std::uint64_t total = 0;
  for (const TargetRange& range : ranges_) {
    total += range.size();
  }
  return total;
}

bool TargetSet::has(int family) const {
  return std::ranges::any_of(ranges_,
                             [&](const TargetRange& range) { return range.family == family; });
}

std::string TargetSet::networkOf(const Address& address) const {
  const Place place = placeOf(address);
  unsigned prefix = place.family == AF_INET ? ipv4ReportPrefix : ipv6ReportPrefix;
  const auto after = std::ranges::upper_bound(
      ranges_, std::tie(place.family, place.scope, place.high, place.low),
      [](const auto& key, const auto& candidate) { return key < candidate; },
      [](const TargetRange& range) { return keyOf(range); });
  if (after != ranges_.begin()) {
    const TargetRange& range = *(after - 1);
    if (range.family == place.family && range.scope == place.scope && range.high == place.high &&
        place.low < range.end) {
      prefix = range.reportPrefix;
    }
  }
  // The address with the bits beyond `prefix` cleared.
  Address network = address;
  if (place.family == AF_INET) {
    const unsigned bits = std::min(prefix, 32U);
    const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
    network = Address::ipv4(static_cast<std::uint32_t>(place.low) & mask, 0);
  } else if (place.family == AF_INET6) {
    std::array<std::uint8_t, 16> bytes{};
    std::ranges::copy(place.high, bytes.begin());
    putBigEndian32(bytes.data() + 12, static_cast<std::uint32_t>(place.low));
    for (unsigned bit = prefix; bit < 128; ++bit) {
      bytes[bit / 8] &= static_cast<std::uint8_t>(~(0x80U >> (bit % 8)));
    }
    network = Address::ipv6(bytes, 0);
  }
  std::string text;
  appendAddressText(text, network.get(), network.size);
  return text + "/" + std::to_string(prefix);
}

}  // namespace ds
