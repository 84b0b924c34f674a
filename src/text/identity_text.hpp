// Who sent an answer, as text: hardware addresses, and the fields a line shows for them.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "net/answer.hpp"

namespace ds {

// Lower-case hexadecimal bytes joined by colons: "00:1a:7c:42:00:01".
void appendHardwareText(std::string& out, std::span<const std::uint8_t> address);

// An EUI-48 or EUI-64 address that its owner set rather than its maker: it names no maker.
bool locallyAdministered(std::span<const std::uint8_t> address);

// What a line adds after the sender's endpoint, each field where it is known and shown:
// " mac=00:1a:7c:42:00:01 vendor=\"Acme Devices\" name=hall.example", or " mac=... local" for
// a locally administered address. Values are terminal safe, quoted where they hold a blank, a
// quote or an equals sign.
void appendIdentityFields(std::string& out, const SenderIdentity& identity, bool hardware,
                          bool names);

}  // namespace ds
