/*
 * Builds the identity part of a line: hardware addresses as hex, and key=value fields that a
 * reader can split on blanks.
 */
#include "text/identity_text.hpp"

#include "text/terminal_text.hpp"

namespace ds {
namespace {

constexpr std::string_view hexDigits = "0123456789abcdef";

// " key=value", the value escaped onto the line and quoted where a reader would split it.
void appendField(std::string& out, std::string_view key, std::string_view value) {
  std::string safe;
  appendTerminalSafe(safe, value, LineBreaks::escape);
  out += ' ';
  out += key;
  out += '=';
  // Decided on the escaped text, since that is what a reader will split. An empty value is quoted
  // too, giving key="".
  if (!safe.empty() && safe.find_first_of(" \"=") == std::string::npos) {
    out += safe;
    return;
  }
  out += '"';
  for (const char c : safe) {
    if (c == '"') {
      out += '\\';
    }
    out += c;
  }
  out += '"';
}

}  // namespace

void appendHardwareText(std::string& out, std::span<const std::uint8_t> address) {
  for (std::size_t i = 0; i < address.size(); ++i) {
    if (i > 0) {
      out += ':';
    }
    out += hexDigits[address[i] >> 4U];
    out += hexDigits[address[i] & 0x0FU];
  }
}

bool locallyAdministered(std::span<const std::uint8_t> address) {
  // The 0x02 bit of the first byte marks a locally set address: 02:... has it, 00:1a:... does not.
  // The size test comes first, so an empty span is never indexed.
  return (address.size() == 6 || address.size() == 8) && (address[0] & 0x02U) != 0;
}

void appendIdentityFields(std::string& out, const SenderIdentity& identity, bool hardware,
                          bool names) {
  if (hardware && !identity.mac.empty()) {
    appendField(out, "mac", identity.mac);
    if (identity.localMac) {
      // Takes the vendor's place: a vendor is not shown for such an address even if one is filled
      // in.
      out += " local";
    } else if (!identity.vendor.empty()) {
      appendField(out, "vendor", identity.vendor);
    }
  }
  if (names && !identity.name.empty()) {
    appendField(out, "name", identity.name);
  }
}

}  // namespace ds
