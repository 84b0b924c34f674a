// The discovery exchange: a fixed probe broadcast to the probe port, and every datagram that
// reaches the reply port taken as an answer.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ds {

inline constexpr std::uint16_t probePort = 9981;
inline constexpr std::uint16_t replyPort = 9982;
// IPv4 limited broadcast, 255.255.255.255, in host byte order.
inline constexpr std::uint32_t broadcastAddress = 0xFFFFFFFFU;
// The whole UDP payload of every probe: 13 ASCII bytes, no terminator.
inline constexpr std::string_view probeMessage = "Vantrell seek";
// The longest answer, in bytes, that is shown; a longer one is reported instead.
inline constexpr std::size_t maxAnswerSize = 1024;
inline constexpr std::chrono::seconds probeInterval{2};

static_assert(probeMessage.size() == 13);

}  // namespace ds
